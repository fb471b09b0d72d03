/*
 * Places a thin layer between SQLite and its default VFS that can interrupt a save at a chosen
 * write. The constructor registers the layer as the default, so databases opened by default
 * afterwards get files whose calls are forwarded to the real ones. Only the write path consults
 * the armed action. The state is file-wide because SQLite calls plain functions, so it is shared
 * by all open files, journals included.
 */
#include "fault_vfs.h"

#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace catalog_test {

namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs shim_vfs;
fault_vfs::action armed = fault_vfs::action::count;
long armed_at = 0;
long write_count = 0;

struct shim_file {
    sqlite3_file base;
    // Set by shim_open; every forwarded call goes through it.
    sqlite3_file* real;  // follows this struct in the same block
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<shim_file*>(f)->real; }

int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
int shim_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    ++write_count;
    // The count is raised first, so with `fail` armed at 3, writes 1 and 2 pass, and the third and
    // all later ones return an error without touching the real file.
    if (armed != fault_vfs::action::count && write_count >= armed_at) {
        // SIGKILL cannot be caught, so no destructor or SQLite rollback runs; earlier writes stay
        // in the files for the next process to recover.
        if (armed == fault_vfs::action::kill) ::kill(::getpid(), SIGKILL);
        return SQLITE_IOERR_WRITE;
    }
    return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 s) {
    return real_of(f)->pMethods->xTruncate(real_of(f), s);
}
int shim_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int shim_size(sqlite3_file* f, sqlite3_int64* s) {
    return real_of(f)->pMethods->xFileSize(real_of(f), s);
}
int shim_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int shim_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int shim_reserved(sqlite3_file* f, int* r) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r);
}
int shim_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device(sqlite3_file* f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}

// Version 1: no shared memory, so SQLite keeps catalogs in rollback-journal mode, as they are.
const sqlite3_io_methods shim_methods = {
    1,           shim_close,    shim_read,    shim_write,   shim_truncate, shim_sync,
    shim_size,   shim_lock,     shim_unlock,  shim_reserved, shim_control, shim_sector,
    shim_device, nullptr,       nullptr,      nullptr,      nullptr,       nullptr,
    nullptr,
};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* shim = reinterpret_cast<shim_file*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    // Clears pMethods, which is read below even when the real open fails.
    std::memset(shim->real, 0, static_cast<size_t>(real_vfs->szOsFile));
    const int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out_flags);
    // SQLite calls xClose after a failed open if pMethods is set, so this mirrors whether the real
    // file needs closing.
    shim->base.pMethods = shim->real->pMethods ? &shim_methods : nullptr;
    return rc;
}

int shim_delete(sqlite3_vfs*, const char* n, int s) { return real_vfs->xDelete(real_vfs, n, s); }
int shim_access(sqlite3_vfs*, const char* n, int f, int* r) {
    return real_vfs->xAccess(real_vfs, n, f, r);
}
int shim_full(sqlite3_vfs*, const char* n, int size, char* out) {
    return real_vfs->xFullPathname(real_vfs, n, size, out);
}
int shim_random(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int shim_sleep(sqlite3_vfs*, int us) { return real_vfs->xSleep(real_vfs, us); }
int shim_time(sqlite3_vfs*, double* t) { return real_vfs->xCurrentTime(real_vfs, t); }
int shim_error(sqlite3_vfs*, int n, char* out) {
    return real_vfs->xGetLastError(real_vfs, n, out);
}

}  // namespace

fault_vfs::fault_vfs() {
    sqlite3_initialize();
    // Must come before the registration below, or the lookup could return the shim and its calls
    // would forward to themselves.
    real_vfs = sqlite3_vfs_find(nullptr);
    std::memset(&shim_vfs, 0, sizeof shim_vfs);
    shim_vfs.iVersion = 1;
    // SQLite allocates this many bytes per file: with a 16-byte shim_file and a 120-byte real
    // file, 136.
    shim_vfs.szOsFile = static_cast<int>(sizeof(shim_file)) + real_vfs->szOsFile;
    shim_vfs.mxPathname = real_vfs->mxPathname;
    shim_vfs.zName = "catalog_test_faults";
    shim_vfs.xOpen = shim_open;
    shim_vfs.xDelete = shim_delete;
    shim_vfs.xAccess = shim_access;
    shim_vfs.xFullPathname = shim_full;
    shim_vfs.xRandomness = shim_random;
    shim_vfs.xSleep = shim_sleep;
    shim_vfs.xCurrentTime = shim_time;
    shim_vfs.xGetLastError = shim_error;
    armed = action::count;
    write_count = 0;
    sqlite3_vfs_register(&shim_vfs, 1);
}

fault_vfs::~fault_vfs() {
    sqlite3_vfs_unregister(&shim_vfs);
    // Registering an already registered VFS again just makes it the default.
    sqlite3_vfs_register(real_vfs, 1);
}

void fault_vfs::arm(action what, long at) {
    armed = what;
    armed_at = at;
    // Restarts the count, so `at` is relative to this call.
    write_count = 0;
}

// Includes the writes that were refused.
long fault_vfs::writes() const { return write_count; }

}  // namespace catalog_test
