/*
 * Decodes PNG files into bitmaps, reports their size and format, and writes bitmaps out, with
 * libpng doing the coding. The public functions own the file handle, fill a plain job struct and
 * pass it to run_read or run_write, which make the libpng calls and return results through the
 * job. Reading depends on order: check_signature consumes the first eight bytes, and run_read
 * tells libpng they are gone. A colour profile found on the way travels back in the job and is
 * applied once libpng has been torn down.
 */
#include "pix/png.h"

#include "pix/colour.h"

#include "framework/file_system.h"
#include "framework/told_once.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pix {

namespace {

// The colour description a PNG declares, as an input profile (PNG 1.2 sections 4.2.2.1 to 4.2.2.4):
// iCCP first, then sRGB, then gAMA with cHRM (or sRGB primaries); none otherwise.
colour_profile png_input_profile(png_structp png, png_infop info, int /*colour_type*/, int& intent) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 icc_length = 0;
    // The decoder delivers RGB pixels, so an embedded profile of another colour space can't
    // describe them: it is closed and the search moves on to the sRGB chunk.
    if (png_get_iCCP(png, info, &name, &compression, &icc, &icc_length)) {
        colour_profile p = open_profile_from_memory(icc, icc_length);
        if (profile_is_rgb(p)) {
            intent = profile_intent(p);
            return p;
        }
        close_profile(p);
    }
    int srgb_intent = 0;
    if (png_get_sRGB(png, info, &srgb_intent)) {
        intent = srgb_intent;
        return open_srgb_profile();
    }
    double gamma = 0;
    // Zero or negative gamma is passed over, as the curve below divides by it.
    if (png_get_gAMA(png, info, &gamma) && gamma > 0) {
        double white[2] = {0.3127, 0.329};
        double primaries[3][2] = {{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}};
        double wx, wy, rx, ry, gx, gy, bx, by;
        if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by)) {
            white[0] = wx;
            white[1] = wy;
            primaries[0][0] = rx;
            primaries[0][1] = ry;
            primaries[1][0] = gx;
            primaries[1][1] = gy;
            primaries[2][0] = bx;
            primaries[2][1] = by;
        }
        std::uint16_t curve[256];
        for (int i = 0; i < 256; ++i) {
            // Decodes a stored sample to linear light, rounded to 16 bits. With gamma 0.5 the
            // exponent is 2, so entry 51 is 0.2 squared times 65535, or 2621.4, kept as 2621.
            const double v = 65535.0 * std::pow(i / 255.0, 1.0 / gamma) + 0.5;
            curve[i] = std::uint16_t(std::floor(std::fmin(std::fmax(v, 0.0), 65535.0)));
        }
        const std::uint16_t* curves[3] = {curve, curve, curve};
        intent = intent_perceptual;
        return build_rgb_profile(white, primaries, curves);
    }
    // Null makes read_png leave the pixels as decoded.
    return nullptr;
}

// Leaves the handle just past the signature, where run_read expects it. A file shorter than eight
// bytes fails on the read count. Closing the handle is the caller's task either way.
bool check_signature(std::FILE* f, const char* path) {
    png_byte signature[8];
    if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        kiv::tell_about_file(path, "not a PNG file");
        return false;
    }
    return true;
}

// One read: plain data owned by the caller, so the libpng-calling function holds nothing that
// needs a destructor when libpng long-jumps back into it.
struct read_job {
    std::FILE* file = nullptr;
    const char* path = "";
    // Stops the read after the header, in which case `out` is not touched and may stay null.
    bool info_only = false;
    bool colour_manage = false;
    bitmap* out = nullptr;
    // Outputs.
    int width = 0;
    int height = 0;
    // Depth and colour type are those the file declares, not those of the decoded pixels.
    int bit_depth = 0;
    int colour_type = 0;
    colour_profile input = nullptr;  // the caller closes it
    int intent = 0;
};

// libpng trusts an ancillary chunk's length for one allocation even after warning that it is too
// large, so a 373-byte file could ask for 1.5 GB. Every allocation goes through this bound: a
// refused chunk is skipped with a warning, a refused essential buffer is a clean error. Row
// buffers stay under it (a million pixels of 8 bytes).
constexpr png_alloc_size_t max_png_allocation = 64 * 1024 * 1024;

png_voidp bounded_malloc(png_structp, png_alloc_size_t size) {
    return size > max_png_allocation ? nullptr : std::malloc(size);
}

void bounded_free(png_structp, png_voidp block) { std::free(block); }

// libpng's own words about a file, which it would print bare at every read of it, are told once
// with the file's path; an error then goes back to the reader's recovery point.
void tell_png_error(png_structp png, png_const_charp message) {
    // The error pointer is the path run_read passed in, so that text has to outlive the read
    // struct.
    kiv::tell_about_file(static_cast<const char*>(png_get_error_ptr(png)), message);
    // libpng requires its error handler not to return; the 1 makes setjmp take the failure branch.
    png_longjmp(png, 1);
}

// Unlike the error handler this returns, so decoding carries on.
void tell_png_warning(png_structp png, png_const_charp message) {
    kiv::tell_about_file(static_cast<const char*>(png_get_error_ptr(png)), message);
}

// Destroys what it created on each way out but leaves the file open. `job.input` may be set even
// when the result is false, since rows can fail after the profile was opened.
bool run_read(read_job& job) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, const_cast<char*>(job.path), tell_png_error,
                                               tell_png_warning, nullptr, bounded_malloc, bounded_free);
    if (!png) {
        kiv::tell_about_file(job.path, "can't start reading the PNG file");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        kiv::tell_about_file(job.path, "can't get the PNG file's information");
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_infop end_info = png_create_info_struct(png);
    if (!end_info) {
        kiv::tell_about_file(job.path, "can't get the PNG file's end information");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Errors in the calls below land here. The three pointers are not changed after this point, so
    // their values still hold after the jump; results go into the job, which lives in the caller's
    // frame.
    if (setjmp(png_jmpbuf(png))) {
        kiv::tell_about_file(job.path, "can't load the PNG file");
        png_destroy_read_struct(&png, &info, &end_info);
        return false;
    }
    png_init_io(png, job.file);
    // Without this libpng would look for the signature in the bytes that follow it and refuse the
    // file.
    png_set_sig_bytes(png, 8);
    // libpng's own limits stay under the picture cap (and its default million-pixel side), so it
    // refuses absurd headers itself.
    const std::int64_t side = std::min<std::int64_t>(pixel_cap(), 1000000);
    png_set_user_limits(png, png_uint_32(side), png_uint_32(side));
    png_set_chunk_malloc_max(png, max_png_allocation);
    // Bounds how many ancillary chunks are kept, where the line above bounds the size of one.
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    // The limits set above keep both sides within a million, so they fit an int.
    job.width = int(png_get_image_width(png, info));
    job.height = int(png_get_image_height(png, info));
    job.bit_depth = png_get_bit_depth(png, info);
    job.colour_type = png_get_color_type(png, info);
    if (job.info_only) {
        png_destroy_read_struct(&png, &info, &end_info);
        return true;
    }

    // From here to the filler, each layout is brought to four bytes a pixel. A 16-bit grey sample
    // loses its low byte, is repeated as R, G and B, then gains an opaque fourth byte.
    if (job.bit_depth == 16) png_set_strip_16(png);
    if (job.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (job.colour_type == PNG_COLOR_TYPE_GRAY && job.bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (job.colour_type == PNG_COLOR_TYPE_GRAY || job.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // The fourth byte comes from the transparency chunk, the file's own alpha channel or a
    // constant 0xFF.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    else if (!(job.colour_type & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Seven passes for an interlaced file, otherwise one. It has to be asked before the update
    // below, which fixes the output row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows are decoded straight into the bitmap, so a row must be exactly its width times four:
    // 400 bytes for 100 pixels. A longer one would run past its place.
    if (png_get_rowbytes(png, info) != png_size_t(job.width) * 4) {
        kiv::tell_about_file(job.path, "can't load the PNG file");
        png_destroy_read_struct(&png, &info, &end_info);
        return false;
    }

    // Grey files, with or without alpha, leave `input` null and so are never converted.
    if (job.colour_manage && (job.colour_type == PNG_COLOR_TYPE_RGB || job.colour_type == PNG_COLOR_TYPE_PALETTE ||
                              job.colour_type == PNG_COLOR_TYPE_RGB_ALPHA))
        job.input = png_input_profile(png, info, job.colour_type, job.intent);

    bitmap& out = *job.out;
    // A matching buffer is decoded into directly, so a read that fails midway leaves it partly
    // overwritten.
    const bool reuse = out.data && out.width == job.width && out.height == job.height && out.format == format_rgba8;
    if (!reuse && !out.allocate(job.width, format_rgba8, job.height)) {
        kiv::tell_about_file_formatted(job.path, "can't load the PNG file: %d x %d passes the picture cap", job.width,
                                       job.height);
        png_destroy_read_struct(&png, &info, &end_info);
        return false;
    }
    // Row by row, pass by pass: interlaced passes combine into the same rows.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < job.height; ++y) png_read_row(png, out.row(y), nullptr);
    // Reads on to the end of the file; an error there fails the read although the rows are already
    // in.
    png_read_end(png, end_info);
    png_destroy_read_struct(&png, &info, &end_info);
    return true;
}

struct write_job {
    std::FILE* file = nullptr;
    const char* path = "";
    const bitmap* picture = nullptr;
    // zlib's scale: 0 stores without compressing, 9 compresses hardest.
    int level = 0;
};

bool run_write(write_job& job) {
    // With no handlers given, libpng prints its own messages to stderr and jumps to the recovery
    // point.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        std::fprintf(stderr, "Can't write PNG file error: png_create_write_struct %s\n", job.path);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        std::fprintf(stderr, "Can't write PNG file error: png_create_info_struct %s\n", job.path);
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "Can't write PNG file error setjmp %s\n", job.path);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const bitmap& b = *job.picture;
    png_init_io(png, job.file);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, job.level);
    // Bits per channel: 6 bytes over 3 channels give 16, 4 bytes over 4 give 8.
    const int depth = 8 * b.pixel_bytes / b.channels;
    const int type = b.channels == 1 ? PNG_COLOR_TYPE_GRAY : b.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, png_uint_32(b.width), png_uint_32(b.height), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Our 16-bit samples are little-endian; PNG stores the most significant byte first.
    if (depth == 16) png_set_swap(png);
    for (int y = 0; y < b.height; ++y) png_write_row(png, b.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::FILE* open_png(const std::string& path) {
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once("PNG file: ");
        return nullptr;
    }
    if (!check_signature(f, path.c_str())) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace

// Matches anywhere in the path and only in these two cases: "a.png.bak" passes, "a.Png" does not.
bool is_png_file(const std::string& path) {
    return path.find(".png") != std::string::npos || path.find(".PNG") != std::string::npos;
}

void list_png_extensions(std::vector<std::string>& list) { list.insert(list.end(), {".PNG", ".png"}); }

bool read_png(const std::string& path, read_image_options& options) {
    std::FILE* f = open_png(path);
    if (!f) return false;
    read_job job;
    job.file = f;
    job.path = path.c_str();
    job.colour_manage = options.colour_manage;
    job.out = &options.bitmap;
    const bool ok = run_read(job);
    std::fclose(f);
    if (ok && job.input) {
        colour_profile display = kiv::open_display_profile();
        // Converts in place, with the intent that came with the file's profile.
        if (display) transform_pixels(job.input, display, options.bitmap, options.bitmap, job.intent);
        close_profile(display);
    }
    // Outside the success branch, because a failed read may have opened a profile too.
    close_profile(job.input);
    return ok;
}

bool read_png_info(const std::string& path, image_info& info) {
    std::FILE* f = open_png(path);
    if (!f) return false;
    read_job job;
    job.file = f;
    job.path = path.c_str();
    job.info_only = true;
    const bool ok = run_read(job);
    std::fclose(f);
    if (!ok) return false;
    info.width = job.width;
    info.height = job.height;
    // Describes the file rather than what read_png delivers: 16-bit RGB is reported as such,
    // though it decodes to 8-bit RGBA.
    info.pixel_format = job.bit_depth == 16 && job.colour_type == PNG_COLOR_TYPE_RGB ? format_rgb16 : format_rgba8;
    return true;
}

bool write_png(write_image_options& options, const std::string& path) {
    const bitmap& b = options.bitmap;
    const int f = b.format;
    // Checked before opening, since "wb" would already have emptied an existing file.
    if (b.empty() || !(f == 2 || f == 3 || f == 5 || f == 9 || f == 10)) {
        std::fprintf(stderr, "Can't write PNG file %s: no picture in a PNG pixel format\n", path.c_str());
        return false;
    }
    std::FILE* file = kiv::open_file(path, "wb");
    if (!file) {
        std::fprintf(stderr, "Can't create PNG file %s\n", kiv::last_file_error().c_str());
        return false;
    }
    write_job job;
    job.file = file;
    job.path = path.c_str();
    job.picture = &b;
    // Only setting 2 compresses; the others store the rows uncompressed.
    job.level = options.png_compression == 2 ? 9 : 0;
    const bool ok = run_write(job);
    // Closing flushes buffered bytes, so a full disk may show only here. It runs even after a
    // failed write.
    const bool closed = std::fclose(file) == 0;
    return ok && closed;
}

}  // namespace pix
