#include "pix/bitmap.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

pix::bitmap make(int format, int width, int height, const bytes& pixels) {
    pix::bitmap b;
    EXPECT_NE(b.allocate(width, format, height), nullptr);
    EXPECT_EQ(std::size_t(b.size), pixels.size());
    std::memcpy(b.data, pixels.data(), pixels.size());
    return b;
}

bytes contents(const pix::bitmap& b) { return bytes(b.data, b.data + b.size); }

TEST(bitmap, format_table) {
    struct row { int format, bpp, channels; };
    const row table[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 3, 3}, {4, 3, 3}, {5, 4, 4}, {6, 4, 4},
                         {7, 4, 4}, {8, 4, 4}, {9, 2, 1}, {10, 6, 3}, {11, 0, 0}, {-3, 0, 0}};
    for (const row& r : table) {
        EXPECT_EQ(pix::bytes_per_pixel(r.format), r.bpp) << "format " << r.format;
        EXPECT_EQ(pix::channels_per_pixel(r.format), r.channels) << "format " << r.format;
    }
}

TEST(bitmap, allocate_release_and_ownership) {
    pix::bitmap b;
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.format, 0);
    ASSERT_NE(b.allocate(7, pix::format_rgb16, 3), nullptr);
    EXPECT_EQ(b.stride, 42);
    EXPECT_EQ(b.size, 126);
    EXPECT_TRUE(b.owns_data);
    b.release();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.size, 0);
    EXPECT_FALSE(b.owns_data);
    EXPECT_EQ(b.format, pix::format_rgb16) << "the format code survives a release";

    // Releasing a borrowing bitmap leaves the lender's buffer alone (ASan would catch a free).
    std::uint8_t lender[12] = {1, 2, 3};
    pix::bitmap view;
    view.attach(pix::format_rgb8, 2, 2, lender, false);
    view.release();
    EXPECT_EQ(lender[2], 3);
    EXPECT_EQ(view.format, pix::format_rgb8);
}

// Owned pixels start on a cache line, small pictures and those large enough to be mapped apart
// alike: a turned picture's rows are then written in whole lines.
TEST(bitmap, owned_pixels_start_on_a_cache_line) {
    for (const int side : {1, 3, 100, 1000, 3000}) {
        SCOPED_TRACE(side);
        pix::bitmap b;
        ASSERT_NE(b.allocate(side, pix::format_rgba8, side), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data) % 64, 0u);
        std::uint8_t* grown = pix::allocate_pixels(std::int64_t(side) * side * 4 + 1);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % 64, 0u);
        std::free(grown);
    }
}

// An owned buffer that holds a new picture (and the room asked for) and is at most a quarter
// larger is kept, its bytes as they were; any other gets a buffer of its own that holds it all.
TEST(bitmap, allocate_keeps_an_owned_buffer_that_fits) {
    struct row {
        const char* name;
        int width, height;
        std::int64_t room;
        bool kept;
    } rows[] = {
        {"the same size", 100, 100, 0, true},
        {"a quarter smaller", 80, 100, 0, true},
        {"the room it holds", 80, 100, 40000, true},
        {"more room than it holds", 80, 100, 40004, false},
        {"one row larger", 100, 101, 0, false},
        {"under half its size", 40, 100, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pix::bitmap b;
        ASSERT_NE(b.allocate(100, pix::format_rgba8, 100), nullptr);
        std::memset(b.data, 7, std::size_t(b.size));
        const std::uint8_t* old = b.data;
        ASSERT_NE(b.allocate(r.width, pix::format_rgba8, r.height, r.room), nullptr);
        EXPECT_EQ(b.width, r.width);
        EXPECT_EQ(b.size, std::int64_t{r.width} * r.height * 4);
        EXPECT_TRUE(b.owns_data);
        if (r.kept) {
            EXPECT_EQ(b.data, old);
            EXPECT_EQ(b.data[b.size - 1], 7);
        } else {
            // Larger than the old buffer or far smaller: what the allocator reports holding.
            const auto holds = std::int64_t(malloc_usable_size(b.data));
            EXPECT_GE(holds, std::max<std::int64_t>(b.size, r.room));
            if (b.size < 20000) {
                EXPECT_LT(holds, 40000);
            }
        }
        std::memset(b.data, 1, std::size_t(std::max<std::int64_t>(b.size, r.room)));  // all of it is the bitmap's
    }
    // Never a buffer it only borrows.
    std::vector<std::uint8_t> lender(400, 3);
    pix::bitmap view;
    view.attach(pix::format_rgba8, 10, 10, lender.data(), false);
    ASSERT_NE(view.allocate(10, pix::format_rgba8, 10), nullptr);
    EXPECT_NE(view.data, lender.data());
    EXPECT_TRUE(view.owns_data);
    std::memset(view.data, 1, std::size_t(view.size));
    EXPECT_EQ(lender[399], 3);
}

TEST(bitmap, hand_over_moves_the_pointer) {
    pix::bitmap a = make(pix::format_grey8, 2, 1, {4, 5});
    const std::uint8_t* pixels = a.data;
    pix::bitmap b;
    b.take(a);
    EXPECT_EQ(b.data, pixels);
    EXPECT_TRUE(b.owns_data);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_FALSE(a.owns_data);
    pix::bitmap c(std::move(b));
    EXPECT_EQ(c.data, pixels);
    EXPECT_EQ(b.data, nullptr);
}

// Sizes that would overflow 32 bits, or pass the pixel cap, are refused and leave the bitmap empty.
TEST(bitmap, refuses_oversized_and_invalid_sizes) {
    struct row { int width, height, format; };
    const row table[] = {{65535, 65535, 5}, {1 << 30, 2, 2}, {2, 1 << 30, 10}, {0, 5, 3},
                         {5, 0, 3},         {-1, 5, 3},      {5, 5, 0},         {5, 5, 11},
                         {16385, 16385, 2}};
    for (const row& r : table) {
        pix::bitmap b;
        b.allocate(1, 3, 1);
        EXPECT_EQ(b.allocate(r.width, r.format, r.height), nullptr) << r.width << "x" << r.height << " format " << r.format;
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(b.size, 0);
    }
    EXPECT_EQ(pix::checked_picture_size(16384, 16384, 10), std::int64_t(16384) * 16384 * 6)
        << "the cap counts pixels, and the byte size is 64-bit";
}

// Every (source, target) pair of pixel formats: listed pairs give the documented pixel, every
// other pair leaves the target as it was.
TEST(bitmap, conversions_between_all_formats) {
    // One pixel per format; 16-bit samples are little-endian.
    const std::map<int, bytes> pixel = {
        {2, {77}},
        {3, {10, 20, 30}},
        {4, {30, 20, 10}},
        {5, {10, 20, 30, 99}},
        {6, {30, 20, 10, 99}},
        {7, {10, 20, 30, 7}},
        {8, {10, 20, 30, 8}},
        {9, {0x34, 0x9A}},
        {10, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}},
    };
    const std::map<std::pair<int, int>, bytes> expected = {
        {{2, 3}, {77, 77, 77}},
        {{2, 5}, {77, 77, 77, 255}},
        {{3, 2}, {18}},
        {{3, 5}, {10, 20, 30, 255}},
        {{3, 10}, {0, 10, 0, 20, 0, 30}},
        {{5, 2}, {18}},
        {{5, 3}, {10, 20, 30}},
        {{7, 3}, {10, 20, 30}},
        {{8, 3}, {10, 20, 30}},
        {{9, 3}, {0x9A, 0x9A, 0x9A}},
        {{9, 5}, {0x9A, 0x9A, 0x9A, 255}},
        {{10, 3}, {0x12, 0x56, 0x9A}},
        {{10, 5}, {0x12, 0x56, 0x9A, 255}},
    };
    for (const auto& [from, from_pixel] : pixel) {
        for (const auto& [to, to_pixel] : pixel) {
            // Two pixels, so a conversion that stops after the first shows.
            bytes src = from_pixel;
            src.insert(src.end(), from_pixel.begin(), from_pixel.end());
            pix::bitmap s = make(from, 2, 1, src);
            pix::bitmap t;
            t.allocate(2, to, 1);
            std::memset(t.data, 0xEE, t.size);
            pix::convert_bitmap(s, t);
            bytes want;
            if (from == to) {
                want = src;
            } else if (auto it = expected.find({from, to}); it != expected.end()) {
                want = it->second;
                want.insert(want.end(), it->second.begin(), it->second.end());
            } else {
                want.assign(t.size, 0xEE);
            }
            EXPECT_EQ(contents(t), want) << "format " << from << " to " << to;
        }
    }
}

TEST(bitmap, conversion_edge_cases) {
    pix::bitmap rgb = make(3, 2, 1, {10, 20, 30, 255, 255, 255});
    pix::bitmap grey;
    grey.allocate(2, 2, 1);
    pix::convert_bitmap(rgb, grey);
    EXPECT_EQ(contents(grey), (bytes{18, 255}));

    pix::bitmap wider;
    wider.allocate(3, 2, 1);
    std::memset(wider.data, 1, 3);
    pix::convert_bitmap(rgb, wider);
    EXPECT_EQ(contents(wider), (bytes{1, 1, 1})) << "different widths leave the target alone";
}

TEST(bitmap, sampling_view) {
    pix::bitmap four = make(2, 4, 1, {0, 1, 2, 3});
    pix::pixel_view_iterator it;
    it.init_uniform(four, -1, 0, 4, 1, 1.0f);
    pix::bitmap out;
    ASSERT_TRUE(it.render(out));
    EXPECT_EQ(contents(out), (bytes{3, 0, 1, 2})) << "a column left of the picture wraps once";

    bytes eight(64);
    for (int i = 0; i < 64; ++i) eight[i] = std::uint8_t(i);
    pix::bitmap big = make(2, 8, 8, eight);
    it.init_uniform(big, 0, 0, 8, 8, 0.5f);
    ASSERT_TRUE(it.render(out));
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 4);
    EXPECT_EQ(contents(out), (bytes{0, 2, 4, 6, 16, 18, 20, 22, 32, 34, 36, 38, 48, 50, 52, 54}));

    // Past the right edge offsets are clamped to the last pixel, never read outside the row.
    it.init(four, 6, 0, 4, 1, 1.0f, 1.0f);
    ASSERT_TRUE(it.render(out));
    EXPECT_EQ(contents(out), (bytes{2, 3, 3, 3}));
}

TEST(bitmap, memory_cache) {
    pix::cache_memory_bitmap cache;
    pix::bitmap a = make(2, 1, 1, {1});
    pix::bitmap b = make(2, 1, 1, {2});
    cache.add(a, "skin/a.png");
    cache.add(b, "skin/a.png");
    cache.add(pix::bitmap(), "missing.png");
    ASSERT_NE(cache.find("skin/a.png"), nullptr);
    EXPECT_EQ(cache.find("skin/a.png")->picture.data[0], 1) << "the first entry wins";
    EXPECT_NE(cache.find("skin/a.png")->picture.data, a.data) << "entries hold their own copy";
    EXPECT_EQ(cache.find("SKIN/A.PNG"), nullptr);
    EXPECT_EQ(cache.find("skin/a.pn"), nullptr);
    EXPECT_EQ(cache.find(std::string("skin/a.png\0", 11)), nullptr);
    ASSERT_NE(cache.find("missing.png"), nullptr);
    EXPECT_TRUE(cache.find("missing.png")->picture.empty());
    cache.clear();
    EXPECT_EQ(cache.count(), 0u);
}

}  // namespace
