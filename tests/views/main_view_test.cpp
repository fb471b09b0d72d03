// The main view: its parts' places, the mode buttons showing one view and toolbar, the status
// line on its cases.
#include "thumbnails_fixture.h"
#include "views/main_view.h"
#include "ui/compose_hold.h"

#include <algorithm>
#include <vector>

using namespace views_test;

namespace {

class main_view_test : public thumbnails_test {
protected:
    void TearDown() override {
        // The view hangs under v.root_layer() and its views may point at the fixture's stack, so
        // it is taken down before the base clears up.
        main.teardown();
        thumbnails_test::TearDown();
    }
    void make_main(int w = 1000, int h = 700) {
        // The window gets the size first, so that the view fills it and clicks at window
        // coordinates land on the parts placed for that size.
        backend.resize(v, w, h);
        main.create(v.root_layer(), 0, 0, w, h, "main_view", true, prefix);
    }
    // Six digits, the three views and then their three toolbars in the same order. A mode is right
    // when both halves match: "010010" is the compare view with the compare toolbar.
    std::string shown() {
        std::string s;
        for (kiv::layer* l : std::initializer_list<kiv::layer*>{&main.grid, &main.compare, &main.flow, &main.grid_tools,
                                                                 &main.compare_tools, &main.flow_tools})
            s += l->visible.value ? "1" : "0";
        return s;
    }
    kiv::main_view main;
};

TEST_F(main_view_test, places_and_modes) {
    add_photos(4, 400, 300);
    make_main();
    // In a 1000 by 700 window the strip ends at x 999 and y 699, one pixel short of each edge. The
    // views reach down to 674, so they share one row with it.
    EXPECT_EQ(text(main.toolbar_strip.frame), text(rect{1, 673, 998, 26}));
    for (kiv::layer* l : std::initializer_list<kiv::layer*>{&main.grid, &main.compare, &main.flow}) {
        EXPECT_EQ(text(l->frame), text(rect{0, 0, 1000, 674}));
        EXPECT_EQ(l->name.value, "edit_view");
    }
    // The mode buttons step by 24 pixels: 22 of button and 2 of gap. The status line runs from 99
    // to 901, which leaves 99 on either side.
    EXPECT_EQ(text(main.grid_mode.frame), text(rect{5, 677, 22, 21}));
    EXPECT_EQ(text(main.compare_mode.frame), text(rect{29, 677, 22, 21}));
    EXPECT_EQ(text(main.flow_mode.frame), text(rect{53, 677, 22, 21}));
    EXPECT_EQ(text(main.status.frame), text(rect{99, 677, 802, 21}));
    EXPECT_EQ(main.status.name.value, "No stack selected.");
    EXPECT_TRUE(main.grid_mode.checked.value);
    EXPECT_EQ(shown(), "100100");
    EXPECT_EQ(main.current_view, &main.grid);

    for (kiv::image_list_view* view : std::initializer_list<kiv::image_list_view*>{&main.grid, &main.compare, &main.flow})
        view->current_stack = stack;
    stack->photos[0]->selected = true;

    click_at(29 + 10, 677 + 10);
    EXPECT_EQ(shown(), "010010");
    EXPECT_EQ(main.current_view, &main.compare);
    EXPECT_FALSE(main.grid_mode.checked.value);

    click_at(53 + 10, 677 + 10);
    EXPECT_EQ(shown(), "001001");
    EXPECT_EQ(main.flow.current_index.value, 0);
    main.flow_tools.play_pressed();
    EXPECT_TRUE(main.flow.playing.value);

    // Leaving the flow while it plays must stop the playing and bring its play button back.
    click_at(5 + 10, 677 + 10);
    EXPECT_EQ(shown(), "100100");
    EXPECT_FALSE(main.flow.playing.value);
    EXPECT_TRUE(main.flow_tools.play.visible.value);

    // Wider: the controls keep their distance to the right edge, the status line its left.
    const int right_gap = 1000 - (main.flow_tools.frame.x + main.flow_tools.next.frame.x);
    // The gap is taken before this resize, from the left edge of the next button: a child's frame
    // counts from its parent, so the toolbar's x is added.
    main.set_frame(rect{0, 0, 1200, 700}, true, true);
    EXPECT_EQ(1200 - (main.flow_tools.frame.x + main.flow_tools.next.frame.x), right_gap);
    EXPECT_EQ(main.grid.frame.width, 1200);
    EXPECT_EQ(main.status.frame.x, 99);
}

// The grid is made shown and its create builds its items: assigning it the same visibility again
// would build them all once more. Only the two views hidden after their create hear of it.
TEST_F(main_view_test, creating_it_builds_the_grid_items_once) {
    add_photos(5, 400, 300);
    // The stack is set before the create, so that the create has five items to build.
    main.grid.current_stack = stack;
    counter assigned[3];
    kiv::layer* views[3] = {&main.grid, &main.compare, &main.flow};
    // The counters listen before the create to catch what it assigns. They are locals and the view
    // outlives them, so they are removed again below.
    for (int i = 0; i < 3; ++i) views[i]->visible.after_change.add(kiv::funct<counter>(&assigned[i], &counter::hit));
    // Whatever a caller holds while the view is made stays held.
    kiv::hold_composition({v.root_layer()});
    make_main();
    EXPECT_TRUE(kiv::composition_held(v.root_layer()));
    kiv::release_composition();
    EXPECT_EQ(assigned[0].n, 0);
    EXPECT_EQ(assigned[1].n, 1);
    EXPECT_EQ(assigned[2].n, 1);
    EXPECT_EQ(shown(), "100100");
    EXPECT_EQ(main.grid.item_count(), 5);
    for (int i = 0; i < 3; ++i) views[i]->visible.after_change.remove(kiv::funct<counter>(&assigned[i], &counter::hit));

    // The hidden views were never composed; shown, each is composed whole.
    auto blank = [](kiv::layer& l) {
        // Four bytes a pixel, widened before multiplying. A layer without a buffer does not count
        // as blank, so the checks for blank also demand that the buffer exists.
        const std::size_t n = std::size_t(l.buffer_width) * l.buffer_height * 4;
        return l.pixels && std::all_of(l.pixels, l.pixels + n, [](std::uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(blank(main.compare));
    EXPECT_TRUE(blank(main.flow));
    EXPECT_FALSE(blank(main.grid));
    struct mode {
        int x;
        kiv::layer* view;
    };
    for (const mode& m : {mode{29 + 10, &main.compare}, mode{53 + 10, &main.flow}}) {
        EXPECT_FALSE(kiv::composition_held(m.view));
        click_at(m.x, 677 + 10);
        ASSERT_TRUE(m.view->visible.value);
        EXPECT_FALSE(blank(*m.view));
        const std::size_t n = std::size_t(m.view->buffer_width) * m.view->buffer_height * 4;
        // Composing writes into the same buffer, so the pixels the click left are copied first. If
        // composing the whole view again changes nothing, the click had already painted all of it.
        const std::vector<std::uint8_t> shown_pixels(m.view->pixels, m.view->pixels + n);
        m.view->compose_rect(m.view->window_rect());
        EXPECT_TRUE(std::equal(shown_pixels.begin(), shown_pixels.end(), m.view->pixels)) << m.view->name.value;
    }
}

TEST_F(main_view_test, status_text) {
    make_main();
    main.update_status_text();
    EXPECT_EQ(main.status.name.value, "No stack selected.");
    auto* trip = cat.new_stack("Trip");
    cat.add_stack(trip);
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i) paths.push_back(dir.path("t" + std::to_string(i) + ".jpg"));
    // Only the first path gets a real file; the other 24 are mere names, and still count as items.
    solid_jpeg(paths[0], 8, 8);
    trip->add_photos(stack_test::file_options(paths), true);
    ASSERT_EQ(trip->photos.size(), 25u);
    main.current_stack = trip;
    // Clearing the selection makes the text independent of what adding the photos selected: with
    // none selected it gives the total, with three "3 of 25 selected".
    for (auto* p : trip->photos) p->selected = false;
    main.update_status_text();
    EXPECT_EQ(main.status.name.value, "Trip : 25 items");
    for (int i : {2, 7, 11}) trip->photos[std::size_t(i)]->selected = true;
    main.update_status_text();
    EXPECT_EQ(main.status.name.value, "Trip : 3 of 25 selected");
}

}  // namespace
