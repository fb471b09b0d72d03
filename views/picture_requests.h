// The picture calls of the stack views, kept apart from the stack model's
// headers: the loader names its unread rating and label codes as unsigned bytes, the model as
// signed ones.
#pragma once

#include "framework/open_option.h"
#include "framework/rect.h"
#include "pix/bitmap.h"

namespace kiv {

// The photo's preview (RGBA 8-bit) at the requested size, decoded now on this thread through
// the image loader and its cache; empty when it cannot be decoded.
void load_preview_now(const open_option& photo, int requested_size, pix::bitmap& out);
// The photo's pixel size as the preview mode reports it; -1 when it cannot be read, 0 while it
// is being read off this thread (see `photo_size_at_hand`).
point photo_size(const open_option& photo, int requested_size);

}  // namespace kiv
