#include "platform/shell_notices.h"

#include <gio/gio.h>

#include <chrono>
#include <map>
#include <mutex>

#include "framework/notices.h"

namespace kiv {

namespace {

shell_notices* current_ = nullptr;
// Set while a shell notice itself fires `folder_changed`, which must not count as the
// program's own operation.
thread_local bool relaying = false;

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string path_of(GFile* f) {
    if (!f) return {};
    gchar* p = g_file_get_path(f);
    std::string s = p ? p : "";
    g_free(p);
    return s;
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void on_media_notice(media_notice notice, const std::string& path) {
    switch (notice) {
        case media_notice::media_inserted:
        case media_notice::drive_added:
            volume_arrived.fire(path);
            break;
        case media_notice::media_removed:
        case media_notice::drive_removed:
            volume_removed.fire(path);
            break;
    }
}

void on_item_notice(item_notice notice, const std::string& path) {
    if (shell_notices* s = shell_notices::current(); s && s->own_operation(path)) return;
    switch (notice) {
        case item_notice::created:
            item_created.fire(path);
            break;
        case item_notice::deleted:
            item_deleted.fire(path);
            break;
        // A file written anew in its place is reported with its own path, as a rename is with
        // its new one: the folder's stacks then read its pictures again.
        case item_notice::renamed:
        case item_notice::folder_updated:
        case item_notice::updated: {
            relaying = true;
            folder_changed.fire(path);
            relaying = false;
            break;
        }
    }
}

struct shell_notices::state {
    std::function<double()> clock;
    GVolumeMonitor* volumes = nullptr;
    gulong mount_added = 0, mount_removed = 0;
    std::map<std::string, GFileMonitor*> monitors;
    std::mutex own_lock;  // own operations are announced on any thread
    std::map<std::string, double> own_folders;
    shell_notices* owner = nullptr;

    // Bound to `folder_changed`.
    void on_folder_changed(std::string& folder) {
        if (!relaying) owner->note_own_folder(folder);
    }

    static void on_mount(GVolumeMonitor*, GMount* mount, gpointer added) {
        GFile* root = g_mount_get_root(mount);
        std::string path = path_of(root);
        g_object_unref(root);
        if (path.empty()) return;
        on_media_notice(added ? media_notice::media_inserted : media_notice::media_removed, path);
    }

    static void on_file(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer) {
        switch (event) {
            case G_FILE_MONITOR_EVENT_CREATED:
            case G_FILE_MONITOR_EVENT_MOVED_IN:
                on_item_notice(item_notice::created, path_of(file));
                break;
            case G_FILE_MONITOR_EVENT_DELETED:
            case G_FILE_MONITOR_EVENT_MOVED_OUT:
                on_item_notice(item_notice::deleted, path_of(file));
                break;
            case G_FILE_MONITOR_EVENT_RENAMED:
                on_item_notice(item_notice::renamed, path_of(other ? other : file));
                break;
            case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
                on_item_notice(item_notice::updated, path_of(file));
                break;
            default:
                break;
        }
    }
};

shell_notices::shell_notices(std::function<double()> clock) : state_(std::make_unique<state>()) {
    state_->clock = clock ? std::move(clock) : steady_seconds;
    state_->owner = this;
    folder_changed.connect(delegate_funct_p1<state, std::string>(state_.get(), &state::on_folder_changed));
    current_ = this;
}

shell_notices::~shell_notices() {
    unregister();
    folder_changed.disconnect(delegate_funct_p1<state, std::string>(state_.get(), &state::on_folder_changed));
    if (current_ == this) current_ = nullptr;
}

shell_notices* shell_notices::current() { return current_; }

void shell_notices::register_media() {
    if (state_->volumes) return;
    state_->volumes = g_volume_monitor_get();
    state_->mount_added = g_signal_connect(state_->volumes, "mount-added", G_CALLBACK(state::on_mount),
                                           GINT_TO_POINTER(1));
    state_->mount_removed = g_signal_connect(state_->volumes, "mount-removed", G_CALLBACK(state::on_mount),
                                             GINT_TO_POINTER(0));
}

void shell_notices::register_items(const std::vector<std::string>& folders) {
    for (const auto& f : folders) watch_folder(f);
}

void shell_notices::watch_folder(const std::string& folder) {
    std::string key = trimmed(folder);
    if (key.empty() || state_->monitors.count(key)) return;
    GFile* f = g_file_new_for_path(key.c_str());
    GFileMonitor* m = g_file_monitor_directory(f, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(f);
    if (!m) return;  // a folder that cannot be watched gives no notices, as a missing one
    g_signal_connect(m, "changed", G_CALLBACK(state::on_file), nullptr);
    state_->monitors[key] = m;
}

void shell_notices::unwatch_folder(const std::string& folder) {
    auto it = state_->monitors.find(trimmed(folder));
    if (it == state_->monitors.end()) return;
    g_file_monitor_cancel(it->second);
    g_signal_handlers_disconnect_by_func(it->second, reinterpret_cast<gpointer>(state::on_file), nullptr);
    g_object_unref(it->second);
    state_->monitors.erase(it);
}

void shell_notices::unwatch_under(const std::string& root) {
    const std::string top = trimmed(root);
    if (top.empty()) return;
    std::vector<std::string> doomed;
    for (const auto& m : state_->monitors)
        if (m.first == top || (m.first.size() > top.size() && m.first.compare(0, top.size(), top) == 0 &&
                               (top.back() == '/' || m.first[top.size()] == '/')))
            doomed.push_back(m.first);
    for (const std::string& f : doomed) unwatch_folder(f);
}

void shell_notices::unregister() {
    if (state_->volumes) {
        g_signal_handler_disconnect(state_->volumes, state_->mount_added);
        g_signal_handler_disconnect(state_->volumes, state_->mount_removed);
        g_object_unref(state_->volumes);
        state_->volumes = nullptr;
    }
    while (!state_->monitors.empty()) unwatch_folder(state_->monitors.begin()->first);
}

bool shell_notices::media_registered() const { return state_->volumes != nullptr; }
int shell_notices::watched_count() const { return static_cast<int>(state_->monitors.size()); }

void shell_notices::note_own_folder(const std::string& folder) {
    double now = state_->clock();
    std::lock_guard<std::mutex> hold(state_->own_lock);
    state_->own_folders[trimmed(folder)] = now;
}

bool shell_notices::own_operation(const std::string& path) {
    double now = state_->clock();
    std::lock_guard<std::mutex> hold(state_->own_lock);
    for (auto it = state_->own_folders.begin(); it != state_->own_folders.end();) {
        if (now - it->second > own_window)
            it = state_->own_folders.erase(it);
        else
            ++it;
    }
    std::string p = trimmed(path);
    return state_->own_folders.count(parent_of(p)) || state_->own_folders.count(p) ||
           folder_under_own_work(parent_of(p)) || folder_under_own_work(p) || replaced_by_this_program(p);
}

}  // namespace kiv
