// Decorations, hit tests and the built-in mouse behaviour, driven as scripted pointer sequences
// through a headless viewport.
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// Each callback appends its own name to one shared log, so a test can compare the order of events
// across different signals and not just their number.
struct recorder {
    std::vector<std::string> log;
    void closed() { log.push_back("closed"); }
    void minimized() { log.push_back("minimized"); }
    void maximized() { log.push_back("maximized"); }
    void info() { log.push_back("info"); }
    void move_begin() { log.push_back("move_begin"); }
    void move_end() { log.push_back("move_end"); }
    void resize_begin() { log.push_back("resize_begin"); }
    void resize_end() { log.push_back("resize_end"); }
    void up() { log.push_back("up"); }
    void drag_started() { log.push_back("drag_started"); }
};

// Layers that a test declares locally are destroyed when its body ends, before TearDown runs and
// before these members go, so the viewport they are attached to outlives them.
class behaviour : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        const char* names[] = {"top_left", "top", "top_right", "left", "center", "right", "bottom_left", "bottom", "bottom_right"};
        // The nine slices share one opaque colour, so any spot of the skin not covered by a
        // decoration has the same known value. The buttons below get distinct colours, and the
        // info button and the grip get other sizes than the rest, so a mixed-up picture shows in
        // the frames or pixels.
        for (const char* n : names) solid_png(dir.path(std::string("w/") + n + ".png"), 4, 4, colour{60, 60, 60, 255});
        solid_png(dir.path("w/close_button.png"), 10, 10, colour{200, 0, 0, 255});
        solid_png(dir.path("w/minimize_button.png"), 10, 10, colour{0, 200, 0, 255});
        solid_png(dir.path("w/maximize_button.png"), 10, 10, colour{0, 0, 200, 255});
        solid_png(dir.path("w/info_button.png"), 12, 12, colour{0, 200, 200, 255});
        solid_png(dir.path("w/resize_button.png"), 8, 8, colour{200, 200, 0, 255});
        open_viewport(v, 400, 300);
    }

    // An interactive, movable window layer at (50, 40) of 100 x 80 with the given decorations.
    void make_window(layer& w, bool close, bool minimize, bool maximize, bool grip, bool info) {
        w.interactive.value = true;
        // The flags follow the order of create, not of this helper's parameters: the grip comes
        // first, then after one fixed flag close, info, minimize and maximize. Swapping two of
        // them compiles silently, since they are all bool.
        w.create(v.root_layer(), 50, 40, 100, 80, "w", true, grip, false, close, info, minimize, maximize, true, false);
        w.set_nine_slice_skin(dir.path("w"), false, false, false);
        w.redraw();
    }

    // Takes viewport coordinates, not layer coordinates, hence the 50 + x, 40 + y sums in the
    // callers. The stop halfway gives the layer two moves while the button is down: from (60, 50)
    // to (390, 290) it passes (225, 170). With equal start and end the call is a plain click.
    void drag(int x0, int y0, int x1, int y1) {
        backend.move_to(v, x0, y0);
        backend.press(v);
        backend.move_to(v, (x0 + x1) / 2, (y0 + y1) / 2);
        backend.move_to(v, x1, y1);
        backend.release(v);
    }

    temp_folder dir;
    kiv::viewport v;
    recorder rec;
};

TEST_F(behaviour, decorations_are_placed_by_the_frame_rules) {
    layer w;
    make_window(w, true, true, true, true, true);
    auto& b = *w.frame_buttons;
    // The row runs from the left with neighbours sharing one pixel column: 0, then 10 - 1 = 9,
    // then 18. The grip sits in the bottom right corner, at 100 - 8 = 92 and 80 - 8 = 72, and the
    // info button in the top right one, at 100 - 12 = 88.
    EXPECT_TRUE(b.close->frame.equal(rect{0, 0, 10, 10}));
    EXPECT_TRUE(b.minimize->frame.equal(rect{9, 0, 10, 10}));
    EXPECT_TRUE(b.maximize->frame.equal(rect{18, 0, 10, 10}));
    EXPECT_TRUE(b.resize_grip->frame.equal(rect{92, 72, 8, 8}));
    EXPECT_TRUE(b.info->frame.equal(rect{88, 0, 12, 12}));
    // The decorations are composed into the layer.
    // Blended over the opaque skin: (200 x 255) >> 8 = 199.
    EXPECT_EQ(px(w, 1, 1), (colour{199, 0, 0, 255}));
    // This is the last pixel of the 100 x 80 layer, which lies inside the grip's 92..99 by 72..79.
    EXPECT_EQ(px(w, 99, 79), (colour{199, 199, 0, 255}));

    layer no_minimize;
    no_minimize.interactive.value = true;
    // Close, info and maximize are on, minimize and the grip are off. The maximize button then
    // stays at x = 0 instead of taking 9 or 18, while the info button still goes to the right
    // edge: 60 - 12 = 48.
    no_minimize.create(v.root_layer(), 0, 0, 60, 60, "", true, false, false, true, true, false, true, true, false);
    no_minimize.set_nine_slice_skin(dir.path("w"), false, false, false);
    no_minimize.redraw();
    EXPECT_TRUE(no_minimize.frame_buttons->maximize->frame.equal(rect{0, 0, 10, 10}));  // not placed
    EXPECT_TRUE(no_minimize.frame_buttons->info->frame.equal(rect{48, 0, 12, 12}));    // corner, no grip
}

// The point is in layer coordinates. The flags are independent, because one point may hit several
// parts at once, and body also serves as the expected result of hit_pan_area.
struct hit_case {
    point local;
    bool close, minimize, maximize, info, grip, drag_area, body;
};

TEST_F(behaviour, hit_tests_for_every_frame_part) {
    layer w;
    make_window(w, true, true, true, true, true);
    // The points follow from the frames of the placement test: close covers x 0..9, minimize 9..18
    // and maximize 18..27, so x = 9 hits two buttons. Decorations do not cut holes into the drag
    // area or the body. The last point, x = 100, is the first column outside a layer 100 wide.
    const hit_case cases[] = {
        {{2, 2}, true, false, false, false, false, true, true},
        {{9, 5}, true, true, false, false, false, true, true},  // the one-pixel overlap
        {{12, 5}, false, true, false, false, false, true, true},
        {{25, 9}, false, false, true, false, false, true, true},
        {{95, 3}, false, false, false, true, false, true, true},
        {{96, 76}, false, false, false, false, true, true, true},
        {{50, 40}, false, false, false, false, false, true, true},
        {{100, 40}, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local.x << "," << c.local.y);
        EXPECT_EQ(w.hit_close_button(c.local), c.close);
        EXPECT_EQ(w.hit_minimize_button(c.local), c.minimize);
        EXPECT_EQ(w.hit_maximize_button(c.local), c.maximize);
        EXPECT_EQ(w.hit_info_button(c.local), c.info);
        EXPECT_EQ(w.hit_resize_grip(c.local), c.grip);
        EXPECT_EQ(w.hit_drag_area(c.local), c.drag_area);
        EXPECT_EQ(w.hit_body(c.local), c.body);
        EXPECT_EQ(w.hit_pan_area(c.local), c.body);
    }
    // A transparent pixel is no hit while alpha hit testing is on.
    w.pixel(50, 40)[3] = 0;
    // The alpha byte was written straight into the layer's picture, and nothing redraws the layer
    // before these checks.
    EXPECT_FALSE(w.hit_body(point{50, 40}));
    // With the alpha test off, the same transparent pixel counts again, because it still lies
    // within the layer's rectangle.
    w.alpha_hit_test.value = false;
    EXPECT_TRUE(w.hit_body(point{50, 40}));
}

// The order of the clicks matters: each one acts on the layer as the previous one left it, and
// close comes last because it hides the layer. The buttons on the left can be clicked at the same
// offsets throughout, as the resizing leaves the layer's corner in place.
TEST_F(behaviour, pressing_decorations) {
    layer w;
    make_window(w, true, true, true, false, true);
    w.closed.add(kiv::funct<recorder>(&rec, &recorder::closed));
    w.minimized.add(kiv::funct<recorder>(&rec, &recorder::minimized));
    w.maximized.add(kiv::funct<recorder>(&rec, &recorder::maximized));
    w.info_pressed.add(kiv::funct<recorder>(&rec, &recorder::info));
    drag(50 + 95, 40 + 3, 50 + 95, 40 + 3);   // info
    drag(50 + 12, 40 + 5, 50 + 12, 40 + 5);   // minimize: 100 x 50
    EXPECT_EQ(w.frame.width, 100);
    EXPECT_EQ(w.frame.height, 50);
    // Local x = 25 lies in the maximize button's 18..27. The layer has just shrunk to a height of
    // 50, but the button row at its top is still where it was.
    drag(50 + 25, 40 + 5, 50 + 25, 40 + 5);   // maximize: 400 x 400
    EXPECT_EQ(w.frame.height, 400);
    drag(50 + 2, 40 + 2, 50 + 2, 40 + 2);     // close
    EXPECT_FALSE(w.visible.value);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"info", "minimized", "maximized", "closed"}));
}

TEST_F(behaviour, dragging_a_layer_by_its_drag_area) {
    layer w;
    make_window(w, false, false, false, false, false);
    w.move_begin.add(kiv::funct<recorder>(&rec, &recorder::move_begin));
    w.move_end.add(kiv::funct<recorder>(&rec, &recorder::move_end));
    // The layer is grabbed at local (50, 40), and that offset is kept for the whole move: the
    // pointer at (130, 100) puts the corner at (80, 60), and at (390, 290) it gives x = 340.
    backend.move_to(v, 100, 80);
    backend.press(v);
    EXPECT_TRUE(w.moving.value);
    // Opacity drops to 70 for the length of the move and returns to 100 on release.
    EXPECT_FLOAT_EQ(w.opacity.value, 70);
    EXPECT_EQ(kiv::mouse().captured, &w);
    backend.move_to(v, 300, 250);  // far outside the layer: the capture keeps it
    backend.move_to(v, 130, 100);
    EXPECT_EQ(w.frame.x, 80);
    EXPECT_EQ(w.frame.y, 60);
    backend.move_to(v, 390, 290);
    backend.release(v);  // released outside the layer
    EXPECT_FALSE(w.moving.value);
    EXPECT_FLOAT_EQ(w.opacity.value, 100);
    EXPECT_EQ(kiv::mouse().captured, nullptr);
    EXPECT_EQ(w.frame.x, 340);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"move_begin", "move_end"}));
    // The moved layer is on screen at its new place.
    EXPECT_EQ(backend.screen_pixel(v, 345, 255), (colour{59, 59, 59, 255}));  // blended into the root
}

TEST_F(behaviour, a_bounded_move_keeps_the_corner_inside) {
    layer w;
    make_window(w, false, false, false, false, false);
    w.bounded_move.value = true;
    // The bounds limit the layer's top left corner, not its whole rectangle, so a layer of 100 x
    // 80 can move within bounds of 100 x 50.
    w.move_bounds = rect{0, 0, 100, 50};
    // Grabbed at local (10, 10), the corner would go to (380, 280). It is held at the last
    // position inside the bounds, 100 - 1 = 99 and 50 - 1 = 49.
    drag(60, 50, 390, 290);
    EXPECT_EQ(w.frame.x, 99);
    EXPECT_EQ(w.frame.y, 49);
    // The press must hit the layer where the first drag left it: (110, 60) is local (11, 11) from
    // the corner (99, 49). Unbounded, the corner would end at (-11, -11).
    drag(110, 60, 0, 0);
    EXPECT_EQ(w.frame.x, 0);
    EXPECT_EQ(w.frame.y, 0);
}

TEST_F(behaviour, the_resize_grip_clamps_and_squares) {
    layer w;
    make_window(w, false, false, false, true, false);
    w.resize_begin.add(kiv::funct<recorder>(&rec, &recorder::resize_begin));
    w.resize_end.add(kiv::funct<recorder>(&rec, &recorder::resize_end));
    w.max_size = point{150, 120};
    // The press at local (96, 76) is on the grip. The pointer ends 330 right of and 250 below the
    // corner, so both sides run into max_size.
    drag(50 + 96, 40 + 76, 380, 290);
    EXPECT_EQ(w.frame.width, 150);
    EXPECT_EQ(w.frame.height, 120);
    // The grip has moved with the new size and now covers 142..149 by 112..119, so the press is at
    // local (146, 116). The pointer ends one pixel from the corner, which is below the minimum on
    // both axes.
    drag(50 + 146, 40 + 116, 51, 41);
    EXPECT_EQ(w.frame.width, 20);  // min_size
    EXPECT_EQ(w.frame.height, 20);
    // The limit is raised first, since 150 x 120 would cut off the result of the next drag.
    w.max_size = point{1000, 1000};
    w.square_resize.value = true;
    // The layer is 20 x 20 now, with its grip at 12..19. The pointer ends at local (300, 120), and
    // both sides become 300. The size is the pointer's local position itself, without adding the
    // distance from the grip's edge at the press.
    drag(50 + 16, 40 + 16, 50 + 300, 40 + 120);
    EXPECT_EQ(w.frame.width, 300);
    EXPECT_EQ(w.frame.height, 300);
    // Three drags log one begin and one end each.
    EXPECT_EQ(rec.log.size(), 6u);
    EXPECT_EQ(rec.log.back(), "resize_end");
}

TEST_F(behaviour, a_press_outside_an_open_popover_closes_it_and_swallows_the_release) {
    layer below, pop;
    below.interactive.value = true;
    // This layer fills the viewport, so a release that is not swallowed outside the popover would
    // show up in the log.
    below.create_simple(v.root_layer(), 0, 0, 400, 300, "below", false);
    below.background_color = colour{5, 5, 5, 255};
    below.refresh();
    below.mouse_up.add(kiv::funct<recorder>(&rec, &recorder::up));
    pop.interactive.value = true;
    pop.create(v.root_layer(), 10, 10, 50, 50, "pop", false, false, false, false, false, false, false, false, false);
    pop.background_color = colour{30, 30, 30, 255};
    pop.popover.value = true;
    // Showing the layer through set is what registers it as the viewport's open popover, so the
    // popover flag has to be in place before.
    pop.visible.set(true);
    ASSERT_EQ(v.open_popover, &pop);
    backend.move_to(v, 30, 30);
    backend.press(v);
    backend.release(v);
    EXPECT_TRUE(pop.visible.value);  // a press on the popover itself keeps it open
    backend.move_to(v, 200, 200);
    backend.press(v);
    EXPECT_FALSE(pop.visible.value);
    EXPECT_EQ(v.open_popover, nullptr);
    backend.release(v);
    // The log also proves that the earlier click on the popover did not fall through to the layer
    // below.
    EXPECT_TRUE(rec.log.empty());  // the matching release reached no layer
    // Just the one release was swallowed. With the popover closed, the next click reaches the
    // layer below as usual.
    backend.press(v);
    backend.release(v);
    EXPECT_EQ(rec.log.size(), 1u);
}

// Four 40 x 40 items stand in a row at x = 10, 60, 110 and 160, with gaps of 10 between them and
// free space in the box below y = 50 where a rubber band can start. Selection state is kept on the
// items, while the box is the layer that is made interactive.
class selection : public behaviour {
protected:
    void SetUp() override {
        behaviour::SetUp();
        box.interactive.value = true;
        box.create_simple(v.root_layer(), 0, 0, 400, 100, "box", false);
        box.selection_container.value = true;
        box.background_color = colour{20, 20, 20, 255};
        for (int i = 0; i < 4; ++i) {
            items[i].create_simple(&box, 10 + 50 * i, 10, 40, 40, "", false);
            items[i].background_color = colour{200, 200, 200, 255};
            items[i].selection_color = colour{90, 140, 220, 255};
        }
        box.redraw_deep();
    }
    void click_item(int i) {
        backend.move_to(v, 30 + 50 * i, 30);
        backend.press(v);
        backend.release(v);
    }
    // One digit per item in index order, so "1010" means that items 0 and 2 are selected.
    std::string selected() {
        std::string s;
        for (auto& i : items) s += i.selected.value ? '1' : '0';
        return s;
    }
    layer box;
    layer items[4];
};

TEST_F(selection, plain_presses_add_and_a_click_on_a_selected_child_keeps_only_it) {
    click_item(0);
    EXPECT_EQ(selected(), "1000");
    click_item(2);
    EXPECT_EQ(selected(), "1010");
    // Item 0 is already selected, so this click drops item 2 instead of toggling item 0 off.
    click_item(0);
    EXPECT_EQ(selected(), "1000");
    EXPECT_EQ(kiv::mouse().captured, nullptr);
}

TEST_F(selection, shift_selects_a_range_from_the_last_plain_click) {
    click_item(1);
    // The third flag is shift. The range runs from item 1, the last plain click, to item 3, so
    // item 2 is selected without being clicked.
    backend.set_modifiers(false, false, true);
    click_item(3);
    backend.set_modifiers(false, false, false);
    EXPECT_EQ(selected(), "0111");
}

TEST_F(selection, a_rubber_band_selects_what_it_meets) {
    // The press at y = 70 is below the items, which end at y = 49, so it starts a band and not a
    // click on an item.
    backend.move_to(v, 5, 70);
    backend.press(v);
    // The band spans x 5..105 and y 20..70. It meets item 0 (10..49) and item 1 (60..99) but stops
    // short of item 2 at 110.
    backend.move_to(v, 105, 20);
    EXPECT_EQ(selected(), "1100");
    // Touching is enough: the band still reaches into item 1, which begins at x = 60. At x = 40 it
    // no longer does, and the item is deselected again while the button is still down.
    backend.move_to(v, 70, 20);
    EXPECT_EQ(selected(), "1100");
    backend.move_to(v, 40, 20);
    EXPECT_EQ(selected(), "1000");
    backend.release(v);
    EXPECT_EQ(box.selected_image, nullptr);  // the band is gone
}

TEST_F(selection, a_drag_starts_only_beyond_five_pixels) {
    box.drag_source.value = true;
    box.drag_and_drop_started.add(kiv::funct<recorder>(&rec, &recorder::drag_started));
    // The item is selected beforehand, so the press that follows lands on a selected child, which
    // is what gets dragged.
    click_item(0);
    backend.move_to(v, 30, 30);
    backend.press(v);
    // 35 - 30 = 5 is not yet a drag; the next pixel, a distance of 6, starts it.
    backend.move_to(v, 35, 30);
    EXPECT_TRUE(rec.log.empty());
    backend.move_to(v, 36, 30);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"drag_started"}));
    ASSERT_NE(v.drag_panel(), nullptr);
    EXPECT_TRUE(v.drag_panel()->visible.value);
    EXPECT_EQ(v.drag_panel()->frame.width, 40);  // one selected child: one copy, no offset
    backend.release(v);
    EXPECT_FALSE(v.drag_panel()->visible.value);
}

TEST_F(behaviour, the_tooltip_waits_for_a_resting_pointer) {
    layer tip;
    tip.interactive.value = true;
    tip.tooltip_enabled.value = true;
    tip.tooltip_text = "Hello";
    tip.create_simple(v.root_layer(), 200, 200, 50, 50, "", false);
    tip.background_color = colour{1, 1, 1, 255};
    tip.redraw();
    backend.set_time(5000.0);
    backend.move_to(v, 210, 210);
    ASSERT_TRUE(tip.hovered);
    // The loop proves that the tooltip is not early. The two ticks after it bring the total to 24
    // / 15 = 1.6 s, so the delay must end between 1.47 s and 1.6 s, which leaves room for rounding
    // in the summed time.
    for (int i = 0; i < 22; ++i) {
        backend.tick();  // 22 ticks of 1/15 s: 1.47 s
        ASSERT_FALSE(tip.tooltip_shown) << i << " " << tip.hover_timer->elapsed() << " " << v.tooltip_time;
    }
    backend.tick();
    backend.tick();
    EXPECT_TRUE(tip.tooltip_shown);
    // Leaving and entering a neighbour within the same second shows its tooltip at once.
    layer next;
    next.interactive.value = true;
    next.tooltip_enabled.value = true;
    next.tooltip_text = "Next";
    next.create_simple(v.root_layer(), 260, 200, 50, 50, "", false);
    next.background_color = colour{1, 1, 1, 255};
    next.redraw();
    // The pointer jumps from the first layer (200..249) straight into this one (260..309), so a
    // single tick is enough here instead of the full wait.
    backend.move_to(v, 270, 210);
    EXPECT_FALSE(tip.hovered);
    backend.tick();
    EXPECT_TRUE(next.tooltip_shown);
}

}  // namespace
