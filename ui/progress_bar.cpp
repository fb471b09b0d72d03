#include "ui/progress_bar.h"

#include <cmath>
#include <cstdio>

#include "framework/thread_request.h"

namespace kiv {

progressbar::progressbar() = default;
progressbar::~progressbar() = default;

void progressbar::on_request_progress(thread_request* request) {
    if (request) value.set(request->progress.get());
}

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
    timer.reset();
    timer.start();
    timing_ = true;
    value.set(0);
}

void progressbar::stop_timing() {
    if (timing_) timer.stop();
    timer.reset();
    timing_ = false;
}

float progressbar::shown_value(float v) {
    if (std::isnan(v)) return 0;
    if (v < 0) return 0;
    if (v > 100) return 100;
    return v;
}

int progressbar::full_width(int width, float v) {
    if (width <= 0) return 0;
    return static_cast<int>(static_cast<double>(width) * shown_value(v) * 0.01);
}

std::string progressbar::percent_text(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", static_cast<double>(shown_value(v)));
    return text;
}

}  // namespace kiv
