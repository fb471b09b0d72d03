// Pictures, profiles and files the pix tests build for themselves.
#pragma once

#include <lcms2.h>
#include <png.h>

#include <cstdio>
extern "C" {
#include <jpeglib.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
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
    ~temp_dir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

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

}  // namespace fixtures
