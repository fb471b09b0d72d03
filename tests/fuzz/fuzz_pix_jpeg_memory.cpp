// The raw decoder's JPEG entries: decoding from memory and from an open file.
#include "fuzz_input.h"
#include "pix/jpeg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::limit_pictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pix::read_image_options memory;
    memory.requested_size = 0;
    pix::read_jpeg_memory(data, size, memory);

    const std::string path = fuzz::input_file(data, size, ".bin");
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        pix::read_image_options stream;
        stream.requested_size = 200;
        pix::read_jpeg_stream(f, stream);
        std::fclose(f);
    }
    return 0;
}
