// Sony ARW data: the DSLR-A100 kind (Huffman differences, column by column from the right) and
// the later kind (16-value blocks of 128 bits, a maximum and a minimum with 7-bit steps between).
#include "raw/decoder.h"

#include "framework/told_once.h"

#include <algorithm>

namespace raw {

void raw_decoder::sony_arw_load_raw() {
    // (length << 8) | difference category; each entry fills 32,768 >> length slots of a 15-bit table.
    static const std::uint16_t codes[18] = {0xf11, 0xf10, 0xe0f, 0xd0e, 0xc0d, 0xb0c, 0xa0b, 0x90a, 0x809,
                                            0x708, 0x607, 0x506, 0x405, 0x304, 0x303, 0x300, 0x202, 0x201};
    std::vector<std::uint16_t> table(32769, 0);
    table[0] = 15;
    std::size_t n = 1;
    for (const std::uint16_t code : codes)
        for (int i = 0; i < 32768 >> (code >> 8) && n < table.size(); ++i) table[n++] = code;
    reset_bits();
    int sum = 0;
    for (int col = raw_width - 1; col >= 0; --col)
        for (int row = 0; row < raw_height + 1; row += 2) {
            if (row == raw_height) row = 1;
            sum += ljpeg_diff(table.data());
            if (unsigned(sum) >> 12) data_error();
            if (row < height && col < width) photosite(row, col) = std::uint16_t(sum);
        }
}

void raw_decoder::sony_arw2_load_raw() {
    // One spare byte: the last step of a block reads a 16-bit window ending one byte past it.
    std::vector<std::uint8_t> data(checked_count(std::int64_t(raw_width) + 2, 1, "sony_arw2_load_raw()"), 0);
    for (int row = 0; row < height; ++row) {
        if (input_file) (void)std::fread(data.data(), 1, raw_width, input_file);
        std::size_t at = 0;
        for (int col = 0; col < width - 30 && at + 16 <= raw_width; at += 16) {
            const std::uint8_t* block = data.data() + at;
            const std::uint32_t w = peek_u32(block);
            const int max = int(w & 0x7ff), min = int(w >> 11 & 0x7ff), imax = int(w >> 22 & 15),
                      imin = int(w >> 26 & 15);
            int sh = 0;
            while (sh < 4 && (0x80 << sh) <= max - min) ++sh;
            int bit = 30;
            for (int i = 0; i < 16; ++i) {
                int value;
                if (i == imax)
                    value = max;
                else if (i == imin)
                    value = min;
                else {
                    value = std::min(((peek_u16(block + (bit >> 3)) >> (bit & 7) & 0x7f) << sh) + min, 0x7ff);
                    bit += 7;
                }
                photosite(row, col + 2 * i) = std::uint16_t(curve[std::size_t(value) << 1] >> 1);
            }
            col += (col & 1) ? 31 : 1;
        }
    }
}

// The SRF key stream belongs to the format and is not carried. A scrambled directory block is
// left unread (its parser catches this); SRF picture data ends the decode with a message.
void raw_decoder::sony_decrypt(std::uint32_t*, std::int64_t, bool, std::uint32_t) { throw failure("sony_decrypt"); }

void raw_decoder::sony_load_raw() {
    kiv::tell_about_file(input_path, "cannot decode: Sony SRF data is scrambled with a key stream not carried here");
    throw failure("sony_load_raw");
}

}  // namespace raw
