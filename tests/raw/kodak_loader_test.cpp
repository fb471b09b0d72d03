// The Kodak loaders on streams written by encoders made from the formats' descriptions: the
// "65000" difference blocks (Bayer, RGB, YCbCr and their raw fallback), the 262 chequer-board
// strips, DC120 rows, YRGB rows and the byte-swapped DC120 JPEG decode to the values encoded or to
// the described reconstruction; RADC streams of the right layout, random or cut short, decode
// without crash within their range.
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <random>

#include <jpeglib.h>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

// The visible area is set equal to the raw area and each photosite gets its own zeroed cell. The
// curve is the identity, so decoded numbers reach the image unchanged. Tests that need margins or
// another curve overwrite those fields after this call and before the loader runs.
void prepare(opened_decoder& d, int width, int height, std::uint32_t filters) {
    d->raw_width = d->width = std::uint16_t(width);
    d->raw_height = d->height = std::uint16_t(height);
    d->shrunk_width = d->width, d->shrunk_height = d->height;
    d->filters = filters;
    d->image.assign(std::size_t(width) * height, {});
    for (int i = 0; i < 0x10000; ++i) d->curve[std::size_t(i)] = std::uint16_t(i);
}

// Rows are spaced by the visible width, not the raw width, and c picks one of the colour values in
// the cell.
std::uint16_t at(opened_decoder& d, int row, int col, int c = 0) {
    return d->image[std::size_t(row) * d->width + std::size_t(col)][std::size_t(c)];
}

// --- "65000" blocks --------------------------------------------------------------------------------

// Bits taken from the low end: the first value's bits are the lowest of the stream.
struct lsb_bits {
    // One element per bit, in stream order, so element 0 is the first bit a decoder takes.
    std::vector<int> bits;
    void put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bits.push_back(int(v >> i & 1));
    }
};

// The number of bits in the magnitude: 0 gives 0, -5 gives 3 and 4095 gives 12. Samples of 0 to
// 4095 therefore never yield a difference longer than 12 bits, the longest length that does not
// turn a 65000 block raw.
int category(int v) {
    int n = 0;
    for (int a = std::abs(v); a; a >>= 1) ++n;
    return n;
}

// One block of differences: code lengths two to a byte (low nibble first), then the bits; a block
// of n values with n mod 8 = 4 starts with 16 bits stored first byte high, and 32 bits follow in
// the byte order second, first, fourth, third from the lowest.
bytes encode_65000(const std::vector<int>& diffs) {
    // The count is rounded up to a multiple of 4 and the added lengths stay 0, so they cost no
    // bits: the 30 differences of a ten-pixel RGB row are sent as 32 lengths. It also keeps m even
    // for the pairing of nibbles below.
    const std::size_t m = (diffs.size() + 3) & ~std::size_t(3);
    std::vector<int> lengths(m, 0);
    lsb_bits s;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        const int v = diffs[i], n = category(v);
        lengths[i] = n;
        // A negative value is stored as v + 2^n - 1, which leaves its top bit clear, while a
        // positive one has it set. With n = 3, 5 is stored as 101 and -5 as 2, that is 010. A
        // value of 0 stores nothing.
        s.put(std::uint32_t(v < 0 ? v + (1 << n) - 1 : v), n);
    }
    bytes out;
    for (std::size_t i = 0; i < m; i += 2) out.push_back(std::uint8_t(lengths[i] | lengths[i + 1] << 4));
    std::size_t at = 0;
    // Past the last bit the word is filled with zeros, but the position still advances by n, so a
    // partly used last word ends the loop below.
    auto word = [&](int n) {
        std::uint32_t w = 0;
        for (int i = 0; i < n; ++i, ++at)
            if (at < s.bits.size()) w |= std::uint32_t(s.bits[at]) << i;
        return w;
    };
    // This half word must come before the 32-bit words and takes the first 16 bits of the stream.
    // It is written even if fewer bits, or none, remain.
    if ((m & 7) == 4) {
        const std::uint32_t w = word(16);
        out.insert(out.end(), {std::uint8_t(w >> 8), std::uint8_t(w)});
    }
    while (at < s.bits.size()) {
        const std::uint32_t w = word(32);
        // For w = 0x44332211 the bytes written are 22 11 44 33: the low half comes first, and each
        // half has its high byte first.
        out.insert(out.end(), {std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(w >> 24), std::uint8_t(w >> 16)});
    }
    return out;
}

// The same seed gives the same values on each run, so a failure can be reproduced. Both ends of
// the range are included.
std::vector<int> random_values(std::size_t n, int low, int high, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(low, high);
    std::vector<int> v(n);
    for (int& x : v) x = pick(rng);
    return v;
}

TEST(raw_kodak_loaders, bayer_65000_blocks_decode_to_the_encoded_values) {
    // Widths of one full block and a short one, and a width whose block has n mod 8 = 4.
    for (const int width : {300, 12}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const auto values = random_values(std::size_t(width) * height, 0, 4095, unsigned(width));
        bytes file;
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; col += 256) {
                // A width of 300 gives blocks of 256 and 44 values, and 44 mod 8 is 4, so the long
                // row covers the half-word start as well.
                const int len = std::min(256, width - col);
                std::vector<int> diffs;
                // Two predictions, one for even and one for odd columns, because photosites of one
                // colour are two columns apart. They return to 0 with each block, not with each
                // row.
                int pred[2] = {};
                for (int i = 0; i < len; ++i) {
                    const int v = values[std::size_t(row) * width + std::size_t(col + i)];
                    diffs.push_back(v - pred[i & 1]);
                    pred[i & 1] = v;
                }
                const bytes block = encode_65000(diffs);
                file.insert(file.end(), block.begin(), block.end());
            }
        opened_decoder d(file);
        prepare(d, width, height, 0x94949494);
        d->kodak_65000_load_raw();
        // The error count shows that the loader did not run past the data, which matching values
        // alone would not prove.
        EXPECT_EQ(d->data_error_count, 0);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                ASSERT_EQ(d->photosite(row, col), values[std::size_t(row) * width + std::size_t(col)]) << row << "," << col;
    }
}

// The words are stored low byte first, so 0x1a0d puts 0x0d at the start of the file and its low
// nibble is the length 13. The return value 1 reports the raw form. In the first group the high
// nibbles 1, 3, 5 make 0x135 and 2, 4, 6 make 0x246; the low twelve bits of the six words follow
// as outputs 2 to 7.
TEST(raw_kodak_loaders, a_length_above_12_makes_the_block_raw) {
    // The first byte read as lengths holds 13: the 16 values are two raw groups of six 16-bit
    // values, the high nibbles making the first two outputs.
    const std::uint16_t groups[2][6] = {{0x1a0d, 0x2def, 0x3123, 0x4456, 0x5789, 0x6aaa},
                                        {0x7001, 0x8002, 0x9003, 0xa004, 0xb005, 0xc006}};
    bytes file;
    for (const auto& g : groups)
        for (auto v : g) file.insert(file.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    opened_decoder d(file);
    std::int16_t out[32] = {};
    EXPECT_EQ(d->kodak_65000_decode(out, 16), 1);
    for (int g = 0; g < 2; ++g) {
        const auto& r = groups[g];
        const std::int16_t* o = out + 8 * g;
        EXPECT_EQ(o[0], (r[0] >> 12) << 8 | (r[2] >> 12) << 4 | r[4] >> 12);
        EXPECT_EQ(o[1], (r[1] >> 12) << 8 | (r[3] >> 12) << 4 | r[5] >> 12);
        for (int j = 0; j < 6; ++j) EXPECT_EQ(o[2 + j], r[j] & 0xfff);
    }
}

TEST(raw_kodak_loaders, rgb_and_ycbcr_65000_blocks) {
    // Both halves come to 30 values per block, ten pixels of three or five groups of six, so each
    // block is padded to 32 and starts directly with 32-bit words.
    const int width = 10, height = 4;
    // RGB: three running sums per pixel, restarted with each chunk.
    {
        const auto values = random_values(std::size_t(width) * height * 3, 0, 4095, 7);
        bytes file;
        for (int row = 0; row < height; ++row) {
            std::vector<int> diffs;
            // One sum per colour, started at 0 for each row, since a row this narrow is a single
            // chunk.
            int sum[3] = {};
            for (int col = 0; col < width; ++col)
                for (int c = 0; c < 3; ++c) {
                    const int v = values[(std::size_t(row) * width + std::size_t(col)) * 3 + std::size_t(c)];
                    diffs.push_back(v - sum[c]);
                    sum[c] = v;
                }
            const bytes block = encode_65000(diffs);
            file.insert(file.end(), block.begin(), block.end());
        }
        opened_decoder d(file);
        prepare(d, width, height, 0);
        d->kodak_rgb_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(at(d, row, col, c), values[(std::size_t(row) * width + std::size_t(col)) * 3 + std::size_t(c)]);
    }
    // YCbCr: per two rows, groups of four Y differences (each from the other column of its row)
    // and running Cb, Cr; the colour is Y plus the offsets of the pair.
    {
        // With these ranges the largest colour offset is 200 either way, so the results lie
        // between 100 and 900 and the clamp in the check never changes a value.
        const auto y = random_values(std::size_t(width) * height, 300, 700, 8);
        const auto chroma = random_values(std::size_t(width / 2) * (height / 2) * 2, -200, 200, 9);
        bytes file;
        for (int row = 0; row < height; row += 2) {
            std::vector<int> diffs;
            // The Y predictions are kept per row of the pair and per column parity. They and the
            // chroma sums start at 0 for each pair of rows.
            int yp[2][2] = {}, cb = 0, cr = 0;
            for (int col = 0; col < width; col += 2) {
                const std::size_t g = std::size_t(row / 2) * (width / 2) + std::size_t(col / 2);
                for (int j = 0; j < 2; ++j)
                    for (int k = 0; k < 2; ++k) {
                        const int v = y[std::size_t(row + j) * width + std::size_t(col + k)];
                        // The other column's entry is always the left neighbour: for k = 1 it was
                        // set one step earlier, and for k = 0 it is still the right pixel of the
                        // previous group.
                        diffs.push_back(v - yp[j][k ^ 1]);
                        yp[j][k] = v;
                    }
                diffs.push_back(chroma[2 * g] - cb);
                diffs.push_back(chroma[2 * g + 1] - cr);
                cb = chroma[2 * g], cr = chroma[2 * g + 1];
            }
            const bytes block = encode_65000(diffs);
            file.insert(file.end(), block.begin(), block.end());
        }
        opened_decoder d(file);
        prepare(d, width, height, 0);
        d->kodak_ycbcr_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                const std::size_t g = std::size_t(row / 2) * (width / 2) + std::size_t(col / 2);
                // For cb = 100 and cr = 50 the green offset is -(152 >> 2) = -38, which makes red
                // +12 and blue +62. The shift rounds down for negative sums too, so replacing it
                // with a division would change results.
                const int cb = chroma[2 * g], cr = chroma[2 * g + 1], gr = -((cb + cr + 2) >> 2);
                const int offsets[3] = {gr + cr, gr, gr + cb}, v = y[std::size_t(row) * width + std::size_t(col)];
                for (int c = 0; c < 3; ++c) ASSERT_EQ(at(d, row, col, c), std::clamp(v + offsets[c], 0, 4095));
            }
    }
}

// --- 262 -----------------------------------------------------------------------------------------

struct canonical_codes {
    std::uint32_t code[16] = {};
    int length[16] = {};
    // counts[len - 1] is the number of codes of len bits, so 16 entries are needed and at most 16
    // symbols fit. Codes count upwards and double at each new length. The first table used below
    // gives symbol 0 the code 00, symbols 1 to 5 the codes 010 to 110, and symbol 6 the code 1110.
    canonical_codes(const std::vector<int>& counts) {
        std::uint32_t c = 0;
        int symbol = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < counts[std::size_t(len - 1)]; ++i, ++c, ++symbol) code[symbol] = c, length[symbol] = len;
            c <<= 1;
        }
    }
};

class msb_writer {
public:
    // Sends the n low bits of v, highest first. A byte reaches out only once it has eight bits, so
    // up to seven may still be waiting after a call.
    void put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            current = std::uint8_t(current << 1 | (v >> i & 1));
            if (++filled == 8) out.push_back(current), current = 0, filled = 0;
        }
    }
    // Completes the last byte with zero bits and adds nothing if the output already ends on a
    // byte. Without it the waiting bits would be missing from out.
    void pad() {
        while (filled) put(0, 1);
    }
    bytes out;

private:
    std::uint8_t current = 0;
    int filled = 0;
};

TEST(raw_kodak_loaders, chequer_board_262_strips) {
    // Each table has ten symbols, 0 to 9. A symbol is the bit length of a difference, and
    // differences between values of 0 to 255 need at most 8 bits.
    const canonical_codes codes[2] = {canonical_codes({0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                      canonical_codes({0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0})};
    // The raw area is larger than the visible one: columns 0 and 8 lie outside it, and so do the
    // last two rows.
    const int raw_width = 9, width = 7, left = 1, raw_height = 40, height = 38;
    const auto values = random_values(std::size_t(raw_width) * raw_height, 0, 255, 262);
    // Strips of 32 rows, each coded from its own start; predictions as the loader forms them.
    const int strips = (raw_height + 63) / 32;
    // The file opens with a table of four-byte offsets, high byte first. (40 + 63) / 32 gives
    // three entries, of which the loop fills two; the third stays 0.
    bytes file(std::size_t(strips) * 4, 0);
    for (int s = 0; s * 32 < raw_height; ++s) {
        const std::uint32_t offset = std::uint32_t(file.size());
        for (int i = 0; i < 4; ++i) file[std::size_t(s) * 4 + std::size_t(i)] = std::uint8_t(offset >> (24 - 8 * i));
        msb_writer w;
        // The strip's values so far, in row order. It starts empty with each strip, so no
        // prediction reaches back into the strip before.
        std::vector<int> pixel;
        for (int row = s * 32; row < std::min(raw_height, s * 32 + 32); ++row)
            for (int col = 0; col < raw_width; ++col) {
                const std::int64_t index = std::int64_t(pixel.size());
                const int chess = (row + col) & 1;
                // On odd squares the neighbours are two columns left and two rows up; on even
                // squares they are the upper left and upper right. In the last column the upper
                // right index lands on the first pixel of the current row, which has already been
                // coded.
                std::int64_t p1 = chess ? index - 2 : index - raw_width - 1;
                std::int64_t p2 = chess ? index - 2 * raw_width : index - raw_width + 1;
                // The order of these fallbacks matters. A missing left neighbour takes the upper
                // one's place and the reverse; if both are missing, the pixel two to the left
                // serves, and in columns 0 and 1 the prediction is 0. In row 0, column 2 has
                // indices -8 and -6 and so uses pixel 0; in row 1, column 1 averages pixels 0 and
                // 2.
                if (col <= chess) p1 = -1;
                if (p1 < 0) p1 = p2;
                if (p2 < 0) p2 = p1;
                if (p1 < 0 && col > 1) p1 = p2 = index - 2;
                const int prediction = p1 < 0 ? 0 : (pixel[std::size_t(p1)] + pixel[std::size_t(p2)]) >> 1;
                const int v = values[std::size_t(row) * raw_width + std::size_t(col)], diff = v - prediction;
                const int n = category(diff);
                w.put(codes[chess].code[n], codes[chess].length[n]);
                if (n) w.put(std::uint32_t(diff < 0 ? diff + (1 << n) - 1 : diff), n);
                pixel.push_back(v);
            }
        w.pad();
        file.insert(file.end(), w.out.begin(), w.out.end());
    }
    opened_decoder d(file, 0x4949);
    prepare(d, width, height, 0x94949494);
    // These must follow prepare, which made the raw area equal to the visible one.
    d->raw_width = raw_width, d->raw_height = raw_height, d->left_margin = left;
    // A curve that multiplies by 4 shows that stored values, and the margin samples behind the
    // black level, pass through the curve after prediction.
    for (int i = 0; i < 256; ++i) d->curve[std::size_t(i)] = std::uint16_t(i * 4);
    d->kodak_262_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    std::uint64_t dark = 0;
    for (int row = 0; row < raw_height; ++row)
        for (int col = 0; col < raw_width; ++col) {
            const int v = values[std::size_t(row) * raw_width + std::size_t(col)] * 4;
            // Samples left and right of the visible columns are not in the image; they count
            // towards the expected black level instead.
            if (col < left || col >= left + width) {
                dark += unsigned(v);
            } else if (row < height) {
                ASSERT_EQ(d->photosite(row, col - left), v) << row << "," << col;
            }
        }
    EXPECT_EQ(d->black, dark / ((raw_width - width) * height));
}

// --- DC120, YRGB, raw thumbnails -------------------------------------------------------------------

TEST(raw_kodak_loaders, dc120_rows_rotate_by_their_shift) {
    const int width = 848, height = 5;
    const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
    bytes file;
    for (int row = 0; row < height; ++row) {
        bytes line(848);
        // The shifts for rows 0 to 4 are 0, 828, 798, 488 and 648 after the remainder by 848. In
        // row 1, column 0 is stored at byte 828 and column 20 wraps round to byte 0.
        const int shift = row * mul[row & 3] + add[row & 3];
        for (int col = 0; col < 848; ++col) line[std::size_t((col + shift) % 848)] = std::uint8_t(col * 7 + row);
        file.insert(file.end(), line.begin(), line.end());
    }
    // Row 1 starts at byte 828 and row 2 at byte 798 of their rows.
    EXPECT_EQ(file[848 + 828], std::uint8_t(1));
    EXPECT_EQ(file[2 * 848 + 798], std::uint8_t(2));
    for (const bool whole : {true, false}) {
        // Cutting 100 bytes shortens only the last row. The four rows before it are complete and
        // must still decode, while the error count must rise.
        bytes f(file.begin(), whole ? file.end() : file.end() - 100);
        opened_decoder d(f);
        prepare(d, width, height, 0x94949494);
        d->kodak_dc120_load_raw();
        EXPECT_EQ(d->maximum, 255u);
        EXPECT_EQ(d->data_error_count != 0, !whole);
        for (int row = 0; row < height - (whole ? 0 : 1); ++row)
            for (int col = 0; col < width; ++col) ASSERT_EQ(d->photosite(row, col), std::uint8_t(col * 7 + row));
    }
}

TEST(raw_kodak_loaders, yrgb_rows_share_their_chroma) {
    const int width = 6, height = 4;
    const auto y = random_values(std::size_t(width) * height, 0, 255, 1);
    const auto ch = random_values(std::size_t(width) * height / 2, 0, 255, 2);
    bytes file;
    for (int row = 0; row < height; row += 2) {
        // Each pair of rows takes three lines of the file: Y of the upper row, the shared chroma,
        // then Y of the lower row.
        for (int col = 0; col < width; ++col) file.push_back(std::uint8_t(y[std::size_t(row) * width + std::size_t(col)]));
        for (int col = 0; col < width; ++col) file.push_back(std::uint8_t(ch[std::size_t(row / 2) * width + std::size_t(col)]));
        for (int col = 0; col < width; ++col) file.push_back(std::uint8_t(y[std::size_t(row + 1) * width + std::size_t(col)]));
    }
    opened_decoder d(file);
    prepare(d, width, height, 0);
    for (int i = 0; i < 256; ++i) d->curve[std::size_t(i)] = std::uint16_t(i * 3);
    d->kodak_yrgb_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    // The maximum is the curve's value for 255, here 765, not 255 itself.
    EXPECT_EQ(d->maximum, 255u * 3);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // The chroma line alternates Cb and Cr, one pair for two columns: columns 2 and 3 both
            // use entries 2 and 3.
            const int cb = ch[std::size_t(row / 2) * width + std::size_t(col & ~1)] - 128;
            const int cr = ch[std::size_t(row / 2) * width + std::size_t(col & ~1) + 1] - 128;
            const int g = y[std::size_t(row) * width + std::size_t(col)] - ((cb + cr + 2) >> 2);
            const int rgb[3] = {g + cr, g, g + cb};
            // The clamp comes before the curve. With y = 250, cb = -128 and cr = 127, red is 377,
            // is limited to 255 and ends as 765.
            for (int c = 0; c < 3; ++c) ASSERT_EQ(at(d, row, col, c), std::clamp(rgb[c], 0, 255) * 3) << row << "," << col;
        }
}

TEST(raw_kodak_loaders, raw_thumbnail_samples) {
    const struct {
        // The low five bits hold the bits per sample and the rest the number of channels, so 3 <<
        // 5 | 12 means three channels of 12 bits. Channel counts of 0 and 5 must be refused.
        unsigned bits_info;
        bool fails;
    } cases[] = {{3u << 5 | 12, false}, {1u << 5 | 16, false}, {5u << 5 | 12, true}, {0u << 5 | 12, true}};
    for (const auto& c : cases) {
        const int n = int(c.bits_info >> 5), width = 3, height = 2;
        bytes file;
        // Each sample takes two bytes, low byte first, whatever its bit count. With n = 0 one
        // channel's worth is still written, so that the refusal is not due to an empty file.
        for (int i = 0; i < width * height * std::max(n, 1); ++i) file.insert(file.end(), {std::uint8_t(i * 9), std::uint8_t(i)});
        opened_decoder d(file);
        prepare(d, width, height, 0);
        d->thumb_bits_info = c.bits_info;
        if (c.fails) {
            EXPECT_THROW(d->kodak_thumb_load_raw(), raw::failure) << c.bits_info;
            continue;
        }
        d->kodak_thumb_load_raw();
        EXPECT_EQ(d->colors, n);
        EXPECT_EQ(d->maximum, (1u << (c.bits_info & 31)) - 1);
        for (int p = 0; p < width * height; ++p)
            for (int k = 0; k < n; ++k) {
                const int i = p * n + k;
                // Samples are kept whole, not cut to the stated bits: the last one in the
                // three-channel case is 0x1199, above the maximum of 4095.
                ASSERT_EQ(d->image[std::size_t(p)][std::size_t(k)], std::uint16_t(i << 8 | std::uint8_t(i * 9)));
            }
    }
}

// --- DC120 JPEG ------------------------------------------------------------------------------------

// Three components of the given size, written by libjpeg.
bytes make_jpeg(int width, int height, unsigned seed) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and may replace it as the data grows.
    // The pointer and size are final only after jpeg_finish_compress, and the caller has to free
    // the buffer.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width), info.image_height = JDIMENSION(height);
    info.input_components = 3, info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so this has to follow the line above, and the
    // quality has to be set after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::mt19937 rng(seed);
    std::vector<JSAMPLE> line(std::size_t(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = JSAMPLE((i * 13 + info.next_scanline * 5 + (rng() & 15)) & 255);
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    bytes out(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&info);
    return out;
}

// JPEG is lossy, so the lines given to the encoder are no reference. The expected samples come
// from this plain libjpeg decode of the same bytes, three per pixel.
std::vector<std::vector<JSAMPLE>> read_jpeg(const bytes& data) {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<std::vector<JSAMPLE>> lines;
    while (info.output_scanline < info.output_height) {
        lines.emplace_back(std::size_t(info.output_width) * 3);
        JSAMPROW rows[1] = {lines.back().data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return lines;
}

// An odd length gets a zero byte so that the last byte also has a partner. For even lengths,
// applying the swap twice gives the input back.
bytes swapped(bytes b) {
    if (b.size() & 1) b.push_back(0);
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

TEST(raw_kodak_loaders, dc120_jpeg_places_its_components) {
    const int width = 24, height = 16;
    // The JPEG has half as many lines as the image, because each of its lines fills two rows of
    // photosites.
    const bytes jpeg = make_jpeg(width, height / 2, 3);
    const auto lines = read_jpeg(jpeg);
    opened_decoder d(swapped(jpeg));
    prepare(d, width, height, 0x94949494);
    d->kodak_jpeg_load_raw();
    EXPECT_EQ(d->maximum, 510u);
    for (int l = 0; l < height / 2; ++l)
        for (int x = 0; x < width; x += 2) {
            // Two neighbouring JPEG pixels make one 2x2 cell. Each gives its green to one of the
            // two green sites, doubled, while red and blue are the sums of both pixels. All sites
            // thus share a range up to 2 * 255 = 510.
            const JSAMPLE* p0 = &lines[std::size_t(l)][std::size_t(x) * 3];
            const JSAMPLE* p1 = p0 + 3;
            ASSERT_EQ(d->photosite(2 * l, x), p0[1] * 2);
            ASSERT_EQ(d->photosite(2 * l + 1, x + 1), p1[1] * 2);
            ASSERT_EQ(d->photosite(2 * l, x + 1), p0[0] + p1[0]);
            ASSERT_EQ(d->photosite(2 * l + 1, x), p0[2] + p1[2]);
        }
}

TEST(raw_kodak_loaders, dc120_jpeg_of_the_wrong_size_or_damaged_fails_the_decode) {
    const bytes jpeg = make_jpeg(24, 8, 4);
    bytes damaged = jpeg;
    // A frame header claiming 0 lines makes libjpeg report an error: it comes back to the loader.
    for (std::size_t i = 0; i + 5 < damaged.size(); ++i)
        if (damaged[i] == 0xff && damaged[i + 1] == 0xc0) {
            // After the two marker bytes come a two-byte length and one precision byte, so the
            // line count is at offsets 5 and 6.
            damaged[i + 5] = 0, damaged[i + 6] = 0;
            break;
        }
    const struct {
        bytes data;
        // The image height asked for. The eight JPEG lines fit 16 rows but not 24, so only the
        // second case may succeed; the last case is not a JPEG at all.
        int height;
    } cases[] = {{jpeg, 24}, {jpeg, 16}, {damaged, 16}, {bytes{0x12, 0x34}, 16}};
    int n = 0;
    for (const auto& c : cases) {
        opened_decoder d(swapped(c.data));
        prepare(d, 24, c.height, 0x94949494);
        // The index is compared before it is increased, so the number printed with a failure
        // counts from 1.
        if (n++ == 1)
            EXPECT_NO_THROW(d->kodak_jpeg_load_raw());
        else
            EXPECT_THROW(d->kodak_jpeg_load_raw(), raw::failure) << n;
    }
}

// --- RADC ------------------------------------------------------------------------------------------

TEST(raw_kodak_loaders, radc_streams_decode_within_range) {
    std::mt19937 rng(25);
    int finished = 0;
    for (int trial = 0; trial < 24; ++trial) {
        // Widths run from 8 to 40 in steps of 8 and heights from 4 to 12 in steps of 4.
        const int width = 8 * (1 + trial % 5), height = 4 * (1 + trial % 3);
        // Every fourth file has only 5 bytes, enough for the forced bits at the start: 18 ones, or
        // three six-bit values of 63. The decoder then runs out of data early.
        bytes file(std::size_t(trial % 4 == 3 ? 5 : 600));
        for (auto& b : file) b = std::uint8_t(rng());
        // Multipliers of 63 for the first band.
        file[0] = 0xff, file[1] = 0xff, file[2] |= 0xc0;
        opened_decoder d(file);
        prepare(d, width, height, 0x94949494);
        // Odd and even trials take the two settings in turn. The short files all fall on odd
        // trials, so they run with 243.
        d->kodak_code_bits = trial & 1 ? 243 : 0;
        try {
            d->kodak_radc_load_raw();
        } catch (const raw::failure&) {
            continue;  // a later band's multiplier of 0
        }
        ++finished;
        EXPECT_EQ(d->maximum, 0x3fffu);
        for (const auto& cell : d->image)
            for (auto v : cell) ASSERT_LE(v, 16383);
    }
    // Failures are skipped above, so without this check the test would pass even if no stream ever
    // decoded.
    EXPECT_GT(finished, 0);
    // The data is all ones, so no multiplier is 0 and the failure comes from the width.
    opened_decoder wide(bytes(64, 0xff));
    prepare(wide, 772, 4, 0x94949494);
    EXPECT_THROW(wide->kodak_radc_load_raw(), raw::failure);
    // Zero bytes give a multiplier of 0 in the first band, which must raise the error count as
    // well as throw.
    opened_decoder zero(bytes(64, 0));
    prepare(zero, 16, 4, 0x94949494);
    EXPECT_THROW(zero->kodak_radc_load_raw(), raw::failure);
    EXPECT_GT(zero->data_error_count, 0);
}

}  // namespace
