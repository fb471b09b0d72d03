// The open catalog: the user's stacks in panel order with the built-in reject stack last, the
// stack the views show, and the mark the quit check reads.
//
// Invariants: `stacks` holds every stack once, the reject stack always and always last;
// `current_stack` is null or one of `stacks`. Stacks other than the reject stack are owned
// through `stacks` and deleted by `remove_stack` and `clear_stacks` (or with the catalog); the
// reject stack is a member and is never destroyed or replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalog/bd_volume_browser.h"
#include "catalog/stack.h"
#include "framework/event.h"
#include "framework/file_identity.h"
#include "framework/volume_browser.h"

namespace kiv {

class bd_volume_browser;

// The ".cat" file that album loading reads; set by opening and saving a catalog.
extern std::string current_catalog_path;

// The default catalog's file name; on its own (or as an empty path) it always stands for
// `default_catalog_path`, never for a file in the working folder.
inline constexpr const char* default_catalog_name = "TAMOR_default_catalog.cat";
// The reject stack's name as catalog files store it: the key of its interface text, so a file
// reads the same under every translation.
inline constexpr const char* reject_stack_key = "str_reject";
// The user data folder followed by "/TAMOR_default_catalog.cat"; empty without a data folder.
std::string default_catalog_path();
// An empty path or the bare default name gives `default_catalog_path`; other paths stay.
std::string resolve_catalog_path(const std::string& path);

enum class catalog_open_result {
    opened,   // the file was read; the catalog holds its stacks
    fresh,    // the default catalog has no file yet; the stacks were left as they were
    missing,  // no file at the path (an unmounted disk?); nothing read, `last_error` says so
    failed,   // the file could not be read (locked, damaged, not a catalog); `last_error` says why
};

// The file-system browser that folder stacks are listed with (the application's); none until
// set, and then folder stacks stay empty.
void set_folder_browser(volume_browser* browser);
volume_browser* folder_browser();

class catalog_reading;

// How long an open or a save waits for another program that holds the file, unless told.
inline constexpr int default_busy_timeout_ms = 5000;

class catalog {
public:
    catalog();
    ~catalog();
    catalog(const catalog&) = delete;
    catalog& operator=(const catalog&) = delete;

    // A new stack of this catalog, not yet in the list; the caller owns it until `add_stack`.
    stack_desc* new_stack(const std::string& stack_name);
    // Takes ownership; the stack goes first, the reject stack stays last.
    void add_stack(stack_desc* stack);
    // Takes the stack out (when it is in the list) and destroys it with its entries.
    void remove_stack(stack_desc* stack);
    void clear_stacks();
    void set_current_stack(stack_desc* stack);
    stack_desc* find_stack(const std::string& identity) const;
    stack_desc* find_search_stack() const;
    bool contains_stack(const stack_desc* stack) const;
    void collect_paths(string_list& out) const;
    // Makes (kind 255: reuses the reject stack), fills and adds a stack.
    stack_desc* create_stack(std::uint8_t stack_kind, const std::string& stack_name,
                             const std::string& source, bool stack_recursive,
                             const std::string& cover_path);

    // Reads the catalog file at the path (resolved by `resolve_catalog_path`) into this catalog.
    // The file is read whole, in one read transaction, before any stack changes; then the
    // stacks still held (the caller normally emptied them) give way to the file's. A file that
    // could not be read, or is damaged where an open does not read (a table the program does not
    // use, the list of free pages), leaves the stacks as they were and is never saved over (see
    // `needs_new_name`). A missing default catalog is no error: its first save makes it.
    catalog_open_result open(const std::string& path);
    // `open` with the file's rows taken from a reading (which it waits for); each reading is
    // taken by one open only. The result, the stacks and every message are those `open` of the
    // reading's path gives.
    catalog_open_result open(catalog_reading& reading);
    // Writes every stack but search results into the file, in one transaction: on any failure
    // the file keeps its previous catalog whole, `modified` stays set and `last_error` says
    // why. A path whose file failed to open is refused. Into the file this catalog last read or
    // wrote (`same_file`), nothing is written when another program changed it since
    // (`changed_on_disk`): that is checked inside the save's own write transaction, once no
    // other connection can commit, and the save then fails with `changed_elsewhere` set.
    bool save(const std::string& path);
    // `save` in three steps, so that the file work runs off the interface thread: `prepare_save`
    // takes the rows to write from the stacks (null when the save is refused at once, with
    // `last_error` set); `write_save` writes them on any thread and touches nothing of the
    // catalog; `finish_save` takes what the write found, as `save` does, but leaves `modified`
    // to the caller (the stacks may have changed while the rows were written). Nothing may open
    // another file into the catalog between the first step and the last.
    // With `over_changes` (the person chose to write over another program's changes to the
    // catalog's own file), `write_save` first takes the file as it is then as read, off the
    // interface thread, and `finish_save` keeps those marks whether the write succeeded or not:
    // `overlook_changes_on_disk`, done where another program holding the file cannot stall the
    // window.
    struct save_work;
    std::shared_ptr<save_work> prepare_save(const std::string& path, bool over_changes = false);
    static void write_save(save_work& work);
    bool finish_save(save_work& work);
    // After a save that failed: true when it found the file changed by another program.
    bool changed_elsewhere = false;
    // The person chose to write over what another program changed in the file: the file as it
    // is now counts as read, and the next save checks only for changes made after this.
    void overlook_changes_on_disk();
    // Whether the path names the file this catalog last read or wrote, by whatever name.
    bool same_file(const std::string& path) const;
    // True after an open that failed or found no file, until a save under another name or
    // another open succeeds: the save command then asks for a name.
    bool needs_new_name() const { return !unread_path_.empty(); }
    // True when the file at `file_path` is no longer the one this catalog last read or wrote
    // (another program wrote, replaced or made it since): a save would write over changes this
    // catalog never saw. A file that has gone, or a folder in its place, is no such change.
    bool changed_on_disk() const;
    // Stack rows of the file whose kind this program does not know: not shown, and written back
    // by every save as they were read.
    std::size_t kept_rows() const { return kept_rows_.size(); }

    std::vector<stack_desc*> stacks;
    bool modified = false;

    event current_stack_changing;
    event current_stack_changed;
    event photos_dropped;
    event rejects_moved;
    event selection_removed;
    event stack_added;
    event stack_removed;

    stack_desc reject_stack;
    stack_desc* current_stack = nullptr;
    std::string file_path;

    // The text for the user after a failed open or save; empty after a success.
    std::string last_error;
    // After an open that read the file: what the user should know about it (rows kept but not
    // understood), in one text; empty when nothing.
    std::string open_warning;
    // How long an open or save waits for another program that holds the file.
    int busy_timeout_ms = default_busy_timeout_ms;

private:
    // Album and reject-stack contents, photo renames in them and stack renames are saved, so
    // each of them marks the catalog modified.
    void watch(stack_desc* stack, bool on);
    void on_contents_changed(stack_desc* stack);
    void on_renamed(stack_desc* stack);
    void add_cloud_folder_stack();


    bd_volume_browser* album_source_ = nullptr;  // the open's own browser while it creates stacks
    std::string unread_path_;                    // the file an open could not read
    std::vector<stack_row> kept_rows_;           // rows not understood, as read
    // The file as last read or written: whether there was one, and its identity.
    struct identity {
        bool present = false;
        file_identity file;
        bool operator==(const identity& o) const { return present == o.present && same_identity(file, o.file); }
    } identity_;
    bool identity_known_ = false;
    // The connection that read the file, or wrote it last, kept open until the next open or
    // save; none while there is no file. Its data version as of the rows this catalog holds:
    // another program's commit moves it whatever the file's journal mode, where a file kept
    // with a write-ahead log shows none in its identity or its header until a checkpoint.
    std::unique_ptr<bd_volume_browser> watch_;
    std::int64_t data_version_ = 0;
    static identity identity_of(const std::string& file);
    // Opens the file on the connection and reads, in one read transaction, the marks of one
    // version of it (and its rows, when asked): the connection's data version and the file's
    // identity, which is that of the file the connection holds.
    static bool read_marks(bd_volume_browser& connection, const std::string& file, bool with_rows,
                           stack_row_list& rows, std::int64_t& version, identity& id, std::string& why);
    // Watches the file as it is now (or no file, when there is none): later changes are asked
    // about, earlier ones are not.
    void watch_file_as_it_is();
    // The marks `watch_file_as_it_is` takes, on any thread: the connection that read the file
    // (none when there is no file or it could not be read), its data version and the identity.
    static void look_at_file(const std::string& file, int busy_timeout_ms, std::unique_ptr<bd_volume_browser>& watch,
                             std::int64_t& version, identity& id);
    // Inside the save's write transaction on the file, which the writer opened: whether it holds
    // changes since the catalog's marks the work took. False, with the work's error set, when
    // they could not be read.
    static bool changed_since_read(const bd_volume_browser& writer, save_work& work, bool& changed);

    friend class catalog_reading;
};

// A catalog file's rows read apart from any catalog, on a thread of its own when asked: they are
// plain data (SQLite and the photo entries, nothing of the interface), so a start can read them
// while it builds the window and make the stacks from them afterwards with `catalog::open`.
class catalog_reading {
public:
    // Resolves the path as `catalog::open` does, here, and reads the file now or, with
    // `on_thread`, on a thread of its own that `catalog::open` or the destructor waits for.
    catalog_reading(const std::string& path, int busy_timeout_ms, bool on_thread);
    ~catalog_reading();
    catalog_reading(const catalog_reading&) = delete;
    catalog_reading& operator=(const catalog_reading&) = delete;

    const std::string& file() const { return file_; }

private:
    friend class catalog;
    void read();
    void wait();

    std::string file_;  // resolved
    bool exists_ = false;
    bool read_ = false;   // every row came in
    bool taken_ = false;  // a catalog has opened it
    std::unique_ptr<bd_volume_browser> reader_;  // the catalog that opens it keeps it
    stack_row_list rows_;
    catalog::identity identity_;  // the file as it was read
    std::int64_t data_version_ = 0;
    std::string error_;  // why it was not read
    std::thread thread_;
};

}  // namespace kiv
