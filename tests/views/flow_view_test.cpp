// The flow view over real photos: sizes, moves with and without slides, rewind, the wheel,
// clicks on the neighbours, the preload of the next photo, playing on the clock, rejects, and
// rebuilds during a slide.
#include "thumbnails_fixture.h"
#include "views/flow_view.h"
#include "meta/writer.h"

using namespace views_test;
using kiv::flow_item;

namespace {

TEST(flow_sizes, fitted_in_the_view) {
    struct {
        int pw, ph, w, h;
        point want;
    } cases[] = {
        {4000, 3000, 1000, 700, {900, 675}}, {3000, 4000, 1000, 700, {510, 680}},
        {4000, 1000, 1000, 700, {900, 225}}, {1000, 1000, 1000, 700, {680, 680}},
        {1000, 1000, 700, 1000, {600, 600}}, {-1, -1, 1000, 700, {900, 680}},
        {0, 0, 1000, 700, {900, 680}},       {3000, -1, 1000, 700, {900, 680}},
        {4000, 3000, 50, 10, {1, 1}},
    };
    for (auto& c : cases) {
        const point got = flow_item::fit_size(c.pw, c.ph, c.w, c.h);
        EXPECT_EQ(got.x, c.want.x) << c.pw << "x" << c.ph << " in " << c.w << "x" << c.h;
        EXPECT_EQ(got.y, c.want.y) << c.pw << "x" << c.ph << " in " << c.w << "x" << c.h;
    }
}

class flow_test : public thumbnails_test {
protected:
    void TearDown() override {
        flow.teardown();
        thumbnails_test::TearDown();
    }
    // Five photos of 400 x 300 (sized 900 x 675 in a 1000 x 700 view), the given one selected.
    void make_flow(int selected = 0, bool animated = false, int photos = 5) {
        add_photos(photos, 400, 300);
        for (std::size_t i = 0; i < stack->photos.size(); ++i) stack->photos[i]->selected = int(i) == selected;
        backend.resize(v, 1000, 700);
        flow.catalog = &cat;
        flow.current_stack = stack;
        flow.animate_scroll_to.value = animated;
        flow.create(v.root_layer(), 0, 0, 1000, 700, "flow", true, prefix);
        flow.rebuild_items();
        wait_for_sizes();
    }
    // The photos' sizes are read off this thread: until they come the photos placed take the box
    // of an unknown size, and the view places them again then.
    void wait_for_sizes() {
        EXPECT_TRUE(pump_until([&] {
            for (flow_item* item : flow.items())
                if (item->sized && item->photo && item->photo->width == 0 && item->photo->height == 0) return false;
            return true;
        })) << "the sizes never came";
    }
    void settle() {
        for (int i = 0; i < 40 && flow.sliding(); ++i) backend.tick();
    }
    std::vector<int> selected_indices() {
        std::vector<int> out;
        for (std::size_t i = 0; i < stack->photos.size(); ++i)
            if (stack->photos[i]->selected) out.push_back(int(i));
        return out;
    }
    // The current item stands centred.
    void expect_centred(int index) {
        wait_for_sizes();
        flow_item* item = flow.item_at(index);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(flow.current_index.value, index);
        EXPECT_EQ(text(item->frame), text(rect{50, 12, 900, 675}));
        EXPECT_EQ(selected_indices(), std::vector<int>{index});
    }
    kiv::flow_view flow;
};

TEST_F(flow_test, moves_without_slides) {
    make_flow(2);
    expect_centred(2);
    EXPECT_EQ(flow.item_at(1)->frame.x, 50 - 9 - 900);
    EXPECT_EQ(flow.item_at(3)->frame.x, 50 + 900 + 9);
    // The next photo is held loaded before it comes in.
    EXPECT_TRUE(flow.item_at(3)->keep_loaded);
    ASSERT_TRUE(pump_until([&] { return !flow.item_at(3)->request_pending() && flow.item_at(3)->skin_kind != 0; }));
    flow.show_next();
    expect_centred(3);
    EXPECT_TRUE(flow.item_at(4)->keep_loaded);
    flow.show_next();
    expect_centred(4);
    flow.show_next();  // rewinds
    expect_centred(0);
    EXPECT_EQ(flow.flow_action, kiv::flow_action_rewind);
    flow.show_previous();  // nothing before the first
    expect_centred(0);
    // The wheel needs slides.
    backend.move_to(v, 500, 350);
    backend.wheel(v, 120);
    expect_centred(0);
    // A press on the photo after the current one moves on; on the current photo nothing. Only
    // drawn pixels count, so the pictures come in first.
    ASSERT_TRUE(pump_until([&] { return !flow.item_at(1)->request_pending(); }));
    click_at(980, 350);
    expect_centred(1);
    click_at(500, 350);
    expect_centred(1);
    ASSERT_TRUE(pump_until([&] { return !flow.item_at(0)->request_pending(); }));
    click_at(20, 350);
    expect_centred(0);

    // On screen, once the pictures are in: the photo in the middle.
    ASSERT_TRUE(pump_until([&] { return !flow.item_at(0)->request_pending(); }));
    flow.redraw();
    flow.present();
    const colour mid = backend.screen_pixel(v, 500, 350);
    EXPECT_NEAR(mid.g, 90, 6);
}

TEST_F(flow_test, slides_and_the_wheel) {
    make_flow(0, true);
    settle();
    expect_centred(0);
    flow.show_next();
    EXPECT_EQ(flow.flow_action, kiv::flow_action_next);
    EXPECT_EQ(flow.anim.frame_count, 11);  // 0.7 s
    std::vector<int> xs;
    while (flow.sliding()) {
        backend.tick();
        xs.push_back(flow.item_at(1)->frame.x);
    }
    ASSERT_GE(xs.size(), 3u);
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LE(xs[i], xs[i - 1]);
    expect_centred(1);
    EXPECT_EQ(flow.flow_action, kiv::flow_action_none);

    backend.move_to(v, 500, 350);
    backend.wheel(v, 120);
    EXPECT_TRUE(flow.sliding());
    backend.wheel(v, 120);  // ignored while sliding
    settle();
    expect_centred(2);
    backend.wheel(v, -120);
    settle();
    expect_centred(1);
    flow.show_previous();
    EXPECT_EQ(flow.flow_action, kiv::flow_action_previous);
    settle();
    expect_centred(0);
}

TEST_F(flow_test, help_banner_and_one_photo) {
    make_flow(-1);
    EXPECT_TRUE(flow.help_banner.visible.value);
    EXPECT_EQ(flow.help_text.name.value.rfind("Flow View - Go back and forth", 0), 0u);
    for (flow_item* item : flow.items()) EXPECT_FALSE(item->visible.value);
    stack->photos[1]->selected = true;
    flow.show_selected_photo();
    EXPECT_FALSE(flow.help_banner.visible.value);
    expect_centred(1);

    // A stack of one photo does not move.
    flow.teardown();
    auto* single = cat.new_stack("one");
    cat.add_stack(single);
    const std::string path = dir.path("single.jpg");
    solid_jpeg(path, 300, 400);
    single->add_photos(stack_test::file_options({path}), true);
    single->photos[0]->selected = true;
    flow.current_stack = single;
    flow.create(v.root_layer(), 0, 0, 1000, 700, "flow", true, prefix);
    flow.rebuild_items();
    wait_for_sizes();
    EXPECT_EQ(text(flow.item_at(0)->frame), text(rect{245, 10, 510, 680}));
    flow.show_next();
    EXPECT_EQ(flow.current_index.value, 0);
}

// The photos' sizes are read on a worker, never on this thread: the photos placed meanwhile take
// the box of an unknown size, and once the sizes come they are placed again by their own shape,
// side by side, the photo on screen centred.
TEST_F(flow_test, sizes_are_read_off_this_thread_and_the_photos_placed_again) {
    add_photos(3, 300, 400);
    stack->photos[1]->selected = true;
    backend.resize(v, 1000, 700);
    flow.catalog = &cat;
    flow.current_stack = stack;
    flow.animate_scroll_to.value = false;
    flow.create(v.root_layer(), 0, 0, 1000, 700, "flow", true, prefix);
    const std::uint64_t waits = kiv::photo_size_waits();
    flow.rebuild_items();
    EXPECT_GT(kiv::photo_size_waits(), waits);
    for (stack_item_desc* p : stack->photos) EXPECT_EQ(p->width, 0) << p->name << ": read on this thread";
    EXPECT_EQ(text(flow.item_at(1)->frame), text(rect{50, 10, 900, 680}));
    wait_for_sizes();
    EXPECT_EQ(flow.current_index.value, 1);
    EXPECT_EQ(text(flow.item_at(1)->frame), text(rect{245, 10, 510, 680}));
    EXPECT_EQ(flow.item_at(0)->frame.x + flow.item_at(0)->frame.width + 9, 245);
    EXPECT_EQ(flow.item_at(0)->frame.width, 510);
    EXPECT_EQ(flow.item_at(2)->frame.x, 245 + 510 + 9);
    EXPECT_EQ(flow.item_at(2)->frame.width, 510);
}

// The picture of a large photo comes fitted inside the view and upright, not at the decoder's
// covering scale: a turned photo is fitted by its upright sides.
TEST_F(flow_test, the_picture_comes_fitted_to_the_view_and_upright) {
    const std::string flat = dir.path("wide.jpg"), turned = dir.path("turned.jpg");
    solid_jpeg(flat, 2400, 1800);
    solid_jpeg(turned, 2400, 1800);
    ASSERT_TRUE(meta::write_tags_all_blocks(turned, {meta::tag("exif", "Orientation", "6", "", "")}));
    stack->add_photos(stack_test::file_options({flat, turned}), true);
    stack->photos[0]->selected = true;
    backend.resize(v, 1000, 700);
    flow.catalog = &cat;
    flow.current_stack = stack;
    flow.create(v.root_layer(), 0, 0, 1000, 700, "flow", true, prefix);
    flow.rebuild_items();
    const struct {
        int index, width, height;
    } expected[] = {{0, 933, 700}, {1, 525, 700}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        flow_item* item = flow.item_at(e.index);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(pump_until([&] { return !item->request_pending() && item->skin_kind == 1; }));
        ASSERT_TRUE(item->skin_parts && item->skin_parts->center);
        EXPECT_EQ(item->skin_parts->center->buffer_width, e.width);
        EXPECT_EQ(item->skin_parts->center->buffer_height, e.height);
    }
}

TEST_F(flow_test, playing_on_the_clock) {
    make_flow(0);
    flow.start_playing();
    EXPECT_TRUE(flow.playing.value);
    for (int i = 0; i < 82; ++i) backend.tick();  // 5.47 s
    EXPECT_EQ(flow.current_index.value, 0);
    backend.tick();
    backend.tick();
    EXPECT_EQ(flow.current_index.value, 1);

    // A rating drag on the current photo pauses; its end resumes.
    ASSERT_TRUE(pump_until([&] { return flow.item_at(1)->controls.slider != nullptr; }));
    flow.show_previous();
    flow.show_next();
    ASSERT_EQ(flow.watched(), flow.item_at(1));
    flow.item_at(1)->controls.slider->pressed.fire();
    EXPECT_FALSE(flow.playing.value);
    for (int i = 0; i < 100; ++i) backend.tick();
    EXPECT_EQ(flow.current_index.value, 1);
    flow.item_at(1)->controls.slider->released.fire();
    EXPECT_TRUE(flow.playing.value);

    // A rebuild stops playing.
    flow.rebuild_items();
    EXPECT_FALSE(flow.playing.value);
}

TEST_F(flow_test, rejects) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        flow.teardown();
        for (auto* e : std::vector<stack_item_desc*>(stack->photos)) (void)e;
        make_flow(1, false);
        flow.animate_reject.value = animated;
        stack_item_desc* rejected = stack->photos[1];
        stack_item_desc* next = stack->photos[2];
        const int before = int(stack->photos.size());
        flow.reject_current();
        EXPECT_EQ(int(stack->photos.size()), before - 1);
        EXPECT_GE(cat.reject_stack.index_of(rejected), 0);
        EXPECT_EQ(rejected->rating, kiv::rating_reject);
        EXPECT_EQ(flow.count(), before - 1);
        EXPECT_EQ(flow.item_at(1)->photo, next);
        EXPECT_TRUE(next->selected);
        if (animated) {
            EXPECT_EQ(flow.flow_action, kiv::flow_action_reject);
            // Start: the slid item where it stood; the end: centred.
            EXPECT_EQ(flow.item_at(1)->frame.x, 50 + 900 + 9);
            std::vector<int> xs;
            while (flow.sliding()) {
                backend.tick();
                xs.push_back(flow.item_at(1)->frame.x);
            }
            ASSERT_GE(xs.size(), 3u);
            EXPECT_EQ(xs.back(), 50);
            EXPECT_LT(xs[xs.size() / 2], 959);
            EXPECT_GT(xs[xs.size() / 2], 50);
        } else {
            EXPECT_EQ(flow.item_at(1)->frame.x, 50 + 900 + 9 - 900 - 10);
        }
        // Start over with a fresh stack of photos for the next round.
        while (!stack->photos.empty()) {
            stack->photos[0]->rating = kiv::rating_reject;
            stack->move_rejected_to_reject_stack(false);
        }
        flow.teardown();
    }
}

TEST_F(flow_test, the_last_photo_rejected_and_the_reject_stack) {
    make_flow(4);
    flow.reject_current();
    expect_centred(3);
    EXPECT_EQ(flow.count(), 4);

    // In the reject stack nothing happens.
    flow.current_stack = &cat.reject_stack;
    cat.reject_stack.photos[0]->selected = true;
    flow.rebuild_items();
    EXPECT_FALSE(flow.reject_allowed.value);
    flow.reject_current();
    EXPECT_EQ(flow.count(), 1);
    EXPECT_EQ(cat.reject_stack.photos.size(), 1u);
}

TEST_F(flow_test, rebuilds_and_removals_during_a_slide) {
    make_flow(0, true);
    settle();
    flow.animate_reject.value = true;
    flow.show_next();
    backend.tick();
    flow.rebuild_items();
    for (int i = 0; i < 15; ++i) backend.tick();
    EXPECT_EQ(flow.slid_item, nullptr);

    stack->photos[2]->selected = true;
    stack->photos[0]->selected = false;
    flow.show_selected_photo();
    flow.reject_current();
    backend.tick();
    ASSERT_TRUE(flow.sliding());
    // Another photo is rejected elsewhere and the stack drops it while the reject slides.
    stack->photos[3]->rating = kiv::rating_reject;
    flow.remove_rejected_items();
    EXPECT_EQ(flow.slid_item, nullptr);
    EXPECT_EQ(flow.following_item, nullptr);
    for (int i = 0; i < 15; ++i) backend.tick();
    EXPECT_EQ(flow.count(), 3);

    flow.show_next();
    backend.tick();
    flow.clear_items();
    for (int i = 0; i < 15; ++i) backend.tick();
    EXPECT_EQ(flow.count(), 0);
}

TEST_F(flow_test, loupe_point) {
    make_flow(0);
    point p{50 + 450, 12 + 300};
    int size = 0;
    EXPECT_EQ(flow.image_point_at(p, 0, size), stack->photos[0]);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 133);
}

}  // namespace
