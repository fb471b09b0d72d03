/*
 * Each call copies a native event into the shared mouse or keyboard record and only then fires, so
 * a handler reading the record sees the event being reported. The source viewport is stored before
 * anything fires.
 */
#include "ui/native_input.h"

#include "ui/input.h"
#include "ui/viewport.h"

namespace kiv {

namespace {
void fill(mouse_state& m, const native_mouse_event& e) {
    m.x = e.x;
    m.y = e.y;
    m.left = e.left;
    m.middle = e.middle;
    m.right = e.right;
    m.ctrl = e.ctrl;
    m.alt = e.alt;
    m.shift = e.shift;
    m.event_time = e.time;
}
}  // namespace

void native_mouse_move(viewport& v, const native_mouse_event& e) {
    mouse_state& m = mouse();
    m.source_viewport = &v;
    // A hidden viewport still becomes the source, but position and buttons keep their earlier
    // values.
    if (!v.shown.value) return;
    fill(m, e);
    m.move_event.fire();
    if (m.left) m.drag_event.fire();
}

void native_button_down(viewport& v, const native_mouse_event& e) {
    mouse_state& m = mouse();
    m.source_viewport = &v;
    fill(m, e);
    if (m.left || m.middle || m.right) m.press();
}

void native_button_up(viewport& v, const native_mouse_event& e, mouse_button released) {
    mouse_state& m = mouse();
    m.source_viewport = &v;
    fill(m, e);
    // The event lists buttons still held, so `fill` has just cleared the released one. It is
    // raised again for `release` and lowered afterwards, or it would stay held and later moves
    // would drag.
    switch (released) {
    case mouse_button::left: m.left = 1; break;
    case mouse_button::middle: m.middle = 1; break;
    case mouse_button::right: m.right = 1; break;
    }
    m.release();
    switch (released) {
    case mouse_button::left: m.left = 0; break;
    case mouse_button::middle: m.middle = 0; break;
    case mouse_button::right: m.right = 0; break;
    }
}

void native_wheel(viewport& v, const native_mouse_event& e, int delta) {
    mouse_state& m = mouse();
    m.source_viewport = &v;
    fill(m, e);
    // Division truncates towards zero: -240 gives -2 steps, 60 gives 0, and the event fires even
    // then.
    const int steps = delta / 120;
    m.vertical_wheel = e.shift ? 0 : steps;
    m.horizontal_wheel = e.shift ? steps : 0;
    m.wheel_event.fire();
    m.press_position = point{e.x, e.y};
}

void native_key(viewport& v, bool down, std::uint32_t character, int virtual_key, bool ctrl, bool alt, bool shift) {
    keyboard_state& k = keyboard();
    k.source_viewport = &v;
    k.ctrl = ctrl;
    k.alt = alt;
    k.shift = shift;
    k.key_code = translate_key(character, virtual_key, ctrl);
    if (down)
        k.key_down.fire();
    else
        k.key_up.fire();
}

}  // namespace kiv
