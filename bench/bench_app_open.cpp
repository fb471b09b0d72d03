// Opening a folder of many small JPEGs as the command line does: the time until the folder's
// stack is current, until the first screen of grid thumbnails is drawn (aim: under 200 ms more
// than the listing) and until the background index request has ended, beside the time of
// listing the folder alone in the same run; and the peak memory of the run (aim under 300 MB).
// bench/bench_app_open.sh builds and runs it.
//
//   bench_app_open RESOURCE_FOLDER [PHOTOS, default 10000] [WORK FOLDER, default /tmp]
//
// The application runs in this process on the headless window, in a home of its own; the
// worker threads hand their results over through GLib as in the program.
#include <glib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/skin_folder.h"
#include "app/application.h"
#include "framework/file_system.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "pix/picture.h"
#include "platform/hand_off.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Says what could not be written, and where.
bool make_photos(const std::string& folder, int count) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "bench_app_open: cannot make the photo folder %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return false;
    }
    const std::string first = folder + "/p00000.jpg";
    pix::write_image_options o;
    o.jpeg_quality = 85;
    std::uint8_t* p = o.bitmap.allocate(160, pix::format_rgb8, 120);
    for (int i = 0; i < 160 * 120 * 3; ++i) p[i] = std::uint8_t((i * 7) & 255);
    if (!pix::write_image(o, first)) {
        std::fprintf(stderr, "bench_app_open: cannot write the photo %s\n", first.c_str());
        return false;
    }
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/p%05d.jpg", i);
        fs::copy_file(first, folder + name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "bench_app_open: cannot write the photo %s%s: %s\n", folder.c_str(), name,
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app_open RESOURCE_FOLDER [PHOTOS] [WORK FOLDER]\n");
        return 2;
    }
    const std::string resources = argv[1];
    if (!bench_skin::complete(resources + "/skin")) return 1;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const std::string parent = argc > 3 ? argv[3] : "/tmp";
    std::string pattern = parent + "/tamor_bench_open_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench_app_open: cannot make a work folder in %s: %s\n", parent.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string work = pattern;
    setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    const std::string folder = work + "/Photos";
    if (!make_photos(folder, count)) return 1;
    if (!meta::init()) {
        std::fprintf(stderr, "bench_app_open: the metadata library did not start\n");
        return 1;
    }

    // The folder listed alone, as the stack's load lists it.
    std::vector<std::string> extensions;
    kiv::list_supported_extensions(extensions);
    auto t = clock_type::now();
    kiv::string_list files;
    kiv::list_files(folder, false, extensions, files);
    const double listing = seconds_since(t);

    double to_current = -1, to_screen = -1, to_indexed = -1, screen_cpu = -1;
    // The interface thread's own processor time: steadier than the wall clock on a loaded machine.
    auto thread_cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    int shown = 0;
    {
        kiv::headless_backend backend;
        kiv::backend* previous = kiv::install_backend(&backend);
        kiv::glib_hand_off hand_off;
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        auto app = std::make_unique<kivapp::application>();
        app->resource_folder = resources;
        kivapp::app_folders folders;
        if (!kivapp::user_app_folders(folders) || !app->init(folders, true)) {
            std::fprintf(stderr, "bench_app_open: the application did not start in %s\n", work.c_str());
            return 1;
        }
        auto pump = [&] {
            hand_off.deliver_until(clock_type::now() + std::chrono::milliseconds(2));
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        };
        std::vector<std::string> paths{folder};
        t = clock_type::now();
        const double cpu_at_open = thread_cpu();
        app->open_paths(paths);
        // The folder is looked at and listed on a worker: its stack is current once the open lands.
        const auto current_limit = clock_type::now() + std::chrono::seconds(120);
        while (!app->current_stack() && clock_type::now() < current_limit) pump();
        to_current = app->current_stack() ? seconds_since(t) : -1;
        // The first screen: every grid item in sight holds its picture.
        const auto limit = clock_type::now() + std::chrono::seconds(120);
        for (;;) {
            auto items = app->main_view.grid.items();
            int in_sight = 0, ready = 0;
            for (auto* item : items) {
                if (!app->main_view.grid.is_visible_item(item)) continue;
                ++in_sight;
                if (item->has_picture() && !item->request_pending()) ++ready;
            }
            if (in_sight > 0 && ready == in_sight) {
                to_screen = seconds_since(t);
                screen_cpu = thread_cpu() - cpu_at_open;
                shown = ready;
                break;
            }
            if (clock_type::now() > limit) break;
            pump();
        }
        while (app->requests.count() > 0 && clock_type::now() < limit) pump();
        to_indexed = app->requests.count() == 0 ? seconds_since(t) : -1;
        app->shutdown();
        app.reset();
        kiv::viewport::main_viewport = nullptr;
        kiv::install_backend(previous);
    }
    meta::terminate();
    std::error_code ec;
    fs::remove_all(work, ec);

    std::printf("open a folder of %d JPEGs (%zu listed)\n", count, files.size());
    std::printf("  listing the folder alone        %8.3f s\n", listing);
    std::printf("  stack current                   %8.3f s   ratio to listing %6.1f\n", to_current,
                listing > 0 ? to_current / listing : 0.0);
    const double after_listing = to_screen - listing;
    std::printf("  first screen drawn (%3d photos)  %8.3f s   ratio to listing %6.1f\n", shown, to_screen,
                listing > 0 ? to_screen / listing : 0.0);
    std::printf("  first screen after the listing  %8.3f s   aim < 0.200 s: %s\n", after_listing,
                to_screen >= 0 && after_listing < 0.2 ? "met" : "missed");
    std::printf("  interface thread CPU to it      %8.3f s\n", screen_cpu);
    std::printf("  index request ended             %8.3f s   ratio to listing %6.1f\n", to_indexed,
                listing > 0 ? to_indexed / listing : 0.0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak memory                     %8.0f MB  aim < 300 MB: %s\n", double(usage.ru_maxrss) / 1024.0,
                usage.ru_maxrss < 300 * 1024 ? "met" : "missed");
    return 0;
}
