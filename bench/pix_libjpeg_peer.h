#pragma once

// libjpeg-turbo called in this process, as the JPEG reader calls it and as djpeg does by default
// (accurate integer DCT, fancy upsampling, block smoothing), at a scale of M/8, into a picture
// allocated as the reader's are (first touches of fresh memory are costly, and the reader asks
// for huge pages): the floor under any decode built on the library.

#include "pix/bitmap.h"
#include "pix/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace bench_peer {

namespace detail {
struct jpeg_error : jpeg_error_mgr {
    std::jmp_buf jump;
};
inline void jump_out(j_common_ptr cinfo) { std::longjmp(static_cast<jpeg_error*>(cinfo->err)->jump, 1); }
}  // namespace detail

// The library's calls between setjmp and its jump keep no state of their own: the picture is
// owned by the caller, so a refused file leaves nothing behind.
inline bool decode_into(std::FILE* f, int eighths, bool rgba, pix::bitmap& picture) {
    jpeg_decompress_struct cinfo;
    detail::jpeg_error err;
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = detail::jump_out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = unsigned(eighths);
    cinfo.scale_denom = 8;
    cinfo.out_color_space = rgba ? JCS_EXT_RGBA : JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    if (!picture.allocate(int(cinfo.output_width), rgba ? pix::format_rgba8 : pix::format_rgb8,
                          int(cinfo.output_height))) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        const unsigned n = std::min(16u, cinfo.output_height - cinfo.output_scanline);
        for (unsigned i = 0; i < n; ++i) rows[i] = picture.row(int(cinfo.output_scanline + i));
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Decodes `path` at `eighths`/8 into RGB (or RGBA) memory of its own, like a reader filling a
// picture; false when the library refuses the file.
inline bool libjpeg_decode(const std::string& path, int eighths, bool rgba) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    pix::bitmap picture;
    const bool ok = decode_into(f, eighths, rgba, picture);
    std::fclose(f);
    return ok;
}

// A 16 x 16 grey JPEG at `path`: a picture too small to cost anything, so that starting the
// programs on it times their starts alone.
inline bool write_tiny_jpeg(const std::string& path) {
    pix::write_image_options tiny;
    if (!tiny.bitmap.allocate(16, pix::format_rgb8, 16)) return false;
    std::fill(tiny.bitmap.data, tiny.bitmap.data + tiny.bitmap.size, std::uint8_t(128));
    return pix::write_jpeg(tiny, path);
}

}  // namespace bench_peer
