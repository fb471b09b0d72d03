// Cold start of the program to "ready": with an empty default catalog and with a catalog of
// PHOTOS photos in ALBUMS albums as the default one, against opening that catalog alone in this
// process (best of three). bench/bench_app_start.sh builds and runs it under Xvfb.
//
//   bench_app_start PROGRAM [PHOTOS, default 100000] [ALBUMS, default 200] [WORK FOLDER, default /tmp]
//
// Each start runs in a home of its own; the program prints its start-up time and peak resident
// size, the bench adds the time to "ready" seen from outside. With TAMOR_BENCH_KEEP set, the
// homes stay in WORK FOLDER/tamor-bench-start for profiling.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "catalog/catalog.h"

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct start_result {
    double to_ready = -1;
    double cpu_to_ready = -1;  // user + system time of the process when it said "ready"
    long peak_kib = -1;
};

// User plus system seconds the process has used so far; -1 when unknown. Firmer than the wall
// time on a loaded machine.
double cpu_seconds_of(pid_t pid) {
    const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Starts the program in `home`, waits for "ready", ends it with SIGTERM.
start_result start_program(const std::string& program, const std::string& home) {
    start_result r;
    const std::string log = home + "/stderr.txt";
    const auto t = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("TAMOR_REPORT_READY", "1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GIO_USE_VFS", "local", 1);
        if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int waited = 0; waited < 120000; ++waited) {
        const std::string out = read_all(log);
        if (out.find("ready\n") != std::string::npos) {
            r.to_ready = seconds_since(t);
            r.cpu_to_ready = cpu_seconds_of(pid);
            const auto at = out.find("peak resident ");
            if (at != std::string::npos) r.peak_kib = std::atol(out.c_str() + at + 14);
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return r;
}

// Opening the catalog once in a child process: the memory its entries take is fresh there, as
// it is in the program's start, where the opens above reuse what the previous round freed.
double open_in_fresh_process(const std::string& file) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        kiv::catalog c;
        const auto t = std::chrono::steady_clock::now();
        const bool ok = c.open(file) == kiv::catalog_open_result::opened;
        const double took = ok ? seconds_since(t) : -1;
        if (write(fds[1], &took, sizeof took) != static_cast<ssize_t>(sizeof took)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double took = -1;
    if (read(fds[0], &took, sizeof took) != static_cast<ssize_t>(sizeof took)) took = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app_start PROGRAM [PHOTOS] [ALBUMS] [WORK FOLDER]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int photos = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int albums = argc > 3 ? std::atoi(argv[3]) : 200;
    const std::string work = (argc > 4 ? std::string(argv[4]) : std::string("/tmp")) + "/tamor-bench-start";
    fs::remove_all(work);
    const std::string empty_home = work + "/empty", full_home = work + "/full";
    fs::create_directories(empty_home);
    fs::create_directories(full_home + "/data/TAMOR");
    const std::string file = full_home + "/data/TAMOR/TAMOR_default_catalog.cat";

    {
        kiv::catalog c;
        for (int a = 0; a < albums; ++a) {
            kiv::stack_desc* s = c.new_stack("Album " + std::to_string(a));
            s->kind = kiv::kind_album;
            s->path = "/albums/album " + std::to_string(a) + "/";
            kiv::open_option_list files;
            for (int i = a; i < photos; i += albums)
                files.push_back(kiv::open_option(
                    "file:///photos/2026/" + std::to_string(i % 365) + "/IMG_" + std::to_string(i) + ".JPG", "", ""));
            s->add_photos(files, true);
            c.add_stack(s);
        }
        if (!c.save(file)) {
            std::fprintf(stderr, "save failed: %s\n", c.last_error.c_str());
            return 1;
        }
    }
    double open_best = 1e9;
    for (int round = 0; round < 3; ++round) {
        kiv::catalog back;
        const auto t = std::chrono::steady_clock::now();
        if (back.open(file) != kiv::catalog_open_result::opened) return 1;
        open_best = std::min(open_best, seconds_since(t));
    }

    double fresh_best = 1e9;
    for (int round = 0; round < 3; ++round) fresh_best = std::min(fresh_best, open_in_fresh_process(file));

    // A first start warms the program's own files; then each case once, empty first.
    start_program(program, work + "/warm");
    const start_result empty = start_program(program, empty_home);
    const start_result full = start_program(program, full_home);

    std::printf("catalog of %d photos in %d albums\n", photos, albums);
    std::printf("catalog open alone            %8.3f s\n", open_best);
    std::printf("catalog open, fresh process   %8.3f s\n", fresh_best);
    std::printf("start to ready, empty catalog %8.3f s  CPU %.2f s  peak %ld KiB  (aim: under 0.5 s)\n", empty.to_ready,
                empty.cpu_to_ready, empty.peak_kib);
    std::printf("start to ready, large catalog %8.3f s  CPU %.2f s  peak %ld KiB\n", full.to_ready, full.cpu_to_ready,
                full.peak_kib);
    std::printf("(large - empty) / open        %8.2f  (aim: about 1.2 or less)\n",
                (full.to_ready - empty.to_ready) / open_best);
    std::printf("(large - empty) / fresh open  %8.2f\n", (full.to_ready - empty.to_ready) / fresh_best);
    std::printf("CPU (large - empty) / fresh open %5.2f\n", (full.cpu_to_ready - empty.cpu_to_ready) / fresh_best);
    // Kept on request, so a profiler can start the program on the same homes afterwards.
    if (!std::getenv("TAMOR_BENCH_KEEP")) fs::remove_all(work);
    return empty.to_ready > 0 && full.to_ready > 0 ? 0 : 1;
}
