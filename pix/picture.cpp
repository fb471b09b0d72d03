#include "pix/picture.h"

#include "pix/jpeg.h"
#include "pix/media.h"
#include "pix/media_codec.h"
#include "pix/pixel_ops.h"
#include "pix/png.h"
#include "pix/raw.h"
#include "pix/tiff.h"

#include "framework/replace_file.h"

#include <algorithm>
#include <functional>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pix {

namespace {

// Skin pictures, keyed by path. The interface thread is its only user; the lock only makes a
// stray call from elsewhere harmless.
std::mutex cache_mutex;
cache_memory_bitmap& memory_cache() {
    static cache_memory_bitmap cache;
    return cache;
}

bool decode(const std::string& path, read_image_options& options) {
    if (is_png_file(path)) return read_png(path, options);
    if (is_jpeg_file(path)) return read_jpeg(path, options);
    if (is_tiff_file(path)) return read_tiff(path, options);
    if (is_raw_file(path)) return read_raw(path, options);
    if (is_media_file(path)) return read_media(path, options);
    return false;
}

struct point_size {
    int width, height;
};

// The export's fit: the longer side of a w x h picture takes its side of a x b.
point_size fitted_export_size(int width, int height, int a, int b) {
    const double w = width, h = height;
    if (h < w) return {a, int(h / (w / a))};
    return {int(w / (h / b)), b};
}

// w x h inside a box, keeping the aspect and never enlarging; at least 1 x 1.
point_size fitted_inside(std::int64_t w, std::int64_t h, int box_width, int box_height) {
    if (w <= box_width && h <= box_height) return {int(w), int(h)};
    if (w * box_height <= h * box_width)  // the height limits
        return {int(std::max<std::int64_t>(1, (w * box_height + h / 2) / h)), box_height};
    return {box_width, int(std::max<std::int64_t>(1, (h * box_width + w / 2) / w))};
}

}  // namespace

bool read_image_fit(const std::string& path, int box_width, int box_height, read_image_options& options) {
    if (box_width < 1 || box_height < 1) return false;
    image_info info;
    const bool known = read_image_info(path, info) && info.width > 0 && info.height > 0;
    if (known) {
        const point_size target = fitted_inside(info.width, info.height, box_width, box_height);
        options.cover_width = target.width;
        options.cover_height = target.height;
        // Codecs without a cover scale go by the requested height.
        options.requested_size = target.height;
    } else {
        options.requested_size = box_height;
    }
    if (!read_image(path, options) || options.bitmap.empty()) return false;
    bitmap& picture = options.bitmap;
    // JPEG rounds its reduced sides up, so the full picture's fit is the exact one; other codecs
    // may deliver another orientation or scale than their description, so their picture decides.
    const point_size target = known && is_jpeg_file(path)
                                  ? fitted_inside(info.width, info.height, box_width, box_height)
                                  : fitted_inside(picture.width, picture.height, box_width, box_height);
    if (picture.width == target.width && picture.height == target.height) return true;
    if (picture.format != format_rgb8 && picture.format != format_rgba8) {
        bitmap rgb;
        if (!rgb.allocate(picture.width, format_rgb8, picture.height)) return false;
        convert_bitmap(picture, rgb);
        picture.take(rgb);
    }
    bitmap fitted;
    if (!fitted.allocate(target.width, picture.format, target.height)) return false;
    resample_bilinear(picture, 0, 0, picture.width, picture.height, fitted, 0, 0, target.width, target.height);
    picture.take(fitted);
    return true;
}

bool read_image(const std::string& path, read_image_options& options, bool use_memory_cache) {
    if (use_memory_cache) {
        std::lock_guard lock(cache_mutex);
        if (const auto* hit = memory_cache().find(path)) {
            const bitmap& p = hit->picture;
            bitmap& out = options.bitmap;
            if (p.empty()) {
                out.release();
                return true;
            }
            const bool same = out.data && out.width == p.width && out.height == p.height && out.format == p.format;
            if (!same && !out.allocate(p.width, p.format, p.height)) return false;
            std::memcpy(out.data, p.data, std::size_t(p.size));
            return true;
        }
    }
    const bool ok = decode(path, options);
    if (use_memory_cache) {
        // A picture that failed once is served empty from then on, without touching the disk.
        std::lock_guard lock(cache_mutex);
        memory_cache().add(options.bitmap, path);
    }
    return ok;
}

void clear_memory_cache() {
    std::lock_guard lock(cache_mutex);
    memory_cache().clear();
}

namespace {

// In the format that the extension of `named` gives, into `path`.
bool write_image_as(write_image_options& options, const std::string& path, const std::string& named) {
    if (is_png_file(named)) return write_png(options, path);
    if (is_jpeg_file(named)) return write_jpeg(options, path);
    if (is_tiff_file(named)) return write_tiff(options, path);
    return false;
}

}  // namespace

bool write_image(write_image_options& options, const std::string& path) {
    return write_image_as(options, path, path);
}

bool read_image_info(const std::string& path, image_info& info) {
    if (is_png_file(path)) return read_png_info(path, info);
    if (is_jpeg_file(path)) return read_jpeg_info(path, info);
    if (is_tiff_file(path)) return read_tiff_info(path, info);
    if (is_raw_file(path)) return read_raw_info(path, info);
    if (is_media_file(path)) return read_media_info(path, info);
    return false;
}

bool convert_image_file(const std::string& source_path, const std::string& target_path, int a, int b,
                        int resolution_unit, int resolution, bool fit, bool sixteen_bits, bool embed_profile,
                        colour_profile profile, int jpeg_quality) {
    if (a < 1 || b < 1) {
        std::fprintf(stderr, "can't export %s: target size %d x %d\n", source_path.c_str(), a, b);
        return false;
    }
    read_image_options read;
    read.mode = 1;
    read.requested_size = 0;
    read.pixel_format = format_rgb8;
    read.colour_manage = true;
    read.apply_orientation = true;
    // Fitting needs only a picture that covers the target, which JPEG decodes at a reduced scale;
    // the target's size still comes from the full picture's, as a full decode would give it.
    image_info full;
    const bool sized = fit && is_jpeg_file(source_path) && read_jpeg_info(source_path, full) && full.width > 0 &&
                       full.height > 0;
    if (sized) {
        const point_size target = fitted_export_size(full.width, full.height, a, b);
        read.cover_width = target.width;
        read.cover_height = target.height;
    }
    read_image(source_path, read);
    // The readers deliver their own formats (PNG and TIFF RGBA); the resampler needs format 3 on
    // both sides, as the request asked.
    bitmap source;
    const int decoded = read.bitmap.format;
    const bool converts = decoded == 2 || decoded == 5 || decoded == 7 || decoded == 8 || decoded == 9 || decoded == 10;
    if (decoded == format_rgb8) {
        source.take(read.bitmap);
    } else if (converts && !read.bitmap.empty() && source.allocate(read.bitmap.width, format_rgb8, read.bitmap.height)) {
        convert_bitmap(read.bitmap, source);
    }
    if (source.empty()) {
        std::fprintf(stderr, "can't export %s: the picture can't be decoded\n", source_path.c_str());
        return false;
    }

    const double w = source.width, h = source.height;
    int tw = a, th = b;
    double sx = 0, sy = 0, sw = w, sh = h;
    if (fit) {
        const point_size target = sized ? fitted_export_size(full.width, full.height, a, b)
                                        : fitted_export_size(source.width, source.height, a, b);
        tw = target.width;
        th = target.height;
    } else {
        const double u = w < h ? w / a : h / b;
        sw = std::trunc(a * u);
        sh = std::trunc(u * b);
        sx = std::trunc((w - sw) / 2);
        sy = std::trunc((h - sh) / 2);
    }
    tw = std::max(tw, 1);
    th = std::max(th, 1);

    write_image_options write;
    if (!write.bitmap.allocate(tw, format_rgb8, th)) return false;
    resample_bilinear(source, int(sx), int(sy), std::max(1, int(sw)), std::max(1, int(sh)), write.bitmap, 0, 0, tw, th);
    if (sixteen_bits) {
        bitmap wide;
        if (!wide.allocate(tw, format_rgb16, th)) return false;
        convert_bitmap(write.bitmap, wide);
        write.bitmap.take(wide);
    }
    write.resolution_unit = resolution_unit;
    write.resolution = resolution;
    write.jpeg_quality = float(std::clamp(jpeg_quality, 1, 100));
    if (embed_profile && profile) {
        write.embed_profile = true;
        write.profile = profile;
    }
    // Through a new file beside the target, put over its name only when whole: an export stopped
    // in its write (a cancel, the program's exit, a kill) leaves no half-made photo, and a kill's
    // new file goes with a later sweep.
    std::string note;
    const bool written = kiv::replace_file_atomically(
        target_path, [&](const std::string& new_file) { return write_image_as(write, new_file, target_path); }, note);
    if (!written || !note.empty())
        std::fprintf(stderr, "%s %s: %s\n", written ? "exported" : "can't export", source_path.c_str(), note.c_str());
    return written;
}

}  // namespace pix

namespace kiv {

namespace {

// Asked only for a movie's name: the answer loads FFmpeg.
bool media_lists(const char* extension) {
    std::vector<std::string> list;
    pix::list_media_extensions(list);
    return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

void list_supported_extensions(std::vector<std::string>& list) {
    pix::list_jpeg_extensions(list);
    pix::list_raw_extensions(list);
    pix::list_png_extensions(list);
    pix::list_tiff_extensions(list);
    std::vector<std::string> media;
    pix::list_media_extensions(media);
    list.insert(list.end(), media.begin(), media.end());
    const auto listed = [&](const char* extension) {
        return std::find(media.begin(), media.end(), extension) != media.end();
    };
    // Movies and sounds are listed even without a media platform: the loader shows placeholders.
    if (!listed(".MOV")) list.insert(list.end(), {".mov", ".MOV"});
    list.insert(list.end(), {".WAV", ".wav"});
    if (!listed(".AVI")) list.insert(list.end(), {".AVI", ".avi"});
}

namespace {

// Whether a folder listing may have taken the name for the Photoshop entries of the list: its
// extension (from the last dot) is, in any letter case, the start of ".psd; ", as the listing
// finds extensions inside the joined list.
bool may_be_photoshop_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    static const char whole[] = ".psd; ";
    const size_t n = path.size() - dot;
    if (n > sizeof whole - 1) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[dot + i])) != whole[i]) return false;
    return true;
}

}  // namespace

void list_picture_files(const std::function<void(const std::vector<std::string>& extensions,
                                                 std::vector<std::string>& out)>& list,
                        std::vector<std::string>& out) {
    std::vector<std::string> extensions;
    if (kiv::media_platform_loaded()) {
        list_supported_extensions(extensions);
        list(extensions, out);
        return;
    }
    // The list as it is with the platform: without it only the Photoshop entries go (movies
    // and sounds are listed for their placeholders either way), so the platform is asked only
    // when such a name came back.
    pix::list_jpeg_extensions(extensions);
    pix::list_raw_extensions(extensions);
    pix::list_png_extensions(extensions);
    pix::list_tiff_extensions(extensions);
    extensions.insert(extensions.end(), {".PSD", ".psd", ".MOV", ".mov", ".WAV", ".wav", ".AVI", ".avi"});
    const size_t first = out.size();
    list(extensions, out);
    if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), may_be_photoshop_name) ||
        pix::media_available())
        return;
    out.resize(first);
    extensions.clear();
    list_supported_extensions(extensions);
    list(extensions, out);
}

bool media_mov_listed() { return media_lists(".MOV"); }
bool media_avi_listed() { return media_lists(".AVI"); }

}  // namespace kiv
