/*
 * These tests send pictures through real files and check how pix and kiv choose a codec, cache,
 * list extensions, write, export and fit them. The inputs are encoded on the spot from known
 * pixels, so sizes and colours can be worked out by hand. The fixture supplies the folder `dir`
 * and `write`, which stores bytes there and returns the path. No test here starts the media
 * platform, and the expectations for .psd depend on that. The memory cache outlives a single read,
 * so the test that fills it also clears it.
 */
#include "framework/file_system.h"
#include "pix/picture.h"

#include "pix/pixel_ops.h"
#include "pix/raw.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using fixtures::bytes;

class picture_files : public fixtures::file_test {};

TEST_F(picture_files, codec_chosen_by_exact_extension_text) {
    const bytes png = fixtures::encode_png(3, 2, PNG_COLOR_TYPE_RGB, 8, fixtures::solid_rgb(3, 2, 1, 2, 3));
    const bytes jpeg = fixtures::encode_jpeg(5, 4, fixtures::solid_rgb(5, 4, 200, 200, 200));
    struct row { const char* name; const bytes* data; bool reads; int format; };
    const row table[] = {
        {"holiday.JPG.png", &png, true, 5},   // PNG is asked first and the text contains ".png"
        {"photo.Jpg", &jpeg, false, 0},       // letter case is compared exactly
        {"photo.jpeg.bak", &jpeg, true, 3},   // the extension may stand anywhere
        {"scan.PNG", &png, true, 5},
        {"clip.psd", &png, false, 0},         // no media platform: nobody claims it
        {"shot.CR2", &jpeg, false, 0},        // the raw decoder delivers nothing yet
    };
    for (const row& r : table) {
        const std::string path = write(r.name, *r.data);
        pix::read_image_options o;
        o.requested_size = 0;
        // The arguments are width, format and height. This one-pixel bitmap with 42 in it is a
        // marker that shows whether a refused read touched the output.
        o.bitmap.allocate(1, 2, 1);
        o.bitmap.data[0] = 42;
        EXPECT_EQ(pix::read_image(path, o), r.reads) << r.name;
        if (r.reads) {
            EXPECT_EQ(o.bitmap.format, r.format) << r.name;
        }
        pix::image_info info;
        EXPECT_EQ(pix::read_image_info(path, info), r.reads) << r.name;
        // Only this refused row is checked for the marker. shot.CR2 is refused too, but the raw
        // decoder claims it and a failed raw read empties the bitmap, so there would be no first
        // byte to look at.
        if (!r.reads && std::string(r.name) == "photo.Jpg") {
            EXPECT_EQ(o.bitmap.data[0], 42) << "an unclaimed path leaves the bitmap as it was";
            EXPECT_EQ(info.width, -1);
        }
    }
}

TEST_F(picture_files, memory_cache_serves_a_failure_as_empty) {
    const std::string missing = dir.file("skin_missing.png");
    // The first pass fails on a missing file and then creates it. The second pass must still come
    // back empty, which shows that the failure itself was cached under that path.
    for (int attempt = 0; attempt < 2; ++attempt) {
        pix::read_image_options o;
        pix::read_image(missing, o, true);
        EXPECT_TRUE(o.bitmap.empty()) << attempt;
        // Once the first attempt failed, the file appearing later is not read.
        fixtures::write_file(missing, fixtures::encode_png(2, 2, PNG_COLOR_TYPE_RGB, 8, fixtures::solid_rgb(2, 2, 9, 9, 9)));
    }
    const std::string skin = write("skin_button.png", fixtures::encode_png(2, 2, PNG_COLOR_TYPE_RGB, 8, fixtures::solid_rgb(2, 2, 7, 8, 9)));
    pix::read_image_options first;
    ASSERT_TRUE(pix::read_image(skin, first, true));
    // With the file gone, the next read can succeed only from memory.
    std::filesystem::remove(skin);
    pix::read_image_options again;
    // Size and format must match the cached picture, 2 x 2 in format 5, for the buffer to be
    // reused. The pointer is kept to prove that no new one was allocated.
    again.bitmap.allocate(2, 5, 2);
    const std::uint8_t* own = again.bitmap.data;
    ASSERT_TRUE(pix::read_image(skin, again, true));
    EXPECT_EQ(again.bitmap.data, own) << "a hit fills a bitmap of the same size in place";
    EXPECT_EQ(again.bitmap.data[0], 7);
    // Cached entries would otherwise stay in memory after this test.
    pix::clear_memory_cache();
}

TEST_F(picture_files, write_follows_the_extension) {
    for (const char* name : {"a.png", "a.jpg", "a.tif", "a.JPEG", "a.TIFF"}) {
        pix::write_image_options w;
        // 8 wide, format 3, 6 high. The two sides differ, so a swap of width and height would show
        // when the header is read back.
        w.bitmap.allocate(8, 3, 6);
        std::fill(w.bitmap.data, w.bitmap.data + w.bitmap.size, 100);
        const std::string path = dir.file(name);
        ASSERT_TRUE(pix::write_image(w, path)) << name;
        pix::image_info info;
        ASSERT_TRUE(pix::read_image_info(path, info)) << name;
        EXPECT_EQ(info.width, 8);
        EXPECT_EQ(info.height, 6);
    }
    pix::write_image_options w;
    w.bitmap.allocate(2, 3, 2);
    // An extension without a writer must be refused before a file is created.
    EXPECT_FALSE(pix::write_image(w, dir.file("a.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.bmp")));
}

TEST_F(picture_files, supported_extensions) {
    std::vector<std::string> list;
    kiv::list_supported_extensions(list);
    auto has = [&](const char* ext) { return std::find(list.begin(), list.end(), ext) != list.end(); };
    for (const char* ext : {".jpg", ".JPEG", ".png", ".PNG", ".tif", ".TIFF", ".CR2", ".nef", ".3fr", ".mov", ".MOV", ".WAV", ".avi"})
        EXPECT_TRUE(has(ext)) << ext;
    EXPECT_FALSE(has(".psd")) << "no media platform";
    // Order is part of the contract: the first raw entry is expected at index 4, so four entries
    // come before it.
    EXPECT_EQ(list.front(), ".jpg") << "JPEG first";
    EXPECT_EQ(list[4], ".DNG") << "then raw";
    EXPECT_EQ(list.back(), ".avi");
    // Both stay false even though .mov and .avi are in the list.
    EXPECT_FALSE(kiv::media_mov_listed());
    EXPECT_FALSE(kiv::media_avi_listed());
}

// A metadata swap killed midway leaves "<photo>.bak" beside the photo: folders list only the photo.
TEST_F(picture_files, swap_backups_are_never_listed_as_photos) {
    const bytes jpeg = fixtures::encode_jpeg(5, 4, fixtures::solid_rgb(5, 4, 200, 200, 200));
    // read_image accepts an extension anywhere in the name, as photo.jpeg.bak shows above, so the
    // listing has to be stricter than the codecs. The whole list is compared, so one extra name
    // fails the test.
    for (const char* name : {"a.jpg", "a.jpg.bak", "b.JPG.bak", "c.tif.bak", "d.CR2.bak", "e.jpeg.bak"}) write(name, jpeg);
    std::vector<std::string> extensions;
    kiv::list_supported_extensions(extensions);
    kiv::string_list listed;
    kiv::list_files(std::filesystem::path(dir.file("a.jpg")).parent_path().string(), false, extensions, listed);
    EXPECT_EQ(listed, kiv::string_list{dir.file("a.jpg")});
}

TEST(raw, extension_test_and_empty_reads) {
    const std::pair<const char*, bool> table[] = {
        {"IMG_0001.CR2", true}, {"img_0001.cr2", true}, {"a.Cr2", false}, {"x.dng.xmp", true}, {"x.3FR", true},
        {"x.arw", true},        {"x.jpg", false},       {"x.RAF", true},  {"x.raw", true},     {"x.Nef", false},
    };
    for (auto [path, raw] : table) EXPECT_EQ(pix::is_raw_file(path), raw) << path;
    std::vector<std::string> list;
    pix::list_raw_extensions(list);
    EXPECT_EQ(list.size(), 22u);
    // Ties the list to the test function: an extension added to one but not the other fails here
    // or in the count.
    for (const std::string& ext : list) EXPECT_TRUE(pix::is_raw_file("a" + ext)) << ext;

    pix::read_image_options o;
    // Allocated beforehand so that an empty bitmap afterwards proves the failed read cleared it.
    o.bitmap.allocate(4, 3, 4);
    EXPECT_FALSE(pix::read_raw("nothing.CR2", o));
    EXPECT_TRUE(o.bitmap.empty()) << "an empty bitmap is the failure";
    pix::image_info info;
    EXPECT_FALSE(pix::read_raw_info("nothing.CR2", info));
    EXPECT_EQ(info.width, -1);
    std::vector<int> tags;
    pix::read_raw_metadata("nothing.CR2", tags);
    EXPECT_TRUE(tags.empty());
}

// Export: fit keeps the whole picture, fill takes the centred part; both land at the asked size.
TEST_F(picture_files, export_fit_and_fill) {
    // 400 x 300: the outer 50 columns on each side red, the middle green.
    const bytes rgb = fixtures::make_rgb(400, 300, [](int x, int, int c) {
        const bool side = x < 50 || x >= 350;
        return c == 0 ? (side ? 250 : 0) : c == 1 ? (side ? 0 : 250) : 0;
    });
    const std::string jpeg = write("source.jpg", fixtures::encode_jpeg(400, 300, rgb));
    const std::string png = write("source.png", fixtures::encode_png(400, 300, PNG_COLOR_TYPE_RGB, 8, rgb));
    struct row { const std::string* source; const char* target; bool fit; int width, height; bool red_left; };
    // Fit scales by the smaller ratio, min(100/400, 100/300) = 1/4, giving 100 x 75 with the red
    // edge still 12 columns wide. Fill takes the centred 300 x 300 part, source columns 50 to 349,
    // which holds no red.
    const row table[] = {
        {&jpeg, "fit.jpg", true, 100, 75, true},
        {&jpeg, "fill.jpg", false, 100, 100, false},
        {&png, "fit_png.tif", true, 100, 75, true},
        {&png, "fill_png.png", false, 100, 100, false},
    };
    for (const row& r : table) {
        const std::string out = dir.file(r.target);
        ASSERT_TRUE(pix::convert_image_file(*r.source, out, 100, 100, 1, 300, r.fit, false, false, nullptr)) << r.target;
        pix::read_image_options o;
        o.requested_size = 0;
        ASSERT_TRUE(pix::read_image(out, o)) << r.target;
        EXPECT_EQ(o.bitmap.width, r.width) << r.target;
        EXPECT_EQ(o.bitmap.height, r.height) << r.target;
        // Samples the third pixel of the middle row. Under fit it comes from about source column
        // 10, which is red; under fill from about column 57, which is green. The threshold of 200
        // leaves room for JPEG loss.
        const std::uint8_t* left = o.bitmap.row(o.bitmap.height / 2) + 2 * o.bitmap.pixel_bytes;
        EXPECT_EQ(left[0] > 200, r.red_left) << r.target;
        EXPECT_EQ(left[1] > 200, !r.red_left) << r.target;
    }
}

// Fitting decodes at a reduced scale and resamples the rest; the picture must match a full
// decode resampled to the same size: the same size, upright, and colours within a few levels.
TEST_F(picture_files, fit_matches_a_full_decode_resampled) {
    const int w = 1200, h = 800;
    // Smooth gradients keep two different resampling paths close together, while red rising to the
    // right and green rising downwards make a turned or mirrored result fail. Blue stays within 28
    // to 228, so it cannot overflow a byte.
    const bytes rgb = fixtures::make_rgb(w, h, [&](int x, int y, int c) {
        return c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : int(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
    });
    const bytes plain = fixtures::encode_jpeg(w, h, rgb, 92);
    struct row { int orientation, box_width, box_height, format, width, height; };
    // The tighter side sets the scale. In the first row 250/800 gives 375 x 250; a 3/8 decode is
    // 450 x 300 and covers that, while 2/8 is only 300 x 200. With orientation 6 the upright
    // height is 1200, so 250/1200 x 800 = 166.7 rounds to 167.
    const row table[] = {
        {1, 400, 250, 3, 375, 250},    // 3/8 covers, then resampled
        {1, 300, 1000, 3, 300, 200},   // the width limits; 2/8 exactly, nothing resampled
        {6, 400, 250, 3, 167, 250},    // turned upright: 800 x 1200
        {8, 250, 400, 5, 250, 375},
        {1, 2000, 2000, 3, 1200, 800}, // never enlarged
        {6, 2000, 900, 5, 600, 900},
    };
    for (const row& r : table) {
        const bytes file = r.orientation == 1 ? plain : fixtures::insert_after_soi(plain, fixtures::exif_segment(r.orientation, {}));
        const std::string path = write("fit.jpg", file);
        pix::read_image_options fit;
        fit.pixel_format = r.format;
        fit.decode_in_pixel_format = true;
        ASSERT_TRUE(pix::read_image_fit(path, r.box_width, r.box_height, fit)) << r.orientation;
        ASSERT_EQ(fit.bitmap.width, r.width) << r.orientation << " in " << r.box_width << " x " << r.box_height;
        ASSERT_EQ(fit.bitmap.height, r.height) << r.orientation << " in " << r.box_width << " x " << r.box_height;
        ASSERT_EQ(fit.bitmap.format, r.format);

        pix::read_image_options full;
        // Zero asks for the full size, so the reference avoids the reduced-scale decode being
        // tested.
        full.requested_size = 0;
        full.pixel_format = r.format;
        full.decode_in_pixel_format = true;
        ASSERT_TRUE(pix::read_image(path, full));
        pix::bitmap expected;
        ASSERT_NE(expected.allocate(r.width, r.format, r.height), nullptr);
        pix::resample_bilinear(full.bitmap, 0, 0, full.bitmap.width, full.bitmap.height, expected, 0, 0, r.width, r.height);
        long long total = 0;
        int worst = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(fit.bitmap.row(y)[x * fit.bitmap.pixel_bytes + c]) -
                                           int(expected.row(y)[x * expected.pixel_bytes + c]));
                    total += d;
                    worst = std::max(worst, d);
                }
        const double mean = double(total) / (3.0 * r.width * r.height);
        // The mean catches a small shift across the whole picture, and the maximum catches a local
        // fault, such as a bad edge, that the mean would hide.
        EXPECT_LE(mean, 1.5) << r.orientation << " in " << r.box_width << " x " << r.box_height;
        EXPECT_LE(worst, 12) << r.orientation << " in " << r.box_width << " x " << r.box_height;
    }
    pix::read_image_options none;
    EXPECT_FALSE(pix::read_image_fit(dir.file("missing.jpg"), 100, 100, none));
    EXPECT_FALSE(pix::read_image_fit(write("broken.jpg", bytes(50, 7)), 100, 100, none));
}

TEST_F(picture_files, export_sixteen_bits_profile_and_failures) {
    const std::string source = write("s.jpg", fixtures::encode_jpeg(64, 48, fixtures::solid_rgb(64, 48, 90, 90, 90)));
    const std::string out = dir.file("wide.tif");
    pix::colour_profile srgb = pix::open_srgb_profile();
    ASSERT_TRUE(pix::convert_image_file(source, out, 32, 32, 2, 118, true, true, true, srgb));
    // libtiff is used directly to see the samples, width and profile as stored, not as the reader
    // would convert them.
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t bits = 0;
    std::uint32_t width = 0, icc_length = 0;
    // libtiff keeps ownership of the profile data, so the pointer must not be freed or used after
    // TIFFClose. Only the return value is tested.
    void* icc = nullptr;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &icc), 1);
    bytes strip(std::size_t(TIFFStripSize(tif)));
    TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(tif);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(width, 32u);
    int nonzero_low = 0;
    // Looks at the first byte of each pair, the low one on a little-endian host: a 90 widened to
    // 0x5A00 lies in memory as 00 5A.
    for (std::size_t i = 0; i < strip.size(); i += 2) nonzero_low += strip[i] != 0;
    EXPECT_EQ(nonzero_low, 0) << "every 16-bit sample has a zero low byte";

    // A source that cannot be read must not leave an output file behind.
    EXPECT_FALSE(pix::convert_image_file(dir.file("missing.jpg"), dir.file("x.jpg"), 10, 10, 0, 72, true, false, false, nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.jpg")));
    write("broken.jpg", bytes(50, 7));
    EXPECT_FALSE(pix::convert_image_file(dir.file("broken.jpg"), dir.file("y.jpg"), 10, 10, 0, 72, false, false, false, nullptr));
    EXPECT_FALSE(pix::convert_image_file(source, dir.file("z.jpg"), 0, 10, 0, 72, true, false, false, nullptr));
    EXPECT_FALSE(pix::convert_image_file(source, dir.file("no/folder/z.jpg"), 10, 10, 0, 72, true, false, false, nullptr))
        << "the write's failure is returned";
    EXPECT_FALSE(pix::convert_image_file(source, dir.file("z.bmp"), 10, 10, 0, 72, true, false, false, nullptr));
    // The conversion only borrows the profile, so the caller closes it once the last use is over.
    pix::close_profile(srgb);
}

}  // namespace
