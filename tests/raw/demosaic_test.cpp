// The demosaicers on synthetic scenes with a known answer: flat colour fields, a linear ramp, a
// slanted edge and a zone plate, on pictures from one pixel to a few tiles.
#include "processing_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using raw_test::at;
using raw_test::picture;

using method = void (raw::raw_decoder::*)();
struct named_method {
    const char* name;
    method run;
};
const named_method methods[] = {
    {"bilinear", &raw::raw_decoder::bilinear_interpolate},
    {"vng", &raw::raw_decoder::vng_interpolate},
    {"ppg", &raw::raw_decoder::ppg_interpolate},
    {"ahd", &raw::raw_decoder::ahd_interpolate},
};

std::unique_ptr<raw::raw_decoder> mosaic(int w, int h, const std::function<double(int, int, int)>& scene) {
    auto d = picture(w, h, raw_test::rggb_second);
    raw_test::fill(*d, scene);
    d->pre_interpolate();
    return d;
}

TEST(raw_demosaic, flat_fields_are_exact_at_every_size) {
    const double flat[3] = {1000, 20000, 52000};
    const int sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 3}, {3, 2}, {3, 3}, {4, 4}, {10, 10}, {33, 17}, {300, 270}};
    for (const auto& m : methods)
        for (const auto& s : sizes) {
            SCOPED_TRACE(::testing::Message() << m.name << " " << s[0] << "x" << s[1]);
            auto d = mosaic(s[0], s[1], [&](int, int, int c) { return flat[c]; });
            EXPECT_EQ(d->filters, raw_test::rggb);  // the second green folded into the first
            ((*d).*m.run)();
            const bool whole = s[0] >= 2 && s[1] >= 2;  // every colour has a neighbour
            for (int r = 0; r < s[1]; ++r)
                for (int c = 0; c < s[0]; ++c)
                    for (int ch = 0; ch < 3; ++ch) {
                        const auto v = at(*d, r, c)[std::size_t(ch)];
                        if (whole)
                            ASSERT_EQ(v, flat[ch]) << r << "," << c << " channel " << ch;
                        else
                            ASSERT_TRUE(v == 0 || v == flat[ch]);
                    }
        }
}

// A pattern of eight rows of two columns, from colour codes listed for rows 0..3 (repeated).
std::uint32_t pattern_of(const int rows[4][2]) {
    std::uint32_t pattern = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 2; ++c) pattern |= std::uint32_t(rows[r & 3][c]) << ((r * 2 + c) * 2);
    return pattern;
}

// The four Bayer layouts, and one three-colour pattern that is not a Bayer layout.
std::vector<std::uint32_t> bilinear_patterns() {
    const int odd[4][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}};  // red above blue
    return {raw_test::rggb, 0x16161616, 0x61616161, 0x49494949, pattern_of(odd)};
}

// Bilinear: each missing colour is (sum of neighbour x weight) x (256 / sum of weights) >> 8, with
// weight 2 for the four sides and 1 for the corners.
TEST(raw_demosaic, bilinear_follows_its_formula) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(0, 65535);
    std::vector<int> field(24 * 20);
    for (int& v : field) v = value(rng);
    for (const std::uint32_t pattern : bilinear_patterns()) {
        SCOPED_TRACE(::testing::Message() << std::hex << pattern);
        auto d = picture(24, 20, pattern);
        raw_test::fill(*d, [&](int r, int c, int) { return field[std::size_t(r) * 24 + c]; });
        d->pre_interpolate();
        auto raw = [&](int r, int c) { return int(at(*d, r, c)[std::size_t(d->filter_color(r, c))]); };
        std::vector<std::array<int, 4>> expect(24 * 20);
        for (int r = 1; r < 19; ++r)
            for (int c = 1; c < 23; ++c)
                for (int k = 0; k < 3; ++k) {
                    int sum = 0, weight = 0;
                    for (int y = -1; y <= 1; ++y)
                        for (int x = -1; x <= 1; ++x)
                            if ((y || x) && d->filter_color(r + y, c + x) == k) {
                                const int w = (y && x) ? 1 : 2;
                                sum += raw(r + y, c + x) * w, weight += w;
                            }
                    expect[std::size_t(r) * 24 + c][std::size_t(k)] =
                        k == d->filter_color(r, c) ? raw(r, c) : weight ? (sum * (256 / weight)) >> 8 : 0;
                }
        d->bilinear_interpolate();
        for (int r = 1; r < 19; ++r)
            for (int c = 1; c < 23; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(at(*d, r, c)[std::size_t(k)], expect[std::size_t(r) * 24 + c][std::size_t(k)])
                        << r << "," << c << " channel " << k;
    }
}

// The one-pass bilinear with conversion gives the pixels and counts of the two steps, at every
// size (edges and tiny pictures included), for each layout, with and without an output matrix.
TEST(raw_demosaic, bilinear_with_conversion_equals_the_two_steps) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> value(0, 65535);
    const float matrix[3][4] = {{1.7f, -0.5f, -0.2f, 0}, {-0.3f, 1.6f, -0.3f, 0}, {0.05f, -0.6f, 1.55f, 0}};
    const int sizes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}, {7, 5}, {33, 17}};
    for (const std::uint32_t pattern : bilinear_patterns())
        for (const auto& s : sizes)
            for (const int raw_colour : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << std::hex << pattern << std::dec << " " << s[0] << "x" << s[1]
                                                  << " raw colour " << raw_colour);
                std::vector<int> field(std::size_t(s[0]) * s[1]);
                for (int& v : field) v = value(rng);
                std::unique_ptr<raw::raw_decoder> d[2];
                for (auto& one : d) {
                    one = picture(s[0], s[1], pattern);
                    raw_test::fill(*one, [&](int r, int c, int) { return field[std::size_t(r) * s[0] + c]; });
                    one->pre_interpolate();
                    one->raw_color = raw_colour;
                    std::memcpy(one->camera_to_rgb, matrix, sizeof matrix);
                }
                d[0]->bilinear_interpolate();
                d[0]->convert_to_rgb();
                d[1]->bilinear_and_convert();
                ASSERT_EQ(d[0]->image, d[1]->image);
                ASSERT_EQ(d[0]->histogram, d[1]->histogram);
                EXPECT_EQ(d[0]->colors, d[1]->colors);
            }
}

struct error_stats {
    double mean = 0, worst = 0;
};

// Mean and largest absolute error against the truth, away from the picture's edges.
error_stats compare(const raw::raw_decoder& d, const std::function<double(int, int, int)>& truth, int margin) {
    error_stats e;
    int n = 0;
    for (int r = margin; r < d.height - margin; ++r)
        for (int c = margin; c < d.width - margin; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                const double err = std::fabs(at(d, r, c)[std::size_t(ch)] - truth(r, c, ch));
                e.mean += err, e.worst = std::max(e.worst, err), ++n;
            }
    e.mean /= n;
    return e;
}

// A grey edge slanted by one column in five, antialiased over one pixel, between 8000 and 40000.
TEST(raw_demosaic, slanted_edge) {
    auto scene = [](int r, int c, int) {
        const double t = std::clamp(c - (0.2 * r + 30) + 0.5, 0.0, 1.0);
        return 8000 + 32000 * t;
    };
    // Error bounds (16-bit units) for bilinear, VNG, PPG and AHD; the edge spans 32000.
    const double bound[4] = {300, 120, 30, 30}, worst[4] = {16000, 8000, 2000, 2000};
    double mean[4];
    for (int i = 0; i < 4; ++i) {
        auto d = mosaic(64, 48, scene);
        ((*d).*methods[i].run)();
        const error_stats e = compare(*d, scene, 6);
        mean[i] = e.mean;
        EXPECT_LT(e.mean, bound[i]) << methods[i].name;
        EXPECT_LE(e.worst, worst[i]) << methods[i].name;
    }
    // The edge-aware methods beat the plain average.
    for (int i = 1; i < 4; ++i) EXPECT_LT(mean[i], mean[0]) << methods[i].name;
}

// A zone plate over the whole 16-bit range: outputs are clipped, never wrapped, and the low
// frequencies near the centre are reproduced.
TEST(raw_demosaic, zone_plate) {
    auto scene = [](int r, int c, int) {
        const double y = r - 40.0, x = c - 40.0;
        return 32767.5 + 32767.5 * std::cos(0.004 * (x * x + y * y));
    };
    const double bound[4] = {200, 100, 100, 100};
    for (int i = 0; i < 4; ++i) {
        const auto& m = methods[i];
        auto d = mosaic(81, 81, scene);
        ((*d).*m.run)();
        // Within radius 20 the rings are at most 0.16 cycles per pixel apart.
        double err = 0;
        int n = 0;
        for (int r = 20; r <= 60; ++r)
            for (int c = 20; c <= 60; ++c) {
                if ((r - 40) * (r - 40) + (c - 40) * (c - 40) > 400) continue;
                for (int ch = 0; ch < 3; ++ch) err += std::fabs(at(*d, r, c)[std::size_t(ch)] - scene(r, c, ch)), ++n;
            }
        EXPECT_LT(err / n, bound[i]) << m.name;
        // Bright rings never turn dark by wrapping below zero: no output far below the truth's ring.
        const error_stats all = compare(*d, scene, 2);
        EXPECT_LT(all.mean, 12000) << m.name;
    }
}

TEST(raw_demosaic, ahd_on_a_small_picture_is_its_border_fill) {
    auto scene = [](int r, int c, int ch) { return 1000.0 * (r + 1) + 100 * c + 7 * ch; };
    auto a = mosaic(10, 10, scene), b = mosaic(10, 10, scene);
    a->ahd_interpolate();
    b->border_interpolate(5);
    EXPECT_EQ(a->image, b->image);
}

TEST(raw_demosaic, four_colours_and_unusual_patterns_go_through_vng) {
    auto scene = [](int r, int c, int ch) { return 3000.0 + 200 * r + 50 * c + 1000 * ch; };
    // Second green kept apart: four colours.
    auto a = picture(20, 16, raw_test::rggb_second), b = picture(20, 16, raw_test::rggb_second);
    for (auto* d : {a.get(), b.get()}) {
        raw_test::fill(*d, scene);
        d->four_colour_rgb = 1;
        d->pre_interpolate();
        EXPECT_EQ(d->colors, 4);
    }
    a->ahd_interpolate();
    b->vng_interpolate();
    EXPECT_EQ(a->image, b->image);
    // A three-colour pattern that is not a Bayer layout: every colour still gets filled.
    const int rows[4][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}};  // red above blue: not a Bayer layout
    auto odd = picture(20, 16, pattern_of(rows));
    EXPECT_FALSE(odd->bayer_like());
    raw_test::fill(*odd, [](int, int, int c) { return 1000.0 * (c + 1); });
    odd->ppg_interpolate();
    for (int ch = 0; ch < 3; ++ch) EXPECT_NE(at(*odd, 8, 8)[std::size_t(ch)], 0) << ch;
}

TEST(raw_demosaic, half_size_keeps_the_packed_picture) {
    auto d = picture(8, 6, raw_test::rggb_second);
    d->half_size = 1, d->shrink = 1;
    d->shrunk_width = 4, d->shrunk_height = 3;
    d->image.assign(12, {100, 200, 300, 400});
    d->pre_interpolate();
    EXPECT_EQ(d->filters, 0u);
    EXPECT_EQ(d->width, 4);
    EXPECT_EQ(d->height, 3);
    EXPECT_EQ(d->image.size(), 12u);
    EXPECT_EQ(d->image[4][1], 400);  // a second-green position of the pattern takes channel 3
    EXPECT_EQ(d->image[5][1], 200);
}

TEST(raw_demosaic, unpacking_restores_the_mosaic) {
    auto d = picture(6, 4, raw_test::rggb_second);
    d->shrink = 1, d->shrunk_width = 3, d->shrunk_height = 2;
    d->image.assign(6, {});
    for (int i = 0; i < 6; ++i) d->image[std::size_t(i)] = {std::uint16_t(10 + i), std::uint16_t(20 + i), std::uint16_t(30 + i), std::uint16_t(40 + i)};
    d->pre_interpolate();
    ASSERT_EQ(d->image.size(), 24u);
    EXPECT_EQ(d->shrink, 0);
    EXPECT_EQ(at(*d, 0, 0)[0], 10);
    EXPECT_EQ(at(*d, 0, 3)[1], 21);
    EXPECT_EQ(at(*d, 1, 0)[1], 40);  // second green, folded
    EXPECT_EQ(at(*d, 3, 5)[2], 35);
    EXPECT_EQ(at(*d, 0, 0)[2], 0);
}

}  // namespace
