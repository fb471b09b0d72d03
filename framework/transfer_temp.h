// The temporary files of copies and moves, and the removal of those a killed transfer left.
//
// A file being copied is written under ".tamor-part-<pid>-XXXXXX" in its destination folder
// (hidden from listings), and renamed to its own name only once it is whole and flushed. While
// it is written, its writer holds an exclusive flock on it and the process keeps its name in a
// list of its own. A file of that pattern is stale when no transfer owns it: the process named
// in it is gone; or it is this process and none of its transfers holds the name; or the process
// of that number is another program (the number came back after a restart) and nobody holds
// the lock. Each transfer removes the stale ones from every folder it writes into before it
// writes there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>

namespace kiv {

// The descriptor (open for writing, locked, O_CLOEXEC) of a new temporary file in the folder,
// its path in `path`; -1 with errno set when it cannot be made. The caller closes the
// descriptor only after the file was renamed or removed, then calls `release_transfer_temp`.
int create_transfer_temp(const std::string& folder, std::string& path);
void release_transfer_temp(const std::string& path);

// Whether a file name has the pattern of the temporary files.
bool is_transfer_temp_name(const std::string& name);

// Removes the folder's stale temporary files; the number removed.
int remove_stale_transfer_temps(const std::string& folder);

// Reads up to `length` bytes, short only at the end of the file; -1 on an error.
ssize_t read_full(int fd, char* data, std::size_t length);

// Whether two files hold the same bytes; false when either cannot be read.
bool same_bytes(const std::string& a, const std::string& b);

// Whether `target` is another file than `source` (not the same name seen twice, as on a
// case-blind volume) holding the same bytes: what a transfer killed after its copy was in place
// leaves behind, so the transfer counts as done for it.
bool already_transferred(const std::string& source, const std::string& target);

// Sweeps each folder once for one transfer.
class transfer_temp_sweeper {
public:
    void sweep(const std::string& folder);
    void clear() { swept_.clear(); }

private:
    std::set<std::string> swept_;
};

}  // namespace kiv
