// What tells one state of a file from another: the file the name leads to (device and inode) and
// what any write to it moves (size, modification and change times to the nanosecond). A copy over
// it within one second keeps its size and its modification time in seconds, and a program can set
// the modification time back, never the change time; a file renamed over the name is another
// inode. Every look that asks "is this still the file that was read" compares these.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace kiv {

// All zero (as made): the file was missing.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};

file_identity identity_of(const struct stat& st);
// The same file, unwritten since: every field equal.
bool same_identity(const file_identity& a, const file_identity& b);
// The same file, whatever was written to it since: device and inode equal.
bool same_file(const file_identity& a, const file_identity& b);
// "device:inode:size:seconds.nanoseconds:seconds.nanoseconds" (modification, then change), in
// decimal: the form cache copies record of the photo they were made from, so it never changes.
std::string identity_text(const file_identity& id);

}  // namespace kiv
