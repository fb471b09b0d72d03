// The grid on a headless window of 1920 x 1080 at thumbnail size 160, over a stack of generated
// 1600 x 1067 JPEGs, with two image workers; this program's main thread plays the interface
// thread and pumps deliveries between measured steps.
//
//   bench_views_grid [--copies-taken] FOLDER [COUNT]
//                      (COUNT photos, 10000 by default; made on first use; --copies-taken: as
//                      in the main window, whose filmstrip and histogram panel take small copies
//                      of the decodes, which are then kept)
//
// It draws with the skin its build tree writes beside it (<build>/app/skin), from any folder, and
// ends with a message before any figure when that skin is not there.
//
// Prints, one line each:
//   rebuild_items and set_thumb_size on the whole stack (ms; aim under 100), and the rebuild's
//   processor time and minor page faults (steadier than its wall time on a busy machine)
//   peak memory once the items are made and the first screen's thumbnails shown (aim under 300
//   MB), and the time to that first screen
//   scroll: p50 and p99 of one wheel step's compose and present, top to bottom (ms; limit 16), and
//           the whole windows presented per step (one when a step is shown once); then back up
//           over rows whose items keep their pictures, and the peak memory so far
//   arrival: a jump to an unvisited part until every visible thumbnail shows, beside the loader
//            serving the same photos at the grid's requested size (128) straight, and the ratio
//            (aim within 1.2); then the processor time of all threads for each and their ratio, with
//            the interface thread's share of the arrival
//   zoom: opening the zoom item on a 24-megapixel JPEG, beside the loader's synchronous preview
//         of that photo at the window's height, first and second time, and the ratios (aim 1.1),
//         with the processor time and minor page faults of each (zoom / loader: the same thread)
//   zoom rounds: ZOOM_ROUNDS (12 by default) more pairs of a first opening (the item built anew,
//         the photo's size unknown, the decode in fresh memory) and the loader alone on the same
//         photo back to back, the order swapped every round; min, median and max of the ratio of
//         the thread's processor time and of the wall time, and the rounds at or under 1.10
//   peak memory of the whole run (aim under 300 MB)
#include <glib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
#include "platform/headless/headless_backend.h"
#include "pix/read_options.h"
#include "ui/viewport.h"
#include "views/grid_view.h"
#include "views/photo_loading.h"

namespace {

using bench_photos::write_photo;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

GMainContext* context = nullptr;

void pump() {
    while (g_main_context_iteration(context, FALSE)) {
    }
}

template <typename F>
void pump_until(F done) {
    while (!done()) {
        pump();
        if (!done()) g_usleep(200);
    }
}

bool settled(kiv::thumbnail_view& view) {
    for (kiv::thumbnail_item* item : view.items())
        if (item->is_within_parent() && item->request_pending()) return false;
    return true;
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// This thread's processor time (user and system) and minor page faults so far: on a busy machine
// they move far less than the wall time, and the faults count the fresh memory touched. The time
// is the scheduler's own count for the thread, to the nanosecond: the user and system times of
// getrusage move in whole clock ticks (4 ms), as large as the differences measured here.
struct thread_cost {
    double cpu_ms;
    long faults;
};
thread_cost thread_cost_now() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6, usage.ru_minflt};
}

// The whole process's processor time so far (the decode workers' with the interface thread's).
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// One measured step: its wall time and this thread's processor time and faults.
struct step_cost {
    double wall_ms, cpu_ms;
    long faults;
};
template <typename F>
step_cost measure(F step) {
    const thread_cost before = thread_cost_now();
    const auto t = clock_type::now();
    step();
    const double wall = ms_since(t);
    const thread_cost after = thread_cost_now();
    return {wall, after.cpu_ms - before.cpu_ms, after.faults - before.faults};
}

// The loader alone: the photos asked for at `size`, all delivered.
double loader_time(const std::vector<kiv::stack_item_desc*>& photos, int size) {
    int delivered = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } c{&delivered};
    const auto t = clock_type::now();
    for (kiv::stack_item_desc* e : photos) {
        auto* r = kiv::read_options::create();
        r->requested_size = size;
        r->pixel_format = 5;
        r->rating = 0;
        r->label = 0;
        r->delivered.add(kiv::funct<counter>(&c, &counter::hit));
        kiv::request_photo_picture(e->file, r);
    }
    pump_until([&] { return delivered == int(photos.size()); });
    return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<kiv::held_picture_taker> copies_taken;
    if (argc > 1 && std::string(argv[1]) == "--copies-taken") {
        copies_taken.emplace();
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--copies-taken] FOLDER [COUNT]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const std::string skin = bench_skin::beside_program();
    if (skin.empty()) return 1;
    fs::create_directories(folder);
    // Sixteen distinct pictures under COUNT names (hard links), and one 24-megapixel photo.
    constexpr int distinct = 16;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string p = folder + "/photo" + std::to_string(i) + ".jpg";
        if (!fs::exists(p)) {
            if (i < distinct)
                write_photo(p, 1600, 1067, i);
            else
                fs::create_hard_link(folder + "/photo" + std::to_string(i % distinct) + ".jpg", p);
        }
        paths.push_back(p);
    }
    const std::string big = folder + "/big.jpg";
    if (!fs::exists(big)) write_photo(big, 6000, 4000, 99);

    const std::string cache = folder + "/cache";
    fs::remove_all(cache);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    meta::init();
    kiv::set_image_processor_number_source([] { return 2.0; });
    context = g_main_context_new();
    kiv::glib_hand_off channel(context);

    headless_screen screen;
    kiv::headless_backend& backend = screen.backend;
    kiv::viewport& v = *screen.window;

    kiv::catalog cat;
    kiv::stack_desc* stack = cat.new_stack("bench");
    cat.add_stack(stack);
    std::vector<std::string> files;
    for (const std::string& p : paths) files.push_back(p);
    kiv::open_option_list options;
    for (const std::string& p : files) options.emplace_back(kiv::path_to_url(p), "", "");
    stack->add_photos(options, true);

    {
        kiv::grid_view grid;
        grid.catalog = &cat;
        grid.create(v.root_layer(), 0, 0, 1920, 1080, "grid", true, skin);
        grid.current_stack = stack;
        auto t = clock_type::now();
        const thread_cost cost_before = thread_cost_now();
        grid.rebuild_items();
        const double rebuild = ms_since(t);
        const thread_cost cost_after = thread_cost_now();
        pump_until([&] { return settled(grid); });
        const double first_screen = ms_since(t);
        std::printf("items and first screen: peak memory so far %.0f MB (aim < 300); first screen %.1f ms\n",
                    peak_mb(), first_screen);
        t = clock_type::now();
        grid.set_thumb_size(200);
        const double resize = ms_since(t);
        grid.set_thumb_size(160);
        std::printf("rebuild_items photos=%d %.1f ms; set_thumb_size %.1f ms (aim < 100)\n", count, rebuild, resize);
        std::printf("rebuild_items processor time %.1f ms, minor page faults %ld\n",
                    cost_after.cpu_ms - cost_before.cpu_ms, cost_after.faults - cost_before.faults);
        pump_until([&] { return settled(grid); });

        // Scroll by wheel steps over the whole grid, deliveries pumped between steps.
        std::vector<double> frames;
        backend.move_to(v, 900, 500);
        const float end = grid.scroll.vertical_bar.maximum.value - grid.scroll.vertical_bar.page.value;
        const std::int64_t presented_before = backend.presented_pixels();
        while (grid.scroll.vertical_bar.value.value < end) {
            t = clock_type::now();
            backend.wheel(v, -120);
            frames.push_back(ms_since(t));
            pump();
        }
        // Whole windows presented per step: one when a step is composed and shown once.
        const double windows = double(backend.presented_pixels() - presented_before) /
                               (double(std::max<std::size_t>(frames.size(), 1)) * 1920.0 * 1080.0);
        std::printf("scroll steps=%zu p50=%.2f ms p99=%.2f ms (limit 16); windows presented per step %.2f (aim 1)\n",
                    frames.size(), percentile(frames, 0.5), percentile(frames, 0.99), windows);
        // Back up over rows whose items keep their pictures: each step draws the row coming back
        // into view from the kept pictures, with no loader involved.
        pump_until([&] { return settled(grid); });
        std::vector<double> back;
        for (int i = 0; i < 60 && grid.scroll.vertical_bar.value.value > 0; ++i) {
            t = clock_type::now();
            backend.wheel(v, 120);
            back.push_back(ms_since(t));
            pump();
        }
        std::printf("scroll back over kept items steps=%zu p50=%.2f ms p99=%.2f ms (limit 16)\n", back.size(),
                    percentile(back, 0.5), percentile(back, 0.99));
        std::printf("peak memory after scrolling %.0f MB\n", peak_mb());

        // Arrival after a jump, then the loader alone on photos nobody asked for yet.
        pump_until([&] { return settled(grid); });
        const double arrival_cpu_before = process_cpu_ms();
        const thread_cost arrival_thread_before = thread_cost_now();
        t = clock_type::now();
        grid.scroll_to_photo(stack->photos[std::size_t(count / 3)]);
        // The items in sight after the jump, gathered once: the wait polls only them, so the
        // timed stretch is not spent walking all COUNT items between deliveries.
        std::vector<kiv::thumbnail_item*> in_sight;
        for (kiv::thumbnail_item* item : grid.items())
            if (item->is_within_parent()) in_sight.push_back(item);
        const int visible = int(in_sight.size());
        pump_until([&] {
            return std::none_of(in_sight.begin(), in_sight.end(),
                                [](kiv::thumbnail_item* item) { return item->request_pending(); });
        });
        const double arrival = ms_since(t);
        const double arrival_cpu = process_cpu_ms() - arrival_cpu_before;
        const thread_cost arrival_thread_after = thread_cost_now();
        std::vector<kiv::stack_item_desc*> fresh(stack->photos.begin() + count / 2,
                                                 stack->photos.begin() + count / 2 + visible);
        const double loader_cpu_before = process_cpu_ms();
        const double loader = loader_time(fresh, 128);
        const double loader_cpu = process_cpu_ms() - loader_cpu_before;
        std::printf("arrival visible=%d %.1f ms; loader %.1f ms; ratio %.2f (aim 1.2)\n", visible, arrival, loader,
                    arrival / loader);
        // Steadier than the wall time on a busy machine: all threads' processor time.
        std::printf("arrival processor time %.1f ms (interface thread %.1f ms, minor page faults %ld); loader %.1f ms; "
                    "ratio %.2f\n",
                    arrival_cpu, arrival_thread_after.cpu_ms - arrival_thread_before.cpu_ms,
                    arrival_thread_after.faults - arrival_thread_before.faults, loader_cpu, arrival_cpu / loader_cpu);

        // The zoom on a 24-megapixel photo, beside the loader's synchronous preview.
        stack->add_photos({kiv::open_option(kiv::path_to_url(big), "", "")}, true);
        kiv::stack_item_desc* photo = stack->photos.back();
        auto open_zoom = [&] {
            return measure([&] {
                photo->width = photo->height = 0;
                grid.show_zoom_item(photo);
            });
        };
        // The loader's picture is let go after the measure, as the zoom's stays in its picture.
        kiv::read_options alone_request;
        auto load_alone = [&] {
            alone_request.bitmap.release();
            alone_request.auto_delete = false;
            alone_request.synchronous.value = true;
            alone_request.requested_size = 1080;
            alone_request.pixel_format = 5;
            const step_cost c = measure([&] { kiv::request_photo_picture(photo->file, &alone_request); });
            alone_request.bitmap.release();
            return c;
        };
        for (const char* pass : {"first", "second"}) {
            const step_cost zoom = open_zoom();
            grid.zoom.close();
            const step_cost alone = load_alone();
            std::printf("zoom %s %.1f ms; loader %.1f ms; ratio %.2f (aim 1.1); processor time %.1f / %.1f ms, "
                        "minor page faults %ld / %ld\n",
                        pass, zoom.wall_ms, alone.wall_ms, zoom.wall_ms / alone.wall_ms, zoom.cpu_ms, alone.cpu_ms,
                        zoom.faults, alone.faults);
        }

        // More first openings, each paired with the loader alone. The first opening above decoded
        // into fresh memory, as nothing of that size had been let go yet; since then the heap may
        // hold free blocks that large, whose pages are in use already. Before every round those
        // are held aside, and the allocator's fixed default threshold maps every round's large
        // blocks afresh and unmaps them when let go: each round's decodes land in fresh memory,
        // the zoom's and the loader's alike.
        const char* rounds_text = std::getenv("ZOOM_ROUNDS");
        const int rounds = rounds_text ? std::max(0, std::atoi(rounds_text)) : 12;
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        std::vector<void*> held_aside;
        auto hold_aside_heap_blocks = [&] {
            for (;;) {
                void* block = std::malloc(std::size_t{1500} * 1000 * 4);
                if (!block) break;
                if (block > sbrk(0)) {  // mapped: the heap has no block that large left
                    std::free(block);
                    break;
                }
                held_aside.push_back(block);
            }
        };
        std::vector<double> cpu_ratios, wall_ratios, zoom_cpu, alone_cpu, extra_cpu, zoom_faults, alone_faults;
        for (int round = 0; round < rounds; ++round) {
            grid.zoom.teardown();
            pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; });
            hold_aside_heap_blocks();
            step_cost zoom{}, alone{};
            // Swapped every round, so a drift of the machine's speed weighs on both alike.
            if (round % 2 == 0) {
                zoom = open_zoom();
                grid.zoom.close();
                alone = load_alone();
            } else {
                alone = load_alone();
                zoom = open_zoom();
                grid.zoom.close();
            }
            cpu_ratios.push_back(zoom.cpu_ms / alone.cpu_ms);
            wall_ratios.push_back(zoom.wall_ms / alone.wall_ms);
            zoom_cpu.push_back(zoom.cpu_ms);
            alone_cpu.push_back(alone.cpu_ms);
            extra_cpu.push_back(zoom.cpu_ms - alone.cpu_ms);
            zoom_faults.push_back(double(zoom.faults));
            alone_faults.push_back(double(alone.faults));
            std::printf("zoom round %d processor time %.2f / %.2f ms ratio %.3f; wall %.1f / %.1f ms; "
                        "minor page faults %ld / %ld\n",
                        round, zoom.cpu_ms, alone.cpu_ms, cpu_ratios.back(), zoom.wall_ms, alone.wall_ms, zoom.faults,
                        alone.faults);
        }
        if (rounds > 0) {
            auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
            auto high = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
            const auto within = std::count_if(cpu_ratios.begin(), cpu_ratios.end(), [](double r) { return r <= 1.10; });
            std::printf("zoom rounds=%d processor time ratio min %.3f median %.3f max %.3f, rounds <= 1.10: %ld "
                        "(aim 1.1); zoom %.2f ms, loader %.2f ms, zoom less loader %.2f ms (medians)\n",
                        rounds, low(cpu_ratios), median(cpu_ratios), high(cpu_ratios), long(within), median(zoom_cpu),
                        median(alone_cpu), median(extra_cpu));
            std::printf("zoom rounds wall ratio min %.3f median %.3f max %.3f; minor page faults %.0f / %.0f "
                        "(medians)\n",
                        low(wall_ratios), median(wall_ratios), high(wall_ratios), median(zoom_faults),
                        median(alone_faults));
        }
        for (void* block : held_aside) std::free(block);
        grid.teardown();
        pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; });
    }
    std::printf("peak memory %.0f MB (aim < 300)\n", peak_mb());
    return 0;
}
