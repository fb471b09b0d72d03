// Outside changes in the folders that folder stacks show.
//
// GFileMonitor watches each folder a folder stack shows (a recursive stack's sub-folders too).
// Its notices are gathered and handled together once per main-loop turn: a thousand files
// copied at once make one index request, not a thousand. The program's own file operations are
// filtered out by path in the shell layer for a moment after they happen.
//
// Matching is by whole path components: a recursive stack of "Trip" takes "Trip/day 1/a.jpg" but
// never "Trip old/a.jpg". A photo whose file lies below a mount root that is not mounted now is
// away, not gone: albums and the reject stack keep it.
#include "app/application.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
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
    for (const std::string& r : known_mount_roots_) {
        const std::string root = kiv::normalize_path(r);
        if (root == "/" || !inside(path, root)) continue;
        if (std::find(mounted.begin(), mounted.end(), root) == mounted.end()) return true;
    }
    // The desktop's own mount places: a volume folder that is not there is a volume away.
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

void application::flush_folder_notices() {
    if (flush_source_) g_source_remove(flush_source_);
    flush_source_ = 0;
    folder_notices notices;
    std::swap(notices, pending_notices_);
    const bool watches = watches_dirty_;
    watches_dirty_ = false;
    if (shut_down_ || !built_) return;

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
    auto note = [](std::vector<std::string>& list, const std::string& p) {
        if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    };
    kiv::stack_desc& rejects = catalog.reject_stack;

    // A photo's file written anew under its name stays the stack's one entry, its pictures read
    // again; it is reported created (moved in over it), deleted and created, renamed over (with
    // its new name) or written in place (with its own path).
    std::vector<std::string> rewritten;
    // A file that is gone again by now (a temporary) is not added: what is on disk decides.
    for (const std::string& p : notices.created) {
        if (!kiv::file_exists(p)) continue;
        note(rewritten, p);
        for (kiv::stack_desc* s : catalog.stacks)
            if (lists(*s, p) && !s->contains_path(p) && !rejects.contains_path(p)) note(change_of(s).added, p);
    }
    // A file written again in its place (a second download of the same card replacing its
    // copy) is reported deleted and then created: what is on disk now decides, or every stack
    // holding it, albums included, would drop a photo whose file is there.
    for (const std::string& p : notices.deleted) {
        if (kiv::file_exists(p)) {
            note(rewritten, p);
            continue;
        }
        for (kiv::stack_desc* s : catalog.stacks)
            if (takes(*s, p) && s->contains_path(p)) note(change_of(s).gone, p);
    }

    std::vector<std::string> folders;
    for (std::string f : notices.changed) {
        std::error_code ec;
        // A rename is reported with the item's new path, a file written in place with its own.
        if (!std::filesystem::is_directory(f, ec) && std::filesystem::exists(f, ec)) {
            if (regular_file(f)) note(rewritten, kiv::normalize_path(f));
            f = parent_folder(f);
        }
        f = kiv::normalize_path(f);
        if (!f.empty()) note(folders, f);
    }
    for (const std::string& f : folders) {
        for (kiv::stack_desc* s : catalog.stacks) {
            if (s->kind == kiv::kind_search_results || s->kind == kiv::kind_smart) continue;
            if (s->kind == kiv::kind_folder) {
                const std::string folder = kiv::normalize_path(s->path);
                if (s->path.empty() || (f != folder && !(s->recursive && inside(f, folder)))) continue;
                kiv::string_list extensions, listed;
                kiv::list_supported_extensions(extensions);
                kiv::list_files(f, false, extensions, listed);
                change& c = change_of(s);
                c.relisted = true;
                const std::set<std::string> on_disk(listed.begin(), listed.end());
                for (const std::string& p : listed)
                    if (!s->contains_path(p) && !rejects.contains_path(p)) note(c.added, p);
                for (const kiv::stack_item_desc* e : s->photos) {
                    const std::string p = e->local_path();
                    if (parent_folder(p) == f && !on_disk.count(p)) note(c.gone, p);
                }
                continue;
            }
            // Albums and the reject stack: their photos whose files have gone.
            std::vector<std::string> gone;
            for (const kiv::stack_item_desc* e : s->photos) {
                const std::string p = e->local_path();
                if (!kiv::file_exists(p) && !on_absent_volume(p)) gone.push_back(p);
            }
            if (!gone.empty()) {
                change& c = change_of(s);
                for (const std::string& p : gone) note(c.gone, p);
            }
        }
    }

    for (const std::string& p : rewritten)
        for (kiv::stack_desc* s : catalog.stacks) {
            if (!s->contains_path(p)) continue;
            change& c = change_of(s);
            if (std::find(c.added.begin(), c.added.end(), p) == c.added.end()) note(c.replaced, p);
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
            kiv::open_option_list files;
            for (kiv::stack_item_desc* e : s->photos)
                if (std::find(c.replaced.begin(), c.replaced.end(), e->local_path()) != c.replaced.end()) {
                    // What is known of the old file goes: its picture's size (the orientation
                    // turns it), whether it is writable, and its marks, read again from the new
                    // file, which may hold others than those just written into the old one.
                    e->width = e->height = 0;
                    e->read_only = -1;
                    e->read_rating_and_label();
                    entries.push_back(e);
                    files.push_back(e->file);
                }
            if (current && !entries.empty()) {
                reload_replaced_photos(entries, files);
                s->ratings_changed.fire();
                s->labels_changed.fire();
            }
            for (const kiv::stack_item_desc* e : entries)
                if (writes.writes_photo(e->local_path())) read_marks_after_writes(e->local_path());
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
    if (!changes.empty() || watches) update_folder_watches();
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
    std::vector<std::string> wanted;
    for (const kiv::stack_desc* s : catalog.stacks) {
        if (s->kind != kiv::kind_folder || s->path.empty()) continue;
        const std::string folder = kiv::normalize_path(s->path);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        if (std::find(wanted.begin(), wanted.end(), folder) == wanted.end()) wanted.push_back(folder);
        if (!s->recursive) continue;
        kiv::string_list below;
        kiv::list_folders(folder, true, below);
        for (const std::string& b : below)
            if (std::find(wanted.begin(), wanted.end(), b) == wanted.end()) wanted.push_back(b);
    }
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
