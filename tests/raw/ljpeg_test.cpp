// Lossless JPEG decoding against the tests' own encoder, and the Huffman table builder.
#include "decoder_harness.h"

#include <gtest/gtest.h>

namespace {

using raw_test::bytes;

// Every predictor, one to four components, with and without restarts, across precisions and point
// transforms, with short codes and with codes longer than the decoder looks at in one step: the
// decoded lines equal the encoded samples and no data error is counted.
TEST(lossless_jpeg, round_trip_table) {
    struct precision_case {
        int precision, point_transform;
    };
    const precision_case precisions[] = {{8, 0}, {12, 0}, {16, 0}, {15, 3}, {2, 0}};
    const int wide = 11, high = 7;
    for (int predictor = 1; predictor <= 7; ++predictor)
        for (int cc = 1; cc <= 4; ++cc)
            for (int restart_rows : {0, 3})
                for (const auto& p : precisions)
                    for (bool long_codes : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << "predictor " << predictor << " components " << cc
                                                          << " restart " << restart_rows << " precision "
                                                          << p.precision << "/" << p.point_transform
                                                          << (long_codes ? " long codes" : ""));
                        raw_test::ljpeg_options o;
                        o.long_codes = long_codes;
                        o.predictor = predictor;
                        o.components = cc;
                        o.restart_rows = restart_rows;
                        o.precision = p.precision;
                        o.point_transform = p.point_transform;
                        o.canon_frame_padding = cc == 1;  // a 9-byte frame header outside DNG
                        const int bits = p.precision - p.point_transform;
                        const auto samples = raw_test::pattern_samples(std::size_t(wide) * high * cc, bits,
                                                                       unsigned(predictor * 10 + cc));
                        raw_test::opened_decoder d(raw_test::encode_ljpeg(samples, wide, high, o));
                        raw::ljpeg_header jh;
                        ASSERT_TRUE(d->ljpeg_start(jh, false));
                        EXPECT_EQ(jh.bits, bits);
                        EXPECT_EQ(jh.wide, wide);
                        EXPECT_EQ(jh.high, high);
                        EXPECT_EQ(jh.component_count, cc);
                        EXPECT_EQ(jh.predictor_selector, predictor);
                        for (int line = 0; line < high; ++line) {
                            const std::uint16_t* row = d->ljpeg_row(line, jh);
                            for (int i = 0; i < wide * cc; ++i)
                                ASSERT_EQ(row[i], samples[std::size_t(line) * wide * cc + std::size_t(i)])
                                    << "line " << line << " sample " << i;
                        }
                        d->ljpeg_end(jh);
                        EXPECT_EQ(d->data_error_count, 0);
                    }
}

// A difference of exactly 32768 is coded as category 16 without extra bits; a DNG 1.0 reader
// takes 16 more bits there and so loses the stream.
TEST(lossless_jpeg, category_sixteen) {
    std::vector<std::uint16_t> samples = {0, 32768, 0, 32768, 1, 32769, 65535, 32767};
    raw_test::ljpeg_options o;
    o.precision = 16;
    o.components = 2;
    const bytes stream = raw_test::encode_ljpeg(samples, 2, 2, o);
    for (std::uint32_t version : {0u, 0x01010000u, 0x01000000u}) {
        raw_test::opened_decoder d(stream);
        d->dng_version = version;
        raw::ljpeg_header jh;
        ASSERT_TRUE(d->ljpeg_start(jh, false));
        std::vector<std::uint16_t> got;
        for (int line = 0; line < 2; ++line) {
            const std::uint16_t* row = d->ljpeg_row(line, jh);
            got.insert(got.end(), row, row + 4);
        }
        if (version == 0x01000000u)
            EXPECT_NE(got, samples);
        else
            EXPECT_EQ(got, samples) << std::hex << version;
    }
}

TEST(lossless_jpeg, huffman_table_builder) {
    raw_test::opened_decoder d(bytes{0});
    // All counts zero: one used entry, no bits consumed, symbol 0.
    const std::uint8_t empty[16] = {};
    const std::uint8_t* cursor = empty;
    auto table = d->make_decoder(cursor, empty + 16);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(cursor, empty + 16);
    // Two codes of length 1 fill the space; a third symbol of length 2 finds no room.
    const std::uint8_t huffman_counts[16 + 3] = {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 9, 11};
    cursor = huffman_counts;
    table = d->make_decoder(cursor, huffman_counts + sizeof huffman_counts);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0], 2);
    const std::vector<std::uint16_t> expected = {2, 0x107, 0x107, 0x109, 0x109};
    EXPECT_EQ(table, expected);
    EXPECT_EQ(cursor, huffman_counts + sizeof huffman_counts);
    // Symbols that run past the segment are a corrupt file, not a read outside it.
    cursor = huffman_counts;
    EXPECT_THROW(d->make_decoder(cursor, huffman_counts + 17), raw::failure);
}

// Streams that are not lossless JPEG are refused (the loader stores nothing); a header out of
// range is a corrupt file.
TEST(lossless_jpeg, refused_streams) {
    raw_test::ljpeg_options o;
    o.canon_frame_padding = true;
    const auto good = raw_test::encode_ljpeg(raw_test::pattern_samples(16, 12, 3), 4, 4, o);
    enum outcome { refused, corrupt };
    struct case_t {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        outcome expected;
    };
    // Offsets into the encoder's layout: SOI(2), then FF C3, length(2), P, Y(2), X(2), Nf.
    const case_t cases[] = {
        {"no start of image", 1, 0x00, refused},
        {"segment length 1", 5, 1, refused},
        {"marker below FF01", 3, 0x00, refused},
        {"precision 1", 6, 1, corrupt},
        {"precision 17", 6, 17, corrupt},
        {"no lines", 8, 0, corrupt},
        {"seven components", 11, 7, corrupt},
    };
    for (const auto& c : cases) {
        bytes data = good;
        data[c.at] = c.value;
        raw_test::opened_decoder d(data);
        raw::ljpeg_header jh;
        if (c.expected == refused)
            EXPECT_FALSE(d->ljpeg_start(jh, false)) << c.name;
        else
            EXPECT_THROW(d->ljpeg_start(jh, false), raw::failure) << c.name;
    }
}

}  // namespace

namespace {

// Canon sRAW: two luma samples and one chroma pair per group; chroma filled in between and
// converted to RGB with the older camera formula, scaled by the recorded multipliers.
TEST(lossless_jpeg, canon_small_raw) {
    const int width = 8, height = 6, groups = width / 2;
    std::vector<int> y(std::size_t(width) * height), cb(std::size_t(groups) * height), cr(cb.size());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 2000 + int(i * 37 % 900);
    for (std::size_t i = 0; i < cb.size(); ++i) {
        cb[i] = int(i * 53 % 400) - 200;  // both signs, so the fill's means cross zero
        cr[i] = 150 - int(i * 29 % 300);
    }
    std::vector<std::uint16_t> stream;
    for (int r = 0; r < height; ++r)
        for (int g = 0; g < groups; ++g) {
            stream.push_back(std::uint16_t(y[std::size_t(r * width + 2 * g)]));
            stream.push_back(std::uint16_t(y[std::size_t(r * width + 2 * g + 1)]));
            stream.push_back(std::uint16_t(cb[std::size_t(r * groups + g)] + 16384));
            stream.push_back(std::uint16_t(cr[std::size_t(r * groups + g)] + 16384));
        }
    raw_test::ljpeg_options o;
    o.precision = 15;
    o.components = 4;
    o.sraw = 1;
    raw_test::opened_decoder d(raw_test::encode_ljpeg(stream, groups, height, o));
    d->raw_width = width, d->width = width, d->height = height;
    d->shrunk_width = width, d->shrunk_height = height;
    for (auto& m : d->sraw_multipliers) m = 1024;
    d->image.assign(std::size_t(width) * height, {});
    d->canon_sraw_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    EXPECT_EQ(d->maximum, 0x3fffu);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const int g = c / 2;
            auto chroma = [&](const std::vector<int>& v) {
                if (c % 2 == 0) return v[std::size_t(r * groups + g)];
                if (c == width - 1) return v[std::size_t(r * groups + g)];
                return (v[std::size_t(r * groups + g)] + v[std::size_t(r * groups + g + 1)] + 1) >> 1;
            };
            const int Y = y[std::size_t(r * width + c)], Cb = chroma(cb), Cr = chroma(cr);
            const int rgb[3] = {Y + Cr - 512, Y + ((-778 * Cb - Cr * 2048) >> 12) - 512, Y + Cb - 512};
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(d->image[std::size_t(r * width + c)][k], std::clamp(rgb[k], 0, 65535))
                    << r << "," << c << " channel " << k;
        }
}

}  // namespace
