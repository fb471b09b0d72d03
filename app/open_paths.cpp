// Paths from the command line and from drops, and the search-index commands of the Tools menu.
//
// A lone catalog file opens that catalog as Open Catalog does. Anything else turns into stacks:
// each folder a folder stack (recursive when it has sub-folders), the loose files together one
// album, the album (or else the last folder stack) current. The new stacks' photos go to the
// search index in one background request that leaves photos already indexed alone.
//
// The Tools menu's requests run one at a time behind the index progress box: a request counts
// as running from its start until its completed or cancelled handler has run, and a second
// command meanwhile only shows the box.
#include "app/application.h"

#include <sqlite3.h>

#include <filesystem>
#include <set>

#include <glib.h>

#include <algorithm>
#include <memory>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/search_requests.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "ingest/fs_volume_browser.h"
#include "pix/picture.h"
#include "platform/file_dialogs.h"
#include "ui/progress_bar.h"
#include "app/app_text.h"
#include "app/string_table.h"
#include "ui/interface_text.h"
#include "ui/system_text.h"

namespace kivapp {

namespace {

// A dropped or typed path as a local absolute path: "file://" URIs decoded, relative paths
// taken from the working folder.
std::string local_path(std::string p) {
    if (p.rfind("file://", 0) == 0) {
        if (gchar* local = g_filename_from_uri(p.c_str(), nullptr, nullptr)) {
            p = local;
            g_free(local);
        } else {
            return std::string();
        }
    }
    if (!p.empty() && p.front() != '/') {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(p, ec);
        if (!ec) p = absolute.lexically_normal().string();
    }
    return p;
}

std::string stack_path_text(const kiv::stack_desc* s) {
    return std::to_string(std::time(nullptr)) + std::to_string(reinterpret_cast<std::uintptr_t>(s));
}

void collect_local_paths(const kiv::stack_desc& s, std::vector<std::string>& out) {
    for (const kiv::stack_item_desc* p : s.photos) out.push_back(p->local_path());
}

}  // namespace

// What the worker found of the paths of one open.
struct paths_looked_at {
    // Set before the look: the lone path is a catalog file.
    bool catalog_file = false;
    std::vector<std::string> paths;
    // The look's answers. For a catalog, whether it is a file.
    bool catalog_found = false;
    // Each path worth opening, in the order given: a loose file (`folder` empty) or a folder with
    // its photo files.
    struct found_path {
        std::string file_url;
        std::string folder, name;
        bool recursive = false;
        kiv::string_list files;
    };
    std::vector<found_path> found;

    // On the worker of `by`, or here (`by` null) when nothing could bring the answer back.
    void look(const kiv::thread_request* by) {
        if (catalog_file) {
            std::error_code ec;
            catalog_found = std::filesystem::is_regular_file(paths[0], ec);
            return;
        }
        for (const std::string& p : paths) {
            if (by && by->is_cancelled()) return;
            if (p.size() <= 1) continue;
            std::error_code ec;
            const bool is_folder = std::filesystem::is_directory(p, ec);
            std::string extension;
            kiv::path_extension(p, extension);
            if (!is_folder && !extension.empty() && std::filesystem::is_regular_file(p, ec)) {
                found_path f;
                f.file_url = kiv::path_to_url(p);
                found.push_back(std::move(f));
                continue;
            }
            if (!is_folder) continue;
            found_path f;
            f.folder = kiv::normalize_path(p);
            std::string parent;
            kiv::split_path(f.folder, parent, f.name);
            if (f.name.empty()) f.name = "?";
            kiv::string_list subfolders;
            kiv::list_folders(f.folder, false, subfolders);
            f.recursive = !subfolders.empty();
            // As the file-system browser lists a folder for a stack: nothing when it is gone.
            bool listed = true;
            kiv::list_picture_files(
                [&](const kiv::string_list& extensions, kiv::string_list& out) {
                    listed = kiv::folder_exists(f.folder);
                    if (listed) kiv::list_files(f.folder, f.recursive, extensions, out);
                },
                f.files);
            if (!listed) f.files.clear();
            found.push_back(std::move(f));
        }
    }
};

// One open's look at its paths, on a thread of its own. Cancelled, it still comes back, so that
// the open waiting for it never outlives it; the look it fills is shared with that open.
class open_paths_request : public kiv::thread_request {
public:
    open_paths_request() {
        hand_over_when_cancelled = true;
        // Only a listing: a quit drops it without asking.
        unasked = true;
    }
    kiv::thread_reponse* execute() override {
        kiv::thread_reponse* r = thread_request::execute();
        look->look(this);
        return r;
    }
    std::shared_ptr<paths_looked_at> look;
};

void application::open_paths(std::vector<std::string>& given) {
    if (shut_down_) return;
    // The catalog the person chooses for one another process holds replaces whatever is open:
    // the paths go into that one.
    if (!startup_held_.empty()) {
        paths_held_back_.insert(paths_held_back_.end(), given.begin(), given.end());
        return;
    }
    auto look = std::make_shared<paths_looked_at>();
    for (const std::string& g : given) look->paths.push_back(local_path(g));
    look->catalog_file = look->paths.size() == 1 && kiv::path_matches_extensions(look->paths[0], ".CAT");

    open_under_way open;
    open.look = look;
    if (kiv::current_hand_off()) {
        auto* r = new open_paths_request;
        r->look = look;
        r->ended_event.add(kiv::funct_p1<application, open_paths_request>(this, &application::on_paths_looked_at, r));
        r->begin();
        if (r->start() == 0) {
            open.request = r;
        } else {
            r->ended_event.clear();
            r->end();
            delete r;
        }
    }
    if (!open.request) {
        // Nothing could bring the answer back: looked at here and now, landing in its turn.
        look->look(nullptr);
        open.looked = true;
    }
    opens_.push_back(std::move(open));
    show_opens_under_way();
    land_opens();
}

void application::on_paths_looked_at(open_paths_request* r) {
    // The receiver deletes the request after this handler; its look stays with the open.
    r->ended_event.clear();
    for (auto at = opens_.begin(); at != opens_.end(); ++at) {
        if (at->request != r) continue;
        at->request = nullptr;
        if (r->is_cancelled())
            opens_.erase(at);
        else
            at->looked = true;
        break;
    }
    land_opens();
    show_opens_under_way();
}

void application::land_opens() {
    // A box an open shows (a catalog to leave) runs the loop, in which a later open may come back:
    // it waits for this loop.
    if (landing_opens_) return;
    landing_opens_ = true;
    while (!opens_.empty() && opens_.front().looked && !shut_down_) {
        std::shared_ptr<paths_looked_at> look = opens_.front().look;
        opens_.erase(opens_.begin());
        land_open(*look);
    }
    landing_opens_ = false;
    show_opens_under_way();
}

void application::drop_opens() {
    for (open_under_way& o : opens_)
        if (open_paths_request* r = o.request) {
            // Its worker or the hand-off deletes it; nothing of it reaches the window any more.
            r->ended_event.clear();
            r->cancel();
        }
    opens_.clear();
    show_opens_under_way();
}

void application::show_opens_under_way() {
    // The wait cursor while an open is under way; the arrow again after the last.
    const bool under_way = !opens_.empty() && !shut_down_ && !window_gone_;
    if (under_way == wait_cursor_shown_) return;
    wait_cursor_shown_ = under_way;
    kiv::set_cursor(under_way ? 6 : 0);
}

void application::land_open(paths_looked_at& look) {
    if (look.catalog_file) {
        const std::string path = look.paths[0];
        if (!look.catalog_found) {
            if (show_error) show_error("The catalog " + path + " does not exist.");
            return;
        }
        if (!may_leave_catalog()) return;
        open_catalog(path);
        return;
    }

    kiv::volume_browser* browser = fs_browser_.get();
    std::vector<std::string> to_index;
    kiv::open_option_list loose;
    kiv::stack_desc* last_folder = nullptr;
    for (paths_looked_at::found_path& f : look.found) {
        if (f.folder.empty()) {
            kiv::open_option d;
            d.url = f.file_url;
            loose.push_back(d);
            continue;
        }
        kiv::stack_desc* s = catalog.new_stack(f.name);
        if (!s) continue;
        s->path = stack_path_text(s);
        s->kind = kiv::kind_folder;
        if (browser) s->take_folder_listing(f.folder, f.recursive, f.files, *browser);
        collect_local_paths(*s, to_index);
        catalog.add_stack(s);
        last_folder = s;
    }
    if (!loose.empty()) {
        kiv::stack_desc* album = catalog.new_stack(app_text("str_untitled_stack", "untitled stack"));
        album->path = stack_path_text(album);
        album->kind = kiv::kind_album;
        album->add_photos(loose, true);
        collect_local_paths(*album, to_index);
        catalog.add_stack(album);
        catalog.set_current_stack(album);
    } else if (last_folder) {
        catalog.set_current_stack(last_folder);
    }
    if (prefs.auto_index_to_database && !to_index.empty()) start_background_index(to_index, false, true);
    // The folders to watch are found on the scanner's thread too.
    follow_folder_stacks();
    menu_states_changed();
}

void application::open_paths_held_back() {
    std::vector<std::string> paths;
    paths.swap(paths_held_back_);
    if (!paths.empty()) open_paths(paths);
}

void application::start_background_index(const std::vector<std::string>& paths, bool unindex, bool leave_existing) {
    if (paths.empty() || kiv::search_index_path.empty()) return;
    kiv::search_index_request* r = nullptr;
    if (unindex) {
        r = new kiv::unindex_url_request();
        ++background_unindex_requests;
    } else {
        auto* i = new kiv::index_url_request();
        i->leave_existing = leave_existing;
        r = i;
        ++background_index_requests;
    }
    r->index_path = kiv::search_index_path;
    r->paths.assign(paths.begin(), paths.end());
    r->begin();
    if (r->start() != 0) r->cancel();
}

// ---- The Tools menu's requests ------------------------------------------------------------------

void application::start_index(const std::vector<std::string>& paths) {
    auto* r = new kiv::index_url_request();
    r->paths.assign(paths.begin(), paths.end());
    start_index_request(r, false);
}

void application::start_unindex(const std::vector<std::string>& paths) {
    auto* r = new kiv::unindex_url_request();
    r->paths.assign(paths.begin(), paths.end());
    start_index_request(r, true);
}

void application::start_index_request(kiv::search_index_request* r, bool unindex) {
    using self = application;
    r->index_path = kiv::search_index_path;
    r->begin();
    r->completed_event.add(kiv::funct<self>(this, unindex ? &self::on_unindex_done : &self::on_index_done));
    r->cancelled_event.add(kiv::funct<self>(this, unindex ? &self::on_unindex_cancelled : &self::on_index_cancelled));
    indexing_box.button1_pressed.add(kiv::funct<kiv::thread_request>(r, &kiv::thread_request::cancel));
    indexing_box.progress.cancel_pressed.add(kiv::funct<kiv::thread_request>(r, &kiv::thread_request::cancel));
    indexing_box.progress.poll.add(kiv::funct_p1<kiv::progressbar, kiv::thread_request>(
        &indexing_box.progress, &kiv::progressbar::on_request_progress, r));
    indexing_box.progress.start_timing();
    index_request_ = r;
    if (r->start() != 0) {
        // No worker: the request ends here as if cancelled.
        r->cancel();
    }
}

void application::on_index_finished(bool completed, bool unindex) {
    kiv::search_index_request* r = index_request_;
    if (!r) return;
    index_request_ = nullptr;
    indexing_box.progress.stop_timing();
    indexing_box.button1_pressed.remove(kiv::funct<kiv::thread_request>(r, &kiv::thread_request::cancel));
    indexing_box.progress.cancel_pressed.remove(kiv::funct<kiv::thread_request>(r, &kiv::thread_request::cancel));
    indexing_box.progress.poll.remove(kiv::funct_p1<kiv::progressbar, kiv::thread_request>(
        &indexing_box.progress, &kiv::progressbar::on_request_progress, r));
    if (indexing_box.visible.value) indexing_box.visible.set(false);
    // A folder found gone has nothing to say it was indexed.
    if (completed && !shut_down_ && r->folder_found) show_box(unindex ? unindexed_box : indexed_box);
}

void application::on_index_done() { on_index_finished(true, false); }
void application::on_index_cancelled() { on_index_finished(false, false); }
void application::on_unindex_done() { on_index_finished(true, true); }
void application::on_unindex_cancelled() { on_index_finished(false, true); }

void application::index_folder() { index_or_unindex_folder(false); }
void application::unindex_folder() { index_or_unindex_folder(true); }

void application::index_or_unindex_folder(bool unindex) {
    if (index_request_) {
        show_box(indexing_box);
        return;
    }
    std::string folder;
    if (ask_folder)
        folder = ask_folder();
    else if (!kiv::choose_folder(folder))
        folder.clear();
    if (folder.empty() || !fs_browser_) return;
    // The folder is looked at and listed on the request's worker: a share far away may take long.
    kiv::search_index_request* r = nullptr;
    if (unindex)
        r = new kiv::unindex_url_request();
    else
        r = new kiv::index_url_request();
    r->folder = folder;
    start_index_request(r, unindex);
}

void application::index_stack() { index_or_unindex_stack(false); }
void application::unindex_stack() { index_or_unindex_stack(true); }

void application::index_or_unindex_stack(bool unindex) {
    if (index_request_) {
        show_box(indexing_box);
        return;
    }
    if (!catalog.current_stack) {
        show_box(no_stack_box);
        return;
    }
    std::vector<std::string> paths;
    collect_local_paths(*catalog.current_stack, paths);
    if (unindex)
        start_unindex(paths);
    else
        start_index(paths);
}

void application::delete_index() {
    // Any request that writes the index keeps it: the box says one runs.
    bool busy = index_request_ != nullptr;
    for (const auto& b : blocking_boxes_)
        if (b.box && b.is_open && b.is_open()) busy = true;
    if (busy) {
        show_box(indexing_box);
        return;
    }
    const std::string path = kiv::search_index_path;
    if (path.empty()) return;
    // The searches' kept connection lets go first, while the file still has its name.
    kiv::close_search_reader();
    // SQLite keeps the index's last changes beside it: they go with it, so a new index never
    // starts beside an old journal.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        std::error_code ec;
        if (std::filesystem::exists(file, ec) && !kiv::recycle_file(file) && show_error)
            show_error("The search index file " + file + " could not be moved to the trash: " + kiv::last_file_error());
    }
}

// ---- A damaged search index --------------------------------------------------------------------

namespace {

// Whether SQLite's quick check finds the index sound; `why` says what it found when not.
// `folders` receives the folders of the photos the file still names, as far as it reads.
bool index_is_sound(const std::string& path, std::string& why, std::set<std::string>& folders) {
    sqlite3* db = nullptr;
    // Opened to write, though it only reads: the index is in WAL mode, and a connection that
    // closes last checkpoints it and removes its "-wal" and "-shm" only when it may write. A
    // read-only one closing after an index request's (which runs beside this look at start)
    // left both behind at exit. A file the user may not write is still opened, read-only.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "it cannot be opened";
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    bool sound = false;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &s, nullptr) == SQLITE_OK) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(s, 0);
            why = text ? reinterpret_cast<const char*>(text) : "";
            sound = why == "ok";
        } else {
            why = sqlite3_errmsg(db);
        }
    } else {
        why = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    s = nullptr;
    // SQLite heads its list of faults with the database's name; the first fault says enough.
    if (why.rfind("*** in database", 0) == 0 && why.find('\n') != std::string::npos) why.erase(0, why.find('\n') + 1);
    if (const auto line = why.find('\n'); line != std::string::npos) why.erase(line);
    if (!sound && sqlite3_prepare_v2(db, "SELECT path FROM urls_table;", -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW)
            if (const unsigned char* text = sqlite3_column_text(s, 0)) {
                std::error_code ec;
                std::string folder = reinterpret_cast<const char*>(text);
                if (!folder.empty() && std::filesystem::is_directory(folder, ec)) folders.insert(folder);
            }
    }
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return sound;
}

}  // namespace

bool application::check_search_index() {
    const std::string path = kiv::search_index_path;
    if (path.empty() || path == checked_index_path_) return true;
    checked_index_path_ = path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return true;
    std::string why;
    std::set<std::string> folders;
    if (index_is_sound(path, why, folders)) return true;
    kiv::close_search_reader();
    // The damaged file and SQLite's files beside it go aside together; a new index never starts
    // beside an old journal, and an older ".damaged" gives way.
    const std::string aside = path + ".damaged";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string from = path + suffix, to = aside + suffix;
        std::filesystem::remove(to, ec);
        if (!std::filesystem::exists(from, ec)) continue;
        std::filesystem::rename(from, to, ec);
        if (ec) {
            if (show_error)
                show_error("The search index \"" + path + "\" is damaged (" + why +
                           ") and could not be moved aside: " + ec.message() + ".");
            return false;
        }
    }
    // Where the damage took the list of indexed photos with it, the folders of the catalog's
    // photos stand in for it.
    const bool from_index = !folders.empty();
    if (!from_index) {
        kiv::string_list in_catalog;
        catalog.collect_paths(in_catalog);
        for (const std::string& photo : in_catalog) {
            const std::string folder = std::filesystem::path(photo).parent_path().string();
            if (!folder.empty() && std::filesystem::is_directory(folder, ec)) folders.insert(folder);
        }
    }
    kiv::string_list extensions, files;
    kiv::list_supported_extensions(extensions);
    for (const std::string& folder : folders) kiv::list_files(folder, false, extensions, files);
    std::vector<std::string> paths(files.begin(), files.end());
    const std::string count = std::to_string(folders.size()) + (folders.size() == 1 ? " folder" : " folders");
    if (show_error)
        show_error("The search index \"" + path + "\" is damaged (" + why + "). It was moved aside to \"" + aside +
                   "\"" +
                   (paths.empty()   ? std::string(" and a new one is made as photos are indexed.")
                    : from_index ? " and is made again from the " + count + " it indexed."
                                 : " and is made again from the " + count + " of this catalog's photos."));
    if (!paths.empty() && !index_request_) {
        start_index(paths);
        if (index_request_) show_box(indexing_box);
    }
    return false;
}

}  // namespace kivapp
