// A test's reads of whole files; needs nothing of the build, so fixtures that the fuzz targets
// share can use it too.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tamor_test {

inline std::string read_file(const std::string& path) {
    // Whole, through the stream buffer: a character at a time, unoptimised test code spends
    // seconds on a photo-sized file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The same, as bytes.
inline std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace tamor_test
