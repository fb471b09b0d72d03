// The TIFF entries: the reader at full size and at a small size (page choice, decimated strips)
// with colour management, and the information reader.
#include "fuzz_input.h"
#include "pix/tiff.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::limit_pictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".tif");
    if (path.empty()) return 0;
    for (int requested : {0, 200}) {
        pix::read_image_options options;
        options.requested_size = requested;
        options.colour_manage = true;
        pix::read_tiff(path, options);
    }
    pix::image_info info;
    pix::read_tiff_info(path, info);
    return 0;
}
