// The undo and redo history: the commands in the order they were made and the position of the
// one Undo reverts next.
//
// Invariants: commands 0..index are done, those after index are undone; -1 <= index < count
// (index is 0 for a new, empty history). The history owns its commands and deletes one as soon
// as it drops it.
//
// There is one history for the run; it makes itself known through `undo_redo_history::global`
// when constructed, so that components push commands without holding a reference.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/command.h"
#include "framework/delegate.h"
#include "framework/event.h"

namespace kiv {

class undo_redo_history {
public:
    undo_redo_history();
    virtual ~undo_redo_history();
    undo_redo_history(const undo_redo_history&) = delete;
    undo_redo_history& operator=(const undo_redo_history&) = delete;

    // The history of the run, the last one constructed that still lives; null before.
    static undo_redo_history* global();

    // Records a command whose edit has been made; takes ownership. Does not redo it.
    void push(command* c);
    void push(std::unique_ptr<command> c) { push(c.release()); }
    // Records a command in the order asked while its write is still to come: the write's finish
    // fills it in, or drops it (`drop`) when it wrote nothing, so that a command given later (a
    // reject while the write waits) is recorded after it whatever waits.
    std::shared_ptr<command> push_in_turn(std::unique_ptr<command> c);
    // Takes the command out, wherever it is; nothing when it is no longer held. Once every
    // command recorded in turn after a redo list was set aside is dropped, the commands to redo
    // come back, as writes that landed nowhere change nothing.
    void drop(const std::shared_ptr<command>& c);
    // The command recorded in turn has been filled in: what its recording set aside goes.
    void kept(const std::shared_ptr<command>& c);
    // An undo or redo through the window's write queue: the command is taken, and the position
    // moved over it, when the person asks, so that what they ask next follows it, and it shows
    // at once what it asks (`command::ask_step`); its step runs in its turn, after every write
    // asked before it of the photos it names (of any photo when it names none), and `done` runs on the interface thread once
    // it has ended, with the command stepped (null when there was none to step); whether it
    // applied everything is `command::complete`, and why not `command::failure`. A step that
    // applied nothing puts the position back where it was, so that it can be asked for again
    // once the files take it; one that applied some keeps the part not applied on the side it
    // was on, as a command of its own.
    void undo(write_queue& writes, std::function<void(command*)> done);
    void redo(write_queue& writes, std::function<void(command*)> done);
    std::string undo_name() const;
    std::string redo_name() const;
    int count() const { return static_cast<int>(commands.size()); }
    command* at(int position) const;

    // Fired after each undo or redo, and after each push (after `recorded`), so that whoever
    // shows the Undo and Redo texts follows every change.
    event changed;
    delegate_p1<command*> pushed;
    event recorded;
    pint limit;     // most commands kept; -1 no limit
    pbool enabled;  // false: only the last command is kept
    pbool busy;     // true while a command's undo or redo runs
    pint index;     // the command Undo reverts next; -1 when all are undone

private:
    void record(const std::shared_ptr<command>& c, bool in_turn);
    // The command the step goes over, the position moved over it; null when there is none.
    std::shared_ptr<command> take(bool forward);
    write_job step(const std::shared_ptr<command>& c, bool forward, std::function<void(command*)> done);
    void step_in_turn(write_queue& writes, bool forward, std::function<void(command*)> done);
    // Puts the position back over a command the step did not apply all of, by its reach.
    void settle_step(const std::shared_ptr<command>& c, bool forward);

    // Shared with a step under way, which may outlive the command's place here.
    std::vector<std::shared_ptr<command>> commands;
    // The commands to redo that commands recorded in turn took the place of, and the command
    // they followed (null: the first): they come back once every command recorded after it is
    // dropped, however many were and whatever was undone meanwhile.
    bool has_aside_ = false;
    std::shared_ptr<command> aside_after_;
    std::vector<std::shared_ptr<command>> aside_;
    void clear_aside();
    // A step that ends after its history has gone (another catalog opened) finds this gone.
    std::shared_ptr<undo_redo_history*> self_ = std::make_shared<undo_redo_history*>(this);
};

}  // namespace kiv
