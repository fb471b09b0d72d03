// Move to trash of one folder's indexed photos, from OK to the finish handler, run by
// bench/bench_ingest_trash.sh beside `gio trash` given the same number of files in one call.
//   bench_ingest_trash --generate DIR COUNT INDEX   COUNT small JPEGs in DIR, indexed in INDEX
//   bench_ingest_trash --trash DIR INDEX            trashes DIR's photos; prints the seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "framework/text.h"
#include "ingest/move_to_trash.h"
#include "pix/picture.h"
#include "platform/hand_off.h"

namespace fs = std::filesystem;

namespace {

// Sorted because directory order is unspecified; only the exact extension ".jpg" counts.
std::vector<std::string> photos_in(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".jpg") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Receives the request's ended event. It borrows the catalog and the request, and sets done only
// after finish_move_to_trash has returned, so the waiting loop in main can't leave before the
// catalog work is finished.
struct finish {
    kiv::catalog* owner = nullptr;
    kiv::move_photos_to_trash_request* request = nullptr;
    bool done = false;
    void on_ended() {
        kiv::finish_move_to_trash(*owner, *request);
        done = true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "--generate" && argc == 5) {
        const std::string folder = argv[2];
        fs::create_directories(folder);
        pix::write_image_options w;
        std::uint8_t* p = w.bitmap.allocate(16, pix::format_rgb8, 16);
        // The 16 x 16 picture has 768 bytes, each i * 7 cut to 8 bits: i = 40 gives 280, stored as
        // 24.
        for (int i = 0; i < 16 * 16 * 3; ++i) p[i] = static_cast<std::uint8_t>(i * 7);
        // The picture is encoded once and its bytes are read back, then written out under each
        // name. This avoids encoding COUNT times; the loop rewrites this first file as well.
        const std::string first = folder + "/IMG_0000.jpg";
        if (!pix::write_image(w, first)) return 1;
        std::ifstream in(first, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int count = std::atoi(argv[3]);
        kiv::db_search index;
        if (!index.open(argv[4])) return 1;
        // All files are indexed inside one batch, which must be ended before the index is closed.
        index.begin_batch(1 << 20, 1 << 30);
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
            const std::string path = folder + name;
            // The temporary stream closes here, so the index finds a complete file on the next
            // line.
            std::ofstream(path, std::ios::binary) << bytes;
            index.index(path, false);
        }
        index.end_batch();
        index.close();
        return 0;
    }
    if (mode == "--trash" && argc == 4) {
        // The hand-off exists before the request is made, since the loop below relies on it to
        // deliver the ended event.
        kiv::glib_hand_off channel;
        kiv::thread_request_manger manager;
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("bench");
        // Building the stack and adding it to the catalog comes before the clock starts, so
        // neither is part of the time.
        kiv::open_option_list files;
        for (const std::string& p : photos_in(argv[2]))
            files.push_back(kiv::open_option(kiv::path_to_url(p), "", ""));
        stack->add_photos(files, true);
        cat.add_stack(stack);

        const auto start = std::chrono::steady_clock::now();
        // The time starts with filling the request from the stack, and so covers preparation as
        // well as the move itself.
        auto* r = new kiv::move_photos_to_trash_request;
        kiv::fill_trash_request(*r, *stack, false);
        r->search_index = argv[3];
        // The handler is a local object that the event calls through a pointer, so it must live
        // until done is set. It is attached before start, so even a very quick end can't be
        // missed.
        finish f{&cat, r};
        r->begin();
        r->ended_event.add(kiv::funct<finish>(&f, &finish::on_ended));
        if (r->start() != 0) return 1;
        // Each turn passes a deadline one second ahead and then looks at done again, so a long job
        // simply takes more turns. There is no overall limit.
        while (!f.done)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        // Taken after the loop, so the finish handler's work on the catalog is included, while the
        // wait for workers below is not.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f\n", seconds);
        kiv::thread_request::wait_for_workers(std::chrono::seconds(60));
        // The run succeeds only if the stack has left the catalog.
        return cat.contains_stack(stack) ? 1 : 0;
    }
    return 2;
}
