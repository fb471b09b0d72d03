// Geometry and child layout.
#include "ui_fixture.h"

using namespace ui_test;

namespace {

class layout : public ui_test_base {};

struct counter {
    int n = 0;
    void hit() { ++n; }
};

TEST_F(layout, set_frame_keeps_the_buffer_for_the_same_pixel_count) {
    layer l;
    l.create_simple(nullptr, 0, 0, 10, 20, "", false);
    counter resized;
    l.resized.add(kiv::funct<counter>(&resized, &counter::hit));
    // 10 by 20 and 20 by 10 are both 200 pixels, so the buffer address must not change. Only the
    // row width does, and rows have to be read with the new buffer_width.
    std::uint8_t* buffer = l.pixels;
    l.set_frame(rect{0, 0, 20, 10}, false, false);
    EXPECT_EQ(l.pixels, buffer);
    EXPECT_EQ(l.buffer_width, 20);
    EXPECT_EQ(resized.n, 1);
    l.set_frame(rect{5, 5, 20, 10}, false, false);  // a move only
    EXPECT_EQ(resized.n, 1);
    EXPECT_EQ(l.frame.x, 5);
    // A zero width refuses the whole change, so the earlier width of 20 stays.
    l.set_frame(rect{5, 5, 0, 10}, false, false);  // refused
    EXPECT_EQ(l.frame.width, 20);
    // 900 pixels no longer fit the 200, so this is a new buffer, and it must come cleared.
    l.set_frame(rect{5, 5, 30, 30}, false, false);
    EXPECT_EQ(resized.n, 2);
    EXPECT_EQ(l.bounds.width, 30);
    for (int i = 0; i < 30 * 30 * 4; ++i) ASSERT_EQ(l.pixels[i], 0);
}

struct anchor_case {
    bool left, right, stretch;
    int dw;
    int x, w;  // expected after a child at x 10, width 20 in a 100-wide parent
};

TEST_F(layout, anchors_and_stretch_follow_a_size_change) {
    // The parent grows from 100 to 110. With both anchors and stretch the child takes all 10.
    // Anchored right only, its right edge stays 70 from the parent's: 13 + 27 = 40. With no anchor
    // it is centred: (110 - 20) / 2 = 45, or (110 - 23) / 2 = 43 rounded down when stretched.
    const anchor_case cases[] = {
        {true, true, true, 10, 10, 30},   {true, false, true, 10, 10, 26},  {false, true, true, 10, 13, 27},
        {true, true, false, 10, 10, 20},  {true, false, false, 10, 10, 20}, {false, true, false, 10, 20, 20},
        {false, false, true, 10, 43, 23}, {false, false, false, 10, 45, 20}, {true, false, true, -10, 10, 14},
    };
    for (const auto& c : cases) {
        layer parent, child;
        parent.create_simple(nullptr, 0, 0, 100, 50, "", false);
        parent.anchor_layout.value = true;
        child.create_simple(&parent, 10, 5, 20, 10, "", false);
        // Only the horizontal flags vary between the cases and the parent's height never changes,
        // so y must stay 5.
        child.set_autoresize(c.stretch, false, c.left, true, c.right, false);
        parent.set_frame(rect{0, 0, 100 + c.dw, 50}, true, false);
        EXPECT_EQ(child.frame.x, c.x) << c.left << c.right << c.stretch << " dw " << c.dw;
        EXPECT_EQ(child.frame.width, c.w) << c.left << c.right << c.stretch << " dw " << c.dw;
        EXPECT_EQ(child.frame.y, 5);
    }
}

TEST_F(layout, keep_aspect_fits_and_centres) {
    temp_folder dir;
    solid_png(dir.path("k/texture.png"), 200, 100, colour{1, 1, 1, 255});
    layer parent, child;
    // The width starts at 90 so that setting 100 below is a real size change and triggers the
    // layout.
    parent.create_simple(nullptr, 0, 0, 90, 100, "", false);
    parent.anchor_layout.value = true;
    child.create_simple(&parent, 0, 0, 200, 100, "", false);
    child.keep_aspect.value = true;
    child.set_image_skin(dir.path("k"), false, false);
    parent.set_frame(rect{0, 0, 100, 100}, false, false);
    // The picture is twice as wide as high. Fitted to a width of 100 it is 50 high, and (100 - 50)
    // / 2 puts it at y 25.
    EXPECT_TRUE(child.frame.equal(rect{0, 25, 100, 50}));
}

TEST_F(layout, flow_wraps_rows_and_centres_a_lone_last_child) {
    layer parent, c[3];
    parent.create_simple(nullptr, 0, 0, 70, 100, "", false);
    for (auto& k : c) k.create_simple(&parent, 0, 0, 30, 30, "", false);
    // Margin and gap are 2 pixels, so the children start at 2 and 34. The third would end at 66 +
    // 30 = 96, past 70, and wraps to y 34, where it is centred at (70 - 30) / 2 = 20.
    parent.flow_children(false, false);
    EXPECT_EQ(c[0].frame.x, 2);
    EXPECT_EQ(c[1].frame.x, 34);
    EXPECT_EQ(c[2].frame.x, 20);
    EXPECT_EQ(c[0].frame.y, 2);
    EXPECT_EQ(c[2].frame.y, 2 + 32);
    // Hidden children take no room; one per row stacks them.
    c[1].visible.value = false;
    parent.flow_one_per_row.value = true;
    // Without centring, the last child stays at the left margin of 2 instead of moving to 20.
    parent.flow_center_rows = false;
    parent.flow_children(false, false);
    EXPECT_EQ(c[0].frame.y, 2);
    EXPECT_EQ(c[2].frame.x, 2);
    EXPECT_EQ(c[2].frame.y, 34);
    // The scroll offset is applied again after the flow.
    parent.offset_children(point{0, -10});
    parent.flow_children(false, false);
    EXPECT_EQ(c[2].frame.y, 24);
    const rect extent = parent.content_extent();
    // The topmost child lies at 2 before scrolling, and the offset of -10 moves it to -8, so the
    // extent can start above the parent.
    EXPECT_EQ(extent.y, -8);
}

TEST_F(layout, scroll_by_moves_children_and_fires_scrolled) {
    layer parent, child;
    parent.create_simple(nullptr, 0, 0, 50, 50, "", false);
    child.create_simple(&parent, 10, 10, 5, 5, "", false);
    counter scrolled;
    parent.scrolled.add(kiv::funct<counter>(&scrolled, &counter::hit));
    parent.scroll_by(point{5, -5});
    EXPECT_EQ(child.frame.x, 15);
    EXPECT_EQ(child.frame.y, 5);
    EXPECT_EQ(parent.scroll_offset.x, 5);
    // A scroll by nothing fires no event, so the count stays at 1.
    parent.scroll_by(point{0, 0});
    EXPECT_EQ(scrolled.n, 1);
}

TEST_F(layout, scale_rect_keeps_the_centre) {
    rect r = kiv::scale_rect(rect{10, 10, 100, 50}, 2.0);
    // The centre is 60, 35 before and after: 60 - 200 / 2 = -40 and 35 - 100 / 2 = -15.
    EXPECT_TRUE(r.equal(rect{-40, -15, 200, 100}));
}

}  // namespace
