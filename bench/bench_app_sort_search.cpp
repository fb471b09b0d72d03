// Sorting a stack of PHOTOS indexed photos by each key, and a search that makes a results stack
// of PHOTOS hits, through the application's commands on the headless window; each against the
// index query the command runs, timed alone in the same run (best of three), as a ratio.
//
//   bench_app_sort_search RESOURCE_FOLDER [PHOTOS, default 50000] [WORK FOLDER, default /tmp]
//
// The aim is under a second for each command. bench/bench_app_sort_search.sh builds and runs it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/skin_folder.h"
#include "app/application.h"
#include "catalog/db_search.h"
#include "meta/reader.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/window_procedure.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

template <typename F>
double best_of_three(F&& run) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t = std::chrono::steady_clock::now();
        run();
        best = std::min(best, seconds_since(t));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RESOURCE_FOLDER [PHOTOS] [WORK FOLDER]\n", argv[0]);
        return 2;
    }
    if (!bench_skin::complete(std::string(argv[1]) + "/skin")) return 1;
    const long photos = argc > 2 ? std::atol(argv[2]) : 50000;
    const std::string work = (argc > 3 ? argv[3] : "/tmp") + std::string("/tamor_bench_sort_") + std::to_string(::getpid());
    std::filesystem::create_directories(work);
    meta::init();

    // The index: PHOTOS photos with ratings, labels and creation times from a fixed seed.
    kiv::search_index_path = work + "/index.idx";
    kiv::string_list paths;
    {
        kiv::db_search db;
        if (!db.open(kiv::search_index_path) || !db.begin_write()) return 1;
        std::mt19937_64 rng(20261214);
        for (long i = 0; i < photos; ++i) {
            kiv::search_digest d;
            const std::string path = "/home/user/Pictures/" + std::to_string(i / 500) + "/IMG_" +
                                     std::to_string(100000 + (i * 7919) % photos) + ".jpg";
            d.created = 1104537600 + static_cast<kiv::time_value>(rng() % (20LL * 365 * 86400));
            d.modified = d.created;
            d.rating = static_cast<int>(rng() % 6);
            d.coloring = static_cast<int>(rng() % 8);
            d.keyword_list = {"bench"};
            db.write_photo(path, false, d);
            paths.push_back(path);
        }
        db.commit_write();
        db.close();
    }

    kiv::headless_backend backend;
    kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    // The application object holds every panel: too large for the stack.
    auto owned = std::make_unique<kivapp::application>();
    kivapp::application& app = *owned;
    app.resource_folder = argv[1];
    if (!app.init({work + "/config", work + "/data"}, true)) {
        std::fprintf(stderr, "the application did not start: %s\n", app.startup_message.c_str());
        return 1;
    }
    // The start points the index at the preferences' file; the bench's own is the one to use.
    kiv::search_index_path = work + "/index.idx";
    kiv::stack_desc* s = app.catalog.new_stack("bench");
    s->kind = kiv::kind_album;
    app.catalog.add_stack(s);
    kiv::open_option_list files;
    for (const std::string& p : paths) files.emplace_back(kiv::path_to_url(p), "", "");
    s->add_photos(files);
    app.catalog.set_current_stack(s);

    std::printf("%ld indexed photos in one stack\n", photos);
    std::printf("%-22s %10s %10s %8s\n", "command", "command s", "query s", "ratio");
    const char* keys[] = {"rating", "coloring", "url", "created_datetime"};
    for (int id = 165; id <= 168; ++id) {
        const double command = best_of_three([&] { app.sort_current_stack(id); });
        const double query = best_of_three([&] {
            kiv::string_list listed;
            s->collect_paths(listed);
            kiv::open_option_list sorted;
            kiv::db_search db;
            db.open_if_configured();
            db.sort_urls(listed, keys[id - 165], sorted);
            db.close();
        });
        std::printf("sort by %-14s %10.3f %10.3f %8.2f\n", keys[id - 165], command, query, command / query);
    }
    const double search = best_of_three([&] { app.add_smart_stack("@rating>=0", kiv::kind_search_results); });
    const double query = best_of_three([&] {
        kiv::open_option_list found;
        kiv::db_search db;
        db.open_if_configured();
        db.find("@rating>=0", found);
        db.close();
    });
    const kiv::stack_desc* results = app.catalog.find_search_stack();
    std::printf("%-22s %10.3f %10.3f %8.2f  (%zu hits)\n", "search results stack", search, query, search / query,
                results ? results->photos.size() : std::size_t(0));
    app.shutdown();
    std::error_code ec;
    if (!std::getenv("TAMOR_BENCH_KEEP")) std::filesystem::remove_all(work, ec);
    return 0;
}
