// Shared set-up of the picture fuzz targets: a low pixel cap, so that a header claiming a huge
// picture is refused well inside the fuzzer's memory limit, and the input written to a file for the
// decoders that read paths.
#pragma once

#include "pix/bitmap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

inline void limit_pictures() { pix::set_pixel_cap(std::int64_t(1) << 22); }

// A file of this process in the temporary folder, removed when the process exits (libFuzzer
// exits normally at the end of its time; after a crash the input is in the artifacts anyway).
struct scratch_file {
    explicit scratch_file(const std::string& suffix) {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamor_fuzz_" + std::to_string(::getpid()) + suffix;
    }
    ~scratch_file() { std::remove(path.c_str()); }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    std::string path;
};

// One file per process, rewritten for every input; `extension` picks the codec (a target passes
// the same one every time).
inline std::string input_file(const std::uint8_t* data, std::size_t size, const char* extension) {
    static const scratch_file file(extension);
    const std::string& path = file.path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace fuzz
