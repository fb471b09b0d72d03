/*
 * Opens one SQLite connection and sets its lock wait; `error` and `code` are written only on
 * failure.
 */
#include "catalog/sqlite_open.h"

#include <cstdio>

namespace kiv {

sqlite3* open_database(const std::string& path, int busy_timeout_ms, std::string& error, int& code, bool print) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually leaves a handle even when opening fails; the message belongs to it, so
        // `error` copies the text before the close.
        const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (print) std::fprintf(stderr, "Can't open database: %s\n", message);
        error = message;
        code = rc;
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    return db;
}

}  // namespace kiv
