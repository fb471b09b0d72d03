// Reading a long GPS track on the geotagging dialog's worker: a generated GPX file of COUNT points
// (one a second, 1,000,000 by default, about 100 MB), read by the dialog's request
//   read:    the whole file; the time, the points read, the peak memory of the process and the
//            progress values the worker reported (how many distinct ones, the largest)
//   cancel:  the same reading cancelled AFTER_MS after it began, as the abort box's Yes does; the
//            time from the cancel to the worker's return and the peak memory
// Each measure runs in a process of its own, so that its peak memory is its own.
//
//   bench_editing_gpx_read FOLDER [COUNT] [AFTER_MS]    (AFTER_MS 300 by default)
#include "editing/gpx_geotag.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

long peak_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void write_track(const std::string& path, long count) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
               "<trk><name>bench</name><trkseg>\n",
               f);
    const long long start = 1780272000;  // 2026-06-01 00:00:00 UTC
    for (long i = 0; i < count; ++i) {
        const std::time_t t = static_cast<std::time_t>(start + i);
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        std::fprintf(f, "<trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%.1f</ele><time>%s</time></trkpt>\n",
                     45.0 + (i % 100000) * 1e-5, 5.0 + (i % 70000) * 1e-5, 200.0 + (i % 500) * 0.1, when);
    }
    std::fputs("</trkseg></trk>\n</gpx>\n", f);
    std::fclose(f);
}

// The request runs on a thread of this process, as on the program's worker; `after_ms` < 0
// reads to the end.
void measure(const std::string& path, int after_ms) {
    kiv::gpx_read_request r;
    r.path = path;
    std::set<int> seen;  // progress in tenths of a percent
    std::atomic<bool> done{false};
    clock_type::time_point ended;
    const clock_type::time_point began = clock_type::now();
    std::thread worker([&] {
        std::unique_ptr<kiv::thread_reponse> response(r.execute());
        ended = clock_type::now();
        done = true;
    });
    clock_type::time_point cancelled_at{};
    bool cancelled = false;
    while (!done) {
        seen.insert(static_cast<int>(r.progress.value * 10));
        if (after_ms >= 0 && !cancelled && ms_between(began, clock_type::now()) >= after_ms) {
            cancelled_at = clock_type::now();
            r.cancel();
            cancelled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    if (after_ms < 0) {
        std::printf("read:   %8.0f ms  %zu points  peak %ld MiB  %zu distinct progress values seen\n",
                    ms_between(began, ended), r.track.points.size(), peak_mib(), seen.size());
    } else {
        std::printf("cancel: %8.1f ms from the cancel (%d ms in) to the worker's end  peak %ld MiB\n",
                    ms_between(cancelled_at, ended), after_ms, peak_mib());
    }
    std::fflush(stdout);
}

void in_child(const std::string& path, int after_ms) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        measure(path, after_ms);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [COUNT] [AFTER_MS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const long count = argc > 2 ? std::atol(argv[2]) : 1000000;
    const int after_ms = argc > 3 ? std::atoi(argv[3]) : 300;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/track.gpx";
    write_track(path, count);
    std::printf("%ld points, %.1f MB\n", count, std::filesystem::file_size(path) / 1e6);
    std::fflush(stdout);
    in_child(path, -1);
    in_child(path, after_ms);
    return 0;
}
