// A stack of 10,000 photos in the grid: built, scrolled from top to bottom by the wheel and
// jumped to its end, with pictures held only by the visible items and the newest loaded ones.
// Too slow under the sanitizers, so the plain build alone runs it.
#include "thumbnails_fixture.h"

#include <filesystem>

#include "framework/sanitizers.h"

using namespace views_test;

namespace {

TEST_F(thumbnails_test, ten_thousand_photos_hold_pictures_only_in_view) {
    if (kiv::address_sanitized) GTEST_SKIP() << "plain build only";
    constexpr int count = 10000;
    // One small photo under 10,000 names (hard links: same bytes, distinct photos).
    const std::string first = dir.path("0.jpg");
    solid_jpeg(first, 24, 16);
    std::vector<std::string> paths{first};
    for (int i = 1; i < count; ++i) {
        paths.push_back(dir.path(std::to_string(i) + ".jpg"));
        std::filesystem::create_hard_link(first, paths.back());
    }
    stack->add_photos(stack_test::file_options(paths), true);
    make_grid(1024, 300, 97);
    constexpr int limit = 30;
    grid.thumbnail_limit.value = limit;
    ASSERT_EQ(grid.item_count(), count);

    auto visible = [&] {
        int n = 0;
        for (thumbnail_item* item : grid.items()) n += grid.is_visible_item(item);
        return n;
    };
    auto holding = [&] {
        int n = 0;
        for (thumbnail_item* item : grid.items()) n += item->has_picture() || item->has_buffer();
        return n;
    };
    const int in_view = visible();
    ASSERT_GE(in_view, 30);
    int most = 0, steps = 0;
    backend.move_to(v, 500, 150);
    const float end = grid.scroll.vertical_bar.maximum.value - grid.scroll.vertical_bar.page.value;
    while (grid.scroll.vertical_bar.value.value < end && steps < 1000) {
        // Thirty notches a turn (thirty rows): a fast scroll, where most requests are abandoned
        // on the way; deliveries between turns.
        backend.wheel(v, -3600);
        pump();
        most = std::max(most, holding() - visible());
        ++steps;
    }
    EXPECT_GT(steps, 30);
    EXPECT_LE(most, limit);
    // Jump back to the start and to the end: every visible thumbnail arrives.
    grid.scroll_to_photo(stack->photos[0]);
    grid.scroll_to_photo(stack->photos.back());
    ASSERT_TRUE(wait_for_pictures(grid));
    for (thumbnail_item* item : grid.items())
        if (grid.is_visible_item(item)) {
            ASSERT_TRUE(item->has_picture());
            EXPECT_GT(item->picture->frame.width, 0);
        }
    EXPECT_LE(holding() - visible(), limit);
    EXPECT_TRUE(grid.items().back()->has_picture());

    grid.clear_thumbnails();
    EXPECT_EQ(grid.item_count(), 0);
    EXPECT_TRUE(grid.loaded_items.empty());
    drain();
}

}  // namespace
