// The last colour and geometry steps of a full decode: the Fuji 45-degree turn, a camera profile
// through Little CMS, the conversion to the output colour space with the writer's histogram, the
// stretch of non-square photosites, and the black-body colour-temperature estimate.
#include "raw/decoder.h"
#include "framework/file_system.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace raw {

namespace {

// An output space as a matrix from linear sRGB. In all but XYZ each row sums to about 1, so equal
// channels stay equal.
struct output_space {
    const char* name;
    double matrix[3][3];
};

// Indexed by output_color - 1, so the order of the rows is part of the option's meaning.
constexpr output_space output_spaces[5] = {
    {"sRGB", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"Adobe RGB (1998)", {{0.715146, 0.284856, 0}, {0, 1, 0}, {0, 0.041166, 0.958839}}},
    {"WideGamut D65", {{0.593087, 0.40471, 0.002206}, {0.095413, 0.843149, 0.061439}, {0.011621, 0.069091, 0.919288}}},
    {"ProPhoto D65", {{0.529317, 0.330092, 0.140588}, {0.098368, 0.873465, 0.028169}, {0.016879, 0.117663, 0.865457}}},
    {"XYZ", {{0.412453, 0.35758, 0.180423}, {0.212671, 0.71516, 0.072169}, {0.019334, 0.119193, 0.950227}}},
};

// Converts to 16 bits with the fraction cut off. The negated test also sends NaN to 0, and both
// limits are needed because casting an out-of-range float is undefined.
std::uint16_t clip16f(float v) {
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    return std::uint16_t(v);
}

// Chroma of the black-body colour in steps of one kelvin: entry i belongs to 2000 + i, so the 8001
// entries cover 2000 to 10000. The search below relies on that mapping.
struct temperature_table {
    float cb[8001], cr[8001];
    temperature_table() {
        int i = 0;
        for (float t = 2000.0f; t < 10001 && i < 8001; t += 1.0f, ++i) {
            float rgb[3];
            raw_decoder::blackbody_rgb(t, rgb);
            cb[i] = 0.5f * rgb[2] - (0.1687f * rgb[0] + 0.3312f * rgb[1]);
            cr[i] = 0.5f * rgb[0] - 0.4183f * rgb[1] - 0.0816f * rgb[2];
        }
    }
};

void cms_error(cmsContext, cmsUInt32Number, const char*) { std::fputs("cms err", stdout); }

}  // namespace

// Approximates the colour of a black body at t kelvin, each channel clamped to 0..1. At 6500 the
// result is about (1, 0.999, 1). t must be positive because of the logarithm and the negative
// power.
void raw_decoder::blackbody_rgb(float t, float rgb[3]) {
    const float p = std::pow(t, -1.5f);
    rgb[0] = (56100000.0f * p + 148.0f) / 255.0f;
    rgb[1] = t > 6500 ? (35200000.0f * p + 184.0f) / 255.0f : (100.04f * std::log(t) - 623.6f) / 255.0f;
    rgb[2] = (194.18f * std::log(t) - 1448.6f) * 0.003921569f;
    for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] <= 0 ? 0.0f : rgb[c] >= 1 ? 1.0f : rgb[c];
}

// Returns the table temperature whose chroma is nearest by the sum of absolute differences. A NaN
// input fails every comparison and yields the starting value, 5000.
float raw_decoder::estimate_color_temperature(float cb, float cr) {
    // Built once per process; the initialisation of a function-local static is thread-safe, so
    // parallel decodes share one table.
    static const std::unique_ptr<const temperature_table> table = std::make_unique<temperature_table>();
    // The starting pair lies far outside the table, so for ordinary chroma the first entry already
    // replaces it.
    float best_cb = 15, best_cr = 15, result = 5000;
    for (int i = 0; i < 8001; ++i) {
        const float d = std::fabs(cr - table->cr[i]) + std::fabs(cb - table->cb[i]);
        const float dbest = std::fabs(cr - best_cr) + std::fabs(cb - best_cb);
        // Accepting equal distances lets the hotter of two equally near entries win.
        if (dbest >= d) {
            result = float(2000 + i);
            best_cb = table->cb[i], best_cr = table->cr[i];
        }
    }
    return result;
}

// Resamples the diagonally stored picture into an upright one, mixing four neighbours for each
// output pixel. A zero diagonal width means there is nothing to turn; it is zeroed at the end, so
// a second call does nothing.
void raw_decoder::fuji_rotate() {
    if (!fuji_diagonal_width) return;
    if (verbose) std::fprintf(stderr, "Rotating image 45 degrees...\n");
    // Brings the diagonal width to the scale of the picture in memory: 1001 becomes 1000 at full
    // size and 500 when shrink is 1.
    fuji_diagonal_width = std::uint16_t((fuji_diagonal_width - 1 + shrink) >> shrink);
    const double step = 0.7071067811865476;
    const unsigned wide = unsigned(fuji_diagonal_width * 1.4142135623730951);
    const int rest = int(height) - int(fuji_diagonal_width);
    // A diagonal width at or above the height would give a negative size; it becomes 0 here and is
    // refused on the next line.
    const unsigned high = rest > 0 ? unsigned(rest * 1.4142135623730951) : 0;
    if (!wide || !high || wide > 0xffff || high > 0xffff) corrupt("Fuji diagonal outside the picture");
    image_pixels turned(checked_count(std::int64_t(wide) * high, 8, "fuji_rotate()"));
    for (unsigned row = 0; row < high; ++row)
        for (unsigned col = 0; col < wide; ++col) {
            // Maps an output position back into the source. Output (0, 0) lies at source row
            // fuji_diagonal_width, column 0; a step right goes up and right by 0.707 each, and a
            // step down goes down and right.
            const double r = fuji_diagonal_width + (double(row) - double(col)) * step;
            const double c = (double(row) + col) * step;
            // Must come before the casts, since converting a negative double to unsigned is
            // undefined.
            if (r < 0 || c < 0) continue;
            const unsigned ur = unsigned(r), uc = unsigned(c);
            // The mix reads the next row and column too, so positions without both neighbours are
            // skipped and form the empty corners.
            if (ur + 2 > height || uc + 2 > width) continue;
            const double fr = r - ur, fc = c - uc;
            const auto* p = &image[std::size_t(ur) * width + uc];
            for (int i = 0; i < colors && i < 4; ++i) {
                const double v = (p[0][i] * (1 - fc) + p[1][i] * fc) * (1 - fr) +
                                 (p[width][i] * (1 - fc) + p[width + 1][i] * fc) * fr;
                turned[std::size_t(row) * wide + col][std::size_t(i)] = std::uint16_t(std::clamp(v, 0.0, 65535.0));
            }
        }
    // Picture and dimensions must change together, since pixels are addressed through width. The
    // loops above still needed the old ones.
    image = std::move(turned);
    width = std::uint16_t(wide);
    height = std::uint16_t(high);
    fuji_diagonal_width = 0;
}

// Converts the picture in place from the input profile to the output profile. "embed" selects the
// profile inside the raw file, anything else is a path, and a null output means sRGB. If either
// profile cannot be opened, the pixels stay as they are.
void raw_decoder::apply_profile(const char* input, const char* output) {
    cmsSetLogErrorHandler(cms_error);
    cmsHPROFILE in = nullptr;
    if (!std::strcmp(input, "embed")) {
        if (profile_length <= 0) {
            std::fprintf(stderr, "%s has no embedded profile.\n", input_path.c_str());
            return;
        }
        // Subtracting the offset from the file size, rather than adding offset and length, keeps
        // the test from overflowing.
        if (profile_offset < 0 || profile_offset > file_size || profile_length > file_size - profile_offset)
            corrupt("embedded profile outside the file");
        std::vector<std::uint8_t> data(checked_count(profile_length, 1, "apply_profile()"));
        seek(profile_offset);
        if (std::fread(data.data(), 1, data.size(), input_file) != data.size()) data_error();
        in = cmsOpenProfileFromMem(data.data(), cmsUInt32Number(data.size()));
    } else {
        in = cmsOpenProfileFromFile(input, "r");
    }
    if (!in) return;
    cmsHPROFILE out = nullptr;
    if (!output) {
        out = cmsCreate_sRGBProfile();
    } else if (std::FILE* f = kiv::open_file(output, "rb")) {
        std::uint8_t head[4] = {};
        if (std::fread(head, 1, 4, f) == 4) {
            // An ICC profile starts with its own size, most significant byte first: 00 00 0C 48 is
            // 3144 bytes. Sizes above 64 MiB are refused before any allocation.
            const std::uint32_t size = std::uint32_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
            if (size >= 4 && size <= 64u << 20) {
                // The bytes are kept in a member, so they outlive this call; the four already read
                // go back to the front.
                output_profile.assign(size, 0);
                std::memcpy(output_profile.data(), head, 4);
                if (std::fread(output_profile.data() + 4, 1, size - 4, f) == size - 4)
                    out = cmsOpenProfileFromMem(output_profile.data(), size);
            }
        }
        std::fclose(f);
    } else {
        std::fprintf(stderr, "Cannot open file %s!\n", output);
    }
    if (!out) {
        cmsCloseProfile(in);
        return;
    }
    if (verbose) std::fprintf(stderr, "Applying color profile...\n");
    if (cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGBA_16, out, TYPE_RGBA_16, INTENT_PERCEPTUAL, 0)) {
        cmsDoTransform(t, image.data(), image.data(), cmsUInt32Number(std::size_t(width) * height));
        // Tells begin_conversion that the pixels are already in their final colours, so the camera
        // matrix is not applied on top.
        raw_color = 1;
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}

// Runs the three stages over the whole picture. The middle one takes a range, so a caller can also
// convert in pieces between one begin and one end.
void raw_decoder::convert_to_rgb() {
    begin_conversion();
    convert_pixels(0, std::min(image.size(), std::size_t(width) * height));
    end_conversion();
}

// Prepares what convert_pixels reads: the final matrix, the raw_color decision and an empty
// histogram.
void raw_decoder::begin_conversion() {
    std::memcpy(out_cam, camera_to_rgb, sizeof out_cam);
    // Besides skipping the matrix for single-channel and document output, this keeps output_color
    // within 1 to 5 wherever it indexes output_spaces.
    raw_color |= colors == 1 || document_mode || output_color < 1 || output_color > 5;
    const int n = std::clamp(colors, 1, 4);
    if (!raw_color) {
        const auto& m = output_spaces[output_color - 1].matrix;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < n; ++j) {
                double v = 0;
                // Joins camera-to-sRGB and sRGB-to-output into one matrix, so each pixel needs a
                // single multiplication.
                for (int k = 0; k < 3; ++k) v += m[i][k] * camera_to_rgb[k][j];
                out_cam[i][j] = float(v);
            }
    }
    if (verbose) {
        if (raw_color)
            std::fprintf(stderr, "Building histograms...\n");
        else
            std::fprintf(stderr, "Converting to %s colorspace...\n", output_spaces[output_color - 1].name);
    }
    // One bin for every eight levels: 65536 / 8 = 8192, matching the shift by 3 when counting.
    histogram.assign(8192, {});
}

// Converts count pixels from first on and counts them in the histogram. begin_conversion must have
// run, and the range must lie inside the picture. Ranges must not overlap, as a pixel would be
// converted twice, nor run at the same time, as they share the histogram.
void raw_decoder::convert_pixels(std::size_t first, std::size_t count) {
    const int n = std::clamp(colors, 1, 4);
    const std::size_t end = first + count;
    if (!raw_color && n == 3) {
        // The common case spelled out: the same float sums in the same order as below.
        const float m00 = out_cam[0][0], m01 = out_cam[0][1], m02 = out_cam[0][2];
        const float m10 = out_cam[1][0], m11 = out_cam[1][1], m12 = out_cam[1][2];
        const float m20 = out_cam[2][0], m21 = out_cam[2][1], m22 = out_cam[2][2];
        for (std::size_t i = first; i < end; ++i) {
            auto& p = image[i];
            // All inputs are copied before the first write, because the results go back into the
            // same pixel.
            const float a = p[0], b = p[1], c = p[2];
            const std::uint16_t r = clip16f(m00 * a + m01 * b + m02 * c);
            const std::uint16_t g = clip16f(m10 * a + m11 * b + m12 * c);
            const std::uint16_t bl = clip16f(m20 * a + m21 * b + m22 * c);
            p[0] = r, p[1] = g, p[2] = bl;
            histogram[r >> 3][0]++;
            histogram[g >> 3][1]++;
            histogram[bl >> 3][2]++;
        }
        return;
    }
    for (std::size_t i = first; i < end; ++i) {
        auto& p = image[i];
        if (!raw_color) {
            // Sums go into a separate array so that later rows of the matrix still see the
            // unconverted samples.
            float out[3];
            for (int r = 0; r < 3; ++r) {
                out[r] = 0;
                for (int c = 0; c < n; ++c) out[r] += out_cam[r][c] * p[std::size_t(c)];
            }
            for (int r = 0; r < 3; ++r) p[std::size_t(r)] = clip16f(out[r]);
        } else if (document_mode) {
            // Recovers the position from the index to find which channel holds this photosite's
            // own sample, and moves that to channel 0.
            const int row = int(i / width), col = int(i % width);
            p[0] = p[std::size_t(filter_color(row, col))];
        }
        for (int c = 0; c < n; ++c) histogram[p[std::size_t(c)] >> 3][std::size_t(c)]++;
    }
}

// Runs last because convert_pixels still needs the camera's own channel count. Four-colour
// pictures continue with three channels, and document mode over a filter pattern keeps only
// channel 0.
void raw_decoder::end_conversion() {
    if (colors == 4 && output_color) colors = 3;
    if (document_mode && filters) colors = 1;
}

// Makes photosites square by enlarging one side, never shrinking the other: an aspect of 0.5 turns
// 1000 rows into 2000, and 1.5 turns 1000 columns into 1500. Zero, negative, NaN and infinite
// aspects leave the picture alone.
void raw_decoder::stretch() {
    if (pixel_aspect == 1 || !(pixel_aspect > 0) || !std::isfinite(pixel_aspect)) return;
    if (verbose) std::fprintf(stderr, "Stretching the image...\n");
    const int n = std::clamp(colors, 1, 4);
    if (pixel_aspect < 1) {
        const double nh = height / pixel_aspect + 0.5;
        if (nh > 0xffff) corrupt("stretched picture too tall");
        const unsigned newdim = unsigned(nh);
        image_pixels out(checked_count(std::int64_t(newdim) * width, 8, "stretch()"));
        double rc = 0;
        for (unsigned row = 0; row < newdim; ++row, rc += pixel_aspect) {
            // Accumulated steps can run past the last row, so the index is clamped. There p1
            // equals p0, and the weights add up to 1 whatever frac is.
            const unsigned c = std::min(unsigned(rc), unsigned(height) - 1);
            const double frac = rc - c;
            // At aspect 0.5, output row 3 has rc = 1.5 and is an even mix of source rows 1 and 2.
            const auto* p0 = &image[std::size_t(c) * width];
            const auto* p1 = c + 1 < height ? p0 + width : p0;
            for (unsigned col = 0; col < width; ++col)
                for (int ch = 0; ch < n; ++ch)
                    out[std::size_t(row) * width + col][std::size_t(ch)] =
                        std::uint16_t(std::clamp(p0[col][ch] * (1 - frac) + p1[col][ch] * frac + 0.5, 0.0, 65535.0));
        }
        height = std::uint16_t(newdim);
        image = std::move(out);
    } else {
        const double nw = width * pixel_aspect + 0.5;
        if (nw > 0xffff) corrupt("stretched picture too wide");
        const unsigned newdim = unsigned(nw);
        image_pixels out(checked_count(std::int64_t(newdim) * height, 8, "stretch()"));
        double rc = 0;
        // One output column advances 1 / pixel_aspect source columns, less than one here, so no
        // source column is passed over.
        for (unsigned col = 0; col < newdim; ++col, rc += 1 / pixel_aspect) {
            const unsigned c = std::min(unsigned(rc), unsigned(width) - 1);
            const double frac = rc - c;
            const unsigned c1 = c + 1 < width ? c + 1 : c;
            for (unsigned row = 0; row < height; ++row) {
                const auto& a = image[std::size_t(row) * width + c];
                const auto& b = image[std::size_t(row) * width + c1];
                for (int ch = 0; ch < n; ++ch)
                    out[std::size_t(row) * newdim + col][std::size_t(ch)] =
                        std::uint16_t(std::clamp(a[ch] * (1 - frac) + b[ch] * frac + 0.5, 0.0, 65535.0));
            }
        }
        // Changed only after the loops, which address the source through the old width.
        width = std::uint16_t(newdim);
        image = std::move(out);
    }
}

}  // namespace raw
