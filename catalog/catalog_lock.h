// One process at a time on a catalog file: an advisory lock on a small file beside it
// ("<catalog>.lock") that names the process holding it, and, for a file that exists, a second
// one on the file itself, whatever its name.
//
// Design note. Each lock is `flock` on a lock file, so the kernel lets go of it when the holder
// ends in any way, a crash or a kill included; no stale lock outlives its process. The file
// descriptors are closed on exec, so a program TAMOR starts (an editor) never keeps them. The
// holder removes its files when it lets go; a process that locked a file just as it was removed
// finds that the name now leads elsewhere and starts again, so two processes never both believe
// they hold it. Locks on different catalogs are independent: several windows on several
// catalogs are fine.
//  - The lock file beside the catalog stands beside the file's one name, whatever name it is
//    reached by: symbolic links (to a file not made yet too) and linked folders on the way are
//    followed. It is the only lock of a catalog not made yet, and the one processes of other
//    users meet.
//  - A hard link is a name of its own, anywhere on the disk. So a file that exists is locked as
//    well by its device and inode, with a lock file in TAMOR's own data folder
//    ("locks/<device>-<inode>.lock"), never among the user's files. A catalog made by its first
//    save after the lock was taken gets that lock then (`cover_file`). Both are taken in the same
//    order by everyone, without waiting, and a process that finds either held lets go of the
//    other: one of two processes always gets the catalog.
//  - The catalog file itself is never opened here: closing a descriptor of it would let go of
//    the locks SQLite holds on it for this process.
#pragma once

#include <string>

namespace kiv {

// The lock file beside a catalog: the file's own path (symbolic links followed) followed by
// ".lock".
std::string catalog_lock_path(const std::string& catalog_path);

class catalog_lock {
public:
    enum class outcome {
        taken,           // this object holds the catalog now
        held_elsewhere,  // another process (or another lock object) holds it; `holder` names it
        failed,          // no lock file could be made there (a read-only folder); `error` says why
    };

    catalog_lock() = default;
    ~catalog_lock() { release(); }
    catalog_lock(const catalog_lock&) = delete;
    catalog_lock& operator=(const catalog_lock&) = delete;

    // Takes the lock of the catalog at the path without waiting. A lock held before is let go
    // first, even when this one is not taken.
    outcome take(const std::string& catalog_path);
    // Once the catalog held is made (its first save): takes the lock of the file itself, which
    // the other names of the file (hard links) meet. True when held, or nothing to do.
    bool cover_file();
    void release();
    bool held() const { return fd_ >= 0; }
    // The catalog this object holds, by the name it was taken with; empty when none.
    const std::string& catalog_path() const { return catalog_path_; }
    // Whether this object holds the catalog at the path, reached by whatever name.
    bool holds(const std::string& catalog_path) const;

    // After `held_elsewhere`: the process id the holder wrote, 0 when unknown.
    long holder = 0;
    std::string error;

private:
    outcome take_file(const std::string& file, int& fd);

    int fd_ = -1;       // the lock beside the catalog
    int file_fd_ = -1;  // the lock of the file itself, once it exists
    unsigned long long device_ = 0, inode_ = 0;
    std::string catalog_path_;
    std::string lock_file_;
    std::string file_lock_file_;
};

}  // namespace kiv
