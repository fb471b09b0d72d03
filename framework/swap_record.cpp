#include "framework/swap_record.h"

#include "framework/file_system.h"
#include "framework/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace kiv {

namespace {

constexpr char lock_name[] = "lock";

std::mutex folder_lock;  // guards `folder_set` and `own`
std::string folder_set;
// This process's records while their swaps run: where flock falls back to a process's record
// locks (NFS), a record of ours would look free to us.
std::set<std::string> own;
std::atomic<unsigned long> counter{0};

std::string record_folder() {
    {
        std::lock_guard<std::mutex> hold(folder_lock);
        if (!folder_set.empty()) return folder_set;
    }
    std::string data;
    return get_special_folder(data, special_local_app_data) ? join_path(data, "TAMOR_swaps") : std::string();
}

bool is_own(const std::string& path) {
    std::lock_guard<std::mutex> hold(folder_lock);
    return own.count(path) != 0;
}

// The folder's lock file, open, locked as asked; -1 when it can't be had (with LOCK_NB: someone
// else holds it).
int lock_folder(const std::string& folder, int how) {
    const int fd = ::open(join_path(folder, lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    int r;
    while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The targets a record names, each ended by a zero byte.
std::vector<std::string> targets_of(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> targets;
    for (std::size_t from = 0, end; (end = text.find('\0', from)) != std::string::npos; from = end + 1)
        targets.push_back(text.substr(from, end - from));
    return targets;
}

bool is_record_name(const char* name) { return name[0] != '.' && std::string(name) != lock_name; }

// The records of running swaps, with what they name: those whose lock is held (or ours).
std::set<std::string> running_targets(const std::string& folder, const std::string& skip) {
    std::set<std::string> running;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return running;
    while (const dirent* e = ::readdir(d)) {
        if (!is_record_name(e->d_name)) continue;
        const std::string path = join_path(folder, e->d_name);
        if (path == skip) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;  // ended and removed meanwhile
        if (is_own(path) || ::flock(fd, LOCK_SH | LOCK_NB) != 0)
            for (std::string& t : targets_of(fd)) running.insert(std::move(t));
        ::close(fd);  // drops a lock taken only to look
    }
    ::closedir(d);
    return running;
}

}  // namespace

void set_swap_record_folder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(folder_lock);
    folder_set = folder;
}

std::string swap_record_folder() { return record_folder(); }

bool swap_record::open(const std::vector<std::string>& targets, std::vector<std::string>& held) {
    close();
    held.clear();
    const std::string folder = record_folder();
    if (folder.empty() || !create_folder_path(folder)) return false;
    const int shared = lock_folder(folder, LOCK_SH);
    if (shared < 0) return false;
    std::string text;
    for (const std::string& t : targets) text += t + '\0';
    const std::string id = std::to_string(::getpid()) + "-";
    int fd = -1;
    std::string hidden, name;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        const std::string n = id + std::to_string(counter.fetch_add(1));
        hidden = join_path(folder, "." + n);
        name = join_path(folder, n);
        // A name left by an ended process of the same id is skipped, never reused.
        if (::access(name.c_str(), F_OK) == 0) continue;
        fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    // Written whole before it is named, but not flushed: a killed process's writes stand, and a
    // flush would cost each single write a second wait for the disk (two thirds more time). After
    // the machine stops, a record that did not reach the disk only leaves its swap's leftovers
    // beside their photos, where they lose nothing; where it shares a journalling file system
    // with the photos, the swap's own flushes take its earlier creation to the disk anyway.
    bool made = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && write_all(fd, text) &&
                ::rename(hidden.c_str(), name.c_str()) == 0;
    if (!made) {
        if (fd >= 0) {
            ::unlink(hidden.c_str());
            ::close(fd);
        }
        ::close(shared);
        return false;
    }
    fd_ = fd;
    path_ = name;
    {
        std::lock_guard<std::mutex> hold(folder_lock);
        own.insert(path_);
    }
    // Noted before looking: of two swaps noting one target at once, at least the later one sees
    // the other's record, so the two never both go on.
    const std::set<std::string> running = running_targets(folder, path_);
    ::close(shared);
    for (const std::string& t : targets)
        if (running.count(t)) held.push_back(t);
    return true;
}

void swap_record::close(bool left_behind) {
    if (fd_ < 0) return;
    if (!left_behind) ::unlink(path_.c_str());
    {
        std::lock_guard<std::mutex> hold(folder_lock);
        own.erase(path_);
    }
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void clear_ended_swaps(const std::function<void(const std::string& target)>& clear) {
    const std::string folder = record_folder();
    if (folder.empty()) return;
    // A look without the lock first: mostly there is nothing but running swaps of ours.
    bool anything = false;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == lock_name) continue;
            if (!is_own(join_path(folder, name))) anything = true;
        }
        ::closedir(d);
    }
    if (!anything) return;
    const int exclusive = lock_folder(folder, LOCK_EX | LOCK_NB);
    if (exclusive < 0) return;
    std::set<std::string> running;
    std::vector<std::pair<std::string, int>> ended;  // path, descriptor holding its lock
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == lock_name) continue;
            const std::string path = join_path(folder, name);
            if (name[0] == '.') {
                // No swap notes itself while the folder is ours: a hidden record's maker is gone.
                ::unlink(path.c_str());
                continue;
            }
            // Writable: where flock is carried by record locks (NFS), an exclusive one needs it.
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            struct stat st;
            if (is_own(path) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                for (std::string& t : targets_of(fd)) running.insert(std::move(t));
                ::close(fd);
            } else if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
                ::close(fd);  // its swap ended and removed it while we looked
            } else {
                ended.emplace_back(path, fd);
            }
        }
        ::closedir(d);
    }
    std::set<std::string> cleared;
    for (const auto& [path, fd] : ended) {
        for (const std::string& t : targets_of(fd))
            if (!running.count(t) && cleared.insert(t).second) clear(t);
        ::unlink(path.c_str());
        ::close(fd);
    }
    ::close(exclusive);
}

}  // namespace kiv
