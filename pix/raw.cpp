#include "pix/raw.h"

namespace pix {

namespace {
constexpr const char* raw_extensions[] = {".DNG", ".CR2", ".CRW", ".NEF", ".RAF", ".3FR",
                                          ".RAW", ".MEF", ".ORF", ".PEF", ".ARW"};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}
}  // namespace

std::mutex& raw_decoder_lock() {
    static std::mutex lock;
    return lock;
}

bool is_raw_file(const std::string& path) {
    for (const char* ext : raw_extensions)
        if (path.find(ext) != std::string::npos || path.find(lower(ext)) != std::string::npos) return true;
    return false;
}

void list_raw_extensions(std::vector<std::string>& list) {
    for (const char* ext : raw_extensions) {
        list.emplace_back(ext);
        list.push_back(lower(ext));
    }
}

bool read_raw(const std::string& path, read_image_options& options) {
    std::lock_guard lock(raw_decoder_lock());
    (void)path;
    options.bitmap.release();
    return false;
}

bool read_raw_info(const std::string& path, image_info& info) {
    std::lock_guard lock(raw_decoder_lock());
    (void)path;
    (void)info;
    return false;
}

}  // namespace pix
