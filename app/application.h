// The application object: the main window's panels and their layout, the menu bar and the
// command dispatch, the catalog commands, New Stack, and the quit check with the shutdown.
//
// Everything the user is asked (save the catalog?, a file name to save under) and every failure
// shown goes through the three hooks below, so the same object runs under the window system
// and in headless tests with scripted answers. A panel whose own widget has not been built yet
// is a plain layer with its name and colour.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <map>
#include <set>
#include <vector>

#include "app/photo_actions.h"
#include "app/preferences.h"
#include "app/update_check.h"
#include "catalog/catalog.h"
#include "catalog/catalog_lock.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "framework/rect.h"
#include "framework/thread_request.h"
#include "ui/button.h"
#include "ui/edit_box.h"
#include "ui/font.h"
#include "ui/layer.h"
#include "ui/message_box.h"
#include "ui/menu.h"
#include "ui/splitter.h"
#include "ui/viewport.h"
#include "views/search_dialog.h"
#include "editing/metadata_main_view.h"
#include "meta/read_request.h"
#include "views/grid_view.h"
#include "views/histogram_view.h"
#include "views/loupe.h"
#include "views/main_view.h"
#include "views/slideshow_view.h"
#include "views/stacks_panel.h"

#include "ingest/fs_volume_browser.h"
#include "platform/shell_notices.h"

namespace kiv {
class add_stack_request;
class mount_source;
class search_index_request;
}  // namespace kiv

namespace kivapp {

class open_paths_request;
struct paths_looked_at;

struct app_dialogs;

// The commands that show one of the application's dialogs.
bool is_dialog_command(int id);

enum class save_answer { save, dont_save, cancel };
// What to do after a catalog could not be read: open another, start a new one under another
// name, or go on with the empty catalog shown (never saved over the unread file).
enum class unreadable_answer { open_other, start_new, go_on };
// A catalog another process holds: open it read-only (no save), or leave it.
enum class held_answer { read_only, cancel };

// The computed rectangles of the main window, in drawing-area coordinates.
struct panel_layout {
    kiv::rect top, bottom, left, right, centre;
    kiv::rect top_splitter, bottom_splitter, left_splitter, right_splitter;
};

// Panel sizes brought inside a drawing area of width x height: side panels give way first, so
// the centre and every panel keep at least one pixel.
void fit_panel_sizes(int width, int height, int& bottom, int& top, int& left, int& right, bool top_open,
                     bool bottom_open, bool left_open, bool right_open);

// The rectangles for a drawing area of width x height.
panel_layout compute_panel_layout(int width, int height, int bottom, int top, int left, int right, bool top_open,
                                  bool bottom_open, bool left_open, bool right_open);

// The resource folder: "TAMOR" in the first system data folder that holds one, else the
// program's own folder; empty when the one found has no "skin" folder.
std::string find_resource_folder();

// Sizes of the window icon drawn by the skin generator ("/app_icon/<size>.png").
inline constexpr int window_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// Toolbar rectangles for a top panel of height `top_height`, in the panel's coordinates: the
// five groups, the seven separators and the twelve buttons.
struct toolbar_geometry {
    kiv::rect groups[5];
    kiv::rect separators[7];
    kiv::rect buttons[12];
};
toolbar_geometry compute_toolbar_geometry(int top_height);

// Largest window frame, and the room a stored size leaves for the menu bar.
inline constexpr int max_frame_width = 2000, max_frame_height = 1400, menu_bar_room = 30;

// A stored drawing-area size brought inside the frame limits and, when known, the work area.
void fit_window_size(int& width, int& height, const kiv::rect& work_area);

class application {
public:
    application();
    ~application();
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    // ---- Questions and messages --------------------------------------------------------------
    // The catalog question of the quit check and the catalog commands.
    std::function<save_answer(const std::string& question)> ask_save;
    // A file name for Save As and New Catalog; empty when cancelled. Unset: the file dialogs.
    std::function<std::string(const std::string& suggested)> ask_save_path;
    // A catalog file to open; empty when cancelled. Unset: the file dialogs.
    std::function<std::string()> ask_open_path;
    // A failure for the user: printed on standard error, and shown in a box while
    // `boxes_shown` (a long list shortened there by `box_text`).
    std::function<void(const std::string& message)> show_error;
    // The quit check's question about running requests; true for Yes. Unset: a message box.
    std::function<bool(const std::string& question)> ask_abort;
    // A catalog that could not be read, the file and the reason in the text. Unset: a message box.
    std::function<unreadable_answer(const std::string& message)> ask_unreadable_catalog;
    // A catalog that another process holds, the process named in the text. Unset: a message box.
    std::function<held_answer(const std::string& message)> ask_held_catalog;
    // A save over a catalog file that another program changed since it was read; true saves
    // over it. Unset: a message box.
    std::function<bool(const std::string& question)> ask_overwrite_catalog;
    // Opens a web address (Help, home page, the web map, the update pages). Unset: the desktop's
    // handler, and a failure is said through `show_error`.
    std::function<void(const std::string& address)> open_address;

    // ---- Start-up ------------------------------------------------------------------------------
    // Reads the preferences from the user folders (or the given ones), builds the main window and
    // its panels, opens the catalog and builds the menu bar. False when the interface could not
    // be built (no resource folder); `startup_message` then says why.
    // `resource_folder` may be set before; empty, it is looked for (`find_resource_folder`).
    bool init(const app_folders& folders, bool folders_found);
    // The catalog the preferences in the folders name, its lock taken and its rows being read on
    // a thread of their own (see `kiv::catalog_reading`), so that the reading can overlap the
    // toolkit's start, before `init`. `init` takes it over when its preferences name the same
    // catalog, and lets it go otherwise. None when the folders cannot be used or another process
    // holds the catalog (`init` finds that again and says so).
    struct catalog_prefetch {
        std::string wanted;  // as the preferences give it
        std::unique_ptr<kiv::catalog_lock> lock;
        std::unique_ptr<kiv::catalog_reading> reading;
    };
    static std::unique_ptr<catalog_prefetch> prefetch_catalog(const app_folders& folders, bool folders_found);
    std::unique_ptr<catalog_prefetch> prefetched_catalog;  // set before `init`, which takes it
    std::string startup_message;
    // Warnings of the start (preferences, catalog); each said once.
    std::vector<std::string> warnings;
    // Says the start's failures (files that could not be read, the catalog) through `show_error`,
    // asks what to do about a catalog that could not be read or that another process holds, and
    // checks the search index (`check_search_index`). The program calls it once, when its window
    // is up; it does nothing the second time.
    void report_startup();

    // ---- Layout --------------------------------------------------------------------------------
    void set_panel_defaults();
    void compute_layout(int bottom, int top, int left, int right, bool top_open, bool bottom_open, bool left_open,
                        bool right_open);
    void relayout();
    void toggle_panel(int which);  // 0 top, 1 bottom, 2 left, 3 right
    bool panel_open(int which) const { return open_[which]; }
    const panel_layout& layout() const { return layout_; }

    // ---- Menus and commands --------------------------------------------------------------------
    void build_menu_bar();
    // One pass over every menu item now (what a menu about to open needs); cancels a queued one.
    void update_menu_states();
    // Something the menu states depend on changed: one pass follows when the interface thread is
    // idle, however many changes came before it, so a key costs only its own move.
    void menu_states_changed();
    bool menu_states_pending() const { return menu_states_source_ != 0; }
    // Passes made so far, for benchmarks.
    int menu_state_passes() const { return menu_state_passes_; }
    // Times the views, the status line and the scrolling have followed a selection change.
    int selection_passes() const { return selection_passes_; }
    // The full pass over the thumbnails that waits for the steps to stop, run now if queued (for
    // tests, which wait on no timer).
    void run_settled_pass();
    bool settled_pass_pending() const { return items_source_ != 0; }
    // How long the steps must have stopped before that pass runs. A held key restarts the wait.
    unsigned steps_settle_ms = 250;
    // Whether the command has a handler and may run now.
    bool command_enabled(int id);
    void dispatch(int& id);
    void on_menu_command(int& id);
    void on_menu_opening(int& value);
    void on_key_up();
    void on_modal_change();
    void refresh_undo_menu_texts();
    void build_recent_catalogs_menu();
    // The menu of the bar or the sub-menu titled by this command id; 0 when there is none.
    kiv::menu_handle menu_of(int title_id) const;
    // Right-button menu of the panel under the pointer (handler of the mouse's press event).
    void show_context_menu();
    // A modal box, a popover or a quick preview holds the window: the menus of the bar are
    // greyed and no right-button menu opens.
    bool menus_blocked();
    // What Help opens: the help page of the preferences, else the user guide installed in the
    // resource folder (a file URI); empty when there is neither.
    std::string help_address() const;
    // Opens the address through `open_address` or the desktop's handler; a handler that does not
    // start is said through `show_error`, with the address and the launcher's reason.
    void open_web_page(const std::string& address);
    // A map opens its presses at the preferences' web map, through `open_web_page`.
    void give_web_map(kiv::map_view& map);
    void quick_preview();
    void toggle_highlight_clipping();
    // Fills `menu` with the right-button items of the panel under the window point; false
    // when no panel there has a menu.
    bool fill_context_menu(kiv::menu_handle menu, int x, int y);

    // ---- Boxes ---------------------------------------------------------------------------------
    // A progress box that keeps the program running while it is open: the quit check shows
    // it again instead of quitting.
    void add_blocking_box(kiv::layer* box, std::function<bool()> is_open);
    void show_about();
    // The metadata reader's and writer's sidecar extension lists, after write_meta_to_sidecar.
    void apply_sidecar_setting();
    // Takes the start's catalog lock and begins reading the preferences' catalog on a thread of
    // its own; none when there is no catalog to open or another process holds it.
    std::unique_ptr<kiv::catalog_reading> start_catalog_reading();
    // Makes the user folders when missing; true when both are there and writable.
    static bool make_user_folders(const app_folders& folders);
    void software_update();
    void on_update_finished();

    // ---- Dialogs (app/dialog_commands.cpp) -------------------------------------------------------
    // Made at start, after the message boxes; each built hidden at start or on its first use
    // (`app_dialogs::build`); torn down with the main window.
    std::unique_ptr<app_dialogs> dialogs;
    void build_dialogs();
    void teardown_dialogs();
    // The renaming rules, IPTC template and colour-label names files the preferences name.
    void load_settings_files();
    // The settings the dialogs hold, into `prefs`.
    void store_dialog_preferences();
    void on_settings_changed();
    // The flow view's animations, the thumbnail double click and the update check follow them.
    void apply_dialog_settings();
    // Runs a dialog command; false when `id` is none.
    bool run_dialog_command(int id);
    void show_preferences();
    void reorganize_photos();
    void transfer_card();
    void export_photos();
    void reject_bad_exposed();
    void move_selection_to_trash();
    void batch_rename();
    void on_rename_confirmed();
    void geotag_from_gpx();
    void geotag_by_values();
    void add_quick_metadata();
    void add_complete_metadata();

    // ---- Stacks and catalog --------------------------------------------------------------------
    void new_stack();
    void undo();
    void redo();
    bool new_catalog();
    bool open_catalog(const std::string& path);
    bool open_catalog_command();
    bool open_recent_catalog(int index);
    // Records an existing catalog file in the recent list and titles the window.
    void remember_catalog(const std::string& path);
    bool save_catalog();
    bool save_catalog_as();
    // Save Catalog from the menu: the file is written on the writer's thread, the window answers
    // meanwhile (another program may hold the file), and the finish titles the window or says
    // why the save failed. A catalog without a file of its own asks for a name, as `save_catalog`.
    // With `over_changes`, the file as the write finds it counts as read: the person chose to
    // write over another program's changes to it.
    void save_catalog_command(bool over_changes = false);
    // True while a save of the command is under way.
    bool catalog_save_pending() const { return catalog_saves_ > 0; }
    // True while the catalog was opened read-only because another process holds it.
    bool catalog_read_only() const { return catalog_read_only_; }
    void add_recent_catalog(const std::string& path);
    std::string window_title() const;

    // ---- Commands on photos and stacks (photo_commands.cpp, stack_commands.cpp) ---------------
    // Marks: an edit code (rating 0 to 5, label 0 to 7, or the steps 'd' up and 'e' down).
    void rate_selection(std::uint8_t code, bool go_to_next);
    void label_selection(std::uint8_t code, bool go_to_next);
    void select_by_rating(int rating);
    void select_by_label(int label);
    void sort_current_stack(int command_id);
    // Runs the query (kind 3 smart stack, 4 search results); the number of photos found.
    int add_smart_stack(const std::string& query, int kind);
    void on_search_entered();
    void show_search_rules_menu();
    void on_new_smart_stack_confirmed();
    void add_folder(bool recursive);
    void on_add_folder_button() { add_folder(false); }
    void on_add_stack_done(kiv::add_stack_request* request);
    void remove_stack();
    void on_remove_stack_confirmed();
    void sync_stack();
    void set_stack_cover();
    void copy_selection_to();
    void move_selection_to();
    // The selected photos' local paths in stack order; tells the user and answers 0 when there is
    // no current stack or no selection.
    int collect_selected_paths(kiv::string_list& paths);
    void build_programs_menu();
    std::string browse_program();
    // Launches the program on the paths; one that does not start is said through `show_error`.
    void start_program(const std::string& program, const kiv::string_list& paths);
    void open_in_program(int index);
    void on_programs_button();
    void on_thumbnail_double_click(kiv::stack_item_desc* photo);
    void show_in_explorer();
    // 0 flip horizontal, 1 flip vertical, 2 rotate left, 3 rotate right.
    void change_orientation(int operation);
    void on_rotate_left_button() { change_orientation(2); }
    void on_rotate_right_button() { change_orientation(3); }
    void geotag_from_photo();
    void copy_location_from_photo(kiv::stack_desc* stack);
    void reject_selection();
    void remove_selection();
    // Brings the loupe back inside its parent when it is hidden, then flips its visibility.
    void toggle_loupe(kiv::layer* loupe);
    // The commands of this group: whether the id is one, and running it.
    static bool is_photo_command(int id);
    bool photo_command_enabled(int id);
    void run_photo_command(int id);

    // What the commands ask of the views; each link may be left empty (the stack alone changes).
    struct view_links {
        std::function<void()> detach, attach;           // around a stack made anew
        std::function<void()> refresh_visible;          // names or marks changed
        std::function<void()> reload_selected;          // pictures changed in their files
        std::function<void(bool)> scroll_lock;          // keeps the views still while set
        std::function<bool()> flow_mode;
        std::function<kiv::stack_item_desc*()> flow_photo;  // the photo the flow view shows
        std::function<void()> reject_in_flow;           // the flow view rejects the photo shown
        std::function<void(bool)> flow_step;            // the flow view shows the next (true) photo
        std::function<void(kiv::stack_desc*)> show_stack;  // selects it in the stacks panel
        std::function<void()> refresh_stack_item;       // the selected stack item's look
        std::vector<kiv::photo_reloader*> reloaders;    // reloaded on undo and redo of a rotation
    } view_links;
    // Questions of these commands; unset: the file dialogs.
    std::function<std::string()> ask_program;
    std::function<std::string()> ask_location_file;
    // The index request a finished add-folder request started, for tests and the quit check.
    std::function<void(kiv::thread_request*)> index_request_started;
    // Where the external-program list lives: the preferences' editors.
    std::vector<std::string>& programs() { return prefs.editors; }
    // The query dialogs, made when first shown and gone before the main window.
    kiv::new_smart_stack_view* new_smart_stack_dialog();
    kiv::search_view* search_dialog();
    void show_new_smart_stack_dialog();
    void show_search_dialog();
    // The last message box shown by these commands (its text), for tests.
    std::string last_message;
    // Show in Explorer chosen from a pop-up menu waits until the menu has closed.
    bool deferred_reveal = false;
    // While set, a selection change does not scroll the filmstrip and the grid to the selection.
    bool scroll_locked = false;
    // ---- The current stack and the views (current_stack.cpp) ---------------------------------
    kiv::stack_desc* current_stack() const { return catalog.current_stack; }
    // The current stack's selected photos in stack order; empty without a current stack.
    std::vector<kiv::stack_item_desc*> selected_photos() const;
    // After a command changed photos of the current stack in place (ratings, labels, names):
    // every view redraws its visible photos, the status line and the menus follow.
    void refresh_views();
    // The view the main view shows: the grid, compare or flow view.
    kiv::image_list_view* active_view();
    // Grid, Compare and Flow (also by their mode buttons).
    void show_mode(int command);
    void point_views_at_current_stack();
    void watch_current_stack();
    void unwatch_current_stack();
    void watch_main_view_stack(kiv::stack_desc* stack, bool on);
    void reset_views();
    void forget_shown_photos();
    // Steps a new current stack shares with a re-shown reject stack: reset, point, rebuild.
    void show_views_afresh();
    void keep_flow_photo_only();
    // Gives the reject stack its interface text while it is still named by its key.
    void name_reject_stack();
    void purge_views();
    void drop_rejected_from_views();
    void connect_catalog_handlers(bool on);
    void on_current_stack_changing();
    void on_current_stack_changed();
    void on_photos_dropped();
    void on_photos_rejected();
    void on_photos_removed();
    void on_stack_removed();

    // ---- Event wiring and the metadata display (event_wiring.cpp) -----------------------------
    void refresh_visible_photos();
    void on_view_selection_changed();
    // The stack's own announcement: passed on unless a view is changing the selection, which
    // announces it itself once its items show it.
    void on_stack_selection_changed();
    void on_view_flag_changed();
    // `view_key` names the view that made the change ("filmstrip_str", "grid_view_str",
    // "compare_view_str", "flow_view_str", "metadata_str"); "stack_str" refreshes them all.
    void on_view_rating_or_label_changed(const char* view_key);
    void on_stack_photos_added(kiv::stack_desc*& stack, kiv::open_option_list& photos);
    void on_stack_photos_removed(kiv::stack_desc*& stack, kiv::open_option_list& photos);
    void on_stack_photos_gone();
    void show_current_metadata();
    void show_current_metadata_again();
    void on_metadata_read();
    void on_metadata_read_cancelled();
    void clear_metadata_display();
    void on_viewport_resizing();
    void on_viewport_resized();
    // Groups 2 to 7: the loupes, filmstrip, grid, flow, compare and metadata connections.
    void connect_view_groups(bool on);
    kiv::stack_item_desc* shown_photo() const { return shown_photo_; }
    const meta::tag_list* shown_tags() const { return shown_tags_.get(); }
    // Metadata reads started since the start (a test counts them).
    int metadata_reads_started = 0;

    // ---- Opening paths and the search index (open_paths.cpp) ----------------------------------
    // Paths from the command line and from drops: a lone catalog opens it; folders become
    // folder stacks and files an album, the last made current. While the start still has to
    // ask about a catalog another process holds, they wait for the answer
    // (`open_paths_held_back`, which `report_startup` calls).
    // The paths are looked at and the folders listed on a worker; each open lands, in the order
    // given, once those before it have. A catalog opened or made meanwhile drops the opens under
    // way, and so does the quit.
    void open_paths(std::vector<std::string>& paths);
    void open_paths_held_back();
    // Opens given and not landed yet.
    std::size_t opens_under_way() const { return opens_.size(); }
    // Looks at the search index once per file (a quick check of SQLite's): a damaged one is
    // said through `show_error`, moved aside as "<index>.damaged" and rebuilt in the background,
    // behind the progress box, from the folders of the photos it still names. False when it
    // was damaged.
    bool check_search_index();
    // The index requests of the Tools menu, one at a time behind the progress box.
    void start_index(const std::vector<std::string>& paths);
    void start_unindex(const std::vector<std::string>& paths);
    void on_index_done();
    void on_index_cancelled();
    void index_folder();
    void unindex_folder();
    void index_or_unindex_folder(bool unindex);
    void index_or_unindex_stack(bool unindex);
    void index_stack();
    void unindex_stack();
    void delete_index();
    bool index_request_running() const { return index_request_ != nullptr; }
    // Asks for a folder to index; empty when cancelled. Unset: the folder dialog.
    std::function<std::string()> ask_folder;
    // Index requests started without a progress box (new stacks, outside changes), and paths
    // they carried, for tests and the benchmark.
    int background_index_requests = 0, background_unindex_requests = 0;
    // A completion or progress box shown instead of running its loop (tests); unset: shown.
    std::function<void(kiv::message_view& box)> show_box_hook;

    // ---- Outside changes to watched folders (folder_watch.cpp) --------------------------------
    void on_item_created(std::string& path);
    void on_item_deleted(std::string& path);
    void on_folder_changed(std::string& folder);
    // Handles the notices gathered in this main-loop turn together: the scanner's thread reads
    // what they mean from the disk, and the stacks and views take its answer on this thread. A
    // scan under way makes the notices gathered meanwhile wait for its end.
    void flush_folder_notices();
    void flush_folder_notices_later();
    // No notice is gathered or waiting to be handled, and no scan is under way.
    bool folder_notices_settled() const;
    // Folder monitors follow the folder stacks of the catalog.
    void update_folder_watches();
    // The same, with the folders found by the scanner's thread.
    void follow_folder_stacks();
    // Photos of the current stack whose files were written anew under their names.
    void reload_replaced_photos(const std::vector<kiv::stack_item_desc*>& photos,
                                const kiv::open_option_list& files);
    // The marks of a photo written anew while writes of it are under way, read again once they
    // have ended.
    void read_marks_after_writes(const std::string& path);
    kiv::shell_notices* notices() { return notices_.get(); }
    // Where mounts are asked about (the installed source when null).
    kiv::mount_source* mounts = nullptr;
    // Starts following one folder; false when no monitor could be made. Unset: GFileMonitor.
    std::function<bool(const std::string& folder)> watch_folder;
    // Folders whose outside changes cannot be followed (said once each on standard error).
    std::vector<std::string> unwatched_folders;

    // ---- Loupes (loupe_feeding.cpp) -----------------------------------------------------------
    void on_loupe_tick();
    void update_loupe_from_centre(kiv::loupe* l);
    void update_loupe_from_cursor(kiv::loupe* l);
    void load_loupe_at(kiv::loupe* l, kiv::point p);
    void update_primary_loupe_from_centre() { update_loupe_from_centre(&primary_loupe); }
    void update_secondary_loupe_from_centre() { update_loupe_from_centre(&secondary_loupe); }
    void update_primary_loupe_from_cursor() { update_loupe_from_cursor(&primary_loupe); }
    void update_secondary_loupe_from_cursor() { update_loupe_from_cursor(&secondary_loupe); }
    void check_loupe(kiv::loupe* l);
    // Photos' sizes read off this thread: a loupe moved meanwhile looks again at what lies
    // under it.
    void on_photo_sizes_read();
    void set_loupe_idle(kiv::loupe* l);
    void toggle_loupe();
    // The photo under a main-window point; the point becomes the photo's pixel position and
    // `requested_size` the size to load at (0: full size).
    kiv::stack_item_desc* photo_under_point(kiv::point& where, int& requested_size);
    void on_loupe_picture_loaded(kiv::loupe* l);
    void on_primary_picture_loaded() { on_loupe_picture_loaded(&primary_loupe); }
    void on_secondary_picture_loaded() { on_loupe_picture_loaded(&secondary_loupe); }
    float loupe_interval_length = 0.5f;
    kiv::clock_stopwatch loupe_interval;

    // ---- Slideshow window (slideshow_window.cpp) ----------------------------------------------
    void start_slideshow();
    void end_slideshow();
    bool slideshow_running() const { return slideshow_viewport.full_screen.get(); }
    kiv::viewport slideshow_viewport;
    kiv::slideshow_view slideshow;

    // ---- Quitting ------------------------------------------------------------------------------
    // The quit check of Exit and of the window's close. Asked while the quit waits for writes
    // (a second close or Exit), it ends that wait instead and answers no: the first goes on.
    bool may_quit();
    // A session's end (SIGTERM, SIGINT, SIGHUP): nothing is asked and nothing waits for a click;
    // the catalog stays as last saved; what fails is printed on standard error alone.
    void end_session();
    // Whether a failure may be shown in a box: the window is there and no session end is under
    // way.
    bool boxes_shown() const { return built_ && !ending_session_ && !window_gone_; }
    // A text for a box: a list longer than `most_lines` lines is cut there, with "and N more".
    static std::string box_text(const std::string& text, std::size_t most_lines = 12);
    // Ends at once every wait of a write for another process, queued writes' included, and lets
    // every write asked for land as far as it can without waiting (with `drop_queued`, the
    // writes whose turn has not come are dropped instead: the person stopped waiting); then
    // tells in one box (on standard error once no box can be shown) every photo not written.
    void end_waiting_writes(bool drop_queued = false);
    // The status line, and the box of a quit that waits, tell how many photos are still being
    // written ("writing 40 photos").
    void show_write_progress();
    // How long the quit lets writes that wait for nobody reach the disk: a slow card's writes
    // may take that long, and none is dropped before it.
    std::chrono::milliseconds write_landing_wait{std::chrono::minutes(10)};
    // Cancels every running request and waits for them, at most `request_wait`.
    void cancel_requests();
    // Requests test their cancel between files, so they end within a moment; one still running
    // after this is held in the system (a share that stopped answering) and is left behind: the
    // quit goes on and the process ends without it, the catalog saved by the interface thread.
    std::chrono::milliseconds request_wait{3000};
    // How long the quit waits for the preferences' write, once the window is gone: a write held
    // up by another process (its swap's wait for the record folder or for the file) is given
    // up past it, and the quit says so; the file keeps the preferences of before, whole.
    std::chrono::milliseconds preferences_wait{3000};
    // How long of that the write may wait for another process's hold: holds of the record
    // folder last moments, and the person waits for the process to end.
    std::chrono::milliseconds preferences_hold_wait{500};
    // The box of a quit, or of a catalog switch, that waits for writes to land: the count, and
    // its button (or Escape, or a second close) ends the wait.
    kiv::message_view writing_box;
    void shutdown();
    bool quit();
    // Set by the Exit command once `quit` allowed it; the loop owner ends the run.
    std::function<void()> end_run;
    bool shut_down() const { return shut_down_; }
    kiv::undo_redo_history& history() { return *history_; }

    // ---- Data ----------------------------------------------------------------------------------
    std::string resource_folder, skin_folder;
    // The guide's address as found in `guide_looked_for_` (empty: none there).
    mutable std::string guide_looked_for_, guide_address_;
    // The monitor's work area, set before `init` when known: a stored window size is brought
    // inside it and inside the frame limits.
    kiv::rect work_area{};
    kiv::font interface_font;
    kiv::colour text_colour{255, 255, 255, 255};
    app_folders folders;
    bool folders_writable = false;
    // Set before `init`: the panels and the window's buffer are composed only once the interface
    // is built. Cleared, every piece recomposes them as it is made (the same pixels, slower).
    bool compose_once_built = true;
    std::string preferences_path;
    preference_values prefs;
    kiv::viewport main_viewport;
    kiv::catalog catalog;
    // Panels: "top_wnd", "filmstrip_wnd" (the filmstrip), "left_wnd" (the stacks panel),
    // "right_wnd" (histogram and metadata panel), "main_view" (grid, compare and flow); the
    // splitters.
    kiv::layer top_wnd;
    kiv::filmstrip_view filmstrip_wnd;
    kiv::stacks_view left_wnd;
    kiv::window right_wnd;
    kiv::main_view main_view;
    // The histogram and camera-information panel; its metadata switch decides whether the
    // selected photo's information is read at all (the compare and flow modes turn it off).
    kiv::histogram_view histogram;
    kiv::metadata_main_view metadata_panel;
    // The primary loupe (named "") and the secondary one (named "2").
    kiv::loupe primary_loupe, secondary_loupe;
    kiv::spliter splitter_top, splitter_bottom, splitter_left, splitter_right;
    kiv::menu_handle menu_bar = 0;
    // The toolbar: five groups, seven separators, twelve buttons in table order.
    kiv::layer toolbar_groups[5], toolbar_separators[7];
    kiv::button toolbar_buttons[12];
    // Quick search at the toolbar's right end; what a search does comes with the search commands.
    kiv::searchbox search_box;
    // Message boxes built at start.
    kiv::message_view remove_stack_box, selection_empty_box, no_stack_box, reject_stack_box, indexed_box, unindexed_box,
        indexing_box, search_not_found_box, about_box, updated_box;
    kiv::thread_request_manger requests;
    update_check updates;

private:
    enum class dialog_need { photos, selection, writable_selection };
    // The no-stack and no-photos boxes when the current stack does not meet `need`; false then,
    // and also (silently) when no selected photo is writable where that is needed.
    bool dialog_preconditions(dialog_need need);
    void show_dialog(kiv::layer& dialog);
    // Whether the update check running was started at start-up (its answer shows nothing but news).
    bool update_from_start_ = false;
    void on_new_stack_button() { new_stack(); }
    void build_views();
    void build_loupes();
    void on_grid_mode_changed();
    void on_flow_mode_changed();
    void on_compare_or_flow_mode();
    void on_metadata_switch_changed();
    void on_filmstrip_marked() { on_view_rating_or_label_changed("filmstrip_str"); }
    void on_grid_marked() { on_view_rating_or_label_changed("grid_view_str"); }
    void on_flow_marked() { on_view_rating_or_label_changed("flow_view_str"); }
    void on_compare_marked() { on_view_rating_or_label_changed("compare_view_str"); }
    void on_stack_marked() { on_view_rating_or_label_changed("stack_str"); }
    void on_slideshow_key();
    void make_slideshow_view();
    void on_slideshow_resized();
    void on_slideshow_closed(kiv::viewport*& v);
    void on_index_finished(bool completed, bool unindex);
    void on_unindex_done();
    void on_unindex_cancelled();
    void start_index_request(kiv::search_index_request* r, bool unindex);
    void start_background_index(const std::vector<std::string>& paths, bool unindex, bool leave_existing);
    void start_loupe_load(kiv::loupe* l, kiv::stack_item_desc* photo, kiv::point at, int requested_size,
                          kiv::point photo_size);

    // Puts the point the view gave (in the photo size the view reported) on the loupe's loaded
    // picture, which may be a reduced one.
    void place_loupe_focus(kiv::loupe* l);
    void connect_folder_notices(bool on);
    void on_stack_added();
    bool on_absent_volume(const std::string& path);
    void build_toolbar();
    void build_message_boxes();
    void connect_handlers(bool on);
    void show_box(kiv::message_view& box);
    void set_title();
    // A new history for another catalog. The one it replaces is kept while a write asked under it
    // has not finished: the write's finish still reaches it.
    void replace_history();
    std::vector<std::unique_ptr<kiv::undo_redo_history>> retired_histories_;
    // Before the catalog goes (another opened, a new one): the writes asked for land or are
    // ended as at a quit, then a modified catalog is asked about; true when the caller may go on.
    bool may_leave_catalog();
    // The writes, then the catalog, before a quit or a catalog switch: the writes that wait for
    // nobody land while the window answers; one that waits for another process is asked about
    // (with `ask_about_requests`, running requests too, and they are cancelled), unless
    // `answered` (Yes given to the abort question already), and ended; then a modified catalog
    // is asked about. False when the person keeps the writes or the catalog.
    bool settle_writes_and_catalog(bool ask_about_requests, bool answered);
    // Waits, while the window answers, until no write is pending or one waits for another
    // process; true when the person ended the wait.
    bool wait_for_writes();
    void on_writes_changed();
    // A photo file's write access came back from its worker: the selection takes it while it is
    // told, and the menus follow.
    void on_write_access_learned();
    void close_writing_box();
    bool waiting_for_writes_ = false, stopped_waiting_ = false;
    bool ending_session_ = false, window_gone_ = false;
    // Asks the abort question; true for Yes.
    bool ask_to_abort();
    // Asks what to do with a modified catalog; true when the caller may go on.
    bool settle_modified_catalog();
    // Takes the lock of the catalog file into `lock`; when another process holds it, asks and
    // sets `read_only` for a read-only open. False when the user cancelled.
    bool lock_catalog(const std::string& file, std::unique_ptr<kiv::catalog_lock>& lock, bool& read_only);
    // The lock for a catalog about to be written under another name; false (said) when another
    // process holds that file.
    bool lock_for_saving(const std::string& file, std::unique_ptr<kiv::catalog_lock>& lock);
    // After a save into `file`: the lock covers the file itself from now on. Where another
    // process holds the file by another name already, says so and saves only under another name
    // from then on.
    void cover_saved_catalog(const std::string& file);
    // Saves the catalog into the path; a change another program made to the file the catalog
    // was read from is asked about first (no: nothing written). False, said, on a failure.
    bool save_catalog_into(const std::string& path, const char* failure = "The catalog could not be saved.");
    void finish_catalog_save(const std::shared_ptr<kiv::catalog::save_work>& work, bool was_modified);
    // Waits for the saves of the command still under way, delivering the window's hand-offs;
    // false, said, when one has not landed within the writes' limit.
    bool catalog_saves_landed();
    int catalog_saves_ = 0;
    // Asks whether to write over another program's changes to the file; yes makes them count as
    // read.
    bool may_write_over_changes(const std::string& file);
    // Only the question of `may_write_over_changes`: the file is not looked at.
    bool says_write_over_changes(const std::string& file);
    // After a catalog could not be read: says why and offers another one or a new one.
    void settle_unreadable_catalog(const std::string& why);
    held_answer ask_held(const std::string& message);
    bool open_catalog_file(const std::string& path, bool read_only, std::unique_ptr<kiv::catalog_lock> lock);
    std::unique_ptr<kiv::catalog_lock> catalog_lock_;
    bool catalog_read_only_ = false;
    // What `report_startup` has to say and ask.
    std::vector<std::string> startup_errors_;
    // A preferences file that was not read whole and could not be copied aside: never saved over.
    bool keep_preferences_file_ = false;
    std::string startup_unreadable_, startup_held_, startup_held_file_;
    // Paths given while `startup_held_` waited for its answer.
    std::vector<std::string> paths_held_back_;
    // The opens under way, in the order given. `request` is null once its worker has handed it
    // back (the look is then in `looked`), or for a look made here.
    struct open_under_way {
        open_paths_request* request = nullptr;
        std::shared_ptr<paths_looked_at> look;
        bool looked = false;
    };
    std::vector<open_under_way> opens_;
    bool landing_opens_ = false;
    bool wait_cursor_shown_ = false;
    void on_paths_looked_at(open_paths_request* r);
    void land_opens();
    void land_open(paths_looked_at& look);
    void drop_opens();
    void show_opens_under_way();
    std::string checked_index_path_;  // the search index `check_search_index` looked at
    std::string save_path_for(const std::string& suggested);
    void apply_layout();
    // The panel sizes and open flags as the panels and splitters hold them now.
    void read_panel_state(bool with_open_flags);
    void set_splitter_frames();
    // A splitter collapsed or opened by the user (double-click).
    void on_splitter_collapsed();
    bool applying_ = false;
    void refresh_panels();
    void store_panel_preferences();
    // The preferences written at the quit, on the write queue, waited for at most
    // `preferences_wait`; a failure said through `show_error`.
    void save_preferences_at_quit();

    // Shows the no-stack or the no-photos box when the current stack, or its selection (its
    // photos with `photos_only`), is missing; true when the command may go on.
    bool has_current_selection(bool photos_only = false);
    void mark_selection(bool label, std::uint8_t code, bool go_to_next);
    // The marks the photos show have changed (asked for, or taken back): the photos shown and
    // the menus are drawn again.
    void marks_shown();
    // The turn of the photos chosen, prepared when its turn comes, into the command recorded
    // when the person asked.
    kiv::write_job turn_photos(int operation, const std::vector<std::pair<std::string, std::string>>& chosen,
                               const std::shared_ptr<kiv::modify_rotation_command>& recorded);
    // Takes the stack out of the catalog with a "Delete Stack" entry; the views let go of it first.
    void delete_stack(kiv::stack_desc* stack);
    void tell(kiv::message_view& box);
    // Tells the person of photos they asked to write that were not written, by name with the
    // writer's reason (`kiv::failed_writes_text` makes the text): through `show_error`, every
    // photo named on standard error.
    using not_landed_list = std::vector<std::pair<std::string, std::string>>;
    void tell_not_written(const not_landed_list& failed);
    // Any other failure of something the person asked for (a step of the history, the search
    // index's refusal); nothing when the text is empty.
    void tell_failure(const std::string& text);
    // Set while the quit ends the writes: what did not land is gathered here, a line a photo, and
    // told once.
    bool gathering_not_written_ = false;
    not_landed_list not_landed_;
    std::vector<std::string> other_failures_;
    void with_scroll_lock(const std::function<void()>& change);
    void present_stack(kiv::stack_desc* stack);
    // The stack the remove question was asked about, by identity.
    std::string asked_stack_id_;
    std::unique_ptr<kiv::new_smart_stack_view> new_smart_stack_dialog_;
    std::unique_ptr<kiv::search_view> search_dialog_;
    void close_query_dialogs();
    // Points the commands' view links at the views of the main window.
    void link_views();
    void on_photo_double_clicked(kiv::stack_item_desc*& photo) { on_thumbnail_double_click(photo); }
    std::vector<std::unique_ptr<kiv::photo_reloader>> reloaders_;

    // The run's undo history; a new one with each catalog, so no command outlives its stacks.
    std::unique_ptr<kiv::undo_redo_history> history_;
    panel_layout layout_;
    int sizes_[4] = {58, 200, 200, 300};  // top height, bottom height, left width, right width
    bool open_[4] = {true, true, true, true};
    bool built_ = false;
    std::map<int, kiv::menu_handle> menus_;
    unsigned menu_states_source_ = 0;  // the queued menu-state pass (GLib source id)
    int menu_state_passes_ = 0;
    int selection_passes_ = 0;
    // Whether the current stack has a selection, found once per menu-state pass rather than once
    // per item: a walk over every photo of a large stack for each of hundreds of items.
    int pass_selection_ = -1;  // -1: not in a pass, or not looked up yet
    unsigned metadata_source_ = 0;  // the queued metadata display after a selection change
    unsigned items_source_ = 0;     // the queued full pass over the thumbnails' items
    // The stack a Left or Right command is stepping, while it steps: its selection event then
    // comes from a step that listed what it flipped, so the views bring up only those items, as
    // after a view's own step, instead of reading every item of every view on each key.
    kiv::stack_desc* stepping_stack_ = nullptr;
    void update_all_thumbnails();
    // Queues the full pass over the thumbnails' items for when the steps have stopped for a
    // moment; each step puts it off again.
    void when_steps_stop();
    void cancel_queued_passes();
    // Runs `work` once when the interface thread is next idle, however often it is asked for
    // before; `source` holds the queued run until then.
    void when_idle(unsigned& source, void (application::*work)());
    struct blocking_box {
        kiv::layer* box;
        std::function<bool()> is_open;
    };
    std::vector<blocking_box> blocking_boxes_;
    bool update_hooked_ = false;
    bool shut_down_ = false;
    bool connected_ = false;
    // The stack whose events the current-stack group and the status line follow.
    kiv::stack_desc* watched_stack_ = nullptr;
    kiv::stack_desc* status_stack_ = nullptr;
    bool catalog_hooked_ = false, groups_connected_ = false;
    // The view-group connections, each made by `connect_view_groups(true)` and removed by its
    // twin in the same order.
    std::vector<std::pair<kiv::event*, std::unique_ptr<kiv::_funct>>> group_links_;
    // The metadata display.
    kiv::stack_item_desc* shown_photo_ = nullptr;
    // The histogram panel's information switch was on until the compare or flow mode turned it
    // off, and nobody has touched it since: the grid turns it on again.
    bool switch_off_for_mode_ = false;
    kiv::read_metadata_request* metadata_read_ = nullptr;
    std::unique_ptr<meta::tag_list> shown_tags_;
    // The index request behind the progress box, or none.
    kiv::search_index_request* index_request_ = nullptr;
    // Outside changes.
    std::unique_ptr<kiv::fs_volume_browser> fs_browser_;
    std::unique_ptr<kiv::shell_notices> notices_;
    std::vector<std::string> watched_folders_;
    struct folder_notices {
        std::vector<std::string> created, deleted, changed;
    } pending_notices_;
    unsigned flush_source_ = 0;
    bool watches_dirty_ = false;
    // The notices' scans (folder_watch.cpp): one under way at a time, on the scanner's thread.
    struct folder_scan;
    struct folder_scanner;
    std::shared_ptr<folder_scanner> scanner_;
    // Scanners told to stop, joined at the end.
    std::vector<std::shared_ptr<folder_scanner>> stopped_scanners_;
    bool scan_running_ = false;
    void start_folder_scan(std::unique_ptr<folder_scan> scan);
    void folder_scan_ended(folder_scan& scan);
    // Monitors on exactly these folders, of those a folder stack shows now.
    void apply_folder_watches(std::vector<std::string> wanted);
    // Drops the scan under way, with what it would find; `end_folder_scans` also joins the thread.
    void stop_folder_scans();
    void end_folder_scans();
    bool notices_hooked_ = false;
    // Mount roots seen during the run: a photo below one that is not mounted now is away, not gone.
    std::vector<std::string> known_mount_roots_;
    kiv::mount_source* listened_mounts_ = nullptr;
    int mount_listener_ = 0;
    // Per loupe, the last point under it and the photo size the view measured that point in.
    struct loupe_focus {
        kiv::point at{0, 0};
        kiv::point photo_size{0, 0};
        // The pointer (or the loupe) moved over a photo whose size was still being read: the
        // loupe looks again when sizes come back.
        bool look_again = false;
    };
    loupe_focus primary_focus_, secondary_focus_;
    loupe_focus& focus_of(const kiv::loupe* l) { return l == &primary_loupe ? primary_focus_ : secondary_focus_; }
    // Loupe loads in flight, per loupe (the loupe's own pointer keeps the photo).
    bool slideshow_hooked_ = false, slideshow_made_ = false, slideshow_resize_hooked_ = false;
    // The start's sweep of what an earlier run's writes left; joined before the process ends.
    std::thread start_sweep_;
    void end_start_sweep();

public:
    // The person's writes to their files, in the order asked, never waited for on this thread
    // (framework/write_queue.h). Last of the members: it goes first, and with it every finish
    // still to come, which would reach the rest.
    kiv::write_queue writes;
};

// The shell's one application object, while it exists.
application* the_application();

}  // namespace kivapp
