// Whether photo files may be written, asked of the disk on workers: a share far away may take
// seconds to answer, and the window's menus and marks ask on every selection change.
#pragma once
#include <string>

#include "framework/event.h"

namespace kiv {

// The file's write access as known now, on the window's thread: 1 read-only (a missing file
// counts as one), 0 writable, -1 not known yet. An unknown file is asked on a worker (one look
// per file at a time); its answer is kept only while `write_access_learned` fires, so that the
// entries asking then take it and nothing stale lingers. Without a hand-off to bring an answer
// back the file is asked here and now.
int look_up_write_access(const std::string& path);
// Fires on the window's thread each time a look has come back.
event& write_access_learned();
// Looks asked and not yet back.
int write_access_looks_pending();

}  // namespace kiv
