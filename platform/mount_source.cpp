/*
 * Keeps the mounted volumes behind one interface, tells listeners when a mount comes or goes, and
 * ejects on request. One source is installed process-wide, and `list_drives` then reads its roots
 * through a callback. GIO signals pass through the static handlers of `state` to the two announce
 * functions, which call the listeners in id order; the fake reaches the same functions from its
 * own list changes. An eject in either source allocates a small record that carries the handler to
 * a later main-loop callback. A source must be uninstalled while its members still exist, so the
 * derived destructors do that first.
 */
#include "platform/mount_source.h"

#include <dirent.h>
#include <gio/gio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace kiv {

// ---- The source and its listeners ---------------------------------------------------------------

mount_source::~mount_source() {
    // Covers a derived class that did not uninstall itself. The comparison leaves another
    // installed source alone.
    if (current_mount_source() == this) set_mount_source(nullptr);
}

// Either handler may be empty; the announcements skip it. Ids count up from 1 and are not reused,
// so a second removal with an old id cannot hit a newer listener.
int mount_source::add_listener(mount_handler added, mount_handler removed) {
    const int id = next_id_++;
    listeners_[id] = listener{std::move(added), std::move(removed)};
    return id;
}

void mount_source::remove_listener(int id) { listeners_.erase(id); }

// Compares the root as an exact string, so "/media/card/" does not find "/media/card". `out` is
// left untouched when nothing matches.
bool mount_source::find(const std::string& root, mount_info& out) const {
    for (const mount_info& m : mounts())
        if (m.root == root) {
            out = m;
            return true;
        }
    return false;
}

void mount_source::announce_added(const mount_info& m) {
    // A listener may remove itself or others while it runs: walk a copy of the ids.
    std::vector<int> ids;
    for (const auto& [id, l] : listeners_) ids.push_back(id);
    // Each id is looked up again, since an earlier handler may have erased it. A listener added
    // during the walk is not in the copy and first hears of the next mount.
    for (int id : ids) {
        auto it = listeners_.find(id);
        if (it != listeners_.end() && it->second.added) {
            // The handler is copied because it may remove its own listener, which would destroy
            // the stored function while it is still running.
            mount_handler h = it->second.added;
            h(m);
        }
    }
}

// Follows the same rules as `announce_added`. The mount has to stay valid through the whole walk,
// so callers pass one that does not live in a list they have already erased from.
void mount_source::announce_removed(const mount_info& m) {
    std::vector<int> ids;
    for (const auto& [id, l] : listeners_) ids.push_back(id);
    for (int id : ids) {
        auto it = listeners_.find(id);
        if (it != listeners_.end() && it->second.removed) {
            mount_handler h = it->second.removed;
            h(m);
        }
    }
}

namespace {
// Not owned; the destructors clear it when it points at the source being destroyed.
mount_source* installed = nullptr;
}

void set_mount_source(mount_source* source) {
    installed = source;
    if (!source) {
        set_mount_lister({});
        return;
    }
    // The lister captures the bare pointer and calls the virtual `mounts` at every listing, so a
    // source left installed past its lifetime would be used after its end.
    set_mount_lister([source](string_list& roots) {
        for (const mount_info& m : source->mounts()) roots.push_back(m.root);
    });
}

mount_source* current_mount_source() { return installed; }

std::string card_folder_of(const mount_info& m) {
    DIR* d = ::opendir(m.root.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        // The scan goes on after a match that is not a directory: on a case-sensitive file system
        // a plain file "DCIM" can lie beside a folder "dcim".
        if (::strcasecmp(e->d_name, "DCIM") != 0) continue;
        // The root "/" is a special case so that the result is "/DCIM" and not "//DCIM". The name
        // keeps the spelling found on the disk.
        std::string path = m.root == "/" ? "/" + std::string(e->d_name) : m.root + "/" + e->d_name;
        struct stat st;
        // `stat` follows symbolic links, so a link to a directory counts as a folder.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            found = path;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// ---- GIO ------------------------------------------------------------------------------------------

namespace {

// Fills `out` only for a mount with a local path that is not shadowed. On false `out` is unchanged
// and the caller skips the mount.
bool describe(GMount* mount, mount_info& out) {
    if (g_mount_is_shadowed(mount)) return false;
    GFile* root = g_mount_get_root(mount);
    char* path = root ? g_file_get_path(root) : nullptr;
    if (root) g_object_unref(root);
    if (!path) return false;  // not a local file system (an MTP phone, a network share)
    out.root = path;
    g_free(path);
    char* name = g_mount_get_name(mount);
    out.name = name ? name : "";
    g_free(name);
    out.can_eject = g_mount_can_eject(mount);
    out.can_unmount = g_mount_can_unmount(mount);
    return true;
}

// Travels through GIO as the callback's user data. Whichever callback answers, `eject_finished` or
// the idle one, takes ownership and frees it.
struct eject_call {
    eject_handler done;
    bool ejecting = false;
};

void eject_finished(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<eject_call> call(static_cast<eject_call*>(data));
    GError* error = nullptr;
    // The finish function must belong to the call that was started, which is why `ejecting` is
    // recorded before the start.
    const gboolean ok = call->ejecting
                            ? g_mount_eject_with_operation_finish(G_MOUNT(object), result, &error)
                            : g_mount_unmount_with_operation_finish(G_MOUNT(object), result, &error);
    if (ok) {
        call->done(call->ejecting ? eject_outcome::ejected : eject_outcome::unmounted, "");
        return;
    }
    const bool busy = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BUSY);
    // The message is copied before the error that owns it is freed.
    const std::string why = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    call->done(busy ? eject_outcome::busy : eject_outcome::failed, why);
}

}  // namespace

struct gio_mount_source::state {
    gio_mount_source* owner = nullptr;
    GVolumeMonitor* monitor = nullptr;
    gulong added_id = 0, removed_id = 0;

    static void on_added(GVolumeMonitor*, GMount* mount, gpointer self) {
        mount_info m;
        // A mount that `describe` refuses, such as one without a local path, is not announced.
        if (describe(mount, m)) static_cast<state*>(self)->owner->announce_added(m);
    }
    static void on_removed(GVolumeMonitor*, GMount* mount, gpointer self) {
        // A removed mount may no longer say whether it could eject; its root is what counts.
        mount_info m;
        // `describe` is not used here, so the going of a shadowed mount is announced as well, and
        // both `can_` flags stay false.
        GFile* root = g_mount_get_root(mount);
        char* path = root ? g_file_get_path(root) : nullptr;
        if (root) g_object_unref(root);
        if (!path) return;
        m.root = path;
        g_free(path);
        char* name = g_mount_get_name(mount);
        m.name = name ? name : "";
        g_free(name);
        static_cast<state*>(self)->owner->announce_removed(m);
    }
};

gio_mount_source::gio_mount_source() : state_(new state) {
    state_->owner = this;
    state_->monitor = g_volume_monitor_get();
    if (state_->monitor) {
        state_->added_id = g_signal_connect(state_->monitor, "mount-added",
                                            G_CALLBACK(&state::on_added), state_);
        state_->removed_id = g_signal_connect(state_->monitor, "mount-removed",
                                              G_CALLBACK(&state::on_removed), state_);
    }
}

gio_mount_source::~gio_mount_source() {
    // Must come before `state_` is deleted, because the installed lister calls `mounts`, which
    // reads it.
    if (current_mount_source() == this) set_mount_source(nullptr);
    // The monitor is shared and may outlive this object, so dropping the reference alone would
    // leave the handlers connected with a deleted `state_` as their data.
    if (state_->monitor) {
        g_signal_handler_disconnect(state_->monitor, state_->added_id);
        g_signal_handler_disconnect(state_->monitor, state_->removed_id);
        g_object_unref(state_->monitor);
    }
    delete state_;
}

std::vector<mount_info> gio_mount_source::mounts() const {
    std::vector<mount_info> out;
    if (!state_->monitor) return out;
    GList* list = g_volume_monitor_get_mounts(state_->monitor);
    for (GList* l = list; l; l = l->next) {
        mount_info m;
        // The root file system is left out: it is not a volume to offer as a drive that comes and
        // goes.
        if (describe(G_MOUNT(l->data), m) && m.root != "/") out.push_back(m);
    }
    g_list_free_full(list, g_object_unref);
    return out;
}

void gio_mount_source::eject(const std::string& root, eject_handler done) {
    GMount* target = nullptr;
    if (state_->monitor) {
        // The list holds a reference to each mount and is freed below, so the match takes one of
        // its own to survive that.
        GList* list = g_volume_monitor_get_mounts(state_->monitor);
        for (GList* l = list; l && !target; l = l->next) {
            mount_info m;
            if (describe(G_MOUNT(l->data), m) && m.root == root)
                target = G_MOUNT(g_object_ref(l->data));
        }
        g_list_free_full(list, g_object_unref);
    }
    auto* call = new eject_call{std::move(done), false};
    if (!target || (!g_mount_can_eject(target) && !g_mount_can_unmount(target))) {
        // Answered later all the same, as every outcome is.
        g_idle_add(
            [](gpointer data) -> gboolean {
                std::unique_ptr<eject_call> c(static_cast<eject_call*>(data));
                c->done(eject_outcome::failed, "The system cannot eject or unmount this volume.");
                return G_SOURCE_REMOVE;
            },
            call);
        if (target) g_object_unref(target);
        return;
    }
    // The factory must hand over a reference of its own, since this function releases it after the
    // call has started.
    GMountOperation* op =
        make_mount_operation ? static_cast<GMountOperation*>(make_mount_operation()) : nullptr;
    call->ejecting = g_mount_can_eject(target);
    if (call->ejecting)
        g_mount_eject_with_operation(target, G_MOUNT_UNMOUNT_NONE, op, nullptr, &eject_finished, call);
    else
        g_mount_unmount_with_operation(target, G_MOUNT_UNMOUNT_NONE, op, nullptr, &eject_finished, call);
    if (op) g_object_unref(op);
    g_object_unref(target);
}

// ---- The fake -------------------------------------------------------------------------------------

namespace {
// Owned by the timeout source: `drop` deletes it whether or not `fire` has run.
struct fake_eject {
    fake_mount_source* source;
    std::string root;
    eject_outcome outcome;
    std::string why;
    eject_handler done;
    unsigned id = 0;
};
}  // namespace

fake_mount_source::~fake_mount_source() {
    if (current_mount_source() == this) set_mount_source(nullptr);
    // Removing a pending timeout runs `drop` but not `fire`, so handlers of unfinished ejects are
    // not called.
    for (unsigned id : sources_) g_source_remove(id);
}

void fake_mount_source::add(const mount_info& m) {
    mounts_.push_back(m);
    announce_added(m);
}

void fake_mount_source::remove(const std::string& root) {
    auto it = std::find_if(mounts_.begin(), mounts_.end(),
                           [&](const mount_info& m) { return m.root == root; });
    if (it == mounts_.end()) return;
    // Copied before the erase, so the listeners get a valid mount and already find it gone from
    // `mounts`.
    const mount_info gone = *it;
    mounts_.erase(it);
    announce_removed(gone);
}

std::vector<mount_info> fake_mount_source::mounts() const { return mounts_; }

void fake_mount_source::script_eject(eject_outcome outcome, const std::string& why) {
    script_.push_back({outcome, why});
}

void fake_mount_source::eject(const std::string& root, eject_handler done) {
    eject_requests.push_back(root);
    scripted next{eject_outcome::ejected, ""};
    if (!script_.empty()) {
        next = script_.front();
        script_.erase(script_.begin());
    }
    mount_info m;
    // Checked after the script is read, so an unknown root still uses up one scripted outcome:
    // with `busy` scripted, a wrong root answers `failed` and the next eject answers `ejected`.
    if (!find(root, m)) next = {eject_outcome::failed, "No such volume."};
    auto* call = new fake_eject{this, root, next.outcome, next.why, std::move(done)};
    struct timer {
        static gboolean fire(gpointer data) {
            auto* c = static_cast<fake_eject*>(data);
            auto& pending = c->source->sources_;
            // The id goes first, because the source ends with this firing and the destructor must
            // not remove it again.
            pending.erase(std::remove(pending.begin(), pending.end(), c->id), pending.end());
            // The removal is announced before the handler runs, so for `ejected` the order is
            // listeners, then `done`; for `busy` the mount stays.
            if (safe_to_remove(c->outcome)) c->source->remove(c->root);
            c->done(c->outcome, c->why);
            return G_SOURCE_REMOVE;
        }
        // After the firing, or when the fake goes first (then the handler never runs).
        static void drop(gpointer data) { delete static_cast<fake_eject*>(data); }
    };
    call->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay_ms), &timer::fire,
                                  call, &timer::drop);
    sources_.push_back(call->id);
}

}  // namespace kiv
