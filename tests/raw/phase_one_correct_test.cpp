// The sensor corrections of Phase One files on correction blocks built by the tests: curves for
// the whole picture or its right half, defective columns and pixels, a flat field, and the choice
// among linearisation candidates by sensor temperature.
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

void le16(bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(bytes& b, std::uint32_t v) {
    le16(b, v & 0xffff);
    le16(b, v >> 16);
}
void lef(bytes& b, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    le32(b, v);
}

// Mark, six spare bytes, the list's offset; the list: count, a spare word, (tag, length, offset).
bytes correction_block(const std::vector<std::pair<std::uint32_t, bytes>>& entries) {
    bytes b = {'I', 'I', 0, 0, 0, 0, 0, 0};
    le32(b, 12);
    le32(b, std::uint32_t(entries.size()));
    le32(b, 0);
    std::uint32_t at = std::uint32_t(20 + 12 * entries.size());
    for (const auto& [tag, data] : entries) {
        le32(b, tag), le32(b, std::uint32_t(data.size())), le32(b, at);
        at += std::uint32_t(data.size());
    }
    for (const auto& e : entries) b.insert(b.end(), e.second.begin(), e.second.end());
    return b;
}

constexpr int side = 10;

opened_decoder& prepare(opened_decoder& d, int value = 100) {
    d->raw_width = d->width = side, d->raw_height = d->height = side;
    d->shrunk_width = d->shrunk_height = side;
    d->filters = 0x94949494;
    d->image.assign(std::size_t(side) * side, {});
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) d->photosite(r, c) = std::uint16_t(value + r * side + c);
    d->meta_offset = 0;
    d->meta_length = d->file_size;
    return d;
}

TEST(raw_phase_one_correct, curves_for_the_picture_and_its_right_half) {
    bytes whole;
    for (float p : {0.0f, 0.5f, 0.0f, 0.0f}) lef(whole, p);
    bytes right(4, 0);
    for (float p : {0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) lef(right, p);
    const struct {
        std::uint32_t tag;
        bytes data;
        bool half_size;
        int split;
    } cases[] = {{0x41a, whole, false, 0}, {0x419, right, false, 3}, {0x41a, whole, true, 0}};
    for (const auto& c : cases) {
        opened_decoder d(correction_block({{c.tag, c.data}}));
        prepare(d);
        d->half_size = c.half_size;
        d->phase_one_info[raw::p1_split_column] = c.split;
        d->phase_one_correct();
        for (int r = 0; r < side; ++r)
            for (int col = 0; col < side; ++col) {
                const int v = 100 + r * side + col;
                // 0x41a: p1 i + i; 0x419: p5 i^2 + (p3 + 1) i + p1 with p3 = 0, p1 = 10.
                const int expected = c.half_size ? v : c.tag == 0x41a ? int(1.5 * v) : col >= c.split ? v + 10 : v;
                ASSERT_EQ(d->photosite(r, col), expected) << c.tag << " " << r << "," << col;
            }
    }
}

TEST(raw_phase_one_correct, defective_columns_and_pixels) {
    bytes defects;
    for (const auto& e : std::vector<std::array<unsigned, 3>>{{3, 0, 131}, {side + 2, 0, 131}, {7, 4, 129}, {1, side + 3, 129}})
        le16(defects, e[0]), le16(defects, e[1]), le16(defects, e[2]), le16(defects, 0);
    opened_decoder d(correction_block({{0x400, defects}}));
    prepare(d);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) d->photosite(r, c) = 100;
    for (int r = 0; r < side; ++r) d->photosite(r, 3) = 9999;
    d->photosite(4, 7) = 5000;
    d->phase_one_correct();
    // Rows two away from the edges have all their neighbours; the column beyond the picture and
    // the pixel on a row outside it change nothing.
    for (int r = 2; r < side - 2; ++r) EXPECT_EQ(d->photosite(r, 3), 100) << r;
    for (int r = 0; r < side; ++r) EXPECT_LT(d->photosite(r, 3), 9999) << r;
    EXPECT_EQ(d->photosite(4, 7), 100);
    int changed = 0;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) changed += c != 3 && d->photosite(r, c) != 100;
    EXPECT_EQ(changed, 0);
}

TEST(raw_phase_one_correct, flat_field_multiplies_its_cells) {
    auto field = [](unsigned covered) {
        bytes b;
        for (unsigned h : {0u, 0u, covered, 8u, 4u, 4u, 0u, 0u}) le16(b, h);
        for (int i = 0; i < 4; ++i) lef(b, 2.0f);
        return b;
    };
    for (const unsigned covered : {8u, 100u}) {
        opened_decoder d(correction_block({{0x401, field(covered)}}));
        prepare(d);
        d->phase_one_correct();
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const int v = 100 + r * side + c;
                // Grid row 1 corrects rows 0-3, grid column 1 columns 0-3; a grid wider than the
                // frame is another file's.
                ASSERT_EQ(d->photosite(r, c), covered == 8 && r < 4 && c < 4 ? 2 * v : v) << r << "," << c;
            }
    }
}

TEST(raw_phase_one_correct, nearest_linearisation_wins_the_first_of_equals) {
    auto candidate = [](unsigned temperature, float mult) {
        bytes b;
        for (unsigned h : {0u, 1u, 0u, 1u, 0u, 0u, 0u, 0u, 0u}) le32(b, h);
        le16(b, temperature);
        lef(b, mult);
        le16(b, 65535);
        return b;
    };
    opened_decoder d(correction_block({{0x412, candidate(100, 1)}, {0x412, candidate(300, 2)}, {0x412, candidate(290, 3)}}));
    prepare(d);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) d->photosite(r, c) = std::uint16_t(2 * (50 + c) + 1);
    d->phase_one_info[raw::p1_tag21a] = 295;
    // Column positions in the table are then exact binary fractions.
    d->raw_width = 16;
    d->phase_one_correct();
    // 300 and 290 are both 5 away: the first one, of multiplier 2, is used.
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) ASSERT_EQ(d->photosite(r, c), 2 * (50 + c) + 1 + 2 * 2 * r) << r << "," << c;
}

}  // namespace
