// A photo changed on disk by another program is shown as it is now: by the grid, the histogram
// panel and the main view, whether its pictures come from a decode, from the on-disk cache or
// from the small copies kept of earlier decodes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "pix/image_cache.h"
#include "pix/loader.h"
#include "tests/pix/loader_harness.h"

namespace {

using loader_bench::loader_fixture;
using loader_bench::near;
using loader_bench::outcome;
using loader_bench::probe_request;

// How the new file takes the photo's place.
enum class replacement {
    renamed_over,    // saved beside it and renamed over it (a new inode), as editors save
    rewritten,       // written again into the same inode, as `cp` over it does
    same_size_time,  // rewritten to the same size, its modification time set back (`touch -r`)
};

double slow_decode(const std::string&, double) { return 2.0; }

class replaced_photo_test : public loader_fixture {
protected:
    void TearDown() override {
        loader_fixture::TearDown();
        kiv::cache_if_opening_time_greater_than = 1.2;
    }

    static fixtures::bytes photo_bytes(bool tiff, const std::string& scratch, std::uint8_t r, std::uint8_t g,
                                       std::uint8_t b) {
        if (!tiff) return fixtures::encode_jpeg(width, height, fixtures::solid_rgb(width, height, r, g, b));
        fixtures::tiff_page page;
        page.width = width;
        page.height = height;
        page.rows_per_strip = 64;
        page.fill = {r, g, b};
        fixtures::write_tiff_pages(scratch, {page});
        fixtures::bytes bytes = fixtures::read_file(scratch);
        std::filesystem::remove(scratch);
        return bytes;
    }

    // The requests of a photo, as the views make them: the grid's thumbnail with the histogram
    // panel's preview of the photo selected in it and a large picture of it (a compare view's of
    // a few photos), then the main view's picture when the photo is opened. The large picture's
    // decode is the one whose copies include the main view's.
    void load_all(const std::string& path, std::vector<outcome>& log) {
        log.clear();
        auto* large = new probe_request(&log, "large");
        large->requested_size = 2048;
        large->pixel_format = 5;
        auto* grid = new probe_request(&log, "grid");
        grid->requested_size = 150;
        grid->fit_square = 150;
        grid->pixel_format = 5;
        auto* view = new probe_request(&log, "view");
        view->requested_size = 1024;
        view->fit_width = 1536;
        view->fit_height = 1024;
        view->pixel_format = 5;
        view->priority = kiv::request_priority_current;
        auto* histogram = new probe_request(&log, "histogram");
        histogram->requested_size = 64;
        histogram->pixel_format = 5;
        histogram->read_rating_and_label.value = false;
        histogram->from_held_picture = true;
        histogram->priority = kiv::request_priority_next;
        kiv::load_photo_image(photo(path), large);
        kiv::load_photo_image(photo(path), grid);
        kiv::load_photo_image(photo(path), histogram);
        ASSERT_TRUE(pump_until([&] { return log.size() == 3; }));
        kiv::load_photo_image(photo(path), view);
        ASSERT_TRUE(pump_until([&] { return log.size() == 4; }));
    }

    // Waits until a file written now gets a later change time than `path` has: the kernel's clock
    // for file times moves in ticks of a few milliseconds.
    void wait_for_later_change_time(const std::string& path) {
        struct stat photo {};
        ASSERT_EQ(::stat(path.c_str(), &photo), 0);
        const std::string probe = dir.file("clock_probe");
        EXPECT_TRUE(pump_until([&] {
            fixtures::write_file(probe, {1});
            struct stat now {};
            if (::stat(probe.c_str(), &now) != 0) return false;
            return now.st_ctim.tv_sec > photo.st_ctim.tv_sec ||
                   (now.st_ctim.tv_sec == photo.st_ctim.tv_sec && now.st_ctim.tv_nsec > photo.st_ctim.tv_nsec);
        }));
        std::filesystem::remove(probe);
    }

    static constexpr int width = 1650, height = 1100;
    // The histogram panel is there: the decodes leave their small copies.
    kiv::held_picture_taker taker;
};

TEST_F(replaced_photo_test, every_view_shows_the_new_picture_of_a_photo_replaced_on_disk) {
    struct row {
        bool tiff;
        replacement how;
        bool slow;  // the default threshold with a slow decode; otherwise a threshold of 0
    };
    std::vector<row> rows;
    for (bool tiff : {false, true})
        for (replacement how : {replacement::renamed_over, replacement::rewritten, replacement::same_size_time})
            for (bool slow : {false, true}) rows.push_back({tiff, how, slow});
    const std::uint8_t red[3] = {200, 30, 30}, blue[3] = {30, 30, 200};
    const std::string root = kiv::image_cache_root();
    int n = 0;
    for (const row& c : rows) {
        const char* how_name = c.how == replacement::renamed_over ? "renamed over"
                               : c.how == replacement::rewritten  ? "rewritten in place"
                                                                  : "rewritten keeping size and time";
        SCOPED_TRACE(std::string(c.tiff ? "TIFF" : "JPEG") + ", " + how_name + ", " +
                     (c.slow ? "slow decode" : "threshold 0"));
        kiv::set_decode_time_source(c.slow ? &slow_decode : nullptr);
        kiv::cache_if_opening_time_greater_than = c.slow ? 1.2 : 0.0;
        const std::string path = dir.file("photo" + std::to_string(n++) + (c.tiff ? ".tif" : ".jpg"));
        const std::string scratch = dir.file("scratch.tif");
        fixtures::bytes before = photo_bytes(c.tiff, scratch, red[0], red[1], red[2]);
        fixtures::bytes after = photo_bytes(c.tiff, scratch, blue[0], blue[1], blue[2]);
        // Of one size, so that only the change time tells the files apart when the modification
        // time is set back: bytes after a JPEG's end or a TIFF's last strip are never read.
        before.resize(std::max(before.size(), after.size()), 0);
        after.resize(before.size(), 0);
        fixtures::write_file(path, before);

        std::vector<outcome> log;
        // Decoded, then served from what the decodes left: the copies on disk and the small
        // copy kept in memory.
        for (int round = 0; round < 2; ++round) {
            load_all(path, log);
            for (const outcome& o : log) EXPECT_TRUE(near(o.rgb, red)) << o.name << " before, round " << round;
        }
        const std::string grid_copy = kiv::image_cache_file_path(root, 150, path);
        const std::string view_copy = kiv::image_cache_file_path(root, 1024, path);
        EXPECT_TRUE(kiv::file_exists(grid_copy));
        EXPECT_TRUE(kiv::file_exists(view_copy));

        wait_for_later_change_time(path);
        if (c.how == replacement::renamed_over) {
            fixtures::write_file(path + ".new", after);
            std::filesystem::rename(path + ".new", path);
        } else {
            struct stat old {};
            ASSERT_EQ(::stat(path.c_str(), &old), 0);
            fixtures::write_file(path, after);
            if (c.how == replacement::same_size_time) {
                const struct timespec times[2] = {old.st_atim, old.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                struct stat now {};
                ASSERT_EQ(::stat(path.c_str(), &now), 0);
                ASSERT_EQ(now.st_size, old.st_size);
                ASSERT_EQ(now.st_ino, old.st_ino);
                ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
                ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
            }
        }

        load_all(path, log);
        for (const outcome& o : log) EXPECT_TRUE(near(o.rgb, blue)) << o.name << " after";
        // The copies were made again, of the file as it is now.
        EXPECT_EQ(kiv::cache_copy_source(grid_copy), kiv::source_identity(path));
        EXPECT_EQ(kiv::cache_copy_source(view_copy), kiv::source_identity(path));
        load_all(path, log);
        for (const outcome& o : log) EXPECT_TRUE(near(o.rgb, blue)) << o.name << " after, from the copies";
    }
}

}  // namespace
