// Dropped "text/uri-list" data from files: only absolute local paths come out, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/uri_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& path : kiv::decode_uri_list(text))
        if (path.empty() || path[0] != '/') __builtin_trap();
    return 0;
}
