// Apple QuickTake 100 steps on a byte grid, and SMaL files: the header, the adaptive arithmetic
// decoder of their segments and the filling of rows the camera left out.
#include "raw/decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace raw {

// Two unrelated decoders fill the same picture through `photosite`. The QuickTake loader predicts
// each position of a byte grid from neighbours already decoded and adds a step chosen by a few
// bits, so the order of its passes is the order of the bit stream. For SMaL data, `parse_smal`
// sets the geometry and picks a loader, and that loader cuts the data into segments for
// `smal_decode_segment`. Rows decoded with gaps are completed by `fill_holes`, which must run
// after the last segment because it reads the rows above and below.
void raw_decoder::quicktake_100_load_raw() {
    static const short green_steps[16] = {-89, -60, -44, -32, -22, -15, -8, -2, 2, 8, 15, 22, 32, 44, 60, 89};
    static const short rb_steps[6][4] = {{-3, -1, 1, 3},     {-5, -1, 1, 5},     {-8, -2, 2, 8},
                                         {-13, -3, 3, 13},   {-19, -4, 4, 19},   {-28, -6, 6, 28}};
    static const short output[256] = {
        0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    11,   12,   13,   14,   15,   16,   17,   18,
        19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   32,   33,   34,   35,   36,   37,
        38,   39,   40,   41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   53,   54,   55,   56,
        57,   58,   59,   60,   61,   62,   63,   64,   65,   66,   67,   68,   69,   70,   71,   72,   74,   75,
        76,   77,   78,   79,   80,   81,   82,   83,   84,   86,   88,   90,   92,   94,   97,   99,   101,  103,
        105,  107,  110,  112,  114,  116,  118,  120,  123,  125,  127,  129,  131,  134,  136,  138,  140,  142,
        144,  147,  149,  151,  153,  155,  158,  160,  162,  164,  166,  168,  171,  173,  175,  177,  179,  181,
        184,  186,  188,  190,  192,  195,  197,  199,  201,  203,  205,  208,  210,  212,  214,  216,  218,  221,
        223,  226,  230,  235,  239,  244,  248,  252,  257,  261,  265,  270,  274,  278,  283,  287,  291,  296,
        300,  305,  309,  313,  318,  322,  326,  331,  335,  339,  344,  348,  352,  357,  361,  365,  370,  374,
        379,  383,  387,  392,  396,  400,  405,  409,  413,  418,  422,  426,  431,  435,  440,  444,  448,  453,
        457,  461,  466,  470,  474,  479,  483,  487,  492,  496,  500,  508,  519,  531,  542,  553,  564,  575,
        587,  598,  609,  620,  631,  643,  654,  665,  676,  687,  698,  710,  721,  732,  743,  754,  766,  777,
        788,  799,  810,  822,  833,  844,  855,  866,  878,  889,  900,  911,  922,  933,  945,  956,  967,  978,
        989,  1001, 1012, 1023};
    // The work grid has a border of two around at most 640 x 480 positions.
    if (width > 640 || height > 480) corrupt("QuickTake picture larger than 640 x 480");
    static constexpr int rows = 484, cols = 644;
    std::vector<std::uint8_t> grid(std::size_t(rows) * cols, 0x80);
    // Picture position (r, c) sits at grid position (r + 2, c + 2), so the predictors can look two
    // rows up and two columns left without bounds tests.
    auto px = [&](int r, int c) -> std::uint8_t& { return grid[std::size_t(r) * cols + std::size_t(c)]; };
    auto limit = [](int v) { return std::clamp(v, 0, 255); };
    reset_bits();
    for (int row = 2; row < height + 2; ++row) {
        int col = 2 + (row & 1), val = 0;
        for (; col < width + 2; col += 2) {
            val = ((px(row - 1, col - 1) + 2 * px(row - 1, col + 1) + px(row, col - 2)) >> 2) +
                  green_steps[read_bits(4)];
            px(row, col) = std::uint8_t(val = limit(val));
            // Seeds the left border of this row and the next with the first value. The next row
            // starts its prediction from these cells, so they must be set before it begins.
            if (col < 4) px(row, col - 2) = px(row + 1, (row & 1) ^ 1) = std::uint8_t(val);
            // The top row has no decoded row above it. Copying each value into the two cells the
            // next column will read makes that prediction equal to the value just decoded.
            if (row == 2) px(row - 1, col + 1) = px(row - 1, col + 3) = std::uint8_t(val);
        }
        // Repeats the last value one step past the right edge, where the next row's upper-right
        // term and the later green averaging read it.
        px(row, col) = std::uint8_t(val);
    }
    // The remaining positions, where row plus column is odd, follow all the greens in the stream:
    // first the even grid rows, then the odd ones.
    for (int rb = 0; rb < 2; ++rb)
        for (int row = 2 + rb; row < height + 2; row += 2)
            for (int col = 3 - (row & 1); col < width + 2; col += 2) {
                // Row 2 of `rb_steps` serves the edges, where the three neighbours are not all
                // decoded. Elsewhere the differences between them choose finer steps for flat
                // areas and coarser ones for busy areas.
                int sharp = 2;
                if (row >= 4 && col >= 4) {
                    const int up = px(row - 2, col), left = px(row, col - 2), corner = px(row - 2, col - 2);
                    const int g = std::abs(up - left) + std::abs(up - corner) + std::abs(left - corner);
                    sharp = g < 4 ? 0 : g < 8 ? 1 : g < 16 ? 2 : g < 32 ? 3 : g < 48 ? 4 : 5;
                }
                const int val = limit(((px(row - 2, col) + px(row, col - 2)) >> 1) + rb_steps[sharp][read_bits(2)]);
                px(row, col) = std::uint8_t(val);
                // These two copies stand in for the missing upper neighbour of the next column and
                // the missing left neighbour of the next row of the same kind.
                if (row < 4) px(row - 2, col + 2) = std::uint8_t(val);
                if (col < 4) px(row + 2, col - 2) = std::uint8_t(val);
            }
    for (int row = 2; row < height + 2; ++row)
        for (int col = 3 - (row & 1); col < width + 2; col += 2) {
            // The stored value is half the difference from the neighbouring greens, biased by 128.
            // A value of 130 between two greens of 100 gives ((100 + 520 + 100) >> 1) - 256 = 104,
            // which is 100 + 2 * 2.
            const int val = ((px(row, col - 1) + (px(row, col) << 2) + px(row, col + 1)) >> 1) - 0x100;
            px(row, col) = std::uint8_t(limit(val));
        }
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) photosite(row, col) = std::uint16_t(output[px(row + 2, col + 2)]);
    maximum = 0x3ff;
}

// Reads the header fields in file order. The recorded length must equal the real one before make,
// model or size is touched, and versions other than 6 and 9 get no loader here.
void raw_decoder::parse_smal(std::int64_t offset, std::int64_t file_length) {
    order = 0x4949;
    seek(offset + 2);
    const int version = read_byte();
    if (version == 6) skip(5);
    if (std::int64_t(read_u32()) != file_length) return;
    if (version > 6) data_offset = read_u32();
    raw_height = height = read_u16();
    raw_width = width = read_u16();
    std::strcpy(make, "SMaL");
    std::snprintf(model, sizeof model, "v%d %dx%d", version, width, height);
    if (version == 6) raw_loader = &raw_decoder::smal_v6_load_raw;
    if (version == 9) raw_loader = &raw_decoder::smal_v9_load_raw;
}

// Decodes pixels from segment[0][0] up to segment[1][0], using data from segment[0][1] up to
// segment[1][1]. The histograms, range and predictors start afresh on each call, so no segment
// depends on another's coding state.
void raw_decoder::smal_decode_segment(const std::int64_t segment[2][2], int holes) {
    // Per histogram: mask, current bin, counter, limit, then the bin boundaries from the top down.
    std::uint8_t hist[3][13] = {{7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
                                {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
                                {3, 3, 0, 0, 63, 47, 31, 15, 0}};
    int high = 0xff, carry = 0, nbits = 8;
    std::uint16_t data = 0, range = 0;
    std::uint8_t pred[2] = {};
    seek(segment[0][1] + 1);
    reset_bits();
    const std::int64_t pixels = std::int64_t(raw_width) * raw_height;
    maximum = 0xff;
    for (std::int64_t pix = segment[0][0]; pix < segment[1][0] && pix < pixels; ++pix) {
        // Data that has run out gives differences of 0 without decoding more.
        const bool exhausted = bit_count < 0;
        int symbol[3] = {};
        for (int s = 0; s < 3 && !exhausted; ++s) {
            std::uint8_t* h = hist[s];
            data = std::uint16_t(data << nbits | read_bits(nbits));
            // A negative `carry` tells how far the last run of ones lies from the new bits. It
            // shortens the search below so that bits of a run already handled are not matched
            // again.
            if (carry < 0) carry = (nbits += carry + 1) < 1 ? nbits - 1 : 0;
            while (--nbits >= 0)
                if (((data >> nbits) & 0xff) == 0xff) break;
            if (nbits > 0) {
                // The bit below a run of eight ones is a carry: it is added into the run, and the
                // lower bits move up to make room for one more. With `nbits` 2, data 0x3fe becomes
                // 0x400 before the extra bit is added.
                const unsigned top = 1u << (nbits - 1);
                data = std::uint16_t(((data & (top - 1)) << 1) | ((data + ((data & top) << 1)) & (~0u << nbits)));
            }
            if (nbits >= 0) {
                data = std::uint16_t(data + read_bits(1));
                carry = nbits - 8;
            }
            // A bin worn down to nothing leaves no range to divide or to widen back to 128.
            if ((high >> 4) == 0) {
                data_error();
                return;
            }
            // Scales the position inside the range to the 0 to 63 scale of the bin boundaries. At
            // the start `high` is 255, so a distance of 100 gives (404 - 1) / 15 = 26, and the
            // first histogram answers with bin 4, whose lower boundary is 23.
            const int count = ((((data - range + 1) & 0xffff) << 2) - 1) / (high >> 4);
            int bin = 0;
            while (bin < h[0] && h[bin + 5] > count) ++bin;
            const int low = h[bin + 5] * (high >> 4) >> 2;
            if (bin) high = h[bin + 4] * (high >> 4) >> 2;
            high -= low;
            if (high <= 0) {
                data_error();
                return;
            }
            // Counts the shifts that bring `high` back to at least 128; the next symbol reads that
            // many bits. In the example above, 116 - 86 = 30 needs three shifts and becomes 240.
            for (nbits = 0; high << nbits < 128; ++nbits) {
            }
            range = std::uint16_t((range + low) << nbits);
            high <<= nbits;
            int next = h[1];
            if (++h[2] > h[3]) {
                next = (next + 1) & h[0];
                h[3] = std::uint8_t((h[next + 4] - h[next + 5]) >> 2);
                h[2] = 1;
            }
            // Moves one unit of width from the current donor bin h[1] to the bin just decoded by
            // shifting the boundaries between them. The test on the donor's width keeps it at
            // least 1 wide.
            if (h[h[1] + 4] - h[h[1] + 5] > 1) {
                if (bin < h[1])
                    for (int i = bin; i < h[1]; ++i) --h[i + 5];
                else if (next <= bin)
                    for (int i = h[1]; i < bin; ++i) ++h[i + 5];
            }
            h[1] = std::uint8_t(next);
            symbol[s] = bin;
        }
        // The three symbols give seven magnitude bits and a sign. Symbols 5, 2 and 1 make 32 | 8 |
        // 1 = 41, negated by bit 2 of the first; a negative zero stands for -128.
        std::uint8_t diff = std::uint8_t(symbol[2] << 5 | symbol[1] << 2 | (symbol[0] & 3));
        if (symbol[0] & 4) diff = diff ? std::uint8_t(-diff) : 0x80;
        if (exhausted || tell() + 12 >= segment[1][1]) diff = 0;
        // Even and odd pixels keep separate predictors, which wrap modulo 256.
        pred[pix & 1] = std::uint8_t(pred[pix & 1] + diff);
        const std::int64_t row = pix / raw_width - top_margin, col = pix % raw_width - left_margin;
        if (row >= 0 && row < height && col >= 0 && col < width) photosite(int(row), int(col)) = pred[pix & 1];
        // In a row marked by `holes`, an even pixel p is followed by p + 3, since the loop adds
        // one more. Pixels p + 1 and p + 2 are absent from the data and `fill_holes` computes
        // them.
        if (!(pix & 1) && ((holes >> ((pix / raw_width - raw_height) & 7)) & 1)) pix += 2;
    }
}

void raw_decoder::smal_v6_load_raw() {
    seek(16);
    // One segment covers the whole picture. INT_MAX as its end keeps the end-of-segment test in
    // the decoder from cutting it short.
    std::int64_t segment[2][2] = {{0, read_u16()}, {std::int64_t(raw_width) * raw_height, INT_MAX}};
    smal_decode_segment(segment, 0);
}

void raw_decoder::smal_v9_load_raw() {
    seek(67);
    const std::int64_t table = read_u32();
    const int count = std::max(read_byte(), 0);
    std::vector<std::int64_t> segments(std::size_t(count + 1) * 2);
    seek(table);
    for (int i = 0; i < count * 2; ++i) segments[std::size_t(i)] = std::int64_t(read_u32()) + (i & 1 ? data_offset : 0);
    seek(78);
    const int holes = std::max(read_byte(), 0);
    seek(88);
    // The closing pair holds the pixel total and the end of the data, so the last real segment
    // finds its limits in the pair after it like the others.
    segments[std::size_t(count) * 2] = std::int64_t(raw_width) * raw_height;
    segments[std::size_t(count) * 2 + 1] = std::int64_t(read_u32()) + data_offset;
    // Segments follow each other through the picture; one that runs backwards or starts past the
    // picture's end belongs to no picture this decoder can hold.
    for (int i = 0; i < count; ++i)
        if (segments[std::size_t(i) * 2] > segments[std::size_t(i + 1) * 2]) corrupt("SMaL segments out of order");
    for (int i = 0; i < count; ++i) {
        const std::int64_t pair[2][2] = {{segments[std::size_t(i) * 2], segments[std::size_t(i) * 2 + 1]},
                                         {segments[std::size_t(i) * 2 + 2], segments[std::size_t(i) * 2 + 3]}};
        smal_decode_segment(pair, holes);
    }
    if (holes) fill_holes(holes);
}

void raw_decoder::fill_holes(int holes) {
    auto hole = [&](int row) { return (holes >> ((row - raw_height) & 7)) & 1; };
    // Drops the largest and smallest of four and averages the other two: 10, 20, 30 and 200 give
    // 50 >> 1 = 25, so one outlier has no effect.
    auto median4 = [](int a, int b, int c, int d) {
        return (a + b + c + d - std::max({a, b, c, d}) - std::min({a, b, c, d})) >> 1;
    };
    for (int row = 2; row < height - 2; ++row) {
        if (!hole(row)) continue;
        for (int col = 1; col < width - 1; col += 4)
            set_bayer(row, col,
                      median4(bayer(row - 1, col - 1), bayer(row - 1, col + 1), bayer(row + 1, col - 1),
                              bayer(row + 1, col + 1)));
        // If a row two away also has holes, its value in this column is missing too, so only the
        // left and right neighbours are averaged.
        for (int col = 2; col < width - 2; col += 4)
            if (hole(row - 2) || hole(row + 2))
                set_bayer(row, col, (bayer(row, col - 2) + bayer(row, col + 2)) >> 1);
            else
                set_bayer(row, col,
                          median4(bayer(row, col - 2), bayer(row, col + 2), bayer(row - 2, col), bayer(row + 2, col)));
    }
}

int raw_decoder::bayer(int row, int col) {
    if (row < 0 || col < 0 || row >= height || col >= width) return 0;
    return photosite(row, col);
}

void raw_decoder::set_bayer(int row, int col, int value) {
    if (row < 0 || col < 0 || row >= height || col >= width) return;
    photosite(row, col) = std::uint16_t(value);
}

}  // namespace raw
