// What the benchmarks of the whole application on its GTK window share: pumping the main context,
// waiting until picture and metadata work is done, the generated photos, the count of GTK's
// signals on menu widgets, a series of step times and the driver of the window's keys and menus.
// Each benchmark is one source file, which includes this after its own headers.
#pragma once

#include <gtk/gtk.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "pix/picture.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/hand_off.h"
#include "ui/input.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace browse_bench {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

inline double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

inline void pump_once() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs the main context until `done` holds or the limit passes.
template <typename F>
bool pump_until(F done, int limit_ms = 60000) {
    const auto end = clock_type::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        pump_once();
        if (done()) break;
        if (clock_type::now() > end) return false;
        g_usleep(100);
    }
    return true;
}

inline kiv::glib_hand_off* hand_off_channel = nullptr;

// Until no picture or metadata work has been queued or handed over for a while (the clock's
// ticks keep the main context busy for ever, so they do not count).
inline void settle(int quiet_ms = 150) {
    gdk_display_sync(gdk_display_get_default());
    auto quiet_since = clock_type::now();
    const auto end = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < end) {
        const bool busy = kiv::job_dispatcher::shared().queued() > 0 ||
                          (hand_off_channel && hand_off_channel->pending() > 0);
        pump_once();
        if (busy) quiet_since = clock_type::now();
        if (ms_since(quiet_since) > quiet_ms) return;
        g_usleep(1000);
    }
}

// Until nothing the program started in the background is left: no request thread running or
// listed (the search index of a folder just opened is built by one), no picture job queued, no
// hand-off pending, and then a quiet while. False when that did not come within the limit.
inline bool settle_fully(int quiet_ms = 300, int limit_ms = 180000) {
    const bool done = pump_until(
        [] {
            auto* m = kiv::thread_request_manger::current();
            return kiv::thread_request::running_workers() == 0 && (!m || m->count() == 0) &&
                   kiv::job_dispatcher::shared().queued() == 0 &&
                   (!hand_off_channel || hand_off_channel->pending() == 0);
        },
        limit_ms);
    settle(quiet_ms);
    return done;
}

// CLOCK_MONOTONIC in seconds: the clock `perf record -k CLOCK_MONOTONIC` stamps its samples
// with, so that a profile can be cut to the span of one figure (`perf report --time A,B`).
inline double monotonic_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of the calling thread, which runs the interface.
inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline void write_photo(const std::string& path, int w, int h, int seed) {
    pix::write_image_options o;
    o.jpeg_quality = 90;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    std::uint32_t noise = 2463534242u + std::uint32_t(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            q[0] = std::uint8_t((x * 255 / w + seed * 31 + (noise & 15)) & 255);
            q[1] = std::uint8_t((y * 255 / h + seed * 17 + ((noise >> 8) & 7)) & 255);
            q[2] = std::uint8_t(((x ^ y) + seed * 7) & 255);
        }
    pix::write_image(o, path);
}

inline bool make_grid_photos(const std::string& folder, int count) {
    fs::create_directories(folder);
    const std::string first = folder + "/g00000.jpg";
    if (!fs::exists(first)) write_photo(first, 160, 120, 1);
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/g%05d.jpg", i);
        if (!fs::exists(folder + name)) fs::copy_file(first, folder + name);
    }
    return true;
}

// Emissions of the signals GTK sends when a menu widget is made, shown, re-parented or changes
// its state: the cost of mirroring, counted the same whatever the mirror does.
inline long menu_emissions = 0;
inline long widget_emissions = 0;  // the same signals on any widget
inline int menu_titles = 0;

inline gboolean count_menu_emission(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* o = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (o && GTK_IS_WIDGET(o)) ++widget_emissions;
    if (o && GTK_IS_WIDGET(o) &&
        (GTK_IS_MENU_ITEM(o) || gtk_widget_get_ancestor(GTK_WIDGET(o), GTK_TYPE_MENU_SHELL)))
        ++menu_emissions;
    return TRUE;
}

inline void hook_menu_emissions() {
    g_type_class_unref(g_type_class_ref(GTK_TYPE_MENU_ITEM));
    for (const char* name : {"show", "hide", "state-flags-changed", "parent-set", "hierarchy-changed"}) {
        guint id = g_signal_lookup(name, GTK_TYPE_WIDGET);
        GSignalQuery q;
        g_signal_query(id, &q);
        if (id && !(q.signal_flags & G_SIGNAL_NO_HOOKS))
            g_signal_add_emission_hook(id, 0, count_menu_emission, nullptr, nullptr);
    }
}

// A fresh home for the program's folders, then the libraries and the interface's clocks as the
// program starts them; false without a display.
inline bool start_in_fresh_home(const std::string& home) {
    fs::remove_all(home);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!meta::init() || !kiv::gtk_backend::init_gtk()) return false;
    kiv::init_application_clock(15);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::set_image_processor_number_source([] { return 2.0; });
    hook_menu_emissions();
    return true;
}

// The whole application on its GTK window, with the hand-off the waits above watch; ended as the
// program ends, and the backend that was there before put back.
class running_app {
public:
    explicit running_app(const std::string& resources) {
        hand_off_channel = &hand_off;
        app->resource_folder = resources;
        app->ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
    }
    running_app(const running_app&) = delete;
    running_app& operator=(const running_app&) = delete;
    ~running_app() {
        if (started_) app->shutdown();
        app.reset();
        kiv::viewport::main_viewport = nullptr;
        kiv::install_backend(previous_);
        if (started_) {
            pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }, 5000);
            settle();
        }
        hand_off_channel = nullptr;
    }

    bool start() {
        kivapp::app_folders folders;
        started_ = kivapp::user_app_folders(folders) && app->init(folders, true);
        return started_;
    }

    // Made in this order: the backend is installed before the application that draws through it.
    kiv::glib_hand_off hand_off;
    kiv::gtk_backend backend;

private:
    kiv::backend* previous_ = kiv::install_backend(&backend);
    bool started_ = false;

public:
    std::unique_ptr<kivapp::application> app = std::make_unique<kivapp::application>();
};

struct series {
    std::vector<double> ms;
    double median() const {
        if (ms.empty()) return -1;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double p99() const {
        if (ms.empty()) return -1;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, s.size() * 99 / 100)];
    }
    // The lower quartile: other programs on the machine only ever add to a step's processor time
    // (caches, memory, a host that steals cycles), so it moves less with them than the median.
    double lower_quartile() const {
        if (ms.empty()) return -1;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 4];
    }
    double worst() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

// Drives the application's GTK window as a person's keys and menus would.
class bench {
public:
    bench(kivapp::application& app, kiv::gtk_backend& backend) : app_(app), backend_(backend) {
        dpy_ = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    }

    void focus() {
        GtkWidget* top = backend_.toplevel(app_.main_viewport);
        gtk_window_present(GTK_WINDOW(top));
        settle();
        XSetInputFocus(dpy_, GDK_WINDOW_XID(gtk_widget_get_window(top)), RevertToParent, CurrentTime);
        gtk_widget_grab_focus(backend_.drawing_area(app_.main_viewport));
        settle();
    }

    // A key event on the main window, handled as GTK hands it over from the X server (whatever
    // window has the X focus).
    void send_key(guint keyval, GdkEventType kind) {
        GtkWidget* top = backend_.toplevel(app_.main_viewport);
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkEvent* e = gdk_event_new(kind);
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = keyval;
        e->key.hardware_keycode = guint16(XKeysymToKeycode(dpy_, keyval));
        gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(e);
        gdk_event_free(e);
    }

    // Returns the time from the key to the first frame GTK drew after which `done` holds; the
    // interface thread's CPU time over the same span goes to `cpu_ms` when given. The wait
    // blocks in the main context (the interface clock's ticks wake it), so that CPU time is the
    // program's own and not a polling loop's.
    template <typename F>
    double key_to_frame(guint key, F done, double* cpu_ms = nullptr) {
        const int draws = backend_.draw_count(app_.main_viewport);
        const double cpu0 = thread_cpu_ms();
        const auto t = clock_type::now();
        send_key(key, GDK_KEY_PRESS);
        send_key(key, GDK_KEY_RELEASE);
        int seen = draws;
        double at = -1;
        while (ms_since(t) < 20000) {
            const int now = backend_.draw_count(app_.main_viewport);
            if (now != seen) {
                seen = now;
                if (done()) {
                    at = ms_since(t);
                    break;
                }
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        if (cpu_ms) *cpu_ms = thread_cpu_ms() - cpu0;
        return at;
    }

    // The same for two moments of one key: `first` holds after the first frame, `later` after a
    // later one (the side panels showing what the key chose, say). Returns the first time and
    // writes the later one to `later_ms` (-1 when it did not come within 20 s).
    template <typename F, typename G>
    double key_to_frames(guint key, F first, G later, double& later_ms) {
        const int draws = backend_.draw_count(app_.main_viewport);
        const auto t = clock_type::now();
        send_key(key, GDK_KEY_PRESS);
        send_key(key, GDK_KEY_RELEASE);
        int seen = draws;
        double at = -1;
        later_ms = -1;
        while (ms_since(t) < 20000) {
            const int now = backend_.draw_count(app_.main_viewport);
            if (now != seen) {
                seen = now;
                if (at < 0 && first()) at = ms_since(t);
                if (at >= 0 && later()) {
                    later_ms = ms_since(t);
                    break;
                }
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        return at;
    }

    // Opens every menu of the bar and every sub-menu in it, then closes the bar.
    void open_every_menu() {
        GtkWidget* bar = backend_.menu_widget(backend_.menu_bar(app_.main_viewport, false));
        if (!bar) return;
        GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
        menu_titles = int(g_list_length(tops));
        for (GList* t = tops; t; t = t->next) {
            GtkWidget* title = GTK_WIDGET(t->data);
            GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
            if (!menu) continue;
            gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), title);
            pump_until([&] { return gtk_widget_get_mapped(menu); }, 5000);
            pump_once();
            GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* i = items; i; i = i->next) {
                GtkWidget* sub = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(i->data)) : nullptr;
                if (!sub || !gtk_widget_get_sensitive(GTK_WIDGET(i->data))) continue;
                gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), GTK_WIDGET(i->data));
                pump_until([&] { return gtk_widget_get_mapped(sub); }, 2000);
                pump_once();
                gtk_menu_shell_deselect(GTK_MENU_SHELL(menu));
                pump_once();
            }
            g_list_free(items);
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
            pump_until([&] { return !gtk_widget_get_mapped(menu); }, 5000);
        }
        g_list_free(tops);
        settle(50);
    }

    kivapp::application& app_;
    kiv::gtk_backend& backend_;
    Display* dpy_ = nullptr;
};

}  // namespace browse_bench
