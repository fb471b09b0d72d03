// Undoable commands: every edit the user can take back.
//
// A creator makes a command, sets its fields, calls capture_before, makes the edit, calls
// capture_after and pushes the command on the history; pushing does not redo. From then on only
// the history calls undo and redo, alternately, starting with undo.
//
// A command never keeps a stack pointer across time: `stack` is read by the capture operations
// only; undo and redo look the stack up by its identity text (`stack_id`) in the catalog each
// time, so a stack that was deleted and recreated is found again and one that is gone makes the
// command do nothing.
//
// Undo and redo answer whether everything was applied. A step that fails (a read-only file, a
// name taken, a file gone, a write the writer refused) is skipped and leaves its file and entry as
// they were, its reason in `failure`; the rest goes on. No undo deletes the only copy of a photo: files are sent to the trash and brought back
// from it, never removed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/photo_ref.h"
#include "catalog/stack.h"
#include "catalog/trash.h"
#include "framework/write_queue.h"

namespace kiv {

class catalog;

// Views that show photos and reload their pictures after a rotation.
class photo_reloader {
public:
    virtual ~photo_reloader() = default;
    virtual void reload_images(const open_option_list& photos) = 0;
};

class command {
public:
    virtual ~command() = default;
    virtual void capture_before() {}
    virtual void capture_after() {}
    virtual bool redo() { return true; }
    virtual bool undo() { return true; }

    // How far the last undo or redo went.
    enum class reach { all, some, none };
    // The undo (`forward` false) or redo as a write of the window's write queue: its `write`
    // writes the files only, its `finish` applies the rest on the interface thread and sets
    // `failure`, `complete`, `reached` and, after some, what `take_not_applied` gives. By default
    // the whole step runs in the finish and reaches all of the command.
    virtual write_job step(bool forward);
    // When the person asks for the undo (`forward` false) or redo, before its turn: the photos
    // the step writes, so that it waits only for the writes of those, and what it asks is shown
    // at once (its finish shows what the files took). None: the step may touch any photo and
    // waits for every write asked before it.
    virtual std::vector<photo_ref> ask_step(bool /*forward*/) { return {}; }
    // The part of the command the last step did not apply, as a command of its own, so that the
    // history keeps it on the side it was on while the rest moves; null when none, or when the
    // command cannot be parted.
    virtual std::unique_ptr<command> take_not_applied() { return nullptr; }

    std::string name;
    // Why the last undo or redo did not apply everything; empty after a complete one.
    std::string failure;
    reach reached = reach::all;
    bool complete = true;  // the last step applied everything
};

// The state of one photo before and after a modification.
struct modification_record {
    std::int8_t undo_rating = 0;
    std::int8_t undo_label = 0;
    std::string undo_name;
    std::int8_t redo_rating = 0;
    std::int8_t redo_label = 0;
    std::string redo_name;

    // The other record's codes applied onto these by the step rule; the names copied.
    void assign_from(const modification_record& other);
};

// "Rating", "Coloring" or "Renaming".
class modify_command : public command {
public:
    void capture_before() override;
    void capture_after() override;
    bool redo() override;
    bool undo() override;
    // Records no photo: its write landed nowhere.
    bool empty() const { return records.empty(); }
    write_job step(bool forward) override;
    std::vector<photo_ref> ask_step(bool forward) override;
    std::unique_ptr<command> take_not_applied() override { return std::move(not_applied_); }

    open_option_list photos_before;
    open_option_list photos_after;
    kiv::catalog* catalog = nullptr;
    stack_desc* stack = nullptr;
    std::string stack_id;
    std::vector<modification_record> records;

    // A mark asked for whose write, still to come, fills in the records
    // (`undo_redo_history::push_in_turn`): the photo, the mark it showed before and the one asked
    // (`known` false: either was never read), so that an undo or redo asked meanwhile shows at
    // once what it will write and waits for that write of those photos.
    struct mark_in_turn {
        photo_ref photo;
        bool label = false;
        bool known = false;
        std::int8_t before = 0;
        std::int8_t asked = 0;
    };
    // Emptied by the write's finish, whatever it wrote.
    std::vector<mark_in_turn> in_turn;

private:
    bool apply(bool forward);
    // Keeps photo i where `keep[i]`; the rest becomes `not_applied_`.
    void part(const std::vector<bool>& keep);
    std::unique_ptr<command> not_applied_;
    // The marks the step asked shows while its write is under way (`begin_mark`).
    struct shown_mark {
        photo_ref photo;
        stack_item_desc* entry;
        bool label;
        std::int8_t value;
    };
    // One list a step asked for, taken by the step in its turn, in the order asked.
    std::deque<std::vector<shown_mark>> asked_;
};

// "Rotation": the creator writes the new orientations and fills the command before pushing.
class modify_rotation_command : public command {
public:
    bool redo() override;
    bool undo() override;
    write_job step(bool forward) override;
    std::vector<photo_ref> ask_step(bool forward) override;
    std::unique_ptr<command> take_not_applied() override { return std::move(not_applied_); }

    open_option_list photos;
    std::vector<photo_reloader*> views;
    kiv::catalog* catalog = nullptr;
    stack_desc* stack = nullptr;
    std::string stack_id;
    std::vector<std::pair<std::int32_t, std::int32_t>> orientations;  // old, new

private:
    bool apply(bool forward);
    std::unique_ptr<command> not_applied_;
};

// "Remove": photos taken out of a stack (their files stay). Its undo and redo touch no file.
class remove_command : public command {
public:
    void capture_before() override;
    bool redo() override;
    bool undo() override;
    // The stacks change when the step is asked for, as when the command was given: its turn
    // only tells what it did.
    std::vector<photo_ref> ask_step(bool forward) override;
    write_job step(bool forward) override;

    kiv::catalog* catalog = nullptr;
    stack_desc* stack = nullptr;
    std::string stack_id;
    open_option_list photos;

private:
    // Whether each step asked for applied, taken by the steps in their turns, in the order asked.
    std::deque<bool> asked_;
};

// "Reject": photos marked rejected and moved to the reject stack. Its undo and redo touch no file.
class reject_command : public command {
public:
    void capture_before() override;
    bool redo() override;
    bool undo() override;
    // The stacks change when the step is asked for, as when the command was given: its turn
    // only tells what it did.
    std::vector<photo_ref> ask_step(bool forward) override;
    write_job step(bool forward) override;

    kiv::catalog* catalog = nullptr;
    stack_desc* stack = nullptr;
    std::string stack_id;
    open_option_list photos;

private:
    // Whether each step asked for applied, taken by the steps in their turns, in the order asked.
    std::deque<bool> asked_;
};

// "Move", "Copy" or "Add Link": entries dropped from one stack onto another.
class drag_drop_command : public command {
public:
    void capture_before() override;
    void capture_after() override;
    bool redo() override;
    bool undo() override;

    kiv::catalog* catalog = nullptr;
    stack_desc* source_stack = nullptr;
    stack_desc* target_stack = nullptr;
    std::string source_id;
    std::string target_id;
    open_option_list source_before;
    open_option_list source_after;
    open_option_list target_before;
    open_option_list target_after;

private:
    bool apply(bool forward);
};

// Photo files moved or copied into a folder, with their companions. No stack is touched.
//
// Each transfer's `status` is 1 while its file is at the destination; undo and redo act only on
// transfers in the right state, so a transfer that failed is never undone onto another file.
// With the second mode 1 an existing destination is sent to the trash first (recorded in
// `replaced`) and brought back by the undo. `redo` and `undo` touch files only, on any thread:
// the search index is asked to follow (catalog/index_updates.h), and the folders' notices are
// fired where they run, or kept by the thread's `folder_notices_kept`.
class files_command : public command {
public:
    // Makes the transfers the first time; the creator calls it between the captures.
    bool perform() { return redo(); }
    // The files moved, copied or trashed on the writer thread; the finish fires the folders'
    // notices on the interface thread, and a notice of each file that arrived, as written anew.
    write_job step(bool forward) override;

    string_list companions;
    std::vector<transfer_entry> transfers;
    // Per transfer: the destination files that were in the way, as the trash holds them.
    std::vector<std::vector<trashed_item>> replaced;

protected:
    bool clear_destination(size_t i, std::string& why);
    bool restore_replaced(size_t i, std::string& why);
};

class move_files_command : public files_command {
public:
    bool redo() override;
    bool undo() override;
};

// Undoing a copy sends the copy to the trash rather than deleting it: the copy may be the only
// one left if the source has gone since.
class copy_files_command : public files_command {
public:
    bool redo() override;
    bool undo() override;

    // Per transfer: the copies as the trash holds them after an undo.
    std::vector<std::vector<trashed_item>> copies;
};

// The state of a whole stack, for "Delete Stack" and "Add Stack".
class stack_record_command : public command {
public:
    kiv::catalog* catalog = nullptr;
    stack_desc* stack = nullptr;
    std::string stack_id;
    open_option_list photos;  // the selected photos, as handed to photos_added_list
    std::uint8_t stack_kind = kind_folder;
    std::string stack_name;
    std::string stack_source;
    std::int32_t stack_recursive = 0;
    std::string cover_path;
    std::string stack_date;
    // Every entry as it was, in order, with its codes and selection.
    std::vector<stack_item_desc> entries;

protected:
    void record();
    bool take_away();
    bool restore();
};

// "Delete Stack": undo brings back every entry as it was.
class remove_stack_command : public stack_record_command {
public:
    void capture_before() override { record(); }
    bool redo() override { return take_away(); }
    bool undo() override { return restore(); }
};

// "Add Stack" or "Add Smart Stack".
class paste_stack_command : public stack_record_command {
public:
    void capture_after() override { record(); }
    bool redo() override { return restore(); }
    bool undo() override { return take_away(); }
};

// "Rename Stack".
class rename_stack_command : public command {
public:
    void capture_before() override;
    void capture_after() override;
    bool redo() override;
    bool undo() override;

    kiv::catalog* catalog = nullptr;
    stack_desc* stack = nullptr;
    std::string stack_id;
    std::string old_name;
    std::string new_name;
};

}  // namespace kiv
