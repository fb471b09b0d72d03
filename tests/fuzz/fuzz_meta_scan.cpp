// The metadata scanner on arbitrary bytes: the first byte picks the entry (a whole file with
// sniffing, a bare TIFF block, Photoshop resources or IIM datasets), the rest is the input.
#include "meta/scanner.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    meta::init();
    // The scanner's diagnostics would flood the fuzzer's output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    meta::scan_options o;
    o.exif = o.gps = o.iptc = o.xmp = 1;
    meta::tag_list list;
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;
    switch (data[0] & 3) {
        case 0: meta::scan_buffer(o, body, length, list); break;
        case 1: meta::parse_tiff_block(o, body, length, 0, "TIFF file", list); break;
        case 2: meta::parse_photoshop_resources(o, body, length, 0, list); break;
        case 3: meta::parse_iptc_block(body, length, list); break;
    }
    return 0;
}
