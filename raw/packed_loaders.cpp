// Loaders of plain packed samples and of the makers' own bit streams: packed, unpacked and 8-bit
// data, Nikon and Pentax Huffman differences, Panasonic blocks, Nokia 10-bit groups and Canon CRW.
// Every value read from the file that indexes a table or a row is kept inside it; damage that a
// loader can live with is counted as a data error and decoding goes on.
#include "raw/decoder.h"

#include <algorithm>
#include <cstring>

namespace raw {

namespace {

// Huffman tables as T.81 annex C stores them: 16 counts, then the symbols in code order.
struct huffman_spec {
    // build_table passes one end pointer covering both arrays, so symbols must stay directly
    // behind counts. Symbols not listed in an initializer are zero.
    std::uint8_t counts[16];
    std::uint8_t symbols[176];
};

// In the result, element 0 is the number of bits to look up and the entries start at element 1,
// which is how nikon_compressed_load_raw hands it to read_bits.
std::vector<std::uint16_t> build_table(raw_decoder& d, const huffman_spec& spec) {
    const std::uint8_t* cursor = spec.counts;
    return d.make_decoder(cursor, spec.counts + sizeof spec.counts + sizeof spec.symbols);
}

// Nikon: a symbol above 15 carries a shift in its high nibble (lossy tables).
const huffman_spec nikon_specs[6] = {
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12}},
    {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
    {{0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0}, {8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14}},
    {{0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
};

}  // namespace

// Bits of loader_flags pick the variant: 1 for a filler byte after every ten values, 2 for two
// interlaced fields, 4 for a separately placed second field, 8 and 16 for the refill word size, 32
// for black taken from the margins; the bits from 6 upwards are a left shift for the samples.
void raw_decoder::packed_load_raw() {
    const int bps = tiff_bps;
    const unsigned shift = loader_flags >> 6;
    if (bps < 1 || bps > 16) corrupt("packed samples of 0 or more than 16 bits");
    if (shift >= 32) corrupt("packed sample shift of 32 bits or more");
    std::int64_t bytes_per_row, values;
    // raw_width may count bytes or samples, and the test decides which. For width 4000 at 12 bits,
    // 6000 is enough as bytes and gives 4000 values, while 4096 is too small for that and is taken
    // as samples, giving 6144 bytes.
    if (std::int64_t(raw_width) * 8 >= std::int64_t(width) * bps) {
        bytes_per_row = raw_width;
        values = std::int64_t(raw_width) * 8 / bps;
    } else {
        bytes_per_row = std::int64_t(raw_width) * bps / 8;
        values = raw_width;
    }
    const std::int64_t spare_bits = bytes_per_row * 8 - values * bps;
    // Ten 12-bit values fill 15 bytes and the filler makes 16, so 6000 bytes become 6400. The
    // spare bits are worked out first because they concern sample data only.
    if (loader_flags & 1) bytes_per_row = bytes_per_row * 16 / 15;
    const int word = int(loader_flags & 24) + 8;
    const int half = (height + 1) / 2;
    skip(std::int64_t(top_margin) * bytes_per_row);
    std::uint64_t buffer = 0;
    std::int64_t held = 0;
    std::uint64_t black_sum = 0;
    const std::uint64_t mask = (std::uint64_t(1) << bps) - 1;
    for (int irow = 0; irow < height; ++irow) {
        int row = irow;
        if (loader_flags & 2) {
            // Even rows come first, then odd ones: with height 5, half is 3 and the file rows go
            // to 0, 2, 4, 1, 3.
            row = irow % half * 2 + irow / half;
            if (row == 1 && (loader_flags & 4)) {
                // Bits left over from the first field must not leak into the second, which starts
                // elsewhere: at the next multiple of 2048 bytes after the first field, or near the
                // middle of the file when tiff_compress is 0.
                buffer = 0, held = 0;
                const std::int64_t span = (std::int64_t(half) * bytes_per_row + 2047) / 2048 * 2048;
                seek(tiff_compress ? data_offset + span : file_size / 8 * 4);
            }
        }
        for (std::int64_t i = 0; i < values; ++i) {
            held -= bps;
            // held counts the unread low bits of buffer. Bytes within a word go in lowest first,
            // so a 16-bit word stored as 34 12 (hex) reads as 0x1234; past the end of the file
            // zeros are supplied.
            while (held < 0) {
                buffer <<= word;
                for (int b = 0; b < word; b += 8) {
                    const int c = read_byte();
                    buffer |= std::uint64_t(c < 0 ? 0 : c) << b;
                }
                held += word;
            }
            const std::uint64_t value = (buffer >> held) & mask;
            // With 24-bit words the two samples of each pair are swapped, which i ^ 1 undoes.
            // Columns in the left margin come out negative.
            const std::int64_t col = (word == 24 ? i ^ 1 : i) - left_margin;
            const bool visible = col >= 0 && col < width && row < height;
            if (visible)
                photosite(row, int(col)) = std::uint16_t(value << shift);
            else if (loader_flags & 32)
                black_sum += value;
            // The filler byte is read before col is tested, so it is consumed in the margins too;
            // swapping the conditions would put the stream out of step.
            if ((loader_flags & 1) && i % 10 == 9 && read_byte() > 0 && col < width) data_error();
        }
        // Dropping the padding may make held negative; the refill loop of the next row then reads
        // on until it is covered.
        held -= spare_bits;
    }
    // The guard also keeps the divisor, the number of samples outside the picture, from being
    // zero.
    if ((loader_flags & 32) && values > width && height)
        black = unsigned(black_sum / std::uint64_t((values - width) * height));
}

void raw_decoder::unpacked_load_raw() {
    // Ends as the smallest width whose power of two reaches maximum: 4095 gives 12, so a sample of
    // 4096 or more counts as an error. At 16 bits no sample can be too large.
    int bits = 1;
    while (bits < 16 && (1u << bits) < maximum) ++bits;
    std::vector<std::uint16_t> line(checked_count(raw_width, 2, "unpacked_load_raw()"));
    // Starting at the left margin lets each row read width samples and then skip raw_width -
    // width, which covers the right margin and the next row's left one.
    skip((std::int64_t(top_margin) * raw_width + left_margin) * 2);
    for (int row = 0; row < height; ++row) {
        read_u16_array(line.data(), width);
        skip(std::int64_t(raw_width - width) * 2);
        for (int col = 0; col < width; ++col) {
            const std::uint16_t v = line[std::size_t(col)];
            photosite(row, col) = v;
            if (bits < 16 && (v >> bits)) data_error();
        }
    }
}

void raw_decoder::eight_bit_load_raw() {
    std::vector<std::uint8_t> line(checked_count(raw_width, 1, "eight_bit_load_raw()"));
    skip(std::int64_t(top_margin) * raw_width);
    std::uint64_t sum = 0;
    for (int row = 0; row < height; ++row) {
        const std::size_t got = input_file ? std::fread(line.data(), 1, raw_width, input_file) : 0;
        if (got < raw_width) {
            data_error();
            std::fill(line.begin() + std::ptrdiff_t(got), line.end(), std::uint8_t(0));
        }
        for (int col = 0; col < raw_width; ++col) {
            // Margin samples pass through the curve as well, so the black level derived from them
            // is on the same scale as the stored picture.
            const std::uint16_t v = curve[line[std::size_t(col)]];
            const int c = col - left_margin;
            if (c >= 0 && c < width)
                photosite(row, c) = v;
            else
                sum += v;
        }
    }
    if (raw_width > width + 1 && height) black = unsigned(sum / (std::uint64_t(raw_width - width) * height));
    if (!std::strncmp(model, "DC2", 3)) black = 0;
    maximum = curve[0xff];
}

void raw_decoder::nokia_load_raw() {
    const std::size_t packed = std::size_t(raw_width) * 5 / 4;
    // The spare bytes matter when raw_width isn't a multiple of 4: a width of 6 gives 7 packed
    // bytes, yet the last group looks up byte 9 for its low bits.
    std::vector<std::uint8_t> data(checked_count(std::int64_t(packed) + 5, 1, "nokia_load_raw()"));
    std::vector<std::uint16_t> values(checked_count(std::int64_t(raw_width) + 4, 2, "nokia_load_raw()"));
    std::uint64_t sum = 0;
    const int used = std::min<int>(width, raw_width);
    for (int row = 0; row < raw_height && row < top_margin + height; ++row) {
        const std::size_t got = input_file ? std::fread(data.data(), 1, packed, input_file) : 0;
        if (got < packed) {
            data_error();
            std::fill(data.begin() + std::ptrdiff_t(got), data.end(), std::uint8_t(0));
        }
        for (std::size_t v = 0; v < raw_width; ++v) {
            // Four values share five bytes: each has its upper 8 bits in its own byte and its
            // lower 2 in the fifth, the first value lowest. Bytes 0x80 and, in fifth place, 0x01
            // give 0x201 for the first value.
            const std::size_t g = v / 4 * 5, k = v % 4;
            values[v] = std::uint16_t(data[g + k] << 2 | (data[g + 4] >> (2 * k) & 3));
        }
        // Rows above the picture are summed for the black level instead of being stored.
        if (row < top_margin)
            for (int col = 0; col < used; ++col) sum += values[std::size_t(col)];
        else
            for (int col = 0; col < used; ++col) photosite(row - top_margin, col) = values[std::size_t(col)];
    }
    // No width means no dark rows to average over.
    if (top_margin && width) black = unsigned(sum / (std::uint64_t(top_margin) * width));
    maximum = 0x3ff;
}

void raw_decoder::olympus_load_raw() {
    // The prefix code: the count of zero bits before the first one among the next 12, all 12
    // zeros giving 12.
    std::vector<std::uint16_t> prefix(4096, 0);
    // Each entry holds the code length in its high byte and the value in its low byte; twelve
    // zeros use all 12 bits and mean 12. The loop below adds 1, 2, 4 and so on up to 2048 entries,
    // filling the other 4095.
    prefix[0] = 0x0c0c;
    for (int i = 11, n = 1; i >= 0; --i)
        for (int k = 0; k < 2048 >> i && n < 4096; ++k) prefix[std::size_t(n++)] = std::uint16_t((i + 1) << 8 | i);
    skip(7);
    reset_bits();
    for (int row = 0; row < height; ++row) {
        // Adaptive state for each column parity, reset on every row: the last magnitude, a
        // smoothed difference, and how many magnitudes in a row were 16 or less.
        int carries[2][3] = {};
        for (int col = 0; col < raw_width; ++col) {
            int* carry = carries[col & 1];
            // The number of low bits follows the last magnitude. For 100 with i = 2 it starts at
            // 4, and since 100 >> 6 is still 1 it becomes 5. After three small magnitudes the
            // start drops to 2.
            const int i = carry[2] < 3 ? 2 : 0;
            int nbits = 2 + i;
            while (nbits + i < 16 && std::uint16_t(carry[0]) >> (nbits + i)) ++nbits;
            const unsigned b = read_bits(3);
            const int low = int(b & 3), sign = (b & 4) ? -1 : 0;
            int high = int(read_bits(12, prefix.data()));
            // A prefix of 12 is an escape: the upper part then follows as plain bits, the last of
            // which is discarded.
            if (high == 12) high = int(read_bits(16 - nbits) >> 1);
            carry[0] = (high << nbits) | int(read_bits(nbits));
            // XOR with -1 gives the complement, so a magnitude of 5 stands for -6 when the sign
            // bit is set.
            const int diff = (carry[0] ^ sign) + carry[1];
            carry[1] = (diff * 3 + carry[1]) >> 5;
            carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
            // Columns past the picture must still be decoded, since they advance the bit stream
            // and the carries; only prediction and storing are left out.
            if (col >= width) continue;
            int pred;
            if (row < 2 && col < 2)
                pred = 0;
            else if (row < 2)
                pred = photosite(row, col - 2);
            else if (col < 2)
                pred = photosite(row - 2, col);
            else {
                const int w = photosite(row, col - 2), n = photosite(row - 2, col), nw = photosite(row - 2, col - 2);
                // When nw lies strictly between its neighbours, a steep slope is extended and a
                // gentle one averaged: w = 100, nw = 150, n = 200 gives 150. Otherwise the
                // neighbour further from nw is used.
                if ((w < nw && nw < n) || (n < nw && nw < w)) {
                    pred = (std::abs(w - nw) > 32 || std::abs(n - nw) > 32) ? w + n - nw : (w + n) >> 1;
                } else {
                    pred = std::abs(w - nw) > std::abs(n - nw) ? w : n;
                }
            }
            // The two low bits bypass the adaptive code: diff -6 with low 1 adds -23. The unsigned
            // shift below catches negative results as well as those above 4095.
            const int value = pred + ((diff << 2) | low);
            photosite(row, col) = std::uint16_t(value);
            if (unsigned(value) >> 12) data_error();
        }
    }
}

void raw_decoder::sinar_4shot_load_raw() {
    // A single frame is enough here. data_offset holds a table of 32-bit frame offsets, and
    // shot_index counts from 1, with values outside 1 to 4 clamped.
    if (shot_index || half_size) {
        const int frame = half_size ? 0 : std::clamp(shot_index - 1, 0, 3);
        seek(data_offset + 4 * std::int64_t(frame));
        seek(read_u32());
        unpacked_load_raw();
        return;
    }
    // Four frames, each shifted by one photosite, fill every colour of every cell.
    image = image_pixels(checked_count(std::int64_t(height) * width, 8, "sinar_4shot_load_raw()"));
    shrunk_height = height, shrunk_width = width, shrink = 0;
    std::vector<std::uint16_t> line(checked_count(raw_width, 2, "sinar_4shot_load_raw()"));
    for (int s = 0; s < 4; ++s) {
        seek(data_offset + 4 * s);
        seek(read_u32());
        for (int row = 0; row < raw_height; ++row) {
            read_u16_array(line.data(), raw_width);
            // Frame s is moved down by s >> 1 and right by s & 1, so a cell collects four
            // neighbouring filter positions. Positions before the picture wrap to huge unsigned
            // values and fail the range tests.
            const unsigned r = unsigned(row - top_margin - ((s >> 1) & 1));
            if (r >= height) continue;
            for (int col = 0; col < raw_width; ++col) {
                const unsigned c = unsigned(col - left_margin - (s & 1));
                if (c < width) image[std::size_t(r) * width + c][std::size_t(filter_color(row, col))] = line[std::size_t(col)];
            }
        }
    }
    shrink = 0;
    // Each cell now has its colours side by side, so the result is no longer a mosaic; this waits
    // until the frames are sorted by filter_color.
    filters = 0;
}

void raw_decoder::imacon_full_load_raw() {
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            std::uint16_t rgb[3];
            read_u16_array(rgb, 3);
            // With shrink at 1, photosites (2, 2) to (3, 3) all map to cell (1, 1), and the last
            // one read stays.
            auto& cell = image[std::size_t(row >> shrink) * shrunk_width + std::size_t(col >> shrink)];
            for (int c = 0; c < 3; ++c) cell[std::size_t(c)] = rgb[c];
        }
}

// Looks for a non-zero byte at offsets 15, 31 and so on within the first 256 bytes; if every one
// is zero, the data is taken as uncompressed. Bytes not read aren't judged, so an empty read
// returns 0. The file position is moved.
int raw_decoder::nikon_is_compressed() {
    std::uint8_t test[256] = {};
    seek(data_offset);
    const std::size_t got = input_file ? std::fread(test, 1, sizeof test, input_file) : 0;
    for (std::size_t i = 15; i < got; i += 16)
        if (test[i]) return 1;
    return 0;
}

void raw_decoder::nikon_compressed_load_raw() {
    seek(meta_offset);
    const int ver0 = read_byte(), ver1 = read_byte();
    if (ver0 == 0x49 || ver1 == 0x58) skip(2110);
    // The base index is 0 or 2, and 14-bit data adds 3, so tree is 0, 2, 3 or 5 in nikon_specs.
    int tree = ver0 == 0x46 ? 2 : 0;
    if (tiff_bps == 14) tree += 3;
    int vpred[2][2];
    for (auto& r : vpred)
        for (int& p : r) p = std::int16_t(read_u16());
    int max = (1 << tiff_bps) & 0x7fff;
    const int csize = read_u16();
    const int step = csize > 1 ? max / (csize - 1) : 0;
    int split = 0;
    if (ver0 == 0x44 && ver1 == 0x20 && step > 0) {
        // The file gives points step apart and the gaps are interpolated. With csize 257 and max
        // 4096, step is 16, and index 20 mixes points 16 and 32 in the ratio 12 to 4. Working
        // upwards in place is fine, as a point is rewritten with its own value.
        for (int i = 0; i < csize; ++i) curve[std::size_t(i * step)] = read_u16();
        for (int i = 0; i < max; ++i) {
            const int base = i - i % step;
            curve[std::size_t(i)] = std::uint16_t(
                (curve[std::size_t(base)] * (step - i % step) + curve[std::size_t(base + step)] * (i % step)) / step);
        }
        seek(meta_offset + 562);
        split = read_u16();
    } else if (ver0 != 0x46 && csize <= 0x4001) {
        read_u16_array(curve.data(), csize);
        max = csize;
    }
    // A curve of fewer than two points has no repeated tail to trim.
    while (max >= 2 && curve[std::size_t(max - 2)] == curve[std::size_t(max - 1)]) --max;
    std::vector<std::uint16_t> table = build_table(*this, nikon_specs[tree]);
    seek(data_offset);
    reset_bits();
    int min = 0;
    for (int row = 0; row < height; ++row) {
        // From the split row on another table applies and the accepted range widens by 16 at both
        // ends. The bit stream runs on without a reset.
        if (split && row == split) {
            table = build_table(*this, nikon_specs[std::min(tree + 1, 5)]);
            min = 16;
            max += 32;
        }
        int hpred[2] = {};
        for (int col = 0; col < raw_width; ++col) {
            const int symbol = int(read_bits(table[0], table.data() + 1));
            const int n = symbol & 15, shift = symbol >> 4;
            int diff = 0;
            if (n > 0) {
                // Only n - shift bits are stored; a one bit is added below them to land
                // mid-interval. Symbol 0x5a means n = 10, shift = 5, and stored bits 22 give 45 <<
                // 5 >> 1 = 720.
                diff = int(((read_bits(n - shift) << 1) + 1) << shift >> 1);
                // A clear top bit means a negative difference: with n = 3 and no shift, bits 010
                // give 2 - 7 = -5.
                if ((diff & (1 << (n - 1))) == 0) diff -= (1 << n) - (shift == 0);
            }
            // The first two columns continue from the row two above, through vpred for this row
            // parity; later columns continue from the column two to the left.
            if (col < 2)
                hpred[col] = vpred[row & 1][col] += diff;
            else
                hpred[col & 1] += diff;
            // The cast turns a negative sum into a large value, so one comparison covers both
            // ends. The curve index is clamped separately, so decoding can go on.
            if (std::uint16_t(hpred[col & 1] + min) >= max) data_error();
            const int c = col - left_margin;
            if (c >= 0 && c < width)
                photosite(row, c) = curve[std::size_t(std::clamp<int>(std::int16_t(hpred[col & 1]), 0, 0x3fff))];
        }
    }
}

void raw_decoder::pentax_k10_load_raw() {
    seek(meta_offset);
    std::uint16_t codes[13];
    int lengths[13];
    for (auto& c : codes) c = read_u16();
    for (int& n : lengths) n = std::clamp(read_byte(), 1, 12);
    std::vector<std::uint16_t> table(4097, 0);
    table[0] = 12;
    for (int k = 0; k < 13; ++k) {
        // Codes are left-aligned in 12 bits, and one of length n covers 4096 >> n entries: code
        // 0x400 with length 2 fills 0x400 to 0x7ff, stored one place up because element 0 holds
        // the lookup width.
        const unsigned first = codes[k] & 4095u, span = 4096u >> lengths[k];
        for (unsigned j = 0; j < span && first + j < 4096; ++j)
            table[first + j + 1] = std::uint16_t(lengths[k] << 8 | k);
    }
    seek(data_offset);
    reset_bits();
    int vpred[2][2] = {};
    for (int row = 0; row < raw_height; ++row) {
        int hpred[2] = {};
        for (int col = 0; col < raw_width; ++col) {
            const int diff = ljpeg_diff(table.data());
            if (col < 2)
                hpred[col] = vpred[row & 1][col] += diff;
            else
                hpred[col & 1] += diff;
            const int r = row - top_margin;
            // Rows and columns outside the picture are decoded too, because the predictors and the
            // bit stream depend on them.
            if (r >= 0 && r < height && col < width) photosite(r, col) = std::uint16_t(hpred[col & 1]);
            if (hpred[col & 1] >> 12) data_error();
        }
    }
}

namespace {
// Panasonic blocks: 0x4000 bytes read in two parts, bits taken downwards from the block's end.
struct panasonic_reader {
    raw_decoder& d;
    unsigned split;
    // One byte more than a block, because bits() also looks at the byte after the one it
    // addresses, which can be number 0x4000.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(0x4001, 0);
    unsigned position = 0;

    void fill(std::uint8_t* to, std::size_t n) {
        const std::size_t got = d.input_file && n ? std::fread(to, 1, n, d.input_file) : 0;
        if (got < n) std::fill(to + got, to + n, std::uint8_t(0));
    }
    // Asking for 0 bits resets the reader, so the next request loads a new block; position 0 is
    // also what it reaches when a block is used up.
    unsigned bits(int n) {
        if (!n) {
            position = 0;
            return 0;
        }
        if (!position) {
            // The file holds the part from split onwards first and the part before it second, so
            // the order of the two reads matters.
            fill(block.data() + split, 0x4000 - split);
            fill(block.data(), split);
        }
        position = (position - unsigned(n)) & 0x1ffff;
        // The XOR reverses the order of the 16-byte units but not the bytes inside them: the first
        // bits come from byte 15, and each unit is then read down to its byte 0.
        const unsigned byte = (position >> 3) ^ 0x3ff0;
        return ((block[byte] | block[byte + 1] << 8) >> (position & 7)) & ((1u << n) - 1);
    }
};
}  // namespace

void raw_decoder::panasonic_load_raw() {
    // The split point is a length within the block: one past it would read backwards.
    if (loader_flags > 0x4000) corrupt("Panasonic block split beyond the block");
    panasonic_reader in{*this, loader_flags};
    in.bits(0);
    int pred[2] = {}, nonzero[2] = {}, sh = 0;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < raw_width; ++col) {
            const int i = col % 14;
            // Fourteen columns use exactly 128 bits, or one 16-byte unit: four 2-bit shifts,
            // fourteen 8-bit codes and one 4-bit tail for each column parity. Prediction therefore
            // starts afresh in each unit.
            if (i == 0) pred[0] = pred[1] = nonzero[0] = nonzero[1] = 0;
            // Codes 0, 1, 2, 3 give shifts 0, 1, 2, 4, valid for this column and the next two.
            if (i % 3 == 2) sh = 4 >> (3 - int(in.bits(2)));
            const int p = i & 1;
            if (nonzero[p]) {
                const int j = int(in.bits(8));
                if (j) {
                    // The code is biased by 0x80: with sh = 2, 0x83 adds 3 << 2 = 12. If the
                    // biased value is negative or sh is 4, only its low sh bits survive, so the
                    // code sets the upper bits directly.
                    pred[p] -= 0x80 << sh;
                    if (pred[p] < 0 || sh == 4) pred[p] &= ~(-1 << sh);
                    pred[p] += j << sh;
                }
            } else {
                nonzero[p] = int(in.bits(8));
                // The first non-zero code supplies the upper 8 bits of a full value: 0x20 and then
                // 3 give 0x203. In the last two columns the 4-bit tail is read even after a zero,
                // which keeps the unit at 128 bits.
                if (nonzero[p] || i > 11) pred[p] = nonzero[p] << 4 | int(in.bits(4));
            }
            if (col < width) {
                photosite(row, col) = std::uint16_t(pred[col & 1]);
                if (pred[col & 1] > 4098) data_error();
            }
        }
}

}  // namespace raw
