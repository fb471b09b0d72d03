// The window procedure: native window events, as the backends report them, turned into the
// toolkit's events, plus the message loop's accelerator step.
//
// Both backends (GTK and headless) describe what happened to a window as a `window_message` and
// hand it to `window_procedure`, so the whole path from an event to the layers is the same code
// under test and on screen. Mouse positions are client coordinates of the window; button and
// modifier bits use the program's historic numbering (left 1, right 2, shift 4, ctrl 8,
// middle 16); a wheel step is 120 units.
//
// Key messages carry two things: the virtual key (named keys, letters upper-cased and digits by
// the layout's unshifted key; see ui/shortcut.h) and the character the key types with the
// current modifiers, Ctrl aside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/delegate.h"
#include "ui/backend.h"
#include "ui/native_input.h"
#include "ui/shortcut.h"

namespace kiv {

class envelope;
class viewport;

enum mouse_key_bits : unsigned {
    mk_left = 1,
    mk_right = 2,
    mk_shift = 4,
    mk_control = 8,
    mk_middle = 16,
};

enum class message_kind {
    size,
    paint,
    close,
    mouse_move,
    button_down,
    button_up,
    wheel,
    key_down,
    key_up,
    menu_command,
    menu_opening,
    menu_closed,
    timer,
    drop,
    hand_off,
};

struct window_message {
    message_kind kind = message_kind::paint;
    // Mouse.
    int x = 0, y = 0;
    unsigned buttons = 0;  // mouse_key_bits held (after a release: without the released button)
    bool alt = false;
    mouse_button button = mouse_button::left;  // pressed or released button
    int wheel_delta = 0;
    // When the display server saw a button go down or up, in its milliseconds; 0 when unknown.
    std::uint32_t time = 0;
    // Keys.
    int virtual_key = 0;
    std::uint32_t character = 0;
    bool ctrl = false, shift = false;  // (and `alt` above)
    // Size.
    int width = 0, height = 0;
    // Menu command.
    int menu_id = -1, command_id = 0;
    // Dropped files.
    std::vector<std::string> paths;
    // Finished background work.
    envelope* hand_off = nullptr;
};

// Set while any window is in full screen; hides the size grip.
extern bool full_screen_active;

// A window's close button: the application's quit check decides (connected by the shell);
// nothing is closed here.
extern delegate_p1<viewport*> close_requested;

// The nested loop of modal boxes: set while `run_modal_loop` runs; the box clears it to end the
// loop. The event that clears it is handled in full and nothing after it is lost: the loop asks
// before it takes the next event. Returns 0 after a quit, 1 otherwise. No accelerator is tried
// inside it.
extern bool modal_loop_running;
int run_modal_loop();

// Runs one message for the window; 0.
int window_procedure(native_handle window, const window_message& message);

// The viewport whose native window it is, or null; the last answer is cached until
// `forget_window_lookup` (called when a native window is destroyed).
viewport* viewport_of_window(native_handle window);
void forget_window_lookup();

// The mouse state's view of a mouse message (position, buttons, modifiers); the rules of
// ui/native_input.h fill the record from it and fire its events.
native_mouse_event fill_mouse_state(const window_message& message);
// Reads the modifiers into the keyboard state and sets its key code from the message.
void translate_key(const window_message& message);
// Fires `kiv::paths_opened` when the list is not empty.
void fire_paths_opened(const std::vector<std::string>& paths);

// The accelerator table of the message loop, built once after the interface build.
accelerator_table& current_accelerators();
void build_accelerator_table();

// Whether a text field is being edited now: the edit box sets the probe, and the backends count
// their native text fields while they are shown.
using edit_probe = bool (*)();
void set_edit_probe(edit_probe probe);
void note_native_edit_shown(bool shown);
bool edit_in_progress();

// The message loop's step for a key press, before the window sees it: Tab and Enter go to the
// keyboard state's key-down directly; otherwise, while the window's gate is open, an
// accelerator that matches runs its command (menu command with menu id -1). True when the key
// was taken and must not be dispatched.
bool message_loop_key(native_handle window, const window_message& key_down);
// The accelerator gate of a viewport: modal layer, popover, edit in progress.
accelerator_gate gate_of(viewport* v);
key_press key_press_of(const window_message& message);

}  // namespace kiv
