#pragma once

// Where a benchmark finds the interface's skin: the folder its build tree writes beside the
// program (<build>/app/skin for <build>/bench/<benchmark>), whatever the current folder, or a
// folder given on the command line. A run without its skin would draw plain rectangles and time
// other work than the program's, so a missing or half-written skin ends the benchmark with a
// message before any figure.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench_skin {

// True when `folder` holds a whole skin: the generator marks the folder once every picture is
// written. Otherwise says so on standard error.
inline bool complete(const std::string& folder) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(folder) / ".generated", ec)) return true;
    std::fprintf(stderr,
                 "no skin in %s (the build tree's \"skins\" target writes it); "
                 "no figures without it\n",
                 folder.c_str());
    return false;
}

// The skin of the build tree this program belongs to; empty, after the message, when it is not
// there.
inline std::string beside_program() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "can't find this program's own path: %s\n", ec.message().c_str());
        return {};
    }
    const std::string folder = (self.parent_path().parent_path() / "app" / "skin").string();
    return complete(folder) ? folder : std::string();
}

}  // namespace bench_skin
