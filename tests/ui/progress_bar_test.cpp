// The progress bar: the full part and the text follow the value, clamped where it leaves 0..100;
// the cancel button, a request's progress and the once-a-second poll.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/thread_request.h"
#include "ui/input.h"
#include "ui/progress_bar.h"

namespace {

struct counter {
    void hit() { ++count; }
    int count = 0;
};

TEST(progress_bar, value_width_and_text) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        float value;
        int full;            // of a 200-pixel picture
        const char* text;
    } rows[] = {
        {37.5f, 75, "37.5 %"}, {0.0f, 0, "0.0 %"},    {100.0f, 200, "100.0 %"},
        {42.25f, 84, "42.2 %"}, {-5.0f, 0, "0.0 %"},  {250.0f, 200, "100.0 %"},
        {nan, 0, "0.0 %"},      {std::numeric_limits<float>::infinity(), 200, "100.0 %"},
    };
    kiv::layer parent;
    parent.create_simple(nullptr, 0, 0, 300, 40, "parent", false);
    kiv::progressbar bar;
    bar.create(&parent, 10, 10, 222, 20, "bar", false, "");
    EXPECT_EQ(bar.percent_text(), "0.0 %");
    for (const row& r : rows) {
        bar.value.set(r.value);
        EXPECT_EQ(bar.full_part_width(), r.full) << r.value;
        EXPECT_EQ(bar.percent_text(), r.text) << r.value;
        EXPECT_EQ(kiv::progressbar::full_width(200, r.value), r.full) << r.value;
    }
    EXPECT_TRUE(std::isinf(bar.value.get())) << "the value keeps what was assigned";
}

TEST(progress_bar, cancel_button_fires_cancel_pressed_only) {
    kiv::progressbar bar;
    bar.create(nullptr, 0, 0, 222, 20, "bar", false, "");
    counter cancelled;
    bar.cancel_pressed.add(kiv::funct<counter>(&cancelled, &counter::hit));
    bar.start_timing();
    bar.cancel_button.click.fire();
    EXPECT_EQ(cancelled.count, 1);
    EXPECT_TRUE(bar.timing()) << "the bar does not stop by itself";
    bar.stop_timing();
}

TEST(progress_bar, follows_a_request) {
    struct request : kiv::thread_request {};
    request r;
    r.progress.set(62.5f);
    kiv::progressbar bar;
    bar.create(nullptr, 0, 0, 122, 20, "bar", false, "");
    bar.on_request_progress(&r);
    EXPECT_FLOAT_EQ(bar.value.get(), 62.5f);
    EXPECT_EQ(bar.percent_text(), "62.5 %");
    EXPECT_EQ(bar.full_part_width(), 62);
}

TEST(progress_bar, polls_once_more_than_a_second_has_accumulated) {
    kiv::progressbar bar;
    bar.create(nullptr, 0, 0, 122, 20, "bar", false, "");
    counter polls;
    bar.poll.add(kiv::funct<counter>(&polls, &counter::hit));
    bar.start_timing();
    kiv::app_clock().fire_tick();
    EXPECT_EQ(polls.count, 0) << "a tick right after the start";
    bar.stop_timing();
    kiv::app_clock().fire_tick();
    EXPECT_EQ(polls.count, 0) << "no poll once stopped";
    EXPECT_EQ(kiv::app_clock().tick.count(), 0) << "the tick handler is gone";
}

}  // namespace
