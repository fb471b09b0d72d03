#include "framework/replace_file.h"

#include "framework/notices.h"
#include "framework/path.h"
#include "framework/swap_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>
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

// A target's one name, by which every swap of it notes it, whatever folder links reach it through;
// a target still to be made (a new sidecar) by its folder's, so that it is noted as it will be.
std::string real_path(const std::string& path) {
    std::string real = path;
    if (kiv::real_path(path, real) || errno != ENOENT) return real;
    const auto slash = path.rfind('/');
    std::string folder;
    if (slash != std::string::npos && slash > 0 && kiv::real_path(path.substr(0, slash), folder))
        real = folder + path.substr(slash);
    return real;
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

// Creates `temp` exclusively and writes the content, leaving it open in `fd` for
// `finish_new_file`. On failure nothing is left under `temp`. A file standing under the name is
// never ours to remove: it is refused.
bool write_new_file(file_steps& steps, const std::string& temp, const replacement& item, const new_file& how,
                    int& fd, std::string& why) {
    fd = steps.create_exclusive(temp, how.create_mode);
    if (fd < 0) {
        why = reason("can't make the new file beside", item.path, errno);
        return false;
    }
    if (item.write) {
        // The writer opens the file by its name; this descriptor flushes what it wrote.
        if (!(*item.write)(temp)) {
            why = "can't write " + temp;
            steps.close(fd);
            steps.remove(temp);
            fd = -1;
            return false;
        }
        if (how.keep_owner && ::fchown(fd, how.uid, how.gid) != 0) errno = 0;
        return true;
    }
    const void* data = item.data;
    const std::size_t length = item.length;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = steps.write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            why = reason("can't write", temp, errno);
            steps.close(fd);
            steps.remove(temp);
            fd = -1;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The owner is kept where we may (as root, writing someone else's file); failing that only
    // means the new file belongs to us, as any file we write does.
    if (how.keep_owner && ::fchown(fd, how.uid, how.gid) != 0) errno = 0;
    return true;
}

// After the flush (`flushed`: its errno, 0 when it went through), gives the temporary its
// permissions and closes it. On failure nothing is left under `temp`.
bool finish_new_file(file_steps& steps, const std::string& temp, int fd, int flushed, const new_file& how,
                     std::string& why) {
    auto fail = [&](const char* what) {
        why = reason(what, temp, errno);
        steps.close(fd);
        steps.remove(temp);
        return false;
    };
    if (flushed != 0) {
        errno = flushed;
        return fail("can't flush");
    }
    if (how.set_mode && steps.set_mode(fd, how.mode) != 0) return fail("can't set the permissions of");
    if (steps.close(fd) != 0) {
        why = reason("can't close", temp, errno);
        steps.remove(temp);
        return false;
    }
    return true;
}

bool still_the_file_read(const std::string& path, const file_identity& read_as) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT && same_identity(read_as, file_identity{});
    return same_identity(identity_of(st), read_as);
}

// Notes `targets` in `record` in turn behind the running swaps that noted one of them: the note
// is dropped before each wait, so a swap that waits holds nothing another waits for, and made
// again after it. `given_up` receives the targets still held when the limit passed (at once
// without `wait`); `waited` turns true when there was a wait. False when no record can be made.
bool note_in_turn(file_steps& steps, swap_record& record, std::vector<std::string> targets,
                  std::vector<std::string>& given_up, bool& waited, bool wait = true) {
    given_up.clear();
    const auto deadline = std::chrono::steady_clock::now() + swap_wait_limit();
    for (bool late = !wait;;) {
        std::vector<std::string> held, holders;
        if (!record.open(targets, held, &holders)) return false;
        if (held.empty()) return true;
        if (late) {
            for (const std::string& t : held) {
                given_up.push_back(t);
                targets.erase(std::remove(targets.begin(), targets.end(), t), targets.end());
            }
            if (targets.empty()) {
                record.close();
                return true;
            }
            continue;
        }
        record.close();
        if (!waited) {
            steps.wait_begins();
            swap_wait_begins();
        }
        waited = true;
        for (const std::string& r : holders)
            if (!wait_for_swap(r, deadline)) {
                late = true;
                break;
            }
    }
}

// Why a swap that could not make its record is refused.
std::string unnoted(const swap_record& record) {
    return "can't note the swap in " + swap_record_folder() + ": " + record.failure();
}

// A hard link to the old file under the backup name. False (and nothing made) where no link can
// be made, or something stands under the name.
bool link_backup(file_steps& steps, const std::string& path, const std::string& backup) {
    return steps.link(path, backup) == 0;
}

}  // namespace

file_steps& current_file_steps() {
    file_steps* s = installed.load();
    return s ? *s : system_steps;
}

void set_file_steps(file_steps* steps) { installed.store(steps); }

namespace {

// One file of a group on its way: checked, then written, flushed, renamed.
struct pending_file {
    replacement* item = nullptr;
    std::string path;  // the target, links resolved
    std::string temp;
    std::string temp_suffix;
    std::string backup_suffix;
    std::string backup;
    new_file how{};
    int fd = -1;
    int flushed = -1;  // the flush's errno, 0 when it succeeded; -1 before it ran
    bool going = true;  // false once it failed: `item->note` says why
    bool tried = false;  // its temporary was asked for
};

// Tells the folder monitors' listener which file the swap puts under the target's names (the one
// asked for and, through a link, the one it reaches); see framework/notices.h.
void note_replaced(const pending_file& p, const file_identity& file, bool whole) {
    note_own_replacement(p.item->path, file, whole);
    if (p.path != p.item->path) note_own_replacement(p.path, file, whole);
}

// Checks the target and picks how its new file is made; false with the reason in `note`.
bool check_target(pending_file& p, const replace_options& options) {
    std::string& note = p.item->note;
    struct stat old{};
    const bool exists = ::stat(p.path.c_str(), &old) == 0;
    if (!exists && (options.target_must_exist || errno != ENOENT)) {
        note = reason("can't find", p.path, errno);
        return false;
    }
    if (exists && S_ISDIR(old.st_mode)) {
        note = p.path + " is a folder";
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        note = p.path + " is not a regular file";
        return false;
    }
    p.temp_suffix = options.temporary_suffix;
    // An existing file's new content is private until it has the old file's permissions; a new
    // file gets the usual ones (the umask applies).
    p.how = new_file{exists ? mode_t(S_IRUSR | S_IWUSR) : mode_t(0666), exists,
                     mode_t(old.st_mode & 07777), exists, old.st_uid, old.st_gid};
    if (exists) p.backup_suffix = options.backup_suffix;
    return true;
}

// The flushes of a group run side by side: each one waits for the disk, and the file system
// commits its journal once for all the flushes waiting at that moment, where one after the other
// each would wait for a commit of its own. `flushed` holds each flush's result and errno.
void flush_all(file_steps& steps, std::vector<pending_file>& group) {
    std::vector<pending_file*> open;
    for (pending_file& p : group)
        if (p.going) open.push_back(&p);
    auto flush_one = [&](pending_file& p) {
        p.flushed = steps.flush(p.fd) == 0 ? 0 : (errno ? errno : EIO);
    };
    constexpr std::size_t most_threads = 16;
    const std::size_t threads = std::min(open.size(), most_threads);
    if (threads < 2) {
        for (pending_file* p : open) flush_one(*p);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < open.size();) flush_one(*open[i]);
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to be had: this one flushes whatever is left.
    }
    work();
    for (std::thread& t : helpers) t.join();
}

// The group's steps, in an order that keeps each file's guarantee: every new file is flushed
// before any rename, so a crash at any point leaves each target either old or new and whole.
// Flushing the files one after the other once all are written lets the file system put them in
// one journal commit, where a write-flush-rename per file waits for the disk each time.
void replace_group(file_steps& steps, std::vector<pending_file>& group, const replace_options& options) {
    if (group.empty()) return;
    steps.begin_swap();
    std::vector<std::string> disposable;
    for (const std::string* suffix : {&options.temporary_suffix, &options.backup_suffix})
        if (!suffix->empty()) disposable.push_back(*suffix);
    swap_record own_record = options.leftovers_may_be_copies ? swap_record() : swap_record(disposable);
    const bool given = options.turn && !options.turn->name().empty();
    swap_record& record = given ? *options.turn : own_record;
    if (!given) {
        // Each under its one real path, whatever folder links other swaps reach it through.
        std::vector<std::string> targets, held;
        for (const pending_file& p : group)
            if (p.going) targets.push_back(real_path(p.path));
        bool waited = false;
        if (!targets.empty() && !note_in_turn(steps, record, targets, held, waited)) {
            const std::string why = unnoted(record);
            for (pending_file& p : group) {
                if (!p.going) continue;
                p.item->note = "can't replace " + p.path + ": " + why;
                p.going = false;
            }
        }
        for (pending_file& p : group) {
            if (!p.going) continue;
            if (!held.empty() && std::find(held.begin(), held.end(), real_path(p.path)) != held.end()) {
                p.item->note = p.path + " is being written by another process";
                p.going = false;
            } else if (waited && p.item->read_as && !still_the_file_read(p.path, *p.item->read_as)) {
                // The swap waited for went first: what it made is what the caller must read.
                p.item->note = p.path + " was changed by another program after it was read";
                p.item->changed = true;
                p.going = false;
            }
        }
    }
    // What is made beside a target carries the record's name, so a sweep after a kill finds
    // exactly that.
    for (pending_file& p : group) {
        if (!p.going) continue;
        const std::string id = "." + record.name();
        p.temp = p.path + id + p.temp_suffix;
        if (!p.backup_suffix.empty()) p.backup = p.path + id + p.backup_suffix;
    }
    bool left_behind = false;  // something of ours beside a target that could not be removed
    for (pending_file& p : group) {
        if (!p.going) continue;
        p.tried = true;
        p.going = write_new_file(steps, p.temp, *p.item, p.how, p.fd, p.item->note);
    }
    if (group.size() > 1)
        for (const pending_file& p : group)
            if (p.going) ::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: start them all
    flush_all(steps, group);
    for (pending_file& p : group)
        if (p.going) p.going = finish_new_file(steps, p.temp, p.fd, p.flushed, p.how, p.item->note);
    for (pending_file& p : group) {
        if (!p.going) continue;
        // With the record held no swap of ours can put another file there until the rename; a
        // change seen now was made between the caller's read and here.
        if (p.item->read_as && !still_the_file_read(p.path, *p.item->read_as)) {
            p.item->note = p.path + " was changed by another program after it was read";
            p.item->changed = true;
            steps.remove(p.temp);
            p.going = false;
            continue;
        }
        if (!p.backup.empty() && !link_backup(steps, p.path, p.backup)) p.backup.clear();
        // Before the rename, which is what a folder monitor reports: the file that will stand
        // under the name, known by all but its change time until the rename has moved that.
        struct stat made {};
        const bool known = ::lstat(p.temp.c_str(), &made) == 0;
        if (known) note_replaced(p, identity_of(made), false);
        if (steps.rename(p.temp, p.path) != 0) {
            p.item->note = reason("can't rename the new file to", p.path, errno);
            // The temporary's inode may go to another program's next file.
            if (known) note_replaced(p, file_identity{}, true);
            steps.remove(p.temp);
            if (!p.backup.empty() && steps.remove(p.backup) != 0) left_behind = true;
            p.going = false;
            continue;
        }
        p.item->replaced = true;
    }
    // Each folder once; a failure is noted on every file of it that was renamed.
    std::vector<std::string> flushed;
    for (pending_file& p : group) {
        if (!p.going) continue;
        const std::string folder = folder_of(p.path);
        if (std::find(flushed.begin(), flushed.end(), folder) != flushed.end()) continue;
        flushed.push_back(folder);
        if (steps.flush_folder(folder) == 0) continue;
        const std::string why = reason("can't flush the folder of", p.path, errno);
        for (pending_file& q : group)
            if (q.going && folder_of(q.path) == folder) q.item->note = why;
    }
    // Again once the folders are flushed, which may take long: a monitor's report of the rename
    // is handled on the interface thread, which may have been this one. A file another program
    // wrote meanwhile is not taken for ours: the note goes.
    for (const pending_file& p : group) {
        if (!p.item->replaced) continue;
        struct stat now {};
        const file_identity file = ::stat(p.path.c_str(), &now) == 0 ? identity_of(now) : file_identity{};
        note_replaced(p, file, true);
    }
    for (pending_file& p : group) {
        if (!p.going || p.backup.empty() || steps.remove(p.backup) == 0) continue;
        left_behind = true;
        if (!p.item->note.empty()) p.item->note += "; ";
        p.item->note += reason("can't delete", p.backup, errno);
    }
    // A failed write removes its temporary; where even that failed, the record stays for a sweep.
    for (const pending_file& p : group) {
        struct stat st;
        if (p.tried && !p.item->replaced && ::lstat(p.temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) left_behind = true;
    }
    record.close(left_behind);
}

}  // namespace

void replace_files_atomically(std::vector<replacement>& files, const replace_options& options) {
    // A photo's caller sweeps with its own `clear`, which deals with these too.
    if (!options.leftovers_may_be_copies) clear_ended_swaps();
    file_steps& steps = current_file_steps();
    std::vector<pending_file> group;
    group.reserve(files.size());
    for (replacement& r : files) {
        r.replaced = false;
        r.changed = false;
        r.note.clear();
        pending_file p;
        p.item = &r;
        p.path = path_through_link(r.path);
        if (!check_target(p, options)) continue;
        // A target twice in one group would share its temporary: the first goes through before
        // the second starts.
        const bool twice = std::any_of(group.begin(), group.end(), [&](const pending_file& q) { return q.path == p.path; });
        if (twice) {
            replace_group(steps, group, options);
            group.clear();
        }
        group.push_back(std::move(p));
    }
    replace_group(steps, group, options);
}

bool take_turn(swap_record& record, const std::vector<std::string>& paths, std::vector<std::string>& held,
               std::string* why, bool wait) {
    std::vector<std::string> targets, given_up;
    for (const std::string& p : paths) targets.push_back(real_path(path_through_link(p)));
    bool waited = false;
    const bool made = note_in_turn(current_file_steps(), record, targets, given_up, waited, wait);
    if (!made && why) *why = unnoted(record);
    held.clear();
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (std::find(given_up.begin(), given_up.end(), targets[i]) != given_up.end()) held.push_back(paths[i]);
    return made;
}

bool replace_file_atomically(const std::string& path, const void* data, std::size_t length,
                             std::string& note, const replace_options& options) {
    std::vector<replacement> one(1);
    one[0].path = path;
    one[0].data = data;
    one[0].length = length;
    replace_files_atomically(one, options);
    note = std::move(one[0].note);
    return one[0].replaced;
}

bool replace_file_atomically(const std::string& path, const content_writer& write, std::string& note,
                             const replace_options& options) {
    std::vector<replacement> one(1);
    one[0].path = path;
    one[0].write = &write;
    replace_files_atomically(one, options);
    note = std::move(one[0].note);
    return one[0].replaced;
}

}  // namespace kiv
