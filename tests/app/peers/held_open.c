/* Preloaded into the program by a test that needs a worker held in a system call: opening a file
 * named TAMOR_TEST_HOLD_NAME (by its last path component), or one made beside a file of that name
 * under it and a suffix (the safe swap's new file, "<name>.<record>.new"), opens the named pipe
 * TAMOR_TEST_HOLD_PIPE to read instead, which waits in the kernel until the test opens the pipe
 * to write, as an open on a share that stopped answering waits; it then fails with EIO. Every
 * other open goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int held(const char* path) {
    const char* name = getenv("TAMOR_TEST_HOLD_NAME");
    const char* pipe = getenv("TAMOR_TEST_HOLD_PIPE");
    if (!name || !pipe || !path) return 0;
    const char* slash = strrchr(path, '/');
    const char* last = slash ? slash + 1 : path;
    const size_t n = strlen(name);
    if (strncmp(last, name, n) != 0 || (last[n] != '\0' && last[n] != '.')) return 0;
    const long fd = syscall(SYS_openat, AT_FDCWD, pipe, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close((int)fd);
    return 1;
}

static int forward(int at, const char* path, int flags, mode_t mode) {
    if (held(path)) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_openat, at, path, flags, mode);
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return forward(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return forward(AT_FDCWD, path, flags, mode);
}
