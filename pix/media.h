// The media-platform codec for movies (poster frame) and other stills such as Photoshop files.
//
// No media platform is wired in yet, so video counts as unavailable: the codec claims no file and
// lists no extension, and the loader shows placeholders for movies. The picture front door already
// asks this codec last, so the platform joins by filling in these functions.
#pragma once

#include "pix/picture.h"

#include <string>
#include <vector>

namespace pix {

bool media_available();
bool is_media_file(const std::string& path);
bool is_movie_file(const std::string& path);
void list_media_extensions(std::vector<std::string>& list);
bool read_media(const std::string& path, read_image_options& options);
bool read_media_info(const std::string& path, image_info& info);

}  // namespace pix
