// The view toolbars: the grid slider held to its range and sizing the grid, the flow buttons
// with and without a selected photo and following the flow view's playing, and the controls
// keeping their distance to the right edge when the parent widens.
#include "thumbnails_fixture.h"
#include "views/flow_view.h"
#include "views/view_toolbars.h"

using namespace views_test;

namespace {

class toolbars_test : public thumbnails_test {
protected:
    void TearDown() override {
        grid_bar.teardown();
        flow_bar.teardown();
        flow.teardown();
        holder.teardown();
        thumbnails_test::TearDown();
    }
    void make_holder(int w, int h) {
        backend.resize(v, w, h);
        holder.create_simple(v.root_layer(), 0, 0, w, h, "main", false);
        holder.anchor_layout.value = true;
    }
    kiv::layer holder;
    kiv::grid_toolbar grid_bar;
    kiv::flow_toolbar flow_bar;
    kiv::flow_view flow;
};

TEST_F(toolbars_test, grid_slider_range_and_size) {
    add_photos(3);
    make_grid(800, 500, 200);
    make_holder(800, 500);
    grid_bar.grid = &grid;
    grid_bar.create(&holder, 500, 470, 300, 24, "grid_toolbar", true, prefix);
    EXPECT_EQ(text(grid_bar.small_icon.frame), text(rect{200, 6, 12, 12}));
    EXPECT_EQ(text(grid_bar.slider.frame), text(rect{213, 6, 73, 12}));
    EXPECT_EQ(grid_bar.large_icon.frame.x, 287);
    EXPECT_EQ(grid_bar.slider.value.value, 200.0f);
    struct {
        float set;
        int want;
    } cases[] = {{300, 300}, {100, 161}, {600, 485}, {161, 161}, {485, 485}};
    for (auto& c : cases) {
        grid_bar.slider.value.set(c.set);
        grid_bar.slider.value_changed.fire();
        EXPECT_EQ(grid.thumb_size.value, c.want) << c.set;
        EXPECT_EQ(grid_bar.slider.value.value, float(c.want)) << c.set;
    }
}

TEST_F(toolbars_test, flow_buttons) {
    add_photos(3, 400, 300);
    make_holder(1000, 730);
    for (auto* e : stack->photos) e->selected = false;
    flow.catalog = &cat;
    flow.current_stack = stack;
    flow.animate_scroll_to.value = false;
    flow.create(&holder, 0, 0, 1000, 700, "flow", true, prefix);
    flow.rebuild_items();
    flow_bar.flow = &flow;
    flow_bar.create(&holder, 700, 706, 300, 22, "flow_toolbar", true, prefix);
    EXPECT_EQ(text(flow_bar.previous.frame), text(rect{200, 3, 30, 16}));
    EXPECT_EQ(text(flow_bar.play.frame), text(rect{230, 3, 30, 16}));
    EXPECT_EQ(text(flow_bar.pause.frame), text(rect{230, 3, 30, 16}));
    EXPECT_EQ(text(flow_bar.next.frame), text(rect{260, 3, 30, 16}));
    EXPECT_EQ(flow_bar.play.tooltip_text, "Play");

    // Without a selected photo nothing plays or moves.
    flow_bar.play_pressed();
    EXPECT_TRUE(flow_bar.play.visible.value);
    EXPECT_FALSE(flow_bar.pause.visible.value);
    EXPECT_FALSE(flow.playing.value);
    flow_bar.next_pressed();
    EXPECT_EQ(flow.current_index.value, 0);

    stack->photos[0]->selected = true;
    flow.show_selected_photo();
    flow_bar.next_pressed();
    EXPECT_EQ(flow.current_index.value, 1);
    flow_bar.previous_pressed();
    EXPECT_EQ(flow.current_index.value, 0);
    flow_bar.previous_pressed();  // nothing before the first
    EXPECT_EQ(flow.current_index.value, 0);

    flow_bar.play_pressed();
    EXPECT_TRUE(flow.playing.value);
    EXPECT_FALSE(flow_bar.play.visible.value);
    EXPECT_TRUE(flow_bar.pause.visible.value);
    flow_bar.pause_pressed();
    EXPECT_FALSE(flow.playing.value);
    EXPECT_TRUE(flow_bar.play.visible.value);
    EXPECT_FALSE(flow_bar.pause.visible.value);

    // The flow view stopping by itself turns pause back into play.
    flow_bar.play_pressed();
    flow.rebuild_items();
    EXPECT_FALSE(flow.playing.value);
    EXPECT_TRUE(flow_bar.play.visible.value);
    EXPECT_FALSE(flow_bar.pause.visible.value);
    flow_bar.play_pressed();
    flow.reject_current();  // resumes playing afterwards
    EXPECT_TRUE(flow.playing.value);
    EXPECT_TRUE(flow_bar.pause.visible.value);

    // Widening keeps the controls at their distance to the right edge.
    const int before = holder.frame.width - (flow_bar.frame.x + flow_bar.next.frame.x);
    holder.set_frame(rect{0, 0, 1300, 730}, true, true);
    EXPECT_EQ(holder.frame.width - (flow_bar.frame.x + flow_bar.next.frame.x), before);
    EXPECT_EQ(flow_bar.frame.width, 300);
}

}  // namespace
