// Adding a stack from a folder of many photos, beside the file-system browser's listing of the
// same folder in the same run: the request should cost little more than the listing it makes.
//
//   bench_ingest_add_stack [photos, default 10000] [parent folder, default /tmp]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/add_stack_request.h"
#include "catalog/catalog.h"
#include "ingest/fs_volume_browser.h"
#include "pix/picture.h"

namespace fs = std::filesystem;

namespace {

template <typename F>
double best_of(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string parent = argc > 2 ? argv[2] : "/tmp";
    const fs::path folder = fs::path(parent) / "tamor_bench_add_stack";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
        std::FILE* f = std::fopen((folder / name).c_str(), "wb");
        if (!f) return 1;
        std::fputs("photo", f);
        std::fclose(f);
    }
    kiv::fs_volume_browser browser;
    kiv::catalog cat;

    std::size_t listed = 0;
    const double listing = best_of(5, [&] {
        kiv::string_list extensions, files;
        kiv::list_supported_extensions(extensions);
        browser.list_files(folder.string(), false, extensions, files);
        listed = files.size();
    });
    std::size_t made = 0;
    const double request = best_of(5, [&] {
        kiv::add_stack_request r;
        r.catalog = &cat;
        r.browser = &browser;
        r.folder = folder.string();
        r.one_folder = 1;
        delete r.execute();
        made = r.created_stacks.empty() ? 0 : r.created_stacks[0]->photos.size();
        // Run directly, the request is not delivered: its stack is freed with it.
    });
    std::printf("photos %d  listed %zu  in stack %zu\n", count, listed, made);
    std::printf("listing      %8.2f ms\n", listing * 1e3);
    std::printf("add stack    %8.2f ms   ratio %.2f (aim: within 1.5)\n", request * 1e3, request / listing);
    fs::remove_all(folder);
    return 0;
}
