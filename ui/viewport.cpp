// The viewport: top-level layers, presenting, input routing, modal stack and popover, drag and
// drop feedback.
#include "ui/viewport.h"
#include "ui/text_box.h"

#include "ui/draw.h"
#include "ui/input.h"
#include "ui/layer.h"

#include <algorithm>

namespace kiv {

// Connects one native window to its layers, the shared mouse and keyboard state and the backend.
// With `uses_root_layer` the top-level layers are children of `root_` and the window shows the
// root's buffer; otherwise they stand in `own_layers_` and are presented one by one. Mouse events
// reach the handlers of all hooked viewports, but only the one that is `mouse().source_viewport`
// acts: it finds a target through capture, popover, modal and then stacking order, keeps it in
// `hovered_layer` and fires that layer's events. `create` must come first, and it leaves
// presenting suspended.
viewport* viewport::main_viewport = nullptr;
viewport* viewport::text_viewport = nullptr;

namespace {
// Holds each constructed viewport, whether or not `create` has run on it; `forget_layer` walks
// this list to drop links to a layer.
std::vector<viewport*>& live_viewports() {
    static auto* list = new std::vector<viewport*>;  // outlives static destruction
    return *list;
}

void erase_from(std::vector<layer*>& list, layer* l) {
    list.erase(std::remove(list.begin(), list.end(), l), list.end());
}
}  // namespace

const std::vector<viewport*>& viewport::all() {
    return live_viewports();
}

viewport::viewport() {
    shown.value = true;
    tint_screen_for_modals.value = true;
    live_viewports().push_back(this);
}

viewport::~viewport() {
    auto& list = live_viewports();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    close();
    if (main_viewport == this) main_viewport = nullptr;
    // Must follow the line above: when the main viewport itself goes, `main_viewport` is already
    // null here, so the text viewport becomes null too instead of pointing at a destroyed object.
    if (text_viewport == this) text_viewport = main_viewport;
    mouse_state& m = mouse();
    if (m.source_viewport == this) m.source_viewport = nullptr;
    if (keyboard().source_viewport == this) keyboard().source_viewport = nullptr;
    // Layers still attached to the root keep no link to it.
    if (root_) root_->teardown();
}

// ---- Life --------------------------------------------------------------------------------------

void viewport::create(int w, int h, const std::string& text) {
    // The first viewport created becomes both the main and the text viewport; later ones leave the
    // two pointers alone.
    if (!main_viewport) {
        main_viewport = this;
        text_viewport = this;
    }
    title = text;
    x = y = 0;
    width = w;
    height = h;
    hovered_layer = current_modal = open_popover = keep_on_top_layer = nullptr;
    hook_input();
    native_window = current_backend().create_window(*this, main_viewport == this);
    // The main window drives the application clock: 1000 / rate milliseconds (66 at 15 a second).
    if (main_viewport == this && native_window) {
        // A rate of zero or below falls back to 15, which also avoids a division by zero. The
        // division drops the remainder, so 60 a second gives 16 ms.
        const int rate = app_clock().rate.value > 0 ? app_clock().rate.value : 15;
        current_backend().start_clock_timer(1000 / rate);
    }
    // A second `create` reuses the same root object. It has no parent to take an owner from, so
    // its `owning_viewport` is set by hand below.
    if (!root_) root_ = std::make_unique<layer>();
    root_->opaque.value = true;
    root_->background_color = colour{220, 220, 220, 255};
    root_->create(nullptr, 0, 0, w, h, "background", false, false, false, false, false, false, false, true, false);
    root_->owning_viewport = this;
    if (uses_root_layer.value) {
        // The search keeps the root from being listed twice when `create` runs again, as `close`
        // leaves this list alone in root mode.
        if (std::find(own_layers_.begin(), own_layers_.end(), root_.get()) == own_layers_.end())
            own_layers_.push_back(root_.get());
    } else {
        root_->auto_redraw.value = false;
    }
    build_overlays();
    created_ = true;
    // `present_rect` returns at once while this is set, so nothing reaches the window until the
    // flag is cleared.
    drawing_suspended.set(true);
}

void viewport::close() {
    // Without a root the layers are only detached, not destroyed: the list does not own them. One
    // that has since gained another owner keeps that owner. In root mode the children stay
    // attached until the destructor tears the root down.
    if (!uses_root_layer.value) {
        for (layer* l : own_layers_) {
            if (l->owning_viewport == this) l->owning_viewport = nullptr;
            l->parent = nullptr;
        }
        own_layers_.clear();
    }
    unhook_input();
    if (native_window) current_backend().destroy_window(*this);
    // A zero handle makes a repeated call harmless to the backend: the destructor runs `close`
    // again even after an explicit one.
    native_window = 0;
}

void viewport::show() {
    // The hover is dropped without a `mouse_leave`; the next pointer move then enters whatever
    // layer it finds as a new one.
    hovered_layer = nullptr;
    shown.set(true);
    current_backend().show_window(*this, true);
}

void viewport::hide() {
    hovered_layer = nullptr;
    shown.set(false);
    current_backend().show_window(*this, false);
}

void viewport::resize(int w, int h) {
    // Handlers of `before_resize` still read the old width and height. Those of `resizing` read
    // the new ones, with the root already resized, and run before the window is presented;
    // `resized` comes after that.
    before_resize.fire();
    if (root_) root_->set_frame(rect{0, 0, w, h}, true, false);
    // Only a tint in use needs to follow the window, since `push_modal` creates it afresh at the
    // current size.
    if (tinted_screen_ && current_modal && tint_screen_for_modals.value)
        tinted_screen_->set_frame(rect{0, 0, w, h}, true, false);
    width = w;
    height = h;
    resizing.fire();
    present_rect(rect{0, 0, w, h});
    resized.fire();
}

void viewport::enter_full_screen() {
    if (full_screen.value) return;
    current_backend().set_full_screen(*this, true);
    full_screen.set(true);
}

void viewport::leave_full_screen() {
    if (!full_screen.value) return;
    current_backend().set_full_screen(*this, false);
    full_screen.set(false);
}

// ---- Layers ------------------------------------------------------------------------------------

std::vector<layer*>& viewport::top_level_layers() {
    // Returns the live list, so code that may change the order while looping must copy it first.
    // Before the root exists, `own_layers_` serves in both modes.
    if (uses_root_layer.value && root_) return root_->children();
    return own_layers_;
}

int viewport::layer_count() {
    return int(top_level_layers().size());
}

layer* viewport::layer_at(int index) {
    // An index out of range throws `std::out_of_range`; a negative one does too, because it
    // converts to a huge unsigned value.
    return top_level_layers().at(std::size_t(index));
}

void viewport::add_layer(layer* l) {
    if (uses_root_layer.value && root_) {
        root_->add_child(l);
    } else {
        // The end of the list is the top: presenting runs forwards over it and hit testing
        // backwards.
        own_layers_.push_back(l);
        l->parent = nullptr;
        l->owning_viewport = this;
    }
}

void viewport::remove_layer(layer* l) {
    if (uses_root_layer.value && root_) {
        root_->remove_child(l);
    } else {
        auto it = std::find(own_layers_.begin(), own_layers_.end(), l);
        if (it == own_layers_.end()) return;
        own_layers_.erase(it);
        l->parent = nullptr;
    }
}

void viewport::raise_layer(layer* l) {
    // Removing and adding again moves the layer to the end of the list, which is the top. A layer
    // that was not in `own_layers_` is simply added.
    remove_layer(l);
    add_layer(l);
}

void viewport::set_keep_on_top(layer* l) {
    if (l && std::find(keep_on_top_.begin(), keep_on_top_.end(), l) == keep_on_top_.end()) keep_on_top_.push_back(l);
    keep_on_top_layer = l;
}

// ---- Presenting --------------------------------------------------------------------------------

void viewport::present_rect(const rect& r) {
    if (drawing_suspended.value) return;
    backend& b = current_backend();
    if (uses_root_layer.value && root_) {
        rect area;
        // The root sits at the window's origin, so source and destination are the same rectangle,
        // cut to the buffer's real size.
        if (root_->pixels && clip_rect(r, rect{0, 0, root_->buffer_width, root_->buffer_height}, area))
            b.present(*this, root_->pixels, root_->buffer_width, root_->buffer_height, area, area);
        return;
    }
    for (layer* l : own_layers_) {
        if (!l->visible.value || l->opacity.value == 0 || !l->pixels) continue;
        rect area;
        if (!clip_rect(r, l->frame, area)) continue;
        // From window to layer coordinates: for `r` {100, 100, 50, 50} and a frame {80, 90, 200,
        // 200}, the source is {20, 10, 50, 50}. If the buffer were only 40 wide, `inside` would be
        // {20, 10, 20, 50} and the destination {100, 100, 20, 50}.
        rect source{area.x - l->frame.x, area.y - l->frame.y, area.width, area.height};
        rect inside;
        if (!clip_rect(source, rect{0, 0, l->buffer_width, l->buffer_height}, inside)) continue;
        b.present(*this, l->pixels, l->buffer_width, l->buffer_height, inside,
                  rect{inside.x + l->frame.x, inside.y + l->frame.y, inside.width, inside.height});
    }
}

void viewport::refresh_all() {
    // A copy, because a refresh can run handlers that add, remove or raise top-level layers.
    std::vector<layer*> list = top_level_layers();
    for (layer* l : list)
        if (l->visible.value && l->opacity.value != 0) l->refresh();
    // In root mode the window shows the root's buffer: recompose it over the refreshed layers.
    if (uses_root_layer.value && root_) root_->refresh();
}

void viewport::present_all() {
    present_rect(rect{0, 0, width, height});
}

// ---- Modal layers and popovers -----------------------------------------------------------------

void viewport::push_modal(layer* l) {
    // Only the first modal brings up the tint; a modal pushed over another shares it, so the
    // screen is not darkened twice.
    if (!current_modal && tint_screen_for_modals.value && root_) {
        if (!tinted_screen_) tinted_screen_ = std::make_unique<layer>();
        layer* t = tinted_screen_.get();
        t->background_color = colour{0, 0, 0, 190};
        t->opaque.value = true;
        t->create(root_.get(), 0, 0, width, height, "tinted_screen_layer", false, false, false, false, false, false,
                  false, true, false);
        t->set_autoresize(true, true, true, true, true, true);
        // The modal layer was raised when it became visible; it goes back above the tint.
        std::vector<layer*>& tops = top_level_layers();
        // In root mode [a, l] has become [a, l, tint] by now, and raising `l` gives [a, tint, l].
        if (tops.size() >= 2 && tops[tops.size() - 2] == l) raise_layer(l);
        t->redraw();
        t->present();
    }
    current_modal = l;
    modal_stack_.push_back(l);
    modal_pushed.fire();
}

void viewport::pop_modal(layer* l) {
    // The layer may stand anywhere in the stack: popping b from [a, b, c] leaves c current. If it
    // was pushed twice, both entries go.
    erase_from(modal_stack_, l);
    if (!modal_stack_.empty()) {
        current_modal = modal_stack_.back();
        current_modal->redraw();
        current_modal->present();
    } else {
        current_modal = nullptr;
        if (tint_screen_for_modals.value && tinted_screen_ && tinted_screen_->parent &&
            tinted_screen_->visible.value) {
            // The window is repainted without the tint before the tint is torn down. The layer
            // object itself is kept for the next `push_modal`.
            tinted_screen_->visible.set(false);
            tinted_screen_->redraw();
            if (root_) root_->redraw();
            present_all();
            tinted_screen_->teardown();
        }
    }
    modal_popped.fire();
    if (modal_stack_.empty()) modals_closed.fire();
}

void viewport::set_open_popover(layer* l) {
    open_popover = l;
    popover_opened.fire();
    // An open popover changes which layer gets the pointer, so the hover is worked out at once
    // instead of at the next move, and the layer found is told of the pointer's position.
    if (is_source()) {
        update_hover();
        if (hovered_layer) hovered_layer->mouse_move.fire();
    }
}

void viewport::clear_open_popover() {
    open_popover = nullptr;
    popover_closed.fire();
    if (is_source()) {
        update_hover();
        if (hovered_layer) hovered_layer->mouse_move.fire();
    }
}

void viewport::forget_layer(layer* l) {
    for (viewport* v : live_viewports()) {
        if (l == v->root_.get()) continue;
        // Cleared first, so that the `update_hover` reached through `clear_open_popover` below
        // does not fire `mouse_leave` on the layer being forgotten.
        if (v->hovered_layer == l) v->hovered_layer = nullptr;
        // The search matters: `pop_modal` fires `modal_popped`, and `modals_closed` on an empty
        // stack, even for a layer that was not pushed.
        if (std::find(v->modal_stack_.begin(), v->modal_stack_.end(), l) != v->modal_stack_.end()) v->pop_modal(l);
        if (v->current_modal == l) v->current_modal = v->modal_stack_.empty() ? nullptr : v->modal_stack_.back();
        if (v->open_popover == l) v->clear_open_popover();
        erase_from(v->keep_on_top_, l);
        if (v->keep_on_top_layer == l) v->keep_on_top_layer = nullptr;
        if (!v->uses_root_layer.value) erase_from(v->own_layers_, l);
    }
}

// ---- Routing -----------------------------------------------------------------------------------

void viewport::hook_input() {
    // Without this guard a second `create` would connect each handler twice, and every press or
    // key would be delivered twice.
    if (input_hooked_) return;
    mouse_state& m = mouse();
    m.move_event.add(funct<viewport>(this, &viewport::on_mouse_move));
    m.press_event.add(funct<viewport>(this, &viewport::on_mouse_press));
    m.release_event.add(funct<viewport>(this, &viewport::on_mouse_release));
    m.click_event.add(funct<viewport>(this, &viewport::on_mouse_click));
    m.double_click_event.add(funct<viewport>(this, &viewport::on_mouse_double_click));
    m.drag_event.add(funct<viewport>(this, &viewport::on_mouse_drag));
    m.wheel_event.add(funct<viewport>(this, &viewport::on_mouse_wheel));
    keyboard().key_down.add(funct<viewport>(this, &viewport::on_key_down));
    keyboard().key_up.add(funct<viewport>(this, &viewport::on_key_up));
    input_hooked_ = true;
}

void viewport::unhook_input() {
    if (!input_hooked_) return;
    // Must mirror the list in `hook_input`: a handler left connected would be called on a viewport
    // that may be gone.
    mouse_state& m = mouse();
    m.move_event.remove(funct<viewport>(this, &viewport::on_mouse_move));
    m.press_event.remove(funct<viewport>(this, &viewport::on_mouse_press));
    m.release_event.remove(funct<viewport>(this, &viewport::on_mouse_release));
    m.click_event.remove(funct<viewport>(this, &viewport::on_mouse_click));
    m.double_click_event.remove(funct<viewport>(this, &viewport::on_mouse_double_click));
    m.drag_event.remove(funct<viewport>(this, &viewport::on_mouse_drag));
    m.wheel_event.remove(funct<viewport>(this, &viewport::on_mouse_wheel));
    keyboard().key_down.remove(funct<viewport>(this, &viewport::on_key_down));
    keyboard().key_up.remove(funct<viewport>(this, &viewport::on_key_up));
    input_hooked_ = false;
}

bool viewport::is_source() const {
    return mouse().source_viewport == this;
}

layer* viewport::topmost_layer_under_mouse() {
    std::vector<layer*> list = top_level_layers();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (layer* hit = layer::deepest_hit(*it)) return hit;
    return nullptr;
}

layer* viewport::layer_under_mouse() {
    // Capture wins over everything, so a drag keeps its layer when the pointer leaves it. An open
    // popover comes next, then the current modal; each takes the pointer even outside its own
    // area, which keeps the layers beneath from being hit.
    if (layer* c = mouse().captured) return c;
    if (open_popover) {
        layer* hit = layer::deepest_hit(open_popover);
        return hit ? hit : open_popover;
    }
    if (current_modal) {
        layer* hit = layer::deepest_hit(current_modal);
        return hit ? hit : current_modal;
    }
    return topmost_layer_under_mouse();
}

void viewport::update_hover() {
    layer* now = layer_under_mouse();
    if (now == hovered_layer) return;
    layer* old = hovered_layer;
    // Stored before either event fires, so handlers already see the new layer. A `mouse_leave`
    // handler may change the hover again, hence the check before `mouse_enter`.
    hovered_layer = now;
    if (old) old->mouse_leave.fire();
    if (now && hovered_layer == now) now->mouse_enter.fire();
}

void viewport::on_mouse_move() {
    if (!is_source()) return;
    update_hover();
    if (hovered_layer) hovered_layer->mouse_move.fire();
}

void viewport::on_mouse_press() {
    if (!is_source()) return;
    update_hover();
    layer* h = hovered_layer;
    if (!h) return;
    if (h->raise_on_press.value) {
        if (h->parent) {
            h->parent->bring_child_to_front(h);
            // The kept layer is raised after the pressed one, so it stays in front, but only among
            // children of the same parent.
            if (keep_on_top_layer && keep_on_top_layer->parent == h->parent)
                h->parent->bring_child_to_front(keep_on_top_layer);
        } else {
            raise_layer(h);
            // For example, with k kept on top, pressing a in [a, b, k] gives [b, k, a] and then
            // [b, a, k].
            if (keep_on_top_layer) raise_layer(keep_on_top_layer);
        }
        h->redraw();
        h->present();
    }
    // Reads the field again instead of `h`, since raising and redrawing can run handlers that
    // change the hover.
    if (hovered_layer) hovered_layer->mouse_down.fire();
}

void viewport::on_mouse_release() {
    if (!is_source()) return;
    update_hover();
    // The flag swallows one `mouse_up` and is cleared by this release whether or not a layer was
    // under the pointer.
    if (!skip_next_release && hovered_layer) hovered_layer->mouse_up.fire();
    skip_next_release = false;
}

// A click or a double click ends the press and release it is made of and goes to the layer they
// went to; it moves no hover. A box that the release closed has uncovered another layer under
// the still pointer: that layer is entered at the pointer's next move, not taken as entered (and
// clicked) by the press that closed the box.
void viewport::on_mouse_click() {
    if (!is_source()) return;
    if (hovered_layer) hovered_layer->click.fire();
}

void viewport::on_mouse_double_click() {
    if (!is_source()) return;
    if (hovered_layer) hovered_layer->double_click.fire();
}

void viewport::on_mouse_drag() {
    if (!is_source()) return;
    if (hovered_layer) hovered_layer->drag.fire();
}

void viewport::on_mouse_wheel() {
    if (!is_source()) return;
    // Scrolling views do not depend on this event: a `view` listens to the shared `wheel_event`
    // and tests the pointer against its own frame.
    if (hovered_layer) hovered_layer->wheel.fire();
}

void viewport::on_key_down() {
    // Runs before the source check, so a key pressed in one window hides the tooltips of all
    // hooked viewports. The key itself follows the focus, not the hover.
    hide_tooltip();
    keyboard_state& k = keyboard();
    if (k.source_viewport == this && k.focused) k.focused->key_down.fire();
}

void viewport::on_key_up() {
    keyboard_state& k = keyboard();
    if (k.source_viewport == this && k.focused) k.focused->key_up.fire();
}

// ---- Drag and drop feedback --------------------------------------------------------------------

void viewport::begin_drag() {
    if (!drag_panel_) return;
    layer* p = drag_panel_.get();
    if (drop_indicators_[1]) drop_indicators_[1]->visible.value = false;
    if (drop_indicators_[2]) drop_indicators_[2]->visible.value = false;
    if (drop_indicators_[0]) drop_indicators_[0]->visible.value = true;
    p->move_to(point{mouse().x, mouse().y}, true, true);
    raise_layer(p);
    p->visible.set(true);
    p->redraw();
    p->present();
    // Fired straight at the panel, past the hover routing, so that its own handlers start as if
    // the pointer had pressed on it.
    p->mouse_down.fire();
    p->mouse_move.fire();
    drag_started.fire();
}

void viewport::show_drop_indicator(int effect) {
    for (auto& d : drop_indicators_)
        if (d) d->visible.value = false;
    // Maps the effect to an indicator: -1 to 0, 0 to 1 and 2 to 2. Any other value, such as 1,
    // gives -1 and leaves all of them hidden.
    const int which = effect == -1 ? 0 : effect == 0 ? 1 : effect == 2 ? 2 : -1;
    if (which >= 0 && drop_indicators_[which]) drop_indicators_[which]->visible.value = true;
    if (drag_panel_) {
        // The indicators are refreshed before the panel is redrawn and presented, so the panel
        // shows their new state.
        for (auto& d : drop_indicators_)
            if (d) d->refresh();
        drag_panel_->redraw();
        drag_panel_->present();
    }
}

void viewport::on_drag_panel_move() {
    if (!drag_panel_) return;
    mouse_state& m = mouse();
    layer* saved = m.captured;
    m.previous_captured = saved;
    // Both the capture and the visible panel under the pointer would make `layer_under_mouse`
    // answer with the panel itself. They are lifted for the lookup only and put back before any
    // event fires.
    m.captured = nullptr;
    drag_panel_->visible.value = false;
    layer* under = layer_under_mouse();
    drag_panel_->visible.value = true;
    m.captured = saved;
    // A layer that accepts drops gets `drag_over` and no indicator is chosen here; anywhere else,
    // -1 brings back the first indicator.
    if (under && under->accepts_drops.value)
        under->drag_over.fire();
    else
        show_drop_indicator(-1);
}

void viewport::on_drag_panel_release() {
    if (!drag_panel_) return;
    mouse_state& m = mouse();
    // Capture and panel must be gone before the lookup below, or the drop would find the panel.
    // The target is looked up after `drag_ended`, so it reflects whatever those handlers changed.
    m.release_capture();
    drag_panel_->visible.set(false);
    drag_panel_->redraw();
    drag_panel_->present();
    drag_ended.fire();
    layer* under = layer_under_mouse();
    if (under && under->accepts_drops.value) under->drop.fire();
}

}  // namespace kiv
