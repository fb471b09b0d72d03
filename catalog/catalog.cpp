#include "catalog/catalog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <unordered_set>

#include "catalog/bd_volume_browser.h"
#include "catalog/dropbox.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"

namespace kiv {

std::string current_catalog_path;

namespace {

volume_browser* the_folder_browser = nullptr;

// A connection whose failures the catalog tells in `last_error`, in words of its own around
// SQLite's: the reason is not printed besides, for as long as this lives.
class failures_told {
public:
    explicit failures_told(bd_volume_browser& connection) : connection_(connection), was_(connection.print_failures) {
        connection_.print_failures = false;
    }
    ~failures_told() { connection_.print_failures = was_; }
    failures_told(const failures_told&) = delete;
    failures_told& operator=(const failures_told&) = delete;

private:
    bd_volume_browser& connection_;
    bool was_;
};

// Identities are never handed out twice in a run; a recreated stack gets its old one back from
// the command that recreates it.
std::atomic<unsigned long long> next_identity{1};

}  // namespace

std::string default_catalog_path() {
    std::string folder;
    if (!get_special_folder(folder, special_local_app_data)) return {};
    return folder + "/" + default_catalog_name;
}

std::string resolve_catalog_path(const std::string& path) {
    if (path.empty() || path == default_catalog_name) return default_catalog_path();
    return path;
}

void set_folder_browser(volume_browser* browser) { the_folder_browser = browser; }
volume_browser* folder_browser() { return the_folder_browser; }

catalog::catalog() {
    reject_stack.kind = kind_reject;
    reject_stack.name = reject_stack_key;
    reject_stack.path = "reject";
    reject_stack.catalog = this;
    stacks.push_back(&reject_stack);
    watch(&reject_stack, true);
}

catalog::~catalog() {
    current_stack = nullptr;
    for (stack_desc* s : stacks)
        if (s != &reject_stack) delete s;
    stacks.clear();
    watch(&reject_stack, false);
}

void catalog::watch(stack_desc* stack, bool on) {
    const funct_p1<catalog, stack_desc> contents(this, &catalog::on_contents_changed, stack);
    const funct_p1<catalog, stack_desc> renamed(this, &catalog::on_renamed, stack);
    for (event* e : {&stack->photos_added, &stack->photos_removed, &stack->photos_changed,
                     &stack->names_changed}) {
        if (on)
            e->add(contents);
        else
            e->remove(contents);
    }
    if (on)
        stack->name_changed.add(renamed);
    else
        stack->name_changed.remove(renamed);
}

void catalog::on_contents_changed(stack_desc* stack) {
    if (stack->kind == kind_album || stack->kind == kind_reject) modified = true;
}

void catalog::on_renamed(stack_desc*) { modified = true; }

stack_desc* catalog::new_stack(const std::string& stack_name) {
    auto* s = new stack_desc();
    s->catalog = this;
    s->kind = kind_folder;
    s->name = stack_name;
    s->id = std::to_string(next_identity.fetch_add(1));
    return s;
}

void catalog::add_stack(stack_desc* stack) {
    if (!stack) return;
    modified = true;
    stacks.erase(std::remove(stacks.begin(), stacks.end(), &reject_stack), stacks.end());
    if (std::find(stacks.begin(), stacks.end(), stack) == stacks.end() && stack != &reject_stack) {
        stacks.insert(stacks.begin(), stack);
        watch(stack, true);
    }
    stacks.push_back(&reject_stack);
    stack->catalog = this;
    stack_added.fire();
}

void catalog::remove_stack(stack_desc* stack) {
    // The reject stack is built in; the application refuses to delete it before calling here.
    if (!stack || stack == &reject_stack) return;
    modified = true;
    auto it = std::find(stacks.begin(), stacks.end(), stack);
    if (it != stacks.end()) {
        if (current_stack == stack) {
            current_stack_changing.fire();
            current_stack = nullptr;
            current_stack_changed.fire();
        }
        stack->clear_photos(true);
        stacks.erase(std::find(stacks.begin(), stacks.end(), stack));
        watch(stack, false);
    }
    // A stack handed over that was never added is the catalog's to destroy as well.
    stack_removed.fire();
    delete stack;
}

void catalog::clear_stacks() {
    for (stack_desc* s : stacks)
        if (s != &reject_stack) delete s;
    stacks.clear();
    stacks.push_back(&reject_stack);
    reject_stack.clear_photos(true);
    // The caller clears the current stack; a pointer to a deleted stack must not survive.
    if (current_stack != &reject_stack) current_stack = nullptr;
}

void catalog::set_current_stack(stack_desc* stack) {
    current_stack_changing.fire();
    current_stack = stack;
    if (stack && stack->kind == kind_smart) {
        stack->clear_photos(true);
        stack->run_query(stack->query, stack->kind);
    }
    current_stack_changed.fire();
}

stack_desc* catalog::find_stack(const std::string& identity) const {
    for (stack_desc* s : stacks)
        if (s->id == identity) return s;
    return nullptr;
}

stack_desc* catalog::find_search_stack() const {
    for (stack_desc* s : stacks)
        if (s->kind == kind_search_results) return s;
    return nullptr;
}

bool catalog::contains_stack(const stack_desc* stack) const {
    return stack && std::find(stacks.begin(), stacks.end(), stack) != stacks.end();
}

void catalog::collect_paths(string_list& out) const {
    for (stack_desc* s : stacks)
        if (s->kind != kind_search_results) s->collect_paths(out);
}

stack_desc* catalog::create_stack(std::uint8_t stack_kind, const std::string& stack_name,
                                  const std::string& source, bool stack_recursive,
                                  const std::string& cover_path) {
    stack_desc* s = stack_kind == kind_reject ? &reject_stack : new_stack(stack_name);
    s->kind = stack_kind;
    s->cover = open_option(cover_path.empty() ? std::string() : path_to_url(cover_path), "", "");
    switch (stack_kind) {
        case kind_folder:
            s->path = source;
            s->recursive = stack_recursive;
            s->load();
            break;
        case kind_smart:
        case kind_search_results:
            s->query = source;
            s->load();
            break;
        case kind_album:
        case kind_reject:
            s->path = source;
            s->recursive = false;
            if (album_source_) {
                s->load_album(*album_source_, source);
            } else {
                bd_volume_browser albums;
                albums.busy_timeout_ms = busy_timeout_ms;
                if (albums.open_current_catalog()) s->load_album(albums, source);
                albums.close();
            }
            s->loaded = true;
            break;
        default:
            break;
    }
    add_stack(s);
    return s;
}

// Design note. Opening reads everything it needs (the stack rows and, in one pass, every album's
// photo rows) inside one read transaction before the catalog changes, so a file that turns out
// unreadable half way changes nothing. Saving writes inside one write transaction; `modified` is
// cleared only once the commit succeeded. A file that could not be read is remembered in
// `unread_path_` and never saved over: its stacks were never shown, and "DELETE FROM stack_tbl"
// would lose them.
// Another program's changes are told by the file's identity (replaced, made, written in place)
// and by SQLite's data version on the connection that read the rows (`watch_`), kept open, idle
// and holding no lock, until the next open or save: a commit kept in a write-ahead log moves
// nothing else until a checkpoint, and the data version is per connection, so only the
// connection that read can tell. The save's writer looks at it once it holds the write lock, and
// then becomes the connection kept, with its data version as of its own write. The file keeps
// whatever journal mode it has: TAMOR never sets one, and the log files of a file kept with a
// write-ahead log go with the last connection, as SQLite makes it.
catalog_open_result catalog::open(const std::string& path) {
    catalog_reading reading(path, busy_timeout_ms, false);
    return open(reading);
}

catalog_open_result catalog::open(catalog_reading& reading) {
    reading.wait();
    last_error.clear();
    const std::string& file = reading.file_;
    if (reading.taken_) {
        // Its entries went to the catalog that took it first.
        last_error = "The catalog \"" + file + "\" was already read into another catalog.";
        return catalog_open_result::failed;
    }
    reading.taken_ = true;
    if (!reading.exists_) {
        file_path = file;
        if (!file.empty() && file == default_catalog_path()) {
            // The first run: the default catalog is made by its first save.
            unread_path_.clear();
            // No file to watch: one found at the first save was made by another program.
            watch_.reset();
            data_version_ = 0;
            identity_ = {};
            identity_known_ = true;
            return catalog_open_result::fresh;
        }
        unread_path_ = file.empty() ? std::string(default_catalog_name) : file;
        last_error = "The catalog \"" + file + "\" cannot be found.";
        return catalog_open_result::missing;
    }
    bd_volume_browser& reader = *reading.reader_;
    stack_row_list& rows = reading.rows_;
    if (!reading.read_) {
        last_error = "The catalog \"" + file + "\" could not be read: " + reading.error_;
        reader.close();
        file_path = file;
        unread_path_ = file;
        return catalog_open_result::failed;
    }
    current_catalog_path = file;
    clear_stacks();
    stacks.clear();
    kept_rows_.clear();
    open_warning.clear();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].understood) {
            kept_rows_.push_back(rows[i]);
            kept_rows_.back().position = i;
        }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const stack_row& r) { return !r.understood; }),
               rows.end());
    if (rows.empty()) stacks.push_back(&reject_stack);
    album_source_ = &reader;
    for (const stack_row& r : rows)
        if (r.kind == kind_album || r.kind == kind_reject) reader.expect_taker(r.path);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        create_stack(static_cast<std::uint8_t>(it->kind), it->name, it->path, it->recursive != 0,
                     it->cover_path);
    album_source_ = nullptr;
    reader.drop_rows();
    // Rows of the file that make no stack (a second reject row) still leave it last.
    if (std::find(stacks.begin(), stacks.end(), &reject_stack) == stacks.end()) stacks.push_back(&reject_stack);
    modified = false;
    file_path = file;
    unread_path_.clear();
    // As the file was when its rows were read: a change made after the reading is one this
    // catalog never saw, which the reading's connection, kept open, tells.
    watch_ = std::move(reading.reader_);
    data_version_ = reading.data_version_;
    identity_ = reading.identity_;
    identity_known_ = true;
    if (!kept_rows_.empty())
        open_warning = "The catalog \"" + file + "\" holds " + std::to_string(kept_rows_.size()) +
                       (kept_rows_.size() == 1 ? " stack" : " stacks") +
                       " of a kind this version of TAMOR does not know: they are not shown, and every save "
                       "keeps them in the file as they are.";
    add_cloud_folder_stack();
    return catalog_open_result::opened;
}

catalog_reading::catalog_reading(const std::string& path, int busy_timeout_ms, bool on_thread)
    : file_(resolve_catalog_path(path)), reader_(std::make_unique<bd_volume_browser>()) {
    reader_->busy_timeout_ms = busy_timeout_ms;
    // No file (a first start): nothing to read, and no thread for it.
    if (on_thread && kiv::file_exists(file_)) {
        // SQLite reads its settings from the environment when it first starts: here, not on the
        // thread while the toolkit may be changing the environment.
        sqlite3_initialize();
        try {
            thread_ = std::thread([this] { read(); });
            return;
        } catch (const std::system_error&) {
            // No thread to be had: read here, the caller only waits longer.
        }
    }
    read();
}

catalog_reading::~catalog_reading() { wait(); }

void catalog_reading::wait() {
    if (thread_.joinable()) thread_.join();
}

void catalog_reading::read() {
    exists_ = kiv::file_exists(file_);
    if (!exists_) return;
    const failures_told told(*reader_);
    read_ = catalog::read_marks(*reader_, file_, true, rows_, data_version_, identity_, error_);
}

bool catalog::read_marks(bd_volume_browser& connection, const std::string& file, bool with_rows,
                         stack_row_list& rows, std::int64_t& version, identity& id, std::string& why) {
    // One read transaction: every row from one version of the file, and that version's marks.
    // A file replaced while it was being opened would leave the connection on the old file and
    // the identity of the new one, so the identity is taken before the open as well, and the two
    // must name one file.
    for (int round = 0; round < 4; ++round) {
        const identity before = identity_of(file);
        if (!before.present) {
            // Opening would make it: it is for a save to make, empty of anyone's rows.
            connection.close();
            why = "the file has gone";
            return false;
        }
        rows.clear();
        // A file damaged where the open does not read is refused as one damaged where it does:
        // a save writes only the catalog's rows and would leave the damage in place.
        const bool ok = connection.open(file) && connection.begin_read() &&
                        (!with_rows || (connection.check_unread_pages() && connection.read_stacks(rows) &&
                                        connection.read_all_links())) &&
                        connection.read_data_version(version);
        if (ok) id = identity_of(file);
        // The reason is the failure's own: ending the read on a damaged file fails as well, with
        // fewer words.
        const std::string failure = ok ? std::string() : connection.error_text();
        connection.end_read();
        if (!ok) {
            why = failure;
            connection.close();
            return false;
        }
        if (id.present && kiv::same_file(id.file, before.file)) return true;
    }
    connection.close();
    why = "the file kept being replaced while it was read";
    return false;
}

void catalog::add_cloud_folder_stack() {
    if (!dropbox_host_file_exists()) return;
    const std::string folder = dropbox_folder();
    if (folder.empty()) return;
    // Once: a catalog that already holds the cloud folder (saved after an earlier open) keeps
    // the one it has.
    for (const stack_desc* s : stacks)
        if (s->kind == kind_folder && s->path == folder) return;
    create_stack(kind_folder, "Dropbox", folder, true, "");
}

// The rows a save writes, taken from the stacks, and what its write found.
struct catalog::save_work {
    std::string file;
    bool own_file = false, make_folder = false;
    int busy_timeout_ms = default_busy_timeout_ms;
    // The catalog's marks of the file as last read or written, and its connection to it, which
    // nothing else uses until the save is finished.
    identity known;
    bd_volume_browser* watch = nullptr;
    std::int64_t data_version = 0;
    // Writing over another program's changes: the marks above are taken by the write itself,
    // through a connection of the work's own, which the catalog keeps afterwards.
    bool look_first = false;
    std::unique_ptr<bd_volume_browser> looked;
    struct stack_out {
        std::string name, source, cover;
        std::uint8_t kind = 0;
        int recursive = 0;
        bool album = false;          // its photos are written as links into its folder
        bool folder_again = false;  // an album folder another stack wrote before: emptied first
        std::vector<std::string> photos;
    };
    std::vector<stack_out> stacks;
    std::vector<stack_row> kept_rows;
    string_list kept_folders;

    bool ok = false, changed_elsewhere = false;
    std::string error;
    std::unique_ptr<bd_volume_browser> writer;
    std::int64_t version = 0;
    identity written;
};

bool catalog::save(const std::string& path) {
    std::shared_ptr<save_work> work = prepare_save(path);
    if (!work) return false;
    write_save(*work);
    if (!finish_save(*work)) return false;
    modified = false;
    return true;
}

std::shared_ptr<catalog::save_work> catalog::prepare_save(const std::string& path, bool over_changes) {
    changed_elsewhere = false;
    if (path.empty()) return nullptr;
    last_error.clear();
    const std::string file = resolve_catalog_path(path);
    if (file.empty()) {
        last_error = "There is no user data folder to keep the default catalog in.";
        return nullptr;
    }
    if (!unread_path_.empty() && file == unread_path_) {
        last_error = "The catalog \"" + file +
                     "\" was not read when it was opened; save this catalog under another name.";
        return nullptr;
    }
    auto work = std::make_shared<save_work>();
    work->file = file;
    work->make_folder = file == default_catalog_path();
    work->own_file = same_file(file);
    work->busy_timeout_ms = busy_timeout_ms;
    work->known = identity_;
    work->watch = watch_.get();
    work->data_version = data_version_;
    if (over_changes) {
        // The file counts as read once looked at, as `watch_file_as_it_is` makes it.
        work->look_first = true;
        work->own_file = true;
        work->watch = nullptr;
    }
    current_catalog_path = file;
    // The file keeps what the catalog holds and nothing else: every album and photo row goes
    // first (those of removed albums too), but the rows of stacks kept unread, whose meaning
    // is unknown. An album folder that two stacks share is rewritten by each in turn, as one at
    // a time would.
    std::unordered_set<std::string> seen, shared;
    for (const stack_desc* s : stacks)
        if (s->kind == kind_album || s->kind == kind_reject)
            if (!seen.insert(s->path).second) shared.insert(s->path);
    for (const stack_row& row : kept_rows_)
        if (row.cells.size() > 2 && row.cells[2].type == SQLITE_TEXT) work->kept_folders.push_back(row.cells[2].bytes);
    work->kept_rows = kept_rows_;
    seen.clear();
    for (const stack_desc* s : stacks) {
        save_work::stack_out out;
        switch (s->kind) {
            case kind_search_results:
                continue;
            case kind_folder:
                out.source = s->path;
                out.recursive = s->recursive ? 1 : 0;
                break;
            case kind_smart:
                out.source = s->query;
                break;
            case kind_album:
            case kind_reject:
                out.source = s->path;
                out.album = true;
                out.folder_again = shared.count(out.source) && !seen.insert(out.source).second;
                out.photos.reserve(s->photos.size());
                for (const stack_item_desc* p : s->photos) out.photos.push_back(p->file.url);
                break;
            default:
                break;
        }
        out.name = s == &reject_stack ? std::string(reject_stack_key) : s->name;
        out.kind = s->kind;
        out.cover = url_to_path(s->cover.url);
        work->stacks.push_back(std::move(out));
    }
    return work;
}

void catalog::write_save(save_work& work) {
    const std::string& file = work.file;
    if (work.look_first) {
        look_at_file(file, work.busy_timeout_ms, work.looked, work.data_version, work.known);
        work.watch = work.looked.get();
    }
    if (work.make_folder) {
        std::string folder, name;
        if (split_path(file, folder, name)) create_folder_path(folder);
    }
    auto writer_kept = std::make_unique<bd_volume_browser>();
    bd_volume_browser& writer = *writer_kept;
    writer.busy_timeout_ms = work.busy_timeout_ms;
    const failures_told told(writer);
    // One transaction from the schema of a new file to the last row. Another program's commit
    // is looked for once the write lock is held, so none can come between the look and the
    // write (a commit the save waited for included).
    if (!writer.open_for_write(file)) {
        work.error = "The catalog could not be saved to \"" + file + "\": " + writer.error_text();
        return;
    }
    bool changed = false;
    if (work.own_file && !changed_since_read(writer, work, changed)) {
        writer.close();
        return;
    }
    if (changed) {
        writer.close();
        work.changed_elsewhere = true;
        work.error = "The catalog \"" + file + "\" was changed by another program since TAMOR read it.";
        return;
    }
    // The writer's own commit leaves its data version as it is now; another program's commit
    // after it moves it.
    std::int64_t version = 0;
    bool ok = writer.read_data_version(version) && writer.clear_stacks();
    if (ok) ok = writer.delete_folders_except(work.kept_folders);
    std::size_t next_kept = 0, written = 0;
    const std::vector<stack_row>& kept = work.kept_rows;
    for (std::size_t i = 0; ok && i < work.stacks.size(); ++i) {
        const save_work::stack_out& s = work.stacks[i];
        if (s.album) {
            if (s.folder_again) ok = writer.delete_folder(s.source);
            ok = ok && writer.create_folder(s.source);
            for (std::size_t p = 0; ok && p < s.photos.size(); ++p) ok = writer.add_link(s.photos[p], s.source);
        }
        // Rows kept unread go back where they stood among the others.
        while (ok && next_kept < kept.size() && kept[next_kept].position <= written) {
            ok = writer.write_stack_cells(kept[next_kept++].cells);
            ++written;
        }
        ++written;
        if (ok) ok = writer.write_stack(s.name, s.source, s.kind, s.recursive, s.cover);
    }
    while (ok && next_kept < kept.size()) ok = writer.write_stack_cells(kept[next_kept++].cells);
    if (ok)
        ok = writer.commit();
    else
        writer.rollback();
    if (!ok) {
        work.error = "The catalog could not be saved to \"" + file + "\": " + writer.error_text();
        return;
    }
    work.ok = true;
    work.writer = std::move(writer_kept);
    work.version = version;
    work.written = identity_of(file);
}

bool catalog::finish_save(save_work& work) {
    changed_elsewhere = work.changed_elsewhere;
    if (work.look_first) {
        // What the person chose to write over stays overlooked even when the write failed.
        watch_ = std::move(work.looked);
        data_version_ = work.data_version;
        identity_ = work.known;
        identity_known_ = true;
    }
    if (!work.ok) {
        last_error = work.error;
        return false;
    }
    last_error.clear();
    file_path = work.file;
    unread_path_.clear();
    watch_ = std::move(work.writer);
    data_version_ = work.version;
    identity_ = work.written;
    identity_known_ = true;
    return true;
}

bool catalog::changed_since_read(const bd_volume_browser& writer, save_work& work, bool& changed) {
    changed = false;
    // Made by this save (the file had gone, or never was): nothing of anyone's is in it.
    if (writer.made_tables()) return true;
    // Made where there was none, replaced, or written in place by another program.
    if (!work.known.present || !(identity_of(work.file) == work.known)) {
        changed = true;
        return true;
    }
    // A commit kept in a write-ahead log shows nowhere else.
    std::int64_t version = 0;
    bool read = false;
    if (work.watch) {
        const failures_told told(*work.watch);
        read = work.watch->read_data_version(version);
    }
    if (!read) {
        work.error = "The catalog could not be saved to \"" + work.file +
                     "\": TAMOR could not tell whether another program changed it since it was read" +
                     (work.watch ? " (" + work.watch->error_text() + ")." : ".");
        return false;
    }
    changed = version != work.data_version;
    return true;
}

void catalog::overlook_changes_on_disk() {
    if (file_path.empty()) return;
    watch_file_as_it_is();
}

void catalog::watch_file_as_it_is() {
    identity_known_ = true;
    look_at_file(file_path, busy_timeout_ms, watch_, data_version_, identity_);
}

void catalog::look_at_file(const std::string& file, int busy_timeout_ms, std::unique_ptr<bd_volume_browser>& watch,
                           std::int64_t& version, identity& id) {
    version = 0;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Gone, or a folder in its place: a save makes the file again or says why it cannot.
        watch.reset();
        id = identity_of(file);
        return;
    }
    auto connection = std::make_unique<bd_volume_browser>();
    connection->busy_timeout_ms = busy_timeout_ms;
    stack_row_list none;
    std::string why;
    std::int64_t read_version = 0;
    identity read_id;
    if (read_marks(*connection, file, false, none, read_version, read_id, why)) {
        watch = std::move(connection);
        version = read_version;
        id = read_id;
    } else {
        // Nothing to tell later changes by: the next save says so rather than write blind.
        watch.reset();
        id = identity_of(file);
    }
}

bool catalog::same_file(const std::string& path) const {
    if (!identity_known_ || file_path.empty()) return false;
    const std::string file = resolve_catalog_path(path);
    if (file == file_path) return true;
    struct stat mine {}, theirs {};
    return ::stat(file_path.c_str(), &mine) == 0 && ::stat(file.c_str(), &theirs) == 0 &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

catalog::identity catalog::identity_of(const std::string& file) {
    identity id;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return id;
    id.present = true;
    id.file = kiv::identity_of(st);
    return id;
}

bool catalog::changed_on_disk() const {
    if (!identity_known_ || file_path.empty()) return false;
    // Only a file someone else wrote holds work a save would lose: a file that has gone is
    // simply made again, and a folder in its place makes the save fail and say so.
    struct stat st {};
    if (::stat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!(identity_of(file_path) == identity_)) return true;
    // A commit kept in a write-ahead log moves neither the file's identity nor its header.
    std::int64_t version = 0;
    return watch_ && watch_->read_data_version(version) && version != data_version_;
}

}  // namespace kiv
