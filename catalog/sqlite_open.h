// Opening the program's SQLite files (catalogs, the search index, the transferred-files record).
#pragma once

#include <sqlite3.h>

#include <string>

namespace kiv {

// Opens or creates the file for reading and writing on a connection of its own (one thread at a
// time), waiting up to `busy_timeout_ms` for other connections' locks. On failure prints
// "Can't open database: ..." (unless `print` is false: the caller tells the failure itself),
// fills `error` and `code` and returns null.
sqlite3* open_database(const std::string& path, int busy_timeout_ms, std::string& error, int& code,
                       bool print = true);

}  // namespace kiv
