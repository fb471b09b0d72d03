#include "ui/text_box.h"

#include "ui/draw.h"
#include "ui/font.h"
#include "ui/input.h"
#include "ui/system_text.h"

#include <algorithm>

namespace kiv {

colour default_text_colour() {
    if (auto* c = static_cast<colour*>(framework_registry::get(slot_text_colour))) return *c;
    return colour{230, 230, 230, 255};
}

textbox::textbox() {
    size_type.value = 2;
}

textbox::~textbox() {
    teardown();
}

void textbox::apply_default_colour() {
    if (text_colour == colour{}) text_colour = default_text_colour();
}

void textbox::create(layer* p, int x, int y, int width, int height, const std::string& text, bool draw_now,
                     int type, int align, int elide) {
    apply_default_colour();
    elide_mode.set(elide);
    alignment.set(align);
    size_type.set(type);
    create_auto_size(p, x, y, width, height, text, draw_now);
    opaque.value = true;
}

void textbox::create_auto_size(layer* p, int x, int y, int width, int height, const std::string& text,
                               bool draw_now) {
    apply_default_colour();
    own_buffer.value = false;
    lazy_buffer.value = false;
    interactive.value = false;
    layer::create(p, x, y, width, height, text, false, false, false, false, false, false, false, true, false);
    interactive.value = false;
    opaque.value = false;
    if (!text_hooked_) {
        name.after_change.add(funct<textbox>(this, &textbox::on_text_changed));
        text_hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void textbox::teardown() {
    if (text_hooked_) {
        name.after_change.remove(funct<textbox>(this, &textbox::on_text_changed));
        text_hooked_ = false;
    }
    layer::teardown();
}

void textbox::on_text_changed() {
    // The text box has no buffer: its parent recomposes the box's rectangle.
    if (parent) parent->compose_rect(window_rect());
}

std::string textbox::elided_text() {
    font& f = current_font();
    f.size_type.set(size_type.value);
    std::string text = valid_utf8(name.value.empty() ? second_text : name.value);
    const rect area{0, vertical_offset.value, frame.width, frame.height};
    if (elide_mode.value == 1)
        text = font::elide_text_left(f, text, area);
    else if (elide_mode.value == 2)
        text = font::elide_text(f, text, area);
    f.restore_size_type();
    return text;
}

rect textbox::placement_of(point size) const {
    // The rules of the font's centred, right and left text rectangles, for a size measured once.
    const rect area{0, vertical_offset.value, frame.width, frame.height};
    rect at;
    if (alignment.value == 2)
        at = rect{(area.width - size.x) / 2, std::max((area.height - size.y) / 2 + 1, area.y), size.x, size.y};
    else if (alignment.value == 1)
        at = rect{std::max(area.x + area.width - size.x - 1, 0), std::max((area.height - size.y) / 2 + 1, 0), size.x,
                  size.y};
    else
        at = rect{area.x + 1, std::max((area.height - size.y) / 2 + 1, 0), size.x, size.y};
    at.y += vertical_offset.value;
    return at;
}

std::string textbox::shown_text(rect& placement) {
    const std::string text = elided_text();
    font& f = current_font();
    f.size_type.set(size_type.value);
    const rect area{0, vertical_offset.value, frame.width, frame.height};
    placement = rect{};
    if (alignment.value == 2) {
        font::center_text_rect(placement, f, area, text);
    } else if (alignment.value == 1) {
        placement = font::right_text_rect(area, text, f);
    } else if (!text.empty()) {
        point size{area.width, 0};
        measure_text(text, size, f.size_type.value);
        placement = rect{area.x + 1, std::max((area.height - size.y) / 2 + 1, 0), size.x, size.y};
    }
    placement.y += vertical_offset.value;
    f.restore_size_type();
    return text;
}

void textbox::draw_content(const rect& source, layer* target, const rect& target_rect) {
    if (!target || !target->pixels || frame.width <= 0 || frame.height <= 0) return;
    const std::string text = elided_text();
    if (text.empty()) return;
    // Measured and drawn from one layout, wrapped at the box's width as the drawing wraps, and
    // blended straight into the part being redrawn: `source` is in the box's coordinates and
    // `target_rect` the same pixels in the target's.
    const text_layout laid(text, frame.width, size_type.value);
    const rect at = placement_of(laid.size());
    laid.blend_into(target, target_rect, source, point{frame.width, frame.height}, point{at.x, at.y}, text_colour);
}

}  // namespace kiv
