// Runs one file-system service in a process of its own, so that a test can give it an
// environment (XDG folders, session bus) that GLib reads only once per process.
//   fs_probe recycle PATH            recycles PATH and its ".xmp"/".THM" companions
//   fs_probe resource-folder         prints the resource folder and whether it is a data folder
//   fs_probe orphaned-resource-folder
//                                    removes its own executable and folder first
//   fs_probe open TARGET [PROGRAM]   run_program
//   fs_probe show PATH               show_in_explorer
//   fs_probe copy-capped SOURCE TARGET OVERWRITE BYTES
//                                    copy_file where no file may grow beyond BYTES, as on a
//                                    full disk
//   fs_probe move-capped PATH FOLDER REPLACE BYTES
//                                    move_file_to_folder under the same cap
//   fs_probe swap-record-folder      prints the folder of the swap record
// Prints "ok" or "failed: <why>" for the operations.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstdio>
#include <string>

#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/swap_record.h"

namespace {

int report(bool ok) {
    if (ok)
        std::printf("ok\n");
    else
        std::printf("failed: %s\n", kiv::last_file_error().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string command = argv[1];
    std::string arg = argc > 2 ? argv[2] : "";
    if (command == "recycle") return report(kiv::recycle_file_with_companions(arg, {".xmp", ".THM"}));
    if (command == "open") return report(kiv::run_program(arg, argc > 3 ? argv[3] : ""));
    if (command == "show") return report(kiv::show_in_explorer(arg));
    if ((command == "copy-capped" || command == "move-capped") && argc == 6) {
        // Writes past the cap fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlim_t cap = std::strtoull(argv[5], nullptr, 10);
        rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        bool flag = std::string(argv[4]) == "1";
        if (command == "copy-capped") return report(kiv::copy_file(argv[3], arg, flag));
        return report(kiv::move_file_to_folder(arg, argv[3], flag));
    }
    if (command == "swap-record-folder") {
        std::printf("%s\n", kiv::swap_record_folder().c_str());
        return 0;
    }
    if (command == "resource-folder" || command == "orphaned-resource-folder") {
        if (command == "orphaned-resource-folder") {
            std::string folder;
            if (!kiv::get_program_folder(folder)) return 3;
            std::string exe(4096, '\0');
            ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
            if (n <= 0) return 3;
            exe.resize(static_cast<size_t>(n));
            if (::unlink(exe.c_str()) != 0 || ::rmdir(folder.c_str()) != 0) return 3;
        }
        std::string path;
        bool data_folder = kiv::get_program_data_folder(path);
        std::printf("%s %d\n", path.c_str(), data_folder ? 1 : 0);
        return 0;
    }
    return 2;
}
