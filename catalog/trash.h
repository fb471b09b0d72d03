// Files sent to the freedesktop trash by an undoable command, and brought back by its undo.
//
// A file goes to the trash through the framework's recycle service (GIO's g_file_trash). To bring
// back exactly the item this program trashed, and not another one with the same original path,
// the item is identified right after trashing: the trash folder gains one info file whose Path is
// the file's original path and whose DeletionDate is not older than the call; its name is kept.
// Restoring reads that info file again (the same original path, the same deletion time), puts the
// file back without replacing anything, and removes the info file.
//
// The trash folders are those of the freedesktop trash layout that GIO's "trash:///" folder
// shows: the home trash ($XDG_DATA_HOME/Trash) and, for other volumes, $topdir/.Trash-$uid.
// They are read directly because the "trash:///" folder needs the desktop's trash service
// (gvfsd-trash), which a bare session lacks.
#pragma once

#include <string>
#include <vector>

#include "framework/text.h"

namespace kiv {

struct trashed_item {
    std::string original_path;
    std::string trash_folder;   // the folder holding "files" and "info"
    std::string name;           // the item's name in "files" (and "info" + ".trashinfo")
    std::string deletion_date;  // as the info file states it
};

// Sends the file to the trash and records which item it became. False (the file stays) when
// there is no usable trash or the item can't be identified.
bool trash_file(const std::string& path, trashed_item& item, std::string* why = nullptr);
// The file and each existing companion; `items` gets one record per trashed file, the main file
// first. False when the main file could not be trashed (then nothing is).
bool trash_file_with_companions(const std::string& path, const string_list& companions,
                                std::vector<trashed_item>& items, std::string* why = nullptr);
// Puts the item back under its original path; never replaces a file that took that name since.
bool restore_trashed(const trashed_item& item, std::string* why = nullptr);

// Reads the text of an info file of the trash folder `trash`: the original path (unescaped, made
// absolute for trash folders on other volumes) and the deletion date. False when the text names
// no path.
bool parse_trash_info(const std::string& text, const std::string& trash, std::string& path,
                      std::string& date);

// The trash folders looked at for a path: the home trash first.
string_list trash_folders_for(const std::string& path);

}  // namespace kiv
