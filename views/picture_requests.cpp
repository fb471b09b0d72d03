#include "views/picture_requests.h"

#include "pix/loader.h"
#include "pix/picture.h"
#include "pix/read_options.h"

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
    pix::image_info info;
    info.width = info.height = -1;
    if (!read_photo_info(photo, info, 1, requested_size)) return point{-1, -1};
    return point{info.width, info.height};
}

}  // namespace kiv
