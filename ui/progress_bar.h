// The progress bar: a filled bar with a centred percentage text and a small cancel button.
//
// Values outside 0..100, and NaN, are drawn clamped: the full part never leaves its own picture,
// and the text shows the clamped value, since a request that overshoots must not draw garbage
// nor print "nan %".
#pragma once

#include <string>

#include "framework/event.h"
#include "framework/text.h"

namespace kiv {

class thread_request;

class progressbar {
public:
    progressbar();
    virtual ~progressbar();
    progressbar(const progressbar&) = delete;
    progressbar& operator=(const progressbar&) = delete;

    // Bound as a handler with the request as its argument: the bar follows its progress.
    void on_request_progress(thread_request* request);
    // One clock tick while timing; fires `poll` once more than a second has accumulated.
    void poll_tick();
    void start_timing();
    void stop_timing();
    bool timing() const { return timing_; }

    // The value as drawn: clamped to 0..100, NaN drawn as 0.
    static float shown_value(float value);
    // The width of the full part for a bar picture `width` pixels wide.
    static int full_width(int width, float value);
    // "37.5 %".
    static std::string percent_text(float value);

    event cancel_pressed;
    event poll;
    pfloat value;
    stopwatch timer;

private:
    bool timing_ = false;
};

}  // namespace kiv
