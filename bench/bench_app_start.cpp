// Cold start of the program to "ready": with an empty default catalog and with a catalog of
// PHOTOS photos in ALBUMS albums as the default one, against opening that catalog alone, both in
// this process (warm: the memory of earlier opens is reused) and in a process started for it
// (fresh, as the program's start is). ROUNDS rounds take every measure once, alternated; the
// medians are printed. bench/bench_app_start.sh builds and runs it under Xvfb.
//
//   bench_app_start PROGRAM [PHOTOS, default 100000] [ALBUMS, default 200] [WORK FOLDER, default /tmp]
//                   [ROUNDS, default 7]
//
// Each start runs in a home of its own; the program prints its start-up time and peak resident
// size, and its CPU time and page faults at "ready"; the bench adds the time to "ready" seen from
// outside. With TAMOR_BENCH_KEEP set, the homes stay in WORK FOLDER/tamor-bench-start for
// profiling.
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
#include <vector>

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
    double faults_to_ready = -1;  // its minor page faults by then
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
    // Emptied here, before the program runs: the log of the previous start in this home says
    // "ready" too, and the child may not have opened the file yet when it is first read.
    if (!std::ofstream(log, std::ios::trunc)) return r;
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
            // The program's own count, its ended threads included; the process's clock ticks
            // otherwise (a program that does not give it).
            const auto usage = out.find("at ready: CPU ");
            if (usage != std::string::npos) {
                r.cpu_to_ready = std::atof(out.c_str() + usage + 14);
                const auto faults = out.find("minor faults ", usage);
                if (faults != std::string::npos) r.faults_to_ready = std::atof(out.c_str() + faults + 13);
            } else {
                r.cpu_to_ready = cpu_seconds_of(pid);
            }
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

// The catalog opened once, in a process of its own started for it, the way the program opens
// it at start (`bench_app_start --open FILE` prints the seconds): nothing of an earlier open is
// left to reuse.
double open_in_fresh_process(const std::string& self, const std::string& file) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(126);
        execl(self.c_str(), self.c_str(), "--open", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
    return std::atof(out.c_str());
}

double open_here(const std::string& file) {
    kiv::catalog c;
    const auto t = std::chrono::steady_clock::now();
    return c.open(file) == kiv::catalog_open_result::opened ? seconds_since(t) : -1;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--open") {
        const double took = open_here(argv[2]);
        std::printf("%.6f\n", took);
        return took < 0 ? 1 : 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app_start PROGRAM [PHOTOS] [ALBUMS] [WORK FOLDER] [ROUNDS]\n");
        return 2;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string program = argv[1];
    const int photos = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int albums = argc > 3 ? std::atoi(argv[3]) : 200;
    const std::string work = (argc > 4 ? std::string(argv[4]) : std::string("/tmp")) + "/tamor-bench-start";
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 7;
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

    // A first start and a first open warm the program's files and this process; then each round
    // takes every measure once, the starts in turn empty first and large first.
    start_program(program, work + "/warm");
    if (open_here(file) < 0) return 1;
    std::vector<double> warm, fresh, empty_wall, full_wall, empty_cpu, full_cpu, added_wall, added_cpu;
    std::vector<double> peak_empty, peak_full, faults_empty, faults_full;
    for (int round = 0; round < rounds; ++round) {
        start_result empty, full;
        warm.push_back(open_here(file));
        if (round % 2 == 0) {
            empty = start_program(program, empty_home);
            fresh.push_back(open_in_fresh_process(self, file));
            full = start_program(program, full_home);
        } else {
            full = start_program(program, full_home);
            fresh.push_back(open_in_fresh_process(self, file));
            empty = start_program(program, empty_home);
        }
        if (empty.to_ready < 0 || full.to_ready < 0 || warm.back() < 0 || fresh.back() < 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        empty_wall.push_back(empty.to_ready);
        full_wall.push_back(full.to_ready);
        empty_cpu.push_back(empty.cpu_to_ready);
        full_cpu.push_back(full.cpu_to_ready);
        added_wall.push_back(full.to_ready - empty.to_ready);
        added_cpu.push_back(full.cpu_to_ready - empty.cpu_to_ready);
        faults_empty.push_back(empty.faults_to_ready);
        faults_full.push_back(full.faults_to_ready);
        peak_empty.push_back(double(empty.peak_kib));
        peak_full.push_back(double(full.peak_kib));
    }

    const double open_warm = median(warm), open_fresh = median(fresh), added = median(added_wall);
    std::printf("catalog of %d photos in %d albums; medians of %d rounds\n", photos, albums, rounds);
    std::printf("catalog open, warm process    %8.3f s\n", open_warm);
    std::printf("catalog open, fresh process   %8.3f s\n", open_fresh);
    std::printf("start to ready, empty catalog %8.3f s  CPU %.3f s  faults %.0f  peak %.0f KiB  (aim: under 0.5 s)\n",
                median(empty_wall), median(empty_cpu), median(faults_empty), median(peak_empty));
    std::printf("start to ready, large catalog %8.3f s  CPU %.3f s  faults %.0f  peak %.0f KiB\n", median(full_wall),
                median(full_cpu), median(faults_full), median(peak_full));
    // The start reads the catalog on a thread of its own while it builds the window: wall time
    // can hide the open where CPU time cannot, so both are set against the open.
    std::printf("large - empty, paired         %8.3f s  CPU %.3f s\n", added, median(added_cpu));
    std::printf("(large - empty) / warm open   %8.2f  CPU %.2f  (aim: 1.2 or less)\n", added / open_warm,
                median(added_cpu) / open_warm);
    std::printf("(large - empty) / fresh open  %8.2f  CPU %.2f  (aim: 1.2 or less)\n", added / open_fresh,
                median(added_cpu) / open_fresh);
    // Kept on request, so a profiler can start the program on the same homes afterwards.
    if (!std::getenv("TAMOR_BENCH_KEEP")) fs::remove_all(work);
    return 0;
}
