// White balance and colour scaling on flat and gradient patches built in memory; the camera matrix
// arithmetic on known matrices.
#include "processing_harness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using raw_test::at;
using raw_test::picture;

// A flat RGGB patch whose raw values are black + level / multiplier, so a correct white balance
// makes every channel equal.
std::unique_ptr<raw::raw_decoder> grey_patch(int w, int h, const float mul[3], unsigned black, unsigned maximum,
                                             double level) {
    auto d = picture(w, h, raw_test::rggb_second);
    d->black = black, d->maximum = maximum;
    raw_test::fill(*d, [&](int, int, int c) { return black + level / mul[c]; });
    return d;
}

TEST(raw_white_balance, multiplier_sources) {
    const float camera[3] = {2.0f, 1.0f, 1.5f};
    struct case_t {
        const char* name;
        int use_camera_wb, use_auto_wb;
        float user0;        // non-zero: caller's multipliers 1, 1, 1, 1 x user0
        float recorded0;    // camera_multipliers[0]; -1 asks for a measurement
        float expect[4];    // applied multipliers afterwards
    };
    const case_t cases[] = {
        {"camera", 1, 0, 0, 2.0f, {2.0f, 1.0f, 1.5f, 1.0f}},
        {"camera asks to measure", 1, 0, 0, -1, {2.0f, 1.0f, 1.5f, 1.0f}},
        {"auto", 0, 1, 0, 0, {2.0f, 1.0f, 1.5f, 1.0f}},
        {"fixed by the caller", 0, 0, 3.0f, 0, {1.0f, 1.0f, 1.0f, 1.0f}},
        {"none recorded: daylight multipliers stay", 1, 0, 0, 0, {1.25f, 1.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = grey_patch(32, 24, camera, 64, 4095, 3000);
        d->use_camera_wb = c.use_camera_wb, d->use_auto_wb = c.use_auto_wb;
        const float daylight[4] = {1.25f, 1.0f, 1.0f, 0};
        std::copy(daylight, daylight + 4, d->applied_multipliers);
        d->camera_multipliers[0] = c.recorded0;
        d->camera_multipliers[1] = camera[1], d->camera_multipliers[2] = camera[2], d->camera_multipliers[3] = 1;
        if (c.user0) std::fill(d->user_multipliers, d->user_multipliers + 4, c.user0);
        d->scale_colors();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(d->applied_multipliers[i], c.expect[i], 0.01) << i;
        EXPECT_EQ(d->maximum, 4095u - 64);
        if (std::string(c.name) != "none recorded: daylight multipliers stay" && !c.user0) {
            // The balanced patch is grey: every channel at 3000 x 65535 / 4031 x (smallest multiplier 1).
            const double expect = 3000.0 * 65535 / 4031;
            for (int r = 0; r < 2; ++r)
                for (int col = 0; col < 2; ++col) {
                    const int f = d->filter_color(r, col);
                    EXPECT_NEAR(at(*d, r, col)[std::size_t(f)], expect, 3) << r << col;
                }
        }
    }
}

TEST(raw_white_balance, highlight_mode_sets_the_reference_multiplier) {
    for (int highlight : {0, 1}) {
        auto d = picture(8, 8, raw_test::rggb_second);
        d->black = 0, d->maximum = 65535, d->highlight = highlight;
        const float m[4] = {2.0f, 1.0f, 1.5f, 1.0f};
        std::copy(m, m + 4, d->user_multipliers);
        d->scale_colors();
        const float expect0[4] = {2.0f, 1.0f, 1.5f, 1.0f}, expect1[4] = {1.0f, 0.5f, 0.75f, 0.5f};
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(d->applied_multipliers[i], highlight ? expect1[i] : expect0[i]);
    }
}

TEST(raw_white_balance, black_saturation_and_clipping) {
    auto d = picture(4, 2, 0);
    d->black = 100, d->maximum = 1100;
    const std::uint16_t values[8] = {0, 50, 100, 101, 600, 1100, 2000, 65535};
    for (int i = 0; i < 8; ++i) d->image[std::size_t(i)] = {values[i], values[i], values[i], values[i]};
    d->scale_colors();
    const std::uint16_t expect[8] = {0, 0, 0, 65, 32767, 65535, 65535, 65535};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(d->image[std::size_t(i)][0], expect[i], 1) << values[i];
}

TEST(raw_white_balance, the_fourth_multiplier) {
    for (int colors : {3, 4}) {
        auto d = picture(4, 4, 0, colors);
        d->maximum = 4095;
        const float m[4] = {2.0f, 1.5f, 1.25f, 0};
        std::copy(m, m + 4, d->applied_multipliers);
        d->highlight = 1;  // divide by the largest, so the values show unchanged ratios
        d->scale_colors();
        EXPECT_FLOAT_EQ(d->applied_multipliers[3], colors == 3 ? 0.75f : 0.5f);
    }
}

TEST(raw_white_balance, auto_skips_blocks_near_saturation) {
    auto d = picture(16, 16, raw_test::rggb_second);
    d->maximum = 4095;
    raw_test::fill(*d, [](int, int, int) { return 4090.0; });  // above maximum - 25 everywhere
    d->use_auto_wb = 1;
    const float m[4] = {1.7f, 1.0f, 1.3f, 1.0f};
    std::copy(m, m + 4, d->applied_multipliers);
    d->scale_colors();
    EXPECT_FLOAT_EQ(d->applied_multipliers[0], 1.7f);
    EXPECT_FLOAT_EQ(d->applied_multipliers[2], 1.3f);
}

// Levels and multipliers that would divide by zero take defined values instead.
TEST(raw_white_balance, degenerate_levels_and_multipliers) {
    struct case_t {
        const char* name;
        unsigned black, maximum;
        float m[4];
    };
    const case_t cases[] = {
        {"saturation below black", 500, 400, {1, 1, 1, 1}},
        {"saturation equal to black", 500, 500, {1, 1, 1, 1}},
        {"no saturation", 0, 0, {1, 1, 1, 1}},
        {"all multipliers zero", 0, 4095, {0, 0, 0, 0}},
        {"not finite", 0, 4095, {NAN, INFINITY, -1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = picture(4, 4, 0);
        d->black = c.black, d->maximum = c.maximum;
        std::copy(c.m, c.m + 4, d->applied_multipliers);
        double temperature = 0;
        d->request.colour_temperature = &temperature;
        for (auto& p : d->image) p = {300, 300, 300, 300};
        d->scale_colors();
        for (float m : d->applied_multipliers) EXPECT_TRUE(std::isfinite(m) && m > 0);
        EXPECT_GT(d->maximum, 0u);
        EXPECT_GE(temperature, 2000);
        EXPECT_LE(temperature, 10000);
    }
}

TEST(raw_white_balance, colour_temperature_report) {
    auto d = picture(4, 4, 0);
    d->maximum = 4095;
    double temperature = 0;
    d->request.colour_temperature = &temperature;
    d->scale_colors();
    // Equal factors: R = G = B, the estimate nearest a grey black body.
    const float f = 4095.0f / 65535.0f;
    EXPECT_EQ(temperature, raw::raw_decoder::estimate_color_temperature(0.5f * f - (0.3312f * f + 0.1687f * f),
                                                                        0.5f * f - 0.4183f * f - 0.0816f * f));
}

TEST(raw_white_balance, chromatic_aberration_scales_red_and_blue_about_the_centre) {
    auto d = picture(9, 9, 0);
    d->maximum = 65535;
    raw_test::fill(*d, [](int r, int c, int) { return 1000.0 + 100 * r + 10 * c; });
    d->aber[0] = 0.5;  // red shrinks towards the centre
    d->scale_colors();
    // Row 8 of red reads position 4.5 + 3.5 x 0.5 = 6.25 (the centre being 4.5).
    EXPECT_NEAR(at(*d, 8, 8)[0], 1000 + 100 * 6.25 + 10 * 6.25, 2);
    EXPECT_EQ(at(*d, 8, 8)[2], 1000 + 100 * 8 + 10 * 8);  // blue untouched
    EXPECT_EQ(at(*d, 8, 8)[1], 1000 + 100 * 8 + 10 * 8);
}

TEST(raw_camera_matrix, pseudoinverse_of_known_matrices) {
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double diagonal[3][3] = {{2, 0, 0}, {0, 4, 0}, {0, 0, 0.5}};
    const double general[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    const double tall[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    double out[4][3];
    ASSERT_TRUE(raw::raw_decoder::pseudoinverse(identity, out, 3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[i][j], i == j, 1e-12);
    ASSERT_TRUE(raw::raw_decoder::pseudoinverse(diagonal, out, 3));
    EXPECT_NEAR(out[0][0], 0.5, 1e-12);
    EXPECT_NEAR(out[1][1], 0.25, 1e-12);
    EXPECT_NEAR(out[2][2], 2, 1e-12);
    // The result is the transpose of the inverse: sum_k A[k][i] out[k][j] is the identity.
    ASSERT_TRUE(raw::raw_decoder::pseudoinverse(general, out, 3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += general[k][i] * out[k][j];
            EXPECT_NEAR(s, i == j, 1e-12);
        }
    // Four rows: the least-squares left inverse, (A^T A)^-1 A^T, transposed.
    ASSERT_TRUE(raw::raw_decoder::pseudoinverse(tall, out, 4));
    // A^T A = I + ones, its inverse I - ones / 4.
    EXPECT_NEAR(out[0][0], 0.75, 1e-12);
    EXPECT_NEAR(out[0][1], -0.25, 1e-12);
    EXPECT_NEAR(out[3][0], 0.25, 1e-12);
    const double before = out[0][0];
    EXPECT_FALSE(raw::raw_decoder::pseudoinverse(singular, out, 3));
    EXPECT_EQ(out[0][0], before);  // untouched
}

TEST(raw_camera_matrix, cam_xyz_coeff_normalises_rows_and_guards_zero_sums) {
    // XYZ to camera = the inverse of sRGB to XYZ scaled per row: the camera sees sRGB times 2, 1, 0.5.
    const double rgb_xyz[3][3] = {{3.240479, -1.537150, -0.498535}, {-0.969256, 1.875992, 0.041556},
                                  {0.055648, -0.204043, 1.057311}};
    double cam_xyz[4][3] = {};
    const double gains[3] = {2, 1, 0.5};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cam_xyz[i][j] = rgb_xyz[i][j] * gains[i];
    auto d = picture(2, 2, 0);
    d->cam_xyz_coeff(cam_xyz);
    EXPECT_EQ(d->raw_color, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(d->applied_multipliers[i], 1 / gains[i], 1e-4);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(d->camera_to_rgb[i][j], i == j, 1e-4);
    }
    // A row whose response to white sums to zero keeps a neutral multiplier; the matrix is still
    // inverted. cam_xyz = v x (XYZ to sRGB) gives camera-from-sRGB rows v.
    const double v[3][3] = {{1, 0, 0}, {0, 0, 1}, {1, -1, 0}};
    double zero_row[4][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) zero_row[i][j] += v[i][k] * rgb_xyz[k][j];
    auto e = picture(2, 2, 0);
    e->cam_xyz_coeff(zero_row);
    EXPECT_EQ(e->raw_color, 0);
    EXPECT_FLOAT_EQ(e->applied_multipliers[2], 1.0f);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (int j = 0; j < 3; ++j) s += e->camera_to_rgb[i][j] * v[j][k];
            EXPECT_NEAR(s, i == k, 1e-3) << i << k;
        }
    e->raw_color = 1;
    // A whole matrix of zeros is singular: camera colours are kept.
    const double zeros[4][3] = {};
    e->cam_xyz_coeff(zeros);
    EXPECT_EQ(e->raw_color, 1);
    for (float m : e->applied_multipliers) EXPECT_TRUE(std::isfinite(m));
}

}  // namespace
