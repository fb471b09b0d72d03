/*
 * Claims movie and Photoshop paths by name, then passes each to the media codec's movie or still
 * functions.
 */
#include "pix/media.h"

#include "pix/media_codec.h"

namespace pix {

bool media_available() { return kiv::video_available(); }

// The name is looked at first: asking whether the platform is there loads FFmpeg.
bool is_media_file(const std::string& path) {
    // Matches anywhere in the path, in exact case: "a.mov.txt" is claimed, "a.Mov" is not.
    for (const char* ext : {".psd", ".PSD", ".mov", ".MOV"})
        if (path.find(ext) != std::string::npos) return media_available();
    return false;
}

bool is_movie_file(const std::string& path) {
    return (path.find(".MOV") != std::string::npos || path.find(".mov") != std::string::npos) && media_available();
}

void list_media_extensions(std::vector<std::string>& list) {
    if (media_available()) list.insert(list.end(), {".PSD", ".psd", ".MOV", ".mov"});
}

bool read_media(const std::string& path, read_image_options& options) {
    // Without this check a disabled platform would send movies to the still reader, as
    // is_movie_file is then false too.
    if (!media_available()) return false;
    return is_movie_file(path) ? read_movie_poster(path, options) : read_still_via_media(path, options);
}

bool read_media_info(const std::string& path, image_info& info) {
    if (!media_available()) return false;
    // "a.psd.mov" counts as a movie here, as in read_media.
    return is_movie_file(path) ? read_movie_info(path, info) : read_still_info_via_media(path, info);
}

}  // namespace pix
