#include "framework/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

int file_steps::create_exclusive(const std::string& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}
ssize_t file_steps::write(int fd, const void* data, std::size_t length) {
    return ::write(fd, data, length);
}
int file_steps::flush(int fd) { return ::fsync(fd); }
int file_steps::set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int file_steps::close(int fd) { return ::close(fd); }
int file_steps::link(const std::string& existing, const std::string& new_name) {
    return ::link(existing.c_str(), new_name.c_str());
}
int file_steps::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}
int file_steps::remove(const std::string& path) { return ::unlink(path.c_str()); }
int file_steps::flush_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int r = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // Some file systems can't flush a folder at all; nothing is lost by that.
    return r != 0 && (errno == EINVAL || errno == ENOTSUP) ? 0 : r;
}

namespace {

file_steps system_steps;
std::atomic<file_steps*> installed{nullptr};

std::string reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

std::string resolve(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

struct new_file {
    mode_t create_mode;
    bool set_mode;
    mode_t mode;
    bool keep_owner;
    uid_t uid;
    gid_t gid;
};

// Creates `temp` exclusively and writes, flushes and closes it. On failure nothing is left
// under `temp`.
bool write_new_file(file_steps& steps, const std::string& temp, const void* data,
                    std::size_t length, const new_file& how, std::string& why) {
    int fd = steps.create_exclusive(temp, how.create_mode);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && steps.remove(temp) == 0)
            fd = steps.create_exclusive(temp, how.create_mode);
        else
            errno = EEXIST;
    }
    if (fd < 0) {
        why = reason("can't create", temp, errno);
        return false;
    }
    auto fail = [&](const char* what) {
        why = reason(what, temp, errno);
        steps.close(fd);
        steps.remove(temp);
        return false;
    };
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = steps.write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return fail("can't write");
        }
        done += static_cast<std::size_t>(n);
    }
    // The owner is kept where we may (as root, writing someone else's file); failing that only
    // means the new file belongs to us, as any file we write does.
    if (how.keep_owner && ::fchown(fd, how.uid, how.gid) != 0) errno = 0;
    if (steps.flush(fd) != 0) return fail("can't flush");
    if (how.set_mode && steps.set_mode(fd, how.mode) != 0) return fail("can't set the permissions of");
    if (steps.close(fd) != 0) {
        why = reason("can't close", temp, errno);
        steps.remove(temp);
        return false;
    }
    return true;
}

// A hard link to the old file under the backup name, replacing a stale backup of ours. False
// (and nothing made) where no link can be made.
bool link_backup(file_steps& steps, const std::string& path, const std::string& backup) {
    struct stat st;
    if (::lstat(backup.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || steps.remove(backup) != 0) return false;
    }
    return steps.link(path, backup) == 0;
}

}  // namespace

file_steps& current_file_steps() {
    file_steps* s = installed.load();
    return s ? *s : system_steps;
}

void set_file_steps(file_steps* steps) { installed.store(steps); }

bool replace_file_atomically(const std::string& given_path, const void* data, std::size_t length,
                             std::string& note, const replace_options& options) {
    note.clear();
    file_steps& steps = current_file_steps();
    const std::string path = resolve(given_path);
    struct stat old{};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && (options.target_must_exist || errno != ENOENT)) {
        note = reason("can't find", path, errno);
        return false;
    }
    if (exists && S_ISDIR(old.st_mode)) {
        note = path + " is a folder";
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        note = path + " is not a regular file";
        return false;
    }
    const std::string temp = path + options.temporary_suffix;
    // An existing file's new content is private until it has the old file's permissions; a new
    // file gets the usual ones (the umask applies).
    const new_file how{exists ? mode_t(S_IRUSR | S_IWUSR) : mode_t(0666), exists,
                       mode_t(old.st_mode & 07777), exists, old.st_uid, old.st_gid};
    if (!write_new_file(steps, temp, data, length, how, note)) return false;

    std::string backup;
    if (exists && !options.backup_suffix.empty()) {
        backup = path + options.backup_suffix;
        if (!link_backup(steps, path, backup)) backup.clear();
    }
    if (steps.rename(temp, path) != 0) {
        note = reason("can't rename the new file to", path, errno);
        steps.remove(temp);
        if (!backup.empty()) steps.remove(backup);
        return false;
    }
    if (steps.flush_folder(folder_of(path)) != 0)
        note = reason("can't flush the folder of", path, errno);
    if (!backup.empty() && steps.remove(backup) != 0) {
        if (!note.empty()) note += "; ";
        note += reason("can't delete", backup, errno);
    }
    return true;
}

}  // namespace kiv
