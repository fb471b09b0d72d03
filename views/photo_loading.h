// The loader's entry points the browse views use, behind a header of their own so that a view
// does not take in the whole loader.
#pragma once

#include "framework/open_option.h"
#include "pix/read_options.h"

#include <cstdint>

namespace kiv {

// Starts loading the photo's picture into the request (see pix/loader.h).
void request_photo_picture(const open_option& photo, read_options* request);
// The photo's pixel size as the loader reads it (mode 0: full size, 1: at `size`); -1 x -1
// when it cannot be read.
bool read_photo_size(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height);
// The photo's picture at most 64 pixels on its long side (RGBA), loaded now through the cache;
// empty when it cannot be decoded.
void load_photo_preview(const open_option& photo, pix::bitmap& out);

}  // namespace kiv
