#include "catalog/bd_volume_browser.h"
#include "catalog/sqlite_open.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/stream.h"

namespace kiv {

// The file format: what older versions wrote, spelling and spacing included.
const char* const catalog_schema[4] = {
    "create table stack_tbl (stack_key INTEGER PRIMARY KEY, name TEXT, kind INTEGER, path TEXT, "
    "recursive INTEGER, image_on_the_top_url TEXT, reserved TEXT);",
    "create table metadata_image_tbl (image_key INTEGER PRIMARY KEY, filename TEXT, width "
    "INTEGER, height INTEGER, file_size INTEGER, rating INTEGER, color_label INTEGER, flagging "
    "INTEGER, shot_date DATE, camera_make TEXT, camera_model TEXT, aperture INTEGER, "
    "shutter_speed INTEGER, focal_length INTEGER, iso_sensibility INTEGER);",
    "create table virtual_image_tbl (virtual_image_key INTEGER PRIMARY KEY, filename TEXT, "
    "album_folder TEXT);",
    "create table album_tbl (album_key INTEGER PRIMARY KEY, folder TEXT, smart_query TEXT);",
};

namespace {

std::string column_text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// A number column as the file has always been read: its text as a decimal integer, 0 for NULL.
int column_number(sqlite3_stmt* statement, int column) {
    const std::string text = column_text(statement, column);
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The folder part of a photo path, as albums name their photos' folders.
std::string folder_part(const std::string& path) {
    std::string folder, name;
    if (!split_path(path, folder, name)) return {};
    return folder;
}

}  // namespace

bd_volume_browser::bd_volume_browser() {
    for (size_t i = 0; i < capabilities.size(); ++i) capabilities[i].set(i != 11);
    kind.set(catalog_kind);
}

bd_volume_browser::~bd_volume_browser() { close(); }

bool bd_volume_browser::open(const std::string& path) { return open_as(path, false); }

bool bd_volume_browser::open_for_write(const std::string& path) { return open_as(path, true); }

bool bd_volume_browser::open_as(const std::string& path, bool for_write) {
    close();
    db_ = open_database(path, busy_timeout_ms, error_text_, result_code_, print_failures);
    if (!db_) return false;
    // A writer takes the write lock before it looks at the schema, so that a new file's tables
    // and its first contents are one transaction.
    if ((for_write && !begin_write()) || !ensure_schema(for_write)) {
        const std::string why = error_text_;
        const int code = result_code_;
        close();
        error_text_ = why;
        result_code_ = code;
        return false;
    }
    return true;
}

bool bd_volume_browser::ensure_schema(bool in_write) {
    // Reading sqlite_master also tells a database from any other file and waits out a writer.
    int tables = 0, catalog_tables = 0;
    if (!execute("SELECT name FROM sqlite_master WHERE type='table';", {},
                 [&](sqlite3_stmt* s) {
                     ++tables;
                     const std::string name = column_text(s, 0);
                     if (name == "stack_tbl" || name == "virtual_image_tbl" || name == "album_tbl")
                         ++catalog_tables;
                 })) {
        if (print_failures) std::fprintf(stderr, "Can't open database: %s\n", error_text_.c_str());
        return false;
    }
    made_tables_ = false;
    if (tables > 0) {
        if (catalog_tables == 3) return true;
        report_failure("the file holds other tables than a catalog's", SQLITE_NOTADB);
        return false;
    }
    // All four or none: a file left with half a schema would be refused by the next open.
    if (in_write) {
        bool ok = true;
        for (const char* statement : catalog_schema) ok = ok && execute(statement);
        made_tables_ = ok;
        return ok;
    }
    if (!begin_write()) return false;
    for (const char* statement : catalog_schema) execute(statement);
    made_tables_ = commit();
    return made_tables_;
}

bool bd_volume_browser::open_current_catalog() {
    // Albums are only read from here: a catalog file that has gone is not made again, empty.
    if (current_catalog_path.empty() || !kiv::file_exists(current_catalog_path)) return false;
    return open(current_catalog_path);
}

void bd_volume_browser::finalize_statements() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
}

void bd_volume_browser::close() {
    links_.reset();
    taken_.clear();
    if (!db_) return;
    if (in_write_) rollback();
    finalize_statements();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void bd_volume_browser::report_failure(const std::string& message, int code) {
    error_text_ = message;
    result_code_ = code;
    if (in_write_) failed_in_write_ = true;
    if (print_failures) std::fprintf(stderr, "SQL error: %s\n", message.c_str());
}

bool bd_volume_browser::prepare(const char* sql, sqlite3_stmt*& statement) {
    statement = nullptr;
    if (!db_) {
        report_failure("the catalog is not open", SQLITE_MISUSE);
        return false;
    }
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
        statement = found->second;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return true;
    }
    int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK || !statement) {
        report_failure(sqlite3_errmsg(db_), rc);
        sqlite3_finalize(statement);
        statement = nullptr;
        return false;
    }
    statements_.emplace(sql, statement);
    return true;
}

bool bd_volume_browser::execute(const char* sql, std::initializer_list<value> values,
                                const row_handler& row) {
    sqlite3_stmt* statement = nullptr;
    if (!prepare(sql, statement)) return false;
    int rc = SQLITE_OK;
    int slot = 1;
    for (const value& v : values) {
        if (rc != SQLITE_OK) break;
        if (const auto* text = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(statement, slot, text->data(), static_cast<int>(text->size()),
                                   SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_int64(statement, slot, std::get<std::int64_t>(v));
        ++slot;
    }
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            if (row) row(statement);
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) report_failure(sqlite3_errmsg(db_), rc);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    result_code_ = ok ? SQLITE_OK : rc;
    return ok;
}

bool bd_volume_browser::begin_read() { return execute("BEGIN;"); }

void bd_volume_browser::end_read() {
    if (db_ && !sqlite3_get_autocommit(db_)) execute("END;");
}

bool bd_volume_browser::begin_write() {
    failed_in_write_ = false;
    if (!execute("BEGIN IMMEDIATE;")) return false;
    in_write_ = true;
    return true;
}

bool bd_volume_browser::commit() {
    if (!in_write_) return false;
    if (failed_in_write_) {
        rollback();
        return false;
    }
    if (!execute("COMMIT;")) {
        // A commit that failed (a full disk, a reader that never let go) leaves the transaction
        // open or already rolled back by SQLite; either way nothing of it may stay.
        rollback();
        return false;
    }
    in_write_ = false;
    return true;
}

void bd_volume_browser::rollback() {
    in_write_ = false;
    if (db_ && !sqlite3_get_autocommit(db_)) {
        const std::string why = error_text_;
        const int code = result_code_;
        execute("ROLLBACK;");
        error_text_ = why;
        result_code_ = code;
    }
}

bool bd_volume_browser::read_data_version(std::int64_t& out) {
    out = 0;
    bool read = false;
    if (!execute("PRAGMA data_version;", {}, [&](sqlite3_stmt* s) {
            out = sqlite3_column_int64(s, 0);
            read = true;
        }))
        return false;
    if (!read) report_failure("the file's data version could not be read", SQLITE_ERROR);
    return read;
}

bool bd_volume_browser::check_unread_pages() {
    // Checking the whole file would read again the photo rows the open has just read, and take
    // longer than the open itself on a large catalog. SQLite looks over the list of free pages in
    // a check of the schema's tree, so that goes first.
    string_list trees{"sqlite_master"};
    if (!execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'virtual_image_tbl';", {},
                 [&](sqlite3_stmt* s) { trees.push_back(column_text(s, 0)); }))
        return false;
    for (const std::string& tree : trees) {
        std::string damage;
        const bool checked = execute("SELECT quick_check FROM pragma_quick_check(?);", {tree}, [&](sqlite3_stmt* s) {
            // "ok", or the findings a line each under a line naming the database.
            const std::string text = column_text(s, 0);
            if (text == "ok" || !damage.empty()) return;
            const std::size_t heading = text.rfind("*** ", 0) == 0 ? text.find('\n') : std::string::npos;
            const std::size_t from = heading == std::string::npos ? 0 : heading + 1;
            damage = text.substr(from, text.find('\n', from) - from);
        });
        if (checked && damage.empty()) continue;
        // Its first finding says where; a check that stopped at the damage has failed with
        // SQLite's own words for it, which are these.
        if (!damage.empty())
            report_failure(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + " (" + damage + ")", SQLITE_CORRUPT);
        return false;
    }
    return true;
}

void bd_volume_browser::drop_rows() {
    links_.reset();
    taken_.clear();
}

bool bd_volume_browser::read_stacks(stack_row_list& out) {
    return execute(
        "select name, kind, path, recursive, image_on_the_top_url, reserved from stack_tbl ORDER "
        "BY stack_key ASC;",
        {}, [&](sqlite3_stmt* s) {
            stack_row r;
            // Types first: reading a value as text converts it in place.
            const int kind_type = sqlite3_column_type(s, 1);
            const sqlite3_int64 kind = kind_type == SQLITE_INTEGER ? sqlite3_column_int64(s, 1) : -1;
            // Only the kinds this program writes, stored as the integers it writes; anything else
            // (a huge number read as text would saturate into the reject stack's kind) is kept.
            r.understood = kind == kind_folder || kind == kind_smart || kind == kind_search_results ||
                           kind == kind_album || kind == kind_reject;
            if (!r.understood) {
                for (int c = 0; c < 6; ++c) {
                    sql_cell cell;
                    cell.type = sqlite3_column_type(s, c);
                    if (cell.type == SQLITE_INTEGER) {
                        cell.integer = sqlite3_column_int64(s, c);
                    } else if (cell.type == SQLITE_FLOAT) {
                        cell.real = sqlite3_column_double(s, c);
                    } else if (cell.type == SQLITE_BLOB) {
                        const void* blob = sqlite3_column_blob(s, c);
                        if (blob)
                            cell.bytes.assign(static_cast<const char*>(blob),
                                              static_cast<size_t>(sqlite3_column_bytes(s, c)));
                    } else if (cell.type == SQLITE_TEXT) {
                        cell.bytes = column_text(s, c);
                    }
                    r.cells.push_back(std::move(cell));
                }
            }
            r.name = column_text(s, 0);
            r.kind = column_number(s, 1);
            r.path = column_text(s, 2);
            r.recursive = column_number(s, 3);
            r.cover_path = column_text(s, 4);
            out.push_back(std::move(r));
        });
}

bool bd_volume_browser::write_stack_cells(const std::vector<sql_cell>& cells) {
    static const char* const sql =
        "INSERT INTO stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) "
        "VALUES (?, ?, ?, ?, ?, ?);";
    sqlite3_stmt* statement = nullptr;
    if (!prepare(sql, statement)) return false;
    int rc = SQLITE_OK;
    for (size_t i = 0; i < cells.size() && i < 6 && rc == SQLITE_OK; ++i) {
        const sql_cell& cell = cells[i];
        const int slot = static_cast<int>(i) + 1;
        switch (cell.type) {
            case SQLITE_INTEGER: rc = sqlite3_bind_int64(statement, slot, cell.integer); break;
            case SQLITE_FLOAT: rc = sqlite3_bind_double(statement, slot, cell.real); break;
            case SQLITE_TEXT:
                rc = sqlite3_bind_text(statement, slot, cell.bytes.data(), static_cast<int>(cell.bytes.size()),
                                       SQLITE_TRANSIENT);
                break;
            case SQLITE_BLOB:
                rc = sqlite3_bind_blob(statement, slot, cell.bytes.data(), static_cast<int>(cell.bytes.size()),
                                       SQLITE_TRANSIENT);
                break;
            default: rc = sqlite3_bind_null(statement, slot); break;
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    const bool ok = rc == SQLITE_DONE;
    if (!ok) report_failure(sqlite3_errmsg(db_), rc);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    result_code_ = ok ? SQLITE_OK : rc;
    return ok;
}

bool bd_volume_browser::write_stack(const std::string& name, const std::string& path, int kind,
                                    int recursive, const std::string& cover_path) {
    return execute(
        "INSERT INTO stack_tbl (name, kind, path, recursive, image_on_the_top_url, reserved) "
        "VALUES (?, ?, ?, ?, ?, ' ');",
        {name, std::int64_t{kind}, path, std::int64_t{recursive}, cover_path});
}

bool bd_volume_browser::clear_stacks() { return execute("DELETE FROM stack_tbl;"); }

bd_volume_browser::album_rows::~album_rows() {
    for (stack_item_desc* e : entries) delete e;
}

namespace {

// The entry of a photo row: the text as `make_open_option` makes it a url, in one allocation of
// the url's own size.
std::unique_ptr<stack_item_desc> row_entry(const char* text, size_t length) {
    std::string url;
    if (std::string_view(text, length).find("://") != std::string_view::npos) {
        url.assign(text, length);
    } else {
        url.reserve(7 + length);
        url.append("file://", 7).append(text, length);
    }
    auto entry = std::make_unique<stack_item_desc>();
    entry->fill_url(std::move(url));
    return entry;
}

void add_entry(std::vector<stack_item_desc*>& to, std::unique_ptr<stack_item_desc> entry) {
    to.push_back(entry.get());
    entry.release();
}

}  // namespace

bool bd_volume_browser::read_all_links() {
    auto links = std::make_unique<std::unordered_map<std::string, album_rows>>();
    taken_.clear();
    // One row per photo of every album, made straight into its entry: nothing is held per row
    // but the entry the stack keeps. The folder is looked up through a reused buffer; an album's
    // rows are mostly written together, so a row of the same album as the row before takes its
    // list without a look-up. Rows without a folder or a file are passed over here rather than
    // by the query, which would test both columns of every row once more.
    std::string folder;
    album_rows* album = nullptr;
    if (!execute("SELECT album_folder, filename FROM virtual_image_tbl ORDER BY virtual_image_key;", {},
                 [&](sqlite3_stmt* s) {
                     const auto* f = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                     if (!f) return;
                     const size_t length = static_cast<size_t>(sqlite3_column_bytes(s, 0));
                     const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
                     if (!n) return;
                     const size_t name_length = static_cast<size_t>(sqlite3_column_bytes(s, 1));
                     if (!album || length != folder.size() || (length && std::memcmp(f, folder.data(), length) != 0)) {
                         folder.assign(f, length);
                         auto at = links->find(folder);
                         if (at == links->end()) at = links->emplace(folder, album_rows{}).first;
                         album = &at->second;  // a map's elements stay where they are
                     }
                     add_entry(album->entries, row_entry(n, name_length));
                 }))
        return false;
    links_ = std::move(links);
    return true;
}

void bd_volume_browser::expect_taker(const std::string& folder) {
    if (!links_) return;
    auto found = links_->find(folder);
    if (found != links_->end()) ++found->second.takers;
}

bool bd_volume_browser::take_entries(const std::string& folder, std::vector<stack_item_desc*>& out) {
    if (!links_ || taken_.count(folder))
        return execute(
            "SELECT filename FROM virtual_image_tbl WHERE album_folder = ? AND filename IS NOT NULL "
            "ORDER BY virtual_image_key;",
            {folder}, [&](sqlite3_stmt* s) {
                const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                if (n) add_entry(out, row_entry(n, static_cast<size_t>(sqlite3_column_bytes(s, 0))));
            });
    auto found = links_->find(folder);
    if (found == links_->end()) return true;
    std::vector<stack_item_desc*>& entries = found->second.entries;
    // Each entry is made once at an open of a large catalog: the stack that takes the album
    // last keeps them, the others get entries of their own.
    if (--found->second.takers > 0) {
        out.reserve(out.size() + entries.size());
        for (const stack_item_desc* e : entries) {
            auto copy = std::make_unique<stack_item_desc>();
            copy->fill_url(std::string(e->file.url));
            add_entry(out, std::move(copy));
        }
        return true;
    }
    if (out.empty()) {
        out.swap(entries);
    } else {
        out.insert(out.end(), entries.begin(), entries.end());
        entries.clear();
    }
    links_->erase(found);
    taken_.insert(folder);
    return true;
}

open_option bd_volume_browser::make_open_option(const std::string& path) {
    return open_option(path_to_url(path), "", "");
}

void bd_volume_browser::make_open_option(std::string&& path, open_option& out) {
    // `path_to_url`: a text that is already a url stays as it is.
    if (path.find("://") == std::string::npos) path.insert(0, "file://");
    out.url = std::move(path);
    out.user.clear();
    out.password.clear();
}

bool bd_volume_browser::list_roots(string_list& out) {
    out.push_back(collections_root);
    return true;
}

bool bd_volume_browser::list_folders(const std::string& folder, bool recursive, string_list& out) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    // The album table is small: every folder is read and the prefix compared here, byte for
    // byte, where LIKE would take '%', '_' and letter case for patterns.
    return execute("SELECT folder FROM album_tbl ORDER BY album_key;", {}, [&](sqlite3_stmt* s) {
        const unsigned char* raw = sqlite3_column_text(s, 0);
        const std::string album = column_text(s, 0);
        std::printf("scan bd folder: %s = %s\n", sqlite3_column_name(s, 0),
                    raw ? album.c_str() : "NULL");
        std::printf("\n");
        if (!raw || album.compare(0, prefix.size(), prefix) != 0) return;
        if (!recursive && album.find('/', prefix.size()) != std::string::npos) return;
        out.push_back(album);
    });
}

bool bd_volume_browser::list_files(const std::string& folder, bool, const string_list&,
                                   string_list& out) {
    return execute(
        "SELECT filename FROM virtual_image_tbl WHERE album_folder = ? AND filename IS NOT NULL "
        "ORDER BY virtual_image_key;",
        {folder}, [&](sqlite3_stmt* s) { out.push_back(column_text(s, 0)); });
}

bool bd_volume_browser::create_folder(const std::string& path) {
    links_.reset();
    return execute("INSERT INTO album_tbl (folder, smart_query) VALUES (?, ' ');", {path});
}

bool bd_volume_browser::delete_folder(const std::string& path) {
    links_.reset();
    const bool albums = execute("DELETE FROM album_tbl WHERE folder = ?;", {path});
    const bool photos = execute("DELETE FROM virtual_image_tbl WHERE album_folder = ?;", {path});
    return albums && photos;
}

bool bd_volume_browser::delete_folders(const string_list& folders) {
    links_.reset();
    // The list lives in the connection's temporary database, never in the catalog file.
    bool ok = execute("CREATE TEMP TABLE IF NOT EXISTS folders_to_delete (folder TEXT PRIMARY KEY);") &&
              execute("DELETE FROM temp.folders_to_delete;");
    for (size_t i = 0; ok && i < folders.size(); ++i)
        ok = execute("INSERT OR IGNORE INTO temp.folders_to_delete (folder) VALUES (?);", {folders[i]});
    ok = ok &&
         execute("DELETE FROM album_tbl WHERE folder IN (SELECT folder FROM temp.folders_to_delete);") &&
         execute("DELETE FROM virtual_image_tbl WHERE album_folder IN (SELECT folder FROM "
                 "temp.folders_to_delete);");
    execute("DELETE FROM temp.folders_to_delete;");
    return ok;
}

bool bd_volume_browser::delete_folders_except(const string_list& folders) {
    links_.reset();
    bool ok = execute("CREATE TEMP TABLE IF NOT EXISTS folders_to_keep (folder TEXT PRIMARY KEY);") &&
              execute("DELETE FROM temp.folders_to_keep;");
    for (size_t i = 0; ok && i < folders.size(); ++i)
        ok = execute("INSERT OR IGNORE INTO temp.folders_to_keep (folder) VALUES (?);", {folders[i]});
    ok = ok &&
         execute("DELETE FROM album_tbl WHERE folder IS NULL OR folder NOT IN (SELECT folder FROM "
                 "temp.folders_to_keep);") &&
         execute("DELETE FROM virtual_image_tbl WHERE album_folder IS NULL OR album_folder NOT IN (SELECT "
                 "folder FROM temp.folders_to_keep);");
    execute("DELETE FROM temp.folders_to_keep;");
    return ok;
}

bool bd_volume_browser::add_link(const std::string& path, const std::string& folder) {
    links_.reset();
    return execute("INSERT INTO virtual_image_tbl (filename, album_folder) VALUES (?, ?);",
                   {path, folder});
}

std::unique_ptr<stream> bd_volume_browser::open_write_stream(const std::string& path) {
    auto file = std::make_unique<fs_stream>();
    file->open(path, fs_stream::write_mode);
    auto adapter = std::make_unique<bd_stream>();
    adapter->attach(file.release());
    return adapter;
}

std::unique_ptr<stream> bd_volume_browser::open_read_stream(const std::string& path) {
    auto file = std::make_unique<fs_stream>();
    file->open(path, fs_stream::read_mode);
    auto adapter = std::make_unique<bd_stream>();
    adapter->attach(file.release());
    return adapter;
}

bool bd_volume_browser::delete_file(const std::string& path) {
    links_.reset();
    return execute("DELETE FROM virtual_image_tbl WHERE album_folder = ? AND filename = ?;",
                   {folder_part(path), path});
}

bool bd_volume_browser::file_exists(const std::string& path) {
    bool found = false;
    execute("SELECT 1 FROM virtual_image_tbl WHERE album_folder = ? AND filename = ? LIMIT 1;",
            {folder_part(path), path}, [&](sqlite3_stmt*) { found = true; });
    return found;
}

}  // namespace kiv
