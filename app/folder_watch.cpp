// Outside changes in the folders that folder stacks show.
//
// GFileMonitor watches each folder a folder stack shows (a recursive stack's sub-folders too).
// Its notices are gathered and handled together once per main-loop turn: a thousand files
// copied at once make one index request, not a thousand. The program's own file operations are
// filtered out by path in the shell layer for a moment after they happen.
//
// What the notices mean is read from the disk on a thread of its own, the scanner: whether a
// notified file is there, what a changed folder holds, which photos of albums have gone, the
// marks of a photo written anew, which folders there are to watch. The window's thread only
// gathers the notices and, once a scan is back, updates the stacks and views from what it found,
// one scan at a time and in order.
//
// Matching is by whole path components: a recursive stack of "Trip" takes "Trip/day 1/a.jpg" but
// never "Trip old/a.jpg". A photo whose file lies below a mount root that is not mounted now is
// away, not gone: albums and the reject stack keep it.
#include "app/application.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "pix/png.h"
#include "pix/raw.h"
#include "pix/tiff.h"
#include "platform/mount_source.h"
#include "platform/shell_notices.h"

namespace kivapp {

namespace {

std::string parent_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// True when `path` is `folder` or lies below it, by whole components.
bool inside(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Extensions upper-cased, each followed by ";".
std::string joined_extensions(const std::vector<std::string>& extensions) {
    std::string text;
    for (std::string e : extensions) {
        for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
        text += e + ";";
    }
    return text;
}

// The extensions the program opens.
const std::string& extension_list() {
    static const std::string list = [] {
        std::vector<std::string> extensions;
        kiv::list_supported_extensions(extensions);
        return joined_extensions(extensions);
    }();
    return list;
}

// The same list as far as it is known without the media platform: all of it but the Photoshop
// document (movies and sounds are listed for their placeholders either way).
const std::string& extension_list_without_media() {
    static const std::string list = [] {
        std::vector<std::string> extensions;
        pix::list_jpeg_extensions(extensions);
        pix::list_raw_extensions(extensions);
        pix::list_png_extensions(extensions);
        pix::list_tiff_extensions(extensions);
        extensions.insert(extensions.end(), {".MOV", ".WAV", ".AVI"});
        return joined_extensions(extensions);
    }();
    return list;
}

bool opens(const std::string& path) {
    std::string extension;
    if (!kiv::path_extension(path, extension) || extension.empty()) return false;
    for (char& c : extension) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (extension.front() != '.') extension.insert(extension.begin(), '.');
    // Only a Photoshop document asks the media platform: asking loads FFmpeg, a third of a second
    // on the window's thread, and the first notice of a photo a key rewrote came here.
    if (extension != ".PSD") return extension_list_without_media().find(extension + ";") != std::string::npos;
    return extension_list().find(extension + ";") != std::string::npos;
}

bool takes(const kiv::stack_desc& s, const std::string& path) {
    if (s.kind != kiv::kind_folder || s.path.empty()) return false;
    const std::string folder = kiv::normalize_path(s.path);
    return s.recursive ? inside(path, folder) : parent_folder(path) == folder;
}

// A stack lists what a listing of its folder finds: no hidden file, nothing in a hidden folder
// below it. An editor saves through a hidden temporary that it then renames over the photo.
bool lists(const kiv::stack_desc& s, const std::string& path) {
    if (!takes(s, path)) return false;
    const std::string folder = kiv::normalize_path(s.path);
    for (std::size_t at = path.find('/', folder.size()); at != std::string::npos; at = path.find('/', at + 1))
        if (at + 1 < path.size() && path[at + 1] == '.') return false;
    return true;
}

bool regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

kiv::open_option option_of(const std::string& path) {
    kiv::open_option d;
    d.url = kiv::path_to_url(path);
    return d;
}

// A photo below a mount root seen during the run that is not mounted now, or in a volume folder
// of the desktop's own mount places that is not there, is on a volume that is away.
bool absent_volume(const std::string& path, const std::vector<std::string>& mounted,
                   const std::vector<std::string>& known_roots) {
    for (const std::string& r : known_roots) {
        const std::string root = kiv::normalize_path(r);
        if (root == "/" || !inside(path, root)) continue;
        if (std::find(mounted.begin(), mounted.end(), root) == mounted.end()) return true;
    }
    for (const char* base : {"/media/", "/run/media/"}) {
        const std::string b = base;
        if (path.rfind(b, 0) != 0) continue;
        // /media/<user>/<volume>/... or /run/media/<user>/<volume>/...
        std::size_t at = path.find('/', b.size());
        if (at == std::string::npos) return false;
        at = path.find('/', at + 1);
        if (at == std::string::npos) return false;
        std::error_code ec;
        return !std::filesystem::is_directory(path.substr(0, at), ec);
    }
    return false;
}

}  // namespace

void application::connect_folder_notices(bool on) {
    using self = application;
    if (on == notices_hooked_) return;
    auto created = kiv::delegate_funct_p1<self, std::string>(this, &self::on_item_created);
    auto deleted = kiv::delegate_funct_p1<self, std::string>(this, &self::on_item_deleted);
    auto changed = kiv::delegate_funct_p1<self, std::string>(this, &self::on_folder_changed);
    if (on) {
        if (!notices_) notices_ = std::make_unique<kiv::shell_notices>();
        kiv::item_created.connect(created);
        kiv::item_deleted.connect(deleted);
        kiv::folder_changed.connect(changed);
        listened_mounts_ = mounts ? mounts : kiv::current_mount_source();
        if (listened_mounts_) {
            for (const kiv::mount_info& m : listened_mounts_->mounts()) known_mount_roots_.push_back(m.root);
            mount_listener_ = listened_mounts_->add_listener(
                [this](const kiv::mount_info& m) { known_mount_roots_.push_back(m.root); }, {});
        }
    } else {
        kiv::item_created.disconnect(created);
        kiv::item_deleted.disconnect(deleted);
        kiv::folder_changed.disconnect(changed);
        if (listened_mounts_ && mount_listener_) listened_mounts_->remove_listener(mount_listener_);
        listened_mounts_ = nullptr;
        mount_listener_ = 0;
        if (flush_source_) g_source_remove(flush_source_);
        flush_source_ = 0;
        stop_folder_scans();
        if (notices_) notices_->unregister();
        watched_folders_.clear();
    }
    notices_hooked_ = on;
}

bool application::on_absent_volume(const std::string& path) {
    kiv::mount_source* source = mounts ? mounts : kiv::current_mount_source();
    std::vector<std::string> mounted;
    if (source)
        for (const kiv::mount_info& m : source->mounts()) mounted.push_back(kiv::normalize_path(m.root));
    return absent_volume(path, mounted, known_mount_roots_);
}

void application::on_item_created(std::string& path) {
    if (!opens(path)) return;
    pending_notices_.created.push_back(path);
    flush_folder_notices_later();
}

void application::on_item_deleted(std::string& path) {
    if (!opens(path)) return;
    pending_notices_.deleted.push_back(path);
    flush_folder_notices_later();
}

void application::on_folder_changed(std::string& folder) {
    pending_notices_.changed.push_back(folder);
    flush_folder_notices_later();
}

void application::on_stack_added() {
    // A catalog opens stack by stack: the monitors follow once, after the last one.
    follow_folder_stacks();
}

void application::follow_folder_stacks() {
    watches_dirty_ = true;
    flush_folder_notices_later();
}

void application::flush_folder_notices_later() {
    if (flush_source_ || shut_down_) return;
    flush_source_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* app = static_cast<application*>(self);
            app->flush_source_ = 0;
            app->flush_folder_notices();
            return G_SOURCE_REMOVE;
        },
        this);
}

// A scan of the notices gathered in one main-loop turn: what the stacks and the mounts were when
// it began, taken on the interface thread, and what the disk said, found on the scanner's thread.
struct application::folder_scan {
    // What the scan knows of a stack.
    struct stack_view {
        kiv::stack_desc* stack = nullptr;
        std::string id;  // with the address: the same stack, not another one made there since
        std::uint8_t kind = kiv::kind_folder;
        std::string folder;  // a folder stack's, normalised
        bool recursive = false;
        // Albums and the reject stack, when folders changed: their photos' files, looked for.
        std::vector<std::string> photos;
    };
    folder_notices notices;
    bool watches = false;
    std::vector<stack_view> stacks;
    // Notified paths that a stack holds: written anew, their marks are read again.
    std::set<std::string> held;
    std::vector<std::string> mounted, mount_roots;

    // Found on the scanner's thread.
    std::vector<std::string> created;    // created, and there now
    std::vector<std::string> deleted;    // deleted, and not there now
    std::vector<std::string> rewritten;  // written anew under their names
    std::vector<std::string> folders;    // folders to list again
    std::map<std::string, std::vector<std::string>> listed;  // each listed folder's photos
    // Each listed folder's files that the listing leaves out for their kind (a named pipe, a
    // socket, a device) and that the watch may have added: they are there, so they stay.
    std::map<std::string, std::set<std::string>> unlisted;
    std::vector<std::vector<std::string>> vanished;           // per stack: its photos whose files went
    std::map<std::string, kiv::file_marks> marks;             // of the held files written anew
    bool watch_list = false;                                  // `wanted` was found
    std::vector<std::string> wanted;                          // the folders to watch

    bool empty() const {
        return notices.created.empty() && notices.deleted.empty() && notices.changed.empty() && !watches;
    }
    void run();
};

// The one thread that scans, a scan at a time, and hands each scan back to the interface thread.
struct application::folder_scanner {
    class news;
    std::mutex lock;
    std::condition_variable wake;
    std::unique_ptr<folder_scan> job;
    bool stop = false;
    std::thread thread;
    // Interface thread only: null once the notices are no longer followed, and the scan that
    // arrives then is dropped.
    application* owner = nullptr;

    void run(const std::shared_ptr<folder_scanner>& self);
};

class application::folder_scanner::news final : public kiv::envelope {
public:
    news(std::shared_ptr<folder_scanner> scanner, std::unique_ptr<folder_scan> scan)
        : scanner_(std::move(scanner)), scan_(std::move(scan)) {
        delivered.add(kiv::funct<news>(this, &news::arrived));
    }
    void arrived() {
        if (application* a = scanner_->owner) a->folder_scan_ended(*scan_);
    }

private:
    std::shared_ptr<folder_scanner> scanner_;
    std::unique_ptr<folder_scan> scan_;
};

namespace {

// Each folder stack's folder and, for a recursive one, every folder below it.
std::vector<std::string> folders_to_watch(const std::vector<std::pair<std::string, bool>>& stacks) {
    std::vector<std::string> wanted;
    for (const auto& [folder, recursive] : stacks) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        if (std::find(wanted.begin(), wanted.end(), folder) == wanted.end()) wanted.push_back(folder);
        if (!recursive) continue;
        kiv::string_list below;
        kiv::list_folders(folder, true, below);
        for (const std::string& b : below)
            if (std::find(wanted.begin(), wanted.end(), b) == wanted.end()) wanted.push_back(b);
    }
    return wanted;
}

void note_once(std::vector<std::string>& list, const std::string& p) {
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// The files in `folder` that a stack may hold but a listing leaves out for their kind: anything
// with a photo's name, not hidden, that is neither a regular file nor a folder, nor a link to
// either (a link to nothing is not there). The watch adds whatever arrives, whatever its kind;
// the folder's next listing must not take such a file out again while it is still there.
std::set<std::string> unlisted_files(const std::string& folder) {
    std::set<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The kind the folder's entry gives: no look at the file itself for a photo.
        std::error_code kind_error;
        const std::filesystem::file_type kind = it->symlink_status(kind_error).type();
        if (kind_error || kind == std::filesystem::file_type::regular ||
            kind == std::filesystem::file_type::directory)
            continue;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const std::string path = it->path().string();
        if (!opens(path) || !kiv::file_exists(path) || regular_file(path)) continue;
        found.insert(path);
    }
    return found;
}

}  // namespace

void application::folder_scan::run() {
    // A photo's file written anew under its name stays the stack's one entry, its pictures read
    // again; it is reported created (moved in over it), deleted and created, renamed over (with
    // its new name) or written in place (with its own path).
    // A file that is gone again by now (a temporary) is not added: what is on disk decides.
    for (const std::string& p : notices.created) {
        if (!kiv::file_exists(p)) continue;
        note_once(rewritten, p);
        note_once(created, p);
    }
    // A file written again in its place (a second download of the same card replacing its
    // copy) is reported deleted and then created: what is on disk now decides, or every stack
    // holding it, albums included, would drop a photo whose file is there.
    for (const std::string& p : notices.deleted) {
        if (kiv::file_exists(p))
            note_once(rewritten, p);
        else
            note_once(deleted, p);
    }
    for (std::string f : notices.changed) {
        std::error_code ec;
        // A rename is reported with the item's new path, a file written in place with its own.
        if (!std::filesystem::is_directory(f, ec) && std::filesystem::exists(f, ec)) {
            if (regular_file(f)) note_once(rewritten, kiv::normalize_path(f));
            f = parent_folder(f);
        }
        f = kiv::normalize_path(f);
        if (!f.empty()) note_once(folders, f);
    }

    vanished.resize(stacks.size());
    if (!folders.empty()) {
        kiv::string_list extensions;
        kiv::list_supported_extensions(extensions);
        for (const std::string& f : folders)
            for (const stack_view& s : stacks) {
                if (s.kind != kiv::kind_folder || s.folder.empty()) continue;
                if (f != s.folder && !(s.recursive && inside(f, s.folder))) continue;
                kiv::string_list found;
                kiv::list_files(f, false, extensions, found);
                listed[f] = std::move(found);
                unlisted[f] = unlisted_files(f);
                break;
            }
        // Albums and the reject stack: their photos whose files have gone.
        for (std::size_t i = 0; i < stacks.size(); ++i)
            for (const std::string& p : stacks[i].photos)
                if (!kiv::file_exists(p) && !absent_volume(p, mounted, mount_roots)) vanished[i].push_back(p);
    }

    for (const std::string& p : rewritten)
        if (held.count(p)) marks[p] = kiv::read_file_marks(p);

    if (watches || !notices.created.empty() || !notices.deleted.empty() || !notices.changed.empty()) {
        std::vector<std::pair<std::string, bool>> watched;
        for (const stack_view& s : stacks)
            if (s.kind == kiv::kind_folder && !s.folder.empty()) watched.emplace_back(s.folder, s.recursive);
        wanted = folders_to_watch(watched);
        watch_list = true;
    }
}

void application::folder_scanner::run(const std::shared_ptr<folder_scanner>& self) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return stop || job; });
        if (stop) return;
        std::unique_ptr<folder_scan> scan = std::move(job);
        hold.unlock();
        scan->run();
        // Nothing takes it once the quit has begun: it goes here.
        kiv::hand_over(new news(self, std::move(scan)));
        hold.lock();
    }
}

void application::flush_folder_notices() {
    if (flush_source_) g_source_remove(flush_source_);
    flush_source_ = 0;
    if (shut_down_ || !built_) {
        pending_notices_ = {};
        watches_dirty_ = false;
        return;
    }
    // One scan at a time, so that a later notice's answer never lands before an earlier one's;
    // what is gathered meanwhile waits for its end.
    if (scan_running_) return;
    auto scan = std::make_unique<folder_scan>();
    std::swap(scan->notices, pending_notices_);
    scan->watches = std::exchange(watches_dirty_, false);
    if (scan->empty()) return;

    const bool folders_changed = !scan->notices.changed.empty();
    for (kiv::stack_desc* s : catalog.stacks) {
        folder_scan::stack_view v;
        v.stack = s;
        v.id = s->id;
        v.kind = s->kind;
        if (s->kind == kiv::kind_folder && !s->path.empty()) v.folder = kiv::normalize_path(s->path);
        v.recursive = s->recursive;
        if (folders_changed && s->kind != kiv::kind_folder && s->kind != kiv::kind_search_results &&
            s->kind != kiv::kind_smart)
            for (const kiv::stack_item_desc* e : s->photos) v.photos.push_back(e->local_path());
        scan->stacks.push_back(std::move(v));
    }
    auto hold_check = [&](const std::string& p) {
        if (scan->held.count(p)) return;
        for (const kiv::stack_desc* s : catalog.stacks)
            if (s->contains_path(p)) {
                scan->held.insert(p);
                return;
            }
    };
    for (const std::string& p : scan->notices.created) hold_check(p);
    for (const std::string& p : scan->notices.deleted) hold_check(p);
    for (const std::string& f : scan->notices.changed) hold_check(kiv::normalize_path(f));
    // Only a photo of an album or of the reject stack is ever asked whether its volume is away.
    const bool looked_for = std::any_of(scan->stacks.begin(), scan->stacks.end(),
                                        [](const folder_scan::stack_view& v) { return !v.photos.empty(); });
    if (kiv::mount_source* source = mounts ? mounts : kiv::current_mount_source(); source && looked_for)
        for (const kiv::mount_info& m : source->mounts()) scan->mounted.push_back(kiv::normalize_path(m.root));
    scan->mount_roots = known_mount_roots_;
    start_folder_scan(std::move(scan));
}

void application::start_folder_scan(std::unique_ptr<folder_scan> scan) {
    if (!kiv::current_hand_off()) {
        // Nothing would bring the answer back: scanned here, as a plain call.
        scan->run();
        folder_scan_ended(*scan);
        return;
    }
    if (!scanner_) {
        scanner_ = std::make_shared<folder_scanner>();
        scanner_->owner = this;
        scanner_->thread = std::thread([s = scanner_] { s->run(s); });
    }
    scan_running_ = true;
    {
        std::lock_guard<std::mutex> hold(scanner_->lock);
        scanner_->job = std::move(scan);
    }
    scanner_->wake.notify_one();
}

void application::stop_folder_scans() {
    if (!scanner_) return;
    scanner_->owner = nullptr;
    {
        std::lock_guard<std::mutex> hold(scanner_->lock);
        scanner_->stop = true;
        scanner_->job.reset();
    }
    scanner_->wake.notify_all();
    // Joined at the end: a scan of a slow disk under way keeps no window waiting.
    stopped_scanners_.push_back(std::move(scanner_));
    scan_running_ = false;
}

void application::end_folder_scans() {
    stop_folder_scans();
    for (const std::shared_ptr<folder_scanner>& s : stopped_scanners_)
        if (s->thread.joinable()) s->thread.join();
    stopped_scanners_.clear();
}

bool application::folder_notices_settled() const {
    return !scan_running_ && !flush_source_ && pending_notices_.created.empty() &&
           pending_notices_.deleted.empty() && pending_notices_.changed.empty() && !watches_dirty_;
}

void application::folder_scan_ended(folder_scan& scan) {
    scan_running_ = false;
    if (shut_down_ || !built_) return;
    // What was gathered during the scan is scanned next.
    const bool more = !pending_notices_.created.empty() || !pending_notices_.deleted.empty() ||
                      !pending_notices_.changed.empty() || watches_dirty_;
    if (more) flush_folder_notices_later();

    // A folder notified again since the scan began is listed again by the next scan: a listing
    // made before the program's own move into it or out of it would undo what it shows now.
    std::set<std::string> listed_next;
    for (const std::string& f : pending_notices_.changed) {
        const std::string n = kiv::normalize_path(f);
        listed_next.insert(n);
        listed_next.insert(parent_folder(n));
    }
    // A stack gone since the scan began takes nothing; one made since has nothing listed for it.
    auto alive = [this](const folder_scan::stack_view& v) {
        return std::find(catalog.stacks.begin(), catalog.stacks.end(), v.stack) != catalog.stacks.end() &&
               v.stack->id == v.id;
    };

    struct change {
        kiv::stack_desc* stack;
        // `replaced`: photos of the stack whose files were written anew under their names.
        std::vector<std::string> added, gone, replaced;
        bool relisted = false;
    };
    std::vector<change> changes;
    auto change_of = [&changes](kiv::stack_desc* s) -> change& {
        for (change& c : changes)
            if (c.stack == s) return c;
        changes.push_back({s, {}, {}, {}, false});
        return changes.back();
    };
    kiv::stack_desc& rejects = catalog.reject_stack;

    for (const std::string& p : scan.created)
        for (kiv::stack_desc* s : catalog.stacks)
            if (lists(*s, p) && !s->contains_path(p) && !rejects.contains_path(p)) note_once(change_of(s).added, p);
    for (const std::string& p : scan.deleted)
        for (kiv::stack_desc* s : catalog.stacks)
            if (takes(*s, p) && s->contains_path(p)) note_once(change_of(s).gone, p);

    for (const std::string& f : scan.folders) {
        const auto listing = scan.listed.find(f);
        if (listing == scan.listed.end() || listed_next.count(f)) continue;
        std::set<std::string> on_disk(listing->second.begin(), listing->second.end());
        if (const auto odd = scan.unlisted.find(f); odd != scan.unlisted.end())
            on_disk.insert(odd->second.begin(), odd->second.end());
        for (const folder_scan::stack_view& v : scan.stacks) {
            if (v.kind != kiv::kind_folder || v.folder.empty() || !alive(v)) continue;
            if (f != v.folder && !(v.recursive && inside(f, v.folder))) continue;
            kiv::stack_desc* s = v.stack;
            change& c = change_of(s);
            c.relisted = true;
            for (const std::string& p : listing->second)
                if (!s->contains_path(p) && !rejects.contains_path(p)) note_once(c.added, p);
            for (const kiv::stack_item_desc* e : s->photos) {
                const std::string p = e->local_path();
                if (parent_folder(p) == f && !on_disk.count(p)) note_once(c.gone, p);
            }
        }
    }
    for (std::size_t i = 0; i < scan.stacks.size() && i < scan.vanished.size(); ++i) {
        if (scan.vanished[i].empty() || !alive(scan.stacks[i])) continue;
        kiv::stack_desc* s = scan.stacks[i].stack;
        change& c = change_of(s);
        for (const std::string& p : scan.vanished[i])
            if (s->contains_path(p)) note_once(c.gone, p);
    }

    for (const std::string& p : scan.rewritten)
        for (kiv::stack_desc* s : catalog.stacks) {
            if (!s->contains_path(p)) continue;
            change& c = change_of(s);
            if (std::find(c.added.begin(), c.added.end(), p) == c.added.end()) note_once(c.replaced, p);
        }

    std::vector<std::string> to_index, to_unindex;
    for (change& c : changes) {
        kiv::stack_desc* s = c.stack;
        const bool current = s == catalog.current_stack;
        if (!c.added.empty()) {
            kiv::open_option_list list;
            for (const std::string& p : c.added) list.push_back(option_of(p));
            kiv::stack_photo_list made;
            s->add_photos(list, true, &made);
            if (current) {
                filmstrip_wnd.photos_added(list);
                main_view.grid.photos_added(list);
                main_view.flow.photos_added(list);
                // A file that arrives alone becomes the selection, as the user would expect to
                // find the photo they just copied.
                if (!made.empty()) {
                    made.back()->selected = true;
                    s->selection_written();
                    s->select_only(made.back());
                    s->current = made.back();
                }
                main_view.flow.show_selected_photo();
                main_view.compare.refresh_items();
            }
            to_index.insert(to_index.end(), c.added.begin(), c.added.end());
        }
        if (!c.gone.empty()) {
            kiv::open_option_list list;
            for (const std::string& p : c.gone) list.push_back(option_of(p));
            if (current) {
                kiv::stack_desc* stack = s;
                on_stack_photos_removed(stack, list);
            }
            // The stack fires its own removal; the views drop their items then.
            s->remove_photos(list, true);
            to_unindex.insert(to_unindex.end(), c.gone.begin(), c.gone.end());
        }
        if (!c.replaced.empty()) {
            std::vector<kiv::stack_item_desc*> entries;
            std::vector<std::string> unread;
            kiv::open_option_list files;
            for (kiv::stack_item_desc* e : s->photos) {
                const std::string p = e->local_path();
                if (std::find(c.replaced.begin(), c.replaced.end(), p) == c.replaced.end()) continue;
                // What is known of the old file goes: its picture's size (the orientation
                // turns it), whether it is writable, and its marks, read again from the new
                // file, which may hold others than those just written into the old one.
                e->width = e->height = 0;
                e->read_only = -1;
                const auto read = scan.marks.find(p);
                if (read != scan.marks.end()) {
                    kiv::set_file_mark(*e, true, read->second.label);
                    kiv::set_file_mark(*e, false, read->second.rating);
                } else {
                    note_once(unread, p);
                }
                entries.push_back(e);
                files.push_back(e->file);
            }
            if (current && !entries.empty()) {
                reload_replaced_photos(entries, files);
                s->ratings_changed.fire();
                s->labels_changed.fire();
            }
            for (const kiv::stack_item_desc* e : entries) {
                const std::string p = e->local_path();
                const bool not_read = std::find(unread.begin(), unread.end(), p) != unread.end();
                if (not_read || writes.writes_photo(p)) read_marks_after_writes(p);
            }
        }
        if (current) main_view.update_status_text();
        if (kiv::stack_item* item = left_wnd.item_of(s)) {
            item->update_look();
            item->redraw();
            item->present();
        }
    }
    if (!to_index.empty()) start_background_index(to_index, false, false);
    if (!to_unindex.empty()) start_background_index(to_unindex, true, false);
    if ((!changes.empty() || scan.watches) && scan.watch_list) apply_folder_watches(scan.wanted);
    if (!changes.empty()) menu_states_changed();
}

void application::read_marks_after_writes(const std::string& path) {
    // A write of the photo's marks that landed before the other program's file did ends after
    // this notice, and would show its mark as the file's: the marks are read again in the
    // photo's turn, once every write asked before has ended, off this thread.
    auto read = std::make_shared<kiv::file_marks>();
    writes.post({path}, [this, path, read] {
        return kiv::write_job{[path, read] { *read = kiv::read_file_marks(path); },
                              [this, path, read] {
                                  if (shut_down_) return;
                                  for (kiv::stack_desc* s : catalog.stacks) {
                                      kiv::stack_item_desc* e = s->find_photo(option_of(path));
                                      if (!e) continue;
                                      // A mark asked since stays shown until its own write ends.
                                      kiv::set_file_mark(*e, false, read->rating);
                                      kiv::set_file_mark(*e, true, read->label);
                                      if (s == catalog.current_stack) {
                                          s->ratings_changed.fire();
                                          s->labels_changed.fire();
                                      }
                                  }
                              }};
    });
}

void application::reload_replaced_photos(const std::vector<kiv::stack_item_desc*>& photos,
                                         const kiv::open_option_list& files) {
    // The views ask for the pictures again where their items stand; the selection, the scroll
    // and the marks shown are the entries' and stay.
    with_scroll_lock([&] {
        for (kiv::photo_reloader* v : view_links.reloaders) v->reload_images(files);
    });
    auto replaced = [&](const kiv::stack_item_desc* e) {
        return e && std::find(photos.begin(), photos.end(), e) != photos.end();
    };
    if (replaced(shown_photo_)) show_current_metadata_again();
    // A loupe magnifying the old picture waits for the pointer to ask for the new one.
    for (kiv::loupe* l : {&primary_loupe, &secondary_loupe})
        if (replaced(l->current_photo)) set_loupe_idle(l);
}

void application::update_folder_watches() {
    if (!notices_ || shut_down_) return;
    std::vector<std::pair<std::string, bool>> stacks;
    for (const kiv::stack_desc* s : catalog.stacks)
        if (s->kind == kiv::kind_folder && !s->path.empty())
            stacks.emplace_back(kiv::normalize_path(s->path), s->recursive);
    apply_folder_watches(folders_to_watch(stacks));
}

void application::apply_folder_watches(std::vector<std::string> wanted) {
    if (!notices_ || shut_down_) return;
    // Found by a scan that began before the catalog's stacks last changed: only the folders that
    // a folder stack shows now.
    wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                [this](const std::string& f) {
                                    for (const kiv::stack_desc* s : catalog.stacks) {
                                        if (s->kind != kiv::kind_folder || s->path.empty()) continue;
                                        const std::string folder = kiv::normalize_path(s->path);
                                        if (f == folder || (s->recursive && inside(f, folder))) return false;
                                    }
                                    return true;
                                }),
                 wanted.end());
    for (const std::string& f : watched_folders_)
        if (std::find(wanted.begin(), wanted.end(), f) == wanted.end()) notices_->unwatch_folder(f);
    std::vector<std::string> now;
    for (const std::string& f : wanted) {
        if (std::find(watched_folders_.begin(), watched_folders_.end(), f) != watched_folders_.end()) {
            now.push_back(f);
            continue;
        }
        bool watched = false;
        if (watch_folder) {
            watched = watch_folder(f);
        } else {
            const int before = notices_->watched_count();
            notices_->watch_folder(f);
            watched = notices_->watched_count() > before;
        }
        if (watched) {
            now.push_back(f);
        } else if (std::find(unwatched_folders.begin(), unwatched_folders.end(), f) == unwatched_folders.end()) {
            // Said once per folder: the stack is loaded all the same, and Synchronize Stack
            // brings it up to date.
            unwatched_folders.push_back(f);
            std::fprintf(stderr,
                         "TAMOR: changes made by other programs in %s are not followed (the folder cannot be "
                         "watched); use Synchronize Stack to bring its stack up to date.\n",
                         f.c_str());
        }
    }
    watched_folders_ = std::move(now);
}

}  // namespace kivapp
