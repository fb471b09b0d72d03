// A move drop of many photos with ".xmp" sidecars onto a folder stack on the same file system,
// search-index updates included, beside `mv` of the same files and the indexing of as many
// photos, all in the same run.
//
//   bench_views_drop [photos, default 1000] [parent folder, default /tmp]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "views/stacks_panel.h"

namespace fs = std::filesystem;

namespace {

// Reads the steady clock on both sides of the call, so a change of the system time during a run
// can't distort a figure.
double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// `count` copies of one small JPEG, each with a sidecar.
std::vector<std::string> make_photos(const fs::path& folder, const fs::path& model, int count) {
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Padded to five digits: 7 gives IMG_00007. From 100000 on the name just grows, and any
        // int still fits the 32 bytes.
        std::snprintf(name, sizeof name, "IMG_%05d", i);
        const fs::path p = folder / (std::string(name) + ".jpg");
        // Throws when the target already exists, so each call needs a folder without these names;
        // `main` empties the root first and gives every set its own folder.
        fs::copy_file(model, p);
        std::FILE* f = std::fopen((folder / (std::string(name) + ".xmp")).c_str(), "wb");
        if (f) {
            std::fputs("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", f);
            std::fclose(f);
        }
        // Only the JPEGs are returned; the sidecars just lie beside them.
        paths.push_back(p.string());
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const fs::path root = fs::path(argc > 2 ? argv[2] : "/tmp") / "tamor_bench_drop";
    // Clears what an interrupted run left behind. Sources and targets all lie under this one root,
    // which keeps the moves on one file system.
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path model = root / "model.jpg";
    {
        pix::write_image_options o;
        if (!o.bitmap.allocate(16, pix::format_rgb8, 16)) return 1;
        // A row is 16 pixels of 3 bytes, hence 48. The largest value is 47 * 5 + 15 = 250, which
        // fits a byte without wrapping.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 48; ++x) o.bitmap.row(y)[x] = static_cast<std::uint8_t>(x * 5 + y);
        if (!pix::write_jpeg(o, model.string())) return 1;
    }
    // Set before the drop, so that its index updates go to a file under the root.
    kiv::search_index_path = (root / "index.idx").string();

    // The drop.
    const std::vector<std::string> photos = make_photos(root / "drop_src", model, count);
    fs::create_directories(root / "drop_dst");
    kiv::catalog cat;
    kiv::undo_redo_history history;
    kiv::stack_desc* source = cat.new_stack("src");
    source->path = (root / "drop_src").string();
    kiv::open_option_list files;
    for (auto& p : photos) files.push_back(kiv::open_option(kiv::path_to_url(p), "", ""));
    source->add_photos(files, true);
    for (auto* e : source->photos) e->selected = true;
    cat.add_stack(source);
    kiv::stack_desc* target = cat.new_stack("dst");
    target->path = (root / "drop_dst").string();
    cat.add_stack(target);
    kiv::stacks_view panel;
    panel.catalog = &cat;
    panel.show_message = [](const std::string&, const std::string&, const std::string&) {};
    bool dropped = false;
    // Only the drop itself is timed; making the files, stacks and panel is done by now.
    const double drop = seconds_of([&] { dropped = panel.drop_selection(source, target, true); });

    // mv of the same files.
    make_photos(root / "mv_src", model, count);
    fs::create_directories(root / "mv_dst");
    // The shell expands the `*`, so the sidecars move along with the photos. Starting the shell
    // counts in the time of `mv`.
    const std::string command = "mv " + (root / "mv_src").string() + "/* " + (root / "mv_dst").string() + "/";
    int mv_status = 0;
    const double mv = seconds_of([&] { mv_status = std::system(command.c_str()); });

    // Indexing as many photos.
    const std::vector<std::string> indexed = make_photos(root / "index_src", model, count);
    const double index = seconds_of([&] {
        // A second index file, so this run doesn't meet the entries of the drop. Opening and
        // closing it are part of the time.
        kiv::db_search db;
        if (!db.open((root / "index2.idx").string())) return;
        for (auto& p : indexed) db.index(p, false);
        db.close();
    });

    std::printf("photos %d  dropped %s  in target %zu  mv status %d\n", count, dropped ? "yes" : "no",
                target->photos.size(), mv_status);
    std::printf("drop (move)  %8.1f ms\n", drop * 1e3);
    // Times are in seconds until printed. The ratio has no unit: 0.2 s against 0.1 s prints 2.00,
    // a drop twice as slow as `mv`.
    std::printf("mv           %8.1f ms   drop / mv    %.2f\n", mv * 1e3, drop / mv);
    std::printf("index        %8.1f ms   drop / index %.2f\n", index * 1e3, drop / index);
    fs::remove_all(root);
    return 0;
}
