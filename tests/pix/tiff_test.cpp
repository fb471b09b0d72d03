#include "pix/tiff.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using fixtures::bytes;
using fixtures::tiff_page;

double clamp_unit(double v) { return std::clamp(v, 0.0, 1.0); }

std::uint32_t float_bits(float f) {
    std::uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    return w;
}

float float_of(std::uint32_t w) {
    float f = 0;
    std::memcpy(&f, &w, 4);
    return f;
}

// The IEEE 754 half of a value that one is exact for: zero, or a normal number of at most 11
// significant bits.
std::uint32_t half_bits(double v) {
    if (v == 0) return 0;
    const std::uint32_t f = float_bits(float(v));
    const std::uint32_t exponent = ((f >> 23) & 0xFF) - 127 + 15;
    return (f >> 16 & 0x8000) | exponent << 10 | (f >> 13 & 0x3FF);
}

// The value of a half that is zero or normal, as `half_bits` makes them.
double half_of(std::uint32_t w) {
    if ((w & 0x7FFF) == 0) return 0;
    const double v = std::ldexp(1 + double(w & 0x3FF) / 1024, int(w >> 10 & 0x1F) - 15);
    return w & 0x8000 ? -v : v;
}

TEST(tiff, page_target) {
    const std::pair<int, int> table[] = {{0, 0},       {1, 32},      {32, 32},     {33, 64},     {65, 72},
                                         {97, 128},    {144, 128},   {200, 192},   {272, 256},   {512, 512},
                                         {528, 512},   {529, 1024},  {1552, 1536}, {2832, 2816}, {2833, 0}};
    for (auto [requested, target] : table) EXPECT_EQ(pix::tiff_page_target(requested), target) << requested;
    EXPECT_EQ(pix::tiff_bits_per_sample(2), 8);
    EXPECT_EQ(pix::tiff_bits_per_sample(8), 8);
    EXPECT_EQ(pix::tiff_bits_per_sample(10), 16);
    EXPECT_EQ(pix::tiff_bits_per_sample(11), 0);
}

class tiff_files : public ::testing::Test {
protected:
    fixtures::temp_dir dir;
};

// Accepted variants decode to RGBA; the rest are refused by both readers.
TEST_F(tiff_files, accepted_variants) {
    auto page = [](auto change) {
        tiff_page p;
        change(p);
        return p;
    };
    struct row { const char* name; tiff_page page; bool accepted; bytes first_pixel; int info_format; };
    const row table[] = {
        {"RGB one strip", page([](tiff_page&) {}), true, {10, 20, 30, 255}, 3},
        {"RGB strips of 3 rows", page([](tiff_page& p) { p.rows_per_strip = 3; }), true, {10, 20, 30, 255}, 3},
        {"LZW", page([](tiff_page& p) { p.compression = COMPRESSION_LZW; p.rows_per_strip = 2; }), true, {10, 20, 30, 255}, 3},
        {"deflate", page([](tiff_page& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; }), true, {10, 20, 30, 255}, 3},
        // libtiff's RGBA interface premultiplies unassociated alpha: 51 x 200 / 255 = 40.
        {"RGBA", page([](tiff_page& p) { p.samples = 4; p.fill = {255, 0, 51, 200}; }), true, {200, 0, 40, 200}, 5},
        {"grey", page([](tiff_page& p) { p.samples = 1; p.photometric = PHOTOMETRIC_MINISBLACK; p.fill = {77}; }), true, {77, 77, 77, 255}, 2},
        {"16-bit RGB", page([](tiff_page& p) { p.bits = 16; p.fill = {0x1234, 0x5678, 0x9ABC}; }), true, {0x12, 0x56, 0x9A, 255}, 10},
        {"16-bit grey", page([](tiff_page& p) { p.bits = 16; p.samples = 1; p.photometric = PHOTOMETRIC_MINISBLACK; p.fill = {0xAB00}; }),
         true, {0xAB, 0xAB, 0xAB, 255}, 5},
        {"planar", page([](tiff_page& p) { p.planar = PLANARCONFIG_SEPARATE; }), false, {}, 0},
        {"32-bit", page([](tiff_page& p) { p.bits = 32; }), false, {}, 0},
        {"two samples", page([](tiff_page& p) { p.samples = 2; p.photometric = PHOTOMETRIC_MINISBLACK; }), false, {}, 0},
        {"CMYK", page([](tiff_page& p) { p.samples = 4; p.photometric = PHOTOMETRIC_SEPARATED; }), false, {}, 0},
    };
    for (const row& r : table) {
        const std::string path = dir.file("v.tif");
        fixtures::write_tiff_pages(path, {r.page});
        pix::read_image_options o;
        o.requested_size = 0;
        EXPECT_EQ(pix::read_tiff(path, o), r.accepted) << r.name;
        pix::image_info info;
        EXPECT_EQ(pix::read_tiff_info(path, info), r.accepted) << r.name;
        if (!r.accepted) continue;
        ASSERT_EQ(o.bitmap.format, 5) << r.name;
        EXPECT_EQ(o.bitmap.width, 8);
        EXPECT_EQ(bytes(o.bitmap.data, o.bitmap.data + 4), r.first_pixel) << r.name;
        EXPECT_EQ(bytes(o.bitmap.data + o.bitmap.size - 4, o.bitmap.data + o.bitmap.size), r.first_pixel) << r.name;
        EXPECT_EQ(info.pixel_format, r.info_format) << r.name;
        EXPECT_EQ(info.width, 8);
    }
}

// Rows come out of libtiff a strip or a tile at a time; every pixel must land in its place, edge
// tiles and short last strips included.
TEST_F(tiff_files, strips_and_tiles_place_every_pixel) {
    auto value = [](std::uint32_t x, std::uint32_t y, int c) { return std::uint16_t((x * 3 + y * 17 + std::uint32_t(c) * 91) & 0xFF); };
    struct row { const char* name; std::uint32_t rows_per_strip, tile; };
    const row table[] = {{"one strip", 0, 0}, {"strips of 4", 4, 0}, {"one row per strip", 1, 0}, {"16 x 16 tiles", 0, 16}};
    for (const row& r : table) {
        tiff_page p;
        p.width = 37;
        p.height = 21;
        p.rows_per_strip = r.rows_per_strip;
        p.tile = r.tile;
        p.value = value;
        const std::string path = dir.file("p.tif");
        fixtures::write_tiff_pages(path, {p});
        pix::read_image_options o;
        o.requested_size = 0;
        ASSERT_TRUE(pix::read_tiff(path, o)) << r.name;
        ASSERT_EQ(o.bitmap.width, 37) << r.name;
        ASSERT_EQ(o.bitmap.height, 21) << r.name;
        int wrong = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                for (int c = 0; c < 3; ++c) wrong += o.bitmap.row(y)[x * 4 + c] != value(std::uint32_t(x), std::uint32_t(y), c);
        EXPECT_EQ(wrong, 0) << r.name;
    }
}

// A page on its side read at full size, its strips gathered into bands before they are turned, is
// the upright page turned by a plain loop: bands cut short by the page's end and by a last strip
// shorter than the others, strips of one row, and strips higher than a band. Every orientation of
// every kind of 8-bit page is compared byte for byte with libtiff's own RGBA reading of the page
// stored upright, turned: grey, RGB, and alpha of each kind a file may say it is (every pair of
// level and alpha where it is not yet multiplied in), at widths that end a block of columns short.
TEST_F(tiff_files, a_turned_strip_page_is_the_upright_page_turned) {
    using sample_value = std::uint16_t (*)(std::uint32_t x, std::uint32_t y, int c);
    struct kind {
        const char* name;
        std::uint32_t width, height;
        std::uint16_t samples, photometric, compression;
        int alpha_kind;
        sample_value value;
        bool shows_values;  // whether the upright page shows the samples as stored
    };
    const sample_value mixed = [](std::uint32_t x, std::uint32_t y, int c) {
        return std::uint16_t((x * 7 + y * 13 + std::uint32_t(c) * 101) % 251);
    };
    // Level x with alpha y: all 65536 pairs.
    const sample_value pairs = [](std::uint32_t x, std::uint32_t y, int c) { return std::uint16_t(c < 3 ? x : y); };
    const kind kinds[] = {
        {"RGB, deflate", 37, 601, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, -1, mixed, true},
        {"RGB, uncompressed", 45, 300, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, -1, mixed, true},
        // Turned, a picture this large is written in whole cache lines past the caches; its rows
        // are not a whole number of four-pixel groups.
        {"RGB, uncompressed, large", 2053, 2064, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, -1, mixed, true},
        {"RGB, one column", 1, 300, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, -1, mixed, true},
        {"grey, LZW", 21, 300, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, -1, mixed, true},
        {"alpha not yet multiplied in", 256, 256, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, EXTRASAMPLE_UNASSALPHA, pairs, false},
        {"alpha multiplied in", 35, 300, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_ASSOCALPHA, mixed, true},
        {"a fourth sample said to be nothing", 35, 300, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_UNSPECIFIED,
         mixed, true},
        {"a fourth sample not said to be anything", 35, 300, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, -1, mixed,
         true},
    };
    const std::vector<std::uint32_t> every_layout = {1, 7, 64, 300, 0};
    // A large page only in strips whose bands fill whole cache lines of its turned rows: each
    // layout costs seconds.
    const std::vector<std::uint32_t> large_layouts = {64};
    for (const kind& k : kinds) {
        for (const std::uint32_t rows_per_strip : k.width * k.height > (1u << 22) ? large_layouts : every_layout) {
            const std::string trace = std::string(k.name) + ", strips of " + std::to_string(rows_per_strip);
            tiff_page p;
            p.width = k.width;
            p.height = k.height;
            p.samples = k.samples;
            p.photometric = k.photometric;
            p.compression = k.compression;
            p.alpha_kind = k.alpha_kind;
            p.rows_per_strip = rows_per_strip;
            p.value = k.value;
            // libtiff's RGBA words of the page stored upright, top row first, as bytes.
            const std::string path = dir.file("turned.tif");
            fixtures::write_tiff_pages(path, {p});
            const std::uint32_t width = k.width, height = k.height;
            std::vector<std::uint32_t> words(std::size_t(width) * height);
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr) << trace;
            const int read = TIFFReadRGBAImageOriented(tif, width, height, words.data(), ORIENTATION_TOPLEFT, 1);
            TIFFClose(tif);
            ASSERT_EQ(read, 1) << trace;
            std::vector<std::uint8_t> upright(words.size() * 4);
            for (std::size_t i = 0; i < words.size(); ++i) {
                upright[i * 4] = std::uint8_t(TIFFGetR(words[i]));
                upright[i * 4 + 1] = std::uint8_t(TIFFGetG(words[i]));
                upright[i * 4 + 2] = std::uint8_t(TIFFGetB(words[i]));
                upright[i * 4 + 3] = std::uint8_t(TIFFGetA(words[i]));
            }
            if (k.shows_values) {
                int wrong = 0;
                for (std::uint32_t y = 0; y < height; ++y)
                    for (std::uint32_t x = 0; x < width; ++x)
                        for (int c = 0; c < 4; ++c) {
                            const int sample = k.samples == 1 ? 0 : c;
                            const int stored = c < 3 || k.samples == 4 ? k.value(x, y, sample) : 255;
                            wrong += upright[(y * width + x) * 4 + std::uint32_t(c)] != stored;
                        }
                ASSERT_EQ(wrong, 0) << trace << ": the upright page as stored";
            }
            for (int orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(trace + ", orientation " + std::to_string(orientation));
                p.orientation = std::uint16_t(orientation);
                fixtures::write_tiff_pages(path, {p});
                pix::read_image_options o;
                o.requested_size = 0;
                o.colour_manage = false;
                ASSERT_TRUE(pix::read_tiff(path, o));
                const pix::bitmap& b = o.bitmap;
                ASSERT_EQ(b.format, 5);
                const bool swap = orientation >= 5;
                ASSERT_EQ(b.width, int(swap ? height : width));
                ASSERT_EQ(b.height, int(swap ? width : height));
                std::vector<std::uint8_t> expected(upright.size());
                for (std::uint32_t y = 0; y < height; ++y)
                    for (std::uint32_t x = 0; x < width; ++x) {
                        const std::uint32_t right = width - 1 - x, bottom = height - 1 - y;
                        std::uint32_t tx = x, ty = y;
                        switch (orientation) {
                            case 2: tx = right; break;
                            case 3: tx = right, ty = bottom; break;
                            case 4: ty = bottom; break;
                            case 5: tx = y, ty = x; break;
                            case 6: tx = bottom, ty = x; break;
                            case 7: tx = bottom, ty = right; break;
                            case 8: tx = y, ty = right; break;
                            default: break;
                        }
                        const std::size_t target_width = swap ? height : width;
                        std::memcpy(&expected[(ty * target_width + tx) * 4], &upright[(std::size_t(y) * width + x) * 4], 4);
                    }
                EXPECT_TRUE(std::vector<std::uint8_t>(b.data, b.data + b.size) == expected);
            }
        }
    }
}

TEST_F(tiff_files, pyramid_page_choice) {
    auto pyramid = [](std::vector<std::uint32_t> heights, std::uint32_t tile) {
        std::vector<tiff_page> pages;
        for (std::size_t i = 0; i < heights.size(); ++i) {
            tiff_page p;
            p.width = 16;
            p.height = heights[i];
            p.tile = tile;
            p.compression = COMPRESSION_ADOBE_DEFLATE;
            p.fill = {std::uint16_t(i * 40), 0, 0};
            pages.push_back(p);
        }
        return pages;
    };
    struct row { const char* name; std::vector<tiff_page> pages; int requested; int height; };
    const row table[] = {
        {"five tiled pages at 200", pyramid({3000, 1500, 750, 375, 187}, 16), 200, 375},
        {"five tiled pages at 100", pyramid({3000, 1500, 750, 375, 187}, 16), 100, 187},
        {"five tiled pages at 0", pyramid({3000, 1500, 750, 375, 187}, 16), 0, 3000},
        {"five tiled pages above the table", pyramid({3000, 1500, 750, 375, 187}, 16), 3000, 3000},
        {"two tiled pages at 200", pyramid({3000, 1500}, 16), 200, 1500},
        {"first page low enough", pyramid({150, 75}, 16), 200, 150},
        {"single-strip pages at 200", pyramid({3000, 1500, 750, 375, 187}, 0), 200, 375},
    };
    for (const row& r : table) {
        const std::string path = dir.file("pyramid.tif");
        fixtures::write_tiff_pages(path, r.pages);
        pix::read_image_options o;
        o.requested_size = r.requested;
        ASSERT_TRUE(pix::read_tiff(path, o)) << r.name;
        EXPECT_EQ(o.bitmap.height, r.height) << r.name;
        pix::image_info info;
        ASSERT_TRUE(pix::read_tiff_info(path, info));
        EXPECT_EQ(info.height, 3000 == r.pages[0].height ? 3000 : int(r.pages[0].height)) << "information is the first page's";
    }
}

// Every layout a page may be stored in is reduced alike: each pixel of a small request the mean of
// its block of the page, whichever road the layout takes. Alternating columns and rows tell a mean
// from a pick of every n-th pixel. libtiff hands an uncompressed page in one strip over as strips
// of about 8 KB, of one row each when a row passes 4 KB, so most "one uncompressed strip" rows
// below are one-row strips for the reader.
TEST_F(tiff_files, every_layout_is_reduced_to_its_box_average) {
    // 1401 x 122 asked for at 40: blocks of 3, the last column and row of blocks narrower. Rows
    // of 8-bit RGB pass 4 KB.
    const std::uint32_t width = 1401, height = 122;
    const int requested = 40, factor = 3, out_width = 467, out_height = 41;
    // An 8-bit level per channel: red alternates by column, green by row, blue a checkerboard.
    auto level = [](std::uint32_t x, std::uint32_t y, int c) -> std::uint16_t {
        if (c == 0) return x % 2 ? 240 : 20;
        if (c == 1) return y % 2 ? 230 : 10;
        return (x + y) % 2 ? 200 + (x * 7 + y * 3) % 40 : 30;
    };
    struct row {
        const char* name;
        std::uint16_t bits, samples;
        std::uint32_t rows_per_strip, tile;
        std::uint16_t compression;
    };
    const std::uint32_t all = 0;
    const row table[] = {
        {"8-bit RGB, one uncompressed strip", 8, 3, all, 0, COMPRESSION_NONE},
        {"16-bit RGB, one uncompressed strip", 16, 3, all, 0, COMPRESSION_NONE},
        {"8-bit RGB, one LZW strip", 8, 3, all, 0, COMPRESSION_LZW},
        {"16-bit RGB, one deflate strip", 16, 3, all, 0, COMPRESSION_ADOBE_DEFLATE},
        {"8-bit RGB, uncompressed strips of 1", 8, 3, 1, 0, COMPRESSION_NONE},
        {"16-bit RGB, uncompressed strips of 1", 16, 3, 1, 0, COMPRESSION_NONE},
        {"8-bit RGB, deflate strips of 1", 8, 3, 1, 0, COMPRESSION_ADOBE_DEFLATE},
        {"16-bit RGB, LZW strips of 1", 16, 3, 1, 0, COMPRESSION_LZW},
        {"8-bit RGB, uncompressed strips of 2", 8, 3, 2, 0, COMPRESSION_NONE},
        {"16-bit RGB, LZW strips of 2", 16, 3, 2, 0, COMPRESSION_LZW},
        {"8-bit grey, uncompressed strips of 1", 8, 1, 1, 0, COMPRESSION_NONE},
        {"16-bit grey, deflate strips of 1", 16, 1, 1, 0, COMPRESSION_ADOBE_DEFLATE},
        {"16-bit grey, one uncompressed strip", 16, 1, all, 0, COMPRESSION_NONE},
        // Opaque RGBA, which libtiff makes RGBA strip by strip.
        {"8-bit RGBA, uncompressed strips of 1", 8, 4, 1, 0, COMPRESSION_NONE},
        {"16-bit RGBA, one uncompressed strip", 16, 4, all, 0, COMPRESSION_NONE},
        {"8-bit RGB, uncompressed tiles of 64", 8, 3, 0, 64, COMPRESSION_NONE},
        {"16-bit RGB, deflate tiles of 64", 16, 3, 0, 64, COMPRESSION_ADOBE_DEFLATE},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        tiff_page p;
        p.width = width;
        p.height = height;
        p.bits = r.bits;
        p.samples = r.samples;
        p.photometric = r.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        p.rows_per_strip = r.rows_per_strip;
        p.tile = r.tile;
        p.compression = r.compression;
        // 16 bits: the level in the high byte and a varying low byte, which the mean must carry.
        const bool wide = r.bits == 16;
        p.value = [&](std::uint32_t x, std::uint32_t y, int c) {
            if (c == 3) return std::uint16_t(wide ? 65535 : 255);
            const std::uint16_t v = level(x, y, r.samples == 1 ? 2 : c);
            return wide ? std::uint16_t(v * 257 + (x * 5 + y * 11 + std::uint32_t(c)) % 7 * 18) : v;
        };
        const std::string path = dir.file("layout.tif");
        fixtures::write_tiff_pages(path, {p});
        pix::read_image_options o;
        o.requested_size = requested;
        ASSERT_TRUE(pix::read_tiff(path, o));
        ASSERT_EQ(o.bitmap.format, 5);
        EXPECT_EQ(o.bitmap.width, out_width);
        EXPECT_EQ(o.bitmap.height, out_height);
        // Each pixel against the exact mean of its block as written, in 8-bit levels, within one
        // (libtiff's RGBA reading rounds 16-bit samples to 8 bits before they are summed).
        int wrong = 0;
        double worst = 0;
        const int scale = wide ? 257 : 1;
        for (int y = 0; y < std::min(o.bitmap.height, out_height); ++y)
            for (int x = 0; x < std::min(o.bitmap.width, out_width); ++x) {
                const std::uint32_t x0 = std::uint32_t(x * factor), y0 = std::uint32_t(y * factor);
                const std::uint32_t x1 = std::min(width, x0 + factor), y1 = std::min(height, y0 + factor);
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (std::uint32_t v = y0; v < y1; ++v)
                        for (std::uint32_t u = x0; u < x1; ++u) sum += p.value(u, v, r.samples == 1 ? 0 : c);
                    const double mean = sum / double((x1 - x0) * (y1 - y0)) / scale;
                    const double off = std::abs(o.bitmap.row(y)[x * 4 + c] - mean);
                    worst = std::max(worst, off);
                    wrong += off > 1.0;
                }
                wrong += o.bitmap.row(y)[x * 4 + 3] != 255;
            }
        EXPECT_EQ(wrong, 0) << "the worst pixel is " << worst << " levels off";
    }
}

// Every kind of sample libtiff hands over is shown as the file's own values, full size and reduced
// alike, in strips and in tiles cut by the page's right and bottom edges; a kind that is not shown
// is refused at both sizes. Signed samples stand for their range from its least (black) to its
// greatest (white), floating-point ones for 0 (black) to 1 (white), beyond which they are clipped.
// The mean difference of each row is printed.
TEST_F(tiff_files, every_sample_kind_is_shown_as_the_files_values) {
    // Tiles of 64 leave a last column of tiles 44 wide and a last row 36 high; asked for at 30,
    // blocks of 3, the last row of blocks one high.
    const std::uint32_t width = 300, height = 100;
    const int requested = 30, factor = 3, reduced_width = 100, reduced_height = 34;
    // A level of each sample, a little past both ends of 0 ... 1: gradients across and down, and a
    // checker over a gentle gradient, so that a misplaced or misread sample shows.
    auto level = [](std::uint32_t x, std::uint32_t y, int c) {
        const double across = double(x) / (width - 1), down = double(y) / (height - 1);
        const double v = c == 0 ? across : c == 1 ? 1 - down : ((x / 5 + y / 3) % 2 ? 0.8 : 0.2) + across * 0.1;
        return v * 1.1 - 0.05;
    };
    struct kind {
        const char* name;
        std::uint16_t bits, format;
        std::uint32_t (*stored)(double level);  // the bits the file holds for a level
        double (*shown)(std::uint32_t word);    // what they stand for in 8-bit levels; null: refused
    };
    const kind kinds[] = {
        {"8-bit unsigned", 8, SAMPLEFORMAT_UINT, [](double l) { return std::uint32_t(std::lround(clamp_unit(l) * 255)); },
         [](std::uint32_t w) { return double(w); }},
        {"16-bit unsigned", 16, SAMPLEFORMAT_UINT, [](double l) { return std::uint32_t(std::lround(clamp_unit(l) * 65535)); },
         [](std::uint32_t w) { return double(w) / 257; }},
        {"8-bit signed", 8, SAMPLEFORMAT_INT,
         [](double l) { return std::uint32_t(std::uint8_t(std::lround(clamp_unit(l) * 255) - 128)); },
         [](std::uint32_t w) { return double(std::int8_t(w)) + 128; }},
        {"16-bit signed", 16, SAMPLEFORMAT_INT,
         [](double l) { return std::uint32_t(std::uint16_t(std::lround(clamp_unit(l) * 65535) - 32768)); },
         [](std::uint32_t w) { return (double(std::int16_t(w)) + 32768) / 257; }},
        {"16-bit float", 16, SAMPLEFORMAT_IEEEFP, [](double l) { return half_bits(double(std::lround(l * 1024)) / 1024); },
         [](std::uint32_t w) { return clamp_unit(half_of(w)) * 255; }},
        {"32-bit float", 32, SAMPLEFORMAT_IEEEFP, [](double l) { return float_bits(float(l)); },
         [](std::uint32_t w) { return clamp_unit(double(float_of(w))) * 255; }},
        {"32-bit unsigned", 32, SAMPLEFORMAT_UINT, [](double l) { return std::uint32_t(clamp_unit(l) * 4294967295.0); }, nullptr},
        {"32-bit signed", 32, SAMPLEFORMAT_INT,
         [](double l) { return std::uint32_t(std::int64_t(clamp_unit(l) * 4294967295.0) - 2147483648LL); }, nullptr},
    };
    struct layout { const char* name; std::uint32_t rows_per_strip, tile; std::uint16_t compression; };
    const layout layouts[] = {
        {"one strip", 0, 0, COMPRESSION_NONE},
        {"strips of 16", 16, 0, COMPRESSION_ADOBE_DEFLATE},
        {"tiles of 64", 0, 64, COMPRESSION_LZW},
    };
    std::printf("%-16s %-5s %-13s %9s %9s\n", "samples", "", "layout", "full", "reduced");
    for (const kind& k : kinds)
        for (const std::uint16_t samples : {1, 3})
            for (const layout& l : layouts) {
                const std::string name = std::string(k.name) + (samples == 1 ? " grey, " : " RGB, ") + l.name;
                SCOPED_TRACE(name);
                tiff_page p;
                p.width = width;
                p.height = height;
                p.bits = k.bits;
                p.sample_format = k.format;
                p.samples = samples;
                p.photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
                p.rows_per_strip = l.rows_per_strip;
                p.tile = l.tile;
                p.compression = l.compression;
                // Edge tiles are padded with zero bits, which must not show.
                auto word = [&](std::uint32_t x, std::uint32_t y, int c) {
                    return x < width && y < height ? k.stored(level(x, y, samples == 1 ? 2 : c)) : 0u;
                };
                p.word = word;
                const std::string path = dir.file("kind.tif");
                fixtures::write_tiff_pages(path, {p});
                pix::image_info info;
                EXPECT_EQ(pix::read_tiff_info(path, info), k.shown != nullptr);
                // What each read shows against the file's values: the mean and the count of samples
                // more than a level off, or refused.
                std::string report[2];
                for (const int step : {1, factor}) {
                    pix::read_image_options o;
                    o.requested_size = step == 1 ? 0 : requested;
                    const bool read = pix::read_tiff(path, o);
                    std::string& said = report[step == 1 ? 0 : 1];
                    if (!k.shown) {
                        EXPECT_FALSE(read) << "at " << o.requested_size;
                        said = read ? "shown" : "refused";
                        continue;
                    }
                    EXPECT_TRUE(read) << "at " << o.requested_size;
                    if (!read) {
                        said = "refused";
                        continue;
                    }
                    const int out_width = step == 1 ? int(width) : reduced_width;
                    const int out_height = step == 1 ? int(height) : reduced_height;
                    ASSERT_EQ(o.bitmap.format, 5);
                    ASSERT_EQ(o.bitmap.width, out_width);
                    ASSERT_EQ(o.bitmap.height, out_height);
                    double total = 0, worst = 0;
                    int wrong = 0;
                    for (int y = 0; y < out_height; ++y)
                        for (int x = 0; x < out_width; ++x) {
                            const std::uint32_t x0 = std::uint32_t(x * step), y0 = std::uint32_t(y * step);
                            const std::uint32_t x1 = std::min(width, x0 + std::uint32_t(step));
                            const std::uint32_t y1 = std::min(height, y0 + std::uint32_t(step));
                            for (int c = 0; c < 3; ++c) {
                                double sum = 0;
                                for (std::uint32_t v = y0; v < y1; ++v)
                                    for (std::uint32_t u = x0; u < x1; ++u) sum += k.shown(word(u, v, samples == 1 ? 0 : c));
                                const double off = std::abs(o.bitmap.row(y)[x * 4 + c] - sum / double((x1 - x0) * (y1 - y0)));
                                total += off;
                                worst = std::max(worst, off);
                                wrong += off > 1.0;
                            }
                            wrong += o.bitmap.row(y)[x * 4 + 3] != 255;
                        }
                    const double mean = total / (double(out_width) * out_height * 3);
                    EXPECT_EQ(wrong, 0) << "at " << o.requested_size << ": " << mean << " levels off on average, "
                                        << worst << " at worst";
                    char figure[32];
                    std::snprintf(figure, sizeof figure, "%.2f", mean);
                    said = figure;
                }
                std::printf("%-16s %-5s %-13s %9s %9s\n", k.name, samples == 1 ? "grey" : "RGB", l.name,
                            report[0].c_str(), report[1].c_str());
            }
}

// A page's picture does not depend on how it is stored: in strips, in tiles cut by the page's
// right and bottom edges or in one strip, of any kind of sample, with alpha or without, it is its
// stored samples turned as its Orientation tag asks, full size and reduced (each pixel the mean of
// its block of the stored page, alpha premultiplied as libtiff's RGBA reading does it). The mean
// difference of each decode from that picture is printed, or the size it came out at when that
// is not the turned page's, or "refused".
TEST_F(tiff_files, every_layout_and_sample_kind_is_shown_turned_by_its_orientation) {
    // Tiles of 64 leave a last column of tiles 44 wide and a last row 8 high; asked for at 64,
    // blocks of 3, the last row of blocks two high.
    const std::uint32_t width = 300, height = 200;
    const int requested = 64, factor = 3;
    // Levels of red, green, blue, grey and alpha, a little past both ends of 0 ... 1 but for
    // alpha: no two of the eight turns of the page look alike in any of them.
    enum { red, green, blue, grey, alpha };
    auto level = [](std::uint32_t x, std::uint32_t y, int which) {
        const double across = double(x) / (width - 1), down = double(y) / (height - 1);
        const double checker = (x / 5 + y / 3) % 2 ? 0.8 : 0.2;
        switch (which) {
            case red: return across * 1.1 - 0.05;
            case green: return (1 - down) * 1.1 - 0.05;
            case blue: return checker + across * 0.1 - 0.05;
            case grey: return across * 0.6 + down * 0.3 + checker * 0.2 - 0.05;
            default: return 0.15 + 0.85 * double((x * 7 + y * 3) % 101) / 100;
        }
    };
    struct kind {
        const char* name;
        std::uint16_t bits, format, samples;
        std::uint32_t (*stored)(double level);  // the bits the file holds for a level
        double (*shown)(std::uint32_t word);    // what they stand for in 8-bit levels
    };
    auto uint8 = [](double l) { return std::uint32_t(std::lround(clamp_unit(l) * 255)); };
    auto uint16 = [](double l) { return std::uint32_t(std::lround(clamp_unit(l) * 65535)); };
    auto int16 = [](double l) { return std::uint32_t(std::uint16_t(std::lround(clamp_unit(l) * 65535) - 32768)); };
    auto float32 = [](double l) { return float_bits(float(l)); };
    auto shown8 = [](std::uint32_t w) { return double(w); };
    auto shown16 = [](std::uint32_t w) { return double(w) / 257; };
    auto shown_int16 = [](std::uint32_t w) { return (double(std::int16_t(w)) + 32768) / 257; };
    auto shown_float = [](std::uint32_t w) { return clamp_unit(double(float_of(w))) * 255; };
    const kind kinds[] = {
        {"8-bit RGB", 8, SAMPLEFORMAT_UINT, 3, uint8, shown8},
        {"16-bit grey", 16, SAMPLEFORMAT_UINT, 1, uint16, shown16},
        {"16-bit signed RGB", 16, SAMPLEFORMAT_INT, 3, int16, shown_int16},
        {"32-bit float RGB", 32, SAMPLEFORMAT_IEEEFP, 3, float32, shown_float},
        {"8-bit RGBA", 8, SAMPLEFORMAT_UINT, 4, uint8, shown8},
        {"16-bit signed RGBA", 16, SAMPLEFORMAT_INT, 4, int16, shown_int16},
        {"32-bit float RGBA", 32, SAMPLEFORMAT_IEEEFP, 4, float32, shown_float},
    };
    struct layout { const char* name; std::uint32_t rows_per_strip, tile; std::uint16_t compression; };
    // The one strip is compressed: libtiff hands an uncompressed one over in parts.
    const layout layouts[] = {
        {"strips", 16, 0, COMPRESSION_NONE},
        {"tiles", 0, 64, COMPRESSION_ADOBE_DEFLATE},
        {"one strip", 0, 0, COMPRESSION_LZW},
    };
    // Where pixel (x, y) of a w x h picture goes in the picture turned as `orientation` asks.
    auto turned = [](int orientation, int x, int y, int w, int h) -> std::pair<int, int> {
        switch (orientation) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {h - 1 - y, x};
            case 7: return {h - 1 - y, w - 1 - x};
            case 8: return {y, w - 1 - x};
            default: return {x, y};
        }
    };
    // The index of the first of `n` values of pixel (x, y) in a picture `w` wide.
    auto at = [](auto x, auto y, auto w, std::size_t n) {
        return (std::size_t(y) * std::size_t(w) + std::size_t(x)) * n;
    };
    auto cell = [](std::string& row, const char* format, auto value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        row += text;
    };
    // The figures, printed after any failures: a row for each orientation and kind.
    std::string rows[8][std::size(kinds)];
    int failed = 0;
    for (std::size_t kind_index = 0; kind_index < std::size(kinds); ++kind_index) {
        const kind& k = kinds[kind_index];
        const std::size_t n = k.samples;
        std::vector<std::uint32_t> words(std::size_t(width) * height * n);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < n; ++c)
                    words[at(x, y, width, n) + c] = k.stored(level(x, y, n == 1 ? grey : int(c)));
        auto word = [&](std::uint32_t x, std::uint32_t y, int c) {
            if (x >= width || y >= height) return 0u;  // edge tiles' padding, which must not show
            return words[at(x, y, width, n) + std::size_t(c)];
        };
        // The stored page as it is shown, in 8-bit levels: red, green, blue (premultiplied) and alpha.
        std::vector<double> page(std::size_t(width) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                double* p = &page[at(x, y, width, 4)];
                p[3] = n == 4 ? k.shown(word(x, y, 3)) : 255;
                for (int c = 0; c < 3; ++c) p[c] = k.shown(word(x, y, n == 1 ? 0 : c)) * p[3] / 255;
            }
        // The stored page reduced block by block from its top left, still as stored.
        auto reduce = [&](std::uint32_t step) {
            const std::uint32_t w = (width + step - 1) / step, h = (height + step - 1) / step;
            std::vector<double> out(std::size_t(w) * h * 4);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint32_t x0 = x * step, y0 = y * step;
                    const std::uint32_t x1 = std::min(width, x0 + step), y1 = std::min(height, y0 + step);
                    for (std::size_t c = 0; c < 4; ++c) {
                        double sum = 0;
                        for (std::uint32_t v = y0; v < y1; ++v)
                            for (std::uint32_t u = x0; u < x1; ++u) sum += page[at(u, v, width, 4) + c];
                        out[at(x, y, w, 4) + c] = sum / double((x1 - x0) * (y1 - y0));
                    }
                }
            return out;
        };
        const std::vector<double> full = reduce(1), reduced = reduce(factor);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            std::string& row = rows[orientation - 1][kind_index];
            cell(row, "%-4d", orientation);
            cell(row, "%-19s", k.name);
            const bool sideways = orientation >= 5;
            for (const layout& l : layouts) {
                SCOPED_TRACE(std::string(k.name) + ", " + l.name + ", orientation " + std::to_string(orientation));
                tiff_page p;
                p.width = width;
                p.height = height;
                p.bits = k.bits;
                p.sample_format = k.format;
                p.samples = k.samples;
                p.photometric = n == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
                p.rows_per_strip = l.rows_per_strip;
                p.tile = l.tile;
                p.compression = l.compression;
                p.orientation = std::uint16_t(orientation);
                p.word = word;
                const std::string path = dir.file("turned.tif");
                fixtures::write_tiff_pages(path, {p});
                pix::image_info info;
                EXPECT_TRUE(pix::read_tiff_info(path, info));
                EXPECT_EQ(info.width, int(sideways ? height : width));
                EXPECT_EQ(info.height, int(sideways ? width : height));
                for (const std::uint32_t step : {1u, std::uint32_t(factor)}) {
                    pix::read_image_options o;
                    o.requested_size = step == 1 ? 0 : requested;
                    const bool read = pix::read_tiff(path, o);
                    EXPECT_TRUE(read) << "at " << o.requested_size;
                    if (!read) {
                        cell(row, " %10s", "refused");
                        ++failed;
                        continue;
                    }
                    const std::vector<double>& stored = step == 1 ? full : reduced;
                    const int w = int((width + step - 1) / step), h = int((height + step - 1) / step);
                    const int turned_width = sideways ? h : w, turned_height = sideways ? w : h;
                    std::vector<double> expected(stored.size());
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const auto [u, v] = turned(orientation, x, y, w, h);
                            std::copy_n(&stored[at(x, y, w, 4)], 4, &expected[at(u, v, turned_width, 4)]);
                        }
                    const pix::bitmap& b = o.bitmap;
                    EXPECT_EQ(b.format, 5);
                    EXPECT_EQ(b.width, turned_width) << "at " << o.requested_size;
                    EXPECT_EQ(b.height, turned_height) << "at " << o.requested_size;
                    if (b.format != 5 || b.width != turned_width || b.height != turned_height) {
                        cell(row, " %10s", (std::to_string(b.width) + "x" + std::to_string(b.height)).c_str());
                        ++failed;
                        continue;
                    }
                    double total = 0, worst = 0;
                    int wrong = 0;
                    for (int y = 0; y < b.height; ++y)
                        for (int x = 0; x < b.width; ++x)
                            for (std::size_t c = 0; c < 4; ++c) {
                                const double off = std::abs(b.row(y)[x * 4 + int(c)] - expected[at(x, y, b.width, 4) + c]);
                                total += off;
                                worst = std::max(worst, off);
                                wrong += off > 1.0;
                            }
                    const double mean = total / (double(b.width) * b.height * 4);
                    EXPECT_EQ(wrong, 0) << "at " << o.requested_size << ": " << mean << " levels off on average, "
                                        << worst << " at worst";
                    failed += wrong > 0;
                    cell(row, " %10.2f", mean);
                }
            }
        }
    }
    std::string table;
    cell(table, "%-23s", "");
    for (const layout& l : layouts) cell(table, " %21s", l.name);
    table += "\n";
    cell(table, "%-4s", "or.");
    cell(table, "%-19s", "samples");
    for (std::size_t i = 0; i < std::size(layouts); ++i) table += "       full    reduced";
    table += "\n";
    for (const auto& orientation_rows : rows)
        for (const std::string& row : orientation_rows) table += row + "\n";
    cell(table, "%d", failed);
    cell(table, " of %zu decodes wrong or refused\n", std::size(kinds) * std::size(layouts) * 8 * 2);
    std::printf("%s", table.c_str());
}

// A small request of a large strip or tile page gets a picture of about its size, each pixel the
// mean of its block of the page: both sides at least the size asked for and under twice it, the
// blocks' colours where they were, the odd edge blocks included; a full-size request, or one
// larger than the page, gets every pixel.
TEST_F(tiff_files, a_small_request_is_reduced_as_the_page_is_read) {
    // Four quadrants of flat colours, split at odd places so that no block lines up with them.
    auto value = [](std::uint32_t x, std::uint32_t y, int c) {
        const bool right = x >= 301, low = y >= 203;
        const std::uint16_t colours[4][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {120, 120, 120}};
        return colours[(low ? 2 : 0) + (right ? 1 : 0)][c];
    };
    // `factor`: the side of the page's blocks that make one pixel. A grey page holds the first
    // colour's red, shown as grey (inverted where white is zero).
    struct row {
        const char* name;
        std::uint32_t rows_per_strip, tile;
        std::uint16_t compression;
        int requested;
        int factor, width, height;
        std::uint16_t photometric = PHOTOMETRIC_RGB;
    };
    const std::uint32_t one_strip = 519;
    const row table[] = {
        {"strips of 16 at 64", 16, 0, COMPRESSION_ADOBE_DEFLATE, 64, 8, 98, 65},
        {"strips of 7 at 100", 7, 0, COMPRESSION_LZW, 100, 5, 156, 104},
        {"uncompressed strips of 64 at 200", 64, 0, COMPRESSION_NONE, 200, 2, 389, 260},
        {"tiles of 32 at 64", 0, 32, COMPRESSION_ADOBE_DEFLATE, 64, 8, 98, 65},
        {"tiles of 48 at 30", 0, 48, COMPRESSION_NONE, 30, 17, 46, 31},
        {"strips of 16 at full size", 16, 0, COMPRESSION_ADOBE_DEFLATE, 0, 1, 777, 519},
        {"tiles of 32 above the page", 0, 32, COMPRESSION_ADOBE_DEFLATE, 600, 1, 777, 519},
        // A page in one strip, as many programs save it.
        {"one strip at 64", one_strip, 0, COMPRESSION_ADOBE_DEFLATE, 64, 8, 98, 65},
        {"one LZW strip at 100", one_strip, 0, COMPRESSION_LZW, 100, 5, 156, 104},
        {"one uncompressed strip at 200", one_strip, 0, COMPRESSION_NONE, 200, 2, 389, 260},
        {"one grey strip at 64", one_strip, 0, COMPRESSION_ADOBE_DEFLATE, 64, 8, 98, 65, PHOTOMETRIC_MINISBLACK},
        {"one white-is-zero strip at 100", one_strip, 0, COMPRESSION_LZW, 100, 5, 156, 104, PHOTOMETRIC_MINISWHITE},
        {"one strip at full size", one_strip, 0, COMPRESSION_ADOBE_DEFLATE, 0, 1, 777, 519},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        tiff_page p;
        p.width = 777;
        p.height = 519;
        p.rows_per_strip = r.rows_per_strip;
        p.tile = r.tile;
        p.compression = r.compression;
        const bool grey = r.photometric != PHOTOMETRIC_RGB;
        p.photometric = r.photometric;
        p.samples = grey ? 1 : 3;
        p.value = value;
        // What the page shows at (x, y), channel c.
        auto shown = [&](std::uint32_t x, std::uint32_t y, int c) -> int {
            if (!grey) return value(x, y, c);
            return r.photometric == PHOTOMETRIC_MINISWHITE ? 255 - value(x, y, 0) : value(x, y, 0);
        };
        const std::string path = dir.file("large.tif");
        fixtures::write_tiff_pages(path, {p});
        pix::read_image_options o;
        o.requested_size = r.requested;
        ASSERT_TRUE(pix::read_tiff(path, o));
        ASSERT_EQ(o.bitmap.format, 5);
        EXPECT_EQ(o.bitmap.width, r.width);
        EXPECT_EQ(o.bitmap.height, r.height);
        if (r.requested > 0 && r.requested < 519) {
            EXPECT_GE(std::min(o.bitmap.width, o.bitmap.height), r.requested);
            EXPECT_LT(std::min(o.bitmap.width, o.bitmap.height), 2 * r.requested);
        }
        // Each output pixel against the mean of the page's pixels it stands for.
        const int factor = r.factor;
        int wrong = 0;
        for (int y = 0; y < o.bitmap.height; ++y)
            for (int x = 0; x < o.bitmap.width; ++x) {
                const std::uint32_t x0 = std::uint32_t(x * factor), y0 = std::uint32_t(y * factor);
                const std::uint32_t x1 = std::min<std::uint32_t>(777, x0 + std::uint32_t(factor));
                const std::uint32_t y1 = std::min<std::uint32_t>(519, y0 + std::uint32_t(factor));
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (std::uint32_t v = y0; v < y1; ++v)
                        for (std::uint32_t u = x0; u < x1; ++u) sum += shown(u, v, c);
                    const double mean = sum / double((x1 - x0) * (y1 - y0));
                    wrong += std::abs(o.bitmap.row(y)[x * 4 + c] - mean) > 1.0;
                }
                wrong += o.bitmap.row(y)[x * 4 + 3] != 255;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A page whose LZW code stream breaks after its first row, as a damaged file's does ("Using code
// not yet in table"), shows at every size and orientation what libtiff decodes of it: the rows
// before the break, black below it in the broken strip or tile (not the rows of a strip read
// before it), and the strips and tiles before and after it whole. Each reduced picture is the
// full one's block means, turned alike.
TEST_F(tiff_files, a_page_whose_code_stream_breaks_shows_what_decodes_at_every_size) {
    const std::uint32_t width = 60, height = 45;
    // Noise, so that the first row's codes end early in the stream and the break lands after them.
    auto value = [](std::uint32_t x, std::uint32_t y, int c) {
        return std::uint16_t((x * 7919 + y * 104729 + std::uint32_t(c) * 31) % 251);
    };
    struct layout { const char* name; std::uint32_t rows_per_strip, tile, broken; };  // the strip or tile that breaks
    const layout layouts[] = {{"one strip", 0, 0, 0},
                              {"strips of 8", 8, 0, 0},
                              {"strips of 8, the third broken", 8, 0, 2},
                              {"tiles of 16", 0, 16, 0}};
    // Where pixel (x, y) of a w x h picture goes in the picture turned as `orientation` asks.
    auto turned = [](int orientation, int x, int y, int w, int h) -> std::pair<int, int> {
        switch (orientation) {
            case 3: return {w - 1 - x, h - 1 - y};
            case 6: return {h - 1 - y, x};
            case 8: return {y, w - 1 - x};
            default: return {x, y};
        }
    };
    for (const layout& l : layouts) {
        // The broken strip's or tile's pixels: past its first row black, its second row left out
        // (the break falls in it).
        const std::uint32_t block_width = l.tile ? l.tile : width;
        const std::uint32_t block_height = l.tile ? l.tile : l.rows_per_strip ? l.rows_per_strip : height;
        const std::uint32_t block_top = l.broken * block_height;
        // Where the codes of the first row have surely ended: one per byte and a clear code, 12 bits at most.
        const std::uint64_t first_row_codes = (std::uint64_t(block_width) * 3 + 1) * 12 / 8 + 4;
        std::vector<std::uint8_t> upright;  // the page at orientation 1, full size, as read
        for (const int orientation : {1, 3, 6, 8}) {
            SCOPED_TRACE(std::string(l.name) + ", orientation " + std::to_string(orientation));
            tiff_page p;
            p.width = width;
            p.height = height;
            p.compression = COMPRESSION_LZW;
            p.rows_per_strip = l.rows_per_strip;
            p.tile = l.tile;
            p.orientation = std::uint16_t(orientation);
            p.value = value;
            const std::string path = dir.file("broken.tif");
            fixtures::write_tiff_pages(path, {p});
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            const std::uint64_t offset = TIFFGetStrileOffset(tif, l.broken), count = TIFFGetStrileByteCount(tif, l.broken);
            TIFFClose(tif);
            ASSERT_LT(first_row_codes + 4, count) << "the break lies inside the strip or tile";
            bytes file = fixtures::read_file(path);
            for (std::uint64_t i = 0; i < 4; ++i) file[offset + first_row_codes + i] = 0xFF;
            fixtures::write_file(path, file);

            for (const int requested : {0, 20, 15}) {
                SCOPED_TRACE("asked for at " + std::to_string(requested));
                pix::read_image_options o;
                o.requested_size = requested;
                ASSERT_TRUE(pix::read_tiff(path, o));
                const pix::bitmap& b = o.bitmap;
                ASSERT_EQ(b.format, 5);
                const int step = requested ? int(std::min(width, height)) / requested : 1;
                const int w = (int(width) + step - 1) / step, h = (int(height) + step - 1) / step;
                const bool sideways = orientation >= 5;
                ASSERT_EQ(b.width, sideways ? h : w);
                ASSERT_EQ(b.height, sideways ? w : h);
                if (orientation == 1 && requested == 0) {
                    upright.assign(b.data, b.data + b.size);
                    int wrong = 0;
                    for (std::uint32_t y = 0; y < height; ++y)
                        for (std::uint32_t x = 0; x < width; ++x) {
                            const bool broken = x < block_width && y < block_top + block_height && y >= block_top + 1;
                            if (broken && y == block_top + 1) continue;
                            for (int c = 0; c < 3; ++c)
                                wrong += b.row(int(y))[x * 4 + std::uint32_t(c)] != (broken ? 0 : value(x, y, c));
                            wrong += b.row(int(y))[x * 4 + 3] != 255;
                        }
                    EXPECT_EQ(wrong, 0) << "the broken strip's first row, black below the break, the rest whole";
                }
                ASSERT_EQ(upright.size(), std::size_t(width) * height * 4);
                int wrong = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const auto [u, v] = turned(orientation, x, y, w, h);
                        for (int c = 0; c < 4; ++c) {
                            double sum = 0;
                            int n = 0;
                            for (int j = y * step; j < std::min(int(height), (y + 1) * step); ++j)
                                for (int i = x * step; i < std::min(int(width), (x + 1) * step); ++i, ++n)
                                    sum += upright[(std::size_t(j) * width + std::size_t(i)) * 4 + std::size_t(c)];
                            wrong += std::abs(b.row(v)[u * 4 + c] - sum / n) > 1.0;
                        }
                    }
                EXPECT_EQ(wrong, 0) << "the full-size page's block means, turned";
            }
        }
    }
}

TEST_F(tiff_files, colour_profiles) {
    auto page = [](auto change) {
        tiff_page p;
        p.fill = {128, 128, 128};
        change(p);
        return p;
    };
    const bytes linear = fixtures::linear_rgb_profile();
    struct row { const char* name; tiff_page page; bool manage; int low, high; };
    const row table[] = {
        {"ICC off", page([&](tiff_page& p) { p.icc = linear; }), false, 127, 129},
        {"ICC on", page([&](tiff_page& p) { p.icc = linear; }), true, 185, 191},
        {"colorimetric 8-bit on", page([](tiff_page& p) { p.colorimetric_linear = true; }), true, 185, 191},
        // 16-bit: the curve is sampled over its whole length, not cut to its first 256 entries.
        {"colorimetric 16-bit on", page([](tiff_page& p) { p.colorimetric_linear = true; p.bits = 16; p.fill = {128 * 257, 128 * 257, 128 * 257}; }),
         true, 185, 191},
        {"grey with ICC", page([&](tiff_page& p) { p.icc = linear; p.samples = 1; p.photometric = PHOTOMETRIC_MINISBLACK; }), true, 127, 129},
        {"no description", page([](tiff_page&) {}), true, 127, 129},
    };
    for (const row& r : table) {
        const std::string path = dir.file("c.tif");
        fixtures::write_tiff_pages(path, {r.page});
        pix::read_image_options o;
        o.requested_size = 0;
        o.colour_manage = r.manage;
        ASSERT_TRUE(pix::read_tiff(path, o)) << r.name;
        EXPECT_GE(o.bitmap.data[0], r.low) << r.name;
        EXPECT_LE(o.bitmap.data[0], r.high) << r.name;
    }
}

TEST_F(tiff_files, write_and_read_back) {
    struct row { int format; bytes pixel; bytes rgba; std::uint16_t bits, samples; };
    const row table[] = {
        {2, {77}, {77, 77, 77, 255}, 8, 1},
        {3, {1, 2, 3}, {1, 2, 3, 255}, 8, 3},
        {5, {1, 2, 3, 4}, {1, 2, 3, 4}, 8, 4},
        {9, {0xCD, 0xAB}, {0xAB, 0xAB, 0xAB, 255}, 16, 1},
        {10, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {0x12, 0x56, 0x9A, 255}, 16, 3},
    };
    pix::colour_profile srgb = pix::open_srgb_profile();
    for (const row& r : table) {
        pix::write_image_options w;
        w.bitmap.allocate(9, r.format, 5);
        for (std::int64_t i = 0; i < w.bitmap.size; i += w.bitmap.pixel_bytes)
            std::copy(r.pixel.begin(), r.pixel.end(), w.bitmap.data + i);
        w.resolution_unit = 1;
        w.resolution = 300;
        w.embed_profile = true;
        w.profile = srgb;
        const std::string path = dir.file("w.tif");
        ASSERT_TRUE(pix::write_tiff(w, path)) << r.format;

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t bits = 0, samples = 0, unit = 0;
        float xres = 0;
        std::uint32_t icc_length = 0;
        void* icc = nullptr;
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &icc), 1);
        TIFFClose(tif);
        EXPECT_EQ(bits, r.bits);
        EXPECT_EQ(samples, r.samples);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_FLOAT_EQ(xres, 300.0f);
        EXPECT_GT(icc_length, 128u);

        pix::read_image_options o;
        o.requested_size = 0;
        ASSERT_TRUE(pix::read_tiff(path, o)) << r.format;
        EXPECT_EQ(o.bitmap.width, 9);
        EXPECT_EQ(bytes(o.bitmap.data + o.bitmap.size - 4, o.bitmap.data + o.bitmap.size), r.rgba) << r.format;
    }
    pix::close_profile(srgb);
    pix::write_image_options w;
    w.bitmap.allocate(2, 3, 2);
    EXPECT_FALSE(pix::write_tiff(w, dir.file("no/folder/x.tif")));
    w.bitmap.allocate(2, 6, 2);
    EXPECT_FALSE(pix::write_tiff(w, dir.file("bgra.tif")));
}

TEST_F(tiff_files, damaged_files) {
    const std::string good_path = dir.file("good.tif");
    tiff_page p;
    p.width = 16;
    p.height = 16;
    p.rows_per_strip = 4;
    fixtures::write_tiff_pages(good_path, {p});
    const bytes good = fixtures::read_file(good_path);
    // ImageWidth (tag 256) and ImageLength (257) entries of the little-endian IFD patched to 60000.
    bytes huge = good;
    const std::uint32_t ifd = huge[4] | huge[5] << 8 | huge[6] << 16 | std::uint32_t(huge[7]) << 24;
    const std::uint32_t count = huge[ifd] | huge[ifd + 1] << 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* e = &huge[ifd + 2 + 12 * i];
        const int tag = e[0] | e[1] << 8;
        if (tag == 256 || tag == 257) {
            e[8] = 0x60;
            e[9] = 0xEA;
        }
    }
    struct row { const char* name; bytes data; };
    const row table[] = {
        {"empty", {}},
        {"garbage", bytes(200, 0x49)},
        {"header only", bytes(good.begin(), good.begin() + 8)},
        {"truncated", bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 3))},
        {"60000 x 60000 with 16 x 16 of data", huge},
    };
    for (const row& r : table) {
        const std::string path = dir.file("bad.tif");
        fixtures::write_file(path, r.data);
        for (int requested : {0, 100}) {
            pix::read_image_options o;
            o.requested_size = requested;
            EXPECT_FALSE(pix::read_tiff(path, o) && o.bitmap.width == 60000) << r.name;
        }
        pix::image_info info;
        pix::read_tiff_info(path, info);
    }
    pix::read_image_options o;
    EXPECT_FALSE(pix::read_tiff(dir.file("missing.tif"), o));
}

}  // namespace
