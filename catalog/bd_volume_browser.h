// The catalog file: an SQLite database holding the catalog's stacks, and its albums with the
// photos linked into them, reached as a volume browser whose folders are the albums.
//
// Design note.
//  - The four tables are created with their historical texts, byte for byte, when the file is
//    new or holds no table at all (an empty file), so a catalog stays readable by any SQLite tool
//    and by older versions of the program. A file that holds tables but not the catalog's is not
//    a catalog: opening it fails and nothing is written into it.
//  - States: closed (made, after `close`, after a failed open) and open. While open, a caller
//    may hold one transaction: a read (`begin_read`, so that all the rows read come from one
//    version of the file) or a write (`begin_write`, BEGIN IMMEDIATE, so that the write lock is
//    taken before the first statement). A write transaction ends exactly once, by `commit` or
//    `rollback`; `commit` rolls back instead when a statement failed since `begin_write`, so a
//    save never leaves half its rows behind. Every connection waits for a busy file
//    (`busy_timeout_ms`) instead of failing at once.
//  - Albums and photo rows are found by exact, byte-for-byte comparison of their texts: an album
//    folder holding '%' or '_', or differing only in letter case or by a suffix, never reaches
//    another album's rows.
//  - Values never reach the SQL text: they are bound parameters.
//  - A failed statement prints "SQL error: %s\n" on standard error (unless `print_failures` is
//    off), keeps its message and result code in the browser, and the caller goes on; nothing
//    here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "framework/text.h"
#include "framework/volume_browser.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv {

class stack_item_desc;

// One column value exactly as the file holds it (its SQLite storage class and bytes).
struct sql_cell {
    int type = 5;  // SQLITE_INTEGER 1, SQLITE_FLOAT 2, SQLITE_TEXT 3, SQLITE_BLOB 4, SQLITE_NULL 5
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text or blob
};

// One stack as read back from the file.
struct stack_row {
    std::string name;
    int kind = 0;
    std::string path;
    int recursive = 0;
    std::string cover_path;
    // False for a row whose kind is not one this program makes (an unknown number, a text, a
    // value out of range): such a row is kept as `cells` and written back unchanged.
    bool understood = true;
    std::vector<sql_cell> cells;  // name, kind, path, recursive, cover, reserved; unknown rows only
    std::size_t position = 0;     // its place among the file's rows, 0 first
};
using stack_row_list = std::vector<stack_row>;

// The schema of a new catalog file, in creation order.
extern const char* const catalog_schema[4];

class bd_volume_browser : public volume_browser {
public:
    static constexpr const char* collections_root = "Collections";

    bd_volume_browser();
    ~bd_volume_browser() override;

    // Opens (creating when absent) the file; a new or empty file gets the four tables. False,
    // with the browser closed, when the file cannot be opened, is locked for longer than the
    // busy timeout, is not a database or is not a catalog.
    bool open(const std::string& path);
    // `open` for a save: the write transaction is begun before the schema is looked at, so a
    // new file gets its tables and the save's rows in one transaction (`commit` ends it) and a
    // save cut short leaves no empty catalog behind.
    bool open_for_write(const std::string& path);
    // `open` with the catalog path albums are read from; false when that is empty.
    bool open_current_catalog();
    void close();
    bool is_open() const { return db_ != nullptr; }

    // Transactions (see the design note). Each false when the statement failed.
    bool begin_read();
    void end_read();
    bool begin_write();
    bool commit();
    void rollback();
    // SQLite's data version of the file as this connection sees it: it moves when another
    // connection (of this process or another) committed since this one last looked, in every
    // journal mode, and never for this connection's own commits. Inside a transaction, the
    // value as of its version of the file. False when the file could not be read.
    bool read_data_version(std::int64_t& out);
    // Whether the last open found the file without any table and made the catalog's: nothing
    // of anyone's was in it.
    bool made_tables() const { return made_tables_; }
    // Whether the parts of the file that reading the catalog does not go through are sound: the
    // schema's tree, the list of free pages and the tree of every table but the photo rows' (which
    // `read_all_links` reads whole). False, with SQLite's reason, when one of them is damaged: a
    // save would leave that damage in place, or build on it.
    bool check_unread_pages();
    // Lets go of the photo rows `read_all_links` made that no stack took, keeping the file open.
    void drop_rows();

    // The stack table.
    bool read_stacks(stack_row_list& out);
    bool write_stack(const std::string& name, const std::string& path, int kind, int recursive,
                     const std::string& cover_path);
    bool clear_stacks();
    // Writes a row read from the file back as it was (see `stack_row::understood`).
    bool write_stack_cells(const std::vector<sql_cell>& cells);

    // Reads every photo row once and makes its entry (the url `make_open_option` gives its
    // path, named, codes unread) for the stacks of an open to take: an open reads all albums
    // this way, in one pass over the table. False on an SQL error.
    bool read_all_links();
    // One more stack will fill itself from the album with `take_entries`.
    void expect_taker(const std::string& folder);
    // The album's photos as new entries, which the caller owns, in the order they were written,
    // added to `out`: the last taker expected for an album gets the entries `read_all_links`
    // made themselves, the others copies; later takes of that album read the file again.
    // Without rows read, the file is read.
    bool take_entries(const std::string& folder, std::vector<stack_item_desc*>& out);

    open_option make_open_option(const std::string& path) override;
    // `make_open_option` taking the path's text over instead of copying it.
    void make_open_option(std::string&& path, open_option& out);
    bool list_roots(string_list& out) override;
    // The albums whose folder begins with the folder (with a '/' added unless empty or already
    // there); without `recursive` only those with no further '/'.
    bool list_folders(const std::string& folder, bool recursive, string_list& out) override;
    // The photo rows of the album, in the order they were written; the switch and the filter
    // are ignored.
    bool list_files(const std::string& folder, bool recursive, const string_list& extensions,
                    string_list& out) override;
    bool create_folder(const std::string& path) override;
    bool delete_folder(const std::string& path) override;
    // `delete_folder` for many albums with one pass over each table (a save of many albums).
    bool delete_folders(const string_list& folders);
    // Removes every album and photo row but those of the folders listed.
    bool delete_folders_except(const string_list& folders);
    bool add_link(const std::string& path, const std::string& folder) override;
    std::unique_ptr<stream> open_write_stream(const std::string& path) override;
    // The file itself, read-only; no row is written.
    std::unique_ptr<stream> open_read_stream(const std::string& path) override;
    bool delete_file(const std::string& path) override;
    bool file_exists(const std::string& path) override;

    int busy_timeout_ms = 5000;
    // Off for a connection whose failures the caller tells the person with `error_text`: the
    // reason is then not printed a second time, in SQLite's words alone.
    bool print_failures = true;

    const std::string& error_text() const { return error_text_; }
    int result_code() const { return result_code_; }

private:
    using value = std::variant<std::string, std::int64_t>;
    using row_handler = std::function<void(sqlite3_stmt* statement)>;
    bool execute(const char* sql, std::initializer_list<value> values = {},
                 const row_handler& row = nullptr);
    bool prepare(const char* sql, sqlite3_stmt*& statement);
    void report_failure(const std::string& message, int code);
    bool open_as(const std::string& path, bool for_write);
    bool ensure_schema(bool in_write);
    void finalize_statements();

    sqlite3* db_ = nullptr;
    std::string error_text_;
    int result_code_ = 0;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
    bool in_write_ = false;
    bool failed_in_write_ = false;
    bool made_tables_ = false;
    struct album_rows {
        album_rows() = default;
        album_rows(album_rows&&) noexcept = default;
        album_rows& operator=(album_rows&&) = delete;
        ~album_rows();  // the entries no stack took go with it
        std::vector<stack_item_desc*> entries;
        int takers = 0;  // stacks still expected to take the rows (`expect_taker`)
    };
    // Album folder -> its photo rows as entries, once `read_all_links` ran; the albums whose
    // rows were handed over, which are read from the file again when asked for.
    std::unique_ptr<std::unordered_map<std::string, album_rows>> links_;
    std::unordered_set<std::string> taken_;
};

}  // namespace kiv
