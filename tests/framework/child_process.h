// Child processes of a test: another program started, or a fork that runs the project's own code.
//
// A child forked from a process that has other threads (the application's workers, GLib's, a
// display connection's) inherits every lock those threads held at that moment, held for ever:
// the allocator's, stdio's, the environment's. Until it execs it may make system calls only, or
// it can wait on such a lock and hang its test. So `start_program` prepares the arguments, the
// environment and the files before the fork, and the child only moves descriptors, changes its
// ids and folder and execs. A child that must run our code (a kill in the middle of a save) comes
// from `fork_alone`, which forks only a process that has no other thread.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tamor_test {

struct program_start {
    // argv[0] is a path, or a name looked up in PATH.
    std::vector<std::string> argv;
    // Changes to this process's environment, made in the child's copy only.
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    // Files that take the child's standard output and error (truncated); empty: ours.
    std::string out;
    std::string err;
    // The child's working folder; empty: ours.
    std::string folder;
    // Runs it as "nobody" (when this process is root).
    bool drop_root = false;
    // Descriptors of ours the child must not keep, such as the read end of a pipe it writes into.
    std::vector<int> close;
};

namespace child_detail {

inline std::string in_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string candidate = (to > from ? dirs.substr(from, to - from) : ".") + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return name;
}

inline bool named(const char* entry, const std::string& name) {
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace child_detail

// Starts the program; its process id, or -1 when it could not be started. Exit statuses of a
// child that failed before the exec: 124 the folder, 125 the ids, 127 the exec.
inline pid_t start_program(const program_start& s) {
    if (s.argv.empty()) return -1;
    const std::string program = child_detail::in_path(s.argv[0]);
    std::vector<char*> argv;
    for (const std::string& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& name : s.unset) replaced = replaced || child_detail::named(*e, name);
        for (const auto& setting : s.set) replaced = replaced || child_detail::named(*e, setting.first);
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto& setting : s.set) {
        // A later setting of the same name wins, as repeated setenv calls would.
        std::erase_if(env, [&](const std::string& e) { return child_detail::named(e.c_str(), setting.first); });
        env.push_back(setting.first + "=" + setting.second);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    auto open_for_writing = [](const std::string& file) {
        return file.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    const int out = open_for_writing(s.out);
    const int err = open_for_writing(s.err);
    const bool opened = (s.out.empty() || out >= 0) && (s.err.empty() || err >= 0);
    pid_t pid = -1;
    if (opened) {
        std::fflush(nullptr);  // nothing buffered twice
        pid = ::fork();
        if (pid == 0) {
            // System calls only from here on (see the note at the top).
            for (int fd : s.close) ::close(fd);
            if (out >= 0) ::dup2(out, 1);
            if (err >= 0) ::dup2(err, 2);
            if (s.drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
            if (!s.folder.empty() && ::chdir(s.folder.c_str()) != 0) ::_exit(124);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return pid;
}

// Runs a program to its end, as a person would at a shell; true when it exited with 0.
inline bool run_program(const std::vector<std::string>& argv) {
    program_start p;
    p.argv = argv;
    const pid_t pid = start_program(p);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The threads this process runs now.
inline int threads_now() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++count;
        ::closedir(d);
    }
    return count;
}

// fork() for a child that runs our code and ends by _exit or a kill. It forks only when this
// process runs no other thread (one just joined can stay listed for a moment, so it waits for
// that); otherwise it says so on stderr and gives -1, which the test checks as a fork's failure.
inline pid_t fork_alone() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int threads = threads_now();
    while (threads != 1 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        threads = threads_now();
    }
    if (threads != 1) {
        std::fprintf(stderr, "not forked: the process runs %d threads\n", threads);
        return -1;
    }
    std::fflush(nullptr);
    return ::fork();
}

}  // namespace tamor_test
