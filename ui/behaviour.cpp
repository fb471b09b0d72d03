// Window-frame decorations, hit tests, the deepest-hit lookup and the built-in mouse behaviour
// of interactive layers (decorations, move, resize, pan, selection with rubber band, popover
// closing, drag start, tooltip timing), and the drag image.
//
// Per press a layer goes idle -> (pressed_inside) -> one of resizing, moving, panning, a
// selecting press (pressed, with or without band), a popover press or a drag and drop -> back
// to idle at the release. The capture (mouse().captured) is held exactly while resizing,
// moving, panning or pressed.
#include "ui/draw.h"
#include "ui/layer.h"
#include "ui/viewport.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// Far end of a shift range, shared by all containers. A plain press that newly selects a child
// sets it. It may point to a child of another container or to one already taken out, so
// press_select looks it up with index_of_child before using it and forgets it when it is not
// found.
layer* last_clicked_child = nullptr;
// True from a shift press that selected a range until end_press. While it is set band_step returns
// at once, so a slight pointer movement cannot replace the range with a band.
bool range_selected = false;

// Window coordinates. The hit_* tests below take a point local to the layer, so their callers
// convert with window_to_local first, while hit_test takes this point as it is.
point pointer() {
    return point{mouse().x, mouse().y};
}

// Points on right() and bottom() themselves still count, unlike in hit_body, which stops before
// the width and height.
bool inside_inclusive(const rect& r, point p) {
    return p.x >= r.x && p.y >= r.y && p.x <= r.right() && p.y <= r.bottom();
}

// p is local to the layer that carries the decoration, and the alpha is read in the decoration's
// own coordinates: with its frame at x 20, a p.x of 23 reads column 3. A decoration that was not
// made is a miss.
bool hit_decoration(layer* d, point p) {
    if (!d) return false;
    return inside_inclusive(d->frame, p) && alpha_at(d, point{p.x - d->frame.x, p.y - d->frame.y});
}

std::unique_ptr<layer> decoration(const std::string& path, bool shown) {
    auto d = std::make_unique<layer>();
    d->load_image(path, false);
    d->visible.value = shown;
    return d;
}

}  // namespace

// ---- Decorations -------------------------------------------------------------------------------

void layer::create_frame_buttons(const std::string& folder, bool redraw_now, bool present_now) {
    // With no flag set frame_buttons stays null, which placement, hit tests and hover all take to
    // mean that there are no decorations.
    const bool any = close_button.value || minimize_button.value || maximize_button.value || resize_grip.value ||
                     info_button.value;
    // The pictures are made once. A flag switched on after frame_buttons exists gets no picture,
    // since this block is then skipped.
    if (any && !frame_buttons) {
        frame_buttons = std::make_unique<button_desc>();
        const bool shown = frame_buttons_always_shown.value;
        if (close_button.value) frame_buttons->close = decoration(folder + "/close_button.png", shown);
        if (minimize_button.value) frame_buttons->minimize = decoration(folder + "/minimize_button.png", shown);
        if (maximize_button.value) frame_buttons->maximize = decoration(folder + "/maximize_button.png", shown);
        if (resize_grip.value) frame_buttons->resize_grip = decoration(folder + "/resize_button.png", shown);
        if (info_button.value) frame_buttons->info = decoration(folder + "/info_button.png", shown);
    }
    if (redraw_now) {
        redraw();
        if (present_now) present();
    }
}

// Works in the layer's own coordinates. The grip and the info button hang on the buffer size, so
// their places go stale when the buffer changes and this must run again. The row at the left is a
// chain: minimize needs close, and maximize needs both; a button whose predecessor is missing
// keeps the place it had.
void layer::place_frame_buttons() {
    if (!frame_buttons) return;
    button_desc& b = *frame_buttons;
    auto at = [](layer* d, int x, int y) {
        if (d) d->frame.x = x, d->frame.y = y;
    };
    if (close_button.value) at(b.close.get(), 0, 0);
    // The minus one lets neighbours share a border column. With pictures 20 wide, close lies at 0,
    // minimize at 19 and maximize at 38. Each step reads the frame set just before, so the order
    // counts.
    if (minimize_button.value && close_button.value && b.close)
        at(b.minimize.get(), b.close->frame.x + b.close->frame.width - 1, 0);
    if (maximize_button.value && minimize_button.value && close_button.value && b.minimize)
        at(b.maximize.get(), b.minimize->frame.x + b.minimize->frame.width - 1, 0);
    if (resize_grip.value && b.resize_grip)
        at(b.resize_grip.get(), buffer_width - b.resize_grip->buffer_width,
           buffer_height - b.resize_grip->buffer_height);
    if (info_button.value && b.info) at(b.info.get(), buffer_width - b.info->buffer_width, 0);
}

// ---- Hit tests ---------------------------------------------------------------------------------

bool layer::hit_close_button(point p) { return frame_buttons && hit_decoration(frame_buttons->close.get(), p); }
bool layer::hit_info_button(point p) { return frame_buttons && hit_decoration(frame_buttons->info.get(), p); }
bool layer::hit_minimize_button(point p) {
    return frame_buttons && hit_decoration(frame_buttons->minimize.get(), p);
}
bool layer::hit_maximize_button(point p) {
    return frame_buttons && hit_decoration(frame_buttons->maximize.get(), p);
}

// The alpha comes from the layer and not from the grip picture, unlike for the other buttons: a
// transparent pixel of the grip still resizes, a transparent pixel of the layer does not.
bool layer::hit_resize_grip(point p) {
    if (!frame_buttons || !frame_buttons->resize_grip) return false;
    return inside_inclusive(frame_buttons->resize_grip->frame, p) && alpha_at(this, p);
}

bool layer::hit_drag_area(point p) {
    return inside_inclusive(drag_area, p) && alpha_at(this, p);
}

// The bounds are tested first, so alpha_at is asked just for points within the frame: for a width
// of 100, x runs from 0 to 99.
bool layer::hit_body(point p) {
    return p.x >= 0 && p.y >= 0 && p.x < frame.width && p.y < frame.height && alpha_at(this, p);
}

bool layer::hit_pan_area(point p) {
    return hit_body(p);
}

// Depth first, the last child in the list before the earlier ones, and a child before its parent.
// A layer that is not interactive is still searched for children, but one that is hidden, disabled
// or fully transparent hides its whole subtree. Children are also out of reach where the pointer
// is outside their parent.
layer* layer::deepest_hit(layer* l) {
    const bool live = l->visible.value && !l->disabled.value && l->opacity.value != 0;
    const point p = pointer();
    if (live && l->hit_test(p, false) && l->children_) {
        // The walk runs over a copy, so its iterators stay valid even if the list of children
        // changes meanwhile.
        std::vector<layer*> list = *l->children_;
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (layer* hit = deepest_hit(*it)) return hit;
    }
    // While a layer holds the capture no other layer can be returned, so hover and presses do not
    // wander off during a gesture. The descent above ignores alpha, which lets a child be hit over
    // a transparent part of its parent; for the layer itself its own alpha_hit_test decides.
    layer* captured = mouse().captured;
    if (live && l->interactive.value && (!captured || captured == l) && l->hit_test(p, l->alpha_hit_test.value))
        return l;
    return nullptr;
}

// Looks at direct children in list order, the reverse of deepest_hit, so of two overlapping
// children the earlier one is returned.
layer* layer::child_under_pointer() {
    if (!children_) return nullptr;
    for (layer* c : *children_)
        if (c->hit_test(pointer(), true)) return c;
    return nullptr;
}

// ---- Hooks -------------------------------------------------------------------------------------

void layer::hook_mouse_behaviour() {
    // A second call would otherwise add every handler twice. Whatever is added here has its
    // counterpart in unhook_mouse_behaviour, and the two lists must stay in step.
    if (mouse_hooked_) return;
    mouse_enter.add(funct<layer>(this, &layer::on_mouse_enter));
    mouse_leave.add(funct<layer>(this, &layer::on_mouse_leave));
    mouse_move.add(funct<layer>(this, &layer::on_mouse_move));
    mouse_down.add(funct<layer>(this, &layer::on_mouse_down));
    mouse_up.add(funct<layer>(this, &layer::on_mouse_up));
    click.add(funct<layer>(this, &layer::on_nothing));
    double_click.add(funct<layer>(this, &layer::on_nothing));
    drag.add(funct<layer>(this, &layer::on_nothing));
    wheel.add(funct<layer>(this, &layer::on_nothing));
    mouse_hooked_ = true;
}

// The tick handler has a flag of its own because on_mouse_enter adds it later than the rest. A
// layer taken away while hovered gets no on_mouse_leave first, so the handler has to go here.
void layer::unhook_mouse_behaviour() {
    if (tooltip_hooked_) {
        app_clock().tick.remove(funct<layer>(this, &layer::on_tooltip_tick));
        tooltip_hooked_ = false;
    }
    if (mouse_hooked_) {
        mouse_enter.remove(funct<layer>(this, &layer::on_mouse_enter));
        mouse_leave.remove(funct<layer>(this, &layer::on_mouse_leave));
        mouse_move.remove(funct<layer>(this, &layer::on_mouse_move));
        mouse_down.remove(funct<layer>(this, &layer::on_mouse_down));
        mouse_up.remove(funct<layer>(this, &layer::on_mouse_up));
        click.remove(funct<layer>(this, &layer::on_nothing));
        double_click.remove(funct<layer>(this, &layer::on_nothing));
        drag.remove(funct<layer>(this, &layer::on_nothing));
        wheel.remove(funct<layer>(this, &layer::on_nothing));
        mouse_hooked_ = false;
    }
    // The viewport holds a plain pointer, which must not outlast this layer.
    if (viewport* v = find_viewport())
        if (v->hovered_layer == this) v->hovered_layer = nullptr;
}

// ---- Hover and tooltip -------------------------------------------------------------------------

namespace {
// A button changes only if its flag is on and its picture exists, so a flag cleared later leaves
// the picture as it was.
void show_decorations(layer* l, bool shown) {
    if (!l->frame_buttons) return;
    button_desc& b = *l->frame_buttons;
    auto one = [shown](bool flag, layer* d) {
        if (flag && d) d->visible.set(shown);
    };
    one(l->close_button.value, b.close.get());
    one(l->minimize_button.value, b.minimize.get());
    one(l->maximize_button.value, b.maximize.get());
    one(l->resize_grip.value, b.resize_grip.get());
    one(l->info_button.value, b.info.get());
}
}  // namespace

void layer::on_mouse_enter() {
    hovered = true;
    if (!frame_buttons_always_shown.value) show_decorations(this, true);
    if (hover_fade.value) opacity.set(hover_opacity.value);
    if (!tooltip_text.empty() && tooltip_enabled.value) {
        // A tooltip given after the layer was made (a toolbar button, a stack) has no timer yet.
        if (!hover_timer) hover_timer = std::make_unique<clock_stopwatch>();
        // The time has to count from this entry, not from an earlier visit. on_tooltip_tick does
        // the waiting and on_mouse_leave ends it.
        hover_timer->stop();
        hover_timer->reset();
        hover_timer->start();
        tooltip_shown = false;
        if (!tooltip_hooked_) {
            app_clock().tick.add(funct<layer>(this, &layer::on_tooltip_tick));
            tooltip_hooked_ = true;
        }
    }
    if (redraw_on_hover.value) {
        redraw();
        present();
    }
}

// Undoes on_mouse_enter, except that the opacity goes to idle_opacity and not to whatever it was
// before the pointer came.
void layer::on_mouse_leave() {
    hovered = false;
    if (!frame_buttons_always_shown.value) show_decorations(this, false);
    if (hover_fade.value) opacity.set(idle_opacity.value);
    if (!tooltip_text.empty() && tooltip_enabled.value) {
        if (tooltip_hooked_) {
            app_clock().tick.remove(funct<layer>(this, &layer::on_tooltip_tick));
            tooltip_hooked_ = false;
        }
        if (viewport* v = find_viewport()) {
            tooltip_shown = false;
            v->hide_tooltip();
        }
    }
    if (redraw_on_hover.value) {
        redraw();
        present();
    }
}

// Shows the tooltip after more than 1.5 seconds of hovering, or at once if another was up
// recently, so moving along a row of buttons does not mean waiting at each. tooltip_shown then
// keeps later ticks from showing it again.
void layer::on_tooltip_tick() {
    if (!hover_timer || tooltip_shown || !tooltip_enabled.value) return;
    viewport* v = find_viewport();
    if (!v || !hit_test(pointer(), true)) return;
    // Cut to whole seconds, which makes the limit coarse: with a tooltip_time of 100, a time of
    // 101.9 becomes 101 and counts as recent, while 102 does not.
    const std::int64_t now = std::int64_t(now_seconds());
    const bool recent = double(now - v->tooltip_time) < 1.25;
    if (!recent && !(hover_timer->is_running() && hover_timer->elapsed() > 1.5)) return;
    hover_timer->stop();
    hover_timer->reset();
    tooltip_shown = true;
    v->show_tooltip(tooltip_text);
}

// ---- Press, move, release ----------------------------------------------------------------------

namespace {

bool press_select(layer* l);
void band_step(layer* l);

// The top left corner stays put, so the pointer's local position is the new size. With a minimum
// of 100 and a maximum of 300, a pointer at 40 gives 100 and one at 350 gives 300. A square takes
// the larger side for both. resize_step fires before the frame changes, so its listeners still see
// the old size.
void continue_resize(layer* l) {
    const point p = l->window_to_local(pointer());
    int w = std::min(l->max_size.x, std::max(l->min_size.x, p.x));
    int h = std::min(l->max_size.y, std::max(l->min_size.y, p.y));
    if (l->square_resize.value) w = h = std::max(w, h);
    l->resize_step.fire();
    l->set_frame(rect{l->frame.x, l->frame.y, w, h}, true, true);
}

// The capture and the flag are cleared before the event, so a listener finds the layer idle.
void end_resize(layer* l) {
    mouse().release_capture();
    l->resizing.set(false);
    l->resize_end.fire();
}

// Computed from the state at the press and not from the last step, so a pointer that ran past the
// bounds picks the layer up again at the same spot. Frame at 50, press at 200, pointer at 230: the
// new x is 80. The sums are 64-bit so that they cannot overflow before the clamp.
void continue_move(layer* l) {
    const point p = pointer();
    std::int64_t x = std::int64_t{l->frame_at_press.x} + p.x - l->press_point.x;
    std::int64_t y = std::int64_t{l->frame_at_press.y} + p.y - l->press_point.y;
    if (l->bounded_move.value) {
        const rect& b = l->move_bounds;
        // std::clamp needs its upper limit not to be below the lower one, hence the inner max. The
        // bounds limit the top left corner, not the far edges.
        x = std::clamp<std::int64_t>(x, b.x, std::max<std::int64_t>(b.x, b.right()));
        y = std::clamp<std::int64_t>(y, b.y, std::max<std::int64_t>(b.y, b.bottom()));
    }
    l->move_step.fire();
    l->move_to(rect{int(x), int(y), l->frame.width, l->frame.height}, true, true);
}

// Puts back the opacity that on_mouse_down swapped for moving_opacity, and paints it before the
// listeners of move_end run.
void end_move(layer* l) {
    l->opacity.set(l->saved_opacity);
    l->redraw();
    l->present();
    mouse().release_capture();
    l->moving.set(false);
    l->move_end.fire();
}

// Unlike a move this goes step by step: the anchor follows the pointer, so each call scrolls just
// the distance since the last one. A pointer 10 further right gives a delta of -10; an axis that
// may not pan gives 0.
void continue_pan(layer* l) {
    const point anchor = l->window_to_local(l->pan_anchor);
    const point now = l->window_to_local(pointer());
    point delta{l->pan_horizontal.value ? anchor.x - now.x : 0, l->pan_vertical.value ? anchor.y - now.y : 0};
    l->pan_step.fire();
    l->scroll_by(delta);
    l->pan_anchor = pointer();
}

// The pan springs back: on the axes that may pan, the whole offset is scrolled away again, 30 by
// -30. pan_end fires before that, so its listeners can still read how far the pan went.
void end_pan(layer* l) {
    mouse().release_capture();
    l->panning.set(false);
    l->pan_end.fire();
    l->scroll_by(point{l->pan_horizontal.value ? -l->scroll_offset.x : 0,
                       l->pan_vertical.value ? -l->scroll_offset.y : 0});
}

// Starts a selecting press. A plain selectable layer selects itself; a container prepares the band
// and decides about the child under the pointer. The result alone does not tell whether a press
// began, since a container returns true even when the guard turns it away, so the caller also
// looks at pressed.
bool press_select(layer* l) {
    mouse_state& m = mouse();
    const point local = l->window_to_local(pointer());
    if (!l->pressed_inside || !m.left || l->resizing.value || l->moving.value ||
        !(l->selectable.value || l->selection_container.value) || !l->hit_body(local))
        return l->selection_container.value;
    l->pressed.set(true);
    m.capture(l);
    l->press_selected.fire();
    if (!l->selection_container.value) {
        // Siblings are cleared here only if the parent is no selection container; a container
        // rules over its children's selection itself.
        if (l->parent && !l->parent->selection_container.value) l->parent->deselect_all_children();
        layer::set_selected(l, true);
        return true;
    }
    // A band left from an earlier press is owned by this layer unless it is marked as borrowed, so
    // it is freed before the pointer is overwritten.
    if (l->selected_image && !l->selected_image_borrowed) delete l->selected_image;
    auto* band = new layer;
    band->create_simple(nullptr, 0, 0, 1, 1, "", false);
    band->background_color = colour{240, 240, 240, 100};
    band->opaque.value = true;
    l->selected_image = band;
    l->selected_image_borrowed = false;
    l->selection_color = colour{240, 240, 240, 100};
    // The selection has to be remembered before the range below alters it, because band_step later
    // toggles against the remembered state.
    if (m.ctrl || m.shift) {
        l->remember_child_selection();
        l->band_toggles = true;
        if (m.shift && !l->single_selection.value && last_clicked_child) {
            layer* under = l->child_under_pointer();
            if (l->index_of_child(last_clicked_child) < 0) last_clicked_child = nullptr;
            if (under && last_clicked_child) {
                // Both ends belong to the range, in either direction: from child 5 to child 2 the
                // indices are swapped and 2 to 5 are selected. Children outside the range keep
                // their state.
                int a = l->index_of_child(last_clicked_child), b = l->index_of_child(under);
                if (a > b) std::swap(a, b);
                for (int i = a; i <= b; ++i) layer::set_selected(l->child_at(i), true);
                range_selected = true;
            }
        }
    } else {
        l->band_toggles = false;
        if (layer* under = l->child_under_pointer()) {
            // With pressed off, on_mouse_move gets as far as try_drag_start. The capture taken
            // above stays, and the container branch of on_mouse_up gives it back.
            if (under->selected.value) {
                // Neither a band nor a change: the selection can be dragged away as it is.
                l->pressed.set(false);
            } else {
                if (l->single_selection.value) l->deselect_all_children();
                layer::set_selected(under, true);
                l->redraw();
                l->present();
                last_clicked_child = under;
            }
        }
    }
    return true;
}

// The band spans the press point and the pointer in any direction: from (40, 50) to (10, 90) it
// starts at (10, 50) and is 30 by 40. Without a drawn band the call still fires selection_changed,
// which is how a press alone is reported.
void band_step(layer* l) {
    mouse_state& m = mouse();
    if (!l->pressed.value || !m.left || range_selected) return;
    const point p = pointer();
    rect band{std::min(l->press_point.x, p.x), std::min(l->press_point.y, p.y), std::abs(l->press_point.x - p.x),
              std::abs(l->press_point.y - p.y)};
    // A band without area has selected nothing yet: the press itself decided the selection (a
    // plain press adds its child to the others), and only a drawn band changes it.
    if (l->selection_container.value && !l->single_selection.value && std::int64_t{band.width} * band.height > 1) {
        band = l->window_rect_to_local(band);
        // Children changing their selection would each repaint the container, so both flags are
        // off during the call and their old values are put back afterwards.
        const bool ar = l->auto_redraw.value, ap = l->auto_present.value;
        l->auto_redraw.value = l->auto_present.value = false;
        l->select_children_in_rect(band, !l->band_toggles, l->band_toggles);
        l->auto_redraw.value = ar;
        l->auto_present.value = ap;
        layer* b = l->selected_image;
        // Nothing is repainted while the band keeps its frame. It is a child just for this one
        // composition, so hit tests and child indices do not meet it later.
        if (b && std::int64_t{band.width} * band.height > 1 && band.not_equal(b->frame)) {
            l->add_child(b);
            b->set_frame(band, false, false);
            b->refresh();
            l->redraw();
            l->present();
            // The band's picture stays in the container's buffer until its next composition.
            l->remove_child(b);
        }
    }
    l->selection_changed.fire();
}

// A drag needs a child under the pointer and a distance of more than 5 from the press point, so a
// click with a shaky hand stays a click. end_press comes first: a running press must be over
// before the image is made and the viewport takes control.
void try_drag_start(layer* l) {
    mouse_state& m = mouse();
    if (!l->drag_source.value || !l->pressed_inside || !m.left) return;
    viewport* v = l->find_viewport();
    if (!v || !l->child_under_pointer()) return;
    if (point_distance(pointer(), l->press_point) <= 5) return;
    l->end_press();
    l->make_drag_image(v->drag_panel());
    l->drag_and_drop_started.fire();
    v->begin_drag();
}

}  // namespace

// The first match wins and returns, so a button lying over the drag area closes or resizes instead
// of moving the layer. The press point and frame are stored ahead of all tests because moving, the
// band and the drag start measure from them.
void layer::on_mouse_down() {
    mouse_state& m = mouse();
    pressed_inside = true;
    press_point = pointer();
    frame_at_press = frame;
    const point local = window_to_local(press_point);
    if (m.left && !resizing.value && !moving.value) {
        if (close_button.value && hit_close_button(local)) {
            visible.set(false);
            redraw();
            present();
            closed.fire();
            return;
        }
        if (info_button.value && hit_info_button(local)) {
            info_pressed.fire();
            return;
        }
        if (minimize_button.value && hit_minimize_button(local)) {
            set_frame(rect{frame.x, frame.y, minimized_size.x, minimized_size.y}, true, true);
            minimized.fire();
            return;
        }
        if (maximize_button.value && hit_maximize_button(local)) {
            set_frame(rect{frame.x, frame.y, maximized_size.x, maximized_size.y}, true, true);
            maximized.fire();
            return;
        }
        if (resize_grip.value && hit_resize_grip(local)) {
            resizing.set(true);
            m.capture(this);
            resize_begin.fire();
            return;
        }
        if (pressed_inside && movable.value && hit_drag_area(local)) {
            // Must be read before the next line overwrites the opacity; end_move restores it.
            saved_opacity = opacity.value;
            opacity.set(moving_opacity.value);
            moving.set(true);
            m.capture(this);
            move_begin.fire();
            return;
        }
        if (pannable.value && hit_pan_area(local)) {
            panning.set(true);
            m.capture(this);
            pan_begin.fire();
            pan_anchor = press_point;
            return;
        }
    }
    // A press inside is left to the popover's content. One outside closes it, and the viewport is
    // told to skip the release that belongs to this same press.
    if (popover.value && visible.value && !press_in_popover) {
        if (hit_test(press_point, true)) return;
        if (viewport* v = find_viewport()) v->skip_next_release = true;
        visible.set(false);
        return;
    }
    // pressed is asked as well because press_select can return true with no press running, as over
    // a child that was already selected.
    if (press_select(this) && pressed.value) {
        band_step(this);
        redraw();
        present();
    }
}

// A running gesture returns even when the left button is not down, so two gestures never share a
// move. try_drag_start is reached only if none of them is active and no popover is showing.
void layer::on_mouse_move() {
    if (resizing.value) {
        if (mouse().left) continue_resize(this);
        return;
    }
    if (moving.value) {
        if (mouse().left) continue_move(this);
        return;
    }
    if (panning.value) {
        if (mouse().left) continue_pan(this);
        return;
    }
    if (popover.value && visible.value) {
        if (mouse().left && hit_test(pointer(), true)) press_in_popover = true;
        return;
    }
    if (pressed.value) {
        band_step(this);
        return;
    }
    try_drag_start(this);
}

void layer::on_mouse_up() {
    const bool was_inside = pressed_inside;
    pressed_inside = false;
    bool ended_select = false;
    if (resizing.value) {
        end_resize(this);
    } else if (moving.value) {
        end_move(this);
    } else if (panning.value) {
        end_pan(this);
    } else if (popover.value && visible.value && press_in_popover) {
        visible.set(false);
        if (viewport* v = find_viewport()) v->skip_next_release = false;
    } else if (pressed.value) {
        end_press();
        ended_select = true;
    } else if (selection_container.value) {
        if (mouse().captured == this) mouse().release_capture();
    }
    // Skipped after a selecting press, whose result must stand. A press on a selected child left
    // pressed off, so with A, B and C selected a click on B ends here and leaves B alone. If B was
    // the sole selection, press_ended stays silent.
    if (was_inside && !ended_select) {
        layer* under = child_under_pointer();
        if (under && under->selected.value) {
            bool others = false;
            for (layer* c : children())
                if (c != under && c->selected.value) {
                    others = true;
                    break;
                }
            deselect_all_children();
            set_selected(under, true);
            // The release narrowed the selection to the clicked child: those who follow the
            // container's selection after each selecting press hear of it like of any other.
            if (others && selection_container.value) press_ended.fire();
        }
    }
}

// The range flag is cleared ahead of the early return, so it cannot linger when no press is
// running. The redraw wipes the band's picture out of the container's buffer, and pressed is off
// before press_ended fires.
void layer::end_press() {
    range_selected = false;
    if (!pressed.value) return;
    if (selection_container.value && !single_selection.value) {
        if (selected_image && !selected_image_borrowed) delete selected_image;
        selected_image = nullptr;
        redraw();
        present();
    }
    if (mouse().captured == this) mouse().release_capture();
    pressed.set(false);
    press_ended.fire();
}

// ---- Drag image --------------------------------------------------------------------------------

void layer::make_drag_image(layer* g) {
    // Builds a stack of shifted copies of one picture, the first selected child that has pixels,
    // or this layer if it has no child list. If nothing suitable is selected, g keeps its old
    // look.
    if (!g) return;
    layer* source = nullptr;
    int count = 0;
    if (children_) {
        for (layer* c : *children_) {
            if (!c->selected.value) continue;
            ++count;
            if (!source && c->pixels) {
                source = c;
            } else if (source && count >= 3) {
                break;
            }
        }
    } else {
        source = this;
        count = 1;
    }
    if (!source || count == 0) return;
    // Two selected children of 100 by 80 give n = 1 and d = 5, so the picture becomes 105 by 85.
    // The loop above stops counting early, as more copies would not be drawn anyway.
    const int n = std::min(count - 1, 3);
    const int d = 5 * n;
    layer temp;
    temp.create_simple(nullptr, 0, 0, source->frame.width + d, source->frame.height + d, "", false);
    temp.opaque.value = false;
    // Runs from the farthest copy to the nearest, so the one at 0, 0 ends on top.
    for (int k = n; k >= 0; --k)
        blend_layer_into(rect{5 * k, 5 * k, source->frame.width, source->frame.height}, source,
                         source->bounds, &temp);
    g->set_frame(rect{g->frame.x, g->frame.y, temp.frame.width, temp.frame.height}, false, false);
    g->set_skin_from_layer(&temp);
}

}  // namespace kiv
