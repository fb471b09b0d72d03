// The optional steps on built inputs: the gamma curve against the published BT.709 constants, dark
// frames, the median filter, highlight blending and rebuilding, and the wavelet denoiser, down to
// pictures one pixel wide.
#include "processing_harness.h"
#include "raw_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using raw_test::at;
using raw_test::picture;

// ITU-R BT.709 opto-electronic transfer: 4.5 L below 0.018, 1.099 L^0.45 - 0.099 above.
double bt709(double l) { return l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099; }

TEST(raw_gamma_curve, bt709_shape) {
    auto d = picture(1, 1, 0);
    d->gamma_curve(0.45, 4.5, 0, 0);
    EXPECT_DOUBLE_EQ(d->gamm[0], 0.45);
    EXPECT_DOUBLE_EQ(d->gamm[1], 4.5);
    EXPECT_NEAR(d->gamm[3], 0.018, 0.0001);  // the junction, linear side
    EXPECT_NEAR(d->gamm[4], 0.099, 0.0005);  // the offset
    EXPECT_NEAR(d->gamm[2], 4.5 * d->gamm[3], 1e-9);
    d->gamma_curve(0.45, 4.5, 2, 65536);
    for (int i = 0; i < 0x10000; i += 97) EXPECT_NEAR(d->curve[std::size_t(i)], 65536 * bt709(i / 65536.0), 40) << i;
    // Below the junction the slope is exactly 4.5.
    EXPECT_EQ(d->curve[1000], int(65536 * 4.5 * 1000 / 65536));
    // The inverse curve undoes the forward one.
    std::vector<std::uint16_t> forward = d->curve;
    d->gamma_curve(0.45, 4.5, 1, 65536);
    for (int i = 2000; i < 0x10000; i += 1013) EXPECT_NEAR(d->curve[forward[std::size_t(i)]], i, 0.002 * 65536) << i;
    // A smaller range saturates from imax upward; a range of zero saturates everything above 0.
    d->gamma_curve(0.45, 4.5, 2, 1000);
    EXPECT_LT(d->curve[999], 0xffff);
    for (int i : {1000, 1001, 40000, 65535}) EXPECT_EQ(d->curve[std::size_t(i)], 0xffff);
    d->gamma_curve(0.45, 4.5, 2, 0);
    EXPECT_EQ(d->curve[1], 0xffff);
    // The logarithmic curve of 8-bit cameras stays finite and rising.
    d->gamma_curve(0, 7, 1, 255);
    for (int i = 1; i < 255; ++i) ASSERT_GE(d->curve[std::size_t(i)], d->curve[std::size_t(i - 1)]);
}

raw_test::bytes pgm(const std::string& header, int w, int h, std::uint16_t value, int rows_written = -1) {
    raw_test::bytes out(header.begin(), header.end());
    const int rows = rows_written < 0 ? h : rows_written;
    for (int i = 0; i < w * rows; ++i) out.push_back(std::uint8_t(value >> 8)), out.push_back(std::uint8_t(value));
    return out;
}

TEST(raw_dark_frame, subtraction_and_refusals) {
    raw_test::temp_dir dir;
    struct case_t {
        const char* name;
        raw_test::bytes file;
        bool applied;
    };
    const case_t cases[] = {
        {"plain", pgm("P5 4 3 65535\n", 4, 3, 150), true},
        {"comment between the numbers", pgm("P5\n# dark frame\n4 3\n65535\n", 4, 3, 150), true},
        {"ends early: later rows repeat the last", pgm("P5 4 3 65535\n", 4, 3, 150, 1), true},
        {"wrong size", pgm("P5 5 3 65535\n", 5, 3, 150), false},
        {"wrong depth", pgm("P5 4 3 255\n", 4, 3, 150), false},
        {"not P5", pgm("P2 4 3 65535\n", 4, 3, 150), false},
        {"letter inside a number", pgm("P5 4x 3 65535\n", 4, 3, 150), false},
        {"too few numbers", pgm("P5 4 3", 0, 0, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = picture(4, 3, raw_test::rggb);
        d->black = 64;
        raw_test::fill(*d, [](int r, int, int) { return r == 2 ? 100.0 : 1000.0; });
        d->subtract(dir.write("dark.pgm", c.file).c_str());
        EXPECT_EQ(d->black, c.applied ? 0u : 64u);
        const auto v = at(*d, 0, 0)[0];
        EXPECT_EQ(v, c.applied ? 850 : 1000);
        // A dark value above the photosite's gives 0, never a wrapped value.
        EXPECT_EQ(at(*d, 2, 0)[0], c.applied ? 0 : 100);
    }
    auto d = picture(4, 3, raw_test::rggb);
    d->black = 5;
    d->subtract(dir.file("absent.pgm").c_str());
    EXPECT_EQ(d->black, 5u);
}

TEST(raw_median_filter, removes_an_impulse_and_spares_small_pictures) {
    for (int passes : {0, 1}) {
        auto d = picture(5, 5, 0);
        for (auto& p : d->image) p = {5000, 1000, 7000, 0};
        d->image[12] = {60000, 1000, 100, 0};
        d->median_passes = passes;
        d->median_filter();
        EXPECT_EQ(d->image[12][0], passes ? 5000 : 60000);
        EXPECT_EQ(d->image[12][2], passes ? 7000 : 100);
        EXPECT_EQ(d->image[12][1], 1000);
    }
    const int sizes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {3, 1}};
    for (const auto& s : sizes) {
        auto d = picture(s[0], s[1], 0);
        for (auto& p : d->image) p = {60000, 100, 3, 0};
        d->median_passes = 2;
        d->median_filter();
        for (const auto& p : d->image) EXPECT_EQ(p[0], 60000);
    }
}

TEST(raw_highlights, blend) {
    auto d = picture(4, 1, 0);
    const float m[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    std::copy(m, m + 4, d->applied_multipliers);  // clip at 32767
    d->image[0] = {20000, 25000, 30000, 0};        // below the clip: untouched
    d->image[1] = {40000, 40000, 40000, 0};        // clipped grey: no chroma to scale
    d->image[2] = {60000, 30000, 20000, 0};        // one channel over
    d->image[3] = {65535, 65535, 0, 0};
    d->blend_highlights();
    EXPECT_EQ(d->image[0], (std::array<std::uint16_t, 4>{20000, 25000, 30000, 0}));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(d->image[1][std::size_t(c)], 40000, 1);
    // The blended pixel keeps its sum and loses chroma.
    const auto& p = d->image[2];
    EXPECT_NEAR(p[0] + p[1] + p[2], 110000, 3);
    EXPECT_LT(p[0] - p[2], 40000);
    EXPECT_GT(p[0], p[1]);
}

TEST(raw_highlights, rebuild_from_the_strongest_channel) {
    // 3 x 3 cells of 4 x 4 pixels. The strongest multiplier is green's; red saturates at 16000.
    auto d = picture(12, 12, 0);
    const float m[4] = {0.5f, 1.0f, 0.6f, 1.0f};
    std::copy(m, m + 4, d->applied_multipliers);
    d->highlight = 3;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            const bool known = (r < 4 && c < 8) || (r < 8 && c < 4);  // cells (0,0), (0,1), (1,0)
            auto& p = d->image[std::size_t(r) * 12 + c];
            p = known ? std::array<std::uint16_t, 4>{20000, 40000, 30000, 0}
                      : std::array<std::uint16_t, 4>{33000, 60000, 30000, 0};
        }
    d->recover_highlights();
    EXPECT_EQ(at(*d, 0, 0)[0], 20000);
    // Cell (1,1) has weights 2 + 2 + 1 around it: ratio (0.5 x 5 + 2) / (5 + 2).
    EXPECT_NEAR(at(*d, 5, 5)[0], 60000 * 4.5 / 7, 2);
    // Later rounds spread the estimate further, each step drawn towards 1 by the growth term.
    EXPECT_GT(at(*d, 10, 10)[0], at(*d, 5, 5)[0]);
    EXPECT_LT(at(*d, 10, 10)[0], 60000);
    // A saturation of 0 (a zero multiplier) leaves its channel alone.
    auto z = picture(8, 8, 0);
    const float zm[4] = {0, 1, 0.5f, 1};
    std::copy(zm, zm + 4, z->applied_multipliers);
    z->highlight = 5;
    for (auto& p : z->image) p = {33000, 60000, 30000, 0};
    z->recover_highlights();
    EXPECT_EQ(z->image[0][0], 33000);
}

TEST(raw_wavelet, hat_transform_mirrors_at_both_ends) {
    const float base[3] = {1, 2, 3};
    float out[3];
    raw::raw_decoder::hat_transform(out, base, 1, 3, 1);
    EXPECT_FLOAT_EQ(out[0], 2 + 2 + 2);
    EXPECT_FLOAT_EQ(out[1], 4 + 1 + 3);
    EXPECT_FLOAT_EQ(out[2], 6 + 2 + 2);
    // Distances beyond the size stay inside.
    raw::raw_decoder::hat_transform(out, base, 1, 3, 16);
    for (float v : out) EXPECT_TRUE(v >= 4 && v <= 12);
    const float one = 5;
    raw::raw_decoder::hat_transform(out, &one, 1, 1, 4);
    EXPECT_FLOAT_EQ(out[0], 20);
}

TEST(raw_wavelet, flat_pictures_stay_flat_at_every_size) {
    const int sizes[][2] = {{1, 1}, {1, 3}, {3, 1}, {2, 5}, {7, 2}, {40, 30}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1]);
        auto d = picture(s[0], s[1], raw_test::rggb_second);
        d->shrink = 1;
        d->shrunk_width = std::uint16_t((s[0] + 1) >> 1), d->shrunk_height = std::uint16_t((s[1] + 1) >> 1);
        d->image.assign(std::size_t(d->shrunk_width) * d->shrunk_height, {3000, 2000, 1500, 2000});
        d->black = 0, d->maximum = 4095;
        d->threshold = 200;
        d->wavelet_denoise();
        EXPECT_EQ(d->maximum, 4095u << 4);
        for (const auto& p : d->image) {
            EXPECT_NEAR(p[0], 3000 << 4, 0.01 * (3000 << 4));
            EXPECT_NEAR(p[1], 2000 << 4, 0.01 * (2000 << 4));
            EXPECT_NEAR(p[3], 2000 << 4, 0.01 * (2000 << 4));
        }
    }
}

TEST(raw_wavelet, noise_is_reduced) {
    auto d = picture(32, 32, 0);
    d->black = 0, d->maximum = 65535;
    d->threshold = 2000;
    unsigned seed = 1;
    for (auto& p : d->image) {
        seed = seed * 1103515245 + 12345;
        const int noise = int(seed >> 16 & 1023) - 512;
        p = {std::uint16_t(20000 + noise), std::uint16_t(20000 + noise), std::uint16_t(20000 + noise), 0};
    }
    auto spread = [&] {
        double s = 0;
        for (const auto& p : d->image) s += std::fabs(p[0] - 20000.0);
        return s / double(d->image.size());
    };
    const double before = spread();
    d->wavelet_denoise();
    EXPECT_LT(spread(), before / 2);
}

}  // namespace
