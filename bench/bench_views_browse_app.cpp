// Browsing in the whole application on its GTK window, where every menu is mirrored into GTK:
// the keys reach the program's GTK key handler as GTK's own events and a step ends when GTK has
// drawn the window after the key. bench/bench_views_browse_app.sh runs it under Xvfb and openbox.
//
//   bench_views_browse_app RESOURCE_FOLDER WORK_FOLDER [GRID STEPS, default 1000] [MENU ROUNDS, default 10]
//
// WORK_FOLDER keeps the generated photos between runs: 8 JPEGs of 6000 x 4000 for the flow
// view and 10,000 small JPEGs for the grid.
//
// Prints, one line each:
//   flow, neighbour loaded: Right key to the first frame drawn, median and worst (aim < 50 ms)
//   flow, neighbour not loaded: Right key to the frame showing the new photo's picture, beside
//         djpeg decoding the same file at the scale the view asks for (aim <= 1.3x)
//   grid of 10,000: Right key to the first frame drawn (aim < 16 ms)
//   the same after the grid steps and after opening every menu 10 times (aim <= 10 % slower);
//         the start is taken once the opening's background work has ended (the figure as opened
//         is printed beside it), and the same steps again, the kept thumbnails full by then, show
//         the growth of the step alone
//   GTK signal emissions on menu widgets per step, and menu-state passes per action
//   every panel on (filmstrip, stacks, histogram and camera, metadata) over the 24 MP photos:
//         grid step (aim < 16 ms) and flow step (aim < 50 ms, neighbour read ahead) to their
//         first frame, and the key to the frame where the histogram and metadata panels show the
//         new photo (aim < 100 ms); after keys held through the photos, the time from the last
//         key to the panels' frame and the photos the panels were finished for after being left;
//         the image workers' CPU per step (from the step's start, the flow view's wait for its
//         neighbour included, to the quiet after it), mean and median
//
// The window's drawing area is 1600 x 1000, a photographer's full screen, so that the flow view
// fits the photo at the size a person waits for; its size is printed.
#include <gtk/gtk.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_table.h"
#include "catalog/stack.h"
#include "framework/job_dispatcher.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "pix/image_cache.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/hand_off.h"
#include "ui/input.h"
#include "views/flow_view.h"
#include "views/grid_view.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "bench/browse_app_common.h"
#include "bench/skin_folder.h"

namespace {

using namespace browse_bench;

// Each figure goes out as soon as it is measured, so that a run cut short still gives the
// figures it got to.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

int menu_passes(kivapp::application& app) { return app.menu_state_passes(); }

// The one-minute load average, printed beside every figure: the machine is shared.
double load_now() {
    double l = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = -1;
        std::fclose(f);
    }
    return l;
}

// The drawing area brought to w x h: the window manager is asked for a window larger than the
// area by what the menu bar and frame take now.
bool size_window(running_app& run, int w, int h) {
    GtkWidget* top = run.backend.toplevel(run.app->main_viewport);
    auto reached = [&] { return run.app->main_viewport.width == w && run.app->main_viewport.height == h; };
    // Asked again, the last request grown by what is still missing: the menu bar may take its
    // height only after a first try, and GTK may report the size asked rather than the one got.
    int tw = 0, th = 0;
    gtk_window_get_size(GTK_WINDOW(top), &tw, &th);
    for (int attempt = 0; attempt < 4 && !reached(); ++attempt) {
        tw += w - run.app->main_viewport.width;
        th += h - run.app->main_viewport.height;
        gtk_window_resize(GTK_WINDOW(top), tw, th);
        pump_until(reached, 5000);
        settle(300);
    }
    return reached();
}

// The image workers' thread ids: one job for each worker, each held until all have come, so
// that every worker takes one. Empty when they did not all come within the limit.
std::vector<long> image_worker_ids() {
    kiv::job_dispatcher& d = kiv::job_dispatcher::shared();
    struct roll {
        std::mutex lock;
        std::condition_variable all_in;
        std::vector<long> ids;
        std::size_t count = 0;
    };
    struct roll_call final : kiv::job {
        std::shared_ptr<roll> r;
        void execute(kiv::thread* worker) override {
            kiv::job::execute(worker);
            std::unique_lock<std::mutex> hold(r->lock);
            r->ids.push_back(long(syscall(SYS_gettid)));
            r->all_in.notify_all();
            r->all_in.wait_for(hold, std::chrono::seconds(20), [this] { return r->ids.size() >= r->count; });
        }
    };
    auto r = std::make_shared<roll>();
    r->count = std::size_t(std::max(0, d.worker_count()));
    for (std::size_t i = 0; i < r->count; ++i) {
        auto* j = new roll_call;
        j->r = r;
        j->auto_delete.set(true);
        j->priority = 1000;
        d.submit(j);
    }
    std::unique_lock<std::mutex> hold(r->lock);
    if (!r->all_in.wait_for(hold, std::chrono::seconds(20), [&] { return r->ids.size() >= r->count; })) return {};
    return r->ids;
}

// The CPU time the threads have run, in milliseconds (the scheduler's own account, in ns).
double threads_cpu_ms(const std::vector<long>& ids) {
    double ns = 0;
    for (long id : ids) {
        const std::string file = "/proc/self/task/" + std::to_string(id) + "/schedstat";
        if (FILE* f = std::fopen(file.c_str(), "r")) {
            double run = 0;
            if (std::fscanf(f, "%lf", &run) == 1) ns += run;
            std::fclose(f);
        }
    }
    return ns / 1e6;
}

double mean_of(const series& s) {
    double sum = 0;
    for (double v : s.ms) sum += v;
    return s.ms.empty() ? -1 : sum / double(s.ms.size());
}

double djpeg_ms(const std::string& path, int num, int den) {
    char command[1024];
    std::snprintf(command, sizeof command, "djpeg -scale %d/%d -outfile /dev/null '%s'", num, den, path.c_str());
    const auto t = clock_type::now();
    const int rc = std::system(command);
    return rc == 0 ? ms_since(t) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_views_browse_app RESOURCE_FOLDER WORK_FOLDER [GRID STEPS] [MENU ROUNDS]\n");
        return 2;
    }
    const std::string resources = argv[1], work = fs::absolute(argv[2]).string();
    if (!bench_skin::complete(resources + "/skin")) return 1;
    const int grid_steps = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int menu_rounds = argc > 4 ? std::atoi(argv[4]) : 10;
    const std::string flow_folder = work + "/flow", grid_folder = work + "/grid";
    fs::create_directories(flow_folder);
    std::vector<std::string> flow_files;
    for (int i = 0; i < 8; ++i) {
        const std::string p = flow_folder + "/f" + std::to_string(i) + ".jpg";
        if (!fs::exists(p)) write_photo(p, 6000, 4000, i);
        flow_files.push_back(p);
    }
    make_grid_photos(grid_folder, 10000);
    const std::string home = work + "/home";
    if (!start_in_fresh_home(home)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    series flow_warm, flow_cold, djpeg, grid_opening, grid_start, grid_later, grid_more, grid_menus;
    // The interface thread's processor time per step: the wall figures above swing with the
    // machine's load far more than a growth of 10 % would show, this much less.
    series cpu_opening, cpu_start, cpu_later, cpu_more, cpu_menus;
    long emissions_flow = 0, emissions_grid = 0;
    int passes_flow = 0, passes_grid = 0, passes_menu = 0, flow_counted = 0, grid_counted = 0, menu_opened = 0;
    int done_steps = 0, neighbour_ready = 0, neighbour_waited = 0;
    double neighbour_wait_ms = 0;
    int num = 8, den = 8;  // the scale the flow view asks the decoder for
    say("browsing the application on its GTK window (1 step = Right key to the frame drawn; load = 1-minute load average)\n");
    {
        running_app run(resources);
        if (!run.start()) return 1;
        auto& app = run.app;
        auto& backend = run.backend;
        bench b(*app, backend);
        pump_until([&] { return gtk_widget_get_mapped(backend.drawing_area(app->main_viewport)); });
        if (!size_window(run, 1600, 1000))
            std::fprintf(stderr, "the window did not reach 1600 x 1000: the screen may be too small\n");
        say("  window drawing area %d x %d\n", app->main_viewport.width, app->main_viewport.height);
        b.focus();

        // ---- The flow view over the 24 MP photos.
        std::vector<std::string> paths{flow_folder};
        app->open_paths(paths);
        pump_until([&] { return app->current_stack() && app->current_stack()->photos.size() == flow_files.size(); });
        int id = kiv::cmd::microfilm;
        app->dispatch(id);
        settle(300);
        // The flow view shows the selected photo: the first one. `select_only` only clears the
        // others, so the photo is marked first, as a click does; without a selection the flow view
        // shows its help and ignores the keys.
        kiv::flow_view& flow = app->main_view.flow;
        app->current_stack()->photos[0]->selected = true;
        app->current_stack()->select_only(app->current_stack()->photos[0]);
        app->on_view_selection_changed();
        flow.show_selected_photo();
        settle(300);
        b.focus();
        auto loaded = [](kiv::flow_item* item) {
            return item && item->has_buffer() && !item->request_pending() && item->sized;
        };
        const int H = flow.frame.height;
        std::fprintf(stderr, "flow view: visible %d, %d items, current %d, %d x %d, stack selection %d\n",
                     int(flow.visible.value), flow.count(), flow.current_index.value, flow.frame.width, H,
                     int(app->current_stack()->has_selection()));
        if (!app->current_stack()->has_selection()) {
            std::fprintf(stderr, "the flow view has no selected photo: its keys would do nothing\n");
            return 1;
        }
        say("  flow view %d x %d\n", flow.frame.width, H);
        // The scale the flow view decodes at: the smallest M/8 whose picture covers the view.
        for (int m = 1; m <= 8; ++m)
            if ((6000 * m + 7) / 8 >= std::max(flow.frame.width, 288) && (4000 * m + 7) / 8 >= std::max(H, 288)) {
                num = m;
                break;
            }
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i + 1 < flow.count(); ++i) {
                // Warm: the photo in the direction of travel has been loaded. How long after the
                // last step's frame it came (or that it never came) shows whether the view keeps it.
                // The last two steps are left for the cold steps below.
                if (flow.current_index.value + 3 >= flow.count()) break;
                const auto wait_began = clock_type::now();
                const bool ready = pump_until([&] { return loaded(flow.item_at(flow.current_index.value + 1)); }, 20000);
                neighbour_wait_ms += ms_since(wait_began);
                ++neighbour_waited;
                if (ready) ++neighbour_ready;
                settle();
                const long e0 = menu_emissions;
                const int p0 = menu_passes(*app);
                const int target = flow.current_index.value + 1;
                const double ms = b.key_to_frame(GDK_KEY_Right, [&] { return flow.current_index.value == target; });
                if (ms >= 0) flow_warm.ms.push_back(ms);
                settle();
                emissions_flow += menu_emissions - e0;
                passes_flow += menu_passes(*app) - p0;
                ++flow_counted;
                std::fprintf(stderr, "flow round %d, to photo %d: neighbour %s after %.0f ms, step %.1f ms, load %.1f\n",
                             round, target, ready ? "loaded" : "NOT loaded", ms_since(wait_began) - ms, ms, load_now());
            }
            // Cold: the next photo's buffer, picture and cached copy dropped before the key.
            for (int i = 0; i < 2 && flow.current_index.value + 1 < flow.count(); ++i) {
                settle();
                kiv::flow_item* next = flow.item_at(flow.current_index.value + 1);
                next->keep_loaded = false;
                const kiv::rect was = next->frame;
                next->frame.x += 1000000;
                next->compose_rect(next->window_rect());
                next->frame = was;
                std::error_code ec;
                fs::remove_all(kiv::image_cache_root(), ec);
                const int target = flow.current_index.value + 1;
                const std::string file = next->photo ? next->photo->file.url : std::string();
                const double ms = b.key_to_frame(GDK_KEY_Right, [&] {
                    return flow.current_index.value == target && loaded(flow.item_at(target));
                });
                if (ms >= 0) flow_cold.ms.push_back(ms);
                const double dj = djpeg_ms(file.rfind("file://", 0) == 0 ? file.substr(7) : file, num, den);
                djpeg.ms.push_back(dj);
                std::fprintf(stderr, "flow round %d, cold to photo %d: step %.1f ms, djpeg %.1f ms, load %.1f\n", round,
                             target, ms, dj, load_now());
            }
            // Back to the first photo for the next round.
            for (int back = 0; back < 20 && flow.current_index.value > 0; ++back) {
                b.key_to_frame(GDK_KEY_Left, [] { return true; });
                settle(50);
            }
        }
        const double warm = flow_warm.median(), cold = flow_cold.median(), dj = djpeg.median();
        say("  flow, neighbour loaded      median %7.1f ms  worst %7.1f ms  (%zu steps)  aim < 50 ms: %s  load %.1f\n",
            warm, flow_warm.worst(), flow_warm.ms.size(), warm >= 0 && warm < 50 ? "met" : "missed", load_now());
        say("    the neighbour was loaded before %d of %d steps (%.0f ms after the step's frame on average)\n",
            neighbour_ready, neighbour_waited, neighbour_waited ? neighbour_wait_ms / neighbour_waited : 0.0);
        say("  flow, neighbour not loaded  median %7.1f ms  djpeg -scale %d/%d %7.1f ms  ratio %5.2f  aim <= 1.3: %s  load %.1f\n",
            cold, num, den, dj, dj > 0 ? cold / dj : 0.0, dj > 0 && cold >= 0 && cold / dj <= 1.3 ? "met" : "missed",
            load_now());
        say("  flow step: GTK signal emissions on menu widgets %.1f, menu-state passes %.2f\n",
            flow_counted ? double(emissions_flow) / flow_counted : 0.0,
            flow_counted ? double(passes_flow) / flow_counted : 0.0);

        // ---- Every panel on, over the same 24 MP photos: the grid, then the flow view. The flow
        // view turns the histogram's metadata switch off; it is turned on again as a person would.
        {
            for (int which = 0; which < 4; ++which)
                if (!app->panel_open(which)) app->toggle_panel(which);
            kiv::stack_desc* fs = app->current_stack();
            auto switch_on = [&](bool on) {
                if (app->histogram.metadata_switch.checked.value != on) app->histogram.metadata_switch.checked.set(on);
            };
            auto selected = [fs] {
                for (std::size_t i = 0; i < fs->photos.size(); ++i)
                    if (fs->photos[i]->selected) return int(i);
                return -1;
            };
            // The histogram and camera panel (its bars too) and the metadata panel show the
            // selected photo.
            auto panels_current = [&] {
                kiv::stack_item_desc* p = fs->first_selected();
                return p && app->histogram.photo == p && !app->histogram.preview_pending() &&
                       app->metadata_panel.photo == p;
            };
            series grid_step, grid_panels, flow_step, flow_panels, grid_workers, flow_workers;
            id = kiv::cmd::grid;
            app->dispatch(id);
            settle(300);
            switch_on(true);
            settle_fully();
            b.focus();
            kiv::grid_view& grid = app->main_view.grid;
            say("every panel on (filmstrip %d, stacks %d, histogram and camera %d with its switch %d, metadata), "
                "grid %d x %d, %zu photos of 6000 x 4000\n",
                int(app->panel_open(1)), int(app->panel_open(2)), int(app->panel_open(3)),
                int(app->histogram.metadata_switch.checked.value), grid.frame.width, grid.frame.height,
                fs->photos.size());
            // Right to the last photo, Left back to the first, three times.
            const int n = int(fs->photos.size());
            if (selected() < 0) b.key_to_frame(GDK_KEY_Right, [] { return true; });
            settle_fully();
            const std::vector<long> workers = image_worker_ids();
            say("  image workers: %zu\n", workers.size());
            for (int round = 0; round < 6; ++round) {
                const guint key = round % 2 == 0 ? GDK_KEY_Right : GDK_KEY_Left;
                for (int i = 0; i + 1 < n; ++i) {
                    const int from = selected();
                    if ((key == GDK_KEY_Right && from + 1 >= n) || (key == GDK_KEY_Left && from <= 0)) break;
                    const double w0 = threads_cpu_ms(workers);
                    double panels = -1;
                    const double ms = b.key_to_frames(
                        key, [&] { return selected() != from; }, panels_current, panels);
                    if (ms >= 0) grid_step.ms.push_back(ms);
                    if (panels >= 0) grid_panels.ms.push_back(panels);
                    settle();
                    const double w = threads_cpu_ms(workers) - w0;
                    grid_workers.ms.push_back(w);
                    std::fprintf(stderr, "panels on, grid to photo %d: step %.1f ms, panels %.1f ms, workers %.1f ms, load %.1f\n",
                                 selected(), ms, panels, w, load_now());
                }
            }
            say("  grid step                   median %7.1f ms  worst %7.1f ms  (%zu steps)  aim < 16 ms: %s  load %.1f\n",
                grid_step.median(), grid_step.worst(), grid_step.ms.size(),
                grid_step.median() >= 0 && grid_step.median() < 16 ? "met" : "missed", load_now());
            say("  grid, panels current        median %7.1f ms  worst %7.1f ms  (key to the panels' frame)  "
                "aim < 100 ms: %s\n", grid_panels.median(), grid_panels.worst(),
                grid_panels.median() >= 0 && grid_panels.median() < 100 ? "met" : "missed");
            say("  grid, image workers' CPU    mean %7.1f ms  median %7.1f ms  per step\n", mean_of(grid_workers),
                grid_workers.median());
            // Keys held through the photos: each key waits only for its own first frame. A photo
            // the panels come to show once it is no longer the selected one is work finished for
            // a photo already left.
            {
                for (int k = 0; k < 2 * n && selected() > 0; ++k) b.key_to_frame(GDK_KEY_Left, [] { return true; });
                settle_fully();
                kiv::stack_item_desc* last_shown = app->histogram.photo;
                int left_finished = 0;
                auto note = [&] {
                    kiv::stack_item_desc* p = app->histogram.photo;
                    if (p == last_shown) return;
                    last_shown = p;
                    if (p && p != fs->first_selected()) ++left_finished;
                };
                auto t_last = clock_type::now();
                for (int i = 0; i + 1 < n; ++i) {
                    const int from = selected();
                    t_last = clock_type::now();
                    b.key_to_frame(GDK_KEY_Right, [&] {
                        note();
                        return selected() != from;
                    });
                }
                pump_until([&] {
                    note();
                    return panels_current();
                }, 20000);
                const double last = ms_since(t_last);
                settle();
                say("  grid, %d keys held          last key to the panels current %7.1f ms  photos finished after "
                    "being left %d  load %.1f\n", n - 1, last, left_finished, load_now());
            }

            id = kiv::cmd::microfilm;
            app->dispatch(id);
            settle(300);
            switch_on(true);
            settle_fully();
            b.focus();
            for (int round = 0; round < 6; ++round) {
                const int dir = round % 2 == 0 ? 1 : -1;
                for (int i = 0; i + 1 < flow.count(); ++i) {
                    const int from = flow.current_index.value, target = from + dir;
                    if (target < 0 || target >= flow.count()) break;
                    const double w0 = threads_cpu_ms(workers);
                    // The neighbour read ahead, as in the warm steps above.
                    pump_until([&] { return loaded(flow.item_at(target)); }, 20000);
                    settle();
                    double panels = -1;
                    const double ms = b.key_to_frames(
                        dir > 0 ? GDK_KEY_Right : GDK_KEY_Left, [&] { return flow.current_index.value == target; },
                        panels_current, panels);
                    if (ms >= 0) flow_step.ms.push_back(ms);
                    if (panels >= 0) flow_panels.ms.push_back(panels);
                    settle();
                    const double w = threads_cpu_ms(workers) - w0;
                    flow_workers.ms.push_back(w);
                    std::fprintf(stderr, "panels on, flow to photo %d: step %.1f ms, panels %.1f ms, workers %.1f ms, load %.1f\n",
                                 target, ms, panels, w, load_now());
                }
            }
            say("  flow step, neighbour loaded median %7.1f ms  worst %7.1f ms  (%zu steps)  aim < 50 ms: %s  load %.1f\n",
                flow_step.median(), flow_step.worst(), flow_step.ms.size(),
                flow_step.median() >= 0 && flow_step.median() < 50 ? "met" : "missed", load_now());
            say("  flow, panels current        median %7.1f ms  worst %7.1f ms  (key to the panels' frame)  "
                "aim < 100 ms: %s\n", flow_panels.median(), flow_panels.worst(),
                flow_panels.median() >= 0 && flow_panels.median() < 100 ? "met" : "missed");
            say("  flow, image workers' CPU    mean %7.1f ms  median %7.1f ms  per step (the neighbour's read "
                "ahead included)\n", mean_of(flow_workers), flow_workers.median());
            // The grid of 10,000 below is measured as it always was: the switch off, as the flow
            // view leaves it.
            switch_on(false);
            settle_fully();
        }

        // ---- The grid of 10,000.
        paths = {grid_folder};
        app->open_paths(paths);
        pump_until([&] { return app->current_stack() && app->current_stack()->photos.size() == 10000; });
        id = kiv::cmd::grid;
        app->dispatch(id);
        settle(300);
        b.focus();
        kiv::stack_desc* s = app->current_stack();
        auto selected_index = [s] {
            for (std::size_t i = 0; i < s->photos.size(); ++i)
                if (s->photos[i]->selected) return int(i);
            return -1;
        };
        // The first photo selected by a click's path: the key moves from there.
        b.key_to_frame(GDK_KEY_Right, [] { return true; });
        settle();
        auto grid_series = [&](const char* what, series& out, series& cpu, int n, bool count) {
            const double began_s = monotonic_s();
            std::string steps;
            for (int i = 0; i < n; ++i) {
                const int from = selected_index();
                const long e0 = menu_emissions;
                const int p0 = menu_passes(*app);
                const double c0 = thread_cpu_ms();
                const double step_began_s = monotonic_s();
                const double ms = b.key_to_frame(GDK_KEY_Right, [&] { return selected_index() != from; });
                char span[64];
                std::snprintf(span, sizeof span, " %.6f,%.6f", step_began_s, monotonic_s());
                steps += span;
                if (ms >= 0) {
                    out.ms.push_back(ms);
                    cpu.ms.push_back(thread_cpu_ms() - c0);
                }
                settle(30);
                if (count) {
                    emissions_grid += menu_emissions - e0;
                    passes_grid += menu_passes(*app) - p0;
                    ++grid_counted;
                }
            }
            // For `perf record -k CLOCK_MONOTONIC` and `perf report --time A,B`: this figure's span.
            std::fprintf(stderr, "figure \"%s\": monotonic %.3f,%.3f\n", what, began_s, monotonic_s());
            std::fprintf(stderr, "steps of \"%s\", key to frame:%s\n", what, steps.c_str());
        };
        auto kept = [&] {
            return int(app->main_view.grid.loaded_items.size());
        };
        grid_series("grid as opened", grid_opening, cpu_opening, 40, false);
        const double g_open = grid_opening.median();
        say("  grid of 10,000, as opened   median %7.1f ms  worst %7.1f ms  (the folder's index and reads still running)  "
            "load %.1f\n", g_open, grid_opening.worst(), load_now());
        // The start proper: nothing the opening began is left in the background.
        settle_fully();
        grid_series("grid at start", grid_start, cpu_start, 40, true);
        const double g0 = grid_start.median();
        say("  grid of 10,000, at start    median %7.1f ms  worst %7.1f ms  aim < 16 ms: %s  kept thumbnails %d  "
            "load %.1f\n", g0, grid_start.worst(), g0 >= 0 && g0 < 16 ? "met" : "missed", kept(), load_now());
        const double c0 = cpu_start.median(), q0 = cpu_start.lower_quartile();
        say("    interface thread CPU per step  median %6.2f ms  lower quartile %6.2f ms\n", c0, q0);
        auto cpu_line = [&](const series& c) {
            const double q = c.lower_quartile();
            say("    interface thread CPU per step  median %6.2f ms  ratio to start %5.2f  aim <= 1.10: %s  "
                "lower quartile %6.2f ms  ratio %5.2f\n", c.median(), c0 > 0 ? c.median() / c0 : 0.0,
                c0 > 0 && c.median() / c0 <= 1.10 ? "met" : "missed", q, q0 > 0 ? q / q0 : 0.0);
        };
        say("  grid step: GTK signal emissions on menu widgets %.1f, menu-state passes %.2f\n",
            grid_counted ? double(emissions_grid) / grid_counted : 0.0,
            grid_counted ? double(passes_grid) / grid_counted : 0.0);
        // Many steps, each to its frame but without waiting for the rest to fall quiet, as a person
        // holding the key; at most one minute.
        auto held = [&](int n) {
            const auto steps_began = clock_type::now();
            int done = 0;
            for (; done < n && ms_since(steps_began) < 60000; ++done) b.key_to_frame(GDK_KEY_Right, [] { return true; });
            settle_fully();
            return done;
        };
        done_steps = held(grid_steps);
        grid_series("after the steps", grid_later, cpu_later, 40, false);
        const double g1 = grid_later.median();
        say("  after %4d more steps       median %7.1f ms  ratio to start %5.2f  aim <= 1.10: %s  kept thumbnails %d  "
            "load %.1f\n", done_steps, g1, g0 > 0 ? g1 / g0 : 0.0, g0 > 0 && g1 / g0 <= 1.10 ? "met" : "missed", kept(),
            load_now());
        cpu_line(cpu_later);
        // The grid keeps the pictures of up to 1,024 items seen: a growth bounded by design, full
        // after the steps above. The same number of steps again shows what the step itself gains.
        const int more_steps = held(grid_steps);
        grid_series("after more steps", grid_more, cpu_more, 40, false);
        const double g3 = grid_more.median();
        say("  after %4d more again       median %7.1f ms  ratio to the figure before %5.2f (the step alone, the kept "
            "pictures full)  kept thumbnails %d  load %.1f\n", more_steps, g3, g1 > 0 ? g3 / g1 : 0.0, kept(), load_now());
        cpu_line(cpu_more);
        for (int round = 0; round < menu_rounds; ++round) {
            const int p0 = menu_passes(*app);
            b.open_every_menu();
            passes_menu += menu_passes(*app) - p0;
            ++menu_opened;
        }
        say("  menu-state passes for opening the %d menus and their sub-menus once: %.1f\n", menu_titles,
            menu_opened ? double(passes_menu) / menu_opened : 0.0);
        b.focus();
        grid_series("after the menus", grid_menus, cpu_menus, 40, false);
        const double g2 = grid_menus.median();
        say("  after every menu %2d times   median %7.1f ms  ratio to start %5.2f  aim <= 1.10: %s  load %.1f\n",
            menu_rounds, g2, g0 > 0 ? g2 / g0 : 0.0, g0 > 0 && g2 / g0 <= 1.10 ? "met" : "missed", load_now());
        cpu_line(cpu_menus);

    }
    meta::terminate();
    return 0;
}
