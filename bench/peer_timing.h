#pragma once

// Timing of this program's work against a peer's, like with like: both in this process, or both
// as whole processes started the same way (fork and exec, no shell), interleaved item by item so
// that a busy spell of the machine falls on both, and the median of the rounds counted.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench_peer {

struct medians {
    double ours = -1, theirs = -1;  // seconds per round; -1 when a run failed
    double ratio() const { return ours > 0 && theirs > 0 ? ours / theirs : -1; }
};

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `rounds` rounds over `count` items; in each, item i runs ours(i) and theirs(i) back to back, the
// order swapped every other round. The medians of the rounds' totals.
inline medians interleaved(int rounds, std::size_t count, const std::function<bool(std::size_t)>& ours,
                           const std::function<bool(std::size_t)>& theirs) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        double ta = 0, tb = 0;
        for (std::size_t i = 0; i < count; ++i)
            for (int k = 0; k < 2; ++k) {
                const bool ours_now = (k == 0) == (r % 2 == 0);
                const auto start = std::chrono::steady_clock::now();
                if (!(ours_now ? ours(i) : theirs(i))) return {};
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                (ours_now ? ta : tb) += s;
            }
        a.push_back(ta);
        b.push_back(tb);
    }
    return {median(a), median(b)};
}

// Starts `argv` (found on PATH) directly, its output to /dev/null, with `env` added to this
// program's environment, and waits for it: true when it exits with 0. The peer and this program
// are both started here, so both pay the same process start and neither a shell.
inline bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        std::fprintf(stderr, "can't start %s\n", args[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        return false;
    }
    return true;
}

// This program's own path, for starting it as a child in one of its one-file modes.
inline std::string self() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace bench_peer
