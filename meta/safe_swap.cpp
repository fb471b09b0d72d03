#include "meta/safe_swap.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meta {

int file_operations::create_exclusive(const std::string& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}
ssize_t file_operations::write(int fd, const void* data, std::size_t length) {
    return ::write(fd, data, length);
}
int file_operations::flush(int fd) { return ::fsync(fd); }
int file_operations::set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int file_operations::close(int fd) { return ::close(fd); }
int file_operations::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}
int file_operations::remove(const std::string& path) { return ::unlink(path.c_str()); }

namespace {

file_operations system_operations;
file_operations* installed = nullptr;

std::string reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// The file a name stands for: a photo reached through a symbolic link is rewritten where it
// lies, and the link stays a link.
std::string resolve(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

void sync_folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Creates `temp` exclusively and writes, flushes and closes it with the given mode. A regular
// file left under that name by an interrupted write is ours to remove; anything else there
// (a link, a folder) is refused. On failure nothing is left under `temp`.
// The owner is kept where we may (as root, writing someone else's photo); failing that only
// means the new file belongs to us, as any file we write does.
struct ownership {
    bool keep = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool write_new_file(file_operations& ops, const std::string& temp, const std::uint8_t* data,
                    std::size_t length, mode_t create_mode, bool set_mode, mode_t mode,
                    const ownership& owner, std::string& why) {
    int fd = ops.create_exclusive(temp, create_mode);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ops.remove(temp) == 0)
            fd = ops.create_exclusive(temp, create_mode);
        else
            errno = EEXIST;
    }
    if (fd < 0) {
        why = reason("can't create", temp, errno);
        return false;
    }
    auto fail = [&](const char* what) {
        why = reason(what, temp, errno);
        ops.close(fd);
        ops.remove(temp);
        return false;
    };
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ops.write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return fail("can't write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (owner.keep && ::fchown(fd, owner.uid, owner.gid) != 0) errno = 0;
    if (ops.flush(fd) != 0) return fail("can't flush");
    if (set_mode && ops.set_mode(fd, mode) != 0) return fail("can't set the permissions of");
    if (ops.close(fd) != 0) {
        why = reason("can't close", temp, errno);
        ops.remove(temp);
        return false;
    }
    return true;
}

}  // namespace

file_operations& current_file_operations() { return installed ? *installed : system_operations; }
void set_file_operations(file_operations* operations) { installed = operations; }

bool replace_with_swap(const std::string& photo_path, const std::uint8_t* data, std::size_t length,
                       std::string& why) {
    file_operations& ops = current_file_operations();
    const std::string path = resolve(photo_path);
    struct stat photo;
    if (::stat(path.c_str(), &photo) != 0) {
        why = reason("can't find", path, errno);
        return false;
    }
    if (!S_ISREG(photo.st_mode)) {
        why = path + " is not a regular file";
        return false;
    }
    const std::string temp = path + ".new";
    const std::string backup = path + ".bak";
    if (!write_new_file(ops, temp, data, length, S_IRUSR | S_IWUSR, true, photo.st_mode & 07777,
                        {true, photo.st_uid, photo.st_gid}, why))
        return false;

    struct stat st;
    if (::lstat(backup.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = backup + " is a folder";
            ops.remove(temp);
            return false;
        }
        if (ops.remove(backup) != 0) {
            why = reason("can't delete the stale", backup, errno);
            ops.remove(temp);
            return false;
        }
    }
    if (ops.rename(path, backup) != 0) {
        why = reason("can't rename the photo to", backup, errno);
        ops.remove(temp);
        return false;
    }
    if (ops.rename(temp, path) != 0) {
        why = reason("can't rename the new file to", path, errno);
        if (ops.rename(backup, path) != 0) {
            why += "; the photo is kept as " + backup + " (" + std::strerror(errno) + ")";
            return false;
        }
        ops.remove(temp);
        return false;
    }
    sync_folder_of(path);
    // The new content stands; a backup that can't go only wastes space.
    if (ops.remove(backup) != 0) why = reason("can't delete", backup, errno);
    return true;
}

bool replace_by_rename(const std::string& given_path, const std::uint8_t* data, std::size_t length,
                       std::string& why) {
    file_operations& ops = current_file_operations();
    const std::string path = resolve(given_path);
    const std::string temp = path + ".new";
    struct stat old{};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        why = path + " is a folder";
        return false;
    }
    // A new sidecar gets the usual permissions of a new file (the umask applies).
    if (!write_new_file(ops, temp, data, length, 0666, exists, old.st_mode & 07777,
                        {exists, old.st_uid, old.st_gid}, why))
        return false;
    if (ops.rename(temp, path) != 0) {
        why = reason("can't rename the new file to", path, errno);
        ops.remove(temp);
        return false;
    }
    sync_folder_of(path);
    return true;
}

}  // namespace meta
