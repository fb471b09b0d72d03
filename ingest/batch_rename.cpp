#include "ingest/batch_rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"
#include "ingest/rename_template.h"

namespace kiv {

namespace {

std::string name_in_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stem and the extension (dot included) of a file name; a name without a dot is all stem.
void split_name(const std::string& name, std::string& stem, std::string& extension) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        stem = name;
        extension.clear();
    } else {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
}

// The real reason a photo cannot be renamed: a link that leads nowhere, a file gone, a file or
// volume that is read-only, in words the person can act on.
std::string why_not_writable(const std::string& path) {
    if (::access(path.c_str(), W_OK) == 0) return "the file is read-only";
    const int error = errno;
    struct stat st;
    if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "the file is a link to a file that does not exist";
    if (error == ENOENT) return "the file does not exist";
    if (error == EROFS) return "the file is on a read-only volume";
    if (error == EACCES || error == EPERM) return "the file is read-only";
    return std::strerror(error);
}

}  // namespace

batch_rename_result batch_rename(stack_desc& stack, const batch_rename_options& options,
                                 const renaming_settings& rules, time_value now) {
    batch_rename_result result;
    rename_template file_template;
    if (options.rules_mode) {
        file_template.text = rules.file_template();
        file_template.separator = rules.separator;
    }
    const int counter_start = rules.counter_start_value();
    const int digits = rules.digits_value();

    // A copy: a rename may touch other entries (a companion shown as a photo of its own).
    const stack_photo_list photos = stack.photos;
    for (stack_item_desc* entry : photos) {
        if (!entry->selected) continue;
        const std::string path = normalize_path(entry->local_path());
        const std::string name = name_in_path(path);
        if (entry->is_read_only()) {
            result.refused.push_back({name, "", why_not_writable(path)});
            continue;
        }
        std::string stem, extension;
        split_name(name, stem, extension);

        std::string new_stem;
        if (options.rules_mode) {
            make_renamed_file_name(file_template, rules.custom_name, new_stem, path,
                                   counter_start + result.renamed_count(),
                                   digits, now);
        } else {
            new_stem = stem;
            replace_all(options.find, new_stem, options.replace, options.ignore_case);
        }
        if (new_stem == stem) continue;

        const std::string new_name = new_stem + extension;
        if (new_stem.empty()) {
            result.refused.push_back({name, new_name, "the new name is empty"});
            continue;
        }
        if (new_stem[0] == '.') {
            result.refused.push_back(
                {name, new_name, "a name beginning with \".\" would hide the file"});
            continue;
        }
        std::string why;
        if (!rename_photo_file(new_name, *entry, &stack, &why)) {
            result.refused.push_back({name, new_name, why});
            continue;
        }
        result.renamed.push_back(entry->file);
    }
    if (!result.renamed.empty()) stack.names_changed.fire();
    return result;
}

std::string batch_rename_message(const batch_rename_result& result) {
    const int n = result.renamed_count();
    std::string text = n == 1 ? "1 photo was renamed." : std::to_string(n) + " photos were renamed.";
    if (result.refused.empty()) return text;
    text += result.refused.size() == 1 ? " 1 photo was not:"
                                       : " " + std::to_string(result.refused.size()) +
                                             " photos were not:";
    // The box stays readable: the first reasons, then a count of the rest.
    const size_t shown_at_most = 12;
    for (size_t i = 0; i < result.refused.size() && i < shown_at_most; ++i) {
        const batch_rename_refusal& r = result.refused[i];
        text += "\n" + r.name;
        if (!r.new_name.empty()) text += " -> " + r.new_name;
        text += ": " + r.why;
    }
    if (result.refused.size() > shown_at_most)
        text += "\n... and " + std::to_string(result.refused.size() - shown_at_most) + " more.";
    return text;
}

batch_rename_result rename_as_command(catalog& owner, stack_desc& stack, undo_redo_history* history,
                                      const batch_rename_options& options,
                                      const renaming_settings& rules, time_value now) {
    auto command = std::make_unique<modify_command>();
    command->name = "Renaming";
    command->catalog = &owner;
    command->stack = &stack;
    command->stack_id = stack.id;
    command->capture_before();
    batch_rename_result result = batch_rename(stack, options, rules, now);
    command->capture_after();
    if (history && owner.contains_stack(&stack) && !result.renamed.empty())
        history->push(command.release());
    return result;
}

}  // namespace kiv
