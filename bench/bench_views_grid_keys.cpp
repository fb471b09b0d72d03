// The Right key in a grid of 10,000 photos in the whole application on its GTK window (every
// menu mirrored into GTK): at the start, after many steps taken as a held key, and after opening
// every menu many times. The keys reach the program's GTK key handler as GTK's own events and a
// step ends when GTK has drawn the window after the key. bench/bench_views_grid_keys.sh runs it
// under Xvfb and openbox.
//
//   bench_views_grid_keys RESOURCE_FOLDER WORK_FOLDER [HELD STEPS, default 1000] [MENU ROUNDS, default 10]
//                         [SETTLED STEPS PER FIGURE, default 300] [ROUNDS, default 3] [CYCLES, default 2]
//
// WORK_FOLDER keeps the 10,000 generated photos between runs. There is no peer program for a
// grid step: each figure is printed beside its ratio to the start of the same round. The start
// is taken only once everything the opening began in the background has ended (the folder's
// search index, thumbnails, metadata reads). Then, in the same application, cycles of (held
// steps, figure "later", every menu opened MENU ROUNDS times, figure "menus") follow one
// another: a real growth shows as ratios that climb cycle by cycle, noise as ratios that scatter
// around one. Beside the time from the key to the frame (wall) the interface thread's CPU time
// for the same span is given: it swings far less with the load of a shared machine. Each round
// starts the application afresh in an empty home; the medians of the rounds' ratios and their
// spread (lowest..highest) come last, and the counts of what could grow (layers, main-loop
// sources, handlers, undo entries, heap) are printed beside each figure. Each figure's span is
// written to stderr in CLOCK_MONOTONIC seconds, to cut a `perf record -k CLOCK_MONOTONIC` profile
// of the run to it.
#include <gtk/gtk.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/skin_folder.h"
#include "app/application.h"
#include "app/command_table.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/job_dispatcher.h"
#include "meta/reader.h"
#include "pix/picture.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/hand_off.h"
#include "ui/input.h"
#include "ui/viewport.h"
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

int count_layers(kiv::layer* l) {
    if (!l) return 0;
    int n = 1;
    for (kiv::layer* c : l->children()) n += count_layers(c);
    return n;
}

// The main loop's live sources: every id handed out so far is looked up (a fresh idle source's
// id is the highest).
int count_sources() {
    const guint last = g_idle_add([](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_source_remove(last);
    int n = 0;
    for (guint id = 1; id < last; ++id)
        if (g_main_context_find_source_by_id(nullptr, id)) ++n;
    return n;
}

// What could grow with the time the program runs, taken beside each figure.
struct census {
    int layers = 0, sources = 0, move_handlers = 0, undo_entries = 0, menu_passes = 0;
    double heap_mb = 0;
    static census take(kivapp::application& app) {
        census c;
        kiv::viewport& v = app.main_viewport;
        c.layers = count_layers(v.root_layer());
        for (kiv::layer* l : v.top_level_layers()) c.layers += count_layers(l);
        c.sources = count_sources();
        c.move_handlers = kiv::mouse().move_event.count();
        c.undo_entries = app.history().count();
        c.menu_passes = app.menu_state_passes();
        const struct mallinfo2 m = mallinfo2();
        c.heap_mb = double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
        return c;
    }
    std::string text() const {
        char buf[200];
        std::snprintf(buf, sizeof buf, "layers %d  sources %d  move handlers %d  undo %d  heap %.1f MB", layers,
                      sources, move_handlers, undo_entries, heap_mb);
        return buf;
    }
};

struct figure {
    series wall, cpu;
    std::string load;
    census counts;
};

// One life of the application: opened on the grid, its figures taken, then shut down.
struct round_figures {
    figure start;
    std::vector<figure> later, menus;  // one of each per cycle
    series held;
    int done_steps = 0;
    double settle_s = 0;
    bool settled = true;
};

double median_of(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ratio(double v, double to) { return to > 0 ? v / to : 0.0; }

bool run_round(const std::string& resources, const std::string& home, const std::string& grid_folder,
               int held_steps, int menu_rounds, int samples, int cycles, round_figures& r, long& emissions,
               long& all_emissions, int& counted) {
    // The catalog of the round before would open with its stack.
    fs::remove_all(home);
    running_app run(resources);
    if (!run.start()) return false;
    auto& app = run.app;
    auto& backend = run.backend;
    bench b(*app, backend);
    pump_until([&] { return gtk_widget_get_mapped(backend.drawing_area(app->main_viewport)); });
    b.focus();

    std::vector<std::string> paths{grid_folder};
    const auto opened = clock_type::now();
    app->open_paths(paths);
    pump_until([&] { return app->current_stack() && app->current_stack()->photos.size() == 10000; });
    int id = kiv::cmd::grid;
    app->dispatch(id);
    r.settled = settle_fully();
    r.settle_s = ms_since(opened) / 1000.0;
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
    settle_fully();
    auto settled_steps = [&](figure& out, bool count, const char* what) {
        out.load = load_now();
        const double began_s = monotonic_s();
        for (int i = 0; i < samples; ++i) {
            const int from = selected_index();
            const long e0 = menu_emissions, a0 = widget_emissions;
            double cpu = 0;
            const double ms = b.key_to_frame(GDK_KEY_Right, [&] { return selected_index() != from; }, &cpu);
            if (ms >= 0) {
                out.wall.ms.push_back(ms);
                out.cpu.ms.push_back(cpu);
            } else {
                std::fprintf(stderr, "step %d from photo %d: no frame with a new selection\n", i, from);
            }
            settle(30);
            if (count) {
                emissions += menu_emissions - e0;
                all_emissions += widget_emissions - a0;
                ++counted;
            }
        }
        std::fprintf(stderr, "figure \"%s\": monotonic %.3f,%.3f\n", what, began_s, monotonic_s());
        out.counts = census::take(*app);
    };
    settled_steps(r.start, true, "at start");
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Steps as a held key: each to its frame without waiting for the rest to fall quiet; at
        // most five minutes.
        const auto began = clock_type::now();
        for (int step = 0; step < held_steps && ms_since(began) < 300000; ++step, ++r.done_steps) {
            const double ms = b.key_to_frame(GDK_KEY_Right, [] { return true; });
            if (ms >= 0) r.held.ms.push_back(ms);
        }
        settle_fully();
        r.later.emplace_back();
        settled_steps(r.later.back(), false, "after held steps");
        for (int round = 0; round < menu_rounds; ++round) b.open_every_menu();
        b.focus();
        settle_fully();
        r.menus.emplace_back();
        settled_steps(r.menus.back(), false, "after the menus");
    }

    return true;
}

void print_figure(const char* what, const figure& f, const figure& start) {
    std::printf("  %-28s wall median %6.2f ms p99 %7.1f  cpu median %6.2f ms  ratio to start wall %5.2f cpu %5.2f  load %s\n",
                what, f.wall.median(), f.wall.p99(), f.cpu.median(), ratio(f.wall.median(), start.wall.median()),
                ratio(f.cpu.median(), start.cpu.median()), f.load.c_str());
    std::printf("  %-28s %s\n", "", f.counts.text().c_str());
}

struct spread {
    std::vector<double> v;
    std::string text() const {
        if (v.empty()) return "-";
        char buf[80];
        std::snprintf(buf, sizeof buf, "%5.2f (%4.2f..%4.2f)", median_of(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return buf;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_views_grid_keys RESOURCE_FOLDER WORK_FOLDER [HELD STEPS] [MENU ROUNDS] [SETTLED STEPS] "
                     "[ROUNDS] [CYCLES]\n");
        return 2;
    }
    const std::string resources = argv[1], work = fs::absolute(argv[2]).string();
    if (!bench_skin::complete(resources + "/skin")) return 1;
    const int held_steps = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int menu_rounds = argc > 4 ? std::atoi(argv[4]) : 10;
    const int samples = argc > 5 ? std::max(1, std::atoi(argv[5])) : 300;
    const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
    const int cycles = argc > 7 ? std::max(1, std::atoi(argv[7])) : 2;
    const std::string grid_folder = work + "/grid";
    make_grid_photos(grid_folder, 10000);
    const std::string home = work + "/home";
    if (!start_in_fresh_home(home)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    long emissions = 0, all_emissions = 0;
    int counted = 0;
    std::vector<double> starts, start_cpus;
    const auto per_cycle = std::size_t(cycles);
    std::vector<spread> later_wall(per_cycle), later_cpu(per_cycle), menus_wall(per_cycle), menus_cpu(per_cycle);
    spread held_ratio;
    std::printf("Right key in the grid of 10,000 on the GTK window (key to the frame drawn), %d settled steps per "
                "figure, %d held steps and every menu %d times per cycle\n",
                samples, held_steps, menu_rounds);
    for (int round = 1; round <= rounds; ++round) {
        round_figures r;
        if (!run_round(resources, home, grid_folder, held_steps, menu_rounds, samples, cycles, r, emissions,
                       all_emissions, counted))
            return 1;
        std::printf("round %d (opened and settled in %.1f s%s)\n", round, r.settle_s,
                    r.settled ? "" : ", background work still listed at the limit");
        print_figure("at start", r.start, r.start);
        starts.push_back(r.start.wall.median());
        start_cpus.push_back(r.start.cpu.median());
        for (int c = 0; c < cycles; ++c) {
            char what[64];
            std::snprintf(what, sizeof what, "after %d held steps", (c + 1) * held_steps);
            print_figure(what, r.later[std::size_t(c)], r.start);
            std::snprintf(what, sizeof what, "after every menu %d times", (c + 1) * menu_rounds);
            print_figure(what, r.menus[std::size_t(c)], r.start);
            later_wall[std::size_t(c)].v.push_back(ratio(r.later[std::size_t(c)].wall.median(), r.start.wall.median()));
            later_cpu[std::size_t(c)].v.push_back(ratio(r.later[std::size_t(c)].cpu.median(), r.start.cpu.median()));
            menus_wall[std::size_t(c)].v.push_back(ratio(r.menus[std::size_t(c)].wall.median(), r.start.wall.median()));
            menus_cpu[std::size_t(c)].v.push_back(ratio(r.menus[std::size_t(c)].cpu.median(), r.start.cpu.median()));
        }
        const std::size_t n = std::min<std::size_t>(100, r.held.ms.size() / 2);
        series first, last;
        first.ms.assign(r.held.ms.begin(), r.held.ms.begin() + long(n));
        last.ms.assign(r.held.ms.end() - long(n), r.held.ms.end());
        held_ratio.v.push_back(ratio(last.median(), first.median()));
        std::printf("  held key: first %zu steps median %.2f ms, last %zu of %d median %.2f ms\n", n, first.median(), n,
                    r.done_steps, last.median());
        std::fflush(stdout);
    }
    meta::terminate();

    const double g0 = median_of(starts);
    std::printf("medians of %d rounds, ratio to the round's start: median (lowest..highest)\n", rounds);
    std::printf("  at start                      wall %6.2f ms  cpu %6.2f ms  load %s  aim < 16 ms: %s\n", g0,
                median_of(start_cpus), load_now().c_str(), g0 >= 0 && g0 < 16 ? "met" : "missed");
    for (int c = 0; c < cycles; ++c) {
        const std::size_t i = std::size_t(c);
        std::printf("  after %5d held steps        wall %s  cpu %s%s\n", (c + 1) * held_steps,
                    later_wall[i].text().c_str(), later_cpu[i].text().c_str(),
                    c == 0 ? (median_of(later_wall[i].v) <= 1.10 ? "  aim <= 1.10: met" : "  aim <= 1.10: missed") : "");
        std::printf("  after every menu %3d times    wall %s  cpu %s%s\n", (c + 1) * menu_rounds,
                    menus_wall[i].text().c_str(), menus_cpu[i].text().c_str(),
                    c == 0 ? (median_of(menus_wall[i].v) <= 1.10 ? "  aim <= 1.10: met" : "  aim <= 1.10: missed") : "");
    }
    std::printf("  held key, last / first 100    %s\n", held_ratio.text().c_str());
    std::printf("  GTK signal emissions per step (show, hide, state, parent, hierarchy): %.1f on menu widgets, %.1f on "
                "all widgets\n",
                counted ? double(emissions) / counted : 0.0, counted ? double(all_emissions) / counted : 0.0);
    return 0;
}
