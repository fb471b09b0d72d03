#include "ingest/card_ingest.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "pix/picture.h"

namespace kiv {

std::string card_filter_caption(int filter) {
    switch (filter) {
        case card_untransfered_files: return "Untransfered Files";
        case card_locked_files: return "Locked Files";
        case card_unlocked_files: return "Unlocked Files";
        default: return "All Files";
    }
}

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

std::string eject_line(eject_outcome outcome, const std::string& mount_name) {
    switch (outcome) {
        case eject_outcome::ejected: return "Media in Drive " + mount_name + " has been ejected safely.\n";
        case eject_outcome::unmounted: return "Media in Drive " + mount_name + " can be safely removed.\n";
        default: return {};
    }
}

void eject_card(const std::string& root, eject_handler done) {
    mount_source* source = current_mount_source();
    mount_info m;
    if (!source || !source->find(root, m)) {
        if (done) done(eject_outcome::failed, "The memory card is no longer mounted.");
        return;
    }
    const std::string name = m.name.empty() ? root : m.name;
    source->eject(root, [name, done](eject_outcome outcome, const std::string& why) {
        const std::string line = eject_line(outcome, name);
        if (!line.empty()) {
            std::fputs(line.c_str(), stdout);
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
    box.text += why.empty() ? std::string(".") : ": " + why + (why.back() == '.' ? "" : ".");
    box.text += " Do not remove it yet.";
    return box;
}

}  // namespace kiv
