// Paths taken apart and put together, files moved with their companions, folder trees and
// time-stamped names.
//
// A path is a UTF-8 text with '/' separators. Before any splitting it is normalised (one
// trailing '/' dropped, framework/file_system.h). The folder ends at the last '/'; the extension
// starts at the last '.' of the file name, dot included: a dot in a folder name never makes an
// extension, so "/photos.2024/IMG_1" has none and its sidecar is "/photos.2024/IMG_1.xmp".
//
// Functions with an output parameter leave it untouched and answer false when the path has no
// such part.
#pragma once

#include <string>
#include <vector>

#include "framework/text.h"

namespace kiv {

// The current local time as day-month-year_hour-minute-second without leading zeros
// ("13-12-2026_15-5-9"); all six numbers 0 when the clock can't be read.
std::string timestamp_text();

bool split_path(const std::string& path, std::string& folder, std::string& name);
bool file_name_of(const std::string& path, std::string& name);
bool path_extension(const std::string& path, std::string& extension);
// The name without its extension; the whole name when it has none.
bool path_stem(const std::string& path, std::string& stem);
// For a path that is not an existing file: its last component (empty without any '/'); for an
// existing file: the last component of its folder.
bool folder_name_of(const std::string& path, std::string& name);
// A new extension beginning with '.' replaces the old one with its dot; one without a dot
// replaces what follows the dot. A name without an extension gets the new one appended exactly
// as passed.
std::string replace_extension(const std::string& new_extension, const std::string& path);
std::string join_path(const std::string& folder, const std::string& name);
// The file's one name: every symbolic link and "." or ".." followed (realpath(3)). False where
// some part of the path can't be found or followed.
bool real_path(const std::string& path, std::string& real);
// As `real_path`, for a path whose last part is a symbolic link only; any other path as given.
std::string path_through_link(const std::string& path);
// The path a file gets when copied or moved into `folder`, with a new extension when one is given.
std::string path_in_folder(const std::string& folder, const std::string& path,
                           const std::string& new_extension);
// True when the path's upper-cased extension occurs anywhere in the upper-cased ';'-separated
// list: a substring test, so ".JP" matches a list holding ".JPG".
bool path_matches_extensions(const std::string& path, const std::string& extension_list);
// Every folder on the way to the path, shortest first, then the path itself.
string_list path_prefixes(const std::string& path);
// Makes every missing folder of the path; true when the folder exists afterwards.
bool create_folder_path(const std::string& path);
// The same; each folder it made is appended to `made`, outermost first.
bool create_folder_path(const std::string& path, std::vector<std::string>& made);
// Existing files to `files`, everything else (missing, folders) to `others`, in order; true when
// `others` stays empty.
bool split_files_and_folders(const string_list& paths, string_list& files, string_list& others);

// Companions: files that share a photo's name with another extension (".xmp", ".THM"). Letter
// case matters on Linux, so each extension is looked for as given, in lower and in upper case.
string_list companion_paths(const std::string& path, const string_list& companions);
// Each operation handles the main file first; its result is the main file's. The companions
// follow only when the main file succeeded, so a companion never ends up beside a file it does
// not belong to; a missing companion, or one that fails, is skipped. Existing targets are
// replaced only with `replace`.
bool copy_file_with_companions(const std::string& target, const string_list& companions,
                               const std::string& source, bool replace = false);
bool move_file_with_companions(const std::string& path, const string_list& companions,
                               const std::string& folder, bool replace = false);
bool delete_file_with_companions(const std::string& path, const string_list& companions);
bool recycle_file_with_companions(const std::string& path, const string_list& companions);

}  // namespace kiv
