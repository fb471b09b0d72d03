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

#include <map>
#include <vector>

#include "app/preferences.h"
#include "app/update_check.h"
#include "catalog/catalog.h"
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

namespace kivapp {

struct app_dialogs;

// The commands that show one of the application's dialogs.
bool is_dialog_command(int id);

enum class save_answer { save, dont_save, cancel };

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
    // A failure for the user.
    std::function<void(const std::string& message)> show_error;
    // The quit check's question about running requests; true for Yes. Unset: a message box.
    std::function<bool(const std::string& question)> ask_abort;
    // Opens a web address (Help, home page). Unset: the desktop's handler.
    std::function<void(const std::string& address)> open_address;

    // ---- Start-up ------------------------------------------------------------------------------
    // Reads the preferences from the user folders (or the given ones), builds the main window and
    // its panels, opens the catalog and builds the menu bar. False when the interface could not
    // be built (no resource folder); `startup_message` then says why.
    // `resource_folder` may be set before; empty, it is looked for (`find_resource_folder`).
    bool init(const app_folders& folders, bool folders_found);
    std::string startup_message;
    // Warnings of the start (preferences, catalog); each said once.
    std::vector<std::string> warnings;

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
    void update_menu_states();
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
    void software_update();
    void on_update_finished();

    // ---- Dialogs (app/dialog_commands.cpp) -------------------------------------------------------
    // Built hidden at start, after the message boxes; torn down with the main window.
    std::unique_ptr<app_dialogs> dialogs;
    void build_dialogs();
    void teardown_dialogs();
    // The renaming rules, IPTC template and colour-label names files the preferences name.
    void load_settings_files();
    // The settings the dialogs hold, into `prefs`.
    void store_dialog_preferences();
    void on_settings_changed();
    // Runs a dialog command; false when `id` is none.
    bool run_dialog_command(int id);
    void show_preferences();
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
    void add_recent_catalog(const std::string& path);
    std::string window_title() const;

    // ---- Quitting ------------------------------------------------------------------------------
    bool may_quit();
    // Cancels every running request and waits for them, at most `request_wait`.
    void cancel_requests();
    std::chrono::milliseconds request_wait{40000};
    void shutdown();
    bool quit();
    // Set by the Exit command once `quit` allowed it; the loop owner ends the run.
    std::function<void()> end_run;
    bool shut_down() const { return shut_down_; }
    kiv::undo_redo_history& history() { return *history_; }

    // ---- Data ----------------------------------------------------------------------------------
    std::string resource_folder, skin_folder;
    // The monitor's work area, set before `init` when known: a stored window size is brought
    // inside it and inside the frame limits.
    kiv::rect work_area{};
    kiv::font interface_font;
    kiv::colour text_colour{255, 255, 255, 255};
    app_folders folders;
    bool folders_writable = false;
    std::string preferences_path;
    preference_values prefs;
    kiv::viewport main_viewport;
    kiv::catalog catalog;
    // Panels: "top_wnd", "filmstrip_wnd", "left_wnd", "right_wnd", "main_view"; the splitters.
    kiv::layer top_wnd, filmstrip_wnd, left_wnd, right_wnd, main_view;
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
    void build_toolbar();
    void build_message_boxes();
    void connect_handlers(bool on);
    void show_box(kiv::message_view& box);
    void set_title();
    void replace_history();
    // Asks what to do with a modified catalog; true when the caller may go on.
    bool settle_modified_catalog();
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

    // The run's undo history; a new one with each catalog, so no command outlives its stacks.
    std::unique_ptr<kiv::undo_redo_history> history_;
    panel_layout layout_;
    int sizes_[4] = {58, 200, 200, 300};  // top height, bottom height, left width, right width
    bool open_[4] = {true, true, true, true};
    bool built_ = false;
    std::map<int, kiv::menu_handle> menus_;
    struct blocking_box {
        kiv::layer* box;
        std::function<bool()> is_open;
    };
    std::vector<blocking_box> blocking_boxes_;
    bool update_hooked_ = false;
    bool shut_down_ = false;
    bool connected_ = false;
};

// The shell's one application object, while it exists.
application* the_application();

}  // namespace kivapp
