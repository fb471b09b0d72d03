// Colour conversion to the five output spaces, camera profiles made with Little CMS, the Fuji turn
// and the stretch, and the black-body colour-temperature estimate.
#include "processing_harness.h"
#include "raw_fixture.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <thread>

namespace {

using raw_test::at;
using raw_test::picture;

TEST(raw_colour_temperature, blackbody_colours) {
    struct case_t {
        float t, r, g, b, tolerance;
    };
    const case_t cases[] = {
        {2000, 1.0f, 0.537f, 0.107f, 0.002f},
        {10000, 0.800f, 0.8596f, 1.0f, 0.002f},
        {6500, 1.0f, 0.9989f, 1.0f, 0.002f},
    };
    for (const auto& c : cases) {
        float rgb[3];
        raw::raw_decoder::blackbody_rgb(c.t, rgb);
        EXPECT_NEAR(rgb[0], c.r, c.tolerance) << c.t;
        EXPECT_NEAR(rgb[1], c.g, c.tolerance) << c.t;
        EXPECT_NEAR(rgb[2], c.b, c.tolerance) << c.t;
    }
}

// The chroma pair of a black body at t, as the table holds it.
std::pair<float, float> chroma(float t) {
    float rgb[3];
    raw::raw_decoder::blackbody_rgb(t, rgb);
    return {0.5f * rgb[2] - (0.1687f * rgb[0] + 0.3312f * rgb[1]), 0.5f * rgb[0] - 0.4183f * rgb[1] - 0.0816f * rgb[2]};
}

TEST(raw_colour_temperature, estimate_finds_known_temperatures_from_parallel_decodes) {
    const float temperatures[] = {2000, 2856, 4000, 5000, 6500, 7500, 9000, 10000};
    // The first estimates of the process run on several threads at once: one table for all.
    std::vector<std::thread> threads;
    std::vector<float> found(std::size(temperatures) * 4);
    for (std::size_t k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (std::size_t i = 0; i < std::size(temperatures); ++i) {
                const auto [cb, cr] = chroma(temperatures[i]);
                found[k * std::size(temperatures) + i] = raw::raw_decoder::estimate_color_temperature(cb, cr);
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < std::size(temperatures); ++i)
            EXPECT_NEAR(found[k * std::size(temperatures) + i], temperatures[i], 1) << temperatures[i];
    // Outside the table: the nearest end; not finite: still a temperature of the table's range.
    const auto [cb_cold, cr_cold] = chroma(1500);
    EXPECT_EQ(raw::raw_decoder::estimate_color_temperature(cb_cold, cr_cold), 2000);
    const float odd = raw::raw_decoder::estimate_color_temperature(NAN, NAN);
    EXPECT_TRUE(odd >= 2000 && odd <= 10000);
}

TEST(raw_colour_conversion, output_spaces) {
    const double spaces[5][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0.715146, 0.284856, 0}, {0, 1, 0}, {0, 0.041166, 0.958839}},
        {{0.593087, 0.40471, 0.002206}, {0.095413, 0.843149, 0.061439}, {0.011621, 0.069091, 0.919288}},
        {{0.529317, 0.330092, 0.140588}, {0.098368, 0.873465, 0.028169}, {0.016879, 0.117663, 0.865457}},
        {{0.412453, 0.35758, 0.180423}, {0.212671, 0.71516, 0.072169}, {0.019334, 0.119193, 0.950227}},
    };
    // A camera whose colours are sRGB with red and blue swapped.
    const float swap[3][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
    const double camera[3] = {12000, 30000, 50000};
    for (int space = 1; space <= 5; ++space) {
        SCOPED_TRACE(space);
        auto d = picture(3, 2, 0);
        std::memcpy(d->camera_to_rgb, swap, sizeof swap);
        d->raw_color = 0;
        d->output_color = space;
        for (auto& p : d->image) p = {12000, 30000, 50000, 0};
        d->convert_to_rgb();
        const double rgb[3] = {camera[2], camera[1], camera[0]};
        for (int i = 0; i < 3; ++i) {
            double expect = 0;
            for (int k = 0; k < 3; ++k) expect += spaces[space - 1][i][k] * rgb[k];
            EXPECT_NEAR(at(*d, 1, 2)[std::size_t(i)], std::floor(expect), 1) << i;
            EXPECT_EQ(d->histogram[at(*d, 1, 2)[std::size_t(i)] >> 3][std::size_t(i)], 6u);
        }
    }
    // Out-of-range results are clipped, never wrapped.
    auto d = picture(1, 1, 0);
    const float strong[3][4] = {{2, -1, 0, 0}, {-1, 2, 0, 0}, {0, 0, 1, 0}};
    std::memcpy(d->camera_to_rgb, strong, sizeof strong);
    d->raw_color = 0;
    d->image[0] = {60000, 1000, 500, 0};
    d->convert_to_rgb();
    EXPECT_EQ(d->image[0][0], 65535);
    EXPECT_EQ(d->image[0][1], 0);
    // An unknown output space keeps the camera's colours and only counts them.
    auto e = picture(1, 1, 0);
    e->raw_color = 0;
    std::memcpy(e->camera_to_rgb, swap, sizeof swap);
    e->output_color = 9;
    e->image[0] = {100, 200, 300, 0};
    e->convert_to_rgb();
    EXPECT_EQ(e->image[0][0], 100);
    EXPECT_EQ(e->histogram[300 >> 3][2], 1u);
}

std::string save_profile(cmsHPROFILE profile, const std::string& path) {
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
    return path;
}

TEST(raw_colour_conversion, apply_profile_made_by_little_cms) {
    raw_test::temp_dir dir;
    // A linear profile with the sRGB primaries: applying it encodes the sRGB curve.
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    const std::string linear_path = save_profile(cmsCreateRGBProfile(&d65, &primaries, curves), dir.file("linear.icc"));
    cmsFreeToneCurve(linear);
    const std::string srgb_path = save_profile(cmsCreate_sRGBProfile(), dir.file("srgb.icc"));

    struct case_t {
        const char* name;
        std::string input;
        const char* output;
        double expect;  // channel value for an input of 13107 (0.2), -1: unchanged
    };
    const std::string missing = dir.file("missing.icc");
    const case_t cases[] = {
        {"linear to built-in sRGB", linear_path, nullptr, 0.4845 * 65535},
        {"sRGB to sRGB file", srgb_path, srgb_path.c_str(), 13107},
        {"no input profile", missing, nullptr, -1},
        {"no output profile", linear_path, missing.c_str(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = picture(4, 3, 0);
        for (auto& p : d->image) p = {13107, 13107, 13107, 65535};
        d->raw_color = 0;
        d->apply_profile(c.input.c_str(), c.output);
        if (c.expect < 0) {
            EXPECT_EQ(at(*d, 2, 3)[0], 13107);
            EXPECT_EQ(d->raw_color, 0);
        } else {
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(at(*d, 2, 3)[std::size_t(ch)], c.expect, 0.01 * 65535);
            EXPECT_EQ(d->raw_color, 1);
        }
    }
    // "embed" without an embedded profile changes nothing.
    auto d = picture(2, 2, 0);
    d->image[0] = {1, 2, 3, 4};
    d->apply_profile("embed", nullptr);
    EXPECT_EQ(d->image[0][2], 3);
}

TEST(raw_geometry, stretch) {
    struct case_t {
        double aspect;
        int w, h, new_w, new_h;
    };
    const case_t cases[] = {{0.5, 4, 3, 4, 6}, {2.0, 4, 3, 8, 3}, {1.0, 4, 3, 4, 3}};
    for (const auto& c : cases) {
        auto d = picture(c.w, c.h, 0);
        d->pixel_aspect = c.aspect;
        raw_test::fill(*d, [](int r, int col, int) { return 1000.0 * r + 100 * col; });
        d->stretch();
        ASSERT_EQ(d->width, c.new_w);
        ASSERT_EQ(d->height, c.new_h);
        ASSERT_EQ(d->image.size(), std::size_t(c.new_w) * c.new_h);
        if (c.aspect == 0.5) {
            // Output row 3 reads source position 1.5; the last row repeats the last source row.
            EXPECT_EQ(at(*d, 3, 1)[0], 1600);
            EXPECT_EQ(at(*d, 5, 1)[0], 2100);
        }
        if (c.aspect == 2.0) {
            EXPECT_EQ(at(*d, 1, 3)[0], 1150);
            EXPECT_EQ(at(*d, 1, 7)[0], 1300);
        }
    }
}

TEST(raw_geometry, fuji_rotate) {
    auto plain = picture(6, 6, 0);
    plain->image[7] = {9, 9, 9, 0};
    plain->fuji_rotate();
    EXPECT_EQ(plain->width, 6);
    EXPECT_EQ(plain->image[7][0], 9);

    // A 45-degree layout: diagonal width 8 in a 16 x 24 frame.
    auto d = picture(16, 24, 0);
    d->fuji_diagonal_width = 8;
    raw_test::fill(*d, [](int, int, int c) { return 1000.0 * (c + 1); });
    d->fuji_rotate();
    EXPECT_EQ(d->width, int(7 * 1.4142135623730951));
    EXPECT_EQ(d->height, int((24 - 7) * 1.4142135623730951));
    EXPECT_EQ(d->fuji_diagonal_width, 0);
    ASSERT_EQ(d->image.size(), std::size_t(d->width) * d->height);
    // Inside the turned frame the flat colour survives the bilinear reading.
    EXPECT_NEAR(at(*d, 6, 2)[1], 2000, 1);
    // A diagonal wider than the picture fails cleanly.
    auto bad = picture(4, 4, 0);
    bad->fuji_diagonal_width = 40;
    EXPECT_THROW(bad->fuji_rotate(), raw::failure);
}

}  // namespace
