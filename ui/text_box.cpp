#include "ui/text_box.h"

#include "ui/draw.h"
#include "ui/font.h"
#include "ui/input.h"
#include "ui/system_text.h"

#include <algorithm>
#include <vector>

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

int textbox::wrap_width(int box_width) {
    // The text starts a pixel in from the left edge, and a glyph's ink may reach a pixel past
    // its advance: lines wrapped at the box's whole width would lose their last glyph's edge.
    return std::max(1, box_width - 2);
}

point textbox::wrapped_size(const std::string& text, int box_width, int size_type) {
    point size{wrap_width(box_width), 0};
    measure_text(text, size, size_type);
    return size;
}

bool textbox::fits(point size) const {
    // A text on one line fits also a box lower than a line: only a second line must not be cut.
    if (size.x > frame.width) return false;
    return size.y <= frame.height || size.y <= measure_text("Ag", size_type.value).y;
}

int textbox::fitting_wrap(const std::string& text) const {
    // Wrapped clear of the right edge where the box holds it so; otherwise as `measure_text`
    // lays it out for a box of this width, which is how a box made for its text was sized: its
    // extra pixel is the one the text starts in from the left edge.
    for (int wrap : {wrap_width(frame.width), std::max(1, frame.width - 1)}) {
        point size{wrap, 0};
        measure_text(text, size, size_type.value);
        if (fits(size)) return wrap;
    }
    return 0;
}

std::string textbox::fitted_text(const std::string& text) const {
    // The longest start of the text that, with "..." behind it, fits the box as drawn: on the
    // lines the box holds, wrapped at its width.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        // The text is valid UTF-8: a lead byte gives its character's length.
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        i += lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ends.push_back(std::min(i, text.size()));
    }
    auto with_dots = [&](std::size_t n) {
        std::string start = text.substr(0, n ? ends[n - 1] : 0);
        while (!start.empty() && start.back() == ' ') start.pop_back();
        return start + "...";
    };
    auto fits_drawn = [&](const std::string& candidate) { return fitting_wrap(candidate) > 0; };
    std::size_t lo = 0, hi = ends.empty() ? 0 : ends.size() - 1;
    if (!fits_drawn(with_dots(0))) return font::elide_text(current_font(), "...", rect{0, 0, frame.width, 0});
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fits_drawn(with_dots(mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    return with_dots(lo);
}

int textbox::drawn_form(std::string& text) const {
    int wrap = fitting_wrap(text);
    if (wrap > 0) return wrap;
    text = fitted_text(text);
    wrap = fitting_wrap(text);
    return wrap > 0 ? wrap : wrap_width(frame.width);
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

std::string textbox::shown_text(rect& placement, int* wrapped_at) {
    std::string text = elided_text();
    placement = rect{};
    if (wrapped_at) *wrapped_at = wrap_width(frame.width);
    if (text.empty() || frame.width <= 0) return text;
    const int wrap = drawn_form(text);
    if (wrapped_at) *wrapped_at = wrap;
    point size{wrap, 0};
    measure_text(text, size, size_type.value);
    placement = placement_of(size);
    return text;
}

void textbox::draw_content(const rect& source, layer* target, const rect& target_rect) {
    if (!target || !target->pixels || frame.width <= 0 || frame.height <= 0) return;
    const std::string text = elided_text();
    if (text.empty()) return;
    // Measured and drawn from one layout, wrapped at the box's width as the drawing wraps, and
    // blended straight into the part being redrawn: `source` is in the box's coordinates and
    // `target_rect` the same pixels in the target's. A text the box would cut ends with "..."
    // instead, whatever the box's own eliding.
    std::string shown = text;
    const int wrap = drawn_form(shown);
    const text_layout laid(shown, wrap, size_type.value);
    const rect at = placement_of(laid.size());
    laid.blend_into(target, target_rect, source, point{frame.width, frame.height}, point{at.x, at.y}, text_colour);
}

}  // namespace kiv
