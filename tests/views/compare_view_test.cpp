// The compare view over real photos: the grids, the single photo, the help banner, reuse of
// items, the fade-in, zooms by press and double-click, sizes, a reload during a zoom and the
// loupe point.
#include "thumbnails_fixture.h"
#include "views/compare_view.h"


#include <fstream>

using namespace views_test;

namespace {

TEST(compare_sizes, grid_shapes) {
    struct {
        int n, w, h, cols, rows;
    } cases[] = {
        {2, 1200, 700, 2, 1},  {5, 1200, 700, 3, 2},   {12, 1200, 700, 4, 3}, {5, 700, 1200, 2, 3},
        {12, 700, 1200, 3, 4}, {5, 600, 600, 2, 3},    {3, 600, 600, 2, 2},   {1, 1200, 700, 1, 1},
        {2, 600, 600, 1, 2},   {12, 4000, 100, 12, 1},
    };
    for (auto& c : cases) {
        const point got = kiv::compare_view::grid_shape(c.n, c.w, c.h);
        EXPECT_EQ(got.x, c.cols) << c.n << " in " << c.w << "x" << c.h;
        EXPECT_EQ(got.y, c.rows) << c.n << " in " << c.w << "x" << c.h;
    }
}

TEST(compare_sizes, contain_and_cover) {
    struct {
        int pw, ph, w, h;
        point contain, cover;
    } cases[] = {
        {3000, 2000, 1200, 700, {1050, 700}, {1200, 800}},
        {2000, 3000, 1200, 700, {466, 700}, {1200, 1800}},
        {1000, 1000, 1200, 700, {700, 700}, {1200, 1200}},
        {4000, 1000, 1200, 700, {1200, 300}, {2800, 700}},
        {1000, 4000, 700, 1200, {300, 1200}, {700, 2800}},
        {-1, -1, 1200, 700, {1200, 700}, {1200, 700}},
        {0, 0, 1200, 700, {1200, 700}, {1200, 700}},
        {3000, -1, 1200, 700, {1200, 700}, {1200, 700}},
    };
    for (auto& c : cases) {
        const point a = kiv::compare_view::contain_size(c.pw, c.ph, c.w, c.h);
        const point b = kiv::compare_view::cover_size(c.pw, c.ph, c.w, c.h);
        EXPECT_EQ(text(rect{0, 0, a.x, a.y}), text(rect{0, 0, c.contain.x, c.contain.y})) << c.pw << "x" << c.ph;
        EXPECT_EQ(text(rect{0, 0, b.x, b.y}), text(rect{0, 0, c.cover.x, c.cover.y})) << c.pw << "x" << c.ph;
    }
}

class compare_test : public thumbnails_test {
protected:
    void SetUp() override {
        thumbnails_test::SetUp();
        decode_count::start();
    }
    void TearDown() override {
        compare.teardown();
        decode_count::stop();
        thumbnails_test::TearDown();
    }
    void make_compare(int w, int h) {
        backend.resize(v, w, h);
        compare.catalog = &cat;
        compare.current_stack = stack;
        compare.create(v.root_layer(), 0, 0, w, h, "compare", true, prefix);
    }
    void select(std::initializer_list<int> indices) {
        for (auto* e : stack->photos) e->selected = false;
        for (int i : indices) stack->photos[std::size_t(i)]->selected = true;
    }
    void select_first(int n) {
        for (std::size_t i = 0; i < stack->photos.size(); ++i) stack->photos[i]->selected = int(i) < n;
    }
    void settle() {
        for (int i = 0; i < 40 && compare.anim.running.value; ++i) backend.tick();
    }
    // The photos' sizes are read off this thread: until they come a photo alone, or zoomed, takes
    // the view's own size, and the view lays it out again then.
    void wait_for_sizes() {
        EXPECT_TRUE(pump_until([&] {
            for (auto* item : compare.items())
                if (item->photo && item->photo->width == 0 && item->photo->height == 0) return false;
            return true;
        })) << "the sizes never came";
    }
    // The pictures are decoded on a worker: until they come the items show empty.
    void wait_for_pictures() {
        EXPECT_TRUE(pump_until([&] {
            for (auto* item : compare.items())
                if (item->picture_pending()) return false;
            return true;
        })) << "the pictures never came";
    }
    kiv::compare_item* item_of(int index) {
        for (auto* item : compare.items())
            if (item->photo == stack->photos[std::size_t(index)]) return item;
        return nullptr;
    }
    std::string frame_of(int index) {
        auto* item = item_of(index);
        return item ? text(item->frame) : "none";
    }
    kiv::compare_view compare;
};

TEST_F(compare_test, grids_in_the_view) {
    add_photos(13, 60, 40);
    struct {
        int w, h, selected;
        std::vector<std::pair<int, rect>> frames;  // photo index, frame
    } cases[] = {
        {1200, 700, 2, {{0, {5, 55, 590, 590}}, {1, {605, 55, 590, 590}}}},
        {1200, 700, 5, {{0, {255, 5, 340, 340}}, {1, {605, 5, 340, 340}}, {2, {80, 355, 340, 340}},
                        {3, {430, 355, 340, 340}}, {4, {780, 355, 340, 340}}}},
        {1200, 700, 12, {{0, {139, 6, 223, 223}}, {3, {838, 6, 223, 223}}, {11, {838, 472, 223, 223}}}},
        {1200, 700, 13, {{0, {139, 6, 223, 223}}, {11, {838, 472, 223, 223}}}},
        {700, 1200, 5, {{0, {180, 80, 340, 340}}, {1, {5, 430, 340, 340}}, {4, {355, 780, 340, 340}}}},
        {600, 600, 5, {{0, {205, 5, 190, 190}}, {4, {305, 405, 190, 190}}}},
    };
    make_compare(1200, 700);
    for (auto& c : cases) {
        backend.resize(v, c.w, c.h);
        compare.set_frame(rect{0, 0, c.w, c.h}, false, false);
        select_first(c.selected);
        compare.refresh_items();
        EXPECT_EQ(compare.anim.frame_count, 9);  // 0.6 s at 15 frames a second
        compare.anim.finish();
        EXPECT_EQ(int(compare.items().size()), std::min(c.selected, 12)) << c.selected;
        EXPECT_EQ(item_of(12), nullptr);
        for (auto& [index, r] : c.frames)
            EXPECT_EQ(frame_of(index), text(r)) << c.selected << " in " << c.w << "x" << c.h << ", photo " << index;
        EXPECT_FALSE(compare.help_banner.visible.value);
        EXPECT_TRUE(compare.is_idle());
    }
}

// In the grid's mode the compare view is hidden: a mark brings its items' controls up to the
// photos without composing the view (and the window under it); shown again, it composes its
// items with the marks.
TEST_F(compare_test, a_hidden_view_follows_the_marks_without_drawing_until_it_shows) {
    add_photos(3, 60, 40);
    make_compare(1200, 700);
    select_first(3);
    compare.refresh_items();
    compare.anim.finish();
    ASSERT_EQ(compare.items().size(), 3u);
    counter view_drawn, items_drawn;
    compare.drawn.add(kiv::funct<counter>(&view_drawn, &counter::hit));
    for (auto* item : compare.items()) item->drawn.add(kiv::funct<counter>(&items_drawn, &counter::hit));
    compare.visible.set(false);
    view_drawn.n = items_drawn.n = 0;
    for (auto* p : stack->photos) p->rating = 4;
    compare.update_visible_photos();
    compare.update_all_photos();
    EXPECT_EQ(view_drawn.n, 0) << "the hidden view was composed";
    for (auto* item : compare.items()) EXPECT_EQ(item->controls.slider->value.value, 4);
    compare.visible.set(true);
    compare.anim.finish();
    EXPECT_GT(view_drawn.n, 0);
    EXPECT_GE(items_drawn.n, 3) << "the items were not composed again once shown";
    for (auto* item : compare.items()) EXPECT_EQ(item->controls.slider->value.value, 4);
    compare.drawn.remove(kiv::funct<counter>(&view_drawn, &counter::hit));
    for (auto* item : compare.items()) item->drawn.remove(kiv::funct<counter>(&items_drawn, &counter::hit));
}

TEST_F(compare_test, one_photo_and_the_help_banner) {
    add_photos(3, 300, 200);
    make_compare(1200, 700);
    select({});
    compare.refresh_items();
    EXPECT_TRUE(compare.help_banner.visible.value);
    EXPECT_EQ(text(compare.help_banner.frame), text(rect{400, 178, 400, 128}));
    EXPECT_EQ(compare.help_text.name.value.rfind("Compare View - Simply compare", 0), 0u);
    EXPECT_TRUE(compare.items().empty());

    select({1});
    compare.refresh_items();
    wait_for_sizes();
    wait_for_pictures();
    EXPECT_FALSE(compare.help_banner.visible.value);
    EXPECT_FALSE(compare.animate_layout.value);
    EXPECT_FALSE(compare.anim.running.value);
    EXPECT_EQ(frame_of(1), text(rect{75, 0, 1050, 700}));
    // Not zoomed by a press.
    click_at(600, 350);
    EXPECT_TRUE(compare.is_idle());
    EXPECT_EQ(frame_of(1), text(rect{75, 0, 1050, 700}));
    // On screen: the photo's own colour in the middle.
    const colour mid = backend.screen_pixel(v, 600, 350);
    EXPECT_NEAR(mid.g, 90, 6);
    EXPECT_NEAR(mid.b, 140, 6);
}

// The photos' sizes are read on a worker, never on this thread: a photo alone, or zoomed, takes
// the view's own size until its size comes, and then its own shape.
TEST_F(compare_test, sizes_are_read_off_this_thread_and_the_layout_follows_them) {
    add_photos(2, 600, 400);
    make_compare(1200, 700);
    select({0});
    const std::uint64_t waits = kiv::photo_size_waits();
    compare.refresh_items();
    EXPECT_EQ(stack->photos[0]->width, 0) << "the size was read on this thread";
    EXPECT_GT(kiv::photo_size_waits(), waits);
    EXPECT_EQ(frame_of(0), text(rect{0, 0, 1200, 700}));
    wait_for_pictures();
    // The picture itself stands where it stood: only the item around it shrinks to it.
    const std::string picture_at = text(item_of(0)->picture_layer.window_rect());
    EXPECT_EQ(picture_at, text(rect{75, 0, 1050, 700}));
    wait_for_sizes();
    EXPECT_EQ(frame_of(0), text(rect{75, 0, 1050, 700}));
    EXPECT_EQ(text(item_of(0)->picture_layer.window_rect()), picture_at);

    // Zoomed in before its size has come.
    select({0, 1});
    compare.refresh_items();
    settle();
    EXPECT_EQ(stack->photos[1]->width, 0) << "the size was read on this thread";
    compare.zoom_in(item_of(1), false);
    settle();
    EXPECT_EQ(frame_of(1), text(rect{0, 0, 1200, 700}));
    wait_for_sizes();
    settle();
    EXPECT_EQ(compare.zoom_state, 1);
    EXPECT_EQ(frame_of(1), text(rect{75, 0, 1050, 700}));
}

// The pictures are decoded on a worker, never on this thread: the items stand empty until they
// come and then show them fitted in their cells; items deleted with their pictures on the way
// (a reload, a new selection) drop the answers.
TEST_F(compare_test, pictures_are_decoded_off_this_thread_and_placed_when_they_come) {
    add_photos(2, 600, 400);
    make_compare(1200, 700);
    select({0, 1});
    compare.refresh_items();
    settle();
    EXPECT_EQ(decode_count::here, 0) << "decoded on this thread";
    ASSERT_NE(item_of(0), nullptr);
    EXPECT_TRUE(item_of(0)->picture_pending());
    EXPECT_EQ(item_of(0)->picture_layer.frame.width, 0);
    wait_for_pictures();
    EXPECT_EQ(decode_count::all, 2);
    EXPECT_EQ(decode_count::here, 0) << "decoded on this thread";
    EXPECT_EQ(text(item_of(0)->picture_layer.frame), text(rect{0, 98, 590, 393}));
    compare.redraw();
    compare.present();
    EXPECT_NEAR(backend.screen_pixel(v, 300, 350).g, 90, 6);

    compare.reload();
    EXPECT_TRUE(item_of(0)->picture_pending());
    select({1});
    compare.refresh_items();
    wait_for_pictures();
    EXPECT_EQ(decode_count::here, 0) << "decoded on this thread";
    ASSERT_EQ(int(compare.items().size()), 1);
    EXPECT_GT(item_of(1)->picture_layer.frame.width, 0);
}

TEST_F(compare_test, kept_items_are_reused_and_new_ones_fade_in) {
    add_photos(4, 60, 40);
    make_compare(600, 350);
    select({0, 1});
    compare.refresh_items();
    settle();
    wait_for_pictures();
    EXPECT_EQ(decode_count::all, 2);
    auto* first = item_of(0);
    auto* second = item_of(1);
    select({0, 1, 3});
    compare.refresh_items();
    EXPECT_EQ(item_of(0), first);
    EXPECT_EQ(item_of(1), second);
    auto* added = item_of(3);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->opacity.value, 0.0f);
    std::vector<float> seen;
    for (int i = 0; i < 40 && compare.anim.running.value; ++i) {
        backend.tick();
        seen.push_back(added->opacity.value);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_GE(seen.front(), 20.0f);
    EXPECT_GT(seen[seen.size() / 2], 20.0f);
    EXPECT_LT(seen[seen.size() / 2], 100.0f);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 100.0f);
    EXPECT_EQ(first->opacity.value, 100.0f);
    wait_for_pictures();
    EXPECT_EQ(decode_count::all, 3);

    // A reload decodes everything again into new items.
    compare.reload();
    EXPECT_EQ(int(compare.items().size()), 3);
    // An item gone from the selection is deleted.
    select({3});
    compare.refresh_items();
    EXPECT_EQ(int(compare.items().size()), 1);
}

TEST_F(compare_test, zoom_by_press_and_double_click) {
    add_photos(2, 600, 400);
    make_compare(600, 350);
    select({0, 1});
    compare.refresh_items();
    settle();
    wait_for_sizes();
    const std::string cell = frame_of(0);
    EXPECT_EQ(cell, text(rect{5, 30, 290, 290}));

    backend.move_to(v, 150, 175);
    backend.press(v);
    backend.release(v);
    EXPECT_EQ(compare.zoom_state, 1);
    EXPECT_EQ(compare.anim.frame_count, 5);  // 0.3 s
    EXPECT_FALSE(compare.is_idle());
    settle();
    EXPECT_EQ(frame_of(0), text(rect{37, 0, 525, 350}));
    EXPECT_EQ(compare.children().back(), item_of(0));

    // The next press zooms back into the cell.
    backend.advance(1.0);
    backend.press(v);
    backend.release(v);
    EXPECT_EQ(compare.zoom_state, 2);
    settle();
    EXPECT_EQ(compare.zoom_state, 3);
    EXPECT_EQ(frame_of(0), cell);

    // Zoomed in, a press zooms out; the second press of a double-click, after the zoom-out ended,
    // zooms in and then to the cover size.
    backend.advance(1.0);
    backend.press(v);
    backend.release(v);
    settle();
    backend.advance(1.0);
    backend.press(v);
    backend.release(v);
    settle();
    EXPECT_EQ(compare.zoom_state, 3);
    backend.advance(0.1);
    backend.press(v);
    backend.release(v);
    EXPECT_EQ(compare.zoom_state, 1);
    settle();
    EXPECT_EQ(frame_of(0), text(rect{0, -25, 600, 400}));
    // Back from the cover size into its cell, not into the contain size.
    backend.advance(1.0);
    backend.press(v);
    backend.release(v);
    settle();
    EXPECT_EQ(frame_of(0), cell);
}

TEST_F(compare_test, reload_and_layout_during_a_zoom) {
    add_photos(3, 600, 400);
    make_compare(600, 350);
    select({0, 1, 2});
    compare.refresh_items();
    settle();
    compare.zoom_in(item_of(1), false);
    backend.tick();
    compare.reload();
    EXPECT_TRUE(compare.is_idle());
    EXPECT_EQ(compare.zoomed_item, nullptr);
    EXPECT_EQ(compare.remembered_item, nullptr);
    for (int i = 0; i < 12; ++i) backend.tick();

    compare.zoom_in(item_of(2), false);
    backend.tick();
    select({0});
    compare.refresh_items();
    EXPECT_EQ(compare.remembered_item, nullptr);
    for (int i = 0; i < 12; ++i) backend.tick();
    EXPECT_EQ(int(compare.items().size()), 1);

    compare.current_stack = nullptr;
    compare.refresh_items();
    EXPECT_TRUE(compare.items().empty());
}

TEST_F(compare_test, loupe_point_and_undecodable_photos) {
    add_photos(1, 600, 400);
    const std::string broken = dir.path("broken.jpg");
    std::ofstream(broken) << "not a picture";
    stack->add_photos(stack_test::file_options({broken}), true);
    make_compare(1200, 700);
    select({0, 1});
    compare.refresh_items();
    settle();
    wait_for_pictures();
    // Cell 590 x 590 at (5, 55); the picture 590 x 393 centred in it.
    auto* item = item_of(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(text(item->picture_layer.frame), text(rect{0, 98, 590, 393}));
    point p{5 + 295, 55 + 98 + 100};
    int size = 0;
    EXPECT_EQ(look_up_point(compare, p, 0, size, stack->photos[0]), stack->photos[0]);
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 101);

    // The undecodable photo: an empty picture, no point, no zoom by division.
    auto* bad = item_of(1);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->picture_layer.frame.width, 0);
    point q{605 + 295, 55 + 295};
    EXPECT_EQ(compare.image_point_at(q, 0, size), nullptr);
    compare.zoom_in(bad, true);
    settle();
    EXPECT_EQ(frame_of(1), text(rect{0, 0, 1200, 700}));

    // Alone, it fills the view.
    select({1});
    compare.refresh_items();
    EXPECT_EQ(frame_of(1), text(rect{0, 0, 1200, 700}));
}

}  // namespace
