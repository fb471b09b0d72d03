// The memory card's side of a download: which card photos a filter offers, and the eject at the
// end with the outcome the system reports.
//
// A card is known by its mount root (platform/mount_source.h); its photos live under
// root + "/DCIM". Everything here runs on the interface thread.
#pragma once

#include <string>
#include <vector>

#include "catalog/stack.h"
#include "framework/text.h"
#include "platform/mount_source.h"

namespace kiv {

class db_transfered_file;

// The filter menu's ids.
enum card_filter : int { card_all_files = 0, card_untransfered_files = 1, card_locked_files = 2, card_unlocked_files = 3 };

// The filter's caption ("All Files", "Untransfered Files", "Locked Files", "Unlocked Files");
// an unknown id reads as "All Files".
std::string card_filter_caption(int filter);

// A file the camera protected: no write permission bit at all (what a FAT read-only attribute
// becomes here). Asking access(W_OK) would not do: root passes it for every file.
bool is_locked_file(const std::string& path);

// The photos under the card folder and all its sub-folders that the filter keeps, sorted by the
// listing. "Untransfered Files" skips each file the record holds with its path and creation
// time; without an open record every file counts as not yet transferred, and a file whose times
// cannot be read is left out.
string_list collect_card_files(const std::string& card_folder, int filter, db_transfered_file* record);

// The entries under the card folder named like photos that are no files to copy, which the
// listing leaves out: folders, links to folders, links to nothing and other special files (a pipe
// would hold whoever opened it). Each comes back as a failed transfer entry with its result and
// reason, so that the end box and the log name it; no filter can tell what such an entry is, so
// they are given under every filter.
std::vector<transfer_entry> odd_card_entries(const std::string& card_folder);

// The line printed for an eject's outcome, naming the mount: "Media in Drive NAME has been
// ejected safely.", "Media in Drive NAME can be safely removed.", or nothing for a refusal.
std::string eject_line(eject_outcome outcome, const std::string& mount_name);

// Ejects (else unmounts) the card at the root through the installed mount source, prints the
// outcome's line and tells the handler later; with no source or no such mount the handler is
// told `failed` at once.
void eject_card(const std::string& root, eject_handler done);

// What the box at the end of a download with eject says: the card success box only when the
// card may be taken out; otherwise a warning naming why it could not be ejected.
struct eject_box {
    bool safe = false;
    std::string title;
    std::string text;
};
eject_box eject_box_for(eject_outcome outcome, const std::string& why, const std::string& mount_name);

}  // namespace kiv
