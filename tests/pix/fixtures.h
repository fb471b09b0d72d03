// Pictures, profiles and files the pix tests build for themselves.
#pragma once

#include "tests/framework/file_contents.h"
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
extern "C" {
#include <jpeglib.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace fixtures {

using bytes = std::vector<std::uint8_t>;

// ICC bytes of an RGB profile with sRGB primaries and white and a straight-line (gamma 1) tone
// curve: mid grey 128 in it is about 188 in sRGB, so a conversion is easy to see.
inline bytes linear_rgb_profile() {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    bytes out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

inline bytes srgb_profile() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    bytes out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

// A fresh folder under the build's temporary folder, removed with the object.
class temp_dir {
public:
    temp_dir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("tamor_pix_" + std::string(info ? info->name() : "x") + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~temp_dir() { remove(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Also for a process that ends without running destructors (a death test's child).
    void remove() const {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::filesystem::path path_;
};

inline bytes read_file(const std::string& path) { return tamor_test::read_file_bytes(path); }

inline void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A test that writes its pictures into a fresh folder of its own.
class file_test : public ::testing::Test {
protected:
    std::string write(const std::string& name, const bytes& data) {
        const std::string path = dir.file(name);
        write_file(path, data);
        return path;
    }
    temp_dir dir;
};

// A picture made of a function of (x, y, channel), packed RGB.
template <typename F>
bytes make_rgb(int width, int height, F f) {
    bytes out(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) out[(std::size_t(y) * width + x) * 3 + c] = std::uint8_t(f(x, y, c));
    return out;
}

inline bytes solid_rgb(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return make_rgb(width, height, [&](int, int, int c) { return c == 0 ? r : c == 1 ? g : b; });
}

// A baseline JPEG of packed RGB rows, with an optional ICC profile in APP2 markers.
inline bytes encode_jpeg(int width, int height, const bytes& rgb, int quality = 95, const bytes& icc = {}) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t(c.next_scanline) * width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes result(out, out + size);
    std::free(out);
    return result;
}

// Field-by-field builder of a TIFF block (TIFF 6.0 section 2) in either byte order.
class tiff_block {
public:
    explicit tiff_block(bool little) : little_(little) {
        data_ = little ? bytes{'I', 'I', 0x2A, 0} : bytes{'M', 'M', 0, 0x2A};
        u32(8);
    }
    void u16(std::uint32_t v) {
        if (little_) data_.insert(data_.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else data_.insert(data_.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    void u32(std::uint32_t v) {
        if (little_) data_.insert(data_.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
        else data_.insert(data_.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    // One 12-byte entry whose value field holds a SHORT (left-justified) or a LONG.
    void entry_short(std::uint32_t tag, std::uint32_t value) {
        u16(tag); u16(3); u32(1); u16(value); u16(0);
    }
    void entry_long(std::uint32_t tag, std::uint32_t value) {
        u16(tag); u16(4); u32(1); u32(value);
    }
    std::size_t size() const { return data_.size(); }
    void append(const bytes& b) { data_.insert(data_.end(), b.begin(), b.end()); }
    const bytes& data() const { return data_; }

private:
    bool little_;
    bytes data_;
};

// An Exif APP1 segment with IFD0 (orientation when non-zero) and IFD1 holding `thumbnail`.
inline bytes exif_segment(int orientation, const bytes& thumbnail, bool little = true) {
    tiff_block t(little);
    const int ifd0_entries = orientation ? 1 : 0;
    const std::uint32_t ifd1 = 8 + 2 + 12 * ifd0_entries + 4;
    t.u16(ifd0_entries);
    if (orientation) t.entry_short(0x0112, std::uint32_t(orientation));
    t.u32(thumbnail.empty() ? 0 : ifd1);
    if (!thumbnail.empty()) {
        const std::uint32_t thumb_at = ifd1 + 2 + 2 * 12 + 4;
        t.u16(2);
        t.entry_long(513, thumb_at);
        t.entry_long(514, std::uint32_t(thumbnail.size()));
        t.u32(0);
        t.append(thumbnail);
    }
    bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), t.data().begin(), t.data().end());
    const std::size_t length = seg.size() - 2;
    seg[2] = std::uint8_t(length >> 8);
    seg[3] = std::uint8_t(length);
    return seg;
}

// The JPEG with `segment` placed right after its start-of-image marker.
inline bytes insert_after_soi(const bytes& jpeg, const bytes& segment) {
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A PNG of raw rows (already in the file's sample layout, 16-bit samples most significant byte
// first); `extra` adds chunks to the info before it is written.
template <typename Extra>
bytes encode_png(int width, int height, int colour_type, int bit_depth, const bytes& rows, Extra extra,
                 bool interlaced = false) {
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bit_depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    extra(png, info);
    png_write_info(png, info);
    const std::size_t row_bytes = rows.size() / std::size_t(height);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) png_write_row(png, &rows[std::size_t(y) * row_bytes]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline bytes encode_png(int width, int height, int colour_type, int bit_depth, const bytes& rows) {
    return encode_png(width, height, colour_type, bit_depth, rows, [](png_structp, png_infop) {});
}

// One page of a TIFF fixture. Samples are packed as the file stores them, in this machine's
// byte order for 16 and 32 bits; the page's pixels all take `fill` (one value per sample).
struct tiff_page {
    std::uint32_t width = 8, height = 8;
    std::uint16_t samples = 3, bits = 8;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint32_t rows_per_strip = 0;  // 0: one strip for the page
    std::uint32_t tile = 0;            // square tiles of this side instead of strips
    std::vector<std::uint16_t> fill = {10, 20, 30};
    bytes icc;
    bool colorimetric_linear = false;  // sRGB primaries and white with a straight transfer curve
    std::uint16_t orientation = 0;     // the Orientation tag; 0: none
    int alpha_kind = EXTRASAMPLE_UNASSALPHA;  // what a fourth sample is said to be; -1: not said
    // When set, sample c of pixel (x, y) instead of `fill`.
    std::function<std::uint16_t(std::uint32_t x, std::uint32_t y, int c)> value;
    // When set, the bits of sample c of pixel (x, y) as stored, of any depth up to 32, instead of
    // `value` or `fill` (a signed or floating-point sample's own bits).
    std::function<std::uint32_t(std::uint32_t x, std::uint32_t y, int c)> word;
};

inline void write_tiff_pages(const std::string& path, const std::vector<tiff_page>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const tiff_page& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        if (p.sample_format != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sample_format);
        if (p.samples == 4 && p.alpha_kind >= 0) {
            std::uint16_t extra = std::uint16_t(p.alpha_kind);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        if (!p.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(p.icc.size()), p.icc.data());
        if (p.colorimetric_linear) {
            float white[2] = {0.3127f, 0.329f};
            float prims[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
            std::vector<std::uint16_t> curve(std::size_t(1) << p.bits);
            for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = std::uint16_t(i * 65535 / (curve.size() - 1));
            TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
            TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, prims);
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, curve.data(), curve.data(), curve.data());
        }
        const std::size_t sample_bytes = p.bits / 8;
        const std::size_t pixel = sample_bytes * (p.planar == PLANARCONFIG_CONTIG ? p.samples : 1);
        // A block of `w` x `h` pixels whose top-left pixel is (x0, y0) in the page.
        auto fill_pixels = [&](bytes& buf, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, int plane) {
            buf.assign(std::size_t(w) * h * pixel, 0);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::size_t i = std::size_t(y) * w + x;
                    for (std::size_t c = 0; c < pixel / sample_bytes; ++c) {
                        const int channel = plane >= 0 ? plane : int(c);
                        const std::uint32_t v = p.word    ? p.word(x0 + x, y0 + y, channel)
                                                : p.value ? p.value(x0 + x, y0 + y, channel)
                                                          : p.fill[std::size_t(channel) % p.fill.size()];
                        std::uint8_t* at = &buf[i * pixel + c * sample_bytes];
                        if (sample_bytes == 1) {
                            *at = std::uint8_t(v);
                        } else if (sample_bytes == 2) {
                            const std::uint16_t half = std::uint16_t(v);
                            std::memcpy(at, &half, 2);
                        } else {
                            std::memcpy(at, &v, 4);
                        }
                    }
                }
        };
        bytes buf;
        if (p.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile);
            for (std::uint32_t ty = 0; ty < p.height; ty += p.tile)
                for (std::uint32_t tx = 0; tx < p.width; tx += p.tile) {
                    fill_pixels(buf, tx, ty, p.tile, p.tile, -1);
                    TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0);
                }
        } else {
            const std::uint32_t rps = p.rows_per_strip ? p.rows_per_strip : p.height;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
            const int planes = p.planar == PLANARCONFIG_CONTIG ? 1 : p.samples;
            const std::uint32_t strips = (p.height + rps - 1) / rps;
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t k = 0; k < strips; ++k) {
                    const std::uint32_t rows = std::min(rps, p.height - k * rps);
                    fill_pixels(buf, 0, k * rps, p.width, rows, planes == 1 ? -1 : plane);
                    TIFFWriteEncodedStrip(tif, std::uint32_t(plane) * strips + k, buf.data(), tmsize_t(buf.size()));
                }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

}  // namespace fixtures
