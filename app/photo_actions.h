// What the photo and stack commands do to files and stack entries, apart from the windows that
// ask for them: each function here works on the model alone, so the commands' rules can be tried
// without a main window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "framework/open_option.h"
#include "framework/text.h"

namespace kivapp {

// An undoable command on one stack of the catalog, named as the Edit menu shows it.
template <typename command_type>
std::unique_ptr<command_type> make_stack_command(const char* name, kiv::catalog& catalog, kiv::stack_desc* stack) {
    auto c = std::make_unique<command_type>();
    c->name = name;
    c->catalog = &catalog;
    c->stack = stack;
    c->stack_id = stack->id;
    return c;
}

// Orientation operations: 0 flip horizontal, 1 flip vertical, 2 rotate left, 3 rotate right.
// The Exif orientation the photo has after the operation; 0 counts as 1, and a value outside
// 0 to 8 (or an unknown operation) stays as it is.
int turned_orientation(int old_orientation, int operation);

// Puts the stack's entries in the order of `order` (descriptors of the same local paths). The
// entries themselves move: each keeps every field it holds (codes, name, size, read-only state);
// only the selection is cleared, as it is after every reordering. Entries that `order` does not
// name follow in their old order. Fires `photos_changed` when anything moved.
void reorder_entries(kiv::stack_desc& stack, const kiv::open_option_list& order);

// The sort key of the sort commands 165 to 168 ("rating", "coloring", "url", "created_datetime");
// empty for any other id.
std::string sort_key_of(int command_id);

// The companion files of a photo that exist beside it: same name, extension ".xmp" or ".thm" in
// any letter case. Sorted by path.
kiv::string_list companion_files(const std::string& photo_path);

// Copies (or moves) each file into the folder under its own name, companions along; a copy
// replaces a file of that name, a move never does. A move takes the photo and its companions as
// one unit (all in place before any source goes) and finishes one a kill left half-done; a copy
// skips a file whose bytes are already there. A file already in that folder is left as it is.
// Answers one line per file that could not be copied or moved, with the reason.
kiv::string_list transfer_to_folder(const kiv::string_list& paths, const std::string& folder, bool move);

// The entries of a stack whose files are gone: missing or a folder, except those that lie on a
// removable volume that is not mounted now (`on_absent_volume`), whose card or disk is only out.
kiv::open_option_list vanished_photos(const kiv::stack_desc& stack,
                                      const std::function<bool(const std::string&)>& on_absent_volume);

// External programs: an entry is an executable path or a desktop entry: a desktop-file id
// ("gimp.desktop") or the path of a desktop file.
bool is_desktop_id(const std::string& entry);
// What menus show: a desktop entry's display name, a path's file name.
std::string program_display_name(const std::string& entry);
// Starts the program with the paths, each as one argument (absolute, so none reads as an option).
// False with the reason in `why` when it could not be started.
bool launch_program(const std::string& entry, const kiv::string_list& paths, std::string& why);
// A chosen program at the front of the list; the list keeps at most ten entries, dropping the
// oldest.
void add_program(std::vector<std::string>& list, const std::string& entry);

}  // namespace kivapp
