// Writes a rating and a headline into every file of a folder, one file after the other on one
// thread, each through the full load, rewrite and safe swap, and prints the rate.
// bench/meta_write.sh runs it beside exiftool over copies of the same folder.
//
//   bench_meta_write FOLDER
#include "meta/reader.h"
#include "meta/writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    if (!meta::init()) {
        std::fprintf(stderr, "the XMP toolkit did not start\n");
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const meta::tag_list tags = {meta::tag("xmp", "xmp:Rating", "3", "", ""),
                                 meta::tag("iptc", "Headline", "Written", "", "")};
    const auto start = std::chrono::steady_clock::now();
    std::size_t failed = 0;
    for (const std::string& f : files)
        if (!meta::write_tags(f, tags)) ++failed;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    meta::terminate();
    std::fprintf(stderr, "%zu files, %zu failed, %.3f s, %.0f files/s\n", files.size(), failed,
                 seconds, files.size() / seconds);
    return failed == 0 ? 0 : 1;
}
