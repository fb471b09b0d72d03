// The Right key in a grid of 10,000 photos in the whole application on its GTK window (every
// menu mirrored into GTK): at the start, after many steps taken as a held key, and after opening
// every menu many times. The keys reach the program's GTK key handler as GTK's own events and a
// step ends when GTK has drawn the window after the key. bench/bench_views_grid_keys.sh runs it
// under Xvfb and openbox.
//
//   bench_views_grid_keys RESOURCE_FOLDER WORK_FOLDER [HELD STEPS, default 1000] [MENU ROUNDS, default 10]
//                         [SETTLED STEPS PER FIGURE, default 100] [ROUNDS, default 3]
//
// WORK_FOLDER keeps the 10,000 generated photos between runs. There is no peer program for a
// grid step: each figure is printed beside its ratio to the start of the same round, and the held
// steps' own first and last hundred are compared the same way. The load is printed beside each
// figure, since the machine is shared. Each round starts the application afresh in an empty home
// and the medians over the rounds are printed last: one round's ratios swing with the load.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_table.h"
#include "catalog/stack.h"
#include "framework/job_dispatcher.h"
#include "meta/reader.h"
#include "pix/picture.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/hand_off.h"
#include "ui/input.h"
#include "views/grid_view.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "bench/browse_app_common.h"

namespace {

using namespace browse_bench;

std::string load_now() {
    char buf[64] = {0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    const auto sp = s.find(' ');
    return sp == std::string::npos ? s : s.substr(0, sp);
}

// One life of the application: opened on the grid, its figures taken, then shut down.
struct round_figures {
    series start, held, later, menus;
    std::string load_start, load_held, load_later, load_menus;
    int done_steps = 0;
};

bool run_round(const std::string& resources, const std::string& home, const std::string& grid_folder,
               int held_steps, int menu_rounds, int samples, round_figures& r, long& emissions, int& counted) {
    // The catalog of the round before would open with its stack.
    fs::remove_all(home);
    kiv::glib_hand_off hand_off;
    hand_off_channel = &hand_off;
    kiv::gtk_backend backend;
    kiv::backend* previous = kiv::install_backend(&backend);
    auto app = std::make_unique<kivapp::application>();
    app->resource_folder = resources;
    app->ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
    kivapp::app_folders folders;
    if (!kivapp::user_app_folders(folders) || !app->init(folders, true)) return false;
    bench b(*app, backend);
    pump_until([&] { return gtk_widget_get_mapped(backend.drawing_area(app->main_viewport)); });
    b.focus();

    std::vector<std::string> paths{grid_folder};
    app->open_paths(paths);
    pump_until([&] { return app->current_stack() && app->current_stack()->photos.size() == 10000; });
    int id = kiv::cmd::grid;
    app->dispatch(id);
    settle(300);
    b.focus();
    kiv::stack_desc* s = app->current_stack();
    auto selected_index = [s] {
        for (std::size_t i = 0; i < s->photos.size(); ++i)
            if (s->photos[i]->selected) return int(i);
        return -1;
    };
    // The steps move from the first photo (a Right key with nothing selected selects nothing).
    s->select_only(s->photos[0]);
    s->photos[0]->selected = true;
    app->on_view_selection_changed();
    settle();
    auto settled_steps = [&](series& out, std::string& load, bool count) {
        load = load_now();
        for (int i = 0; i < samples; ++i) {
            const int from = selected_index();
            const long e0 = menu_emissions;
            const double ms = b.key_to_frame(GDK_KEY_Right, [&] { return selected_index() != from; });
            if (ms >= 0)
                out.ms.push_back(ms);
            else
                std::fprintf(stderr, "step %d from photo %d: no frame with a new selection\n", i, from);
            settle(30);
            if (count) {
                emissions += menu_emissions - e0;
                ++counted;
            }
        }
    };
    settled_steps(r.start, r.load_start, true);
    // Steps as a held key: each to its frame without waiting for the rest to fall quiet; at
    // most five minutes.
    r.load_held = load_now();
    const auto began = clock_type::now();
    for (; r.done_steps < held_steps && ms_since(began) < 300000; ++r.done_steps) {
        const double ms = b.key_to_frame(GDK_KEY_Right, [] { return true; });
        if (ms >= 0) r.held.ms.push_back(ms);
    }
    settle();
    settled_steps(r.later, r.load_later, false);
    for (int round = 0; round < menu_rounds; ++round) b.open_every_menu();
    b.focus();
    settled_steps(r.menus, r.load_menus, false);

    app->shutdown();
    app.reset();
    kiv::viewport::main_viewport = nullptr;
    kiv::install_backend(previous);
    pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }, 5000);
    settle();
    hand_off_channel = nullptr;
    return true;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_views_grid_keys RESOURCE_FOLDER WORK_FOLDER [HELD STEPS] [MENU ROUNDS] [SETTLED STEPS] "
                     "[ROUNDS]\n");
        return 2;
    }
    const std::string resources = argv[1], work = fs::absolute(argv[2]).string();
    const int held_steps = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int menu_rounds = argc > 4 ? std::atoi(argv[4]) : 10;
    const int samples = argc > 5 ? std::max(1, std::atoi(argv[5])) : 100;
    const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
    const std::string grid_folder = work + "/grid";
    make_grid_photos(grid_folder, 10000);
    const std::string home = work + "/home";
    if (!start_in_fresh_home(home)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    long emissions = 0;
    int counted = 0;
    std::vector<double> starts, later_ratios, menu_ratios, held_ratios;
    std::printf("Right key in the grid of 10,000 on the GTK window (key to the frame drawn), %d settled steps per figure\n",
                samples);
    for (int round = 1; round <= rounds; ++round) {
        round_figures r;
        if (!run_round(resources, home, grid_folder, held_steps, menu_rounds, samples, r, emissions, counted)) return 1;
        series held_first, held_last;
        const std::size_t n = std::min<std::size_t>(100, r.held.ms.size() / 2);
        held_first.ms.assign(r.held.ms.begin(), r.held.ms.begin() + long(n));
        held_last.ms.assign(r.held.ms.end() - long(n), r.held.ms.end());
        const double g0 = r.start.median();
        auto ratio = [g0](double v) { return g0 > 0 ? v / g0 : 0.0; };
        starts.push_back(g0);
        later_ratios.push_back(ratio(r.later.median()));
        menu_ratios.push_back(ratio(r.menus.median()));
        held_ratios.push_back(held_first.median() > 0 ? held_last.median() / held_first.median() : 0.0);
        std::printf("round %d\n", round);
        std::printf("  at start                      median %7.1f ms  p99 %7.1f ms  load %s\n", g0, r.start.p99(),
                    r.load_start.c_str());
        std::printf("  held key, first %3zu steps     median %7.1f ms  p99 %7.1f ms  load %s\n", n,
                    held_first.median(), held_first.p99(), r.load_held.c_str());
        std::printf("  held key, last %3zu of %4d    median %7.1f ms  p99 %7.1f ms  ratio to first %5.2f\n", n,
                    r.done_steps, held_last.median(), held_last.p99(), held_ratios.back());
        std::printf("  after %4d held steps         median %7.1f ms  p99 %7.1f ms  load %s  ratio to start %5.2f\n",
                    r.done_steps, r.later.median(), r.later.p99(), r.load_later.c_str(), later_ratios.back());
        std::printf("  after every menu %2d times     median %7.1f ms  p99 %7.1f ms  load %s  ratio to start %5.2f\n",
                    menu_rounds, r.menus.median(), r.menus.p99(), r.load_menus.c_str(), menu_ratios.back());
        std::fflush(stdout);
    }
    meta::terminate();

    const double g0 = median_of(starts);
    std::printf("medians of %d rounds\n", rounds);
    std::printf("  at start                      %7.1f ms  load %s  aim < 16 ms: %s\n", g0, load_now().c_str(),
                g0 >= 0 && g0 < 16 ? "met" : "missed");
    std::printf("  held key, last / first        ratio %5.2f\n", median_of(held_ratios));
    std::printf("  after the held steps          ratio to start %5.2f  aim <= 1.10: %s\n", median_of(later_ratios),
                median_of(later_ratios) <= 1.10 ? "met" : "missed");
    std::printf("  after every menu %2d times     ratio to start %5.2f  aim <= 1.10: %s\n", menu_rounds,
                median_of(menu_ratios), median_of(menu_ratios) <= 1.10 ? "met" : "missed");
    std::printf("  GTK signal emissions on menu widgets per step: %.1f\n",
                counted ? double(emissions) / counted : 0.0);
    return 0;
}
