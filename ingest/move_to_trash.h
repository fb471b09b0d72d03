// Move to trash: photo files of a stack go to the freedesktop trash (GIO's g_file_trash through
// `recycle_file`: the home trash, or the volume's own ".Trash-<uid>" elsewhere), leave the search
// index and leave the stack.
//
// Only the photo file itself is trashed; its companions stay. Where no trash can be made the file
// stays and counts as not moved: nothing is ever deleted outright. A path that no longer exists,
// or is a folder, counts as moved without any file operation.
//
// Life of a request: the initiator fills `inputs`, `stack` and `skipped`, sets
// `hand_over_when_cancelled` (the constructor does) and binds its finish handler to
// `ended_event`; the worker trashes the inputs in order, testing for a cancel before each one,
// and unindexes the moved ones through its own index connection in one batch. The worker alone
// writes `moved` and `not_moved`; the finish handler reads them on the interface thread, once,
// after the worker has returned, cancelled or not.
//
// The program's own trashing is kept out of the shell's item notices by the shell layer's rule
// for the folders the program's operations announce (`recycle_file` announces the folder), so the
// worker does not block the process-wide notice lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "catalog/stack.h"
#include "framework/open_option.h"
#include "framework/thread_request.h"

namespace kiv {

class catalog;

class move_photos_to_trash_request : public thread_request {
public:
    move_photos_to_trash_request();
    thread_reponse* execute() override;

    open_option_list inputs;     // in the stack's display order
    open_option_list moved;      // gone from their place afterwards
    open_option_list not_moved;  // could not be trashed
    stack_desc* stack = nullptr; // compared with the catalog's stacks only; never read unchecked
    std::int32_t skipped = 0;    // photos of the stack left out because they were not selected
    std::string search_index;    // the index file; empty: the index is left alone

    // For tests: runs on the worker before each input (its index) is looked at.
    std::function<void(int)> before_each;
};

// Fills a request from the stack: every photo when `selection_only` is clear, else the selected
// ones (the others counted in `skipped`).
void fill_trash_request(move_photos_to_trash_request& request, stack_desc& stack,
                        bool selection_only);

struct trash_outcome {
    std::string message;      // for the completion message box
    bool every_photo = false; // the whole stack went
    bool stack_touched = false;
};

// What the finish handler does with an ended request on the interface thread: announces the
// moved photos' folders, then, while the catalog still holds the request's stack, removes the
// stack (empties it when it is the reject stack, no stack being current afterwards) when every
// photo went, otherwise takes the moved photos out of it and leaves the others selected. The
// message says how it went; after a cancel it says how many photos went and that the others
// were left.
trash_outcome finish_move_to_trash(catalog& owner, const move_photos_to_trash_request& request);

}  // namespace kiv
