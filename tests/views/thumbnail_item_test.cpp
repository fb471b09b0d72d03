// Thumbnail items on real JPEGs through the real loader: the fitted picture, the placeholder
// until delivery, ratings and labels read from the file, clipped pixels, lazy loading and the
// list of loaded items.
#include "catalog/write_access.h"
#include "tests/catalog/stack_fixture.h"
#include "thumbnails_fixture.h"
#include "ui/draw.h"

using namespace views_test;

namespace {

TEST(fit_into_square, sizes) {
    struct {
        std::int64_t w, h;
        int box;
        point want;
    } cases[] = {
        {3000, 2000, 128, {128, 85}},  {2000, 3000, 128, {85, 128}},   {1000, 1000, 128, {128, 128}},
        {20000, 10, 128, {128, 1}},    {10, 20000, 128, {1, 128}},     {0, 0, 128, {128, 128}},
        {-1, -1, 128, {128, 128}},     {3000, 2000, 0, {1, 1}},
    };
    for (auto& c : cases) {
        const point p = kiv::fit_into_square(c.w, c.h, c.box);
        EXPECT_EQ(p.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.want.y) << c.w << "x" << c.h;
    }
}

// Items share blocks of their own: more than a block's worth, freed out of order and made again
// in the holes, each keeps its own state; the last one gone gives every block back and the
// next item starts afresh.
TEST_F(thumbnails_test, items_made_and_freed_out_of_order_keep_their_own_state) {
    std::vector<std::unique_ptr<thumbnail_item>> items;
    auto make_item = [](int n) {
        auto item = std::make_unique<thumbnail_item>();
        item->create(nullptr, n, 0, 10, 10, "item " + std::to_string(n));
        return item;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < 3000; ++n) items.push_back(make_item(n));
        for (std::size_t i = 0; i < items.size(); i += 3) items[i].reset();
        for (std::size_t i = 0; i < items.size(); i += 3) items[i] = make_item(int(i));
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i]->name.value, "item " + std::to_string(i)) << "pass " << pass;
            ASSERT_EQ(items[i]->frame.x, int(i));
        }
        items.clear();
    }
}

TEST_F(thumbnails_test, pictures_fitted_on_real_photos_and_placeholder_until_delivery) {
    struct {
        const char* name;
        int w, h;
        rect want;  // the picture layer's frame; empty: no picture
    } cases[] = {
        {"landscape.jpg", 3000, 2000, {16, 37, 128, 85}},
        {"portrait.jpg", 2000, 3000, {37, 16, 85, 128}},
        {"square.jpg", 1000, 1000, {16, 16, 128, 128}},
        // Longer than 128:1, so its height would round to nothing. (The loader scales a preview
        // to the requested height, so a longer panorama only costs the test time.)
        {"panorama.jpg", 3000, 10, {16, 79, 128, 1}},
        {"corrupt.jpg", 0, 0, {}},
    };
    std::vector<std::string> paths;
    for (auto& c : cases) {
        paths.push_back(dir.path(c.name));
        if (c.w)
            solid_jpeg(paths.back(), c.w, c.h);
        else
            stack_test::photo_folder::write_text(paths.back(), "\xFF\xD8 not a photo");
    }
    stack->add_photos(stack_test::file_options(paths), true);
    make_grid(1024, 400);
    auto items = grid.items();
    ASSERT_EQ(items.size(), std::size(cases));
    // Before delivery: the placeholder frame as skin, controls hidden, no picture yet.
    for (thumbnail_item* item : items) {
        ASSERT_TRUE(item->request_pending()) << item->name.value;
        EXPECT_EQ(item->skin_composite, &grid.resources.selection_frame);
        ASSERT_TRUE(item->controls.slider);
        EXPECT_FALSE(item->controls.slider->visible.value);
        ASSERT_TRUE(item->picture);
        EXPECT_EQ(item->picture->frame.width, 0);
    }
    ASSERT_TRUE(wait_for_pictures(grid));
    for (std::size_t i = 0; i < items.size(); ++i) {
        thumbnail_item* item = items[i];
        SCOPED_TRACE(cases[i].name);
        if (cases[i].want.width == 0) {
            EXPECT_EQ(item->skin_composite, &grid.resources.selection_frame);
            EXPECT_FALSE(item->controls.slider->visible.value);
            EXPECT_EQ(std::count(grid.loaded_items.begin(), grid.loaded_items.end(), item), 0);
            continue;
        }
        ASSERT_TRUE(item->picture);
        EXPECT_EQ(text(item->picture->frame), text(cases[i].want));
        EXPECT_EQ(item->skin_composite, &grid.resources.background);
        EXPECT_TRUE(item->controls.slider->visible.value);
        EXPECT_TRUE(item->kept());
    }
    EXPECT_EQ(grid.loaded_items.size(), 4u);
}

// A kept picture holds the delivered bitmap fitted once into its own buffer: the same pixels the
// bitmap gives as a one-picture skin of that size, and nothing beside them.
TEST_F(thumbnails_test, a_kept_picture_holds_the_pixels_its_skin_would_show_and_no_copy) {
    struct {
        const char* name;
        int w, h;
    } cases[] = {{"wide.jpg", 300, 200}, {"tall.jpg", 200, 300}, {"fitted.jpg", 128, 128}, {"small.jpg", 40, 30}};
    std::vector<std::string> paths;
    for (auto& c : cases) {
        paths.push_back(dir.path(c.name));
        write_jpeg(paths.back(), c.w, c.h, [](int x, int y) {
            return colour{std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t((x ^ y) * 3), 255};
        });
    }
    stack->add_photos(stack_test::file_options(paths), true);
    make_grid(1024, 400);
    // The items in view hold their buffers already; a picture arriving takes the worker's bitmap
    // over and makes no buffer of its picture's size (the name's small text mask stays allowed).
    testing::internal::CaptureStdout();
    kiv::fail_layer_allocations_above(64 * 64);
    const bool arrived = wait_for_pictures(grid);
    kiv::fail_layer_allocations_above(-1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(printed.find("not enough memory"), std::string::npos) << printed;
    const auto items = grid.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        layer* picture = items[i]->picture.get();
        ASSERT_TRUE(picture && picture->pixels);
        const point fitted = kiv::fit_into_square(cases[i].w, cases[i].h, items[i]->frame.width - 32);
        EXPECT_EQ(text(picture->frame), text(rect{(items[i]->frame.width - 1) / 2 - (fitted.x - 1) / 2,
                                                  (items[i]->frame.height - 1) / 2 - (fitted.y - 1) / 2, fitted.x,
                                                  fitted.y}));
        EXPECT_EQ(picture->skin_kind, 0);
        EXPECT_EQ(picture->buffer_width, picture->frame.width);
        EXPECT_EQ(picture->buffer_height, picture->frame.height);
        // The same delivery again, shown as a skin the size of the picture.
        kiv::read_options r;
        r.auto_delete = false;
        r.synchronous.value = true;
        r.mode = 1;
        r.requested_size = items[i]->frame.height - 32;
        r.pixel_format = 5;
        kiv::request_photo_picture(stack->photos[i]->file, &r);
        ASSERT_FALSE(r.bitmap.empty());
        layer skinned;
        skinned.create_simple(nullptr, 0, 0, picture->frame.width, picture->frame.height, "skinned", false);
        skinned.set_skin_from_bitmap(r.bitmap);
        skinned.opaque.value = false;
        skinned.refresh();
        const std::size_t bytes = std::size_t(picture->buffer_width) * std::size_t(picture->buffer_height) * 4;
        EXPECT_TRUE(std::equal(picture->pixels, picture->pixels + bytes, skinned.pixels));
    }
}

// The worker fits a picture for the item's size when asked: an item made larger while its picture
// is on the way (the delivery not yet pumped) shows the picture at its new size, with the pixels a
// one-picture skin of that size gives of a picture loaded for it.
TEST_F(thumbnails_test, an_item_resized_while_its_picture_is_on_the_way_shows_it_fitted_to_the_new_size) {
    const std::string path = dir.path("wide.jpg");
    write_jpeg(path, 600, 400, [](int x, int y) {
        return colour{std::uint8_t(x * 3), std::uint8_t(y * 7), std::uint8_t((x ^ y) * 5), 255};
    });
    stack->add_photos(stack_test::file_options({path}), true);
    make_grid(1024, 400);
    ASSERT_EQ(grid.items().size(), 1u);
    ASSERT_TRUE(grid.items()[0]->request_pending());
    grid.set_thumb_size(200);
    ASSERT_TRUE(wait_for_pictures(grid));
    thumbnail_item* item = grid.items()[0];
    ASSERT_EQ(item->frame.width, 200);
    layer* picture = item->picture.get();
    ASSERT_TRUE(picture && picture->pixels);
    EXPECT_EQ(text(picture->frame), text(rect{16, 44, 168, 112}));
    kiv::read_options r;
    r.auto_delete = false;
    r.synchronous.value = true;
    r.mode = 1;
    r.requested_size = 168;
    r.pixel_format = 5;
    kiv::request_photo_picture(stack->photos[0]->file, &r);
    ASSERT_FALSE(r.bitmap.empty());
    layer skinned;
    skinned.create_simple(nullptr, 0, 0, 168, 112, "skinned", false);
    skinned.set_skin_from_bitmap(r.bitmap);
    skinned.opaque.value = false;
    skinned.refresh();
    ASSERT_EQ(picture->buffer_width * picture->buffer_height, 168 * 112);
    EXPECT_TRUE(std::equal(picture->pixels, picture->pixels + 168 * 112 * 4, skinned.pixels));
}

// A kept item gives its buffer back when it leaves the view and keeps its picture; back in view
// it shows what it showed before, without asking the loader again.
TEST_F(thumbnails_test, a_kept_item_scrolled_back_in_shows_its_picture_without_a_request) {
    add_photos(60);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    drain();
    std::vector<thumbnail_item*> first;
    for (thumbnail_item* item : grid.items())
        if (grid.is_visible_item(item)) first.push_back(item);
    ASSERT_FALSE(first.empty());
    std::vector<std::vector<std::uint8_t>> shown;
    for (thumbnail_item* item : first) {
        ASSERT_TRUE(item->kept() && item->has_buffer());
        const std::size_t bytes = std::size_t(item->buffer_width) * std::size_t(item->buffer_height) * 4;
        shown.emplace_back(item->pixels, item->pixels + bytes);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        grid.scroll.vertical_bar.set_value(4 * 160);
        grid.scroll.on_scrolled();
        for (thumbnail_item* item : first) {
            EXPECT_FALSE(item->has_buffer());
            EXPECT_TRUE(item->has_picture());
        }
        ASSERT_TRUE(wait_for_pictures(grid));
        drain();
        grid.scroll.vertical_bar.set_value(0);
        grid.scroll.on_scrolled();
        for (std::size_t i = 0; i < first.size(); ++i) {
            ASSERT_TRUE(first[i]->has_buffer());
            EXPECT_FALSE(first[i]->request_pending());
            EXPECT_TRUE(std::equal(shown[i].begin(), shown[i].end(), first[i]->pixels)) << first[i]->name.value;
        }
    }
}

TEST_F(thumbnails_test, rating_and_label_taken_from_the_file_only_when_non_zero) {
    const auto paths = add_photos(3);
    // The first file carries a rating and a label; the other two none.
    {
        stack_item_desc e;
        e.fill(stack_test::file_option(paths[0]));
        e.rating = 4;
        e.label = 2;
        ASSERT_TRUE(stack_test::write_marks(e, true, true));
    }
    stack->photos[1]->rating = 2;  // already known: a file without rating keeps it
    stack->photos[1]->label = 6;
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    EXPECT_EQ(stack->photos[0]->rating, 4);
    EXPECT_EQ(stack->photos[0]->label, 2);
    EXPECT_EQ(stack->photos[1]->rating, 2);
    EXPECT_EQ(stack->photos[1]->label, 6);
    // Nothing read: the not-read codes stay.
    EXPECT_EQ(stack->photos[2]->rating, kiv::rating_not_read);
    EXPECT_EQ(stack->photos[2]->label, kiv::label_not_read);
    // The stars of the first item show the rating read.
    EXPECT_EQ(grid.items()[0]->controls.slider->value.value, 4);
}

// A mark the entry learns while its picture is on the way (a write's end, a mark asked meanwhile)
// is newer than what the worker read of the file, which may be from before that write landed:
// the delivery leaves it, and fills in only the mark still unknown.
TEST_F(thumbnails_test, a_mark_learned_while_the_picture_is_on_the_way_stays_over_the_file_read) {
    const auto paths = add_photos(1);
    {
        stack_item_desc e;
        e.fill(stack_test::file_option(paths[0]));
        e.rating = 4;
        e.label = 2;
        ASSERT_TRUE(stack_test::write_marks(e, true, true));
    }
    make_grid(1024, 300);
    ASSERT_TRUE(grid.items()[0]->request_pending());
    stack->photos[0]->rating = 1;
    ASSERT_TRUE(wait_for_pictures(grid));
    EXPECT_EQ(stack->photos[0]->rating, 1) << "a late read put back what the file held before";
    EXPECT_EQ(stack->photos[0]->label, 2);
}

// A mark asked while the thumbnail's picture is on its way (a rating, its undo) stays shown when
// the picture arrives: the picture carries the marks as they were when it was asked for.
TEST_F(thumbnails_test, a_mark_asked_while_the_picture_loads_stays_shown) {
    add_photos(1);
    stack_item_desc* e = stack->photos[0];
    e->rating = 3;
    e->label = 2;
    make_grid(1024, 300);
    ASSERT_EQ(grid.items().size(), 1u);
    ASSERT_TRUE(grid.items()[0]->request_pending());
    kiv::begin_mark(*e, false, 0);
    kiv::begin_mark(*e, true, 5);
    ASSERT_TRUE(wait_for_pictures(grid));
    EXPECT_EQ(e->rating, 0);
    EXPECT_EQ(e->label, 5);
    // Its write ended, the file's mark is shown.
    kiv::end_mark(*e, false, true, 0);
    kiv::end_mark(*e, true, true, 5);
    EXPECT_EQ(e->rating, 0);
    EXPECT_EQ(e->label, 5);
}

TEST_F(thumbnails_test, clipped_pixels_marked_when_asked) {
    const std::string path = dir.path("clip.jpg");
    // Left half pure white, right half pure black, a grey band between them.
    write_jpeg(path, 600, 400, [](int x, int) {
        if (x < 260) return colour{255, 255, 255, 255};
        if (x >= 340) return colour{0, 0, 0, 255};
        return colour{128, 128, 128, 255};
    });
    stack->add_photos(stack_test::file_options({path}), true);
    make_grid(1024, 300);
    for (bool mark : {false, true}) {
        SCOPED_TRACE(mark);
        grid.show_clipping.value = mark;
        grid.reload_images(stack_test::file_options({path}));
        ASSERT_TRUE(wait_for_pictures(grid));
        layer* picture = grid.items()[0]->picture.get();
        ASSERT_TRUE(picture && picture->pixels);
        const int y = picture->frame.height / 2;
        const colour red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255}, black{0, 0, 0, 255};
        EXPECT_EQ(px(*picture, 10, y), mark ? red : white);
        EXPECT_EQ(px(*picture, picture->frame.width - 10, y), mark ? blue : black);
    }
}

TEST_F(thumbnails_test, items_scrolled_out_before_delivery_abandon_their_requests) {
    add_photos(60);
    make_grid(1024, 300);  // two rows of six visible
    auto items = grid.items();
    std::vector<thumbnail_item*> first;
    for (thumbnail_item* item : items)
        if (item->request_pending()) first.push_back(item);
    ASSERT_EQ(first.size(), 12u);
    for (std::size_t i = 12; i < items.size(); ++i) EXPECT_FALSE(items[i]->has_buffer());
    // Scroll four rows down before anything is delivered.
    grid.scroll.vertical_bar.set_value(4 * 160);
    grid.scroll.on_scrolled();
    for (thumbnail_item* item : first) {
        EXPECT_FALSE(item->request_pending());
        EXPECT_FALSE(item->has_picture());
        EXPECT_FALSE(item->has_buffer());
    }
    int now_visible = 0;
    for (thumbnail_item* item : items)
        if (grid.is_visible_item(item)) {
            ++now_visible;
            EXPECT_TRUE(item->request_pending()) << item->name.value;
        }
    EXPECT_GE(now_visible, 12);
    ASSERT_TRUE(wait_for_pictures(grid));
    drain();
    // Nothing reached the items that left.
    for (thumbnail_item* item : first) {
        EXPECT_FALSE(item->has_picture());
        EXPECT_EQ(std::count(grid.loaded_items.begin(), grid.loaded_items.end(), item), 0);
    }
    for (thumbnail_item* item : items)
        if (grid.is_visible_item(item)) {
            ASSERT_TRUE(item->picture) << item->name.value;
            EXPECT_GT(item->picture->frame.width, 0) << item->name.value;
        }
}

// Pictures that arrive while the interface thread is busy are shown together, with one present,
// once it has taken them all; items deleted in between are left out.
TEST_F(thumbnails_test, pictures_arriving_together_are_shown_once_and_deleted_items_left_out) {
    add_photos(12);
    make_grid(1024, 300);  // two rows of six visible
    const std::vector<thumbnail_item*> items = grid.items();
    ASSERT_EQ(items.size(), 12u);
    // The worker finishes all twelve without the interface thread taking any.
    ASSERT_TRUE(channel->wait_for_pending(12, std::chrono::seconds(120)));
    // Delivered one at a time: each item has its picture but waits to be shown.
    auto delivered = [&] {
        return std::none_of(items.begin(), items.end(), [](thumbnail_item* i) { return i->request != nullptr; });
    };
    while (!delivered()) ASSERT_TRUE(g_main_context_iteration(context, FALSE));
    for (thumbnail_item* item : items) {
        EXPECT_TRUE(item->has_picture()) << item->name.value;
        EXPECT_TRUE(item->request_pending()) << item->name.value;
    }
    // Four of them go before they are shown.
    for (std::size_t i : {0u, 3u, 7u, 11u}) items[i]->selected.value = true;
    grid.purge_items();
    const std::vector<thumbnail_item*> left = grid.items();
    ASSERT_EQ(left.size(), 8u);
    kiv::headless_backend::window* w = backend.window_of(v);
    ASSERT_TRUE(w);
    const int presents = w->presents;
    ASSERT_TRUE(wait_for_pictures(grid));
    EXPECT_EQ(w->presents, presents + 1);
    // Each item left shows its own picture on screen, where it now stands: what a compose of
    // the whole window shows.
    std::vector<colour> shown;
    for (thumbnail_item* item : left) {
        const rect r = item->picture->window_rect();
        shown.push_back(backend.screen_pixel(v, r.x + r.width / 2, r.y + r.height / 2));
        EXPECT_NEAR(shown.back().g, px(*item->picture, r.width / 2, r.height / 2).g, 8) << item->name.value;
    }
    v.root_layer()->redraw_deep();
    v.root_layer()->present();
    for (std::size_t i = 0; i < left.size(); ++i) {
        const rect r = left[i]->picture->window_rect();
        EXPECT_EQ(backend.screen_pixel(v, r.x + r.width / 2, r.y + r.height / 2), shown[i]) << left[i]->name.value;
    }
}

TEST_F(thumbnails_test, loaded_list_keeps_the_newest_items) {
    add_photos(3);
    grid.thumbnail_limit.value = 2;
    make_grid(1024, 300);
    grid.thumbnail_limit.value = 2;  // create sets 1024
    // Load one after the other, in stack order.
    auto items = grid.items();
    for (thumbnail_item* item : items) item->release_picture();
    for (thumbnail_item* item : items) {
        item->load_picture();
        ASSERT_TRUE(pump_until([&] { return !item->request_pending(); }));
    }
    ASSERT_EQ(grid.loaded_items.size(), 2u);
    EXPECT_EQ(grid.loaded_items.front(), items[1]);
    EXPECT_EQ(grid.loaded_items.back(), items[2]);
    EXPECT_FALSE(items[0]->kept());
    EXPECT_TRUE(items[1]->kept());
    EXPECT_TRUE(items[2]->kept());

    // Drawing the oldest makes it the newest: the next eviction takes the second oldest.
    items[1]->redraw();
    EXPECT_EQ(grid.loaded_items.back(), items[1]);
    items[0]->release_picture();
    items[0]->load_picture();
    ASSERT_TRUE(pump_until([&] { return !items[0]->request_pending(); }));
    ASSERT_EQ(grid.loaded_items.size(), 2u);
    EXPECT_EQ(grid.loaded_items.front(), items[1]);
    EXPECT_EQ(grid.loaded_items.back(), items[0]);
    EXPECT_FALSE(items[2]->kept());
}

TEST_F(thumbnails_test, a_limit_of_zero_keeps_nothing_loaded_off_screen) {
    add_photos(3);
    make_grid(1024, 300);
    for (int limit : {0, -5}) {
        grid.thumbnail_limit.value = limit;
        for (thumbnail_item* item : grid.loaded_items) item->stop_keeping();
        grid.loaded_items.clear();
        for (thumbnail_item* item : grid.items()) {
            item->release_picture();
            item->load_picture();
        }
        ASSERT_TRUE(wait_for_pictures(grid));
        EXPECT_TRUE(grid.loaded_items.empty()) << limit;
        for (thumbnail_item* item : grid.items()) {
            EXPECT_FALSE(item->kept());
            EXPECT_TRUE(item->has_picture());
        }
    }
}

// Items take pool buffers back uncleared: one scrolled back in must look as it did when first
// drawn, not show the picture of that buffer's last holder.
TEST_F(thumbnails_test, an_item_scrolled_back_in_starts_from_a_clean_buffer) {
    add_photos(60);
    make_grid(1024, 300);
    grid.thumbnail_limit.value = 0;  // every item gives its buffer back when it leaves
    thumbnail_item* first = grid.items()[0];
    ASSERT_TRUE(first->has_buffer());
    ASSERT_TRUE(first->request_pending());
    const std::size_t bytes = std::size_t(first->buffer_width) * std::size_t(first->buffer_height) * 4;
    const std::vector<std::uint8_t> before(first->pixels, first->pixels + bytes);
    ASSERT_TRUE(wait_for_pictures(grid));
    drain();
    for (int round = 0; round < 2; ++round) {
        grid.scroll.vertical_bar.set_value(4 * 160);
        grid.scroll.on_scrolled();
        ASSERT_FALSE(first->has_buffer());
        ASSERT_TRUE(wait_for_pictures(grid));
        drain();
        grid.scroll.vertical_bar.set_value(0);
        grid.scroll.on_scrolled();
        ASSERT_TRUE(first->has_buffer());
        ASSERT_TRUE(first->request_pending());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), first->pixels)) << "round " << round;
        ASSERT_TRUE(wait_for_pictures(grid));
        drain();
    }
}

// Whether a photo's file is writable is a system call per photo: an item coming into view does
// not ask it, and its controls show the answer from the moment they are shown.
TEST_F(thumbnails_test, an_item_asks_whether_its_file_is_writable_only_when_its_controls_show) {
    add_photos(3);
    stack->photos[0]->read_only = 1;  // answered before: shown at once
    make_grid(1024, 400);
    const std::vector<thumbnail_item*> items = grid.items();
    ASSERT_TRUE(items[2]->request_pending());
    EXPECT_EQ(stack->photos[1]->read_only, -1) << "asked while coming into view";
    EXPECT_TRUE(items[0]->controls.lock_badge && items[0]->controls.slider->disabled.value);
    stack->photos[2]->read_only = 1;  // the file turns out read-only by the time it shows
    ASSERT_TRUE(wait_for_pictures(grid));
    // The answer is asked on a worker once the controls show; it may come after the picture.
    ASSERT_TRUE(pump_until([] { return kiv::write_access_looks_pending() == 0; }));
    EXPECT_EQ(stack->photos[1]->read_only, 0);
    for (int i : {0, 1, 2}) {
        const kiv::photo_contextual_controls& c = items[std::size_t(i)]->controls;
        const bool locked = i != 1;
        EXPECT_EQ(c.lock_badge != nullptr, locked) << i;
        if (c.lock_badge) {
            EXPECT_TRUE(c.lock_badge->visible.value) << i;
        }
        EXPECT_EQ(c.slider->disabled.value, locked) << i;
        EXPECT_EQ(c.picker->disabled.value, locked) << i;
        EXPECT_TRUE(c.slider->visible.value) << i;
    }
}

}  // namespace
