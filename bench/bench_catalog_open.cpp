// Opening and saving a large catalog. bench/catalog_open.sh builds and runs it.
//
//  1. A catalog of PHOTOS photos in ALBUMS albums (plus the reject stack) saved into a new file,
//     then saved again over it (every album rewritten).
//  2. The catalog opened (best of three): the stack rows and every album's photo rows read in one
//     pass inside one read transaction; and the open's check of the pages it does not read, alone.
//  3. The peer on the same file: each album read with its own scan, as album folders were
//     matched before (LIKE with the folder followed by '%'), timed the same way; the ratio
//     tells what the one pass is worth.
//
//   bench_catalog_open [PHOTOS, default 100000] [ALBUMS, default 200] [WORK FOLDER, default /tmp]
//
// With NO_PEER=1 in the environment the peer is left out (a comparison of two builds' opens).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/bd_volume_browser.h"
#include "catalog/catalog.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Every album read with its own LIKE scan; the number of photo rows found.
long per_album_scans(const std::string& file, int albums) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT filename FROM virtual_image_tbl WHERE album_folder LIKE ?;", -1,
                       &s, nullptr);
    long rows = 0;
    for (int a = 0; a < albums; ++a) {
        const std::string pattern = "/albums/album " + std::to_string(a) + "/%";
        sqlite3_bind_text(s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string name(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            ++rows;
        }
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int albums = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string work = argc > 3 ? argv[3] : "/tmp";
    const std::string file = work + "/tamor-bench-catalog.cat";
    std::filesystem::remove(file);

    kiv::catalog c;
    for (int a = 0; a < albums; ++a) {
        kiv::stack_desc* s = c.new_stack("Album " + std::to_string(a));
        s->kind = kiv::kind_album;
        // Folders end in '/', so that the peer's prefix scan finds each album's own rows only.
        s->path = "/albums/album " + std::to_string(a) + "/";
        kiv::open_option_list files;
        for (int i = a; i < photos; i += albums)
            files.push_back(kiv::open_option(
                "file:///photos/2026/" + std::to_string(i % 365) + "/IMG_" + std::to_string(i) + ".JPG",
                "", ""));
        s->add_photos(files, true);
        c.add_stack(s);
    }
    auto t = std::chrono::steady_clock::now();
    if (!c.save(file)) {
        std::fprintf(stderr, "save failed: %s\n", c.last_error.c_str());
        return 1;
    }
    const double first_save = seconds_since(t);
    c.modified = true;
    t = std::chrono::steady_clock::now();
    c.save(file);
    const double second_save = seconds_since(t);

    double open_best = 1e9;
    size_t read = 0;
    for (int round = 0; round < 3; ++round) {
        kiv::catalog back;
        t = std::chrono::steady_clock::now();
        if (back.open(file) != kiv::catalog_open_result::opened) {
            std::fprintf(stderr, "open failed: %s\n", back.last_error.c_str());
            return 1;
        }
        open_best = std::min(open_best, seconds_since(t));
        read = 0;
        for (const kiv::stack_desc* s : back.stacks) read += s->photos.size();
    }
    // The open's check of the pages it does not read, alone, inside a read transaction as there.
    double check_best = 1e9;
    {
        kiv::bd_volume_browser browser;
        if (!browser.open(file) || !browser.begin_read()) {
            std::fprintf(stderr, "open failed: %s\n", browser.error_text().c_str());
            return 1;
        }
        for (int round = 0; round < 3; ++round) {
            t = std::chrono::steady_clock::now();
            if (!browser.check_unread_pages()) {
                std::fprintf(stderr, "check failed: %s\n", browser.error_text().c_str());
                return 1;
            }
            check_best = std::min(check_best, seconds_since(t));
        }
        browser.end_read();
    }
    const char* no_peer = std::getenv("NO_PEER");
    const bool with_peer = !no_peer || std::string(no_peer) != "1";
    double peer_best = 1e9;
    long peer_rows = 0;
    for (int round = 0; with_peer && round < 3; ++round) {
        t = std::chrono::steady_clock::now();
        peer_rows = per_album_scans(file, albums);
        peer_best = std::min(peer_best, seconds_since(t));
    }

    std::printf("catalog of %d photos in %d albums\n", photos, albums);
    std::printf("save into a new file      %8.3f s\n", first_save);
    std::printf("save over it              %8.3f s\n", second_save);
    std::printf("open (one pass)           %8.3f s  (%zu photos)\n", open_best, read);
    std::printf("open: unread pages checked %7.4f s  (part of the open)\n", check_best);
    if (with_peer) {
        std::printf("peer: a scan per album    %8.3f s  (%ld rows, rows only)\n", peer_best, peer_rows);
        std::printf("peer / open               %8.2f\n", peer_best / open_best);
    }
    std::filesystem::remove(file);
    return read == static_cast<size_t>(photos) ? 0 : 1;
}
