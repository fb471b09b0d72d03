// What a killed metadata rewrite can leave beside a photo: the safe swap's new file
// ("<photo>.new", the new content, whole or cut, written before it takes the photo's name) and
// its backup ("<photo>.bak", a second name of the old file made before the new file takes the
// photo's name and removed after). A kill before the rename leaves the new file, one between the
// backup's link and its removal the backup; either stays for good, so each write clears them
// away: those of the photo written, and once per run of the program, those of its whole folder.
//
// A leftover goes only while the photo beside it is whole (a JPEG up to its end-of-image marker,
// or a TIFF structure that parses): where the photo is missing or damaged the leftover may be the
// one good copy, and it stays. A backup that is the photo itself under a second name (a kill
// before the swap's rename) goes whatever the photo holds, since nothing is lost with it.
#pragma once

#include <string>

namespace meta {

inline constexpr char swap_new_suffix[] = ".new";
inline constexpr char swap_backup_suffix[] = ".bak";

// Removes the leftovers of `photo` and, the first time a photo of that folder is written in this
// run, those of the folder's other photos. False when the photo's own backup stands
// beside a photo that is not whole: then the photo must not be rewritten either, since the swap
// would replace that backup with a link to the damaged photo.
bool remove_swap_leftovers(const std::string& photo);

// Whether the file is a whole JPEG or TIFF photo.
bool photo_is_whole(const std::string& path);

}  // namespace meta
