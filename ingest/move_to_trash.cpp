/*
 * Moves a list of photos to the trash and then brings the catalog in line. fill_trash_request
 * copies the photos to go into inputs, execute sorts each one it reaches into moved or not_moved,
 * and finish_move_to_trash uses those lists, after the worker has returned, to update the stack
 * and word the message. Photos that a cancel leaves unreached are in neither list.
 */
#include "ingest/move_to_trash.h"

#include <sys/stat.h>

#include <set>

#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "ingest/rename_rules.h"

namespace kiv {

move_photos_to_trash_request::move_photos_to_trash_request() { hand_over_when_cancelled = true; }

thread_reponse* move_photos_to_trash_request::execute() {
    thread_reponse* response_record = thread_request::execute();
    progress.set(0.0f);
    moved.clear();
    not_moved.clear();

    db_search index;
    // An empty path or an index that does not open leaves index closed; the photos still go, just
    // without unindexing.
    if (!search_index.empty() && index.open(search_index)) index.begin_batch();

    const int n = static_cast<int>(inputs.size());
    for (int i = 0; i < n; ++i) {
        if (before_each) before_each(i);
        if (is_cancelled()) break;
        const open_option& input = inputs[static_cast<size_t>(i)];
        const std::string path = normalize_path(url_to_path(input.url));
        struct stat st;
        bool gone;
        // A path that no longer exists counts as gone, so its entry leaves the stack and the index
        // as well. lstat looks at a link itself, so a link whose target is missing is still
        // recycled.
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            gone = true;
        else
            gone = recycle_file(path);
        if (gone) {
            moved.push_back(input);
            if (index.is_open()) index.unindex(path);
        } else {
            not_moved.push_back(input);
        }
        // The last photo sets exactly 100, free of float rounding: three photos give about 33.3,
        // 66.7 and 100.
        progress.set(i + 1 == n ? 100.0f : 100.0f / static_cast<float>(n) * static_cast<float>(i + 1));
    }
    if (index.is_open()) {
        index.end_batch();
        index.close();
    }
    response_record->value.set(1);
    return response_record;
}

void fill_trash_request(move_photos_to_trash_request& request, stack_desc& stack,
                        bool selection_only) {
    request.stack = &stack;
    request.skipped = 0;
    request.inputs.clear();
    for (const stack_item_desc* entry : stack.photos) {
        if (!selection_only || entry->selected)
            request.inputs.push_back(entry->file);
        else
            ++request.skipped;
    }
}

namespace {

std::string folder_of(const std::string& url) {
    std::string folder, name;
    split_path(normalize_path(url_to_path(url)), folder, name);
    return folder;
}

}  // namespace

trash_outcome finish_move_to_trash(catalog& owner, const move_photos_to_trash_request& r) {
    trash_outcome out;
    // One announcement per folder: a thousand photos of one folder refresh it once.
    std::set<std::string> folders;
    for (const open_option& m : r.moved) folders.insert(folder_of(m.url));
    for (const std::string& f : folders) folder_changed.fire(f);

    const bool cancelled = r.is_cancelled();
    const size_t stack_size = r.inputs.size() + static_cast<size_t>(r.skipped);
    // skipped holds the unselected photos: with 3 of 10 selected and moved, 3 is compared with 3 +
    // 7, so the stack stays although all that was asked for went.
    out.every_photo = !cancelled && r.moved.size() == stack_size;
    // The stack may have been deleted while the request ran; only a pointer the catalog still
    // holds is followed.
    stack_desc* s = r.stack && owner.contains_stack(r.stack) ? r.stack : nullptr;
    if (s) {
        out.stack_touched = true;
        if (out.every_photo) {
            // The reject stack is a member of the catalog itself, so it is emptied instead of
            // removed.
            if (s == &owner.reject_stack) {
                s->clear_photos(false);
                owner.set_current_stack(nullptr);
            } else {
                owner.remove_stack(s);
            }
        } else if (!r.moved.empty() || !r.not_moved.empty()) {
            // The photos that stay remain selected, so the user sees which ones failed.
            s->set_selected_for(r.not_moved, true, true);
            s->set_selected_for(r.moved, true, false);
            if (!r.moved.empty()) {
                // Listeners are told while the photos are still in the stack; selection_removed
                // follows once they are out.
                s->photos_removing_list.fire(s, r.moved);
                s->remove_photos(r.moved, true);
                owner.selection_removed.fire();
            }
        }
    }

    if (cancelled) {
        // Failures count among the rest: 10 asked, 4 moved and 1 failed gives "the other 6", and
        // the sentence added below tells of the failure.
        const size_t went = r.moved.size(), asked = r.inputs.size();
        out.message = std::to_string(went) + (went == 1 ? " photo was" : " photos were") +
                      " moved to the trash; the process was stopped and the other " +
                      std::to_string(asked - went) + " were left in place.";
        if (!r.not_moved.empty())
            out.message += " " + ingest_text("str_msg_some_files_are_not_moved_to_the_trash");
    } else if (!r.not_moved.empty()) {
        out.message = ingest_text("str_msg_some_files_are_not_moved_to_the_trash");
    } else {
        out.message = ingest_text("str_msg_all_selected_files_are_moved_to_the_trash");
    }
    return out;
}

}  // namespace kiv
