// Easing curves and the animator, on the headless clock.
#include "ui/animator.h"

#include "ui_fixture.h"

#include <cmath>

using namespace ui_test;

namespace {

class animation : public ui_test_base {};

// The arguments are time, start b, change c and duration d, so t = 0 must give 10 and t = 12 must
// give 60. Curves 16 to 18 miss an end by a small fraction of c: 50 / 1024 is about 0.049, far
// above the 1e-3 tolerance, so the offset has to be allowed for explicitly. Indices outside 0 to
// 30 return null instead of a fallback curve.
TEST_F(animation, every_curve_starts_at_b_and_ends_at_b_plus_c) {
    const float b = 10, c = 50, d = 12;
    for (int i = 0; i <= 30; ++i) {
        kiv::easing_function f = kiv::easing_curve(i);
        ASSERT_NE(f, nullptr) << i;
        float start_error = 0, end_error = 0;
        if (i == 16) start_error = c / 1024;
        if (i == 17) end_error = c / 1024;
        if (i == 18) start_error = end_error = c / 2048;
        EXPECT_NEAR(f(0, b, c, d, 0, 0), b + start_error, 1e-3) << "curve " << i;
        EXPECT_NEAR(f(d, b, c, d, 0, 0), b + c - end_error, 1e-3) << "curve " << i;
    }
    EXPECT_EQ(kiv::easing_curve(31), nullptr);
    EXPECT_EQ(kiv::easing_curve(-1), nullptr);
}

// Time 6 of 12 is the halfway point, where a symmetric curve has covered half the change: 10 + 25
// = 35. Curves 1 and 4 are not symmetric and have covered 0.5 squared and 0.5 cubed of it, giving
// 22.5 and 16.25.
TEST_F(animation, midpoints_of_the_symmetric_curves) {
    const struct {
        int curve;
        float at_half;
    } cases[] = {{0, 35}, {3, 35}, {6, 35}, {9, 35}, {12, 35}, {15, 35}, {21, 35}, {1, 10 + 50 * 0.25f}, {4, 10 + 50 * 0.125f}};
    for (const auto& c : cases)
        EXPECT_NEAR(kiv::easing_curve(c.curve)(6, 10, 50, 12, 0, 0), c.at_half, 1e-3) << "curve " << c.curve;
}

struct frames {
    int n = 0;
    void hit() { ++n; }
};

TEST_F(animation, frame_counts_delay_and_finish) {
    kiv::animator a;
    a.reset();
    // The order matters: the start values are captured first, then values is overwritten with the
    // targets that play() reads. play() puts the start back into values, hence the 0 expected
    // right after it.
    a.values = {0, 5};
    a.capture_start_values();
    a.values = {100, 5};
    a.play();
    EXPECT_EQ(a.frame_count, 23);  // ceil(15 x 1.5)
    EXPECT_TRUE(a.running.value);
    EXPECT_EQ(a.values[0], 0);
    frames applied;
    a.frame_applied.add(kiv::funct<frames>(&applied, &frames::hit));
    for (int i = 0; i < 11; ++i) backend.tick();
    EXPECT_GT(a.values[0], 0);
    EXPECT_LT(a.values[0], 100);
    // A component whose start equals its target must not drift while the others move.
    EXPECT_EQ(a.values[1], 5);
    // The tick limit makes an animation that never finishes fail the next check instead of hanging
    // the test.
    for (int i = 0; i < 20 && a.running.value; ++i) backend.tick();
    EXPECT_FALSE(a.running.value);
    EXPECT_EQ(a.values[0], 100);
    EXPECT_GT(applied.n, 10);

    a.reset();
    a.delay.set(0.5);
    a.values = {0};
    a.capture_start_values();
    a.values = {10};
    a.play();
    // One tick is 1/15 s, so seven ticks stay just short of the 0.5 s delay and two more reach 0.6
    // s.
    for (int i = 0; i < 7; ++i) backend.tick();  // 0.47 s
    EXPECT_EQ(a.values[0], 0);
    backend.tick();
    backend.tick();
    EXPECT_GT(a.values[0], 0);
}

TEST_F(animation, ping_pong_and_repeats) {
    kiv::animator a;
    a.reset();
    a.ping_pong.set(true);
    a.values = {0};
    a.capture_start_values();
    a.values = {12};
    a.play();
    // The 22.5 frames are shared between the way out and the way back, and each half is rounded
    // up.
    EXPECT_EQ(a.frame_count, 12);  // ceil(11.25)
    float highest = 0;
    // Nineteen ticks are 12 frames out and 7 back, enough to see both the peak and the return.
    for (int i = 0; i < 19; ++i) {
        backend.tick();
        highest = std::max(highest, a.values[0]);
    }
    EXPECT_FLOAT_EQ(highest, 12);  // reached the target at frame 12
    EXPECT_LT(a.values[0], 12);    // and on the way back
    for (int i = 0; i < 10 && a.running.value; ++i) backend.tick();
    EXPECT_FLOAT_EQ(a.values[0], 12);  // finish applies the last frame: on the target

    a.reset();
    a.repeats.set(3);
    a.easing = kiv::easing_curve(0);
    a.values = {0};
    a.capture_start_values();
    a.values = {30};
    a.play();
    EXPECT_EQ(a.frame_count, 8);  // ceil(22.5 / 3)
    // Starting below every value in the range keeps the first frame from counting as a restart.
    float previous = -1;
    int restarts = 0;
    for (int i = 0; i < 23 && a.running.value; ++i) {
        backend.tick();
        // A drop in value marks the jump back to the start. Three runs of 8 frames have two such
        // jumps, both within the 23 ticks.
        if (a.values[0] < previous) ++restarts;
        previous = a.values[0];
    }
    EXPECT_EQ(restarts, 2);
}

// Zero or negative duration together with zero repeats still yields at least one frame, so a
// single tick lands on the target and stops the animator.
TEST_F(animation, degenerate_settings_never_divide_by_zero) {
    for (double duration : {0.0, -1.0}) {
        kiv::animator a;
        a.reset();
        a.duration.set(duration);
        a.repeats.set(0);
        a.values = {1};
        a.capture_start_values();
        a.values = {2};
        a.play();
        EXPECT_GE(a.frame_count, 1);
        backend.tick();
        EXPECT_FALSE(a.running.value) << duration;
        EXPECT_EQ(a.values[0], 2);
    }
}

// ---- Input records -----------------------------------------------------------------------------

struct clicks {
    int click = 0, double_click = 0, release = 0;
    void c() { ++click; }
    void d() { ++double_click; }
    void r() { ++release; }
};

class input : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 100, 100);
        auto& m = kiv::mouse();
        m.click_event.add(kiv::funct<clicks>(&seen, &clicks::c));
        m.double_click_event.add(kiv::funct<clicks>(&seen, &clicks::d));
        m.release_event.add(kiv::funct<clicks>(&seen, &clicks::r));
    }
    // The mouse record is shared and outlives the fixture, while the handlers point at the member
    // seen, so they must be removed before it is destroyed. The removal passes newly built functs
    // with the same object and method as in SetUp.
    void TearDown() override {
        auto& m = kiv::mouse();
        m.click_event.remove(kiv::funct<clicks>(&seen, &clicks::c));
        m.double_click_event.remove(kiv::funct<clicks>(&seen, &clicks::d));
        m.release_event.remove(kiv::funct<clicks>(&seen, &clicks::r));
        ui_test_base::TearDown();
    }
    // Press at (x, y), hold for `held` seconds, release.
    void press_release(int x, int y, double held) {
        backend.move_to(v, x, y);
        backend.press(v);
        backend.advance(held);
        backend.release(v);
    }
    kiv::viewport v;
    clicks seen;
};

// With the first press at 0 s, the later ones fall at 0.5, 0.7 and 1.6 s. The press at 0.7 s is
// close to the second one, but that one already completed a pair, so it counts as a first press.
TEST_F(input, click_and_double_click_rules) {
    press_release(10, 10, 0.1);
    EXPECT_EQ(seen.click, 1);
    backend.advance(0.4);                  // second press 0.5 s after the first, 3 px away
    press_release(13, 10, 0.1);
    EXPECT_EQ(seen.double_click, 1);
    EXPECT_EQ(seen.click, 1);              // a double-click, no click
    backend.advance(0.1);
    press_release(13, 10, 0.1);            // a third quick press starts a new pair
    EXPECT_EQ(seen.double_click, 1);
    EXPECT_EQ(seen.click, 2);
    backend.advance(0.8);
    press_release(13, 10, 0.1);            // 0.9 s after the first of the pair: a new first press
    EXPECT_EQ(seen.double_click, 1);
    EXPECT_EQ(seen.click, 3);
    backend.advance(2);
    press_release(13, 10, 0.3);            // held too long: release only
    EXPECT_EQ(seen.click, 3);
    // The pause keeps this press from pairing with the previous one, leaving the 6 px movement as
    // the only reason for no click.
    backend.advance(2);
    backend.move_to(v, 50, 50);
    backend.press(v);
    backend.move_to(v, 56, 50);            // moved too far
    backend.release(v);
    EXPECT_EQ(seen.click, 3);
    // Release fires for all six presses, including the double-click, the long hold and the drag.
    EXPECT_EQ(seen.release, 6);
}

TEST_F(input, wheel_steps_and_key_codes) {
    // The third modifier sends the wheel to the horizontal axis. One step is 120 units, so -240
    // gives -2, and each event clears the other axis.
    backend.set_modifiers(false, false, true);
    backend.wheel(v, -240);
    EXPECT_EQ(kiv::mouse().horizontal_wheel, -2);
    EXPECT_EQ(kiv::mouse().vertical_wheel, 0);
    backend.set_modifiers(false, false, false);
    backend.wheel(v, 360);
    EXPECT_EQ(kiv::mouse().vertical_wheel, 3);
    EXPECT_EQ(kiv::mouse().horizontal_wheel, 0);

    // A character passes through as its own code, except that Ctrl turns c into control code 3.
    // With character 0 the virtual key decides, and an unmapped key such as 250 gives 0.
    const struct {
        std::uint32_t character;
        int virtual_key;
        bool ctrl;
        int code;
    } keys[] = {
        {'x', 0, false, 120}, {'X', 0, false, 88}, {'c', 0, true, 3}, {0, kiv::vk_insert, false, 45},
        {0, kiv::vk_subtract, false, 45}, {0, kiv::vk_delete, false, 7}, {0, kiv::vk_next, false, 12},
        {0, kiv::vk_prior, false, 11}, {0, kiv::vk_home, false, 4}, {0, kiv::vk_end, false, 1},
        {0, kiv::vk_left, false, 28}, {0, kiv::vk_down, false, 31}, {0, kiv::vk_f1, false, 161},
        {0, kiv::vk_f10, false, 160}, {27, kiv::vk_escape, false, 27}, {0, 250, false, 0}, {0x20AC, 0, false, 0x20AC},
    };
    for (const auto& k : keys)
        EXPECT_EQ(kiv::translate_key(k.character, k.virtual_key, k.ctrl), k.code) << k.character << " " << k.virtual_key;
}

TEST_F(input, keys_reach_the_focused_layer_of_the_source_viewport) {
    layer focus;
    focus.create_simple(v.root_layer(), 0, 0, 10, 10, "", false);
    frames got;
    focus.key_down.add(kiv::funct<frames>(&got, &frames::hit));
    backend.key(v, true, 'a');
    // No layer has been given the focus yet, so the key must not reach this one.
    EXPECT_EQ(got.n, 0);
    kiv::keyboard().focused = &focus;
    backend.key(v, true, 'a');
    EXPECT_EQ(got.n, 1);
    EXPECT_EQ(kiv::keyboard().key_code, 'a');
}

TEST_F(input, hover_changes_fire_leave_before_enter_before_move) {
    struct order {
        std::string log;
        void a_leave() { log += "A-"; }
        void b_enter() { log += "B+"; }
        void b_move() { log += "Bm"; }
    } o;
    layer a, b;
    a.interactive.value = true;
    b.interactive.value = true;
    a.create_simple(v.root_layer(), 0, 0, 80, 80, "", false);
    a.alpha_hit_test.value = false;
    b.create_simple(&a, 10, 10, 20, 20, "", false);
    b.alpha_hit_test.value = false;
    a.mouse_leave.add(kiv::funct<order>(&o, &order::a_leave));
    b.mouse_enter.add(kiv::funct<order>(&o, &order::b_enter));
    b.mouse_move.add(kiv::funct<order>(&o, &order::b_move));
    // This point lies in a alone; (15, 15) lies in both, and the child b takes the hover from its
    // parent. Entering a logs nothing, because only its leave event is connected.
    backend.move_to(v, 5, 5);
    EXPECT_EQ(v.hovered_layer, &a);
    backend.move_to(v, 15, 15);
    EXPECT_EQ(o.log, "A-B+Bm");
}

}  // namespace
