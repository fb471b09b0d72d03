// Replacing a file so that it is always either the old one or the new one, whole.
//
// The new bytes go to a temporary file in the same folder, are flushed to the disk, and the
// temporary file is then renamed over the target (rename(2) is atomic within a folder); last the
// folder itself is flushed so the rename survives a power cut. A crash at any step leaves the
// old file in place (plus, at worst, a hidden temporary file); a failing step removes the
// temporary file and is reported.
#pragma once

#include <functional>
#include <string>

namespace kivapp {

// Creates missing folders on the way. False with `error` set when the file could not be
// replaced; the old file is then untouched unless the failure came after the rename (only the
// final flush of the folder can fail that late; the new file is in place).
bool replace_file(const std::string& path, const std::string& bytes, std::string& error);

// For fault-injection tests: called before every system call of `replace_file` that can fail,
// numbered from 1; answering false makes that call fail with EIO. Null removes the hook.
void set_replace_file_fault(std::function<bool(int step)> hook);

}  // namespace kivapp
