// Window tests on an X server of their own: an Xvfb on a display number it picks itself (one per
// test process, started at the first test), so that other window tests running at the same time
// on the shared display neither see the XTest input these synthesise nor get managed by a window
// manager they start. Include it last: it brings in Xlib, whose macros (None, Status, ...) would
// rename names of headers included after it.
#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/gtk/gtk_backend.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace gtk_test {

// An Xvfb on a display number it picks itself, stopped when the process ends.
class private_x_server {
public:
    private_x_server() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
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
    ~private_x_server() {
        if (pid_ > 0) {
            // Our own connection is still open at exit; Xvfb would wait for it to close.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// GTK on the private server; false when neither it nor GTK could start.
inline bool start_gtk() {
    static private_x_server server;
    static bool pointed = false;
    if (!pointed && !server.display().empty()) {
        setenv("DISPLAY", server.display().c_str(), 1);
        // No session bus to start for accessibility and desktop file services: the tests need
        // neither, and launching them costs seconds per test process.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);
    }
    pointed = true;
    return !server.display().empty() && kiv::gtk_backend::init_gtk();
}

// Runs the main context until `done` holds; the limit only keeps a broken build from hanging.
template <typename F>
bool pump_until(F done, int limit_ms = 5000) {
    gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
    while (!done()) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) break;
        if (g_get_monotonic_time() > end) return false;
        g_usleep(2000);
    }
    return true;
}

inline void settle() {
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 5; ++i) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

inline Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

}  // namespace gtk_test
