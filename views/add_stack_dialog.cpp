/*
 * Builds and runs a modal dialog that turns a folder on disk into new stacks. create lays out the
 * controls and leaves the window hidden; on_browse changes `folder`, and on_ok copies folder,
 * catalog and the checked mode into a heap request and starts it. The request comes back through
 * on_request_completed, which gives its stacks to the catalog. `pending` links the two halves: it
 * holds what was started and not yet answered, so that teardown can detach from it.
 */
#include "views/add_stack_dialog.h"

#include "catalog/add_stack_request.h"
#include "catalog/catalog.h"
#include "framework/file_system.h"
#include "framework/volume_browser.h"
#include "platform/file_dialogs.h"
#include "ui/edit_box.h"

#include <unistd.h>

#include <algorithm>

namespace kiv {

namespace {

// An installed volume browser answers for the path; the plain folder test is used just when
// file_system_browser returns null.
bool folder_there(const std::string& path) {
    if (volume_browser* b = file_system_browser()) return b->folder_exists(path);
    return folder_exists(path);
}

}  // namespace

add_stack_by_folder_view::add_stack_by_folder_view() = default;

// Teardown may already have run by then: the emptied `pending` and the cleared `hooked_` keep a
// second pass from removing handlers twice.
add_stack_by_folder_view::~add_stack_by_folder_view() {
    teardown();
}

void add_stack_by_folder_view::open(layer* parent_layer, const std::string& skin) {
    create(parent_layer, 100, 100, 492, 328, "", false, skin);
}

void add_stack_by_folder_view::create(layer* parent_layer, int x, int y, int width, int height,
                                      const std::string& name_text, bool draw_now, const std::string& skin) {
    opaque.value = false;
    background_color = colour{30, 30, 30, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    // Overrides the y handed to layer::create, so the 100 given by open does not last.
    frame.y = -10;
    if (!skin.empty()) set_nine_slice_skin(skin + "/window/rubber_round", false, false, false);
    modal.value = true;
    visible.set(false);
    const int W = frame.width, H = frame.height;

    title.create(this, 36, 22, W - 72, 20, "New Stack from disk", false, 5, 0, 1);
    icon.create_simple(this, 41, 57, 48, 48, "icon", false);
    icon.load_image(skin + "/layer/hd_48px.png", false);
    browse.keep_caption_clear_of_right(popup_arrow_room);
    browse.create(this, icon.frame.x + icon.frame.width + 4, icon.frame.y + 10, 146, 20, "Browse...", false,
                  skin + "/button/classic_button", 9);
    browse_arrow.create_simple(&browse, browse.frame.width - 15, 5, 7, 11, "arrow", false);
    browse_arrow.load_image(skin + "/layer/small_white_arrow_up_dn_11px.png", false);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    browse.refresh();

    // A folder kept from an earlier create or set by the owner stays. getcwd returns null when the
    // path does not fit the 4096 bytes or cannot be read; `folder` and the label then stay empty.
    if (folder.empty()) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer)) folder = buffer;
    }
    path_label.create_auto_size(this, browse.frame.x, browse.frame.y + browse.frame.height + 3,
                                W - browse.frame.x - 36, 16, folder, false);
    path_label.opaque.value = true;
    path_label.background_color = colour{0, 0, 0, 0};

    const std::string box_skin = skin + "/checkbox/classic_checkbox";
    one_folder.create(this, 57, 117, W - 93, 20, "Add photos from this folder", false, box_skin, true);
    one_folder_picture.create_simple(this, one_folder.frame.x, one_folder.frame.y + one_folder.frame.height - 1, 290,
                                     37, "one_folder", false);
    one_folder_picture.load_image(skin + "/layer/one_folder_to_stack.png", false);
    all_subfolders.create(this, 57, 193, W - 93, 20, "Add photos from folder and all sub-folders", false, box_skin,
                          false);
    all_subfolders_picture.create_simple(this, all_subfolders.frame.x,
                                         all_subfolders.frame.y + all_subfolders.frame.height - 1, 290, 37,
                                         "recursive", false);
    all_subfolders_picture.load_image(skin + "/layer/recursive_folder_to_stack.png", false);
    // The third mode is never offered on screen; it stays unchecked.
    modes.add(&one_folder);
    modes.add(&all_subfolders);
    modes.add(&per_subfolder);

    // Both buttons hang from the bottom right corner: at 492 x 328, OK stands at (376, 263) and
    // Cancel 90 pixels to its left at 286, which leaves a gap of 10.
    ok.create(this, W - 116, H - 65, 80, 32, "OK", false, skin + "/button/rubber_button", 3);
    ok.key_role = 0;
    cancel.create(this, ok.frame.x - 90, H - 65, 80, 32, "Cancel", false, skin + "/button/rubber_button", 3);
    cancel.key_role = 255;

    // create may run again on a live dialog; the flag keeps one click from reaching a handler
    // twice.
    if (!hooked_) {
        browse.clicked.add(funct<add_stack_by_folder_view>(this, &add_stack_by_folder_view::on_browse));
        ok.clicked.add(funct<add_stack_by_folder_view>(this, &add_stack_by_folder_view::on_ok));
        cancel.clicked.add(funct<add_stack_by_folder_view>(this, &add_stack_by_folder_view::on_cancel));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void add_stack_by_folder_view::teardown() {
    // A request still running delivers to nobody (its stacks are then freed with it).
    for (add_stack_request* r : pending)
        r->completed_event.remove(funct_p1<add_stack_by_folder_view, add_stack_request>(
            this, &add_stack_by_folder_view::on_request_completed, r));
    pending.clear();
    if (hooked_) {
        browse.clicked.remove(funct<add_stack_by_folder_view>(this, &add_stack_by_folder_view::on_browse));
        ok.clicked.remove(funct<add_stack_by_folder_view>(this, &add_stack_by_folder_view::on_ok));
        cancel.clicked.remove(funct<add_stack_by_folder_view>(this, &add_stack_by_folder_view::on_cancel));
        hooked_ = false;
    }
    // The group was given the addresses of the check boxes, so it is emptied before they are torn
    // down. The list below takes browse_arrow before browse, its parent.
    modes.clear();
    for (layer* l : std::initializer_list<layer*>{&title, &cancel, &ok, &all_subfolders_picture, &all_subfolders,
                                                  &one_folder_picture, &one_folder, &path_label, &browse_arrow,
                                                  &browse, &icon})
        l->teardown();
    layer::teardown();
}

void add_stack_by_folder_view::on_browse() {
    std::string chosen;
    // The three tests must pass before anything changes, so a failed choice or a folder that is
    // not there leaves the old folder and its label.
    if (!choose_folder(chosen) || chosen.empty() || !folder_there(chosen)) return;
    folder = chosen;
    path_label.name.set(folder);
    path_label.redraw();
    redraw();
    present();
}

void add_stack_by_folder_view::on_cancel() {
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
}

void add_stack_by_folder_view::on_ok() {
    editbox::end_current_edit();
    auto* r = new add_stack_request;
    r->auto_delete = true;
    r->catalog = catalog;
    r->one_folder = one_folder.checked.value;
    r->recursive = all_subfolders.checked.value;
    r->stack_per_subfolder = per_subfolder.checked.value;
    r->folder = folder;
    r->begin();
    // The handler and the `pending` entry are in place before start, so a request that answers
    // quickly finds both.
    r->completed_event.add(funct_p1<add_stack_by_folder_view, add_stack_request>(
        this, &add_stack_by_folder_view::on_request_completed, r));
    pending.push_back(r);
    // A non-zero result means that no answer will come. The entry just pushed is the last one, so
    // pop_back takes out r, and the request is deleted by hand.
    if (r->start() != 0) {
        pending.pop_back();
        delete r;
    }
    visible.set(false);
    redraw();
    present();
}

void add_stack_by_folder_view::on_request_completed(add_stack_request* request) {
    // Dropped from the list first, even when there is no catalog: teardown reaches into each
    // request in `pending`, so a finished one must not stay there.
    pending.erase(std::remove(pending.begin(), pending.end(), request), pending.end());
    if (!catalog || !request) return;
    for (stack_desc* s : request->created_stacks) catalog->add_stack(s);
}

}  // namespace kiv
