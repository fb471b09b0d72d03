#include "views/thumbnail_view.h"

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "views/photo_loading.h"
#include "ui/draw.h"
#include "ui/viewport.h"
#include "views/loupe_limits.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_set>

namespace kiv {

namespace {

constexpr const char* no_thumbnails_text = "No thumbnails";
constexpr int smallest_thumb = 97, largest_thumb = 485;

using entry_set = std::unordered_set<const stack_item_desc*>;

entry_set entries_of(const stack_desc* stack) {
    entry_set s;
    if (stack) s.insert(stack->photos.begin(), stack->photos.end());
    return s;
}

bool usable(layer* l) {
    return l->visible.value && !l->disabled.value && l->opacity.value != 0;
}

}  // namespace

thumbnail_view::thumbnail_view() {
    thumb_size.value = 160;
    // The items are placed by the flow alone, in list order: a compose reads only those in sight.
    scroll.content.children_stay_in_flow = true;
}

thumbnail_view::~thumbnail_view() {
    thumbnail_view::teardown();
}

// ---- Items -------------------------------------------------------------------------------------

std::vector<thumbnail_item*> thumbnail_view::items() {
    std::vector<thumbnail_item*> out;
    out.reserve(scroll.content.children().size());
    for (layer* c : scroll.content.children()) out.push_back(static_cast<thumbnail_item*>(c));
    return out;
}

thumbnail_item* thumbnail_view::item_of(const stack_item_desc* photo) {
    if (!photo) return nullptr;
    const std::vector<layer*>& list = scroll.content.children();
    // Items are made in stack order, so the entry's place in the stack (a walk over pointers,
    // reading no entry and no item) is the first guess.
    if (current_stack) {
        const int i = current_stack->index_of(photo);
        if (i >= 0 && std::size_t(i) < list.size() && static_cast<thumbnail_item*>(list[std::size_t(i)])->photo == photo)
            return static_cast<thumbnail_item*>(list[std::size_t(i)]);
    }
    for (layer* c : list)
        if (static_cast<thumbnail_item*>(c)->photo == photo) return static_cast<thumbnail_item*>(c);
    return nullptr;
}

bool thumbnail_view::is_visible_item(thumbnail_item* item) {
    return item->is_within_parent();
}

thumbnail_item* thumbnail_view::add_item(stack_item_desc* photo, const std::string&) {
    auto* item = new thumbnail_item;
    item->resources = &resources;
    item->photo = photo;
    item->lazy_buffer.value = true;
    item->create(&scroll.content, 0, 0, resources.background.frame.width, resources.background.frame.height,
                 photo ? photo->name : std::string());
    return item;
}

void thumbnail_view::delete_item(thumbnail_item* item) {
    if (item == last_hit) last_hit = nullptr;
    item->release_input();
    item->parent = nullptr;
    delete item;
}

int thumbnail_view::drop_items_not_in_stack() {
    if (!current_stack) return 0;
    entry_set alive = entries_of(current_stack);
    if (catalog && current_stack != &catalog->reject_stack)
        alive.insert(catalog->reject_stack.photos.begin(), catalog->reject_stack.photos.end());
    std::vector<layer*>& list = scroll.content.children();
    std::vector<layer*> kept, gone;
    kept.reserve(list.size());
    for (layer* c : list) {
        auto* item = static_cast<thumbnail_item*>(c);
        (alive.count(item->photo) ? kept : gone).push_back(c);
    }
    if (gone.empty()) return 0;
    list.swap(kept);
    for (layer* c : gone) delete_item(static_cast<thumbnail_item*>(c));
    if (zoom.photo && !alive.count(zoom.photo)) zoom.photo_left();
    return int(gone.size());
}

void thumbnail_view::drop_items(item_test first_pass) {
    const float h = scroll.horizontal_bar.value.value, v = scroll.vertical_bar.value.value;
    last_hit = nullptr;
    // The stack may already have deleted entries; an item is only asked about its entry once
    // that entry is known to be one of the stack's.
    const entry_set alive = entries_of(current_stack);
    std::vector<layer*>& list = scroll.content.children();
    std::vector<layer*> kept, gone;
    kept.reserve(list.size());
    for (layer* c : list) {
        auto* item = static_cast<thumbnail_item*>(c);
        const bool entry_alive = !current_stack || alive.count(item->photo);
        if (!entry_alive || first_pass(item))
            gone.push_back(c);
        else
            kept.push_back(c);
    }
    list.swap(kept);
    for (layer* c : gone) delete_item(static_cast<thumbnail_item*>(c));
    if (zoom.photo && current_stack && !alive.count(zoom.photo)) zoom.photo_left();
    relayout_keeping_scroll(h, v);
}

void thumbnail_view::relayout_keeping_scroll(float h, float v) {
    scroll.horizontal_bar.set_value(h);
    scroll.vertical_bar.set_value(v);
    scroll.content.flow_children(false, false);
    scroll.refresh();
    scroll.content.redraw();
    scroll.present();
}

void thumbnail_view::clear_thumbnails() {
    loaded_items.clear();
    last_hit = nullptr;
    // The zoom's photo may be deleted with the stack that is being left.
    zoom.photo_left();
    std::vector<layer*> list;
    list.swap(scroll.content.children());
    const std::size_t at_start = list.size();
    std::size_t deleted = 0;
    for (layer* c : list) {
        delete_item(static_cast<thumbnail_item*>(c));
        ++deleted;
    }
    if (deleted != at_start || scroll.content.child_count() != 0) std::printf("WARNING: clear_thumbnails \n");
    scroll.horizontal_bar.set_value(0);
    scroll.vertical_bar.set_value(0);
    scroll.refresh();
    scroll.content.redraw();
    present();
}

void thumbnail_view::rebuild_items() {
    if (!scroll.content.parent) return;
    if (!visible.value) {
        // Items kept while hidden are shown again only if they match the stack; asked to rebuild
        // meanwhile, they may point at entries that are gone.
        if (scroll.content.child_count() > 0) clear_thumbnails();
        return;
    }
    empty_message.visible.set(!current_stack || current_stack->photos.empty());
    empty_message.redraw();
    if (!current_stack) {
        // Items of a stack that is no longer shown would point at entries that may be gone.
        if (scroll.content.child_count() > 0) clear_thumbnails();
        scroll.content.redraw();
        scroll.refresh();
        scroll.present();
        return;
    }
    clear_thumbnails();
    const bool ap = scroll.auto_present.value;
    scroll.auto_present.value = false;
    if (grid_mode.value) {
        scroll.horizontal_bar.visible.set(false);
    } else {
        scroll.vertical_bar.visible.set(false);
        scroll.content.flow_no_wrap.value = true;
    }
    auto& children = scroll.content.children();
    children.reserve(current_stack->photos.size());
    for (stack_item_desc* p : current_stack->photos) add_item(p, skin_prefix);
    scroll.auto_present.value = ap;

    scroll.content.flow_children(false, false);
    scroll.content.flow_layout.value = true;
    scroll.content.selection_container.value = true;

    active_bar().step = thumb_size.value;
    scroll.horizontal_bar.set_value(0);
    scroll.vertical_bar.set_value(0);

    scroll.content.flow_children(false, false);
    scroll.content.redraw();
    scroll.refresh();
    scroll.present();
}

void thumbnail_view::purge_items() {
    drop_items([](thumbnail_item* item) { return item->selected.value; });
}

void thumbnail_view::remove_rejected_items() {
    drop_items([](thumbnail_item* item) { return item->photo && item->photo->rating == rating_reject; });
}

void thumbnail_view::set_thumb_size(int size) {
    size = std::clamp(size, smallest_thumb, largest_thumb);
    // Items leaving the list stop keeping their pictures, or they would keep them for good.
    for (thumbnail_item* item : loaded_items) item->stop_keeping();
    loaded_items.clear();
    if (size == resources.background.frame.width && size == thumb_size.value) return;
    // The scroll value is in pixels of the old size: kept as it was, it would start the view
    // part-way down a row of the new size and could leave the selected photo far out of sight.
    const scroll_anchor anchor = anchor_in_sight(true);
    thumb_size.set(size);
    resources.background.set_frame(rect{0, 0, size, size}, false, false);
    resources.background.refresh();
    resources.selection_frame.set_frame(rect{0, 0, size - 5, size - 5}, false, false);
    resources.selection_frame.refresh();
    const bool ar = scroll.content.auto_redraw.value;
    scroll.content.auto_redraw.value = false;
    for (thumbnail_item* item : items()) {
        item->lazy_buffer.value = true;
        item->set_frame(rect{item->frame.x, item->frame.y, size, size}, false, false);
    }
    scroll.content.auto_redraw.value = ar;
    scroll.content.flow_children(false, false);
    active_bar().step = size;
    scroll_to_anchor(anchor);
    scroll.refresh();
    scroll.content.redraw();
    scroll.present();
}

thumbnail_view::scroll_anchor thumbnail_view::anchor_in_sight(bool selected_anywhere) {
    scroll_anchor anchor;
    if (!grid_mode.value || !scroll.content.flow_layout.value) return anchor;
    const std::vector<layer*>& list = scroll.content.children();
    for (std::size_t i = on_screen_run().first; i < list.size() && !anchor.top; ++i)
        if (list[i]->frame.bottom() > scroll.content.bounds.y) anchor.top = static_cast<thumbnail_item*>(list[i]);
    if (anchor.top && current_stack)
        if (stack_item_desc* first = current_stack->first_selected()) anchor.selected = item_of(first);
    if (anchor.selected && !selected_anywhere && !is_visible_item(anchor.selected)) anchor.selected = nullptr;
    return anchor;
}

void thumbnail_view::scroll_to_anchor(const scroll_anchor& anchor) {
    if (!anchor.top) return;
    // The view starts at the row of the item that was first in sight, or at the row of the
    // selected photo when that one would not be wholly shown. Frames are in content coordinates
    // less the scroll: a row's place in the whole list is its frame's top plus the scroll value.
    const int v = int(scroll.vertical_bar.value.value);
    int row = anchor.top->frame.y + v;
    if (thumbnail_item* selected = anchor.selected) {
        const int at = selected->frame.y + v;
        if (at < row || at + selected->frame.height > row + scroll.vertical_bar.frame.height) row = at;
    }
    scroll.vertical_bar.set_value(float(row));
}

// ---- Refreshing --------------------------------------------------------------------------------

void thumbnail_view::present_items() {
    scroll.content.redraw();
    scroll.present();
}

void thumbnail_view::update_photo(stack_item_desc* photo, bool name, bool rating, bool label) {
    for (thumbnail_item* item : items()) {
        if (item->photo != photo) continue;
        item->controls.update_from_photo(name, rating, label);
        item->refresh();
        break;
    }
    present_items();
}

void thumbnail_view::update_all_photos() {
    update_items(false);
}

void thumbnail_view::update_visible_photos() {
    update_items(true);
}

std::pair<std::size_t, std::size_t> thumbnail_view::on_screen_run() {
    const std::vector<layer*>& list = scroll.content.children();
    if (!scroll.content.flow_layout.value) return {0, list.size()};
    // The flow places the items in list order, row after row (one row in the filmstrip), so
    // those on screen are one run of the list: a binary search on the frames finds it without
    // reading every item's frame.
    const rect& b = scroll.content.bounds;
    const bool one_row = scroll.content.flow_no_wrap.value;
    auto before = [&](const layer* c) { return one_row ? c->frame.right() < b.x : c->frame.bottom() < b.y; };
    auto beyond = [&](const layer* c) { return one_row ? c->frame.x > b.right() : c->frame.y > b.bottom(); };
    const auto first = std::partition_point(list.begin(), list.end(), before);
    const auto last = std::partition_point(first, list.end(), [&](const layer* c) { return !beyond(c); });
    return {std::size_t(first - list.begin()), std::size_t(last - list.begin())};
}

void thumbnail_view::update_items(bool only_visible) {
    // Only an item that shows something other than its photo is drawn again. Drawing every
    // item made a selection step cost every item that keeps its picture off screen (up to
    // `thumbnail_limit` of them), so each step grew slower the further the user had browsed.
    std::vector<thumbnail_item*> changed;
    const std::vector<layer*>& list = scroll.content.children();
    const auto [first, last] = only_visible ? on_screen_run() : std::pair<std::size_t, std::size_t>{0, list.size()};
    for (std::size_t i = first; i < last; ++i) {
        auto* item = static_cast<thumbnail_item*>(list[i]);
        if (only_visible && !is_visible_item(item)) continue;
        if (item->controls.shows_photo(true, true, true)) continue;
        item->controls.update_from_photo(true, true, true);
        changed.push_back(item);
    }
    present_changed(changed);
}

void thumbnail_view::update_listed_photos(const std::vector<stack_item_desc*>& photos, bool scroll_follows) {
    // Each listed photo costs a look-up (a walk over the stack's pointers); for a long list one
    // pass over the items costs less.
    if (photos.size() > 64) {
        update_items(false);
        return;
    }
    std::vector<thumbnail_item*> changed;
    for (const stack_item_desc* p : photos) {
        thumbnail_item* item = item_of(p);
        if (!item || item->controls.shows_photo(true, true, true)) continue;
        item->controls.update_from_photo(true, true, true);
        changed.push_back(item);
    }
    present_changed(changed, scroll_follows && !changed.empty() && selection_out_of_sight());
}

void thumbnail_view::present_changed(const std::vector<thumbnail_item*>& changed, bool scrolling) {
    if (changed.empty()) return;
    if (scrolling) {
        // Drawn in place, they would be composed into the content, the view and the window only
        // to be composed there again at their new places.
        for (thumbnail_item* item : changed) item->refresh();
        return;
    }
    // One or two items are drawn into the content in place, each up to the window. Past that each
    // item is composed once and the content, the view and the window once over the rectangle
    // that holds them: a chain per item composed the same window area over and over, and a pass
    // over the whole content also the items that did not change.
    constexpr std::size_t drawn_in_place = 2;
    if (changed.size() > drawn_in_place) {
        rect shown;
        bool any = false;
        for (thumbnail_item* item : changed) {
            // Off screen too: a kept buffer is brought up to date (a lazy one is let go).
            item->refresh();
            if (!is_visible_item(item)) continue;
            const rect r = item->window_rect();
            if (any)
                rect::unite(shown, r, shown);
            else
                shown = r;
            any = true;
        }
        if (any && clip_rect(shown, scroll.window_rect(), shown)) {
            scroll.content.redraw_rect(shown);
            scroll.content.present_rect(shown);
        }
        return;
    }
    for (thumbnail_item* item : changed) {
        if (!is_visible_item(item)) {
            // Off screen: a kept buffer is brought up to date (a lazy one is let go).
            item->refresh();
            continue;
        }
        item->redraw();
        item->present();
    }
}

void thumbnail_view::reload_selected_images() {
    for (thumbnail_item* item : items()) {
        if (!is_visible_item(item) || !item->photo || !item->photo->selected) continue;
        item->release_picture();
        item->load_picture();
    }
    present_items();
}

void thumbnail_view::reload_images(const open_option_list& photos) {
    for (const open_option& d : photos) {
        for (thumbnail_item* item : items()) {
            if (!item->photo || !(item->photo->file == d)) continue;
            item->release_picture();
            if (item->has_buffer()) item->load_picture();
            break;
        }
    }
    present_items();
}

void thumbnail_view::reload_all_images() {
    // The marks are drawn into the pictures as they arrive: each picture is read again, in
    // place, and the items, the scroll and the selection stay as they were.
    for (thumbnail_item* item : items()) {
        if (!item->has_picture() && !item->request_pending()) continue;
        item->release_picture();
        if (item->has_buffer()) item->load_picture();
    }
    present_items();
}

void thumbnail_view::photos_added(const open_option_list& photos) {
    if (!current_stack) return;
    const float h = scroll.horizontal_bar.value.value, v = scroll.vertical_bar.value.value;
    for (const open_option& d : photos) {
        for (stack_item_desc* p : current_stack->photos) {
            if (p->file.url != d.url) continue;
            add_item(p, skin_prefix);
            break;
        }
    }
    empty_message.visible.set(current_stack->photos.empty());
    relayout_keeping_scroll(h, v);
}

void thumbnail_view::photos_removed(const open_option_list&) {
    // The stack deleted the entries before telling: the items to drop are those whose entry it
    // no longer holds, found without reading any entry.
    const float h = scroll.horizontal_bar.value.value, v = scroll.vertical_bar.value.value;
    if (current_stack) {
        const entry_set alive = entries_of(current_stack);
        std::vector<layer*>& list = scroll.content.children();
        std::vector<layer*> kept, gone;
        kept.reserve(list.size());
        for (layer* c : list) (alive.count(static_cast<thumbnail_item*>(c)->photo) ? kept : gone).push_back(c);
        list.swap(kept);
        for (layer* c : gone) delete_item(static_cast<thumbnail_item*>(c));
        if (zoom.photo && !alive.count(zoom.photo)) zoom.photo_left();
        empty_message.visible.set(current_stack->photos.empty());
    }
    relayout_keeping_scroll(h, v);
}

// ---- Marking -----------------------------------------------------------------------------------

void thumbnail_view::mark_selected(std::uint8_t& label_op, std::uint8_t& rating_op, std::uint8_t& flag_op,
                                   bool advance) {
    for (thumbnail_item* item : items()) {
        stack_item_desc* p = item->photo;
        if (!p || !p->selected || p->seems_read_only()) continue;
        step_label_code(p->label, label_op);
        step_rating_code(p->rating, rating_op);
        step_flag_code(p->flag, flag_op);
        item->controls.update_from_photo(false, true, true);
        item->refresh();
    }
    present_items();
    mark_request.fire();
    if (advance) select_next();
}

void thumbnail_view::rate_selected(std::uint8_t& rating_op, bool advance) {
    open_option_list chosen;
    if (current_stack) current_stack->collect_selected(chosen);
    ask_marks_of(false, rating_op, std::move(chosen));
    if (advance) select_next();
}

void thumbnail_view::label_selected(std::uint8_t& label_op, bool advance) {
    open_option_list chosen;
    if (current_stack) current_stack->collect_selected(chosen);
    ask_marks_of(true, label_op, std::move(chosen));
    if (advance) select_next();
}

void thumbnail_view::show_marks(stack_desc* stack, const open_option_list& photos, bool label) {
    if (stack && stack == current_stack) {
        std::vector<thumbnail_item*> changed;
        for (stack_item_desc* e : stack->find_photos(photos))
            if (thumbnail_item* item = item_of(e)) {
                item->controls.update_from_photo(false, !label, label);
                changed.push_back(item);
            }
        present_changed(changed);
    }
    (label ? label_request : rating_request).fire();
}

void thumbnail_view::flag_selected(std::uint8_t& flag_op, bool advance) {
    for (thumbnail_item* item : items()) {
        stack_item_desc* p = item->photo;
        if (!p || !p->selected) continue;
        step_flag_code(p->flag, flag_op);
        item->auto_redraw.value = item->auto_present.value = false;
        item->selected.set(p->selected);
        item->auto_redraw.value = item->auto_present.value = true;
        item->refresh();
    }
    present_items();
    flag_request.fire();
    if (advance) select_next();
}

void thumbnail_view::reject_selected(bool advance) {
    if (!current_stack) return;
    current_stack->set_flag_on_selection(static_cast<std::uint8_t>(flag_reject));
    current_stack->move_rejected_to_reject_stack(advance);
    // A rejected photo the reject stack already held was deleted, not moved: its item goes now.
    drop_items_not_in_stack();
    update_all_photos();
    selection_changed.fire();
}

void thumbnail_view::remove_selected(bool advance) {
    if (!current_stack) return;
    current_stack->remove_selected_and_advance(advance);
    // The removed entries are deleted: their items go before any item reads its entry.
    if (drop_items_not_in_stack() > 0) {
        scroll.content.flow_children(false, false);
        scroll.refresh();
    }
    update_all_photos();
    selection_changed.fire();
}

// ---- Selecting ---------------------------------------------------------------------------------

namespace {

struct selection_scope {
    explicit selection_scope(image_list_view& v) : view(v) { view.changing_selection = true; }
    ~selection_scope() { view.changing_selection = false; }
    selection_scope(const selection_scope&) = delete;
    selection_scope& operator=(const selection_scope&) = delete;
    image_list_view& view;
};

}  // namespace

void thumbnail_view::after_selection() {
    // The operation listed what it flipped: a step to the next photo touches two items, not
    // every item of the view (the application catches up with other changes when idle).
    update_listed_photos(current_stack->selection_changes);
    selection_changed.fire();
}

#define TAMOR_SELECT(op, call)          \
    void thumbnail_view::op() {         \
        if (!current_stack) return;     \
        selection_scope scope(*this);   \
        current_stack->call;            \
        after_selection();              \
    }

TAMOR_SELECT(select_all, select_all())
TAMOR_SELECT(select_none, select_only(nullptr))
TAMOR_SELECT(invert_selection, invert_selection())
TAMOR_SELECT(extend_selection_to_first, extend_selection_to_first())
TAMOR_SELECT(extend_selection_to_last, extend_selection_to_last())
TAMOR_SELECT(extend_selection_left, extend_selection_left())
TAMOR_SELECT(extend_selection_right, extend_selection_right())
TAMOR_SELECT(select_previous, select_previous())
TAMOR_SELECT(select_next, select_next())
TAMOR_SELECT(select_rated, select_rated())
TAMOR_SELECT(select_labelled, select_labelled())
TAMOR_SELECT(select_row_up, deselect_first(-(scroll.content.frame.width / std::max(1, thumb_size.value))))
TAMOR_SELECT(select_row_down, deselect_first(scroll.content.frame.width / std::max(1, thumb_size.value)))

#undef TAMOR_SELECT

void thumbnail_view::select_left() {
    if (!current_stack) return;
    select_previous();
}

void thumbnail_view::select_right() {
    if (!current_stack) return;
    select_next();
}

void thumbnail_view::select_by_rating(std::int8_t rating) {
    if (!current_stack) return;
    selection_scope scope(*this);
    current_stack->select_by_rating(rating);
    after_selection();
}

void thumbnail_view::select_by_label(std::int8_t label) {
    if (!current_stack) return;
    selection_scope scope(*this);
    current_stack->select_by_label(label);
    after_selection();
}

// ---- Scrolling ---------------------------------------------------------------------------------

void thumbnail_view::scroll_into_view(thumbnail_item* item) {
    const bool vertical = !scroll.hide_vertical_scrollbar.value;
    const bool horizontal = !scroll.hide_horizontal_scrollbar.value;
    scrollbar* bar = nullptr;
    float v = 0;
    if (vertical && !horizontal) {
        bar = &scroll.vertical_bar;
        v = float(item->frame.y) + bar->value.value;
    } else {
        bar = &scroll.horizontal_bar;
        v = float(item->frame.x) + bar->value.value - float((frame.width - item->frame.width) / 2);
        v = std::min(v, bar->maximum.value - float(bar->step));
    }
    // The bar's maximum is the content's extent and its page the visible length: a value past
    // their difference would show empty space beyond the last item until the next layout.
    v = std::min(v, bar->maximum.value - bar->page.value);
    bar->set_value(std::max(0.0f, v));
    bar->value_changed.fire();
    bar->redraw();
    bar->present();
}

void thumbnail_view::scroll_to_selection() {
    if (thumbnail_item* item = selection_out_of_sight()) scroll_into_view(item);
}

thumbnail_item* thumbnail_view::selection_out_of_sight() {
    if (click_selecting || !current_stack) return nullptr;
    // Only the first selected item counts: when it is in sight nothing moves, even with later
    // selected items off screen. With one photo selected, one the last operation selected, it
    // is that photo, found without walking the stack up to it.
    const stack_desc& s = *current_stack;
    stack_item_desc* first = nullptr;
    if (s.kept_count_selected() == 1)
        for (stack_item_desc* e : s.selection_changes)
            // The list may name an entry deleted since: it is read only once the stack holds it.
            if (const int i = s.index_of(e); i >= 0 && s.photos[std::size_t(i)]->selected) first = e;
    if (!first) first = s.first_selected();
    if (!first) return nullptr;
    thumbnail_item* item = item_of(first);
    if (!item) {
        // Items that no longer match the stack: the first selected item, whichever it is.
        for (layer* c : scroll.content.children())
            if (auto* i = static_cast<thumbnail_item*>(c); i->photo && i->photo->selected) {
                item = i;
                break;
            }
    }
    if (!item) return nullptr;
    // The strip brings in whole a photo it shows only in part: its last photo, cut by the end of
    // the strip, would otherwise stay cut however it was selected. The grid leaves a row it
    // shows in part where it is.
    const rect& sight = scroll.content.bounds;
    const bool in_sight = grid_mode.value ? is_visible_item(item)
                                          : item->frame.x >= sight.x && item->frame.right() <= sight.right();
    return in_sight ? nullptr : item;
}

void thumbnail_view::scroll_to_photo(stack_item_desc* photo) {
    for (thumbnail_item* item : items()) {
        if (item->photo != photo) continue;
        scroll_into_view(item);
        return;
    }
}

// ---- Zoom and point lookup ---------------------------------------------------------------------

thumbnail_item* thumbnail_view::item_under_pointer(point p) {
    for (thumbnail_item* item : items()) {
        if (!is_visible_item(item) || !usable(item) || !item->picture) continue;
        if (item->picture->hit_test(p, false)) return item;
    }
    return nullptr;
}

void thumbnail_view::open_zoom(stack_item_desc* photo, thumbnail_item* source) {
    viewport* v = find_viewport();
    if (!v || !v->root_layer() || !photo) return;
    zoom.view = this;
    zoom.photo = photo;
    zoom.resources = &resources;
    zoom.prepare(v->root_layer(), "zoom_item", skin_prefix);
    zoom.open(source);
}

void thumbnail_view::zoom_at_pointer() {
    if (!find_viewport() || !zoom_enabled.value || zoom.is_open()) return;
    thumbnail_item* item = item_under_pointer(point{mouse().x, mouse().y});
    if (!item || !item->picture) return;
    if (launch_on_double_click.value) {
        photo_double_clicked.fire(item->photo);
        return;
    }
    open_zoom(item->photo, item);
}

void thumbnail_view::show_zoom_item(stack_item_desc* photo) {
    if (!find_viewport() || zoom.is_open()) return;
    open_zoom(photo, nullptr);
}

stack_item_desc* thumbnail_view::image_point_at(point& p, int read_mode, int& requested_size) {
    auto scale = [&p](stack_item_desc* photo, layer* picture, point local) -> stack_item_desc* {
        // A picture or a photo without size gives no point instead of a division by zero.
        if (picture->frame.width <= 0 || picture->frame.height <= 0 || photo->width <= 0 || photo->height <= 0)
            return nullptr;
        p.x = int(std::int64_t{photo->width} * local.x / picture->frame.width);
        p.y = int(std::int64_t{photo->height} * local.y / picture->frame.height);
        return photo;
    };
    if (zoom.is_open() && zoom.photo) return scale(zoom.photo, &zoom.picture, zoom.picture.window_to_local(p));

    auto fits = [this, &p](thumbnail_item* item) {
        return item && item->parent == &scroll.content && is_visible_item(item) && usable(item) && item->picture &&
               item->picture->hit_test(p, false);
    };
    thumbnail_item* hit = fits(last_hit) ? last_hit : nullptr;
    if (!hit) {
        for (thumbnail_item* item : items())
            if (fits(item)) {
                hit = item;
                break;
            }
        last_hit = hit;
    }
    if (!hit || !hit->photo) return nullptr;
    stack_item_desc* photo = hit->photo;
    const point local = hit->picture->window_to_local(p);
    // A size being read off this thread gives no point yet; the loupe asks again once it is read.
    if (!loupe_size_at_hand(photo, read_mode, requested_size)) return nullptr;
    return scale(photo, hit->picture.get(), local);
}

// ---- Create, handlers, teardown ----------------------------------------------------------------

void thumbnail_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                            bool draw_now, const std::string& prefix) {
    resources.names_editable.set(true);
    skin_prefix = prefix;
    thumbnail_limit.set(1024);

    opaque.value = true;
    background_color = colour{60, 60, 60, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    anchor_layout.value = true;

    resources.prepare(prefix, this, thumb_size.value);

    scroll.use_wheels.value = true;
    scroll.scrollbar_thickness.value = 16;
    scroll.create(this, 0, 0, width, height, "scroll_view", false, prefix);
    scroll.set_autoresize(true, true, true, true, true, true);
    scroll.content.drag_source.value = true;
    scroll.content.flow_center_rows = false;
    scroll.content.inset_left = scroll.content.inset_top = scroll.content.inset_bottom = 0;
    {
        layer back;
        back.create_simple(nullptr, 0, 0, 1, 1, "", false);
        if (back.load_image(prefix + "/background/grid_view_back.png", false)) scroll.content.set_skin_from_layer(&back);
    }

    rebuild_items();
    if (!hooked_) {
        scroll.content.drag_and_drop_started.add(funct<thumbnail_view>(this, &thumbnail_view::on_drag_started));
        scroll.content.press_ended.add(funct<thumbnail_view>(this, &thumbnail_view::on_selection_finished));
        visible.after_change.add(funct<thumbnail_view>(this, &thumbnail_view::on_visible_changed));
        resized.add(funct<thumbnail_view>(this, &thumbnail_view::on_resized));
        scroll.content.double_click.add(funct<thumbnail_view>(this, &thumbnail_view::zoom_at_pointer));
        hooked_ = true;
    }

    empty_message.text_colour = colour{200, 200, 200, 255};
    {
        layer c;
        c.create_simple(nullptr, 0, 0, 1, 1, "", false);
        if (c.load_image(prefix + "/color/msg_text_color.png", false) && c.pixels)
            empty_message.text_colour = colour{c.pixels[0], c.pixels[1], c.pixels[2], c.pixels[3]};
    }
    const colour message_colour = empty_message.text_colour;
    empty_message.create(this, (width - 260) / 2, 5, 260, 16, no_thumbnails_text, false, 1, 2, 0);
    empty_message.text_colour = message_colour;
    empty_message.set_autoresize(true, false, true, true, true, false);
    empty_message.visible.value = !current_stack || current_stack->photos.empty();

    zoom.state = 0;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void thumbnail_view::on_visible_changed() {
    // Hidden, the view keeps its items with their pictures; shown again over the same photos it
    // shows them at once, rather than empty frames until every picture is decoded again.
    if (!visible.value) return;
    if (items_match_stack()) {
        show_kept_items();
        return;
    }
    rebuild_items();
}

bool thumbnail_view::items_match_stack() {
    if (!current_stack || current_stack->photos.empty()) return false;
    const std::vector<layer*>& list = scroll.content.children();
    if (list.size() != current_stack->photos.size()) return false;
    // Compared as pointers: an entry is read only once the stack is known to hold it.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (static_cast<thumbnail_item*>(list[i])->photo != current_stack->photos[i]) return false;
    return true;
}

void thumbnail_view::show_kept_items() {
    empty_message.visible.set(false);
    // Marks and selection may have changed in another view meanwhile.
    for (layer* c : scroll.content.children()) {
        auto* item = static_cast<thumbnail_item*>(c);
        if (!item->controls.shows_photo(true, true, true)) item->controls.update_from_photo(true, true, true);
    }
    relayout_keeping_scroll(scroll.horizontal_bar.value.value, scroll.vertical_bar.value.value);
}

void thumbnail_view::on_drag_started() {
    if (viewport* v = find_viewport()) v->drag_kind = "thumbnail_view";
}

void thumbnail_view::on_selection_finished() {
    click_selecting = true;
    selection_changed.fire();
    click_selecting = false;
}

void thumbnail_view::on_resized() {
    // A narrower or wider view has other rows: the scroll value kept in pixels would show
    // other photos, with the selected one out of sight. A selected photo the person had
    // scrolled away from is left where it is.
    const scroll_anchor anchor = anchor_in_sight(false);
    scroll.content.flow_children(false, false);
    scroll_to_anchor(anchor);
    scroll.refresh();
    scroll.content.redraw();
    present();
}

void thumbnail_view::teardown() {
    if (hooked_) {
        scroll.content.drag_and_drop_started.remove(funct<thumbnail_view>(this, &thumbnail_view::on_drag_started));
        scroll.content.press_ended.remove(funct<thumbnail_view>(this, &thumbnail_view::on_selection_finished));
        visible.after_change.remove(funct<thumbnail_view>(this, &thumbnail_view::on_visible_changed));
        resized.remove(funct<thumbnail_view>(this, &thumbnail_view::on_resized));
        scroll.content.double_click.remove(funct<thumbnail_view>(this, &thumbnail_view::zoom_at_pointer));
        hooked_ = false;
    }
    zoom.teardown();
    zoom.photo = nullptr;
    zoom.state = 0;
    loaded_items.clear();
    last_hit = nullptr;
    std::vector<layer*> list;
    list.swap(scroll.content.children());
    for (layer* c : list) delete_item(static_cast<thumbnail_item*>(c));
    empty_message.teardown();
    scroll.teardown();
    resources.labels.popup.teardown();
    layer::teardown();
}

}  // namespace kiv
