/*
 * Asks for confirmation, then moves the current stack, or only its selected photos, to the trash
 * on a worker and reports the result. Showing the dialog rebuilds the preview; OK hides it and
 * starts a request, which fill_trash_request loads and finish_move_to_trash settles once it has
 * ended. The member request_ marks the running request: it is set before the handlers are bound
 * and cleared after they are unbound, and while it is set no second request starts. The stack is
 * busy from the start until the request has ended or failed to start.
 */
#include "ingest/move_photos_to_trash_view.h"

#include "catalog/catalog.h"
#include "ingest/dialog_support.h"
#include "ingest/rename_rules.h"
#include "ui/edit_box.h"

namespace kiv {

namespace {

constexpr colour dialog_colour{30, 30, 30, 255};
const char* const trash_picture = "/layer/yield_trash_120px.png";

}  // namespace

move_photos_to_trash_view::move_photos_to_trash_view() = default;

move_photos_to_trash_view::~move_photos_to_trash_view() { teardown(); }

void move_photos_to_trash_view::teardown() {
    using self = move_photos_to_trash_view;
    // A request still running keeps running; it must no longer reach this dialog.
    if (request_) bind(false);
    // Cleared only after the unbinding, since bind works through request_; teardown neither stops
    // nor deletes the request.
    request_ = nullptr;
    if (hooked_) {
        visible.after_change.remove(funct<self>(this, &self::on_visibility));
        ok_button.clicked.remove(funct<self>(this, &self::on_ok));
        cancel_button.clicked.remove(funct<self>(this, &self::on_cancel));
        hooked_ = false;
    }
    if (focus_group::active_group == &focus) focus.deactivate();
    item.stack = nullptr;
    processing.teardown();
    for (layer* l : std::initializer_list<layer*>{&title, &item, &picture, &ok_button, &cancel_button})
        l->teardown();
    layer::teardown();
}

void move_photos_to_trash_view::create_dialog(layer* parent, const std::string& resource_folder) {
    create(parent, 100, 100, 543, 283, "", false, resource_folder);
}

void move_photos_to_trash_view::create(layer* parent, int x, int y, int width, int height,
                                       const std::string& dialog_name, bool show,
                                       const std::string& resource) {
    using self = move_photos_to_trash_view;
    resource_ = resource;
    opaque.value = true;
    background_color = dialog_colour;
    interactive.value = true;
    layer::create(parent, x, y, width, height, dialog_name, false, false, false, false, false, false,
                  false, show, false);
    if (!resource.empty()) set_nine_slice_skin(resource + "/window/rubber_round", true, true, true);
    const int W = width, H = height;
    title.create(this, 36, 22, W - 72, 20, ingest_text("str_delete_photos"), false, 5, 0, 2);
    item.create(this, 41, 61, 148, 148, "", false, resource);
    picture.create_simple(this, 41 + 148 + 9, 61, 300, 120, "", false);
    if (!resource.empty()) picture.load_image(resource + "/layer/delete_photos.png", false);
    const std::string rubber = resource.empty() ? "" : resource + "/button/rubber_button";
    // Both buttons are placed from the right edge: at the width of 543 OK spans 427 to 507 and
    // Cancel 337 to 417, 10 apart.
    ok_button.create(this, W - 116, H - 65, 80, 32, ingest_text("str_ok"), false, rubber, 3);
    // Escape answers as Cancel does.
    cancel_button.key_role = 255;
    cancel_button.create(this, W - 206, H - 65, 80, 32, ingest_text("str_cancel"), false, rubber, 3);
    if (!resource.empty()) focus.create_ring(this, resource);
    focus.add(&ok_button);
    focus.add(&cancel_button);

    // The processing box: built on its first showing, its Yes stops the request.
    const std::string title = ingest_text("str_msg_delete_photo_processing");
    // Its parent is the dialog's parent, not the dialog, because the dialog is hidden while the
    // request runs.
    make_progress_box(processing, title, trash_picture, parent, resource,
                      title + " " + ingest_text("str_msg_do_you_want_to_abort_process"));

    // create may run again without a teardown; hooked_ keeps each handler from being added a
    // second time.
    if (!hooked_) {
        visible.after_change.add(funct<self>(this, &self::on_visibility));
        ok_button.clicked.add(funct<self>(this, &self::on_ok));
        cancel_button.clicked.add(funct<self>(this, &self::on_cancel));
        hooked_ = true;
    }
    if (show) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// Points the item at the current stack when the whole of it goes, or at preview, refilled with the
// selected photos, when only they go. With no current stack the item gets null and an empty name.
void move_photos_to_trash_view::refresh_preview() {
    stack_desc* current = owner ? owner->current_stack : nullptr;
    preview.clear_photos(true);
    if (current && selection_only) {
        preview.name = current->name;
        preview.date = current->date;
        preview.kind = current->kind;
        // The folder too: without it a folder stack's copy would show as an unavailable folder.
        preview.path = current->path;
        preview.recursive = current->recursive;
        preview.query = current->query;
        open_option_list selected;
        current->collect_selected(selected);
        preview.add_photos(selected, true);
        item.stack = &preview;
    } else {
        item.stack = current;
    }
    item.catalog = owner;
    auto_redraw.value = false;
    item.name_label.name.set(item.stack ? item.stack->name : std::string());
    item.update_look();
    auto_redraw.value = true;
    redraw();
    present();
}

void move_photos_to_trash_view::on_visibility() {
    item.visible.set(visible.value);
    if (visible.value) {
        focus.activate();
        refresh_preview();
    } else {
        focus.deactivate();
    }
}

void move_photos_to_trash_view::close_dialog() {
    editbox::end_current_edit();
    focus.deactivate();
    visible.set(false);
    redraw();
    present();
}

void move_photos_to_trash_view::on_cancel() { close_dialog(); }

void move_photos_to_trash_view::on_ok() {
    close_dialog();
    // The current stack and selection_only are read anew here; preview is for display and plays no
    // part in what goes.
    start_request();
}

// Connects or disconnects the end handler and the progress box. It needs request_ in both
// directions, so callers assign it before bind(true) and clear it after bind(false).
void move_photos_to_trash_view::bind(bool on) {
    const auto done = funct<move_photos_to_trash_view>(this, &move_photos_to_trash_view::on_trash_finished);
    if (on)
        request_->ended_event.add(done);
    else
        request_->ended_event.remove(done);
    follow_request(request_, processing, nullptr, on);
}

void move_photos_to_trash_view::start_request() {
    if (!owner || !owner->current_stack || request_) return;
    stack_desc* stack = owner->current_stack;
    auto* r = new move_photos_to_trash_request;
    r->auto_delete = true;
    fill_trash_request(*r, *stack, selection_only);
    r->search_index = search_index;
    r->before_each = before_each_photo;
    r->begin();
    request_ = r;
    // Binding comes before start, so that a worker which ends quickly still finds the handler in
    // place.
    bind(true);
    stack->busy.set(true);
    if (r->start() != 0) {
        // No worker: nothing was moved; the finish says so.
        bind(false);
        request_ = nullptr;
        stack->busy.set(false);
        r->end();
        delete r;
    }
}

void move_photos_to_trash_view::show_processing() {
    if (request_ && !processing.visible.value) processing.show_centered(false);
}

void move_photos_to_trash_view::on_trash_finished() {
    move_photos_to_trash_request* r = request_;
    if (!r) return;
    bind(false);
    // Cleared before the message and before finished fires, so a handler of finished can start
    // another request.
    request_ = nullptr;
    if (processing.visible.value) processing.visible.set(false);
    // busy is cleared before the finish, which may take the stack out of the catalog. The stack
    // may be gone already, so its pointer is looked up in the catalog before it is followed.
    if (owner && r->stack && owner->contains_stack(r->stack)) r->stack->busy.set(false);
    const trash_outcome out = finish_move_to_trash(*owner, *r);
    last_message = out.message;
    show_message(ingest_text("str_delete_photos"), trash_picture, out.message, find_viewport());
    finished.fire();
}

}  // namespace kiv
