/*
 * Moves a bar inside its parent and refits the layers on both sides whenever it moves. `create`
 * builds the bar and hooks its events; from then on the work is done by handlers. A drag or a call
 * of `move_to` leads to `on_moved`, which does the layout, and a double-click flips `collapsed`,
 * whose handler moves the bar between its two remembered frames. Clock ticks and pointer moves
 * show and hide the folded panel. `teardown` must undo all these hooks, since the clock and the
 * mouse outlive the bar.
 */
#include "ui/splitter.h"

#include "ui/system_text.h"
#include "ui/viewport.h"

namespace kiv {

namespace {
// One delay for both directions: the rest before the panel is revealed and the time away before it
// is hidden.
constexpr double rest_seconds = 0.35;
constexpr int reveal_margin = 10;
// These numbers must match the cases in `set_cursor`, where 3 and 4 pick the two resize shapes and
// 0 falls to the arrow.
constexpr int cursor_arrow = 0, cursor_north_south = 3, cursor_west_east = 4;
}  // namespace

spliter::spliter() = default;

// The qualified name states which `teardown` runs here; virtual calls in a destructor do not reach
// a derived class.
spliter::~spliter() { spliter::teardown(); }

void spliter::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                     bool draw_now, const std::string& skin_root) {
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(parent_layer, x, y, width, height, name_text, true, true, false, false, false, false, false, true,
                  false);
    opaque.value = true;
    background_color = colour{100, 100, 100, 255};
    anchor_layout.value = true;
    // `horizontal()` compares the sides of the frame, so it can be asked only after
    // `layer::create` has been given the size.
    if (horizontal())
        set_autoresize(true, false, true, true, true, false);
    else
        set_autoresize(false, true, true, true, false, true);
    moving_opacity.value = 100;
    if (bound_to_parent.value) update_move_bounds();
    bounded_move.value = true;
    if (!skin_root.empty()) {
        const bool h = horizontal();
        const std::string folder = skin_root + (h ? "/spliter/horizontal" : "/spliter/vertical");
        set_three_slice_skin(folder, true, h, false);
        // The bullet starts 3 pixels before the middle of the long side, at x 97 on a bar 200
        // wide, and gets its size from the picture loaded next.
        bullet.create_simple(this, h ? width / 2 - 3 : 0, h ? 0 : height / 2 - 3, 0, 0, "bullet", false);
        bullet.load_image(folder + "/bullet.png", true);
        bullet.set_autoresize(false, false, !h, h, false, false);
        bullet.interactive.value = false;
        bullet.keyboard_events.value = false;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
    // Keeps a second `create` from adding each handler twice.
    if (!hooked_) {
        collapsed.after_change.add(funct<spliter>(this, &spliter::on_collapsed_changed));
        resized.add(funct<spliter>(this, &spliter::on_resized));
        moved.add(funct<spliter>(this, &spliter::on_moved));
        move_begin.add(funct<spliter>(this, &spliter::on_move_begin));
        move_end.add(funct<spliter>(this, &spliter::on_move_end));
        double_click.add(funct<spliter>(this, &spliter::on_double_click));
        mouse_enter.add(funct<spliter>(this, &spliter::on_enter));
        mouse_leave.add(funct<spliter>(this, &spliter::on_leave));
        hooked_ = true;
    }
}

// May run more than once, as an explicit call and again from the destructor: the flags record
// which handlers are still to be removed.
void spliter::teardown() {
    if (hooked_) {
        collapsed.after_change.remove(funct<spliter>(this, &spliter::on_collapsed_changed));
        resized.remove(funct<spliter>(this, &spliter::on_resized));
        moved.remove(funct<spliter>(this, &spliter::on_moved));
        move_begin.remove(funct<spliter>(this, &spliter::on_move_begin));
        move_end.remove(funct<spliter>(this, &spliter::on_move_end));
        double_click.remove(funct<spliter>(this, &spliter::on_double_click));
        mouse_enter.remove(funct<spliter>(this, &spliter::on_enter));
        mouse_leave.remove(funct<spliter>(this, &spliter::on_leave));
        hooked_ = false;
    }
    // No flag tells whether a tick handler is waiting, so both are removed in any case. A handler
    // left behind would be called on a destroyed object.
    app_clock().tick.remove(funct<spliter>(this, &spliter::reveal_tick));
    app_clock().tick.remove(funct<spliter>(this, &spliter::hide_tick));
    if (watching_) {
        mouse().move_event.remove(funct<spliter>(this, &spliter::watch_pointer));
        watching_ = false;
    }
    bullet.teardown();
    layer::teardown();
}

// Limits the bar to one line of positions. A size of 1 fixes it across its direction; along it, a
// parent 500 high and a bar 10 high give 491 positions, the last of which puts the bar's end on
// the parent's edge.
void spliter::update_move_bounds() {
    if (!parent) return;
    rect b = parent->bounds;
    if (horizontal()) {
        b.x = frame.x;
        b.width = 1;
        b.height = parent->frame.height - frame.height + 1;
    } else {
        b.y = frame.y;
        b.height = 1;
        b.width = parent->frame.width - frame.width + 1;
    }
    move_bounds = b;
}

// Both remembered frames take over the new place and length across the direction of movement, but
// keep their positions along it, so the next fold or unfold uses the current length.
void spliter::on_resized() {
    if (bound_to_parent.value) update_move_bounds();
    if (horizontal()) {
        collapsed_frame.x = expanded_frame.x = frame.x;
        collapsed_frame.width = expanded_frame.width = frame.width;
    } else {
        collapsed_frame.y = expanded_frame.y = frame.y;
        collapsed_frame.height = expanded_frame.height = frame.height;
    }
}

// `on_moved` redraws and presents the parent itself, so the bar's own drawing is switched off for
// the length of the drag.
void spliter::on_move_begin() {
    auto_present.value = false;
    auto_redraw.value = false;
}

void spliter::on_move_end() {
    auto_present.value = true;
    auto_redraw.value = true;
}

void spliter::on_moved() {
    // Only places taken while expanded are remembered; the collapsed place must not replace the
    // one to return to.
    if (!collapsed.value) expanded_frame = frame;
    viewport* v = owning_viewport ? owning_viewport : parent ? parent->find_viewport() : nullptr;
    // Holds back drawing while the layers have sizes that do not yet fit together; the parent is
    // presented once, after all are set.
    if (v) v->drawing_suspended.set(true);
    const rect s = frame;
    const bool h = horizontal();
    // At most one of the two is true. The folded list keeps its size and is laid over the other
    // side, against the bar.
    const bool folded_after = collapsed.value && !collapse_before.value;
    const bool folded_before = collapsed.value && collapse_before.value;
    for (layer* l : after_layers) {
        rect r = l->frame;
        if (h) {
            if (folded_after) {
                r.y = s.y - r.height;
            } else {
                // The far edge stays and the near one follows the bar. A layer from 210 to 500
                // with a bar 10 high moved to 300 becomes y 310, height 190.
                const int bottom = r.y + r.height;
                r.y = s.y + s.height;
                r.height = bottom - r.y;
            }
        } else {
            if (folded_after) {
                r.x = s.x - r.width;
            } else {
                const int right = r.x + r.width;
                r.x = s.x + s.width;
                r.width = right - r.x;
            }
        }
        l->set_frame(r, false, false);
    }
    for (layer* l : before_layers) {
        rect r = l->frame;
        if (h) {
            if (folded_before)
                r.y = s.y + s.height;
            else
                r.height = s.y - r.y;
        } else {
            if (folded_before)
                r.x = s.x + s.width;
            else
                r.width = s.x - r.x;
        }
        l->set_frame(r, false, false);
    }
    if (parent) parent->redraw_deep();
    if (v) v->drawing_suspended.set(false);
    if (parent) parent->present();
}

// Uses `set` and not `value`, so that `after_change` brings in `on_collapsed_changed`.
void spliter::on_double_click() { collapsed.set(!collapsed.value); }

void spliter::on_collapsed_changed() {
    for (layer* l : collapsing()) l->visible.value = !collapsed.value;
    if (collapsed.value) {
        move_to(collapsed_frame, false, false);
        movable.value = false;
        return;
    }
    const bool h = horizontal();
    // The thickness of the bar. A folded panel ends at the bar, but `on_moved` will keep its far
    // edge, so it is first shifted across the bar. With the bar at 490 and 10 thick, a panel from
    // 290 to 490 moves to 300 to 500, and its end is then right for the unfolded layout.
    const int by = h ? expanded_frame.height : expanded_frame.width;
    for (layer* l : collapsing()) {
        const int d = collapse_before.value ? -by : by;
        (h ? l->frame.y : l->frame.x) += d;
    }
    movable.value = true;
    move_to(expanded_frame, false, false);
}

void spliter::on_enter() {
    set_cursor(horizontal() ? cursor_north_south : cursor_west_east);
    if (collapsed.value) {
        reveal_timer.reset();
        reveal_timer.start();
        // Removing before adding leaves one registration even if the pointer enters twice in a
        // row.
        app_clock().tick.remove(funct<spliter>(this, &spliter::reveal_tick));
        app_clock().tick.add(funct<spliter>(this, &spliter::reveal_tick));
    }
}

void spliter::on_leave() {
    set_cursor(cursor_arrow);
    reveal_timer.stop();
    reveal_timer.reset();
    app_clock().tick.remove(funct<spliter>(this, &spliter::reveal_tick));
}

void spliter::reveal_tick() {
    if (reveal_timer.elapsed() <= rest_seconds) return;
    reveal_timer.stop();
    reveal_timer.reset();
    app_clock().tick.remove(funct<spliter>(this, &spliter::reveal_tick));
    // The bar may have been expanded by a double-click during the wait.
    if (!collapsed.value) return;
    for (layer* l : collapsing()) {
        l->visible.value = true;
        // The revealed panel overlaps the layers on the other side, so it has to be in front of
        // them.
        if (l->parent) l->parent->bring_child_to_front(l);
    }
    if (parent) {
        parent->refresh();
        parent->present();
    }
    // The watch stays on until `teardown`; `watch_pointer` itself returns at once while the bar is
    // expanded.
    if (!watching_) {
        mouse().move_event.add(funct<spliter>(this, &spliter::watch_pointer));
        watching_ = true;
    }
}

void spliter::watch_pointer() {
    if (!collapsed.value || collapsing().empty()) return;
    layer* panel = collapsing().front();
    // The panel's frame is in its parent's coordinates, so the pointer is converted to the same
    // ones before the test.
    const point p = panel->parent ? panel->parent->window_to_local(point{mouse().x, mouse().y})
                                  : point{mouse().x, mouse().y};
    const rect f = panel->frame;
    // With x 100 and width 200, pointer positions 90 to 309 count as near.
    const bool near = p.x >= f.x - reveal_margin && p.x < f.x + f.width + reveal_margin &&
                      p.y >= f.y - reveal_margin && p.y < f.y + f.height + reveal_margin;
    if (near) {
        hide_timer.stop();
        hide_timer.reset();
        app_clock().tick.remove(funct<spliter>(this, &spliter::hide_tick));
        return;
    }
    // Every move outside starts the rest again: the panel hides once the pointer stays away.
    hide_timer.reset();
    if (!hide_timer.is_running()) {
        hide_timer.start();
        app_clock().tick.remove(funct<spliter>(this, &spliter::hide_tick));
        app_clock().tick.add(funct<spliter>(this, &spliter::hide_tick));
    }
}

void spliter::hide_tick() {
    if (hide_timer.elapsed() <= rest_seconds) return;
    hide_timer.stop();
    hide_timer.reset();
    app_clock().tick.remove(funct<spliter>(this, &spliter::hide_tick));
    if (!collapsing().empty()) collapsing().front()->visible.value = false;
    if (parent) {
        parent->refresh();
        parent->present();
    }
}

}  // namespace kiv
