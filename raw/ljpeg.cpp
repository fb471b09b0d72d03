// Huffman tables and lossless JPEG (ITU T.81 annex H, process 14), and the loaders built on it:
// Canon CR2 and every TIFF raw coded as lossless JPEG, Canon sRAW, and the two DNG loaders.
#include "raw/decoder.h"

#include "framework/told_once.h"
#include "pix/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace raw {

namespace {
// Bits looked at at once: most codes of camera tables are shorter, and the table (4 KB) stays
// in the first-level cache beside the two lines being predicted.
constexpr int look_ahead_bits = 11;
// Bytes read from the file in one go; next_byte() refills the whole window.
constexpr std::size_t window_size = 1 << 16;
}  // namespace

// Entry 0 is the longest code length; the entries after it are indexed by that many bits of input.
// Each holds the code length in the high byte and the symbol in the low one. With a longest code
// of 3, a 1-bit code for symbol 5 fills four entries with 0x105. Patterns without a code stay 0.
// The cursor ends past the symbols, where a further table may follow.
std::vector<std::uint16_t> raw_decoder::make_decoder(const std::uint8_t*& cursor, const std::uint8_t* end) {
    // T.81 annex C: BITS (16 counts), then HUFFVAL in code order; codes are canonical.
    if (end - cursor < 16) corrupt("Huffman table shorter than its counts");
    const std::uint8_t* count = cursor;
    cursor += 16;
    int longest = 16;
    while (longest > 0 && !count[longest - 1]) --longest;
    std::vector<std::uint16_t> table(checked_count((std::int64_t(1) << longest) + 1, 2, "make_decoder()"), 0);
    table[0] = std::uint16_t(longest);
    std::size_t h = 1;
    const std::size_t last = std::size_t(1) << longest;
    for (int len = 1; len <= longest; ++len)
        for (int i = 0; i < count[len - 1]; ++i) {
            if (cursor >= end) corrupt("Huffman table runs past its segment");
            const std::uint8_t symbol = *cursor++;
            // Counts that claim more codes than the lengths allow would run past the table; the
            // surplus is dropped, though its symbols are still consumed.
            for (std::size_t j = 0; j < (std::size_t(1) << (longest - len)) && h <= last; ++j)
                table[h++] = std::uint16_t(len << 8 | symbol);
        }
    return table;
}

// Reads markers up to the start of scan and leaves the file at the first byte of coded data, where
// ljpeg_row() picks it up. Returns false when the stream is no JPEG or ends early. With info_only
// the Huffman tables are skipped and only the header fields are filled.
bool raw_decoder::ljpeg_start(ljpeg_header& jh, bool info_only) {
    jh = ljpeg_header{};
    // Stands for no restarts: INT_MAX is prime and larger than any row number or width here, so
    // only row 0 is a multiple of it.
    jh.restart = INT_MAX;
    std::uint8_t head[4] = {};
    if (!input_file || std::fread(head, 1, 2, input_file) != 2 || head[1] != 0xd8) return false;
    // Room for the largest payload the scan header can index (3 + 2 x 255) beyond what was read.
    std::vector<std::uint8_t> data;
    unsigned tag;
    do {
        if (std::fread(head, 1, 4, input_file) != 4) return false;
        tag = unsigned(head[0]) << 8 | head[1];
        const int len = (int(head[2]) << 8 | head[3]) - 2;
        // A marker is 0xFF and a non-zero byte, and the length counts its own two bytes, so it
        // cannot be less than 2.
        if (tag <= 0xff00 || len < 0) return false;
        data.assign(std::size_t(len) + 520, 0);
        if (std::fread(data.data(), 1, std::size_t(len), input_file) != std::size_t(len)) return false;
        switch (tag) {
        case 0xffc3:
            // Derived from the sampling factors of the first component: 1 x 1 gives 0, 2 x 1 gives
            // 1 and 2 x 2 gives 3. That is the number of extra luma samples per group, added to
            // the component count below, so three components become four or six.
            jh.sraw = ((data[7] >> 4) * (data[7] & 15) - 1) & 3;
            [[fallthrough]];
        case 0xffc0:
            jh.bits = data[0];
            jh.high = data[1] << 8 | data[2];
            jh.wide = data[3] << 8 | data[4];
            jh.component_count = data[5] + jh.sraw;
            // A payload of 9 means a single component. Outside DNG files one more byte is passed
            // over before the next marker.
            if (len == 9 && !dng_version) (void)read_byte();
            break;
        case 0xffc4:
            if (info_only) break;
            // One segment may hold several tables. Each has an identifier below 4, and
            // make_decoder() advances dp to the next.
            for (const std::uint8_t *dp = data.data(), *end = data.data() + len; dp < end && *dp < 4;) {
                const int c = *dp++;
                jh.free[c] = make_decoder(dp, end);
                jh.huffman_tables[c] = jh.free[c].data();
            }
            break;
        case 0xffda: {
            // The predictor and the point transform follow n pairs of component and table numbers,
            // so their places depend on n. The point transform shortens the samples.
            const int n = data[0];
            jh.predictor_selector = data[1 + 2 * n];
            jh.bits -= data[3 + 2 * n] & 15;
            break;
        }
        case 0xffdd:
            jh.restart = data[0] << 8 | data[1];
            // An interval of 0 means no restarts (T.81 B.2.4.4).
            if (!jh.restart) jh.restart = INT_MAX;
            break;
        }
    } while (tag != 0xffda);
    const bool sane = jh.bits >= 2 && jh.bits <= 16 && jh.wide > 0 && jh.high > 0 && jh.component_count >= 1 &&
                      jh.component_count <= 6 &&
                      std::int64_t(jh.wide) * jh.high * jh.component_count <= pix::pixel_cap() * 4;
    if (info_only) return sane || jh.wide || jh.high;
    if (!sane) corrupt("lossless JPEG header out of range");
    // A component without a table of its own takes that of the component before it.
    for (int c = 0; c < 5; ++c)
        if (!jh.huffman_tables[c + 1]) jh.huffman_tables[c + 1] = jh.huffman_tables[c];
    if (jh.sraw) {
        // Components 0 to sraw are luma and share table 0, the rest are chroma and use table 1.
        // Table 1 has to be spread upwards first, because the next loop overwrites its slot.
        for (int c = 2; c < 6; ++c) jh.huffman_tables[c] = jh.huffman_tables[1];
        for (int c = 1; c <= jh.sraw; ++c) jh.huffman_tables[c] = jh.huffman_tables[0];
    }
    for (int c = 0; c < jh.component_count; ++c)
        if (!jh.huffman_tables[c]) corrupt("lossless JPEG without a Huffman table");
    // Two lines: the one being decoded and the one above it.
    jh.row.assign(checked_count(std::int64_t(jh.wide) * jh.component_count * 2, 2, "ljpeg_start()"), 0);
    for (int c = 0; c < jh.component_count; ++c) {
        // A code no longer than the look-up's bits fills whole, aligned runs of the full table
        // (codes are canonical and taken in order of length), so the run's first entry is its own.
        const std::uint16_t* table = jh.huffman_tables[c];
        const int longest = table[0], n = std::min(longest, look_ahead_bits);
        jh.look_bits[c] = n;
        jh.look[c].resize(std::size_t(1) << n);
        for (std::size_t p = 0; p < jh.look[c].size(); ++p) {
            const std::uint16_t e = table[1 + (p << (longest - n))];
            // A 0 sends the caller to the full table. With a longest code of 14 and 11 look-up
            // bits, p = 5 stands for the entries from 40 on; if the code there is longer than 11
            // bits, p alone does not determine it.
            jh.look[c][p] = (e >> 8) >= 1 && (e >> 8) <= n ? e : 0;
        }
        if (longest <= 0) continue;
        // Components that share a Huffman table also share the table of ready differences.
        int same = 0;
        while (same < c && jh.huffman_tables[same] != table) ++same;
        if (same < c) {
            jh.values[c] = jh.values[same];
            continue;
        }
        constexpr int b = ljpeg_header::value_bits;
        std::vector<std::uint32_t>& v = jh.value_tables[c];
        v.assign(std::size_t(1) << b, 0);
        for (unsigned p = 0; p < v.size(); ++p) {
            // When the longest code is shorter than the index, the surplus low bits belong to the
            // difference and are shifted out before the table is read.
            const std::uint16_t e = longest >= b ? table[1 + (std::size_t(p) << (longest - b))] : table[1 + (p >> (b - longest))];
            const int code = e >> 8, len = e & 0xff;
            // A 16-bit difference has a meaning of its own; it goes the long way.
            if (code < 1 || len > 15 || code + len > b) continue;
            int diff = 0;
            if (len) {
                diff = int(p >> (b - code - len)) & ((1 << len) - 1);
                if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
            }
            // The difference goes in the upper half and the bits used in the lower. A 3-bit code
            // followed by the difference bits 01 gives 1 - 3 = -2 and 5 bits, stored as
            // 0xFFFE0005. Since a code has at least one bit, 0 is free to mean no entry.
            v[p] = std::uint32_t(std::uint16_t(std::int16_t(diff))) << 16 | std::uint32_t(code + len);
        }
        jh.values[c] = v.data();
    }
    ff_stuffing = true;
    return true;
}

// huffman_tables points into the vectors freed here, and the rows returned by ljpeg_row() lie in
// jh.row, so neither may be used afterwards.
void raw_decoder::ljpeg_end(ljpeg_header& jh) {
    for (auto& t : jh.free) std::vector<std::uint16_t>().swap(t);
    std::vector<std::uint16_t>().swap(jh.row);
}

// The counterpart of ljpeg_next_diff() for loaders that read through read_bits(), such as
// kodak_262_load_raw().
int raw_decoder::ljpeg_diff(const std::uint16_t* table) {
    const int len = int(read_bits(table[0], table + 1));
    // Length 16 stands for -32768 and has no further bits. DNG files before 1.1 are the exception
    // and do store 16 bits.
    if (len == 16 && (!dng_version || dng_version >= 0x1010000)) return -32768;
    if (len == 0) return 0;
    int diff = int(read_bits(len));
    // A leading 0 bit means negative: for length 4, the bits 0110 are 6 - 15 = -9.
    if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
    return diff;
}

namespace {

int next_byte(std::FILE* f, ljpeg_bits& in) {
    if (in.next == in.end) {
        // Keeps window_start + next equal to the file offset of the next byte, which
        // ljpeg_position() relies on.
        in.window_start += std::int64_t(in.end);
        in.next = 0;
        in.end = f ? std::fread(in.window.get(), 1, window_size, f) : 0;
        if (!in.end) return -1;
    }
    return in.window[in.next++];
}

// Drops the bits but keeps the window, so callers that move the position do so separately.
void clear_bits(ljpeg_bits& in) {
    in.held_bits = 0, in.held = 0, in.stuffed = 0;
    in.stopped = in.at_end = false;
}

// Samples after the first column of a line whose predictor needs the line above (T.81 table H.1),
// or the first line (selector 1 throughout). One instance per selector keeps the choice out of
// the loop.
template <int selector, class Diff, class Error>
void predict_line(std::uint16_t* current, const std::uint16_t* above, int wide, int cc, int bits, Diff&& diff_of,
                  Error&& error) {
    // ljpeg_row() has already decoded the first column, so -cc reaches the same component one
    // pixel to the left in both lines.
    current += cc, above += cc;
    for (int col = 1; col < wide; ++col)
        for (int c = 0; c < cc; ++c, ++current, ++above) {
            const int diff = diff_of(c);
            int pred = current[-cc];
            if constexpr (selector != 1) {
                const int a = above[0], b = above[-cc];
                if constexpr (selector == 2) pred = a;
                else if constexpr (selector == 3) pred = b;
                else if constexpr (selector == 4) pred = pred + a - b;
                else if constexpr (selector == 5) pred = pred + ((a - b) >> 1);
                else if constexpr (selector == 6) pred = a + ((pred - b) >> 1);
                else if constexpr (selector == 7) pred = (pred + a) >> 1;
                else pred = 0;
            }
            *current = std::uint16_t(pred + diff);
            // A sample too wide for the picture's bits is counted, but stays in the line and goes
            // on predicting.
            if (*current >> bits) error();
        }
}

}  // namespace

namespace {

// Whole bytes up to a full buffer in one step, when the window holds them and none is 0xFF;
// false, with nothing taken, otherwise.
inline bool fill_whole_bytes(ljpeg_bits& in) {
    // Eight bytes are copied even if fewer are taken, so all eight must lie in the window. A
    // negative count marks data already overrun and must not be refilled here.
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || in.stopped || in.held < 0 || in.held > 56 ||
        in.next + 8 > in.end)
        return false;
    std::uint64_t w;
    std::memcpy(&w, in.window.get() + in.next, 8);
    // With 20 bits held, k is 44 >> 3 = 5 and the count rises to 60.
    const int k = (64 - in.held) >> 3;
    const std::uint64_t low = k == 8 ? ~0ull : (std::uint64_t(1) << (8 * k)) - 1;
    const std::uint64_t x = ~w;  // a 0xFF byte becomes a zero byte
    // Tests for a zero byte in x. The subtraction can flag a byte wrongly only after a real zero
    // in a lower one, which is an earlier byte of the file, so masking to the k bytes taken still
    // gives the right answer.
    if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull & low) != 0) return false;
    // Puts the first file byte on top, since bits are taken from the top. The bytes beyond k are
    // then cleared, or they would be mixed with the next fill.
    std::uint64_t bytes = __builtin_bswap64(w);
    if (k < 8) bytes &= ~(~0ull >> (8 * k));
    in.held_bits |= bytes >> in.held;
    in.held += 8 * k;
    in.next += std::size_t(k);
    // One flag per byte, newest in the lowest bit; none of these bytes was followed by a stuffed
    // zero.
    in.stuffed <<= k;
    return true;
}

}  // namespace

// Leaves at least 57 bits held, or fewer once stopped is set by a marker or the end of the file.
// Bits below the held ones are zero, so reading past the data sees zeros.
void raw_decoder::ljpeg_fill(ljpeg_bits& in) {
    if (fill_whole_bytes(in)) return;
    while (in.held <= 56 && !in.stopped) {
        // The common byte straight from the window; the window's end, 0xFF and the end of the
        // file through the careful path.
        int b;
        if (in.next < in.end && in.window[in.next] != 0xff) {
            b = in.window[in.next++];
            in.stuffed <<= 1;
        } else {
            b = next_byte(input_file, in);
            if (b < 0) {
                in.stopped = in.at_end = true;
                in.stop_offset = in.window_start + std::int64_t(in.end);
                break;
            }
            // 0xFF followed by 0 is a data byte and the 0 is dropped. Followed by anything else it
            // is a marker: filling stops and the offset of the 0xFF is kept for ljpeg_position().
            if (b == 0xff) {
                const std::int64_t at = in.window_start + std::int64_t(in.next) - 1;
                if (next_byte(input_file, in) != 0) {
                    in.stopped = true;
                    in.stop_offset = at;
                    break;
                }
            }
            in.stuffed = in.stuffed << 1 | (b == 0xff);
        }
        in.held_bits |= std::uint64_t(b) << (56 - in.held);
        in.held += 8;
    }
}

// The file offset of the first byte not wholly used. Held bytes are counted back from the read
// position, plus one for each stuffed zero among them. With 20 bits held, k is 3; at offset 1000
// with one stuffed byte the result is 1000 - 3 - 1 = 996.
std::int64_t raw_decoder::ljpeg_position(const ljpeg_bits& in) {
    const int k = (std::max(in.held, 0) + 7) / 8;
    const std::int64_t after = in.stopped ? in.stop_offset : in.window_start + std::int64_t(in.next);
    return after - k - __builtin_popcountll(in.stuffed & ((std::uint64_t(1) << k) - 1));
}

void raw_decoder::ljpeg_seek(ljpeg_bits& in, std::int64_t offset) {
    clear_bits(in);
    // Inside the window only the index moves. The file itself stays at the window's end, so the
    // next refill continues correctly.
    if (offset >= in.window_start && offset <= in.window_start + std::int64_t(in.end)) {
        in.next = std::size_t(offset - in.window_start);
        return;
    }
    seek(offset);
    in.window_start = tell();
    in.next = in.end = 0;
}

void raw_decoder::ljpeg_data_error(const ljpeg_bits& in) {
    // Only the first error is reported, but each one is counted.
    if (!data_error_count) {
        if (in.at_end)
            kiv::tell_about_file(input_path, "Unexpected end of file");
        else
            kiv::tell_about_file_formatted(input_path, "Corrupt data near 0x%llx",
                         (unsigned long long)ljpeg_position(in));
    }
    ++data_error_count;
}

// Called once per sample: kept inline in the line loops.
[[gnu::always_inline]] inline int raw_decoder::ljpeg_next_diff(ljpeg_header& jh, int component) {
    ljpeg_bits& in = jh.in;
    // Most codes and their differences come whole from one look-up; the rest, and every case
    // near an error or the end of the data, take the long way.
    const std::uint32_t* values = jh.values[component];
    if (values && in.held >= 0) {
        if (in.held <= 56 && !fill_whole_bytes(in)) ljpeg_fill(in);
        const std::uint32_t v = values[in.held_bits >> (64 - ljpeg_header::value_bits)];
        const int taken = int(v & 0xff);
        // An entry that needs more bits than are held is left to the slow path, which counts the
        // error.
        if (taken && taken <= in.held) {
            in.held_bits <<= taken;
            in.held -= taken;
            return std::int16_t(v >> 16);
        }
    }
    return ljpeg_next_diff_slow(jh, component);
}

// Handles codes the value table does not cover, differences of 16 bits and the end of the data.
// Bits are taken in the same order as on the fast path, so the two can alternate freely.
int raw_decoder::ljpeg_next_diff_slow(ljpeg_header& jh, int component) {
    ljpeg_bits& in = jh.in;
    const std::uint16_t* table = jh.huffman_tables[component];
    const int longest = table[0];
    // Once more bits were taken than the data held, everything reads as 0 until a restart.
    if (in.held < 0 || longest <= 0) return 0;
    // One fill covers the longest code and the widest difference (16 + 25 bits).
    if (in.held <= 56) ljpeg_fill(in);
    unsigned e = jh.look[component][in.held_bits >> (64 - jh.look_bits[component])];
    // A pattern that no code uses is 0 here too: it takes no bits and gives a difference of 0.
    if (!e) e = table[1 + (in.held_bits >> (64 - longest))];
    const int code_length = int(e >> 8);
    in.held_bits <<= code_length;
    in.held -= code_length;
    if (in.held < 0) ljpeg_data_error(in);
    const int len = int(e & 0xff);
    if (len == 16 && (!dng_version || dng_version >= 0x1010000)) return -32768;
    if (len == 0) return 0;
    int diff = 0;
    // If the code itself overran the data, the difference is treated as zero bits, which the sign
    // step turns into the lowest value of that length. Above 25 bits the shift there could
    // overflow, so 0 is returned.
    if (in.held >= 0) {
        if (len > 25) corrupt("bit field wider than 25 bits");
        diff = int(in.held_bits >> (64 - len));
        in.held_bits <<= len;
        in.held -= len;
        if (in.held < 0) ljpeg_data_error(in);
    } else if (len > 25) {
        return 0;
    }
    if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
    return diff;
}

// Decodes one line and returns it. Rows must be asked for in order from 0, as each is predicted
// from the one before. The two lines alternate, so a result is overwritten two calls later.
std::uint16_t* raw_decoder::ljpeg_row(int jrow, ljpeg_header& jh) {
    const int cc = jh.component_count;
    ljpeg_bits& in = jh.in;
    // Restarts are looked for only at the start of a line. There the vertical predictors go back
    // to the middle of the range, 8192 for 14 bits.
    if (std::int64_t(jrow) * jh.wide % jh.restart == 0) {
        for (int& p : jh.vertical_predictors) p = 1 << (jh.bits - 1);
        if (jrow) {
            // From the first byte not wholly taken, on past the restart marker (any 0xFFDn).
            ljpeg_seek(in, ljpeg_position(in));
            unsigned mark = 0;
            int c;
            // Slides a 16-bit view over the bytes until its upper 12 bits are 0xFFD. At the end of
            // the file it gives up, and the rest of the samples get differences of 0.
            do mark = (mark << 8) + unsigned(c = next_byte(input_file, in));
            while (c != EOF && ((mark & 0xffff) >> 4) != 0xffd);
        } else {
            if (!in.window) in.window.reset(new std::uint8_t[window_size]);
            // ljpeg_start() left the file at the coded data, so the window begins there, empty.
            in.window_start = tell();
            in.next = in.end = 0;
        }
        clear_bits(in);
    }
    std::uint16_t* current = jh.row.data() + std::size_t(jh.wide) * cc * (jrow & 1);
    std::uint16_t* above = jh.row.data() + std::size_t(jh.wide) * cc * ((jrow + 1) & 1);
    std::uint16_t* out = current;
    auto error = [&] { ljpeg_data_error(in); };
    if (jh.sraw) {
        int sraw_pred = 0;
        for (int col = 0; col < jh.wide; ++col)
            for (int c = 0; c < cc; ++c, ++current, ++above) {
                const int diff = ljpeg_next_diff(jh, c);
                int pred;
                // Luma samples follow one another, so each predicts from the luma sample just
                // decoded, even across groups. Chroma predicts from the same component of the
                // group to the left, or from the vertical predictor in the first column.
                if (c <= jh.sraw && (col | c))
                    pred = sraw_pred;
                else if (col)
                    pred = current[-cc];
                else
                    pred = (jh.vertical_predictors[c] += diff) - diff;
                if (jrow && col) {
                    const int a = above[0], b = above[-cc];
                    switch (jh.predictor_selector) {
                    case 1: break;
                    case 2: pred = a; break;
                    case 3: pred = b; break;
                    case 4: pred = pred + a - b; break;
                    case 5: pred = pred + ((a - b) >> 1); break;
                    case 6: pred = a + ((pred - b) >> 1); break;
                    case 7: pred = (pred + a) >> 1; break;
                    default: pred = 0;
                    }
                }
                *current = std::uint16_t(pred + diff);
                if (*current >> jh.bits) error();
                if (c <= jh.sraw) sraw_pred = *current;
            }
        return out;
    }
    // The first column follows the running vertical predictor of its component.
    for (int c = 0; c < cc; ++c) {
        const int diff = ljpeg_next_diff(jh, c);
        current[c] = std::uint16_t(jh.vertical_predictors[c] += diff);
        if (current[c] >> jh.bits) error();
    }
    auto diff_of = [&](int c) { return ljpeg_next_diff(jh, c); };
    const int selector = jrow ? jh.predictor_selector : 1;
    switch (selector) {
    case 1: predict_line<1>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    case 2: predict_line<2>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    case 3: predict_line<3>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    case 4: predict_line<4>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    case 5: predict_line<5>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    case 6: predict_line<6>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    case 7: predict_line<7>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    default: predict_line<0>(current, above, jh.wide, cc, jh.bits, diff_of, error); break;
    }
    return out;
}

// Treats the decoded samples as one long sequence. The raw position runs on by itself, so JPEG
// lines and picture rows may differ in length. Without a JPEG at the current position it returns
// with the picture untouched.
void raw_decoder::lossless_jpeg_load_raw() {
    ljpeg_header jh;
    if (!ljpeg_start(jh, false)) return;
    const std::int64_t jwide = std::int64_t(jh.wide) * jh.component_count;
    if (cr2_slices[0] && (!cr2_slices[1] || !cr2_slices[2])) corrupt("CR2 slice of width 0");
    unsigned row = 0, col = 0;
    int min = INT_MAX;
    double dark[2] = {0, 0};
    int dark_count = 0;
    for (int jrow = 0; jrow < jh.high; ++jrow) {
        const std::uint16_t* rp = ljpeg_row(jrow, jh);
        for (std::int64_t jcol = 0; jcol < jwide; ++jcol) {
            unsigned v = rp[jcol];
            if (jh.bits <= 12) v = curve[v & 0xfff];
            if (cr2_slices[0]) {
                // cr2_slices holds a count, the width of that many slices and the width of the
                // last one. With {2, 1000, 1200} and 10 lines, sample 22500 lies past two slices
                // of 10000. The remaining 2500 gives row 2 and column 100 + 2000 = 2100.
                std::int64_t k = std::int64_t(jrow) * jwide + jcol;
                std::int64_t i = k / (std::int64_t(cr2_slices[1]) * jh.high);
                const int s = i >= cr2_slices[0];
                if (s) i = cr2_slices[0];
                k -= i * cr2_slices[1] * jh.high;
                row = unsigned(k / cr2_slices[1 + s]);
                col = unsigned(k % cr2_slices[1 + s] + i * cr2_slices[1]);
            }
            // This camera stores each value two columns late: the first two of a row belong at the
            // end of the row above. The shift applies to where the value goes, not to the running
            // position, so that files without slices do not drift.
            unsigned r = row, cl = col;
            // The subtraction is unsigned: columns 0 and 1 wrap to huge values and come back as
            // 3982 and 3983 of the row above. In row 0 the row wraps as well and the range test
            // drops the value.
            if (raw_width == 3984 && (cl -= 2) > raw_width) {
                cl += raw_width;
                --r;
            }
            // Unsigned as well: a position inside the top or left margin wraps to a huge number,
            // so one comparison covers both sides.
            if (r - top_margin < height) {
                const unsigned c = cl - left_margin;
                if (c < width) {
                    photosite(int(r - top_margin), int(c)) = std::uint16_t(v);
                    if (int(v) < min) min = int(v);
                } else if (cl > 1 && c + 2 > unsigned(width) + 3) {
                    dark[c & 1] += v;
                    ++dark_count;
                }
            }
            if (++col >= raw_width) col = 0, ++row;
        }
    }
    ljpeg_end(jh);
    canon_black(dark, dark_count);
    // Runs after canon_black() so that the smallest visible value is what remains as the black
    // level.
    if (!strcasecmp(make, "KODAK")) black = unsigned(min);
}

void raw_decoder::canon_sraw_load_raw() {
    ljpeg_header jh;
    if (!ljpeg_start(jh, false)) return;
    // A group of cc samples covers two columns. jh.row was sized for the full width, so lines of
    // half as many groups still fit.
    jh.wide >>= 1;
    const int cc = jh.component_count;
    const std::int64_t jwide = std::int64_t(jh.wide) * cc;
    // Picture rows per group: four components give 1, six give 2.
    const int step = (cc >> 1) - 1;
    // Fewer than four components would give a row step of 0; a zero line never advances.
    if (step <= 0 || jwide <= 0) corrupt("sRAW stream with fewer than four components");
    int ecol = 0, jrow = 0;
    std::int64_t jcol = 0;
    const std::uint16_t* rp = nullptr;
    auto cell = [&](int r, int c) -> std::array<std::uint16_t, 4>& { return image[std::size_t(r) * width + c]; };
    for (int slice = 0; slice <= cr2_slices[0]; ++slice) {
        const int scol = ecol;
        // Slice widths are in samples, and cc samples make two columns: 1200 samples with four
        // components are 600 columns. A slice that would reach the right edge ends at raw_width,
        // made even.
        ecol += cr2_slices[1] * 2 / cc;
        if (!cr2_slices[0] || ecol > raw_width - 1) ecol = raw_width & -2;
        for (int row = 0; row < height; row += step)
            for (int col = scol; col < ecol; col += 2, jcol += cc) {
                // Slices do not line up with JPEG lines, so a new line is fetched whenever the
                // sample position wraps. Columns beyond the picture are skipped, but still advance
                // the position.
                if ((jcol %= jwide) == 0) rp = ljpeg_row(jrow++, jh);
                if (col >= width) continue;
                for (int c = 0; c < cc - 2; ++c) {
                    const int r = row + (c >> 1), k = col + (c & 1);
                    if (r < height && k < width) cell(r, k)[0] = rp[jcol + c];
                }
                // Chroma is centred on 16384 and kept as a signed number in an unsigned cell:
                // 16380 is stored as 0xFFFC, which is -4.
                cell(row, col)[1] = std::uint16_t(rp[jcol + cc - 2] - 16384);
                cell(row, col)[2] = std::uint16_t(rp[jcol + cc - 1] - 16384);
            }
    }
    const char* digits = model_extra;
    while (*digits && !std::isdigit((unsigned char)*digits)) ++digits;
    int v[3] = {0, 0, 0};
    std::sscanf(digits, "%d.%d.%d", &v[0], &v[1], &v[2]);
    // Packs the version into one number for comparing: 1.0.7 becomes 1000007. Parts that are not
    // present count as 0.
    const long long ver = (v[0] * 1000LL + v[1]) * 1000 + v[2];
    int hue = (jh.sraw + 1) << 2;
    if (unique_id == 0x80000218 && ver > 1000006 && ver < 3000000) hue = jh.sraw << 1;
    // Chroma is signed: the means are taken of the signed values, so that neighbours on both sides
    // of zero average to a small number rather than to the middle of the unsigned range.
    auto mean = [](std::uint16_t a, std::uint16_t b) {
        return std::uint16_t((std::int16_t(a) + std::int16_t(b) + 1) >> 1);
    };
    for (int row = 0; row < height; ++row) {
        // Chroma was stored only at even columns and, with six components, even rows. Missing rows
        // are filled first, from the rows above and below, because the column step reads the even
        // columns of this same row. The last row and last column copy their one neighbour.
        if (row & (jh.sraw >> 1))
            for (int col = 0; col < width; col += 2)
                for (int c = 1; c < 3; ++c)
                    cell(row, col)[c] =
                        row == height - 1 ? cell(row - 1, col)[c] : mean(cell(row - 1, col)[c], cell(row + 1, col)[c]);
        for (int col = 1; col < width; col += 2)
            for (int c = 1; c < 3; ++c)
                cell(row, col)[c] =
                    col == width - 1 ? cell(row, col - 1)[c] : mean(cell(row, col - 1)[c], cell(row, col + 1)[c]);
    }
    // Needs the finished chroma of the whole picture, since it overwrites chroma with colour.
    for (auto& p : image) {
        const int y = std::int16_t(p[0]);
        int cb = std::int16_t(p[1]), cr = std::int16_t(p[2]);
        int out[3];
        if (unique_id < 0x80000218) {
            out[0] = y + cr - 512;
            out[2] = y + cb - 512;
            out[1] = y + ((-778 * cb - cr * 2048) >> 12) - 512;
        } else {
            cb = cb * 4 + hue;
            cr = cr * 4 + hue;
            out[0] = y + ((200 * cb + 22929 * cr) >> 14);
            out[1] = y + ((-5640 * cb - 11751 * cr) >> 14);
            out[2] = y + ((29040 * cb - 101 * cr) >> 14);
        }
        // A multiplier of 1024 leaves the value as it is. The 64-bit product cannot overflow
        // before the clamp.
        for (int c = 0; c < 3; ++c)
            p[c] = std::uint16_t(std::clamp<long long>((long long)out[c] * sraw_multipliers[c] >> 10, 0, 65535));
    }
    ljpeg_end(jh);
    maximum = 0x3fff;
}

// Moves the cursor on by one pixel's samples even if the pixel lies outside the picture, so
// callers pass every raw position in order.
void raw_decoder::dng_copy_pixel(unsigned row, unsigned col, const std::uint16_t*& cursor) {
    unsigned r = row - top_margin, c = col - left_margin;
    const bool second_frame = is_raw == 2 && shot_index;
    // Samples of the two frames alternate. The step to the second one is taken back at the end, so
    // the cursor stays aligned to pixels.
    if (second_frame) ++cursor;
    if (filters) {
        if (fuji_diagonal_width) {
            // Turns raw rows and columns into the diagonal layout. With a diagonal width of 10,
            // row 3 and column 4 become row 3 + 10 - 1 - 2 = 10 and column 3 + 2 = 5. The new
            // column still needs the old row, hence rr.
            const unsigned rr = r + fuji_diagonal_width - 1 - (c >> 1);
            c = r + ((c + 1) >> 1);
            r = rr;
        }
        // The curve is applied to values below 4096; larger ones are stored as they are.
        if (r < height && c < width) photosite(int(r), int(c)) = *cursor < 0x1000 ? curve[*cursor] : *cursor;
        cursor += is_raw;
    } else {
        if (r < height && c < width)
            for (int k = 0; k < tiff_samples && k < 4; ++k)
                image[std::size_t(r) * width + c][k] = cursor[k] < 0x1000 ? curve[cursor[k]] : cursor[k];
        cursor += tiff_samples;
    }
    if (second_frame) --cursor;
}

void raw_decoder::adobe_dng_load_raw_lj() {
    if (tile_width <= 0 || tile_length <= 0) corrupt("DNG tile of size 0");
    unsigned trow = 0, tcol = 0;
    while (trow < raw_height) {
        const std::int64_t save = tell();
        // A tile length of INT_MAX means one stream at the current position. Otherwise an offset
        // is read for each tile, and save + 4 below returns to the next entry of that list.
        if (tile_length < INT_MAX) seek(read_u32());
        ljpeg_header jh;
        if (!ljpeg_start(jh, false)) break;
        std::int64_t jwide = jh.wide;
        // In a mosaic each component is a raw column of its own, so two components of 1000 make
        // 2000 columns.
        if (filters) jwide *= jh.component_count;
        jwide /= std::max(is_raw, 1);
        // Each pixel takes its samples from the decoded line; a line too short for them is corrupt.
        if (!filters && tiff_samples > jh.component_count) corrupt("DNG tile with fewer samples than pixels need");
        // A plain mosaic of one frame takes its values in runs along a row, two colours
        // alternating; anything else goes value by value.
        const bool plain = filters > 1 && !fuji_diagonal_width && is_raw == 1 && !shrink;
        // The same wrapping point as in the value-by-value path: the end of the tile or of the raw
        // row, whichever comes first.
        const unsigned run_end = std::max(1u, std::min(unsigned(tile_width), unsigned(raw_width)));
        unsigned row = 0, col = 0;
        for (int jrow = 0; jrow < jh.high; ++jrow) {
            const std::uint16_t* rp = ljpeg_row(jrow, jh);
            if (!plain) {
                for (std::int64_t jcol = 0; jcol < jwide; ++jcol) {
                    dng_copy_pixel(trow + row, tcol + col, rp);
                    if (++col >= unsigned(tile_width) || col >= raw_width) row += 1 + (col = 0);
                }
                continue;
            }
            for (std::int64_t jcol = 0; jcol < jwide;) {
                // A run ends with the JPEG line or with the tile's row, as the two need not have
                // the same length.
                const unsigned run = unsigned(std::min<std::int64_t>(jwide - jcol, run_end - col));
                const unsigned r = trow + row - top_margin;
                if (r < height) {
                    const unsigned first = tcol + col - left_margin;
                    auto* line = &image[std::size_t(r) * shrunk_width];
                    const unsigned shift = (r << 2) & 28;
                    // filters holds two bits per colour, with two columns to each of eight rows.
                    // Row 9 uses the same bits as row 1, at shift 4.
                    const std::size_t colour[2] = {filters >> shift & 3, filters >> (shift + 2) & 3};
                    for (unsigned i = 0; i < run; ++i) {
                        const unsigned c = first + i;
                        if (c >= width) continue;
                        const std::uint16_t v = rp[i];
                        line[c][colour[c & 1]] = v < 0x1000 ? curve[v] : v;
                    }
                }
                // Taken for rows outside the picture too, or the following samples would land in
                // the wrong place.
                rp += run;
                jcol += run;
                if ((col += run) >= run_end) row += 1 + (col = 0);
            }
        }
        seek(save + 4);
        // The next tile is to the right; past the raw width the tile column returns to 0 and the
        // tile row moves down.
        if ((tcol += unsigned(tile_width)) >= raw_width) trow += unsigned(tile_length) + (tcol = 0);
        ljpeg_end(jh);
    }
}

void raw_decoder::adobe_dng_load_raw_nc() {
    if (tiff_samples < 1) corrupt("DNG without samples per pixel");
    if (tiff_bps < 1 || tiff_bps > 16) corrupt("bits per sample outside 1 to 16");
    // Data cut short decodes as far as it goes: the readers count the short read as a data error
    // and give zeros past it (a sliver was refused before the frame was allocated).
    const int per_pixel = std::max(tiff_samples, filters ? is_raw : 1);
    std::vector<std::uint16_t> pixel(
        checked_count(std::int64_t(raw_width) * per_pixel + 1, 2, "adobe_dng_load_raw_nc()"), 0);
    for (unsigned row = 0; row < raw_height; ++row) {
        if (tiff_bps == 16) {
            read_u16_array(pixel.data(), std::int64_t(raw_width) * tiff_samples);
        } else {
            // For sizes other than 16 bits the bit reader starts afresh on each row.
            reset_bits();
            for (std::int64_t i = 0; i < std::int64_t(raw_width) * tiff_samples; ++i)
                pixel[std::size_t(i)] = std::uint16_t(read_bits(tiff_bps));
        }
        const std::uint16_t* rp = pixel.data();
        for (unsigned col = 0; col < raw_width; ++col) dng_copy_pixel(row, col, rp);
    }
}

}  // namespace raw
