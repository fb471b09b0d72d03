#include "framework/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/notices.h"
#include "framework/path.h"
#include "framework/transfer_temp.h"

namespace kiv {

namespace {

thread_local std::string last_error;

void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    last_error = buffer;
}

struct gobject_unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using gfile_ptr = std::unique_ptr<GFile, gobject_unref>;

struct gerror_holder {
    GError* error = nullptr;
    ~gerror_holder() {
        if (error) g_error_free(error);
    }
    const char* message() const { return error ? error->message : "unknown error"; }
};

gfile_ptr file_for(const std::string& path) { return gfile_ptr(g_file_new_for_path(path.c_str())); }

// The folder a notice names for a path: the part before the last '/', the root for "/x".
std::string notice_folder(const std::string& path) {
    std::string p = normalize_path(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

void announce(const std::string& folder) { announce_folder_change(folder); }

// Both names reach one file (the same path, a hard link, a case-only difference on a
// case-blind volume): copying or moving one onto the other would destroy it.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool dot_name(const char* name) { return name[0] == '.'; }

// The names of a folder in byte order, so that listings do not depend on the file system.
std::vector<std::string> sorted_names(DIR* dir) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder's entries in name order with the type the folder itself records (DT_UNKNOWN where
// the file system records none), so that listing a folder of thousands of photos need not ask
// the type of each entry again.
struct typed_name {
    std::string name;
    unsigned char type;
    bool operator<(const typed_name& o) const { return name < o.name; }
};

std::vector<typed_name> sorted_typed_names(DIR* dir) {
    std::vector<typed_name> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.push_back(typed_name{e->d_name, e->d_type});
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct dir_closer {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool spawn(const string_list& args) {
    std::vector<char*> argv;
    std::vector<std::string> held;
    held.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // A relative argument beginning with '-' would be read as an option by the program.
        if (i > 0 && !args[i].empty() && args[i][0] == '-')
            held.push_back("./" + args[i]);
        else
            held.push_back(args[i]);
    }
    for (auto& a : held) argv.push_back(a.data());
    argv.push_back(nullptr);
    gerror_holder err;
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, nullptr, &err.error);
    if (!ok) set_error("can't start %s: %s", args[0].c_str(), err.message());
    return ok;
}

// A web address or other URI is passed on as it is; anything else is a path.
std::string target_uri(const std::string& target) {
    if (!target.empty() && target[0] != '/') {
        const char* scheme = g_uri_peek_scheme(target.c_str());
        if (scheme) return target;
    }
    char* absolute = g_canonicalize_filename(target.c_str(), nullptr);
    char* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    g_free(absolute);
    return result;
}

}  // namespace

const std::string& last_file_error() { return last_error; }

// ---- Folders and paths ----------------------------------------------------------------------

bool get_special_folder(std::string& path, int id) {
    path.clear();
    const char* dir = nullptr;
    switch (id) {
    case special_documents: dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); break;
    case special_music: dir = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC); break;
    case special_videos: dir = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS); break;
    case special_desktop: dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); break;
    case special_pictures: dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); break;
    case special_app_data: dir = g_get_user_config_dir(); break;
    case special_profile: dir = g_get_home_dir(); break;
    case special_local_app_data:
        dir = g_get_user_data_dir();
        if (dir && *dir) path = join_path(dir, "TAMOR");
        return !path.empty();
    case special_common_app_data: {
        const char* const* dirs = g_get_system_data_dirs();
        if (dirs && dirs[0]) dir = dirs[0];
        break;
    }
    default: break;
    }
    if (dir) path = normalize_path(dir);
    return !path.empty();
}

bool get_program_folder(std::string& path) {
    std::string exe(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return false;
    exe.resize(static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return false;
    path = slash == 0 ? "/" : exe.substr(0, slash);
    return true;
}

bool get_program_data_folder(std::string& path) {
    std::string looked;
    for (const char* const* d = g_get_system_data_dirs(); d && *d; ++d) {
        std::string candidate = join_path(normalize_path(*d), "TAMOR");
        if (folder_exists(candidate)) {
            path = candidate;
            return true;
        }
        looked += " " + candidate;
    }
    std::string program;
    if (get_program_folder(program) && folder_exists(program)) {
        path = program;
        return false;
    }
    // Nothing can be drawn without the skins; say where they were looked for and stop before
    // any window or file is opened.
    std::fprintf(stderr, "TAMOR: resource folder missing: looked in%s and in the program folder %s\n",
                 looked.c_str(), program.empty() ? "(unknown)" : program.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

std::string normalize_path(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folder_exists(const std::string& path) {
    std::string p = normalize_path(path);
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// The seam the mount source (platform/mount_source.h declares it) plugs into: the program's
// GVolumeMonitor, or a test's fake mounts.
void set_mount_lister(std::function<void(string_list&)> lister);

namespace {
std::mutex mount_lister_lock;
std::function<void(string_list&)>& mount_lister() {
    static std::function<void(string_list&)> lister;
    return lister;
}
}  // namespace

void set_mount_lister(std::function<void(string_list&)> lister) {
    std::lock_guard<std::mutex> hold(mount_lister_lock);
    mount_lister() = std::move(lister);
}

void list_drives(string_list& list) {
    list.push_back("/");
    std::function<void(string_list&)> lister;
    {
        std::lock_guard<std::mutex> hold(mount_lister_lock);
        lister = mount_lister();
    }
    if (lister) {
        string_list roots;
        lister(roots);
        for (const std::string& r : roots)
            if (r != "/" && std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
        return;
    }
    GVolumeMonitor* monitor = g_volume_monitor_get();
    if (!monitor) return;
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    for (GList* m = mounts; m; m = m->next) {
        GMount* mount = G_MOUNT(m->data);
        if (g_mount_is_shadowed(mount)) continue;
        gfile_ptr root(g_mount_get_root(mount));
        char* p = root ? g_file_get_path(root.get()) : nullptr;
        if (p && std::strcmp(p, "/") != 0 && std::find(list.begin(), list.end(), p) == list.end())
            list.push_back(p);
        g_free(p);
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
}

// ---- File operations ------------------------------------------------------------------------

namespace {

bool exists_at(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts `from` at `to`: over an existing file only with `replace`. Atomic where the file system
// can refuse an existing target itself; elsewhere (vfat memory cards) a look comes first.
int rename_into_place(const std::string& from, const std::string& to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    if (exists_at(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The copy is written to a hidden file beside the target, flushed, and renamed into place only
// when complete: a full disk, a failing card or a kill leaves neither a truncated target nor a
// damaged older one, and the next copy into that folder removes a temporary file left behind.
bool copy_into_place(const std::string& source, const std::string& target, bool replace) {
    // A pipe, device or folder under the target's name is never replaced, nor copied for.
    if (const std::string reason = non_regular_target(target); !reason.empty()) {
        set_error("can't copy %s to %s: %s", source.c_str(), target.c_str(), reason.c_str());
        return false;
    }
    if (!replace && exists_at(target)) {
        set_error("can't copy %s to %s: the target exists", source.c_str(), target.c_str());
        return false;
    }
    std::string refused;
    const int in = open_regular_file(source, false, &refused);
    struct stat st;
    if (in < 0) {
        set_error("can't copy %s: %s", source.c_str(), refused.c_str());
        return false;
    }
    if (::fstat(in, &st) != 0) {
        set_error("can't copy %s: %s", source.c_str(), std::strerror(errno));
        ::close(in);
        return false;
    }
    std::string folder = notice_folder(target);
    if (folder.empty()) folder = ".";
    remove_stale_transfer_temps(folder);
    std::string temp;
    const int out = create_transfer_temp(folder, temp);
    if (out < 0) {
        set_error("can't copy %s to %s: %s", source.c_str(), target.c_str(), std::strerror(errno));
        ::close(in);
        return false;
    }
    int e = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0) break;
        const char* p = buffer.data();
        size_t left = static_cast<size_t>(n);
        while (left > 0 && e == 0) {
            const ssize_t w = ::write(out, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) e = errno;
            else {
                p += w;
                left -= static_cast<size_t>(w);
            }
        }
        if (e) break;
    }
    ::close(in);
    // The copy keeps the source's permissions and modification time.
    if (e == 0 && ::fchmod(out, st.st_mode & 07777) != 0) e = errno;
    if (e == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) e = errno;
    }
    // Whole on the medium before its name appears.
    if (e == 0 && ::fsync(out) != 0) e = errno;
    if (e == 0) e = rename_into_place(temp, target, replace);
    if (e) ::unlink(temp.c_str());
    ::close(out);
    release_transfer_temp(temp);
    if (e) {
        set_error("can't copy %s to %s: %s", source.c_str(), target.c_str(),
                  e == EEXIST ? "the target exists" : std::strerror(e));
        return false;
    }
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Renames within a volume; across volumes copies into place, then removes the original.
bool move_into_place(const std::string& path, const std::string& target, bool replace) {
    if (same_file(path, target)) {
        set_error("can't move %s onto itself", path.c_str());
        return false;
    }
    if (const std::string reason = non_regular_target(target); !reason.empty()) {
        set_error("can't move %s to %s: %s", path.c_str(), target.c_str(), reason.c_str());
        return false;
    }
    if (!replace && exists_at(target)) {
        set_error("can't move %s to %s: the target exists", path.c_str(), target.c_str());
        return false;
    }
    int e = rename_into_place(path, target, replace);
    if (e == 0) return true;
    if (e != EXDEV) {
        set_error("can't move %s to %s: %s", path.c_str(), target.c_str(),
                  e == EEXIST ? "the target exists" : std::strerror(e));
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        set_error("can't move %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Links and other special files: GIO recreates them on the other volume.
        gerror_holder err;
        int flags = G_FILE_COPY_NOFOLLOW_SYMLINKS | (replace ? G_FILE_COPY_OVERWRITE : 0);
        if (g_file_move(file_for(path).get(), file_for(target).get(),
                        static_cast<GFileCopyFlags>(flags), nullptr, nullptr, nullptr, &err.error))
            return true;
        set_error("can't move %s to %s: %s", path.c_str(), target.c_str(), err.message());
        return false;
    }
    if (!copy_into_place(path, target, replace)) return false;
    if (::unlink(path.c_str()) != 0) {
        // Both copies stay: nothing is lost, and the caller hears that the move did not happen.
        set_error("copied %s to %s but can't remove the original: %s", path.c_str(),
                  target.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool copy_file(const std::string& target, const std::string& source, bool overwrite) {
    bool ok = false;
    if (same_file(source, target))
        set_error("can't copy %s onto itself", source.c_str());
    else
        ok = copy_into_place(source, target, overwrite);
    announce(notice_folder(target));
    return ok;
}

bool move_file_to_folder(const std::string& path, const std::string& folder, bool replace) {
    std::string name = path;
    file_name_of(path, name);
    bool ok = move_into_place(path, join_path(normalize_path(folder), name), replace);
    announce(notice_folder(path));
    announce(normalize_path(folder));
    return ok;
}

bool delete_file(const std::string& path) {
    bool ok = ::unlink(path.c_str()) == 0;
    if (!ok) set_error("can't delete %s: %s", path.c_str(), std::strerror(errno));
    announce(notice_folder(path));
    return ok;
}

bool recycle_file(const std::string& path) {
    // GIO's trash never falls back to deleting: without a usable trash it reports an error
    // and the file stays where it is.
    gerror_holder err;
    bool ok = g_file_trash(file_for(path).get(), nullptr, &err.error);
    if (!ok) set_error("can't move %s to the trash: %s", path.c_str(), err.message());
    announce(notice_folder(path));
    return ok;
}

bool rename_file(const std::string& new_path, const std::string& old_path) {
    if (new_path == old_path) {
        set_error("can't rename %s: same name", old_path.c_str());
        return false;
    }
    // A case-only change on a case-blind volume names the same file twice.
    if (same_file(old_path, new_path)) {
        if (::rename(old_path.c_str(), new_path.c_str()) == 0) return true;
        set_error("can't rename %s to %s: %s", old_path.c_str(), new_path.c_str(),
                  std::strerror(errno));
        return false;
    }
    return move_into_place(old_path, new_path, false);
}

// ---- Trees and listings ---------------------------------------------------------------------

namespace {

// Empties the open folder `fd` (taken over) without ever leaving it through a link: every
// entry is looked at and opened relative to its folder's descriptor with O_NOFOLLOW.
int empty_folder(int fd, bool descend, bool& left) {
    struct stat self;
    // Like clearing a read-only attribute: the owner may always empty his own folder.
    if (::fstat(fd, &self) == 0 && self.st_uid == ::geteuid() &&
        (self.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
        ::fchmod(fd, (self.st_mode & 07777) | S_IWUSR | S_IXUSR);
    dir_ptr dir(::fdopendir(fd));
    if (!dir) {
        int e = errno;
        ::close(fd);
        return e;
    }
    for (const std::string& name : sorted_names(dir.get())) {
        if (dot_name(name.c_str())) continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(st.st_mode)) {
            if (!descend) {
                left = true;
                continue;
            }
            int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return errno;
            bool sub_left = false;
            if (int e = empty_folder(sub, descend, sub_left)) return e;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) return errno;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

int delete_tree_walk(const std::string& folder, bool descend) {
    std::string f = normalize_path(folder);
    int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Already gone is done; a folder that can't be opened (or a link given in place of a
        // folder) is a failure, never a success that left everything in place.
        return errno == ENOENT ? 0 : errno;
    }
    bool left = false;
    if (int e = empty_folder(fd, descend, left)) return e;
    if (left) return 0;
    if (::rmdir(f.c_str()) != 0) return errno;
    return 0;
}

bool delete_folder_tree(const std::string& folder) { return delete_tree_walk(folder, true) != 0; }

namespace {

void list_folders_in(const std::string& folder, bool recursive, string_list& list) {
    dir_ptr dir(::opendir(folder.c_str()));
    if (!dir) return;
    std::string base = folder.back() == '/' ? folder : folder + "/";
    for (const typed_name& entry : sorted_typed_names(dir.get())) {
        const unsigned char type = entry.type;
        if (type != DT_UNKNOWN && type != DT_DIR && type != DT_LNK) continue;
        std::string path = base + entry.name;
        struct stat lst, st;
        bool link = type == DT_LNK;
        if (type == DT_UNKNOWN) {
            if (::lstat(path.c_str(), &lst) != 0) continue;
            link = S_ISLNK(lst.st_mode);
            if (!link && !S_ISDIR(lst.st_mode)) continue;
        }
        if (link && (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) continue;
        list.push_back(path);
        // A linked folder may lead back up the tree: it is listed, not entered.
        if (recursive && !link) list_folders_in(path, recursive, list);
    }
}

void list_files_in(const std::string& folder, bool recursive, const std::string& joined,
                   string_list& list) {
    dir_ptr dir(::opendir(folder.c_str()));
    if (!dir) return;
    std::string base = folder.back() == '/' ? folder : folder + "/";
    std::vector<typed_name> names = sorted_typed_names(dir.get());
    std::vector<std::string> folders;
    for (const typed_name& entry : names) {
        const std::string& name = entry.name;
        if (dot_name(name.c_str())) continue;
        const unsigned char type = entry.type;
        if (type == DT_DIR) {
            folders.push_back(base + name);
            continue;
        }
        // Only regular files: a pipe or device that matched a photo extension would block the
        // reader that opens it.
        if (type != DT_UNKNOWN && type != DT_LNK && type != DT_REG) continue;
        const size_t dot = name.rfind('.');
        const bool wanted = dot != std::string::npos && joined.find(name.substr(dot)) != std::string::npos;
        // A link is followed to a file only, never into a folder.
        if (!wanted && type != DT_UNKNOWN) continue;
        std::string path = base + name;
        if (type != DT_REG) {
            struct stat lst, st;
            if (::lstat(path.c_str(), &lst) != 0) continue;
            if (S_ISDIR(lst.st_mode)) {
                folders.push_back(path);
                continue;
            }
            if (!wanted || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        list.push_back(path);
    }
    if (recursive)
        for (const std::string& sub : folders) list_files_in(sub, recursive, joined, list);
}

}  // namespace

bool list_folders(const std::string& folder, bool recursive, string_list& list) {
    if (folder.empty() || !folder_exists(folder)) return true;
    list_folders_in(folder, recursive, list);
    return true;
}

void list_files(const std::string& folder, bool recursive, const string_list& extensions,
                string_list& list) {
    if (extensions.empty() || folder.empty()) return;
    std::string joined;
    for (const std::string& e : extensions) joined += e + "; ";
    list_files_in(normalize_path(folder), recursive, joined, list);
}

// ---- Programs and the shell -----------------------------------------------------------------

bool show_in_explorer(const std::string& path) {
    std::string uri = target_uri(path);
    gerror_holder err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
    if (bus && !uri.empty()) {
        const char* uris[] = {uri.c_str(), nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            g_object_unref(bus);
            return true;
        }
    }
    if (bus) g_object_unref(bus);
    // No file manager answers: open the folder that holds the item instead.
    std::string folder = notice_folder(path);
    return run_program_plain(folder.empty() ? path : folder);
}

bool run_program(const std::string& target, const std::string& program) {
    if (target.empty()) {
        set_error("can't open an empty path");
        return false;
    }
    if (!program.empty()) return spawn({program, target});
    std::string uri = target_uri(target);
    gerror_holder err;
    if (uri.empty()) {
        set_error("it is neither a path nor an address");
        return false;
    }
    // The reason alone: whoever tells the person names the target in words of its own.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err.error)) {
        set_error("%s", err.message());
        return false;
    }
    return true;
}

bool run_program_plain(const std::string& target) { return run_program(target, std::string()); }

bool open_files_with(const std::string& program, const string_list& paths) {
    string_list args{program};
    args.insert(args.end(), paths.begin(), paths.end());
    return spawn(args);
}

// ---- File status and files ------------------------------------------------------------------

bool get_file_info(const std::string& path, time_value& creation, time_value& modification,
                   time_value& access, std::int64_t& size) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0)
        return false;
    modification = sx.stx_mtime.tv_sec;
    access = sx.stx_atime.tv_sec;
    creation = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : modification;
    size = static_cast<std::int64_t>(sx.stx_size);
    return true;
}

namespace {

const char* kind_of_file(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    return "something else";
}

std::string not_regular(mode_t mode) { return std::string("it is ") + kind_of_file(mode) + ", not a regular file"; }

// What stands under the (normalised) name, when it is something other than a regular file.
std::string not_regular_at(const std::string& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return not_regular(st.st_mode);
}

// The one opening of a regular file, to read it or to write it. A named pipe, socket or device
// under the name would hold a plain open (a pipe, until the other end comes) or its reads and
// writes for ever, and the thread with them, and a device would take the bytes; so only a
// regular file is handed back, and nothing waits on the way: the open does not block and takes
// no terminal (O_NONBLOCK, O_NOCTTY), and the kind of file is judged once, on the descriptor,
// which no rename can change.
//
// Reading looks at the name only where the open meets a link, the way a device reaches a folder
// of photos (a link to the zero device or to a tape): a look before every open would cost a path
// walk of its own on every file read. Writing looks at the name first, as the name may be a
// device that is not even to be opened; the look at the descriptor is still the one that counts.
// A failed open looks at the name too: a socket cannot be opened at all and a folder not to
// write, and what it is says more than the system's reason.
struct opening {
    bool write = false;     // made when missing (0666 less the umask)
    int access = O_RDONLY;  // O_RDONLY, O_WRONLY or O_RDWR, and O_APPEND
    bool empty = false;     // emptied, once known to be a regular file
    bool blocking = false;  // handed back in the blocking mode writers expect
};

int open_regular(const std::string& path, const opening& how, std::string* why, struct stat* status) {
    const std::string p = normalize_path(path);
    auto refuse = [&](int e, const std::string& reason) {
        set_error(how.write ? "can't write %s: %s" : "can't open %s: %s", p.c_str(), reason.c_str());
        if (why) *why = reason;
        errno = e;
        return -1;
    };
    const int flags = how.access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    if (how.write) {
        if (const std::string reason = not_regular_at(p); !reason.empty()) return refuse(EINVAL, reason);
        fd = ::open(p.c_str(), flags | O_CREAT, 0666);
    } else {
        fd = ::open(p.c_str(), flags | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP) {
            if (const std::string reason = not_regular_at(p); !reason.empty()) return refuse(EINVAL, reason);
            fd = ::open(p.c_str(), flags);
        }
    }
    if (fd < 0) {
        const int e = errno;
        const std::string reason = not_regular_at(p);
        return refuse(e, reason.empty() ? std::string(std::strerror(e)) : reason);
    }
    int e = 0;
    std::string reason;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        e = errno;
        reason = std::strerror(e);
    } else if (!S_ISREG(st.st_mode)) {
        e = EINVAL;
        reason = not_regular(st.st_mode);
    } else if (how.empty && ::ftruncate(fd, 0) != 0) {
        // Emptied only now that it is known to be a file: O_TRUNC would act on whatever the open met.
        e = errno;
        reason = std::strerror(e);
    } else if (how.blocking) {
        if (const int flags_now = ::fcntl(fd, F_GETFL);
            flags_now < 0 || ::fcntl(fd, F_SETFL, flags_now & ~O_NONBLOCK) != 0) {
            e = errno;
            reason = std::strerror(e);
        }
    }
    if (e == 0) {
        if (status) *status = st;
        return fd;
    }
    ::close(fd);
    return refuse(e, reason);
}

}  // namespace

int open_regular_file(const std::string& path, bool update, std::string* why, struct stat* status) {
    // On a regular file O_NONBLOCK changes nothing a read does (the page cache ignores it, and the
    // mandatory locks that could make a read answer "try again" are gone from Linux), so a reading
    // descriptor keeps it rather than pay two more calls per file. One opened to update, never on
    // a hot path, is given back in the blocking mode writers expect.
    return open_regular(path, opening{false, update ? O_RDWR : O_RDONLY, false, update}, why, status);
}

std::string non_regular_target(const std::string& path) { return not_regular_at(normalize_path(path)); }

int open_regular_file_to_write(const std::string& path, const char* mode, std::string* why) {
    const bool append = mode[0] == 'a';
    const int access = (std::strchr(mode, '+') ? O_RDWR : O_WRONLY) | (append ? O_APPEND : 0);
    return open_regular(path, opening{true, access, !append, true}, why, nullptr);
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::FILE* open_file(const std::string& path, const char* mode) {
    const int fd = mode[0] == 'r' ? open_regular_file(path, std::strchr(mode, '+') != nullptr)
                                  : open_regular_file_to_write(path, mode);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        const int e = errno;
        set_error("can't open %s: %s", normalize_path(path).c_str(), std::strerror(e));
        ::close(fd);
        errno = e;
    }
    return file;
}

std::string to_utf8(const char16_t* text) {
    if (!text) return {};
    char* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), -1, nullptr, nullptr,
                                 nullptr);
    std::string result = utf8 ? utf8 : "";
    g_free(utf8);
    return result;
}

}  // namespace kiv
