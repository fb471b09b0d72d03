#include "catalog/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "framework/transfer_temp.h"

namespace kiv {

namespace {

std::string folder_of(const std::string& path) {
    std::string folder, name;
    split_path(normalize_path(path), folder, name);
    return folder.empty() ? "/" : folder;
}

std::string text_of(int error) { return std::strerror(error); }

// 0, or the errno why `from` could not take the name `to` (EEXIST when it is taken).
int link_into_place(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // No RENAME_NOREPLACE here: a hard link can't replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    // Neither (FAT memory cards): the name is looked at first.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies `from` to `to` on another volume: a temporary file beside the target, flushed,
// compared byte for byte with the original, then put in place under its name (never over a
// file). The original stays; any failure leaves no file behind.
// Why a move does not go to `to`: the name is taken, and by what when it is no file (a named pipe
// or a device under a photo's name is never moved over, nor waited on).
std::string taken(const std::string& to) {
    const std::string kind = non_regular_target(to);
    return "\"" + to + "\" already exists" + (kind.empty() ? std::string() : ": " + kind);
}

bool copy_across(const std::string& from, const std::string& to, std::string& why) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        why = "can't read " + from + ": " + text_of(errno);
        return false;
    }
    const std::string folder = folder_of(to);
    std::string temp;
    const int out = create_transfer_temp(folder, temp);
    if (out < 0) {
        why = "can't write into " + folder + ": " + text_of(errno);
        return false;
    }
    // The descriptor, and with it the owner's lock, stays open until the name is settled.
    auto give_up = [&](const std::string& text) {
        ::unlink(temp.c_str());
        ::close(out);
        release_transfer_temp(temp);
        why = text;
        return false;
    };
    std::string refused;
    const int in = open_regular_file(from, false, &refused);
    if (in < 0) return give_up("can't read " + from + ": " + refused);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read_full(in, buffer.data(), buffer.size());
        if (n < 0 || (n > 0 && !write_all(out, buffer.data(), size_t(n)))) {
            const int e = errno;
            ::close(in);
            return give_up("can't copy " + from + " to " + to + ": " + text_of(e));
        }
        if (n == 0) break;
    }
    ::close(in);
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) return give_up("can't flush the copy of " + from + ": " + text_of(errno));
    if (!same_bytes(from, temp)) return give_up("the copy of " + from + " differs from the original");
    if (int e = link_into_place(temp, to))
        return give_up(e == EEXIST ? taken(to) : "can't move " + from + ": " + text_of(e));
    ::close(out);
    release_transfer_temp(temp);
    return true;
}

void sync_folder(const std::string& folder) {
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool move_across(const std::string& from, const std::string& to, std::string& why) {
    remove_stale_transfer_temps(folder_of(to));
    if (!copy_across(from, to, why)) return false;
    sync_folder(folder_of(to));
    if (::unlink(from.c_str()) != 0) {
        // The copy is whole and stays; the move of this file failed and says why.
        why = "can't remove " + from + " after copying it: " + text_of(errno);
        return false;
    }
    return true;
}

std::string extension_of(const std::string& path) {
    std::string e;
    path_extension(path, e);
    return e;
}

// A regular file, or a link to one (the link is what moves), that is not already at its new
// name, its own status in `st`; says why not.
bool movable(const std::string& from, const std::string& to, struct stat& st, std::string& why) {
    if (::lstat(from.c_str(), &st) != 0) {
        why = "\"" + from + "\" does not exist";
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(from.c_str(), &target) != 0) {
            why = "\"" + from + "\" is a link to a file that does not exist";
            return false;
        }
        if (S_ISDIR(target.st_mode)) {
            why = "\"" + from + "\" is a link to a folder";
            return false;
        }
        if (!S_ISREG(target.st_mode)) {
            why = "\"" + from + "\" is a link to something that is not a file";
            return false;
        }
    } else if (S_ISDIR(st.st_mode)) {
        why = "\"" + from + "\" is a folder";
        return false;
    } else if (!S_ISREG(st.st_mode)) {
        why = "\"" + from + "\" is not a file";
        return false;
    }
    if (from == to) {
        why = "\"" + from + "\" already has that name";
        return false;
    }
    return true;
}

}  // namespace

bool move_file_no_replace(const std::string& from_path, const std::string& to_path,
                          std::string& why) {
    const std::string from = normalize_path(from_path), to = normalize_path(to_path);
    struct stat st;
    if (!movable(from, to, st, why)) return false;
    const int e = link_into_place(from, to);
    if (e == 0) return true;
    if (e == EXDEV && S_ISLNK(st.st_mode)) {
        // A copy would turn the link into a second file.
        why = "\"" + from + "\" is a link, which is moved only within its volume";
        return false;
    }
    if (e == EXDEV) return move_across(from, to, why);
    why = e == EEXIST ? taken(to) : "can't move " + from + ": " + text_of(e);
    return false;
}

bool move_file_and_companions(const std::string& from_path, const std::string& to_path,
                              const string_list& companions, std::string& why) {
    const std::string from = normalize_path(from_path), to = normalize_path(to_path);
    auto notify = [&] {
        announce_folder_change(folder_of(from));
        if (folder_of(to) != folder_of(from)) announce_folder_change(folder_of(to));
    };
    struct stat st;
    if (!movable(from, to, st, why)) return false;
    // One unit: the companions first and the photo last, so that whatever a kill interrupts, a
    // photo still at its source has its unmoved companions with it and the next run finishes.
    struct member {
        std::string from, to;
        bool there = false;  // already at its destination, byte for byte
    };
    std::vector<member> unit;
    for (const std::string& c : companion_paths(from, companions))
        unit.push_back({c, replace_extension(extension_of(c), to)});
    unit.push_back({from, to});
    remove_stale_transfer_temps(folder_of(to));
    for (member& m : unit) {
        struct stat there;
        if (::lstat(m.to.c_str(), &there) != 0) continue;
        m.there = already_transferred(m.from, m.to);
        if (!m.there) {
            why = taken(m.to);
            return false;
        }
    }
    // Within a volume each member is renamed (or, already there, its source removed), in order.
    std::vector<const member*> renamed;
    struct stat target_folder;
    bool across = ::stat(folder_of(to).c_str(), &target_folder) == 0 && target_folder.st_dev != st.st_dev;
    for (const member& m : unit) {
        if (across) break;
        int e = 0;
        if (m.there) {
            if (::unlink(m.from.c_str()) != 0) e = errno;
        } else {
            e = link_into_place(m.from, m.to);
            if (e == EXDEV && renamed.empty()) {
                across = true;
                break;
            }
            if (e == 0) renamed.push_back(&m);
        }
        if (e != 0) {
            for (const member* r : renamed) link_into_place(r->to, r->from);
            why = !m.there && e == EEXIST ? taken(m.to)
                                          : "can't move " + m.from + ": " + text_of(e);
            notify();
            return false;
        }
    }
    if (across && S_ISLNK(st.st_mode)) {
        // A copy would turn the link into a second file.
        why = "\"" + from + "\" is a link, which is moved only within its volume";
        notify();
        return false;
    }
    if (across) {
        // Across volumes: every member copied, checked and named first; only then do the
        // sources go, the companions first.
        std::vector<std::string> made;
        for (const member& m : unit) {
            if (m.there) continue;
            if (!copy_across(m.from, m.to, why)) {
                for (const std::string& p : made) ::unlink(p.c_str());
                notify();
                return false;
            }
            made.push_back(m.to);
        }
        sync_folder(folder_of(to));
        for (const member& m : unit) {
            // A member found already there lost its source in the loop above.
            if (::unlink(m.from.c_str()) != 0 && !(m.there && errno == ENOENT)) {
                // The copies are whole and stay; the move did not finish and says why.
                why = "can't remove " + m.from + " after copying it: " + text_of(errno);
                notify();
                return false;
            }
        }
    }
    notify();
    return true;
}

}  // namespace kiv
