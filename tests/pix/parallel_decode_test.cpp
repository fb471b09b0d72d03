// The codecs keep their state per call, so the image workers decode at the same time; run under
// the thread sanitizer this also shows that no call shares state with another.
#include "pix/picture.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using fixtures::bytes;

// The main thread first decodes each file at two sizes to get reference bytes. Four threads then
// repeat those decodes five times each and count the results that differ, which makes 4 x 5 x 6 =
// 120 comparisons.
TEST(parallel_decode, threads_decode_every_codec_at_once) {
    fixtures::temp_dir dir;
    const bytes rgb = fixtures::make_rgb(96, 64, [](int x, int y, int c) { return (x * 5 + y * 3 + c * 70) & 0xFF; });
    // The same profile goes into all three files, so with colour_manage set each codec has an
    // embedded profile to handle.
    const bytes linear = fixtures::linear_rgb_profile();
    const std::string jpeg = dir.file("p.jpg");
    fixtures::write_file(jpeg, fixtures::encode_jpeg(96, 64, rgb, 90, linear));
    const std::string png = dir.file("p.png");
    fixtures::write_file(png, fixtures::encode_png(96, 64, PNG_COLOR_TYPE_RGB, 8, rgb, [&](png_structp p, png_infop i) {
        png_set_iCCP(p, i, "linear", 0, linear.data(), png_uint_32(linear.size()));
    }));
    const std::string tiff = dir.file("p.tif");
    fixtures::tiff_page page;
    page.width = 96;
    page.height = 64;
    page.rows_per_strip = 1;
    page.icc = linear;
    page.value = [&](std::uint32_t x, std::uint32_t y, int c) { return rgb[(std::size_t(y) * 96 + x) * 3 + std::size_t(c)]; };
    fixtures::write_tiff_pages(tiff, {page});

    const std::string paths[] = {jpeg, png, tiff};
    auto decode = [](const std::string& path, int requested) {
        pix::read_image_options o;
        o.requested_size = requested;
        o.colour_manage = true;
        pix::read_image(path, o);
        // The pixels are copied out because `o` ends with the call. The result of read_image is
        // dropped here, so a failed decode shows up as an empty or different vector.
        return bytes(o.bitmap.data, o.bitmap.data + o.bitmap.size);
    };
    std::vector<bytes> expected;
    // The index encodes the case: k / 2 picks the path and an odd k means size 32. So k = 3 is the
    // PNG at 32, and the worker loop relies on this order.
    for (const auto& path : paths)
        for (int requested : {0, 32}) expected.push_back(decode(path, requested));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    // Each thread starts at its own entry: thread 2 begins with k = 2, the PNG at
                    // full size. Different codecs therefore tend to overlap.
                    const std::size_t k = (i + std::size_t(t)) % expected.size();
                    if (decode(paths[k / 2], k % 2 ? 32 : 0) != expected[k]) ++mismatches;
                }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Without this check, decodes that all failed would compare equal and pass.
    for (const auto& e : expected) EXPECT_FALSE(e.empty());
}

}  // namespace
