/*
 * Bridges the stack views to the image loader: one call decodes a preview before it returns, the
 * other asks for the photo's size under the loupe's megapixel and resolution limits.
 */
#include "views/picture_requests.h"

#include "pix/loader.h"
#include "pix/picture.h"
#include "pix/read_options.h"
#include "views/loupe_limits.h"
#include "views/photo_loading.h"

namespace kiv {

void load_preview_now(const open_option& photo, int requested_size, pix::bitmap& out) {
    read_options request;
    request.synchronous.set(true);
    request.read_rating_and_label.set(false);
    request.mode = 1;
    request.requested_size = requested_size;
    request.pixel_format = 5;
    load_photo_image(photo, &request);
    out.take(request.bitmap);
}

point photo_size(const open_option& photo, int requested_size) {
    std::int32_t w = 0, h = 0;
    // The 1 is the mode that load_preview_now requests.
    photo_size_at_hand(photo, 1, requested_size, w, h, loupe_megapixel_limit, loupe_resolution_limit);
    return point{w, h};
}

}  // namespace kiv
