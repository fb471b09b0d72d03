// XMP packet parsing on arbitrary bytes.
#include "meta/reader.h"

#include <cstdint>
#include <cstdio>

// Parses the input as one XMP packet into a fresh tag list, after one-time library setup with
// standard output sent to /dev/null.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    meta::init();
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    meta::tag_list list;
    meta::parse_xmp_packet(reinterpret_cast<const char*>(data), size, list, "fuzz input");
    return 0;
}
