#include "catalog/catalog_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kiv {

namespace {

// The file's one name: links and "." or ".." followed, for a file not made yet its folder's.
std::string real_name(const std::string& path) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string name = real;
        std::free(real);
        return name;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return path;
    std::string name = real;
    std::free(real);
    return (name == "/" ? name : name + "/") + leaf;
}

long read_holder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

}  // namespace

std::string catalog_lock_path(const std::string& catalog_path) { return real_name(catalog_path) + ".lock"; }

bool catalog_lock::holds(const std::string& catalog_path) const {
    return held() && catalog_lock_path(catalog_path) == lock_file_;
}

catalog_lock::outcome catalog_lock::take(const std::string& catalog_path) {
    release();
    holder = 0;
    error.clear();
    const std::string file = catalog_lock_path(catalog_path);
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
            fd_ = fd;
            catalog_path_ = catalog_path;
            lock_file_ = file;
            return outcome::taken;
        }
        ::close(fd);
    }
    error = "the lock file keeps changing";
    return outcome::failed;
}

void catalog_lock::release() {
    if (fd_ < 0) return;
    // Removed while still locked: whoever opens it next makes a new one (see the design note).
    ::unlink(lock_file_.c_str());
    ::close(fd_);
    fd_ = -1;
    catalog_path_.clear();
    lock_file_.clear();
}

}  // namespace kiv
