// The progress bar: a filled bar with a centred percentage text and a small cancel button at its
// right end. It can follow a background request, and while timing it fires `poll` about once a
// second on the clock tick, so its owner can refresh its own status.
//
// Values outside 0..100, and NaN, are drawn clamped: the full part never leaves its own picture,
// and the text shows the clamped value, since a request that overshoots must not draw past the
// bar nor print "nan %". `value` itself keeps what was assigned.
//
// Layout (a bar W pixels wide): the empty and the full picture span W - 22 pixels from the left;
// the cancel button (19 x 18) sits at W - 19, centred vertically. The full picture is cut to
// value percent of its width.
#pragma once

#include <string>

#include "framework/event.h"
#include "framework/text.h"
#include "ui/layer.h"
#include "ui/text_box.h"

namespace kiv {

class thread_request;

// The percentage text: in its own colour over the empty part, and in a dark one over the light
// full part, the two cut at the full part's edge, so that each digit reads on either.
class percent_textbox : public textbox {
public:
    void draw_content(const rect& source, layer* target, const rect& target_rect) override;
    int fill_edge = 0;  // the full part's right edge, in the text box's coordinates
    colour on_fill{28, 28, 28, 255};
};

class progressbar : public layer {
public:
    progressbar();
    ~progressbar() override;

    // Builds the bar in the parent; without a skin root there are no pictures and no cancel
    // button, and the percentage text still follows the value.
    void create(layer* parent, int x, int y, int width, int height, const std::string& bar_name,
                bool draw_now, const std::string& skin_root);
    using layer::create;
    void teardown() override;

    // Bound as a handler with the request as its argument: the bar follows its progress.
    void on_request_progress(thread_request* request);
    void start_timing();
    void stop_timing();
    bool timing() const { return timing_; }

    // The shown text ("37.5 %") and the width of the drawn full part.
    const std::string& percent_text() const { return percent_text_; }
    int full_part_width() const { return full_bar.bounds.width; }

    // The value as drawn: clamped to 0..100, NaN drawn as 0.
    static float shown_value(float value);
    // The width of the full part of a picture `width` pixels wide.
    static int full_width(int width, float value);
    static std::string format_percent(float value);

    // Handlers.
    void on_value_changed();
    void poll_tick();
    void on_cancel_clicked();
    void on_full_bar_drawn();

    event cancel_pressed;
    event poll;
    pfloat value;
    layer empty_bar;
    layer full_bar;
    layer cancel_button;
    percent_textbox percent_label;  // centred over the pictures, drawn last so the full part never hides it
    stopwatch timer;

private:
    std::string percent_text_ = format_percent(0);
    bool timing_ = false;
    bool hooked_ = false;
};

}  // namespace kiv
