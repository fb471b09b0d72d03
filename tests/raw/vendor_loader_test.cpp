// Loaders of single formats and the model file tests: Leaf strips, the RD175's strips, Rollei
// 10-bit groups and SMaL headers on files built from their descriptions; QuickTake and SMaL streams
// of the right layout, random or cut short, decode without crash or hang within their range; the
// hole filling of SMaL; the tests that tell models of one file size apart.
#include "decoder_harness.h"
#include "pix/picture.h"
#include "pix/raw.h"
#include "raw/raw.h"
#include "vendor_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstring>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

// Sets by hand the state a loader works on, so a test can call one directly. The curve is the
// identity, which lets decoded values reach the image unchanged. The raw size equals the visible
// size here; a test with margins has to overwrite raw_width and raw_height afterwards. It also
// replaces any size set by an earlier parse_smal.
void prepare(opened_decoder& d, int width, int height, std::uint32_t filters) {
    d->raw_width = d->width = std::uint16_t(width);
    d->raw_height = d->height = std::uint16_t(height);
    d->shrunk_width = d->width, d->shrunk_height = d->height;
    d->filters = filters;
    d->image.assign(std::size_t(width) * height, {});
    for (int i = 0; i < 0x10000; ++i) d->curve[std::size_t(i)] = std::uint16_t(i);
}

// The standard fixes the output of std::mt19937, so a seed gives the same bytes on every platform
// and a failure can be repeated.
bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

// Writes at a given position and grows the buffer with zeros if needed, unlike the fixture's
// helper of this name, which appends. Passing b.size() as the position appends here too.
void le16(bytes& b, std::size_t at, unsigned v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
}
void le32(bytes& b, std::size_t at, std::uint32_t v) {
    le16(b, at, v & 0xffff);
    le16(b, at + 2, v >> 16);
}

// --- QuickTake -----------------------------------------------------------------------------------

TEST(raw_vendor_loaders, quicktake_streams_stay_on_the_output_curve) {
    for (const auto& c : {std::pair{64, 48}, std::pair{640, 480}, std::pair{10, 6}}) {
        // 17 bytes are 136 bits, far too few for the 3072 pixels of a 64 x 48 picture, so the
        // loader has to cope with the end of the data in mid-picture.
        for (const std::size_t length : {std::size_t(40000), std::size_t(17)}) {
            opened_decoder d(random_bytes(length, unsigned(c.first + length)));
            prepare(d, c.first, c.second, 0x61616161);
            d->quicktake_100_load_raw();
            EXPECT_EQ(d->maximum, 0x3ffu);
            for (int row = 0; row < c.second; ++row)
                for (int col = 0; col < c.first; ++col) ASSERT_LE(d->photosite(row, col), 1023);
        }
    }
    // Two columns wider than the 640 decoded above: the loader must refuse the size instead of
    // decoding it.
    opened_decoder big(bytes(100, 0));
    prepare(big, 642, 480, 0x61616161);
    EXPECT_THROW(big->quicktake_100_load_raw(), raw::failure);
}

// --- SMaL ----------------------------------------------------------------------------------------

bytes smal_v9(int width, int height, const std::vector<std::pair<std::uint32_t, bytes>>& segments, int holes) {
    // The header's fixed size, which also limits the segments: the table starts at 100 with 8
    // bytes per entry, so three entries end at 124 and a fourth would be cut off by the resize
    // below.
    const std::uint32_t data_offset = 128;
    bytes f(data_offset, 0);
    f[2] = 9;
    le32(f, 7, data_offset);
    le16(f, 11, unsigned(height));
    le16(f, 13, unsigned(width));
    le32(f, 67, 100);
    f[71] = std::uint8_t(segments.size());
    f[78] = std::uint8_t(holes);
    // Running position of a segment's data, counted from data_offset and not from the start of the
    // file. After the loop it is the length of the data together, which goes to offset 88.
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        le32(f, 100 + 8 * i, segments[i].first);
        le32(f, 104 + 8 * i, at);
        at += std::uint32_t(segments[i].second.size());
    }
    f.resize(data_offset, 0);
    for (const auto& s : segments) f.insert(f.end(), s.second.begin(), s.second.end());
    le32(f, 88, at);
    // Written last because it stores the finished file's size, which the header test shows must
    // match for the file to be recognised.
    le32(f, 3, std::uint32_t(f.size()));
    return f;
}

TEST(raw_vendor_loaders, smal_headers) {
    bytes v6(64, 0);
    v6[2] = 6;
    // Version 6 has its fields elsewhere: the file size (64, the length of this buffer) at 8,
    // height at 12 and width at 14, against 3, 11 and 13 in version 9.
    le32(v6, 8, 64);
    le16(v6, 12, 30);
    le16(v6, 14, 40);
    const bytes v9 = smal_v9(16, 8, {{0, bytes(20, 1)}}, 0);
    bytes wrong = v9;
    // The file is 148 bytes long, so a stored size of 5 must make parse_smal leave the model empty
    // and the loader unset.
    le32(wrong, 3, 5);
    const struct {
        bytes file;
        const char* model;
        raw::raw_decoder::routine loader;
    } cases[] = {{v6, "v6 40x30", &raw::raw_decoder::smal_v6_load_raw},
                 {v9, "v9 16x8", &raw::raw_decoder::smal_v9_load_raw},
                 {wrong, "", nullptr}};
    for (const auto& c : cases) {
        opened_decoder d(c.file);
        d->parse_smal(0, d->file_size);
        EXPECT_STREQ(d->model, c.model);
        EXPECT_TRUE(d->raw_loader == c.loader) << c.model;
        if (c.loader) {
            EXPECT_STREQ(d->make, "SMaL");
            EXPECT_EQ(d->width, d->raw_width);
        }
    }
}

TEST(raw_vendor_loaders, smal_segments_decode_within_range) {
    const int width = 16, height = 10;
    const int pixels = width * height;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        // The masks cycle with period 3 and the first segment's length with period 2, so 12 trials
        // run each of the six combinations twice, with a new seed every time.
        const int holes = trial % 3 == 0 ? 0 : trial % 3 == 1 ? 1 : 5;
        // The second segment's data is 12 bytes: it decodes to differences of 0.
        bytes f = smal_v9(width, height,
                          {{0, random_bytes(trial & 1 ? 300 : 40, unsigned(trial))}, {std::uint32_t(pixels / 2), bytes(12, 0xa5)}},
                          holes);
        opened_decoder d(f);
        d->parse_smal(0, d->file_size);
        // Comes after parse_smal because it installs the image buffer and the curve, which the
        // loader needs.
        prepare(d, width, height, 0x94949494);
        d->data_offset = 128;
        d->smal_v9_load_raw();
        EXPECT_EQ(d->maximum, 0xffu);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                ASSERT_LE(d->photosite(row, col), 255);
                // Rows filled in afterwards take values from their neighbours.
                const bool filled = holes && ((holes >> ((row - height) & 7)) & 1) && row >= 2 && row < height - 2;
                // The second segment starts at pixel 80, the first of row 5, and its differences
                // of 0 must leave zeros from there on, whatever the random first segment decoded
                // to.
                if (row * width + col >= pixels / 2 && !filled) {
                    ASSERT_EQ(d->photosite(row, col), 0) << row << "," << col;
                }
            }
    }
    // One segment coded for the whole picture, and the same cut short.
    for (const std::size_t cut : {std::size_t(0), std::size_t(390)}) {
        bytes f(16, 0);
        // The 16-bit word at 16 holds the position of the data, 32. No version or size is written,
        // since the loader is called without parse_smal.
        le16(f, 16, 32);
        f.resize(32, 0);
        const bytes data = random_bytes(400, 6);
        // A cut of 390 leaves 10 of the 400 bytes, so the data end early in the picture.
        f.insert(f.end(), data.begin(), data.end() - std::ptrdiff_t(cut));
        opened_decoder d(f);
        prepare(d, width, height, 0x94949494);
        d->smal_v6_load_raw();
        for (const auto& cell : d->image)
            for (auto v : cell) ASSERT_LE(v, 255);
    }
    // The second segment starts at pixel 20, before the first one's 40. Starts that go backwards
    // must be refused.
    bytes backwards = smal_v9(width, height, {{40, bytes(30, 3)}, {20, bytes(30, 4)}}, 0);
    opened_decoder d(backwards);
    prepare(d, width, height, 0x94949494);
    d->data_offset = 128;
    EXPECT_THROW(d->smal_v9_load_raw(), raw::failure);
}

TEST(raw_vendor_loaders, smal_holes_take_the_median_or_the_mean_of_their_neighbours) {
    const int width = 12, height = 16;
    // The two masks reach both branches below. At height 16, mask 1 marks row 8 among the inner
    // rows, with no hole two rows away, so the median is used. Mask 5 marks rows 2, 8 and 10,
    // which have a hole row two above or below and take the horizontal mean.
    for (const int holes : {1, 5}) {
        opened_decoder d(bytes(1, 0));
        prepare(d, width, height, 0);
        std::vector<std::vector<int>> v(height, std::vector<int>(width));
        std::mt19937 rng{unsigned(holes)};
        // The model v and the decoder's image start from the same values, so any later difference
        // comes from the filling.
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) d->photosite(r, c) = std::uint16_t(v[std::size_t(r)][std::size_t(c)] = int(rng() % 1000));
        auto hole = [&](int r) { return (holes >> ((r - height) & 7)) & 1; };
        // The median of four is the mean of the middle two, rounded down: 1, 4, 9, 100 gives 13 >>
        // 1 = 6. The vector is taken by value because it gets sorted.
        auto median = [](std::vector<int> x) {
            std::sort(x.begin(), x.end());
            return (x[1] + x[2]) >> 1;
        };
        auto e = [&](int r, int c) { return v[std::size_t(r)][std::size_t(c)]; };
        for (int r = 2; r < height - 2; ++r) {
            if (!hole(r)) continue;
            // Columns 1, 5 and 9 take their diagonal neighbours from the rows above and below,
            // which are not holes with these masks. Working in place is therefore fine: no value
            // read here was filled before.
            for (int c = 1; c < width - 1; c += 4)
                v[std::size_t(r)][std::size_t(c)] = median({e(r - 1, c - 1), e(r - 1, c + 1), e(r + 1, c - 1), e(r + 1, c + 1)});
            // Columns 2 and 6 read columns 0, 4 and 8, which are not filled themselves. The rows
            // two away count just when neither is a hole.
            for (int c = 2; c < width - 2; c += 4)
                v[std::size_t(r)][std::size_t(c)] = hole(r - 2) || hole(r + 2)
                                                        ? (e(r, c - 2) + e(r, c + 2)) >> 1
                                                        : median({e(r, c - 2), e(r, c + 2), e(r - 2, c), e(r + 2, c)});
        }
        d->fill_holes(holes);
        // Compares the whole picture, so pixels outside the hole pattern must also come through
        // untouched.
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) ASSERT_EQ(d->photosite(r, c), e(r, c)) << holes << ": " << r << "," << c;
    }
}

// --- Leaf, RD175, Rollei ------------------------------------------------------------------------------

TEST(raw_vendor_loaders, leaf_strips_one_frame_per_sample) {
    const int raw_width = 6, raw_height = 4, width = 4, height = 3, top = 1, left = 1, samples = 2;
    // Encodes frame, row and column in the number, so a wrong margin or strip shows up in the
    // failure: frame 1, row 2, column 3 is 1023.
    auto value = [](int c, int r, int col) { return 1000 * c + 10 * r + col; };
    // Strips of two rows; reading starts `left` values into a strip.
    bytes f(64, 0);
    std::uint32_t strip = 0;
    for (int c = 0; c < samples; ++c)
        for (int r0 = 0; r0 < raw_height; r0 += 2) {
            // The table of strip positions sits at the start of the file, in the 64 bytes reserved
            // above. The entry is written before the strip is appended, so f.size() is its start:
            // 64 for the first and 90 for the second.
            le32(f, 4 * strip++, std::uint32_t(f.size()));
            for (int r = r0; r < r0 + 2; ++r)
                for (int col = 0; col < raw_width; ++col) le16(f, f.size(), unsigned(value(c, r, col)));
            // Rows are read at full raw width from `left` values in, so a strip's last row runs
            // that far past its samples. This padding gives it something to read.
            f.resize(f.size() + 2 * left, 0);
        }
    for (const bool pattern : {false, true}) {
        opened_decoder d(f);
        prepare(d, width, height, pattern ? 0x94949494 : 0);
        // Has to follow prepare, which set the raw size to the visible one. The 6 x 4 frame now
        // has a margin of 1 on every side.
        d->raw_width = raw_width, d->raw_height = raw_height, d->top_margin = top, d->left_margin = left;
        d->tiff_samples = samples;
        d->tile_length = 2;
        d->data_offset = 0;
        // Matters with a colour pattern: frame 1 alone is then kept, while without a pattern both
        // frames go to the channels of the image.
        d->shot_index = 1;
        d->leaf_hdr_load_raw();
        for (int r = 0; r < height; ++r)
            for (int col = 0; col < width; ++col)
                if (pattern)
                    ASSERT_EQ(d->photosite(r, col), value(1, r + top, col + left));
                else
                    for (int c = 0; c < samples; ++c)
                        ASSERT_EQ(d->image[std::size_t(r) * width + std::size_t(col)][std::size_t(c)], value(c, r + top, col + left));
        EXPECT_EQ(d->maximum, pattern ? 0u : 0xffffu);
    }
    opened_decoder d(f);
    prepare(d, width, height, 0);
    d->tiff_samples = 1;
    // With no rows per strip the rows cannot be assigned to strips, so the loader must throw.
    d->tile_length = 0;
    EXPECT_THROW(d->leaf_hdr_load_raw(), raw::failure);
}

TEST(raw_vendor_loaders, rd175_strips_from_three_sensors) {
    // Neighbouring strips differ by 7, so a sample from the wrong strip is noticed. Values wrap at
    // 256: strip 1476 starts with 10332 & 255 = 92.
    auto pixel = [](int strip, int i) { return (strip * 7 + i) & 0xff; };
    bytes f;
    for (int s = 0; s < 1481; ++s)
        for (int i = 0; i < 768; ++i) f.push_back(std::uint8_t(pixel(s, i)));
    for (const bool whole : {true, false}) {
        // The short file ends 232 bytes into the second strip. It still has to decode, but with
        // data errors counted; its pixels are not compared.
        opened_decoder d(whole ? f : bytes(f.begin(), f.begin() + 1000));
        prepare(d, 1534, 986, 0x94949494);
        d->minolta_rd175_load_raw();
        // 510 is twice 255: a photosite holds either one sample doubled or the sum of two, so both
        // kinds share a scale.
        EXPECT_EQ(d->maximum, 510u);
        EXPECT_EQ(d->data_error_count != 0, !whole);
        if (!whole) continue;
        // Row 984: even columns from strip 1476, odd ones from strip 1478 (which alternates
        // between rows 985 and 984 and ends on 984); row 985: odd columns from strip 1480.
        for (int col = 0; col < 1534; col += 2) ASSERT_EQ(d->photosite(984, col), pixel(1476, col / 2) * 2) << col;
        EXPECT_EQ(d->photosite(984, 1), pixel(1478, 1) * 2);
        EXPECT_EQ(d->photosite(984, 1533), pixel(1478, 765) * 2);
        // Column 3 doubles sample 3 / 2 = 1. Column 5 would be sample 2 and instead gets the sum
        // of the samples on either side, 1 and 3: 107 + 109 = 216.
        EXPECT_EQ(d->photosite(984, 3), pixel(1478, 1) * 2);
        EXPECT_EQ(d->photosite(984, 5), pixel(1478, 1) + pixel(1478, 3));
        EXPECT_EQ(d->photosite(985, 0), pixel(1478, 0) * 2);
        EXPECT_EQ(d->photosite(985, 2), pixel(1478, 0) + pixel(1478, 2));
        for (int col = 1; col < 1534; col += 2) ASSERT_EQ(d->photosite(985, col), pixel(1480, col / 2) * 2) << col;
        // Strip 0 (a box of one sensor) fills the odd columns of row 1.
        EXPECT_EQ(d->photosite(1, 7), pixel(0, 3) * 2);
    }
}

TEST(raw_vendor_loaders, rollei_ten_bit_groups) {
    const int width = 8, height = 4, n = width * height;
    std::vector<int> value(n);
    std::mt19937 rng(10);
    for (int& v : value) v = int(rng() & 0x3ff);
    // Per group: five values as big-endian pairs whose top six bits also carry 30 bits of the
    // three values stored from five eighths of the picture on.
    bytes f;
    for (int g = 0; g < n / 8; ++g) {
        // Three 10-bit values make 30 bits, five pieces of 6. With 32 values the first 20 are
        // stored directly, and group 0 carries values 20 to 22 in this word, group 3 values 29 to
        // 31.
        const std::uint32_t w = std::uint32_t(value[std::size_t(n * 5 / 8 + 3 * g)]) << 20 |
                                std::uint32_t(value[std::size_t(n * 5 / 8 + 3 * g + 1)]) << 10 |
                                std::uint32_t(value[std::size_t(n * 5 / 8 + 3 * g + 2)]);
        for (int k = 0; k < 5; ++k) {
            const int v = value[std::size_t(5 * g + k)];
            // The high byte holds six bits of w above the top two bits of v. k = 0 takes bits 24
            // to 29 and k = 4 bits 0 to 5, so ten bytes hold the group's eight values.
            f.push_back(std::uint8_t((w >> (24 - 6 * k) & 63) << 2 | (v >> 8 & 3)));
            f.push_back(std::uint8_t(v));
        }
    }
    opened_decoder d(f);
    prepare(d, width, height, 0x94949494);
    d->rollei_load_raw();
    EXPECT_EQ(d->maximum, 0x3ffu);
    for (int p = 0; p < n; ++p) ASSERT_EQ(d->photosite(p / width, p % width), value[std::size_t(p)]) << p;
}

TEST(raw_vendor_loaders, sony_srf_data_fails_with_its_reason) {
    opened_decoder d(bytes(64, 0));
    prepare(d, 4, 4, 0x94949494);
    EXPECT_THROW(d->sony_load_raw(), raw::failure);
}

// --- Model file tests ------------------------------------------------------------------------------

TEST(raw_model_tests, files_of_one_size_told_apart) {
    // Writes the counted bytes from the start of the last 2000, or of the whole file if it is
    // shorter, and stops at the end. The filler 0x11 is none of the counted values.
    auto tail_file = [](std::size_t size, const std::vector<std::pair<std::uint8_t, int>>& counts) {
        bytes f(size, 0x11);
        std::size_t at = size >= 2000 ? size - 2000 : 0;
        for (const auto& [value, count] : counts)
            for (int i = 0; i < count && at < size; ++i) f[at++] = value;
        return f;
    };
    const struct {
        bytes file;
        bool e995;
    } e995[] = {{tail_file(5000, {{0, 200}, {0x55, 200}, {0xaa, 200}, {0xff, 200}}), true},
                {tail_file(5000, {{0, 200}, {0x55, 200}, {0xaa, 199}, {0xff, 200}}), false},
                {tail_file(900, {{0, 200}, {0x55, 200}, {0xaa, 200}, {0xff, 200}}), true},
                {tail_file(700, {{0, 200}, {0x55, 200}, {0xaa, 200}, {0xff, 200}}), false}};
    for (const auto& c : e995) {
        opened_decoder d(c.file);
        EXPECT_EQ(d->is_nikon_e995(), c.e995) << c.file.size();
    }

    bytes groups(12 * 1024, 0xff);
    bytes broken = groups;
    // A single bad group among the 1024 must be enough to reject the file, here group 500 and
    // below it group 7.
    broken[12 * 500 + 6] = 0xfe;  // t6 loses bit 0
    bytes high = groups;
    high[12 * 7 + 4] = 0x0f;  // t4 loses its high nibble
    const struct {
        bytes file;
        // The last case holds two and a half groups: a file that ends early is not taken as a
        // mismatch.
        bool e2100;
    } e2100[] = {{groups, true}, {broken, false}, {high, false}, {bytes(30, 0xff), true}};
    for (const auto& c : e2100) {
        opened_decoder d(c.file);
        EXPECT_EQ(d->is_nikon_e2100(), c.e2100);
    }

    const struct {
        int bits;
        const char *make, *model;
    } variants[] = {{0x00, "PENTAX", "Optio 33WR"}, {0x03, "NIKON", "E3200"}, {0x32, "NIKON", "E3700"},
                    {0x33, "OLYMPUS", "C740UZ"},    {0x01, "keep", "me"},     {0x02, "keep", "me"},
                    {0x31, "keep", "me"}};
    for (const auto& v : variants) {
        bytes f(4000, 0xfc);
        // The upper digit of bits goes into the low two bits of byte 3080 and the lower one into
        // those of byte 3092, so 0x32 gives 0xff and 0xfe. The other six bits stay set and must be
        // ignored.
        f[3072 + 8] = std::uint8_t(0xfc | (v.bits >> 4));
        f[3072 + 20] = std::uint8_t(0xfc | (v.bits & 3));
        opened_decoder d(f);
        // Known names put in beforehand show that a combination without a model leaves make and
        // model alone.
        std::strcpy(d->make, "keep");
        std::strcpy(d->model, "me");
        d->nikon_3700_variant();
        EXPECT_STREQ(d->make, v.make) << v.bits;
        EXPECT_STREQ(d->model, v.model) << v.bits;
    }

    const struct {
        std::size_t size;
        int nonzero;
        bool z2;
    } z2[] = {{1000, 21, true}, {1000, 20, false}, {100, 21, true}};
    // 21 nonzero bytes pass and 20 do not, counted over the last 424 bytes. The 100-byte file
    // checks that one shorter than this window is still counted.
    for (const auto& c : z2) {
        bytes f(c.size, 0);
        for (int i = 0; i < c.nonzero; ++i) f[c.size - 1 - std::size_t(i)] = 1;
        f[0] = c.size > 424 ? 9 : f[0];  // outside the window of a longer file
        opened_decoder d(f);
        EXPECT_EQ(d->is_minolta_z2(), c.z2) << c.size << " " << c.nonzero;
    }
}

}  // namespace

namespace {

// Goes through pix::read_raw from a file on disk, so recognition, header and decoding have to work
// together, where the tests above call the loader directly. The size expected comes from the
// header fields at 13 and 11; pixel values are not checked.
TEST(raw_vendor_loaders, a_whole_smal_file_decodes) {
    raw::install();
    raw_test::temp_dir dir;
    const std::string path = dir.write("segments.raw", raw_test::vendor::smal_file());
    pix::read_image_options o;
    o.mode = 0;
    ASSERT_TRUE(pix::read_raw(path, o));
    EXPECT_EQ(o.bitmap.width, 32);
    EXPECT_EQ(o.bitmap.height, 24);
}

}  // namespace
