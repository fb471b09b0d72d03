/*
 * Turns extension lists into filter entries, packs each question for the user into a
 * file_dialog_request and hands it to the installed backend. The show functions build the request
 * and return the backend's text. The choose functions wrap them, store that text in the caller's
 * string and report whether it is non-empty, so a cancel also overwrites what the string held
 * before.
 */
#include "platform/file_dialogs.h"

#include <atomic>
#include <cctype>
#include <filesystem>

#include "framework/path.h"
#include "framework/text.h"

namespace kiv {

namespace {

// Only the pointer is atomic: replacing it does not wait for a dialog still running on the old
// backend, which must therefore outlive that run.
std::atomic<file_dialog_backend*> backend{nullptr};

// The error_code overloads report failure without throwing, so a missing folder or a path to a
// plain file falls through to the current directory, and an unreadable current directory gives an
// empty text.
std::string existing_folder_or_current(const std::string& folder) {
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder;
    std::string current = std::filesystem::current_path(ec).string();
    return ec ? std::string() : current;
}

std::string run_dialog(file_dialog_request request) {
    // Loaded once, so the null test and the call see the same backend even if it is replaced in
    // between.
    file_dialog_backend* b = backend.load();
    return b ? b->run(request) : std::string();
}

}  // namespace

std::string make_file_patterns(const std::string& extension_list, std::string& default_extension) {
    string_list entries = split(extension_list, ";");
    std::string patterns;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        if (i > 0) patterns += ";";
        // A leading dot is optional, entry by entry: ".jpg;png" gives "*.jpg;*.png".
        patterns += (!e.empty() && e[0] == '.') ? "*" + e : "*." + e;
    }
    default_extension.clear();
    if (!entries.empty())
        default_extension = (!entries[0].empty() && entries[0][0] == '.') ? entries[0].substr(1)
                                                                          : entries[0];
    return patterns;
}

std::vector<file_filter> make_file_dialog_filter(const std::string& extension_list) {
    std::string ignored;
    string_list entries = split(extension_list, ";");
    string_list patterns = split(make_file_patterns(extension_list, ignored), ";");
    std::vector<file_filter> filters;
    // Entries and patterns are paired by index below; if the counts differ, no filter is offered
    // rather than a mismatched one.
    if (entries.size() != patterns.size()) return filters;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string description = entries[i] == "*" ? "All Files (*.*)"
                                                     : entries[i] + " Files (" + patterns[i] + ")";
        filters.push_back({description, patterns[i]});
    }
    return filters;
}

std::string case_blind_pattern(const std::string& glob) {
    if (glob == "*.*") return "*";
    std::string out;
    // Unsigned, because std::isalpha is undefined for negative char values. "*.jpg" becomes
    // "*.[jJ][pP][gG]".
    for (unsigned char c : glob) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void set_file_dialog_backend(file_dialog_backend* b) { backend.store(b); }
file_dialog_backend* current_file_dialog_backend() { return backend.load(); }

std::string scripted_file_dialogs::run(const file_dialog_request& request) {
    // Recorded before the answers are checked, so a request that finds none left is still listed.
    requests.push_back(request);
    if (answers_.empty()) return {};
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
}

std::string show_save_dialog(const std::string& extension_list, const std::string& initial_folder,
                             const std::string& proposed_name) {
    file_dialog_request r;
    r.kind = file_dialog_request::save;
    r.filters = make_file_dialog_filter(extension_list);
    r.initial_folder = existing_folder_or_current(initial_folder);
    r.proposed_name = proposed_name;
    return run_dialog(r);
}

std::string show_open_dialog(const std::string& extension_list, const std::string& initial_folder) {
    file_dialog_request r;
    r.kind = file_dialog_request::open;
    r.filters = make_file_dialog_filter(extension_list);
    r.initial_folder = existing_folder_or_current(initial_folder);
    return run_dialog(r);
}

bool choose_file_to_open(std::string& chosen, const std::string& extension_list,
                         const std::string& initial_folder) {
    chosen = show_open_dialog(extension_list, initial_folder);
    return !chosen.empty();
}

bool choose_file_to_save(const std::string& proposed_path, std::string& chosen,
                         const std::string& initial_folder) {
    std::string extension;
    path_extension(proposed_path, extension);
    // The dot would not alter the pattern, but without it the filter reads "jpg Files (*.jpg)".
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    chosen = show_save_dialog(extension, initial_folder, proposed_path);
    return !chosen.empty();
}

bool choose_program(std::string& chosen) {
    chosen = show_open_dialog("", "");
    return !chosen.empty();
}

std::string show_folder_dialog() {
    file_dialog_request r;
    r.kind = file_dialog_request::folder;
    return run_dialog(r);
}

bool choose_folder(std::string& folder) {
    folder = show_folder_dialog();
    return !folder.empty();
}

}  // namespace kiv
