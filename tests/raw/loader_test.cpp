// Raw thumbnails through the picture loader and its on-disk image cache, as the views ask for them.
#include "raw/raw.h"
#include "raw_fixture.h"

#include "framework/text.h"
#include "pix/image_cache.h"
#include "pix/loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> raw_decodes{0};

double slow_raw(const std::string& path, double measured) {
    ++raw_decodes;
    return path.find("slow") != std::string::npos ? 5.0 : measured;
}

struct loaded {
    int width = 0, height = 0;
};

loaded load(const std::string& path, int size) {
    kiv::read_options request;
    request.synchronous.value = true;
    request.read_rating_and_label.value = false;
    request.mode = 1;
    request.requested_size = size;
    request.pixel_format = pix::format_rgb8;
    kiv::load_photo_image(kiv::open_option(kiv::path_to_url(path), "", ""), &request);
    return {request.bitmap.width, request.bitmap.height};
}

// A slow raw thumbnail is cached with its orientation undone and comes back upright from the
// cache; the copy, not the raw file, answers the second time, and only while the raw file is the
// one it was made from. Both roads: the small-CR2 preview (a CR2 at size 150) and the decoder's
// thumbnail run (the same layout under another raw name).
TEST(raw_loader, thumbnails_through_the_loader_and_the_cache) {
    raw_test::temp_dir dir;
    ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    kiv::set_decode_time_source(&slow_raw);
    raw_test::cr2_spec s;
    s.orientation = 6;
    s.big_width = 600, s.big_height = 400;
    s.declared_width = 600, s.declared_height = 400;
    s.preview_width = 240, s.preview_height = 160;
    raw_test::cr2_spec no_preview = s;
    no_preview.with_preview = false;
    no_preview.big_width = no_preview.declared_width = 900;
    no_preview.big_height = no_preview.declared_height = 600;
    const std::string root = kiv::image_cache_root();
    struct case_t {
        std::string path;
        int size;
        int width, height;  // upright
    };
    const case_t cases[] = {
        {dir.write("slow_0001.CR2", raw_test::make_cr2(s).data), 150, 160, 240},  // the preview, turned
        {dir.write("slow_0002.DNG", raw_test::make_cr2(no_preview).data), 250, 300, 450},  // the thumbnail at half size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const loaded first = load(c.path, c.size);
        EXPECT_EQ(first.width, c.width);
        EXPECT_EQ(first.height, c.height);
        const std::string copy = kiv::image_cache_file_path(root, c.size, c.path);
        ASSERT_TRUE(std::filesystem::exists(copy)) << copy;
        pix::image_info info;
        ASSERT_TRUE(pix::read_image_info(copy, info));
        EXPECT_GT(info.width, info.height) << "stored with the turn undone";
        // Served from the copy, without a decode.
        const int decodes = raw_decodes.load();
        const loaded again = load(c.path, c.size);
        EXPECT_EQ(raw_decodes.load(), decodes) << "decoded again";
        EXPECT_GT(again.height, again.width) << "upright again from the cache";
        EXPECT_NEAR(double(again.width) / again.height, double(c.width) / c.height, 0.02);
        // The raw file written again: the copy no longer stands for it, and the file is read.
        std::vector<std::uint8_t> broken = raw_test::read_file(c.path);
        broken.resize(broken.size() / 2);
        raw_test::write_file(c.path, broken);
        load(c.path, c.size);
        EXPECT_EQ(raw_decodes.load(), decodes + 1) << "the old copy answered for the changed file";
    }
    kiv::set_decode_time_source(nullptr);
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
