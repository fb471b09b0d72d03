// File-system and shell services: the one place where the program touches files, folders and
// other programs.
//
// Paths are UTF-8 texts with '/' separators. Every copy, move, delete and recycle fires
// `kiv::folder_changed` (framework/notices.h) with the affected folders after it has run, whether
// it succeeded or not, on the calling thread. The functions keep no state of their own apart
// from the per-thread text of the last failure, so the interface thread and the workers of
// background requests call them freely.
//
// Files are never replaced or deleted behind the caller's back: copy and move fail when the
// target exists unless the caller asks to replace it, recycling fails (and keeps the file)
// where there is no trash, and deleting a tree never follows a symbolic link out of it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/date.h"
#include "framework/text.h"

namespace kiv {

// The folders callers ask for, numbered as the program has always numbered them.
enum special_folder_id : int {
    special_documents = 0x05,
    special_music = 0x0d,
    special_videos = 0x0e,
    special_desktop = 0x10,
    special_app_data = 0x1a,        // the user's configuration folder
    special_local_app_data = 0x1c,  // the program's own folder in the user's data folder
    special_common_app_data = 0x23, // the first system data folder
    special_pictures = 0x27,
    special_profile = 0x28,         // the home folder
};

// Folders and paths.
// True when the folder is known; `path` is emptied when it is not.
bool get_special_folder(std::string& path, int id);
// The folder of the running executable.
bool get_program_folder(std::string& path);
// The resource folder: "TAMOR" in the first system data folder that holds one, else the
// program's folder. When neither exists the process prints why on standard error and exits
// with status 1. True when the resource folder is the one in a system data folder.
bool get_program_data_folder(std::string& path);
// One trailing '/' dropped; the root "/" stays as it is.
std::string normalize_path(const std::string& path);
// True when the path exists and is not a folder (a link counts as what it points to).
bool file_exists(const std::string& path);
// True when anything exists at the path, with or without one trailing '/'; an existing file
// answers true as well, as callers have always relied on.
bool folder_exists(const std::string& path);
// "/" first, then the root of every mounted volume the desktop shows.
void list_drives(string_list& list);

// File operations. Each returns true on success; on failure `last_file_error` tells why.
// Copies the contents, permissions and modification time. An existing target is replaced only
// with `overwrite`. The copy becomes visible under the target's name only when complete; a
// failure leaves the target as it was (absent, or the older file).
bool copy_file(const std::string& target, const std::string& source, bool overwrite);
// Moves `path` to `folder`/its name; an existing file there is replaced only with `replace`.
// A symbolic link is moved as the link. Across volumes the file is copied as above and the
// original removed only after the copy is in place.
bool move_file_to_folder(const std::string& path, const std::string& folder, bool replace = false);
bool delete_file(const std::string& path);
// Moves the file to the user's trash. Fails, keeping the file, where there is no trash.
bool recycle_file(const std::string& path);
// Renames or moves; never replaces an existing file. Fires no notice.
bool rename_file(const std::string& new_path, const std::string& old_path);
// Why the last failed operation of this thread failed.
const std::string& last_file_error();

// Trees and listings. Files whose names begin with '.' are neither listed nor deleted.
// Deletes the folder's files, its sub-folders with `descend`, then the folder itself when it
// is empty; a symbolic link is removed as a link. 0, or the errno of the step that failed.
int delete_tree_walk(const std::string& folder, bool descend);
// True when a step failed (the folder still exists); false when it is gone.
bool delete_folder_tree(const std::string& folder);
// Appends the sub-folders' full paths in name order, each directly followed by its own
// sub-folders when `recursive`; names beginning with '.' included. Linked folders are listed
// but not entered.
bool list_folders(const std::string& folder, bool recursive, string_list& list);
// Appends the full paths of the files whose extension (dot included) occurs, with its exact
// letter case, in the extension list. Folders whose names begin with '.' and linked folders are
// not entered.
void list_files(const std::string& folder, bool recursive, const string_list& extensions,
                string_list& list);

// Programs and the shell. Programs get an argument vector: no text is ever parsed by a shell.
// Shows the item selected in the file manager, or opens its folder where there is none.
bool show_in_explorer(const std::string& path);
// With an empty program the target (a path or a web address) opens in its default handler;
// otherwise the program starts with the target as its one argument. On failure
// `last_file_error` holds the launcher's reason.
bool run_program(const std::string& target, const std::string& program);
bool run_program_plain(const std::string& target);
// Starts the program with the paths as its arguments, in list order.
bool open_files_with(const std::string& program, const string_list& paths);

// File status: times in seconds since 1970; `creation` is the birth time where the file system
// keeps one, else the modification time.
bool get_file_info(const std::string& path, time_value& creation, time_value& modification,
                   time_value& access, std::int64_t& size);
// A buffered file on the normalised path, null on failure. A mode that reads an existing file
// ("r", "rb", "r+b") opens it as `open_regular_file` does, one that writes ("w", "wb", "w+",
// "a+b") as `open_regular_file_to_write` does, so only a regular file is opened either way;
// `last_file_error` tells why not.
std::FILE* open_file(const std::string& path, const char* mode);
// The next two are the read and write modes of one opener.
// Opening a file to read it. A named pipe, socket or device that bears a photo's name would hold
// a plain open (a pipe, until some writer comes) or a read for ever, and the thread with it; so
// only a regular file is opened, never waiting: the file is opened without blocking and without
// taking a terminal, and judged once, through the descriptor (the name may change at any time).
// The descriptor (close-on-exec, read-only or, with `update`, read-write and in blocking mode),
// or -1 with `last_file_error` saying why, as "can't open PATH: it is a named pipe, not a regular
// file" or the system's reason; `why`, when given, gets the reason alone, and `status` the
// file's status as the descriptor gave it, which spares the caller a look of its own.
int open_regular_file(const std::string& path, bool update = false, std::string* why = nullptr,
                      struct stat* status = nullptr);
// Opening a file to write it: a photo's export, a copy, a log, a cache copy, whether the person
// named it or the program derived it. An existing name that is not a regular file is refused at
// once: a named pipe would hold the open until some reader came (and the thread with it, and the
// quit that waits for it), a device would take the bytes. The file is made when missing (0666
// less the umask), opened without blocking, looked at through the descriptor, emptied unless
// appended to, and handed back with blocking writes as usual. `mode` reads as fopen's: "w..."
// empties, "a..." appends, '+' reads too. The descriptor (close-on-exec), or -1 with
// `last_file_error` saying why, as "can't write PATH: it is a named pipe, not a regular file" or
// the system's reason; `why`, when given, gets the reason alone.
int open_regular_file_to_write(const std::string& path, const char* mode, std::string* why = nullptr);
// Why nothing may be written or renamed onto `path`: empty when nothing is there or a regular
// file is (a link counts as what it points to), else "it is a named pipe, not a regular file" and
// the like. Copies, moves and renames look before they make anything, so that a refusal costs
// nothing; the opening above looks again.
std::string non_regular_target(const std::string& path);
// A name by which a library that opens files by name itself reaches exactly the file the
// descriptor holds, whatever has become of the name it was opened by.
std::string descriptor_path(int fd);

// UTF-16 (NUL-terminated) to UTF-8; empty when the text is not valid UTF-16.
std::string to_utf8(const char16_t* text);

}  // namespace kiv
