// The layer tree: construction, create and teardown, the child list, coordinates, selection, the
// visibility handler, and the redraw / compose / present chain.
#include "ui/layer.h"

#include "ui/compose_hold.h"
#include "ui/draw.h"
#include "ui/viewport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace kiv {

skin_desc::skin_desc() = default;
skin_desc::~skin_desc() = default;
button_desc::button_desc() = default;
button_desc::~button_desc() = default;

layer::layer() {
    blend_buffer.value = true;
    own_buffer.value = true;
    pan_horizontal.value = true;
    pan_vertical.value = true;
    anchor_left.value = true;
    anchor_top.value = true;
    frame_buttons_always_shown.value = true;
    alpha_hit_test.value = true;
    opaque.value = true;
    opacity.value = 100.0f;
    moving_opacity.value = 70.0f;
    hover_opacity.value = 100.0f;
    idle_opacity.value = 100.0f;
}

layer::~layer() {
    teardown();
}

// ---- Create and teardown -----------------------------------------------------------------------

void layer::create(layer* new_parent, int x, int y, int width, int height, const std::string& text, bool is_movable,
                   bool has_grip, bool is_selectable, bool has_close, bool has_info, bool has_minimize,
                   bool has_maximize, bool is_visible, bool draw_now) {
    // 1. Parent change.
    if (new_parent != parent) {
        if (parent) parent->remove_child(this);
        parent = nullptr;
        if (new_parent) new_parent->add_child(this);
    }
    // 2. Geometry.
    popover.value = false;
    modal.value = false;
    scroll_offset = point{};
    frame = rect{x, y, width, height};
    bounds = rect{0, 0, width, height};
    drag_area = rect{0, 0, width, height};
    // 3. Name, written without events.
    name.value = text;
    // 4 and 5. Style.
    movable.value = is_movable;
    resize_grip.value = has_grip;
    selectable.value = is_selectable;
    visible.value = is_visible;
    // Opacity needs no handler: `alpha_lookup` rebuilds its table when the opacity moved.
    if (!visibility_hooked_) {
        visible.after_change.add(funct<layer>(this, &layer::on_visibility_changed));
        visibility_hooked_ = true;
    }
    disabled.value = false;
    close_button.value = has_close;
    info_button.value = has_info;
    minimize_button.value = has_minimize;
    maximize_button.value = has_maximize;
    draw_children.value = auto_redraw.value = auto_present.value = true;
    pannable.value = false;
    pan_horizontal.value = pan_vertical.value = true;
    selection_container.value = tinted.value = flow_layout.value = flow_no_wrap.value = false;
    flow_one_per_row.value = bounded_move.value = false;
    move_bounds = rect{};
    hover_opacity.value = 100.0f;
    anchor_layout.value = false;
    idle_opacity.value = 40.0f;
    keep_aspect.value = stretch_width.value = stretch_height.value = false;
    anchor_left.value = true;
    anchor_right.value = false;
    anchor_top.value = true;
    anchor_bottom.value = false;
    hover_fade.value = pressed.value = selected.value = moving.value = resizing.value = false;
    // 6. Behaviours.
    if (interactive.value) hook_mouse_behaviour();
    if (keyboard_events.value && !keys_hooked_) {
        key_down.add(funct<layer>(this, &layer::on_nothing));
        key_up.add(funct<layer>(this, &layer::on_nothing));
        keys_hooked_ = true;
    }
    // 7. Buffer.
    free_pixels();
    buffer_width = width;
    buffer_height = height;
    const std::int64_t count = std::int64_t{width} * height;
    if (count >= 1 && !lazy_buffer.value && own_buffer.value) {
        pixels_borrowed = false;
        pixels = allocate_layer_buffer(count);
        tint_drawn = tint_mixed = false;
        // A refused allocation leaves the layer without buffer: it is skipped by drawing and hit
        // tests instead of being written through a null pointer. Only a refusal is reported: a
        // huge buffer that was granted is no shortage.
        if (!pixels) std::printf("error 10567: not enough memory\n");
    }
    // 8. Tooltip timer.
    if (tooltip_enabled.value && !hover_timer) hover_timer = std::make_unique<clock_stopwatch>();
    // 9.
    if (count > 0 && draw_now) {
        redraw();
        present();
    }
}

void layer::create_simple(layer* new_parent, int x, int y, int width, int height, const std::string& text,
                          bool draw_now) {
    create(new_parent, x, y, width, height, text, false, false, false, false, false, false, false, true, draw_now);
}

void layer::teardown() {
    if (visibility_hooked_) {
        visible.after_change.remove(funct<layer>(this, &layer::on_visibility_changed));
        visibility_hooked_ = false;
    }
    release_input();
    // No viewport may route an event to this layer again, whether or not it is still attached.
    viewport::forget_layer(this);
    interactive.value = false;
    keyboard_events.value = false;
    unhook_mouse_behaviour();
    if (keys_hooked_) {
        key_down.remove(funct<layer>(this, &layer::on_nothing));
        key_up.remove(funct<layer>(this, &layer::on_nothing));
        keys_hooked_ = false;
    }
    if (parent) parent->remove_child(this);
    parent = nullptr;
    clear_skin();
    free_pixels();
    own_alpha_table.reset();
    alpha_table_ready = false;
    hover_timer.reset();
    if (lazy_holder_of_) lazy_holder_of_->forget_lazy_holder(this);
    if (lazy_holders_) {
        for (layer* h : *lazy_holders_)
            if (h->lazy_holder_of_ == this) h->lazy_holder_of_ = nullptr;
        lazy_holders_.reset();
    }
    flow_ordered_ = false;
    if (children_) {
        for (layer* c : *children_)
            if (c->parent == this) c->parent = nullptr;
        children_.reset();
    }
}

void layer::free_pixels() {
    if (pixels && !pixels_borrowed) free_layer_buffer(pixels);
    pixels = nullptr;
    pixels_borrowed = false;
}

void layer::release_input() {
    // Only a hover on this layer or inside it is dropped: dropping another layer's hover would
    // keep that layer hovered for ever, as its leave event could no longer fire.
    if (viewport* v = find_viewport()) {
        for (layer* h = v->hovered_layer; h; h = h->parent)
            if (h == this) {
                v->hovered_layer = nullptr;
                break;
            }
    }
    mouse_state& m = mouse();
    if (m.captured == this) m.release_capture();
    if (m.previous_captured == this) m.previous_captured = nullptr;
    keyboard_state& k = keyboard();
    if (k.focused == this) k.focused = nullptr;
}

// ---- Child list --------------------------------------------------------------------------------

void layer::ensure_children() {
    if (!children_) children_ = std::make_unique<std::vector<layer*>>();
}

std::vector<layer*>& layer::children() {
    ensure_children();
    return *children_;
}

bool layer::has_visible_child() {
    ensure_children();
    return std::any_of(children_->begin(), children_->end(), [](layer* c) { return c->visible.value; });
}

int layer::visible_child_count() {
    ensure_children();
    return int(std::count_if(children_->begin(), children_->end(), [](layer* c) { return c->visible.value; }));
}

int layer::child_count() {
    ensure_children();
    return int(children_->size());
}

layer* layer::child_at(int index) {
    ensure_children();
    return children_->at(std::size_t(index));
}

void layer::add_child(layer* child) {
    ensure_children();
    flow_ordered_ = false;
    children_->push_back(child);
    child->parent = this;
}

void layer::insert_child_after(layer* after, layer* child) {
    ensure_children();
    auto it = std::find(children_->begin(), children_->end(), after);
    if (it == children_->end()) return;
    if (it + 1 == children_->end()) {
        add_child(child);
        return;
    }
    flow_ordered_ = false;
    children_->insert(it + 1, child);
    child->parent = this;
}

void layer::remove_child(layer* child) {
    ensure_children();
    auto it = std::find(children_->begin(), children_->end(), child);
    if (it != children_->end()) {
        // Those left keep their order.
        if (flow_ordered_ && flow_ordered_count_ == children_->size()) --flow_ordered_count_;
        children_->erase(it);
    }
    child->release_input();
    child->parent = nullptr;
}

void layer::remove_all_children() {
    while (child_count() > 0) remove_child(child_at(0));
}

void layer::remove_selected_children(bool delete_them) {
    ensure_children();
    std::vector<layer*> gone;
    auto keep = std::stable_partition(children_->begin(), children_->end(),
                                      [](layer* c) { return !c->selected.value; });
    gone.assign(keep, children_->end());
    if (flow_ordered_ && flow_ordered_count_ == children_->size()) flow_ordered_count_ -= gone.size();
    children_->erase(keep, children_->end());
    for (layer* c : gone) {
        c->release_input();
        if (delete_them) {
            c->parent = nullptr;  // already out of the list; its teardown must not look for it
            delete c;
        }
    }
}

void layer::bring_child_to_front(layer* child) {
    ensure_children();
    auto it = std::find(children_->begin(), children_->end(), child);
    if (it == children_->end()) return;
    flow_ordered_ = false;
    children_->erase(it);
    children_->push_back(child);
}

int layer::index_of_child(layer* child) {
    ensure_children();
    auto it = std::find(children_->begin(), children_->end(), child);
    return it == children_->end() ? -1 : int(it - children_->begin());
}

// ---- Coordinates -------------------------------------------------------------------------------

viewport* layer::find_viewport() {
    for (layer* l = this; l; l = l->parent)
        if (l->owning_viewport) return l->owning_viewport;
    return nullptr;
}

point layer::window_to_local(point p) const {
    for (const layer* l = this; l; l = l->parent) p.x -= l->frame.x, p.y -= l->frame.y;
    return p;
}

rect layer::local_to_window_rect(const rect& r) const {
    rect out = r;
    for (const layer* l = this; l; l = l->parent) out.x += l->frame.x, out.y += l->frame.y;
    return out;
}

rect layer::window_rect_to_local(const rect& r) const {
    rect out = r;
    for (const layer* l = this; l; l = l->parent) out.x -= l->frame.x, out.y -= l->frame.y;
    return out;
}

rect layer::window_rect() const {
    return local_to_window_rect(bounds);
}

bool layer::hit_test(point window_point, bool alpha) {
    point p = window_to_local(window_point);
    if (p.x < 0 || p.y < 0 || p.x >= frame.width || p.y >= frame.height) return false;
    if (pixels && alpha) return alpha_at(this, p);
    return true;
}

bool layer::is_within_parent() {
    if (!parent) return true;
    if (std::int64_t{parent->bounds.width} + parent->bounds.height < 1) return false;
    if (std::int64_t{frame.width} + frame.height < 1) return false;
    return !rect::disjoint(frame, parent->bounds);
}

// ---- Selection ---------------------------------------------------------------------------------

void layer::set_selected(layer* l, bool value) {
    l->selected.set(value);
    l->redraw();
    l->present();
    if (l->parent && l->parent->popover.value && l->parent->visible.value) l->parent->visible.set(false);
    event& e = value ? l->became_selected : l->became_deselected;
    if (!e.blocked) l->selection_flipped();
    e.fire();
}

void layer::deselect_all_children() {
    const bool r = auto_redraw.value, p = auto_present.value;
    auto_redraw.value = auto_present.value = false;
    ensure_children();
    std::vector<layer*> list = *children_;
    for (layer* c : list) set_selected(c, false);
    auto_redraw.value = r;
    auto_present.value = p;
    redraw();
    present();
}

void layer::select_next_child() {
    ensure_children();
    auto& list = *children_;
    auto it = std::find_if(list.begin(), list.end(), [](layer* c) { return c->selected.value; });
    if (it == list.end() || it + 1 == list.end()) return;
    layer* next = *(it + 1);
    deselect_all_children();
    set_selected(next, true);
    selection_changed.fire();
    end_press();
}

void layer::select_previous_child() {
    ensure_children();
    auto& list = *children_;
    auto it = std::find_if(list.begin(), list.end(), [](layer* c) { return c->selected.value; });
    if (it == list.end()) return;
    layer* previous = it == list.begin() ? *it : *(it - 1);
    deselect_all_children();
    set_selected(previous, true);
    selection_changed.fire();
    end_press();
}

void layer::select_children_in_rect(const rect& r, bool deselect_outside, bool toggle) {
    if (!children_ || children_->empty() || single_selection.value) return;
    const bool ar = auto_redraw.value, ap = auto_present.value;
    auto_redraw.value = auto_present.value = false;
    std::vector<layer*> list = *children_;
    for (layer* c : list) {
        if (c->is_within_parent() && !rect::disjoint(c->frame, r))
            set_selected(c, toggle ? !c->selected_before_band : true);
        else if (deselect_outside)
            set_selected(c, false);
        else if (toggle)
            set_selected(c, c->selected_before_band);
    }
    auto_redraw.value = ar;
    auto_present.value = ap;
}

void layer::remember_child_selection() {
    ensure_children();
    for (layer* c : *children_) c->selected_before_band = c->selected.value;
}

void layer::set_autoresize(bool sw, bool sh, bool left, bool top, bool right, bool bottom) {
    stretch_width.set(sw);
    stretch_height.set(sh);
    anchor_left.set(left);
    anchor_top.set(top);
    anchor_right.set(right);
    anchor_bottom.set(bottom);
}

void layer::show_centered(bool vertical) {
    if (parent) {
        point at{(parent->frame.width - frame.width) / 2, frame.y};
        if (vertical)
            at.y = (parent->frame.height - frame.height) / 2;
        else if (at.y > 0)
            at.y = 0;
        frame.x = at.x;
        frame.y = at.y;
    }
    visible.set(true);
    redraw();
    present();
}

// ---- Visibility and opacity --------------------------------------------------------------------

void layer::on_visibility_changed() {
    viewport* v = find_viewport();
    if (!v) return;
    // A layer that hides takes the hover inside it along: the hovered layer hears that the
    // pointer left (its tooltip goes with it), and the next move finds what lies under it now.
    if (!visible.value)
        for (layer* h = v->hovered_layer; h; h = h->parent)
            if (h == this) {
                layer* left = v->hovered_layer;
                v->hovered_layer = nullptr;
                left->mouse_leave.fire();
                break;
            }
    if (modal.value) {
        if (visible.value) {
            v->raise_layer(this);
            v->push_modal(this);
        } else {
            v->pop_modal(this);
        }
    } else if (popover.value) {
        if (visible.value) {
            press_in_popover = false;
            v->raise_layer(this);
            v->set_open_popover(this);
        } else if (v->open_popover == this) {
            v->clear_open_popover();
        }
    } else {
        return;
    }
    redraw();
    present();
}

void layer::on_opacity_changed() {
    const float o = opacity.value;
    if (o == 100.0f) {
        own_alpha_table.reset();
    } else {
        if (!own_alpha_table) own_alpha_table = std::make_unique<std::array<std::uint8_t, 256>>();
        const long oi = long(o);
        for (int i = 0; i < 256; ++i) (*own_alpha_table)[i] = std::uint8_t(std::clamp(i * oi / 100, 0L, 255L));
    }
    alpha_table_opacity = o;
    alpha_table_ready = true;
}

bool layer::tint_out_of_date() const {
    const bool tint = selection_tint.value && selectable.value && selected.value;
    if (!tint && !tint_drawn && !tint_mixed) return false;
    return tint_mixed || tint != tint_drawn || (tint && !(selection_color == tint_colour_drawn));
}

const std::uint8_t* layer::alpha_lookup() {
    // Keyed by the opacity it was built for, so a value written without `set` is honoured too.
    if (!alpha_table_ready || alpha_table_opacity != opacity.value) on_opacity_changed();
    return own_alpha_table ? own_alpha_table->data() : identity_alpha_table();
}

// ---- Redraw, compose, present ------------------------------------------------------------------

namespace {
std::vector<layer*> held_layers;
}  // namespace

void hold_composition(const std::vector<layer*>& layers) {
    held_layers = layers;
}

void release_composition() {
    held_layers.clear();
}

void hold_composition_also(const std::vector<layer*>& layers) {
    held_layers.insert(held_layers.end(), layers.begin(), layers.end());
}

void release_composition_of(const std::vector<layer*>& layers) {
    for (layer* l : layers) {
        auto at = std::find(held_layers.begin(), held_layers.end(), l);
        if (at != held_layers.end()) held_layers.erase(at);
    }
}

bool composition_held(const layer* l) {
    return !held_layers.empty() && std::find(held_layers.begin(), held_layers.end(), l) != held_layers.end();
}

void layer::redraw() {
    if (auto_redraw.value) redraw_rect(window_rect());
}

void layer::redraw_rect(const rect& r) {
    if (!auto_redraw.value || composition_held(this)) return;
    compose_rect(r);
    if (parent) parent->redraw_rect(r);
}

void layer::redraw_deep() {
    if (auto_redraw.value) redraw_rect_deep(window_rect());
}

void layer::redraw_rect_deep(const rect& r) {
    if (!auto_redraw.value) return;
    if (children_) {
        std::vector<layer*> list = *children_;
        for (layer* c : list) c->redraw_rect_deep(r);
    }
    compose_rect(r);
}

void layer::refresh() {
    if (auto_redraw.value) compose_rect(window_rect());
}

void layer::present() {
    if (auto_present.value) present_rect(window_rect());
}

void layer::present_rect(const rect& r) {
    if (!auto_present.value) return;
    if (parent)
        parent->present_rect(r);
    else if (owning_viewport)
        owning_viewport->present_rect(r);
}

namespace {

bool lazy_own(layer* l) {
    return l->lazy_buffer.value && l->own_buffer.value && !l->pixels_borrowed;
}

void release_lazy(layer* l) {
    l->fire_buffer_released();
    buffer_pool::give_back(std::int64_t{l->buffer_width} * l->buffer_height, l->pixels);
    l->pixels = nullptr;
}

// Where child `k` lands in `p` for the window rectangle `r`: `q` in p's coordinates, `s` in k's.
// Only the part within p's bounds: a child cut at the top or left of them (a scrolled grid's top
// row) and asked for by its own whole rectangle shows its part below or right of the cut there,
// not its first rows.
bool child_areas(const rect& r, layer* k, layer* p, rect& q, rect& s) {
    rect in_frame;
    if (!clip_rect(p->window_rect_to_local(r), k->frame, in_frame)) return false;
    if (!clip_rect(in_frame, p->bounds, q)) return false;
    s = rect{q.x + k->bounds.x - k->frame.x, q.y + k->bounds.y - k->frame.y, q.width, q.height};
    return true;
}

bool needs_refresh(layer* k) {
    return (lazy_own(k) && !k->pixels) || k->tint_out_of_date();
}

// The rule by which a child out of its parent's bounds gives its lazily lent buffer back.
bool leaves_lazy_buffer(layer* k) {
    return k->visible.value && k->opacity.value > 0 && !k->is_within_parent() && lazy_own(k) && k->pixels &&
           k->auto_redraw.value;
}

void draw_child(const rect& r, layer* k, layer* p) {
    if (!k->visible.value || !(k->opacity.value > 0)) return;
    if (k->is_within_parent()) {
        rect q, s;
        bool meets = child_areas(r, k, p, q, s);
        // A child that has its pixels is composed again only where the parent shows it: a grid's
        // selected item, tinted on each compose, was otherwise drawn again for every other item
        // the grid redrew, each thumbnail that arrived and each step's two items alike.
        if (needs_refresh(k) && (!k->pixels || meets)) {
            k->refresh();
            meets = child_areas(r, k, p, q, s);
        }
        if (!meets) return;
        if (k->pixels && k->blend_buffer.value)
            blend_layer_into(q, k, s, p);
        else if (s.width > 0 && s.height > 0)
            k->draw_content(s, p, q);
    } else if (lazy_own(k) && k->pixels && k->auto_redraw.value) {
        release_lazy(k);
    }
}

// A child drawn over the plain background fill that covers most of the composed area: its
// rectangle is filled and blended in one pass (the fill there is not written first), so a
// window-sized child, a scrolled view's content, costs one pass per level instead of two. Only
// when no child before it in the drawing order touches that rectangle, so the order of writes
// there is unchanged.
// Only children from `first` up to `last` can be inside p's bounds: the others can neither cover
// nor touch the area, which lies within the bounds.
layer* covering_child(const rect& r, const rect& local, layer* p, rect& q, rect& s, std::size_t first,
                      std::size_t last) {
    const std::vector<layer*>& list = p->children();
    last = std::min(last, list.size());
    for (std::size_t i = first; i < last; ++i) {
        layer* k = list[i];
        if (!k->visible.value || !(k->opacity.value >= 100.0f) || !k->blend_buffer.value) continue;
        if (!k->pixels || needs_refresh(k) || !k->is_within_parent()) continue;
        if (!child_areas(r, k, p, q, s) || s.width != q.width || s.height != q.height) continue;
        if (std::int64_t{q.width} * q.height * 2 < std::int64_t{local.width} * local.height) continue;
        rect cut;
        if (!clip_rect(q, local, cut) || !cut.equal(q)) continue;
        for (std::size_t j = first; j < i; ++j) {
            layer* e = list[j];
            if (e->visible.value && clip_rect(e->frame, q, cut)) return nullptr;
        }
        return k;
    }
    return nullptr;
}

std::atomic<bool> leaving_out_covered{true};

bool draws_in(layer* k) {
    return k->visible.value && k->opacity.value > 0 && k->is_within_parent();
}

// A child whose drawing is a plain blend of the pixels it holds, with nothing to compose first.
bool blended_as_is(layer* k) {
    return k->pixels && k->blend_buffer.value && !needs_refresh(k);
}

// The parts of `a` outside `hole`, which lies within it: the rows above and below the hole, and
// beside it the columns left and right of it. Some may be empty.
std::array<rect, 4> around(const rect& a, const rect& hole) {
    const int a_right = a.x + a.width, a_bottom = a.y + a.height;
    const int h_right = hole.x + hole.width, h_bottom = hole.y + hole.height;
    return {rect{a.x, a.y, a.width, hole.y - a.y}, rect{a.x, h_bottom, a.width, a_bottom - h_bottom},
            rect{a.x, hole.y, hole.x - a.x, hole.height}, rect{h_right, hole.y, a_right - h_right, hole.height}};
}

// The topmost child of `p` claiming an opaque part within `local` (the composed area in p's
// coordinates), with that part as `hole`, when every child drawn before it that meets the hole
// is a plain blend of its pixels. A blend never makes a pixel of nonzero alpha transparent, so
// over p's fill, of nonzero alpha, the hole holds only such pixels whatever those children show
// there: what the claiming child leaves in it is what it leaves over the fill alone.
layer* opaque_child(const rect& local, layer* p, std::size_t first, std::size_t last, rect& hole) {
    const std::vector<layer*>& list = p->children();
    last = std::min(last, list.size());
    for (std::size_t i = last; i-- > first;) {
        layer* k = list[i];
        rect part, mine;
        // The claim first: nearly every child claims nothing, and says so at once.
        if (!k->opaque_part(part) || !draws_in(k) || needs_refresh(k) || !clip_rect(part, k->frame, mine) ||
            !clip_rect(mine, local, hole))
            continue;
        for (std::size_t j = first; j < i; ++j) {
            layer* e = list[j];
            rect cut;
            if (draws_in(e) && clip_rect(e->frame, hole, cut) && !blended_as_is(e)) return nullptr;
        }
        return k;
    }
    return nullptr;
}

}  // namespace

void allow_leaving_out_covered(bool allowed) {
    leaving_out_covered.store(allowed, std::memory_order_relaxed);
}

bool layer::opaque_part(rect&) {
    return false;
}

void layer::draw_content_over_colour(const rect& source, layer* target, const rect& target_rect, colour under) {
    blend_layer_over_colour(target_rect, nullptr, rect{}, under, target);
    draw_content(source, target, target_rect);
}

void layer::compose_rect(const rect& r) {
    if (!auto_redraw.value || composition_held(this)) return;
    if (lazy_own(this)) {
        if (!is_within_parent()) {
            if (pixels) release_lazy(this);
            return;
        }
        if (!pixels) {
            pixels = buffer_pool::take(std::int64_t{buffer_width} * buffer_height, !fills_acquired_buffer());
            if (pixels) {
                // What a lent buffer holds outside the area composed now is not known.
                tint_mixed = true;
                if (parent && parent->children_stay_in_flow) parent->note_lazy_holder(this);
                if (!buffer_acquired.blocked) buffer_lent();
                buffer_acquired.fire();
            }
        }
    }
    if (!pixels) return;
    before_draw.fire();
    std::size_t first = 0, last = children_ ? children_->size() : 0;
    if (draw_children.value && children_ && children_run(first, last)) release_holders_out_of_view();
    rect local, q, s;
    layer* cover = nullptr;
    if (opaque.value && own_buffer.value && draw_children.value && children_ &&
        clip_rect(window_rect_to_local(r), bounds, local))
        cover = covering_child(r, local, this, q, s, first, last);
    const colour under = selected.value && !selection_tint.value ? selection_color : background_color;
    // A child's opaque part over this layer's fill of nonzero alpha: what lies under it is left
    // out, and the child draws it over the fill alone. Only where the composed area lies within
    // the bounds and the buffer, so that each child's parts around it are those of the whole.
    const rect asked = window_rect_to_local(r);
    rect hole, inside;
    layer* over = nullptr;
    if (leaving_out_covered.load(std::memory_order_relaxed) && opaque.value && own_buffer.value &&
        draw_children.value && children_ && under.a > 0 && clip_rect(asked, bounds, inside) && inside.equal(asked) &&
        clip_rect(asked, rect{0, 0, buffer_width, buffer_height}, inside) && inside.equal(asked))
        over = opaque_child(asked, this, first, last, hole);
    if (over == cover) over = nullptr;
    const point to_window{r.x - asked.x, r.y - asked.y};
    // The child's parts outside the hole, as the whole compose would draw them.
    auto draw_around = [&](layer* c, bool as_cover) {
        for (const rect& a : around(asked, hole)) {
            if (a.width < 1 || a.height < 1) continue;
            const rect w{a.x + to_window.x, a.y + to_window.y, a.width, a.height};
            rect aq, as;
            if (!as_cover)
                draw_child(w, c, this);
            else if (child_areas(w, c, this, aq, as))
                blend_layer_over_colour(aq, c, as, under, this);
        }
    };
    // Children by position in the live list rather than over a copy: a child's drawing may add or
    // remove children, and a copy made every compose of a grid cost a copy of all its items.
    // False when a child's drawing changed what leaving out the hole rests on, before `over`
    // drew it: the caller then composes the whole area again without a hole.
    auto draw_run = [&](layer* over) {
        bool under_over = over != nullptr;
        // The run's end moves with children added or removed on the way, as the list's end does.
        const std::size_t listed = children_->size();
        for (std::size_t i = first; i + listed < last + children_->size(); ++i) {
            layer* c = (*children_)[i];
            rect cut, part;
            if (under_over && c == over) {
                if (needs_refresh(c) || !c->opaque_part(part) || !clip_rect(part, hole, cut) || !cut.equal(hole))
                    return false;
                draw_around(c, false);
                const rect from{hole.x + c->bounds.x - c->frame.x, hole.y + c->bounds.y - c->frame.y, hole.width,
                                hole.height};
                if (c->pixels && c->blend_buffer.value)
                    blend_layer_over_colour(hole, c, from, under, this);
                else
                    c->draw_content_over_colour(from, this, hole, under);
                under_over = false;
            } else if (under_over && draws_in(c) && clip_rect(c->frame, hole, cut)) {
                if (!blended_as_is(c)) return false;
                draw_around(c, c == cover);
            } else if (c == cover) {
                blend_layer_over_colour(q, c, s, under, this);
            } else {
                draw_child(r, c, this);
            }
            // A child that may hold a lazy buffer is listed, so that it is found once it leaves.
            if (children_stay_in_flow && i < children_->size() && (*children_)[i] == c && c->pixels &&
                c->lazy_holder_of_ != this && lazy_own(c))
                note_lazy_holder(c);
        }
        return !under_over;
    };
    auto fill_and_draw = [&](layer* over) {
        if (cover) {
            // The fill around the child's rectangle: the bands above, below, left and right of it.
            fill_rect(rect{local.x, local.y, local.width, q.y - local.y}, this);
            fill_rect(rect{local.x, q.y + q.height, local.width, local.y + local.height - q.y - q.height}, this);
            fill_rect(rect{local.x, q.y, q.x - local.x, q.height}, this);
            fill_rect(rect{q.x + q.width, q.y, local.x + local.width - q.x - q.width, q.height}, this);
            return draw_run(over);
        }
        if (over) {
            // The hole is written whole by `over`, without reading it: only the fill around it.
            for (const rect& a : around(asked, hole)) fill_rect(a, this);
            return draw_run(over);
        }
        draw_background(r);
        return !(draw_children.value && children_) || draw_run(over);
    };
    if (!fill_and_draw(over)) fill_and_draw(nullptr);
    draw_frame_buttons(bounds);
    // Only the area drawn now is tinted: the rest keeps the tint it has, so a part composed again
    // (a control of the item redrawn) is not tinted twice, and the buffer can be blended as it is.
    const bool tint = selection_tint.value && selectable.value && selected.value;
    rect drawn_area, whole;
    if (clip_rect(asked, bounds, drawn_area) && clip_rect(drawn_area, rect{0, 0, buffer_width, buffer_height}, drawn_area)) {
        if (tint) tint_with(selection_color, this, drawn_area);
        if (clip_rect(bounds, rect{0, 0, buffer_width, buffer_height}, whole) && whole.equal(drawn_area)) {
            tint_drawn = tint;
            tint_colour_drawn = selection_color;
            tint_mixed = false;
        } else if (tint != tint_drawn || (tint && !(selection_color == tint_colour_drawn))) {
            tint_mixed = true;
        }
    }
    drawn.fire();
    draw_finished.fire();
}

void layer::draw_background(const rect& r) {
    rect local;
    if (!clip_rect(window_rect_to_local(r), bounds, local)) return;
    if (opaque.value)
        fill_rect(local, this);
    else if (skin_kind > 0)
        draw_skin(local);
}

void layer::draw_frame_buttons(const rect&) {
    if (!frame_buttons) return;
    auto one = [this](bool flag, layer* d) {
        if (flag && d && d->visible.value) blend_layer_into(d->frame, d, d->bounds, this);
    };
    one(close_button.value, frame_buttons->close.get());
    one(minimize_button.value, frame_buttons->minimize.get());
    one(maximize_button.value, frame_buttons->maximize.get());
    one(resize_grip.value, frame_buttons->resize_grip.get());
    one(info_button.value, frame_buttons->info.get());
}

void layer::draw_content(const rect&, layer*, const rect&) {}

void layer::buffer_lent() {}

void layer::buffer_taken_back() {}

void layer::selection_flipped() {}

void layer::fire_buffer_released() {
    if (!buffer_released.blocked) buffer_taken_back();
    buffer_released.fire();
}

bool layer::fills_acquired_buffer() const { return false; }

// ---- The run of children inside the bounds ------------------------------------------------------

void layer::check_flow_order() {
    flow_ordered_ = false;
    if (!children_) return;
    const std::vector<layer*>& list = *children_;
    // Both edges must follow the list order: then "ends before the bounds" holds for a first
    // part of the list and "starts after them" for a last part, whatever the bounds.
    auto ordered = [&list](auto low, auto high) {
        for (std::size_t i = 1; i < list.size(); ++i)
            if (low(list[i]->frame) < low(list[i - 1]->frame) || high(list[i]->frame) < high(list[i - 1]->frame))
                return false;
        return true;
    };
    if (ordered([](const rect& f) { return std::int64_t{f.y}; }, [](const rect& f) { return f.bottom(); }))
        flow_ordered_rows_ = true;
    else if (ordered([](const rect& f) { return std::int64_t{f.x}; }, [](const rect& f) { return f.right(); }))
        flow_ordered_rows_ = false;
    else
        return;
    flow_ordered_ = true;
    flow_ordered_count_ = list.size();
}

bool layer::children_run(std::size_t& first, std::size_t& last) const {
    if (!children_stay_in_flow || !flow_ordered_ || !children_ || flow_ordered_count_ != children_->size())
        return false;
    const std::vector<layer*>& list = *children_;
    const rect& b = bounds;
    const bool rows = flow_ordered_rows_;
    // Exactly the children `is_within_parent` finds disjoint from the bounds along that axis.
    const auto begin = std::partition_point(list.begin(), list.end(), [&](const layer* c) {
        return rows ? c->frame.bottom() < b.y : c->frame.right() < b.x;
    });
    const auto end = std::partition_point(begin, list.end(), [&](const layer* c) {
        return !(rows ? c->frame.y > b.bottom() : c->frame.x > b.right());
    });
    first = std::size_t(begin - list.begin());
    last = std::size_t(end - list.begin());
    return true;
}

void layer::note_lazy_holder(layer* child) {
    if (child->lazy_holder_of_ == this) return;
    if (child->lazy_holder_of_) child->lazy_holder_of_->forget_lazy_holder(child);
    if (!lazy_holders_) lazy_holders_ = std::make_unique<std::vector<layer*>>();
    lazy_holders_->push_back(child);
    child->lazy_holder_of_ = this;
}

void layer::forget_lazy_holder(layer* child) {
    if (lazy_holders_) {
        auto it = std::find(lazy_holders_->begin(), lazy_holders_->end(), child);
        if (it != lazy_holders_->end()) lazy_holders_->erase(it);
    }
    if (child->lazy_holder_of_ == this) child->lazy_holder_of_ = nullptr;
}

void layer::release_holders_out_of_view() {
    if (!lazy_holders_) return;
    // By position in the live list: a release runs the child's handlers, which may change it.
    std::vector<layer*>& list = *lazy_holders_;
    for (std::size_t i = 0; i < list.size();) {
        layer* h = list[i];
        const bool holds = h->parent == this && h->pixels;
        const bool leaves = holds && leaves_lazy_buffer(h);
        if (holds && !leaves) {
            ++i;
            continue;
        }
        list.erase(list.begin() + std::ptrdiff_t(i));
        h->lazy_holder_of_ = nullptr;
        if (leaves) release_lazy(h);
    }
}

void layer::fill_rect(const rect& r, layer* l) {
    if (!l->own_buffer.value || !l->pixels) return;
    rect c;
    if (!clip_rect(r, rect{0, 0, l->buffer_width, l->buffer_height}, c)) return;
    const colour k = l->selected.value && !l->selection_tint.value ? l->selection_color : l->background_color;
    const std::uint8_t px[4] = {k.r, k.g, k.b, k.a};
    std::uint8_t* first = l->pixel(c.x, c.y);
    for (int j = 0; j < c.width; ++j) std::memcpy(first + 4 * j, px, 4);
    for (int i = 1; i < c.height; ++i) std::memcpy(l->pixel(c.x, c.y + i), first, std::size_t(c.width) * 4);
}

void layer::fill_rgb(colour k, layer* l) {
    if (!l->pixels) return;
    const std::int64_t n = std::int64_t{l->buffer_width} * l->buffer_height;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint8_t* p = l->pixels + i * 4;
        p[0] = k.r, p[1] = k.g, p[2] = k.b;
    }
}

void layer::blit_scaled(layer* s, const rect& u, layer* d, const rect& v, bool mark_white, bool mark_black) {
    if (!d->pixels || v.width <= 0 || v.height <= 0) return;
    rect area;
    if (!clip_rect(v, rect{0, 0, d->buffer_width, d->buffer_height}, area)) return;
    const double fx = double(u.width) / v.width, fy = double(u.height) / v.height;
    const colour bg = s->background_color;
    for (int ty = area.y; ty < area.y + area.height; ++ty) {
        const std::int64_t sy = std::int64_t{u.y} + std::int64_t(fy * (ty - v.y));
        std::uint8_t* dp = d->pixel(area.x, ty);
        for (int tx = area.x; tx < area.x + area.width; ++tx, dp += 4) {
            const std::int64_t sx = std::int64_t{u.x} + std::int64_t(fx * (tx - v.x));
            const std::uint8_t* sp = nullptr;
            if (s->pixels && sx >= 0 && sy >= 0 && sx < s->buffer_width && sy < s->buffer_height) {
                sp = s->pixel(int(sx), int(sy));
                if (sp[3] == 0) sp = nullptr;
            }
            if (sp)
                std::memcpy(dp, sp, 4);
            else
                dp[0] = bg.r, dp[1] = bg.g, dp[2] = bg.b, dp[3] = bg.a;
            if (mark_white && dp[0] == 255 && dp[1] == 255 && dp[2] == 255)
                dp[1] = dp[2] = 0;
            else if (mark_black && dp[0] == 0 && dp[1] == 0 && dp[2] == 0)
                dp[2] = 255;
        }
    }
}

void layer::draw_frame(const rect& r, int thickness, colour c) {
    kiv::draw_frame(r, thickness, this, c);
}

void layer::draw_outline(const rect& r) {
    // Four nested outlines fading outwards-in, translucent so what lies below still shows.
    for (int k = 0; k < 4; ++k) {
        colour c{255, 255, 255, std::uint8_t(160 - 30 * k)};
        kiv::draw_frame(rect{r.x + k, r.y + k, r.width - 2 * k, r.height - 2 * k}, 1, this, c);
    }
}

}  // namespace kiv
