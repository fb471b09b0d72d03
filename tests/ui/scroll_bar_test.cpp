// Scroll bars and thumb wheels: geometry on a table of ranges, steps, repeats on an injected
// clock, the slider form, bar drags and the wheel's wrap-around.
#include "ui/scroll_bar.h"
#include "ui/thumb_wheel.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// Counts event notices: `kiv::funct` gets the counter's address and `hit`, so the counter has to
// be alive whenever the event fires.
struct counter {
    int n = 0;
    void hit() { ++n; }
};

// Each test gets a 400 by 300 viewport that is open before its body runs. The scroll bars and
// wheels are locals of the test body, so they are destroyed before TearDown closes the viewport
// they were created in.
class scroll_bar_test : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 400, 300);
    }
    void TearDown() override {
        v.close();
        ui_test_base::TearDown();
    }
    void press_at(int x, int y) {
        backend.move_to(v, x, y);
        backend.press(v);
    }
    kiv::viewport v;
};

// Bar length is track length times page over range, at least 10 pixels: 200 * 100 / 500 = 40. The
// travel left over is spread over the values left over, (200 - 40) / (500 - 100) = 0.4 pixels per
// unit, so value 250 puts the bar at 100.
TEST_F(scroll_bar_test, bar_geometry_on_a_table_of_ranges) {
    struct {
        int width, height;
        float minimum, maximum, page, value;
        // The computed length, which can differ from the drawn bar in `bar`: a page of 100 over a
        // range of 50 gives 400, yet the bar is drawn 200 long, and an 8 pixel track still
        // computes 10.
        int bar_length;
        float pixels_per_unit;
        rect bar;
    } cases[] = {
        {200, 14, 0, 500, 100, 250, 40, 0.4f, {100, 0, 40, 14}},
        {14, 200, 0, 500, 100, 250, 40, 0.4f, {0, 100, 14, 40}},
        {200, 14, 0, 500, 2, 0, 10, 190.0f / 498, {0, 0, 10, 14}},
        {200, 14, 100, 100, 100, 100, 10, 0, {0, 0, 200, 14}},  // empty range: the bar fills the track
        {200, 14, 0, 50, 100, 0, 400, 0, {0, 0, 200, 14}},      // page beyond the range
        {8, 4, 0, 500, 100, 250, 10, 0, {0, 0, 8, 4}},          // track shorter than the shortest bar
        {10, 4, 0, 500, 100, 250, 10, 0, {0, 0, 10, 4}},       // track exactly as long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " page " + std::to_string(c.page));
        kiv::scrollbar s;
        s.create(v.root_layer(), 0, 0, c.width, c.height, "s", false, "", c.value, c.minimum, c.maximum, c.page);
        s.set_range(c.value, c.minimum, c.maximum, c.page);
        EXPECT_EQ(s.value_bar.frame.x, c.bar.x);
        EXPECT_EQ(s.value_bar.frame.y, c.bar.y);
        EXPECT_EQ(s.value_bar.frame.width, c.bar.width);
        EXPECT_EQ(s.value_bar.frame.height, c.bar.height);
        s.compute_bar_metrics(s.value_bar);
        EXPECT_EQ(s.bar_length, c.bar_length);
        EXPECT_FLOAT_EQ(s.pixels_per_unit, c.pixels_per_unit);
        const float read = s.value_from_position(s.value_bar, false);
        // A bar sits on whole pixels, so the value read back may be off by one pixel's worth of
        // units, 2.5 at 0.4 pixels per unit. With no travel there is nothing to divide by.
        if (c.pixels_per_unit > 0)
            EXPECT_NEAR(read, c.value, 1 / c.pixels_per_unit);
        else
            EXPECT_EQ(read, c.minimum) << "no range reads as the minimum";
        // The track hides when the maximum is below the page. Equal values keep it visible, as in
        // the empty range row.
        EXPECT_EQ(s.track.visible.value, !(c.maximum < c.page));
    }
}

TEST_F(scroll_bar_test, buttons_step_and_repeat_while_held) {
    struct {
        bool together;
        rect back, next, track;
    } layouts[] = {{true, {190, 0, 5, 14}, {195, 0, 5, 14}, {0, 0, 190, 14}},
                   {false, {0, 0, 5, 14}, {195, 0, 5, 14}, {5, 0, 190, 14}}};
    // Both layouts take 5 pixels per button off the 200 pixel bar, so the track is 190 long either
    // way and just its start differs: 0 with the buttons side by side at the right, 5 with one at
    // each end.
    for (const auto& l : layouts) {
        kiv::scrollbar s;
        s.has_buttons.value = true;
        s.buttons_together.value = l.together;
        s.create(v.root_layer(), 0, 0, 200, 14, "s", false, "", 0, 0, 500, 100);
        for (auto [got, want] : {std::pair{s.back_button.frame, l.back}, {s.next_button.frame, l.next},
                                 {s.track.frame, l.track}}) {
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.width, want.width);
        }
    }
    kiv::scrollbar s;
    s.has_buttons.value = true;
    s.create(v.root_layer(), 0, 0, 200, 14, "s", false, "", 0, 0, 500, 100);
    counter changed;
    s.value_changed.add(kiv::funct<counter>(&changed, &counter::hit));
    // Half a unit from the limit, so a full step of 1 would overshoot to 400.5 and has to be cut
    // to 500 - 100 = 400.
    s.set_value(399.5f);
    press_at(197, 5);
    backend.release(v);
    EXPECT_EQ(s.value.value, 400.0f) << "next stops at maximum - page";
    s.set_value(0.5f);
    // `buttons_together` is left at its default here, and 192 falls in the back button at 190..194
    // of the side by side layout.
    press_at(192, 5);
    backend.release(v);
    EXPECT_EQ(s.value.value, 0.0f) << "back stops at minimum";
    // The value changed four times, twice through `set_value` and twice through presses, but two
    // notices are expected.
    EXPECT_EQ(changed.n, 2);

    s.set_value(100);
    press_at(197, 5);
    std::vector<float> seen;
    for (int i = 0; i < 7; ++i) {
        backend.tick();
        seen.push_back(s.value.value);
    }
    // One step at the press, then one per tick once 0.3 seconds have passed.
    EXPECT_EQ(seen, (std::vector<float>{101, 101, 101, 101, 102, 103, 104}));
    // Release has to end the repeat completely: later ticks leave the value alone, the timer is
    // stopped and the mouse capture is given up, so no other control is cut off from the mouse.
    backend.release(v);
    backend.tick();
    backend.tick();
    EXPECT_EQ(s.value.value, 104.0f);
    EXPECT_FALSE(s.repeat_timer.is_running());
    EXPECT_EQ(kiv::mouse().captured, nullptr);
}

TEST_F(scroll_bar_test, page_clicks_and_their_repeat) {
    kiv::scrollbar s;
    s.create(v.root_layer(), 0, 0, 200, 14, "s", false, "", 250, 0, 500, 100);
    // Rows run in order, each starting from the value the previous one left. The click at 50 moves
    // the bar to 60..99, so the one at 70 lands on it and changes nothing. The last click would go
    // from 50 to -50 and stops at 0.
    struct {
        int x;
        float expected;
    } clicks[] = {{50, 150}, {70, 150}, {150, 250}, {10, 150}, {0, 50}, {0, 0}};
    // From 250 the bar covers 100..139: a click left pages back, one on the bar changes nothing.
    s.set_value(250);
    for (const auto& c : clicks) {
        press_at(c.x, 5);
        backend.release(v);
        EXPECT_EQ(s.value.value, c.expected) << c.x;
    }
    s.set_value(0);
    press_at(190, 5);
    // The value is stored once before the first tick, so the list has eight entries for seven
    // ticks. The first repeat comes on the fifth tick, as with the buttons. At 400 the bar covers
    // 160..199 and has reached the pointer at 190.
    std::vector<float> seen{s.value.value};
    for (int i = 0; i < 7; ++i) {
        backend.tick();
        seen.push_back(s.value.value);
    }
    EXPECT_EQ(seen, (std::vector<float>{100, 100, 100, 100, 100, 200, 300, 400}));
    backend.release(v);
    backend.tick();
    EXPECT_EQ(s.value.value, 400.0f);
}

// With `page_clicks` off, a press on the track centres the bar on the pointer instead of paging:
// 120 - 40 / 2 = 100, and 100 / 0.4 = 250.
TEST_F(scroll_bar_test, slider_form_and_bar_drags) {
    kiv::scrollbar s;
    s.page_clicks.value = false;
    s.create(v.root_layer(), 0, 0, 200, 14, "s", false, "", 0, 0, 500, 100);
    press_at(120, 5);
    backend.release(v);
    EXPECT_EQ(s.value_bar.frame.x, 100);
    EXPECT_FLOAT_EQ(s.value.value, 250);

    // Attached after the first click, so the counts cover the drag alone.
    counter began, ended, changed;
    s.drag_began.add(kiv::funct<counter>(&began, &counter::hit));
    s.drag_ended.add(kiv::funct<counter>(&ended, &counter::hit));
    s.value_changed.add(kiv::funct<counter>(&changed, &counter::hit));
    // The press lands 10 pixels into the bar and that offset is kept, so the pointer at 150 puts
    // the bar at 140, which is 140 / 0.4 = 350. Two moves still give one change notice.
    press_at(110, 5);
    backend.move_to(v, 130, 5);
    backend.move_to(v, 150, 5);
    backend.release(v);
    EXPECT_EQ(s.value_bar.frame.x, 140);
    EXPECT_FLOAT_EQ(s.value.value, 350) << "the value follows the bar's last move";
    EXPECT_EQ(began.n, 1);
    EXPECT_EQ(ended.n, 1);
    EXPECT_EQ(changed.n, 1);
    press_at(150, 5);
    // Far past the track's end: the bar stops at 200 - 40 = 160.
    backend.move_to(v, 400, 5);
    backend.release(v);
    EXPECT_EQ(s.value_bar.frame.x, 160) << "kept inside the track";
}

TEST_F(scroll_bar_test, low_and_high_bars_bound_the_value_bar) {
    kiv::scrollbar s;
    s.has_low_bar.value = s.has_high_bar.value = true;
    s.create(v.root_layer(), 0, 0, 200, 14, "s", false, "", 200, 100, 300, 100);
    // The arguments are value, low, high, minimum, maximum and page. At 0.4 pixels per unit, low
    // 100 lies at 40 and high 300 at 120.
    s.set_all(200, 100, 300, 0, 500, 100);
    ASSERT_EQ(s.low_bar.frame.x, 40);
    ASSERT_EQ(s.high_bar.frame.x, 120);
    EXPECT_EQ(s.value_bar.move_bounds.x, 40);
    // The bounds hold the positions of the bar's left edge, 40 through 120 inclusive, hence 120 -
    // 40 + 1 = 81.
    EXPECT_EQ(s.value_bar.move_bounds.width, 81);
    // Drag the low bar 8 pixels right: 20 units, and the value moves with it.
    const rect low = s.low_bar.window_rect();
    // Puts the low bar above the track's other children, so the press reaches it even where bars
    // overlap.
    s.track.bring_child_to_front(&s.low_bar);
    press_at(low.x + 2, 5);
    backend.move_to(v, low.x + 10, 5);
    backend.release(v);
    EXPECT_FLOAT_EQ(s.low.value, 120);
    EXPECT_FLOAT_EQ(s.value.value, 220);
}

// Three grips stand one grip plus a 1 pixel gap apart, 10 + 1 = 11 here, and turning shifts them
// together. Wrapping moves them by whole multiples of that distance, so the pattern looks
// continuous.
TEST_F(scroll_bar_test, thumb_wheel_wraps_its_grips) {
    temp_folder dir;
    solid_png(dir.path("w/background.png"), 100, 16, colour{90, 90, 90, 255});
    solid_png(dir.path("w/grip.png"), 10, 16, colour{20, 20, 20, 255});
    kiv::thumb_wheel w;
    w.create(v.root_layer(), 0, 0, 100, 16, "wheel", false, dir.path("w"));
    ASSERT_EQ(w.grip.frame.width, 10);
    EXPECT_EQ(w.left_grip.frame.x, -11);
    EXPECT_EQ(w.right_grip.frame.x, 11);
    counter rotated;
    w.rotated.add(kiv::funct<counter>(&rotated, &counter::hit));
    press_at(5, 8);
    // A drag of 120 runs past the 100 pixel wheel: 120 - 2 * 11 = 98 for the middle grip. `delta`
    // keeps the full 120, unwrapped.
    backend.move_to(v, 125, 8);
    backend.release(v);
    EXPECT_EQ(rotated.n, 1);
    EXPECT_EQ(w.delta.value, 120);
    EXPECT_EQ(w.grip.frame.x, 98);
    EXPECT_EQ(w.left_grip.frame.x, 87);
    EXPECT_EQ(w.right_grip.frame.x, 109);
    backend.move_to(v, 50, 8);
    EXPECT_EQ(rotated.n, 1) << "moves without a press turn nothing";

    solid_png(dir.path("v/background.png"), 16, 100, colour{90, 90, 90, 255});
    solid_png(dir.path("v/grip.png"), 16, 6, colour{20, 20, 20, 255});
    kiv::thumb_wheel vertical;
    vertical.create(v.root_layer(), 200, 0, 16, 100, "v", false, dir.path("v"));
    backend.move_to(v, 205, 50);
    counter turned;
    vertical.rotated.add(kiv::funct<counter>(&turned, &counter::hit));
    // Moves the grips 3 pixels, one for each 120 of the wheel amount.
    backend.wheel(v, 3 * 120);
    EXPECT_EQ(turned.n, 1);
    EXPECT_EQ(vertical.delta.value, 0) << "a wheel step leaves no delta behind";
    EXPECT_EQ(vertical.grip.frame.y, -3) << "steps away from the user move the grips up";
    // From -3 the grip reaches -6, where its 6 pixels are wholly out of sight, and one grip plus
    // gap brings it to -6 + 7 = 1.
    backend.wheel(v, 3 * 120);
    EXPECT_EQ(vertical.grip.frame.y, 1) << "-6 + 6 - 1 < 0 wraps by one grip and its gap";

    solid_png(dir.path("s/grip.png"), 300, 16, colour{20, 20, 20, 255});
    solid_png(dir.path("s/background.png"), 100, 16, colour{90, 90, 90, 255});
    kiv::thumb_wheel single;
    single.single_grip.value = true;
    single.create(v.root_layer(), 0, 100, 100, 16, "single", false, dir.path("s"));
    // A single 300 pixel grip must cover the 100 pixel wheel throughout, so its position stays
    // between 100 - 300 = -200 and 0. The step of 400 overshoots and ends at 0, from where the
    // last step gives -30.
    for (int step : {-150, -150, 400, -30}) {
        single.delta.set(step);
        single.rotate();
        EXPECT_LE(single.grip.frame.x, 0);
        EXPECT_GE(single.grip.frame.x, -200);
    }
    EXPECT_EQ(single.grip.frame.x, -30);
}

}  // namespace
