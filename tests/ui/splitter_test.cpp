// The splitter: drags within its bounds resize the panels on both sides, double-clicks collapse
// and restore, and the collapsed panel is revealed and hidden again on the test clock.
#include "ui_fixture.h"

#include "ui/splitter.h"

namespace {

using namespace ui_test;

// Frames are compared as text, so a failed check prints position and size in readable form.
std::string str(const rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

struct splitter_test : ui_test_base {
    // Stacks a 300 pixel upper panel, the 5 pixel splitter and a 295 pixel lower panel in a 600
    // pixel area. The two frames decide where collapsing and restoring put the splitter; the
    // collapsed one is the bottom 5 pixels, 595..599, so the lower panel is the one that gives
    // way.
    void build(bool bounded) {
        open_viewport(v, 400, 600);
        area.create_simple(v.root_layer(), 0, 0, 400, 600, "area", false);
        upper.create_simple(&area, 0, 0, 400, 300, "upper", false);
        lower.create_simple(&area, 0, 305, 400, 295, "lower", false);
        s.bound_to_parent.value = bounded;
        s.create(&area, 0, 300, 400, 5, "s", false, "");
        s.before_layers = {&upper};
        s.after_layers = {&lower};
        s.expanded_frame = s.frame;
        s.collapsed_frame = rect{0, 595, 400, 5};
    }
    // `from` must lie on the splitter for the press to take hold of it. The stop halfway makes the
    // drag arrive in two moves, as a real one arrives in several.
    void drag(point from, point to) {
        backend.move_to(v, from.x, from.y);
        backend.press(v);
        backend.move_to(v, (from.x + to.x) / 2, (from.y + to.y) / 2);
        backend.move_to(v, to.x, to.y);
        backend.release(v);
        backend.advance(1.0);  // the next press is no double-click
    }
    kiv::viewport v;
    layer area, upper, lower;
    kiv::spliter s;
};

TEST_F(splitter_test, drag_resizes_both_sides_within_bounds) {
    build(true);
    EXPECT_TRUE(s.horizontal());
    EXPECT_FLOAT_EQ(s.moving_opacity.value, 100.0f);
    struct row {
        point to;
        int y;
        bool panels;  // a panel closed up to nothing keeps its last size
    } rows[] = {{{200, 252}, 250, true}, {{300, 599}, 595, false}, {{10, 0}, 0, false}, {{200, 402}, 400, true}};
    // Each drag starts where the last one ended and grips the splitter 2 pixels down, so a target
    // of 252 gives 250. Aiming at 599 gives 597, held to 600 - 5 = 595, and aiming at 0 gives -2,
    // held to 0. The last row shows both panels get proper sizes again after being closed up.
    for (const row& r : rows) {
        drag(point{200, s.frame.y + 2}, r.to);
        EXPECT_EQ(s.frame.x, 0) << "never sideways";
        EXPECT_EQ(s.frame.y, r.y);
        if (!r.panels) continue;
        EXPECT_EQ(str(upper.frame), str(rect{0, 0, 400, r.y}));
        EXPECT_EQ(str(lower.frame), str(rect{0, r.y + 5, 400, 600 - r.y - 5})) << "the bottom stays";
        EXPECT_EQ(str(s.expanded_frame), str(s.frame));
    }
}

TEST_F(splitter_test, collapse_and_restore_by_double_click) {
    build(true);
    // Moves the splitter off its built position of 300, so the restore below has to return to the
    // remembered 250 and not to the frame set in `build`.
    drag(point{200, 302}, point{200, 252});
    ASSERT_EQ(s.frame.y, 250);
    s.double_click.fire();
    EXPECT_TRUE(s.collapsed.value);
    EXPECT_FALSE(lower.visible.value);
    EXPECT_EQ(s.frame.y, 595);
    EXPECT_FALSE(s.movable.value);
    EXPECT_EQ(upper.frame.height, 595);
    drag(point{200, 597}, point{200, 300});
    EXPECT_EQ(s.frame.y, 595) << "a collapsed splitter does not move";

    s.double_click.fire();
    EXPECT_FALSE(s.collapsed.value);
    EXPECT_TRUE(lower.visible.value);
    EXPECT_EQ(s.frame.y, 250);
    EXPECT_EQ(str(upper.frame), str(rect{0, 0, 400, 250}));
    EXPECT_EQ(str(lower.frame), str(rect{0, 255, 400, 345}));
}

TEST_F(splitter_test, resting_reveals_and_staying_away_hides) {
    build(true);
    s.collapsed.set(true);
    ASSERT_FALSE(lower.visible.value);
    // Leaving before the rest ends shows nothing.
    s.mouse_enter.fire();
    backend.advance(0.2);
    kiv::app_clock().fire_tick();
    s.mouse_leave.fire();
    backend.advance(0.3);
    kiv::app_clock().fire_tick();
    EXPECT_FALSE(lower.visible.value);

    s.mouse_enter.fire();
    backend.advance(0.4);
    kiv::app_clock().fire_tick();
    EXPECT_TRUE(lower.visible.value);
    EXPECT_EQ(lower.frame.y + lower.frame.height, 595) << "just above the splitter";

    // Rows share one revealed panel, so their order matters. Five pixels outside still counts as
    // near it, however long the rest. At 20 pixels a stay of 0.2 seconds is too short to hide it,
    // and the further 0.4 hides it, which is why that row comes last.
    struct row {
        int y_outside;  // pixels above the revealed panel
        double rest;
        bool shown;
    } rows[] = {{5, 0.4, true}, {20, 0.2, true}, {20, 0.4, false}};
    for (const row& r : rows) {
        // Sets the shared mouse state directly and fires its move event, without going through the
        // backend.
        kiv::mouse().x = 200;
        kiv::mouse().y = lower.frame.y - r.y_outside;
        kiv::mouse().move_event.fire();
        backend.advance(r.rest);
        kiv::app_clock().fire_tick();
        EXPECT_EQ(lower.visible.value, r.shown) << r.y_outside << " " << r.rest;
    }
}

TEST_F(splitter_test, resize_cursor_while_over_it) {
    build(false);
    s.mouse_enter.fire();
    EXPECT_EQ(backend.cursor(v), kiv::cursor_shape::size_ns);
    s.mouse_leave.fire();
    EXPECT_EQ(backend.cursor(v), kiv::cursor_shape::arrow);
}

}  // namespace
