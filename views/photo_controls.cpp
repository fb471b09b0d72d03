#include "views/photo_controls.h"

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "catalog/photo_marks.h"
#include "catalog/photo_rename.h"
#include "catalog/stack.h"
#include "catalog/write_access.h"
#include "framework/process.h"
#include "framework/thread_request.h"

#include "ui/interface_text.h"
#include "ui/input.h"
#include "ui/message_box.h"

#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

namespace kiv {

photo_contextual_controls::~photo_contextual_controls() {
    destroy_controls();
}

bool photo_contextual_controls::file_exists() const {
    if (!photo) return false;
    struct stat st {};
    return ::stat(photo->local_path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a click on the name needs of the photo's file, asked on a worker: on a share far away
// each answer may take seconds.
class name_edit_look : public thread_request {
public:
    thread_reponse* execute() override {
        thread_reponse* r = thread_request::execute();
        struct stat st {};
        exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        writable = exists && ::access(path.c_str(), W_OK) == 0;
        return r;
    }
    std::string path;
    stack_item_desc* photo = nullptr;
    bool left = false;
    bool exists = false, writable = false;
};

void photo_contextual_controls::create(bool ask_read_only) {
    if (!owner || !resources) return;
    const int w = owner->frame.width, h = owner->frame.height;

    slider = std::make_unique<rating_slider>();
    slider->interactive.value = true;
    slider->keyboard_events.value = true;
    slider->create(resources->stars, owner, (w - 1) / 2 - 25, 3, 50, 10, "rating", false);
    slider->alpha_hit_test.value = false;

    picker = std::make_unique<coloring_picker>();
    picker->interactive.value = true;
    picker->keyboard_events.value = true;
    picker->opaque.value = false;
    picker->create(resources->labels, owner, w - 17);
    picker->alpha_hit_test.value = false;

    read_only_unasked_ = !ask_read_only && photo && photo->read_only == -1;
    if (read_only_unasked_)
        show_read_only(false);
    else
        show_known_read_only();

    name_box = std::make_unique<textbox>();
    name_box->text_colour = resources->name_text_colour();
    name_box->create(owner, 2, h - 18, w - 4, 16, photo ? photo->name : std::string(), false, 2, 0, 1);
    name_box->interactive.value = true;
    name_box->alpha_hit_test.value = false;
    name_box->text_colour = resources->name_text_colour();

    if (resources->names_editable.value) {
        name_box->mouse_up.add(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_released));
        name_hooked_ = true;
    }

    update_from_photo(true, true, true);
    slider->released.add(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_rating_released));
    picker->changed.add(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_label_picked));
    sync_selection();
    owner->auto_redraw.value = true;
}

void photo_contextual_controls::show_read_only(bool read_only) {
    if (slider) slider->disabled.set(read_only);
    if (picker) picker->disabled.set(read_only);
    if (read_only && !lock_badge && owner && resources) {
        lock_badge = std::make_unique<layer>();
        lock_badge->create_simple(owner, 3, 3, 14, 15, "lock", false);
        if (resources->badges.lock.pixels) layer::share_pixels(&resources->badges.lock, lock_badge.get());
    }
}

void photo_contextual_controls::show_known_read_only() {
    show_read_only(photo && photo->seems_read_only());
    if (!photo || photo->read_only != -1) {
        stop_awaiting_access();
        return;
    }
    if (awaiting_access_) return;
    awaiting_access_ = true;
    write_access_learned().add(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_write_access_learned));
}

void photo_contextual_controls::stop_awaiting_access() {
    if (!awaiting_access_) return;
    awaiting_access_ = false;
    write_access_learned().remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_write_access_learned));
}

void photo_contextual_controls::on_write_access_learned() {
    // The answer may be another file's: this one's is still under way.
    if (!photo || !owner || !slider) {
        stop_awaiting_access();
        return;
    }
    show_known_read_only();
    if (photo->read_only != 1) return;
    // Controls hidden meanwhile keep their new badge hidden too.
    if (lock_badge) lock_badge->visible.set(slider->visible.value);
    owner->redraw();
    owner->present();
}

void photo_contextual_controls::set_visible(bool value) {
    if (value && read_only_unasked_) {
        read_only_unasked_ = false;
        show_known_read_only();
    }
    for (layer* l : {static_cast<layer*>(lock_badge.get()), static_cast<layer*>(slider.get()),
                     static_cast<layer*>(picker.get()), static_cast<layer*>(name_box.get())})
        if (l) l->visible.set(value);
}

void photo_contextual_controls::destroy_controls() {
    // An edit still open for these controls ends here, renaming nothing: its end would reach
    // controls that are gone.
    close_name_editor();
    drop_name_look();
    if (name_hooked_ && name_box)
        name_box->mouse_up.remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_released));
    name_hooked_ = false;
    if (slider)
        slider->released.remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_rating_released));
    if (picker)
        picker->changed.remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_label_picked));
    // Teardown of the picker lets go of the shared popup when it holds it.
    picker.reset();
    slider.reset();
    name_box.reset();
    lock_badge.reset();
    read_only_unasked_ = false;
    stop_awaiting_access();
}

void photo_contextual_controls::sync_selection() {
    if (!owner) return;
    const bool selected = owner->selected.value;
    if (slider) slider->interactive.set(selected);
    if (picker) picker->interactive.set(selected);
    if (photo && photo->selected != selected) {
        photo->selected = selected;
        // A click or a band writes the flag here, past the stack's operations.
        if (resources && resources->view && resources->view->current_stack)
            resources->view->current_stack->selection_written();
    }
}

void photo_contextual_controls::update_from_photo(bool name, bool rating, bool label) {
    if (!photo || !owner) return;
    if (rating && slider) {
        slider->value.after_change.blocked = true;
        slider->released.blocked = true;
    }
    owner->auto_redraw.value = false;
    owner->auto_present.value = false;
    owner->selected.set(photo->selected);
    if (name && name_box) {
        name_box->auto_redraw.value = false;
        name_box->name.set(photo->name);
        name_box->auto_redraw.value = true;
    }
    if (rating && slider) {
        slider->auto_redraw.value = false;
        slider->auto_present.value = false;
        slider->show_value(photo->rating);
        slider->auto_redraw.value = true;
        slider->auto_present.value = true;
    }
    if (label && picker) picker->show_label(photo->label);
    owner->auto_redraw.value = true;
    owner->auto_present.value = true;
    if (slider) {
        slider->value.after_change.blocked = false;
        slider->released.blocked = false;
    }
}

bool photo_contextual_controls::shows_photo(bool name, bool rating, bool label) const {
    if (!photo || !owner) return true;
    if (owner->selected.value != photo->selected) return false;
    if (name && name_box && name_box->name.value != photo->name) return false;
    if (rating && slider && slider->value.value != photo->rating) return false;
    return !(label && picker && picker->shown_label != photo->label);
}

void photo_contextual_controls::show_photo_marks(bool rating, bool label) {
    if (label && picker && photo) picker->label = photo->label;
    update_from_photo(false, rating, label);
    // The slider has no buffer: a click drew its stars into the owner's, and a value shown
    // silently leaves them there until the owner is drawn again.
    if (!owner) return;
    owner->redraw();
    owner->present();
}

void photo_contextual_controls::tell_user(const std::string& text) {
    if (!resources) return;
    resources->last_message = text;
    resources->message_shown.fire();
    if (owner) show_message(interface_text("str_app_title"), missing_file_picture, text, owner->find_viewport());
}

void photo_contextual_controls::close_name_editor() {
    if (!renaming_ || !resources) return;
    renaming_ = false;
    popover_editbox& editor = resources->name_editor;
    editor.finished.remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_edited));
    // Another item's rename may have taken the editor since; that one stays open.
    if (editor.owner == owner) editor.close();
}

void photo_contextual_controls::on_name_released() {
    if (!name_box || !resources || !owner) return;
    drop_name_look();
    if (!photo) {
        tell_user(missing_file_text);
        return;
    }
    if (!current_hand_off()) {
        // Nothing could bring an answer back: the file is asked here and now.
        name_file_known(file_exists(), !photo->is_read_only(), mouse().left);
        return;
    }
    auto* r = new name_edit_look;
    r->path = photo->local_path();
    r->photo = photo;
    r->left = mouse().left;
    // Cancelled by whoever (the controls gone, or every request cancelled at once), it still
    // comes back here, so `name_look_` never outlives it.
    r->hand_over_when_cancelled = true;
    r->unasked = true;
    r->ended_event.add(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_looked_at));
    r->begin();
    name_look_ = r;
    if (r->start() != 0) {
        name_look_ = nullptr;
        r->ended_event.clear();
        r->end();
        delete r;
        name_file_known(file_exists(), !photo->is_read_only(), mouse().left);
    }
}

void photo_contextual_controls::drop_name_look() {
    name_edit_look* r = name_look_;
    if (!r) return;
    name_look_ = nullptr;
    // Its worker or the hand-off deletes it; nothing of it reaches the controls any more.
    r->ended_event.remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_looked_at));
    r->cancel();
}

void photo_contextual_controls::on_name_looked_at() {
    name_edit_look* r = name_look_;
    if (!r) return;
    name_look_ = nullptr;
    // The receiver deletes the request after this handler.
    r->ended_event.remove(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_looked_at));
    // The controls moved on to another photo meanwhile: the click was about the one before.
    if (r->cancelled.value || r->photo != photo || !photo) return;
    if (r->exists && photo->read_only == -1) photo->read_only = r->writable ? 0 : 1;
    name_file_known(r->exists, r->writable && photo->read_only != 1, r->left);
}

void photo_contextual_controls::name_file_known(bool exists, bool writable, bool left) {
    if (!name_box || !resources || !owner) return;
    if (!exists) {
        tell_user(missing_file_text);
        return;
    }
    if (!photo || !writable || !left) return;
    const rect at = name_box->window_rect();
    popover_editbox& editor = resources->name_editor;
    popover_editbox::edit_background = colour{255, 255, 255, 255};
    popover_editbox::edit_text_colour = colour{0, 0, 0, 255};
    popover_editbox::edit_size_type.set(2);
    editor.close();
    editor.setup(owner, at.x, at.y, at.width, at.height, name_box->name.value);
    editor.finished.add(funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_edited));
    renaming_ = true;
    editor.begin_edit();
}

void photo_contextual_controls::on_name_edited() {
    if (!renaming_ || !resources) return;
    renaming_ = false;
    resources->name_editor.finished.remove(
        funct<photo_contextual_controls>(this, &photo_contextual_controls::on_name_edited));
    finish_rename(resources->name_editor.text);
}

void photo_contextual_controls::on_rating_released() {
    if (!slider) return;
    // A missing file is found out by the write, off this thread, which takes the mark back.
    apply_rating(static_cast<std::uint8_t>(slider->value.value));
}

void photo_contextual_controls::on_label_picked() {
    if (!picker) return;
    apply_label(static_cast<std::uint8_t>(picker->label));
}

void photo_contextual_controls::finish_rename(const std::string& text) {
    image_list_view* view = resources ? resources->view : nullptr;
    // The name kept as it was asks for nothing.
    if (view && view->current_stack && photo && text != photo->name) {
        // The file moves in its turn on the writer thread (another process's swap of the photo
        // may hold it up to the wait's limit, and the window answers meanwhile); the entry, the
        // views and the history follow in the finish, or the person is told why not.
        struct asked {
            std::string stack_id, path, name, old_name;
            open_option file;
            photo_move moved;
            std::string why;
            bool done = false;
        };
        auto a = std::make_shared<asked>();
        a->stack_id = view->current_stack->id;
        a->path = photo->local_path();
        a->name = text;
        a->old_name = photo->name;
        a->file = photo->file;
        post_write(view->writes, {a->path}, [this, life = std::weak_ptr<int>(lifetime_), view, a] {
            return write_job{
                [a] { a->done = move_photo_files(a->path, a->name, turn_wait::up_to_limit, a->moved, a->why); },
                [this, life, view, a] {
                    stack_desc* s = view->stack_by_id(a->stack_id);
                    stack_item_desc* e = s ? s->find_photo(a->file) : nullptr;
                    if (!a->done) {
                        view->tell_refused({{a->old_name, a->why}});
                        return;
                    }
                    follow_photo_move(a->moved, [&](const std::string& path) -> stack_item_desc* {
                        if (path == a->moved.from) return e;
                        return s ? s->find_photo(open_option(path, "", "")) : nullptr;
                    });
                    if (!s || !e) return;
                    s->names_changed.fire();
                    view->update_photo(e, true, false, false);
                    // The controls that asked, when they still show the photo.
                    if (!life.expired() && photo == e) {
                        if (name_box) name_box->name.set(e->name);
                        if (owner) owner->redraw();
                    }
                    auto c = std::make_unique<modify_command>();
                    c->name = "Renaming";
                    c->catalog = view->catalog;
                    c->stack = s;
                    c->stack_id = a->stack_id;
                    modification_record r;
                    r.undo_rating = r.redo_rating = e->rating;
                    r.undo_label = r.redo_label = e->label;
                    r.undo_name = a->old_name;
                    r.redo_name = e->name;
                    c->photos_before.push_back(a->file);
                    c->photos_after.push_back(e->file);
                    c->records.push_back(r);
                    if (undo_redo_history* h = undo_redo_history::global()) h->push(c.release());
                }};
        });
    }
    if (owner && owner->parent) owner->parent->present();
    if (view) view->name_edited.fire();
}

void photo_contextual_controls::apply_rating(std::uint8_t edit) {
    apply(true, edit);
}

void photo_contextual_controls::apply_label(std::uint8_t edit) {
    apply(false, edit);
}

void photo_contextual_controls::apply(bool is_rating, std::uint8_t edit) {
    if (!photo) return;
    image_list_view* v = resources ? resources->view : nullptr;
    stack_desc* s = v ? v->current_stack : nullptr;
    // Known read-only (nothing is asked of the disk here: a photo not known so is found out by
    // its write, which takes the mark back and tells why).
    if (photo->read_only == 1) {
        // Nothing can be written: the controls show what the file holds, and say why.
        show_photo_marks(is_rating, !is_rating);
        const std::vector<std::pair<std::string, std::string>> failed{
            {photo->name, photo->local_path() + " is read-only"}};
        const std::string text = failed_writes_text(failed);
        // Told as every refused write is: by the window when it tells them, else here.
        if (v && v->tell_not_written) {
            resources->last_message = text;
            resources->message_shown.fire();
            v->tell_refused(failed);
            return;
        }
        tell_user(text);
        print_not_written(text);
        return;
    }
    if (!v || !s) return;
    // This photo, and with a view that marks its selection every photo selected when asked.
    open_option_list chosen{photo->file};
    if (v->marks_selection()) {
        open_option_list selected;
        s->collect_selected(selected);
        for (open_option& f : selected)
            if (f.url != photo->file.url) chosen.push_back(std::move(f));
    }
    mark_ask ask(v->catalog, s->id, std::move(chosen), !is_rating, edit);
    ask.find_stack = [v](const std::string& id) { return v->stack_by_id(id); };
    std::weak_ptr<int> alive = lifetime_;
    ask.shown = [this, alive, v, is_rating](stack_desc* st, const open_option_list& photos) {
        v->show_marks(st, photos, !is_rating);
        if (!alive.expired()) show_photo_marks(is_rating, !is_rating);
    };
    item_resources* r = resources;
    ask.refused = [this, alive, v, r](const std::vector<std::pair<std::string, std::string>>& failed) {
        const std::string text = failed_writes_text(failed);
        // Told once: by the window, which also prints it, else by the controls still there.
        if (v->tell_not_written || alive.expired()) {
            r->last_message = text;
            r->message_shown.fire();
            v->tell_refused(failed);
            return;
        }
        tell_user(text);
        print_not_written(text);
    };
    ask_marks(v->writes, undo_redo_history::global(), std::move(ask));
}

}  // namespace kiv
