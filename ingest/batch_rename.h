// Batch renaming: the selected, writable photos of a stack get new names in their own folders,
// by find and replace in their stems or by the file template of the renaming rules, their
// companion files going along (catalog/photo_rename.h).
//
// Only the stem changes; the extension never does and is never searched. A new stem that is
// empty or begins with '.' (a hidden file no listing shows) is refused here; a name the file
// system can't take ('/', a name already in the folder) is refused by the rename itself. A
// refused photo keeps its name and does not advance the counter. The caller gets what was
// renamed and what was refused with the reason, and one message that says both. Another
// process's write of a photo under way is waited for, as a write of ours waits for it, while the
// other photos are renamed: the held photo keeps its place in the counter meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/command.h"
#include "catalog/stack.h"
#include "framework/date.h"
#include "ingest/rename_rules.h"

namespace kiv {

class catalog;

struct batch_rename_options {
    bool rules_mode = false;  // false: find and replace
    std::string find;
    std::string replace;
    bool ignore_case = true;
};

struct batch_rename_refusal {
    std::string name;  // the photo's file name when it was refused
    std::string new_name;
    std::string why;
};

struct batch_rename_result {
    open_option_list renamed;  // the photos' new descriptors, in display order
    std::vector<batch_rename_refusal> refused;
    int renamed_count() const { return static_cast<int>(renamed.size()); }
};

// A batch rename asked for: the stack's photos selected when it was asked, each as its file was
// then, and how they are to be named.
struct batch_rename_request {
    struct photo {
        std::string path;
        // Known read-only when asked; the rename's worker asks the file about the others.
        bool read_only = false;
    };
    std::string stack_id;
    std::vector<photo> photos;  // in display order
    batch_rename_options options;
    renaming_settings rules;
    time_value now = 0;
};

// The request for the stack's selected photos as they are now. `rules` gives the file template,
// separator, custom name, counter start and digits in rules mode (clamped as the dialog's
// accessors clamp them).
batch_rename_request ask_batch_rename(stack_desc& stack, const batch_rename_options& options,
                                      const renaming_settings& rules, time_value now = time_now());

// What a rename's finish hands its caller: the result, and the one "Renaming" command whose Undo
// names every photo back, to push on the history; null when nothing was renamed or the stack is
// no longer one of the catalog's.
using batch_rename_done = std::function<void(const batch_rename_result&, std::unique_ptr<command>)>;

// The rename as a write of the window's queue (framework/write_queue.h), so that it takes its
// turn with the person's other writes. The files move on the writer thread: the photos no other
// process is writing at once, then each held one as soon as its swap has ended, up to the swap
// wait limit (catalog/photo_rename.h); one whose turn does not come is refused and keeps its
// name. On the interface thread the stack (looked up in `owner` then) and the search index follow
// the free photos' files while a held one is waited for, and the rest in the finish, each time
// firing the stack's names_changed once when anything was renamed; the finish calls `done`.
// `landed`, when given, is called there too with the places in `asked.photos` of the photos
// renamed so far.
write_job batch_rename_job(catalog& owner, batch_rename_request asked, batch_rename_done done,
                           std::function<void(const std::vector<std::size_t>&)> landed = {});

// The one message for the user: how many photos were renamed, then each refused one and why.
std::string batch_rename_message(const batch_rename_result& result);

}  // namespace kiv
