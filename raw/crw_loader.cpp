// Canon CRW raw data: 64-value blocks of Huffman-coded differences in bands of 8 rows, with the
// two low bits of every value optionally stored in a separate area near the start of the file.
#include "raw/decoder.h"

#include <algorithm>

namespace raw {

namespace {

// Decodes the coded differences into running sums, band by band, and spreads the result over the
// picture and the masked border. canon_compressed_load_raw picks a pair of tables by
// `tiff_compress`, fills a buffer of eight raw rows, merges the low bits into it and then copies
// it out. The sums carry over from block to block and band to band, so the data must be decoded in
// order from the start. The low bits come from another part of the same file, so the position is
// saved and restored around them. Border samples are summed up and go to canon_black at the end.
struct crw_spec {
    std::uint8_t counts[16];
    std::uint8_t symbols[176];
};

// The first value of a block, one table per CRW table index.
const crw_spec crw_first[3] = {
    {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255}},
    {{0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0}, {3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255}},
    {{0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255}},
};

// The other values of a block: a symbol holds a run of zero differences (high nibble) and the bit
// length of the next difference (low nibble).
const crw_spec crw_rest[3] = {
    {{0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139},
     {3,   4,   2,   5,   1,   6,   7,   8,   18,  19,  17,  20,  9,   21,  34,  0,   33,  22,  10,  240, 35,
      23,  36,  49,  50,  24,  25,  51,  37,  65,  52,  66,  53,  81,  54,  55,  56,  41,  121, 38,  26,  57,
      86,  87,  40,  39,  82,  85,  88,  67,  118, 89,  119, 84,  97,  249, 113, 120, 117, 150, 151, 73,  183,
      83,  215, 116, 182, 152, 71,  72,  149, 105, 153, 145, 250, 184, 104, 181, 185, 214, 247, 216, 103, 70,
      69,  148, 137, 248, 129, 213, 246, 180, 136, 177, 42,  68,  114, 217, 135, 102, 212, 245, 58,  167, 115,
      169, 168, 134, 98,  199, 101, 200, 201, 161, 244, 209, 233, 90,  146, 133, 166, 231, 147, 232, 193, 198,
      122, 100, 225, 74,  106, 230, 179, 241, 211, 165, 138, 178, 154, 186, 132, 164, 99,  229, 197, 243, 210,
      196, 130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194, 226, 227}},
    {{0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 140},
     {2,   3,   1,   4,   5,   18,  17,  6,   19,  7,   8,   20,  34,  9,   33,  0,   35,  21,  49,  50,  10,
      22,  240, 36,  51,  65,  66,  25,  23,  37,  24,  81,  52,  67,  82,  41,  53,  97,  57,  113, 98,  54,
      83,  38,  56,  26,  55,  129, 39,  145, 121, 85,  69,  40,  114, 89,  161, 177, 68,  105, 84,  88,  209,
      250, 87,  225, 241, 185, 73,  71,  99,  106, 249, 86,  70,  168, 42,  74,  120, 153, 58,  117, 116, 134,
      101, 193, 118, 182, 150, 214, 137, 133, 201, 245, 149, 180, 199, 247, 138, 151, 184, 115, 183, 216, 217,
      135, 167, 122, 72,  130, 132, 234, 244, 166, 197, 90,  148, 164, 198, 146, 195, 104, 181, 200, 228, 229,
      230, 233, 162, 163, 227, 194, 102, 103, 147, 170, 212, 213, 231, 248, 136, 154, 215, 119, 196, 100, 226,
      152, 165, 202, 218, 232, 243, 246, 169, 178, 179, 242, 210, 131, 186, 211}},
    {{0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117},
     {4,   5,   3,   6,   2,   7,   1,   8,   9,   18,  19,  20,  17,  21,  10,  22,  23,  240, 0,   34,  33,
      24,  35,  25,  36,  50,  49,  37,  51,  56,  55,  52,  53,  54,  57,  121, 87,  88,  89,  40,  86,  120,
      39,  65,  41,  119, 38,  66,  118, 153, 26,  85,  152, 151, 249, 72,  84,  150, 137, 71,  183, 73,  250,
      117, 104, 182, 103, 105, 185, 184, 216, 82,  215, 136, 181, 116, 81,  70,  217, 248, 58,  214, 135, 69,
      122, 149, 213, 246, 134, 180, 169, 148, 83,  42,  168, 67,  245, 247, 212, 102, 167, 90,  68,  138, 201,
      232, 200, 231, 154, 106, 115, 74,  97,  199, 244, 198, 101, 233, 114, 230, 113, 145, 147, 166, 218, 146,
      133, 98,  243, 197, 178, 164, 132, 186, 100, 165, 179, 210, 129, 229, 211, 170, 196, 202, 242, 177, 228,
      209, 131, 99,  234, 195, 226, 130, 241, 163, 194, 161, 193, 227, 162, 225}},
};

// Works because the counts and symbols are adjacent byte arrays without padding: the cursor can
// run from one into the other, and the end passed covers both.
std::vector<std::uint16_t> build(raw_decoder& d, const crw_spec& spec) {
    const std::uint8_t* cursor = spec.counts;
    return d.make_decoder(cursor, spec.counts + sizeof spec.counts + sizeof spec.symbols);
}

}  // namespace

void raw_decoder::canon_compressed_load_raw() {
    const int index = std::clamp(tiff_compress, 0, 2);
    const std::vector<std::uint16_t> first = build(*this, crw_first[index]), rest = build(*this, crw_rest[index]);
    std::vector<std::uint16_t> band(checked_count(std::int64_t(raw_width) * 8, 2, "canon_compressed_load_raw()"));

    // Low bits are present unless the data after the header holds a stuffed 0xff (a 0xff 0x00),
    // with no marker-like 0xff pair before it.
    bool low_bits = true;
    {
        std::vector<std::uint8_t> head(16384, 0);
        seek(0);
        const std::size_t got = input_file ? std::fread(head.data(), 1, head.size(), input_file) : 0;
        // Starts where the coded data would begin if no low bits were stored. A pair 0xff 0x00
        // clears the flag and the scan goes on; a 0xff before a non-zero byte sets it again and
        // ends the scan.
        for (std::size_t i = 540; i + 1 < got; ++i)
            if (head[i] == 0xff) {
                if (head[i + 1]) {
                    low_bits = true;
                    break;
                }
                low_bits = false;
            }
    }
    // Without the two low bits samples have 10 bits, so the largest is 1023.
    if (!low_bits) maximum = 0x3ff;
    // Two bits per pixel make a quarter byte each: 3000 x 2000 pixels put the coded data 1,500,000
    // bytes further on.
    seek(540 + (low_bits ? std::int64_t(raw_height) * raw_width / 4 : 0));
    ff_stuffing = true;
    reset_bits();
    int carry = 0;
    std::int64_t pixel_count = 0;
    int base[2] = {512, 512};
    double dark[2] = {};
    int dark_count = 0;
    for (int row = 0; row < raw_height; row += 8) {
        const int rows = std::min(8, raw_height - row);
        // A full band of 3152 columns has 8 * 3152 / 64 = 394 blocks. Pixels left over by the
        // division keep the 0 filled in below.
        const std::int64_t blocks = std::int64_t(rows) * raw_width / 64;
        std::fill(band.begin(), band.end(), std::uint16_t(0));
        for (std::int64_t block = 0; block < blocks; ++block) {
            int diffs[64] = {};
            for (int i = 0; i < 64; ++i) {
                const std::uint16_t* table = i == 0 ? first.data() : rest.data();
                const int leaf = int(read_bits(table[0], table + 1));
                // A zero leaf ends the block and leaves the remaining differences at 0; for the
                // first value it just means no difference.
                if (leaf == 0 && i) break;
                if (leaf == 0xff) continue;
                // Leaf 0x35 skips three zero differences and then reads a 5-bit one. Leaf 0xf0 has
                // no bits to read and, with the loop's own step, covers 16 zeros.
                i += leaf >> 4;
                const int n = leaf & 15;
                if (n == 0) continue;
                int diff = int(read_bits(n));
                // A clear top bit marks a negative difference: with n = 3, bits 101 stay 5, while
                // 010 becomes 2 - 7 = -5.
                if ((diff & (1 << (n - 1))) == 0) diff -= (1 << n) - 1;
                // A run can carry i past 63. The bits have been read by then, so the stream stays
                // in step and just the value is dropped.
                if (i < 64) diffs[i] = diff;
            }
            // The first difference is relative to that of the block before, also across bands.
            diffs[0] += carry;
            carry = diffs[0];
            for (int i = 0; i < 64; ++i) {
                // Blocks do not end with raw rows, so the row start is found by counting pixels.
                // Even and odd positions have separate sums, both restarting at 512, the middle of
                // the 10-bit range.
                if (raw_width && pixel_count % raw_width == 0) base[0] = base[1] = 512;
                ++pixel_count;
                base[i & 1] += diffs[i];
                band[std::size_t(block * 64 + i)] = std::uint16_t(base[i & 1]);
                // Catches sums above 1023 as well as negative ones, whose shifted value is not 0
                // either.
                if (base[i & 1] >> 10) data_error();
            }
        }
        if (low_bits) {
            const std::int64_t save = tell();
            seek(26 + std::int64_t(row) * raw_width / 4);
            std::size_t p = 0;
            // Four pixels per byte, so raw_width * 2 bytes cover all eight rows. In a shorter last
            // band the surplus lands in rows that are not copied out.
            for (int i = 0; i < raw_width * 2; ++i) {
                const int c = std::max(read_byte(), 0);
                for (int r = 0; r < 8; r += 2, ++p) {
                    // The lowest bit pair belongs to the first pixel: a sum of 300 with bits 3
                    // becomes 1203.
                    int value = (band[p] << 2) + ((c >> r) & 3);
                    if (raw_width == 2672 && value < 512) value += 2;
                    band[p] = std::uint16_t(value);
                }
            }
            seek(save);
        }
        for (int r = 0; r < rows; ++r) {
            // Rows above the top margin wrap to huge unsigned numbers, so one comparison rejects
            // them and those below the picture.
            const unsigned irow = unsigned(row + r - top_margin);
            if (irow >= height) continue;
            for (int col = 0; col < raw_width; ++col) {
                const std::uint16_t value = band[std::size_t(r) * raw_width + std::size_t(col)];
                const unsigned icol = unsigned(col - left_margin);
                if (icol < width)
                    photosite(int(irow), int(icol)) = value;
                else if (col > 1 && icol + 2 > unsigned(width) + 3) {
                    // Masked columns within two of the picture are left out, as are the first two
                    // of the row. With a left margin of 10, columns 2 to 7 count: for 8 and 9 the
                    // wrapped icol + 2 comes to 0 and 1.
                    dark[icol & 1] += value;
                    ++dark_count;
                }
            }
        }
    }
    canon_black(dark, dark_count);
}

}  // namespace raw
