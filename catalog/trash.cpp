/*
 * Sends files to the freedesktop trash and brings them back, working from the info files that
 * describe each item. Trashing lists the names in each candidate trash folder, hands the file to
 * the framework, lists again and takes the new name whose info file fits. That match becomes a
 * record, which a restore compares with the info file on disk before it moves anything. Nothing is
 * kept between calls: the record and the folders themselves carry all the state.
 */
#include "catalog/trash.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "catalog/file_move.h"
#include "framework/file_system.h"
#include "framework/path.h"

namespace kiv {

namespace {

const char info_suffix[] = ".trashinfo";

void say(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// A relative XDG_DATA_HOME is passed over in favour of HOME. An empty result means there is no
// home trash to look at, and the caller then leaves it out of its list.
std::string home_trash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.local/share/Trash";
}

// The mount point holding the path: the last folder upward on the same device.
std::string top_folder(const std::string& path) {
    struct stat st;
    std::string p = path;
    // lstat asks about the entry itself, so a symbolic link is placed by the device it lies on and
    // not by its target's. A path that is missing is placed by its folder.
    if (::lstat(p.c_str(), &st) != 0) {
        std::string folder, name;
        if (!split_path(p, folder, name)) return {};
        p = folder;
        if (::stat(p.c_str(), &st) != 0) return {};
    }
    const dev_t dev = st.st_dev;
    // Climbs until the parent is on another device or can't be read. With a volume mounted at
    // /media/usb, /media/usb/a/b.jpg climbs to /media/usb and stops there, because /media has a
    // different st_dev.
    for (;;) {
        std::string folder, name;
        if (!split_path(p, folder, name) || folder.empty()) return "/";
        struct stat up;
        if (::stat(folder.c_str(), &up) != 0 || up.st_dev != dev) return p;
        p = folder;
    }
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works byte by byte, so a UTF-8 letter written as several escapes, such as %C3%A9, comes back
// whole.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a percent sign with two hex digits after it is decoded: %20 gives 2 * 16 + 0 = 32,
        // a space. Otherwise, as at the end of "50%", it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool parse_trash_info(const std::string& text, const std::string& trash, std::string& path,
                      std::string& date) {
    std::istringstream in(text);
    std::string line;
    bool section = false;
    path.clear();
    date.clear();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Each section header switches reading on or off, so keys under other headers, or before
        // the first one, are ignored.
        if (line[0] == '[') {
            section = line == "[Trash Info]";
            continue;
        }
        if (!section) continue;
        // 5 and 13 are the lengths of the two keys with their equals sign. Only the path is
        // percent-decoded; the date is kept as written, since a restore compares it as text.
        if (line.rfind("Path=", 0) == 0) path = unescape(line.substr(5));
        else if (line.rfind("DeletionDate=", 0) == 0) date = line.substr(13);
    }
    // Only the path is required. A text without a date still counts, with the date left empty.
    if (path.empty()) return false;
    if (path[0] != '/') {
        // "$topdir/.Trash-$uid" or "$topdir/.Trash/$uid": paths are relative to $topdir.
        std::string folder, name_part, top;
        if (!split_path(trash, folder, name_part)) return false;
        // For /media/usb/.Trash-1000 one split is enough: the folder is /media/usb, and a stored
        // "a/b.jpg" becomes /media/usb/a/b.jpg. The form /media/usb/.Trash/1000 needs a second
        // split to get above ".Trash". A relative path in any other trash folder has no known base
        // and is refused.
        if (name_part.rfind(".Trash-", 0) == 0) {
            top = folder;
        } else {
            std::string above;
            if (!split_path(folder, above, name_part) || name_part != ".Trash") return false;
            top = above;
        }
        path = join_path(top.empty() ? "/" : top, path);
    }
    return true;
}

namespace {

struct info_record {
    std::string path;  // absolute, unescaped
    std::string date;
};

// An info file that can't be opened and one that names no path give the same false.
bool read_info(const std::string& trash, const std::string& name, info_record& out) {
    std::ifstream in(trash + "/info/" + name + info_suffix);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return parse_trash_info(text.str(), trash, out.path, out.date);
}

// A folder without "info" gives an empty set. So when a trash folder is first created by the
// trashing itself, its first item still shows up as new.
std::set<std::string> item_names(const std::string& trash) {
    std::set<std::string> names;
    DIR* dir = ::opendir((trash + "/info").c_str());
    if (!dir) return names;
    const size_t suffix = std::strlen(info_suffix);
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        // The name must be longer than the suffix, so a file called just ".trashinfo" does not
        // yield an empty item name.
        if (n.size() > suffix && n.compare(n.size() - suffix, suffix, info_suffix) == 0)
            names.insert(n.substr(0, n.size() - suffix));
    }
    ::closedir(dir);
    return names;
}

// Local time of a DeletionDate ("2026-12-14T12:30:05"), -1 when it doesn't read.
long long date_seconds(const std::string& date) {
    std::tm tm{};
    if (std::sscanf(date.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    // std::tm counts years from 1900 and months from 0, so 2026-12 is stored as 126 and 11. The -1
    // for tm_isdst lets mktime work out whether summer time applied on that date.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return normalize_path(path);
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) return path;
    return join_path(buffer, path);
}

}  // namespace

// These are candidates by name and need not exist. Both per-volume forms are listed, since either
// may be the one in use.
string_list trash_folders_for(const std::string& path) {
    string_list folders;
    if (std::string home = home_trash(); !home.empty()) folders.push_back(home);
    std::string top = top_folder(absolute(path));
    if (!top.empty()) {
        const std::string uid = std::to_string(::getuid());
        folders.push_back(join_path(top, ".Trash-" + uid));
        folders.push_back(join_path(top, ".Trash/" + uid));
    }
    return folders;
}

bool trash_file(const std::string& path, trashed_item& item, std::string* why) {
    const std::string original = absolute(path);
    if (!file_exists(original)) {
        say(why, "The file \"" + original + "\" does not exist.");
        return false;
    }
    const string_list folders = trash_folders_for(original);
    std::vector<std::set<std::string>> before;
    // Must be done before the recycle call, or the new item could not be told from the old ones.
    // Entry i here belongs to folders[i].
    for (const std::string& f : folders) before.push_back(item_names(f));
    const long long started = static_cast<long long>(std::time(nullptr));
    if (!recycle_file(original)) {
        say(why, last_file_error());
        return false;
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        for (const std::string& name : item_names(folders[i])) {
            // Skips what was there before, including earlier trashings of the same path, which
            // would otherwise match as well.
            if (before[i].count(name)) continue;
            info_record info;
            if (!read_info(folders[i], name, info) || info.path != original) continue;
            const long long when = date_seconds(info.date);
            // One second of slack, as both times are whole seconds: with started at 1000, an item
            // dated 999 is taken and one dated 998 is not. A date that doesn't read (-1) is not
            // held against the item.
            if (when >= 0 && when + 1 < started) continue;
            item = trashed_item{original, folders[i], name, info.date};
            return true;
        }
    }
    say(why, "The file \"" + original + "\" went to the trash, but its place there is unknown.");
    return false;
}

// Appends to `items` without clearing it, so records already there are kept.
bool trash_file_with_companions(const std::string& path, const string_list& companions,
                                std::vector<trashed_item>& items, std::string* why) {
    const string_list found = companion_paths(path, companions);
    trashed_item main;
    if (!trash_file(path, main, why)) return false;
    items.push_back(main);
    for (const std::string& c : found) {
        trashed_item extra;
        // A companion that can't be trashed is passed over without a message and the result stays
        // true; `items` then lists just those that a restore can find.
        if (trash_file(c, extra)) items.push_back(extra);
    }
    return true;
}

bool restore_trashed(const trashed_item& item, std::string* why) {
    info_record info;
    // All three must still hold, as the trash may have been emptied or the name taken by another
    // item since.
    if (item.name.empty() || !read_info(item.trash_folder, item.name, info) ||
        info.path != item.original_path || info.date != item.deletion_date) {
        say(why, "\"" + item.original_path + "\" is no longer in the trash.");
        return false;
    }
    const std::string stored = item.trash_folder + "/files/" + item.name;
    std::string problem;
    // The content moves first and the info file goes only after that worked. A failed move so
    // leaves the item complete in the trash, and the restore can be tried again.
    if (!move_file_no_replace(stored, item.original_path, problem)) {
        say(why, problem);
        return false;
    }
    ::unlink((item.trash_folder + "/info/" + item.name + info_suffix).c_str());
    return true;
}

}  // namespace kiv
