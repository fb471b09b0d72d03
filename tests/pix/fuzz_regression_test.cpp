// Inputs the fuzz targets found, rebuilt in code: each row is one finding and what must happen now.
#include "pix/jpeg.h"
#include "pix/png.h"
#include "pix/tiff.h"

#include "fixtures.h"

#include <gtest/gtest.h>

namespace {

using fixtures::bytes;

// A PNG chunk of the given type whose length field claims `claimed` bytes but carries `data`.
bytes lying_chunk(const char* type, std::uint32_t claimed, const bytes& data) {
    bytes out(8 + data.size());
    for (int i = 0; i < 4; ++i) {
        out[std::size_t(i)] = std::uint8_t(claimed >> (24 - 8 * i));
        out[std::size_t(4 + i)] = std::uint8_t(type[i]);
    }
    std::copy(data.begin(), data.end(), out.begin() + 8);
    return out;
}

// The PNG with `chunk` placed just before IEND (the last 12 bytes).
bytes before_iend(const bytes& png, const bytes& chunk) {
    bytes out(png.begin(), png.end() - 12);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

TEST(fuzz_regression, findings) {
    fixtures::temp_dir dir;
    const bytes png = fixtures::encode_png(32, 32, PNG_COLOR_TYPE_RGB, 16, bytes(32 * 32 * 6, 0x80));
    struct row {
        const char* name;
        const char* file_name;
        bytes data;
        bool reads;         // what the reader must return now
        bool keeps_pixels;  // whether the picture must be there even so
    };
    const row table[] = {
        // fuzz_pix_png: a tEXt chunk after the pixels claiming 0x5E000025 bytes made libpng
        // allocate 1.5 GB before finding the file too short. Every libpng allocation is bounded
        // now (the fuzz target's malloc limit guards that); the read ends in a clean error with
        // the decoded rows kept.
        {"PNG tEXt chunk claiming 1.5 GB", "huge_text.png", before_iend(png, lying_chunk("tEXt", 0x5E000025, bytes(40, 'a'))),
         false, true},
    };
    for (const row& r : table) {
        const std::string path = dir.file(r.file_name);
        fixtures::write_file(path, r.data);
        pix::read_image_options o;
        o.requested_size = 0;
        o.colour_manage = true;
        bool read = false;
        if (pix::is_png_file(path)) read = pix::read_png(path, o);
        else if (pix::is_jpeg_file(path)) read = pix::read_jpeg(path, o);
        else if (pix::is_tiff_file(path)) read = pix::read_tiff(path, o);
        EXPECT_EQ(read, r.reads) << r.name;
        EXPECT_EQ(!o.bitmap.empty(), r.keeps_pixels) << r.name;
    }
}

}  // namespace
