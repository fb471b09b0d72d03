// The descriptor that names a photo everywhere: its URL and the credentials needed to reach it.
//
// The password travels with the descriptor to the request that needs it and nowhere else: any
// URL text that is printed, shown, logged or stored goes through `url_for_display` first.
#pragma once

#include <string>
#include <vector>

#include "framework/text.h"

namespace kiv {

class open_option {
public:
    open_option() = default;
    open_option(std::string u, std::string usr, std::string pwd)
        : url(std::move(u)), user(std::move(usr)), password(std::move(pwd)) {}
    open_option(const open_option&) = default;
    open_option& operator=(const open_option&) = default;
    virtual ~open_option() = default;

    // A new descriptor (the caller owns it) whose URL is the "file://" form of a bare path.
    virtual open_option* clone() const;
    void assign(const open_option& other);

    bool operator==(const open_option& other) const {
        return url == other.url && user == other.user && password == other.password;
    }

    std::string url;
    std::string user;
    std::string password;
};

using open_option_list = std::vector<open_option>;

void fill_open_option(const std::string& path, open_option& descriptor, const std::string& user,
                      const std::string& password);
void make_open_options(const string_list& paths, open_option_list& out);
bool open_option_list_contains(const open_option& descriptor, const open_option_list& list);
// `removed` := the old list less one element per equal element of the new list; `added` gets the
// new list's elements that the old list does not hold. All three fields count.
void diff_open_option_lists(const open_option_list& fresh, const open_option_list& old,
                            open_option_list& removed, open_option_list& added);

// The URL with any password written into it ("ftp://user:secret@host/") taken out
// ("ftp://user@host/"); the only form of a URL that may be shown, printed, logged or stored.
std::string url_for_display(const std::string& url);

}  // namespace kiv
