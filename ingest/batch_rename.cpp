#include "ingest/batch_rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include "framework/swap_record.h"
#include "framework/text.h"
#include "framework/write_queue.h"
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

// What the window has followed of the files moved: interface thread only.
struct rename_followed {
    std::size_t moves = 0;  // of the run's moves, followed
    // Each renamed photo's new descriptor, and its record for the command when its entry was
    // found, by its place in the display order.
    std::vector<std::pair<std::size_t, open_option>> renamed;
    struct record {
        std::size_t at;
        open_option before, after;
        modification_record marks;
    };
    std::vector<record> records;
};

// A batch rename on its way: asked on the interface thread, its files moved on the writer
// thread, then followed by the entries on the interface thread, the free photos' while a held
// one is waited for and the rest at the end.
struct rename_run {
    batch_rename_request asked;
    std::vector<photo_move> moves;    // in the order moved
    std::vector<std::size_t> moved;   // per move, the photo's place in `asked.photos`
    std::vector<batch_rename_refusal> refused;
    std::vector<std::size_t> refused_at;  // per refusal, the photo's place
    rename_followed followed;
};

// Files only. The photos no other process is writing move at once, in display order; then
// `landed` is called when a held photo is still to come, so that the window shows those while
// it is waited for; each held one moves as soon as it is free, up to the swap wait limit, or is
// refused. A held photo keeps its place in the counter meanwhile, so that each photo gets the
// name its place gives it.
void move_files(rename_run& run, const std::function<void()>& landed) {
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
    auto path_now = [&](const batch_rename_request::photo& photo) {
        const auto along = taken_along.find(photo.path);
        return along == taken_along.end() ? photo.path : along->second;
    };
    auto new_stem_of = [&](const std::string& path, const std::string& stem, int counter) {
        std::string new_stem;
        if (asked.options.rules_mode) {
            make_renamed_file_name(file_template, asked.rules.custom_name, new_stem, path, counter, digits, asked.now);
        } else {
            new_stem = stem;
            replace_all(asked.options.find, new_stem, asked.options.replace, asked.options.ignore_case);
        }
        return new_stem;
    };
    auto refuse = [&](std::size_t at, batch_rename_refusal r) {
        run.refused.push_back(std::move(r));
        run.refused_at.push_back(at);
    };
    // Whether photo `at` was renamed.
    auto move = [&](std::size_t at, const std::string& path, const std::string& new_name) {
        photo_move moved;
        std::string why;
        if (!move_photo_files(path, new_name, turn_wait::up_to_limit, moved, why)) {
            refuse(at, {name_in_path(path), new_name, why});
            return false;
        }
        for (const auto& [from, to] : moved.companions) taken_along[from] = to;
        run.moves.push_back(std::move(moved));
        run.moved.push_back(at);
        return true;
    };
    // Whether each photo may be written is asked here, off the window's thread: on a share far
    // away each answer may take seconds.
    for (batch_rename_request::photo& photo : run.asked.photos)
        if (!photo.read_only) photo.read_only = ::access(photo.path.c_str(), W_OK) != 0;
    // One look at what other processes are writing now: no photo waits for another's turn.
    std::vector<std::string> writable, busy;
    for (const batch_rename_request::photo& photo : asked.photos)
        if (!photo.read_only) writable.push_back(photo.path);
    std::string unnoted;
    const bool looked = look_for_photo_writes(writable, busy, unnoted);
    const auto deadline = std::chrono::steady_clock::now() + swap_wait_limit();
    struct held_photo {
        std::size_t at;
        int counter;
    };
    std::vector<held_photo> held;
    std::size_t next_writable = 0;
    int counted = 0;
    for (std::size_t at = 0; at < asked.photos.size(); ++at) {
        const batch_rename_request::photo& photo = asked.photos[at];
        const std::string path = path_now(photo);
        const std::string name = name_in_path(path);
        if (photo.read_only) {
            refuse(at, {name, "", why_not_writable(path)});
            continue;
        }
        const std::string& still_written = busy[next_writable++];
        std::string stem, extension;
        split_name(name, stem, extension);
        const std::string new_stem = new_stem_of(path, stem, counter_start + counted);
        if (new_stem == stem) continue;
        const std::string new_name = new_stem + extension;
        if (!looked) {
            refuse(at, {name, new_name, unnoted});
            continue;
        }
        if (new_stem.empty()) {
            refuse(at, {name, new_name, "the new name is empty"});
            continue;
        }
        if (new_stem[0] == '.') {
            refuse(at, {name, new_name, "a name beginning with \".\" would hide the file"});
            continue;
        }
        if (!still_written.empty()) {
            held.push_back({at, counter_start + counted});
            ++counted;
            continue;
        }
        if (move(at, path, new_name)) ++counted;
    }
    if (held.empty()) return;
    if (!run.moves.empty() && landed) landed();
    for (const held_photo& h : held) {
        const std::string refusal = wait_for_photo_files(path_now(asked.photos[h.at]), deadline);
        // Named from the file as the other process left it.
        const std::string path = path_now(asked.photos[h.at]);
        const std::string name = name_in_path(path);
        std::string stem, extension;
        split_name(name, stem, extension);
        const std::string new_stem = new_stem_of(path, stem, h.counter);
        if (new_stem == stem) continue;
        const std::string new_name = new_stem + extension;
        if (!refusal.empty())
            refuse(h.at, {name, new_name, refusal});
        else if (new_stem.empty() || new_stem[0] == '.')
            refuse(h.at, {name, new_name, new_stem.empty() ? "the new name is empty"
                                                            : "a name beginning with \".\" would hide the file"});
        else
            move(h.at, path, new_name);
    }
}

// The entries of `stack` (when there is one) and the search index follow the files moved, from
// the first not followed yet up to `moves`' end; each renamed photo's record is kept in
// `followed`, before and after. names_changed is fired once when any file was followed.
void follow(const std::vector<photo_move>& moves, const std::vector<std::size_t>& moved, stack_desc* stack,
            rename_followed& followed) {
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
    bool any = false;
    for (; followed.moves < moves.size() && followed.moves < moved.size(); ++followed.moves) {
        const photo_move& m = moves[followed.moves];
        const std::size_t at = moved[followed.moves];
        stack_item_desc* entry = entry_of(m.from);
        const std::string old_name = entry ? entry->name : name_in_path(m.from);
        follow_photo_move(m, entry_of);
        moved_on(m.from, m.to);
        for (const auto& [from, to] : m.companions) moved_on(from, to);
        followed.renamed.emplace_back(at, entry ? entry->file : open_option(path_to_url(m.to), "", ""));
        any = true;
        if (!entry) continue;
        rename_followed::record r;
        r.at = at;
        r.marks.undo_rating = r.marks.redo_rating = entry->rating;
        r.marks.undo_label = r.marks.redo_label = entry->label;
        r.marks.undo_name = old_name;
        r.marks.redo_name = entry->name;
        r.before = open_option(path_to_url(m.from), "", "");
        r.after = entry->file;
        followed.records.push_back(std::move(r));
    }
    if (stack && any) stack->names_changed.fire();
}

// What the caller gets, in display order, and each renamed photo's record in `command` (when
// given).
batch_rename_result result_of(const rename_run& run, modify_command* command) {
    batch_rename_result result;
    std::vector<std::pair<std::size_t, open_option>> renamed = run.followed.renamed;
    std::stable_sort(renamed.begin(), renamed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, file] : renamed) result.renamed.push_back(std::move(file));
    std::vector<std::size_t> order(run.refused.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return run.refused_at[a] < run.refused_at[b]; });
    for (std::size_t i : order) result.refused.push_back(run.refused[i]);
    if (command) {
        std::vector<rename_followed::record> records = run.followed.records;
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        for (rename_followed::record& r : records) {
            command->photos_before.push_back(std::move(r.before));
            command->photos_after.push_back(std::move(r.after));
            command->records.push_back(std::move(r.marks));
        }
    }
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
    // Only what the entry already knows: the rename's worker asks the disk about the rest.
    for (stack_item_desc* entry : stack.photos)
        if (entry->selected) asked.photos.push_back({normalize_path(entry->local_path()), entry->read_only == 1});
    return asked;
}

write_job batch_rename_job(catalog& owner, batch_rename_request asked, batch_rename_done done,
                           std::function<void(const std::vector<std::size_t>&)> landed) {
    auto run = std::make_shared<rename_run>();
    run->asked = std::move(asked);
    return {[&owner, run, landed = std::move(landed)] {
                move_files(*run, [&owner, run, &landed] {
                    // What has landed so far, as it stands now: the moves still to come are
                    // made meanwhile.
                    show_write_progress([&owner, run, landed, moves = run->moves, moved = run->moved] {
                        follow(moves, moved, owner.find_stack(run->asked.stack_id), run->followed);
                        if (landed) landed(moved);
                    });
                });
            },
            [&owner, run, done = std::move(done)] {
                stack_desc* stack = owner.find_stack(run->asked.stack_id);
                follow(run->moves, run->moved, stack, run->followed);
                auto command = std::make_unique<modify_command>();
                command->name = "Renaming";
                command->catalog = &owner;
                command->stack = stack;
                command->stack_id = run->asked.stack_id;
                const batch_rename_result result = result_of(*run, command.get());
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
