// Demosaicing: the unpack of half-size pictures and the fold of the second green, the edge fill,
// and four interpolations of increasing cost. VNG follows Chang, Cheng and Pang, "Effective color
// interpolation in CCD color filter arrays using signal correlation" (1999); PPG follows Lin's
// pixel grouping; AHD follows Hirakawa and Parks, "Adaptive homogeneity-directed demosaicing
// algorithm" (2005), with Hamilton-Adams directional greens.
//
// Every interpolation reads a neighbour only through its own colour channel, which no
// interpolation writes; so each works in place, and the order of pixels does not matter.
#include "raw/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace raw {

namespace {

// Saturates instead of wrapping. Estimates built from colour differences can leave the 16-bit
// range, and a plain cast would turn -5 into 65531; here it becomes 0, and 70000 becomes 65535.
std::uint16_t clip16(int v) { return std::uint16_t(std::clamp(v, 0, 65535)); }

constexpr double xyz_rgb[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
// Each entry is the sum of the matching row of xyz_rgb, such as 0.412453 + 0.357580 + 0.180423 =
// 0.950456. Dividing by it makes equal red, green and blue give X, Y and Z all equal, so neutral
// pixels get zero colour in CIELab. The two tables must change together.
constexpr double d65_white[3] = {0.950456, 1, 1.088754};

}  // namespace

// Settles the picture's size and colour pattern before an interpolation runs. It can change
// height, width, image, shrink, colors and filters, so code that copied any of them earlier holds
// stale values.
void raw_decoder::pre_interpolate() {
    if (shrink) {
        // In a shrunk image one pixel gathers a 2 by 2 cell of photosites. Half-size output keeps
        // those pixels and just adopts their dimensions; otherwise the cells are spread out again
        // over a full-size picture.
        if (half_size) {
            height = shrunk_height;
            width = shrunk_width;
        } else {
            image_pixels full(
                checked_count(std::int64_t(height) * width, 8, "pre_interpolate()"));
            for (int row = 0; row < height; ++row)
                for (int col = 0; col < width; ++col) {
                    const int c = filter_color(row, col);
                    // Only the photosite's own channel is carried over. Photosite (5, 7) reads the
                    // shrunk pixel (2, 3), and its three neighbours in the cell read the same
                    // pixel, each through the channel of its own filter colour.
                    full[std::size_t(row) * width + col][std::size_t(c)] =
                        image[std::size_t(row >> 1) * shrunk_width + (col >> 1)][std::size_t(c)];
                }
            image = std::move(full);
            shrink = 0;
        }
    }
    if (filters > 1 && colors == 3) {
        merge_second_green = four_colour_rgb;
        bool second_green = false;
        // The filter pattern is sixteen two-bit colour codes; a code of 3 anywhere means the
        // second green is kept as a colour of its own.
        for (int k = 0; k < 16; ++k) second_green |= (filters >> (2 * k) & 3) == 3;
        if (four_colour_rgb) {
            colors = 4;
        } else if (second_green) {
            // The pattern repeats every two columns: only the second green's columns are visited.
            for (int row = 0; row < height; ++row)
                for (int parity = 0; parity < 2; ++parity)
                    if (filter_color(row, parity) == 3)
                        for (int col = parity; col < width; col += 2) {
                            auto& p = image[std::size_t(row) * width + col];
                            p[1] = p[3];
                        }
            // Turns code 3 into code 1 and leaves the rest alone: the low bit of each pair, moved
            // up one, selects the high bit to clear. Binary 11 becomes 01, 01 has no high bit to
            // lose, and 00 and 10 have no low bit set. The copy above has to come first, since it
            // finds its photosites by colour 3, which is gone from the pattern afterwards.
            filters &= ~((filters & 0x55555555u) << 1);
        }
    }
    if (half_size) filters = 0;
}

// Tells whether the pattern is a plain three-colour Bayer mosaic, the condition for the code that
// takes 2 - f as the opposite of colour f. The test covers a 16 by 16 window, a full period of the
// largest pattern handled here, and starts at 2 so that neighbour coordinates stay positive. A
// pattern that still contains colour 3 fails.
bool raw_decoder::bayer_like() const {
    if (colors != 3 || !filters) return false;
    for (int row = 2; row < 18; ++row)
        for (int col = 2; col < 18; ++col) {
            const int f = filter_color(row, col);
            const int up = filter_color(row - 1, col), down = filter_color(row + 1, col);
            const int left = filter_color(row, col - 1), right = filter_color(row, col + 1);
            const int d1 = filter_color(row - 1, col - 1), d2 = filter_color(row - 1, col + 1);
            const int d3 = filter_color(row + 1, col - 1), d4 = filter_color(row + 1, col + 1);
            if (f == 1) {
                // A green photosite needs one colour on both sides and the other one above and
                // below. With green and codes over 2 ruled out, the two must be 0 and 2.
                if (left != right || up != down || left == 1 || up == 1 || left == up) return false;
                if (left > 2 || up > 2) return false;
            } else {
                if (f > 2 || up != 1 || down != 1 || left != 1 || right != 1) return false;
                // 2 - f swaps 0 and 2, so the diagonals of a red photosite must all be blue and
                // those of a blue one all red.
                if (d1 != 2 - f || d2 != 2 - f || d3 != 2 - f || d4 != 2 - f) return false;
            }
        }
    return true;
}

// Fills a frame of the given width around the picture with plain 3 by 3 averages. The
// interpolations call it for the pixels where their wider neighbourhoods would reach outside the
// image, so the width passed must match the reach of the caller's loops.
void raw_decoder::border_interpolate(int border) {
    const int h = height, w = width;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Jumps over the interior, which the caller fills itself: with border 3 and width 10,
            // columns 0 to 2 and 7 to 9 are visited. The last test matters for narrow pictures.
            // With border 3 and width 5 the jump would go back from column 3 to 2, and the loop
            // would not end.
            if (col == border && row >= border && row < h - border && w - border > col) col = w - border;
            // Entries 0 to 3 add up the samples of each colour and entries 4 to 7 count them.
            unsigned sum[8] = {};
            for (int y = row - 1; y <= row + 1; ++y)
                for (int x = col - 1; x <= col + 1; ++x)
                    if (y >= 0 && y < h && x >= 0 && x < w) {
                        const int f = filter_color(y, x);
                        sum[f] += image[std::size_t(y) * w + x][std::size_t(f)];
                        sum[f + 4]++;
                    }
            const int f = filter_color(row, col);
            auto& p = image[std::size_t(row) * w + col];
            // The photosite's own sample is kept as measured, and a colour with no neighbour
            // inside the picture is left unchanged, which also avoids a division by zero.
            for (int c = 0; c < colors && c < 4; ++c)
                if (c != f && sum[c + 4]) p[std::size_t(c)] = std::uint16_t(sum[c] / sum[c + 4]);
        }
}

void raw_decoder::bilinear_interpolate() { bilinear_pass(false); }

void raw_decoder::bilinear_and_convert() { bilinear_pass(true); }

// Fills the missing colours from the 3 by 3 neighbourhood and, when asked, converts rows in the
// same sweep. VNG uses the variant without conversion because it still needs the original samples
// afterwards.
void raw_decoder::bilinear_pass(bool convert_rows) {
    if (verbose) std::fprintf(stderr, "Bilinear interpolation...\n");
    border_interpolate(1);
    const int h = height, w = width;
    if (convert_rows) begin_conversion();
    // A row's own samples are read by the rows above and below it; once the row below is
    // interpolated, nothing reads it again and it can be converted while it is still in cache.
    const std::size_t converted = std::min(image.size(), std::size_t(w) * std::size_t(h));
    // The row is clipped to the pixels that image really holds, and a negative row is ignored.
    // Without convert_rows this does nothing, so the loops below can call it unconditionally.
    auto convert_row = [&](int row) {
        if (!convert_rows || row < 0) return;
        const std::size_t first = std::size_t(row) * std::size_t(w);
        if (first < converted) convert_pixels(first, std::min(std::size_t(w), converted - first));
    };
    if (colors == 3 && filters > 1 && bayer_like()) {
        // The Bayer layout spelled out, with the sums and divisions the table below gives it:
        // at red or blue, green from the four sides (weight 2 each, 256 / 8) and the other colour
        // from the four corners (256 / 4); at green, each colour from its own pair of sides.
        for (int row = 1; row < h - 1; ++row) {
            auto* line = &image[std::size_t(row) * std::size_t(w)];
            const auto* up = line - w;
            const auto* down = line + w;
            // Column parity of the green photosites in this row. Bayer rows alternate with period
            // two, so one look at column 0 settles the whole row; across is then the row's other
            // colour and above the colour of the rows on either side.
            const int green_parity = filter_color(row, 0) == 1 ? 0 : 1;
            const std::size_t across = std::size_t(filter_color(row, green_parity ^ 1));  // red or blue
            const std::size_t above = 2 - across;
            for (int col = 1; col < w - 1; ++col) {
                auto& p = line[col];
                if ((col & 1) == green_parity) {
                    const int sides = 2 * (line[col - 1][across] + line[col + 1][across]);
                    const int ends = 2 * (up[col][above] + down[col][above]);
                    // Multiplying by 64 and shifting by 8 divides by 4, the sum of the two
                    // weights. Neighbours 100 and 103 give 2 * 203 = 406, then 25984 >> 8 = 101.
                    // The rounding is downwards, as in the table-driven branch.
                    p[across] = clip16((sides * 64) >> 8);
                    p[above] = clip16((ends * 64) >> 8);
                } else {
                    const int sides = 2 * (line[col - 1][1] + line[col + 1][1] + up[col][1] + down[col][1]);
                    const int corners = up[col - 1][above] + up[col + 1][above] + down[col - 1][above] +
                                        down[col + 1][above];
                    p[1] = clip16((sides * 32) >> 8);
                    p[above] = clip16((corners * 64) >> 8);
                }
            }
            convert_row(row - 1);
        }
    } else {
        struct term {
            int offset, colour, weight;
        };
        // Precomputed recipe for one place in the pattern: its eight neighbours as index offsets
        // with their colours and weights, and the factor that normalises each colour's sum.
        struct position {
            term terms[8];
            int divisor[4];  // 256 / sum of weights, 0 for the own colour or a colour with no neighbour
        };
        position table[16][16];
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                position& p = table[r][c];
                int total[4] = {};
                int k = 0;
                // Positions 16 rows and columns in, so the pattern is read without negative indices.
                const int row = r + 16, col = c + 16;
                for (int y = -1; y <= 1; ++y)
                    for (int x = -1; x <= 1; ++x) {
                        if (!y && !x) continue;
                        const int colour = filter_color(row + y, col + x);
                        const int weight = (y && x) ? 1 : 2;
                        // Skipping the centre leaves exactly eight neighbours, so terms is filled
                        // completely. Offsets are in pixels of the current width, so the table is
                        // valid only for this picture.
                        p.terms[k++] = {y * w + x, colour, weight};
                        total[colour] += weight;
                    }
                const int own = filter_color(row, col);
                // Fixed-point reciprocal, so the pixel loop needs no division: a total weight of 4
                // gives 64, and the shift by 8 later removes the factor 256. The product stays
                // below 65536 * 256 and fits an int. Zero tells the pixel loop to leave the
                // channel alone.
                for (int i = 0; i < 4; ++i) p.divisor[i] = i != own && total[i] ? 256 / total[i] : 0;
            }
        for (int row = 1; row < h - 1; ++row) {
            for (int col = 1; col < w - 1; ++col) {
                const position& p = table[row & 15][col & 15];
                const std::size_t i = std::size_t(row) * w + col;
                int sum[4] = {};
                for (const term& t : p.terms)
                    sum[t.colour] += image[std::size_t(std::ptrdiff_t(i) + t.offset)][std::size_t(t.colour)] * t.weight;
                for (int c = 0; c < colors && c < 4; ++c)
                    if (p.divisor[c]) image[i][std::size_t(c)] = clip16((sum[c] * p.divisor[c]) >> 8);
            }
            convert_row(row - 1);
        }
    }
    if (convert_rows) {
        // The sweeps above stop after converting row h - 3, because conversion trails
        // interpolation by one row. This finishes the last two rows, or the only row of a picture
        // one row high; end_conversion() must follow the last of them.
        for (int row = std::max(h - 2, 0); row < h; ++row) convert_row(row);
        end_conversion();
    }
}

// Refines a bilinear result. For each pixel it measures the gradient in eight directions, keeps
// the smooth ones, and adds their average colour differences to the pixel's own sample. The
// bilinear values remain in the outer two rows and columns and wherever the surroundings are flat.
void raw_decoder::vng_interpolate() {
    bilinear_interpolate();
    if (verbose) std::fprintf(stderr, "VNG interpolation...\n");
    const int h = height, w = width;
    // Period of the filter pattern in rows and columns: 16 by 16 when filters is 1, otherwise 8 by
    // 2. Recipes are built once per place in the pattern and looked up by remainder.
    const int prow = filters == 1 ? 16 : 8, pcol = filters == 1 ? 16 : 2;
    // The eight directions; for each, the gradient terms (pairs of same-coloured photosites whose
    // difference runs along the direction, weights doubled so that halves stay whole) and the
    // photosites whose colours are averaged when the direction is chosen.
    static const int dirs[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    struct term {
        int a, b, colour, weight;
    };
    struct sample {
        int offset, colour;
    };
    // Recipe for one direction at one place in the pattern. total is the weight of the gradient
    // pairs that survived the colour test; zero means that the direction cannot be judged.
    struct direction {
        std::vector<term> terms;
        int total = 0;
        std::vector<sample> samples;
    };
    std::vector<direction> code(std::size_t(prow) * pcol * 8);
    for (int r = 0; r < prow; ++r)
        for (int c = 0; c < pcol; ++c) {
            // Positions 16 rows and columns in, so the pattern is read without negative indices.
            const int row = r + 16, col = c + 16;
            for (int d = 0; d < 8; ++d) {
                direction& dir = code[(std::size_t(r) * pcol + c) * 8 + d];
                const int dy = dirs[d][0], dx = dirs[d][1];
                int pairs[6][5], offs[7][2], n_offs;
                // Straight and diagonal directions need different pairs, but both sets weigh 2 + 2
                // + 1 + 1 + 1 + 1 = 8, the figure the scaling below relies on. No offset exceeds 2
                // in either axis, which is why the pixel loop keeps a margin of 2.
                if (!(dy && dx)) {
                    const int py = dx, px = dy;  // perpendicular
                    const int p[6][5] = {{dy, dx, -dy, -dx, 2},
                                         {2 * dy, 2 * dx, 0, 0, 2},
                                         {dy + py, dx + px, -dy + py, -dx + px, 1},
                                         {dy - py, dx - px, -dy - py, -dx - px, 1},
                                         {2 * dy + py, 2 * dx + px, py, px, 1},
                                         {2 * dy - py, 2 * dx - px, -py, -px, 1}};
                    const int o[5][2] = {{0, 0}, {dy, dx}, {2 * dy, 2 * dx}, {dy + py, dx + px}, {dy - py, dx - px}};
                    std::memcpy(pairs, p, sizeof p);
                    std::memcpy(offs, o, sizeof o);
                    n_offs = 5;
                } else {
                    const int p[6][5] = {{dy, dx, -dy, -dx, 2}, {2 * dy, 2 * dx, 0, 0, 2},     {dy, 0, 0, -dx, 1},
                                         {0, dx, -dy, 0, 1},    {2 * dy, dx, dy, 0, 1},        {dy, 2 * dx, 0, dx, 1}};
                    const int o[7][2] = {{0, 0}, {dy, dx}, {2 * dy, 2 * dx}, {dy, 0}, {0, dx}, {2 * dy, dx}, {dy, 2 * dx}};
                    std::memcpy(pairs, p, sizeof p);
                    std::memcpy(offs, o, sizeof o);
                    n_offs = 7;
                }
                for (const auto& k : pairs) {
                    const int ca = filter_color(row + k[0], col + k[1]), cb = filter_color(row + k[2], col + k[3]);
                    // A difference between two colours says nothing about an edge, so such pairs
                    // are dropped. At a Bayer green photosite a diagonal keeps just its first two
                    // pairs, of total weight 4, and its sum is later doubled by 8 / 4.
                    if (ca != cb) continue;
                    dir.terms.push_back({k[0] * w + k[1], k[2] * w + k[3], ca, k[4]});
                    dir.total += k[4];
                }
                for (int i = 0; i < n_offs; ++i)
                    dir.samples.push_back({offs[i][0] * w + offs[i][1], filter_color(row + offs[i][0], col + offs[i][1])});
            }
        }
    for (int row = 2; row < h - 2; ++row)
        for (int col = 2; col < w - 2; ++col) {
            const std::ptrdiff_t i = std::ptrdiff_t(row) * w + col;
            const direction* dir = &code[(std::size_t(row % prow) * pcol + std::size_t(col % pcol)) * 8];
            int gradient[8];
            int gmin = INT32_MAX, gmax = 0;
            for (int d = 0; d < 8; ++d) {
                // A negative gradient marks a direction without usable pairs; the selection below
                // skips it.
                gradient[d] = -1;
                if (!dir[d].total) continue;
                long long g = 0;
                for (const term& t : dir[d].terms)
                    g += std::llabs(int(image[std::size_t(i + t.a)][std::size_t(t.colour)]) -
                                    int(image[std::size_t(i + t.b)][std::size_t(t.colour)])) *
                         t.weight;
                // Directions with fewer usable terms are scaled to the full set's weight of 8.
                gradient[d] = int(g * 8 / dir[d].total);
                gmin = std::min(gmin, gradient[d]);
                gmax = std::max(gmax, gradient[d]);
            }
            // Either the surroundings are flat or no direction was usable. The bilinear values
            // stand, and the untouched INT32_MAX in gmin never reaches the sum below.
            if (gmax == 0) continue;
            // With gradients from 40 to 200 the threshold is 40 + 100 = 140. It is at least gmin,
            // so one direction or more is chosen.
            const int thold = gmin + (gmax >> 1);
            const int own = filter_color(row, col);
            double diff[4] = {};
            int count[4] = {};
            for (int d = 0; d < 8; ++d) {
                if (gradient[d] < 0 || gradient[d] > thold) continue;
                int sum[4] = {}, n[4] = {};
                for (const sample& s : dir[d].samples) {
                    sum[s.colour] += image[std::size_t(i + s.offset)][std::size_t(s.colour)];
                    n[s.colour]++;
                }
                // The centre photosite is among the samples of every direction, so n[own] is at
                // least 1.
                const double own_avg = double(sum[own]) / n[own];
                for (int c = 0; c < 4; ++c)
                    if (c != own && n[c]) {
                        diff[c] += double(sum[c]) / n[c] - own_avg;
                        // Counted per colour, because a direction's samples may lack one of the
                        // colours and must not dilute its mean.
                        count[c]++;
                    }
            }
            auto& p = image[std::size_t(i)];
            // The mean difference is added to the measured sample: with an own value of 500 and
            // directions differing by +100 and +60, the result is 580.
            for (int c = 0; c < colors && c < 4; ++c)
                if (c != own && count[c]) p[std::size_t(c)] = clip16(int(std::lround(p[std::size_t(own)] + diff[c] / count[c])));
        }
}

// Works in three passes: green at red and blue photosites, then the two passes for red and blue.
// Both later passes read the greens written by the first, so it must be complete before they
// start. Patterns other than plain Bayer go to VNG, since the offsets and 2 - f below assume that
// layout.
void raw_decoder::ppg_interpolate() {
    if (!bayer_like()) {
        vng_interpolate();
        return;
    }
    if (verbose) std::fprintf(stderr, "PPG interpolation...\n");
    // The green pass reaches three photosites out along each axis, so it starts at row and column
    // 3; the later passes take the greens of the outer frame from here.
    border_interpolate(3);
    const int h = height, w = width;
    auto px = [&](std::ptrdiff_t i) -> std::array<std::uint16_t, 4>& { return image[std::size_t(i)]; };
    // Green at red and blue photosites, along the smoother of the two axes.
    for (int row = 3; row < h - 3; ++row)
        for (int col = 3; col < w - 3; ++col) {
            const int f = filter_color(row, col);
            if (f == 1) continue;
            const std::ptrdiff_t i = std::ptrdiff_t(row) * w + col;
            int best = 0, best_grad = INT32_MAX;
            // The step is 1 along the row and w along the column, so the same code measures both
            // axes. The row comes first and wins a tie.
            for (const std::ptrdiff_t s : {std::ptrdiff_t(1), std::ptrdiff_t(w)}) {
                const int x0 = px(i)[f], xm = px(i - 2 * s)[f], xp = px(i + 2 * s)[f];
                const int gm = px(i - s)[1], gp = px(i + s)[1], gm3 = px(i - 3 * s)[1], gp3 = px(i + 3 * s)[1];
                const int grad = 3 * (std::abs(xm - x0) + std::abs(x0 - xp) + std::abs(gm - gp)) +
                                 2 * (std::abs(gm3 - gm) + std::abs(gp - gp3));
                // The mean of the two greens plus a quarter of the colour's own curvature, limited
                // to the range of the two greens. With greens 100 and 120, centre 220 and 180 two
                // steps away on both sides, the formula gives 520 / 4 = 130 and the limit brings
                // it to 120.
                const int est = std::clamp((2 * (gm + gp) + 2 * x0 - xm - xp) / 4, std::min(gm, gp), std::max(gm, gp));
                if (grad < best_grad) best_grad = grad, best = est;
            }
            px(i)[1] = clip16(best);
        }
    // Red and blue at green photosites, from colour differences with the neighbours' greens.
    for (int row = 1; row < h - 1; ++row)
        for (int col = 1; col < w - 1; ++col) {
            if (filter_color(row, col) != 1) continue;
            const std::ptrdiff_t i = std::ptrdiff_t(row) * w + col;
            const int g = px(i)[1];
            const int ch = filter_color(row, col + 1), cv = filter_color(row + 1, col);
            // Colour minus green varies less than colour itself, so the differences are averaged.
            // With green 100 here and neighbours 40 and 60 above their greens, the result is 150.
            px(i)[std::size_t(ch)] = clip16(g + ((px(i - 1)[ch] - px(i - 1)[1]) + (px(i + 1)[ch] - px(i + 1)[1])) / 2);
            px(i)[std::size_t(cv)] = clip16(g + ((px(i - w)[cv] - px(i - w)[1]) + (px(i + w)[cv] - px(i + w)[1])) / 2);
        }
    // Blue at red and red at blue, from the smoother diagonal.
    for (int row = 2; row < h - 2; ++row)
        for (int col = 2; col < w - 2; ++col) {
            const int f = filter_color(row, col);
            if (f == 1) continue;
            const int o = 2 - f;
            const std::ptrdiff_t i = std::ptrdiff_t(row) * w + col;
            const int g = px(i)[1], x0 = px(i)[f];
            int grad[2], est[2];
            // Up-right and down-right; subtracting the same step gives the opposite corner.
            const std::ptrdiff_t diag[2] = {std::ptrdiff_t(1) - w, std::ptrdiff_t(1) + w};
            for (int k = 0; k < 2; ++k) {
                const std::ptrdiff_t d = diag[k];
                grad[k] = std::abs(px(i + d)[o] - px(i - d)[o]) + std::abs(px(i + 2 * d)[f] - x0) +
                          std::abs(x0 - px(i - 2 * d)[f]) + std::abs(px(i + d)[1] - g) + std::abs(g - px(i - d)[1]);
                est[k] = g + ((px(i + d)[o] - px(i + d)[1]) + (px(i - d)[o] - px(i - d)[1])) / 2;
            }
            // Equal gradients give no reason to prefer a diagonal, so the two estimates are
            // averaged.
            const int v = grad[0] < grad[1] ? est[0] : grad[1] < grad[0] ? est[1] : (est[0] + est[1]) / 2;
            px(i)[std::size_t(o)] = clip16(v);
        }
}

// Interpolates the picture twice, with greens taken along rows (index 0) and along columns (index
// 1), and picks per pixel the version whose CIELab neighbourhood is more uniform. It works in
// overlapping tiles to bound the working memory. Each stage reads one pixel around its target, so
// each covers one pixel less on every side than the stage before.
void raw_decoder::ahd_interpolate() {
    if (!bayer_like()) {
        vng_interpolate();
        return;
    }
    if (verbose) std::fprintf(stderr, "AHD interpolation...\n");
    constexpr int ts = 256;
    std::vector<float> cbrt_table(0x10000);
    for (int i = 0; i < 0x10000; ++i) {
        const double r = i / 65535.0;
        // The CIELab transfer curve: a cube root with a straight segment near black, tabulated for
        // 16-bit input.
        cbrt_table[std::size_t(i)] = float(r > 0.008856 ? std::cbrt(r) : 7.787 * r + 16 / 116.0);
    }
    float xyz_cam[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += xyz_rgb[i][k] * camera_to_rgb[k][j];
            xyz_cam[i][j] = float(v / d65_white[i]);
        }
    // The first tile starts at 2 and loses three more pixels to the stages, so the tiles deliver
    // rows and columns from 5 on, and up to 5 short of the far edge.
    border_interpolate(5);
    const int h = height, w = width;
    // One working block: two RGB tiles, two CIELab tiles and two homogeneity maps.
    std::vector<std::uint16_t> rgb_block(checked_count(6 * std::int64_t(ts) * ts, 2, "ahd_interpolate()"));
    std::vector<std::int16_t> lab_block(checked_count(6 * std::int64_t(ts) * ts, 2, "ahd_interpolate()"));
    std::vector<std::uint8_t> homo_block(checked_count(2 * std::int64_t(ts) * ts, 1, "ahd_interpolate()"));
    auto* rgb = reinterpret_cast<std::uint16_t(*)[ts][ts][3]>(rgb_block.data());
    auto* lab = reinterpret_cast<std::int16_t(*)[ts][ts][3]>(lab_block.data());
    auto* homo = reinterpret_cast<std::uint8_t(*)[ts][ts]>(homo_block.data());
    // Lightness and the two colour axes are stored in steps of 1/64 to keep fractions in 16 bits:
    // white, with lightness 100, is stored as 6400.
    auto cielab = [&](const std::uint16_t in[3], std::int16_t out[3]) {
        float xyz[3];
        for (int i = 0; i < 3; ++i) {
            const float v = 0.5f + xyz_cam[i][0] * in[0] + xyz_cam[i][1] * in[1] + xyz_cam[i][2] * in[2];
            xyz[i] = cbrt_table[std::size_t(std::clamp(v, 0.0f, 65535.0f))];
        }
        out[0] = std::int16_t(std::clamp(64 * (116 * xyz[1] - 16), -32768.0f, 32767.0f));
        out[1] = std::int16_t(std::clamp(64 * 500 * (xyz[0] - xyz[1]), -32768.0f, 32767.0f));
        out[2] = std::int16_t(std::clamp(64 * 200 * (xyz[1] - xyz[2]), -32768.0f, 32767.0f));
    };
    // Tiles overlap by 6 because each loses 3 pixels at either end. The tile from row 2 writes
    // rows 5 to 254, and the next, from 252, continues at 255.
    for (int top = 2; top < h - 5; top += ts - 6)
        for (int left = 2; left < w - 5; left += ts - 6) {
            const int rowlim = std::min(top + ts, h - 2), collim = std::min(left + ts, w - 2);
            // Green in both directions, Hamilton-Adams style, kept within its two neighbours.
            for (int row = top; row < rowlim; ++row)
                for (int col = left; col < collim; ++col) {
                    const std::size_t i = std::size_t(row) * w + col;
                    const int f = filter_color(row, col);
                    for (int d = 0; d < 2; ++d) {
                        std::uint16_t* out = rgb[d][row - top][col - left];
                        // The photosite's own sample must be in both versions, since the next
                        // stage reads its neighbours from the tile and not from the image.
                        for (int c = 0; c < 3; ++c) out[c] = image[i][std::size_t(c)];
                        if (f == 1) continue;
                        const std::size_t s = d ? std::size_t(w) : 1;
                        const int x0 = image[i][std::size_t(f)], xm = image[i - 2 * s][std::size_t(f)],
                                  xp = image[i + 2 * s][std::size_t(f)];
                        const int gm = image[i - s][1], gp = image[i + s][1];
                        out[1] = clip16(std::clamp((2 * (gm + gp) + 2 * x0 - xm - xp) / 4, std::min(gm, gp), std::max(gm, gp)));
                    }
                }
            // Red and blue from colour differences in each direction's own greens, then CIELab.
            for (int row = top + 1; row < rowlim - 1; ++row)
                for (int col = left + 1; col < collim - 1; ++col) {
                    const int f = filter_color(row, col);
                    const int r = row - top, c = col - left;
                    for (int d = 0; d < 2; ++d) {
                        auto& t = rgb[d];
                        std::uint16_t* p = t[r][c];
                        const int g = p[1];
                        if (f == 1) {
                            const int ch = filter_color(row, col + 1), cv = filter_color(row + 1, col);
                            p[ch] = clip16(g + ((t[r][c - 1][ch] - t[r][c - 1][1]) + (t[r][c + 1][ch] - t[r][c + 1][1])) / 2);
                            p[cv] = clip16(g + ((t[r - 1][c][cv] - t[r - 1][c][1]) + (t[r + 1][c][cv] - t[r + 1][c][1])) / 2);
                        } else {
                            const int o = 2 - f;
                            // The four diagonal neighbours have measured samples of the opposite
                            // colour. Their greens come from the same direction's version, which
                            // keeps the two candidates independent.
                            const int sum = (t[r - 1][c - 1][o] - t[r - 1][c - 1][1]) + (t[r - 1][c + 1][o] - t[r - 1][c + 1][1]) +
                                            (t[r + 1][c - 1][o] - t[r + 1][c - 1][1]) + (t[r + 1][c + 1][o] - t[r + 1][c + 1][1]);
                            p[o] = clip16(g + sum / 4);
                        }
                        cielab(p, lab[d][r][c]);
                    }
                }
            // Homogeneity: neighbours whose lightness and colour stay within the smaller of the
            // two directions' local variations.
            static const int nb[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
            for (int row = top + 2; row < rowlim - 2; ++row)
                for (int col = left + 2; col < collim - 2; ++col) {
                    const int r = row - top, c = col - left;
                    long long ldiff[2][4], abdiff[2][4];
                    for (int d = 0; d < 2; ++d) {
                        const std::int16_t* p = lab[d][r][c];
                        for (int k = 0; k < 4; ++k) {
                            const std::int16_t* q = lab[d][r + nb[k][0]][c + nb[k][1]];
                            ldiff[d][k] = std::llabs(p[0] - q[0]);
                            const long long da = p[1] - q[1], db = p[2] - q[2];
                            // Squared distance, compared only with other squares, so no root is
                            // needed. The 64-bit type holds the square of any difference of two
                            // 16-bit values.
                            abdiff[d][k] = da * da + db * db;
                        }
                    }
                    // Each version is judged along its own axis. Horizontal differences of 10 and
                    // 30 and vertical ones of 12 and 18 give min(30, 18) = 18.
                    const long long leps = std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
                    const long long abeps =
                        std::min(std::max(abdiff[0][0], abdiff[0][1]), std::max(abdiff[1][2], abdiff[1][3]));
                    for (int d = 0; d < 2; ++d) {
                        int n = 0;
                        for (int k = 0; k < 4; ++k) n += ldiff[d][k] <= leps && abdiff[d][k] <= abeps;
                        homo[d][r][c] = std::uint8_t(n);
                    }
                }
            // Each pixel takes the more homogeneous direction, or the mean of both on a tie.
            for (int row = top + 3; row < rowlim - 3; ++row)
                for (int col = left + 3; col < collim - 3; ++col) {
                    const int r = row - top, c = col - left;
                    int hm[2] = {};
                    for (int d = 0; d < 2; ++d)
                        for (int y = r - 1; y <= r + 1; ++y)
                            for (int x = c - 1; x <= c + 1; ++x) hm[d] += homo[d][y][x];
                    // The image is overwritten while later tiles still read from it. That works
                    // because both versions hold the photosite's own sample unchanged, so it is
                    // written back as it was, and the green stage takes its neighbours only
                    // through their own channels.
                    auto& out = image[std::size_t(row) * w + col];
                    if (hm[0] != hm[1]) {
                        const int d = hm[1] > hm[0];
                        for (int k = 0; k < 3; ++k) out[std::size_t(k)] = rgb[d][r][c][k];
                    } else {
                        for (int k = 0; k < 3; ++k) out[std::size_t(k)] = std::uint16_t((rgb[0][r][c][k] + rgb[1][r][c][k]) >> 1);
                    }
                }
        }
}

}  // namespace raw
