/*
 * Keeps a SQLite table of path and creation time pairs and tells which files are not in it yet.
 * The two free functions at the end each open an instance of their own through
 * `open_if_configured`, which ends in `open_at`, and its destructor closes it. Statements are
 * prepared, run and finalized within one call, so only the connection and the last error's text
 * and code outlive a call.
 */
#include "catalog/transfered_file.h"
#include "catalog/sqlite_open.h"

#include <sqlite3.h>

#include <cstdio>

#include "framework/file_system.h"
#include "framework/path.h"

namespace kiv {

// Starts empty, so `open_if_configured` returns false until a path is assigned.
std::string transfered_file_path;

namespace {

// The file format, byte for byte.
constexpr const char* record_schema =
    "CREATE TABLE urls_table (url_id INTEGER PRIMARY KEY, url TEXT, created_datetime INTEGER);";

}  // namespace

std::string default_transfered_file_path() {
    std::string folder;
    if (!get_special_folder(folder, special_local_app_data)) return {};
    return folder + "/TAMOR_transfered_file.idx";
}

db_transfered_file::~db_transfered_file() { close(); }

void db_transfered_file::close() {
    if (db_) sqlite3_close_v2(db_);
    // Cleared so that the destructor, running after an explicit close, does not close the same
    // connection twice.
    db_ = nullptr;
}

// The text stays until another failure replaces it, while a successful `add` or `contains` resets
// the code alone; go by the code to tell whether the last call worked.
void db_transfered_file::report_failure(const std::string& message, int code) {
    error_text_ = message;
    result_code_ = code;
    std::fprintf(stderr, "SQL error: %s\n", message.c_str());
}

bool db_transfered_file::open() { return open_at(transfered_file_path); }

bool db_transfered_file::open_if_configured() {
    const std::string path = transfered_file_path;
    if (path.empty()) return false;
    // The folder is made for the default path alone; any other path is opened as it stands.
    if (path == default_transfered_file_path()) {
        std::string folder, name;
        if (split_path(path, folder, name)) create_folder_path(folder);
    }
    return open_at(path);
}

bool db_transfered_file::open_at(const std::string& path) {
    close();
    db_ = open_database(path, busy_timeout_ms, error_text_, result_code_);
    if (!db_) return false;
    // A new file and an existing one without tables (an empty file) get the table; the table
    // count also tells a database from any other file.
    sqlite3_stmt* count = nullptr;
    // -1 means the query itself failed. SQLite may not look at a file's content until the first
    // statement, so a file that is no database can show up here rather than on opening.
    int tables = -1;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM sqlite_master WHERE type='table';", -1, &count,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        tables = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    if (tables < 0) {
        std::fprintf(stderr, "Can't open database: %s\n", sqlite3_errmsg(db_));
        // Text and code belong to the connection, so they are copied before `close` ends it.
        error_text_ = sqlite3_errmsg(db_);
        result_code_ = sqlite3_errcode(db_);
        close();
        return false;
    }
    if (tables == 0) {
        char* message = nullptr;
        const int made = sqlite3_exec(db_, record_schema, nullptr, nullptr, &message);
        if (made != SQLITE_OK) {
            report_failure(message ? message : sqlite3_errstr(made), made);
            sqlite3_free(message);
            return false;
        }
    }
    // Looking a file up must not read the whole record (a card download asks once per photo).
    // Only a speed-up: a file that refuses it (read-only, another program's database) still works.
    sqlite3_exec(db_, "CREATE INDEX IF NOT EXISTS urls_table_url ON urls_table (url);", nullptr,
                 nullptr, nullptr);
    return true;
}

// Nothing in the table forbids duplicates: the same pair added twice makes two rows, so callers
// ask `contains` first. An empty url or the time -1 is turned away without touching the error text
// or code.
bool db_transfered_file::add(const std::string& url, time_value created) {
    if (url.empty() || created == -1) return false;
    if (!db_) {
        report_failure("the transferred-files record is not open", SQLITE_MISUSE);
        return false;
    }
    sqlite3_stmt* insert = nullptr;
    // Each step runs only if the one before succeeded, so `rc` keeps the first failure; a finished
    // insert ends in SQLITE_DONE, not SQLITE_OK.
    int rc = sqlite3_prepare_v2(db_, "INSERT INTO urls_table (url, created_datetime) VALUES (?, ?);",
                                -1, &insert, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(insert, 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(insert, 2, created);
    if (rc == SQLITE_OK) rc = sqlite3_step(insert);
    sqlite3_finalize(insert);
    result_code_ = rc == SQLITE_DONE ? SQLITE_OK : rc;
    if (rc != SQLITE_DONE) {
        report_failure(sqlite3_errmsg(db_), rc);
        return false;
    }
    return true;
}

// False also covers a failed query; `result_code` tells the two apart, being 0 when the search ran
// properly.
bool db_transfered_file::contains(const std::string& url, time_value created) {
    if (url.empty()) return false;
    if (!db_) {
        report_failure("the transferred-files record is not open", SQLITE_MISUSE);
        return false;
    }
    sqlite3_stmt* select = nullptr;
    int rc = sqlite3_prepare_v2(
        db_, "SELECT url_id FROM urls_table WHERE url = ? AND created_datetime = ? LIMIT 1;", -1,
        &select, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(select, 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(select, 2, created);
    bool found = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(select);
        found = rc == SQLITE_ROW;
        // A found row counts as a finished search: SQLITE_ROW sets `found`, then becomes
        // SQLITE_DONE and is stored as SQLITE_OK, as when no row matched.
        if (found) rc = SQLITE_DONE;
    }
    sqlite3_finalize(select);
    result_code_ = rc == SQLITE_DONE ? SQLITE_OK : rc;
    if (rc != SQLITE_DONE) report_failure(sqlite3_errmsg(db_), rc);
    return found;
}

namespace {

bool creation_time(const std::string& path, time_value& created) {
    time_value modified = no_time, accessed = no_time;
    std::int64_t size = 0;
    return get_file_info(path, created, modified, accessed, size);
}

}  // namespace

void record_transfered_files(const string_list& sources) {
    db_transfered_file record;
    if (!record.open_if_configured()) return;
    for (const std::string& source : sources) {
        time_value created = no_time;
        // Asked afresh for each source, so a path listed twice finds the row its first turn added
        // and gets no second one.
        if (creation_time(source, created) && !record.contains(source, created))
            record.add(source, created);
    }
}

void untransfered_files(const string_list& paths, string_list& out) {
    db_transfered_file record;
    const bool open = record.open_if_configured();
    for (const std::string& path : paths) {
        time_value created = no_time;
        if (!creation_time(path, created)) continue;
        // Matches are appended, and `out` is not cleared first. Without an open record `contains`
        // is not called, which would report a failure for each file.
        if (!open || !record.contains(path, created)) out.push_back(path);
    }
}

}  // namespace kiv
