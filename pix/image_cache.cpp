#include "pix/image_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/file_identity.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

namespace kiv {

namespace {

// Longest readable part of a cache folder name; with the hash it stays well below the 255 bytes
// a Linux file name may have.
constexpr std::size_t max_readable_folder = 180;

std::string bucket_folder(int bucket) { return bucket == 0 ? std::string("full") : std::to_string(bucket); }

// The comment a copy starts with, before its source's identity.
constexpr char source_comment[] = "TAMOR source ";

}  // namespace

std::string source_identity(const std::string& path) {
    struct stat st {};
    // Only a regular file keeps its bytes between two looks.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return identity_text(identity_of(st));
}

std::string cache_copy_source(const std::string& copy_path) {
    // The comment follows the JFIF segment, well inside the first few hundred bytes; the walk
    // stops at the first frame or scan header. Opened as every photo is, so that something
    // other than a file under the copy's name is refused rather than waited on.
    std::FILE* f = open_file(copy_path, "rb");
    if (!f) return std::string();
    unsigned char head[1024];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n < 4 || head[0] != 0xFF || head[1] != 0xD8) return std::string();
    std::size_t at = 2;
    while (at + 4 <= n && head[at] == 0xFF) {
        const unsigned marker = head[at + 1];
        const std::size_t length = std::size_t(head[at + 2]) << 8 | head[at + 3];
        if (length < 2 || marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                             marker != 0xCC))
            break;
        const std::size_t body = at + 4, size = length - 2;
        if (marker == 0xFE) {
            const std::size_t prefix = sizeof source_comment - 1;
            if (body + size > n) break;
            if (size > prefix && std::memcmp(head + body, source_comment, prefix) == 0)
                return std::string(reinterpret_cast<const char*>(head + body + prefix), size - prefix);
        }
        at = body + size;
    }
    return std::string();
}

std::string short_hash(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::string image_cache_root() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // The base directory rules ignore a relative value.
    if (cache && cache[0] == '/') {
        base = normalize_path(cache);
    } else {
        std::string home;
        get_special_folder(home, special_profile);
        base = join_path(home, ".cache");
    }
    return join_path(base, "TAMOR.Cache");
}

int image_cache_bucket(int size) {
    // Each bound sits 32 pixels above its bucket, so a request a little larger still uses it.
    if (size <= 0) return 0;
    if (size <= 160) return 128;
    if (size <= 288) return 256;
    if (size <= 544) return 512;
    if (size <= 1056) return 1024;
    if (size <= 2080) return 2048;
    return 0;
}

std::string image_cache_folder_name(const std::string& folder) {
    std::string readable = folder;
    for (const char* c : {"/", "\\", "@", "?", "#", ":"}) replace_all(c, readable, "_", false);
    if (readable.size() > max_readable_folder)
        readable = readable.substr(readable.size() - max_readable_folder);
    return readable + "~" + short_hash(folder);
}

std::string image_cache_file_path(const std::string& root, int size, const std::string& photo_path) {
    const std::string normal = normalize_path(photo_path);
    std::string folder, name;
    if (!split_path(normal, folder, name)) {
        // A bare name: every such photo would otherwise share one nameless copy.
        folder.clear();
        name = normal;
    }
    return root + "/" + bucket_folder(image_cache_bucket(size)) + "/" + image_cache_folder_name(folder) + "/" +
           name + ".jpg";
}

std::string temporary_path_beside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::string folder, name;
    if (!split_path(path, folder, name)) {
        folder.assign(1, '.');
        name = path;
    }
    std::string extension;
    path_extension(name, extension);
    // Hidden, so listings skip it; unique per process and call, so concurrent writers of one
    // copy never share a temporary.
    return folder + "/." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp" +
           extension;
}

bool commit_temporary(const std::string& temporary, const std::string& path, bool ok) {
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

bool write_cache_copy(const pix::bitmap& picture, int size, const std::string& path, const std::string& source) {
    // A picture no taller than the bucket would only be stored as large as it is.
    if (picture.empty() || size >= picture.height) return false;
    std::string folder, name;
    if (!split_path(path, folder, name)) return false;
    if (!folder_exists(folder) && !create_folder_path(folder)) return false;
    pix::write_image_options options;
    if (!pix::scaled_copy_to_height(options.bitmap, picture, size)) return false;
    if (!source.empty()) options.jpeg_comment = source_comment + source;
    return write_file_in_place(path, [&](const std::string& temporary) { return pix::write_jpeg(options, temporary); });
}

void write_cache_copies(const pix::bitmap& picture, int orientation, const std::string& root,
                        const std::string& photo_path, const std::string& source) {
    if (picture.empty()) return;
    pix::bitmap converted;
    const pix::bitmap* work = &picture;
    if (picture.format != pix::format_rgb8) {
        if (!converted.allocate(picture.width, pix::format_rgb8, picture.height)) return;
        pix::convert_bitmap(picture, converted);
        work = &converted;
    }
    pix::bitmap upright;
    if (orientation >= 2 && orientation <= 8 &&
        pix::apply_orientation(upright, *work, pix::orientation_inverse(orientation)))
        work = &upright;
    const int shorter = std::min(picture.width, picture.height);
    for (int size : {512, 128, 256, 1024, 2048})
        if (shorter >= size) write_cache_copy(*work, size, image_cache_file_path(root, size, photo_path), source);
}

bool clear_image_cache() {
    // Everything goes, the hidden leftovers of an interrupted write included, which the
    // framework's tree deletion keeps; remove_all removes links as links and never follows them.
    std::error_code error;
    std::filesystem::remove_all(image_cache_root(), error);
    return !error && !std::filesystem::exists(std::filesystem::symlink_status(image_cache_root()));
}

}  // namespace kiv
