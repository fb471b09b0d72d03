// Process-wide file-system notices, one UTF-8 path each.
//
// The shell layer fires them for outside changes; the program's own copy, move, delete and
// recycle operations fire `folder_changed` themselves. Code that rewrites or moves files raises
// `blocked` on the four item and folder notices while it works, so that its own changes are not
// reported back as outside changes. They live for the whole run and are fired on the thread
// that made the change.
#pragma once

#include <string>
#include <vector>

#include "framework/delegate.h"

namespace kiv {

extern delegate_p1<std::string> volume_arrived;
extern delegate_p1<std::string> volume_removed;
extern delegate_p1<std::string> item_created;
extern delegate_p1<std::string> item_deleted;
extern delegate_p1<std::string> item_changed;
extern delegate_p1<std::string> folder_changed;
// Paths to open: from the command line or dropped on the window.
extern delegate_p1<std::vector<std::string>> paths_opened;

// The files the program's own safe swaps have just put new content under (framework/
// replace_file.h). A folder monitor reports such a change after the write has returned, when no
// `blocked` flag holds any more, so the shell layer asks here to drop it. Any thread.
void note_own_replacement(const std::string& path);
// True when the program replaced the file within the last `seconds`.
bool replaced_by_this_program(const std::string& path, double seconds);

}  // namespace kiv
