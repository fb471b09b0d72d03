// The loader's two entry points the browse views use, behind a header of their own: the
// loader's request codes and the stack model's entry codes share names with different types,
// so a view that works on entries includes this instead of the loader's header.
#pragma once

#include "framework/open_option.h"

#include <cstdint>

namespace pix {
class bitmap;
}

namespace kiv {

class read_options;

// Marker the loader puts in a request's rating byte when it delivered a placeholder picture.
inline constexpr std::uint8_t request_rating_placeholder = 254;

// Starts loading the photo's picture into the request (see pix/loader.h).
void request_photo_picture(const open_option& photo, read_options* request);
// The photo's pixel size as the loader reads it (mode 0: full size, 1: at `size`); -1 x -1
// when it cannot be read.
bool read_photo_size(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height);
// The photo's picture at most 64 pixels on its long side (RGBA), loaded now through the cache;
// empty when it cannot be decoded.
void load_photo_preview(const open_option& photo, pix::bitmap& out);

}  // namespace kiv
