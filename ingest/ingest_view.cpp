/*
 * Drives the dialog that copies or moves a stack's photos: the controls gather the choices, on_ok
 * checks them, and start_transfer packs them into a request that works on its own thread. While
 * that runs, request_ is the dialog's handle to it, and a second start is refused until it is null
 * again. on_ended takes control back: it updates the source stack, has the log written, tells the
 * result and fires finished. source_ remembers the stack across the run, and source_alive asks the
 * catalog about it before it is used. Teardown must unbind a running request before the controls
 * go.
 */
#include "ingest/ingest_view.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/transfered_file.h"
#include "editing/metadata_popover.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "ingest/album_key.h"
#include "ingest/rename_rules.h"
#include "ingest/renaming_rules_view.h"
#include "platform/file_dialogs.h"
#include "ui/edit_box.h"
#include "ui/system_text.h"

namespace kiv {

namespace {

constexpr colour dialog_colour{30, 30, 30, 255};

// Forwards the request's per-entry hook to a plain function, so a caller can watch or cancel a run
// without a subclass of its own. The function runs on the worker thread, and an empty one is
// skipped.
struct watched_ingest_request : ingest_media_file_request {
    std::function<void(int)> after_each;
    void after_entry(int i) override {
        if (after_each) after_each(i);
    }
};

// Whether the entry's source file went away: a move that got as far as letting it go.
bool moved_away(const transfer_entry& e) {
    // A status of 0 is an entry the run never reached, and a missing source was gone before the
    // move, so neither counts as taken away by it. The disk decides the rest: an entry whose
    // source could not be removed still finds its file there and gives false.
    return e.modes[0] == 2 && e.status != 0 && e.status != transfer_code::source_missing &&
           !file_exists(url_to_path(e.source.url));
}

}  // namespace

// Gives the last part of the path, or an invitation to choose when there is none.
// "/home/a/Photos//" loses both end slashes and gives "Photos"; a path without a slash is given
// whole.
std::string folder_button_caption(const std::string& path) {
    if (path.empty()) return ingest_text_or("str_choose_folder", "Choose a Folder...");
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The loop above stops at one character, so the root is still "/" here. Without this case the
    // text after its only slash would be an empty caption.
    if (trimmed == "/") return "/";
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// ---- The second-copy popover ---------------------------------------------------------------------

backup_popover::~backup_popover() { backup_popover::teardown(); }

// May run more than once, by an owner's call and again from the destructor: the flag keeps the
// click handler from being removed a second time. The child layers go before the popover that
// contains them.
void backup_popover::teardown() {
    if (hooked_) {
        folder_button.clicked.remove(funct<backup_popover>(this, &backup_popover::on_folder_button));
        hooked_ = false;
    }
    for (layer* l : std::initializer_list<layer*>{&path_line, &arrow, &folder_button, &disk}) l->teardown();
    layer::teardown();
}

void backup_popover::create(layer* owner, int x, int y, int width, int height, const std::string& name_text,
                            bool draw_now, const std::string& skin) {
    opaque.value = true;
    background_color = colour{60, 60, 60, 255};
    popover::create(owner, x, y, width, height, name_text, draw_now, skin);
    const int W = frame.width;
    disk.create_simple(this, 36, 25, 48, 48, "disk", false);
    if (!skin.empty()) disk.load_image(skin + "/layer/hd_48px.png", false);
    folder_button.keep_caption_clear_of_right(popup_arrow_room);
    // With the disk at x 36, the button starts at 36 + 52 = 88, four pixels after the disk's 48
    // pixel picture.
    folder_button.create(this, disk.frame.x + 52, disk.frame.y + 10, 146, 20, folder_button_caption(folder), false,
                         skin.empty() ? "" : skin + "/button/classic_button", 9);
    arrow.create_simple(&folder_button, folder_button.frame.width - 15, 5, 7, 11, "arrow", false);
    if (!skin.empty()) arrow.load_image(skin + "/layer/small_white_arrow_up_dn_11px.png", false);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    folder_button.refresh();
    // For the 350 wide popover the dialog makes, the line is 350 - 88 - 36 = 226 pixels wide,
    // which leaves the same margin of 36 on the right as the disk has on the left.
    path_line.create(this, folder_button.frame.x, folder_button.frame.y + folder_button.frame.height + 3,
                     W - folder_button.frame.x - 36, 16, folder, false, 2, 0, 2);
    // A second create without a teardown between must not add the handler again, or one click
    // would open the folder chooser twice.
    if (!hooked_) {
        folder_button.clicked.add(funct<backup_popover>(this, &backup_popover::on_folder_button));
        hooked_ = true;
    }
    // The popover starts hidden, whatever the base class made of it; the small menu button beside
    // the second copy box brings it up.
    if (visible.value) visible.set(false);
}

// The folder is stored as well as shown, because validation_problem, options and start_transfer
// read it from this member and not from the controls.
void backup_popover::set_folder(const std::string& path) {
    folder = path;
    folder_button.name.set(folder_button_caption(path));
    path_line.name.set(path);
    // Also after a folder chooser, which returns to a window no other step presents again.
    redraw();
    present();
}

void backup_popover::on_folder_button() {
    std::string chosen;
    choose_folder(chosen);
    set_folder(chosen);
}

// ---- The dialog ------------------------------------------------------------------------------------

ingest_media_view::ingest_media_view() {
    // Without preferences photos are renamed into the rules' folders.
    subfolder_box.checked.value = true;
}

// The qualified call runs this class's own teardown: by the time this destructor runs, the part of
// a derived dialog is already gone.
ingest_media_view::~ingest_media_view() { ingest_media_view::teardown(); }

// One list serves both connecting and disconnecting, so a control added here is also let go in
// teardown. A handler is removed by building an equal one from the same object and method.
void ingest_media_view::hook(bool on) {
    using self = ingest_media_view;
    auto h = [on](event& e, const _funct& f) { on ? e.add(f) : e.remove(f); };
    h(visible.after_change, funct<self>(this, &self::on_visibility));
    h(mode_button.clicked, funct<self>(this, &self::on_mode_button));
    h(folder_button.clicked, funct<self>(this, &self::on_folder_button));
    h(subfolder_menu.clicked, funct<self>(this, &self::on_rules_menu));
    h(second_copy_menu.clicked, funct<self>(this, &self::on_backup_menu));
    h(iptc_menu.clicked, funct<self>(this, &self::on_iptc_menu));
    h(ok_button.clicked, funct<self>(this, &self::on_ok_clicked));
    h(cancel_button.clicked, funct<self>(this, &self::on_cancel));
    hooked_ = on;
}

void ingest_media_view::teardown() {
    // A transfer can outlive the dialog, so this comes before any control goes: the progress box
    // and the dialog's handlers are still whole while the request lets go of them.
    if (request_) {
        // The worker goes on; its hand-off must not reach a destroyed dialog.
        bind(false);
        // This only asks the worker to stop. The request is not deleted here, since the worker may
        // still be using it; start_transfer marked it to delete itself.
        request_->cancel();
        request_ = nullptr;
    }
    if (hooked_) hook(false);
    // The rules view and the metadata popover are only pointed to and not torn down here, so a
    // handler left on either could later call a dialog that no longer exists.
    if (rules) rules->dismissed.remove(funct<ingest_media_view>(this, &ingest_media_view::on_rules_dismissed));
    if (metadata)
        metadata->visible.after_change.remove(
            funct<ingest_media_view>(this, &ingest_media_view::on_popover_visibility));
    // Only a group that is active is given up; another window may hold the focus by now and must
    // keep it.
    if (focus_group::active_group == &focus) focus.deactivate();
    processing.teardown();
    backup.teardown();
    for (layer* l : std::initializer_list<layer*>{
             &source_item, &title, &mode_arrow, &mode_button, &disk, &folder_arrow, &folder_button,
             &destination_line, &subfolder_box, &subfolder_menu, &second_copy_box, &second_copy_menu, &iptc_box,
             &iptc_menu, &show_alert_box, &ok_button, &operate_button, &cancel_button})
        l->teardown();
    // The items in this stack are the private copies fill_shown_stack handed over to it, so they
    // are let go here and the catalog's own items are untouched.
    shown_stack.clear_photos(true);
    // From here set_destination_folder only stores the path again and leaves the controls alone.
    created_ = false;
    layer::teardown();
}

// The standard size, made hidden: the buttons and rows below are placed for a dialog of 585 by
// 308.
void ingest_media_view::create_dialog(layer* parent, const std::string& skin) {
    create(parent, 100, 100, 585, 308, "", false, skin);
}

// Each control is placed from the frame of one made before it, so the order of the calls matters.
// With the standard size the disk starts at 225 + 110 + 4 = 339 and the folder button at 339 + 48
// + 4 = 391.
void ingest_media_view::create(layer* parent, int x, int y, int width, int height, const std::string& dialog_name,
                               bool show, const std::string& skin) {
    skin_ = skin;
    opaque.value = true;
    background_color = dialog_colour;
    interactive.value = true;
    layer::create(parent, x, y, width, height, dialog_name, false, false, false, false, false, false, false, show,
                  false);
    if (!skin.empty()) set_nine_slice_skin(skin + "/window/rubber_round", true, true, true);
    const int W = width, H = height;
    // Without a skin the path stays empty, so that a control is not handed a path such as
    // "/button/rubber_button" that lacks its root.
    auto skinned = [&](const char* path) { return skin.empty() ? std::string() : skin + path; };
    const std::string arrow_picture = skinned("/layer/small_white_arrow_up_dn_11px.png");

    title.create(this, 36, 22, W - 72, 20, ingest_text_or("str_reorganize_your_photos", "Reorganize your photos"),
                 false, 5, 0, 2);
    // A destination set before the dialog was made is kept. The pictures folder is only a default,
    // and only when it exists; otherwise the path stays empty and validation_problem asks for one.
    if (destination_.empty()) {
        std::string pictures;
        if (get_special_folder(pictures, special_pictures) && folder_exists(pictures)) destination_ = pictures;
    }
    // The item shows a private copy: it must not rename or drop into the catalog's stacks.
    source_item.catalog = nullptr;
    source_item.stack = &shown_stack;
    source_item.create(this, 41, 71, 165, 129, "source", false, skin);

    // Its arrow lies 25 pixels in from the right edge.
    mode_button.keep_caption_clear_of_right(25 + 2);
    mode_button.create(this, 225, 71, 110, 20,
                       transfer_mode_choice == choice_move ? ingest_text_or("str_move", "Move")
                                                           : ingest_text_or("str_copy", "Copy"),
                       false, skinned("/button/right_arrow_button"), 9);
    mode_arrow.create_simple(&mode_button, mode_button.frame.width - 25, 5, 7, 11, "arrow", false);
    if (!skin.empty()) mode_arrow.load_image(arrow_picture, false);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    mode_button.refresh();
    disk.create_simple(this, mode_button.frame.x + mode_button.frame.width + 4, 56, 48, 48, "disk", false);
    if (!skin.empty()) disk.load_image(skin + "/layer/hd_48px.png", false);
    folder_button.keep_caption_clear_of_right(popup_arrow_room);
    folder_button.create(this, disk.frame.x + disk.frame.width + 4, 71, 146, 20,
                         folder_button_caption(destination_), false, skinned("/button/classic_button"), 9);
    folder_arrow.create_simple(&folder_button, folder_button.frame.width - 15, 5, 7, 11, "arrow", false);
    if (!skin.empty()) folder_arrow.load_image(arrow_picture, false);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    folder_button.refresh();
    destination_line.create(this, disk.frame.x, disk.frame.y + disk.frame.height + 1, W - disk.frame.x - 36, 16,
                            destination_, false, 2, 0, 2);
    destination_line.set_autoresize(true, false, true, true, true, false);

    const std::string box_skin = skinned("/checkbox/classic_checkbox");
    constexpr int menu_x = 532;
    // The first row starts at 56 + 48 + 1 + 16 + 9 = 130, and each further one 25 pixels lower:
    // 130, 155, 180.
    int row = destination_line.frame.y + destination_line.frame.height + 9;
    // Makes one check box with its small menu button and moves `row` on for the next call, so the
    // calls must stay in the order shown on screen.
    auto option_row = [&](checkbox& box, button& menu, const char* key, const char* english, bool checked) {
        const std::string text = ingest_text_or(key, english);
        // The 26 pixels added are room for the box itself. The row ends at menu_x whatever the
        // language: a text 150 wide gives a control of 176 that starts at 532 - 176 = 356.
        const int text_width = measure_text(text, 2).x + 26;
        box.create(this, menu_x - text_width, row, text_width, 16, text, false, box_skin, checked);
        menu.create(this, menu_x, row + 2, 16, 10, "", false, skinned("/icone/small_menu"), 1);
        row += 16 + 9;
    };
    option_row(subfolder_box, subfolder_menu, "str_create_subfolder_rename", "Create Subfolder + Rename",
               subfolder_box.checked.value);
    option_row(second_copy_box, second_copy_menu, "str_make_second_copy", "Make a Second Copy",
               second_copy_box.checked.value);
    option_row(iptc_box, iptc_menu, "str_add_iptc_metadata", "Add IPTC Metadata", iptc_box.checked.value);
    show_alert_box.create(this, 41, H - 57, 160, 16,
                          ingest_text_or("str_show_alert_when_finished", "Show alert when finished"), false,
                          box_skin, true);

    const std::string rubber = skinned("/button/rubber_button");
    // The buttons are placed from the right edge. In the standard width cancel covers 469 to 549
    // and the button before it ends at 459; with the card button in that place, the first button
    // moves left to 249.
    if (card_buttons) {
        ok_button.create(this, W - 336, H - 65, 80, 32, ingest_text_or("str_download", "Download"), false, rubber,
                         3);
        operate_button.create(this, W - 246, H - 65, 120, 32,
                              ingest_text_or("str_operate_on_card", "Operate on Card"), false, rubber, 3);
    } else {
        ok_button.create(this, W - 206, H - 65, 80, 32, ingest_text_or("str_ok", "OK"), false, rubber, 3);
    }
    ok_button.key_role = 0;
    cancel_button.create(this, W - 116, H - 65, 80, 32, ingest_text_or("str_cancel", "Cancel"), false, rubber, 3);
    cancel_button.key_role = 255;

    // The popover is made in the outermost layer and not inside the dialog, so it is not bound to
    // the dialog's area. A dialog made without a parent gets no popover.
    if (layer* top = parent) {
        while (top->parent) top = top->parent;
        backup.create(top, 100, 100, 350, 130, "bak_popover", false, skin);
    }

    make_progress_box(processing,
                      ingest_text_or("str_msg_reorganize_photo_processing", "Reorganize photos in processing."),
                      warning_picture, parent, skin);

    if (!skin.empty()) focus.create_ring(this, skin);
    // Not the override: a derived dialog's own controls are not made yet.
    ingest_media_view::add_focus_members();
    // As in the popover, making the dialog again must not connect the handlers twice.
    if (!hooked_) hook(true);
    created_ = true;
    // A hidden dialog is only composed, ready for when it is shown; presenting the window is left
    // to the case where something new is to be seen.
    if (show) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The order of the list is the order of the members in the group. It is cleared first, so that a
// second create does not enter the same controls twice. The card button joins only when create
// made it.
void ingest_media_view::add_focus_members() {
    focus.clear();
    for (layer* l : std::initializer_list<layer*>{&mode_button, &folder_button, &subfolder_box, &subfolder_menu,
                                                  &second_copy_box, &second_copy_menu, &iptc_box, &iptc_menu,
                                                  &ok_button})
        focus.add(l);
    if (card_buttons) focus.add(&operate_button);
    focus.add(&cancel_button);
    focus.add(&show_alert_box);
}

void ingest_media_view::set_destination_folder(const std::string& path) {
    destination_ = path;
    // Before create there are no controls to change; the path is kept and create shows it.
    if (!created_) return;
    folder_button.name.set(folder_button_caption(path));
    destination_line.name.set(path);
    // Also after a folder chooser, which returns to a window no other step presents again.
    redraw();
    present();
}

// Takes over stored choices; options gives the same set back. Settings outside that set, such as
// the transfer mode and the destination rules, are left as they are.
void ingest_media_view::apply_options(const ingest_options& o) {
    subfolder_box.checked.set(o.create_subfolder);
    second_copy_box.checked.set(o.make_second_copy);
    iptc_box.checked.set(o.add_iptc);
    index_for_search = o.index_for_search;
    index_second = o.backup_index_for_search;
    set_destination_folder(o.folder);
    backup.set_folder(o.backup_folder);
}

ingest_options ingest_media_view::options() const {
    ingest_options o;
    o.create_subfolder = subfolder_box.checked.value;
    o.make_second_copy = second_copy_box.checked.value;
    o.add_iptc = iptc_box.checked.value;
    o.index_for_search = index_for_search;
    o.backup_index_for_search = index_second;
    o.folder = destination_;
    o.backup_folder = backup.folder;
    return o;
}

// ---- Controls --------------------------------------------------------------------------------------

void ingest_media_view::choose_transfer_mode(int choice) {
    // An answer that is neither choice changes nothing, so on_mode_button can pass on whatever the
    // menu returns.
    if (choice != choice_copy && choice != choice_move) return;
    transfer_mode_choice = choice;
    mode_button.name.set(choice == choice_move ? ingest_text_or("str_move", "Move")
                                               : ingest_text_or("str_copy", "Copy"));
    // Chosen from a pop-up menu: no click or key follows that would put the new label on screen.
    redraw();
    present();
}

void ingest_media_view::on_mode_button() {
    choose_transfer_mode(show_choice_menu(this, {{choice_copy, ingest_text_or("str_copy", "Copy")},
                                                 {choice_move, ingest_text_or("str_move", "Move")}}));
}

void ingest_media_view::on_folder_button() {
    std::string chosen;
    choose_folder(chosen);
    set_destination_folder(chosen);
}

void ingest_media_view::on_rules_menu() {
    if (!rules) return;
    // Removed before it is added, so opening the rules again while they are still up leaves one
    // handler and not two.
    rules->dismissed.remove(funct<ingest_media_view>(this, &ingest_media_view::on_rules_dismissed));
    rules->dismissed.add(funct<ingest_media_view>(this, &ingest_media_view::on_rules_dismissed));
    rules->show_centered(true);
}

void ingest_media_view::on_rules_dismissed() {
    // The handler serves one showing only; on_rules_menu adds it anew. The focus comes back only
    // if the dialog is still on screen, since it may have been closed in the meantime.
    if (rules) rules->dismissed.remove(funct<ingest_media_view>(this, &ingest_media_view::on_rules_dismissed));
    if (visible.value) focus.activate();
}

void ingest_media_view::on_backup_menu() { popover::place_at_pointer(&backup); }

void ingest_media_view::on_iptc_menu() {
    if (!metadata) return;
    // The same remove and add as for the rules view, but on a change of visibility, which also
    // fires when the popover appears.
    metadata->visible.after_change.remove(
        funct<ingest_media_view>(this, &ingest_media_view::on_popover_visibility));
    metadata->visible.after_change.add(funct<ingest_media_view>(this, &ingest_media_view::on_popover_visibility));
    metadata->show_centered(true);
}

void ingest_media_view::on_popover_visibility() {
    // The showing itself arrives here too. Returning while the popover is visible keeps the
    // handler in place for the hiding, which is the change waited for.
    if (!metadata || metadata->visible.value) return;
    metadata->visible.after_change.remove(
        funct<ingest_media_view>(this, &ingest_media_view::on_popover_visibility));
    if (visible.value) focus.activate();
}

void ingest_media_view::fill_shown_stack() {
    // The item draws copies: an entry the current stack frees later is never drawn through.
    shown_stack.clear_photos(true);
    // Without a catalog or a current stack the item is shown empty and nameless; the old copies
    // are already cleared at this point.
    stack_desc* current = owner ? owner->current_stack : nullptr;
    if (current) {
        shown_stack.name = current->name;
        shown_stack.id = current->id;
        shown_stack.kind = current->kind;
        shown_stack.path = current->path;
        for (stack_item_desc* e : current->photos) {
            // The same choice collect_sources makes, so the item shows the photos that will be
            // transferred.
            if (selected_only && !e->selected) continue;
            // Each copy is a new item made from the file and given the name; release hands it to
            // shown_stack, which lets it go at the next clear_photos(true).
            auto copy = make_stack_item(e->file);
            copy->name = e->name;
            shown_stack.photos.push_back(copy.release());
        }
    } else {
        shown_stack.name.clear();
    }
    // Back to the first photo, because an index kept from a larger stack could lie past the end of
    // this one.
    source_item.cover_index.value = 0;
    source_item.update_look();
}

void ingest_media_view::on_visibility() {
    if (visible.value) {
        // Filled at each showing and not in create, because the current stack and its selection
        // may have changed since. With the card buttons the item is left as it is.
        if (created_ && !card_buttons) fill_shown_stack();
        focus.activate();
    } else {
        focus.deactivate();
    }
}

// Puts away what belongs to the open dialog, an edit in progress and the second copy popover
// included. A running transfer is not touched, which lets on_ok close the dialog before it starts
// one.
void ingest_media_view::close_dialog() {
    focus.deactivate();
    editbox::end_current_edit();
    if (backup.visible.value) backup.visible.set(false);
    if (visible.value) visible.set(false);
    redraw();
    present();
}

void ingest_media_view::on_cancel() { close_dialog(); }

// Gives the text of the first problem found, or an empty text when the transfer may start. The
// second folder counts only while its box is checked.
std::string ingest_media_view::validation_problem() const {
    if (destination_.empty())
        return ingest_text_or("str_msg_no_output_path_set", "Before you continue, please set the destination path.");
    if (second_copy_box.checked.value && backup.folder.empty())
        return ingest_text_or("str_msg_no_backup_path_set", "Before you continue, please set the second copy path.");
    // The rules are needed even unchecked: the templates come from them either way.
    if (!rules || rules->settings.file_rules.empty())
        return ingest_text_or("str_msg_no_file_renaming_set",
                              "Before you continue, please set the file renaming rules.");
    if (rules->settings.folder_rules.empty())
        return ingest_text_or("str_msg_no_folder_naming_set",
                              "Before you continue, please set the folder naming rules.");
    return {};
}

// True means a transfer is running. The dialog closes before the start is tried, so a start that
// fails leaves it closed, with only the message to tell.
bool ingest_media_view::on_ok() {
    if (request_) return false;
    editbox::end_current_edit();
    const std::string problem = validation_problem();
    if (!problem.empty()) {
        tell(warning_picture, ingest_text_or("str_msg_an_error_occured", "An error occured"), problem, false);
        return false;
    }
    close_dialog();
    return start_transfer();
}

// The single way messages leave this dialog. Title and text are stored before the box opens, so
// they can be read even while it waits for an answer.
int ingest_media_view::tell(const std::string& picture, const std::string& box_title, const std::string& text,
                            bool with_log) {
    last_title = box_title;
    last_message = text;
    viewport* v = find_viewport();
    if (!with_log) return show_message(box_title, picture, text, v);
    const int answer = show_two_choices(ingest_text_or("str_show_log", "Show Log"), picture, text, v, box_title,
                                        ingest_text_or("str_ok", "OK"));
    // Answer 2 is the button that opens the log; the answer is returned as well, for a caller that
    // needs it.
    if (answer == 2) show_log();
    return answer;
}

bool ingest_media_view::show_log() {
    if (log_path.empty()) return false;
    if (run_program_plain(log_path)) return true;
    // A desktop without a program for text files is said, not passed over in silence.
    const std::string why = "The transfer log \"" + log_path + "\" could not be opened: " + last_file_error();
    std::fprintf(stderr, "TAMOR: %s\n", why.c_str());
    tell(warning_picture, ingest_text_or("str_msg_an_error_occured", "An error occured"), why, false);
    return false;
}

// Does nothing without a transfer or with the box already up, so it may be called at any time.
void ingest_media_view::show_processing() {
    if (request_ && !processing.visible.value) processing.show_centered(false);
}

// ---- The transfer ------------------------------------------------------------------------------------

void ingest_media_view::collect_sources(ingest_media_file_request& r) {
    // Besides filling the request this notes the stack the files come from, which on_ended needs
    // to take moved photos out or to add the copies.
    source_ = owner ? owner->current_stack : nullptr;
    if (!source_) return;
    open_option_list files;
    if (selected_only)
        source_->collect_selected(files);
    else
        source_->collect_all(files);
    // Added at the end, so sources already in the settings are kept ahead of the stack's.
    r.settings.sources.insert(r.settings.sources.end(), files.begin(), files.end());
}

// Builds the request, hands it to the worker and returns while it runs. Until start has succeeded
// this method owns the request and deletes it on each way out; after that the request looks after
// itself.
bool ingest_media_view::start_transfer() {
    if (request_) return false;
    auto* r = new watched_ingest_request;
    r->after_each = after_each_entry;
    r->auto_delete = true;
    // Entries are read only once the worker has returned, completed or cancelled.
    r->hand_over_when_cancelled = true;
    ingest_settings& s = r->settings;
    // Both the checked box and a rules view are needed. Otherwise the counter, separator and
    // custom name keep their defaults and the plain templates below apply.
    const bool renamed = subfolder_box.checked.value && rules;
    if (renamed) {
        s.custom_name = rules->settings.custom_name;
        s.counter_start = rules->settings.counter_start_value();
        s.counter_digits = rules->settings.digits_value();
        s.separator = rules->settings.separator;
    }
    r->write_iptc_destination = iptc_box.checked.value;
    r->index_destination = index_for_search;
    r->write_iptc_second = iptc_into_second;
    r->index_second = index_second;
    if (metadata) metadata->collect_tags(r->iptc_tags);
    r->search_index = search_index.empty() ? search_index_path : search_index;
    s.destination_folder = destination_;
    s.transfer_mode = transfer_mode_choice == choice_move ? 2 : 1;
    s.destination_rule = static_cast<std::uint8_t>(destination_rule);
    // Without renaming the file keeps its name, and the folder template is the one token
    // "<sub_folder>", to which the loop below gives the value "/".
    s.file_template.text = renamed ? rules->file_template() : "<original_name>";
    s.folder_template.text = renamed ? rules->folder_template() : "<sub_folder>";
    for (rename_template* t : {&s.folder_template, &s.file_template}) {
        if (t == &s.folder_template) t->add_token("/", "<sub_folder>");
        t->add_token(s.custom_name, "<custom_name>");
    }
    // The templates are copied after the loop has added the tokens, so the second copy gets the
    // same names as the first. With the box unchecked the second folder stays empty.
    if (second_copy_box.checked.value) {
        s.minimum_second_rating = static_cast<std::int8_t>(minimum_second_rating);
        s.second_folder = backup.folder;
        s.second_rule = static_cast<std::uint8_t>(second_rule);
        s.second_file_template = s.file_template;
        s.second_folder_template = s.folder_template;
    }
    if (record_transfered) r->transfered_record_path = transfered_file_path;
    r->replaced_whose = replaced_whose_;
    source_ = nullptr;
    collect_sources(*r);
    // Checked once the sources are collected, since an empty selection shows only then. Nothing
    // has begun yet, so deleting the request is all there is to undo.
    if (destination_.empty() || s.sources.empty()) {
        delete r;
        source_ = nullptr;
        tell(warning_picture, ingest_text_or("str_msg_no_files_to_transfer", "No files to transfer"),
             ingest_text_or("str_msg_no_files_to_transfer", "No files to transfer"), false);
        return false;
    }
    r->begin();
    // The order matters: bind works on request_, so that is set first, and the handlers are in
    // place before start, so that even a very short run cannot end unheard.
    request_ = r;
    bind(true);
    // The stack is taken off display before the worker touches its files; source_ still holds it
    // for on_ended.
    if (source_ && owner) owner->set_current_stack(nullptr);
    // Anything but 0 means no worker runs, so no ended event will come to tidy up. The steps are
    // undone here: handlers off, pointers cleared, begin matched by end, and the request deleted.
    if (r->start() != 0) {
        bind(false);
        request_ = nullptr;
        source_ = nullptr;
        r->end();
        delete r;
        tell(warning_picture, ingest_text_or("str_msg_an_error_occured", "An error occured"),
             "The transfer could not be started.", false);
        return false;
    }
    return true;
}

// The stack may be removed from the catalog while a transfer runs, so source_ is not followed
// until the catalog says it still holds it.
bool ingest_media_view::source_alive() const { return source_ && owner && owner->contains_stack(source_); }

// Needs request_ set, for connecting and disconnecting alike, so callers clear that pointer only
// afterwards. A source that has gone in the meantime is passed on as null.
void ingest_media_view::bind(bool on) {
    const auto done = funct<ingest_media_view>(this, &ingest_media_view::on_ended);
    if (on)
        request_->ended_event.add(done);
    else
        request_->ended_event.remove(done);
    follow_request(request_, processing, source_alive() ? source_ : nullptr, on);
}

void ingest_media_view::on_ended() {
    ingest_media_file_request* r = request_;
    // A null pointer means the dialog has already let go of its request. Clearing it below, before
    // any message box opens, also allows a new transfer to start.
    if (!r) return;
    bind(false);
    request_ = nullptr;
    if (processing.visible.value) processing.visible.set(false);
    last_album = nullptr;
    const bool cancelled = r->cancelled.value;
    // Checked and then kept in a local, because source_ is cleared at once for the next run.
    stack_desc* source = source_alive() ? source_ : nullptr;
    source_ = nullptr;

    // Photos a move took away are gone from their old place, whatever else happened.
    if (source) {
        open_option_list gone;
        for (const transfer_entry& e : r->entries)
            if (moved_away(e)) gone.push_back(e.source);
        if (!gone.empty()) {
            // The stack holds the photos under the urls it was given; match them by path.
            open_option_list held;
            for (stack_item_desc* p : source->photos)
                for (const open_option& g : gone)
                    if (p->local_path() == url_to_path(g.url)) held.push_back(p->file);
            source->remove_photos(held);
        }
    }
    // A cancelled run ends without a result box, album or added copies, but finished still fires
    // so that whoever waits for the end is told.
    if (cancelled) {
        // The worker wrote the log and the record of what it did before it stopped.
        finished.fire();
        return;
    }

    log_path = transfer_log_path(r->settings.destination_folder);
    // The result need not be looked at: a failure leaves its reason in log_error, which each
    // message below takes up.
    r->write_log_and_record();
    // A log that could not be written is said, whatever else happened.
    const std::string log_note = r->log_error.empty() ? std::string() : "\n" + r->log_error;

    // Only a run in which every counted entry succeeded gets here; one failed file is enough for
    // the other branch, which makes no album and removes no stack.
    if (r->successes == r->entry_count) {
        open_option_list copies;
        for (const transfer_entry& e : r->entries)
            if (e.status == transfer_code::success) copies.push_back(e.destination);
        // A move that took every photo leaves an empty stack, which is removed unless it is the
        // reject stack. The local pointer is cleared so that the steps below do not add copies to
        // a stack that is gone.
        if (source && r->settings.transfer_mode == 2 && source->photos.empty() && !source->is_reject_stack()) {
            owner->remove_stack(source);
            source = nullptr;
            source_removed_ = true;
        }
        show_result(*r);
        // With the alert unchecked show_result says nothing, so a log that failed needs a box of
        // its own. With it checked the reason is already part of that box.
        if (!log_note.empty() && !show_alert_box.checked.value)
            tell(warning_picture, ingest_text_or("str_msg_an_error_occured", "An error occured"), r->log_error, true);
        source_removed_ = false;
        if (new_stack_after_transfer && owner) {
            std::string name;
            if (!folder_name_of(r->settings.destination_folder, name)) name.clear();
            stack_desc* album = owner->new_stack(name);
            album->kind = kind_album;
            // The date is kept as text, in seconds since 1970.
            album->date = std::to_string(static_cast<long long>(std::time(nullptr)));
            // The key is asked for before the album joins the catalog, so it is compared with the
            // other stacks only. The album is filled first too, and so arrives complete.
            album->path = unique_album_key(*owner, "INGEST-");
            album->add_photos(copies, true);
            owner->add_stack(album);
            last_album = album;
        }
        // The catalog is asked again because show_result may have waited on a box while the stack
        // was removed.
        if (add_to_source_stack && source && owner && owner->contains_stack(source)) source->add_photos(copies);
    } else {
        // A move whose sources could not be removed (a locked card) still made and kept its
        // copies: they count as transferred, and the next sentence says what stayed behind.
        const auto kept = std::count_if(r->entries.begin(), r->entries.end(), [](const transfer_entry& e) {
            return e.status == transfer_code::source_not_removed;
        });
        std::string counts = ingest_text_or("str_of_transfered", "Transfered <suc> of <cnt> files.");
        // Kept copies are not among the successes, so the two are added. With 7 successes and 2
        // kept among 10 entries the text says 9 of 10, then tells of 2 originals that stayed.
        replace_all("<suc>", counts, std::to_string(r->successes + kept), false);
        replace_all("<cnt>", counts, std::to_string(r->entry_count), false);
        if (kept > 0)
            counts += " " + std::to_string(kept) +
                      (kept == 1 ? " original could not be removed and is still where it was; the copy is kept."
                                 : " originals could not be removed and are still where they were; the copies "
                                   "are kept.");
        const std::string error =
            ingest_text_or("str_msg_error_occured_during_transfer", "An error occured during transfer.");
        const std::string replaced = replaced_copies_text(r->replaced, replaced_whose_);
        // Shown whatever the alert box says: leaving it unchecked silences a plain success, not a
        // failure.
        tell(warning_picture, error,
             error + "  " + counts + (replaced.empty() ? "" : "  " + replaced) + failure_reasons(*r) + log_note, true);
    }
    // Fired last, so that a listener finds the log path, the new album and the stacks in their
    // final state.
    finished.fire();
}

// The text is built from the folder outwards. On screen the replaced copies come first, then the
// note on the removed stack with the folder, and last a log that failed.
void ingest_media_view::show_result(ingest_media_file_request& r) {
    if (!show_alert_box.checked.value) return;
    const std::string done =
        ingest_text_or("str_msg_transfer_completed", "The transfer was completed successfully.");
    std::string text = r.settings.destination_folder;
    // Both must hold, because the sentence tells of a stack removed and a new one added; on_ended
    // adds that one after this box.
    if (source_removed_ && new_stack_after_transfer)
        text = ingest_text_or("str_msg_transfered_stack_removed",
                              "The transfered stack was removed from the current catalog and a new stack was "
                              "added with the transfered files.") +
               "  " + text;
    // Edited copies that were replaced are never passed over as a plain success.
    const std::string replaced = replaced_copies_text(r.replaced, replaced_whose_);
    if (!replaced.empty()) text = replaced + "\n" + text;
    if (!r.log_error.empty()) text += "\n" + r.log_error;
    tell(replaced.empty() ? success_picture : warning_picture, done, text, true);
}

namespace {

// Plain ASCII letters and digits only, so an extension ends at the quote, colon or space that
// follows it in a message.
bool is_extension_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Takes the files of the entry's unit (its photo and companions, at the source and at the
// destinations: "<folder>/<stem>.<ext>", or "<stem>.<ext>" alone) out of a reason, so that one
// cause met by many files reads the same for each; true when anything was taken out.
bool strip_unit_names(std::string& text, const transfer_entry& e) {
    // With the source "/card/A1.CR2", the reason `cannot open "/card/A1.CR2": No space left` first
    // becomes `cannot open "": No space left` and, once the gaps are closed, `cannot open: No
    // space left`. Every file of a full disk then gives the same text.
    std::vector<std::pair<std::string, std::string>> units;  // folder, stem
    for (const open_option* o : {&e.source, &e.destination, &e.second_destination}) {
        // An entry may have no second copy, or have failed before it got a destination; an empty
        // url has no name to look for.
        if (o->url.empty()) continue;
        const std::string path = url_to_path(o->url);
        std::string folder, name, stem;
        split_path(path, folder, name);
        path_stem(path, stem);
        if (!stem.empty()) units.push_back({folder, stem});
    }
    bool taken = false;
    for (const auto& [folder, stem] : units) {
        for (const std::string& prefix : {folder + "/" + stem, stem}) {
            const bool bare = prefix == stem;
            for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
                std::size_t end = at + prefix.size();
                const bool starts_word = at == 0 || text[at - 1] == ' ' || text[at - 1] == '"';
                std::size_t ext = end;
                // The dot counts only with a letter or digit after it, so a full stop behind a
                // name is not taken for an extension. For "A1.CR2" `ext` ends on the last
                // character, and the cut goes one past it.
                if (ext < text.size() && text[ext] == '.')
                    while (ext + 1 < text.size() && is_extension_char(text[ext + 1])) ++ext;
                const bool has_extension = ext > end;
                // A stem alone may be an ordinary word. A photo named "on.jpg" must not take the
                // "on" out of "No space left on device": there it starts a word but has no
                // extension, so the search moves past it.
                if (bare && (!starts_word || !has_extension)) {
                    at = end;
                    continue;
                }
                end = has_extension ? ext + 1 : end;
                // The text behind the cut moves up to `at`, so the search goes on from the same
                // place and not from `end`.
                text.erase(at, end - at);
                taken = true;
            }
        }
    }
    if (!taken) return false;
    // What the names leave behind: empty quotes, a space before a colon, a colon first.
    for (const char* gap : {"\"\"", " :"}) {
        const std::string g = gap;
        // Empty quotes go whole, but of a space and colon only the space, since the colon still
        // parts the message. The quotes come first because taking them out is what leaves the
        // space before a colon.
        for (std::size_t at = text.find(g); at != std::string::npos; at = text.find(g, at))
            text.erase(at, g == " :" ? 1 : 2);
    }
    // One space goes at a time and the search stays where it is, so a run of three also shrinks to
    // one.
    for (std::size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) text.erase(at, 1);
    while (!text.empty() && (text.front() == ':' || text.front() == ' ')) text.erase(0, 1);
    return true;
}

}  // namespace

std::string failure_reasons(const ingest_media_file_request& r) {
    // Each distinct reason once, with how many files it stopped: a full disk is one line, not
    // thirty. A reason that names the file is grouped without the name, and the files follow.
    struct group {
        // The result text with the reason after it, free of file names; two entries belong
        // together when this is equal.
        std::string text;
        int count = 0;
        std::vector<std::string> files;  // when the reason named them
    };
    std::vector<group> reasons;
    for (const transfer_entry& e : r.entries) {
        // Entries with status 0 were never reached, so they have no reason to tell.
        if (e.status == 0 || e.status == transfer_code::success) continue;
        std::string reason = e.reason;
        // An entry left out before it had a destination (no file to copy at all) is named too:
        // its reason alone would not say which of the source's entries it was.
        const bool named = strip_unit_names(reason, e) || e.destination.url.empty();
        // The result text is part of what is compared, so the same system reason met while copying
        // and while making the second copy stays two lines.
        const std::string text = transfer_result_text(e.status) + (reason.empty() ? std::string() : ": " + reason);
        auto it = std::find_if(reasons.begin(), reasons.end(), [&](const group& g) { return g.text == text; });
        // A new group goes to the end, which keeps the reasons in the order they were first met.
        // The insertion may move the vector, so its returned iterator replaces the old one.
        if (it == reasons.end()) it = reasons.insert(reasons.end(), group{text, 0, {}});
        ++it->count;
        if (named) {
            std::string folder, name;
            const std::string source = url_to_path(e.source.url);
            // A path that yields no file name is shown whole, so the entry can still be told
            // apart.
            it->files.push_back(split_path(source, folder, name) && !name.empty() ? name : source);
        }
    }
    std::string out;
    // The limits keep the box readable but not the count: thirty named files under one reason show
    // as "(30 files)" with six names and ", ..." after them.
    const std::size_t shown_at_most = 8, files_at_most = 6;
    for (std::size_t i = 0; i < reasons.size() && i < shown_at_most; ++i) {
        const group& g = reasons[i];
        out += "\n" + g.text + " (" + std::to_string(g.count) + (g.count == 1 ? " file)" : " files)");
        if (g.files.empty()) continue;
        out += "\n    ";
        for (std::size_t k = 0; k < g.files.size() && k < files_at_most; ++k)
            out += (k ? ", " : "") + g.files[k];
        if (g.files.size() > files_at_most) out += ", ...";
    }
    if (reasons.size() > shown_at_most) out += "\n...";
    return out;
}

}  // namespace kiv
