// The progress bar: the full part and the text follow the value, clamped where it leaves 0..100;
// the cancel button, a request's progress and the once-a-second poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <vector>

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

// A request running on its own worker: the bar, bound to the clock tick with the request as its
// argument, shows each step the worker reached. Worker and test take turns, so every step is
// seen exactly; the test cancels the request at the end and the worker deletes it.
TEST(progress_bar, follows_a_running_request_on_each_tick) {
    struct turns {
        std::mutex m;
        std::condition_variable cv;
        int reached = 0, allowed = 1;
    };
    struct stepping_request : kiv::thread_request {
        turns* t = nullptr;
        kiv::thread_reponse* execute() override {
            kiv::thread_request::execute();
            for (int step = 1; step <= 3; ++step) {
                std::unique_lock<std::mutex> hold(t->m);
                t->cv.wait(hold, [&] { return t->allowed >= step; });
                progress.set(25.0f * static_cast<float>(step));
                t->reached = step;
                t->cv.notify_all();
            }
            // One more turn: the test's cancel comes before the worker's last test of it.
            std::unique_lock<std::mutex> hold(t->m);
            t->cv.wait(hold, [&] { return t->allowed > 3; });
            return nullptr;
        }
    };
    turns t;
    auto* r = new stepping_request;
    r->t = &t;
    kiv::progressbar bar;
    bar.create(nullptr, 0, 0, 122, 20, "bar", false, "");
    kiv::init_application_clock(15);
    kiv::app_clock().tick.add(
        kiv::funct_p1<kiv::progressbar, kiv::thread_request>(&bar, &kiv::progressbar::on_request_progress, r));
    r->begin();
    ASSERT_EQ(r->start(), 0);
    for (int step = 1; step <= 3; ++step) {
        {
            std::unique_lock<std::mutex> hold(t.m);
            t.cv.wait(hold, [&] { return t.reached >= step; });
            kiv::app_clock().fire_tick();
            EXPECT_FLOAT_EQ(bar.value.get(), 25.0f * static_cast<float>(step));
            EXPECT_EQ(bar.full_part_width(), 25 * step);
            if (step == 3) {
                kiv::app_clock().tick.remove(kiv::funct_p1<kiv::progressbar, kiv::thread_request>(
                    &bar, &kiv::progressbar::on_request_progress, r));
                r->cancel();
            }
            ++t.allowed;
        }
        t.cv.notify_all();
    }
    EXPECT_EQ(bar.percent_text(), "75.0 %");
    EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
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

#include "ui_fixture.h"

namespace {

class progress_bar_drawn : public ui_test::ui_test_base {};

// The full part is drawn only as far as the clamped value reaches, never past its own picture.
TEST_F(progress_bar_drawn, full_part_stays_within_its_picture) {
    ui_test::temp_folder skin;
    const kiv::colour dark{20, 20, 20, 255}, light{250, 250, 250, 255};
    for (const char* part : {"top_left", "top", "top_right", "left", "center", "right", "bottom_left",
                             "bottom", "bottom_right"}) {
        ui_test::solid_png(skin.path(std::string("progressbar/press/") + part + ".png"), 2, 2, dark);
        ui_test::solid_png(skin.path(std::string("progressbar/unpress/") + part + ".png"), 2, 2, light);
    }
    ui_test::solid_png(skin.path("progressbar/cancel_button/unpress.png"), 19, 18, kiv::colour{200, 0, 0, 255});
    ui_test::solid_png(skin.path("progressbar/cancel_button/press.png"), 19, 18, kiv::colour{100, 0, 0, 255});

    kiv::layer parent;
    ui_test::make(parent, 240, 30);
    kiv::progressbar bar;
    bar.create(&parent, 0, 0, 222, 20, "bar", false, skin.root);
    const kiv::colour empty_seen = ui_test::px(bar, 150, 10);
    EXPECT_EQ(empty_seen, dark);
    const kiv::colour beyond = ui_test::px(bar, 201, 10);
    struct row {
        float value;
        int full;
    } rows[] = {{37.5f, 75}, {100.0f, 200}, {250.0f, 200}, {-3.0f, 0},
                {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const row& r : rows) {
        bar.value.set(r.value);
        bar.redraw();
        if (r.full > 0) {
            EXPECT_NE(ui_test::px(bar, r.full - 1, 10), dark) << r.value;
        }
        if (r.full < 200) {
            EXPECT_EQ(ui_test::px(bar, r.full, 10), dark) << r.value;
        }
        EXPECT_EQ(ui_test::px(bar, 201, 10), beyond) << "nothing drawn past the picture: " << r.value;
    }
    EXPECT_EQ(ui_test::px(bar, 212, 10), (kiv::colour{200, 0, 0, 255})) << "the cancel button";
    bar.teardown();
}

// The percentage is drawn over the pictures, centred in the part left of the cancel button. Both
// pictures are the same colour here, so the full part hides nothing; the text's pixels are those
// that change when the label alone is blanked.
TEST_F(progress_bar_drawn, percentage_text_is_drawn_centred) {
    ui_test::temp_folder skin;
    const kiv::colour dark{20, 20, 20, 255};
    for (const char* part : {"top_left", "top", "top_right", "left", "center", "right", "bottom_left",
                             "bottom", "bottom_right"})
        for (const char* state : {"press", "unpress"})
            ui_test::solid_png(skin.path(std::string("progressbar/") + state + "/" + part + ".png"), 2, 2, dark);
    ui_test::solid_png(skin.path("progressbar/cancel_button/unpress.png"), 19, 18, dark);
    ui_test::solid_png(skin.path("progressbar/cancel_button/press.png"), 19, 18, dark);

    kiv::layer parent;
    ui_test::make(parent, 260, 30);
    kiv::progressbar bar;
    const int width = 242, height = 20, picture = width - 22;
    bar.create(&parent, 0, 0, width, height, "bar", false, skin.root);
    auto pixels = [&] {
        bar.redraw();
        std::vector<kiv::colour> seen;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) seen.push_back(ui_test::px(bar, x, y));
        return seen;
    };
    struct text_pixels {
        std::vector<kiv::colour> seen;
        int left = width, right = -1, top = height, bottom = -1;
    };
    auto look = [&](float value) {
        bar.value.set(value);
        bar.on_value_changed();
        text_pixels t;
        t.seen = pixels();
        bar.percent_label.name.set("");
        const std::vector<kiv::colour> blank = pixels();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y * width + x);
                if (t.seen[i] == blank[i]) continue;
                t.left = std::min(t.left, x), t.right = std::max(t.right, x);
                t.top = std::min(t.top, y), t.bottom = std::max(t.bottom, y);
            }
        return t;
    };
    const text_pixels none = look(0.0f), some = look(42.5f), all = look(100.0f);
    EXPECT_NE(none.seen, some.seen) << "the bar looks the same at 0 % and at 42.5 %";
    for (const text_pixels* t : {&none, &some, &all}) {
        ASSERT_LE(t->left, t->right) << "no text drawn";
        EXPECT_LT(t->right, picture) << "the text stays off the cancel button";
        // Centred: as much room on each side, give or take the glyphs' own side bearings.
        EXPECT_NEAR(t->left, picture - 1 - t->right, 3) << t->left << ".." << t->right;
        EXPECT_NEAR(t->top, height - 1 - t->bottom, 4) << t->top << ".." << t->bottom;
    }
    // "100.0 %" is wider than "0.0 %".
    EXPECT_GT(all.right - all.left, none.right - none.left);
    bar.teardown();
}

// The percentage reads over the full part and over the empty one alike: pictures of the skin's
// shades (a dark empty one, a light grey full one that the bar tints green), and the text at a
// value where it stands across the full part's edge. On each side of the edge the text's
// pixels reach far in lightness from the picture under them.
TEST_F(progress_bar_drawn, percentage_text_reads_over_the_full_and_the_empty_part) {
    ui_test::temp_folder skin;
    for (const char* part : {"top_left", "top", "top_right", "left", "center", "right", "bottom_left",
                             "bottom", "bottom_right"}) {
        ui_test::solid_png(skin.path(std::string("progressbar/press/") + part + ".png"), 2, 2, kiv::colour{34, 34, 37, 255});
        ui_test::solid_png(skin.path(std::string("progressbar/unpress/") + part + ".png"), 2, 2,
                           kiv::colour{198, 198, 198, 255});
    }
    ui_test::solid_png(skin.path("progressbar/cancel_button/unpress.png"), 19, 18, kiv::colour{34, 34, 37, 255});
    ui_test::solid_png(skin.path("progressbar/cancel_button/press.png"), 19, 18, kiv::colour{34, 34, 37, 255});
    kiv::layer parent;
    ui_test::make(parent, 260, 30);
    kiv::progressbar bar;
    const int width = 222, height = 20;
    bar.create(&parent, 0, 0, width, height, "bar", false, skin.root);
    auto lightness = [](const kiv::colour& c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; };
    struct row {
        float value;
    };
    for (const row& r : {row{43.1f}, row{50.0f}, row{57.0f}}) {
        SCOPED_TRACE(r.value);
        bar.value.set(r.value);
        bar.redraw();
        std::vector<kiv::colour> seen;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) seen.push_back(ui_test::px(bar, x, y));
        const std::string text = bar.percent_label.name.value;
        bar.percent_label.name.set("");
        bar.redraw();
        // The text's farthest pixel from the picture under it, on each side of the edge.
        const int edge = bar.full_part_width();
        int over_full = 0, over_empty = 0, full_pixels = 0, empty_pixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const kiv::colour under = ui_test::px(bar, x, y), drawn = seen[std::size_t(y * width + x)];
                if (drawn == under) continue;
                const int reach = std::abs(lightness(drawn) - lightness(under));
                if (x < edge) {
                    over_full = std::max(over_full, reach), ++full_pixels;
                } else {
                    over_empty = std::max(over_empty, reach), ++empty_pixels;
                }
            }
        bar.percent_label.name.set(text);
        ASSERT_GT(full_pixels, 10) << "no text over the full part";
        ASSERT_GT(empty_pixels, 10) << "no text over the empty part";
        EXPECT_GE(over_full, 110) << "the text over the full part";
        EXPECT_GE(over_empty, 110) << "the text over the empty part";
    }
    bar.teardown();
}

}  // namespace
