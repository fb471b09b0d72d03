/*
 * Splits the data at line feeds, trims each line, drops blank and '#' lines, and hands the rest to
 * GLib. A result is kept only when the host is absent or localhost and the path is absolute.
 */
#include "platform/uri_list.h"

#include <glib.h>

namespace kiv {

std::vector<std::string> decode_uri_list(const std::string& data) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Some senders pad lines with blanks; a URI never contains a raw one.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line.erase(0, first);
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local && path[0] == '/') paths.emplace_back(path);
        // Both strings are GLib allocations, and g_free ignores null, so rejected lines take the
        // same way out.
        g_free(host);
        g_free(path);
    }
    return paths;
}

}  // namespace kiv
