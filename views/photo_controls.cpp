#include "views/photo_controls.h"

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "catalog/stack.h"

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
    show_read_only(photo && !read_only_unasked_ && photo->is_read_only());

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

void photo_contextual_controls::set_visible(bool value) {
    if (value && read_only_unasked_) {
        read_only_unasked_ = false;
        show_read_only(photo && photo->is_read_only());
    }
    for (layer* l : {static_cast<layer*>(lock_badge.get()), static_cast<layer*>(slider.get()),
                     static_cast<layer*>(picker.get()), static_cast<layer*>(name_box.get())})
        if (l) l->visible.set(value);
}

void photo_contextual_controls::destroy_controls() {
    // An edit still open for these controls ends here, renaming nothing: its end would reach
    // controls that are gone.
    close_name_editor();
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
    if (!file_exists()) {
        tell_user(missing_file_text);
        return;
    }
    if (!photo || photo->is_read_only() || !mouse().left) return;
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
    if (!file_exists()) {
        tell_user(missing_file_text);
        show_photo_marks(true, false);
        return;
    }
    apply_rating(static_cast<std::uint8_t>(slider->value.value));
}

void photo_contextual_controls::on_label_picked() {
    if (!picker) return;
    if (!file_exists()) {
        tell_user(missing_file_text);
        show_photo_marks(false, true);
        return;
    }
    apply_label(static_cast<std::uint8_t>(picker->label));
}

void photo_contextual_controls::finish_rename(const std::string& text) {
    image_list_view* view = resources ? resources->view : nullptr;
    if (view && view->current_stack && photo) {
        auto c = std::make_unique<modify_command>();
        c->name = "Renaming";
        c->catalog = view->catalog;
        c->stack = view->current_stack;
        c->stack_id = c->stack->id;
        c->photos_before.push_back(photo->file);
        c->capture_before();
        if (rename_photo_file(text, *photo, view->current_stack)) {
            if (name_box) name_box->name.set(photo->name);
            if (owner) owner->redraw();
            c->photos_after.push_back(photo->file);
            c->capture_after();
            if (undo_redo_history* h = undo_redo_history::global()) h->push(c.release());
        }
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

// A rating or label asked through the controls, as its write needs it in its turn and after: the
// controls (and their photo's entry) may be gone by then.
struct photo_contextual_controls::asked_mark {
    photo_contextual_controls* controls = nullptr;  // read only while `alive` holds
    std::weak_ptr<int> alive;
    image_list_view* view = nullptr;
    item_resources* resources = nullptr;
    stack_item_desc* photo = nullptr;  // read only when the write is made at once
    open_option file;
    std::string stack_id;
    open_option_list chosen;  // the photos selected when it was asked
    bool is_rating = true;
    std::uint8_t edit = 0;

    bool at_once() const { return !view || !view->writes; }
    stack_desc* stack() const { return view ? view->stack_by_id(stack_id) : nullptr; }
    stack_item_desc* entry(stack_desc* s) const {
        if (s) return s->find_photo(file);
        return at_once() ? photo : nullptr;
    }
    photo_contextual_controls* live_controls() const { return alive.expired() ? nullptr : controls; }
    // Through the controls when they are still there, else near the view.
    void tell(const std::string& text) const {
        if (photo_contextual_controls* c = live_controls()) return c->tell_user(text);
        if (!resources) return;
        resources->last_message = text;
        resources->message_shown.fire();
        if (view) show_message(interface_text("str_app_title"), missing_file_picture, text, view->find_viewport());
    }
    void show_file_marks() const {
        if (photo_contextual_controls* c = live_controls()) c->show_photo_marks(is_rating, !is_rating);
    }
};

void photo_contextual_controls::apply(bool is_rating, std::uint8_t edit) {
    if (!photo) return;
    auto a = std::make_shared<asked_mark>();
    a->controls = this;
    a->alive = lifetime_;
    a->view = resources ? resources->view : nullptr;
    a->resources = resources;
    a->photo = photo;
    a->file = photo->file;
    a->is_rating = is_rating;
    a->edit = edit;
    // The photos are those selected when the person asks; the marks are taken, and the change made,
    // when the write's turn comes.
    if (stack_desc* s = a->view ? a->view->current_stack : nullptr) {
        a->stack_id = s->id;
        s->collect_selected(a->chosen);
    }
    post_write(a->view ? a->view->writes : nullptr, [a] { return prepare_mark(a); });
    // A write that waits leaves the controls showing what the file holds, not what was clicked.
    if (!a->at_once() && a->view->writes->busy()) a->show_file_marks();
}

write_job photo_contextual_controls::prepare_mark(const std::shared_ptr<asked_mark>& a) {
    stack_desc* s = a->stack();
    stack_item_desc* e = a->entry(s);
    if (!e) return {};
    read_unread_marks(*e);
    // The marks of the photos selected, before the change, for the history.
    struct before {
        open_option file;
        modification_record record;
    };
    auto was = std::make_shared<std::vector<before>>();
    if (s)
        for (const open_option& f : a->chosen)
            if (stack_item_desc* p = s->find_photo(f)) {
                read_unread_marks(*p);
                before b{p->file, {}};
                b.record.undo_rating = p->rating;
                b.record.undo_label = p->label;
                b.record.undo_name = p->name;
                was->push_back(std::move(b));
            }
    std::int8_t& field = a->is_rating ? e->rating : e->label;
    const std::int8_t old = field;
    if (a->is_rating)
        step_rating_code(field, a->edit);
    else
        step_label_code(field, a->edit);
    const std::int8_t value = field;
    // The commands of the entry with its new mark; the entry shows it once the file holds it.
    meta::tag_list tags = e->rating_and_label_tags(!a->is_rating, a->is_rating);
    field = old;
    const std::string name = e->name;
    // Nothing to write is refused at once: a read-only photo, or a code that can't be written.
    const std::string refusal = tags.empty() && e->is_read_only() ? e->local_path() + " is read-only" : std::string();
    auto own = std::make_shared<photo_writes>();
    if (!tags.empty()) own->add(e->local_path(), std::move(tags));
    // The view hands the same mark to the other photos selected, in the same turn, once this
    // photo's file has taken it.
    auto others = std::make_shared<marks_written>();
    write_job rest;
    if (a->view && !own->paths.empty())
        rest = a->view->write_marks(!a->is_rating, static_cast<std::uint8_t>(value), a->chosen, a->stack_id,
                                    [others](const marks_written& m) { *others = m; });
    write_job job;
    if (!own->paths.empty())
        job.write = [own, rest_write = std::move(rest.write)] {
            own->write();
            if (own->landed(0) && rest_write) rest_write();
        };
    job.finish = [a, own, was, value, name, refusal, others, rest_finish = std::move(rest.finish)] {
        own->reindex();
        stack_desc* st = a->stack();
        stack_item_desc* p = a->entry(st);
        if (own->paths.empty() || !own->landed(0)) {
            // Only what reached the file is handed on and recorded; the controls show what it holds.
            a->show_file_marks();
            const std::string why = own->paths.empty() ? refusal : own->reasons[0];
            a->tell(failed_writes_text(std::vector<std::pair<std::string, std::string>>{{p ? p->name : name, why}}));
            return;
        }
        if (p) (a->is_rating ? p->rating : p->label) = value;
        if (rest_finish) rest_finish();
        a->show_file_marks();
        image_list_view* view = a->view;
        if (st && view && view->catalog) {
            auto c = std::make_unique<modify_command>();
            c->name = a->is_rating ? "Rating" : "Coloring";
            c->catalog = view->catalog;
            c->stack = st;
            c->stack_id = a->stack_id;
            auto took = [&](const open_option& f) {
                if (f.url == a->file.url) return true;
                for (const open_option& w : others->written)
                    if (w.url == f.url) return true;
                return false;
            };
            for (const before& b : *was) {
                const stack_item_desc* q = took(b.file) ? st->find_photo(b.file) : nullptr;
                if (!q) continue;
                modification_record r = b.record;
                r.redo_rating = q->rating;
                r.redo_label = q->label;
                r.redo_name = q->name;
                c->photos_before.push_back(b.file);
                c->photos_after.push_back(b.file);
                c->records.push_back(r);
            }
            if (!c->empty())
                if (undo_redo_history* h = undo_redo_history::global()) h->push(c.release());
        }
        if (!others->refused.empty()) a->tell(failed_writes_text(others->refused));
    };
    return job;
}

}  // namespace kiv
