// The person's writes to their files (marks, turns, fields, positions, renames, their undo and
// redo), made on threads of their own so that the window never waits for a disk or a lock.
//
// A write is asked for in two halves around the file work: `prepare` runs on the interface
// thread when its turn has come, and reads what it needs of the entries then (a turn from the
// orientation the one before it left); it returns the file work, which runs on a writer thread
// and touches files only, and the `finish`, which runs on the interface thread after it and shows
// what the files now hold (entries, views, the history, the box that tells a failure). `post`
// never waits: the finish always arrives later, by a hand-off.
//
// A write names the photos it writes, each by a key that stays the photo's through renames and
// moves (catalog/photo_ref.h: the path it had when a write first held it). Its turn comes when
// every write asked before it that names one of the same photos has ended, so each photo takes its changes in the
// order made (3 then 4 pressed: the file ends at 4), while a write that waits for another
// process's lock on one photo holds up no write of another photo. A write that names no photo
// (a step of the history that may touch any photo, a settings file) takes its turn after every
// write asked before it, and every write asked after it waits for it.
//
// One write works on the disk at a time: a second starts only while every write started waits
// for a lock another holds (kiv::swap_wait_begins), so that writes to one disk never compete.
//
//   queued --(its turn)--> prepare --(no file work)--> finish
//                             |--> writing --(ended; hand-off)--> finish
//                             |--> writing --(wait begins)--> waiting --(ended; hand-off)--> finish
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/event.h"

namespace kiv {

struct write_job {
    std::function<void()> write;   // writer thread: files only; empty: nothing to write
    std::function<void()> finish;  // interface thread, after `write`
};

class write_queue {
public:
    write_queue();
    // Waits for the writes under way, without their finishes.
    ~write_queue();
    write_queue(const write_queue&) = delete;
    write_queue& operator=(const write_queue&) = delete;

    // Interface thread. Queues a write of the photos keyed `paths`; none: a write of everything. Runs
    // its prepare now when its turn has come. Without a hand-off channel (nothing could bring
    // the finish back) the write is made now, on this thread.
    void post(std::vector<std::string> paths, std::function<write_job()> prepare);
    void post(std::function<write_job()> prepare) { post({}, std::move(prepare)); }

    // Writes asked for and not yet finished.
    std::size_t pending() const { return entries_.size(); }
    bool busy() const { return !entries_.empty(); }
    // A write started waits for a lock another holds.
    bool waiting() const;
    // A photo has a write asked for that has not finished.
    bool writes_photo(const std::string& path) const;
    // The photos named by the writes asked for and not yet finished, each counted once; a photo
    // whose files have landed while its write goes on for others (`photos_written`) is left out.
    std::size_t photos_pending() const;
    // The same photos, sorted, each once.
    std::vector<std::string> pending_photos() const;
    // Interface thread, from a write's progress (`show_write_progress`): the files of the photos
    // keyed `paths` have landed, while the write under way that names them goes on for others
    // (a batch rename waiting for a held photo). Its turn order is unchanged: a later write of
    // those photos still waits for its end.
    void photos_written(const std::vector<std::string>& paths);
    // Interface thread, for a quit that stops waiting: every write whose turn has not come is
    // dropped, never prepared nor finished; the photos they named, sorted, each once.
    std::vector<std::string> drop_unstarted();

    // Interface thread: delivers hand-offs until no write is pending or `limit` has passed;
    // whether none is.
    bool settle(std::chrono::milliseconds limit);
    // The same, also ending as soon as a write waits for a lock another holds; whether none is
    // pending.
    bool settle_unless_waiting(std::chrono::milliseconds limit);

    // Fired on the interface thread when a write starts to wait, and when the last waiting write
    // has ended.
    event waiting_changed;
    // Fired on the interface thread when a write is asked for and after each finish: `pending`
    // and `photos_pending` have changed.
    event progressed;

    // The interface thread's end of a writer thread's news (internal).
    struct state;
    void write_began_waiting(std::uint64_t id);
    void write_ended(std::uint64_t id);

private:
    struct entry {
        std::uint64_t id = 0;
        std::vector<std::string> paths;  // sorted; empty: every photo
        std::vector<std::string> written;  // sorted: of `paths`, those landed while it goes on
        std::function<write_job()> prepare;
        std::function<void()> finish;
        bool started = false;
        bool waiting = false;
    };
    static bool overlaps(const entry& a, const entry& b);
    // Takes the entry out of the queue, and its photos out of the count; the entry after it.
    std::list<entry>::iterator remove(std::list<entry>::iterator it);
    // One write fewer naming the photo: it leaves the count with its last.
    void unname(const std::string& photo);
    void drain();
    void start(entry& e, std::function<void()> write);
    bool settle_until(std::chrono::milliseconds limit, bool unless_waiting);

    std::shared_ptr<state> state_;
    std::list<entry> entries_;  // in the order asked; each until its finish has run
    // Each photo named by `entries_` and not landed yet, with the number of them naming it: the
    // status line asks for the count on every write asked and ended, and a sort of every name
    // pending made each key on a thousand photos cost more the further the writer lagged.
    std::unordered_map<std::string, std::size_t> named_;
    std::uint64_t next_id_ = 1;
    bool draining_ = false;
    bool was_waiting_ = false;
};

// Writer thread, inside a write's `write`: `show` runs on the interface thread before the write's
// finish, for a write whose files land in parts (a batch rename's free photos while a held one is
// waited for), so that the window shows what has landed meanwhile. Never run once the queue is
// gone. Outside a writer thread (a write made at once, on the thread that asked) it runs now.
void show_write_progress(std::function<void()> show);

// Through `writes` when there is one; otherwise prepared, written and finished at once, on this
// thread (a view used without the window's queue).
void post_write(write_queue* writes, std::vector<std::string> paths, std::function<write_job()> prepare);
inline void post_write(write_queue* writes, std::function<write_job()> prepare) {
    post_write(writes, {}, std::move(prepare));
}

}  // namespace kiv
