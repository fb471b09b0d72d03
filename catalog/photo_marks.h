// The one route of a rating or label the person gives photos (a key, a star or label under a
// thumbnail, a photo's controls, the histogram panel), from the moment they ask to what the files
// hold.
//
// When asked: each chosen photo shows the mark at once (`begin_mark`), the command is recorded
// in the history in the order given (`undo_redo_history::push_in_turn`), and the write of the
// photos is queued on the window's write queue, in turn behind the writes of the same photos,
// each photo held by its entry (catalog/photo_ref.h), so that a rename or move before its turn
// takes the write along. Nothing on the way looks at a file: a step up or down from a mark never
// read is shown once the write has read the file's, and a photo not known to be read-only is
// found so by the write. In its turn the files are written on a writer thread; the finish gives
// each photo what its file now holds (a refused mark is taken back), records in the command only
// the photos written (dropping it when none was) and tells the photos not written, each with the
// writer's reason, a read-only one and one taken out before its turn among them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/stack.h"

namespace kiv {

class catalog;
class undo_redo_history;
class write_queue;

struct mark_ask {
    mark_ask() = default;
    // The mark `code` (a label, else a rating) asked for the photos `chosen` of a stack.
    mark_ask(kiv::catalog* catalog, std::string stack_id, open_option_list chosen, bool label, std::uint8_t code)
        : catalog(catalog), stack_id(std::move(stack_id)), chosen(std::move(chosen)), label(label), code(code) {}

    kiv::catalog* catalog = nullptr;  // the command's catalog; the stack is found in it
    std::string stack_id;
    open_option_list chosen;  // the photos, as selected when asked
    bool label = false;       // a label, else a rating
    std::uint8_t code = 0;    // the edit code, stepped onto each photo's mark as shown when asked
    // The stack found again by its identity; by default the catalog's stack or its reject stack.
    std::function<stack_desc*(const std::string&)> find_stack;
    // The photos' marks shown have changed: when asked, and again once their write has ended.
    std::function<void(stack_desc*, const open_option_list&)> shown;
    // The photos whose files did not take the mark, by name with the writer's reason, once the
    // write has ended; `failed_writes_text` makes the text.
    std::function<void(const std::vector<std::pair<std::string, std::string>>&)> refused;
};

// Asks for the marks; without `writes` they are written now, on this thread.
void ask_marks(write_queue* writes, undo_redo_history* history, mark_ask ask);

}  // namespace kiv
