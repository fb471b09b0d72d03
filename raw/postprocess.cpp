// The optional image steps of a full decode (dark frame, wavelet denoising, median filter,
// highlight blending and rebuilding) and the gamma-curve builder of the output stages.
//
// Small pictures: every neighbourhood is either kept inside the planes by the loop bounds or
// mirrored back into them, so pictures one to three pixels wide or a single row tall never read
// outside their buffers.
#include "raw/decoder.h"
#include "framework/file_system.h"
#include "framework/told_once.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace raw {

namespace {

// Truncates; a caller that wants rounding adds 0.5 itself. Not-a-number fails the first test and
// becomes 0 before it can reach the cast.
std::uint16_t clip16(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return std::uint16_t(v);
}

// Mirrors an index into 0..size-1 about both ends, as often as needed.
int mirror(int i, int size) {
    // A single element would make the period 0 and the remainder below undefined.
    if (size <= 1) return 0;
    // The end elements are not repeated: with size 4 the period is 6, index -1 becomes 5 and then
    // 1, and index 4 becomes 2.
    const int period = 2 * (size - 1);
    i %= period;
    if (i < 0) i += period;
    return i < size ? i : period - i;
}

}  // namespace

// Takes a binary PGM dark frame of the picture's size from the photosites. The header is checked
// in full before a pixel is touched, so a rejected file leaves picture and black level as they
// were.
void raw_decoder::subtract(const char* path) {
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once();
        return;
    }
    bool error = std::fgetc(f) != 'P' || std::fgetc(f) != '5';
    unsigned number[3] = {};
    int count = 0;
    bool in_number = false;
    // A number ends at white space or a comment. The loop stops right after the separator behind
    // the third number, which is where the pixel data begins, so nothing more may be read here.
    while (!error && count < 3) {
        const int c = std::fgetc(f);
        if (c == EOF) break;
        if (c == '#') {
            int d;
            while ((d = std::fgetc(f)) != EOF && d != '\n') {
            }
            if (in_number) in_number = false, ++count;
            continue;
        }
        if (std::isdigit(c)) {
            // A value that passes this test grows to at most 1,000,000,009 with one more digit,
            // which still fits 32 bits.
            if (number[count] > 100000000) error = true;  // no real size is that long
            number[count] = number[count] * 10 + unsigned(c - '0');
            in_number = true;
        } else if (std::isspace(c)) {
            if (in_number) in_number = false, ++count;
        } else if (in_number) {
            error = true;
        }
    }
    if (error || count < 3) {
        std::fprintf(stderr, "%s is not a valid PGM file!\n", path);
        std::fclose(f);
        return;
    }
    // A maximum of 65535 means two bytes per sample, which the line buffer and the loop below rely
    // on.
    if (number[0] != width || number[1] != height || number[2] != 65535) {
        std::fprintf(stderr, "%s has the wrong dimensions!\n", path);
        std::fclose(f);
        return;
    }
    std::vector<std::uint8_t> line(checked_count(std::int64_t(width) * 2, 1, "subtract()"), 0);
    for (int row = 0; row < height; ++row) {
        // A file that ends early leaves the previous row's values in the buffer.
        const std::size_t got = std::fread(line.data(), 1, line.size(), f);
        (void)got;
        for (int col = 0; col < width; ++col) {
            // PGM stores the high byte first, whatever the machine's order.
            const unsigned dark = unsigned(line[std::size_t(col) * 2]) << 8 | line[std::size_t(col) * 2 + 1];
            std::uint16_t& v = photosite(row, col);
            v = std::uint16_t(v > dark ? v - dark : 0);
        }
    }
    std::fclose(f);
    // The dark frame already contains the black level, so it must not be subtracted again later.
    black = 0;
}

// Weights 1, 2, 1 at distance scale. They sum to 4, so a flat line of 10 gives 40 and the caller
// multiplies by 0.25. A stride of 1 walks a row, a stride of the plane width a column; out is
// written contiguously and must not overlap base.
void raw_decoder::hat_transform(float* out, const float* base, int stride, int size, int scale) {
    for (int i = 0; i < size; ++i)
        out[i] = 2 * base[std::size_t(stride) * std::size_t(i)] +
                 base[std::size_t(stride) * std::size_t(mirror(i - scale, size))] +
                 base[std::size_t(stride) * std::size_t(mirror(i + scale, size))];
}

// Each plane is split into five detail layers and a smooth rest. Small details are removed from
// the layers, and the sum of layers and rest goes back into the image. A second pass then evens
// out the two greens of a mosaic picture.
void raw_decoder::wavelet_denoise() {
    static const float noise[5] = {0.8002f, 0.2735f, 0.1202f, 0.0585f, 0.0291f};
    if (verbose) std::fprintf(stderr, "Wavelet denoising...\n");
    int scale = 0;
    while (maximum << scale < 0x10000 && scale < 16) ++scale;
    // The loop stops one shift too far. For a maximum of 4095 it ends at 5, and 4 is used: 4095 <<
    // 4 is 65520, the largest that stays below 65536. Black moves along, and the samples are
    // shifted as they are loaded.
    if (scale) --scale;
    maximum <<= scale;
    black <<= scale;
    const std::int64_t size = std::int64_t(shrunk_height) * shrunk_width;
    if (size >= 0x15550000) out_of_memory("wavelet_denoise()");
    const int h = shrunk_height, w = shrunk_width;
    // Three planes, plus a line buffer whose h + w elements hold either a row or a column.
    std::vector<float> buffer(checked_count(3 * size + h + w, 4, "wavelet_denoise()"));
    float* cur = buffer.data();
    float* low = cur + size;
    float* acc = low + size;
    float* temp = acc + size;
    // In a three-colour mosaic the second green sits in channel 3 and is treated as a plane of its
    // own.
    const int planes = colors == 3 && filters ? 4 : colors;
    for (int c = 0; c < planes && c < 4; ++c) {
        for (std::int64_t i = 0; i < size; ++i) {
            // The square root makes photon noise about equally strong in dark and bright areas, so
            // one threshold suits both. The factor 256 is undone after squaring by the division by
            // 0x10000.
            cur[i] = 256 * std::sqrt(float(std::uint32_t(image[std::size_t(i)][std::size_t(c)]) << scale));
            acc[i] = 0;
        }
        for (int lev = 0; lev < 5; ++lev) {
            const int dist = 1 << lev;
            for (int row = 0; row < h; ++row) {
                // Rows are smoothed from cur into low, then columns within low. The result passes
                // through temp because a column must be read whole before its first element is
                // overwritten.
                hat_transform(temp, cur + std::size_t(row) * w, 1, w, dist);
                for (int col = 0; col < w; ++col) low[std::size_t(row) * w + col] = temp[col] * 0.25f;
            }
            for (int col = 0; col < w; ++col) {
                hat_transform(temp, low + col, w, h, dist);
                for (int row = 0; row < h; ++row) low[std::size_t(row) * w + col] = temp[row] * 0.25f;
            }
            const float thold = threshold * noise[lev];
            for (std::int64_t i = 0; i < size; ++i) {
                // The detail lost by smoothing is pulled towards zero by thold: with a threshold
                // of 5, 12 becomes 7, -9 becomes -4 and -3 vanishes.
                float d = cur[i] - low[i];
                if (d < -thold)
                    d += thold;
                else if (d > thold)
                    d -= thold;
                else
                    d = 0;
                acc[i] += d;
            }
            // The smoothed plane is the input of the next level, at twice the distance. Only the
            // pointers change places.
            std::swap(cur, low);
        }
        for (std::int64_t i = 0; i < size; ++i) {
            // After the last swap cur holds the smooth rest. With a threshold of 0 the layers and
            // the rest would add up to the loaded values again, apart from float rounding.
            const float v = acc[i] + cur[i];
            image[std::size_t(i)][std::size_t(c)] = clip16(double(v) * v / 0x10000);
        }
    }
    if (filters && colors == 3) {
        // Pull the two greens together: each green photosite is compared with the greens of the
        // other kind on its diagonals, using the values from before this pass.
        const int g1 = 1, g3 = 3;
        const float mul[2] = {applied_multipliers[1], applied_multipliers[3]};
        // Both multipliers serve as divisors for the ratio below.
        if (!(mul[0] > 0) || !(mul[1] > 0)) return;
        image_pixels before(checked_count(std::int64_t(image.size()), 8, "wavelet_denoise()"));
        before = image;
        // This pass works on plain square roots, not on 256 times the root, so 512 amounts to half
        // the threshold of the first pass.
        const float thold = threshold / 512;
        auto value = [&](int row, int col) -> int {
            // On a shrunken picture several photosites share one image element, hence the shifts;
            // the filter colour selects the channel.
            return before[std::size_t(row >> shrink) * shrunk_width + (col >> shrink)][std::size_t(filter_color(row, col))];
        };
        for (int row = 1; row + 1 < height; ++row)
            for (int col = 1; col + 1 < width; ++col) {
                const int fc = filter_color(row, col);
                if (fc != g1 && fc != g3) continue;
                const int other = fc == g1 ? g3 : g1;
                // All four diagonals must be the other green, so patterns or places without that
                // layout are left alone.
                if (filter_color(row - 1, col - 1) != other || filter_color(row - 1, col + 1) != other ||
                    filter_color(row + 1, col - 1) != other || filter_color(row + 1, col + 1) != other)
                    continue;
                // Brings the neighbours to the scale of this green, since balanced greens satisfy
                // own * own multiplier = other * other multiplier.
                const float ratio = fc == g1 ? mul[1] / mul[0] : mul[0] / mul[1];
                const int own = value(row, col);
                // Half the neighbours' mean and half the own value, both taken above black. With
                // black 100, ratio 1, four neighbours of 300 and an own value of 260 this gives
                // 100 + 80 + 100 = 280.
                float est = (float(value(row - 1, col - 1) + value(row - 1, col + 1) + value(row + 1, col - 1) +
                                   value(row + 1, col + 1)) -
                             4.0f * float(black)) *
                                0.125f * ratio +
                            float(own - int(black)) * 0.5f + float(black);
                est = est > 0 ? std::sqrt(est) : 0;
                // A difference within the threshold is dropped and the estimate used; a larger one
                // is kept, less the threshold.
                float d = std::sqrt(float(own)) - est;
                if (d < -thold)
                    d += thold;
                else if (d > thold)
                    d -= thold;
                else
                    d = 0;
                photosite(row, col) = clip16(double(est + d) * (est + d) + 0.5);
            }
    }
}

// Filters channels 0 and 2 as differences from channel 1, which stays unchanged, so colour specks
// go while the detail carried by green remains. Channel 3 is used as scratch space and loses its
// contents. Pixels on the border are not filtered, and each pass starts from the result of the one
// before.
void raw_decoder::median_filter() {
    const int h = height, w = width;
    for (int pass = 1; pass <= median_passes; ++pass) {
        if (verbose) std::fprintf(stderr, "Median filter pass %d...\n", pass);
        for (int c = 0; c < 3; c += 2) {
            // The copy keeps the unfiltered values, so results written to channel c do not
            // influence the neighbours still to come.
            for (auto& p : image) p[3] = p[std::size_t(c)];
            for (int row = 1; row + 1 < h; ++row)
                for (int col = 1; col + 1 < w; ++col) {
                    int v[9], k = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const auto& q = image[std::size_t(row + dy) * w + std::size_t(col + dx)];
                            v[k++] = int(q[3]) - int(q[1]);
                        }
                    // Only the fifth smallest of the nine has to be in place. If eight differences
                    // are 10 and one is 500, the median is 10 and the pixel becomes green plus 10.
                    std::nth_element(v, v + 4, v + 9);
                    auto& p = image[std::size_t(row) * w + std::size_t(col)];
                    p[std::size_t(c)] = clip16(double(v[4]) + p[1]);
                }
        }
    }
}

// Keeps the brightness of an overexposed pixel but reduces its colour strength to that of the same
// pixel clipped at the lowest saturation level.
void raw_decoder::blend_highlights() {
    // The first row adds up the channels as brightness, the others form colour differences that
    // are 0 for grey.
    static const float trans[2][4][4] = {
        {{1, 1, 1}, {1.7320508f, -1.7320508f, 0}, {-1, -1, 2}},
        {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};
    // Multiplied by the matrix above, this gives the identity times the number of colours, hence
    // the division by colors at the end.
    static const float itrans[2][4][4] = {
        {{1, 0.8660254f, -0.5f}, {1, -0.8660254f, -0.5f}, {1, 0, 1}},
        {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};
    if (colors != 3 && colors != 4) return;
    if (verbose) std::fprintf(stderr, "Blending highlights...\n");
    const int k = colors - 3;
    int clip = INT32_MAX;
    for (int c = 0; c < colors; ++c) {
        // The channel with the smallest multiplier sets the limit: for 1.0, 0.5 and 0.75 it is
        // 32767. Both bounds keep the product within int before the conversion.
        const double m = 65535.0 * std::clamp(double(applied_multipliers[c]), 0.0, 1e6);
        clip = std::min(clip, int(std::min(m, 2147483647.0)));
    }
    for (auto& p : image) {
        bool over = false;
        for (int c = 0; c < colors; ++c) over |= p[std::size_t(c)] > clip;
        if (!over) continue;
        float cam[2][4], lab[2][4], sum[2];
        for (int c = 0; c < colors; ++c) {
            // Set 0 is the pixel as it stands, set 1 the pixel cut at clip; the two go through the
            // same transform.
            cam[0][c] = p[std::size_t(c)];
            cam[1][c] = float(std::min<int>(cam[0][c], clip));
        }
        for (int i = 0; i < 2; ++i) {
            for (int c = 0; c < colors; ++c) {
                lab[i][c] = 0;
                for (int j = 0; j < colors; ++j) lab[i][c] += trans[k][c][j] * cam[i][j];
            }
            sum[i] = 0;
            for (int c = 1; c < colors; ++c) sum[i] += lab[i][c] * lab[i][c];
        }
        // Without unclipped chroma there is nothing to scale: the chroma stays as it is.
        const float chratio = sum[0] > 0 ? std::sqrt(sum[1] / sum[0]) : 1.0f;
        // Index 0, the brightness, is left out. With a clip of 1000, the pixel (1000, 1000, 1300)
        // is grey once clipped, so its colour drops to 0 and all three channels become 1100.
        for (int c = 1; c < colors; ++c) lab[0][c] *= chratio;
        for (int c = 0; c < colors; ++c) {
            float v = 0;
            for (int j = 0; j < colors; ++j) v += itrans[k][c][j] * lab[0][j];
            p[std::size_t(c)] = clip16(v / colors);
        }
    }
}

// Rebuilds clipped channels from the one with the largest multiplier. Blocks where both are usable
// give a ratio between them, the ratios spread into the neighbouring blocks, and clipped values
// are then raised to the key channel times the ratio.
void raw_decoder::recover_highlights() {
    if (verbose) std::fprintf(stderr, "Rebuilding highlights...\n");
    // Modes past 9 would only add spreading rounds that change nothing.
    const float grow = std::pow(2.0f, float(4 - std::clamp(highlight, 3, 9)));
    const int n = std::clamp(colors, 1, 4);
    float hsat[4];
    int kc = 0;
    for (int c = 0; c < n; ++c) {
        hsat[c] = 32000 * applied_multipliers[c];
        // On equal multipliers the first channel stays the key.
        if (applied_multipliers[kc] < applied_multipliers[c]) kc = c;
    }
    const int size = shrink ? 2 : 4;
    // The division drops a remainder, so rows and columns beyond the last full block are not
    // changed.
    const int high = height / size, wide = width / size;
    if (!high || !wide) return;
    std::vector<float> map(checked_count(std::int64_t(high) * wide, 4, "recover_highlights()"));
    static const signed char dir[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    auto at = [&](int row, int col) -> std::array<std::uint16_t, 4>& { return image[std::size_t(row) * width + col]; };
    for (int c = 0; c < n; ++c) {
        if (c == kc) continue;
        // A channel without a usable saturation has no clipped values to rebuild.
        if (!(hsat[c] >= 1)) continue;
        std::fill(map.begin(), map.end(), 0.0f);
        for (int mrow = 0; mrow < high; ++mrow)
            for (int mcol = 0; mcol < wide; ++mcol) {
                float sum = 0, wgt = 0;
                int count = 0;
                for (int row = mrow * size; row < (mrow + 1) * size; ++row)
                    for (int col = mcol * size; col < (mcol + 1) * size; ++col) {
                        const auto& p = at(row, col);
                        // Accepts values from hsat up to just under twice hsat, beside a bright
                        // key channel. A block gets a ratio only if every one of its pixels
                        // qualifies; otherwise it stays 0, meaning unknown.
                        if (int(p[std::size_t(c)] / hsat[c]) == 1 && p[std::size_t(kc)] > 24000) {
                            sum += p[std::size_t(c)];
                            wgt += p[std::size_t(kc)];
                            ++count;
                        }
                    }
                if (count == size * size && wgt > 0) map[std::size_t(mrow) * wide + mcol] = sum / wgt;
            }
        // A smaller grow means more rounds: 16 for mode 3, 32 for mode 4, up to 1024 for mode 9.
        for (int spread = int(32 / grow); spread--;) {
            bool changed = false;
            for (int mrow = 0; mrow < high; ++mrow)
                for (int mcol = 0; mcol < wide; ++mcol) {
                    if (map[std::size_t(mrow) * wide + mcol]) continue;
                    float sum = 0;
                    int count = 0;
                    for (int d = 0; d < 8; ++d) {
                        const int y = mrow + dir[d][0], x = mcol + dir[d][1];
                        if (y < 0 || y >= high || x < 0 || x >= wide) continue;
                        const float v = map[std::size_t(y) * wide + x];
                        if (v > 0) {
                            // Odd directions share an edge with the block and count twice,
                            // diagonal ones once.
                            sum += (1 + (d & 1)) * v;
                            count += 1 + (d & 1);
                        }
                    }
                    if (count >= 3) {
                        // The grow terms pull the ratio towards 1: two edge neighbours of 0.5 with
                        // grow 1 give (2 + 1) / (4 + 1) = 0.6. The minus sign marks a value of
                        // this round, so the test for v > 0 ignores it until the round is over and
                        // the signs are turned.
                        map[std::size_t(mrow) * wide + mcol] = -(sum + grow) / (count + grow);
                        changed = true;
                    }
                }
            for (float& v : map)
                if (v < 0) v = -v;
            if (!changed) break;
        }
        // Blocks that no ratio reached use the key channel's value as it is.
        for (float& v : map)
            if (v == 0) v = 1;
        for (int mrow = 0; mrow < high; ++mrow)
            for (int mcol = 0; mcol < wide; ++mcol)
                for (int row = mrow * size; row < (mrow + 1) * size; ++row)
                    for (int col = mcol * size; col < (mcol + 1) * size; ++col) {
                        auto& p = at(row, col);
                        if (p[std::size_t(c)] / hsat[c] > 1) {
                            const double val = double(p[std::size_t(kc)]) * map[std::size_t(mrow) * wide + mcol];
                            // Values are raised, never lowered.
                            if (p[std::size_t(c)] < val) p[std::size_t(c)] = clip16(val);
                        }
                    }
    }
}

// Builds a curve that is a straight line near black and a power function above it, or a
// logarithmic one for power 0. Mode 0 stores the parameters in gamm and leaves the table alone;
// mode 2 fills the table with the curve, other modes with its inverse.
void raw_decoder::gamma_curve(double power, double toe, int mode, int imax) {
    double g[6] = {power, toe, 0, 0, 0, 0}, bnd[2] = {0, 0};
    // Sets the ends of the bisection: the bound at 1 goes to index 1 for a slope of at least 1,
    // otherwise to index 0, so the test in the loop works for both directions.
    bnd[g[1] >= 1] = 1;
    // A line can meet the power part smoothly only if slope and power lie on opposite sides of 1.
    // Otherwise g[2] to g[4] stay 0 and no linear part is used.
    if (g[1] && (g[1] - 1) * (g[0] - 1) <= 0) {
        for (int i = 0; i < 48; ++i) {
            g[2] = (bnd[0] + bnd[1]) / 2;
            if (g[0])
                bnd[(std::pow(g[2] / g[1], -g[0]) - 1) / g[0] - 1 / g[2] > -1] = g[2];
            else
                bnd[g[2] / std::exp(1 - 1 / g[2]) < g[1]] = g[2];
        }
        // g[2] is the output and g[3] the input where the two parts meet, and g[4] the offset that
        // makes the slopes agree. Power 0.45 with toe 4.5 gives about 0.081, 0.018 and 0.099.
        g[3] = g[2] / g[1];
        if (g[0]) g[4] = g[2] * (1 / g[0] - 1);
    }
    // The divisor is the area under the curve from 0 to 1. For a pure power of 0.5 it is 2/3, and
    // g[5] becomes 0.5, the power itself.
    if (g[0])
        g[5] = 1 / (g[1] * g[3] * g[3] / 2 - g[4] * (1 - g[3]) + (1 - std::pow(g[3], 1 + g[0])) * (1 + g[4]) / (1 + g[0])) - 1;
    else
        g[5] = 1 / (g[1] * g[3] * g[3] / 2 + 1 - g[2] - g[3] - g[2] * g[3] * (std::log(g[3]) - 1)) - 1;
    if (mode == 0) {
        std::copy(g, g + 6, gamm);
        return;
    }
    // A curve over no range saturates everywhere above zero.
    const double range = imax > 0 ? imax : 1;
    for (int i = 0; i < 0x10000; ++i) {
        // Entries at or above imax keep this value.
        curve[std::size_t(i)] = 0xffff;
        const double r = i / range;
        if (r >= 1) continue;
        double f;
        if (mode == 2)
            f = r < g[3] ? r * g[1] : g[0] ? std::pow(r, g[0]) * (1 + g[4]) - g[4] : std::log(r) * g[2] + 1;
        else
            f = r < g[2] ? r / g[1] : g[0] ? std::pow((r + g[4]) / (1 + g[4]), 1 / g[0]) : std::exp((r - 1) / g[2]);
        // With power 0.5 and toe 0, a quarter of the range gives 32768 in mode 2, and half of the
        // range gives 16384 in the inverse.
        curve[std::size_t(i)] = clip16(65536 * f);
    }
}

}  // namespace raw
