// Moving one photo file to a new full path without ever replacing a file that is there.
//
// Within a file system the move is one renameat2 with RENAME_NOREPLACE, or, where the file system
// lacks that flag, a hard link to the new name followed by the removal of the old one (the link
// fails when the name is taken). Across file systems the file is copied to a hidden file beside
// the target, flushed to the disk, compared byte for byte with the original, put in place under
// its name with the same no-replace rule, and only then is the original removed. Any failure
// leaves the original where it was and no partial copy behind.
#pragma once

#include <string>

#include "framework/text.h"

namespace kiv {

bool move_file_no_replace(const std::string& from, const std::string& to, std::string& why);

// The file and each existing companion (any letter case of the extensions); companions are named
// after the new path and keep their own extension's case. They follow only when the file moved;
// one that can't follow stays where it was. Fires the folder notices of both folders.
bool move_file_and_companions(const std::string& from, const std::string& to,
                              const string_list& companions, std::string& why);

}  // namespace kiv
