// A test's reads of whole files, and the damage it does to them; needs nothing of the build, so
// fixtures that the fuzz targets share can use it too.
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

// Fills one page of an SQLite file (counted from 1, as SQLite counts them) with bytes of no
// meaning, as a failing disk or a stray write leaves it; the same bytes for the same page.
inline void scramble_sqlite_page(const std::string& path, std::uint32_t page) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[100] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    std::size_t size = static_cast<std::size_t>(header[16]) << 8 | header[17];
    if (size == 1) size = 65536;
    std::string bytes(size, '\0');
    std::uint32_t state = page * 2654435761u;
    for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    file.seekp(static_cast<std::streamoff>(page - 1) * static_cast<std::streamoff>(size));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tamor_test
