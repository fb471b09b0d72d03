#include "framework/notices.h"

#include "framework/file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace kiv {

delegate_p1<std::string> volume_arrived;
delegate_p1<std::string> volume_removed;
delegate_p1<std::string> item_created;
delegate_p1<std::string> item_deleted;
delegate_p1<std::string> item_changed;
delegate_p1<std::string> folder_changed;
delegate_p1<std::vector<std::string>> paths_opened;

namespace {

struct own_replacement {
    file_identity file;
    bool whole = false;
    std::uint64_t order = 0;
};

std::mutex replaced_lock;
std::map<std::string, own_replacement>& replaced_files() {
    static std::map<std::string, own_replacement> files;
    return files;
}
std::uint64_t next_order = 0;

thread_local folder_notices_kept* keeper = nullptr;

// The folders kept and not yet fired, with how many keepers hold each.
std::mutex work_lock;
std::map<std::string, int>& folders_at_work() {
    static std::map<std::string, int> folders;
    return folders;
}
void work_begins(const std::string& folder) {
    std::lock_guard<std::mutex> hold(work_lock);
    ++folders_at_work()[folder];
}
void work_ends(const std::string& folder) {
    std::lock_guard<std::mutex> hold(work_lock);
    auto& folders = folders_at_work();
    const auto it = folders.find(folder);
    if (it != folders.end() && --it->second <= 0) folders.erase(it);
}

// Notes are dropped once the file changes; beyond this many, the oldest go.
constexpr std::size_t most_kept = 4096;

// The file noted before the rename, which moves only its change time: a write to it since
// moves its size or modification time as well.
bool same_as_noted(const file_identity& noted, const file_identity& now) {
    return same_file(noted, now) && noted.size == now.size && noted.modified.tv_sec == now.modified.tv_sec &&
           noted.modified.tv_nsec == now.modified.tv_nsec;
}

}  // namespace

void note_own_replacement(const std::string& path, const file_identity& file, bool whole) {
    std::lock_guard<std::mutex> hold(replaced_lock);
    std::map<std::string, own_replacement>& files = replaced_files();
    const auto before = files.find(path);
    // The whole identity, taken after the rename, of a file another program has written in the
    // meantime would make its change the program's own: the note goes instead.
    if (whole && file.inode != 0 && before != files.end() && !before->second.whole &&
        !same_as_noted(before->second.file, file)) {
        files.erase(before);
        return;
    }
    files[path] = own_replacement{file, whole, next_order++};
    if (files.size() <= most_kept) return;
    auto oldest = files.begin();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->second.order < oldest->second.order) oldest = it;
    files.erase(oldest);
}

bool replaced_by_this_program(const std::string& path) {
    std::lock_guard<std::mutex> hold(replaced_lock);
    std::map<std::string, own_replacement>& files = replaced_files();
    const auto it = files.find(path);
    if (it == files.end()) return false;
    struct stat st {};
    const bool gone = ::stat(path.c_str(), &st) != 0;
    const file_identity now = gone ? file_identity{} : identity_of(st);
    const own_replacement& own = it->second;
    const bool same = !gone && (own.whole ? same_identity(own.file, now) : same_as_noted(own.file, now));
    // Changed since: the note is of no more use.
    if (!same && own.whole) files.erase(it);
    return same;
}

bool replacement_noted(const std::string& path) {
    std::lock_guard<std::mutex> hold(replaced_lock);
    return replaced_files().count(path) != 0;
}

void announce_folder_change(const std::string& folder) {
    if (keeper)
        keeper->keep(folder);
    else
        folder_changed.fire(folder);
}

folder_notices_kept::folder_notices_kept() : outer_(keeper) { keeper = this; }

folder_notices_kept::~folder_notices_kept() {
    keeper = outer_;
    // Taken by nobody: an outer keeper gets them, or they are no longer under the work.
    for (const std::string& f : folders_) {
        if (outer_) outer_->keep(f);
        work_ends(f);
    }
}

void folder_notices_kept::keep(const std::string& folder) {
    if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) return;
    folders_.push_back(folder);
    work_begins(folder);
}

void folder_notices_kept::keep_folder_of(const std::string& path) {
    const std::string p = normalize_path(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return;
    keep(slash == 0 ? std::string("/") : p.substr(0, slash));
}

std::vector<std::string> folder_notices_kept::take() { return std::exchange(folders_, {}); }

void folder_notices_kept::fire(const std::vector<std::string>& folders) {
    for (const std::string& f : folders) {
        std::string folder = f;
        folder_changed.fire(folder);
        work_ends(f);
    }
}

bool folder_under_own_work(const std::string& folder) {
    std::lock_guard<std::mutex> hold(work_lock);
    const auto it = folders_at_work().find(folder);
    return it != folders_at_work().end() && it->second > 0;
}

}  // namespace kiv
