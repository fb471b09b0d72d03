// Helpers of the stack, command and history tests: a temporary folder of real photo files, the
// trash of a private data folder, exiftool as an independent reader, and steps run in a child
// process without root's rights.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/open_option.h"
#include "tests/framework/unprivileged.h"

namespace stack_test {

// A folder under the system temp folder, open to every user, removed with the object, or after
// the test process when it ends without its destructors (killed, or stopped by a sanitizer).
class photo_folder {
public:
    photo_folder();
    ~photo_folder();
    photo_folder(const photo_folder&) = delete;
    photo_folder& operator=(const photo_folder&) = delete;

    std::string path(const std::string& name) const { return root + "/" + name; }
    // A small real JPEG (8 x 8) at the name; folders on the way are made.
    std::string jpeg(const std::string& name) const;
    // Any bytes at the name.
    std::string file(const std::string& name, const std::string& content = "data") const;
    std::string folder(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::string content(const std::string& name) const;
    // The names in a sub-folder ("" for the root), sorted; hidden names included.
    std::vector<std::string> names(const std::string& sub = "") const;
    // The same for any path.
    static void write_text(const std::string& path, const std::string& content);
    static std::string read_text(const std::string& path);
    static std::vector<std::string> list(const std::string& folder);

    std::string root;
};

// The private trash every test of this binary uses ($XDG_DATA_HOME/Trash, set before GLib
// reads it): the names of the trashed files.
std::string trash_folder();
std::vector<std::string> trashed_names();

kiv::open_option file_option(const std::string& path);
kiv::open_option_list file_options(const std::vector<std::string>& paths);

// "rating|label" as exiftool reads the XMP of each file ("-" for a missing property); one
// exiftool run for all of them.
std::vector<std::string> exiftool_rating_labels(const std::vector<std::string>& paths);
std::string exiftool_rating_label(const std::string& path);
// Runs exiftool once with the arguments (each passed as one argument, no shell).
bool exiftool_run(const std::vector<std::string>& arguments);
// The Orientation value as exiftool reads it from IFD0 ("-" when absent).
std::vector<std::string> exiftool_orientations(const std::vector<std::string>& paths);
bool exiftool_available();

// Points the search index at a file of the test (or at none) for the object's life.
class index_at {
public:
    explicit index_at(const std::string& path);
    ~index_at();
    index_at(const index_at&) = delete;
    index_at& operator=(const index_at&) = delete;

private:
    std::string saved_;
};

using tamor_test::as_unprivileged;

// The names of a stack's entries, in order; selected ones marked with '*'.
std::string describe(const kiv::stack_desc& stack);
// The stacks of a catalog by name, in order.
std::string describe(const kiv::catalog& catalog);

// The entry's marks written into its file as every write of marks writes them (the label, the
// rating or both); false, with the writer's reason in `reason` (empty when there was nothing to
// write: a read-only photo, a code never read), when the file did not take them.
inline bool write_marks(kiv::stack_item_desc& e, bool label, bool rating, std::string* reason = nullptr) {
    kiv::photo_writes files;
    files.add(e.local_path(), e.rating_and_label_tags(label, rating));
    files.write();
    if (reason) *reason = files.reasons[0];
    return files.written[0];
}

// An undo (a redo) of the history as the window asks for it, through a write queue of its own,
// followed to its end; whether the step applied everything (true when there was none).
inline bool step(kiv::undo_redo_history& h, bool forward) {
    kiv::write_queue writes;
    bool complete = true;
    auto done = [&complete](kiv::command* c) {
        if (c) complete = c->complete;
    };
    if (forward)
        h.redo(writes, done);
    else
        h.undo(writes, done);
    writes.settle(std::chrono::minutes(2));
    return complete;
}
inline bool undo(kiv::undo_redo_history& h) { return step(h, false); }
inline bool redo(kiv::undo_redo_history& h) { return step(h, true); }

}  // namespace stack_test
