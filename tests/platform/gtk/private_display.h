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
#include "tests/platform/gtk/xvfb_server.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace gtk_test {

// The process's own server, started at the first window test.
using private_x_server = xvfb_server;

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

// Runs the main context until `done` holds. The limit only keeps a broken build from hanging, so it
// is generous enough for the sanitized build on a loaded two-core machine. Between events the wait
// blocks; a 10 ms tick wakes it for what changes outside the context (the X server's own state,
// another process, a worker thread).
template <typename F>
bool pump_until(F done, int limit_ms = 120000) {
    const gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    while (!done()) {
        if (g_get_monotonic_time() > end) {
            met = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return met;
}

inline void settle() {
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 5; ++i) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

inline Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// openbox on the test's display, for as long as the object lives.
struct window_manager {
    GPid pid = 0;
    window_manager() {
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        GSpawnFlags flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, nullptr)) pid = 0;
    }
    ~window_manager() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            g_spawn_close_pid(pid);
        }
    }
    // Its name is published before it takes windows in; redirecting the root's map requests
    // is what managing means.
    bool running() {
        XWindowAttributes a;
        XGetWindowAttributes(x_display(), DefaultRootWindow(x_display()), &a);
        return (a.all_event_masks & SubstructureRedirectMask) &&
               std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) != "unknown";
    }
};

}  // namespace gtk_test
