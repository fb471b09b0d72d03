/*
 * Shows one of two pictures that lie at the same place, with an optional caption beside them.
 * `create` builds the pictures and the caption and subscribes the handlers; from then on the mouse
 * and Space handlers only change `checked`, and its change handler swaps the pictures and redraws.
 * The key handlers are attached while the box has the focus and dropped when it loses it. The
 * snapshot functions at the end write states back through the same `checked` property.
 */
#include "ui/check_box.h"

#include "ui/font.h"
#include "ui/input.h"

#include <algorithm>

namespace kiv {

namespace {
point pointer() {
    return point{mouse().x, mouse().y};
}
}  // namespace

checkbox::checkbox() {
    revert_outside_release.value = true;
}

checkbox::~checkbox() {
    teardown();
}

void checkbox::create(layer* p, int x, int y, int width, int height, const std::string& caption_text,
                      bool draw_now, const std::string& skin_folder, bool is_checked) {
    // Written straight into `value`, without `set`, because the change handler would redraw a
    // layer that is not built yet. The pictures get their matching visibility in the loop below.
    checked.value = is_checked;
    if (!skin_folder.empty()) {
        for (layer* image : {&uncheck_image, &check_image}) {
            const bool is_check = image == &check_image;
            image->interactive.value = false;
            image->keyboard_events.value = false;
            image->create(this, 0, 0, 0, 0, is_check ? "check" : "uncheck", false, false, false, false, false, false,
                          false, is_check == checked.value, false);
            image->load_image(skin_folder + (is_check ? "/press.png" : "/unpress.png"), false);
            image->alpha_hit_test.value = false;
        }
        // The pictures are loaded before the box's own layer is created so that its size can grow
        // to hold them.
        width = std::max(width, check_image.frame.width);
        height = std::max(height, check_image.frame.height);
    }
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(p, x, y, width, height, caption_text, false, false, false, false, false, false, false, true, false);
    background_color = colour{};
    alpha_hit_test.value = false;
    if (!name.value.empty()) {
        rect area = bounds;
        area.x += uncheck_image.frame.width + 3;
        area.width -= uncheck_image.frame.width + 3;
        rect r;
        font::left_text_rect(r, name.value, current_font(), area, caption.size_type.value);
        caption.create_auto_size(this, r.x, r.y, r.width, r.height, name.value, false);
        caption.refresh();
    }
    // A second `create` without a teardown between must not subscribe the handlers twice, or one
    // press would flip the box twice.
    if (!hooked_) {
        focused.after_change.add(funct<checkbox>(this, &checkbox::on_focus_changed));
        mouse_down.add(funct<checkbox>(this, &checkbox::on_mouse_down));
        mouse_up.add(funct<checkbox>(this, &checkbox::on_mouse_up));
        checked.after_change.add(funct<checkbox>(this, &checkbox::on_checked_changed));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void checkbox::teardown() {
    if (hooked_) {
        focused.after_change.remove(funct<checkbox>(this, &checkbox::on_focus_changed));
        mouse_down.remove(funct<checkbox>(this, &checkbox::on_mouse_down));
        mouse_up.remove(funct<checkbox>(this, &checkbox::on_mouse_up));
        checked.after_change.remove(funct<checkbox>(this, &checkbox::on_checked_changed));
        hooked_ = false;
    }
    // A box can be torn down while it has the focus, so the key handlers and the global focus
    // pointer are cleared here too.
    if (keys_) {
        if (keyboard().focused == this) keyboard().focused = nullptr;
        key_down.remove(funct<checkbox>(this, &checkbox::on_key_down));
        key_up.remove(funct<checkbox>(this, &checkbox::on_nothing));
        keys_ = false;
    }
    layer::teardown();
}

void checkbox::on_mouse_down() {
    mouse().capture(this);
    if (radio.value) {
        if (!checked.value) checked.set(true);
    } else {
        checked.set(!checked.value);
    }
}

void checkbox::on_mouse_up() {
    mouse().release_capture();
    // `clicked` is fired only for plain boxes; a radio box leaves before it.
    if (radio.value) return;
    if (revert_outside_release.value && !over_drawn_pixel()) {
        // The press has already flipped the state, so a second flip undoes it, and no `clicked`
        // follows.
        checked.set(!checked.value);
        return;
    }
    clicked.fire();
}

bool checkbox::over_drawn_pixel() {
    // The release test looks at the pixels even though presses hit the whole rectangle (the box
    // keeps `alpha_hit_test` off for them): a release over a transparent pixel is outside.
    if (!hit_test(pointer(), false)) return false;
    // With no buffer there is no alpha to read, and the rectangle test alone decides.
    if (!pixels) return true;
    const point p = window_to_local(pointer());
    return p.x < buffer_width && p.y < buffer_height && pixel(p.x, p.y)[3] != 0;
}

void checkbox::on_focus_changed() {
    // `keys_` records whether the handlers are attached, so a repeated notice of the same focus
    // state adds or removes nothing.
    if (focused.value == keys_) return;
    keys_ = focused.value;
    if (keys_) {
        keyboard().focused = this;
        key_down.add(funct<checkbox>(this, &checkbox::on_key_down));
        key_up.add(funct<checkbox>(this, &checkbox::on_nothing));
    } else {
        // Another layer may already have taken the keyboard, so the pointer is cleared only while
        // it still names this box.
        if (keyboard().focused == this) keyboard().focused = nullptr;
        key_down.remove(funct<checkbox>(this, &checkbox::on_key_down));
        key_up.remove(funct<checkbox>(this, &checkbox::on_nothing));
    }
}

void checkbox::on_key_down() {
    if (!visible.value || !focused.value || keyboard().key_code != vk_space) return;
    if (!radio.value)
        checked.set(!checked.value);
    else if (!checked.value)
        checked.set(true);
}

void checkbox::on_checked_changed() {
    uncheck_image.visible.set(!checked.value);
    check_image.visible.set(checked.value);
    redraw();
    present();
}

void checkbox_snapshot::capture() {
    for (entry& e : entries)
        if (e.box) e.checked = e.box->checked.value;
}

void checkbox_snapshot::restore() {
    for (entry& e : entries)
        if (e.box) {
            // Going through `set` lets the change handler switch the pictures as for a user's
            // change.
            e.box->checked.set(e.checked);
            e.box->redraw();
        }
}

}  // namespace kiv
