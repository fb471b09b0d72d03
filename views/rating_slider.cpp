/*
 * Shows a rating as a strip of stars and lets the pointer change it. Either create variant
 * attaches the two pictures, shared from a holder or loaded from a folder, and then hooks the
 * handlers. Press and move go through track_pointer, which turns the pointer's x into a star count
 * and sets the value; the value's change handler repaints. draw_content reads drawn_width_, the
 * number of star columns to show, so whatever changes the value must keep that width in step.
 */
#include "views/rating_slider.h"

#include "ui/draw.h"
#include "ui/input.h"

#include <algorithm>

namespace kiv {

namespace {

// Blends the first `width` columns of a shared picture into the target, within the part of the
// slider being drawn. Never reads past the picture.
void draw_part(layer& picture, int width, const rect& source, layer* target, const rect& target_rect) {
    if (!picture.pixels || width <= 0) return;
    const rect limit{0, 0, std::min(width, picture.buffer_width), picture.buffer_height};
    rect s;
    if (!clip_rect(source, limit, s)) return;
    // The target shifts by whatever clipping cut from the left or top of the source, so the
    // picture stays aligned with the slider.
    const rect t{target_rect.x + s.x - source.x, target_rect.y + s.y - source.y, s.width, s.height};
    blend_layer_into(t, &picture, s, target);
}

void load_strip(layer& l, const std::string& path) {
    // Sized by the picture; a picture that fails to load leaves the layer empty (no step).
    l.create_simple(nullptr, 0, 0, 0, 0, "", false);
    l.load_image(path, false);
}

}  // namespace

void load_star_rating_layers(star_pictures& holder, const std::string& skin_prefix) {
    load_strip(holder.dots, skin_prefix + "/thumbnail/star_rating/dots.png");
    load_strip(holder.stars, skin_prefix + "/thumbnail/star_rating/stars.png");
}

rating_slider::rating_slider() = default;

rating_slider::~rating_slider() {
    teardown();
}

// The flag keeps a repeated create from adding the handlers twice.
void rating_slider::hook() {
    if (hooked_) return;
    value.after_change.add(funct<rating_slider>(this, &rating_slider::on_value_changed));
    mouse_down.add(funct<rating_slider>(this, &rating_slider::on_pressed));
    mouse_up.add(funct<rating_slider>(this, &rating_slider::on_released));
    mouse_move.add(funct<rating_slider>(this, &rating_slider::on_moved));
    hooked_ = true;
}

void rating_slider::teardown() {
    if (hooked_) {
        value.after_change.remove(funct<rating_slider>(this, &rating_slider::on_value_changed));
        mouse_down.remove(funct<rating_slider>(this, &rating_slider::on_pressed));
        mouse_up.remove(funct<rating_slider>(this, &rating_slider::on_released));
        mouse_move.remove(funct<rating_slider>(this, &rating_slider::on_moved));
        hooked_ = false;
    }
    dragging_ = false;
    // The mouse record holds plain pointers to layers, so both are cleared here; otherwise it
    // could keep pointing at a destroyed slider.
    mouse_state& m = mouse();
    if (m.captured == this) m.captured = nullptr;
    if (m.previous_captured == this) m.previous_captured = nullptr;
    layer::teardown();
}

void rating_slider::begin_create(layer* p, int x, int y, int width, int height, const std::string& n) {
    background_color = colour{};
    opaque.value = false;
    interactive.value = true;
    keyboard_events.value = true;
    // Drawn straight into the parent: no buffer, no cached composite.
    own_buffer.value = false;
    lazy_buffer.value = false;
    layer::create(p, x, y, width, height, n, false, false, false, false, false, false, false, true, false);
    alpha_hit_test.value = false;
    anchor_layout.value = true;
}

void rating_slider::create(star_pictures& holder, layer* p, int x, int y, int width, int height,
                           const std::string& n, bool draw_now) {
    begin_create(p, x, y, width, height, n);
    for (auto [own, shared] : {std::pair{&dots, &holder.dots}, std::pair{&stars, &holder.stars}}) {
        own->interactive.value = false;
        // A picture without pixels is not shared. The slider's own layer then stays as it was, and
        // without star pixels track_pointer finds no step.
        if (shared->pixels) layer::share_pixels(shared, own);
    }
    // Whole-number division comes first: a frame 50 wide with value 3 gives 10 * 3 = 30 columns.
    drawn_width_ = (frame.width / 5) * value.value;
    if (draw_now) {
        refresh();
        present();
    }
    hook();
}

void rating_slider::create_with_images(layer* p, int x, int y, int width, int height, const std::string& n,
                                       bool draw_now, const std::string& folder) {
    begin_create(p, x, y, width, height, n);
    if (!folder.empty()) {
        for (auto [l, file] : {std::pair{&dots, "/dots.png"}, std::pair{&stars, "/stars.png"}}) {
            l->interactive.value = false;
            l->create_simple(nullptr, 0, 0, 0, 0, "", false);
            l->load_image(folder + file, false);
        }
    }
    drawn_width_ = (frame.width / 5) * value.value;
    hook();
    if (draw_now) {
        redraw();
        present();
    } else if (!folder.empty()) {
        refresh();
    }
}

void rating_slider::draw_content(const rect& source, layer* target, const rect& target_rect) {
    if (!target || !target->pixels) return;
    // The outlines go down in full first, then the filled stars cover them up to drawn_width_. A
    // zero or negative width draws no stars.
    draw_part(dots, dots.buffer_width, source, target, target_rect);
    draw_part(stars, drawn_width_, source, target, target_rect);
}

// Writes the stored value directly instead of calling set, so on_value_changed does not run.
// Nothing is repainted either; the caller has to redraw.
void rating_slider::show_value(int v) {
    value.value = v;
    drawn_width_ = (frame.width / 5) * v;
}

void rating_slider::track_pointer() {
    mouse_state& m = mouse();
    // The slider's frame is relative to its parent, so the pointer is brought into the parent's
    // coordinates before frame.x is taken off.
    const point p = parent ? parent->window_to_local(point{m.x, m.y}) : point{m.x, m.y};
    const int x = p.x - frame.x;
    if (!m.left) return;
    const int s = stars.pixels ? stars.frame.width : 0;
    const int d = s / 5;
    if (d <= 0) return;  // no whole-star step: keep the value
    // Rounds up to the end of the star under the pointer. With a picture 50 wide, d is 10: x = 23
    // gives 10 * (33 / 10) = 30, three stars; x = 0 gives one star; x = -1 gives none; x = 70 is
    // clamped to 50, five stars.
    int drawn = d * ((x + d) / d);
    drawn = std::clamp(drawn, 0, s);
    value.set(drawn / d);
    // Assigned after value.set, whose change handler derives the width from the frame, so the step
    // of the picture has the last word.
    drawn_width_ = drawn;
    redraw();
    present();
}

void rating_slider::on_value_changed() {
    drawn_width_ = (frame.width / 5) * value.value;
    redraw();
    present();
}

void rating_slider::on_pressed() {
    mouse().capture(this);
    dragging_ = true;
    // Fired before the first tracking, so listeners still see the old value.
    pressed.fire();
    track_pointer();
}

void rating_slider::on_moved() {
    if (!dragging_) return;
    track_pointer();
    changing.fire();
}

void rating_slider::on_released() {
    mouse_state& m = mouse();
    // A release without a press on this slider is ignored. The capture is given up only if this
    // slider still holds it.
    if (!dragging_) return;
    if (m.captured == this) {
        m.previous_captured = m.captured;
        m.captured = nullptr;
    }
    dragging_ = false;
    released.fire();
}

}  // namespace kiv
