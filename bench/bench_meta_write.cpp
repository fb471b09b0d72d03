// Writes a rating and a headline into every file of a folder on one thread, each through the
// full load, rewrite and safe swap, and prints the rate: by default in one call for the whole
// folder (the photos flushed and swapped in by groups), with --each one call per file (each
// photo flushed, swapped and its folder flushed on its own). bench/meta_write.sh runs both
// beside exiftool over copies of the same folder.
//
//   bench_meta_write [--each] FOLDER
#include "meta/reader.h"
#include "meta/writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bool each = argc == 3 && std::string(argv[1]) == "--each";
    if (argc != 2 && !each) {
        std::fprintf(stderr, "usage: %s [--each] FOLDER\n", argv[0]);
        return 2;
    }
    const char* folder = argv[argc - 1];
    if (!meta::init()) {
        std::fprintf(stderr, "the XMP toolkit did not start\n");
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const meta::tag_list tags = {meta::tag("xmp", "xmp:Rating", "3", "", ""),
                                 meta::tag("iptc", "Headline", "Written", "", "")};
    const auto start = std::chrono::steady_clock::now();
    std::size_t failed = 0;
    if (each) {
        for (const std::string& f : files)
            if (!meta::write_tags(f, tags)) ++failed;
    } else {
        for (const bool ok : meta::write_tags_to_files(files, tags))
            if (!ok) ++failed;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    meta::terminate();
    std::printf("%zu files, %zu failed, %.3f s, %.0f files/s\n", files.size(), failed, seconds,
                files.size() / seconds);
    return failed == 0 ? 0 : 1;
}
