/*
 * Draws a value as a cut picture with a percentage over it. A change of `value` sets the full
 * part's bounds, the text and the edge where the text changes colour; redrawing the full part then
 * fires `drawn`, whose handler clears the pixels beyond those bounds. Separately, while timing
 * runs, the application clock's tick drives a stopwatch that decides when `poll` fires.
 */
#include "ui/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/thread_request.h"
#include "ui/input.h"

namespace kiv {

namespace {
constexpr int bar_gap = 22;           // the pictures end this far from the right edge
constexpr int cancel_width = 19;
constexpr int cancel_height = 18;
constexpr colour full_tint{120, 190, 120, 255};
}  // namespace

// Draws the text in two clipped passes that meet at the fill edge. With a source 200 wide from 0
// and an edge at 75, columns 0 to 74 use `on_fill` and 75 to 199 the text's own colour. Clamping
// makes an edge outside the source leave one pass empty. The base class reads `text_colour`, so it
// is swapped for each pass and restored at the end.
void percent_textbox::draw_content(const rect& source, layer* target, const rect& target_rect) {
    const int edge = std::clamp(fill_edge, source.x, source.x + source.width);
    const colour own = text_colour;
    auto part = [&](int from, int to, const colour& c) {
        if (to <= from) return;
        const rect s{from, source.y, to - from, source.height};
        const rect t{target_rect.x + from - source.x, target_rect.y, to - from, target_rect.height};
        text_colour = c;
        textbox::draw_content(s, target, t);
    };
    part(source.x, edge, on_fill);
    part(edge, source.x + source.width, own);
    text_colour = own;
}

progressbar::progressbar() = default;

progressbar::~progressbar() { progressbar::teardown(); }

void progressbar::create(layer* parent_layer, int x, int y, int width, int height,
                         const std::string& bar_name, bool draw_now, const std::string& skin_root) {
    opaque.value = true;
    background_color = colour{0, 0, 0, 0};
    layer::create(parent_layer, x, y, width, height, bar_name, false, false, false, false, false, false,
                  false, true, false);
    anchor_layout.value = true;
    set_autoresize(true, false, true, true, false, false);
    // The handlers must be on before the pictures are built, since the first redraw of the full
    // part already needs its `drawn` handler to cut it.
    if (!hooked_) {
        value.after_change.add(funct<progressbar>(this, &progressbar::on_value_changed));
        cancel_button.click.add(funct<progressbar>(this, &progressbar::on_cancel_clicked));
        full_bar.drawn.add(funct<progressbar>(this, &progressbar::on_full_bar_drawn));
        hooked_ = true;
    }
    // A bar 200 wide gets pictures of 178; one narrower than the gap gets 0, not a negative width.
    const int bar_width = width - bar_gap > 0 ? width - bar_gap : 0;
    if (!skin_root.empty()) {
        empty_bar.create_simple(this, 0, 0, bar_width, height, "empty_bar", false);
        empty_bar.set_nine_slice_skin(skin_root + "/progressbar/press", false, false, false);
        empty_bar.redraw();

        full_bar.background_color = full_tint;
        full_bar.tinted.value = true;
        full_bar.create_simple(this, 0, 0, bar_width, height, "full_bar", false);
        full_bar.tinted.value = true;
        full_bar.set_nine_slice_skin(skin_root + "/progressbar/unpress", false, false, false);
        full_bar.redraw();

        cancel_button.interactive.value = true;
        cancel_button.alpha_hit_test.value = false;
        cancel_button.create_simple(this, width - cancel_width, (height - cancel_height) / 2,
                                    cancel_width, cancel_height, "", false);
        const std::string button = skin_root + "/progressbar/cancel_button";
        cancel_button.load_normal_image(button + "/unpress.png", false);
        cancel_button.load_pressed_image(button + "/press.png");
        cancel_button.redraw();
    } else {
        // Without pictures the full part is still measured against the bar's own width.
        full_bar.frame = rect{0, 0, bar_width, height};
        full_bar.bounds = rect{0, 0, bar_width, height};
    }
    percent_label.alignment.set(2);
    percent_label.create_auto_size(this, 0, 0, bar_width, height, "", false);
    // Brings the cut and the text into line with a value that may have been assigned before the
    // bar was built.
    on_value_changed();
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// Timing stops first, which takes the handler off the application clock; otherwise a later tick
// would call into a destroyed bar.
void progressbar::teardown() {
    stop_timing();
    if (hooked_) {
        value.after_change.remove(funct<progressbar>(this, &progressbar::on_value_changed));
        cancel_button.click.remove(funct<progressbar>(this, &progressbar::on_cancel_clicked));
        full_bar.drawn.remove(funct<progressbar>(this, &progressbar::on_full_bar_drawn));
        hooked_ = false;
    }
    percent_label.teardown();
    cancel_button.teardown();
    full_bar.teardown();
    empty_bar.teardown();
    layer::teardown();
}

void progressbar::on_value_changed() {
    const float v = value.get();
    // Only the bounds shrink. The frame keeps the whole width, so the next value is measured
    // against the full picture again: 178 at 37.5 gives 66.75, cut to 66.
    full_bar.bounds.width = full_width(full_bar.frame.width, v);
    if (full_bar.parent) {
        full_bar.redraw();
        full_bar.present();
    }
    percent_text_ = format_percent(v);
    // Without its picture the full part is not drawn, and the text keeps its own colour.
    percent_label.fill_edge = full_bar.parent ? full_bar.bounds.width - percent_label.frame.x : 0;
    // The edge is already updated here, so a redraw caused by the new text splits its colours at
    // the right place.
    if (percent_label.parent) percent_label.name.set(percent_text_);
    if (has_buffer()) {
        redraw();
        present();
    }
}

// The parent blends the whole buffer of the full part; what lies right of the part's bounds is
// made transparent so that only the part the value reaches shows over the empty picture.
void progressbar::on_full_bar_drawn() {
    if (!full_bar.pixels) return;
    // With bounds of 66 in a buffer 178 wide, columns 66 to 177 are cleared. A negative width
    // counts as 0, which keeps the loop inside the buffer.
    const int from = full_bar.bounds.width < 0 ? 0 : full_bar.bounds.width;
    for (int y = 0; y < full_bar.buffer_height; ++y)
        for (int x = from; x < full_bar.buffer_width; ++x) {
            std::uint8_t* p = full_bar.pixel(x, y);
            p[0] = p[1] = p[2] = p[3] = 0;
        }
}

void progressbar::on_cancel_clicked() { cancel_pressed.fire(); }

// Setting `value` is enough, as its change handler updates picture and text; a null request leaves
// the bar as it was.
void progressbar::on_request_progress(thread_request* request) {
    if (request) value.set(request->progress.get());
}

// The watch is stopped to be read and started again without a reset, so time adds up over the
// ticks until it passes one second. `poll` fires while it is stopped, so the time its handlers
// take is not counted.
void progressbar::poll_tick() {
    if (!timing_) return;
    timer.stop();
    if (timer.seconds() > 1.0) {
        timer.reset();
        poll.fire();
    }
    timer.start();
}

void progressbar::start_timing() {
    // Calling this while already timing restarts the watch and the value but adds no second clock
    // handler.
    if (!timing_) app_clock().tick.add(funct<progressbar>(this, &progressbar::poll_tick));
    timing_ = true;
    timer.reset();
    timer.start();
    value.set(0);
}

void progressbar::stop_timing() {
    if (timing_) {
        timer.stop();
        app_clock().tick.remove(funct<progressbar>(this, &progressbar::poll_tick));
    }
    timer.reset();
    timing_ = false;
}

float progressbar::shown_value(float v) {
    // NaN needs its own test because every ordered comparison with it is false: it would pass both
    // limits and reach the conversion to int, which is undefined for NaN.
    if (std::isnan(v) || v < 0) return 0;
    return v > 100 ? 100 : v;
}

int progressbar::full_width(int width, float v) {
    if (width <= 0) return 0;
    // The fraction is dropped, so 178 at 99.9 gives 177 and the bar does not look complete early.
    return static_cast<int>(static_cast<double>(width) * shown_value(v) * 0.01);
}

// The text is made from the clamped value, so the longest result is "100.0 %", well within the
// buffer.
std::string progressbar::format_percent(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", static_cast<double>(shown_value(v)));
    return text;
}

}  // namespace kiv
