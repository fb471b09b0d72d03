/*
 * Converts single pixels between in-memory ICC profiles and the display profile, and checks the
 * resulting bytes against known points of the sRGB curve. The display profile is shared state: one
 * call sets its bytes, and a later call opens a handle from them. Source and destination handles
 * are opened in pairs, passed to the transform and closed by the test. Unusable input must show up
 * as a null handle or a false return.
 */
#include "pix/colour.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Puts the empty display profile back on scope exit, including when a failed ASSERT returns early.
// Otherwise the linear or broken bytes set by one test would reach the next one that opens the
// display profile.
struct display_reset {
    ~display_reset() { pix::set_display_profile({}); }
};

// Linear-light mid grey 128 lands near sRGB 188 in each supported layout; alpha is copied.
TEST(colour, conversion_step_in_each_layout) {
    const fixtures::bytes linear = fixtures::linear_rgb_profile();
    struct row { int format; std::vector<std::uint8_t> pixel; int channel_low, channel_high; };
    // Format 10 stores each 16-bit sample low byte first, so {0, 128} is 128 * 256 = 32768, again
    // mid grey.
    const row table[] = {
        {3, {128, 128, 128}, 186, 190},
        {5, {128, 128, 128, 33}, 186, 190},
        {10, {0, 128, 0, 128, 0, 128}, 186, 190},  // checked on the high bytes
    };
    for (const row& r : table) {
        pix::bitmap b;
        b.allocate(1, r.format, 1);
        std::memcpy(b.data, r.pixel.data(), r.pixel.size());
        pix::colour_profile in = pix::open_profile_from_memory(linear.data(), linear.size());
        pix::colour_profile out = kiv::open_display_profile();
        ASSERT_TRUE(in && out);
        // Source and target are the same bitmap, so this also covers converting in place.
        EXPECT_TRUE(pix::transform_pixels(in, out, b, b, pix::intent_perceptual)) << "format " << r.format;
        pix::close_profile(in);
        pix::close_profile(out);
        for (int c = 0; c < 3; ++c) {
            const int v = r.format == 10 ? b.data[2 * c + 1] : b.data[c];
            EXPECT_GE(v, r.channel_low) << "format " << r.format;
            EXPECT_LE(v, r.channel_high) << "format " << r.format;
        }
        if (r.format == 5) {
            EXPECT_EQ(b.data[3], 33) << "alpha passes through";
        }
    }
}

TEST(colour, display_profile_bytes_and_failures) {
    display_reset reset;
    // A linear display turns sRGB 188 back to about 128.
    pix::set_display_profile(fixtures::linear_rgb_profile());
    const fixtures::bytes srgb = fixtures::srgb_profile();
    pix::bitmap b;
    b.allocate(1, 3, 1);
    std::memset(b.data, 188, 3);
    pix::colour_profile in = pix::open_profile_from_memory(srgb.data(), srgb.size());
    pix::colour_profile out = kiv::open_display_profile();
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(pix::transform_pixels(in, out, b, b, pix::intent_perceptual));
    EXPECT_NEAR(b.data[0], 128, 2);
    pix::close_profile(in);
    pix::close_profile(out);

    // Bytes that do not make a profile mean no display profile, hence no conversion.
    pix::set_display_profile(fixtures::bytes(200, 0x41));
    // Setting the bad bytes reports nothing here; the failure appears when the profile is opened.
    EXPECT_EQ(kiv::open_display_profile(), nullptr);
    const fixtures::bytes garbage(10, 1);
    EXPECT_EQ(pix::open_profile_from_memory(garbage.data(), garbage.size()), nullptr);

    // A format the step has no layout for, or a target of another size, is left alone.
    pix::set_display_profile({});
    pix::colour_profile a = pix::open_srgb_profile();
    pix::colour_profile d = kiv::open_display_profile();
    pix::bitmap grey;
    grey.allocate(1, 2, 1);
    EXPECT_FALSE(pix::transform_pixels(a, d, grey, grey, 0));
    pix::bitmap bigger;
    bigger.allocate(2, 3, 1);
    // Both bitmaps have format 3, so only the widths, 1 against 2, can cause the refusal.
    EXPECT_FALSE(pix::transform_pixels(a, d, b, bigger, 0));
    EXPECT_TRUE(pix::profile_is_rgb(a));
    EXPECT_FALSE(pix::save_profile(a).empty());
    pix::close_profile(a);
    pix::close_profile(d);
}

TEST(colour, built_profile_from_primaries_and_curves) {
    std::uint16_t curve[256];
    // Multiplying by 257 spreads 0..255 exactly over 0..65535: 128 becomes 32896 and 255 becomes
    // 65535.
    for (int i = 0; i < 256; ++i) curve[i] = std::uint16_t(i * 257);
    const std::uint16_t* curves[3] = {curve, curve, curve};
    const double white[2] = {0.3127, 0.329};
    const double primaries[3][2] = {{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}};
    pix::colour_profile built = pix::build_rgb_profile(white, primaries, curves);
    ASSERT_NE(built, nullptr);
    pix::colour_profile srgb = pix::open_srgb_profile();
    pix::bitmap b;
    b.allocate(1, 3, 1);
    std::memset(b.data, 128, 3);
    ASSERT_TRUE(pix::transform_pixels(built, srgb, b, b, 0));
    EXPECT_NEAR(b.data[1], 188, 2) << "a straight-line curve is linear light";
    pix::close_profile(built);
    pix::close_profile(srgb);
}

}  // namespace
