// The metadata panel's refresh for one camera photo, from the tag list handed over to the panel
// composed and presented by the headless backend, and one zoom-mode draw of the map, beside the
// metadata reader's own time for the same file in the same run. Times in milliseconds (best of
// the rounds) and as a share of one 60 Hz frame (16.7 ms).
//
//   bench_editing_panel PHOTO SKIN_FOLDER
#include "bench/skin_folder.h"
#include "views/map_view.h"
#include "catalog/stack.h"
#include "editing/metadata_main_view.h"
#include "meta/reader.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int rounds = 20;
constexpr double frame_ms = 1000.0 / 60.0;

double best_ms(const std::function<void()>& run) {
    run();  // warm-up
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = clock_type::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    return best;
}

void print(const char* what, double ms) { std::printf("%-44s %8.3f ms  %6.1f%% of a frame\n", what, ms, 100 * ms / frame_ms); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_editing_panel PHOTO SKIN_FOLDER\n");
        return 2;
    }
    const std::string photo = argv[1], skin = argv[2];
    if (!bench_skin::complete(skin)) return 1;
    meta::init();
    kiv::headless_backend backend;
    kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::init_application_clock(15);
    {
        kiv::viewport v;
        v.uses_root_layer.set(true);
        v.create(1280, 1000, "TAMOR");
        v.drawing_suspended.set(false);

        meta::tag_list read;
        const double reader = best_ms([&] {
            read.clear();
            meta::read_tags(photo, read);
        });

        kiv::metadata_main_view panel;
        panel.build(v.root_layer(), 0, 0, 360, 1000, "metadata", true, skin);
        kiv::stack_item_desc entry;
        entry.name = photo;
        const std::int64_t before = backend.presented_pixels();
        const double refresh = best_ms([&] {
            panel.replace_tags(std::make_unique<meta::tag_list>(read));
            panel.photo = &entry;
            panel.refresh_photo();
        });
        const bool presented = backend.presented_pixels() > before;
        int rows = 0;
        for (auto& s : panel.sections) rows += s.visible.value ? int(s.rows().size()) : 0;

        kiv::map_view map;
        map.create(v.root_layer(), 400, 0, 360, 160, "map", true, skin);
        map.lat.set_decimal(48.858222);
        map.lon.set_decimal(2.2945);
        map.zoom.set(true);
        const double draw = best_ms([&] { map.draw_position(); });

        std::printf("photo %s: %zu tags read, %d rows shown, panel presented: %s\n", photo.c_str(), read.size(),
                    rows, presented ? "yes" : "NO");
        print("metadata reader (read_tags)", reader);
        print("panel refresh, composed and presented", refresh);
        print("map draw_position, zoom mode", draw);
        std::printf("refresh / reader: %.2f\n", refresh / reader);
        map.teardown();
        panel.teardown();
        v.close();
    }
    kiv::install_backend(nullptr);
    meta::terminate();
    return 0;
}
