/* A disk that is slow to write, for the benchmarks that time the window while photos are
 * written: a FUSE passthrough of a folder that holds up every write call and every sync (of a
 * file or a folder) for a set time, as a memory card, a USB stick or a network share does.
 * Reads and everything else go straight through.
 *
 *   bench_slow_disk WRITE_MS SYNC_MS BACKING_FOLDER MOUNT_POINT [FUSE OPTIONS, e.g. -f]
 *
 * With LOOKUP_MS in the environment it is also a share far away: every lookup of a name (each
 * attribute read), access check, open, create and folder open is answered after LOOKUP_MS, and
 * the kernel keeps no name or attribute between calls, so each path a program names costs that
 * round trip again, as on a network share with its caches off.
 *
 * Ended by `fusermount3 -u MOUNT_POINT` (or a signal, when run with -f).
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static long write_delay_us, sync_delay_us, lookup_delay_us;
/* What was held up, printed at the end. */
static _Atomic long writes, written_bytes, syncs, lookups;
/* The backing folder, opened once: every path is taken relative to it. */
static int root_fd = -1;

static void hold(long us) {
    struct timespec t = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&t, &t) == -1 && errno == EINTR) {
    }
}

/* "/a/b" as the backing folder's "a/b"; "/" as ".". */
static const char* rel(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

static int fail(int r) { return r == -1 ? -errno : r; }

/* The round trip of a share, before a name, an attribute or an open is answered. */
static void ask_share(void) {
    if (lookup_delay_us <= 0) return;
    hold(lookup_delay_us);
    ++lookups;
}

static void* slow_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 1;
    /* The kernel's copy of a file is dropped at each open, as on a removable disk another
     * machine may have changed; names and attributes are kept for the usual second. */
    cfg->kernel_cache = 0;
    if (lookup_delay_us > 0) {
        /* Nothing the share said is trusted past the call that asked. */
        cfg->entry_timeout = 0;
        cfg->attr_timeout = 0;
        cfg->negative_timeout = 0;
    }
    return NULL;
}

static void slow_destroy(void* data) {
    (void)data;
    fprintf(stderr, "slow disk: %ld write calls held %.1f ms each (%.1f MB), %ld syncs held %.1f ms each\n", (long)writes,
            (double)write_delay_us / 1000, (double)written_bytes / 1e6, (long)syncs, (double)sync_delay_us / 1000);
    if (lookup_delay_us > 0)
        fprintf(stderr, "slow disk: %ld lookups, access checks and opens held %.1f ms each\n", (long)lookups,
                (double)lookup_delay_us / 1000);
}

static int slow_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    ask_share();
    if (fi) return fail(fstat((int)fi->fh, st));
    return fail(fstatat(root_fd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int slow_access(const char* path, int mask) {
    ask_share();
    return fail(faccessat(root_fd, rel(path), mask, 0));
}

static int slow_readlink(const char* path, char* buf, size_t size) {
    ssize_t n = readlinkat(root_fd, rel(path), buf, size - 1);
    if (n == -1) return -errno;
    buf[n] = 0;
    return 0;
}

static int slow_opendir(const char* path, struct fuse_file_info* fi) {
    ask_share();
    int fd = openat(root_fd, rel(path), O_RDONLY | O_DIRECTORY);
    if (fd == -1) return -errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = (uint64_t)(uintptr_t)d;
    return 0;
}

static int slow_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                        enum fuse_readdir_flags flags) {
    (void)path;
    (void)offset;
    (void)flags;
    DIR* d = (DIR*)(uintptr_t)fi->fh;
    rewinddir(d);
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    return 0;
}

static int slow_releasedir(const char* path, struct fuse_file_info* fi) {
    (void)path;
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

static int slow_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    hold(sync_delay_us);
    ++syncs;
    int fd = dirfd((DIR*)(uintptr_t)fi->fh);
    return fail(datasync ? fdatasync(fd) : fsync(fd));
}

static int slow_mknod(const char* path, mode_t mode, dev_t rdev) { return fail(mknodat(root_fd, rel(path), mode, rdev)); }
static int slow_mkdir(const char* path, mode_t mode) { return fail(mkdirat(root_fd, rel(path), mode)); }
static int slow_unlink(const char* path) { return fail(unlinkat(root_fd, rel(path), 0)); }
static int slow_rmdir(const char* path) { return fail(unlinkat(root_fd, rel(path), AT_REMOVEDIR)); }
static int slow_symlink(const char* to, const char* path) { return fail(symlinkat(to, root_fd, rel(path))); }

static int slow_rename(const char* from, const char* to, unsigned int flags) {
    return fail((int)syscall(SYS_renameat2, root_fd, rel(from), root_fd, rel(to), flags));
}

static int slow_link(const char* from, const char* to) { return fail(linkat(root_fd, rel(from), root_fd, rel(to), 0)); }

static int slow_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi) return fail(fchmod((int)fi->fh, mode));
    return fail(fchmodat(root_fd, rel(path), mode, 0));
}

static int slow_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (fi) return fail(fchown((int)fi->fh, uid, gid));
    return fail(fchownat(root_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int slow_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi) return fail(ftruncate((int)fi->fh, size));
    int fd = openat(root_fd, rel(path), O_WRONLY);
    if (fd == -1) return -errno;
    int r = fail(ftruncate(fd, size));
    close(fd);
    return r;
}

static int slow_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi) return fail(futimens((int)fi->fh, tv));
    return fail(utimensat(root_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int slow_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    ask_share();
    int fd = openat(root_fd, rel(path), fi->flags, mode);
    if (fd == -1) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int slow_open(const char* path, struct fuse_file_info* fi) {
    ask_share();
    int fd = openat(root_fd, rel(path), fi->flags & ~O_NOFOLLOW);
    if (fd == -1) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int slow_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n == -1 ? -errno : (int)n;
}

static int slow_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    hold(write_delay_us);
    ++writes;
    written_bytes += (long)size;
    ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n == -1 ? -errno : (int)n;
}

static int slow_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return fail(fstatvfs(root_fd, st));
}

static int slow_flush(const char* path, struct fuse_file_info* fi) {
    (void)path;
    /* Closing a duplicate of the descriptor reports a late write error, as close would. */
    int fd = dup((int)fi->fh);
    if (fd == -1) return -errno;
    return fail(close(fd));
}

static int slow_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int slow_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    hold(sync_delay_us);
    ++syncs;
    return fail(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int slow_fallocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi) {
    (void)path;
    return fail(fallocate((int)fi->fh, mode, offset, length));
}

/* Extended attributes by path: the backing folder's descriptor path names the file. */
static int proc_path(const char* path, char* out, size_t size) {
    int n = snprintf(out, size, "/proc/self/fd/%d/%s", root_fd, rel(path));
    return n > 0 && (size_t)n < size ? 0 : -ENAMETOOLONG;
}

static int slow_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    char p[PATH_MAX];
    int r = proc_path(path, p, sizeof p);
    return r ? r : fail(lsetxattr(p, name, value, size, flags));
}

static int slow_getxattr(const char* path, const char* name, char* value, size_t size) {
    char p[PATH_MAX];
    int r = proc_path(path, p, sizeof p);
    if (r) return r;
    ssize_t n = lgetxattr(p, name, value, size);
    return n == -1 ? -errno : (int)n;
}

static int slow_listxattr(const char* path, char* list, size_t size) {
    char p[PATH_MAX];
    int r = proc_path(path, p, sizeof p);
    if (r) return r;
    ssize_t n = llistxattr(p, list, size);
    return n == -1 ? -errno : (int)n;
}

static int slow_removexattr(const char* path, const char* name) {
    char p[PATH_MAX];
    int r = proc_path(path, p, sizeof p);
    return r ? r : fail(lremovexattr(p, name));
}

static off_t slow_lseek(const char* path, off_t off, int whence, struct fuse_file_info* fi) {
    (void)path;
    off_t r = lseek((int)fi->fh, off, whence);
    return r == -1 ? -errno : r;
}

static const struct fuse_operations slow_ops = {
    .init = slow_init,
    .destroy = slow_destroy,
    .getattr = slow_getattr,
    .access = slow_access,
    .readlink = slow_readlink,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .fsyncdir = slow_fsyncdir,
    .mknod = slow_mknod,
    .mkdir = slow_mkdir,
    .symlink = slow_symlink,
    .unlink = slow_unlink,
    .rmdir = slow_rmdir,
    .rename = slow_rename,
    .link = slow_link,
    .chmod = slow_chmod,
    .chown = slow_chown,
    .truncate = slow_truncate,
    .utimens = slow_utimens,
    .create = slow_create,
    .open = slow_open,
    .read = slow_read,
    .write = slow_write,
    .statfs = slow_statfs,
    .flush = slow_flush,
    .release = slow_release,
    .fsync = slow_fsync,
    .fallocate = slow_fallocate,
    .setxattr = slow_setxattr,
    .getxattr = slow_getxattr,
    .listxattr = slow_listxattr,
    .removexattr = slow_removexattr,
    .lseek = slow_lseek,
};

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s WRITE_MS SYNC_MS BACKING_FOLDER MOUNT_POINT [FUSE OPTIONS]\n", argv[0]);
        return 2;
    }
    write_delay_us = (long)(atof(argv[1]) * 1000);
    sync_delay_us = (long)(atof(argv[2]) * 1000);
    const char* lookup_ms = getenv("LOOKUP_MS");
    lookup_delay_us = lookup_ms ? (long)(atof(lookup_ms) * 1000) : 0;
    root_fd = open(argv[3], O_RDONLY | O_DIRECTORY);
    if (root_fd == -1) {
        perror(argv[3]);
        return 1;
    }
    /* FUSE's own arguments: the program's name, the mount point and the options given. */
    char** fuse_argv = calloc((size_t)argc, sizeof *fuse_argv);
    if (!fuse_argv) return 1;
    int n = 0;
    fuse_argv[n++] = argv[0];
    for (int i = 4; i < argc; ++i) fuse_argv[n++] = argv[i];
    umask(0);
    int r = fuse_main(n, fuse_argv, &slow_ops, NULL);
    free(fuse_argv);
    return r;
}
