// The transferred-files record: which files ingest has already brought in from memory cards, so
// that a card can be filtered down to its untransferred files. A file is its local path together
// with its creation time (the birth time where the file system keeps one, else the modification
// time), so a new photo a camera writes under a reused name counts as new. Comparisons are exact
// on both.
//
// A small SQLite file of its own; an instance is opened, used and destroyed within one handler
// on the interface thread. A closed instance (never opened, or the open failed) answers every
// question with "not recorded" and adds nothing, printing "SQL error: %s\n" for each statement.
#pragma once

#include <string>

#include "framework/date.h"
#include "framework/text.h"

struct sqlite3;

namespace kiv {

// The record's file; empty means there is no record. The application sets it at start, normally
// to `default_transfered_file_path`.
extern std::string transfered_file_path;
// The user data folder followed by "/TAMOR_transfered_file.idx"; empty without a data folder.
std::string default_transfered_file_path();

class db_transfered_file {
public:
    db_transfered_file() = default;
    db_transfered_file(const db_transfered_file&) = delete;
    db_transfered_file& operator=(const db_transfered_file&) = delete;
    virtual ~db_transfered_file();

    // Opens or creates the file at `transfered_file_path` (a new or empty file gets its table).
    bool open();
    // `open` when the path is set (making the data folder for the default path); false without
    // touching anything otherwise.
    bool open_if_configured();
    // Opens a file of the caller's choosing; what `open` comes down to.
    bool open_at(const std::string& path);
    void close();
    bool is_open() const { return db_ != nullptr; }

    // Records one file; false for an empty url, the time -1, or a failed insert.
    bool add(const std::string& url, time_value created);
    // Whether that path with exactly that creation time is recorded.
    bool contains(const std::string& url, time_value created);

    int busy_timeout_ms = 5000;

    const std::string& error_text() const { return error_text_; }
    int result_code() const { return result_code_; }

private:
    void report_failure(const std::string& message, int code);

    sqlite3* db_ = nullptr;
    std::string error_text_;
    int result_code_ = 0;
};

// What ingest does with the record, in one place: after a transfer, every source file whose
// times can be read and that is not recorded yet is added (one row per file however often it is
// transferred); for the "Untransfered Files" filter, the files whose times can be read and that
// are not recorded, in the given order. Without a configured record nothing is added and every
// readable file counts as untransferred.
void record_transfered_files(const string_list& sources);
void untransfered_files(const string_list& paths, string_list& out);

}  // namespace kiv
