/*
 * Turns window messages into toolkit calls and events. A native handle is first resolved to its
 * live viewport through a one-entry cache, and the message kind then picks the input routine,
 * event or viewport method to run. Key presses have an earlier step that tries the accelerator
 * table, gated by the viewport's modal layer and popover and by a process-wide edit state. The
 * cache, the count of shown native edits and the modal loop flag are plain globals shared by these
 * functions.
 */
#include "ui/window_procedure.h"

#include <algorithm>

#include "framework/notices.h"
#include "framework/process.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/viewport.h"

namespace kiv {

delegate_p1<viewport*> close_requested;
bool modal_loop_running = false;
bool full_screen_active = false;

namespace {

native_handle cached_window_ = 0;
viewport* cached_viewport_ = nullptr;
edit_probe edit_probe_ = nullptr;
int native_edits_shown_ = 0;

}  // namespace

viewport* viewport_of_window(native_handle window) {
    // Zero is also the native_window of a viewport that has no window yet, so without this test
    // the search below could match one.
    if (!window) return nullptr;
    const auto& live = viewport::all();
    // A viewport closed while another backend was installed never cleared the cache, and a new
    // window may reuse the handle: the cached answer must still be a live viewport of that window.
    if (window == cached_window_ && cached_viewport_ &&
        std::find(live.begin(), live.end(), cached_viewport_) != live.end() &&
        cached_viewport_->native_window == window)
        return cached_viewport_;
    for (viewport* v : live) {
        if (v->native_window == window) {
            cached_window_ = window;
            cached_viewport_ = v;
            return v;
        }
    }
    // A miss is not cached: the previous entry stays, and the next lookup of the same unknown
    // handle walks the list again.
    return nullptr;
}

void forget_window_lookup() {
    cached_window_ = 0;
    cached_viewport_ = nullptr;
}

native_mouse_event fill_mouse_state(const window_message& m) {
    native_mouse_event e;
    e.x = m.x;
    e.y = m.y;
    // Each bit is masked out on its own: buttons of 9 is 1 + 8, so left and ctrl are set and the
    // rest are clear. Alt has no bit in the mask and comes from its own field.
    e.left = m.buttons & mk_left;
    e.right = m.buttons & mk_right;
    e.middle = m.buttons & mk_middle;
    e.ctrl = m.buttons & mk_control;
    e.shift = m.buttons & mk_shift;
    e.alt = m.alt;
    e.time = m.time;
    return e;
}

void translate_key(const window_message& m) {
    keyboard_state& k = keyboard();
    k.ctrl = m.ctrl ? 1 : 0;
    k.alt = m.alt ? 1 : 0;
    k.shift = m.shift ? 1 : 0;
    // The three-argument overload, not a recursive call. No event is fired here; the caller does
    // that once the state is filled.
    k.key_code = kiv::translate_key(m.character, m.virtual_key, m.ctrl);
}

void fire_paths_opened(const std::vector<std::string>& paths) {
    if (!paths.empty()) paths_opened.fire(paths);
}

int run_modal_loop() {
    modal_loop_running = true;
    int rc = current_backend().run_nested_loop([] { return modal_loop_running; });
    // Cleared again because the loop can also end on a quit, with the flag still set.
    modal_loop_running = false;
    return rc;
}

accelerator_table& current_accelerators() {
    static accelerator_table table;
    return table;
}

// Assigns into the one static table, so references already taken from current_accelerators() stay
// valid. Until this runs the table is default-constructed.
void build_accelerator_table() { current_accelerators() = accelerator_table(accelerator_list()); }

void set_edit_probe(edit_probe probe) { edit_probe_ = probe; }
void note_native_edit_shown(bool shown) {
    native_edits_shown_ += shown ? 1 : -1;
    // A surplus hide stops at 0 instead of going to -1, so the next show still counts as 1.
    if (native_edits_shown_ < 0) native_edits_shown_ = 0;
}
bool edit_in_progress() { return native_edits_shown_ > 0 || (edit_probe_ && edit_probe_()); }

// The modal and popover parts belong to the given viewport, and a null one leaves them at their
// defaults. The editing part covers the whole process.
accelerator_gate gate_of(viewport* v) {
    accelerator_gate g;
    if (v) {
        g.modal_open = v->current_modal != nullptr;
        g.popover_open = v->open_popover != nullptr;
    }
    g.editing = edit_in_progress();
    return g;
}

key_press key_press_of(const window_message& m) {
    key_press p;
    p.key = static_cast<std::uint16_t>(m.virtual_key);
    p.character = m.character;
    p.ctrl = m.ctrl;
    p.alt = m.alt;
    p.shift = m.shift;
    return p;
}

bool message_loop_key(native_handle window, const window_message& m) {
    viewport* v = viewport_of_window(window);
    if (m.kind != message_kind::key_down) return false;
    // Set before the command or the key event runs, so their handlers can read which viewport the
    // key came from; it is null for an unknown window.
    keyboard().source_viewport = v;
    // The accelerator comes first, so Ctrl+Tab and Ctrl+Shift+Tab reach their commands; Tab and
    // Enter still go to the keyboard state and are never dispatched.
    const int command = current_accelerators().lookup(key_press_of(m), gate_of(v));
    if (command) deliver_menu_command(-1, command);
    // Tab and Enter are taken even when a command has just run: a Ctrl+Tab that matches delivers
    // its command, fires key_down as well and returns true. Other keys are taken only when a
    // command matched.
    if (m.virtual_key == vk_tab || m.virtual_key == vk_return) {
        translate_key(m);
        keyboard().key_down.fire();
        return true;
    }
    return command != 0;
}

int window_procedure(native_handle window, const window_message& m) {
    viewport* v = viewport_of_window(window);
    backend& b = current_backend();
    switch (m.kind) {
        case message_kind::size:
            if (!v) break;
            {
                // The earlier value is put back rather than false, so a suspension already in
                // force outlasts the resize. Presenting comes last, once the new size is set.
                bool was = v->drawing_suspended.get();
                v->drawing_suspended.set(true);
                v->resize(m.width, m.height);
                v->drawing_suspended.set(was);
                v->present_all();
            }
            break;
        case message_kind::paint:
            if (v) v->present_all();
            break;
        case message_kind::close:
            if (v) close_requested.fire(v);
            break;
        case message_kind::mouse_move:
            if (v) native_mouse_move(*v, fill_mouse_state(m));
            break;
        case message_kind::button_down:
            if (!v) break;
            // Capture is taken before the press is routed and given up after the release is
            // routed, so both are handled inside it.
            b.capture_mouse(*v);
            native_button_down(*v, fill_mouse_state(m));
            break;
        case message_kind::button_up:
            if (!v) break;
            // The held-button mask no longer contains the released button, so it is passed
            // separately.
            native_button_up(*v, fill_mouse_state(m), m.button);
            b.release_mouse(*v);
            break;
        case message_kind::wheel:
            if (v) native_wheel(*v, fill_mouse_state(m), m.wheel_delta);
            break;
        case message_kind::key_down:
        case message_kind::key_up:
            if (v) native_key(*v, m.kind == message_kind::key_down, m.character, m.virtual_key, m.ctrl, m.alt, m.shift);
            break;
        case message_kind::menu_command:
            // From here on the cases do not use the viewport, so they also work for a window that
            // has none.
            deliver_menu_command(m.menu_id, m.command_id);
            break;
        case message_kind::menu_opening:
            menu_opening.fire(1);
            break;
        case message_kind::menu_closed:
            menu_closed.fire(1);
            break;
        case message_kind::timer:
            app_clock().fire_tick();
            break;
        case message_kind::drop:
            fire_paths_opened(m.paths);
            break;
        case message_kind::hand_off:
            on_hand_off(m.hand_off);
            break;
    }
    return 0;
}

}  // namespace kiv
