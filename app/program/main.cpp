// The `tamor` program: reads its own command line, brings the libraries up, builds the
// application on the GTK backend and runs GTK's loop until the quit check lets the run end.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_text.h"
#include "app/application.h"
#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "meta/reader.h"
#include "meta/swap_leftovers.h"
#include "pix/media_codec.h"
#include "raw/raw.h"
#include "catalog/db_search.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "platform/mount_source.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_file_dialogs.h"
#include "platform/gtk/gtk_mount_operation.h"
#include "ui/input.h"
#include "ui/window_procedure.h"

namespace {

// Every argument is a path: made absolute, a file:// URI made local.
std::vector<std::string> command_line_paths(int argc, char** argv) {
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("file://", 0) == 0) {
            if (gchar* local = g_filename_from_uri(arg.c_str(), nullptr, nullptr)) {
                arg = local;
                g_free(local);
            }
        }
        if (!arg.empty()) {
            std::error_code ec;
            auto absolute = std::filesystem::absolute(arg, ec);
            if (!ec) arg = absolute.lexically_normal().string();
        }
        paths.push_back(arg);
    }
    return paths;
}

kivapp::application* app = nullptr;
// The start's warnings printed at once, each still to be shown in its box: the box does not print
// it again.
std::vector<std::string> printed_at_start;
kiv::gtk_backend* gtk = nullptr;
bool run_ended = false;

void end_run() {
    if (run_ended) return;
    run_ended = true;
    // The hand-off stays open until the views are gone and the loader has handed back what it
    // still had (see the end of main).
    if (gtk) gtk->quit();
}

// A session end: no questions, no box; the catalog stays as last saved.
gboolean on_signal(gpointer) {
    if (app) app->end_session();
    end_run();
    return G_SOURCE_REMOVE;
}

// Says "ready" once the start's work is done and the window takes a click where it shows it.
// The window is shown before its menu bar is added, and GTK lays it out with the bar only once
// the X server has answered the window's growth by it: on a busy machine that answer comes
// after the rest of the start, and a click on a menu's title until then reaches the drawing
// area and opens nothing. The layout is looked at again after a while rather than spun on. A
// window still not laid out after 20 seconds is named, and "ready" said all the same: whoever
// waits for it then learns why a click may go astray instead of waiting on.
gboolean report_ready(gpointer) {
    static const gint64 first_look = g_get_monotonic_time();
    std::string state;
    if (app && gtk && !gtk->laid_out(app->main_viewport, &state)) {
        if (g_get_monotonic_time() - first_look < 20 * G_USEC_PER_SEC) {
            g_timeout_add_full(G_PRIORITY_LOW, 10, report_ready, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        }
        std::fprintf(stderr, "TAMOR: the window is not laid out with its menu bar after 20 s: %s\n", state.c_str());
    }
    // What the start cost, threads that have ended included, in one write with "ready" so that
    // whoever waits for it reads both.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "at ready: CPU %.6f s, minor faults %ld\nready\n", cpu, u.ru_minflt);
    // What the paths given opened, for whoever started the program.
    if (app && app->current_stack())
        std::fprintf(stderr, "current stack: %s, %zu photos\n", app->current_stack()->name.c_str(),
                     app->current_stack()->photos.size());
    return G_SOURCE_REMOVE;
}

void on_close(kiv::viewport*& v) {
    if (!app || v != &app->main_viewport) return;
    if (app->quit()) end_run();
}

struct close_listener {
    void on(kiv::viewport*& v) { on_close(v); }
};
close_listener closer;

void set_window_icons(const std::string& resource_folder) {
    if (resource_folder.empty()) return;
    GList* icons = nullptr;
    for (int size : kivapp::window_icon_sizes) {
        const std::string path = resource_folder + "/skin/app_icon/" + std::to_string(size) + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) icons = g_list_append(icons, icon);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

kiv::rect monitor_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> paths = command_line_paths(argc, argv);

    if (!meta::init()) {
        std::fprintf(stderr, "TAMOR cannot start: the metadata library failed to initialise.\n");
        return 1;
    }
    // The user's folders ask nothing of the display: the catalog their preferences name is read
    // while the toolkit starts and the window is built.
    kivapp::app_folders folders;
    const bool found = kivapp::user_app_folders(folders);
    std::unique_ptr<kivapp::application::catalog_prefetch> prefetched =
        kivapp::application::prefetch_catalog(folders, found);
    if (!kiv::gtk_backend::init_gtk()) {
        std::fprintf(stderr, "TAMOR cannot start: no display could be opened.\n");
        meta::terminate();
        return 1;
    }
    // FFmpeg itself is loaded when a movie or a Photoshop file first needs it.
    kiv::enable_media_platform();
    // Camera raw files reach the picture codecs and the metadata reader through the decoder.
    raw::install();
    kiv::init_application_clock(15);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();

    int status = 0;
    {
        // Pictures, metadata and index results of the worker threads reach the interface
        // thread through GTK's own main context.
        kiv::glib_hand_off hand_off;
        kiv::gtk_backend backend;
        gtk = &backend;
        kiv::backend* previous = kiv::install_backend(&backend);
        kiv::gtk_file_dialogs dialogs;
        // Memory cards and other volumes come and go as GIO's volume monitor reports them.
        kiv::gio_mount_source volumes;
        kiv::set_mount_source(&volumes);
        kiv::set_file_dialog_backend(&dialogs);
        {
            // On the heap: the application holds every panel and view, far more than a stack.
            auto owned_application = std::make_unique<kivapp::application>();
            kivapp::application& application = *owned_application;
            app = &application;
            kiv::set_image_processor_number_source([] { return app ? app->prefs.image_processor_number : 2.0; });
            // Every failure reaches the person in the program's own message box while the window
            // is there; the line on standard error, whole, stays for whoever started the program.
            application.show_error = [](const std::string& m) {
                const auto printed = std::find(printed_at_start.begin(), printed_at_start.end(), m);
                if (printed != printed_at_start.end())
                    printed_at_start.erase(printed);
                else
                    std::fprintf(stderr, "TAMOR: %s\n", m.c_str());
                if (app && !run_ended && app->boxes_shown() && app->main_viewport.root_layer())
                    kiv::show_message(kivapp::app_text("str_app_title", "TAMOR"), "/layer/yield_stack_120px.png",
                                      kivapp::application::box_text(m), &app->main_viewport);
            };
            application.end_run = end_run;
            // A sweep that keeps a damaged photo's good copy says where, from the writing thread;
            // the box shows on the interface thread.
            meta::set_kept_copy_teller([](const std::string& copy, const std::string& photo) {
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer p) -> gboolean {
                        if (app && app->show_error) app->show_error(*static_cast<std::string*>(p));
                        return G_SOURCE_REMOVE;
                    },
                    new std::string("The photo " + photo + " is missing or damaged. " + copy +
                                    " may be its one good copy: it is kept."),
                    [](gpointer p) { delete static_cast<std::string*>(p); });
            });
            // The window icon, drawn by the skin generator, for every window made from now on.
            application.resource_folder = kivapp::find_resource_folder();
            set_window_icons(application.resource_folder);
            application.work_area = monitor_work_area();

            application.prefetched_catalog = std::move(prefetched);
            if (!application.init(folders, found)) {
                std::fprintf(stderr, "TAMOR cannot start: %s\n", application.startup_message.c_str());
                status = 1;
            } else {
                for (const auto& w : application.warnings) std::fprintf(stderr, "TAMOR: %s\n", w.c_str());
                printed_at_start = application.warnings;
                // An eject or unmount asks through the main window, where GIO also names the
                // programs that keep a card busy.
                kiv::use_gtk_mount_operations(volumes, backend, application.main_viewport);
                kiv::close_requested.connect(kiv::delegate_funct_p1<close_listener, kiv::viewport*>(
                    &closer, &close_listener::on));
                g_unix_signal_add(SIGTERM, on_signal, nullptr);
                g_unix_signal_add(SIGHUP, on_signal, nullptr);
                g_unix_signal_add(SIGINT, on_signal, nullptr);
                // The start's failures and questions once the window is up and the loop runs.
                g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean {
                    if (app && !run_ended) app->report_startup();
                    return G_SOURCE_REMOVE;
                }, nullptr, nullptr);
                kiv::fire_paths_opened(paths);
                if (std::getenv("TAMOR_REPORT_READY")) g_idle_add_full(G_PRIORITY_LOW, report_ready, nullptr, nullptr);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::fprintf(stderr, "TAMOR started in %.3f s, peak resident %ld KiB, process %ld\n", seconds,
                             peak_rss_kib(), long(getpid()));
                if (!run_ended) backend.run_main_loop();
                application.shutdown();
                kiv::close_requested.disconnect(kiv::delegate_funct_p1<close_listener, kiv::viewport*>(
                    &closer, &close_listener::on));
            }
            meta::set_kept_copy_teller(nullptr);
            app = nullptr;
        }
        kiv::set_mount_source(nullptr);
        // The searches' kept connection closes while the program still runs, so the index is
        // checkpointed and its "-wal" and "-shm" go with it, whatever else ends the process.
        kiv::close_search_reader();
        // The views gave their pending picture requests back to the loader: its workers serve
        // what is still queued and hand it over, which frees it, before the hand-off closes.
        for (int quiet = 0, waited = 0; quiet < 20 && waited < 2000; waited += 2) {
            const bool busy = kiv::job_dispatcher::shared().queued() > 0 || hand_off.pending() > 0;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            quiet = busy ? 0 : quiet + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The end of the run: no hand-off is taken any more, and the quit event stops the image
        // workers and joins them, so none is still decoding while the libraries shut down.
        kiv::begin_shutdown();
        kiv::quit_event.fire();
        if (std::getenv("TAMOR_REPORT_READY")) {
            const kiv::job_dispatcher& images = kiv::job_dispatcher::shared();
            std::fprintf(stderr, "image workers: %d started, %d joined\n", images.worker_count(),
                         images.joined_count());
        }
        kiv::set_file_dialog_backend(nullptr);
        kiv::install_backend(previous);
        gtk = nullptr;
    }
    // A search index update asked at the very end is joined too, before the metadata library
    // it reads with goes.
    kiv::end_index_updates();
    kiv::shutdown_media_platform();
    meta::terminate();
    return status;
}
