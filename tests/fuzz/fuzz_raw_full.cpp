// The full decode, as far as the loaders go (the run stops cleanly where processing is missing),
// and the loaded values through the test seam.
#include "fuzz_raw_seeds.h"

#include "pix/raw.h"
#include "raw/decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_raw_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".DNG");
    pix::read_image_options o;
    o.mode = 0;
    o.requested_size = 0;
    pix::read_raw(path, o);
    if (auto d = raw::load_raw_values(path)) {
        // Every loaded value is inside the buffer the decoder owns.
        volatile std::uint32_t sum = 0;
        for (const auto& p : d->image) sum = sum + p[0] + p[1] + p[2] + p[3];
    }
    return 0;
}
