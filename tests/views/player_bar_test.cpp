// The player bar: shown by mouse moves of more than 5 pixels, hidden after 4 seconds of rest on
// the clock, kept by clicks, play and pause in one place, and its plain look without a skin.
#include "views/player_bar.h"
#include "views_fixture.h"

using namespace views_test;

namespace {

class player_bar_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        backend.resize(v, 800, 600);
        stage.interactive.value = true;
        stage.create_simple(v.root_layer(), 0, 0, 800, 600, "stage", true);
        stage.alpha_hit_test.value = false;
        for (auto [e, c] : {std::pair{&bar.play, &plays}, std::pair{&bar.pause, &pauses},
                            std::pair{&bar.previous, &previouses}, std::pair{&bar.next, &nexts},
                            std::pair{&bar.close, &closes}, std::pair{&bar.rewind, &rewinds}})
            e->add(kiv::funct<counter>(c, &counter::hit));
    }
    void TearDown() override {
        bar.teardown();
        stage.teardown();
        views_test_base::TearDown();
    }
    void make(const std::string& skin) {
        bar.has_close_button.value = true;
        bar.has_rewind_button.value = true;
        bar.left_margin = 10;
        bar.top_margin = 8;
        bar.create(&stage, 200, 500, 400, 50, "player", true, skin);
        backend.move_to(v, 50, 50);
        // The owner starts it hidden (the slideshow does).
        bar.visible.set(false);
    }
    // Ticks the clock for `seconds` of rest.
    void rest(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.1) {
            backend.advance(0.1);
            kiv::app_clock().fire_tick();
        }
    }
    layer stage;
    kiv::player bar;
    counter plays, pauses, previouses, nexts, closes, rewinds;
};

TEST_F(player_bar_test, buttons_in_a_row_with_play_and_pause_in_one_place) {
    make(prefix);
    struct {
        kiv::button* b;
        int x;
        bool shown;
    } row[] = {{&bar.rewind_button, 10, true}, {&bar.previous_button, 71, true}, {&bar.play_button, 132, true},
               {&bar.pause_button, 132, false}, {&bar.next_button, 193, true}, {&bar.close_button, 254, true}};
    for (auto& r : row) {
        EXPECT_EQ(r.b->frame.x, r.x) << r.b->name.value;
        EXPECT_EQ(r.b->frame.y, 8);
        EXPECT_EQ(r.b->frame.width, 61);
        EXPECT_EQ(r.b->frame.height, 33);
        EXPECT_EQ(r.b->visible.value, r.shown) << r.b->name.value;
    }
    EXPECT_EQ(bar.next_button.tooltip_text, "Next");
}

TEST_F(player_bar_test, shown_by_moves_of_more_than_five_pixels_and_hidden_after_four_seconds) {
    make(prefix);
    backend.move_to(v, 53, 54);  // 5 pixels
    EXPECT_FALSE(bar.visible.value);
    backend.move_to(v, 57, 57);  // 5 again from the last position
    EXPECT_FALSE(bar.visible.value);
    backend.move_to(v, 63, 57);  // 6
    EXPECT_TRUE(bar.visible.value);
    rest(3.9);
    EXPECT_TRUE(bar.visible.value);
    // Small moves do not restart the rest.
    backend.move_to(v, 65, 58);
    rest(0.3);
    EXPECT_FALSE(bar.visible.value);
    // Hidden, nothing runs on the clock.
    rest(10);
    EXPECT_FALSE(bar.visible.value);
    backend.move_to(v, 90, 90);
    EXPECT_TRUE(bar.visible.value);
}

TEST_F(player_bar_test, clicks_fire_events_and_keep_the_bar_four_more_seconds) {
    make(prefix);
    backend.move_to(v, 100, 100);
    ASSERT_TRUE(bar.visible.value);
    rest(3);
    const rect play = bar.play_button.window_rect();
    click_at(play.x + 5, play.y + 5);
    EXPECT_EQ(plays.n, 1);
    EXPECT_FALSE(bar.play_button.visible.value);
    EXPECT_TRUE(bar.pause_button.visible.value);
    EXPECT_FALSE(bar.playing.value);  // the owner decides that
    // A second click at the same place is pause's.
    backend.advance(1);
    click_at(play.x + 5, play.y + 5);
    EXPECT_EQ(plays.n, 1);
    EXPECT_EQ(pauses.n, 1);
    EXPECT_TRUE(bar.play_button.visible.value);
    for (kiv::button* b : {&bar.previous_button, &bar.next_button, &bar.close_button, &bar.rewind_button}) {
        const rect r = b->window_rect();
        backend.advance(1);
        click_at(r.x + 30, r.y + 16);
    }
    EXPECT_EQ(previouses.n + nexts.n + closes.n + rewinds.n, 4);
    EXPECT_EQ(nexts.n, 1);
    rest(3.8);
    EXPECT_TRUE(bar.visible.value);
    rest(0.4);
    EXPECT_FALSE(bar.visible.value);
}

TEST_F(player_bar_test, without_a_skin_a_plain_translucent_grey_bar) {
    make("");
    backend.move_to(v, 100, 100);
    ASSERT_TRUE(bar.visible.value);
    bar.refresh();
    EXPECT_EQ(px(bar, 395, 45), (colour{60, 60, 60, 190}));
    EXPECT_EQ(bar.skin_kind, 0);
}

// A bar without a parent (the slideshow's window keeps its layers in a list) follows the pointer
// of its own window only.
TEST_F(player_bar_test, a_bar_of_its_own_window_ignores_the_pointer_of_another) {
    kiv::viewport show;
    show.create(640, 480, "slideshow");
    show.drawing_suspended.set(false);
    kiv::player own;
    own.create(nullptr, 120, 400, 400, 50, "player", false, prefix);
    show.add_layer(&own);
    backend.move_to(show, 10, 10);
    own.visible.set(false);
    backend.move_to(v, 300, 300);  // the main window's pointer
    EXPECT_FALSE(own.visible.value);
    backend.move_to(show, 40, 40);
    EXPECT_TRUE(own.visible.value);
    rest(4.2);
    EXPECT_FALSE(own.visible.value);
    show.remove_layer(&own);
    own.teardown();
    show.close();
}

}  // namespace
