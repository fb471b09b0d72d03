/*
 * Turns drags and wheel turns into pixel steps along the strip's longer side. The input handlers
 * store the step in `delta` and call `rotate`, which moves the grips, presents the strip and then
 * fires `rotated`, so a listener reads `delta` inside that event. `create` must have loaded the
 * middle grip before movement makes sense, because its position and size are the state from which
 * the two side grips are placed.
 */
#include "ui/input.h"
#include "ui/thumb_wheel.h"

#include <algorithm>

namespace kiv {

thumb_wheel::thumb_wheel() = default;

// Inside a destructor the call resolves to this class's `teardown`, so the handlers are removed
// while the members still exist.
thumb_wheel::~thumb_wheel() {
    teardown();
}

void thumb_wheel::create(layer* p, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                         const std::string& skin_root) {
    interactive.value = keyboard_events.value = true;
    layer::create(p, x, y, width, height, name_text, false, false, false, false, false, false, false, true, false);
    background_color = colour{};
    if (!skin_root.empty()) {
        set_image_skin(skin_root + "/background.png", false, false);
        auto make_grip = [&](layer& g) {
            g.create_simple(this, 0, 0, 0, 0, "gripa", false);
            g.load_image(skin_root + "/grip.png", false);
            g.interactive.value = false;
        };
        make_grip(grip);
        grip.refresh();
        if (!single_grip.value) {
            make_grip(left_grip);
            make_grip(right_grip);
            // The side grips stand one pixel clear of the middle one: with a 20-pixel grip at 0
            // they start at -21 and 21. `rotate` relies on the same spacing for its wrap period.
            const int g = horizontal() ? grip.frame.width : grip.frame.height;
            if (horizontal()) {
                left_grip.frame.x = grip.frame.x - g - 1;
                right_grip.frame.x = grip.frame.x + g + 1;
            } else {
                left_grip.frame.y = grip.frame.y - g - 1;
                right_grip.frame.y = grip.frame.y + g + 1;
            }
            left_grip.refresh();
            right_grip.refresh();
        }
        if (show_overlay.value) {
            overlay.create_simple(this, 0, 0, 0, 0, "overlay", false);
            overlay.load_image(skin_root + "/overlay.png", false);
            overlay.interactive.value = false;
            overlay.opacity.set(20);
            if (horizontal())
                overlay.frame.x = (width - 1) / 2 - (overlay.frame.width - 1) / 2;
            else
                overlay.frame.y = (height - 1) / 2 - (overlay.frame.height - 1) / 2;
        }
    }
    // A second `create` must not add the handlers again, or one movement would be counted twice.
    if (!hooked_) {
        hooked_ = true;
        mouse_down.add(funct<thumb_wheel>(this, &thumb_wheel::on_down));
        mouse_up.add(funct<thumb_wheel>(this, &thumb_wheel::on_up));
        mouse_move.add(funct<thumb_wheel>(this, &thumb_wheel::on_move));
        wheel.add(funct<thumb_wheel>(this, &thumb_wheel::on_wheel));
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void thumb_wheel::teardown() {
    if (hooked_) {
        hooked_ = false;
        mouse_down.remove(funct<thumb_wheel>(this, &thumb_wheel::on_down));
        mouse_up.remove(funct<thumb_wheel>(this, &thumb_wheel::on_up));
        mouse_move.remove(funct<thumb_wheel>(this, &thumb_wheel::on_move));
        wheel.remove(funct<thumb_wheel>(this, &thumb_wheel::on_wheel));
    }
    layer::teardown();
}

void thumb_wheel::on_down() {
    mouse().capture(this);
    last_x = mouse().x;
    last_y = mouse().y;
}

void thumb_wheel::on_up() {
    mouse().release_capture();
}

void thumb_wheel::on_move() {
    if (!pressed_inside || !mouse().left) return;
    const mouse_state& m = mouse();
    // Only the distance since the previous move is reported: pressed at 40, then moved to 47 and
    // 45, gives 7 and -2.
    delta.set(horizontal() ? m.x - last_x : m.y - last_y);
    last_x = m.x;
    last_y = m.y;
    rotate();
}

void thumb_wheel::on_wheel() {
    const mouse_state& m = mouse();
    delta.set(-(horizontal() ? m.horizontal_wheel : m.vertical_wheel));
    rotate();
    // A wheel turn leaves no step behind; a listener must read it during `rotated`.
    delta.set(0);
}

void thumb_wheel::rotate() {
    const bool h = horizontal();
    const int g = h ? grip.frame.width : grip.frame.height;
    const int w = h ? frame.width : frame.height;
    // The sum is made in 64 bits so that a very large step cannot overflow.
    std::int64_t at = std::int64_t{h ? grip.frame.x : grip.frame.y} + delta.value;
    // A 300-pixel grip on a 100-pixel wheel stays between -200 and 0, so neither end shows.
    if (single_grip.value) {
        // The long grip always covers the wheel.
        at = std::min<std::int64_t>(0, std::max<std::int64_t>(at, std::int64_t{w} - g));
    } else if (g >= 0) {
        // Wrap-around, computed in one step so a large jump costs no loop.
        const std::int64_t period = std::int64_t{g} + 1;
        // Rounded up to whole periods: a 20-pixel grip at -25 moves by 21 to -4, where it is
        // visible again.
        if (at + g - 1 < 0) at += ((-(at + g - 1)) + period - 1) / period * period;
        // The same from the far end: on a 100-pixel wheel, 130 goes back by two periods of 21 to
        // 88.
        if (at > w) at -= (at - w + period - 1) / period * period;
    }
    const int pos = static_cast<int>(at);
    if (h) {
        grip.frame.x = pos;
        left_grip.frame.x = pos - g - 1;
        right_grip.frame.x = pos + g + 1;
    } else {
        grip.frame.y = pos;
        left_grip.frame.y = pos - g - 1;
        right_grip.frame.y = pos + g + 1;
    }
    redraw();
    present();
    rotated.fire();
}

}  // namespace kiv
