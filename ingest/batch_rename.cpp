#include "ingest/batch_rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/photo_rename.h"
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

// A batch rename on its way: asked on the interface thread, its files moved on the writer
// thread, then followed by the entries on the interface thread, one half after the other.
struct rename_run {
    batch_rename_request asked;
    std::vector<photo_move> moves;  // in display order
    std::vector<batch_rename_refusal> refused;
};

// Files only.
void move_files(rename_run& run) {
    const batch_rename_request& asked = run.asked;
    rename_template file_template;
    if (asked.options.rules_mode) {
        file_template.text = asked.rules.file_template();
        file_template.separator = asked.rules.separator;
    }
    const int counter_start = asked.rules.counter_start_value();
    const int digits = asked.rules.digits_value();
    // Photos of the batch that an earlier one took along as its companions, where they went: each
    // is named from where it is now.
    std::map<std::string, std::string> taken_along;
    // Every other write of the photos under way ends first, so that no photo is renamed long
    // before the window's entries follow the batch; one still written at the limit is refused.
    std::vector<std::string> writable, busy;
    for (const batch_rename_request::photo& photo : asked.photos)
        if (!photo.read_only) writable.push_back(photo.path);
    std::string unnoted;
    if (!wait_for_photo_files(writable, busy, unnoted)) busy.assign(writable.size(), unnoted);
    std::size_t next_writable = 0;
    int renamed = 0;
    for (const batch_rename_request::photo& photo : asked.photos) {
        const auto along = taken_along.find(photo.path);
        const std::string path = along == taken_along.end() ? photo.path : along->second;
        const std::string name = name_in_path(path);
        if (photo.read_only) {
            run.refused.push_back({name, "", why_not_writable(path)});
            continue;
        }
        const std::string& still_written = busy[next_writable++];
        std::string stem, extension;
        split_name(name, stem, extension);

        std::string new_stem;
        if (asked.options.rules_mode) {
            make_renamed_file_name(file_template, asked.rules.custom_name, new_stem, path, counter_start + renamed,
                                   digits, asked.now);
        } else {
            new_stem = stem;
            replace_all(asked.options.find, new_stem, asked.options.replace, asked.options.ignore_case);
        }
        if (new_stem == stem) continue;

        const std::string new_name = new_stem + extension;
        if (!still_written.empty()) {
            run.refused.push_back({name, new_name, still_written});
            continue;
        }
        if (new_stem.empty()) {
            run.refused.push_back({name, new_name, "the new name is empty"});
            continue;
        }
        if (new_stem[0] == '.') {
            run.refused.push_back({name, new_name, "a name beginning with \".\" would hide the file"});
            continue;
        }
        photo_move moved;
        std::string why;
        if (!move_photo_files(path, new_name, turn_wait::up_to_limit, moved, why)) {
            run.refused.push_back({name, new_name, why});
            continue;
        }
        for (const auto& [from, to] : moved.companions) taken_along[from] = to;
        run.moves.push_back(std::move(moved));
        ++renamed;
    }
}

// The entries of `stack` (when there is one) and the search index follow the files moved; each
// renamed photo's record goes into `command` (when given), before and after.
batch_rename_result follow(const rename_run& run, stack_desc* stack, modify_command* command) {
    batch_rename_result result;
    result.refused = run.refused;
    std::unordered_map<std::string, stack_item_desc*> entries;
    if (stack)
        for (stack_item_desc* e : stack->photos) entries.emplace(normalize_path(e->local_path()), e);
    auto entry_of = [&](const std::string& path) -> stack_item_desc* {
        const auto e = entries.find(path);
        return e == entries.end() ? nullptr : e->second;
    };
    // An entry found under its file's old name is found under the new one by a later move.
    auto moved_on = [&](const std::string& from, const std::string& to) {
        const auto e = entries.find(from);
        if (e == entries.end()) return;
        stack_item_desc* entry = e->second;
        entries.erase(e);
        entries[to] = entry;
    };
    for (const photo_move& m : run.moves) {
        stack_item_desc* entry = entry_of(m.from);
        const std::string old_name = entry ? entry->name : name_in_path(m.from);
        follow_photo_move(m, entry_of);
        moved_on(m.from, m.to);
        for (const auto& [from, to] : m.companions) moved_on(from, to);
        result.renamed.push_back(entry ? entry->file : open_option(path_to_url(m.to), "", ""));
        if (!command || !entry) continue;
        modification_record r;
        r.undo_rating = r.redo_rating = entry->rating;
        r.undo_label = r.redo_label = entry->label;
        r.undo_name = old_name;
        r.redo_name = entry->name;
        command->photos_before.emplace_back(path_to_url(m.from), "", "");
        command->photos_after.push_back(entry->file);
        command->records.push_back(r);
    }
    if (stack && !result.renamed.empty()) stack->names_changed.fire();
    return result;
}

}  // namespace

batch_rename_request ask_batch_rename(stack_desc& stack, const batch_rename_options& options,
                                      const renaming_settings& rules, time_value now) {
    batch_rename_request asked;
    asked.stack_id = stack.id;
    asked.options = options;
    asked.rules = rules;
    asked.now = now;
    for (stack_item_desc* entry : stack.photos)
        if (entry->selected) asked.photos.push_back({normalize_path(entry->local_path()), entry->is_read_only()});
    return asked;
}

write_job batch_rename_job(catalog& owner, batch_rename_request asked, batch_rename_done done) {
    auto run = std::make_shared<rename_run>();
    run->asked = std::move(asked);
    return {[run] { move_files(*run); },
            [&owner, run, done = std::move(done)] {
                stack_desc* stack = owner.find_stack(run->asked.stack_id);
                auto command = std::make_unique<modify_command>();
                command->name = "Renaming";
                command->catalog = &owner;
                command->stack = stack;
                command->stack_id = run->asked.stack_id;
                const batch_rename_result result = follow(*run, stack, command.get());
                if (!stack || command->empty()) command.reset();
                if (done) done(result, std::move(command));
            }};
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

}  // namespace kiv
