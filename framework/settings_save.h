// A settings file the person saves from a dialog (Save... of the IPTC template, the renaming
// rules, the label names): written in its turn on the window's write queue, so that a wait for
// another process's hold of the file never holds up the window, and answered on the interface
// thread once the write has ended.
#pragma once

#include <functional>
#include <string>

#include "framework/write_queue.h"

namespace kiv {

// Writer thread: writes the file at `path`; false with `error` set when it was not replaced (the
// file there stays whole).
using settings_writer = std::function<bool(const std::string& path, std::string& error)>;
// Interface thread, after the write: whether the file now holds the settings, and why not.
using settings_saved = std::function<void(bool saved, const std::string& error)>;

// Queued behind the writes of the same file; without `writes`, written and answered at once. An
// empty path writes nothing and answers nothing.
void save_settings_file(write_queue* writes, const std::string& path, settings_writer write, settings_saved done);

}  // namespace kiv
