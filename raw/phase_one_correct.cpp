// The sensor corrections a Phase One file carries beside its data: curves for the whole picture
// or its right half, defective columns and pixels, flat fields, and the temperature-dependent
// linearisation. Tables are sized within the decode's memory budget; a block whose grid has no
// cells, or a lookup that would leave its table, is skipped.
#include "raw/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace raw {

namespace {

// Truncated and limited to 0 ... 65,535; not-a-number gives 0.
std::uint16_t limit16(double v) {
    // Written as a negation because comparisons with not-a-number are false; such a value, or one
    // out of range, must not reach the cast, whose result would be undefined.
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return std::uint16_t(v);
}

}  // namespace

// Eight 16-bit numbers come first: left, top, width and height of the covered area in raw-frame
// coordinates, the cell width and height, and two that are read past. The gains follow line by
// line. Planes work in pairs: an even one holds the gain at the current picture row, the odd one
// after it the change per row, so a single line of nodes is kept in memory.
void raw_decoder::phase_one_flat_field(bool floats, int grids) {
    std::uint16_t head[8];
    for (auto& h : head) h = read_u16();
    // The cell sizes are divisors below, so a zero has to end the routine first.
    if (!head[2] || !head[3] || !head[4] || !head[5]) return;
    const int wide = head[2] / head[4];
    if (!wide) return;
    // A grid reaching more than a cell beyond the raw frame, or holding more numbers than the
    // file has left, belongs to another file.
    if (head[0] + head[2] > raw_width + head[4] || head[1] + head[3] > raw_height + head[5]) return;
    if (std::int64_t(head[3] / head[5]) * wide * (grids / 2) * (floats ? 4 : 2) > bytes_left()) return;
    std::vector<float> mrow(checked_count(std::int64_t(grids) * wide, 4, "phase_one_flat_field()"), 0.0f);
    auto grid = [&](int c, int x) -> float& { return mrow[std::size_t(c) * std::size_t(wide) + std::size_t(x)]; };
    for (int y = 0; y < head[3] / head[5]; ++y) {
        for (int x = 0; x < wide; ++x)
            for (int c = 0; c < grids; c += 2) {
                // Fixed-point gains take 32768 as 1.0, so 49152 means 1.5.
                const float num = floats ? float(read_real(11)) : float(read_u16() / 32768.0);
                if (y == 0)
                    grid(c, x) = num;
                else
                    grid(c + 1, x) = (num - grid(c, x)) / head[5];
            }
        if (y == 0) continue;
        const int row_end = head[1] - top_margin + y * head[5];
        // A band may begin above the visible area. Its rows are still walked, so that the gains
        // have taken the right number of steps when row 0 comes.
        for (int row = row_end - head[5]; row < height && row < row_end; ++row) {
            for (int x = 1; x < wide; ++x) {
                float mult[4] = {};
                for (int c = 0; c < grids; c += 2) {
                    // Between two nodes the gain runs linearly: from 1.0 to 1.2 over a cell 8
                    // wide, mult[c] starts at 1.0 and grows by 0.025 per column.
                    mult[c] = grid(c, x - 1);
                    mult[c + 1] = (grid(c, x) - mult[c]) / head[4];
                }
                const int col_end = head[0] - left_margin + x * head[4];
                for (int col = col_end - head[4]; col < width && col < col_end; ++col) {
                    // With two gain planes, filter colour 0 takes mult[0], colour 2 takes mult[2],
                    // and the odd colours stay unchanged. With one plane c stays 0 and the colours
                    // are scaled alike.
                    const int c = grids > 2 && row >= 0 && col >= 0 ? filter_color(row, col) : 0;
                    if (!(c & 1) && row >= 0 && col >= 0) {
                        const double v = double(bayer(row, col)) * mult[c];
                        // A product below 0 (or not a number) saturates, as the format does.
                        set_bayer(row, col, v >= 0 ? std::min(v, 65535.0) : 65535);
                    }
                    for (int k = 0; k < grids; k += 2) mult[k] += mult[k + 1];
                }
            }
            // After head[5] such steps the gain has reached the node line just read, from which
            // the next line's slope is measured.
            for (int x = 0; x < wide; ++x)
                for (int c = 0; c < grids; c += 2) grid(c, x) += grid(c + 1, x);
        }
    }
}

// Directory entries are applied in file order, each to the photosites as the earlier ones left
// them. The linearisation waits until the directory is finished, since the best matching table is
// known only then.
void raw_decoder::phase_one_correct() {
    if (half_size || !meta_length) return;
    if (verbose) std::fprintf(stderr, "Phase One correction...\n");
    seek(meta_offset);
    // The block states its own byte order, which has to be set before the directory offset is
    // read.
    order = read_u16();
    skip(6);
    seek(meta_offset + std::int64_t(read_u32()));
    const std::int64_t declared = read_u32();
    skip(4);
    // An entry takes 12 bytes, so the declared count is cut to what the rest of the file can hold.
    const std::int64_t entries = std::min<std::int64_t>(declared, bytes_left() / 12);
    std::int64_t linearisation = 0;
    int nearest = 65536;
    for (std::int64_t e = 0; e < entries; ++e) {
        const std::uint32_t tag = read_u32(), len = read_u32(), data = read_u32();
        const std::int64_t save = tell();
        seek(meta_offset + std::int64_t(data));
        if (tag == 0x419 || tag == 0x41a) {
            float poly[8] = {};
            if (tag == 0x419) {
                skip(4);
                for (float& p : poly) p = float(read_real(11));
                // With all eight coefficients zero, poly[3] becomes 1 and the curve maps each
                // value to itself.
                poly[3] += (phase_one_tag210 - poly[7]) * poly[6] + 1;
                for (int i = 0; i < 0x10000; ++i)
                    curve[std::size_t(i)] = limit16((double(poly[5]) * i + poly[3]) * i + poly[1]);
            } else {
                for (int k = 0; k < 4; ++k) poly[k] = float(read_real(11));
                for (int i = 0; i < 0x10000; ++i)
                    curve[std::size_t(i)] = limit16(((double(poly[3]) * i + poly[2]) * i + poly[1]) * i + poly[0] + i);
            }
            const int from = tag == 0x419 ? std::max(phase_one_info[p1_split_column], 0) : 0;
            for (int row = 0; row < height; ++row)
                for (int col = from; col < width; ++col) photosite(row, col) = curve[photosite(row, col)];
        } else if (tag == 0x400) {
            // A defect record takes 8 bytes; a shorter remainder at the end is ignored.
            for (std::int64_t left = std::min<std::int64_t>(len, bytes_left()); left >= 8; left -= 8) {
                const int col = read_u16() - left_margin, row = read_u16() - top_margin, type = read_u16();
                (void)read_u16();
                if (col < 0 || col >= width) continue;
                if (type == 131) {
                    static const int diagonal[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
                    for (int r = 0; r < height; ++r) {
                        if (filter_color(r, col) == 1) {
                            int val[4], sum = 0, worst = 0;
                            // The diagonal value farthest from the mean is dropped and the other
                            // three averaged. For 100, 104, 96 and 200 the sum is 500, 200
                            // deviates most, and (500 - 200) / 3 gives 100. Comparing 4 * val with
                            // sum avoids a division.
                            for (int j = 0; j < 4; ++j) sum += val[j] = bayer(r + diagonal[j][0], col + diagonal[j][1]);
                            for (int j = 1; j < 4; ++j)
                                if (std::abs(4 * val[j] - sum) > std::abs(4 * val[worst] - sum)) worst = j;
                            set_bayer(r, col, int((sum - val[worst]) / 3.0 + 0.5));
                        } else {
                            const double corners = bayer(r - 2, col - 2) + bayer(r - 2, col + 2) + bayer(r + 2, col - 2) +
                                                   bayer(r + 2, col + 2);
                            // Four corners at 0.0732233 and two sides at 0.3535534 add up to 1, so
                            // an even area keeps its level. The defective column itself is not
                            // read.
                            const double sides = bayer(r, col - 2) + bayer(r, col + 2);
                            set_bayer(r, col, int(0.5 + corners * 0.0732233 + sides * 0.3535534));
                        }
                    }
                } else if (type == 129) {
                    if (row < 0 || row >= height) continue;
                    int sum = bayer(row, col - 2) + bayer(row, col + 2) + bayer(row - 2, col) + bayer(row + 2, col);
                    if (filter_color(row, col) == 1)
                        sum += bayer(row - 1, col - 1) + bayer(row - 1, col + 1) + bayer(row + 1, col - 1) +
                               bayer(row + 1, col + 1);
                    else
                        sum += bayer(row - 2, col - 2) + bayer(row - 2, col + 2) + bayer(row + 2, col - 2) +
                               bayer(row + 2, col + 2);
                    // Eight neighbours with rounding: a sum of 803 gives 100, 804 gives 101.
                    set_bayer(row, col, (sum + 4) >> 3);
                }
            }
        } else if (tag == 0x401) {
            phase_one_flat_field(true, 2);
        } else if (tag == 0x410 || tag == 0x416) {
            phase_one_flat_field(false, 2);
        } else if (tag == 0x40b) {
            phase_one_flat_field(false, 4);
        } else if (tag == 0x412) {
            skip(36);
            const int diff = std::abs(int(read_u16()) - phase_one_info[p1_tag21a]);
            // The strict comparison keeps the first of two equally near tables.
            if (diff < nearest) {
                nearest = diff;
                // 36 bytes were skipped and 2 read, so this is the start of the block's data.
                linearisation = tell() - 38;
            }
        }
        // The branches leave the position in their own data; the next entry is reached from the
        // saved one.
        seek(save);
    }
    if (!linearisation) return;
    seek(linearisation);
    std::uint32_t h[9];
    // The mask keeps each size below 32768, so the two products cannot overflow their sum.
    for (auto& v : h) v = read_u32() & 0x7fff;
    const std::int64_t n0 = std::int64_t(h[1]) * h[3], n1 = std::int64_t(h[2]) * h[4];
    // Called for its check alone: an entry takes 6 bytes, 4 for the float and 2 for the integer.
    checked_count(n0 + n1, 6, "phase_one_correct()");
    // Tables longer than what is left of the file are not this file's.
    if ((n0 + n1) * 6 > bytes_left()) return;
    std::vector<float> y0(std::size_t(n0), 0.0f), y1(std::size_t(n1), 0.0f);
    std::vector<std::uint16_t> x0(std::size_t(n0), 0), x1(std::size_t(n1), 0);
    skip(2);
    // Both float tables precede both integer tables in the file, so these four reads must keep
    // their order.
    for (float& v : y0) v = float(read_real(11));
    for (float& v : y1) v = float(read_real(11));
    read_u16_array(x0.data(), n0);
    read_u16_array(x1.data(), n1);
    // Without table rows or entries there is nothing to look up.
    if (!h[1] || !h[3]) return;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // The column's place among the h[3] table rows: with 8 rows, a raw width of 4000 and
            // column 750 it is 1.5, so rows 1 and 2 count half each.
            float cfrac = float(col) * float(h[3]) / float(raw_width);
            const int i0 = std::min(int(cfrac), int(h[3]) - 1);
            cfrac -= float(int(cfrac));
            const float num = float(photosite(row, col)) * 0.5f;
            float mult[2];
            for (int i = 0; i < 2; ++i) {
                // A column reaching past the last table row takes the last row.
                const std::size_t base = std::size_t(std::min(i0 + i, int(h[3]) - 1)) * h[1];
                // Finds the first entry above num. Below the first entry or beyond the last one,
                // the end value is taken without interpolation.
                unsigned j = 0;
                while (j < h[1] && !(num < x0[base + j])) ++j;
                const std::size_t k = base + std::min(j, h[1] - 1);
                float frac = 0;
                // frac is the weight of the lower entry: for num 125 between 100 and 200 it is
                // 0.75.
                if (j != 0 && j != h[1] && x0[k] != x0[k - 1]) frac = (x0[k] - num) / float(x0[k] - x0[k - 1]);
                mult[i] = frac != 0 ? y0[k - 1] * frac + y0[k] * (1 - frac) : y0[k];
            }
            // The correction grows with the raw row, and the final doubling undoes the halving of
            // num. A factor of 0.001 at raw row 1000 turns 1000 into (1 + 500) * 2 = 1002.
            photosite(row, col) =
                limit16(((double(mult[0]) * (1 - cfrac) + double(mult[1]) * cfrac) * (row + top_margin) + num) * 2);
        }
}

}  // namespace raw
