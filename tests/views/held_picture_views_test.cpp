// Panels beside the grid over the same photos: the filmstrip's thumbnails and the histogram
// panel's preview are made from the grid's decodes of the files, not from decodes of their own.
#include <filesystem>
#include <map>
#include <mutex>

#include "pix/loader.h"
#include "views/histogram_view.h"

#include "thumbnails_fixture.h"

namespace views_test {
namespace {

// Every decode of a file, counted by path. Each counts as quick whatever it took: a decode slowed
// by a loaded machine would leave copies on the disk that answer in place of a decode, and the
// counts would then tell nothing of the copies the views share in memory.
struct decodes {
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, int>& counts() {
        static std::map<std::string, int> c;
        return c;
    }
    static double count(const std::string& path, double) {
        std::lock_guard<std::mutex> hold(lock());
        ++counts()[path];
        return 0.0;
    }
    static int of(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock());
        return counts()[path];
    }
};

class held_picture_views_test : public thumbnails_test {
protected:
    void SetUp() override {
        thumbnails_test::SetUp();
        {
            std::lock_guard<std::mutex> hold(decodes::lock());
            decodes::counts().clear();
        }
        kiv::set_decode_time_source(&decodes::count);
    }
    void TearDown() override {
        panel.teardown();
        thumbnails_test::TearDown();
        kiv::set_decode_time_source(nullptr);
    }
    // Photos large enough that a thumbnail is a reduced decode of the whole file.
    std::vector<std::string> add_large_photos(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(dir.path("large" + std::to_string(i) + ".jpg"));
            solid_jpeg(paths.back(), 1200, 800, colour{std::uint8_t(40 + 60 * i), 90, 140, 255});
        }
        stack->add_photos(stack_test::file_options(paths), true);
        return paths;
    }
    kiv::histogram_view panel;
};

TEST_F(held_picture_views_test, the_filmstrip_beside_the_grid_decodes_no_photo_again) {
    const std::vector<std::string> paths = add_large_photos(3);
    make_grid(1024, 600);
    make_film(1024, 120);
    ASSERT_TRUE(wait_for_pictures(grid));
    ASSERT_TRUE(wait_for_pictures(film));
    int pictures = 0;
    for (thumbnail_item* item : film.items()) pictures += item->has_picture();
    EXPECT_EQ(pictures, 3);
    for (const std::string& p : paths) EXPECT_EQ(decodes::of(p), 1) << p << " decoded again for the filmstrip";
}

TEST_F(held_picture_views_test, the_histogram_of_a_photo_in_the_grid_is_made_without_decoding_it_again) {
    const std::vector<std::string> paths = add_large_photos(2);
    make_grid(1024, 600);
    ASSERT_TRUE(wait_for_pictures(grid));
    meta::tag_list tags;
    panel.create(v.root_layer(), 2, 2, 300, 140, "histogram", false, prefix);
    panel.show_photo(&cat, stack, stack->photos[1], &tags);
    ASSERT_TRUE(pump_until([&] { return !panel.preview_pending(); }));
    EXPECT_EQ(decodes::of(paths[1]), 1) << "decoded again for the histogram";
    // The bars are the photo's: all of its red at one level, 100.
    const pix::channel_histogram& red = panel.histograms.channels[pix::hist_red];
    ASSERT_GT(red.total, 0);
    std::uint32_t near_100 = 0;
    for (int i = 95; i <= 105; ++i) near_100 += red.bins[i];
    EXPECT_GT(near_100, std::uint32_t(red.total) * 9 / 10);
}

// A photo replaced on disk by another program, as an editor saves (a new file renamed over it)
// and as `cp` over it does, with every decode slow enough to be copied into the disk cache: once
// the views read its pictures again (what they do when the folder watch reports the change), the
// grid, the filmstrip and the histogram panel show the new picture, never the old one from the
// disk cache or from the copies kept of the first decodes.
TEST_F(held_picture_views_test, the_views_show_a_replaced_photo_as_it_is_now_once_they_read_it_again) {
    kiv::set_decode_time_source([](const std::string& path, double seconds) {
        decodes::count(path, seconds);
        return 2.0;
    });
    // Large enough for their thumbnails' decodes to leave copies in the disk cache.
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        paths.push_back(dir.path("replaced" + std::to_string(i) + ".jpg"));
        solid_jpeg(paths.back(), 2400, 1600, colour{std::uint8_t(40 + 60 * i), 90, 140, 255});
    }
    stack->add_photos(stack_test::file_options(paths), true);
    make_grid(1024, 600);
    make_film(1024, 120);
    ASSERT_TRUE(wait_for_pictures(grid));
    ASSERT_TRUE(wait_for_pictures(film));
    meta::tag_list tags;
    panel.create(v.root_layer(), 2, 2, 300, 140, "histogram", false, prefix);
    // The red of the first photo is 40, of the second 100, and 220 once replaced.
    auto red_near = [&](int level) {
        const pix::channel_histogram& red = panel.histograms.channels[pix::hist_red];
        std::uint32_t near = 0;
        for (int i = level - 5; i <= level + 5; ++i) near += red.bins[i];
        return red.total > 0 && near > std::uint32_t(red.total) * 9 / 10;
    };
    auto centre_red = [](kiv::thumbnail_item* item) {
        kiv::layer* picture = item->picture.get();
        if (!picture || !picture->pixels) return -1;
        return int(picture->pixel(picture->buffer_width / 2, picture->buffer_height / 2)[0]);
    };
    auto item_of = [](kiv::thumbnail_view& view, const std::string& path) -> kiv::thumbnail_item* {
        for (kiv::thumbnail_item* item : view.items())
            if (item->photo && item->photo->local_path() == path) return item;
        return nullptr;
    };
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "renamed over" : "written over in place");
        const std::string& path = paths[renamed ? 0 : 1];
        const std::uint8_t before = renamed ? 40 : 100;
        panel.show_photo(&cat, stack, stack->photos[renamed ? 0 : 1], &tags);
        ASSERT_TRUE(pump_until([&] { return !panel.preview_pending(); }));
        EXPECT_TRUE(red_near(before));
        EXPECT_NEAR(centre_red(item_of(grid, path)), before, 12);
        EXPECT_NEAR(centre_red(item_of(film, path)), before, 12);

        if (renamed) {
            solid_jpeg(path + ".new", 2400, 1600, colour{220, 90, 140, 255});
            std::filesystem::rename(path + ".new", path);
        } else {
            solid_jpeg(path, 2400, 1600, colour{220, 90, 140, 255});
        }
        const kiv::open_option_list changed = stack_test::file_options({path});
        grid.reload_images(changed);
        film.reload_images(changed);
        panel.show_photo(&cat, stack, stack->photos[renamed ? 0 : 1], &tags);
        ASSERT_TRUE(wait_for_pictures(grid));
        ASSERT_TRUE(wait_for_pictures(film));
        // The panel finds the file changed once its look at the file, off this thread, is back.
        ASSERT_TRUE(pump_until([&] { return !panel.file_pending() && !panel.preview_pending(); }));
        EXPECT_TRUE(red_near(220)) << "the histogram shows the old picture";
        EXPECT_NEAR(centre_red(item_of(grid, path)), 220, 12) << "the grid shows the old picture";
        EXPECT_NEAR(centre_red(item_of(film, path)), 220, 12) << "the filmstrip shows the old picture";
    }
}

}  // namespace
}  // namespace views_test
