// The decoder's input primitives: byte-order readers, typed values, the bit reader, the colour
// filter rule, the repairs, dates and the guards against values that would divide by zero.
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

TEST(raw_input, byte_readers_in_both_orders_and_at_the_end) {
    const bytes data = {0x12, 0x34, 0x56, 0x78, 0x9a};
    opened_decoder ii(data, 0x4949), mm(data, 0x4d4d);
    EXPECT_EQ(ii->read_u32(), 0x78563412u);
    EXPECT_EQ(mm->read_u32(), 0x12345678u);
    // One byte left: the missing byte reads as 0xFF.
    EXPECT_EQ(ii->read_u16(), 0xff9a);
    EXPECT_EQ(mm->read_u16(), 0x9aff);
    EXPECT_EQ(ii->read_u16(), 0xffff);
    EXPECT_EQ(mm->read_u32(), 0xffffffffu);

    struct real_case {
        int type;
        bytes big_endian;  // the value's bytes, most significant first
        double value;
    };
    const real_case reals[] = {
        {3, {0xff, 0xfe}, 65534},
        {8, {0xff, 0xfe}, -2},
        {4, {0x80, 0, 0, 1}, 2147483649.0},
        {9, {0xff, 0xff, 0xff, 0xfd}, -3},
        {5, {0, 0, 0, 1, 0, 0, 0, 250}, 0.004},
        {10, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 4}, -0.25},
        {11, {0x40, 0x49, 0x0f, 0xdb}, 3.1415927410125732},
        {12, {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}, 3.141592653589793},
        {1, {0x7b}, 123},
    };
    for (const auto& r : reals) {
        bytes little(r.big_endian.rbegin(), r.big_endian.rend());
        if (r.type == 5 || r.type == 10) {  // two values, each in the file's order
            little = bytes(r.big_endian.begin(), r.big_endian.begin() + 4);
            std::reverse(little.begin(), little.end());
            bytes second(r.big_endian.begin() + 4, r.big_endian.end());
            std::reverse(second.begin(), second.end());
            little.insert(little.end(), second.begin(), second.end());
        }
        opened_decoder be(r.big_endian, 0x4d4d), le(little, 0x4949);
        EXPECT_DOUBLE_EQ(be->read_real(r.type), r.value) << "type " << r.type;
        EXPECT_DOUBLE_EQ(le->read_real(r.type), r.value) << "type " << r.type;
    }
}

TEST(raw_input, bit_reader_stuffing_and_markers) {
    const bytes data = {0xff, 0x00, 0xab, 0xff, 0xd9, 0x12};
    opened_decoder stuffed(data), plain(data);
    stuffed->ff_stuffing = true;
    EXPECT_EQ(stuffed->read_bits(8), 0xffu);
    EXPECT_EQ(stuffed->read_bits(4), 0xau);
    EXPECT_EQ(stuffed->read_bits(4), 0xbu);
    EXPECT_EQ(stuffed->data_error_count, 0);
    // The marker stops the reader: no bits, a data error, and nothing more until a reset.
    EXPECT_EQ(stuffed->read_bits(8), 0u);
    EXPECT_EQ(stuffed->bit_marker, 1);
    EXPECT_EQ(stuffed->data_error_count, 1);
    EXPECT_EQ(stuffed->read_bits(8), 0u);
    EXPECT_EQ(stuffed->data_error_count, 1) << "a reader already overrun gives 0 without counting again";
    stuffed->reset_bits();
    EXPECT_EQ(stuffed->read_bits(8), 0x12u);

    for (unsigned want : {0xffu, 0x00u, 0xabu, 0xffu, 0xd9u, 0x12u}) EXPECT_EQ(plain->read_bits(8), want);
    EXPECT_EQ(plain->read_bits(0), 0u);
    // A 12-bit field across bytes, most significant bit first.
    opened_decoder packed(bytes{0xab, 0xcd, 0xef});
    EXPECT_EQ(packed->read_bits(12), 0xabcu);
    EXPECT_EQ(packed->read_bits(12), 0xdefu);
}

TEST(raw_input, filter_colours) {
    opened_decoder d(bytes{0});
    d->filters = 0x94949494;
    EXPECT_EQ(d->filter_color(0, 0), 0);
    EXPECT_EQ(d->filter_color(0, 1), 1);
    EXPECT_EQ(d->filter_color(1, 0), 1);
    EXPECT_EQ(d->filter_color(1, 1), 2);
    EXPECT_EQ(d->filter_color(8, 2), 0) << "the pattern repeats every eight rows and two columns";
    // The Leaf table, shifted by the margins.
    d->filters = 1;
    const int row0[4] = {2, 1, 1, 3};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(d->filter_color(0, c), row0[c]);
    d->top_margin = 1, d->left_margin = 2;
    EXPECT_EQ(d->filter_color(0, 0), 0) << "row 1, column 2 of the table";
    EXPECT_EQ(d->filter_color(15, 14), 2) << "row 0, column 0 again";
}

TEST(raw_input, zero_photosites_and_dark_columns) {
    opened_decoder d(bytes{0});
    d->filters = 0x94949494;
    d->width = 8, d->height = 8, d->shrunk_width = 8, d->shrunk_height = 8;
    d->image.assign(64, {});
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) d->photosite(r, c) = std::uint16_t(100 + r * 8 + c);
    d->photosite(1, 3) = 0;  // the first two rows are never repaired
    d->photosite(4, 4) = 0;
    d->remove_zeroes();
    EXPECT_EQ(d->photosite(1, 3), 0);
    // Same-colour neighbours of (4, 4) within two rows and columns: rows 2, 4, 6 by columns 2, 4, 6.
    int sum = 0, n = 0;
    for (int r : {2, 4, 6})
        for (int c : {2, 4, 6})
            if (r != 4 || c != 4) sum += 100 + r * 8 + c, ++n;
    EXPECT_EQ(d->photosite(4, 4), sum / n);

    // One dark sample halves to a count of 0: nothing changes instead of a division by zero.
    double dark[2] = {80, 40};
    d->black = 7;
    d->canon_black(dark, 1);
    EXPECT_EQ(d->black, 7u);
    double dark4[2] = {200, 180};  // sums of two samples each
    const std::uint16_t odd = d->photosite(5, 5);
    d->canon_black(dark4, 4);
    EXPECT_EQ(d->black, 100u);
    EXPECT_EQ(d->photosite(5, 5), odd + 10) << "odd columns take the difference";
}

TEST(raw_input, dates_use_utc_arithmetic_and_leave_the_environment_alone) {
    const char* tz_before = std::getenv("TZ");
    const std::string saved = tz_before ? tz_before : "";
    struct case_t {
        const char* text;
        bool reversed;
        std::int64_t want;  // 0: unchanged
    };
    const case_t cases[] = {
        {"2009:12:24 18:30:00", false, 1261679400},
        {"2008:02:29 12:00:00", false, 1204286400},
        {"00:00:00 10:10:0102", true, 1262304000},  // 2010:01:01 00:00:00 written backwards
        {"0000:00:00 00:00:00", false, 0},
        {"1969:12:31 23:59:59", false, 0},
        {"garbage text here..", false, 0},
    };
    for (const auto& c : cases) {
        const std::string text(c.text);
        opened_decoder d(bytes(text.begin(), text.end()));
        d->timestamp = 0;
        d->read_timestamp(c.reversed);
        EXPECT_EQ(d->timestamp, c.want) << c.text;
    }
    const char* tz_after = std::getenv("TZ");
    EXPECT_EQ(saved, tz_after ? tz_after : "");
}

TEST(raw_input, values_that_would_divide_by_zero) {
    opened_decoder d(bytes(64, 0));
    // A colour-filter pattern of five colours is refused; an empty one changes nothing.
    const std::uint8_t five[4] = {0, 1, 2, 3}, six[8] = {0, 1, 2, 3, 4, 5, 0, 1};
    int planes[4] = {0, 1, 2, 3};
    d->filters = 0x12345678;
    d->apply_cfa_pattern(five, 0, planes);
    EXPECT_EQ(d->filters, 0x12345678u);
    EXPECT_THROW(d->apply_cfa_pattern(six, 8, planes), raw::failure);
    d->apply_cfa_pattern(five, 4, planes);
    EXPECT_EQ(d->colors, 4);
    // A linearisation table of no entries leaves the curve alone; a long one stops at 4,096.
    d->curve[5] = 5;
    d->maximum = 9;
    d->read_linearisation_table(0);
    EXPECT_EQ(d->curve[5], 5);
    EXPECT_EQ(d->maximum, 9u);
}

}  // namespace
