// Timed animation of a list of float values, driven by the application clock's tick.
//
// The owner's protocol: `capture_start_values`, write the targets into `values`, `play`; after
// each `frame_applied` read `values`. The motion follows elapsed time, not the number of ticks:
// a late tick skips frames, and `finish` always applies the last frame.
#pragma once

#include "framework/event.h"
#include "ui/input.h"

#include <string>
#include <vector>

namespace kiv {

// (t, b, c, d, s, p): time (frame), start, change, duration (frames), overshoot or amplitude,
// period.
using easing_function = float (*)(float t, float b, float c, float d, float s, float p);

// One of the 31 curves (0 linear ... 6 cubic in-out ... 30 bounce in-out); nullptr outside 0..30.
easing_function easing_curve(int index);

class animator {
public:
    animator();
    virtual ~animator();

    void reset();
    void capture_start_values();
    void play();
    // The older name of `play` some views use.
    void stop() { play(); }
    void start();
    void finish();
    void apply_frame();
    void on_tick();

    std::vector<float> values;
    pbool running;
    std::string name;
    event frame_applied, started, finished;
    pdouble delay;
    pdouble duration;
    pbool ping_pong;
    pint repeats;
    pbool enabled;
    clock_stopwatch stopwatch;
    easing_function easing = nullptr;
    int frame_count = 0;
    int frame_index = 0;
    std::vector<float> target_values;
    std::vector<float> start_values;

private:
    int rate() const;
    void connect_tick();
    void disconnect_tick();
    bool tick_connected_ = false;
};

}  // namespace kiv
