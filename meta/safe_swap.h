// Replacing a file without ever losing it.
//
// A photo is rewritten as "<photo>.new", created exclusively (never through a link, never over
// a file of someone else's making), written whole, flushed to the disk and given the photo's
// permissions. Only then is the photo renamed to "<photo>.bak", the new file renamed to the
// photo's name and the backup deleted. Each step either succeeds or is undone, so whatever
// fails, either the old or the new content stands whole under the photo's name:
//
//   create/write/flush/mode fails  -> the new file is deleted; the photo was never touched
//   photo -> .bak fails            -> the new file is deleted; the photo was never touched
//   .new -> photo fails            -> .bak is renamed back; the photo is as it was
//   .bak can't be deleted          -> the write stands; only a note is printed
//
// A sidecar is written the same way up to the flush and then renamed over the old one, which
// POSIX rename replaces in one step.
//
// Every file step goes through `file_operations`, so that tests can make any one of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace meta {

class file_operations {
public:
    virtual ~file_operations() = default;
    // Each returns what the system call does (-1 with errno on failure).
    virtual int create_exclusive(const std::string& path, mode_t mode);
    virtual ssize_t write(int fd, const void* data, std::size_t length);
    virtual int flush(int fd);
    virtual int set_mode(int fd, mode_t mode);
    virtual int close(int fd);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int remove(const std::string& path);
};

// The operations in force; tests install their own and restore the default with null.
file_operations& current_file_operations();
void set_file_operations(file_operations* operations);

// Replaces the photo's content through the ".new"/".bak" swap. False with the reason when the
// content could not be put in place; the photo is then whole under its name (or, only when even
// undoing failed, under "<photo>.bak", which the reason names).
bool replace_with_swap(const std::string& path, const std::uint8_t* data, std::size_t length,
                       std::string& why);

// Writes a whole small file (a sidecar) through "<path>.new" and a rename over the old one.
bool replace_by_rename(const std::string& path, const std::uint8_t* data, std::size_t length,
                       std::string& why);

}  // namespace meta
