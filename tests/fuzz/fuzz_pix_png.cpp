// The PNG entries: the reader with colour management (iCCP, sRGB, gAMA and cHRM roads) and the
// information reader.
#include "fuzz_input.h"
#include "pix/png.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::limit_pictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".png");
    if (path.empty()) return 0;
    pix::read_image_options options;
    options.colour_manage = true;
    pix::read_png(path, options);
    pix::image_info info;
    pix::read_png_info(path, info);
    return 0;
}
