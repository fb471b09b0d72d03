#include "framework/transfer_temp.h"

#include "framework/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace kiv {

namespace {

constexpr char prefix[] = ".tamor-part-";
constexpr std::size_t prefix_length = sizeof prefix - 1;

std::mutex held_lock;
std::set<std::string>& held() {
    static std::set<std::string> names;
    return names;
}

// The process number in a temporary file's name, 0 when the name does not have the pattern.
long owner_of(const std::string& name) {
    if (name.compare(0, prefix_length, prefix) != 0) return 0;
    std::size_t i = prefix_length, digits = 0;
    long pid = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10; ++i, ++digits)
        pid = pid * 10 + (name[i] - '0');
    if (digits == 0 || pid <= 0 || i >= name.size() || name[i] != '-') return 0;
    // mkstemp's six characters.
    return name.size() - i - 1 == 6 ? pid : 0;
}

// Held by name alone: the random part makes a name unique, however the folder is spelled.
std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_held_here(const std::string& name) {
    std::lock_guard<std::mutex> hold(held_lock);
    return held().count(name) != 0;
}

std::string clean_folder(const std::string& folder) {
    std::string f = folder.empty() ? std::string(".") : folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

// A writer that was just made takes its lock at once; a file of another live process is only
// taken for stale when its lock is free and it has not changed for this long.
constexpr time_t unlocked_grace_seconds = 60;

bool stale(int folder_fd, const std::string& name) {
    const long pid = owner_of(name);
    if (pid == 0) return false;
    if (pid == static_cast<long>(::getpid())) return !is_held_here(name);
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // The number belongs to a running process: stale only when nobody holds the lock.
    const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                std::time(nullptr) - st.st_mtime > unlocked_grace_seconds &&
                std::time(nullptr) - st.st_ctime > unlocked_grace_seconds &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

int create_transfer_temp(const std::string& folder, std::string& path) {
    const std::string f = clean_folder(folder);
    path = (f == "/" ? std::string() : f) + "/" + prefix +
           std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    {
        // Registered before the name exists, so that a sweep of this process never takes it.
        std::lock_guard<std::mutex> hold(held_lock);
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        held().insert(name_of(path));
        // A lock is refused only on file systems that have none; the process number still names
        // the owner there.
        ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
}

void release_transfer_temp(const std::string& path) {
    std::lock_guard<std::mutex> hold(held_lock);
    held().erase(name_of(path));
}

bool is_transfer_temp_name(const std::string& name) { return owner_of(name) != 0; }

int remove_stale_transfer_temps(const std::string& folder_path) {
    const std::string folder = clean_folder(folder_path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir))
        if (owner_of(d->d_name) != 0) names.push_back(d->d_name);
    int removed = 0;
    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (stale(fd, name) && ::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

ssize_t read_full(int fd, char* data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, data + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool same_bytes(const std::string& a, const std::string& b) {
    const int fa = open_regular_file(a);
    const int fb = fa < 0 ? -1 : open_regular_file(b);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(1 << 18), bb(1 << 18);
    while (same) {
        const ssize_t na = read_full(fa, ba.data(), ba.size());
        const ssize_t nb = read_full(fb, bb.data(), bb.size());
        if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), std::size_t(na)) != 0)
            same = false;
        else if (na == 0)
            break;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

namespace {

bool same_letters_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool already_transferred(const std::string& source, const std::string& target) {
    struct stat s{}, t{};
    if (source == target || ::lstat(source.c_str(), &s) != 0 || ::lstat(target.c_str(), &t) != 0) return false;
    if (!S_ISREG(s.st_mode) || !S_ISREG(t.st_mode) || s.st_size != t.st_size) return false;
    if (s.st_dev == t.st_dev && s.st_ino == t.st_ino)
        // One file under two names: a hard link left by a move is a second entry; a name that
        // differs only in letter case may be the same entry seen twice.
        return s.st_nlink >= 2 && !same_letters_ignoring_case(source, target);
    return same_bytes(source, target);
}

void transfer_temp_sweeper::sweep(const std::string& folder) {
    if (swept_.insert(clean_folder(folder)).second) remove_stale_transfer_temps(folder);
}

}  // namespace kiv
