// Kodak loaders: the RADC bands of the early DC cameras, the byte-swapped JPEG of the DC120 and its
// rotated rows, the YRGB compacts, the 262 chequer-board Huffman strips, and the "65000" difference
// blocks behind the Bayer, YCbCr, RGB and raw-thumbnail loaders.
#include "raw/decoder.h"

#include "framework/told_once.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace raw {

namespace {

// Cell of a full-colour picture (no filter pattern, no shrink), or nullptr outside it.
std::array<std::uint16_t, 4>* cell(raw_decoder& d, int row, int col) {
    if (row < 0 || col < 0 || row >= d.shrunk_height || col >= d.shrunk_width) return nullptr;
    return &d.image[std::size_t(row) * d.shrunk_width + std::size_t(col)];
}

// Photosite at a visible raw position; writes elsewhere are dropped.
void put(raw_decoder& d, int row, int col, int value) {
    // RADC works in whole groups of four rows, so a height that is not a multiple of four has rows
    // written past the bottom; the range test drops them.
    if (row >= 0 && col >= 0 && row < d.height && col < d.width) d.photosite(row, col) = std::uint16_t(value);
}

}  // namespace

// Works in groups of four rows. Each group has three multipliers and four passes: two for
// component 0, then one each for components 1 and 2. A pass decodes two lines of half the width,
// from right to left. Components 1 and 2 are stored as offsets from their row neighbours, which
// the end of the group resolves; the tone curve comes last, over the whole picture.
void raw_decoder::kodak_radc_load_raw() {
    // Each line holds 386 values: half of at most 770 columns plus the right-hand neighbour.
    if (width > 770) corrupt("RADC picture wider than 770 columns");
    // Corner points of a piecewise linear curve; neighbouring segments share an end. For x = 1800,
    // halfway from 1280 to 2320, the result is halfway from 1344 to 3616, which is 2480. From 4095
    // on the curve is flat at 16383, so every 16-bit index has an entry.
    static const int points[][2] = {{0, 0}, {1280, 1344}, {2320, 3616}, {3328, 8000}, {4095, 16383}, {65535, 16383}};
    for (std::size_t p = 0; p + 1 < std::size(points); ++p) {
        const int x0 = points[p][0], y0 = points[p][1], x1 = points[p + 1][0], y1 = points[p + 1][1];
        for (int x = x0; x <= x1; ++x)
            curve[std::size_t(x)] = std::uint16_t(double(x - x0) / (x1 - x0) * (y1 - y0) + y0 + 0.5);
    }
    // Pairs of code length and value. A pair fills 256 >> length consecutive entries, so {1, 1}
    // fills 128, and each run of pairs that adds up to 256 entries makes one table. The order of
    // the pairs therefore fixes both the codes and the table borders.
    static const signed char codes[][2] = {
        {1, 1},   {2, 3},   {3, 4},   {4, 2},  {5, 7},   {6, 5},   {7, 6},   {7, 8},   {1, 0},   {2, 1},   {3, 3},
        {4, 4},   {5, 2},   {6, 7},   {7, 6},  {8, 5},   {8, 8},   {2, 1},   {2, 3},   {3, 0},   {3, 2},   {3, 4},
        {4, 6},   {5, 5},   {6, 7},   {6, 8},  {2, 0},   {2, 1},   {2, 3},   {3, 2},   {4, 4},   {5, 6},   {6, 7},
        {7, 5},   {7, 8},   {2, 1},   {2, 4},  {3, 0},   {3, 2},   {3, 3},   {4, 7},   {5, 5},   {6, 6},   {6, 8},
        {2, 3},   {3, 1},   {3, 2},   {3, 4},  {3, 5},   {3, 6},   {4, 7},   {5, 0},   {5, 8},   {2, 3},   {2, 6},
        {3, 0},   {3, 1},   {4, 4},   {4, 5},  {4, 7},   {5, 2},   {5, 8},   {2, 4},   {2, 7},   {3, 3},   {3, 6},
        {4, 1},   {4, 2},   {4, 5},   {5, 0},  {5, 8},   {2, 6},   {3, 1},   {3, 3},   {3, 5},   {3, 7},   {3, 8},
        {4, 0},   {5, 2},   {5, 4},   {2, 0},  {2, 1},   {3, 2},   {3, 3},   {4, 4},   {4, 5},   {5, 6},   {5, 7},
        {4, 8},   {1, 0},   {2, 2},   {2, -2}, {1, -3},  {1, 3},   {2, -17}, {2, -5},  {2, 5},   {2, 17},  {2, -7},
        {2, 2},   {2, 9},   {2, 18},  {2, -18}, {2, -9}, {2, -2},  {2, 7},   {2, -28}, {2, 28},  {3, -49}, {3, -9},
        {3, 9},   {4, 49},  {5, -79}, {5, 79}, {2, -1},  {2, 13},  {2, 26},  {3, 39},  {4, -16}, {5, 55},  {6, -37},
        {6, 76},  {2, -26}, {2, -13}, {2, 1},  {3, -39}, {4, 16},  {5, -55}, {6, -76}, {6, 37}};
    std::vector<std::uint16_t> tables(19 * 256, 0);
    {
        std::size_t at = 0;
        for (const auto& code : codes)
            for (int i = 0; i < 256 >> code[0] && at < tables.size(); ++i)
                tables[at++] = std::uint16_t(code[0] << 8 | std::uint8_t(code[1]));
        // Table 18 has no Huffman codes: it takes the top 8 - s bits as they are and sets the
        // middle of the dropped range. With s = 3, the byte 181 gives length 5 and value 176 | 4 =
        // 180.
        const int s = kodak_code_bits == 243 ? 2 : 3;
        for (int c = 0; c < 256; ++c)
            tables[18 * 256 + std::size_t(c)] = std::uint16_t((8 - s) << 8 | (c >> s << s) | 1 << (s - 1));
    }
    // The low byte is sign-extended because tables 10 to 17 hold negative corrections.
    auto token = [&](int t) { return int(static_cast<signed char>(read_bits(8, tables.data() + 256 * t))); };

    // Three lines of 386 values per component, kept as the signed 16-bit numbers they are.
    std::int16_t buf[3][3][386];
    // 2048 is the neutral level. With last = 16 the first rescaling factor is 256 * mul / 4096, so
    // 2048 becomes mul << 7, the same value that seeds the right border below.
    for (auto& component : buf)
        for (auto& line : component)
            for (auto& v : line) v = 2048;
    int last[3] = {16, 16, 16}, mul[3] = {};
    reset_bits();
    const int half = width / 2;
    for (int row = 0; row < height; row += 4) {
        for (int& m : mul) m = int(read_bits(6));
        for (int c = 0; c < 3; ++c) {
            // The multiplier divides the samples at the end of each pass and divides again as
            // last[c] in the next group, so 0 cannot be let through.
            if (!mul[c]) {
                data_error();
                corrupt("RADC multiplier of 0");
            }
            // The lines kept from the group before are in units of the old multiplier. val is mul
            // / last in 4096ths: going from 16 to 32 gives 256 * 32 = 8192, which doubles the
            // history so that it can predict values in the new units.
            std::int64_t val = ((0x1000000 / last[c] + 0x7ff) >> 12) * mul[c];
            const int s = val > 65564 ? 10 : 12;
            const std::int64_t x = (std::int64_t(1) << (s - 1)) - 1;
            val <<= 12 - s;
            for (auto& line : buf[c])
                for (auto& v : line) v = std::int16_t((v * val + x) >> s);
            last[c] = mul[c];
        }
        for (int r = 0; r < 4; ++r) {
            // Passes 0 and 1 both belong to component 0, pass 2 to component 1 and pass 3 to
            // component 2.
            const int c = r > 1 ? r - 1 : 0;
            auto& b = buf[c];
            // Columns are filled from right to left, so x + 1 is already known in the current
            // line. b[0] is the last line of the component's previous pass, and column half is the
            // seeded border.
            auto predictor = [&](int y, int x) {
                return c == 0 ? (b[y - 1][x + 1] + 2 * b[y - 1][x] + b[y][x + 1]) / 4 : (b[y - 1][x] + b[y][x + 1]) / 2;
            };
            // Sets a block of two lines by two columns, right column first, because the predictor
            // reads x + 1. With an odd half the last block starts at column -1; that column is
            // skipped and no token is read for it.
            auto fill = [&](int col, auto value) {
                for (int y = 1; y < 3; ++y)
                    for (int x = col + 1; x >= col; --x)
                        if (x >= 0) b[y][x] = std::int16_t(value(y, x));
            };
            // The first block has no right-hand neighbour, so column half is given the neutral
            // level in this group's units.
            b[1][half] = b[2][half] = std::int16_t(mul[c] << 7);
            int tree = 1, col = half;
            // Each token from tables 0 to 8 also chooses the table for the next token. 0 starts a
            // run of predicted blocks, 8 gives four absolute values, and 1 to 7 add corrections
            // from tables 11 to 17 in steps of 16.
            while (col > 0) {
                if ((tree = token(tree))) {
                    col -= 2;
                    // token() sign-extends, so the cast to uint8_t brings back the unsigned level:
                    // 180 comes out as -76 and is turned into 180 again.
                    if (tree == 8)
                        fill(col, [&](int, int) { return std::uint8_t(token(18)) * mul[c]; });
                    else
                        fill(col, [&](int y, int x) { return token(tree + 10) * 16 + predictor(y, x); });
                } else {
                    int reps;
                    do {
                        // Table 9 gives 0 to 8, hence 1 to 9 repetitions. 9 means eight blocks and
                        // then another count. With two columns or fewer left no count is read,
                        // which also ends a run of 9 that has just reached the left edge.
                        reps = col > 2 ? token(9) + 1 : 1;
                        for (int rep = 0; rep < 8 && rep < reps && col > 0; ++rep) {
                            col -= 2;
                            fill(col, [&](int y, int x) { return predictor(y, x); });
                            // Every second block of a run carries one correction of 0, 32 or -32,
                            // added to all its values after the prediction.
                            if (rep & 1) {
                                const int step = token(10) << 4;
                                for (int y = 1; y < 3; ++y)
                                    for (int x = col; x < col + 2; ++x)
                                        if (x >= 0) b[y][x] = std::int16_t(b[y][x] + step);
                            }
                        }
                    } while (reps == 9);
                }
            }
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < half; ++x) {
                    // Takes the multiplier out again: the neutral mul << 7 becomes 2048 for any
                    // multiplier. Below, component 0 lands on even columns of even rows and odd
                    // columns of odd rows; component 1 takes the remaining places of even rows and
                    // component 2 those of odd rows.
                    const int v = std::max((b[y + 1][x] << 4) / mul[c], 0);
                    if (c == 0)
                        put(*this, row + 2 * r + y, 2 * x + y, v);
                    else
                        put(*this, row + 2 * y + c - 1, 2 * x + 2 - c, v);
                }
            if (c == 0)
                std::memmove(&b[0][1], &b[2][0], sizeof b[0] - sizeof b[0][0]);
            else
                std::memcpy(b[0], b[2], sizeof b[0]);
        }
        // The places of components 1 and 2 hold half the offset from component 0, centred on 2048.
        // A stored 2100 between 1000 and 1100 gives 52 * 2 + 1050 = 1154. At the edges the only
        // neighbour serves as both.
        for (int y = row; y < row + 4 && y < height; ++y)
            for (int x = (y + 1) & 1; x < width; x += 2) {
                const int left = x > 0 ? x - 1 : x + 1, right = x + 1 < width ? x + 1 : x - 1;
                if (left < 0 || left >= width || right < 0 || right >= width) continue;
                const int v = (photosite(y, x) - 2048) * 2 + (photosite(y, left) + photosite(y, right)) / 2;
                photosite(y, x) = std::uint16_t(std::max(v, 0));
            }
    }
    // Applied after the last group, since the neighbour step above needs values from before the
    // curve.
    for (auto& p : image)
        for (auto& v : p) v = curve[v];
    maximum = 0x3fff;
}

namespace {

// libjpeg's error exit returns to the loader instead of ending the program.
struct kodak_jpeg_error {
    // Must stay first: libjpeg only knows the address of pub, and the error exit casts that
    // address back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg does not allow its error exit to return, so control jumps to the setjmp in
// kodak_jpeg_load_raw().
void kodak_jpeg_error_exit(j_common_ptr info) { std::longjmp(reinterpret_cast<kodak_jpeg_error*>(info->err)->jump, 1); }
// Replaces the function that would also count warnings, so num_warnings stays 0 and only errors
// that reach the error exit stop the decoding.
void kodak_jpeg_silent(j_common_ptr, int) {}
void kodak_jpeg_no_message(j_common_ptr) {}

// The raw file as a JPEG source: 4,096 bytes at a time from the current position, each pair of
// bytes swapped; at the end an end-of-image marker.
struct kodak_jpeg_source {
    // First for the same reason as in the error struct: info->src is cast back to this type.
    jpeg_source_mgr pub;
    std::FILE* file;
    JOCTET buffer[4096];
};

void kodak_source_start(j_decompress_ptr) {}
void kodak_source_term(j_decompress_ptr) {}
// Returns TRUE even when the file has ended, so libjpeg never suspends. The end-of-image marker
// lets a truncated picture finish instead of reading for ever.
boolean kodak_source_fill(j_decompress_ptr info) {
    auto* src = reinterpret_cast<kodak_jpeg_source*>(info->src);
    std::size_t n = src->file ? std::fread(src->buffer, 1, sizeof src->buffer, src->file) : 0;
    if (!n) {
        src->buffer[0] = 0xff;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    } else {
        // The buffer size is even, so a full read never splits a pair; the last byte of an odd
        // read stays where it is.
        for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(src->buffer[i], src->buffer[i + 1]);
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}
// A skip may be longer than the buffer, so it goes through as many refills as needed. It also ends
// past the end of the file, where each refill still supplies two bytes. A count of 0 or less does
// nothing.
void kodak_source_skip(j_decompress_ptr info, long count) {
    auto* src = &info->src[0];
    while (count > 0) {
        if (src->bytes_in_buffer == 0) kodak_source_fill(info);
        const long step = std::min<long>(count, long(src->bytes_in_buffer));
        src->next_input_byte += step;
        src->bytes_in_buffer -= std::size_t(step);
        count -= step;
    }
}

}  // namespace

// The JPEG has the full width but half the height: each pair of its pixels becomes a block of two
// by two photosites.
void raw_decoder::kodak_jpeg_load_raw() {
    std::vector<JSAMPLE> line(checked_count(std::int64_t(width) * 3 + 6, 1, "kodak_jpeg_load_raw()"));
    // Everything libjpeg touches lives here; nothing with a destructor is made between the jump
    // point and the calls that may jump back to it.
    struct state {
        jpeg_decompress_struct info;
        kodak_jpeg_error error;
        kodak_jpeg_source source;
    };
    // make_unique zero-fills the state, so destroying it is defined even if creating the
    // decompressor fails. s is not changed after setjmp, which keeps its value defined after the
    // jump.
    auto s = std::make_unique<state>();
    jpeg_decompress_struct& info = s->info;
    // The handlers must be in place before jpeg_create_decompress(), which can itself report an
    // error.
    info.err = jpeg_std_error(&s->error.pub);
    s->error.pub.error_exit = kodak_jpeg_error_exit;
    s->error.pub.emit_message = kodak_jpeg_silent;
    s->error.pub.output_message = kodak_jpeg_no_message;
    if (setjmp(s->error.jump)) {
        jpeg_destroy_decompress(&info);
        kiv::tell_about_file(input_path, "cannot decode: damaged JPEG data");
        throw failure("kodak_jpeg_load_raw");
    }
    jpeg_create_decompress(&info);
    s->source.file = input_file;
    s->source.pub.init_source = kodak_source_start;
    s->source.pub.fill_input_buffer = kodak_source_fill;
    s->source.pub.skip_input_data = kodak_source_skip;
    s->source.pub.resync_to_restart = jpeg_resync_to_restart;
    s->source.pub.term_source = kodak_source_term;
    s->source.pub.bytes_in_buffer = 0;
    s->source.pub.next_input_byte = nullptr;
    info.src = &s->source.pub;
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // Also guards the line buffer: it was sized from width with three components, so no scanline
    // may be read before these agree.
    if (info.output_width != width || info.output_height * 2 != height || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        kiv::tell_about_file(input_path, "incorrect JPEG dimensions");
        throw failure("kodak_jpeg_load_raw");
    }
    JSAMPROW rows[1] = {line.data()};
    while (info.output_scanline < info.output_height) {
        const int l = int(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        const JSAMPLE* p = line.data();
        // Components 0 and 2 are summed over the two pixels, while component 1 is used once from
        // each and doubled, so everything runs from 0 to 510. First components of 100 and 104 give
        // 204; a second component of 90 gives 180.
        for (int x = 0; x + 1 < width; x += 2, p += 6) {
            put(*this, 2 * l, x, p[1] * 2);
            put(*this, 2 * l + 1, x + 1, p[4] * 2);
            put(*this, 2 * l, x + 1, p[0] + p[3]);
            put(*this, 2 * l + 1, x, p[2] + p[5]);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    maximum = 0xff << 1;
}

// Each row is 848 bytes, stored rotated by an amount that depends on the row. Row 1 has a shift of
// 192 + 636 = 828, so column 0 comes from byte 828 and column 20 from byte 0. A short read is
// counted, and the missing bytes become 0.
void raw_decoder::kodak_dc120_load_raw() {
    static const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
    std::uint8_t pixel[848];
    for (int row = 0; row < height; ++row) {
        const std::size_t got = input_file ? std::fread(pixel, 1, sizeof pixel, input_file) : 0;
        if (got < sizeof pixel) {
            data_error();
            std::fill(pixel + got, pixel + sizeof pixel, std::uint8_t(0));
        }
        const int shift = row * mul[row & 3] + add[row & 3];
        for (int col = 0; col < width; ++col) photosite(row, col) = pixel[(col + shift) % 848];
    }
    maximum = 0xff;
}

void raw_decoder::kodak_yrgb_load_raw() {
    // Even row's Y, the pair's Cb and Cr, odd row's Y.
    std::vector<std::uint8_t> pixel(checked_count(std::int64_t(raw_width) * 3 + 2, 1, "kodak_yrgb_load_raw()"), 0);
    const std::size_t wanted = std::size_t(raw_width) * 3;
    for (int row = 0; row < height; ++row) {
        if (!(row & 1)) {
            const std::size_t got = input_file ? std::fread(pixel.data(), 1, wanted, input_file) : 0;
            if (got < wanted) {
                data_error();
                std::fill(pixel.begin() + std::ptrdiff_t(got), pixel.end(), std::uint8_t(0));
            }
        }
        for (int col = 0; col < width; ++col) {
            // Only even rows read from the file. The odd row that follows takes its Y from the
            // third part of the same buffer and shares Cb and Cr with the row above.
            const int y = pixel[std::size_t(width) * 2 * (row & 1) + std::size_t(col)];
            const int cb = pixel[std::size_t(width) + std::size_t(col & ~1)] - 128;
            const int cr = pixel[std::size_t(width) + std::size_t(col & ~1) + 1] - 128;
            // With y = 100, cb = 10 and cr = -6, g is 100 - (6 >> 2) = 99, red 93 and blue 109.
            // The results can leave 0 to 255, hence the clamp before the curve is indexed.
            const int g = y - ((cb + cr + 2) >> 2), rgb[3] = {g + cr, g, g + cb};
            if (auto* p = cell(*this, row, col))
                for (int c = 0; c < 3; ++c) (*p)[std::size_t(c)] = curve[std::size_t(std::clamp(rgb[c], 0, 255))];
        }
    }
    maximum = curve[0xff];
}

// The picture comes in strips of 32 rows, each found through an offset table and predicted without
// its predecessor. Values of the two chequer-board colours have their own Huffman table and their
// own neighbours.
void raw_decoder::kodak_262_load_raw() {
    static const std::uint8_t specs[2][26] = {
        {0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    std::vector<std::uint16_t> tables[2];
    for (int c = 0; c < 2; ++c) {
        // make_decoder() moves the cursor past what it reads, so each table gets a fresh one.
        const std::uint8_t* cursor = specs[c];
        tables[c] = make_decoder(cursor, specs[c] + 26);
    }
    // One entry more than there are strips: 100 rows give 5 offsets, of which row >> 5 uses the
    // first 4.
    const int strips = (raw_height + 63) / 32;
    std::vector<std::uint32_t> strip(checked_count(strips, 4, "kodak_262_load_raw()"));
    std::vector<std::uint8_t> pixel(checked_count(std::int64_t(raw_width) * 32, 1, "kodak_262_load_raw()"), 0);
    // Makes read_u32() take the offsets as big-endian; the setting stays in force afterwards.
    order = 0x4d4d;
    for (auto& s : strip) s = read_u32();
    std::uint64_t dark = black;
    std::int64_t index = 0;
    for (int row = 0; row < raw_height; ++row) {
        if ((row & 31) == 0) {
            seek(strip[std::size_t(row >> 5)]);
            reset_bits();
            index = 0;
        }
        for (int col = 0; col < raw_width; ++col, ++index) {
            const int chess = (row + col) & 1;
            // Squares with chess = 0 predict from the upper left and upper right, the others from
            // two to the left and two above, so both neighbours have the square's own colour.
            std::int64_t p1 = chess ? index - 2 : index - raw_width - 1;
            std::int64_t p2 = chess ? index - 2 * std::int64_t(raw_width) : index - raw_width + 1;
            // At the left edge the index would wrap into the row before, so that neighbour is
            // marked missing. A missing one is replaced by the other; with both missing the value
            // two to the left serves, and in the first two columns the prediction is 0.
            if (col <= chess) p1 = -1;
            if (p1 < 0) p1 = p2;
            if (p2 < 0) p2 = p1;
            if (p1 < 0 && col > 1) p1 = p2 = index - 2;
            const int prediction = p1 < 0 ? 0 : (pixel[std::size_t(p1)] + pixel[std::size_t(p2)]) >> 1;
            const int value = prediction + ljpeg_diff(tables[chess].data());
            // A value outside 0 to 255, negative ones included, counts as a data error; its low
            // byte is kept and decoding goes on.
            if (value >> 8) data_error();
            pixel[std::size_t(index)] = std::uint8_t(value);
            const std::uint16_t v = curve[pixel[std::size_t(index)]];
            const int c = col - left_margin;
            if (c >= 0 && c < width) {
                if (row < height) photosite(row, c) = v;
            } else {
                dark += v;
            }
        }
    }
    // Columns outside the visible width were summed into dark, which becomes the black level.
    // Without such columns black keeps its value.
    if (raw_width > width && height) dark /= std::uint64_t(raw_width - width) * height;
    black = unsigned(std::min<std::uint64_t>(dark, 0xffffffffu));
}

// Decodes one block of at most 768 values: n is rounded up to a multiple of 4. Returns 1 when the
// block holds plain 12-bit values and 0 when it holds differences. The raw branch writes in
// eights, so out needs room up to the next multiple of 8.
int raw_decoder::kodak_65000_decode(std::int16_t* out, int n) {
    const std::int64_t save = tell();
    n = (std::clamp(n, 0, 768) + 3) & ~3;
    int lengths[768];
    bool raw = false;
    for (int i = 0; i < n && !raw; i += 2) {
        const int c = read_byte();
        // The end of the file reads as lengths of 15: a block stored raw.
        lengths[i] = c < 0 ? 15 : c & 15;
        lengths[i + 1] = c < 0 ? 15 : c >> 4;
        // Lengths above 12 do not occur in a difference block, so one of them marks the block as
        // raw. The bytes read so far were then data, hence the seek back.
        raw = lengths[i] > 12 || lengths[i + 1] > 12;
    }
    if (raw) {
        seek(save);
        // Eight 12-bit values in six words: the low 12 bits are values 2 to 7, and the top digits
        // of words 0, 2 and 4 make value 0. Top digits 1, 2 and 3 give 0x123. Words 1, 3 and 5
        // make value 1 likewise.
        for (int i = 0; i < n; i += 8) {
            std::uint16_t r[6];
            read_u16_array(r, 6);
            out[i] = std::int16_t((r[0] >> 12) << 8 | (r[2] >> 12) << 4 | r[4] >> 12);
            out[i + 1] = std::int16_t((r[1] >> 12) << 8 | (r[3] >> 12) << 4 | r[5] >> 12);
            for (int j = 0; j < 6; ++j) out[i + 2 + j] = std::int16_t(r[j] & 0xfff);
        }
        return 1;
    }
    std::uint64_t buffer = 0;
    int bits = 0;
    // The lengths took n / 2 bytes. When n is 4 more than a multiple of 8, two data bytes complete
    // the last group of four, and the refills below then go by whole groups.
    if ((n & 7) == 4) {
        buffer = std::uint64_t(std::max(read_byte(), 0)) << 8;
        buffer += std::uint64_t(std::max(read_byte(), 0));
        bits = 16;
    }
    for (int i = 0; i < n; ++i) {
        const int len = lengths[i];
        if (bits < len) {
            // The j ^ 8 swaps the bytes of each pair: both 16-bit words are big-endian, with the
            // first word in the lower bits. Fewer than 12 bits are left here, so 64 bits are
            // ample.
            for (int j = 0; j < 32; j += 8) buffer += std::uint64_t(std::max(read_byte(), 0)) << (bits + (j ^ 8));
            bits += 32;
        }
        int diff = int(buffer & (0xffffu >> (16 - len)));
        buffer >>= len;
        bits -= len;
        // A leading 0 bit marks a negative difference: for length 3, the bits 101 are 5 and 010
        // are 2 - 7 = -5.
        if (len && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
        out[i] = std::int16_t(diff);
    }
    return 0;
}

// Blocks of 256 columns, each starting from predictors of 0. Even and odd columns have separate
// running sums because neighbouring photosites differ in colour. Raw blocks bypass the sums.
void raw_decoder::kodak_65000_load_raw() {
    std::int16_t buf[256 + 16];
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; col += 256) {
            int pred[2] = {};
            const int len = std::min(256, width - col);
            const int raw = kodak_65000_decode(buf, len);
            for (int i = 0; i < len; ++i) {
                const int v = raw ? buf[i] : (pred[i & 1] += buf[i]);
                const std::uint16_t stored = curve[std::size_t(std::clamp(v, 0, 0xffff))];
                photosite(row, col + i) = stored;
                if (stored >> 12) data_error();
            }
        }
}

// Blocks of 128 columns by two rows. Each two by two cell has six differences: four for Y, one for
// Cb and one for Cr, which makes three per column.
void raw_decoder::kodak_ycbcr_load_raw() {
    std::int16_t buf[384 + 16];
    for (int row = 0; row < height; row += 2)
        for (int col = 0; col < width; col += 128) {
            const int len = std::min(128, width - col);
            kodak_65000_decode(buf, len * 3);
            int y[2][2] = {}, cb = 0, cr = 0;
            const std::int16_t* bp = buf;
            for (int i = 0; i < len; i += 2, bp += 2) {
                cb += bp[4];
                cr += bp[5];
                int rgb[3];
                rgb[1] = -((cb + cr + 2) >> 2);
                rgb[2] = rgb[1] + cb;
                rgb[0] = rgb[1] + cr;
                for (int j = 0; j < 2; ++j)
                    for (int k = 0; k < 2; ++k) {
                        // k ^ 1 is the previous value in the row: for k = 0 the right one of the
                        // last pair, for k = 1 the one just set. Differences 5 and 2 after a value
                        // of 100 give 105 and 107.
                        y[j][k] = y[j][k ^ 1] + *bp++;
                        if (y[j][k] >> 10) data_error();
                        if (auto* p = cell(*this, row + j, col + i + k))
                            for (int c = 0; c < 3; ++c)
                                (*p)[std::size_t(c)] = curve[std::size_t(std::clamp(y[j][k] + rgb[c], 0, 4095))];
                    }
            }
        }
}

void raw_decoder::kodak_rgb_load_raw() {
    std::int16_t buf[768 + 16];
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; col += 256) {
            const int len = std::min(256, width - col);
            kodak_65000_decode(buf, len * 3);
            int rgb[3] = {};
            const std::int16_t* bp = buf;
            for (int i = 0; i < len; ++i) {
                auto* p = cell(*this, row, col + i);
                for (int c = 0; c < 3; ++c) {
                    rgb[c] += *bp++;
                    // The running sum is stored without the curve. One that leaves 12 bits, or is
                    // negative, counts as an error but is still kept.
                    if (p) (*p)[std::size_t(c)] = std::uint16_t(rgb[c]);
                    if (unsigned(rgb[c]) >> 12) data_error();
                }
            }
        }
}

void raw_decoder::kodak_thumb_load_raw() {
    // The low five bits are the bits per sample, the rest the number of samples: 104 is 3 * 32 +
    // 8, three colours with a maximum of 255.
    const int n = int(thumb_bits_info >> 5);
    // A cell holds four channels.
    if (n < 1 || n > 4) corrupt("raw thumbnail of more than four colours");
    colors = n;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            std::uint16_t v[4] = {};
            read_u16_array(v, n);
            if (auto* p = cell(*this, row, col))
                for (int c = 0; c < n; ++c) (*p)[std::size_t(c)] = v[c];
        }
    maximum = unsigned((std::uint64_t(1) << (thumb_bits_info & 31)) - 1);
}

}  // namespace raw
