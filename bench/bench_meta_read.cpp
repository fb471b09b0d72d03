// Reads all tags of every file of a folder, one file after the other on one thread, and prints
// the rate. bench/meta_read.sh runs it beside exiv2 and exiftool over the same folder.
//
//   bench_meta_read FOLDER [--print]
#include "meta/reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [--print]\n", argv[0]);
        return 2;
    }
    const bool print = argc > 2 && std::string(argv[2]) == "--print";
    const auto start = std::chrono::steady_clock::now();
    if (!meta::init()) {
        std::fprintf(stderr, "the XMP toolkit did not start\n");
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());

    std::size_t tags = 0;
    for (const std::string& f : files) {
        meta::tag_list list;
        meta::read_tags(f, list);
        tags += list.size();
        if (print)
            for (const auto& t : list)
                std::printf("%s %s %s\n", t.group.c_str(), t.name.c_str(), t.value.c_str());
    }
    meta::terminate();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%zu files, %zu tags, %.3f s, %.0f files/s\n", files.size(), tags,
                 seconds, files.size() / seconds);
    return 0;
}
