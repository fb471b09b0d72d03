// Helpers of the renaming and trash tests: a catalog holding one folder stack of real photos, the
// search index those photos are in, its rows read back with SQLite, and the trash GIO uses.
#pragma once

#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "ingest/batch_rename.h"
#include "framework/path.h"
#include "tests/catalog/stack_fixture.h"

namespace files_test {

// The stack's selected photos renamed as the window asks for it: the job's write and its finish,
// here on this thread; the "Renaming" command pushed on `history` when given.
inline kiv::batch_rename_result rename_selected(kiv::catalog& owner, kiv::stack_desc& stack,
                                                const kiv::batch_rename_options& options,
                                                const kiv::renaming_settings& rules,
                                                kiv::time_value now = kiv::time_now(),
                                                kiv::undo_redo_history* history = nullptr) {
    kiv::batch_rename_result result;
    kiv::post_write(nullptr, [&] {
        return kiv::batch_rename_job(owner, kiv::ask_batch_rename(stack, options, rules, now),
                                     [&](const kiv::batch_rename_result& r, std::unique_ptr<kiv::command> c) {
                                         result = r;
                                         if (history && c) history->push(std::move(c));
                                     });
    });
    return result;
}

// Info rows the index holds for the path.
inline int index_rows(const std::string& index_file, const std::string& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(index_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM info_table i JOIN urls_table u ON "
                               "u.url_id = i.url_id WHERE u.url = ?;",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

// The home trash GIO puts files in. GLib reads $XDG_DATA_HOME once per process; the stack
// fixture set it to a private folder on the photos' file system before anything asked, and the
// environment is made to agree with what GLib kept.
inline std::string home_trash() {
    const std::string data = g_get_user_data_dir();
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    return data + "/Trash";
}

inline std::vector<std::string> trashed_files() {
    return stack_test::photo_folder::list(home_trash() + "/files");
}

// A catalog with one folder stack of the named photos (each a real JPEG in `folder`), indexed
// in `index_file` when it is not empty.
struct photo_catalog {
    photo_catalog(const stack_test::photo_folder& folder, const std::vector<std::string>& names,
                  const std::string& index_file = "")
        : index_path(index_file) {
        stack = cat.new_stack("Trip");
        kiv::open_option_list files;
        for (const std::string& n : names) files.push_back(stack_test::file_option(folder.jpeg(n)));
        stack->add_photos(files, true);
        cat.add_stack(stack);
        if (!index_file.empty()) {
            kiv::db_search index;
            if (index.open(index_file)) {
                for (const std::string& n : names) index.index(folder.path(n), false);
                index.close();
            }
        }
    }
    void select(const std::vector<int>& positions) {
        for (kiv::stack_item_desc* e : stack->photos) e->selected = false;
        for (int p : positions) stack->photos[static_cast<size_t>(p)]->selected = true;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const kiv::stack_item_desc* e : stack->photos) out.push_back(e->name);
        return out;
    }

    kiv::catalog cat;
    kiv::stack_desc* stack = nullptr;
    std::string index_path;
};

}  // namespace files_test
