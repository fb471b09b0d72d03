// Test helpers: a temporary folder, and the local FTP and HTTP peers that network tests talk to.
//
// Each peer is a Python child process bound to 127.0.0.1 on a free port. It stops when the test
// object is destroyed (its standard input is closed and it is killed), when the test process
// dies (the input closes with it), or after its lifetime, whichever comes first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/framework/file_contents.h"

extern char** environ;

namespace tamor_test {

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tamor-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Standard output of a shell command line, trailing line ends dropped.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One exiftool run: the format line for each file ("-" for what is absent), numbers as numbers.
inline std::vector<std::string> exiftool_lines(const std::string& format, const std::vector<std::string>& paths) {
    std::string command = "/usr/bin/exiftool -q -n -f -p " + quoted(format);
    for (const std::string& p : paths) command += " " + quoted(p);
    std::vector<std::string> lines;
    std::stringstream out(output_of(command + " 2>/dev/null"));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A child process whose standard input and output are pipes to us.
class peer_process {
public:
    peer_process(const std::vector<std::string>& argv) {
        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in_pipe[0]);
        close(out_pipe[1]);
        to_child_ = in_pipe[1];
        from_child_ = out_pipe[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~peer_process() {
        if (to_child_ >= 0) close(to_child_);
        if (from_child_ >= 0) close(from_child_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    peer_process(const peer_process&) = delete;
    peer_process& operator=(const peer_process&) = delete;

    // The first line the child prints, waiting at most `timeout_ms`.
    std::string first_line(int timeout_ms) {
        std::string line;
        while (true) {
            pollfd p{from_child_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) throw std::runtime_error("peer did not answer");
            char c;
            if (read(from_child_, &c, 1) != 1) throw std::runtime_error("peer ended early");
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

inline std::string peer_script(const std::string& name) {
    return std::string(TAMOR_SOURCE_DIR) + "/tests/framework/peers/" + name;
}

// pyftpdlib serving `root` (a fresh temporary folder) to one user.
class ftp_peer {
public:
    static constexpr const char* user = "photog";
    static constexpr const char* password = "s3cret-pass";

    // `list_only`: a server without machine-readable listings, as older cameras.
    explicit ftp_peer(bool list_only = false)
        : log_path(root.path + ".commands"),
          process({"/usr/bin/python3", peer_script("ftp_server.py"), root.path, user, password,
                   log_path, "120", list_only ? "list-only" : "full"}) {
        port = std::stoi(process.first_line(120000));
    }
    ~ftp_peer() { std::remove(log_path.c_str()); }

    std::string url(const std::string& path = "") const {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
    std::string local(const std::string& path) const { return root.file(path); }
    // Every command line the server received so far, the password masked.
    std::string commands() const { return read_file(log_path); }

    temp_dir root;
    std::string log_path;
    peer_process process;
    int port = 0;
};

class http_peer {
public:
    http_peer() : process({"/usr/bin/python3", peer_script("http_server.py"), "120"}) {
        port = std::stoi(process.first_line(120000));
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    peer_process process;
    int port = 0;
};

}  // namespace tamor_test
