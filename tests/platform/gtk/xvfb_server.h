// An Xvfb of a given screen size on a display number it picks itself (-displayfd), killed when
// the object goes: window tests that send XTest input or start a window manager run on a server
// of their own, so no other test's windows see them.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "tests/framework/child_process.h"

namespace gtk_test {

class xvfb_server {
public:
    explicit xvfb_server(int width = 1280, int height = 1024) {
        int fds[2];
        if (pipe(fds) != 0) return;
        tamor_test::program_start xvfb;
        xvfb.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                     std::to_string(width) + "x" + std::to_string(height) + "x24"};
        xvfb.close = {fds[0]};
        pid_ = tamor_test::start_program(xvfb);
        close(fds[1]);
        char buffer[32] = {};
        std::size_t used = 0;
        while (used < sizeof buffer - 1) {
            const ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
            if (n <= 0) break;
            used += std::size_t(n);
            if (buffer[used - 1] == '\n') break;
        }
        close(fds[0]);
        if (used > 0) display_ = ":" + std::string(buffer, buffer + used - (buffer[used - 1] == '\n'));
    }
    ~xvfb_server() {
        if (pid_ > 0) {
            // Connections may still be open; Xvfb would wait for them to close.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;

    // Empty when the server could not start.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace gtk_test
