#include "catalog/catalog_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/file_system.h"
#include "framework/path.h"

namespace kiv {

namespace {

std::string folder_part_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_part_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's one name: links and "." or ".." followed, for a file not made yet its folder's.
std::string real_name(const std::string& path) {
    std::string name = path;
    // A symbolic link to a file not made yet leads to that file's name, as the save would make
    // it: followed by hand, link after link, as the system would (up to its limit of 40).
    for (int hop = 0; hop < 40; ++hop) {
        if (std::string found; real_path(name, found)) return found;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        const std::string to(target, static_cast<std::size_t>(n));
        name = to[0] == '/' ? to : folder_part_of(name) + "/" + to;
    }
    std::string folder;
    if (!real_path(folder_part_of(name), folder)) return name;
    return (folder == "/" ? folder : folder + "/") + leaf_part_of(name);
}

long read_holder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

void let_go(int& fd, std::string& file) {
    if (fd < 0) return;
    // Removed while still locked: whoever opens it next makes a new one (see the design note).
    ::unlink(file.c_str());
    ::close(fd);
    fd = -1;
    file.clear();
}

}  // namespace

std::string catalog_lock_path(const std::string& catalog_path) { return real_name(catalog_path) + ".lock"; }

bool catalog_lock::holds(const std::string& catalog_path) const {
    if (!held()) return false;
    if (catalog_lock_path(catalog_path) == lock_file_) return true;
    struct stat st {};
    return file_fd_ >= 0 && ::stat(catalog_path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

catalog_lock::outcome catalog_lock::take_file(const std::string& file, int& fd_out) {
    // A few rounds cover the holder removing the file between our open and our lock.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            error = std::strerror(errno);
            return outcome::failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            if (why == EWOULDBLOCK) holder = read_holder(fd);
            ::close(fd);
            if (why == EWOULDBLOCK) return outcome::held_elsewhere;
            error = std::strerror(why);
            return outcome::failed;
        }
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::stat(file.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            const std::string pid = std::to_string(long(::getpid())) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
                // The lock holds without the name in it; another process then says "unknown".
            }
            fd_out = fd;
            return outcome::taken;
        }
        ::close(fd);
    }
    error = "the lock file keeps changing";
    return outcome::failed;
}

catalog_lock::outcome catalog_lock::take(const std::string& catalog_path) {
    release();
    holder = 0;
    error.clear();
    const std::string file = catalog_lock_path(catalog_path);
    int fd = -1;
    const outcome beside = take_file(file, fd);
    if (beside != outcome::taken) return beside;
    fd_ = fd;
    catalog_path_ = catalog_path;
    lock_file_ = file;
    if (!cover_file()) {
        const long who = holder;
        release();
        holder = who;
        return outcome::held_elsewhere;
    }
    return outcome::taken;
}

bool catalog_lock::cover_file() {
    if (fd_ < 0 || file_fd_ >= 0) return true;
    struct stat st {};
    // Not made yet: the lock beside it is the only one it has.
    if (::stat(catalog_path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    std::string folder;
    if (!get_special_folder(folder, special_local_app_data)) return true;
    folder += "/locks";
    create_folder_path(folder);
    const std::string file = folder + "/" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
                             std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock";
    int fd = -1;
    switch (take_file(file, fd)) {
        case outcome::held_elsewhere:
            return false;
        case outcome::failed:
            // A data folder that cannot hold it: the lock beside the file still stands.
            error.clear();
            return true;
        case outcome::taken:
            break;
    }
    file_fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    file_lock_file_ = file;
    return true;
}

void catalog_lock::release() {
    let_go(file_fd_, file_lock_file_);
    let_go(fd_, lock_file_);
    device_ = inode_ = 0;
    catalog_path_.clear();
}

}  // namespace kiv
