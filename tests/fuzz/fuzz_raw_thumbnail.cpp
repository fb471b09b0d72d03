// The raw reads that views make: the embedded preview through the decoder, and the small-CR2
// preview with its enlargement.
#include "fuzz_raw_seeds.h"

#include "pix/raw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_raw_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".CR2");
    for (int requested : {0, 150, 600}) {
        pix::read_image_options o;
        o.mode = 1;
        o.requested_size = requested;
        pix::read_raw(path, o);
    }
    return 0;
}
