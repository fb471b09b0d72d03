#include "views/photo_loading.h"

#include "catalog/stack.h"
#include "pix/loader.h"

namespace kiv {

// A request starts from the entry's codes and hands them back: both must mean the same bytes.
static_assert(request_rating_not_read == static_cast<std::uint8_t>(rating_not_read));
static_assert(request_label_not_read == static_cast<std::uint8_t>(label_not_read));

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

// The loader's small preview, told apart from the placeholder picture it delivers for a file it
// cannot decode: that picture is not the photo's.
void load_photo_preview(const open_option& photo, pix::bitmap& out) {
    read_options request;
    request.auto_delete = false;
    request.synchronous.value = true;
    request.mode = 1;
    request.requested_size = 64;
    request.pixel_format = pix::format_rgba8;
    request.read_rating_and_label.value = false;
    request.from_held_picture = true;
    load_photo_image(photo, &request);
    if (request.rating == request_rating_placeholder)
        out.release();
    else
        out = std::move(request.bitmap);
}

}  // namespace kiv
