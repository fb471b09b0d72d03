// "Untransfered Files" on a memory card: a fake card of COUNT photos under DCIM (100 to a folder)
// and a transferred-files record of ROWS rows (half the card's photos among them, the rest other
// files), measured through the card dialog on a headless window from Download pressed to the
// request started (all of it on the interface thread: listing, times, record look-ups), beside
// `find` listing the same tree in the same run, with the ratio. Aim: under 300 ms.
//
//   bench_ingest_card_filter FOLDER SKIN_FOLDER [COUNT [ROWS]]   (5000 and 50000 by default)
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <unistd.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/skin_folder.h"
#include "catalog/catalog.h"
#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "framework/thread_request.h"
#include "ingest/card_ingest.h"
#include "ingest/download_card_view.h"
#include "ingest/renaming_rules_view.h"
#include "platform/hand_off.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// `find ROOT -type f` with its output thrown away, without a shell.
double time_find(const std::string& root) {
    // The child's descriptor 1 is opened on /dev/null before find starts, so the time covers the
    // walk of the tree and not the printing of paths. Errors still reach the terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawnp takes pointers to writable characters, so the words live in local strings that
    // outlast the call. The list must end in a null pointer.
    std::string a0 = "find", a1 = root, a2 = "-type", a3 = "f";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    const auto t = clock_type::now();
    pid_t pid = 0;
    // Starting at -1 makes a failed spawn look like a failed find: both return -1.0, and main then
    // prints a ratio of 0.00 instead of dividing by it.
    int status = -1;
    if (::posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) == 0) ::waitpid(pid, &status, 0);
    const double ms = ms_since(t);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? ms : -1.0;
}

// The record's rows in one transaction: the card files of even number with their creation
// times, then other paths up to `rows`.
bool fill_record(const std::string& path, const std::vector<std::string>& card_files, int rows) {
    {
        // The inner block destroys this object before the same file is opened again through
        // sqlite3 directly.
        kiv::db_transfered_file record;  // makes the table and its index
        if (!record.open_at(path)) return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // Without one enclosing transaction SQLite would commit each insert on its own, which is very
    // slow for tens of thousands of rows.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO urls_table (url, created_datetime) VALUES (?, ?);", -1, &st, nullptr);
    int written = 0;
    // One prepared statement serves all rows, so it is reset after each step before new values are
    // bound. SQLITE_TRANSIENT makes SQLite copy the text, needed because the second loop passes a
    // temporary string.
    auto add = [&](const std::string& url, long long created) {
        sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, created);
        sqlite3_step(st);
        sqlite3_reset(st);
        ++written;
    };
    // Indexes 0, 2, 4 and so on go in, which is (n + 1) / 2 files: 2500 of 5000, or 3 of 5. The
    // check at the end of main relies on this rounding. The creation time is read from the file
    // itself, and a file whose details can't be read gets no row.
    for (size_t i = 0; i < card_files.size(); i += 2) {
        kiv::time_value created, modified, accessed;
        std::int64_t size = 0;
        if (kiv::get_file_info(card_files[i], created, modified, accessed, size)) add(card_files[i], created);
    }
    // The loop is bound by the rows written, not by i: with 5000 photos and 50000 rows it adds
    // 47500, and none if the card's files already reach the total. The folder number rises after
    // 9999 names, so i = 9998 is in 100CANON and i = 9999 in 101CANON.
    for (int i = 0; written < rows; ++i)
        add("/media/someone/OLD_CARD/DCIM/" + std::to_string(100 + i / 9999) + "CANON/IMG_" + std::to_string(i) +
                ".JPG",
            1600000000 + i);
    sqlite3_finalize(st);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SKIN_FOLDER [COUNT [ROWS]]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1], skin = argv[2];
    // The skin is checked before anything is written to the folder.
    if (!bench_skin::complete(skin)) return 1;
    const int count = argc > 3 ? std::atoi(argv[3]) : 5000;
    const int rows = argc > 4 ? std::atoi(argv[4]) : 50000;
    const std::string card = folder + "/card";
    std::vector<std::string> files;
    // Photos 0 to 99 go into 100CANON, 100 to 199 into 101CANON, and the default 5000 end in
    // 149CANON. A folder is made when its first photo comes up. The list keeps number order, so an
    // even index in fill_record is an even photo number.
    for (int i = 0; i < count; ++i) {
        const std::string dir = card + "/DCIM/" + std::to_string(100 + i / 100) + "CANON";
        if (i % 100 == 0) fs::create_directories(dir);
        files.push_back(dir + "/IMG_" + std::to_string(i) + ".JPG");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // fill_record asks for its details.
        std::ofstream(files.back()) << "photo " << i;
    }
    kiv::transfered_file_path = folder + "/transfered.idx";
    if (!fill_record(kiv::transfered_file_path, files, rows)) {
        std::fprintf(stderr, "the record could not be written\n");
        return 1;
    }

    // The manager and the backend are declared outside the block below, so they outlive the
    // window, the dialog and the hand-off.
    kiv::thread_request_manger manager;
    kiv::headless_backend backend;
    kiv::backend* previous = kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    // This thread owns GLib's default context for the whole run, as the loop further down
    // dispatches from it. The release near the end pairs with this call.
    g_main_context_acquire(g_main_context_default());
    int status = 0;
    {
        // Everything in this block is destroyed before the wait for workers and before the
        // previous backend is put back.
        kiv::glib_hand_off hand_off;
        kiv::fake_mount_source mounts;
        kiv::set_mount_source(&mounts);
        kiv::viewport v;
        v.uses_root_layer.set(true);
        v.create(1280, 1000, "TAMOR");
        v.drawing_suspended.set(false);
        kiv::catalog cat;
        kiv::renaming_rules_view rules;
        rules.create_dialog(v.root_layer(), skin);
        kiv::detect_memory_card_view dialog;
        dialog.owner = &cat;
        dialog.rules = &rules;
        dialog.create_at(v.root_layer(), 100, 100, skin);
        dialog.watch_mounts(&mounts);
        // The card is added only once the dialog watches the mounts, so it arrives as a newly
        // mounted card.
        mounts.add({card, "EOS_DIGITAL", true, true});
        dialog.second_copy_box.checked.set(false);
        dialog.iptc_box.checked.set(false);
        dialog.show_alert_box.checked.set(false);
        dialog.index_for_search = false;
        dialog.choose_filter(kiv::card_untransfered_files);
        dialog.set_destination_folder(folder + "/out");

        // This first find also brings the tree into the system's caches, so the dialog and the
        // second find both run warm. The ratio uses the second.
        const double find_cold = time_find(card);
        const auto t = clock_type::now();
        // The clock stops as soon as on_ok returns, so the copying that the request goes on to do
        // is left out.
        const bool started = dialog.on_ok();
        const double download = ms_since(t);
        const double find = time_find(card);
        // The sources are counted before the request is cancelled, while it is still there to ask.
        // With no request the count is 0.
        const std::size_t offered = dialog.running_request() ? dialog.running_request()->settings.sources.size() : 0;
        if (dialog.running_request()) dialog.running_request()->cancel();
        // Cancelling doesn't end the transfer at once, so the main loop is turned until the dialog
        // reports it over. The cap on turns keeps this from going on without end.
        for (int spins = 0; dialog.transferring() && spins < 1000000; ++spins) g_main_context_iteration(nullptr, TRUE);

        std::printf("card photos=%d record rows=%d offered=%zu started=%s\n", count, rows, offered,
                    started ? "yes" : "NO");
        std::printf("Download to request started %10.1f ms (aim < 300)\n", download);
        std::printf("find -type f                %10.1f ms (first run %.1f ms)\n", find, find_cold);
        std::printf("dialog / find: %.2f\n", find > 0 ? download / find : 0.0);
        // Only the photos missing from the record should be offered: 5000 - 2500 = 2500, or 5 - 3
        // = 2 for an odd count. A mismatch fails the run, while a time over the aim is only
        // printed.
        if (!started || offered != static_cast<std::size_t>(count - (count + 1) / 2)) status = 1;
        dialog.teardown();
        rules.teardown();
        kiv::set_mount_source(nullptr);
        v.close();
    }
    // Workers get up to 30 seconds to finish before the context and the backend they may still use
    // are given up.
    kiv::thread_request::wait_for_workers(std::chrono::seconds(30));
    g_main_context_release(g_main_context_default());
    kiv::install_backend(previous);
    return status;
}
