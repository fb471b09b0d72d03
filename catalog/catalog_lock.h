// One process at a time on a catalog file: an advisory lock on a small file beside it
// ("<catalog>.lock") that names the process holding it.
//
// Design note. The lock is `flock` on the lock file, so the kernel lets go of it when the holder
// ends in any way, a crash or a kill included; no stale lock outlives its process. The file
// descriptor is closed on exec, so a program TAMOR starts (an editor) never keeps it. The
// holder removes the file when it lets go; a process that locked the file just as it was removed
// finds that the name now leads elsewhere and starts again, so two processes never both believe
// they hold it. Locks on different catalogs are independent: several windows on several
// catalogs are fine. The lock file stands beside the file itself, whatever name it is reached
// by (a symbolic link to it, a linked folder on the way): every name of one file meets one lock.
#pragma once

#include <string>

namespace kiv {

// The lock file of a catalog: the file's own path (symbolic links followed) followed by ".lock".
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
    int fd_ = -1;
    std::string catalog_path_;
    std::string lock_file_;
};

}  // namespace kiv
