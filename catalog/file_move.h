// Moving one photo file to a new full path without ever replacing a file that is there.
//
// Within a file system the move is one renameat2 with RENAME_NOREPLACE, or, where the file system
// lacks that flag, a hard link to the new name followed by the removal of the old one (the link
// fails when the name is taken). Across file systems the file is copied to a hidden file beside
// the target, flushed to the disk, compared byte for byte with the original, put in place under
// its name with the same no-replace rule, and only then is the original removed. A failed copy
// leaves the original where it was and no partial copy behind (the hidden file has the pattern
// of framework/transfer_temp.h, and one a kill left is removed by the next move into that
// folder). An original that cannot be removed after its copy is in place fails the move with
// the system's reason; the whole copy stays.
#pragma once

#include <string>

#include "framework/text.h"

namespace kiv {

bool move_file_no_replace(const std::string& from, const std::string& to, std::string& why);

// The file and each existing companion (any letter case of the extensions) move as one unit;
// companions are named after the new path and keep their own extension's case. A member whose
// destination already holds the same bytes (a move killed half-way) counts as moved: only its
// source is removed. A destination holding another file refuses the whole unit before anything
// changes. Within a volume the companions are renamed first and the photo last (a failure puts
// back what was renamed); across volumes every member is copied and checked before any source
// is removed, the photo's last. Fires the folder notices of both folders.
bool move_file_and_companions(const std::string& from, const std::string& to,
                              const string_list& companions, std::string& why);

}  // namespace kiv
