// Diagnostics that would repeat. A file that can't be opened (a socket or a device named like a
// photo, a file gone) or that is damaged is met by every reader that looks at it: the picture
// workers, the metadata reader, the search index, and again at each change the folder's watch
// reports. Each of them tells it here, and the line is written once.
#pragma once

#include <cstdio>
#include <string>

namespace kiv {

// Writes `line` (with its own line end) to `stream` unless this process already wrote that very
// line there through this function. Safe from any thread; the line is written whole.
void tell_once(std::FILE* stream, const std::string& line);

// A reader's complaint about a file as the line "PATH: complaint" on standard error, once for
// that file and complaint whichever reader makes it and however often: a damaged photo is read
// again by every reader at each change its folder's watch reports.
void tell_about_file(const std::string& path, const std::string& complaint);
// The same with the complaint made by printf from `format` and what follows it.
void tell_about_file_formatted(const std::string& path, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// `last_file_error` of this thread ("can't open PATH: why") as a line on standard error, after
// the reader's own `prefix`, once for that file and reason whichever reader meets it first.
void tell_file_error_once(const char* prefix = "");

}  // namespace kiv
