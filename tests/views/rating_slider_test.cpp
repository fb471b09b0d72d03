// The rating slider on presses and drags, its events, its value property and pictures it can't
// step on.
#include "views/rating_slider.h"
#include "views_fixture.h"

using namespace views_test;

namespace {

// Feeds presses, moves and releases to a rating slider on a black host and checks its value, its
// events and the pixels it leaves on the host. A press sets the value from the pointer's column,
// moves while pressed change it and fire the changing event, and the release fires its own event
// and ends the mouse capture. The counters belong to the fixture and add up over all sliders of a
// test, so a test that loops over cases resets them itself.
class rating_slider_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        // An opaque black background gives the pixels beside the slider a known colour to compare
        // with.
        host.opaque.value = true;
        host.background_color = colour{0, 0, 0, 255};
        host.create_simple(v.root_layer(), 0, 0, 200, 100, "host", true);
        kiv::load_star_rating_layers(pictures, prefix);
    }
    void TearDown() override {
        host.teardown();
        views_test_base::TearDown();
    }
    // The slider sits at (20, 30) of the host, which sits at the window's origin.
    void make(kiv::rating_slider& s) {
        s.create(pictures, &host, slider_x, 30, 50, 10, "stars", true);
        s.changing.add(kiv::funct<counter>(&changing, &counter::hit));
        s.released.add(kiv::funct<counter>(&released, &counter::hit));
    }
    layer host;
    kiv::star_pictures pictures;
    counter changing, released;
    static constexpr int slider_x = 20;
};

TEST_F(rating_slider_test, presses_and_drags_snap_to_whole_stars) {
    struct {
        int press_x;
        int drag_x;  // where the pointer goes while pressed (same as press: no drag)
        // Five stars on 50 pixels make steps of 10, and the star under the pointer counts: 9 gives
        // 1, 10 gives 2. Left of the slider the value is 0. Column -1 tests that edge, since -1 /
        // 10 is 0 in C++ and adding one would wrongly give a star.
        int value;
    } cases[] = {{0, 0, 1}, {9, 9, 1}, {10, 10, 2}, {45, 45, 5}, {20, -1, 0}, {20, -15, 0}, {20, 60, 5}};
    for (const auto& k : cases) {
        kiv::rating_slider s;
        make(s);
        changing.n = released.n = 0;
        press_at(slider_x + k.press_x, 35);
        if (k.drag_x != k.press_x) backend.move_to(v, slider_x + k.drag_x, 35);
        EXPECT_EQ(s.value.value, k.value) << "press " << k.press_x << " drag " << k.drag_x;
        EXPECT_EQ(s.drawn_width(), k.value * 10);
        // The press alone sets the value without a changing event; only the drag fires one.
        EXPECT_EQ(changing.n, k.drag_x != k.press_x ? 1 : 0);
        release_at(slider_x + k.drag_x, 35);
        EXPECT_EQ(released.n, 1);
        EXPECT_EQ(kiv::mouse().captured, nullptr);
    }
}

TEST_F(rating_slider_test, changing_only_while_pressed_and_one_release) {
    kiv::rating_slider s;
    make(s);
    backend.move_to(v, slider_x + 30, 35);
    backend.move_to(v, slider_x + 40, 35);
    EXPECT_EQ(changing.n, 0) << "a hover changes nothing";
    EXPECT_EQ(s.value.value, 0);
    press_at(slider_x + 5, 35);
    // The press at 5 gives one star; these moves then give 2, 3, 4 and 5, one event for each.
    for (int x : {15, 25, 35, 45}) backend.move_to(v, slider_x + x, 35);
    EXPECT_EQ(changing.n, 4);
    EXPECT_EQ(s.value.value, 5);
    backend.release(v);
    EXPECT_EQ(released.n, 1);
    backend.move_to(v, slider_x + 5, 35);
    EXPECT_EQ(changing.n, 4) << "no change after the release";
    EXPECT_EQ(s.value.value, 5);
}

TEST_F(rating_slider_test, value_property_draws_at_most_the_picture) {
    struct {
        int value;
        // Ten columns per star, held between 0 and the picture's 50: -1 draws no star and 101
        // draws five. For 3, columns 29 and 30 lie on either side of the edge.
        int stars_until;  // columns of the host showing stars from the slider's left edge
    } cases[] = {{3, 30}, {-1, 0}, {0, 0}, {5, 50}, {101, 50}, {100, 50}};
    for (const auto& k : cases) {
        kiv::rating_slider s;
        make(s);
        s.value.set(k.value);
        for (int x : {0, 9, 29, 30, 49}) {
            const colour expected = x < k.stars_until ? star_colour : dot_colour;
            EXPECT_TRUE(near(px(host, slider_x + x, 35), expected)) << "value " << k.value << " column " << x;
        }
        EXPECT_EQ(px(host, slider_x + 50, 35), (colour{0, 0, 0, 255})) << "nothing past the picture";
        s.teardown();
    }
}

// Five stars on a picture 4 pixels wide leave less than one pixel per star, and a missing picture
// has no width at all. Neither gives a step to divide by, so the pointer must leave the value
// alone.
TEST_F(rating_slider_test, no_step_without_a_usable_picture) {
    solid_png(prefix + "/narrow/stars.png", 4, 10, star_colour);
    solid_png(prefix + "/narrow/dots.png", 4, 10, dot_colour);
    for (const std::string& folder : {prefix + "/narrow", prefix + "/missing"}) {
        kiv::rating_slider s;
        s.create_with_images(&host, slider_x, 30, 50, 10, "stars", true, folder);
        // With a working picture the press at 45 would give 5 and the drag to 5 would give 1, so
        // an unchanged 2 shows that neither took effect.
        s.value.set(2);
        press_at(slider_x + 45, 35);
        backend.move_to(v, slider_x + 5, 35);
        release_at(slider_x + 5, 35);
        EXPECT_EQ(s.value.value, 2) << folder;
        s.teardown();
    }
}

}  // namespace
