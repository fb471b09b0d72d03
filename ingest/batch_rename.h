// Batch renaming: the selected, writable photos of a stack get new names in their own folders,
// by find and replace in their stems or by the file template of the renaming rules, their
// companion files going along (`rename_photo_file`).
//
// Only the stem changes; the extension never does and is never searched. A new stem that is
// empty or begins with '.' (a hidden file no listing shows) is refused here; a name the file
// system can't take ('/', a name already in the folder) is refused by the rename itself. A
// refused photo keeps its name and does not advance the counter. The caller gets what was
// renamed and what was refused with the reason, and one message that says both.
#pragma once

#include <string>
#include <vector>

#include "catalog/stack.h"
#include "framework/date.h"
#include "ingest/rename_rules.h"

namespace kiv {

class catalog;
class undo_redo_history;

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

// Renames the stack's selected photos. `rules` gives the file template, separator, custom name,
// counter start and digits in rules mode (clamped as the dialog's accessors clamp them). Fires
// the stack's names_changed once when anything was renamed.
batch_rename_result batch_rename(stack_desc& stack, const batch_rename_options& options,
                                 const renaming_settings& rules, time_value now = time_now());

// The one message for the user: how many photos were renamed, then each refused one and why.
std::string batch_rename_message(const batch_rename_result& result);

// The whole undoable step the application runs on OK: one "Renaming" command around
// `batch_rename`, pushed on the history (when there is one) so that one Undo names every photo
// back. Nothing is pushed for a stack the catalog does not hold.
batch_rename_result rename_as_command(catalog& owner, stack_desc& stack, undo_redo_history* history,
                                      const batch_rename_options& options,
                                      const renaming_settings& rules, time_value now = time_now());

}  // namespace kiv
