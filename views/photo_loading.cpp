#include "views/photo_loading.h"

#include "pix/loader.h"

namespace kiv {

static_assert(request_rating_placeholder == rating_placeholder);

void request_photo_picture(const open_option& photo, read_options* request) {
    load_photo_image(photo, request);
}

bool read_photo_size(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height) {
    pix::image_info info;
    const bool ok = read_photo_info(photo, info, mode, size);
    width = ok ? info.width : -1;
    height = ok ? info.height : -1;
    return ok;
}

}  // namespace kiv
