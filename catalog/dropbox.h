// Where the Dropbox cloud-storage client keeps its local folder, so that a catalog can offer that
// folder as a stack and stack items can mark the folder stacks inside it.
//
// On Linux the client records its folder in ~/.dropbox/info.json (the "path" of its "personal"
// account, else of its "business" one); older clients in ~/.dropbox/host.db, a text file whose
// last line is the folder in Base64 (RFC 4648, standard alphabet). The settings file is chosen at
// first use (info.json when present) and the folder is kept from the first successful read for
// the rest of the run. Interface thread only: both are process-wide and unguarded.
#pragma once

#include <string>

namespace kiv {

// The settings file's path; empty when there is no home folder.
std::string dropbox_host_file_path();
// True when the settings file exists and is not a folder.
bool dropbox_host_file_exists();
// The cloud folder, read from the settings file while none is kept yet; empty when the file
// cannot be read or names no folder (then the next call reads it again).
std::string dropbox_folder();

// The Base64 text decoded; characters after the last complete group of four are ignored. False
// for a character outside the alphabet or misplaced padding.
bool decode_base64(const std::string& text, std::string& bytes);
// The folder named by an info.json text; empty when it names none.
std::string dropbox_folder_from_info(const std::string& json);

// Forgets the settings file and the folder, as a new run would (tests, a changed home folder).
void forget_dropbox_lookup();

}  // namespace kiv
