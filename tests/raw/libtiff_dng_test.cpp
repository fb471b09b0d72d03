// Uncompressed DNGs written by libtiff, an independent writer: the loaded values equal the written
// ones, and the levels and active area are read as libtiff stored them.
#include "raw/decoder.h"
#include "raw/raw.h"
#include "raw_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

struct libtiff_case {
    const char* name;
    // The byte order of the file, passed to libtiff as "wb" or "wl"; it does not select the
    // BigTIFF format.
    bool big;
    int bps;
    bool active_area;
};

// Returns the samples of the full w by h area in row order, including those outside the active
// area, so a caller has to add the margins when comparing. The result is empty if the file cannot
// be opened.
std::vector<std::uint16_t> write_libtiff_dng(const std::string& path, const libtiff_case& c, int w, int h) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), c.big ? "wb" : "wl");
    EXPECT_TRUE(tif);
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_MAKE, "Libtiff");
    TIFFSetField(tif, TIFFTAG_MODEL, "Writer One");
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    static const std::uint16_t dims[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims);
    static const std::uint8_t pattern[4] = {1, 0, 2, 1};  // GRBG
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, std::uint16_t(4), pattern);
    float black[4] = {32, 34, 36, 38};
    // TIFFSetField is variadic, so nothing converts its arguments: the count and the pointed-to
    // type must be what libtiff expects for the tag.
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, std::uint16_t(4), black);
    std::uint32_t white = (1u << c.bps) - 1;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, std::uint16_t(1), &white);
    if (c.active_area) {
        // The order is top, left, bottom, right, with the last two exclusive. For 36 by 28 this is
        // 2, 2, 26, 36, an area 34 wide and 24 high.
        std::uint32_t area[4] = {2, 2, std::uint32_t(h - 2), std::uint32_t(w)};
        TIFFSetField(tif, TIFFTAG_ACTIVEAREA, area);
    }
    const auto samples = raw_test::pattern_samples(std::size_t(w) * h, c.bps, unsigned(c.bps));
    // The size follows from the width and bit depth set above: 36 samples take 54 bytes at 12 bits
    // and 63 at 14.
    std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(tif)));
    for (int y = 0; y < h; ++y) {
        // The packed branch only sets bits, so ones left from the previous row would remain
        // without this.
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < w; ++x) {
            const std::uint16_t v = samples[std::size_t(y) * w + x];
            if (c.bps == 16) {
                std::memcpy(&line[std::size_t(x) * 2], &v, 2);  // libtiff swaps to the file's order
            } else {
                // Packed most significant bit first (TIFF 6.0 section 2, BitsPerSample).
                for (int b = 0; b < c.bps; ++b)
                    if (v >> (c.bps - 1 - b) & 1) {
                        // At 12 bits, the top bit of sample 1 is bit 12 of the line: byte 1, mask
                        // 0x08.
                        const std::size_t bit = std::size_t(x) * c.bps + b;
                        line[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
                    }
            }
        }
        EXPECT_EQ(TIFFWriteScanline(tif, line.data(), std::uint32_t(y), 0), 1);
    }
    // Closing writes the directory, so the file can be loaded only after this.
    TIFFClose(tif);
    return samples;
}

TEST(libtiff_dng, values_levels_and_area) {
    raw_test::temp_dir dir;
    const libtiff_case cases[] = {
        {"16-bit II", false, 16, false},
        {"16-bit MM with area", true, 16, true},
        {"12-bit II with area", false, 12, true},
        {"14-bit MM", true, 14, false},
    };
    const int w = 36, h = 28;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("libtiff.dng");
        const auto samples = write_libtiff_dng(path, c, w, h);
        auto d = raw::load_raw_values(path);
        ASSERT_TRUE(d);
        EXPECT_STREQ(d->make, "Libtiff");
        EXPECT_STREQ(d->model, "Writer One");
        EXPECT_EQ(d->black, 35u) << "(32 + 34 + 36 + 38) / 4 + 0.5, truncated";
        EXPECT_EQ(d->maximum, (1u << c.bps) - 1);
        const int top = c.active_area ? 2 : 0, left = c.active_area ? 2 : 0;
        EXPECT_EQ(d->top_margin, top);
        EXPECT_EQ(d->left_margin, left);
        // The sizes are asserted because the loop below uses them to index the samples.
        ASSERT_EQ(d->width, w - left);
        ASSERT_EQ(d->height, h - top - (c.active_area ? 2 : 0));
        int wrong = 0;
        for (int r = 0; r < d->height; ++r)
            for (int col = 0; col < d->width; ++col) {
                // With margins of 2, photosite (0, 0) is sample 2 * 36 + 2 = 74.
                const std::uint16_t want = samples[std::size_t(r + top) * w + col + left];
                const std::uint16_t got = d->image[std::size_t(r) * d->width + col][d->filter_color(r, col)];
                // Only the first three mismatches are printed, but all are counted.
                if (got != want && wrong++ < 3) ADD_FAILURE() << r << "," << col << ": " << got << " != " << want;
            }
        EXPECT_EQ(wrong, 0);
        // GRBG: green on the first photosite, red beside it.
        EXPECT_EQ(d->filter_color(0, 1), top % 2 ? 3 : 0) << std::hex << d->filters;
    }
}

}  // namespace
