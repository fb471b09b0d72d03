/*
 * Builds PNG files in memory with libpng, writes them to disk and checks what the pix reader and
 * writer make of them. Each layout must decode to four bytes per pixel (format 5), while the info
 * reader is asked separately about the same file. Further tests cover a preallocated output
 * bitmap, colour management, a write-then-read trip per pixel format, and damaged input. Cases sit
 * in tables whose name or format is streamed into failures, and successive rows overwrite the same
 * file name.
 */
#include "pix/png.h"

#include "fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using fixtures::bytes;

class png_files : public fixtures::file_test {};

// Every PNG arrives as RGBA 8: the first two pixels of each decoded picture are compared.
TEST_F(png_files, every_layout_arrives_as_rgba) {
    auto none = [](png_structp, png_infop) {};
    png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
    // One alpha for two palette entries: tRNS may be shorter than the palette, and entries past
    // its end are opaque. So index 0 decodes with alpha 100 and index 1 with 255.
    png_byte alphas[1] = {100};
    auto with_palette = [&](png_structp p, png_infop i) {
        png_set_PLTE(p, i, palette, 2);
        png_set_tRNS(p, i, alphas, 1, nullptr);
    };
    png_color_16 grey_key{};
    // The grey level that tRNS marks transparent: the sample 7 decodes with alpha 0, its neighbour
    // 9 with 255.
    grey_key.gray = 7;
    auto with_grey_key = [&](png_structp p, png_infop i) { png_set_tRNS(p, i, nullptr, 0, &grey_key); };
    struct row {
        const char* name;
        bytes file;
        bytes first_two_pixels;
        int info_format;
    };
    // Samples are given as PNG packs them. 0x40 is 01 000000 in bits, so the 1-bit row holds a
    // black pixel, then a white one. 16-bit samples are big-endian and keep their high byte: 0x12,
    // 0x34 becomes 0x12.
    const row table[] = {
        {"1-bit grey", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x40}, none), {0, 0, 0, 255, 255, 255, 255, 255}, 5},
        {"palette with tRNS", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, with_palette),
         {255, 0, 0, 100, 0, 0, 255, 255}, 5},
        {"grey with tRNS key", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 9}, with_grey_key),
         {7, 7, 7, 0, 9, 9, 9, 255}, 5},
        {"grey alpha", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {5, 6, 7, 8}, none), {5, 5, 5, 6, 7, 7, 7, 8}, 5},
        {"RGB without tRNS", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, none),
         {1, 2, 3, 255, 4, 5, 6, 255}, 5},
        {"RGBA", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, none), {1, 2, 3, 4, 5, 6, 7, 8}, 5},
        {"16-bit RGB", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 1, 2, 3, 4, 5, 6}, none),
         {0x12, 0x56, 0x9A, 255, 1, 3, 5, 255}, 10},
        {"16-bit grey", fixtures::encode_png(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD, 0x01, 0x02}, none),
         {0xAB, 0xAB, 0xAB, 255, 1, 1, 1, 255}, 5},
    };
    for (const row& r : table) {
        const std::string path = write("t.png", r.file);
        pix::read_image_options o;
        ASSERT_TRUE(pix::read_png(path, o)) << r.name;
        ASSERT_EQ(o.bitmap.format, 5) << r.name;
        EXPECT_EQ(bytes(o.bitmap.data, o.bitmap.data + 8), r.first_two_pixels) << r.name;
        pix::image_info info;
        ASSERT_TRUE(pix::read_png_info(path, info)) << r.name;
        EXPECT_EQ(info.width, 2);
        EXPECT_EQ(info.height, 1);
        // This describes the file, not the decoded bitmap: 16-bit RGB reports 10 although it was
        // decoded to 5, whereas 16-bit grey reports 5.
        EXPECT_EQ(info.pixel_format, r.info_format) << r.name;
    }
}

TEST_F(png_files, interlaced_and_reused_output) {
    const bytes rgb = fixtures::make_rgb(13, 11, [](int x, int y, int c) { return x * 19 + y * 7 + c; });
    const std::string path = write("i.png", fixtures::encode_png(13, 11, PNG_COLOR_TYPE_RGB, 8, rgb, [](png_structp, png_infop) {}, true));
    pix::read_image_options o;
    // The arguments are width, format, height. All three must match the file for the buffer to be
    // kept.
    o.bitmap.allocate(13, 5, 11);
    const std::uint8_t* own = o.bitmap.data;
    ASSERT_TRUE(pix::read_png(path, o));
    EXPECT_EQ(o.bitmap.data, own) << "a bitmap of the right size and format is filled in place";
    // Green alone is compared, across two strides: pixel (2, 1) is byte 9 of its RGBA row and byte
    // (13 + 2) * 3 + 1 = 46 of the RGB source.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(o.bitmap.row(y)[x * 4 + 1], rgb[(y * 13 + x) * 3 + 1]) << x << "," << y;
}

// Colour description roads: iCCP, gAMA (with sRGB primaries), and grey pictures left alone.
TEST_F(png_files, colour_descriptions) {
    const bytes linear = fixtures::linear_rgb_profile();
    auto with_iccp = [&](png_structp p, png_infop i) {
        png_set_iCCP(p, i, "linear", 0, linear.data(), png_uint_32(linear.size()));
    };
    auto with_linear_gamma = [](png_structp p, png_infop i) { png_set_gAMA(p, i, 1.0); };
    auto with_srgb = [](png_structp p, png_infop i) { png_set_sRGB(p, i, 1); };
    const bytes grey_rgb = fixtures::solid_rgb(4, 4, 128, 128, 128);
    const bytes grey_plane(16, 128);
    struct row { const char* name; bytes file; bool manage; int low, high; };
    // Linear 128 is 0.502 of full scale, which the sRGB curve encodes as about 0.737, or 188;
    // hence the range 185 to 191. Rows that must stay unconverted expect 128 give or take a
    // little.
    const row table[] = {
        {"iCCP off", fixtures::encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, grey_rgb, with_iccp), false, 127, 129},
        {"iCCP on", fixtures::encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, grey_rgb, with_iccp), true, 185, 191},
        {"gAMA 1.0 on", fixtures::encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, grey_rgb, with_linear_gamma), true, 185, 191},
        {"sRGB on", fixtures::encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, grey_rgb, with_srgb), true, 126, 130},
        {"grey gAMA 1.0 on", fixtures::encode_png(4, 4, PNG_COLOR_TYPE_GRAY, 8, grey_plane, with_linear_gamma), true, 127, 129},
        {"no description on", fixtures::encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, grey_rgb), true, 127, 129},
    };
    for (const row& r : table) {
        pix::read_image_options o;
        o.colour_manage = r.manage;
        ASSERT_TRUE(pix::read_png(write("c.png", r.file), o)) << r.name;
        EXPECT_GE(o.bitmap.data[0], r.low) << r.name;
        EXPECT_LE(o.bitmap.data[0], r.high) << r.name;
        EXPECT_EQ(o.bitmap.data[3], 255) << r.name;
    }
}

TEST_F(png_files, write_and_read_back_every_format) {
    struct row { int format; bytes pixel; bytes rgba; };
    const row table[] = {
        {2, {77}, {77, 77, 77, 255}},
        {3, {1, 2, 3}, {1, 2, 3, 255}},
        {5, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {9, {0xCD, 0xAB}, {0xAB, 0xAB, 0xAB, 255}},  // little-endian 0xABCD: the high byte survives
        {10, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {0x12, 0x56, 0x9A, 255}},
    };
    for (const row& r : table) {
        for (int compression : {0, 2}) {
            pix::write_image_options w;
            w.png_compression = compression;
            w.bitmap.allocate(64, r.format, 32);
            // Steps through the whole buffer by pixel size, which relies on rows following one
            // another without padding.
            for (std::int64_t i = 0; i < w.bitmap.size; i += w.bitmap.pixel_bytes)
                std::copy(r.pixel.begin(), r.pixel.end(), w.bitmap.data + i);
            const std::string path = dir.file("w.png");
            ASSERT_TRUE(pix::write_png(w, path)) << r.format;
            const std::size_t file_size = fixtures::read_file(path).size();
            // Stored rows also carry a filter byte each, plus the chunk headers, so the file must
            // exceed the bitmap.
            if (compression == 0) EXPECT_GT(file_size, std::size_t(w.bitmap.size)) << "level 0 stores the rows";
            else EXPECT_LT(file_size, std::size_t(w.bitmap.size) / 10) << "level 9 squeezes a flat picture";
            pix::read_image_options o;
            ASSERT_TRUE(pix::read_png(path, o));
            EXPECT_EQ(o.bitmap.width, 64);
            EXPECT_EQ(o.bitmap.height, 32);
            // The last pixel is checked because it is wrong if rows are cut short or drift.
            EXPECT_EQ(bytes(o.bitmap.data + o.bitmap.size - 4, o.bitmap.data + o.bitmap.size), r.rgba) << r.format;
        }
    }
    pix::write_image_options bgr;
    // Format 4 is absent from the table above; the writer must refuse it.
    bgr.bitmap.allocate(2, 4, 2);
    EXPECT_FALSE(pix::write_png(bgr, dir.file("bgr.png")));
    pix::write_image_options ok;
    // Format 3 is written successfully above, so only the missing folder can cause this failure.
    ok.bitmap.allocate(2, 3, 2);
    EXPECT_FALSE(pix::write_png(ok, dir.file("no/folder/x.png")));
}

TEST_F(png_files, damaged_files) {
    const bytes good = fixtures::encode_png(32, 32, PNG_COLOR_TYPE_RGB, 8, fixtures::make_rgb(32, 32, [](int x, int y, int c) {
        return (x * 7919 + y * 104729 + c * 31) % 251;
    }));
    bytes bad_crc = good;
    // The CRC follows 8 signature bytes, 4 of length, 4 of type and 13 of data: 8 + 4 + 4 + 13 =
    // 29.
    bad_crc[29] ^= 0xFF;  // the IHDR CRC
    bytes huge = good;
    // IHDR width and height (bytes 16-23) set to 0x00FFFFFF each, CRC fixed up.
    for (int i : {17, 18, 19, 21, 22, 23}) huge[std::size_t(i)] = 0xFF;
    // Covers the chunk type and data, 4 + 13 = 17 bytes from offset 12. It must be computed after
    // the size is patched, otherwise this row would fail on its CRC like the one before and never
    // test the size.
    const std::uint32_t crc = std::uint32_t(::crc32(0, huge.data() + 12, 17));
    // PNG stores the CRC high byte first.
    for (int i = 0; i < 4; ++i) huge[std::size_t(29 + i)] = std::uint8_t(crc >> (24 - 8 * i));
    struct row { const char* name; bytes data; bool reads; };
    const row table[] = {
        {"empty", {}, false},
        {"signature only", bytes(good.begin(), good.begin() + 8), false},
        {"not a PNG", bytes(100, 0x42), false},
        {"truncated", bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), false},
        {"bad IHDR CRC", bad_crc, false},
        {"16M x 16M", huge, false},
    };
    for (const row& r : table) {
        const std::string path = write("bad.png", r.data);
        pix::read_image_options o;
        EXPECT_EQ(pix::read_png(path, o), r.reads) << r.name;
        pix::image_info info;
        // The result is ignored, since a damaged file may still have a readable header; the call
        // only has to return.
        pix::read_png_info(path, info);
    }
    pix::read_image_options o;
    EXPECT_FALSE(pix::read_png(dir.file("missing.png"), o));
}

}  // namespace
