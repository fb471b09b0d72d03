/*
 * Turns elapsed time into a frame number and moves float values from start to target along an
 * easing curve. play records the targets, puts the start values back and calls start, which works
 * out the frame count and connects to the clock's tick. From then on on_tick picks a frame from
 * the stopwatch and apply_frame writes it into values, until finish disconnects and applies the
 * last one. The curves keep no state: they map t in 0..d to b plus a share of c.
 */
#include "ui/animator.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

constexpr float pi = 3.14159265f;

float linear(float t, float b, float c, float d, float, float) { return c * (t / d) + b; }
float quad_in(float t, float b, float c, float d, float, float) { const float u = t / d; return c * u * u + b; }
float quad_out(float t, float b, float c, float d, float, float) { const float u = t / d; return b - c * u * (u - 2); }
// v runs from 0 to 2, one unit per half. Both branches give b + c / 2 at v = 1, so a change to one
// half must keep that meeting point.
float quad_in_out(float t, float b, float c, float d, float, float) {
    const float v = t / (d / 2);
    if (v < 1) return b + c / 2 * v * v;
    return b - c / 2 * ((v - 1) * (v - 3) - 1);
}
float cubic_in(float t, float b, float c, float d, float, float) { const float u = t / d; return c * u * u * u + b; }
float cubic_out(float t, float b, float c, float d, float, float) {
    const float u = t / d - 1;
    return c * (u * u * u + 1) + b;
}
float cubic_in_out(float t, float b, float c, float d, float, float) {
    float v = t / (d / 2);
    if (v < 1) return b + c / 2 * v * v * v;
    v -= 2;
    return b + c / 2 * (v * v * v + 2);
}
float quart_in(float t, float b, float c, float d, float, float) { const float u = t / d; return c * u * u * u * u + b; }
float quart_out(float t, float b, float c, float d, float, float) {
    const float u = t / d - 1;
    return b - c * (u * u * u * u - 1);
}
float quart_in_out(float t, float b, float c, float d, float, float) {
    float v = t / (d / 2);
    if (v < 1) return b + c / 2 * v * v * v * v;
    v -= 2;
    return b - c / 2 * (v * v * v * v - 2);
}
float quint_in(float t, float b, float c, float d, float, float) {
    const float u = t / d;
    return c * u * u * u * u * u + b;
}
float quint_out(float t, float b, float c, float d, float, float) {
    const float u = t / d - 1;
    return c * (u * u * u * u * u + 1) + b;
}
float quint_in_out(float t, float b, float c, float d, float, float) {
    float v = t / (d / 2);
    if (v < 1) return b + c / 2 * v * v * v * v * v;
    v -= 2;
    return b + c / 2 * (v * v * v * v * v + 2);
}
float sine_in(float t, float b, float c, float d, float, float) { return c * (1 - std::cos(t / d * (pi / 2))) + b; }
float sine_out(float t, float b, float c, float d, float, float) { return c * std::sin(t / d * (pi / 2)) + b; }
float sine_in_out(float t, float b, float c, float d, float, float) { return c / 2 * (1 - std::cos(t / d * pi)) + b; }
float expo_in(float t, float b, float c, float d, float, float) { return c * std::pow(2.0f, 10 * (t / d - 1)) + b; }
float expo_out(float t, float b, float c, float d, float, float) { return c * (1 - std::pow(2.0f, -10 * t / d)) + b; }
float expo_in_out(float t, float b, float c, float d, float, float) {
    const float v = t / (d / 2);
    if (v < 1) return b + c / 2 * std::pow(2.0f, 10 * (v - 1));
    return b + c / 2 * (2 - std::pow(2.0f, -10 * (v - 1)));
}
float circ_in(float t, float b, float c, float d, float, float) {
    const float u = t / d;
    return c * (1 - std::sqrt(1 - u * u)) + b;
}
float circ_out(float t, float b, float c, float d, float, float) {
    const float u = t / d - 1;
    return c * std::sqrt(1 - u * u) + b;
}
float circ_in_out(float t, float b, float c, float d, float, float) {
    float v = t / (d / 2);
    if (v < 1) return b + c / 2 * (1 - std::sqrt(1 - v * v));
    v -= 2;
    return b + c / 2 * (std::sqrt(1 - v * v) + 1);
}
// With s above 0 the bracket is negative while u < s / (s + 1), so the value first moves away from
// the target; for s = 1 that lasts until u = 0.5. At u = 1 the bracket is 1, so the curve ends on
// b + c whatever s is.
float back_in(float t, float b, float c, float d, float s, float) {
    const float u = t / d;
    return c * u * u * ((s + 1) * u - s) + b;
}
float back_out(float t, float b, float c, float d, float s, float) {
    const float u = t / d - 1;
    return c * (u * u * ((s + 1) * u + s) + 1) + b;
}
float back_in_out(float t, float b, float c, float d, float s, float) {
    const float s2 = s * 1.525f;
    float v = t / (d / 2);
    if (v < 1) return b + c / 2 * (v * v * ((s2 + 1) * v - s2));
    v -= 2;
    return b + c / 2 * (v * v * ((s2 + 1) * v + s2) + 2);
}
// Amplitude and phase of the elastic curves.
void elastic_shape(float c, float& a, float& p, float& q, float d, float default_period) {
    if (p == 0) p = default_period * d;
    // q is chosen so that a * sin(2 * pi * q / p) equals c. An amplitude below |c| would put c / a
    // outside the range of asin, so it becomes c, sign included, with a quarter period as phase: p
    // = 3 gives q = 0.75.
    if (a == 0 || a < std::fabs(c)) {
        a = c;
        q = p / 4;
    } else {
        q = p / (2 * pi) * std::asin(c / a);
    }
}
float elastic_in(float t, float b, float c, float d, float s, float p) {
    // The power factor is still 1/1024 here, so the formula could leave a trace of the wave; the
    // start is returned directly.
    if (t == 0) return b;
    const float u = t / d;
    if (u == 1) return b + c;
    float a = s, q;
    elastic_shape(c, a, p, q, d, 0.3f);
    return b - a * std::pow(2.0f, 10 * (u - 1)) * std::sin(((u - 1) * d - q) * (2 * pi) / p);
}
float elastic_out(float t, float b, float c, float d, float s, float p) {
    if (t == 0) return b;
    const float u = t / d;
    if (u == 1) return b + c;
    float a = s, q;
    elastic_shape(c, a, p, q, d, 0.3f);
    return a * std::pow(2.0f, -10 * u) * std::sin((u * d - q) * (2 * pi) / p) + c + b;
}
float elastic_in_out(float t, float b, float c, float d, float s, float p) {
    if (t == 0) return b;
    const float v = t / (d / 2);
    if (v == 2) return b + c;
    float a = s, q;
    elastic_shape(c, a, p, q, d, 0.45f);
    if (v < 1) return b - a / 2 * std::pow(2.0f, 10 * (v - 1)) * std::sin(((v - 1) * d - q) * (2 * pi) / p);
    return b + c + a / 2 * std::pow(2.0f, -10 * (v - 1)) * std::sin(((v - 1) * d - q) * (2 * pi) / p);
}
float bounce_out(float t, float b, float c, float d, float = 0, float = 0) {
    float u = t / d;
    // 7.5625 is 2.75 squared, so this parabola reaches b + c at u = 1 / 2.75. The later ones meet
    // at that same height: at u = 2 / 2.75 the second gives 0.25 + 0.75 = 1. Changing one bound or
    // offset alone breaks the join.
    if (u < 1 / 2.75f) return c * (7.5625f * u * u) + b;
    if (u < 2 / 2.75f) {
        u -= 1.5f / 2.75f;
        return c * (7.5625f * u * u + 0.75f) + b;
    }
    if (u < 2.5f / 2.75f) {
        u -= 2.25f / 2.75f;
        return c * (7.5625f * u * u + 0.9375f) + b;
    }
    u -= 2.625f / 2.75f;
    return c * (7.5625f * u * u + 0.984375f) + b;
}
float bounce_in(float t, float b, float c, float d, float, float) { return c - bounce_out(d - t, 0, c, d) + b; }
float bounce_in_out(float t, float b, float c, float d, float, float) {
    if (t < d / 2) return (c - bounce_out(d - 2 * t, 0, c, d)) * 0.5f + b;
    return (c + bounce_out(2 * t - d, 0, c, d)) * 0.5f + b;
}
float bounce_out_curve(float t, float b, float c, float d, float, float) { return bounce_out(t, b, c, d); }

// The position is the public curve number, so the order must stay: reset and apply_frame rely on 6
// being cubic_in_out.
const easing_function curves[31] = {
    linear,      quad_in,     quad_out,    quad_in_out,  cubic_in,    cubic_out,      cubic_in_out, quart_in,
    quart_out,   quart_in_out, quint_in,   quint_out,    quint_in_out, sine_in,       sine_out,     sine_in_out,
    expo_in,     expo_out,    expo_in_out, circ_in,      circ_out,    circ_in_out,    back_in,      back_out,
    back_in_out, elastic_in,  elastic_out, elastic_in_out, bounce_in, bounce_out_curve, bounce_in_out,
};

}  // namespace

easing_function easing_curve(int index) {
    return index >= 0 && index <= 30 ? curves[index] : nullptr;
}

animator::animator() = default;

animator::~animator() {
    disconnect_tick();
}

int animator::rate() const {
    // With a rate of 0 the frame number in on_tick would stay at 0 and never pass the end test, so
    // the animation would not finish.
    return std::max(1, app_clock().rate.value);
}

void animator::connect_tick() {
    if (tick_connected_) return;
    app_clock().tick.add(funct<animator>(this, &animator::on_tick));
    tick_connected_ = true;
}

void animator::disconnect_tick() {
    if (!tick_connected_) return;
    app_clock().tick.remove(funct<animator>(this, &animator::on_tick));
    tick_connected_ = false;
}

void animator::reset() {
    // Must come before the settings change, because finish applies the last frame with the old
    // easing and frame_count.
    if (stopwatch.is_running()) finish();
    delay.set(0);
    duration.set(1.5);
    ping_pong.set(false);
    repeats.set(1);
    enabled.set(true);
    easing = easing_curve(6);
    frame_index = 0;
    frame_count = rate();
}

void animator::capture_start_values() {
    enabled.set(true);
    start_values = values;
}

void animator::play() {
    if (stopwatch.is_running()) {
        stopwatch.stop();
        disconnect_tick();
    }
    stopwatch.reset();
    frame_index = 0;
    // values changes its role here: on entry it holds the targets, afterwards the current frame.
    // Calling play again without writing new targets takes the current, perhaps halfway, values as
    // targets. Items beyond the captured start values begin at 0.
    target_values = values;
    start_values.resize(values.size(), 0.0f);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = start_values[i];
    start();
}

void animator::start() {
    running.set(true);
    // At least one frame: the curves divide by the frame count.
    const double passes = std::max(1, repeats.value);
    // Frames for one pass in one direction, rounded up. At a rate of 15 with one repeat, 1.5
    // seconds gives 22.5, so 23 frames; with ping-pong 11.25, so 12.
    const double frames = std::ceil(rate() * duration.value / (ping_pong.value ? 2.0 : 1.0) / passes);
    frame_count = std::isfinite(frames) ? int(std::clamp(frames, 1.0, 1e9)) : 1;
    stopwatch.stop();
    stopwatch.reset();
    stopwatch.start();
    started.fire();
    connect_tick();
}

void animator::finish() {
    // The stopwatch and the tick are stopped before the events fire; running is cleared last,
    // after frame_applied and finished.
    stopwatch.stop();
    disconnect_tick();
    frame_index = frame_count;
    apply_frame();
    finished.fire();
    running.set(false);
}

void animator::apply_frame() {
    if (!easing) easing = easing_curve(6);
    // The three lists are public and may differ in length, so only their common part is moved.
    const std::size_t n = std::min({values.size(), start_values.size(), target_values.size()});
    const float d = float(std::max(1, frame_count));
    for (std::size_t i = 0; i < n; ++i) {
        const float start_value = start_values[i];
        const float change = target_values[i] - start_value;
        if (change != 0) values[i] = easing(float(frame_index), start_value, change, d, 0, 0);
    }
    frame_applied.fire();
}

void animator::on_tick() {
    // The stopwatch keeps running while enabled is false, so switching it back on jumps to the
    // frame that matches the elapsed time.
    if (!stopwatch.is_running() || !easing || !enabled.value) return;
    const double t = stopwatch.elapsed();
    if (t < delay.value) return;
    const int r = rate();
    // A duration of 0 or less ends at the first tick.
    if (!(duration.value > 0)) {
        finish();
        return;
    }
    const std::int64_t e = std::int64_t(r * (t - delay.value));
    const std::int64_t pass = std::int64_t{frame_count} * (ping_pong.value ? 2 : 1);
    // The cap on k keeps the closing moment in the last pass. With frame_count 15, 2 repeats and
    // no ping-pong, e = 18 gives k = 1 and f = 3. At e = 30 an uncapped k of 2 would wrap f to 0;
    // capped to 1, it gives f = 15.
    const std::int64_t k = std::clamp<std::int64_t>(pass > 0 ? e / pass : 0, 0, std::max(1, repeats.value) - 1);
    std::int64_t f = e - pass * k;
    // The way back mirrors the way out: with frame_count 15, f = 20 becomes 10.
    if (ping_pong.value && f > frame_count) f = 2 * std::int64_t{frame_count} - f;
    if (double(e) > r * duration.value) {
        finish();
        return;
    }
    // Past frame_count the circular curves would take the root of a negative number, so the index
    // is held to 0..frame_count.
    frame_index = int(std::clamp<std::int64_t>(std::min<std::int64_t>(f, frame_count), 0, frame_count));
    apply_frame();
}

}  // namespace kiv
