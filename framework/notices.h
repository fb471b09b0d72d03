// Process-wide file-system notices, one UTF-8 path each.
//
// The shell layer fires them for outside changes; the program's own copy, move, delete and
// recycle operations fire `folder_changed` themselves. Code that moves files on the interface
// thread may raise `blocked` on the four item and folder notices while it works, so that its own
// announcements are not taken for outside changes. The flags are the whole process's: raised on
// another thread they would drop whatever the interface thread relays meanwhile, another
// program's changes included, so a writer on a worker thread leaves them alone and its swaps
// are told apart by the files they put there (`note_own_replacement`). They live for the whole
// run and are fired on the thread that made the change.
#pragma once

#include <string>
#include <vector>

#include "framework/delegate.h"
#include "framework/file_identity.h"

namespace kiv {

extern delegate_p1<std::string> volume_arrived;
extern delegate_p1<std::string> volume_removed;
extern delegate_p1<std::string> item_created;
extern delegate_p1<std::string> item_deleted;
extern delegate_p1<std::string> item_changed;
extern delegate_p1<std::string> folder_changed;
// Paths to open: from the command line or dropped on the window.
extern delegate_p1<std::vector<std::string>> paths_opened;

// The files the program's own safe swaps have put new content under (framework/
// replace_file.h). A folder monitor reports such a change on the interface thread, after the
// swap's step, so the shell layer asks here to drop it. The note names the
// file the swap put there: before the rename all of its identity but the change time, which the
// rename moves, after it the whole identity; a whole one that is no longer the file noted before
// (another program wrote it in between) drops the note. Any thread.
void note_own_replacement(const std::string& path, const file_identity& file, bool whole);
// True while the file under the path is the one the program's own swap put there: a report of
// it is the program's own. Another program's write, or a file renamed over it, however soon
// after, makes it false.
bool replaced_by_this_program(const std::string& path);
// Whether a note of the program's own swap is kept for the path, from memory alone: only such a
// path has a file for `replaced_by_this_program` to look at, which the interface thread leaves
// to a worker.
bool replacement_noted(const std::string& path);

// Fires `folder_changed` with the folder, or, on a thread where a `folder_notices_kept` lives
// (a writer thread: the listeners belong to the interface thread), keeps it for that keeper.
void announce_folder_change(const std::string& folder);

// The folders the program's own file work on this thread changes, kept rather than fired while
// it lives, each once; whoever ran the work fires them on the interface thread (`fire`). From
// the moment a folder is kept until it is fired, the folder monitors' reports of it are the
// program's own (`folder_under_own_work`), however long the work takes on a slow disk.
class folder_notices_kept {
public:
    folder_notices_kept();
    ~folder_notices_kept();
    folder_notices_kept(const folder_notices_kept&) = delete;
    folder_notices_kept& operator=(const folder_notices_kept&) = delete;

    // Also for a folder the work is about to change.
    void keep(const std::string& folder);
    // The folder that holds the file at `path` (normalised), which the work is about to change.
    void keep_folder_of(const std::string& path);
    // Those kept so far, taken out: their folders stay the program's own until `fire`.
    std::vector<std::string> take();
    // Interface thread: fires `folder_changed` for each folder taken, after which it is no longer
    // under the work.
    static void fire(const std::vector<std::string>& folders);

private:
    folder_notices_kept* outer_;
    std::vector<std::string> folders_;
};

// Any thread: a keeper holds the folder (its path as kept, normalised by the caller).
bool folder_under_own_work(const std::string& folder);

}  // namespace kiv
