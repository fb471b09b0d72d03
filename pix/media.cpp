#include "pix/media.h"

namespace pix {

bool media_available() { return false; }

bool is_media_file(const std::string& path) {
    if (!media_available()) return false;
    for (const char* ext : {".psd", ".PSD", ".mov", ".MOV"})
        if (path.find(ext) != std::string::npos) return true;
    return false;
}

bool is_movie_file(const std::string& path) {
    return media_available() && (path.find(".MOV") != std::string::npos || path.find(".mov") != std::string::npos);
}

void list_media_extensions(std::vector<std::string>& list) {
    if (media_available()) list.insert(list.end(), {".PSD", ".psd", ".MOV", ".mov"});
}

bool read_media(const std::string&, read_image_options&) { return false; }

bool read_media_info(const std::string&, image_info&) { return false; }

}  // namespace pix
