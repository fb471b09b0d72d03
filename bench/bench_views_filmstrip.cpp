// The filmstrip beside the grid on a headless window of 1920 x 1080, over generated 4000 x 3000
// JPEGs, with two image workers, as the window opens a folder: the filmstrip's items are made
// first, then the grid's. Every read of a photo by the image workers is counted, by path.
//
//   bench_views_filmstrip FOLDER [PHOTOS, default 8] [ROUNDS, default 6]
//
// Each round shows the photos under new names (hard links, so no picture kept from an earlier
// round serves them) with an empty image cache. Prints, one line each round: the photos on
// screen, those read more than once and the reads in all, and the time until both views show
// every picture; then the whole run's photos read more than once and peak memory.
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_photos.h"
#include "bench/headless_screen.h"
#include "bench/skin_folder.h"
#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "framework/text.h"
#include "meta/reader.h"
#include "pix/loader.h"
#include "pix/picture.h"
#include "platform/hand_off.h"
#include "ui/viewport.h"
#include "views/grid_view.h"

namespace {

using bench_photos::write_photo;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

GMainContext* context = nullptr;

template <typename F>
void pump_until(F done) {
    while (!done()) {
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (!done()) g_usleep(200);
    }
}

std::mutex reads_lock;
std::map<std::string, int> reads;

double count_read(const std::string& path, double seconds) {
    std::lock_guard<std::mutex> hold(reads_lock);
    ++reads[path];
    return seconds;
}

bool settled(kiv::thumbnail_view& view) {
    for (kiv::thumbnail_item* item : view.items())
        if (item->is_within_parent() && (item->request_pending() || !item->has_picture())) return false;
    return true;
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [PHOTOS] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 6;
    const std::string skin = bench_skin::beside_program();
    if (skin.empty()) return 1;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string p = folder + "/photo" + std::to_string(i) + ".jpg";
        if (!fs::exists(p)) write_photo(p, 4000, 3000, i);
    }
    const std::string work = folder + "/run-" + std::to_string(::getpid());
    fs::create_directories(work);
    ::setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    meta::init();
    kiv::set_image_processor_number_source([] { return 2.0; });
    kiv::set_decode_time_source(&count_read);
    context = g_main_context_new();
    kiv::glib_hand_off channel(context);

    headless_screen screen;
    kiv::viewport& v = *screen.window;

    int twice_in_all = 0, shown_in_all = 0;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(work + "/cache");
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("bench");
        cat.add_stack(stack);
        kiv::open_option_list options;
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string p = work + "/r" + std::to_string(round) + "_photo" + std::to_string(i) + ".jpg";
            fs::create_hard_link(folder + "/photo" + std::to_string(i) + ".jpg", p);
            paths.push_back(p);
            options.emplace_back(kiv::path_to_url(p), "", "");
        }
        stack->add_photos(options, true);
        {
            std::lock_guard<std::mutex> hold(reads_lock);
            reads.clear();
        }
        const auto t = clock_type::now();
        kiv::filmstrip_view film;
        kiv::grid_view grid;
        film.catalog = &cat;
        film.create(v.root_layer(), 0, 900, 1920, 180, "filmstrip", true, skin);
        grid.catalog = &cat;
        grid.create(v.root_layer(), 0, 0, 1920, 880, "grid", true, skin);
        // The stack made current, as the window does it.
        film.current_stack = stack;
        grid.current_stack = stack;
        film.rebuild_items();
        grid.rebuild_items();
        pump_until([&] { return settled(film) && settled(grid); });
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
        int twice = 0, all = 0;
        {
            std::lock_guard<std::mutex> hold(reads_lock);
            for (const std::string& p : paths) {
                all += reads[p];
                twice += reads[p] > 1;
            }
        }
        twice_in_all += twice;
        shown_in_all += count;
        std::printf("round %d: %d photos on screen in both views, %d read more than once, %d reads; "
                    "all shown in %.0f ms\n",
                    round + 1, count, twice, all, ms);
        film.teardown();
        grid.teardown();
        pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; });
    }
    std::printf("photos read more than once: %d of %d; peak memory %.0f MB\n", twice_in_all, shown_in_all, peak_mb());
    kiv::set_decode_time_source(nullptr);
    fs::remove_all(work);
    return 0;
}
