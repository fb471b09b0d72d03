// What a stopped metadata rewrite can leave beside a photo: the safe swap's new file (the new
// content, whole or cut, written before it takes the photo's name) and its backup (a second name
// of the old file made before the new file takes the photo's name and removed after). A kill
// before the rename leaves the new file, one between the backup's link and its removal the
// backup; either would stay for good. The swap notes its photos in the swap record
// (framework/swap_record.h) while it runs and gives what it makes the record's name
// ("<photo>.<record>.new", "<photo>.<record>.bak"), so each write clears away exactly what swaps
// whose process has ended made beside the photos they noted. Files of the user's own, whatever
// their names, are theirs and stay: no one else's file carries a record's name.
//
// A leftover goes only while the photo beside it is whole (a JPEG up to its end-of-image marker,
// or a TIFF structure that parses): where the photo is missing or damaged the leftover may be the
// one good copy, and it stays, under the plain name ("<photo>.new", "<photo>.bak") where that is
// free. A backup that is the photo itself under a second name (a kill before the swap's rename)
// goes whatever the photo holds, since nothing is lost with it. Where the plain name is taken (the
// person's own "<photo>.bak"), the copy stays under the record's name and so does the record, for
// a later run's sweep. Either way the person is told where the copy is, and a write of the photo
// is refused naming that copy.
#pragma once

#include <functional>
#include <string>

namespace meta {

inline constexpr char swap_new_suffix[] = ".new";
inline constexpr char swap_backup_suffix[] = ".bak";

// Removes what swaps whose process has ended left beside the photos they noted.
void remove_swap_leftovers();

// Told of each good copy a sweep keeps beside a photo that is missing or damaged: the copy's name
// and the photo's. It runs on the thread of the write that swept; the window shows it. Null: a
// line on standard error.
using kept_copy_teller = std::function<void(const std::string& copy, const std::string& photo)>;
void set_kept_copy_teller(kept_copy_teller tell);

// The name of a copy of the photo, missing or damaged, that may be its one good copy: one a sweep
// of this process kept under its record's name, or a whole photo under the plain name of the
// photo's backup or new file; empty when there is none. A file of the person's that is no whole
// photo is never named. Such a photo is not rewritten: the person deals with it first.
std::string kept_swap_copy(const std::string& photo);

// Whether the file is a whole JPEG or TIFF photo.
bool photo_is_whole(const std::string& path);

}  // namespace meta
