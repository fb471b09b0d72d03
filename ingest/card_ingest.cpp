/*
 * Picks the files of a memory card that a chosen filter lets through, finds the photo-named
 * entries that cannot be copied as photos, and ejects the card with wording for each outcome. The
 * listing and the odd-entry walk use the same list of supported extensions, so a folder or dead
 * link with a photo's name is reported with a reason instead of just being absent. Ejecting goes
 * through the current mount source and answers through a handler; the console line and the message
 * box text are both built from the outcome that handler receives.
 */
#include "ingest/card_ingest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "ingest/ingest_request.h"
#include "pix/picture.h"

namespace kiv {

// An unknown filter value reads as "All Files", matching collect_card_files, whose default case
// keeps every listed file.
std::string card_filter_caption(int filter) {
    switch (filter) {
        case card_untransfered_files: return "Untransfered Files";
        case card_locked_files: return "Locked Files";
        case card_unlocked_files: return "Unlocked Files";
        default: return "All Files";
    }
}

// Locked means that owner, group and others all lack the write bit: mode 0444 is locked, 0644 is
// not. A file whose mode cannot be read counts as unlocked, so the unlocked filter keeps it.
bool is_locked_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

string_list collect_card_files(const std::string& card_folder, int filter, db_transfered_file* record) {
    string_list out;
    if (card_folder.empty() || !folder_exists(card_folder)) return out;
    std::vector<std::string> extensions;
    list_supported_extensions(extensions);
    string_list listed;
    list_files(card_folder, true, extensions, listed);
    // Without an open record nothing is known to be transferred, so the untransfered filter then
    // keeps every file whose information can be read.
    const bool recorded = record && record->is_open();
    for (const std::string& file : listed) {
        switch (filter) {
            case card_locked_files:
                if (is_locked_file(file)) out.push_back(file);
                break;
            case card_unlocked_files:
                if (!is_locked_file(file)) out.push_back(file);
                break;
            case card_untransfered_files: {
                time_value created, modified, accessed;
                std::int64_t size = 0;
                // The record is asked by path and creation time together, so a file whose times
                // cannot be read is left out.
                if (!get_file_info(file, created, modified, accessed, size)) break;
                if (!recorded || !record->contains(file, created)) out.push_back(file);
                break;
            }
            default:
                out.push_back(file);
                break;
        }
    }
    return out;
}

namespace {

// Walks as the listing does (hidden names left out, a folder's files before its sub-folders, links
// never followed into folders), keeping what it leaves out.
void add_odd_entries(const std::string& folder, const std::vector<std::string>& extensions,
                     std::vector<transfer_entry>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    // Skipping names that begin with a dot also drops "." and "..", without which the recursion
    // would never end.
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(dir);
    // readdir promises no order; sorting makes the report come out the same on each run.
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const std::size_t dot = name.rfind('.');
        // The suffix is compared from the last dot, dot included, and must equal a listed
        // extension exactly.
        const bool photo_name = dot != std::string::npos &&
                                std::find(extensions.begin(), extensions.end(), name.substr(dot)) != extensions.end();
        struct stat own{}, st{};
        if (::lstat(path.c_str(), &own) != 0) continue;
        // A folder named like a photo, such as "a.jpg", is both reported below and walked. lstat
        // does not follow links, so a link to a folder never gets in here and cannot lead the walk
        // in a circle.
        if (S_ISDIR(own.st_mode)) folders.push_back(path);
        if (!photo_name || S_ISREG(own.st_mode)) continue;
        std::uint8_t status = transfer_code::source_cant_open;
        std::string reason;
        if (S_ISDIR(own.st_mode)) {
            reason = "it is a folder";
        } else if (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &st) != 0) {
            // The stat in this condition also fills `st` for the link branches after it, so this
            // test has to come before them.
            status = transfer_code::source_missing;
            reason = "the file is a link to a file that does not exist";
        } else if (S_ISLNK(own.st_mode) && S_ISDIR(st.st_mode)) {
            reason = "it is a link to a folder";
        } else if (S_ISLNK(own.st_mode) && S_ISREG(st.st_mode)) {
            continue;  // listed: a link to a photo is copied as the photo
        } else {
            reason = "it is not a regular file";
        }
        transfer_entry e;
        e.source.url = path_to_url(path);
        e.status = status;
        e.reason = reason;
        out.push_back(std::move(e));
    }
    for (const std::string& sub : folders) add_odd_entries(sub, extensions, out);
}

}  // namespace

std::vector<transfer_entry> odd_card_entries(const std::string& card_folder) {
    std::vector<transfer_entry> out;
    if (card_folder.empty() || !folder_exists(card_folder)) return out;
    std::vector<std::string> extensions;
    list_supported_extensions(extensions);
    // Trailing slashes go because the walk joins names with its own: "/card/" would give
    // "/card//a.jpg". A lone "/" stays.
    std::string root = normalize_path(card_folder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    add_odd_entries(root, extensions, out);
    return out;
}

// An empty line stands for any outcome without a success message; eject_card then prints nothing.
std::string eject_line(eject_outcome outcome, const std::string& mount_name) {
    switch (outcome) {
        case eject_outcome::ejected: return "Media in Drive " + mount_name + " has been ejected safely.\n";
        case eject_outcome::unmounted: return "Media in Drive " + mount_name + " can be safely removed.\n";
        default: return {};
    }
}

// When the card is not mounted, `done` is called before this returns. `done` may be empty.
void eject_card(const std::string& root, eject_handler done) {
    mount_source* source = current_mount_source();
    mount_info m;
    if (!source || !source->find(root, m)) {
        if (done) done(eject_outcome::failed, "The memory card is no longer mounted.");
        return;
    }
    // The name is taken before ejecting, while the mount can still be found, and copied into the
    // handler.
    const std::string name = m.name.empty() ? root : m.name;
    source->eject(root, [name, done](eject_outcome outcome, const std::string& why) {
        const std::string line = eject_line(outcome, name);
        if (!line.empty()) {
            std::fputs(line.c_str(), stdout);
            // Flushed at once, since stdout may be buffered when it is not a terminal.
            std::fflush(stdout);
        }
        if (done) done(outcome, why);
    });
}

eject_box eject_box_for(eject_outcome outcome, const std::string& why, const std::string& mount_name) {
    eject_box box;
    box.safe = safe_to_remove(outcome);
    if (box.safe) {
        box.title = "The transfer was completed successfully.";
        box.text = "The transfer was completed successfully. It's safe now to remove the memory card and insert "
                   "another one.";
        return box;
    }
    box.title = "The transfer was completed, but the memory card could not be ejected.";
    box.text = "The transfer was completed, but the memory card " + mount_name + " could not be ejected";
    // A full stop is added only where `why` lacks one: "busy" and "busy." both end as ": busy."
    // and an empty reason leaves just the stop.
    box.text += why.empty() ? std::string(".") : ": " + why + (why.back() == '.' ? "" : ".");
    box.text += " Do not remove it yet.";
    return box;
}

}  // namespace kiv
