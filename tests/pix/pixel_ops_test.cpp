#include "pix/pixel_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

pix::bitmap random_bitmap(int format, int width, int height, unsigned seed) {
    pix::bitmap b;
    b.allocate(width, format, height);
    std::mt19937 rng(seed);
    for (std::int64_t i = 0; i < b.size; ++i) b.data[i] = std::uint8_t(rng());
    return b;
}

bytes contents(const pix::bitmap& b) { return bytes(b.data, b.data + b.size); }

TEST(pixel_ops, orientation_arithmetic) {
    for (int o = 1; o <= 8; ++o) {
        int r = o;
        for (int i = 0; i < 4; ++i) r = pix::orientation_rotate_right(r);
        EXPECT_EQ(r, o) << "four right turns from " << o;
        EXPECT_EQ(pix::orientation_rotate_left(pix::orientation_rotate_right(o)), o) << o;
        EXPECT_EQ(pix::orientation_flip_horizontal(pix::orientation_flip_horizontal(o)), o) << o;
        EXPECT_EQ(pix::orientation_flip_vertical(pix::orientation_flip_vertical(o)), o) << o;
    }
    EXPECT_EQ(pix::orientation_rotate_right(0), 6) << "0 counts as 1";
    EXPECT_EQ(pix::orientation_rotate_left(9), 9);
    EXPECT_EQ(pix::orientation_flip_horizontal(5), 6);
}

// Each of the eight orientations followed by its inverse gives the original back, for every
// pixel format and for odd sizes (where an off-by-one in a side shows).
TEST(pixel_ops, each_orientation_and_its_inverse_restore_the_picture) {
    const int formats[] = {2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int format : formats) {
        const pix::bitmap original = random_bitmap(format, 5, 3, unsigned(format));
        for (int o = 1; o <= 8; ++o) {
            pix::bitmap turned, back;
            if (o == 1) {
                EXPECT_FALSE(pix::apply_orientation(turned, original, o));
                continue;
            }
            ASSERT_TRUE(pix::apply_orientation(turned, original, o)) << "orientation " << o;
            const bool swapped = o >= 5;
            EXPECT_EQ(turned.width, swapped ? 3 : 5) << "orientation " << o;
            EXPECT_EQ(turned.format, format);
            ASSERT_TRUE(pix::apply_orientation(back, turned, pix::orientation_inverse(o))) << o;
            EXPECT_EQ(contents(back), contents(original)) << "format " << format << " orientation " << o;
        }
    }
}

// Each transform against its definition, pixel by pixel, on a picture wider than the column runs
// the turned transforms copy in; then the same filled band by band, bands in any order, as the
// decoder's helper threads do.
TEST(pixel_ops, orientation_by_definition_whole_and_in_bands) {
    const int w = 131, h = 70;
    // Where source (x, y) goes, from the orientation table.
    auto place = [&](int o, int x, int y) -> std::pair<int, int> {
        switch (o) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {h - 1 - y, x};
            case 7: return {h - 1 - y, w - 1 - x};
            default: return {y, w - 1 - x};
        }
    };
    for (int format : {2, 3, 5, 10}) {
        const pix::bitmap s = random_bitmap(format, w, h, unsigned(format) * 11);
        const int bpp = s.pixel_bytes;
        for (int o = 2; o <= 8; ++o) {
            const bool swapped = o >= 5;
            pix::bitmap expected;
            ASSERT_NE(expected.allocate(swapped ? h : w, format, swapped ? w : h), nullptr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    auto [tx, ty] = place(o, x, y);
                    std::memcpy(expected.row(ty) + std::int64_t(tx) * bpp, s.row(y) + std::int64_t(x) * bpp, std::size_t(bpp));
                }
            pix::bitmap whole;
            ASSERT_TRUE(pix::apply_orientation(whole, s, o));
            EXPECT_EQ(contents(whole), contents(expected)) << "format " << format << " orientation " << o;

            for (int band : {1, 7, 32, 200}) {
                pix::bitmap banded;
                ASSERT_NE(banded.allocate(expected.width, format, expected.height), nullptr);
                std::vector<int> starts;
                for (int y = 0; y < h; y += band) starts.push_back(y);
                std::shuffle(starts.begin(), starts.end(), std::mt19937(unsigned(o * band)));
                for (int y : starts) ASSERT_TRUE(pix::apply_orientation_rows(banded, s, o, y, y + band));
                EXPECT_EQ(contents(banded), contents(expected))
                    << "format " << format << " orientation " << o << " bands of " << band;
            }
        }
    }
    // A target of the wrong size or format, or orientation 1, is refused and left alone.
    const pix::bitmap s = random_bitmap(3, 4, 2, 5);
    pix::bitmap wrong;
    wrong.allocate(4, 3, 2);
    std::memset(wrong.data, 7, std::size_t(wrong.size));
    EXPECT_FALSE(pix::apply_orientation_rows(wrong, s, 6, 0, 2)) << "not turned to 2 x 4";
    EXPECT_FALSE(pix::apply_orientation_rows(wrong, s, 1, 0, 2));
    pix::bitmap other_format;
    other_format.allocate(4, 5, 2);
    EXPECT_FALSE(pix::apply_orientation_rows(other_format, s, 2, 0, 2));
    EXPECT_EQ(contents(wrong), bytes(24, 7));
}

// A picture cut into blocks, as a tiled page is, each block held on its own and placed in any
// order, comes out as the whole picture's transform: blocks cut by the right and bottom edges,
// and blocks whose sides are not a multiple of the four rows and columns moved at a time.
TEST(pixel_ops, orientation_block_by_block_matches_the_whole) {
    const int w = 131, h = 70;
    for (int format : {2, 3, 5, 10}) {
        const pix::bitmap s = random_bitmap(format, w, h, unsigned(format) * 13);
        const int bpp = s.pixel_bytes;
        for (int o = 2; o <= 8; ++o) {
            pix::bitmap whole;
            ASSERT_TRUE(pix::apply_orientation(whole, s, o));
            for (const auto& [bw, bh] : {std::pair{16, 16}, std::pair{13, 7}, std::pair{64, 32}, std::pair{1, 70}}) {
                pix::bitmap blocked;
                ASSERT_NE(blocked.allocate(whole.width, format, whole.height), nullptr);
                std::vector<std::pair<int, int>> corners;
                for (int y = 0; y < h; y += bh)
                    for (int x = 0; x < w; x += bw) corners.emplace_back(x, y);
                std::shuffle(corners.begin(), corners.end(), std::mt19937(unsigned(o * bw)));
                for (const auto& [x, y] : corners) {
                    pix::bitmap block;
                    const int cw = std::min(bw, w - x), ch = std::min(bh, h - y);
                    ASSERT_NE(block.allocate(cw, format, ch), nullptr);
                    for (int j = 0; j < ch; ++j)
                        std::memcpy(block.row(j), s.row(y + j) + std::int64_t(x) * bpp, std::size_t(cw * bpp));
                    ASSERT_TRUE(pix::apply_orientation_block(blocked, block, x, y, o, w, h));
                }
                EXPECT_EQ(contents(blocked), contents(whole))
                    << "format " << format << " orientation " << o << " blocks of " << bw << " x " << bh;
            }
        }
    }
    // A block reaching past the picture is refused and writes nothing.
    const pix::bitmap block = random_bitmap(5, 8, 8, 3);
    pix::bitmap t;
    t.allocate(20, 5, 10);
    std::memset(t.data, 7, std::size_t(t.size));
    EXPECT_FALSE(pix::apply_orientation_block(t, block, 5, 0, 6, 10, 20)) << "columns 5 ... 12 of 10";
    EXPECT_FALSE(pix::apply_orientation_block(t, block, 0, 15, 6, 10, 20)) << "rows 15 ... 22 of 20";
    EXPECT_FALSE(pix::apply_orientation_block(t, block, -1, 0, 6, 10, 20));
    EXPECT_EQ(contents(t), bytes(std::size_t(t.size), 7));
}

// A turned picture of full-size photo size, four-byte pixels, is written a cache line of sixteen
// rows at a time where its rows are whole lines: its columns not a multiple of the four moved
// together, its rows of the sixteen. Filled whole, band by band in bands that start anywhere in a
// line, and block by block as tiles are, it is the plain loop's picture byte for byte; so is one
// whose rows are not whole lines.
TEST(pixel_ops, a_large_turned_picture_is_the_plain_loops_at_any_band_and_block) {
    for (const int h : {2064, 2063}) {
        const int w = 2053;
        pix::bitmap s;
        ASSERT_NE(s.allocate(w, 5, h), nullptr);
        // Every pixel its own: a misplaced one shows.
        for (std::int64_t i = 0; i < s.size / 4; ++i) {
            const auto v = std::uint32_t(i) * 2654435761u + unsigned(h);
            std::memcpy(s.data + i * 4, &v, 4);
        }
        for (int o = 5; o <= 8; ++o) {
            SCOPED_TRACE("height " + std::to_string(h) + ", orientation " + std::to_string(o));
            pix::bitmap expected;
            ASSERT_NE(expected.allocate(h, 5, w), nullptr);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* in = s.row(y);
                for (int x = 0; x < w; ++x, in += 4) {
                    const int tx = o == 5 || o == 8 ? y : h - 1 - y, ty = o == 5 || o == 6 ? x : w - 1 - x;
                    std::memcpy(expected.row(ty) + std::int64_t(tx) * 4, in, 4);
                }
            }
            pix::bitmap whole;
            ASSERT_TRUE(pix::apply_orientation(whole, s, o));
            auto same = [&](const pix::bitmap& b) {
                return b.size == expected.size && std::memcmp(b.data, expected.data, std::size_t(b.size)) == 0;
            };
            EXPECT_TRUE(same(whole)) << "whole";
            for (const int band : {64, 37}) {
                pix::bitmap banded;
                ASSERT_NE(banded.allocate(h, 5, w), nullptr);
                for (int y = 0; y < h; y += band) ASSERT_TRUE(pix::apply_orientation_rows(banded, s, o, y, y + band));
                EXPECT_TRUE(same(banded)) << "bands of " << band;
            }
            pix::bitmap blocked;
            ASSERT_NE(blocked.allocate(h, 5, w), nullptr);
            const int side = 250;
            for (int y = 0; y < h; y += side)
                for (int x = 0; x < w; x += side) {
                    pix::bitmap block;
                    const int cw = std::min(side, w - x), ch = std::min(side, h - y);
                    ASSERT_NE(block.allocate(cw, 5, ch), nullptr);
                    for (int j = 0; j < ch; ++j) std::memcpy(block.row(j), s.row(y + j) + std::int64_t(x) * 4, std::size_t(cw) * 4);
                    ASSERT_TRUE(pix::apply_orientation_block(blocked, block, x, y, o, w, h));
                }
            EXPECT_TRUE(same(blocked)) << "blocks of " << side;
        }
    }
}

TEST(pixel_ops, orientation_six_moves_bottom_left_to_top_left) {
    // 3 x 2 grey: row 0 = 1 2 3, row 1 = 4 5 6.
    pix::bitmap b;
    b.allocate(3, 2, 2);
    const std::uint8_t px[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(b.data, px, 6);
    pix::bitmap t;
    ASSERT_TRUE(pix::apply_orientation(t, b, 6));
    EXPECT_EQ(t.width, 2);
    EXPECT_EQ(t.height, 3);
    EXPECT_EQ(contents(t), (bytes{4, 1, 5, 2, 6, 3}));
    pix::bitmap untouched;
    EXPECT_FALSE(pix::apply_orientation(untouched, b, 9));
    EXPECT_TRUE(untouched.empty());
}

TEST(pixel_ops, bilinear_resample) {
    pix::bitmap s;
    s.allocate(2, 3, 2);
    const std::uint8_t px[] = {0, 0, 0, 200, 200, 200, 100, 100, 100, 40, 40, 40};
    std::memcpy(s.data, px, sizeof px);
    pix::bitmap t;
    t.allocate(4, 3, 4);
    pix::resample_bilinear(s, 0, 0, 2, 2, t, 0, 0, 4, 4);
    // Row 0: x = 0, 0.5, 1, 1.5; at 1.5 the right neighbour is column 2, mirrored back to column 1.
    EXPECT_EQ(t.row(0)[0], 0);
    EXPECT_EQ(t.row(0)[3], 100);
    EXPECT_EQ(t.row(0)[6], 200);
    EXPECT_EQ(t.row(0)[9], 200);
    // Row 1 at y = 0.5, column 0: halfway between 0 and 100.
    EXPECT_EQ(t.row(1)[0], 50);

    // Outside the source the fill colour shows; format 5 keeps the top-left alpha.
    pix::bitmap s5;
    s5.allocate(1, 5, 1);
    const std::uint8_t p5[] = {10, 20, 30, 77};
    std::memcpy(s5.data, p5, 4);
    pix::bitmap t5;
    t5.allocate(2, 5, 1);
    pix::resample_bilinear(s5, 0, 0, 2, 1, t5, 0, 0, 2, 1);
    EXPECT_EQ(contents(t5), (bytes{10, 20, 30, 77, 100, 100, 100, 40}));

    // A target rectangle reaching past the target is cut, never written outside it.
    pix::bitmap small;
    small.allocate(2, 3, 2);
    pix::resample_bilinear(s, 0, 0, 2, 2, small, 1, 1, 50, 50);
    pix::bitmap wrong;
    wrong.allocate(2, 5, 2);
    std::memset(wrong.data, 9, wrong.size);
    pix::resample_bilinear(s, 0, 0, 2, 2, wrong, 0, 0, 2, 2);
    EXPECT_EQ(wrong.data[0], 9) << "a target of another format is not written";
}

// The integer resampler against the float rule it replaces, on a textured picture enlarged and
// reduced by uneven factors: every channel within one step, nearly all exactly equal.
TEST(pixel_ops, bilinear_resample_matches_the_float_rule) {
    pix::bitmap s;
    s.allocate(37, 3, 23);
    std::uint32_t seed = 12345;
    for (std::int64_t i = 0; i < s.size; ++i) {
        seed = seed * 1103515245u + 12345u;
        s.data[i] = std::uint8_t(seed >> 24);
    }
    for (const auto& [tw, th] : {std::pair{50, 15}, std::pair{13, 40}, std::pair{37, 23}, std::pair{111, 69}}) {
        pix::bitmap t;
        t.allocate(tw, 3, th);
        pix::resample_bilinear(s, 0, 0, s.width, s.height, t, 0, 0, tw, th);
        const float xstep = float(tw) / float(s.width), ystep = float(th) / float(s.height);
        int unequal = 0;
        for (int j = 0; j < th; ++j)
            for (int i = 0; i < tw; ++i) {
                const float fx = float(i) / xstep, fy = float(j) / ystep;
                const int x0 = int(std::floor(fx)), x1 = int(std::ceil(fx));
                const int y0 = int(std::floor(fy)), y1 = int(std::ceil(fy));
                const std::uint8_t* tl = pix::mirrored_pixel_at(s, x0, y0);
                const std::uint8_t* tr = pix::mirrored_pixel_at(s, x1, y0);
                const std::uint8_t* br = pix::mirrored_pixel_at(s, x1, y1);
                const std::uint8_t* bl = pix::mirrored_pixel_at(s, x0, y1);
                for (int c = 0; c < 3; ++c) {
                    const float v = pix::bilinear_mix(tl[c] / 255.0f, tr[c] / 255.0f, br[c] / 255.0f, bl[c] / 255.0f,
                                                      fx - std::trunc(fx), fy - std::trunc(fy));
                    const int want = int(std::clamp(std::lround(v * 255.0f), 0L, 255L));
                    const int got = t.row(j)[i * 3 + c];
                    ASSERT_LE(std::abs(got - want), 1) << tw << "x" << th << " at " << i << "," << j;
                    unequal += got != want;
                }
            }
        EXPECT_LE(unequal, tw * th * 3 / 100) << tw << "x" << th;
    }
}

TEST(pixel_ops, crop_to_aspect) {
    struct row { int w, h; double ratio; bool by_width; int want_w, want_h, first_value; };
    // Each pixel's value is its row (rows) or its column (columns), so the offset shows.
    const row table[] = {
        {160, 120, 2.0 / 3.0, false, 160, 106, 7},
        {160, 120, 0.75, false, 160, 120, 0},
        {160, 120, 0.75 + 0.00002, false, 160, 120, 0},
        {120, 160, 1.0, true, 160, 160, 0},  // wider than the picture: offset negative, no change
        {160, 120, 1.0, true, 120, 120, 20},
    };
    for (const row& r : table) {
        pix::bitmap b;
        b.allocate(r.w, 2, r.h);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) b.row(y)[x] = std::uint8_t(r.by_width ? x : y);
        if (r.by_width) pix::crop_to_aspect_width(b, r.ratio);
        else pix::crop_to_aspect(b, r.ratio);
        if (r.by_width && r.want_w == 160) {
            EXPECT_EQ(b.width, 120);
            continue;
        }
        EXPECT_EQ(b.width, r.want_w) << r.w << "x" << r.h << " ratio " << r.ratio;
        EXPECT_EQ(b.height, r.want_h) << r.w << "x" << r.h << " ratio " << r.ratio;
        EXPECT_EQ(b.data[0], r.first_value) << r.w << "x" << r.h << " ratio " << r.ratio;
    }
}

// Around the rounding edges the asked-for side can come out one more than the picture has, with
// its offset still rounding to 0: the crop must then leave the picture as it is. Exact-size
// buffers let AddressSanitizer see any row or column read past the end.
TEST(pixel_ops, crop_never_asks_for_more_than_the_picture_has) {
    struct row { int w, h; double ratio; bool by_width; int want_w, want_h, first_value; };
    const row table[] = {
        {160, 105, 2.0 / 3.0, false, 160, 105, 0},   // 106 rows asked of 105
        {160, 106, 2.0 / 3.0, false, 160, 106, 0},   // exactly the rows it has, offset 0
        {160, 107, 2.0 / 3.0, false, 160, 106, 1},   // one row spare: the offset rounds up
        {504, 377, 0.75, false, 504, 377, 0},        // 378 rows asked of 377
        {504, 376, 0.75, false, 504, 376, 0},        // 378 of 376: the offset is negative
        {504, 379, 0.75, false, 504, 378, 1},
        {260, 168, 169.0 / 260.0, false, 260, 168, 0},
        {105, 160, 1.5, true, 105, 160, 0},          // 106 columns asked of 105
        {107, 160, 1.5, true, 106, 160, 1},
        {376, 504, 4.0 / 3.0, true, 376, 504, 0},    // 378 of 376
        {379, 504, 4.0 / 3.0, true, 378, 504, 1},
        {1, 1, 0.4, false, 1, 1, 0},                 // no row at all: unchanged
        {1, 1, 3.0, true, 1, 1, 0},
        {10, 10, 0.0, false, 10, 10, 0},             // zero, negative and absurd ratios change nothing
        {10, 10, -1.0, true, 10, 10, 0},
        {10, 10, 1e300, false, 10, 10, 0},
        {10, 10, 1e-300, true, 10, 10, 0},
    };
    for (const int format : {2, 3, 5}) {
        for (const row& r : table) {
            pix::bitmap b;
            ASSERT_NE(b.allocate(r.w, format, r.h), nullptr);
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x)
                    std::memset(b.row(y) + std::int64_t(x) * b.pixel_bytes, r.by_width ? x : y, std::size_t(b.pixel_bytes));
            if (r.by_width) pix::crop_to_aspect_width(b, r.ratio);
            else pix::crop_to_aspect(b, r.ratio);
            const std::string where = std::to_string(r.w) + "x" + std::to_string(r.h) + " ratio " + std::to_string(r.ratio) +
                                      " format " + std::to_string(format);
            EXPECT_EQ(b.width, r.want_w) << where;
            EXPECT_EQ(b.height, r.want_h) << where;
            EXPECT_EQ(b.data[0], r.first_value) << where;
            EXPECT_EQ(b.size, std::int64_t(b.width) * b.height * b.pixel_bytes) << where;
        }
    }
}

TEST(pixel_ops, scaled_copy_of_rgba_source) {
    pix::bitmap s = random_bitmap(5, 40, 20, 3);
    pix::bitmap t;
    ASSERT_TRUE(pix::scaled_copy_to_height(t, s, 10));
    EXPECT_EQ(t.format, 3);
    EXPECT_EQ(t.width, 20);
    EXPECT_EQ(t.height, 10);
    EXPECT_EQ(t.row(0)[0], s.row(0)[0]);
}

// What the stretch in place refuses leaves the picture as it was; what it does, shrinking from the
// start or growing from the end, reads every source pixel before it is overwritten (the pixels
// themselves are checked against the layer's stretch in the zoom's tests): where a target pixel
// falls exactly on a source pixel, it is that pixel.
TEST(pixel_ops, stretch_in_place_refuses_what_it_cannot_do_and_keeps_exact_pixels) {
    struct {
        int format, w, h, tw, th;
        bool done;
    } cases[] = {
        {pix::format_rgba8, 40, 30, 40, 30, true},  {pix::format_rgba8, 40, 30, 20, 15, true},
        {pix::format_rgba8, 40, 30, 80, 60, true},  {pix::format_rgba8, 40, 30, 41, 30, true},
        {pix::format_rgba8, 40, 30, 41, 29, false}, {pix::format_rgba8, 40, 30, 0, 10, false},
        {pix::format_rgb8, 40, 30, 20, 15, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.tw) + "x" + std::to_string(c.th));
        pix::bitmap b = random_bitmap(c.format, c.w, c.h, 7);
        if (c.format == pix::format_rgba8)
            for (std::int64_t i = 3; i < b.size; i += 4) b.data[i] = 255;
        const bytes before = contents(b);
        EXPECT_EQ(pix::stretch_smooth_in_place(b, c.tw, c.th), c.done);
        if (!c.done) {
            EXPECT_EQ(contents(b), before);
            continue;
        }
        ASSERT_EQ(b.width, c.tw);
        ASSERT_EQ(b.height, c.th);
        ASSERT_EQ(b.stride, std::int64_t{c.tw} * 4);
        int exact = 0;
        for (int y = 0; y < c.th; ++y)
            for (int x = 0; x < c.tw; ++x) {
                if ((x * c.w) % c.tw != 0 || (y * c.h) % c.th != 0) continue;
                const std::size_t at = (std::size_t(y * c.h / c.th) * c.w + std::size_t(x * c.w / c.tw)) * 4;
                ASSERT_EQ(0, std::memcmp(b.row(y) + x * 4, before.data() + at, 4)) << x << "," << y;
                ++exact;
            }
        EXPECT_GT(exact, 0);
    }
}

// The stretch in place gives, byte for byte, what the skin's smooth stretch gives pixel by pixel
// through `blend_four` from an untouched copy, by every road (plain, 256-bit and widest vectors), for
// pictures that grow and shrink by many ratios (sides of one pixel and the zoom's own 1500 x 1000
// to 1530 x 1020 among them), for noise, for smooth gradients and for flat areas of a few values,
// where mixes land exactly on whole values and any difference in the arithmetic would show; and it
// tells whether every pixel it made is opaque, for opaque pictures with and without one exception.
TEST(pixel_ops, stretch_in_place_gives_the_skin_stretch_bytes_by_every_road) {
    auto expected = [](const pix::bitmap& s, int tw, int th) {
        auto mirror = [](int v, int size) {
            if (v < 0) v = -v;
            if (v >= size) v = 2 * size - v - 1;
            return std::clamp(v, 0, size - 1);
        };
        bytes out(std::size_t(tw) * std::size_t(th) * 4);
        for (int i = 0; i < th; ++i) {
            const double fy = double(i) * s.height / double(th);
            const int y0 = int(std::floor(fy)), y1 = int(std::ceil(fy));
            const std::uint8_t* upper = s.row(mirror(y0, s.height));
            const std::uint8_t* lower = s.row(mirror(y1, s.height));
            for (int j = 0; j < tw; ++j) {
                const double fx = double(j) * s.width / double(tw);
                const int x0 = int(std::floor(fx)), x1 = int(std::ceil(fx));
                const int l = mirror(x0, s.width) * 4, r = mirror(x1, s.width) * 4;
                pix::blend_four(upper + l, upper + r, lower + l, lower + r, fx - x0, fy - y0,
                                out.data() + (std::size_t(i) * tw + j) * 4);
            }
        }
        return out;
    };
    struct shape {
        int w, h, tw, th;
    };
    std::vector<shape> shapes = {{1500, 1000, 1530, 1020}, {1530, 1020, 1500, 1000}, {1, 1, 7, 5},  {7, 5, 1, 1},
                                 {3, 2, 3, 2},            {640, 480, 1024, 768},     {997, 601, 61, 37},
                                 // Runs of eight columns read with one load: near half the size, where
                                 // some runs fit in sixteen source pixels and some do not, at exactly
                                 // sixteen, and a last load that reaches past the row's end.
                                 {1100, 3, 500, 2},       {31, 2, 16, 1},            {16, 1, 16, 1},
                                 {17, 2, 24, 3},          {40, 3, 20, 2},            {23, 2, 33, 3}};
    std::mt19937 rng(11);
    for (int k = 0; k < 300; ++k) {
        const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 60);
        const int tw = 1 + int(rng() % 150), th = 1 + int(rng() % 100);
        // Both sides the same way, as the stretch asks.
        if (k % 2) shapes.push_back({std::max(w, tw), std::max(h, th), std::min(w, tw), std::min(h, th)});
        else shapes.push_back({std::min(w, tw), std::min(h, th), std::max(w, tw), std::max(h, th)});
    }
    const std::uint8_t few[] = {0, 1, 2, 127, 128, 253, 254, 255};
    for (const shape& c : shapes)
        for (int kind = 0; kind < 4; ++kind) {
            pix::bitmap source = random_bitmap(pix::format_rgba8, c.w, c.h, unsigned(c.w * 131 + c.h + kind));
            // Opaque, as decoded photos are, but now and then for one pixel that the result may or
            // may not take.
            for (int y = 0; y < c.h && kind == 3; ++y)
                for (int x = 0; x < c.w; ++x)
                    source.row(y)[x * 4 + 3] = (c.w + c.h) % 3 == 0 && x == c.w / 2 && y == c.h - 1 ? 254 : 255;
            for (int y = 0; y < c.h && kind > 0 && kind < 3; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        std::uint8_t& v = source.row(y)[x * 4 + ch];
                        if (kind == 1) v = std::uint8_t(x * (ch + 1) + y * 3);
                        else v = few[(x / 3 + y / 2 + ch) % 8];
                    }
            const bytes want = expected(source, c.tw, c.th);
            bool want_opaque = true;
            for (std::size_t i = 3; i < want.size(); i += 4) want_opaque = want_opaque && want[i] == 255;
            // Plain, vector at 256 bits, vector at the widest the processor has.
            for (int road = 0; road < 3; ++road) {
                SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.tw) + "x" +
                             std::to_string(c.th) + " kind " + std::to_string(kind) + " road " + std::to_string(road));
                pix::allow_vector_fit(road > 0);
                pix::allow_widest_fit(road > 1);
                pix::bitmap b;
                ASSERT_NE(b.allocate(c.w, pix::format_rgba8, c.h), nullptr);
                std::memcpy(b.data, source.data, std::size_t(source.size));
                bool opaque = !want_opaque;
                ASSERT_TRUE(pix::stretch_smooth_in_place(b, c.tw, c.th, &opaque));
                ASSERT_EQ(b.width, c.tw);
                ASSERT_EQ(b.height, c.th);
                ASSERT_TRUE(contents(b) == want);
                ASSERT_EQ(opaque, want_opaque);
            }
        }
    pix::allow_vector_fit(true);
    pix::allow_widest_fit(true);
}

TEST(pixel_ops, mark_clipped_pixels) {
    pix::bitmap b;
    b.allocate(3, 5, 1);
    const std::uint8_t px[] = {255, 255, 255, 9, 0, 0, 0, 8, 1, 2, 3, 7};
    std::memcpy(b.data, px, sizeof px);
    pix::mark_clipped_pixels(b, true, true);
    EXPECT_EQ(contents(b), (bytes{255, 0, 0, 9, 0, 0, 255, 8, 1, 2, 3, 7}));
}

TEST(pixel_ops, histograms_and_cuts) {
    pix::channel_histogram flat;
    flat.total = 256;
    for (auto& bin : flat.bins) bin = 1;
    EXPECT_EQ(pix::histogram_low_cut(flat, 0.0008), 0);
    EXPECT_EQ(pix::histogram_high_cut(flat, 0.0008), 255);
    EXPECT_EQ(pix::histogram_low_cut(flat, 0.5), 128);
    EXPECT_EQ(pix::histogram_high_cut(flat, 0.5), 127);

    // A 2 x 2 picture: black, white, mid grey, red.
    pix::bitmap b;
    b.allocate(2, 3, 2);
    const std::uint8_t px[] = {0, 0, 0, 255, 255, 255, 128, 128, 128, 255, 0, 0};
    std::memcpy(b.data, px, sizeof px);
    pix::histogram_set set;
    set.shadow_threshold = 10;
    set.highlight_threshold = 10;
    set.midtone_half_width = 20;
    pix::compute_histograms(2, set, b, 2, 1.0f);
    EXPECT_EQ(set.total, 4u);
    EXPECT_EQ(set.shadow_count, 1u);
    EXPECT_EQ(set.highlight_count, 1u);
    EXPECT_EQ(set.midtone_count, 1u) << "red is grey 76, outside the midtones";
    EXPECT_FLOAT_EQ(set.shadow_share, 25.0f);
    EXPECT_EQ(set.channels[pix::hist_red].bins[255], 2u);
    EXPECT_EQ(set.channels[pix::hist_red_reversed].bins[0], 2u);
    EXPECT_EQ(set.channels[pix::hist_grey].bins[76], 1u);
    EXPECT_EQ(set.channels[pix::hist_red].total, 4);
    EXPECT_EQ(set.channels[pix::hist_red].most_bin, 255);
    EXPECT_EQ(set.channels[pix::hist_red].least_bin, 1) << "first bin with fewer samples than the total";
}

TEST(pixel_ops, blend_and_draw) {
    for (int x : {0, 1, 128, 255}) {
        EXPECT_EQ(pix::blend_pixels(256, {0, 0, 0, 255}, {255, 0, 0, 255}, x)[0], x);
        EXPECT_EQ(pix::blend_pixels(256, {255, 0, 0, 255}, {0, 0, 0, 255}, x)[0], 255 - x);
    }
    pix::channel_histogram h;
    h.bins[0] = 1000;  // ignored for the scale, still drawn, capped at height - 1
    h.bins[100] = 10;
    h.bins[200] = 1;
    pix::bitmap t;
    t.allocate(256, 5, 11);
    std::memset(t.data, 0, t.size);
    pix::draw_histogram(t, h, {1, 2, 3, 4}, {1, 2, 3, 4});
    auto bar = [&](int x) {
        int n = 0;
        for (int y = 0; y < t.height; ++y) n += t.row(y)[x * 4 + 3] == 4;
        return n;
    };
    EXPECT_EQ(bar(0), 10);
    EXPECT_EQ(bar(100), 10);
    EXPECT_EQ(bar(200), 1);
    EXPECT_EQ(bar(50), 0);
}

}  // namespace
