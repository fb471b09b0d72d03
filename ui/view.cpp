#include "ui/view.h"

#include "ui/draw.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kiv {

// ---- Window ------------------------------------------------------------------------------------

window::window() { skin_kind_setting.value = 9; }

window::~window() { layer::teardown(); }

void window::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                    bool grip, bool close, bool info, bool minimize, bool maximize, bool draw_now,
                    const std::string& skin_folder) {
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(parent_layer, x, y, width, height, name_text, true, grip, false, close, info, minimize, maximize,
                  true, false);
    raise_on_press.value = true;
    min_size = point{100, 100};
    if (!skin_folder.empty()) {
        if (skin_kind_setting.value == 9)
            set_nine_slice_skin(skin_folder + "/window/square_no_title", false, false, false);
        else if (skin_kind_setting.value == 1)
            set_image_skin(skin_folder, false, false);
    }
    if (draw_now) {
        redraw();
        present();
    }
}

// ---- Scrolling in place ------------------------------------------------------------------------

namespace {

bool inside(const rect& r, const rect& area) {
    rect cut;
    return clip_rect(r, area, cut) && cut.equal(r);
}

// The parts of `outer` not in `inner`, which lies inside it: bands above, below, left and right.
int bands_around(const rect& outer, const rect& inner, rect out[4]) {
    const rect all[4] = {
        {outer.x, outer.y, outer.width, inner.y - outer.y},
        {outer.x, inner.y + inner.height, outer.width, outer.y + outer.height - inner.y - inner.height},
        {outer.x, inner.y, inner.x - outer.x, inner.height},
        {inner.x + inner.width, inner.y, outer.x + outer.width - inner.x - inner.width, inner.height},
    };
    int n = 0;
    for (const rect& b : all)
        if (b.width > 0 && b.height > 0) out[n++] = b;
    return n;
}

// True when the background `l` draws under its children is one colour throughout: the fill of
// an opaque layer, or a one-picture skin whose picture is of one colour (the grid's is), which
// every stretch copies as it is.
bool plain_background(layer* l) {
    if (l->opaque.value) return true;
    if (l->skin_kind != 1 || !l->skin_parts || l->smooth_skin_scaling || l->selected_image || l->hover_image)
        return false;
    const layer* c = l->skin_parts->center.get();
    if (!c || !c->pixels || c->buffer_width < 1 || c->buffer_height < 1) return false;
    const std::int64_t n = std::int64_t{c->buffer_width} * c->buffer_height;
    // A large picture is not worth reading on every step.
    if (n > 4096) return false;
    for (std::int64_t i = 1; i < n; ++i)
        if (std::memcmp(c->pixels, c->pixels + i * 4, 4) != 0) return false;
    return true;
}

// True when `l` draws the window rectangle `r` (inside its buffer) as a plain fill with its
// children over it and nothing else: no skin, frame buttons, tint or drawing handlers, so moved
// children mean moved pixels.
bool plain_container(layer* l, const rect& r) {
    if (!l->pixels || !l->own_buffer.value || !l->auto_redraw.value || !l->draw_children.value ||
        !plain_background(l) || l->frame_buttons)
        return false;
    if (l->selection_tint.value && l->selectable.value && l->selected.value) return false;
    if (l->before_draw.count() || l->drawn.count() || l->draw_finished.count()) return false;
    return inside(l->window_rect_to_local(r), rect{0, 0, l->buffer_width, l->buffer_height}) &&
           inside(l->window_rect_to_local(r), l->bounds);
}

// True when `p` shows the window rectangle `r` as a pixel-by-pixel function of its child `k`'s
// pixels there: a plain container where `k` covers `r` and no other visible child touches it.
bool shows_child_alone(layer* p, layer* k, const rect& r) {
    if (!plain_container(p, r)) return false;
    if (!k->visible.value || !(k->opacity.value > 0) || !k->blend_buffer.value || !k->pixels) return false;
    const rect local = p->window_rect_to_local(r);
    if (!inside(local, k->frame)) return false;
    rect cut;
    for (layer* c : p->children())
        if (c != k && c->visible.value && clip_rect(c->frame, local, cut)) return false;
    return true;
}

}  // namespace

bool view::scroll_in_place(point d) {
    const rect area = content.window_rect();
    // Only a move smaller than the content, of a content wholly in sight in each ancestor: a
    // part out of sight would keep pixels nobody recomposes.
    if ((d.x == 0 && d.y == 0) || std::abs(d.x) >= area.width || std::abs(d.y) >= area.height) return false;
    if (!plain_container(&content, area)) return false;
    for (layer* a = this; a; a = a->parent)
        if (!inside(area, a->window_rect())) return false;
    const rect kept{area.x + std::max(d.x, 0), area.y + std::max(d.y, 0), area.width - std::abs(d.x),
                    area.height - std::abs(d.y)};
    rect fresh[4];
    const int n = bands_around(area, kept, fresh);
    layer* below = &content;
    shift_pixels(below, below->window_rect_to_local(area), d);
    for (int i = 0; i < n; ++i) below->compose_rect(fresh[i]);
    layer* l = below->parent;
    for (; l && shows_child_alone(l, below, area); below = l, l = l->parent) {
        shift_pixels(l, l->window_rect_to_local(area), d);
        for (int i = 0; i < n; ++i) l->compose_rect(fresh[i]);
    }
    // The first ancestor that draws more there composes the whole area, and those above it.
    if (l) l->redraw_rect(area);
    // The view around the content: its bars and corner.
    rect around[4];
    const int m = bands_around(window_rect(), area, around);
    for (int i = 0; i < m; ++i) redraw_rect(around[i]);
    return true;
}

// ---- View --------------------------------------------------------------------------------------

view::view() { scrollbar_thickness.value = 7; }

view::~view() { view::teardown(); }

void view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                  bool draw_now, const std::string& skin_folder) {
    background_color = colour{0, 0, 0, 0};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false,
                  true, false);
    anchor_layout.value = true;
    const int t = scrollbar_thickness.value, w = width, h = height;
    const bool hide_h = hide_horizontal_scrollbar.value, hide_v = hide_vertical_scrollbar.value;

    const bool wheels = use_wheels.value;
    if (wheels) {
        vertical_wheel.create(this, 0, 0, 16, 67, "wheel_vert", false, skin_folder + "/scrollbar/vertical/wheel");
        vertical_wheel.set_autoresize(false, false, false, true, true, false);
        horizontal_wheel.create(this, 0, 0, 67, 16, "wheel_hori", false,
                                skin_folder + "/scrollbar/horizontal/wheel");
        horizontal_wheel.set_autoresize(false, false, true, false, false, true);
        vertical_wheel.move_to(point{w - (t - 16) / 2 - 16, 0}, false, false);
        horizontal_wheel.move_to(point{0, h - (t - 16) / 2 - 16}, false, false);
        vertical_wheel.visible.value = !hide_v;
        horizontal_wheel.visible.value = !hide_h;
    }
    for (scrollbar* b : {&horizontal_bar, &vertical_bar}) {
        b->has_buttons.value = true;
        b->spacer_size.value = 4;
        b->back_size.value = 15;
        b->next_size.value = 15;
    }
    rect hr, vr;
    if (wheels) {
        hr.width = w - (hide_v ? t : 2 * t) - horizontal_wheel.frame.width - horizontal_wheel.frame.x;
        hr.height = t;
        vr.width = t;
        vr.height = h - vertical_wheel.frame.height - vertical_wheel.frame.y - (hide_h ? 0 : t);
        hr.x = horizontal_wheel.frame.x + horizontal_wheel.frame.width;
        vr.y = vertical_wheel.frame.y + vertical_wheel.frame.height;
    } else {
        hr.width = hide_v ? w : w - t;
        hr.height = t;
        vr.width = t;
        vr.height = hide_h ? h : h - t;
    }
    hr.y = h - hr.height;
    vr.x = w - vr.width;
    horizontal_bar.create(this, hr.x, hr.y, hr.width, hr.height, "horizontal_scrollbar", false,
                          skin_folder.empty() ? "" : skin_folder + "/scrollbar/horizontal", 0, 0, float(w - t),
                          float(w));
    horizontal_bar.set_autoresize(true, false, true, false, true, true);
    vertical_bar.create(this, vr.x, vr.y, vr.width, vr.height, "vertical_scrollbar", false,
                        skin_folder.empty() ? "" : skin_folder + "/scrollbar/vertical", 0, 0, float(h - t),
                        float(h));
    vertical_bar.set_autoresize(false, true, false, true, true, true);
    horizontal_bar.visible.value = !hide_h;
    vertical_bar.visible.value = !hide_v;
    horizontal_bar.refresh();
    vertical_bar.refresh();

    content.interactive.value = true;
    content.keyboard_events.value = true;
    content.background_color = colour{255, 0, 0, 250};
    content.create_simple(this, 0, 0, w - (hide_v ? 0 : vr.width), h - (hide_h ? 0 : hr.height), "content",
                          false);
    content.anchor_layout.value = true;
    content.set_autoresize(true, true, true, true, true, true);
    content.refresh();

    hook();
    if (draw_now) {
        redraw();
        present();
    }
}

void view::hook() {
    if (hooked_) return;
    mouse().wheel_event.add(funct<view>(this, &view::on_wheel));
    horizontal_bar.wheel.add(funct<view>(this, &view::on_wheel));
    vertical_bar.wheel.add(funct<view>(this, &view::on_wheel));
    content.resized.add(funct<view>(this, &view::update_scrolling));
    horizontal_bar.value_changed.add(funct<view>(this, &view::on_scrolled));
    vertical_bar.value_changed.add(funct<view>(this, &view::on_scrolled));
    if (use_wheels.value) {
        horizontal_wheel.rotated.add(funct<view>(this, &view::on_thumb_wheel));
        vertical_wheel.rotated.add(funct<view>(this, &view::on_thumb_wheel));
    }
    hooked_ = true;
}

void view::unhook() {
    if (!hooked_) return;
    mouse().wheel_event.remove(funct<view>(this, &view::on_wheel));
    horizontal_bar.wheel.remove(funct<view>(this, &view::on_wheel));
    vertical_bar.wheel.remove(funct<view>(this, &view::on_wheel));
    content.resized.remove(funct<view>(this, &view::update_scrolling));
    horizontal_bar.value_changed.remove(funct<view>(this, &view::on_scrolled));
    vertical_bar.value_changed.remove(funct<view>(this, &view::on_scrolled));
    horizontal_wheel.rotated.remove(funct<view>(this, &view::on_thumb_wheel));
    vertical_wheel.rotated.remove(funct<view>(this, &view::on_thumb_wheel));
    hooked_ = false;
}

void view::teardown() {
    unhook();
    content.teardown();
    horizontal_bar.teardown();
    vertical_bar.teardown();
    horizontal_wheel.teardown();
    vertical_wheel.teardown();
    layer::teardown();
}

void view::refresh() {
    update_scrolling();
    redraw();
}

void view::on_wheel() {
    const point p = window_to_local(point{mouse().x, mouse().y});
    if (p.x < 0 || p.y < 0 || p.x >= frame.width || p.y >= frame.height) return;
    viewport* v = find_viewport();
    if (!v || v->current_modal) return;
    struct axis {
        scrollbar& bar;
        int steps;
        int step;
    } axes[] = {
        {horizontal_bar, mouse().horizontal_wheel, std::max(horizontal_bar.step / 4, 1)},
        {vertical_bar, mouse().vertical_wheel, std::max(vertical_bar.step, 1)},
    };
    // update_scrolling below composes the content and the view once for both axes; the scroll
    // handler only moves the children meanwhile, so a step is composed once, not three times.
    wheel_step_ = true;
    for (axis& a : axes) {
        if (!a.bar.visible.value || !a.steps) continue;
        float nv = a.bar.value.value - float(a.step) * float(a.steps);
        if (wheel_to_whole_steps && &a.bar == &vertical_bar) {
            const float s = float(a.step);
            nv = a.steps > 0 ? std::ceil(nv / s) * s : std::floor(nv / s) * s;
        }
        if (nv < a.bar.minimum.value) nv = a.bar.minimum.value;
        a.bar.set_value(nv);
    }
    update_scrolling();
    wheel_step_ = false;
    present();
}

void view::offset_content_quietly(point offset) {
    const bool r = content.auto_redraw.value, p = content.auto_present.value;
    content.auto_redraw.value = content.auto_present.value = false;
    content.offset_children(offset);
    content.auto_redraw.value = r;
    content.auto_present.value = p;
}

void view::on_scrolled() {
    const point offset{-int(horizontal_bar.value.value), -int(vertical_bar.value.value)};
    // Inside the wheel handler or update_scrolling (whose range changes move the bars), the
    // caller composes and presents once when it is done.
    const bool deferred = wheel_step_ || updating_;
    offset_content_quietly(offset);
    horizontal_bar.refresh();
    vertical_bar.refresh();
    if (deferred) return;
    // A bar drag or a bar button: the content, then the view and its ancestors, each composed
    // once, with the bars already in their new place; the content shows as a scroll would.
    content.refresh();
    redraw();
    if (content.auto_redraw.value) content.present();
}

void view::on_thumb_wheel() {
    for (auto [bar, wheel] : {std::pair{&horizontal_bar, &horizontal_wheel}, std::pair{&vertical_bar, &vertical_wheel}}) {
        if (!wheel->delta.value) continue;
        float nv = bar->value.value + float(wheel->delta.value);
        if (nv < bar->minimum.value) nv = bar->minimum.value;
        bar->set_value(nv);
    }
    update_scrolling();
    present();
}

int view::update_axis(scrollbar& bar, bool hidden, int length, int extent, bool has_child) {
    if (hidden) return 0;
    float v = bar.value.value;
    if (!std::isfinite(v)) v = 0;
    if (float(extent) < float(length) + v) v = float(extent - length);
    if (has_child)
        bar.set_range(v, 0, float(extent), float(length));
    else
        bar.set_range(v, 0, float(length), float(length + 5));
    bool needed = true;
    if (bar.maximum.value < bar.page.value) {
        bar.set_value(bar.minimum.value);
        needed = false;
    }
    // A value pulled below 0 by content shorter than the bar reads as the top.
    if (bar.value.value < bar.minimum.value) bar.set_value(bar.minimum.value);
    if (auto_hide_scrollbars.value) bar.visible.value = needed;
    return -int(bar.value.value);
}

void view::update_scrolling() {
    if (updating_ || !content.parent) return;
    updating_ = true;
    if (fit_height_to_content.value) {
        const bool al = anchor_layout.value;
        anchor_layout.value = false;
        set_frame(rect{frame.x, frame.y, frame.width, content.frame.height}, false, false);
        anchor_layout.value = al;
        for (layer* k : content.children()) k->redraw_deep();
    }
    // The extent is measured in content coordinates without the current scroll.
    const rect e = content.content_extent();
    const int extent_w = e.x + e.width - content.scroll_offset.x;
    const int extent_h = e.y + e.height - content.scroll_offset.y;
    const bool has_child = content.has_visible_child();
    // The page is the length of the content in sight, not of the bar: a bar shortened by a
    // thumb wheel beside it would let the content scroll past its end by the wheel's length.
    const int ox = update_axis(horizontal_bar, hide_horizontal_scrollbar.value, content.frame.width,
                               has_child ? extent_w : 0, has_child);
    const int oy = update_axis(vertical_bar, hide_vertical_scrollbar.value, content.frame.height,
                               has_child ? extent_h : 0, has_child);
    // The content is composed once below; a move shows through the content's own present, which
    // the wheel handler leaves to its present of the whole view.
    const bool moved = ox != content.scroll_offset.x || oy != content.scroll_offset.y;
    const point d{ox - content.scroll_offset.x, oy - content.scroll_offset.y};
    if (moved) offset_content_quietly(point{ox, oy});
    // A wheel step only moves the children: what stays in sight moves as pixels.
    if (!(wheel_step_ && moved && !fit_height_to_content.value && scroll_in_place(d))) {
        content.refresh();
        redraw();
    }
    if (moved && !wheel_step_) content.present();
    updating_ = false;
}

void view::fit_content_height() {
    if (!fit_height_to_content.value) return;
    if (content.flow_layout.value) content.flow_children(false, false);
    const rect e = content.content_extent();
    const bool al = content.anchor_layout.value, fl = content.flow_layout.value;
    content.anchor_layout.value = false;
    content.flow_layout.value = false;
    content.set_frame(rect{content.frame.x, content.frame.y, content.frame.width, e.height}, false, false);
    content.anchor_layout.value = al;
    content.flow_layout.value = fl;
}

}  // namespace kiv
