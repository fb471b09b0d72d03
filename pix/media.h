// The media-platform codec for movies (poster frame) and other stills such as Photoshop files.
//
// The platform (pix/media_codec.h) counts as available once the application initialised it; until
// then, and when it lacks what the codec needs, the codec claims no file and lists no extension,
// and the loader shows placeholders for movies.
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
