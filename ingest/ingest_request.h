// The ingest: photos copied or moved with their companion files into a folder tree named by
// templates, with an optional second copy, IPTC written into the copies, the copies indexed,
// and a result code per file.
//
// A copy is written under a hidden name in the destination folder (the pattern of
// framework/transfer_temp.h, skipped by listings), flushed to the medium, checked and only then
// renamed into place, keeping the source's modification time, so no file ever appears under its
// final name before it is whole. Each run first removes the temporary files a killed run left in
// the folders it writes to. A destination that already holds the source's bytes (a run killed
// after the copy was named) counts as copied; the destination rules apply to other files only.
// With verification on, the check reads the copy back after its cached pages were dropped and
// compares size and content digest with the source; a move removes its source only after that.
// An existing destination that the rule allows to replace goes to the trash only once the new
// copy is whole beside it.
//
// A move sends its sources to the trash on fixed disks; from removable media (memory cards) it
// deletes them, because the trash folder on the card would keep the space taken. A photo and its
// companions are one unit: the sources go only once all of them are in place, the companions
// first. A source that cannot be removed fails the entry (the copies stay). A failed entry keeps
// the system's reason for the log and the end box. A photo whose copy failed keeps no second copy
// of this run (unless that copy replaced an older one, which the reason then says); a dated folder
// the run made and left empty goes when the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalog/stack.h"
#include "framework/date.h"
#include "framework/open_option.h"
#include "framework/thread_request.h"
#include "framework/transfer_temp.h"
#include "ingest/rename_template.h"
#include "meta/tag.h"

namespace kiv {

// Result codes of a transfer entry.
namespace transfer_code {
inline constexpr std::uint8_t success = 1, source_missing = 2, source_cant_open = 3,
                              destination_not_created = 4, destination_exists = 5,
                              destination_no_name = 6, backup_not_created = 7,
                              copy_uncompleted = 8, backup_uncompleted = 9,
                              sidecar_not_copied = 10,
                              // A name that would leave the destination folder.
                              destination_outside = 11,
                              // A move whose copies are in place but whose source could not be
                              // removed (a locked card): the copies stay, the move failed.
                              source_not_removed = 12;
}

// The texts of the result codes and log words come from the application's string table, which
// lives above this library: it installs a lookup by key here at start. Without one (or for a key
// it does not know) the built-in English texts apply.
using transfer_text_lookup = std::function<std::string(const std::string& key)>;
void set_transfer_text_lookup(transfer_text_lookup lookup);
std::string transfer_text(const std::string& key);

std::string transfer_result_text(int status);
// The line of the log; a failed entry's reason ends it (" : No space left on device").
std::string transfer_log_line(const transfer_entry& entry);
// The log "tamor_ingest_log.txt" as written by `write_transfer_log` ('/' paths).
std::string transfer_log_path(const std::string& destination_folder);
// One line per entry, then `closing_line` when there is one; false when the file cannot be
// written, with the system's reason in `why`, and then no log is left.
bool write_transfer_log(const std::string& log_path, const std::vector<transfer_entry>& entries,
                        std::string* why = nullptr, const std::string& closing_line = "");
// "N existing copies differed from <whose> and were moved to the Trash and replaced."; empty
// for none.
std::string replaced_copies_text(int count, const std::string& whose = "the files transferred");

// The copy used by every transfer (see above). `replace`: an existing target goes to the trash
// after the copy is whole; otherwise an existing target makes the copy fail. Test hook:
// `copy_fault_after` > 0 makes the write fail once that many bytes were written, as a full
// medium does (ENOSPC).
struct copy_options {
    bool verify = true;
    bool replace = false;
    long long copy_fault_after = 0;
    // The folder is flushed after the rename, so the name survives a power cut; a move needs it
    // before its source goes.
    bool sync_name = true;
    // Test hook: runs with the temporary's path once the copy is written, before it is flushed
    // and checked.
    std::function<void(const std::string& temporary)> before_check;
};
bool copy_verified(const std::string& source, const std::string& target, const copy_options& o);
// The same, with the reason of a failure in the system's words.
bool copy_verified(const std::string& source, const std::string& target, const copy_options& o,
                   std::string& why);
// Whether the file lies on a removable medium.
bool on_removable_medium(const std::string& path);

class ingest_settings {
public:
    std::vector<open_option> sources;
    std::string destination_folder;
    std::string second_folder;
    std::uint8_t transfer_mode = 1;  // 1 copy, 2 move
    std::uint8_t destination_rule = 1;  // 1 replace, 2 refuse, 3 stamp
    std::uint8_t second_rule = 1;
    int counter_digits = 0;
    int counter_start = 0;
    std::string custom_name;
    std::string separator;
    time_value created = time_now();
    time_value modified = time_now();
    bool second_copy = true;
    rename_template file_template;
    rename_template folder_template;
    rename_template second_file_template;
    rename_template second_folder_template;
    string_list companions;
    std::int8_t minimum_second_rating = 0;

    // Clock of the date tokens; tests pin it.
    std::function<time_value()> clock = [] { return time_now(); };
    // Verification of every copy (size and digest after dropping the cache).
    bool verify = true;
    // Test hook passed to every copy.
    long long copy_fault_after = 0;
    // Moves delete instead of trashing; unset, decided per source by its medium.
    int delete_moved_sources = -1;

    // The folders the destinations made, outermost first, in the order made: the ones a transfer
    // leaves empty (every copy into them failed, or never came for a cancel) are removed after
    // it, and only those; the person's own folders are never among them.
    std::vector<std::string> made_folders;

    void set_token_everywhere(const std::string& token, const std::string& value);
    // The destination of source `i`; empty with `outside` set when the name leaves the root.
    std::string make_destination(rename_template& file_t, rename_template& folder_t,
                                 const std::string& root, const std::string& source_path, int i,
                                 bool& outside);
};

// The helpers that flush and check an ingest's copies (inside the request).
class copy_settler;

class ingest_file_request : public thread_request {
public:
    ingest_file_request() = default;

    ingest_settings settings;
    // Entries the listing of the sources left out (named like photos, but no files to copy),
    // each with its result and reason: they follow the sources' entries, are never opened, and
    // are logged and told like any failed entry.
    std::vector<transfer_entry> skipped;
    std::vector<transfer_entry> entries;
    std::vector<time_value> source_created;  // per entry, for the transferred-files record
    int successes = 0;
    int entry_count = 0;
    // Existing files at the destinations that differed from what was transferred and went to the
    // trash, replaced under the rule that allows it (photos, second copies and companions).
    int replaced = 0;

    thread_reponse* execute() override;

    // The per-file step run while the entries are built; the media request reads metadata here.
    virtual void prepare_file(const open_option& source);
    void build_entries();
    // Transfers one entry; destinations already taken by this batch are in `taken`.
    void transfer(transfer_entry& e);
    // Transfers the entries in order. The copies of the next entries are written while the
    // earlier ones are flushed and checked on helper threads; each file is still whole and on
    // the disk before its name appears. `done(k)` runs on this thread once entry k is finished,
    // in order; once `stop()` holds, no further entry is named and the copies already begun are
    // removed. False when stopped.
    bool transfer_all(const std::function<void(std::size_t)>& done, const std::function<bool()>& stop);
    // Removes the folders the entries made that the transfer left empty, innermost first.
    void remove_empty_made_folders();

protected:
    std::set<std::string> taken_;
    transfer_temp_sweeper sweeper_;

private:
    struct flight;
    void begin_entry(transfer_entry& e, flight& f, copy_settler& settler);
    void finish_entry(flight& f, copy_settler& settler);
    void drop_entry(flight& f, copy_settler& settler);
};

class ingest_media_file_request : public ingest_file_request {
public:
    ingest_media_file_request();

    meta::tag_list iptc_tags;
    bool write_iptc_destination = false;
    bool index_destination = false;
    bool write_iptc_second = false;
    bool index_second = false;
    std::string search_index;  // empty: no indexing
    int prepared = 0;
    int denominator = 0;
    // Where a cancelled run leaves its log and record; the dialog's completion handler does it
    // for a run that ends normally.
    std::string transfered_record_path;
    // Whose files the replaced copies differed from, in the log's closing line.
    std::string replaced_whose = "the files transferred";

    thread_reponse* execute() override;
    void prepare_file(const open_option& source) override;
    // Log and transferred-files record for the entries done so far; false, with the reason in
    // `log_error`, when the log could not be written.
    bool write_log_and_record();
    std::string log_error;
    // Runs after each transfer on the worker (tests cancel from here).
    virtual void after_entry(int) {}
};

}  // namespace kiv
