// Both loupes on a real window over a picture the test sets: the circular one at 8x with colour
// values and coordinates, the square one at 1/2; the window's picture looked at.
#include <memory>
#include <string>

#include "ui/input.h"
#include "views/loupe.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/views/gtk/window_fixture.h"

namespace {

using namespace views_window_test;

// Composition through opacity tables may round a channel down by one.
::testing::AssertionResult near_colour(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0}) {
        const int a = int(got >> shift & 255), b = int(want >> shift & 255);
        if (a < b - 2 || a > b + 2) return ::testing::AssertionFailure() << std::hex << got << " for " << want;
    }
    return ::testing::AssertionSuccess();
}

// Counts the loupe's moved events the application would follow: those while it tracks.
struct move_counter {
    kiv::loupe_window* loupe = nullptr;
    int n = 0, tracked = 0;
    void hit() {
        ++n;
        tracked += loupe->tracking.value;
    }
};

// Quarters: red, green, blue and white.
void give_picture(kiv::loupe_window& l) {
    l.source_picture.create_simple(nullptr, 0, 0, 200, 200, "", false);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            std::uint8_t* p = l.source_picture.pixel(x, y);
            const int q = (y >= 100) * 2 + (x >= 100);
            const std::uint8_t c[4][3] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {255, 255, 255}};
            p[0] = c[q][0], p[1] = c[q][1], p[2] = c[q][2], p[3] = 255;
        }
    l.source_picture.visible.value = true;
}

TEST(loupe_window, both_designs_drawn_over_a_picture) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        kiv::viewport main;
        ASSERT_TRUE(show_window(*backend, main, 800, 500));

        kiv::clear_missing_pictures();
        kiv::loupe round, square;
        round.visible.value = square.visible.value = true;
        round.show_circular_design.value = true;
        round.show_color_values.value = round.show_coordinates.value = true;
        round.create(main.root_layer(), 40, 40, 301, 301, "", false, false, false, TAMOR_SKIN_DIR);
        square.create(main.root_layer(), 420, 60, 300, 240, "2", false, false, false, TAMOR_SKIN_DIR);
        for (kiv::loupe_window* l : {static_cast<kiv::loupe_window*>(&round), static_cast<kiv::loupe_window*>(&square)}) {
            give_picture(*l);
            l->focus_x = 99;
            l->focus_y = 99;
        }
        for (int i = 0; i < 3; ++i) round.zoom_in();
        square.zoom_out();
        round.refresh();
        square.refresh();
        main.root_layer()->redraw_deep();
        main.present_all();
        settle();
        EXPECT_EQ(round.x_text.name.value, "X:99");
        EXPECT_EQ(round.red_text.name.value, "R:" + std::to_string((220 * 9 + 30 * 6 + 30 * 6 + 255 * 4) / 25));

        GdkPixbuf* shot = screenshot(*backend, main, "loupes.png");
        ASSERT_NE(shot, nullptr);
        // At 1/2 the whole picture fits in the square glass: its four quarters around the centre.
        const kiv::rect s = square.window_rect();
        const int cx = s.x + 150, cy = s.y + 120;
        EXPECT_TRUE(near_colour(pixel(shot, cx - 20, cy - 20), 0xDC1E1Eu));
        EXPECT_TRUE(near_colour(pixel(shot, cx + 20, cy - 20), 0x1EC828u));
        EXPECT_TRUE(near_colour(pixel(shot, cx - 20, cy + 20), 0x1E28D2u));
        EXPECT_TRUE(near_colour(pixel(shot, cx + 20, cy + 20), 0xFFFFFFu));
        // At 8x the circular glass shows red up and left of its centre, white down and right.
        const kiv::rect r = round.window_rect();
        EXPECT_TRUE(near_colour(pixel(shot, r.x + 150 - 30, r.y + 150 - 30), 0xDC1E1Eu));
        EXPECT_TRUE(near_colour(pixel(shot, r.x + 150 + 30, r.y + 150 + 30), 0xFFFFFFu));
        g_object_unref(shot);
        // Every picture both designs asked for, folder paths put together at run time included,
        // is one the skin generator makes.
        std::vector<std::string> missing;
        for (const std::string& p : kiv::missing_pictures())
            if (p.rfind(TAMOR_SKIN_DIR, 0) == 0) missing.push_back(p);
        EXPECT_EQ(missing, std::vector<std::string>{});
        round.teardown();
        square.teardown();
    }
    kiv::install_backend(previous);
}

// Real input on a real window: the glass and the frame dragged with the mouse (the loupe follows;
// in loupe mode it is followed while the frame is held, and from the end of a move by the glass),
// the zoom wheel dragged by one band, the mouse wheel zooming, and a right click opening
// the options popup, whose picture is looked at.
TEST(loupe_window, dragged_wheeled_and_its_popup_opened_by_the_mouse) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::mouse().double_click_limit.value = 0;
    {
        kiv::viewport main;
        ASSERT_TRUE(show_window(*backend, main, 800, 500));

        kiv::loupe lp;
        lp.visible.value = true;
        lp.focus_on_cursor.value = false;
        lp.create(main.root_layer(), 100, 60, 300, 240, "", false, false, false, TAMOR_SKIN_DIR);
        give_picture(lp);
        lp.focus_x = lp.focus_y = 99;
        lp.refresh();
        main.root_layer()->redraw_deep();
        main.present_all();
        settle();
        move_counter moves{&lp};
        lp.moved.add(kiv::funct<move_counter>(&moves, &move_counter::hit));

        Display* d = x_display();
        const kiv::point o = screen_origin(*backend, main);
        auto pointer_to = [&](int x, int y) {
            XTestFakeMotionEvent(d, -1, o.x + x, o.y + y, 0);
            XFlush(d);
            settle();
        };
        auto button = [&](unsigned b, bool down) {
            const bool wheel = b == 4 || b == 5;
            send_input(wheel && !down ? 0 : 1, [&] { XTestFakeButtonEvent(d, b, down ? True : False, 0); });
            settle();
        };

        // Drag by the glass, in steps.
        pointer_to(250, 180);
        button(1, true);
        for (int step = 1; step <= 4; ++step) pointer_to(250 + step * 10, 180 + step * 8);
        button(1, false);
        EXPECT_EQ(lp.frame.x, 140);
        EXPECT_EQ(lp.frame.y, 92);
        // The layer reports each step, but the glass was grabbed: the loupe tracks again only
        // from the end of the move, which it reports once more.
        EXPECT_GE(moves.n, 2);
        EXPECT_EQ(moves.tracked, 1);
        EXPECT_TRUE(lp.tracking.value);

        // Drag by the frame (its left border): the loupe is followed while it moves.
        pointer_to(141, 200);
        button(1, true);
        for (int step = 1; step <= 3; ++step) {
            pointer_to(141 - step * 10, 200);
            EXPECT_EQ(lp.frame_grabbed, 1);
        }
        button(1, false);
        EXPECT_EQ(lp.frame.x, 110);
        EXPECT_EQ(lp.frame.y, 92);
        EXPECT_GE(moves.tracked, 3);
        EXPECT_TRUE(lp.tracking.value);

        // The mouse wheel over the loupe: up zooms in, down zooms out.
        pointer_to(260, 212);
        const float before = lp.zoom_factor.value;
        button(4, true);
        button(4, false);
        EXPECT_EQ(lp.zoom_factor.value, before * 2);
        button(5, true);
        button(5, false);
        button(5, true);
        button(5, false);
        EXPECT_EQ(lp.zoom_factor.value, before / 2);

        // The zoom wheel dragged 16 pixels to the left: one band, twice the zoom.
        const kiv::rect w = lp.zoom_wheel.window_rect();
        pointer_to(w.x + w.width / 2, w.y + w.height / 2);
        button(1, true);
        pointer_to(w.x + w.width / 2 - 16, w.y + w.height / 2);
        button(1, false);
        EXPECT_EQ(lp.zoom_factor.value, before);
        EXPECT_EQ(lp.zoom_wheel.grip.frame.x, kiv::loupe_window::wheel_position_for_zoom(before));
        pointer_to(260, 212);

        // A right click opens the options popup beside the pointer.
        button(3, true);
        button(3, false);
        ASSERT_TRUE(lp.settings_popup().visible.value);
        EXPECT_EQ(lp.settings_popup().frame.x, 260 + 3);
        EXPECT_EQ(lp.settings_popup().frame.y, 212 - 230 - 3 < 0 ? 212 + 3 : 212 - 230 - 3);
        main.root_layer()->redraw_deep();
        main.present_all();
        settle();
        GdkPixbuf* shot = screenshot(*backend, main, "loupe_popup.png");
        ASSERT_NE(shot, nullptr);
        // The popup covers the loupe where it lies over it: none of the glass's quarters shows
        // through its middle, and its captions are drawn (light pixels on the dark panel).
        const kiv::rect p = lp.settings_popup().window_rect();
        int light = 0, glass = 0;
        for (int y = p.y + 25; y < p.y + p.height - 25; ++y)
            for (int x = p.x + 30; x < p.x + p.width - 10; ++x) {
                const std::uint32_t c = pixel(shot, x, y);
                light += (c >> 16 & 255) > 150 && (c >> 8 & 255) > 150 && (c & 255) > 150;
                glass += near_colour(c, 0xDC1E1Eu) || near_colour(c, 0x1EC828u) || near_colour(c, 0x1E28D2u);
            }
        EXPECT_GT(light, 200);
        EXPECT_EQ(glass, 0);
        g_object_unref(shot);
        lp.moved.remove(kiv::funct<move_counter>(&moves, &move_counter::hit));
        lp.teardown();
    }
    kiv::install_backend(previous);
}

}  // namespace
