// The JPEG file entries: the main reader at full size and on the thumbnail road (in RGB and in
// RGBA), the information reader, the Exif thumbnail and the orientation reader.
#include "fuzz_input.h"
#include "pix/jpeg.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::limit_pictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".jpg");
    if (path.empty()) return 0;
    for (int requested : {0, 160, 512}) {
        pix::read_image_options options;
        options.requested_size = requested;
        options.colour_manage = true;
        pix::read_jpeg(path, options);
    }
    // RGBA straight from the library, on the thumbnail road and at full size.
    for (int requested : {0, 160}) {
        pix::read_image_options options;
        options.requested_size = requested;
        options.pixel_format = pix::format_rgba8;
        options.decode_in_pixel_format = true;
        pix::read_jpeg(path, options);
    }
    pix::image_info info;
    pix::read_jpeg_info(path, info);
    std::vector<std::uint8_t> thumbnail;
    pix::read_exif_thumbnail(path, thumbnail);
    int orientation = 0;
    pix::read_exif_orientation(path, orientation);
    return 0;
}
