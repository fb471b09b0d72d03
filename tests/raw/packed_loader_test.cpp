// The packed, unpacked, 8-bit and vendor bit-stream loaders on small streams written by encoders
// made from the formats' descriptions: decoded values equal the encoded ones for lossless codings,
// the described reconstruction for lossy ones; damaged geometry and streams fail cleanly.
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

// Most significant bit first, optionally with JPEG byte stuffing.
class msb_writer {
public:
    explicit msb_writer(bool stuffing = false) : stuff(stuffing) {}
    // Writes the low n bits of the value, highest first, and ignores the bits above them; with n =
    // 0 nothing is written. For example put(5, 3) adds 1, 0, 1.
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            current = std::uint8_t(current << 1 | ((value >> i) & 1));
            if (++filled == 8) {
                out.push_back(current);
                // The extra zero follows a data byte of 0xff and carries no data, so a reader of
                // the stuffed stream must drop it.
                if (stuff && current == 0xff) out.push_back(0);
                current = 0, filled = 0;
            }
        }
    }
    // Fills the last byte with zero bits. Without this call up to seven final bits would stay in
    // current and be missing from out.
    void pad() {
        while (filled) put(0, 1);
    }
    bytes out;

private:
    bool stuff;
    // Holds the bits of the unfinished byte; between calls filled stays between 0 and 7.
    std::uint8_t current = 0;
    int filled = 0;
};

// Canonical Huffman codes (T.81 annex C) for 16 counts and their symbols: code and length by symbol.
struct huffman_codes {
    std::uint32_t code[256] = {};
    // A length of 0 marks a symbol without a code.
    int length[256] = {};
    // Codes of one length are consecutive numbers, and going to the next length appends a zero
    // bit. With counts 0, 1, 4, 2 the codes are 00, then 010 to 101, then 1100 and 1101.
    huffman_codes(const std::vector<int>& counts, const std::vector<int>& symbols) {
        std::uint32_t c = 0;
        std::size_t k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < counts[std::size_t(len - 1)]; ++i, ++c) {
                // Table data are zero-padded: a count beyond the listed symbols means symbol 0.
                const int s = k < symbols.size() ? symbols[k] : 0;
                ++k;
                // A symbol listed twice keeps its first code. The counter still moves on for the
                // repeat, otherwise the codes after it would be wrong.
                if (!length[s]) code[s] = c, length[s] = len;
            }
            c <<= 1;
        }
    }
    void put(msb_writer& w, int symbol) const {
        // The check does not stop the test; a symbol without a code then writes zero bits and the
        // stream no longer matches.
        EXPECT_GT(length[symbol], 0) << "symbol " << symbol << " has no code";
        w.put(code[symbol], length[symbol]);
    }
};

// Number of bits in the absolute difference: 0 gives 0, 1 gives 1, -5 gives 3 and 300 gives 9.
int category(int diff) {
    int n = 0;
    for (int a = std::abs(diff); a; a >>= 1) ++n;
    return n;
}

// A difference in T.81's form: the category's code, then the low bits (negatives one less).
void put_diff(msb_writer& w, const huffman_codes& h, int diff) {
    const int n = category(diff);
    h.put(w, n);
    // The first extra bit tells the sign: in category 3, 5 is written as 101 and -5 as -5 + 8 - 1
    // = 2, so 010. Category 0 has no extra bits.
    if (n) w.put(std::uint32_t(diff < 0 ? diff + (1 << n) - 1 : diff), n);
}

// Sets the geometry, a zeroed image of the visible size and a curve that maps each value to
// itself. Tests that need another curve or filter pattern must set it after this call, because it
// overwrites both.
void prepare(opened_decoder& d, int raw_width, int raw_height, int width, int height, int top = 0, int left = 0) {
    d->raw_width = std::uint16_t(raw_width), d->raw_height = std::uint16_t(raw_height);
    d->width = std::uint16_t(width), d->height = std::uint16_t(height);
    d->top_margin = std::uint16_t(top), d->left_margin = std::uint16_t(left);
    d->shrunk_width = d->width, d->shrunk_height = d->height;
    d->filters = 0;
    d->image.assign(std::size_t(width) * height, {});
    for (int i = 0; i < 0x10000; ++i) d->curve[std::size_t(i)] = std::uint16_t(i);
}

// Row and column count within the visible area, without margins, and the value is taken from
// channel 0.
std::uint16_t at(opened_decoder& d, int row, int col) { return d->image[std::size_t(row) * d->width + col][0]; }

// The same seed gives the same frame on every run, so a failure can be repeated. The mask keeps
// values within the given number of bits, which must stay below 32.
std::vector<std::vector<int>> random_frame(int rows, int cols, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> v(std::size_t(rows), std::vector<int>(std::size_t(cols), 0));
    for (auto& r : v)
        for (int& x : r) x = int(rng() & ((1u << bits) - 1));
    return v;
}

// --- packed ---------------------------------------------------------------------------------------

struct packed_case {
    int bps;
    // Bits 3 and 4 choose the word size, 2 asks for interleaved rows, 32 for black from the hidden
    // columns, and the bits from 6 upwards hold the left shift.
    unsigned flags;  // word size bits, interleaving, black, shift
    int top, left;
};

// Writes rows as the packed loader reads them: values most significant bit first in words of
// 8, 16 or 24 bits whose bytes come lowest first, the value order swapped in pairs for 24-bit words.
bytes pack(const std::vector<std::vector<int>>& raw, const packed_case& c, int height) {
    // Flags 0, 8 and 16 give words of 8, 16 and 24 bits.
    const int word = int(c.flags & 24) + 8;
    const int half = (height + 1) / 2;
    std::vector<int> order;  // file row -> raw row, below the top margin
    for (int i = 0; i < c.top; ++i) order.push_back(i);
    // Interleaving writes the even rows first. For five rows half is 3, and the file holds rows 0,
    // 2, 4, 1, 3.
    for (int i = 0; i < height; ++i) order.push_back(c.top + ((c.flags & 2) ? i % half * 2 + i / half : i));
    std::vector<int> bits;
    for (int r : order)
        for (std::size_t i = 0; i < raw[std::size_t(r)].size(); ++i) {
            // Swapping by i ^ 1 needs an even row length, or the last index would fall outside the
            // row.
            const int v = raw[std::size_t(r)][word == 24 ? i ^ 1 : i];
            for (int b = c.bps - 1; b >= 0; --b) bits.push_back(v >> b & 1);
        }
    while (bits.size() % std::size_t(word)) bits.push_back(0);
    bytes out;
    for (std::size_t w = 0; w < bits.size(); w += std::size_t(word)) {
        std::uint32_t value = 0;
        for (int b = 0; b < word; ++b) value = value << 1 | std::uint32_t(bits[w + std::size_t(b)]);
        // The lowest byte goes out first: a 16-bit word 0x1234 is stored as 34 12.
        for (int b = 0; b < word; b += 8) out.push_back(std::uint8_t(value >> b));
    }
    return out;
}

TEST(raw_packed_loaders, packed_bit_orders_and_flags) {
    const packed_case cases[] = {
        {10, 0, 0, 0},  {12, 0, 0, 0},  {14, 0, 0, 0},  {10, 8, 0, 0},  {12, 8, 0, 0},
        {14, 8, 0, 0},  {10, 16, 0, 0}, {12, 16, 0, 0}, {14, 16, 0, 0},
        {12, 8 | 32 | (2u << 6), 1, 2},  // black from the hidden columns, values shifted left by 2
        {12, 8 | 2, 0, 0},               // two interleaved halves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bps " << c.bps << " flags " << c.flags);
        // The left margin is taken off on both sides. With a margin of 2, 12 of the 16 columns are
        // visible and four samples per row are hidden.
        const int raw_width = 16, raw_height = 5 + c.top, height = 5, width = raw_width - 2 * c.left;
        const auto raw = random_frame(raw_height, raw_width, c.bps, unsigned(c.bps * 31 + c.flags));
        opened_decoder d(pack(raw, c, height));
        prepare(d, raw_width, raw_height, width, height, c.top, c.left);
        d->tiff_bps = c.bps;
        d->loader_flags = c.flags;
        d->packed_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        std::uint64_t hidden = 0;
        for (int r = 0; r < height; ++r)
            for (int col = 0; col < raw_width; ++col) {
                // Rows above the top margin are in the stream but not in the black sum, which
                // starts at the first visible row.
                const int v = raw[std::size_t(r + c.top)][std::size_t(col)];
                if (col < c.left || col >= c.left + width)
                    hidden += unsigned(v);
                else
                    ASSERT_EQ(at(d, r, col - c.left), std::uint16_t(v << (c.flags >> 6))) << r << "," << col;
            }
        if (c.flags & 32) {
            // The mean covers 2 * 2 * 5 = 20 hidden samples and uses them before the left shift,
            // unlike the visible values.
            EXPECT_EQ(d->black, hidden / (2u * c.left * height));
        }
    }
}

// Sample sizes 0 and 17 lie outside the accepted range. The last case has a good size but a left
// shift of 32, the full width of a 32-bit value, for which C++ defines no result.
TEST(raw_packed_loaders, packed_refuses_bad_sample_sizes) {
    const struct {
        int bps;
        unsigned flags;
    } cases[] = {{0, 0}, {17, 0}, {12, 32u << 6}};
    for (const auto& c : cases) {
        opened_decoder d(bytes(64, 0));
        prepare(d, 4, 2, 4, 2);
        d->tiff_bps = c.bps;
        d->loader_flags = c.flags;
        EXPECT_THROW(d->packed_load_raw(), raw::failure) << c.bps << " " << c.flags;
    }
}

// --- unpacked, 8-bit, Nokia ---------------------------------------------------------------------

TEST(raw_packed_loaders, unpacked_values_in_both_byte_orders) {
    for (const std::uint16_t order : {std::uint16_t(0x4949), std::uint16_t(0x4d4d)}) {
        // Two columns on the left, one on the right, one row above and one below are hidden, so an
        // error in either margin shifts the compared values.
        const int raw_width = 7, raw_height = 5, top = 1, left = 2, width = 4, height = 3;
        const auto raw = random_frame(raw_height, raw_width, 12, order);
        bytes file;
        for (const auto& r : raw)
            for (int v : r)
                if (order == 0x4949)
                    file.insert(file.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
                else
                    file.insert(file.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        // One value above the 12 bits that the maximum allows.
        const std::size_t hot = ((top + 1) * raw_width + left + 1) * 2;
        // The high byte is the second one in little-endian data and the first in big-endian data.
        // Setting 0x20 there adds 0x2000 to the sample at visible row 1, column 1.
        file[hot + (order == 0x4949 ? 1 : 0)] |= 0x20;
        opened_decoder d(file, order);
        prepare(d, raw_width, raw_height, width, height, top, left);
        d->maximum = 0xfff;
        d->unpacked_load_raw();
        // The value above the maximum counts as one data error, yet it is stored unclipped, as the
        // comparison below expects.
        EXPECT_EQ(d->data_error_count, 1);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const int v = raw[std::size_t(r + top)][std::size_t(c + left)] | (r == 1 && c == 1 ? 0x2000 : 0);
                ASSERT_EQ(at(d, r, c), v) << r << "," << c;
            }
    }
}

TEST(raw_packed_loaders, eight_bit_through_the_curve_with_black_from_hidden_columns) {
    const struct {
        const char* model;
        unsigned black;
    } cases[] = {{"DC25", 0}, {"X100", 0}};
    for (const auto& c : cases) {
        const int raw_width = 6, width = 4, height = 2, top = 1;
        bytes file;
        // The largest index is 17, so the samples rise in steps of 7 up to 119 without wrapping,
        // and a misplaced row or column gives a different value.
        for (int i = 0; i < raw_width * (height + top); ++i) file.push_back(std::uint8_t(i * 7));
        opened_decoder d(file);
        prepare(d, raw_width, height + top, width, height, top, 1);
        std::snprintf(d->model, sizeof d->model, "%s", c.model);
        // A curve that differs from the identity shows that samples pass through it: a stored 7
        // must come out as 22.
        for (int i = 0; i < 256; ++i) d->curve[std::size_t(i)] = std::uint16_t(i * 3 + 1);
        d->eight_bit_load_raw();
        std::uint64_t sum = 0;
        for (int r = 0; r < height; ++r)
            for (int col = 0; col < raw_width; ++col) {
                const int v = (((r + top) * raw_width + col) * 7 & 255) * 3 + 1;
                if (col >= 1 && col < 1 + width)
                    ASSERT_EQ(at(d, r, col - 1), v);
                else
                    sum += unsigned(v);
            }
        const bool dc2 = std::string(c.model).rfind("DC2", 0) == 0;
        // Black is the mean of the two hidden columns after the curve. Models whose name starts
        // with DC2 keep black at 0.
        EXPECT_EQ(d->black, dc2 ? 0u : unsigned(sum / (2 * height))) << c.model;
        // The maximum is the curve's value at 255: 255 * 3 + 1 = 766.
        EXPECT_EQ(d->maximum, 256u * 3 - 2);
        EXPECT_EQ(d->data_error_count, 0);
    }
}

TEST(raw_packed_loaders, nokia_groups_of_five_bytes) {
    const int raw_width = 8, width = 6, top = 2, height = 3;
    const auto raw = random_frame(top + height, raw_width, 10, 5);
    bytes file;
    for (const auto& r : raw)
        for (int g = 0; g < raw_width; g += 4) {
            std::uint8_t low = 0;
            for (int k = 0; k < 4; ++k) {
                // Four bytes hold the upper eight bits of four samples, and a fifth collects their
                // low bit pairs with the first sample lowest. A sample of 0x2a7 gives the byte
                // 0xa9 and the pair 3.
                file.push_back(std::uint8_t(r[std::size_t(g + k)] >> 2));
                low = std::uint8_t(low | (r[std::size_t(g + k)] & 3) << (2 * k));
            }
            file.push_back(low);
        }
    // A row takes ten bytes, so losing seven damages just the last row. The rows before it must
    // still decode, and the damage must show in the error count.
    for (const int cut : {0, 7}) {  // whole, then short by seven bytes
        bytes f(file.begin(), file.end() - cut);
        opened_decoder d(f);
        prepare(d, raw_width, top + height, width, height, top, 0);
        d->nokia_load_raw();
        EXPECT_EQ(d->data_error_count != 0, cut != 0);
        EXPECT_EQ(d->maximum, 0x3ffu);
        // Black comes from the rows above the picture, but over the visible columns alone: 2 * 6
        // samples, not 2 * 8.
        std::uint64_t sum = 0;
        for (int r = 0; r < top; ++r)
            for (int c = 0; c < width; ++c) sum += unsigned(raw[std::size_t(r)][std::size_t(c)]);
        EXPECT_EQ(d->black, unsigned(sum / (top * width)));
        for (int r = 0; r < height - (cut ? 1 : 0); ++r)
            for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), raw[std::size_t(r + top)][std::size_t(c)]);
    }
}

// --- Nikon ---------------------------------------------------------------------------------------

const huffman_codes& nikon_codes(int table) {
    // Built once on first use and then shared by reference. In most symbols the value is the plain
    // category; in larger ones such as 0x39 the high nibble is a shift and the low nibble the full
    // length.
    static const huffman_codes codes[6] = {
        {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}},
        {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12}},
        {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
        {{0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}},
        {{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0}, {8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14}},
        {{0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
    };
    return codes[table];
}

void put_u16_be(bytes& b, int v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }

// Differences predicted as the Nikon and Pentax streams are: the first two columns from the value
// two rows up (or the start value), the others from two columns left.
std::vector<std::vector<int>> predicted_diffs(const std::vector<std::vector<int>>& v, const int start[2][2]) {
    // The predictors are the original samples, which works because the coding is lossless: the
    // decoder has rebuilt exactly these values by the time it needs them.
    std::vector<std::vector<int>> d = v;
    for (std::size_t r = 0; r < v.size(); ++r)
        for (std::size_t c = 0; c < v[r].size(); ++c)
            d[r][c] = v[r][c] - (c < 2 ? (r < 2 ? start[r & 1][c] : v[r - 2][c]) : v[r][c - 2]);
    return d;
}

TEST(raw_vendor_loaders, nikon_lossless_12_and_14_bit) {
    for (const int bps : {12, 14}) {
        SCOPED_TRACE(bps);
        const int raw_width = 10, height = 4, width = 8, left = 1;
        const auto v = random_frame(height, raw_width, bps, unsigned(bps));
        // Four different start values show a mix-up of rows or columns in the first two rows.
        const int start[2][2] = {{1 << (bps - 1), 100}, {7, 1 << (bps - 2)}};
        const auto diffs = predicted_diffs(v, start);
        bytes file = {0x46, 0x30};  // version "F0": the lossless tree
        for (const auto& r : start)
            for (int p : r) put_u16_be(file, p);
        put_u16_be(file, 0);  // no curve
        // Version, four start values and the curve count take 2 + 8 + 2 = 12 bytes, and the coded
        // data begin right after them.
        const std::int64_t data = std::int64_t(file.size());
        msb_writer w;
        // Differences of 12-bit samples need categories up to 12 and those of 14-bit samples up to
        // 14, which the chosen tables contain.
        const auto& h = nikon_codes(bps == 14 ? 5 : 2);
        // Hidden columns are coded too, since later predictions in the row run through them.
        for (const auto& r : diffs)
            for (int x : r) put_diff(w, h, x);
        w.pad();
        file.insert(file.end(), w.out.begin(), w.out.end());
        opened_decoder d(file, 0x4d4d);
        prepare(d, raw_width, height, width, height, 0, left);
        d->tiff_bps = bps;
        d->meta_offset = 0;
        d->data_offset = data;
        d->nikon_compressed_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                ASSERT_EQ(at(d, r, c), std::min(v[std::size_t(r)][std::size_t(c + left)], 0x3fff)) << r << "," << c;
    }
}

// The lossy 12-bit form: a five-point curve interpolated between its points, and a split row after
// which the second table (with shifted symbols) codes the differences and the range widens.
TEST(raw_vendor_loaders, nikon_lossy_curve_and_split_row) {
    const int raw_width = 4, height = 4, split = 2;
    const int points[5] = {0, 100, 1000, 2000, 4000};
    bytes file = {0x44, 0x20};
    const int start[2][2] = {{1000, 1000}, {1000, 1000}};
    for (const auto& r : start)
        for (int p : r) put_u16_be(file, p);
    put_u16_be(file, 5);
    for (int p : points) put_u16_be(file, p);
    // The split row is stored at byte 562, counted from the start of the metadata, which here is
    // also the start of the file.
    file.resize(562, 0);
    put_u16_be(file, split);
    const std::int64_t data = std::int64_t(file.size());
    // Before the split: plain differences; after it: symbol 0x38 (8 bits, shift 3, 5 coded bits)
    // for the first column and small plain differences elsewhere.
    msb_writer w;
    std::vector<std::vector<int>> pred(height, std::vector<int>(raw_width));
    // Differences with both signs, a zero and one wide step, for the two rows before the split.
    const int before[2][4] = {{12, -5, 300, 1}, {-100, 0, 7, -7}};
    int vp[2][2] = {{1000, 1000}, {1000, 1000}};
    for (int r = 0; r < height; ++r) {
        int hp[2] = {};
        for (int c = 0; c < raw_width; ++c) {
            int diff;
            if (r < split) {
                diff = before[r][c];
                put_diff(w, nikon_codes(0), diff);
            } else if (c == 0) {
                // Different coded bits for rows 2 and 3, so that one shifted difference comes out
                // positive and the other negative.
                const std::uint32_t x = r == 2 ? 22 : 3;
                nikon_codes(1).put(w, 0x38);
                w.put(x, 5);
                // The missing low bits are replaced by the middle of their interval. For x = 22
                // this gives 45 * 8 / 2 = 180.
                diff = int(((x << 1) + 1) << 3 >> 1);
                // A clear top bit of the eight means a negative difference: x = 3 gives 28, and 28
                // - 256 = -228.
                if (!(diff & 0x80)) diff -= 256;
            } else {
                // Columns 1 to 3 get -1, 0 and 1, so the second table's plain symbols are used as
                // well.
                diff = c - 2;
                put_diff(w, nikon_codes(1), diff);
            }
            if (c < 2)
                hp[c] = vp[r & 1][c] += diff;
            else
                hp[c & 1] += diff;
            pred[std::size_t(r)][std::size_t(c)] = hp[c & 1];
        }
    }
    w.pad();
    file.insert(file.end(), w.out.begin(), w.out.end());
    opened_decoder d(file, 0x4d4d);
    prepare(d, raw_width, height, raw_width, height);
    d->tiff_bps = 12;
    d->data_offset = data;
    d->nikon_compressed_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    // Curve points every 1,024 values, straight lines between them.
    auto curve = [&](int x) {
        // For 1,192 the index is 1 and the remainder 168, so the result is (100 * 856 + 1000 *
        // 168) / 1024 = 247, rounded down. The test on i keeps the lookup inside the five points.
        const int i = x / 1024, f = x % 1024;
        return (points[i] * (1024 - f) + (i < 4 ? points[i + 1] : 0) * f) / 1024;
    };
    EXPECT_EQ(d->curve[1024], 100);
    EXPECT_EQ(d->curve[1536], 550);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < raw_width; ++c) {
            const int p = pred[std::size_t(r)][std::size_t(c)];
            // The predictors must stay within 12 bits, or the expected curve value below would be
            // computed outside its range.
            ASSERT_GE(p, 0);
            ASSERT_LT(p, 4096);
            ASSERT_EQ(at(d, r, c), curve(p)) << r << "," << c << " predictor " << p;
        }
}

TEST(raw_vendor_loaders, nikon_compressed_layout_test) {
    const struct {
        int marked_byte;
        int expected;
    } cases[] = {{-1, 0}, {15, 1}, {255, 1}, {14, 0}};
    // Nonzero bytes at 15 and 255, both 15 above a multiple of 16, mark the data as compressed.
    // One at 14 does not, and neither does a block of zeros.
    for (const auto& c : cases) {
        bytes file(300, 0);
        // Positions count from data_offset, which is 10 here, so a check made from the file's
        // start would look at the wrong bytes.
        if (c.marked_byte >= 0) file[std::size_t(10 + c.marked_byte)] = 1;
        opened_decoder d(file);
        d->data_offset = 10;
        EXPECT_EQ(d->nikon_is_compressed(), c.expected) << c.marked_byte;
    }
}

// --- Pentax ---------------------------------------------------------------------------------------

TEST(raw_vendor_loaders, pentax_table_from_the_file) {
    // Code lengths for the 13 difference categories 0 to 12, indexed by category; 12-bit samples
    // need no larger one.
    const int lengths[13] = {2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 8};
    // Canonical codes of these lengths, symbols in order.
    std::vector<int> counts(16, 0), symbols;
    for (int k = 0; k < 13; ++k) ++counts[std::size_t(lengths[k] - 1)];
    for (int len = 1; len <= 16; ++len)
        for (int k = 0; k < 13; ++k)
            if (lengths[k] == len) symbols.push_back(k);
    const huffman_codes h(counts, symbols);
    bytes file;
    // Each code is moved to the top of a 12-bit field and stored as two bytes, high one first.
    // Category 2 has the code 100, which becomes 0x800 and is stored as 08 00.
    for (int k = 0; k < 13; ++k) file.insert(file.end(), {std::uint8_t(h.code[k] << (12 - lengths[k]) >> 8),
                                                          std::uint8_t(h.code[k] << (12 - lengths[k]))});
    // The lengths follow the codes, one byte each, so the table takes 26 + 13 = 39 bytes and the
    // stream starts at 39.
    for (int k = 0; k < 13; ++k) file.push_back(std::uint8_t(lengths[k]));
    const int raw_width = 6, raw_height = 5, top = 1, width = 5, height = 4;
    const auto v = random_frame(raw_height, raw_width, 12, 77);
    // Prediction starts from zero, so the first two samples of the first two rows are coded as
    // their full values.
    const int start[2][2] = {};
    msb_writer w;
    // The hidden top row is coded as well, because row 2 of the frame is predicted from it.
    for (const auto& r : predicted_diffs(v, start))
        for (int x : r) put_diff(w, h, x);
    w.pad();
    const std::int64_t data = std::int64_t(file.size());
    file.insert(file.end(), w.out.begin(), w.out.end());
    opened_decoder d(file, 0x4d4d);
    prepare(d, raw_width, raw_height, width, height, top, 0);
    d->data_offset = data;
    d->pentax_k10_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), v[std::size_t(r + top)][std::size_t(c)]);
}

// --- Panasonic -------------------------------------------------------------------------------------

// Places bits where the block reader takes them: downwards from the block's end, each field read
// as a 16-bit little-endian window at byte (position / 8) xor 0x3ff0.
class panasonic_writer {
public:
    // The split is a byte position inside a 0x4000-byte block and must not exceed that size.
    explicit panasonic_writer(unsigned split) : split(split) {}
    void put(unsigned value, int n) {
        // Position 0 means that no block exists yet or that the last one is full. The extra byte
        // keeps index byte + 1 valid for a field that reaches into the next byte.
        if (!position) blocks.emplace_back(0x4001, 0);
        // Counts down in bits and wraps at 0x20000, the bits in a block. The first 8-bit field
        // moves it from 0 to 0x1fff8.
        position = (position - unsigned(n)) & 0x1ffff;
        // The exclusive or reverses the order of the 16-byte groups but not of the bytes inside
        // one. Position 0x1fff8 gives byte 0x3fff ^ 0x3ff0 = 15, and the next field lands in byte
        // 14.
        const unsigned byte = (position >> 3) ^ 0x3ff0;
        auto& b = blocks.back();
        for (int k = 0; k < n; ++k) {
            // The value's lowest bit goes to the lowest position, and a field that passes bit 7
            // goes on in the following byte.
            const unsigned bit = (position & 7) + unsigned(k);
            if (value >> k & 1) b[byte + bit / 8] = std::uint8_t(b[byte + bit / 8] | 1 << (bit & 7));
        }
    }
    // The file stores each block rotated: its part from `split` on comes first.
    bytes file() const {
        bytes out;
        for (const auto& b : blocks) {
            // With a split of 0x2008, bytes 0x2008 to 0x3fff come first and 0 to 0x2007 after
            // them. The spare byte at 0x4000 is left out.
            out.insert(out.end(), b.begin() + split, b.begin() + 0x4000);
            out.insert(out.end(), b.begin(), b.begin() + split);
        }
        return out;
    }

private:
    unsigned split;
    unsigned position = 0;
    std::vector<bytes> blocks;
};

TEST(raw_vendor_loaders, panasonic_groups_of_fourteen) {
    const int raw_width = 28, width = 26, height = 40;  // several blocks
    std::mt19937 rng(9);
    panasonic_writer w(0x2008);
    std::vector<std::vector<int>> expected(height, std::vector<int>(raw_width));
    for (int row = 0; row < height; ++row)
        for (int g = 0; g < raw_width; g += 14) {
            // Odd groups use the widest step (4): the low nibble of the start value stays.
            const bool wide = (row + g / 14) & 1;
            int pred[2];
            for (int i = 0; i < 14; ++i) {
                // A two-bit step code precedes the values at 2, 5, 8 and 11. A group takes 2 * 12
                // + 12 * 8 + 4 * 2 = 128 bits, so groups never straddle a block's end.
                if (i % 3 == 2) w.put(wide ? 3 : 0, 2);
                const int p = i & 1;
                int value;
                if (i < 2) {
                    // Narrow groups start between 800 and 3199. Six steps of -100 to 99 per column
                    // parity keep them between 200 and 3793, inside 12 bits.
                    value = wide ? 200 + int(rng() % 3800) : 800 + int(rng() % 2400);
                    w.put(unsigned(value >> 4), 8);
                    w.put(unsigned(value & 15), 4);
                } else if (wide) {
                    const int j = 1 + int(rng() % 255);
                    // The new upper eight bits replace the old ones: a predictor of 0x123 with j =
                    // 0x45 gives 0x453. The result cannot pass 4095.
                    value = (pred[p] & 15) + (j << 4);
                    w.put(unsigned(j), 8);
                } else {
                    const int j = 28 + int(rng() % 200);
                    // Differences are stored with an offset of 128, so j = 28 means 100 less than
                    // the predictor.
                    value = pred[p] - 128 + j;
                    w.put(unsigned(j), 8);
                }
                pred[p] = value;
                expected[std::size_t(row)][std::size_t(g + i)] = value;
            }
        }
    opened_decoder d(w.file());
    prepare(d, raw_width, height, width, height);
    d->loader_flags = 0x2008;
    d->panasonic_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), expected[std::size_t(r)][std::size_t(c)]) << r << "," << c;

    opened_decoder bad(w.file());
    prepare(bad, raw_width, height, width, height);
    // A split larger than the 0x4000-byte block has to be refused, even though geometry and stream
    // are good.
    bad->loader_flags = 0x4001;
    EXPECT_THROW(bad->panasonic_load_raw(), raw::failure);
}

// --- Canon CRW -------------------------------------------------------------------------------------

const huffman_codes& crw_first_codes() {
    // Codes for the first difference of a block; its symbols are plain categories.
    static const huffman_codes h({0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 {4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255});
    return h;
}
const huffman_codes& crw_rest_codes() {
    // Codes for the other 63 differences: the high nibble counts skipped zeros and the low nibble
    // is the category, so 18 (0x12) means one zero and then a 2-bit difference. 240 stands for
    // sixteen zeros.
    static const huffman_codes h(
        {0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139},
        {3,   4,   2,   5,   1,   6,   7,   8,   18,  19,  17,  20,  9,   21,  34,  0,   33,  22,  10,  240, 35,
         23,  36,  49,  50,  24,  25,  51,  37,  65,  52,  66,  53,  81,  54,  55,  56,  41,  121, 38,  26,  57,
         86,  87,  40,  39,  82,  85,  88,  67,  118, 89,  119, 84,  97,  249, 113, 120, 117, 150, 151, 73,  183,
         83,  215, 116, 182, 152, 71,  72,  149, 105, 153, 145, 250, 184, 104, 181, 185, 214, 247, 216, 103, 70,
         69,  148, 137, 248, 129, 213, 246, 180, 136, 177, 42,  68,  114, 217, 135, 102, 212, 245, 58,  167, 115,
         169, 168, 134, 98,  199, 101, 200, 201, 161, 244, 209, 233, 90,  146, 133, 166, 231, 147, 232, 193, 198,
         122, 100, 225, 74,  106, 230, 179, 241, 211, 165, 138, 178, 154, 186, 132, 164, 99,  229, 197, 243, 210,
         196, 130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194, 226, 227});
    return h;
}

// Encodes 10-bit values in 64-value blocks: the first difference carried from block to block,
// zero runs in the high nibble of the other symbols, a 0 symbol ending a block early.
bytes encode_crw(const std::vector<int>& values, int raw_width) {
    msb_writer w(true);
    int carry = 0, base[2] = {512, 512};
    std::size_t count = 0;
    // Takes whole blocks of 64; values left over at the end are not written, so the caller's
    // sample count should be a multiple of 64.
    for (std::size_t b = 0; b + 64 <= values.size(); b += 64) {
        int diffs[64];
        for (int i = 0; i < 64; ++i, ++count) {
            // Both predictors go back to 512, the middle of the 10-bit range, at the start of each
            // raw row, which is counted in samples and not in blocks.
            if (count % std::size_t(raw_width) == 0) base[0] = base[1] = 512;
            diffs[i] = values[b + std::size_t(i)] - base[i & 1];
            base[i & 1] = values[b + std::size_t(i)];
        }
        // The first difference is coded relative to the first one of the block before, and the
        // carry must then hold the difference itself and not the coded remainder.
        const int first = diffs[0] - carry;
        carry = diffs[0];
        crw_first_codes().put(w, category(first));
        if (category(first)) w.put(std::uint32_t(first < 0 ? first + (1 << category(first)) - 1 : first), category(first));
        int run = 0;
        for (int i = 1; i < 64; ++i) {
            if (!diffs[i]) {
                ++run;
                continue;
            }
            // A run of 35 zeros is written as two symbols of sixteen, and the remaining 3 go into
            // the next symbol's high nibble.
            for (; run > 15; run -= 16) crw_rest_codes().put(w, 0xf0);
            const int n = category(diffs[i]);
            crw_rest_codes().put(w, run << 4 | n);
            w.put(std::uint32_t(diffs[i] < 0 ? diffs[i] + (1 << n) - 1 : diffs[i]), n);
            run = 0;
        }
        // Zeros at the end need no count: one 0 symbol closes the block. A block whose last
        // difference is not zero gets no such symbol, because its 64 values are complete.
        if (run) crw_rest_codes().put(w, 0);
    }
    w.pad();
    return w.out;
}

TEST(raw_vendor_loaders, canon_crw_with_and_without_low_bits) {
    // Low bits are handled in bands of eight rows; twelve rows leave a second band of four.
    const int raw_width = 64, raw_height = 12, width = 60, height = 10, top = 1, left = 2;  // a short last band
    std::mt19937 rng(3);
    std::vector<int> high(std::size_t(raw_width) * raw_height);
    for (std::size_t i = 0; i < high.size(); ++i)
        high[i] = (i / 7) % 3 == 0 ? int(rng() % 1024) : (i > 1 ? high[i - 2] : 512);  // zero runs too
    for (const bool low_bits : {false, true}) {
        SCOPED_TRACE(low_bits);
        const bytes stream = encode_crw(high, raw_width);
        // Two low bits per sample make four samples per byte: 12 * 64 / 4 = 192 bytes, which also
        // move the coded stream from 540 to 732.
        const std::size_t low_size = low_bits ? std::size_t(raw_height) * raw_width / 4 : 0;
        bytes file(540 + low_size, 0);
        std::vector<std::uint8_t> low(low_size);
        for (auto& b : low) b = std::uint8_t(rng());
        if (low_bits) {
            // A marker-like 0xff pair right after the header says low bits are present.
            std::copy(low.begin(), low.end(), file.begin() + 26);
            file[540] = 0xff, file[541] = 1;
        }
        file.insert(file.end(), stream.begin(), stream.end());
        // The stuffed writer puts a zero after its own 0xff bytes too, so this stream shows no
        // 0xff followed by another value.
        if (!low_bits) file.insert(file.end(), {0xff, 0x00});  // a stuffed 0xff: no low bits
        opened_decoder d(file);
        prepare(d, raw_width, raw_height, width, height, top, left);
        d->canon_compressed_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        auto value = [&](int r, int c) {
            const std::size_t i = std::size_t(r) * raw_width + std::size_t(c);
            if (!low_bits) return high[i];
            // Band-relative: 2 low bits per value, four values per byte, lowest bits first.
            const std::size_t band = std::size_t(r / 8) * 8 * raw_width, k = i - band;
            // For row 9, column 5 the index is 581, the band starts at 512 and k is 69. The bits
            // are in byte 128 + 17 = 145, shifted right by 2.
            const std::uint8_t byte = low[band / 4 + k / 4];
            return high[i] << 2 | (byte >> (2 * (k % 4)) & 3);
        };
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), value(r + top, c + left)) << r << "," << c;
        if (!low_bits) {
            // Without low bits the samples keep their 10-bit range.
            EXPECT_EQ(d->maximum, 0x3ffu);
        }
    }
}

}  // namespace

// --- Sony ---------------------------------------------------------------------------------------

namespace sony {

// The ARW code of a difference category: each table entry owns a run of the 15-bit code space.
struct arw_code {
    std::uint32_t code;
    int length;
};
// The high byte of an entry is the code length and the low byte the category. An entry of length n
// covers 32768 >> n of the 15-bit values, so its code is the start of that run cut to n bits.
// Category 0 starts at 12288 with length 3, which gives 3, or 011.
arw_code arw_code_of(int category) {
    static const std::uint16_t entries[18] = {0xf11, 0xf10, 0xe0f, 0xd0e, 0xc0d, 0xb0c, 0xa0b, 0x90a, 0x809,
                                              0x708, 0x607, 0x506, 0x405, 0x304, 0x303, 0x300, 0x202, 0x201};
    std::uint32_t start = 0;
    for (const std::uint16_t e : entries) {
        const int length = e >> 8;
        if ((e & 0xff) == category) return {start >> (15 - length), length};
        start += 32768u >> length;
    }
    // Marks the test as failed but lets it run on; the zero length makes the caller write no bits.
    ADD_FAILURE() << "no code for category " << category;
    return {0, 0};
}

}  // namespace sony

// Columns from the right edge to the left, even rows before odd ones, one running sum.
TEST(raw_vendor_loaders, sony_arw_column_order) {
    const int raw_width = 5, raw_height = 6, width = 4, height = 5;
    const auto v = random_frame(raw_height, raw_width, 12, 21);
    msb_writer w;
    // The sum is not reset between columns or passes, so a single wrong difference would change
    // the samples after it.
    int sum = 0;
    for (int col = raw_width - 1; col >= 0; --col)
        for (int pass = 0; pass < 2; ++pass)
            for (int row = pass; row < raw_height; row += 2) {
                // After the addition the sum equals the sample itself. The hidden column and row
                // are coded too, as the sum runs through them.
                const int diff = v[std::size_t(row)][std::size_t(col)] - sum;
                sum += diff;
                const int n = category(diff);
                const auto code = sony::arw_code_of(n);
                w.put(code.code, code.length);
                if (n) w.put(std::uint32_t(diff < 0 ? diff + (1 << n) - 1 : diff), n);
            }
    w.pad();
    opened_decoder d(w.out);
    prepare(d, raw_width, raw_height, width, height);
    d->sony_arw_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), v[std::size_t(r)][std::size_t(c)]) << r << "," << c;
}

// 16-value blocks: the maximum and minimum at their indexes, 7-bit steps above the minimum scaled
// by the smallest shift that spans the range, limited to 11 bits; each value through the curve.
TEST(raw_vendor_loaders, sony_arw2_blocks) {
    const int raw_width = 64, width = 64, height = 2;
    std::mt19937 rng(5);
    bytes file;
    std::vector<std::vector<int>> expected(height, std::vector<int>(width, -1));
    for (int row = 0; row < height; ++row) {
        // A block covers 16 columns of one parity, so the starts run 0, 1, 32, 33 in each
        // 64-column row.
        int col = 0;
        for (int block = 0; block < raw_width / 16; ++block) {
            // The first block of each row spans 1,040 (shift 4) and steps past 2,047.
            const int min = block == 0 ? 1000 : int(rng() % 1500), span = block == 0 ? 1040 : int(rng() % 500);
            // The offset of 1 to 15 keeps the index of the minimum apart from that of the maximum;
            // if they met, the block would hold fifteen steps and overflow its 128 bits.
            const int max = std::min(min + span, 2047), imax = int(rng() % 16), imin = (imax + 1 + int(rng() % 15)) % 16;
            // A range of 300 needs shift 2, since 128 and 256 do not exceed it and 512 does. The
            // shift stops at 4.
            int sh = 0;
            while (sh < 4 && (0x80 << sh) <= max - min) ++sh;
            std::vector<int> bits(128, 0);
            auto put = [&](int at, int value, int n) {
                for (int k = 0; k < n; ++k) bits[std::size_t(at + k)] = value >> k & 1;
            };
            // The header takes 11 + 11 + 4 + 4 = 30 bits and the fourteen steps 98 more, which
            // fills the 16 bytes exactly.
            put(0, max, 11), put(11, min, 11), put(22, imax, 4), put(26, imin, 4);
            int bit = 30;
            for (int i = 0; i < 16; ++i) {
                int value;
                if (i == imax)
                    value = max;
                else if (i == imin)
                    value = min;
                else {
                    // In the first block one step is set to 127 unless that place belongs to the
                    // minimum. It gives 127 * 16 + 1000 = 3032, which has to come out as 2047.
                    const int step = block == 0 && i == (imax + 3) % 16 && i != imin ? 127 : int(rng() % 128);
                    put(bit, step, 7);
                    bit += 7;
                    value = std::min((step << sh) + min, 0x7ff);
                }
                expected[std::size_t(row)][std::size_t(col + 2 * i)] = value;
            }
            for (int b = 0; b < 16; ++b) {
                int byte = 0;
                // Bits were placed lowest first, so bit 0 of the block becomes the lowest bit of
                // the first byte.
                for (int k = 0; k < 8; ++k) byte |= bits[std::size_t(b * 8 + k)] << k;
                file.push_back(std::uint8_t(byte));
            }
            // From an even start the next block fills the odd columns between; from an odd one, 31
            // more reaches the next group of 32.
            col += (col & 1) ? 31 : 1;
        }
    }
    opened_decoder d(file);
    prepare(d, raw_width, height, width, height);
    d->sony_arw2_load_raw();
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (expected[std::size_t(r)][std::size_t(c)] >= 0) {
                ASSERT_EQ(at(d, r, c), expected[std::size_t(r)][std::size_t(c)]) << r << "," << c;
            }
}

// Four frames shifted by one photosite each fill every colour of a cell; a chosen shot reads one
// frame (shots past the fourth read the fourth).
TEST(raw_vendor_loaders, sinar_four_shots) {
    const int raw_width = 4, raw_height = 4, width = 3, height = 3;
    // The first 16 bytes hold four little-endian offsets, one per frame.
    bytes file(16, 0);
    for (int s = 0; s < 4; ++s) {
        // The offset is taken before the frame is appended, so it names the frame's first byte:
        // 16, 48, 80 and 112.
        const std::uint32_t at = std::uint32_t(file.size());
        for (int k = 0; k < 4; ++k) file[std::size_t(4 * s + k)] = std::uint8_t(at >> (8 * k));
        for (int i = 0; i < raw_width * raw_height; ++i) {
            // The thousands give the frame and the rest the position, so a wrong value tells where
            // it was read.
            const unsigned v = 1000u * unsigned(s) + unsigned(i);
            file.insert(file.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        }
    }
    const std::uint32_t bayer = 0x94949494;
    // Finds the two-bit colour of a photosite; this pattern gives 0, 1 in even rows and 1, 2 in
    // odd ones.
    auto colour = [&](int row, int col) { return int(bayer >> ((((row << 1) & 14) + (col & 1)) << 1) & 3); };
    opened_decoder d(file);
    prepare(d, raw_width, raw_height, width, height);
    d->filters = bayer;
    d->sinar_4shot_load_raw();
    // The result has a value for every colour in a cell, so no filter pattern may remain.
    EXPECT_EQ(d->filters, 0u);
    std::vector<std::array<int, 4>> expected(std::size_t(width) * height, std::array<int, 4>{});
    for (int s = 0; s < 4; ++s)
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                // Frame s is moved right by its low bit and down by its next bit, which is why the
                // visible size is one less than the raw size. Cell (0, 0) gets 0, 1001, 2004 and
                // 3005; the third replaces the second in channel 1.
                const int row = r + ((s >> 1) & 1), col = c + (s & 1);
                expected[std::size_t(r * width + c)][std::size_t(colour(row, col))] = 1000 * s + row * raw_width + col;
            }
    for (std::size_t i = 0; i < expected.size(); ++i)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(d->image[i][std::size_t(k)], expected[i][std::size_t(k)]) << i << " " << k;

    opened_decoder one(file);
    prepare(one, raw_width, raw_height, width, height);
    // Index 7 lies past the last frame and selects the fourth. A single shot is not moved, so
    // position (1, 1) holds sample 5 of that frame.
    one->shot_index = 7;
    one->maximum = 0xffff;
    one->sinar_4shot_load_raw();
    EXPECT_EQ(at(one, 1, 1), 3000 + 5);
}

// Olympus: no encoder; random and truncated streams of the right layout decode to the end without
// a fault, values of 4,096 or more are counted, and a stream of zero bits gives zero values.
TEST(raw_vendor_loaders, olympus_random_and_truncated_streams) {
    const int raw_width = 24, width = 22, height = 12;
    for (const unsigned seed : {1u, 2u, 3u}) {
        for (const std::size_t keep : {std::size_t(2000), std::size_t(40)}) {
            std::mt19937 rng(seed);
            bytes file(keep);
            for (auto& b : file) b = std::uint8_t(rng());
            opened_decoder d(file);
            prepare(d, raw_width, height, width, height);
            d->olympus_load_raw();
            int large = 0;
            for (const auto& cell : d->image) large += cell[0] >= 4096;
            // The decoder may also count large values in the two hidden columns, which the image
            // does not show, so the visible count is a lower bound and not an exact match.
            EXPECT_LE(large, d->data_error_count) << seed << " " << keep;
        }
    }
    // All-zero bits: every prefix is the 12-zero escape, every difference 0.
    opened_decoder d(bytes(4000, 0));
    prepare(d, raw_width, height, width, height);
    // The image starts at zero after prepare, so another value is set first; otherwise a loader
    // that stored nothing would pass.
    for (auto& cell : d->image) cell[0] = 77;
    d->olympus_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    for (const auto& cell : d->image) ASSERT_EQ(cell[0], 0);
}

namespace {

// 12-bit values most significant bit first, in bytes.
bytes pack12(const std::vector<int>& values) {
    // Two values fill three bytes, so an even number of them ends on a byte boundary and needs no
    // padding.
    msb_writer w;
    for (int v : values) w.put(std::uint32_t(v), 12);
    w.pad();
    return w.out;
}

// Nikon D100 rows: a spare byte after every ten values, and rows of 16/15 the byte count.
TEST(raw_packed_loaders, packed_with_a_byte_after_every_ten_values) {
    // Twenty values take 30 bytes and two spare ones make 32, which is 16/15 of 30. The raw width
    // of 30 is larger than the values actually stored in a row.
    const int raw_width = 30, values = 20, width = 18, left = 1, top = 1, height = 3;
    const auto raw = random_frame(top + height, values, 12, 100);
    for (const bool dirty : {false, true}) {
        bytes file;
        for (int r = 0; r < top + height; ++r)
            for (int g = 0; g < values; g += 10) {
                const bytes b = pack12(std::vector<int>(raw[std::size_t(r)].begin() + g, raw[std::size_t(r)].begin() + g + 10));
                file.insert(file.end(), b.begin(), b.end());
                // One spare byte in the second group of rows is made nonzero. It has to count as a
                // single data error and leave the samples around it unchanged.
                file.push_back(dirty && r == top + 1 && g == 0 ? 1 : 0);
            }
        opened_decoder d(file);
        prepare(d, raw_width, top + height, width, height, top, left);
        d->tiff_bps = 12;
        d->loader_flags = 1;
        d->packed_load_raw();
        EXPECT_EQ(d->data_error_count, dirty ? 1 : 0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), raw[std::size_t(r + top)][std::size_t(c + left)]) << r << "," << c;
    }
}

// Nikon E-series rows: the even rows, then the odd ones from the middle of the file (or the
// next 2,048-byte boundary after the first half when the data are marked compressed).
TEST(raw_packed_loaders, packed_halves_stored_apart) {
    // Five rows split into three even and two odd ones; at 12 bits a row takes 12 bytes.
    const int width = 8, height = 5, half = 3, bytes_per_row = width * 12 / 8;
    const auto raw = random_frame(height, width, 12, 200);
    for (const int compress : {0, 1}) {
        bytes first, second;
        for (int r = 0; r < height; r += 2) {
            const bytes b = pack12(raw[std::size_t(r)]);
            first.insert(first.end(), b.begin(), b.end());
        }
        for (int r = 1; r < height; r += 2) {
            const bytes b = pack12(raw[std::size_t(r)]);
            second.insert(second.end(), b.begin(), b.end());
        }
        const std::size_t data = 16;
        bytes file(data, 0);
        file.insert(file.end(), first.begin(), first.end());
        // The boundary is counted from the start of the data: 36 bytes round up to 2,048, so the
        // odd rows begin at 2,064. In the other case they begin at 4,096.
        const std::size_t second_at = compress ? data + (half * bytes_per_row + 2047) / 2048 * 2048 : 4096;
        file.resize(second_at, 0);
        file.insert(file.end(), second.begin(), second.end());
        // The file has to end at 8,192 bytes for its middle to be 4,096; without the padding the
        // odd rows would be looked for elsewhere.
        if (!compress) file.resize(2 * second_at, 0);  // the second half starts at the file's middle
        opened_decoder d(file);
        prepare(d, width, height, width, height);
        d->tiff_bps = 12;
        d->tiff_compress = compress;
        d->loader_flags = 6;
        d->data_offset = std::int64_t(data);
        // The even rows are read from the current position, so the seek is needed besides
        // data_offset.
        d->seek(std::int64_t(data));
        d->packed_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) ASSERT_EQ(at(d, r, c), raw[std::size_t(r)][std::size_t(c)]) << compress << ": " << r << "," << c;
    }
}

}  // namespace
