/*
 * Gives the views of a stack's photos their shared part: skin pictures for the items, batched
 * display of newly arrived thumbnails, and the route by which label and rating edits are asked,
 * shown and reported when refused. Arrivals gather in arrivals_ until one posted envelope is
 * delivered, then show_arrivals composes them and presents once. Mark edits leave through
 * ask_marks_of and come back through show_marks or tell_refused. The selection operations here
 * only fire an event.
 */
#include "views/image_list_view.h"

#include "catalog/catalog.h"
#include "catalog/history.h"
#include "catalog/photo_marks.h"
#include "catalog/stack.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"
#include "views/thumbnail_item.h"

#include <algorithm>

namespace kiv {

void load_badge_images(badge_pictures& holder, const std::string& skin_prefix) {
    for (auto [l, file] : {std::pair{&holder.lock, "/layer/lock_15px.png"}, std::pair{&holder.pen, "/layer/pen_15px.png"}}) {
        l->create_simple(nullptr, 0, 0, 14, 15, "", false);
        l->margin_left = l->margin_top = l->margin_right = l->margin_bottom = 0;
        l->load_image(skin_prefix + file, false);
    }
}

// The parameter fallback doubles as the result: it is overwritten only when the picture loads and
// leaves a buffer, so a failed load returns the caller's colour unchanged.
colour skin_picture_colour(const std::string& path, colour fallback) {
    layer probe;
    probe.create_simple(nullptr, 0, 0, 1, 1, "", false);
    if (probe.load_image(path, false) && probe.pixels) {
        const std::uint8_t* p = probe.pixels;
        fallback = colour{p[0], p[1], p[2], p[3]};
    }
    probe.teardown();
    return fallback;
}

item_resources::item_resources() = default;

// The side of an item is s, so s = 120 gives a background of 120 and a selection frame of 115.
// Both skin names are read here, so a view that wants other skins has to set them before this
// call. A null owner is accepted: the label pictures are then loaded without a viewport.
void item_resources::prepare(const std::string& skin_prefix, image_list_view* owner, int s) {
    view = owner;
    background.create_simple(nullptr, 0, 0, s, s, "", false);
    background.margin_left = background.margin_top = background.margin_right = background.margin_bottom = 0;
    background.set_nine_slice_skin(skin_prefix + background_skin, false, false, false);
    background.refresh();

    selection_frame.create_simple(nullptr, 0, 0, s - 5, s - 5, "", false);
    selection_frame.margin_left = selection_frame.margin_top = selection_frame.margin_right =
        selection_frame.margin_bottom = 0;
    selection_frame.set_nine_slice_skin(skin_prefix + selection_skin, true, true, true);
    selection_frame.refresh();

    // The name text colour is the first pixel of a small picture, so a skin can change it.
    background.background_color =
        skin_picture_colour(skin_prefix + "/thumbnail/text_color.png", background.background_color);

    load_color_label_images(labels, owner ? owner->find_viewport() : nullptr, skin_prefix);
    load_star_rating_layers(stars, skin_prefix);
    load_badge_images(badges, skin_prefix);
}

image_list_view::image_list_view() {
    // The envelope is a member posted again for each batch, so its delivery must not delete it.
    arrivals_due_.auto_delete = false;
    arrivals_due_.delivered.add(funct<image_list_view>(this, &image_list_view::show_arrivals));
}

void image_list_view::queue_arrival(thumbnail_item* item) {
    // Added before the flag is tested: while a delivery is on its way the item simply joins that
    // batch, so ten arrivals in a row need one post.
    arrivals_.push_back(item);
    if (arrivals_posted_) return;
    arrivals_posted_ = post_behind_waiting(&arrivals_due_);
    // No channel to wait behind (shutting down): shown now, as it came.
    if (!arrivals_posted_) show_arrivals();
}

void image_list_view::forget_arrival(thumbnail_item* item) {
    // Takes out every entry for the item, so no pointer to it stays behind even if it was queued
    // twice.
    arrivals_.erase(std::remove(arrivals_.begin(), arrivals_.end(), item), arrivals_.end());
}

void image_list_view::show_arrivals() {
    // Cleared before the work, so a picture arriving during a compose can post again. The loop
    // below may already take that item; the later delivery then finds an empty list and does
    // nothing.
    arrivals_posted_ = false;
    // Those in sight first; the others are composed too, as each was when it arrived.
    std::stable_partition(arrivals_.begin(), arrivals_.end(),
                          [](thumbnail_item* item) { return item->is_within_parent(); });
    rect shown;
    bool any = false;
    layer* presenter = nullptr;
    // One at a time from the list itself: a compose may release another queued item.
    while (!arrivals_.empty()) {
        thumbnail_item* item = arrivals_.front();
        // Off the list before it is redrawn, so a forget_arrival during the compose can't upset an
        // entry still in use.
        arrivals_.erase(arrivals_.begin());
        item->arrival_shown();
        item->redraw();
        // Such an item is composed but adds nothing to the area to present.
        if (!item->auto_present.value || !item->is_within_parent()) continue;
        const rect r = item->window_rect();
        if (any)
            rect::unite(shown, r, shown);
        else
            shown = r;
        any = true;
        // The last item in sight presents for the whole batch, since the rectangles were gathered
        // in window coordinates.
        presenter = item;
    }
    if (presenter) presenter->present_rect(shown);
}

image_list_view::~image_list_view() = default;

void image_list_view::update_photo(stack_item_desc*, bool, bool, bool) {}
void image_list_view::update_all_photos() {}
void image_list_view::update_visible_photos() {}
void image_list_view::reload_selected_images() {}
void image_list_view::reload_images(const open_option_list&) {}
void image_list_view::photos_added(const open_option_list&) {}
void image_list_view::photos_removed(const open_option_list&) {}

void image_list_view::mark_selected(std::uint8_t&, std::uint8_t&, std::uint8_t&, bool) {
    mark_request.fire();
}
// The base view leaves the selection where it is and writes nothing.
void image_list_view::label_selected(std::uint8_t&, bool) { label_request.fire(); }
void image_list_view::rate_selected(std::uint8_t&, bool) { rating_request.fire(); }

void image_list_view::ask_marks_of(bool label, std::uint8_t edit, open_option_list chosen) {
    if (!current_stack) return;
    // The request carries the stack's id, not its pointer: the answer may come after the stack has
    // gone, and find_stack then looks it up afresh and can return null.
    mark_ask ask(catalog, current_stack->id, std::move(chosen), label, edit);
    ask.find_stack = [this](const std::string& id) { return stack_by_id(id); };
    ask.shown = [this, label](stack_desc* s, const open_option_list& photos) { show_marks(s, photos, label); };
    ask.refused = [this](const std::vector<std::pair<std::string, std::string>>& failed) {
        tell_refused(failed);
    };
    ask_marks(writes, undo_redo_history::global(), std::move(ask));
}

void image_list_view::show_marks(stack_desc*, const open_option_list&, bool label) {
    (label ? label_request : rating_request).fire();
}

void image_list_view::tell_refused(const not_landed_list& failed) {
    if (failed.empty()) return;
    // A handler set by the window replaces both the printed text and the box.
    if (tell_not_written) return tell_not_written(failed);
    const std::string text = failed_writes_text(failed);
    print_not_written(text);
    if (viewport* v = find_viewport())
        show_message(interface_text("str_app_title"), "/layer/yield_stack_120px.png", text, v);
}

// The shown stack is tried first, so it is found even without a catalog. The reject stack is
// compared separately, after find_stack has returned nothing.
stack_desc* image_list_view::stack_by_id(const std::string& stack_id) const {
    if (current_stack && current_stack->id == stack_id) return current_stack;
    if (!catalog) return nullptr;
    if (stack_desc* s = catalog->find_stack(stack_id)) return s;
    return catalog->reject_stack.id == stack_id ? &catalog->reject_stack : nullptr;
}
void image_list_view::flag_selected(std::uint8_t&, bool) {
    flag_request.fire();
}
void image_list_view::reject_selected(bool advance) {
    // The request goes out first, so the application has answered the rejection before listeners
    // hear of a changed selection.
    reject_request.fire();
    if (advance) selection_changed.fire();
}
void image_list_view::remove_selected(bool advance) {
    remove_request.fire();
    if (advance) selection_changed.fire();
}
void image_list_view::select_all() { selection_changed.fire(); }
void image_list_view::select_none() { selection_changed.fire(); }
void image_list_view::invert_selection() { selection_changed.fire(); }
void image_list_view::extend_selection_to_first() { selection_changed.fire(); }
void image_list_view::extend_selection_to_last() { selection_changed.fire(); }
void image_list_view::extend_selection_left() { selection_changed.fire(); }
void image_list_view::extend_selection_right() { selection_changed.fire(); }
void image_list_view::select_previous() { selection_changed.fire(); }
void image_list_view::select_next() { selection_changed.fire(); }
void image_list_view::select_row_up() { selection_changed.fire(); }
void image_list_view::select_row_down() { selection_changed.fire(); }
void image_list_view::select_left() { selection_changed.fire(); }
void image_list_view::select_right() { selection_changed.fire(); }
void image_list_view::select_rated() { selection_changed.fire(); }
void image_list_view::select_labelled() { selection_changed.fire(); }
void image_list_view::select_by_rating(std::int8_t) { selection_changed.fire(); }
void image_list_view::select_by_label(std::int8_t) { selection_changed.fire(); }
void image_list_view::zoom_at_pointer() {}

}  // namespace kiv
