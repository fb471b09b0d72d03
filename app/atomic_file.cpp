#include "app/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "framework/path.h"

namespace kivapp {

namespace {

std::mutex hook_lock;
std::function<bool(int)> fault_hook;

// Written in pieces so that a failure in the middle of the content can be injected.
constexpr std::size_t write_piece = 4096;

class step_counter {
public:
    step_counter() {
        std::lock_guard<std::mutex> hold(hook_lock);
        hook_ = fault_hook;
    }
    // False (errno = EIO) when the hook refuses the next step.
    bool allow() {
        if (hook_ && !hook_(++step_)) {
            errno = EIO;
            return false;
        }
        return true;
    }

private:
    std::function<bool(int)> hook_;
    int step_ = 0;
};

std::string why(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::string& bytes, step_counter& steps) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n = std::min(write_piece, bytes.size() - done);
        if (!steps.allow()) return false;
        const ssize_t w = ::write(fd, bytes.data() + done, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

void set_replace_file_fault(std::function<bool(int step)> hook) {
    std::lock_guard<std::mutex> hold(hook_lock);
    fault_hook = std::move(hook);
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
    std::string folder, name;
    if (!kiv::split_path(path, folder, name) || name.empty()) {
        error = "not a file path: " + path;
        return false;
    }
    if (folder.empty()) folder.assign(1, '/');
    if (!kiv::create_folder_path(folder)) {
        error = why("cannot create the folder", folder);
        return false;
    }

    // The new file keeps the old one's permissions; a first file gets the usual ones.
    mode_t mode = 0644;
    struct stat old_status;
    if (::stat(path.c_str(), &old_status) == 0) mode = old_status.st_mode & 07777;

    step_counter steps;
    std::string temporary = kiv::join_path(folder, "." + name + ".XXXXXX");
    int fd = -1;
    if (steps.allow()) fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = why("cannot create a temporary file in", folder);
        return false;
    }
    auto abandon = [&](const std::string& what) {
        error = why(what, temporary);
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!write_all(fd, bytes, steps)) return abandon("cannot write");
    if (!steps.allow() || ::fchmod(fd, mode) != 0) return abandon("cannot set the permissions of");
    if (!steps.allow() || ::fsync(fd) != 0) return abandon("cannot flush");
    if (!steps.allow()) return abandon("cannot close");
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return abandon("cannot close");
    if (!steps.allow() || ::rename(temporary.c_str(), path.c_str()) != 0)
        return abandon("cannot rename into place");

    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool flushed = dir >= 0 && steps.allow() && ::fsync(dir) == 0;
    if (!flushed) error = why("cannot flush the folder", folder);
    if (dir >= 0) ::close(dir);
    return flushed;
}

}  // namespace kivapp
