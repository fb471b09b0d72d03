/*
 * Recognises raw files by extension and forwards reads to a decoder plugged in at run time. Each
 * read copies the table of function pointers under a lock and calls through the copy with the lock
 * released, so a long decode holds up neither other reads nor an install.
 */
#include "pix/raw.h"

#include <mutex>

namespace pix {

namespace {
// The loops below count to 11 over both tables, so a new extension goes into each table and both
// counts.
constexpr const char* raw_extensions[] = {".DNG", ".CR2", ".CRW", ".NEF", ".RAF", ".3FR",
                                          ".RAW", ".MEF", ".ORF", ".PEF", ".ARW"};
constexpr const char* raw_extensions_lower[] = {".dng", ".cr2", ".crw", ".nef", ".raf", ".3fr",
                                                ".raw", ".mef", ".orf", ".pef", ".arw"};

std::mutex codec_lock;
// Built on first use; callers hold codec_lock while touching the reference.
raw_codec& codec() {
    static raw_codec installed;
    return installed;
}
}  // namespace

void set_raw_codec(const raw_codec& c) {
    std::lock_guard hold(codec_lock);
    codec() = c;
}

raw_codec current_raw_codec() {
    std::lock_guard hold(codec_lock);
    return codec();
}

bool is_raw_file(const std::string& path) {
    for (int i = 0; i < 11; ++i)
        if (path.find(raw_extensions[i]) != std::string::npos ||
            path.find(raw_extensions_lower[i]) != std::string::npos)
            return true;
    return false;
}

void list_raw_extensions(std::vector<std::string>& list) {
    // Both letter cases: the supported-extension list feeds case-sensitive matches elsewhere.
    for (int i = 0; i < 11; ++i) {
        list.emplace_back(raw_extensions[i]);
        list.emplace_back(raw_extensions_lower[i]);
    }
}

bool read_raw(const std::string& path, read_image_options& options) {
    const raw_codec c = current_raw_codec();
    if (!c.read) {
        // Drops any earlier picture, which would otherwise pass for a decoded one.
        options.bitmap.release();
        return false;
    }
    c.read(path, options);
    return !options.bitmap.empty();
}

bool read_raw_info(const std::string& path, image_info& info) {
    const raw_codec c = current_raw_codec();
    if (!c.read_info) return false;
    c.read_info(path, info);
    return true;
}

void read_raw_metadata(const std::string& path, std::vector<meta::tag>& tags) {
    const raw_codec c = current_raw_codec();
    if (c.read_metadata) c.read_metadata(path, tags);
}

}  // namespace pix
