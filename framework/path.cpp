#include "framework/path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "framework/file_system.h"

namespace kiv {

namespace {

// Positions of the last '/' and of the last '.' inside the file name (npos when missing).
void find_parts(const std::string& p, size_t& slash, size_t& dot) {
    slash = p.rfind('/');
    dot = p.rfind('.');
    if (dot != std::string::npos && slash != std::string::npos && dot < slash)
        dot = std::string::npos;
}

}  // namespace

std::string timestamp_text() {
    int fields[6] = {0, 0, 0, 0, 0, 0};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (now != static_cast<std::time_t>(-1) && ::localtime_r(&now, &tm)) {
        fields[0] = tm.tm_mday;
        fields[1] = tm.tm_mon + 1;
        fields[2] = tm.tm_year + 1900;
        fields[3] = tm.tm_hour;
        fields[4] = tm.tm_min;
        fields[5] = tm.tm_sec;
    }
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%d-%d-%d_%d-%d-%d", fields[0], fields[1], fields[2],
                  fields[3], fields[4], fields[5]);
    return buffer;
}

bool split_path(const std::string& path, std::string& folder, std::string& name) {
    std::string p = normalize_path(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    folder = p.substr(0, slash);
    name = p.substr(slash + 1);
    return true;
}

bool file_name_of(const std::string& path, std::string& name) {
    std::string p = normalize_path(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    name = p.substr(slash + 1);
    return true;
}

bool path_extension(const std::string& path, std::string& extension) {
    std::string p = normalize_path(path);
    size_t slash, dot;
    find_parts(p, slash, dot);
    if (dot == std::string::npos) return false;
    extension = p.substr(dot);
    return true;
}

bool path_stem(const std::string& path, std::string& stem) {
    std::string p = normalize_path(path);
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos) return false;
    stem = dot < slash ? p.substr(slash + 1) : p.substr(slash + 1, dot - slash - 1);
    return true;
}

bool folder_name_of(const std::string& path, std::string& name) {
    std::string p = normalize_path(path);
    if (!file_exists(p)) {
        size_t slash = p.rfind('/');
        name = slash == std::string::npos ? std::string() : p.substr(slash + 1);
        return true;
    }
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    std::string folder = p.substr(0, slash);
    size_t up = folder.rfind('/');
    if (up == std::string::npos) return false;
    name = folder.substr(up + 1);
    return true;
}

std::string replace_extension(const std::string& new_extension, const std::string& path) {
    std::string p = normalize_path(path);
    size_t slash, dot;
    find_parts(p, slash, dot);
    if (dot == std::string::npos) return p + new_extension;
    if (!new_extension.empty() && new_extension[0] == '.') return p.substr(0, dot) + new_extension;
    return p.substr(0, dot + 1) + new_extension;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
    return folder + "/" + name;
}

bool real_path(const std::string& path, std::string& real) {
    char* found = ::realpath(path.c_str(), nullptr);
    if (!found) return false;
    real = found;
    std::free(found);
    return true;
}

std::string path_through_link(const std::string& path) {
    struct stat st;
    std::string real = path;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) real_path(path, real);
    return real;
}

std::string path_in_folder(const std::string& folder, const std::string& path,
                           const std::string& new_extension) {
    std::string name = path;
    file_name_of(path, name);
    std::string result = join_path(folder, name);
    return new_extension.empty() ? result : replace_extension(new_extension, result);
}

bool path_matches_extensions(const std::string& path, const std::string& extension_list) {
    std::string extension;
    if (!path_extension(path, extension) || extension.empty()) return false;
    return to_upper(extension_list).find(to_upper(extension)) != std::string::npos;
}

string_list path_prefixes(const std::string& path) {
    std::string p = normalize_path(path);
    string_list prefixes;
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') prefixes.push_back(p.substr(0, i));
    prefixes.push_back(p);
    return prefixes;
}

bool create_folder_path(const std::string& path) {
    std::vector<std::string> made;
    return create_folder_path(path, made);
}

bool create_folder_path(const std::string& path, std::vector<std::string>& made) {
    std::string p = normalize_path(path);
    if (p.empty()) return false;
    auto is_folder = [](const std::string& f) {
        struct stat st;
        return ::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (is_folder(p)) return true;
    for (const std::string& prefix : path_prefixes(p))
        if (!folder_exists(prefix) && ::mkdir(prefix.c_str(), 0777) == 0) made.push_back(prefix);
    return is_folder(p);
}

bool split_files_and_folders(const string_list& paths, string_list& files, string_list& others) {
    for (const std::string& p : paths) (file_exists(p) ? files : others).push_back(p);
    return others.empty();
}

namespace {

string_list companion_extensions(const string_list& companions) {
    string_list all;
    for (const std::string& e : companions)
        for (const std::string& variant : {e, to_lower(e), to_upper(e)})
            if (std::find(all.begin(), all.end(), variant) == all.end()) all.push_back(variant);
    return all;
}

}  // namespace

string_list companion_paths(const std::string& path, const string_list& companions) {
    string_list found;
    std::string p = normalize_path(path);
    for (const std::string& e : companion_extensions(companions)) {
        std::string c = replace_extension(e, p);
        if (c != p && file_exists(c)) found.push_back(c);
    }
    return found;
}

bool copy_file_with_companions(const std::string& target, const string_list& companions,
                               const std::string& source, bool replace) {
    if (!copy_file(target, source, replace)) return false;
    std::string s = normalize_path(source);
    for (const std::string& e : companion_extensions(companions)) {
        std::string c = replace_extension(e, s);
        if (c == s || !file_exists(c)) continue;
        copy_file(replace_extension(e, target), c, replace);
    }
    return true;
}

bool move_file_with_companions(const std::string& path, const string_list& companions,
                               const std::string& folder, bool replace) {
    string_list found = companion_paths(path, companions);
    if (!move_file_to_folder(path, folder, replace)) return false;
    for (const std::string& c : found) move_file_to_folder(c, folder, replace);
    return true;
}

bool delete_file_with_companions(const std::string& path, const string_list& companions) {
    string_list found = companion_paths(path, companions);
    if (!delete_file(path)) return false;
    for (const std::string& c : found) delete_file(c);
    return true;
}

bool recycle_file_with_companions(const std::string& path, const string_list& companions) {
    string_list found = companion_paths(path, companions);
    if (!recycle_file(path)) return false;
    for (const std::string& c : found) recycle_file(c);
    return true;
}

}  // namespace kiv
