// Shared set-up of the picture fuzz targets: a low pixel cap, so that a header claiming a huge
// picture is refused well inside the fuzzer's memory limit, and the input written to a file for the
// decoders that read paths.
#pragma once

#include "pix/bitmap.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace fuzz {

inline void limit_pictures() { pix::set_pixel_cap(std::int64_t(1) << 22); }

// One file per process, rewritten for every input; `extension` picks the codec.
inline std::string input_file(const std::uint8_t* data, std::size_t size, const char* extension) {
    const std::string path = "/tmp/tamor_fuzz_" + std::to_string(::getpid()) + extension;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace fuzz
