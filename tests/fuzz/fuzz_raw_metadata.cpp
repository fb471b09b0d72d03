// The metadata read: identification's values as tags.
#include "fuzz_raw_seeds.h"

#include "meta/tag.h"

// Saves the input as an .ARW file, reads its metadata into an empty list and traps on more than
// nine tags.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_raw_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::input_file(data, size, ".ARW");
    meta::tag_list tags;
    raw::read_raw_metadata(path, tags);
    if (tags.size() > 9) __builtin_trap();
    return 0;
}
