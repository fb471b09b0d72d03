// The flow, compare and slideshow views on a headless window of 1920 x 1080 over generated
// 6000 x 4000 JPEGs, with two image workers; this program's main thread plays the interface
// thread and pumps deliveries between measured steps.
//
//   bench_views_browse FOLDER     (12 photos; made on first use)
//
// It draws with the skin its build tree writes beside it (<build>/app/skin), from any folder, and
// ends with a message before any figure when that skin is not there.
//
// Prints, one line each:
//   flow: show_next to the slide's first frame on screen, p50 and p99 of each slide frame's
//         compose and present (warm cache; limit 16 ms), and the slides that began on a
//         placeholder when stepping once a second (aim 0)
//   flow cold: until the next photo's picture shows with an empty cache, beside the loader's cold
//              time for one photo at 1080 pixels
//   compare: laying out 12 selected photos, cold and warm, beside 12 times the loader's
//            synchronous preview at the view's height; the worst frame of the layout animation
//   slideshow: the worst transition's compose and present (limit 16 ms)
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "pix/picture.h"
#include "pix/read_options.h"
#include "platform/hand_off.h"
#include "platform/headless/headless_backend.h"
#include "ui/viewport.h"
#include "views/compare_view.h"
#include "views/flow_view.h"
#include "views/photo_loading.h"
#include "views/slideshow_view.h"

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

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

double sync_preview(kiv::stack_item_desc* photo, int size) {
    kiv::read_options r;
    r.auto_delete = false;
    r.synchronous.value = true;
    r.mode = 1;
    r.requested_size = size;
    r.pixel_format = 5;
    const auto t = clock_type::now();
    kiv::request_photo_picture(photo->file, &r);
    return ms_since(t);
}

void empty_cache(const std::string& cache) {
    fs::remove_all(cache);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string skin = bench_skin::beside_program();
    if (skin.empty()) return 1;
    constexpr int count = 12;
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string p = folder + "/photo" + std::to_string(i) + ".jpg";
        if (!fs::exists(p)) write_photo(p, 6000, 4000, i);
        paths.push_back(p);
    }
    const std::string cache = folder + "/cache";
    empty_cache(cache);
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
    kiv::open_option_list options;
    for (const std::string& p : paths) options.emplace_back(kiv::path_to_url(p), "", "");
    stack->add_photos(options, true);

    // Compare: cold, then warm, beside the loader alone.
    {
        for (auto* p : stack->photos) p->selected = true;
        kiv::compare_view compare;
        compare.current_stack = stack;
        compare.create(v.root_layer(), 0, 0, 1920, 1080, "compare", true, skin);
        double loader = 0;
        for (auto* p : stack->photos) loader += sync_preview(p, 1080);
        empty_cache(cache);
        auto t = clock_type::now();
        compare.reload();
        const double cold = ms_since(t);
        double worst = 0;
        while (compare.anim.running.value) {
            t = clock_type::now();
            backend.tick();
            worst = std::max(worst, ms_since(t));
        }
        t = clock_type::now();
        compare.reload();
        const double warm = ms_since(t);
        std::printf("compare 12 photos cold %.1f ms, warm %.1f ms; loader 12 x preview %.1f ms; worst frame %.2f ms "
                    "(limit 16)\n",
                    cold, warm, loader, worst);
        compare.teardown();
    }

    // Flow: slides on a warm cache, then a cold next photo.
    {
        for (auto* p : stack->photos) p->selected = false;
        stack->photos[0]->selected = true;
        kiv::flow_view flow;
        flow.current_stack = stack;
        flow.catalog = &cat;
        flow.create(v.root_layer(), 0, 0, 1920, 1080, "flow", true, skin);
        flow.rebuild_items();
        while (flow.sliding()) backend.tick();
        std::vector<double> frames, first;
        int placeholders = 0;
        for (int step = 0; step < count - 2; ++step) {
            // A second between steps: the preload of the next photo has time to arrive.
            const auto wait_until = clock_type::now() + std::chrono::seconds(1);
            while (clock_type::now() < wait_until) {
                pump();
                g_usleep(1000);
            }
            kiv::flow_item* next = flow.item_at(flow.current_index.value + 1);
            if (next && next->skin_kind == 0) ++placeholders;
            auto t = clock_type::now();
            flow.show_next();
            backend.tick();
            first.push_back(ms_since(t));
            while (flow.sliding()) {
                t = clock_type::now();
                backend.tick();
                frames.push_back(ms_since(t));
            }
        }
        std::printf("flow show_next to first frame p50 %.2f ms; slide frames p50 %.2f ms p99 %.2f ms (limit 16); "
                    "placeholders %d of %d (aim 0)\n",
                    percentile(first, 0.5), percentile(frames, 0.5), percentile(frames, 0.99), placeholders,
                    count - 2);
        flow.teardown();
        pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; });

        empty_cache(cache);
        for (auto* p : stack->photos) p->selected = false;
        stack->photos[0]->selected = true;
        flow.create(v.root_layer(), 0, 0, 1920, 1080, "flow", true, skin);
        flow.animate_scroll_to.value = false;
        flow.rebuild_items();
        auto t = clock_type::now();
        flow.show_next();
        kiv::flow_item* shown = flow.item_at(1);
        // The placeholder frame (a nine-slice skin) shows before the picture is even asked for;
        // the wait ends when the picture is the item's skin, or when a request ended without one.
        pump_until([&] { return shown->skin_kind == 1 || (shown->skin_kind == 9 && !shown->request_pending()); });
        const double cold = ms_since(t);
        flow.teardown();
        pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; });
        empty_cache(cache);
        const double loader = sync_preview(stack->photos[5], 1080);
        std::printf("flow cold next photo %.1f ms; loader cold preview at 1080 %.1f ms\n", cold, loader);
    }

    // Slideshow: each transition's compose and present.
    {
        for (auto* p : stack->photos) p->selected = false;
        kiv::slideshow_view show;
        show.create(v.root_layer(), 0, 0, 1920, 1080, "slideshow", false, skin);
        show.set_stack(stack);
        show.start();
        double worst = 0;
        for (int i = 0; i < count; ++i) {
            while (!show.holding()) backend.tick();
            while (show.holding()) {
                const auto t = clock_type::now();
                backend.tick();
                if (!show.holding()) worst = std::max(worst, ms_since(t));
            }
        }
        std::printf("slideshow worst transition %.2f ms (limit 16)\n", worst);
        show.teardown();
    }
    return 0;
}
