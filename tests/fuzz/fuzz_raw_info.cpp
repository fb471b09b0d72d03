// The information read: identification only.
#include "fuzz_raw_seeds.h"

#include "pix/raw.h"

// Saves the input as a .NEF file and runs only the information reader on it, after the shared raw
// startup.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_raw_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".NEF");
    pix::image_info info;
    pix::read_raw_info(path, info);
    return 0;
}
