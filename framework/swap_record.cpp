#include "framework/swap_record.h"

#include "framework/file_system.h"
#include "framework/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace kiv {

namespace {

constexpr char lock_name[] = "lock";

std::mutex folder_lock;  // guards `folder_set`, `own`, `stuck` and `seen`
std::string folder_set;
// This process's records while their swaps run or its sweep clears them: where flock falls back
// to a process's record locks (NFS), a record of ours would look free to us.
std::set<std::string> own;
// Ended records this process swept but could not remove (a folder it may not write), or whose
// targets it could not all deal with (a damaged photo's good copy that stays under the record's
// name): they are not swept again by it, which would cost each write a read of that photo.
std::set<std::string> stuck;
// Records of ended swaps that this process has read and that stay: photo swaps' that a sweep
// without a `clear` (a save of the settings or of an export) left to a photo write's sweep, and
// the stuck ones. By path and inode, as a name can come again once its record is gone. Such
// sweeps leave them alone without a look, and a swap's note looks only at those naming one of its
// targets (another's sweep may hold one): each look would cost every save a few system calls
// per record.
struct known_record {
    ino_t inode;
    std::vector<std::string> targets;
};
std::map<std::string, known_record> seen;

// Whether `path` is the record known ended as `seen` has it.
bool known_ended(const std::string& path, ino_t inode, const known_record** known = nullptr) {
    const auto s = seen.find(path);
    if (s == seen.end() || s->second.inode != inode) return false;
    if (known) *known = &s->second;
    return true;
}
std::atomic<unsigned long> counter{0};
std::atomic<long long> wait_limit_ms{0};  // 0: the default
std::atomic<bool> waits_ended{false};
// Readable while the waits are ended: every wait polls it beside its watch, so the end reaches a
// wait at once. Made at the first wait and kept for the process.
int ending_fd() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
constexpr std::chrono::milliseconds default_wait_limit{30000};
thread_local std::function<void()> wait_notice;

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

// Whether a sweep (with a `clear` or without) leaves the record alone without a look.
bool passed_over(const std::string& path, ino_t inode, bool clearing) {
    std::lock_guard<std::mutex> hold(folder_lock);
    if (stuck.count(path)) return true;
    return !clearing && known_ended(path, inode);
}

// An open descriptor, closed when it goes: whatever leaves a scope early, an exception from a
// sweep's `clear` among them, drops the lock it carries.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    descriptor& operator=(descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool lock(int fd, int how) {
    int r;
    while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

// Waits until `try_now` says it is done, or `deadline` has passed: false then. The file open in
// `fd` is what another holds: closing it (which lets go of a lock taken through it, however its
// process ends) or removing it is reported by the kernel to a watch on it, each report a moment
// to try again. The watch is set up before the first try, so no closing falls between. Without a
// watch (none to be had, or a file system that reports no other machine's closing), a look now
// and then.
template <typename Try>
bool wait_on_file(int fd, std::chrono::steady_clock::time_point deadline, Try try_now) {
    descriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch) {
        const std::string through = "/proc/self/fd/" + std::to_string(fd);
        if (::inotify_add_watch(watch.get(), through.c_str(), IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF) < 0)
            watch.reset();
    }
    for (;;) {
        if (try_now()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || waits_ended.load()) return false;
        pollfd p[2] = {{watch ? watch.get() : -1, POLLIN, 0}, {ending_fd(), POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), watch ? 1000 : 20))) > 0 &&
            (p[0].revents & POLLIN) != 0) {
            char events[4096];
            while (::read(watch.get(), events, sizeof events) > 0) {
            }
        }
    }
}

// The folder's lock file, open, locked as asked; empty when it can't be had: with LOCK_NB when
// someone else holds it, otherwise when they still hold it at `deadline` (errno EWOULDBLOCK).
descriptor lock_folder(const std::string& folder, int how,
                       std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point()) {
    descriptor fd(::open(join_path(folder, lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fd;
    if (lock(fd.get(), how | LOCK_NB)) return fd;
    if ((how & LOCK_NB) != 0 || errno != EWOULDBLOCK) {
        fd.reset();
        return fd;
    }
    // Whoever holds it closes it to let go: its holders open it writable, so the watch hears it.
    swap_wait_begins();
    int error = EWOULDBLOCK;
    const bool had = wait_on_file(fd.get(), deadline, [&] {
        if (lock(fd.get(), how | LOCK_NB)) return true;
        error = errno;
        return error != EWOULDBLOCK;  // a failure that waiting does not mend ends the wait
    });
    if (!had || error != EWOULDBLOCK) {
        fd.reset();
        errno = had ? error : EWOULDBLOCK;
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

// What a record notes: its entries, each ended by a zero byte, are its targets; a disposable
// record's begin with an empty entry, its suffixes (none when it makes nothing)
// and another empty entry. The moves of one that makes nothing follow its targets after an empty
// entry, three entries each: the old name, the new name, and the file's device, inode and time
// of making (-1 where unknown). An entry whose zero byte is missing (its writer was stopped in
// the middle) is not read, nor is a move short of its three.
struct noted_swap {
    bool disposable = false;
    std::vector<std::string> suffixes;
    std::vector<std::string> targets;
    std::vector<noted_move> moves;
};

std::string record_text(bool disposable, const std::vector<std::string>& suffixes,
                        const std::vector<std::string>& targets) {
    std::string text;
    if (disposable) {
        text += '\0';
        for (const std::string& s : suffixes) text += s + '\0';
        text += '\0';
    }
    for (const std::string& t : targets) text += t + '\0';
    return text;
}

noted_swap read_record(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> entries;
    for (std::size_t from = 0, end; (end = text.find('\0', from)) != std::string::npos; from = end + 1)
        entries.push_back(text.substr(from, end - from));
    noted_swap noted;
    std::size_t i = 0;
    if (!entries.empty() && entries[0].empty()) {
        noted.disposable = true;
        for (i = 1; i < entries.size() && !entries[i].empty(); ++i) noted.suffixes.push_back(entries[i]);
        ++i;
    }
    for (; i < entries.size() && !entries[i].empty(); ++i) noted.targets.push_back(entries[i]);
    for (++i; i + 2 < entries.size(); i += 3) {
        noted_move m{entries[i], entries[i + 1]};
        char* rest = nullptr;
        const char* identity = entries[i + 2].c_str();
        m.device = static_cast<dev_t>(std::strtoull(identity, &rest, 10));
        if (rest == identity || *rest != ' ') continue;
        identity = rest + 1;
        m.inode = static_cast<ino_t>(std::strtoull(identity, &rest, 10));
        if (rest == identity || *rest != ' ') continue;
        identity = rest + 1;
        m.born = std::strtoll(identity, &rest, 10);
        if (rest == identity || *rest != '\0' || m.from.empty() || m.to.empty()) continue;
        noted.moves.push_back(std::move(m));
    }
    return noted;
}

std::vector<std::string> targets_of(int fd) { return read_record(fd).targets; }

// Removes what a disposable swap made beside its target; false when something of it stays.
bool remove_disposable(const std::string& target, const std::string& record, const std::vector<std::string>& suffixes) {
    bool dealt = true;
    for (const std::string& suffix : suffixes) {
        const std::string made = target + "." + record + suffix;
        struct stat st;
        // Only a file can be the swap's; whatever else took the name is someone else's.
        if (::lstat(made.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(made.c_str()) != 0 && errno != ENOENT)
            dealt = false;
    }
    return dealt;
}

// The identity of the file at `path` (a link itself) as a move notes it; false when there is none.
bool identity_at(const std::string& path, noted_move& m, unsigned& links) {
    struct statx st;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_NLINK | STATX_BTIME, &st) != 0)
        return false;
    m.device = ::makedev(st.stx_dev_major, st.stx_dev_minor);
    m.inode = static_cast<ino_t>(st.stx_ino);
    m.born = (st.stx_mask & STATX_BTIME) != 0
                 ? static_cast<long long>(st.stx_btime.tv_sec) * 1000000000LL + st.stx_btime.tv_nsec
                 : -1;
    links = st.stx_nlink;
    return true;
}

// Whether `path` names the file a move noted, with its count of names in `links`.
bool is_noted_file(const std::string& path, const noted_move& m, unsigned& links) {
    noted_move now;
    return identity_at(path, now, links) && now.device == m.device && now.inode == m.inode &&
           (now.born < 0 || m.born < 0 || now.born == m.born);
}

bool name_taken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Puts the file at `from` under the free name `to` in its folder, never over a file.
bool put_under(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No such flag here (a memory card's file system): the name is looked at first.
    return !name_taken(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

// Brings the files of moves ended between two of them under one set of names: back to their old
// ones, or on to their new ones where a file cannot go back. A file left under both names (a move
// made as a link and a removal, stopped between them) loses the name it does not keep. A file
// that is no longer under either name was taken away by someone else, and the others settle
// without it. False while the files stay parted: neither way is free, or a move failed.
bool settle_moves(const std::vector<noted_move>& moves) {
    enum class standing { old_name, new_name, both, elsewhere };
    std::vector<standing> at;
    bool back = true, on = true;
    for (const noted_move& m : moves) {
        unsigned links = 0, ignored = 0;
        const bool under_old = is_noted_file(m.from, m, links), under_new = is_noted_file(m.to, m, ignored);
        standing s = standing::elsewhere;
        if (under_old && under_new)
            // Two names of one entry (a volume blind to letter case) are no second name to remove.
            s = links >= 2 ? standing::both : standing::elsewhere;
        else if (under_old)
            s = standing::old_name;
        else if (under_new)
            s = standing::new_name;
        if (s == standing::new_name && name_taken(m.from)) back = false;
        if (s == standing::old_name && name_taken(m.to)) on = false;
        at.push_back(s);
    }
    if (!back && !on) return false;
    bool settled = true;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const noted_move& m = moves[i];
        const std::string& kept = back ? m.from : m.to;
        const std::string& left = back ? m.to : m.from;
        if (at[i] == standing::both)
            settled = (::unlink(left.c_str()) == 0 || errno == ENOENT) && settled;
        else if (at[i] == (back ? standing::new_name : standing::old_name))
            settled = put_under(left, kept) && settled;
    }
    return settled;
}

// Each name in the record folder but the lock and the folder's own entries, with its inode:
// records, and hidden ones being made.
template <typename Visit>
void for_each_record(const std::string& folder, Visit visit) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == lock_name) continue;
        visit(name, join_path(folder, name), e->d_ino);
    }
    ::closedir(d);
}

// Of `targets`, those of running swaps, each with the record of one that names it: those whose
// lock is held (or ours). A record known ended that names none of them is passed over unread.
std::map<std::string, std::string> running_targets(const std::string& folder, const std::string& skip,
                                                   const std::vector<std::string>& targets) {
    const std::set<std::string> wanted(targets.begin(), targets.end());
    std::map<std::string, std::string> running;
    for_each_record(folder, [&](const std::string& name, const std::string& path, ino_t inode) {
        if (name[0] == '.' || path == skip) return;
        {
            std::lock_guard<std::mutex> hold(folder_lock);
            const known_record* known = nullptr;
            if (known_ended(path, inode, &known) &&
                std::none_of(known->targets.begin(), known->targets.end(),
                             [&](const std::string& t) { return wanted.count(t) != 0; }))
                return;
        }
        const descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return;  // ended and removed meanwhile
        if (is_own(path) || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
            for (std::string& t : targets_of(fd.get()))
                if (wanted.count(t)) running.emplace(std::move(t), path);
        // Closing drops a lock taken only to look.
    });
    return running;
}

}  // namespace

void set_swap_record_folder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(folder_lock);
    folder_set = folder;
}

std::string swap_record_folder() { return record_folder(); }

void set_swap_wait_notice(std::function<void()> notice) { wait_notice = std::move(notice); }

void end_swap_waits(bool end) {
    waits_ended.store(end);
    const int fd = ending_fd();
    if (fd < 0) return;
    std::uint64_t count = 1;
    if (end) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &count, sizeof count);
    } else {
        [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    }
}

void swap_wait_begins() {
    if (wait_notice) wait_notice();
}

void set_swap_wait_limit(std::chrono::milliseconds limit) { wait_limit_ms.store(limit.count() > 0 ? limit.count() : 0); }

std::chrono::milliseconds swap_wait_limit() {
    const long long ms = wait_limit_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : default_wait_limit;
}

bool swap_record::open(const std::vector<std::string>& targets, std::vector<std::string>& held,
                       std::vector<std::string>* holders) {
    close();
    held.clear();
    if (holders) holders->clear();
    failure_.clear();
    // Why it could not be made, for a person; errno stays as the failed step left it.
    auto refused = [&](const char* why = nullptr) {
        const int error = errno ? errno : EIO;
        failure_ = why ? why : std::strerror(error);
        errno = error;
        return false;
    };
    const std::string folder = record_folder();
    if (folder.empty()) {
        errno = ENOENT;
        return refused();
    }
    if (!create_folder_path(folder)) return refused();
    // One note and look at a time: of two swaps of one target, the later one sees the earlier.
    // The folder's lock is held only for a note or a sweep's look, so one held past the limit
    // is held by a process stopped in the middle: waiting longer would freeze this write with it.
    const descriptor noting = lock_folder(folder, LOCK_EX, std::chrono::steady_clock::now() + swap_wait_limit());
    if (!noting) return errno == EWOULDBLOCK ? refused("another process holds its lock") : refused();
    const std::string text = record_text(disposable_, suffixes_, targets);
    const std::string id = std::to_string(::getpid()) + "-";
    descriptor fd;
    std::string hidden, path, name;
    for (int tries = 0; !fd && tries < 100; ++tries) {
        name = id + std::to_string(counter.fetch_add(1));
        hidden = join_path(folder, "." + name);
        path = join_path(folder, name);
        // A name left by an ended process of the same id is skipped, never reused.
        if (::access(path.c_str(), F_OK) == 0) continue;
        fd = descriptor(::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd && errno != EEXIST) break;
    }
    // Written whole before it is named, but not flushed: a killed process's writes stand, and a
    // flush would cost each single write a second wait for the disk (two thirds more time). After
    // the machine stops, a record that did not reach the disk only leaves its swap's leftovers
    // beside their photos, where they lose nothing; where it shares a journalling file system
    // with the photos, the swap's own flushes take its earlier creation to the disk anyway.
    const bool made = fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && write_all(fd.get(), text) &&
                      ::rename(hidden.c_str(), path.c_str()) == 0;
    if (!made) {
        const int error = errno ? errno : EIO;
        if (fd) ::unlink(hidden.c_str());
        errno = error;
        return refused();
    }
    fd_ = fd.release();
    path_ = path;
    name_ = name;
    {
        std::lock_guard<std::mutex> hold(folder_lock);
        own.insert(path_);
    }
    const std::map<std::string, std::string> running = running_targets(folder, path_, targets);
    for (const std::string& t : targets) {
        const auto r = running.find(t);
        if (r == running.end()) continue;
        held.push_back(t);
        if (holders && std::find(holders->begin(), holders->end(), r->second) == holders->end())
            holders->push_back(r->second);
    }
    return true;
}

bool note_of_move(const std::string& from, const std::string& to, noted_move& move) {
    move = noted_move{from, to};
    unsigned links = 0;
    return identity_at(from, move, links);
}

bool swap_record::note_moves(const std::vector<noted_move>& moves) {
    if (fd_ < 0 || !disposable_ || !suffixes_.empty()) {
        errno = EINVAL;
        return false;
    }
    std::string text(1, '\0');
    for (const noted_move& m : moves)
        text += m.from + '\0' + m.to + '\0' + std::to_string(static_cast<unsigned long long>(m.device)) + ' ' +
                std::to_string(static_cast<unsigned long long>(m.inode)) + ' ' + std::to_string(m.born) + '\0';
    // Written after the targets, where the record's descriptor stands since it was made.
    return write_all(fd_, text);
}

std::vector<std::string> held_targets(const std::vector<std::string>& targets) {
    const std::string folder = record_folder();
    std::vector<std::string> held;
    if (folder.empty() || targets.empty()) return held;
    for (auto& [target, record] : running_targets(folder, std::string(), targets)) held.push_back(target);
    return held;
}

bool wait_for_targets(const std::vector<std::string>& targets, std::chrono::steady_clock::time_point deadline) {
    const std::string folder = record_folder();
    if (folder.empty() || targets.empty()) return true;
    for (bool told = false;;) {
        const std::map<std::string, std::string> running = running_targets(folder, std::string(), targets);
        if (running.empty()) return true;
        if (!told) swap_wait_begins();
        told = true;
        for (const auto& [target, record] : running)
            if (!wait_for_swap(record, deadline)) return false;
    }
}

bool wait_for_swap(const std::string& record, std::chrono::steady_clock::time_point deadline) {
    const descriptor fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return true;  // ended and removed
    // A record of this process's own is held by its swap whatever the lock says (NFS).
    return wait_on_file(fd.get(), deadline, [&] { return ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0 && !is_own(record); });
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
    name_.clear();
}

void clear_ended_swaps(const swap_clear& clear) {
    const std::string folder = record_folder();
    if (folder.empty()) return;
    // A look without the lock first: mostly there is nothing but running swaps of ours.
    const bool clearing = static_cast<bool>(clear);
    bool anything = false;
    for_each_record(folder, [&](const std::string&, const std::string& path, ino_t inode) {
        anything = anything || (!is_own(path) && !passed_over(path, inode, clearing));
    });
    if (!anything) return;
    std::set<std::string> running;
    struct ended_record {
        std::string name, path;
        ino_t inode;
        descriptor fd;  // holds its lock
        noted_swap noted;
    };
    std::vector<ended_record> ended;
    // The ended records are this process's while it clears them: where flock falls back to a
    // process's record locks (NFS), a swap of ours would not see their locks.
    struct held_here {
        std::vector<ended_record>& ended;
        ~held_here() {
            std::lock_guard<std::mutex> hold(folder_lock);
            for (const ended_record& r : ended) own.erase(r.path);
        }
    } held{ended};
    {
        // The records are looked at under the folder's lock, so none is half made and no swap
        // notes a target between the look and the sweep's hold on the record naming it; the
        // clearing, which reads whole photos, is done after the lock is let go.
        const descriptor exclusive = lock_folder(folder, LOCK_EX | LOCK_NB);
        if (!exclusive) return;
        std::set<std::string> listed;
        for_each_record(folder, [&](const std::string& name, const std::string& path, ino_t inode) {
            if (name[0] == '.') {
                // No swap notes itself while the folder is ours: a hidden record's maker is gone.
                ::unlink(path.c_str());
                return;
            }
            listed.insert(path);
            if (passed_over(path, inode, clearing)) return;
            // Writable: where flock is carried by record locks (NFS), an exclusive one needs it.
            descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            if (!fd) fd = descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd) return;
            struct stat st;
            if (is_own(path) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                for (std::string& t : targets_of(fd.get())) running.insert(std::move(t));
                return;
            }
            // Otherwise its swap ended and removed it while we looked.
            if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) return;
            noted_swap noted = read_record(fd.get());
            std::lock_guard<std::mutex> hold(folder_lock);
            if (!noted.disposable && !clearing) {
                seen[path] = {st.st_ino, std::move(noted.targets)};
                return;
            }
            ended.push_back({name, path, st.st_ino, std::move(fd), std::move(noted)});
            own.insert(path);
        });
        // Those that went, removed by another process's sweep, are forgotten.
        const std::string within = join_path(folder, "");
        std::lock_guard<std::mutex> hold(folder_lock);
        for (auto s = seen.begin(); s != seen.end();)
            s = s->first.rfind(within, 0) == 0 && !listed.count(s->first) ? seen.erase(s) : std::next(s);
    }
    for (ended_record& r : ended) {
        bool dealt = true, waits = false;
        for (const std::string& t : r.noted.targets) {
            if (running.count(t)) {
                waits = true;
                continue;
            }
            const bool done = r.noted.disposable ? remove_disposable(t, r.name, r.noted.suffixes) : clear(t, r.name);
            dealt = dealt && done;
        }
        if (!waits && !r.noted.moves.empty()) dealt = settle_moves(r.noted.moves) && dealt;
        const bool removed = !waits && dealt && (::unlink(r.path.c_str()) == 0 || errno == ENOENT);
        {
            std::lock_guard<std::mutex> hold(folder_lock);
            if (!dealt || (!waits && !removed)) {
                stuck.insert(r.path);
                seen[r.path] = {r.inode, r.noted.targets};
            }
            if (removed) seen.erase(r.path);
            own.erase(r.path);
        }
        // A swap of one of its targets that waits for it goes on now.
        r.fd.reset();
    }
}

}  // namespace kiv
