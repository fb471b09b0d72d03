// White balance and colour scaling: the channel multipliers (caller's, measured or recorded), the
// black level and saturation, the colour-temperature report, lateral chromatic aberration, and the
// camera matrix arithmetic shared with the parsers and the colour tables.
//
// Every division has a guard: levels that leave no range, multipliers that are zero or not
// finite, matrix rows that sum to zero and singular matrices all fall back to a defined value,
// and every float is clamped before it becomes an integer.
#include "raw/decoder.h"

#include "framework/told_once.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raw {

namespace {

// linear sRGB (D65) to XYZ
constexpr double xyz_rgb[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};

std::uint16_t clip16(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return std::uint16_t(v);
}

}  // namespace

void raw_decoder::scale_colors() {
    if (user_multipliers[0]) std::memcpy(applied_multipliers, user_multipliers, sizeof applied_multipliers);
    const bool measure = use_auto_wb || (use_camera_wb && camera_multipliers[0] == -1);
    if (measure) {
        double dsum[8] = {};
        const unsigned bottom = unsigned(std::min<std::uint64_t>(std::uint64_t(grey_box[1]) + grey_box[3], height));
        const unsigned right = unsigned(std::min<std::uint64_t>(std::uint64_t(grey_box[0]) + grey_box[2], width));
        for (unsigned row = grey_box[1]; row < bottom; row += 8)
            for (unsigned col = grey_box[0]; col < right; col += 8) {
                unsigned sum[8] = {};
                bool skip = false;
                for (unsigned y = row; y < row + 8 && y < bottom && !skip; ++y)
                    for (unsigned x = col; x < col + 8 && x < right && !skip; ++x)
                        for (int c = 0; c < 4; ++c) {
                            unsigned value;
                            int colour = c;
                            if (filters) {
                                if (c) break;
                                colour = filter_color(int(y), int(x));
                                value = image[std::size_t(y >> shrink) * shrunk_width + (x >> shrink)][std::size_t(colour)];
                            } else {
                                value = image[std::size_t(y) * shrunk_width + x][std::size_t(c)];
                            }
                            if (value > maximum - 25) {
                                skip = true;
                                break;
                            }
                            const unsigned v = value > black ? value - black : 0;
                            sum[colour] += v;
                            sum[colour + 4]++;
                        }
                if (skip) continue;
                for (int c = 0; c < 8; ++c) dsum[c] += sum[c];
            }
        for (int c = 0; c < 4; ++c)
            if (dsum[c]) applied_multipliers[c] = float(dsum[c + 4] / dsum[c]);
    }
    if (use_camera_wb && camera_multipliers[0] != -1) {
        unsigned sum[8] = {};
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                const int c = filter_color(row, col) & 3;
                const int v = int(white[row][col]) - int(black);
                if (v > 0) sum[c] += unsigned(v);
                sum[c + 4]++;
            }
        if (sum[0] && sum[1] && sum[2] && sum[3]) {
            for (int c = 0; c < 4; ++c) applied_multipliers[c] = float(sum[c + 4]) / float(sum[c]);
        } else if (camera_multipliers[0] && camera_multipliers[2]) {
            std::memcpy(applied_multipliers, camera_multipliers, sizeof applied_multipliers);
        } else {
            kiv::tell_about_file(input_path, "Cannot use camera white balance.");
        }
    }
    if (applied_multipliers[3] == 0) applied_multipliers[3] = colors < 4 ? applied_multipliers[1] : 1;
    // A multiplier that is zero, negative or not finite would make every later division fail:
    // such a channel is left unscaled relative to the others.
    for (float& m : applied_multipliers)
        if (!(m > 0) || !std::isfinite(m)) m = 1;
    const unsigned dark = black, sat = maximum;
    if (threshold) wavelet_denoise();
    // Levels that leave no range (a saturation at or below the black level) cannot scale anything:
    // the black level is dropped and, without a saturation, the full 16-bit range is assumed.
    if (maximum <= black) {
        kiv::tell_about_file_formatted(input_path, "saturation %u is not above black level %u; black level ignored", maximum, black);
        black = 0;
        if (!maximum) maximum = 0xffff;
    }
    maximum -= black;
    float dmin = applied_multipliers[0], dmax = applied_multipliers[0];
    for (float m : applied_multipliers) dmin = std::min(dmin, m), dmax = std::max(dmax, m);
    if (!highlight) dmax = dmin;
    float scale_factors[4];
    for (int c = 0; c < 4; ++c) {
        applied_multipliers[c] /= dmax;
        scale_factors[c] = applied_multipliers[c] * 65535.0f / float(maximum);
    }
    if (verbose) {
        std::fprintf(stderr, "Scaling with darkness %u, saturation %u, and\nmultipliers", dark, sat);
        for (float m : applied_multipliers) std::fprintf(stderr, " %f", double(m));
        std::fputc('\n', stderr);
    }
    for (auto& p : image)
        for (int c = 0; c < 4; ++c) {
            const unsigned v = p[std::size_t(c)];
            if (!v) continue;
            const double scaled = (double(int(v) - int(black))) * double(scale_factors[c]);
            p[std::size_t(c)] = clip16(scaled);
        }
    {
        const float r = 1 / scale_factors[0], g = 1 / scale_factors[1], b = 1 / scale_factors[2];
        const float cb = 0.5f * b - (0.3312f * g + 0.1687f * r);
        const float cr = 0.5f * r - 0.4183f * g - 0.0816f * b;
        const float t = estimate_color_temperature(cb, cr);
        if (request.colour_temperature) *request.colour_temperature = double(t);
    }
    if ((aber[0] != 1 || aber[2] != 1) && colors == 3) {
        if (verbose) std::fprintf(stderr, "Correcting chromatic aberration...\n");
        const std::size_t size = checked_count(std::int64_t(shrunk_height) * shrunk_width, 2, "scale_colors()");
        std::vector<std::uint16_t> plane(size);
        for (int c = 0; c < 4; c += 2) {
            if (aber[c] == 1) continue;
            for (std::size_t i = 0; i < size; ++i) plane[i] = image[i][std::size_t(c)];
            for (int row = 0; row < shrunk_height; ++row) {
                const double r = shrunk_height * 0.5 + (row - shrunk_height * 0.5) * aber[c];
                // A position before the first row or past the last pair of rows stays as it is.
                if (!(r >= 0) || !std::isfinite(r) || r > double(shrunk_height) - 2) continue;
                const unsigned ur = unsigned(r);
                if (ur + 2 > shrunk_height) continue;
                const double fr = r - ur;
                for (int col = 0; col < shrunk_width; ++col) {
                    const double cc = shrunk_width * 0.5 + (col - shrunk_width * 0.5) * aber[c];
                    if (!(cc >= 0) || !std::isfinite(cc) || cc > double(shrunk_width) - 2) continue;
                    const unsigned uc = unsigned(cc);
                    if (uc + 2 > shrunk_width) continue;
                    const double fc = cc - uc;
                    const std::uint16_t* p = &plane[std::size_t(ur) * shrunk_width + uc];
                    const double v = (p[0] * (1 - fc) + p[1] * fc) * (1 - fr) +
                                     (p[shrunk_width] * (1 - fc) + p[shrunk_width + 1] * fc) * fr;
                    image[std::size_t(row) * shrunk_width + col][std::size_t(c)] = clip16(v);
                }
            }
        }
    }
}

bool raw_decoder::pseudoinverse(const double (*in)[3], double (*out)[3], int size) {
    double work[3][6];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 6; ++j) work[i][j] = j == i + 3;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < size; ++k) work[i][j] += in[k][i] * in[k][j];
    }
    for (int i = 0; i < 3; ++i) {
        const double num = work[i][i];
        // Elimination without pivoting: a vanishing diagonal means AtA has no inverse.
        if (!(std::fabs(num) > 1e-12) || !std::isfinite(num)) return false;
        for (int j = 0; j < 6; ++j) work[i][j] /= num;
        for (int k = 0; k < 3; ++k) {
            if (k == i) continue;
            const double f = work[k][i];
            for (int j = 0; j < 6; ++j) work[k][j] -= work[i][j] * f;
        }
    }
    double result[4][3];
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < 3; ++j) {
            result[i][j] = 0;
            for (int k = 0; k < 3; ++k) result[i][j] += work[j][k + 3] * in[i][k];
            if (!std::isfinite(result[i][j])) return false;
        }
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = result[i][j];
    return true;
}

void raw_decoder::cam_xyz_coeff(const double cam_xyz[4][3]) {
    const int n = std::clamp(colors, 1, 4);
    double cam_rgb[4][3] = {}, inverse[4][3];
    float multipliers[4] = {applied_multipliers[0], applied_multipliers[1], applied_multipliers[2],
                            applied_multipliers[3]};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) cam_rgb[i][j] += cam_xyz[i][k] * xyz_rgb[k][j];
    for (int i = 0; i < n; ++i) {
        const double sum = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
        // A row without a response to white cannot be normalised: it is kept as it is, with a
        // neutral daylight multiplier.
        const double size = std::fabs(cam_rgb[i][0]) + std::fabs(cam_rgb[i][1]) + std::fabs(cam_rgb[i][2]);
        if (!(std::fabs(sum) > 1e-3 * size) || !std::isfinite(sum)) {
            multipliers[i] = 1;
            continue;
        }
        for (int j = 0; j < 3; ++j) cam_rgb[i][j] /= sum;
        multipliers[i] = float(1 / sum);
    }
    if (!pseudoinverse(cam_rgb, inverse, n)) {
        colour_note = "the camera matrix has no inverse; camera colours kept";
        return;
    }
    std::memcpy(applied_multipliers, multipliers, sizeof multipliers);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) camera_to_rgb[i][j] = j < n ? float(inverse[j][i]) : 0.0f;
    raw_color = 0;
}

}  // namespace raw
