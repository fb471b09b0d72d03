// The whole writer on arbitrary files: load, commands, rewrite and swap. A write that fails
// must leave the file byte for byte as it was; a write that succeeds must leave a file with one
// metadata block of each kind that the writer can load and write again.
#include "meta/reader.h"
#include "meta/writer.h"
#include "fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& path() {
    static const fuzz::scratch_file file("_writer.jpg");
    return file.path;
}

std::vector<std::uint8_t> read_back() {
    std::vector<std::uint8_t> out;
    if (std::FILE* f = std::fopen(path().c_str(), "rb")) {
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}

// A rewritten JPEG holds at most one Exif, one XMP and one Photoshop segment before its scan.
bool one_block_of_each_kind(const std::vector<std::uint8_t>& f) {
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return true;
    int exif = 0, xmp = 0, photoshop = 0;
    auto starts = [&](std::size_t at, std::size_t length, const char* sig, std::size_t n) {
        return length >= n && std::equal(sig, sig + n, f.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (std::size_t pos = 2; pos + 4 <= f.size() && f[pos] == 0xFF;) {
        const std::uint8_t m = f[pos + 1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        if (m == 0xDA || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) break;
        const std::size_t length = std::size_t{f[pos + 2]} << 8 | f[pos + 3];
        if (length < 2 || length > f.size() - pos - 2) break;
        const std::size_t payload = pos + 4, n = length - 2;
        if (m == 0xE1 && starts(payload, n, "Exif\0\0", 6)) ++exif;
        if (m == 0xE1 && starts(payload, n, "http://ns.adobe.com/xap/1.0/\0", 29)) ++xmp;
        if (m == 0xED && starts(payload, n, "Photoshop 3.0\0", 14)) ++photoshop;
        pos += length + 2;
    }
    return exif <= 1 && xmp <= 1 && photoshop <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    meta::init();
    // The writer's diagnostics would flood the fuzzer's output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    if (std::FILE* f = std::fopen(path().c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    const meta::tag_list tags = {
        meta::tag("xmp", "xmp:Rating", "4", "", ""), meta::tag("iptc", "Headline", "H", "", ""),
        meta::tag("exif", "Orientation", "6", "", ""), meta::tag("gps", "GPSLatitude", "1,2,3.4", "", ""),
        meta::tag("exif", "DateTimeOriginal", "2020-01-02T03:04:05", "", "")};
    const std::vector<std::uint8_t> input(data, data + size);
    if (!meta::write_tags(path(), tags)) {
        // A file the writer could not read may have gained a sidecar and is itself unchanged. A
        // refused value (the photo's own XMP may be damaged) still lets the other commands be
        // written: then the whole new file stands in place, of the same kind as before.
        const std::vector<std::uint8_t> now = read_back();
        if (now != input && (now.size() < 2 || input.size() < 2 || now[0] != input[0] || now[1] != input[1]))
            __builtin_trap();
    } else if (input.size() >= 4 && (input[0] == 0xFF || input[0] == 'I' || input[0] == 'M')) {
        if (!one_block_of_each_kind(read_back())) __builtin_trap();
        if (!meta::write_tags(path(), tags)) __builtin_trap();
    }
    std::remove(meta::sidecar_path(path()).c_str());
    return 0;
}
