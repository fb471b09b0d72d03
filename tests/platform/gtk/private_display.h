// Window tests on an X server of their own: an Xvfb on a display number it picks itself (one per
// test process, started at the first test), so that other window tests running at the same time
// on the shared display neither see the XTest input these synthesise nor get managed by a window
// manager they start. Include it last: it brings in Xlib, whose macros (None, Status, ...) would
// rename names of headers included after it.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/gtk/gtk_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "tests/platform/gtk/xvfb_server.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace gtk_test {

// The process's own server, started at the first window test.
using private_x_server = xvfb_server;

// The button, wheel and key events GDK has handed to GTK so far: synthesised input is waited on
// until it has been handled, which on a loaded machine can be some frames after the X server has
// it. A wheel's press comes as one scroll event and its release as none.
inline long& input_events_handled() {
    static long n = 0;
    return n;
}
inline void count_input_event(GdkEvent* e, gpointer) {
    switch (e->type) {
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: ++input_events_handled(); break;
        default: break;
    }
    gtk_main_do_event(e);
}

// The process's own server, started at the first call.
inline private_x_server& x_server() {
    static private_x_server server;
    return server;
}

// GTK on the private server; false when neither it nor GTK could start.
inline bool start_gtk() {
    private_x_server& server = x_server();
    static bool pointed = false;
    if (!pointed && !server.display().empty()) {
        setenv("DISPLAY", server.display().c_str(), 1);
        // No session bus to start for accessibility and desktop file services: the tests need
        // neither, and launching them costs seconds per test process.
        setenv("NO_AT_BRIDGE", "1", 1);
        // GTK's own settings (a file chooser's last folder and size) stay in the process rather
        // than in the user's settings.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);
    }
    pointed = true;
    if (server.display().empty() || !kiv::gtk_backend::init_gtk()) return false;
    gdk_event_handler_set(count_input_event, nullptr, nullptr);
    return true;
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

// Sends synthesised input through `send` (XTest calls) and waits until GDK has handled the
// `events` button and key events it makes; the X server gives them to whichever window is under
// the pointer or has the focus, so they must be meant for this process's windows.
template <typename F>
bool send_input(int events, F send) {
    const long before = input_events_handled();
    send();
    XSync(gdk_x11_display_get_xdisplay(gdk_display_get_default()), False);
    return pump_until([&] { return input_events_handled() >= before + events; });
}

inline void settle() {
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 5; ++i) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

// Waits for `n` ticks of the application's clock: what the views change at a tick (their
// redraws after a read, a resize or a key) has then been composed. The tick under way when the
// wait starts may have begun before the step being waited on, hence two by default.
inline bool wait_clock_ticks(int n = 2) {
    struct counter {
        int ticks = 0;
        void run() { ++ticks; }
    } c;
    const kiv::funct<counter> call(&c, &counter::run);
    bool met = true;
    for (int i = 0; i < n && met; ++i) {
        kiv::app_clock().next_tick.add(call);
        met = pump_until([&] { return c.ticks > i; });
    }
    kiv::app_clock().next_tick.remove(call);
    return met;
}

// Presents the window's whole picture and waits until GTK has painted it into the X server's
// window: GTK paints at its frame clock's next tick, which comes late on a loaded machine, and a
// screenshot taken before it shows the frame before. False when the window cannot be painted.
inline bool paint_now(kiv::gtk_backend& backend, kiv::viewport& v) {
    GtkWidget* area = backend.drawing_area(v);
    if (!area || !gtk_widget_is_drawable(area) || v.drawing_suspended.value) return false;
    const int before = backend.draw_count(v);
    v.present_all();
    const bool painted = pump_until([&] { return backend.draw_count(v) > before; });
    gdk_display_sync(gdk_display_get_default());
    return painted;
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
