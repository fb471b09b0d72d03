/*
 * Shows the current stack's photos as one horizontal strip with the current photo centred, and
 * steps through it on wheel, press or timed play. rebuild_items makes one child item per photo, in
 * stack order. A step goes through go_to, which unmarks the old photo, moves current_index and
 * readies the neighbour ahead; scroll_to_current then marks the new photo, places the items around
 * it and slides the strip. An item asks for its picture when it acquires a buffer and drops it on
 * release. The view keeps raw pointers to items (slid_item, following_item, watched_), so items
 * are deleted through delete_item, which clears them.
 */
#include "views/flow_view.h"

#include "catalog/stack.h"
#include "views/help_banner.h"
#include "views/loupe_limits.h"
#include "views/photo_loading.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kiv {

namespace {
constexpr const char* help_default_text =
    "Flow View - Go back and forth as much as you want to review any stack of photos. To get started, just "
    "select one photo from the filmstrip. Press left arrow key to go on next photo, Press X key to reject.";

const char* action_name(int action) {
    switch (action) {
        case flow_action_next: return "flow_action_next";
        case flow_action_previous: return "flow_action_previous";
        case flow_action_rewind: return "flow_action_rewind";
        case flow_action_reject: return "flow_action_reject";
        default: return "flow_action_none";
    }
}

// A keep_loaded item counts as within its parent wherever it stands, so passing this test does not
// put it under the pointer; the caller still needs hit_test.
bool usable(layer* l) {
    return l->is_within_parent() && l->visible.value && !l->disabled.value && l->opacity.value != 0.0f;
}
}  // namespace

// ---- Item ---------------------------------------------------------------------------------------

flow_item::~flow_item() {
    flow_item::teardown();
}

// Null for an item without a parent or under a parent of another type, so callers test the result.
flow_view* flow_item::view() const {
    return dynamic_cast<flow_view*>(parent);
}

// The neighbour a step readies usually stands outside the view. Counting it as inside keeps it
// from being treated as off screen; go_to clears the flag on all items before setting it on the
// next neighbour.
bool flow_item::is_within_parent() {
    if (keep_loaded || !parent) return true;
    return layer::is_within_parent();
}

// Fits the photo with margins of 100 across and 20 down, along its longer side first and along the
// other if that overflows. In a 1000 x 700 view a 4000 x 2000 photo gets 900 x 450; in a 1000 x
// 400 view 450 is too high, so it becomes 760 x 380. A 2000 x 4000 photo in 1000 x 700 gets 340 x
// 680.
point flow_item::fit_size(int pw, int ph, int W, int H) {
    // A photo of unknown size (0, or -1 after a failed read) takes the fitted box.
    if (pw <= 0 || ph <= 0) return point{std::max(1, W - 100), std::max(1, H - 20)};
    const double w = pw, h = ph;
    double rw, rh;
    if (ph < pw) {
        rw = W - 100;
        rh = h / w * (W - 100);
        // The comparison is with H, not H - 20, so a height between the two is kept and only
        // narrows the margin. The portrait branch gives its width the same kind of slack with W -
        // 80.
        if (rh >= H) rh = H - 20, rw = w / h * (H - 20);
    } else {
        rh = H - 20;
        rw = w / h * (H - 20);
        if (rw >= W - 80) rw = W - 100, rh = h / w * (W - 100);
    }
    // Cutting to int can reach 0 for an extreme panorama or a tiny view, and the margins can go
    // negative; no side is ever below 1.
    return point{std::max(1, int(rw)), std::max(1, int(rh))};
}

point flow_item::display_size() {
    const int W = parent ? parent->frame.width : frame.width, H = parent ? parent->frame.height : frame.height;
    if (!photo) return fit_size(0, 0, W, H);
    // Reads the size only while both sides are still 0. The result is stored in the photo, so
    // later calls skip the file, and a failed read marked -1 is not tried again here.
    if (photo->width == 0 && photo->height == 0) read_photo_size(photo->file, 0, 0, photo->width, photo->height);
    return fit_size(photo->width, photo->height, W, H);
}

layer* flow_item::previous_sibling() {
    if (!parent) return nullptr;
    const int i = parent->index_of_child(this);
    return i > 0 ? parent->child_at(i - 1) : nullptr;
}

layer* flow_item::next_sibling() {
    if (!parent) return nullptr;
    const int i = parent->index_of_child(this);
    // The test for i >= 0 matters: a negative index for a layer not found would otherwise pass and
    // return child 0.
    return i >= 0 && i + 1 < parent->child_count() ? parent->child_at(i + 1) : nullptr;
}

// Gives the item the whole view as a provisional frame, so a long stack opens without any photo's
// size being read. In a view 1000 wide the items start at 0, 1009, 2018 and so on. Each reads its
// previous sibling's frame, so items must be placed in child order.
void flow_item::place_initially() {
    const int W = parent ? parent->frame.width : 0, H = parent ? parent->frame.height : 0;
    layer* p = previous_sibling();
    frame.x = p ? p->frame.x + p->frame.width + 9 : 0;
    frame.y = 0;
    frame.width = W;
    frame.height = H;
    bounds = rect{0, 0, W, H};
}

// Moves an item whose size is settled, keeping its height: 9 pixels right of the previous sibling,
// or ending 10 pixels left of the next one. The sibling used must already stand where it belongs,
// since only its frame is read. Without a sibling the item is centred.
void flow_item::place_x(bool after, int w, bool centre_without_previous) {
    const int W = parent ? parent->frame.width : 0, H = parent ? parent->frame.height : 0;
    const int scroll_x = parent ? parent->scroll_offset.x : 0;
    int x;
    if (after) {
        layer* p = previous_sibling();
        x = p ? p->frame.x + p->frame.width + 9 : (W - w) / 2 + (centre_without_previous ? 0 : scroll_x);
    } else {
        layer* n = next_sibling();
        x = n ? n->frame.x - w - 10 : (W - w) / 2;
    }
    const int h = frame.height;
    const rect target{x, (H - h) / 2, w, h};
    if (target.x != frame.x || target.y != frame.y) move_to(target, true, false);
}

void flow_item::reposition(bool after) {
    place_x(after, frame.width, false);
    // With a request still out nothing is presented here; on_picture_loaded does it when the
    // picture comes.
    if (!request) present();
}

// The first real placement: takes the fitted size in place of the provisional frame and sets
// sized, after which place only moves the item. The controls are laid out again because their
// positions derive from the bounds.
void flow_item::size_and_place(bool after) {
    const int W = parent ? parent->frame.width : 0, H = parent ? parent->frame.height : 0;
    const point s = display_size();
    int x;
    if (after) {
        layer* p = previous_sibling();
        x = p ? p->frame.x + p->frame.width + 9 : (W - s.x) / 2;
    } else {
        layer* n = next_sibling();
        x = n ? n->frame.x - s.x - 10 : (W - s.x) / 2;
    }
    set_frame(rect{x, (H - s.y) / 2, s.x, s.y}, true, false);
    sized = true;
    layout_controls();
    if (!request) present();
}

// Works from bounds, so it has to run after each change of size. For bounds 600 wide starting at 0
// the slider stands at x 274, the picker at 588, and the name box is 595 wide along the bottom
// edge. Controls not created yet are skipped.
void flow_item::layout_controls() {
    const int bx = bounds.x, bw = bounds.width, bh = bounds.height;
    if (controls.slider) controls.slider->move_to(rect{(bw - 1) / 2 + bx - 25, 1, 50, 10}, false, false);
    if (controls.picker) controls.picker->move_to(point{bw + bx - 12, 1}, false, false);
    if (controls.name_box) {
        controls.name_box->set_frame(rect{2, bh - 13, bw + bx - 5, 13}, false, false);
        controls.name_box->alignment.value = 2;
    }
}

// Needs photo and resources set beforehand, because it copies both into the controls. hooked_
// keeps a repeated call from adding the handlers twice.
void flow_item::setup() {
    selected.set(true);
    sized = false;
    controls.owner = this;
    controls.resources = resources;
    controls.photo = photo;
    request = nullptr;
    keep_loaded = false;
    lazy_buffer.value = true;
    opaque.value = false;
    if (!hooked_) {
        buffer_acquired.add(funct<flow_item>(this, &flow_item::load_picture));
        buffer_released.add(funct<flow_item>(this, &flow_item::on_buffer_released));
        became_selected.add(funct<flow_item>(this, &flow_item::on_selection_changed));
        became_deselected.add(funct<flow_item>(this, &flow_item::on_selection_changed));
        hooked_ = true;
    }
}

// Runs when the item acquires a buffer. It draws a grey placeholder, then queues a request for the
// picture; the controls are created on the first load and stay hidden until the picture has
// arrived.
void flow_item::load_picture() {
    if (!photo || !resources) return;
    set_nine_slice_skin(skin_prefix + "/crop_sel", false, false, false);
    opaque.value = false;
    background_color = colour{50, 50, 50, 128};
    fill_rect(bounds, this);
    // Drops a request still out from an earlier load, so an item has at most one and an older
    // picture cannot arrive over a newer one.
    release_picture();
    request = read_options::create();
    request->mode = 1;
    const int H = parent ? parent->frame.height : frame.height;
    const int W = parent ? parent->frame.width : frame.width;
    request->requested_size = std::max(H, 288);
    // The photo is shown at most as large as the view: it is decoded at the smallest scale that
    // covers that, and no larger picture is kept (the loupe and the zoom read the full size).
    request->fit_width = std::max(W, 288);
    request->fit_height = std::max(H, 288);
    request->pixel_format = 5;
    // The photo's present marks go out with the request and on_picture_loaded reads the same two
    // fields back, so they must be filled before the request is queued.
    request->read_rating_and_label.value = true;
    request->rating = static_cast<std::uint8_t>(photo->rating);
    request->label = static_cast<std::uint8_t>(photo->label);
    // The photo on screen comes before the neighbour being readied, and both before the
    // thumbnails other views queue meanwhile.
    flow_view* v = view();
    if (v && v->item_at(v->current_index.value) == this)
        request->priority = request_priority_current;
    else if (keep_loaded)
        request->priority = request_priority_next;
    request->delivered.add(funct<flow_item>(this, &flow_item::on_picture_loaded));
    if (!controls.slider) controls.create();
    controls.set_visible(false);
    request_photo_picture(photo->file, request);
}

void flow_item::on_picture_loaded() {
    read_options* r = request;
    // The loader deletes the request after this handler.
    request = nullptr;
    if (!r) return;
    r->delivered.remove(funct<flow_item>(this, &flow_item::on_picture_loaded));
    // An empty bitmap leaves the placeholder on show and the controls hidden.
    if (r->bitmap.empty() || !photo) return;
    // Marks of 0 and 0 are not taken over, so a picture that brings none does not wipe those the
    // photo already has in the stack.
    if (r->rating != request_rating_placeholder && (r->rating != 0 || r->label != 0)) {
        take_marks_of_picture(*photo, r->rating, r->label);
        controls.update_from_photo(false, true, true);
    }
    smooth_skin_scaling = true;
    keep_aspect.value = true;
    set_skin_from_bitmap(r->bitmap);
    layout_controls();
    controls.set_visible(true);
    opaque.value = false;
    redraw();
    present();
    r->bitmap.release();
}

void flow_item::release_picture() {
    if (!request) return;
    // The handler comes off before the request is given up: the request may outlive this item, and
    // a late delivery must not call into it.
    request->delivered.remove(funct<flow_item>(this, &flow_item::on_picture_loaded));
    // The loader now owns the request and drops its result.
    request->notify_destroyed();
    request = nullptr;
}

void flow_item::on_buffer_released() {
    release_picture();
    clear_skin();
    // The view's handlers sit on this item's slider and picker, so they have to be removed while
    // those still exist.
    if (flow_view* v = view(); v && v->watched() == this) v->unwatch_current_controls();
    controls.destroy_controls();
}

void flow_item::on_selection_changed() {
    if (parent) controls.sync_selection();
}

// Runs twice for an item deleted by the view: once from delete_item and again from the destructor.
// hooked_ and the null request let the second run pass over the work already done. The handlers go
// first, so nothing later in the teardown can call load_picture or on_buffer_released.
void flow_item::teardown() {
    if (hooked_) {
        buffer_acquired.remove(funct<flow_item>(this, &flow_item::load_picture));
        buffer_released.remove(funct<flow_item>(this, &flow_item::on_buffer_released));
        became_selected.remove(funct<flow_item>(this, &flow_item::on_selection_changed));
        became_deselected.remove(funct<flow_item>(this, &flow_item::on_selection_changed));
        hooked_ = false;
    }
    release_picture();
    clear_skin();
    controls.destroy_controls();
    controls.photo = nullptr;
    photo = nullptr;
    layer::teardown();
}

// ---- View ---------------------------------------------------------------------------------------

flow_view::flow_view() {
    animate_scroll_to.value = true;
    animate_reject.value = false;
    play_interval.value = 5.5f;
}

flow_view::~flow_view() {
    flow_view::teardown();
}

void flow_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                       bool draw_now, const std::string& prefix) {
    skin_prefix = prefix;
    rejecting = false;
    reject_gap = 10;
    flow_action = flow_action_none;
    // Set again here, so an interval chosen between construction and create is lost, while
    // animate_scroll_to and animate_reject keep what was set.
    play_interval.value = 5.5f;
    playing.value = false;
    current_index.value = 0;
    previous_index.value = 0;
    opaque.value = false;
    background_color = colour{50, 50, 50, 255};
    reject_allowed.value = true;
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    anchor_layout.value = true;
    resources.prepare(prefix, this, 64);
    set_image_skin(prefix + "/background/flow_view_back.png", false, false);

    // Each handler added here has its counterpart in teardown; a new one belongs in both places.
    if (!hooked_) {
        wheel.add(funct<flow_view>(this, &flow_view::on_wheel));
        visible.after_change.add(funct<flow_view>(this, &flow_view::on_visible_changed));
        resized.add(funct<flow_view>(this, &flow_view::on_visible_changed));
        mouse_down.add(funct<flow_view>(this, &flow_view::on_mouse_down));
        anim.frame_applied.add(funct<flow_view>(this, &flow_view::on_animation_step));
        anim.started.add(funct<flow_view>(this, &flow_view::on_animation_began));
        anim.finished.add(funct<flow_view>(this, &flow_view::on_animation_finished));
        key_down.add(funct<flow_view>(this, &flow_view::on_key));
        hooked_ = true;
    }

    // The banner goes into the parent where there is one, which keeps it out of the view's own
    // children, whose positions current_index counts.
    create_help_banner(help_banner, help_text, parent_layer ? parent_layer : this, width, prefix, help_default_text,
                       30);

    created = true;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The order matters: play and the slide end first, then the handlers go, then the items, so that
// no tick or animation step runs against items being deleted.
void flow_view::teardown() {
    stop_animation();
    if (hooked_) {
        anim.reset();
        wheel.remove(funct<flow_view>(this, &flow_view::on_wheel));
        visible.after_change.remove(funct<flow_view>(this, &flow_view::on_visible_changed));
        resized.remove(funct<flow_view>(this, &flow_view::on_visible_changed));
        mouse_down.remove(funct<flow_view>(this, &flow_view::on_mouse_down));
        anim.frame_applied.remove(funct<flow_view>(this, &flow_view::on_animation_step));
        anim.started.remove(funct<flow_view>(this, &flow_view::on_animation_began));
        anim.finished.remove(funct<flow_view>(this, &flow_view::on_animation_finished));
        key_down.remove(funct<flow_view>(this, &flow_view::on_key));
        hooked_ = false;
    }
    clear_items();
    help_text.teardown();
    help_banner.teardown();
    created = false;
    layer::teardown();
}

// Returns a separate list, so callers may delete items while they loop over it. Children of other
// types are left out.
std::vector<flow_item*> flow_view::items() {
    std::vector<flow_item*> out;
    if (child_count() == 0) return out;
    for (layer* c : children())
        if (auto* item = dynamic_cast<flow_item*>(c)) out.push_back(item);
    return out;
}

flow_item* flow_view::item_at(int index) {
    if (index < 0 || index >= child_count()) return nullptr;
    return dynamic_cast<flow_item*>(child_at(index));
}

// The banner shows while the view is visible and has no stack or no selected photo. Handlers
// hooked in create can run before the banner is made, hence the test of created.
void flow_view::apply_help_rule() {
    if (!created) return;
    const bool show = visible.value && (!current_stack || !current_stack->first_selected());
    show_help_banner(help_banner, *this, show);
}

// The item starts with an empty frame, and the caller places it. The fields are filled before
// setup, which passes them on to the controls.
flow_item* flow_view::create_item(stack_item_desc* photo) {
    auto* item = new flow_item();
    item->photo = photo;
    item->resources = &resources;
    item->skin_prefix = skin_prefix;
    item->background_color = colour{0, 0, 0, 0};
    item->lazy_buffer.value = true;
    item->create(this, 0, 0, 0, 0, "y_image", false, false, false, false, false, false, false, true, false);
    item->setup();
    return item;
}

void flow_view::end_slide() {
    // A running slide ends now, while its items still exist; then nothing refers to them.
    if (anim.running.value) anim.reset();
    slid_item = nullptr;
    following_item = nullptr;
}

// The view's pointers to the item are cleared and its control handlers removed before teardown
// destroys the controls. The item is taken out of the child list before it is freed.
void flow_view::delete_item(flow_item* item) {
    if (item == slid_item) slid_item = nullptr;
    if (item == following_item) following_item = nullptr;
    if (item == watched_) unwatch_current_controls();
    remove_child(item);
    item->teardown();
    delete item;
}

void flow_view::clear_items() {
    end_slide();
    unwatch_current_controls();
    for (flow_item* item : items()) delete_item(item);
    photo_list.clear();
}

void flow_view::remove_rejected_items() {
    end_slide();
    // The stack may have deleted entries already: an item whose entry it no longer holds goes
    // without its entry being read.
    std::vector<flow_item*> doomed;
    for (flow_item* item : items()) {
        const bool held = current_stack && std::find(current_stack->photos.begin(), current_stack->photos.end(),
                                                     item->photo) != current_stack->photos.end();
        if (!held || item->photo->rating == rating_reject) doomed.push_back(item);
    }
    for (flow_item* item : doomed) delete_item(item);
    redraw();
    present();
}

// Makes the items afresh from the stack and then goes to the selected photo. While the view is
// hidden only the banner rule runs and old items stay. During a reject it also leaves them alone,
// because reject_item is holding pointers to them.
void flow_view::rebuild_items() {
    apply_help_rule();
    if (!visible.value) return;
    if (!current_stack) {
        clear_items();
        redraw();
        present();
        return;
    }
    if (rejecting) return;
    clear_items();
    reject_allowed.set(!current_stack->is_reject_stack());
    stop_animation();
    current_index.set(0);
    previous_index.set(current_index.value);
    // place_initially starts the strip at x 0, so the scroll offset has to be back at zero before
    // the items are placed.
    if (scroll_offset.x != 0 || scroll_offset.y != 0) scroll_offset = point{};
    photo_list.assign(current_stack->photos.begin(), current_stack->photos.end());
    for (stack_item_desc* photo : photo_list) create_item(photo)->place_initially();
    show_selected_photo();
}

// Timed play ends here even if the view is hidden and nothing else happens. The first selected
// photo in stack order becomes current; with none selected, all items are hidden and the banner
// rule decides.
void flow_view::show_selected_photo() {
    if (playing.value) stop_animation();
    if (!visible.value || !current_stack || rejecting) return;
    const std::vector<flow_item*> all = items();
    int found = -1;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i]->photo && all[i]->photo->selected) {
            found = int(i);
            break;
        }
    // The position is settled before go_to runs, because go_to starts by clearing the selected
    // flag of the photo at the old index. If that is the same photo, scroll_to_current sets the
    // flag again.
    if (found >= 0) {
        if (help_banner.visible.value) help_banner.visible.set(false);
        go_to(found);
    }
    for (flow_item* item : items()) item->visible.set(found >= 0);
    if (found < 0) apply_help_rule();
    redraw();
    present();
}

// Moves to item n; an index out of range changes nothing. unmark_current must come before
// current_index changes, since it finds the old photo by that index.
void flow_view::go_to(int n) {
    const int c = count();
    if (c == 0 || n < 0 || n >= c) return;
    unmark_current();
    previous_index.set(current_index.value);
    current_index.set(n);
    for (flow_item* item : items()) item->keep_loaded = false;
    int k;
    if (n < previous_index.value) {
        flow_action = flow_action_previous;
        k = n - 1;
    } else {
        flow_action = flow_action_next;
        k = n + 1;
    }
    // Readies the item one further in the direction of travel: going from 3 to 4 prepares 5, going
    // from 4 to 3 prepares 2. Its place here is provisional, as scroll_to_current places the
    // neighbours again.
    if (flow_item* neighbour = item_at(k)) {
        neighbour->keep_loaded = true;
        if (!neighbour->sized) neighbour->size_and_place(true);
        neighbour->refresh();
    }
    scroll_to_current();
}

// Wraps from the last photo to the first, so timed play runs round the stack; show_previous stops
// at the first photo.
void flow_view::show_next() {
    if (!current_stack || !current_stack->has_selection() || current_stack->photos.size() < 2) return;
    if (current_index.value < count() - 1)
        go_to(current_index.value + 1);
    else
        rewind();
}

void flow_view::show_previous() {
    if (!current_stack || !current_stack->has_selection() || current_stack->photos.size() < 2) return;
    if (current_index.value >= 1) go_to(current_index.value - 1);
}

void flow_view::rewind() {
    if (!current_stack || !current_stack->has_selection() || current_stack->photos.size() < 2) return;
    go_to(0);
    // Set after go_to, which writes its own action.
    flow_action = flow_action_rewind;
}

// With a current photo it marks that photo and hands it to select_only; null goes there only when
// there is no current item or photo.
void flow_view::select_none() {
    if (!current_stack) return;
    if (flow_item* item = item_at(current_index.value); item && item->photo) {
        item->photo->selected = true;
        current_stack->selection_written();
        current_stack->select_only(item->photo);
    } else {
        current_stack->select_only(nullptr);
    }
}

// Remembers the photo in unmarked_ so that mark_current can report both ends of the step. The two
// are called as a pair, with the change of current item between them.
void flow_view::unmark_current() {
    flow_item* item = item_at(current_index.value);
    if (!item) return;
    item->selected.set(true);
    if (item->photo) item->photo->selected = false;
    if (current_stack) current_stack->selection_written();
    unmarked_ = item->photo;
    unwatch_current_controls();
}

void flow_view::mark_current() {
    flow_item* item = item_at(current_index.value);
    if (!item) return;
    item->selected.set(true);
    if (item->photo && !item->photo->selected) {
        item->photo->selected = true;
        if (current_stack) current_stack->selection_written();
    }
    // Listeners get the stack's own changes plus the photo left and the photo reached. The list
    // must be complete before selection_changed fires.
    step_changes.clear();
    if (current_stack) step_changes = current_stack->selection_changes;
    step_changes.push_back(unmarked_);
    step_changes.push_back(item->photo);
    selection_changed.fire();
    watch_current_controls();
}

// Lets timed play pause while the rating of the current photo is dragged. watched_ is set only
// once the handlers are on, so unwatch_current_controls knows which item to take them off.
void flow_view::watch_current_controls() {
    unwatch_current_controls();
    flow_item* item = item_at(current_index.value);
    if (!item || !item->controls.slider) return;
    item->controls.slider->pressed.add(funct<flow_view>(this, &flow_view::on_rating_drag_began));
    item->controls.slider->released.add(funct<flow_view>(this, &flow_view::on_control_released));
    if (item->controls.picker) {
        item->controls.picker->popup_opened.add(funct<flow_view>(this, &flow_view::on_control_released));
        item->controls.picker->value_changed.add(funct<flow_view>(this, &flow_view::on_control_released));
    }
    watched_ = item;
}

void flow_view::unwatch_current_controls() {
    flow_item* item = watched_;
    watched_ = nullptr;
    if (!item) return;
    if (item->controls.slider) {
        item->controls.slider->pressed.remove(funct<flow_view>(this, &flow_view::on_rating_drag_began));
        item->controls.slider->released.remove(funct<flow_view>(this, &flow_view::on_control_released));
    }
    if (item->controls.picker) {
        item->controls.picker->popup_opened.remove(funct<flow_view>(this, &flow_view::on_control_released));
        item->controls.picker->value_changed.remove(funct<flow_view>(this, &flow_view::on_control_released));
    }
}

void flow_view::place(flow_item* item, bool after) {
    if (!item) return;
    if (item->sized)
        item->reposition(after);
    else
        item->size_and_place(after);
}

void flow_view::set_scroll_x(int x) {
    offset_children(point{x, scroll_offset.y});
}

void flow_view::scroll_to_current() {
    const int n = count();
    const int i = current_index.value;
    if (n == 0 || i < 0 || i >= n) return;
    // The stack's own announcement on the way waits for the view's, which lists the step's flips.
    const bool was_changing = changing_selection;
    changing_selection = true;
    select_none();
    flow_item* p = item_at(i - 1);
    flow_item* c = item_at(i);
    flow_item* q = item_at(i + 1);
    mark_current();
    changing_selection = was_changing;
    // Each item is placed against a sibling already in position. Going back, the new current item
    // is set left of the one just left, and its previous neighbour left of it; going forward the
    // chain runs left to right.
    if (current_index.value < previous_index.value) {
        place(c, false);
        place(p, false);
    } else {
        place(p, true);
        place(c, true);
    }
    place(q, true);
    // The offset that centres the current item, so it is worked out after the placing above. In a
    // view 1000 wide, an item 600 wide at x 1700 with offset 0 gives 200 + 0 - 1700 = -1500; at x
    // 1200 with offset -500 it gives the same.
    const int target = (frame.width - c->frame.width) / 2 + scroll_offset.x - c->frame.x;
    if (!animate_scroll_to.value) {
        set_scroll_x(target);
        return;
    }
    anim.reset();
    anim.delay.set(0);
    anim.duration.set(0.7);
    // The values are filled twice: the present offset is captured as the start, then the target
    // takes its place before play.
    anim.values = {float(scroll_offset.x)};
    anim.capture_start_values();
    anim.values = {float(target)};
    anim.play();
}

void flow_view::on_animation_step() {
    const std::vector<float>& v = anim.values;
    // In a reject the values are the scroll offset, the x of slid_item and the x of
    // following_item, in the order reject_item fills them. In other slides only the offset is
    // used. Either item may be null by now.
    if (flow_action == flow_action_reject) {
        if (v.empty()) {
            std::fputs("error", stdout);
            return;
        }
        if (slid_item && v.size() > 1) slid_item->move_to(point{int(v[1]), slid_item->frame.y}, false, false);
        if (following_item && v.size() > 2)
            following_item->move_to(point{int(v[2]), following_item->frame.y}, false, false);
        set_scroll_x(int(v[0]));
        return;
    }
    if (v.empty()) return;
    set_scroll_x(int(v[0]));
}

void flow_view::on_animation_began() {
    g_debug("animation begin: %s", action_name(flow_action));
}

void flow_view::on_animation_finished() {
    g_debug("animation end: %s", action_name(flow_action));
    flow_action = flow_action_none;
}

void flow_view::start_playing() {
    if (playing.value || !current_stack || !current_stack->has_selection()) return;
    playing.set(true);
    play_watch.stop();
    play_watch.reset();
    play_watch.start();
    // tick_hooked_ keeps the tick handler from being added twice.
    if (!tick_hooked_) {
        app_clock().tick.add(funct<flow_view>(this, &flow_view::on_play_tick));
        tick_hooked_ = true;
    }
}

// Steps once the time gathered exceeds play_interval. Until then the watch is started again
// without a reset, so the time goes on adding up from tick to tick.
void flow_view::on_play_tick() {
    if (!playing.value) return;
    const double total = play_watch.stop();
    if (double(play_interval.value) < total) {
        play_watch.reset();
        play_watch.start();
        show_next();
    } else {
        play_watch.start();
    }
}

// Ends timed play, not a running slide, which end_slide handles. The tick handler is removed even
// if playing is already false.
void flow_view::stop_animation() {
    if (tick_hooked_) {
        app_clock().tick.remove(funct<flow_view>(this, &flow_view::on_play_tick));
        tick_hooked_ = false;
    }
    if (!playing.value) return;
    play_watch.stop();
    playing.set(false);
}

void flow_view::on_rating_drag_began() {
    was_playing = playing.value;
    if (was_playing) stop_animation();
}

// Resumes play only if a rating drag had paused it; clearing was_playing makes further calls do
// nothing.
void flow_view::on_control_released() {
    if (was_playing) {
        was_playing = false;
        start_playing();
    }
}

void flow_view::reject_current() {
    reject_item(item_at(current_index.value));
}

// Rejects a photo, removes its item and closes the gap. rejecting stays set throughout, so that
// rebuild_items and show_selected_photo, if called meanwhile, leave the items alone. Timed play is
// paused and taken up again at the end.
void flow_view::reject_item(flow_item* item) {
    if (!reject_allowed.value || !current_stack) return;
    const bool had_playing = playing.value;
    rejecting = true;
    if (had_playing) stop_animation();
    if (item) {
        // A slide still running moves items this reject is about to delete or reuse.
        end_slide();
        unmark_current();
        step_rating_code(item->photo->rating, 255);
        step_flag_code(item->photo->flag, 255);
        // The width is read before the item is deleted, as the items after it move left by this
        // much.
        const int wr = item->frame.width;
        delete_item(item);
        current_stack->move_rejected_to_reject_stack(false);

        // With the item gone, the next photo has its index. Rejecting the current item 2 of 5
        // leaves four, and the former item 3 is now at 2. Rejecting item 4 of 5 leaves nothing at
        // 4, so slid_item stays null from end_slide.
        const int n = count();
        const int i = current_index.value;
        if (i < n) {
            slid_item = item_at(i);
            mark_current();
            following_item = item_at(i + 1);
            if (following_item) {
                following_item->keep_loaded = true;
                if (!following_item->sized) following_item->size_and_place(true);
                following_item->refresh();
            }
        }
        if (!slid_item) {
            // The last photo went: the one before it becomes current. No photo is selected any
            // more, so the previous-photo command would refuse; move there directly.
            if (i - 1 >= 0 && i - 1 < n) go_to(i - 1);
        } else {
            flow_action = flow_action_reject;
            if (animate_reject.value) {
                const float scroll_x = float(scroll_offset.x);
                anim.reset();
                anim.delay.set(0);
                anim.duration.set(0.7);
                anim.values = {scroll_x, float(slid_item->frame.x)};
                if (following_item) anim.values.push_back(float(following_item->frame.x));
                anim.capture_start_values();
                // Let the view be 1000 wide at offset -500, the rejected item 600 wide and the
                // next one 700 wide at x 809. Then o is 199, t is 150 - 500 - 199 = -549 and b is
                // 49. The item ends at 199 - 49 = 150, which centres it, and a following item at
                // 1518 ends at 859, again 9 pixels behind.
                const int o = slid_item->frame.x - 10 - wr;
                const int t = (frame.width - slid_item->frame.width) / 2 + scroll_offset.x - o;
                const int b = int(scroll_x - float(t));
                anim.values = {float(t), float(o - b)};
                if (following_item) anim.values.push_back(float(following_item->frame.x - 10 - b - wr));
                anim.play();
            } else {
                // Without the slide, at most five items from the current index move left by the
                // rejected width and the gap; with a width of 600, one at 809 goes to 199. Items
                // further on are placed when a step reaches them.
                const int last = std::min(i + 5, n);
                for (int k = i; k < last; ++k) {
                    flow_item* moved = item_at(k);
                    if (!moved || moved->frame.width + moved->frame.height < 1) continue;
                    moved->move_to(point{moved->frame.x - wr - reject_gap, moved->frame.y}, true, true);
                }
            }
        }
    }
    redraw();
    present();
    if (had_playing) start_playing();
    rejecting = false;
}

void flow_view::on_wheel() {
    // Wheel events during a slide are dropped, so a fast spin does not run through several photos
    // at once.
    if (!animate_scroll_to.value || anim.running.value) return;
    if (mouse().vertical_wheel > 0)
        show_next();
    else
        show_previous();
}

// A press on the visible part of the photo before or after the current one steps to it.
void flow_view::on_mouse_down() {
    if (!mouse().left) return;
    const point p{mouse().x, mouse().y};
    flow_item* before = item_at(current_index.value - 1);
    flow_item* after = item_at(current_index.value + 1);
    if (before && before->visible.value && before->hit_test(p, true))
        show_previous();
    else if (after && after->visible.value && after->hit_test(p, true))
        show_next();
}

void flow_view::on_photos_changed() {
    // Cleared here first because rebuild_items returns early while the view is hidden, and the old
    // items would then go on pointing at photos the stack may no longer hold.
    clear_items();
    redraw();
    present();
    rebuild_items();
}

void flow_view::photos_added(const open_option_list&) {
    on_photos_changed();
}

void flow_view::photos_removed(const open_option_list&) {
    on_photos_changed();
}

void flow_view::reload_selected_images() {
    rebuild_items();
}

void flow_view::reload_images(const open_option_list&) {
    rebuild_items();
}

void flow_view::update_visible_photos() {
    update_all_photos();
}

void flow_view::update_all_photos() {
    // Hidden, the view is not drawn: showing it makes its items again from the photos.
    if (!visible.value) return;
    for (flow_item* item : items()) {
        if (item->controls.slider) item->controls.update_from_photo(true, true, true);
        item->refresh();
    }
    redraw();
    present();
}

// Turns a window point into a point in the photo's full-size pixels. The first usable item under
// the point decides, and p is assigned only after the last null return.
stack_item_desc* flow_view::image_point_at(point& p, int read_mode, int& requested_size) {
    if (count() == 0 || !current_stack || !current_stack->has_selection()) return nullptr;
    for (flow_item* item : items()) {
        if (!usable(item) || !item->hit_test(p, false)) continue;
        stack_item_desc* photo = item->photo;
        if (!photo) return nullptr;
        const point local = item->window_to_local(p);
        // A size being read off this thread gives no point yet; the loupe asks again once it is read.
        if (!loupe_size_at_hand(photo, read_mode, requested_size)) return nullptr;
        // A photo of unknown size gives no point rather than a division by zero.
        if (item->frame.width <= 0 || photo->width <= 0 || photo->height <= 0) return nullptr;
        // One scale serves both axes, since fit_size keeps the proportions. A photo 4000 wide
        // shown 800 wide has scale 5, so the local point 120, 30 becomes 600, 150.
        const float scale = float(photo->width) / float(item->frame.width);
        p.x = int(std::floor(float(local.x) * scale));
        p.y = int(std::floor(float(local.y) * scale));
        return photo;
    }
    return nullptr;
}

}  // namespace kiv
