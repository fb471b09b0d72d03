// The person's writes to their files (marks, turns, fields, positions, their undo and redo),
// made one after another in the order asked, on a thread of their own, so that the window never
// waits on a lock.
//
// A write is asked for in two halves around the file work: `prepare` runs on the interface
// thread when every write asked before it has ended, and reads what it needs of the entries then
// (a turn from the orientation the one before it left); it returns the file work, which runs on
// the writer thread and touches files only, and the `finish`, which runs on the interface thread
// after it and shows what the files now hold (entries, views, the history, the box that tells a
// failure). An entry is never changed before its file is.
//
// Most writes take no lock that another holds: the interface thread waits for the writer thread
// as it would for the disk, and `post` returns after the finish, as a plain call would. A write
// that is about to wait for a lock another process or thread holds (kiv::swap_wait_begins) hands
// the window back at once: `post` returns, the window keeps answering and shows what the files
// hold, and the finish runs when the write has ended, written or refused at the wait's limit.
// Writes asked meanwhile queue behind it and are prepared in their turn, so the person's
// changes to a photo reach it in the order made (3 then 4 pressed during a wait: the file ends
// at 4).
//
//   idle --post--> preparing --(no file work)--> finish --> next or idle
//                      |--> writing --(ended, no wait)--> finish --> next or idle
//                      |--> writing --(wait begins)--> waiting: post returns
//                                 waiting --(ended; hand-off)--> finish --> next or idle
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "framework/event.h"

namespace kiv {

struct write_job {
    std::function<void()> write;   // writer thread: files only; empty: nothing to write
    std::function<void()> finish;  // interface thread, after `write`
};

class write_queue {
public:
    write_queue();
    // Waits for the write under way, without its finish.
    ~write_queue();
    write_queue(const write_queue&) = delete;
    write_queue& operator=(const write_queue&) = delete;

    // Interface thread. Queues a write; runs it now when none is under way or queued.
    void post(std::function<write_job()> prepare);

    // A write waits for a lock, or writes are queued behind one that does.
    bool busy() const { return waiting_ || !queued_.empty(); }
    // Writes asked for and not yet finished, the waiting one included.
    std::size_t pending() const { return queued_.size() + (waiting_ ? 1 : 0); }

    // Interface thread: delivers hand-offs until no write is pending or `limit` has passed;
    // whether none is.
    bool settle(std::chrono::milliseconds limit);

    // Fired on the interface thread when a write starts to wait, and when the queue has
    // emptied after one did.
    event waiting_changed;

    // The interface thread's end of a write that waited, handed off by the writer thread.
    void late_write_ended();
    struct state;

private:
    void drain();

    std::shared_ptr<state> state_;
    std::deque<std::function<write_job()>> queued_;
    std::function<void()> waiting_finish_;
    bool waiting_ = false;
    bool draining_ = false;
};

// Through `writes` when there is one; otherwise prepared, written and finished at once, on this
// thread (a view used without the window's queue).
void post_write(write_queue* writes, std::function<write_job()> prepare);

}  // namespace kiv
