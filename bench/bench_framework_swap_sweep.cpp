// What a save of a settings file costs beside records of photo swaps whose process ended: such a
// save sweeps the record folder first (framework/swap_record.h), and leaves photo records to a
// photo write's sweep. For 0 and for RECORDS such records, after the run's first save: the
// median and mean time of a whole save (sweep, write, flushes, rename) and of its sweep alone.
// bench/framework_swap_sweep.sh builds and runs it, and counts the system calls of a save.
//
//   bench_framework_swap_sweep [RECORDS, default 1000] [SAVES, default 200] [WORK FOLDER, default /tmp]
//
// With COUNT=saves or COUNT=sweeps in the environment, only the saves or only the sweeps of the
// run with RECORDS records are made (after the first save), for counting their system calls.
#include "framework/replace_file.h"
#include "framework/swap_record.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Records of photo swaps in `folder`, left by processes that ended in the middle of their swaps
// (a few hundred to a process, as each holds its records open until it ends).
bool make_ended_records(const std::string& folder, int count) {
    constexpr int per_process = 250;
    for (int made = 0; made < count; made += per_process) {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            std::vector<kiv::swap_record> records(static_cast<std::size_t>(std::min(per_process, count - made)));
            for (std::size_t i = 0; i < records.size(); ++i) {
                std::vector<std::string> held;
                const std::string photo = folder + "/photo" + std::to_string(made + int(i)) + ".jpg";
                if (!records[i].open({photo}, held)) ::_exit(1);
            }
            ::_exit(0);  // the records stay, their swaps never ended
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    }
    return true;
}

struct figures {
    double median_ms = 0, mean_ms = 0;
};

template <typename Run>
figures time_each(int times, Run run) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return {-1, -1};
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    figures f;
    for (double m : ms) f.mean_ms += m / double(ms.size());
    std::nth_element(ms.begin(), ms.begin() + std::ptrdiff_t(ms.size() / 2), ms.end());
    f.median_ms = ms[ms.size() / 2];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int saves = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::string parent = argc > 3 ? argv[3] : "/tmp";
    const std::string count_only = std::getenv("COUNT") ? std::getenv("COUNT") : "";
    const bool only = count_only == "saves" || count_only == "sweeps";
    std::string pattern = parent + "/tamor-swap-sweep.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    const std::string settings = work + "/prefs.xml";
    const std::string content = "<prefs><view size=\"large\"/></prefs>\n";
    int status = 0;
    for (const int count : only ? std::vector<int>{records} : std::vector<int>{0, records}) {
        const std::string folder = work + "/records-" + std::to_string(count);
        std::filesystem::create_directories(folder);
        kiv::set_swap_record_folder(folder);
        if (!make_ended_records(folder, count)) {
            std::fprintf(stderr, "the ended records could not be made\n");
            status = 1;
            break;
        }
        std::string note;
        // The run's first save, with its first sweep.
        if (!kiv::replace_file_atomically(settings, content.data(), content.size(), note)) {
            std::fprintf(stderr, "the first save failed: %s\n", note.c_str());
            status = 1;
            break;
        }
        if (count_only == "saves") {
            time_each(saves, [&] { return kiv::replace_file_atomically(settings, content.data(), content.size(), note); });
            std::printf("%d saves beside %d ended photo records\n", saves, count);
            break;
        }
        if (count_only == "sweeps") {
            time_each(saves, [] {
                kiv::clear_ended_swaps();
                return true;
            });
            std::printf("%d sweeps beside %d ended photo records\n", saves, count);
            break;
        }
        const figures save = time_each(saves, [&] {
            return kiv::replace_file_atomically(settings, content.data(), content.size(), note);
        });
        const figures sweep = time_each(saves, [] {
            kiv::clear_ended_swaps();
            return true;
        });
        const std::size_t left = std::distance(std::filesystem::directory_iterator(folder), {}) - 1;
        std::printf("%5d ended photo records (%zu left after): save median %.3f ms, mean %.3f ms; its sweep alone "
                    "median %.4f ms, mean %.4f ms\n",
                    count, left, save.median_ms, save.mean_ms, sweep.median_ms, sweep.mean_ms);
        if (save.mean_ms < 0) status = 1;
    }
    kiv::set_swap_record_folder({});
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return status;
}
