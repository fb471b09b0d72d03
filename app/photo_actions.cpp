#include "app/photo_actions.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "catalog/file_move.h"
#include "catalog/photo_rename.h"
#include "framework/file_system.h"
#include "framework/swap_record.h"
#include "framework/transfer_temp.h"

namespace kivapp {

namespace fs = std::filesystem;

int turned_orientation(int old_orientation, int operation) {
    // Rows: the orientation before (1 to 8); columns: flip horizontal, flip vertical, rotate
    // left, rotate right.
    static constexpr int table[8][4] = {
        {2, 4, 8, 6}, {1, 3, 5, 7}, {4, 2, 6, 8}, {3, 1, 7, 5},
        {6, 8, 4, 2}, {5, 7, 1, 3}, {8, 6, 2, 4}, {7, 5, 3, 1},
    };
    if (operation < 0 || operation > 3 || old_orientation < 0 || old_orientation > 8) return old_orientation;
    const int row = old_orientation == 0 ? 0 : old_orientation - 1;
    return table[row][operation];
}

void reorder_entries(kiv::stack_desc& stack, const kiv::open_option_list& order) {
    // Entries by local path; a path held twice keeps its entries in their old order.
    std::unordered_map<std::string, std::vector<kiv::stack_item_desc*>> by_path;
    for (kiv::stack_item_desc* e : stack.photos) by_path[e->local_path()].push_back(e);
    kiv::stack_photo_list sorted;
    sorted.reserve(stack.photos.size());
    for (const kiv::open_option& o : order) {
        auto it = by_path.find(kiv::url_to_path(o.url));
        if (it == by_path.end() || it->second.empty()) continue;
        sorted.push_back(it->second.front());
        it->second.erase(it->second.begin());
    }
    // What the order did not name keeps its place after the named ones.
    for (kiv::stack_item_desc* e : stack.photos) {
        auto& left = by_path[e->local_path()];
        auto found = std::find(left.begin(), left.end(), e);
        if (found == left.end()) continue;
        sorted.push_back(e);
        left.erase(found);
    }
    const bool moved = sorted != stack.photos;
    stack.photos.swap(sorted);
    stack.current = nullptr;
    for (kiv::stack_item_desc* e : stack.photos) e->selected = false;
    stack.selection_written();
    if (moved) stack.photos_changed.fire();
}

std::string sort_key_of(int command_id) {
    switch (command_id) {
    case 165: return "rating";
    case 166: return "coloring";
    case 167: return "url";
    case 168: return "created_datetime";
    default: return std::string();
    }
}

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::string reason_text() {
    const std::string& why = kiv::last_file_error();
    return why.empty() ? "it could not be written" : why;
}

// One file into the folder; false with the reason when it did not get there.
bool transfer_one(const std::string& path, const std::string& folder, bool move, std::string& why) {
    const std::string target = folder + "/" + fs::path(path).filename().string();
    const bool done = move ? kiv::move_file_to_folder(path, folder, false) : kiv::copy_file(target, path, true);
    if (!done) {
        why = reason_text();
        return false;
    }
    return true;
}

}  // namespace

kiv::string_list companion_files(const std::string& photo_path) {
    kiv::string_list found;
    const fs::path photo(photo_path);
    const std::string stem = photo.stem().string();
    std::error_code ec;
    for (fs::directory_iterator it(photo.parent_path().empty() ? fs::path(".") : photo.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.stem().string() != stem || p == photo) continue;
        const std::string ext = lower(p.extension().string());
        if (ext != ".xmp" && ext != ".thm") continue;
        std::error_code kind_ec;
        if (!fs::is_regular_file(p, kind_ec)) continue;
        found.push_back(p.string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

kiv::string_list transfer_to_folder(const kiv::string_list& paths, const std::string& folder, bool move) {
    kiv::string_list failures;
    const std::string target_folder = kiv::normalize_path(folder);
    // `refusal`: why the photo, held by another process's write past the wait's limit, was not read.
    const auto transfer = [&](const std::string& path, const std::string& refusal) {
        const std::string name = fs::path(path).filename().string();
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            failures.push_back(name + ": the file does not exist");
            return;
        }
        if (!refusal.empty()) {
            failures.push_back(name + ": " + refusal);
            return;
        }
        // Copying or moving a file onto itself has nothing to do; a copy must never truncate its
        // own source.
        if (same_file(fs::path(path).parent_path().string(), target_folder)) return;
        const std::string target = target_folder + "/" + name;
        if (move && !fs::is_symlink(path, ec)) {
            // The photo and its companions move as one unit; a half-done move is finished.
            std::string why;
            if (!kiv::move_file_and_companions(path, target, {".xmp", ".THM"}, why))
                failures.push_back(name + ": " + why);
            return;
        }
        const kiv::string_list companions = companion_files(path);
        std::string why;
        // The same bytes already there: nothing to copy.
        if (move || !kiv::already_transferred(path, target)) {
            if (!transfer_one(path, target_folder, move, why)) {
                failures.push_back(name + ": " + why);
                return;
            }
        }
        // Companions follow only a photo that got there, so none lies beside a stranger.
        for (const std::string& c : companions) {
            const std::string c_target = target_folder + "/" + fs::path(c).filename().string();
            if (!move && kiv::already_transferred(c, c_target)) continue;
            std::string companion_why;
            if (!transfer_one(c, target_folder, move, companion_why))
                failures.push_back(fs::path(c).filename().string() + ": " + companion_why);
        }
    };
    if (move) {
        for (const std::string& path : paths) transfer(path, std::string());
        return failures;
    }
    // A copy read while another process writes its photo could be half the one and half the
    // other: a held photo is copied once it is done, the free ones first, and is refused at the
    // wait's limit.
    kiv::for_each_photo_when_free(paths, std::chrono::steady_clock::now() + kiv::swap_wait_limit(),
                                  [&](std::size_t i, const std::string& refusal) { transfer(paths[i], refusal); });
    return failures;
}

kiv::open_option_list vanished_photos(const kiv::stack_desc& stack,
                                      const std::function<bool(const std::string&)>& on_absent_volume) {
    kiv::open_option_list gone;
    for (const kiv::stack_item_desc* e : stack.photos) {
        const std::string path = e->local_path();
        std::error_code ec;
        const bool present = fs::exists(path, ec) && !fs::is_directory(path, ec);
        if (present || (on_absent_volume && on_absent_volume(path))) continue;
        gone.push_back(e->file);
    }
    return gone;
}

bool is_desktop_id(const std::string& entry) {
    return entry.size() > 8 && entry.compare(entry.size() - 8, 8, ".desktop") == 0;
}

namespace {

// The desktop entry of an id, or of a desktop file given by its path; null when none is found.
GDesktopAppInfo* desktop_entry(const std::string& entry) {
    return entry.find('/') == std::string::npos ? g_desktop_app_info_new(entry.c_str())
                                                : g_desktop_app_info_new_from_filename(entry.c_str());
}

}  // namespace

std::string program_display_name(const std::string& entry) {
    if (is_desktop_id(entry)) {
        if (GDesktopAppInfo* info = desktop_entry(entry)) {
            std::string name = g_app_info_get_display_name(G_APP_INFO(info));
            g_object_unref(info);
            if (!name.empty()) return name;
        }
        return fs::path(entry).stem().string();
    }
    const std::string name = fs::path(entry).filename().string();
    return name.empty() ? entry : name;
}

bool launch_program(const std::string& entry, const kiv::string_list& paths, std::string& why) {
    why.clear();
    if (entry.empty() || paths.empty()) {
        why = "nothing to open";
        return false;
    }
    kiv::string_list absolute;
    for (const std::string& p : paths) {
        std::error_code ec;
        const fs::path a = fs::absolute(p, ec);
        absolute.push_back(ec ? p : a.string());
    }
    if (!is_desktop_id(entry)) {
        if (kiv::open_files_with(entry, absolute)) return true;
        why = kiv::last_file_error();
        return false;
    }
    GDesktopAppInfo* info = desktop_entry(entry);
    if (!info) {
        why = "no such desktop entry, or one that cannot be read";
        return false;
    }
    GList* files = nullptr;
    for (auto it = absolute.rbegin(); it != absolute.rend(); ++it)
        files = g_list_prepend(files, g_file_new_for_path(it->c_str()));
    GError* error = nullptr;
    const bool ok = g_app_info_launch(G_APP_INFO(info), files, nullptr, &error);
    if (!ok) why = error ? error->message : "the desktop's launcher gave no reason";
    if (error) g_error_free(error);
    g_list_free_full(files, g_object_unref);
    g_object_unref(info);
    return ok;
}

void add_program(std::vector<std::string>& list, const std::string& entry) {
    if (entry.empty()) return;
    list.insert(list.begin(), entry);
    if (list.size() > 10) list.resize(10);
}

}  // namespace kivapp
