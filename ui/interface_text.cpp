/*
 * Looks up interface texts by key, asking the installed source first and the built-in English
 * table second, and holds the skin folder as a plain shared string.
 */
#include "ui/interface_text.h"

#include <utility>

namespace kiv {

namespace {

std::function<std::string(const std::string&)>& source() {
    // Starts empty, which `interface_text` tests before calling it.
    static std::function<std::string(const std::string&)> s;
    return s;
}

std::string english(const std::string& key) {
    static const std::pair<const char*, const char*> table[] = {
        {"str_ok", "OK"}, {"str_cancel", "Cancel"}, {"str_yes", "Yes"}, {"str_no", "No"}, {"str_search", "Search"}, {"str_app_title", "TAMOR"},
    };
    for (const auto& [k, text] : table)
        if (key == k) return text;
    return key;
}

}  // namespace

std::string interface_text(const std::string& key) {
    if (source()) {
        std::string text = source()(key);
        // An empty answer means the key is unknown to the source, so English stands in.
        if (!text.empty()) return text;
    }
    return english(key);
}

void set_interface_text_source(std::function<std::string(const std::string& key)> s) { source() = std::move(s); }

std::string& toolkit_skin_folder() {
    static std::string folder;
    return folder;
}

}  // namespace kiv
