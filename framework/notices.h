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

}  // namespace kiv
