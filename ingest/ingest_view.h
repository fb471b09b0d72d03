// The "Reorganize your photos" dialog: copies or moves the photos of the current stack (only its
// selected ones when the opening command asks) into a folder tree named by the renaming rules,
// with an optional second copy, IPTC fields of the template editor and indexing, through the
// ingest request; and, once the request's worker has returned, the log, the transferred-files
// record, the stacks and the result box. The memory-card dialog derives from it.
//
// Life of a transfer: OK validates (destination, second-copy folder, file rules, folder rules, in
// that order) and `start_transfer` fills a request, remembers the source stack, makes it busy,
// clears the catalog's current stack and starts the worker. The request is handed back through
// its "ended" hand-off only after the worker returned, completed or cancelled, so `on_ended` is
// the one place that reads its entries. The source stack is touched there only while the catalog
// still holds it: the user may delete it while the transfer runs.
//
// After a move, exactly the photos whose files went away leave the source stack, also after
// failures or a cancel; the stack itself leaves the catalog only when a move that went through
// whole emptied it, and the reject stack never does. Each album the dialog adds has a key of its
// own, so no two albums share a folder in the saved catalog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/event.h"
#include "ingest/dialog_support.h"
#include "ingest/ingest_options.h"
#include "ingest/ingest_request.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/text_box.h"
#include "views/stack_item.h"

namespace kiv {

class catalog;
class metadata_popover;
class renaming_rules_view;

// The second-copy folder chooser.
class backup_popover : public popover {
public:
    using popover::create;
    ~backup_popover() override;
    void create(layer* owner, int x, int y, int width, int height, const std::string& name_text,
                bool draw_now, const std::string& skin_folder) override;
    void teardown() override;
    // The button shows the folder's last component ("/" for the root), "Choose a Folder..." when
    // empty; the line shows the whole path.
    void set_folder(const std::string& path);
    void on_folder_button();

    std::string folder;
    layer disk, arrow;
    button folder_button;
    textbox path_line;

private:
    bool hooked_ = false;
};

// What the folder button shows for a path.
std::string folder_button_caption(const std::string& path);

// The lines the end box adds after a transfer with failures: each distinct result and reason
// once, with the number of files it stopped ("copy uncompleted: No space left on device (11
// files)"). A reason that names its file is taken without the name, and the files it stopped
// are listed on the line under it.
std::string failure_reasons(const ingest_media_file_request& r);

class ingest_media_view : public layer {
public:
    enum transfer_choice { choice_copy = 4, choice_move = 5 };

    using layer::create;
    ingest_media_view();
    ~ingest_media_view() override;
    void teardown() override;

    // Hidden at (100, 100), 585 x 308.
    void create_dialog(layer* parent, const std::string& skin_folder);
    virtual void create(layer* parent, int x, int y, int width, int height,
                        const std::string& dialog_name, bool show, const std::string& skin_folder);

    void set_destination_folder(const std::string& path);
    const std::string& destination_folder() const { return destination_; }
    void apply_options(const ingest_options& o);
    ingest_options options() const;

    virtual void collect_sources(ingest_media_file_request& request);
    virtual void show_result(ingest_media_file_request& request);
    // Validation passed: fills and starts the request. False when nothing started.
    bool start_transfer();

    // What the user does.
    void choose_transfer_mode(int choice);  // choice_copy or choice_move
    void on_mode_button();
    void on_folder_button();
    void on_rules_menu();
    void on_backup_menu();
    void on_iptc_menu();
    // The first refusal of OK (empty when the transfer may start).
    std::string validation_problem() const;
    // OK (or Download): the first refusal's box, or the transfer. False when nothing started.
    bool on_ok();
    void on_ok_clicked() { on_ok(); }
    void on_cancel();
    void on_visibility();
    void on_rules_dismissed();
    void on_popover_visibility();
    // Opens the last log with its default program; when none can, a box and standard error say
    // why.
    bool show_log();

    // While a transfer runs the application shows this (the abort question) instead.
    void show_processing();
    bool transferring() const { return request_ != nullptr; }
    ingest_media_file_request* running_request() const { return request_; }

    // Given by the interface build.
    catalog* owner = nullptr;
    renaming_rules_view* rules = nullptr;
    metadata_popover* metadata = nullptr;
    // The search index the copies go into; empty: the configured one (`search_index_path`).
    std::string search_index;

    // Switches: what differs between this dialog and the card dialog, which sets its own.
    bool index_for_search = true;
    int destination_rule = 1;
    int second_rule = 3;
    bool iptc_into_second = false;
    bool index_second = false;
    int minimum_second_rating = 0;
    bool new_stack_after_transfer = true;
    bool add_to_source_stack = false;
    bool record_transfered = false;
    bool selected_only = false;
    bool card_buttons = false;
    int transfer_mode_choice = 0;

    // Pictures of the boxes.
    std::string success_picture = "/layer/ingest_stack_120px.png";
    std::string warning_picture = "/layer/yield_ingest_stack_120px.png";

    std::string log_path;
    // What the last box said (title, then text), for the tests and the application.
    std::string last_title, last_message;
    stack_desc* last_album = nullptr;
    // Fired on the interface thread after a transfer ended and its results were applied.
    event finished;
    // For tests: runs on the worker after each entry (its index).
    std::function<void(int)> after_each_entry;

    stack_item source_item;
    textbox title;
    button mode_button, folder_button;
    layer mode_arrow, folder_arrow, disk;
    textbox destination_line;
    checkbox show_alert_box, second_copy_box, subfolder_box, iptc_box;
    button subfolder_menu, second_copy_menu, iptc_menu;
    button ok_button, cancel_button, operate_button;
    backup_popover backup;
    message_view processing;  // the abort question, with the transfer's progress
    stack_desc shown_stack;   // the selection the stack item shows
    focus_group focus;

protected:
    // Shows a box (a second "Show Log" button when asked) and remembers its words.
    int tell(const std::string& picture, const std::string& box_title, const std::string& text,
             bool with_log);
    void close_dialog();
    virtual void add_focus_members();
    void on_ended();
    void fill_shown_stack();
    std::string skin_;
    bool source_removed_ = false;  // while `show_result` runs: the move took the whole stack
    // Whose files the replaced copies differed from, in the end box.
    std::string replaced_whose_ = "their sources";
    stack_desc* source_ = nullptr;  // compared with the catalog's stacks before any use
    ingest_media_file_request* request_ = nullptr;
    bool created_ = false;

private:
    void bind(bool on);
    bool source_alive() const;
    void hook(bool on);
    bool hooked_ = false;
    std::string destination_;
};

using ingest_view = ingest_media_view;

}  // namespace kiv
