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

namespace {

// Ten bytes for eight 10-bit samples, the PowerShot 600's packing.
raw_test::bytes pack_600(const std::vector<std::uint16_t>& s) {
    raw_test::bytes out;
    for (std::size_t g = 0; g + 8 <= s.size(); g += 8) {
        const std::uint16_t* v = &s[g];
        out.push_back(std::uint8_t(v[0] >> 2));
        out.push_back(std::uint8_t((v[0] & 3) << 6 | (v[1] & 3) << 4 | (v[2] & 3) << 2 | (v[3] & 3)));
        for (int i : {1, 2, 3, 4, 5, 6, 7}) out.push_back(std::uint8_t(v[i] >> 2));
        out.push_back(std::uint8_t((v[7] & 3) << 6 | (v[6] & 3) << 4 | (v[5] & 3) << 2 | (v[4] & 3)));
    }
    return out;
}

TEST(raw_input, powershot_600_rows_levels_and_colour) {
    const int raw_width = 896, width = 854, height = 25;
    raw_test::bytes file;
    for (int k = 0; k < height; ++k) {
        std::vector<std::uint16_t> row(raw_width, 100);  // the masked columns average 100
        for (int c = 0; c < width; ++c) row[std::size_t(c)] = std::uint16_t(300 + k * 20 + (c & 3));
        const auto packed = pack_600(row);
        file.insert(file.end(), packed.begin(), packed.end());
    }
    opened_decoder d(file);
    d->raw_width = raw_width, d->width = width, d->height = height;
    d->shrunk_width = width, d->shrunk_height = height;
    d->colors = 4;
    d->filters = 0xe1e4e1e4;
    d->image.assign(std::size_t(width) * height, {});
    d->canon_600_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    EXPECT_EQ(d->black, 0u);
    EXPECT_EQ(d->maximum, unsigned((1023 - 96) * 1109 >> 9)) << "black 100 - 4 = 96 before it is cleared";
    const int gain[4][2] = {{1141, 1145}, {1128, 1109}, {1178, 1149}, {1128, 1109}};
    for (int k = 0; k < height; ++k) {
        // Stored rows 0, 2, ... 24, then 1, 3, ... 23.
        const int row = k < 13 ? 2 * k : 2 * (k - 13) + 1;
        for (int c : {0, 1, 2, 3, 853}) {
            const int raw = 300 + k * 20 + (c & 3);
            EXPECT_EQ(d->photosite(row, c), (raw - 96) * gain[row & 3][c & 1] >> 9) << "row " << row << " col " << c;
        }
    }
    // Too few rows for the automatic white balance: the fixed one at 1311 stands, between the
    // table's rows for 1119 and 1399, and picks the first alternative matrix.
    const double frac = (1311.0 - 1119) / (1399 - 1119);
    const double g[4] = {396 + frac * (485 - 396), 348 + frac * (431 - 348), 448 + frac * (508 - 448),
                         537 + frac * (688 - 537)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d->applied_multipliers[i], 1 / g[i], 1e-9);
    EXPECT_EQ(d->raw_color, 0);
    EXPECT_FLOAT_EQ(d->camera_to_rgb[0][0], -1203 / 1024.0f);
    EXPECT_FLOAT_EQ(d->camera_to_rgb[2][3], -3409 / 1024.0f);
}

TEST(raw_input, powershot_600_colour_decisions) {
    opened_decoder d(raw_test::bytes{0});
    struct case_t {
        bool flash;
        int first, second, margin;
        int result, new_first, new_second;
    };
    const case_t cases[] = {
        {false, -100, 100, 150, 0, -100, 100},  // target -(100 x 398 >> 10) - 38 = -76
        {false, -300, 100, 150, 1, -226, 100},  // below target - margin: moved by the margin
        {false, 600, 100, 150, 2, 600, 100},    // four margins away
        {false, 0, 500, 150, 2, 0, 500},        // second ratio outside -264 .. 461
        {false, -140, 400, 150, 1, -140, 307},  // clamped: target (307 x 48 >> 10) - 123 = -109
        {true, -30, 50, 80, 1, -30, 12},        // flash clamps to 12: target -42, already within reach
    };
    for (const auto& c : cases) {
        d->flash_used = c.flash;
        int ratio[2] = {c.first, c.second};
        EXPECT_EQ(d->canon_600_color(ratio, c.margin), c.result) << c.first << "," << c.second;
        EXPECT_EQ(ratio[0], c.new_first) << c.first << "," << c.second;
        EXPECT_EQ(ratio[1], c.new_second) << c.first << "," << c.second;
    }
}

}  // namespace
