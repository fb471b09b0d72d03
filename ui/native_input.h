// What a backend does with each native input event: fill the process-wide mouse or keyboard
// record for the viewport the event came from and fire the record's events, which the viewports
// route to layers. The GTK and headless backends both call these, so the click, wheel and key
// rules live in one place.
#pragma once

#include <cstdint>

namespace kiv {

class viewport;

struct native_mouse_event {
    int x = 0, y = 0;  // client coordinates of the viewport's window
    bool left = false, middle = false, right = false;  // buttons held after the event
    bool ctrl = false, alt = false, shift = false;
    std::uint32_t time = 0;  // the display server's milliseconds for a press or release; 0 unknown
};

enum class mouse_button { left, middle, right };

// Mouse moved: nothing while the viewport is hidden; otherwise move, and drag while the left
// button is held.
void native_mouse_move(viewport& v, const native_mouse_event& e);
// A button went down (the backend has captured the pointer for the window).
void native_button_down(viewport& v, const native_mouse_event& e);
// A button went up: that button's byte reads 1 during the release, as the click rules expect.
void native_button_up(viewport& v, const native_mouse_event& e, mouse_button released);
// Wheel in native units, 120 per step, positive away from the user; Shift sends the steps to
// the horizontal field.
void native_wheel(viewport& v, const native_mouse_event& e, int delta);
// A key went down or up. `character` is what the key types with the current modifiers (0 for
// none), `virtual_key` its Windows number for keys that type nothing.
void native_key(viewport& v, bool down, std::uint32_t character, int virtual_key, bool ctrl, bool alt, bool shift);

}  // namespace kiv
