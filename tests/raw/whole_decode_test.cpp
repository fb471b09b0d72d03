// Whole decodes of DNG files written by libtiff, compared with values worked out here from the
// documented chain: one camera matrix with rows normalised to white, the averaged black level, the
// recorded white balance, automatic white at the 99th percentile and the BT.709-shaped curve.
#include "pix/png.h"
#include "pix/raw.h"
#include "raw/decoder.h"
#include "raw/raw.h"
#include "raw_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>

namespace {

// Camera from linear sRGB; rows deliberately not summing to one.
constexpr double camera_from_rgb[3][3] = {{1.2, 0.3, 0.1}, {0.1, 0.9, 0.1}, {0.05, 0.2, 0.5}};
// XYZ to linear sRGB (D65), the inverse of the decoder's sRGB-to-XYZ matrix to six places.
constexpr double rgb_from_xyz[3][3] = {
    {3.240479, -1.537150, -0.498535}, {-0.969256, 1.875992, 0.041556}, {0.055648, -0.204043, 1.057311}};

constexpr unsigned black_levels[4] = {256, 258, 260, 262};  // averaged: 259 (+ 0.5, truncated)
constexpr unsigned black = 259;
constexpr unsigned white = 16383;

// 24 patch colours in linear sRGB, six by four.
constexpr double patches[24][3] = {
    {0.17, 0.09, 0.06}, {0.55, 0.33, 0.25}, {0.12, 0.19, 0.34}, {0.10, 0.15, 0.06}, {0.25, 0.22, 0.44},
    {0.13, 0.51, 0.41}, {0.68, 0.20, 0.03}, {0.07, 0.10, 0.39}, {0.53, 0.09, 0.12}, {0.10, 0.04, 0.14},
    {0.33, 0.50, 0.05}, {0.76, 0.37, 0.02}, {0.02, 0.05, 0.28}, {0.07, 0.29, 0.07}, {0.43, 0.03, 0.04},
    {0.83, 0.58, 0.01}, {0.49, 0.08, 0.30}, {0.00, 0.23, 0.38}, {0.85, 0.85, 0.85}, {0.57, 0.57, 0.57},
    {0.35, 0.35, 0.35}, {0.19, 0.19, 0.19}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03}};

// Raw values above black for a linear sRGB colour: the camera's response, the green channel of
// white reaching 60 % of the range.
std::array<double, 3> camera_values(const double rgb[3]) {
    std::array<double, 3> v{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) v[std::size_t(i)] += camera_from_rgb[i][k] * rgb[k];
    for (double& x : v) x *= 0.6 * (white - black) / 1.1;
    return v;
}

struct chart {
    int w, h, patch;
    bool background;  // a clipped white background around the patches
    // Linear sRGB of the scene at (row, col).
    std::array<double, 3> at(int row, int col) const {
        const int border = background ? patch / 2 : 0;
        const int pr = (row - border) / patch, pc = (col - border) / patch;
        if (row < border || col < border || pr >= 4 || pc >= 6) return {-1, -1, -1};
        const double* p = patches[pr * 6 + pc];
        return {p[0], p[1], p[2]};
    }
};

// Writes the chart as a DNG: one sample per photosite (RGGB) or three per pixel (linear).
void write_dng(const std::string& path, const chart& c, bool mosaic, int orientation = 1) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_TRUE(tif);
    const int samples = mosaic ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, mosaic ? 32803 : 34892);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.h);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, "Tamor");
    TIFFSetField(tif, TIFFTAG_MODEL, "Chart Camera");
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    if (mosaic) {
        static const std::uint16_t dims[2] = {2, 2};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims);
        static const std::uint8_t pattern[4] = {0, 1, 1, 2};
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, std::uint16_t(4), pattern);
    }
    float levels[4];
    for (int i = 0; i < 4; ++i) levels[i] = float(black_levels[i]);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, std::uint16_t(4), levels);
    std::uint32_t w = white;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, std::uint16_t(1), &w);
    // XYZ to camera: camera-from-sRGB times sRGB-from-XYZ.
    float matrix[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += camera_from_rgb[i][k] * rgb_from_xyz[k][j];
            matrix[i * 3 + j] = float(v);
        }
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, std::uint16_t(9), matrix);
    // The camera's white balance: its response to white, relative to green.
    float neutral[3];
    for (int i = 0; i < 3; ++i) neutral[i] = float((camera_from_rgb[i][0] + camera_from_rgb[i][1] + camera_from_rgb[i][2]) / 1.1);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, std::uint16_t(3), neutral);
    std::vector<std::uint16_t> line(std::size_t(c.w) * samples);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const auto rgb = c.at(y, x);
            std::array<double, 3> v{};
            if (rgb[0] < 0)
                v = {1e9, 1e9, 1e9};  // clipped white
            else
                v = camera_values(rgb.data());
            for (int s = 0; s < samples; ++s) {
                const int colour = mosaic ? (y & 1) + (x & 1) : s;
                const double raw = std::min(double(white), black_levels[(y & 1) * 2 + (x & 1)] + std::round(v[std::size_t(colour)]));
                line[std::size_t(x) * samples + s] = std::uint16_t(mosaic ? raw : std::min(double(white), black + std::round(v[std::size_t(s)])));
            }
        }
        ASSERT_EQ(TIFFWriteScanline(tif, line.data(), std::uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

// The documented chain for one pixel of camera values above black, up to the curve.
std::array<double, 3> linear_output(const std::array<double, 3>& v) {
    double rowsum[3], n[3][3];
    for (int i = 0; i < 3; ++i) {
        rowsum[i] = camera_from_rgb[i][0] + camera_from_rgb[i][1] + camera_from_rgb[i][2];
        for (int j = 0; j < 3; ++j) n[i][j] = camera_from_rgb[i][j] / rowsum[i];
    }
    // Multipliers: 1 / neutral, the smallest made 1.
    double mul[3];
    for (int i = 0; i < 3; ++i) mul[i] = 1.1 / rowsum[i];
    const double lo = std::min({mul[0], mul[1], mul[2]});
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = std::clamp(std::floor(v[std::size_t(i)] * mul[i] / lo * 65535 / (white - black)), 0.0, 65535.0);
    // Inverse of the normalised matrix by cofactors.
    const double det = n[0][0] * (n[1][1] * n[2][2] - n[1][2] * n[2][1]) - n[0][1] * (n[1][0] * n[2][2] - n[1][2] * n[2][0]) +
                       n[0][2] * (n[1][0] * n[2][1] - n[1][1] * n[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (n[r0][c0] * n[r1][c1] - n[r0][c1] * n[r1][c0]) / det;
        }
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
        double o = 0;
        for (int k = 0; k < 3; ++k) o += inv[i][k] * s[k];
        out[std::size_t(i)] = std::clamp(std::floor(o), 0.0, 65535.0);
    }
    return out;
}

double curve(double value, int white_level) {
    const double l = value / (white_level * 8.0);
    if (l >= 1) return 65535;
    return 65536 * (l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099);
}

// The white level: for each colour, counting down from bin 8191 while above 32, the first bin at
// which the count of brighter values exceeds 1 % of the pixels; the largest over the colours.
int white_level(const std::vector<std::array<double, 3>>& outputs) {
    std::vector<std::array<long, 3>> histogram(8192);
    for (const auto& o : outputs)
        for (int c = 0; c < 3; ++c) histogram[std::size_t(o[std::size_t(c)]) >> 3][std::size_t(c)]++;
    const long perc = long(double(outputs.size()) * 0.01);
    int result = 0;
    for (int c = 0; c < 3; ++c) {
        long total = 0;
        int v = 8191;
        for (; v > 32; --v)
            if ((total += histogram[std::size_t(v)][std::size_t(c)]) > perc) break;
        result = std::max(result, v);
    }
    return result;
}

std::uint16_t sample16(const pix::bitmap& b, int row, int col, int c) {
    return reinterpret_cast<const std::uint16_t*>(b.row(row))[col * 3 + c];
}

pix::bitmap decode(const std::string& path, double* temperature = nullptr) {
    pix::read_image_options o;
    o.mode = 0;
    pix::read_raw(path, o);
    if (temperature) *temperature = o.colour_temperature;
    return std::move(o.bitmap);
}

TEST(raw_whole_decode, linear_dng_follows_the_documented_chain) {
    raw_test::temp_dir dir;
    raw::install();
    const chart c{48, 32, 8, false};
    const std::string path = dir.file("linear.dng");
    write_dng(path, c, false);
    double temperature = 0;
    const pix::bitmap b = decode(path, &temperature);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(b.width, 48);
    ASSERT_EQ(b.height, 32);
    ASSERT_EQ(b.format, pix::format_rgb16);
    std::vector<std::array<double, 3>> outputs;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) outputs.push_back(linear_output(camera_values(c.at(y, x).data())));
    const int wl = white_level(outputs);
    // Tolerance: the curve's junction found by bisection against the rounded published constants,
    // and single-precision matrix arithmetic: 0.25 % of the range.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(sample16(b, y, x, ch), curve(outputs[std::size_t(y) * c.w + x][std::size_t(ch)], wl), 160)
                    << y << "," << x << " channel " << ch;
    // The neutral white balance of a daylight camera: a temperature of the table, reported.
    EXPECT_GE(temperature, 2000);
    EXPECT_LE(temperature, 10000);
}

TEST(raw_whole_decode, mosaic_chart_in_16_and_8_bits_and_turned) {
    raw_test::temp_dir dir;
    raw::install();
    const chart c{6 * 16 + 16, 4 * 16 + 16, 16, true};
    const std::string path = dir.file("chart.dng"), turned = dir.file("turned.dng");
    write_dng(path, c, true);
    write_dng(turned, c, true, 6);
    const pix::bitmap b = decode(path);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(b.width, c.w);
    ASSERT_EQ(b.height, c.h);
    // The clipped background fills the top bins of every colour: the white level is the top.
    const int wl = 8191;
    for (int p = 0; p < 24; ++p) {
        const int y = c.patch / 2 + (p / 6) * c.patch + c.patch / 2, x = c.patch / 2 + (p % 6) * c.patch + c.patch / 2;
        // Red and blue photosites sit 3 below and above the averaged black level; the two greens
        // 1 either side, which their interpolation evens out.
        auto v = camera_values(patches[p]);
        v[0] += double(black_levels[0]) - black, v[2] += double(black_levels[3]) - black;
        const auto expect = linear_output(v);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(sample16(b, y, x, ch), curve(expect[std::size_t(ch)], wl), 160) << "patch " << p << " channel " << ch;
    }
    // Eight bits through the decoder's own argument vector: the high byte of the same curve.
    {
        pix::bitmap eight;
        auto d = std::make_unique<raw::raw_decoder>();
        d->reset();
        d->request.output = &eight;
        const char* argv[8] = {"tamor", "-o", "1", "-q", "3", "-w", "-T", path.c_str()};
        ASSERT_EQ(d->run(8, argv), 0);
        // A brightness of 0 leaves the curve's range to the white level alone.
        pix::bitmap dark;
        auto z = std::make_unique<raw::raw_decoder>();
        z->reset();
        z->request.output = &dark;
        const char* zero[10] = {"tamor", "-b", "0", "-o", "1", "-q", "0", "-w", "-T", path.c_str()};
        ASSERT_EQ(z->run(10, zero), 0);
        EXPECT_FALSE(dark.empty());
        ASSERT_EQ(eight.format, pix::format_rgb8);
        for (int y = 0; y < c.h; y += 7)
            for (int x = 0; x < c.w; x += 5)
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(eight.row(y)[x * 3 + ch], sample16(b, y, x, ch) >> 8);
    }
    // Orientation 6: the picture comes back turned a quarter clockwise.
    const pix::bitmap t = decode(turned);
    ASSERT_EQ(t.width, c.h);
    ASSERT_EQ(t.height, c.w);
    for (int r = 0; r < t.height; r += 3)
        for (int col = 0; col < t.width; col += 3)
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(sample16(t, r, col, ch), sample16(b, c.h - 1 - col, r, ch));

    // A picture to look at, written into the build tree.
    pix::write_image_options out;
    out.bitmap.allocate(b.width, pix::format_rgb8, b.height);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width * 3; ++x) out.bitmap.row(y)[x] = std::uint8_t(sample16(b, y, x / 3, x % 3) >> 8);
    EXPECT_TRUE(pix::write_png(out, "raw_chart_decoded.png"));
}

}  // namespace
