#include "framework/open_option.h"

#include <algorithm>

namespace kiv {

open_option* open_option::clone() const {
    return new open_option(path_to_url(url), user, password);
}

void open_option::assign(const open_option& other) {
    if (&other == this) return;
    url = other.url;
    user = other.user;
    password = other.password;
}

void fill_open_option(const std::string& path, open_option& descriptor, const std::string& user,
                      const std::string& password) {
    descriptor.url = path_to_url(path);
    descriptor.user = user;
    descriptor.password = password;
}

void make_open_options(const string_list& paths, open_option_list& out) {
    for (const std::string& p : paths) out.emplace_back(path_to_url(p), "", "");
}

bool open_option_list_contains(const open_option& descriptor, const open_option_list& list) {
    return std::find(list.begin(), list.end(), descriptor) != list.end();
}

void diff_open_option_lists(const open_option_list& fresh, const open_option_list& old,
                            open_option_list& removed, open_option_list& added) {
    removed = old;
    for (const open_option& d : fresh) {
        if (open_option_list_contains(d, old)) {
            auto it = std::find(removed.begin(), removed.end(), d);
            if (it != removed.end()) removed.erase(it);
        } else {
            added.push_back(d);
        }
    }
}

std::string url_for_display(const std::string& url) {
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    size_t authority = scheme_end + 3;
    size_t authority_end = url.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = url.size();
    // The last '@' of the authority ends the user information; a password may hold '@' itself.
    size_t at = url.rfind('@', authority_end - 1);
    if (at == std::string::npos || at < authority) return url;
    size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon) + url.substr(at);
}

}  // namespace kiv
