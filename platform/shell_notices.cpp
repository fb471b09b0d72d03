/*
 * Turns GIO's mount and file signals into the process-wide notices and holds back those the
 * program caused itself. A file event goes from `on_file` through `on_item_notice` to `relay`,
 * which drops it, fires it at once or queues it. A worker thread takes queued notices in order,
 * compares files where needed and passes the answers back to the interface thread, where `deliver`
 * fires them. Own operations are learned by listening to `folder_changed`, the same notice this
 * code fires, so a per-thread flag tells the two apart. Shutting down needs an order: signals
 * first, then the worker, then the main context.
 */
#include "platform/shell_notices.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/notices.h"

namespace kiv {

namespace {

// The instance built last; it is not owned, and the destructor clears it only if it still points
// there.
shell_notices* current_ = nullptr;
// Set while a shell notice itself fires `folder_changed`, which must not count as the
// program's own operation.
thread_local bool relaying = false;

// Gives "/a" for "/a/b", "/" for "/a", and an empty string when there is no slash.
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes one key of several spellings, so "/a/b//" and "/a/b" match in the maps. A lone "/" is
// kept.
std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Empty for a null file or one without a local path; GIO's string is freed here.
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

namespace {

void fire_item_notice(item_notice notice, const std::string& path) {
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
            // `on_folder_changed` runs inside this fire. Without the flag it would note the path
            // as the program's own, and later notices there would be dropped for `own_window`
            // seconds. Being per thread, the flag does not hide an own operation announced on
            // another thread meanwhile.
            relaying = true;
            folder_changed.fire(path);
            relaying = false;
            break;
        }
    }
}

}  // namespace

void on_item_notice(item_notice notice, const std::string& path) {
    // Without an instance there is no record of own operations, so the notice fires unfiltered.
    if (shell_notices* s = shell_notices::current()) {
        s->relay(notice, path);
        return;
    }
    fire_item_notice(notice, path);
}

// `queue_lock` guards `to_look`, `looked`, `delivery`, `round` and `stop`, which the worker
// shares; `own_lock` guards only `own_folders`. The registrations and `in_flight` have no lock and
// belong to the interface thread.
struct shell_notices::state {
    std::function<double()> clock;
    GVolumeMonitor* volumes = nullptr;
    gulong mount_added = 0, mount_removed = 0;
    std::map<std::string, GFileMonitor*> monitors;
    std::mutex own_lock;  // own operations are announced on any thread
    std::map<std::string, double> own_folders;
    shell_notices* owner = nullptr;

    // Notices waiting for the worker's look at a file the program's own swap noted, and every
    // notice that came after one of those, in the order they came.
    struct queued {
        item_notice notice;
        std::string path;
        bool look = false;  // the file is to be compared with the note
        bool own = false;   // the worker's answer
        std::uint64_t round = 0;
    };
    GMainContext* context = nullptr;  // the interface thread's: the answers fire there
    std::mutex queue_lock;
    std::condition_variable queue_changed;
    std::deque<queued> to_look, looked;
    GSource* delivery = nullptr;  // the queued delivery of `looked`, if any
    std::uint64_t round = 0;      // a new one drops what the worker still holds
    bool stop = false;
    std::thread worker;
    int in_flight = 0;  // interface thread: handed to the worker, neither fired nor dropped yet

    // The program's own operation as far as memory tells: its folders within the window, or
    // held by its work.
    bool own_by_record(const std::string& p) {
        const double now = clock();
        {
            std::lock_guard<std::mutex> hold(own_lock);
            for (auto it = own_folders.begin(); it != own_folders.end();) {
                // Expired entries are erased on each query, which keeps the map small. With a
                // window of 2.0, a folder noted at 100.0 still counts at 102.0 and is gone at
                // 102.5.
                if (now - it->second > owner->own_window)
                    it = own_folders.erase(it);
                else
                    ++it;
            }
            // Both the parent and the path are tried, since an operation may have announced the
            // item itself rather than its folder.
            if (own_folders.count(parent_of(p)) || own_folders.count(p)) return true;
        }
        return folder_under_own_work(parent_of(p)) || folder_under_own_work(p);
    }

    void look_on_worker() {
        std::unique_lock<std::mutex> hold(queue_lock);
        for (;;) {
            queue_changed.wait(hold, [this] { return stop || !to_look.empty(); });
            if (stop) return;
            queued q = std::move(to_look.front());
            to_look.pop_front();
            // The lock is released while the disk is read, so `relay` on the interface thread does
            // not have to wait for a slow volume.
            hold.unlock();
            if (q.look) q.own = replaced_by_this_program(trimmed(q.path));
            hold.lock();
            // While the lock was open this notice was in neither queue, so `drop_queued` could not
            // clear it; the changed round shows that it was dropped.
            if (q.round != round) continue;
            looked.push_back(std::move(q));
            // One source serves all answers that gather before it runs. It has default priority,
            // as an idle source's usual lower one would let other work delay the notices.
            if (!delivery) {
                delivery = g_idle_source_new();
                g_source_set_priority(delivery, G_PRIORITY_DEFAULT);
                g_source_set_callback(delivery, &state::deliver, this, nullptr);
                g_source_attach(delivery, context);
            }
        }
    }

    // Interface thread: the answers so far, in their order.
    static gboolean deliver(gpointer data) {
        auto* s = static_cast<state*>(data);
        std::deque<queued> answers;
        GSource* source = nullptr;
        {
            // The answers are taken out under the lock but fired without it, so a listener may
            // cause a new `relay` or an `unregister`, which lock it too. Clearing `delivery` makes
            // the worker attach a new source for later answers.
            std::lock_guard<std::mutex> hold(s->queue_lock);
            answers.swap(s->looked);
            source = std::exchange(s->delivery, nullptr);
        }
        // The context keeps the source alive while it dispatches it.
        if (source) g_source_unref(source);
        // `round` can be read without the lock because only the interface thread changes it. A
        // skipped answer does not lower `in_flight`, which the drop has already set to zero.
        for (const queued& q : answers) {
            // Dropped by an `unregister` made by a listener meanwhile.
            if (q.round != s->round) continue;
            --s->in_flight;
            if (!q.own) fire_item_notice(q.notice, q.path);
        }
        return G_SOURCE_REMOVE;
    }

    // Interface thread: what the worker holds is dropped.
    void drop_queued() {
        std::lock_guard<std::mutex> hold(queue_lock);
        to_look.clear();
        looked.clear();
        ++round;
        in_flight = 0;
    }

    void end_worker() {
        {
            std::lock_guard<std::mutex> hold(queue_lock);
            stop = true;
        }
        // `stop` was set under the lock, so the worker either sees it before waiting or is woken
        // here.
        queue_changed.notify_all();
        if (worker.joinable()) worker.join();
        // Only after the join: a worker in the middle of a comparison may still add an answer and
        // attach a delivery before it sees `stop`.
        drop_queued();
        GSource* source = nullptr;
        {
            std::lock_guard<std::mutex> hold(queue_lock);
            source = std::exchange(delivery, nullptr);
            stop = false;
        }
        if (source) {
            // A delivery that has not run yet holds a pointer to this state, so it is taken out of
            // the context and not merely released.
            g_source_destroy(source);
            g_source_unref(source);
        }
    }

    // Bound to `folder_changed`.
    void on_folder_changed(std::string& folder) {
        if (!relaying) owner->note_own_folder(folder);
    }

    // The user data tells the two signals apart: 1 for mount-added, 0 for mount-removed.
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
                // For a rename GIO gives the old name in `file` and the new one in `other`.
                on_item_notice(item_notice::renamed, path_of(other ? other : file));
                break;
            case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
                on_item_notice(item_notice::updated, path_of(file));
                break;
            // Plain "changed" events end up here; a write is reported once, by the later done
            // hint, rather than for each piece written.
            default:
                break;
        }
    }
};

shell_notices::shell_notices(std::function<double()> clock) : state_(std::make_unique<state>()) {
    state_->clock = clock ? std::move(clock) : steady_seconds;
    state_->owner = this;
    // Answers are delivered to the context of the constructing thread, so the object must be built
    // on the interface thread.
    state_->context = g_main_context_ref_thread_default();
    folder_changed.connect(delegate_funct_p1<state, std::string>(state_.get(), &state::on_folder_changed));
    current_ = this;
}

shell_notices::~shell_notices() {
    // Signals stop first, so nothing new reaches the queue. The worker is then joined before the
    // context is released, because it attaches its deliveries to it.
    unregister();
    state_->end_worker();
    g_main_context_unref(state_->context);
    folder_changed.disconnect(delegate_funct_p1<state, std::string>(state_.get(), &state::on_folder_changed));
    if (current_ == this) current_ = nullptr;
}

shell_notices* shell_notices::current() { return current_; }

void shell_notices::register_media() {
    // A second call does nothing; connecting again would report each mount twice and lose the
    // first handler ids.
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
    // The user data must match the null given in `watch_folder` for the handler to be found.
    g_signal_handlers_disconnect_by_func(it->second, reinterpret_cast<gpointer>(state::on_file), nullptr);
    g_object_unref(it->second);
    state_->monitors.erase(it);
}

void shell_notices::unwatch_under(const std::string& root) {
    const std::string top = trimmed(root);
    if (top.empty()) return;
    // The names are collected first, since `unwatch_folder` erases from the map being walked. The
    // slash test keeps siblings: for "/media/card", "/media/card/DCIM" goes but "/media/card2"
    // stays.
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
    // Notices still waiting for the worker are discarded here, while the thread itself runs on and
    // can serve later registrations.
    state_->drop_queued();
}

bool shell_notices::media_registered() const { return state_->volumes != nullptr; }
int shell_notices::watched_count() const { return static_cast<int>(state_->monitors.size()); }

void shell_notices::note_own_folder(const std::string& folder) {
    // Noting a folder again restarts its window.
    double now = state_->clock();
    std::lock_guard<std::mutex> hold(state_->own_lock);
    state_->own_folders[trimmed(folder)] = now;
}

bool shell_notices::own_operation(const std::string& path) {
    const std::string p = trimmed(path);
    // Runs the file comparison on the calling thread, whereas `relay` leaves it to the worker.
    return state_->own_by_record(p) || replaced_by_this_program(p);
}

void shell_notices::relay(item_notice notice, const std::string& path) {
    state& s = *state_;
    const std::string p = trimmed(path);
    if (s.own_by_record(p)) return;
    const bool look = replacement_noted(p);
    // An unmarked notice fires at once only if nothing is ahead of it. If A needs a look and B
    // does not, B queues behind A; once both are delivered the count is 0 and the next one fires
    // directly.
    if (!look && s.in_flight == 0) {
        fire_item_notice(notice, path);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s.queue_lock);
        // The thread starts with the first notice that has to wait. It blocks on the lock held
        // here until the notice is in the queue.
        if (!s.worker.joinable()) s.worker = std::thread([&s] { s.look_on_worker(); });
        s.to_look.push_back({notice, path, look, false, s.round});
    }
    // Raising the count after the push is in time, because `deliver`, which lowers it, runs on
    // this same thread.
    ++s.in_flight;
    s.queue_changed.notify_one();
}

int shell_notices::notices_in_flight() const { return state_->in_flight; }

}  // namespace kiv
