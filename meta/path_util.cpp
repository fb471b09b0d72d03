/*
 * Splits paths by string search alone, without touching the disk; the extension helpers all rest
 * on one search for the last dot.
 */
#include "meta/path_util.h"

#include <cctype>

namespace meta::detail {

namespace {
std::size_t extension_dot(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" has its dot at 2 and slash at
    // 4, so no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string::npos;
    return dot;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::string upper_extension(const std::string& path) {
    const std::size_t dot = extension_dot(path);
    return dot == std::string::npos ? std::string() : upper(path.substr(dot));
}

bool path_matches_extensions(const std::string& path, const std::string& list) {
    const std::string ext = upper_extension(path);
    return !ext.empty() && upper(list).find(ext) != std::string::npos;
}

std::string replace_extension(const std::string& path, const std::string& extension) {
    const std::size_t dot = extension_dot(path);
    if (dot == std::string::npos) return path + extension;
    if (!extension.empty() && extension[0] == '.') return path.substr(0, dot) + extension;
    // Keeps the old dot: "a.jpg" with "png" gives "a." + "png".
    return path.substr(0, dot + 1) + extension;
}

}  // namespace meta::detail
