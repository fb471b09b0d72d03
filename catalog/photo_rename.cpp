#include "catalog/photo_rename.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalog/file_move.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "framework/file_identity.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "framework/replace_file.h"
#include "framework/swap_record.h"
#include "framework/text.h"

namespace kiv {

namespace {

const string_list rename_companions = {".THM", ".xmp", ".jpg", ".psd"};

bool is_picture_companion(const std::string& path) {
    std::string e;
    path_extension(path, e);
    e = to_lower(e);
    return e == ".jpg" || e == ".psd";
}

std::string extension_of(const std::string& name) {
    std::string e;
    path_extension(name, e);
    return e;
}

std::string name_of(const std::string& path) {
    std::string folder, name;
    return split_path(path, folder, name) ? name : path;
}

// Every name a companion of the photo may have, found or not: a swap of one that is still to be
// made (a raw photo's first sidecar) is waited for as well.
string_list companion_names(const std::string& photo) {
    string_list names;
    for (const std::string& e : rename_companions)
        for (const std::string& variant : {e, to_lower(e), to_upper(e)}) {
            const std::string name = replace_extension(variant, photo);
            if (name != photo && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    return names;
}

// Why a photo's rename is refused while `busy`, the photo's file or a companion's, is written.
std::string being_written(const std::string& photo, const std::string& busy) {
    return (busy == photo ? std::string("the file") : name_of(busy)) + " is being written by another process";
}

// Moves `from` to `to` as `move_file_no_replace` does, telling the folder monitors' listener
// (framework/notices.h), from whatever thread, that the file gone from `from` and standing at
// `to` is the program's own doing: its reports of the move, which may come before the entries
// follow, are not taken for another program's deletion and creation.
bool move_told(const std::string& from, const std::string& to, std::string& why) {
    struct stat st {};
    const bool known = ::stat(from.c_str(), &st) == 0;
    note_own_replacement(from, file_identity{}, true);
    if (known) note_own_replacement(to, identity_of(st), false);
    if (!move_file_no_replace(from, to, why)) {
        // Ours only as the files were: any change since is reported.
        if (known) note_own_replacement(from, identity_of(st), true);
        note_own_replacement(to, file_identity{}, true);
        return false;
    }
    // Again: a report of the file before the move may have dropped the first note.
    note_own_replacement(from, file_identity{}, true);
    struct stat now {};
    note_own_replacement(to, ::stat(to.c_str(), &now) == 0 ? identity_of(now) : file_identity{}, true);
    return true;
}

}  // namespace

bool move_photo_files(const std::string& path, const std::string& new_name, turn_wait wait, photo_move& moved,
                      std::string& why) {
    moved = {};
    auto fail = [&why](const std::string& text) {
        why = text;
        return false;
    };
    if (std::string problem = check_photo_name(new_name); !problem.empty()) return fail(problem);
    const std::string old_path = normalize_path(path);
    std::string folder, old_name;
    if (!split_path(old_path, folder, old_name)) return fail("The photo has no folder.");
    if (new_name == old_name) return fail("The photo already has that name.");
    const std::string old_extension = extension_of(old_name);
    std::string final_name = new_name;
    if (extension_of(new_name) != old_extension) final_name += old_extension;
    const std::string target = normalize_path(join_path(folder, final_name));

    // What the move touches, under every name, before anything is looked at: what another
    // process's swap leaves is what the move finds.
    std::vector<std::string> touched = {old_path, target};
    for (const std::string& name : companion_names(old_path)) {
        touched.push_back(name);
        touched.push_back(replace_extension(extension_of(name), target));
    }
    swap_record turn{swap_record::makes_nothing{}};
    std::vector<std::string> held;
    std::string unnoted;
    if (!take_turn(turn, touched, held, &unnoted, wait == turn_wait::up_to_limit)) return fail(unnoted);
    if (!held.empty()) return fail(being_written(old_path, held.front()));

    if (file_exists(target) || folder_exists(target))
        return fail("A file named \"" + final_name + "\" already exists.");
    // Every file that will move, the photo first, each noted in the record with its old name, its
    // new one and its identity before the first moves: should the process end between two moves,
    // the record's sweep (at the latest the next start's) brings them back together.
    std::vector<noted_move> moves;
    auto plan = [&](const std::string& from, const std::string& to) {
        noted_move m;
        if (note_of_move(from, to, m)) moves.push_back(std::move(m));
    };
    plan(old_path, target);
    for (const std::string& companion : companion_paths(old_path, rename_companions)) {
        // Named after the photo's final name and keeping its own extension's case, so a sidecar
        // stays where the reader looks for it.
        const std::string to = replace_extension(extension_of(companion), target);
        if (to != companion && !file_exists(to)) plan(companion, to);
    }
    if (!turn.note_moves(moves))
        return fail("can't note the rename in " + swap_record_folder() + ": " + std::strerror(errno));
    current_file_steps().begin_moves();
    std::string problem;
    if (!move_told(old_path, target, problem)) return fail(problem);
    current_file_steps().file_moved();
    moved.from = old_path;
    moved.to = target;
    for (std::size_t i = 1; i < moves.size(); ++i) {
        std::string ignored;
        if (!move_told(moves[i].from, moves[i].to, ignored)) continue;
        current_file_steps().file_moved();
        moved.companions.emplace_back(moves[i].from, moves[i].to);
    }
    return true;
}

bool look_for_photo_writes(const std::vector<std::string>& photos, std::vector<std::string>& refusals,
                           std::string& why) {
    refusals.assign(photos.size(), std::string());
    if (photos.empty()) return true;
    std::vector<std::string> names;
    std::vector<std::size_t> photo_of;  // for each name
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::string photo = normalize_path(photos[i]);
        names.push_back(photo);
        photo_of.push_back(i);
        for (std::string& name : companion_names(photo)) {
            names.push_back(std::move(name));
            photo_of.push_back(i);
        }
    }
    // Taken only to look, without waiting for a swap: the moves take their own turns, each
    // photo's as it goes.
    swap_record turn{swap_record::makes_nothing{}};
    std::vector<std::string> held;
    if (!take_turn(turn, names, held, &why, false)) return false;
    turn.close();
    for (const std::string& busy : held)
        for (std::size_t n = 0; n < names.size(); ++n) {
            std::string& refusal = refusals[photo_of[n]];
            if (names[n] == busy && refusal.empty()) refusal = being_written(normalize_path(photos[photo_of[n]]), busy);
        }
    return true;
}

std::string wait_for_photo_files(const std::string& photo, std::chrono::steady_clock::time_point deadline) {
    const std::string path = normalize_path(photo);
    std::vector<std::string> names = {path};
    for (std::string& name : companion_names(path)) names.push_back(std::move(name));
    // Under the one name a swap notes each by: a name not there yet by its folder's.
    std::vector<std::string> targets;
    for (const std::string& name : names) {
        std::string real, folder, file, real_folder;
        if (!real_path(path_through_link(name), real)) {
            real = name;
            if (split_path(name, folder, file) && real_path(folder, real_folder)) real = join_path(real_folder, file);
        }
        targets.push_back(real);
    }
    if (held_targets(targets).empty()) return std::string();
    current_file_steps().wait_begins();
    if (wait_for_targets(targets, deadline)) return std::string();
    const std::vector<std::string> busy = held_targets(targets);
    for (std::size_t n = 0; n < names.size(); ++n)
        if (std::find(busy.begin(), busy.end(), targets[n]) != busy.end()) return being_written(path, names[n]);
    return being_written(path, path);
}

void for_each_photo_when_free(const std::vector<std::string>& photos, std::chrono::steady_clock::time_point deadline,
                              const std::function<void(std::size_t, const std::string&)>& act) {
    std::vector<std::string> busy;
    std::string unnoted;
    // Without one look at them all each photo takes its own wait, which lets a free one go at once.
    const bool looked = look_for_photo_writes(photos, busy, unnoted);
    std::vector<std::size_t> held;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (looked && busy[i].empty())
            act(i, std::string());
        else
            held.push_back(i);
    }
    for (std::size_t i : held) act(i, wait_for_photo_files(photos[i], deadline));
}

void follow_photo_move(const photo_move& moved, const std::function<stack_item_desc*(const std::string&)>& entry_of) {
    auto entry_follows = [&](const std::string& from, const std::string& to) {
        stack_item_desc* e = entry_of ? entry_of(from) : nullptr;
        if (!e) return;
        e->name = name_of(to);
        e->file = open_option(path_to_url(to), "", "");
    };
    // The index follows on its own thread (another program may hold it as long as it likes): a
    // name that names no file any more leaves it, the new one is read from its file.
    std::vector<std::string> again = {moved.from, moved.to};
    entry_follows(moved.from, moved.to);
    for (const auto& [from, to] : moved.companions) {
        again.push_back(from);
        // Only a companion that is a picture itself can be a photo of the index.
        if (is_picture_companion(to)) again.push_back(to);
        entry_follows(from, to);
    }
    index_again(again);
}

}  // namespace kiv
