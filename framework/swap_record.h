// The record of the swaps in progress (framework/replace_file.h), so that what a swap ended in
// the middle leaves beside its targets ("<target>.new", "<target>.bak") can be told from a user's
// own files of those names, and cleared once the process that made it is gone.
//
// A swap notes its targets in a file of its own in the record folder before it makes anything
// beside them, names what it makes there after that file ("<target>.<record><suffix>"), holds an
// exclusive lock (flock) on that file while it runs, and removes the file when it has ended. The kernel drops the lock when the process ends, however it ends, so a
// record that no one holds is the note of a swap that never finished, and its targets are the
// only places where leftovers of ours can lie. The process id and number in a record's name only
// keep names apart; whether its writer lives is the lock, which a reused process id cannot fake.
//
// The folder's "lock" file orders the work: swaps note themselves under it one at a time (the
// note is short); a sweep looks at the records under it, or does nothing while it is taken. So a
// sweep never sees a record half made, and never clears a target that a swap has just noted. A
// record is made under a hidden name and renamed when whole; a hidden one that a sweep finds was
// left by a process ended while it made it, before its swap had begun. As the lock is held only
// that long, a swap waits for it up to the wait limit and is refused past it: its holder is a
// process stopped in the middle, and a swap waiting on would stop with it.
//
// A sweep's clearing reads whole photos, so it is done after the folder's lock is let go: under
// it the sweep takes each ended record's own lock and keeps it until the record is dealt with.
// Held so, an ended record is to every other swap and sweep what a running swap's is. A later
// swap that notes one of its targets finds that target held and waits its turn behind the sweep
// (below): it makes nothing beside the target and renames nothing over it until the sweep has
// removed the record and let it go, so the sweep judges the target as it stands and moves or
// removes only what carries the ended record's name, and the swap, noting again, finds the
// target free and loses nothing. A swap of other targets notes itself and goes on meanwhile.
// Another sweep leaves the held records alone, as a running swap's.
//
// One target is swapped by one swap at a time: a second swap of a target that a running swap has
// noted would take away its new file, so it waits its turn (framework/replace_file.h): it drops its
// own note, waits for the running swap's lock and notes again. As swaps note themselves one at a
// time, of two swaps of one target only the later sees the other: a swap that goes on never waits,
// and one that waits holds nothing another waits for.
//
// Every swap is recorded: one that cannot make its record is refused, as what it would leave
// if stopped is found by no sweep. A record says what a sweep does with what its swap left.
// Where that may be the one good copy of a target damaged since (a photo), the sweep hands the
// target to its caller's `clear`. Otherwise (preferences, rules, sidecars, exports) the new file
// holds only a change never reported done and a backup only the old content under a second
// name: the sweep removes them itself, whatever the target holds, by the suffixes the record
// notes. A record goes only once every target of it is dealt with.
//
// Work that moves files to other names (a photo renamed with its sidecar and other companions)
// makes nothing beside them, but a stop between two of its moves would leave the files parted
// for good: the photo under its new name, its sidecar under the old one, where neither the
// program nor a person looks for them together. So its record notes, before the first move, every
// file it will move with its old name, its new name and its identity (device and inode), and the
// sweep of an ended one brings them back together: every moved file back to its old name, or,
// where one cannot go back (another file has taken its old name since), every file on to its
// new name. The sweep moves only a file that is still the one noted, and never over another:
// whatever stands under a name it wants is someone's, and stays. Where neither way is free the
// files stay as they are, and so does the record.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

// The folder of the records: "TAMOR_swaps" in the program's data folder unless set; an empty
// path brings that back.
void set_swap_record_folder(const std::string& folder);
std::string swap_record_folder();

// How long a swap waits for another's swap of one of its targets before it gives the target up as
// being written by another process, and for the record folder's lock before it is refused: 30
// seconds, for a writer stopped in the middle, unless set; a limit of zero or less brings that
// back.
void set_swap_wait_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds swap_wait_limit();

// Told, on the thread whose write is about to wait for a lock another holds (the record folder's,
// another swap of one of its targets, the writer's own), once per wait: whoever handed that thread
// the write learns that its result will be late. Each thread has its own; null: nothing is told.
void set_swap_wait_notice(std::function<void()> notice);
// Tells this thread's notice, if it has one.
void swap_wait_begins();

// With true, every wait for another's swap or for the record folder's lock, running or to come,
// gives up at once as past its limit, until called with false: the quit ends the writes that
// wait rather than waiting for another process.
void end_swap_waits(bool end);

// A file that the work of a record moves to another name, as it was before the move.
struct noted_move {
    std::string from, to;
    dev_t device = 0;
    ino_t inode = 0;
    // When the file was made, in nanoseconds, where its file system tells (-1 elsewhere): a file
    // made after the move under a number of one removed is not taken for it.
    long long born = -1;
};
// The move of the file now at `from` (a link itself, not what it leads to) to `to`, with the
// file's identity. False when nothing is at `from`.
bool note_of_move(const std::string& from, const std::string& to, noted_move& move);

class swap_record {
public:
    // A record whose targets a sweep hands to its `clear`.
    swap_record() = default;
    // A record of a swap whose leftovers a sweep removes by itself: what it makes beside each
    // target is "<target>.<record><suffix>" for these suffixes.
    explicit swap_record(std::vector<std::string> disposable_suffixes)
        : disposable_(!disposable_suffixes.empty()), suffixes_(std::move(disposable_suffixes)) {}
    // A record of work that makes nothing beside its targets (a rename of a photo's files): it
    // keeps swaps of them from running meanwhile, and a sweep removes it once its process is
    // gone, after bringing together the files of the moves it notes (`note_moves`).
    struct makes_nothing {};
    explicit swap_record(makes_nothing) : disposable_(true) {}
    ~swap_record() { close(); }
    swap_record(const swap_record&) = delete;
    swap_record& operator=(const swap_record&) = delete;

    // Notes the targets (their real paths) and holds the note until `close`. `held` receives the
    // targets that a running swap has noted already: the caller must leave them alone. False,
    // with errno and `failure`, when no record can be made (the folder can't be made or written,
    // or another process holds its lock past the wait limit): the swap must not run.
    // `holders`, when given, receives the records of the swaps that hold them, for `wait_for_swap`.
    bool open(const std::vector<std::string>& targets, std::vector<std::string>& held,
              std::vector<std::string>* holders = nullptr);
    // For an open record of work that makes nothing: notes the moves the work is about to make,
    // before the first of them, each with its file as it is now. False, with errno, when the note
    // could not be written whole: the work must move nothing.
    bool note_moves(const std::vector<noted_move>& moves);
    // Why the last `open` made no record, in words a person reads; empty after one that did.
    const std::string& failure() const { return failure_; }
    // The swap has ended. With `left_behind` (something it made beside a target could not be
    // removed) the record stays for the next sweep, as a stopped swap's does.
    void close(bool left_behind = false);
    // The record's name while it is open, unique among all records ever made in its folder: the
    // swap puts it into the names of what it makes beside its targets, so a sweep finds exactly
    // those and never a file of the same suffix that someone else made.
    const std::string& name() const { return name_; }

private:
    bool disposable_ = false;
    std::vector<std::string> suffixes_;
    int fd_ = -1;
    std::string path_;
    std::string name_;
    std::string failure_;
};

// Of `targets` (real paths), those a running swap has noted now; one look, no wait.
std::vector<std::string> held_targets(const std::vector<std::string>& targets);

// Waits, noting nothing, until no running swap has noted one of `targets` (their real paths), or
// `deadline` has passed (or the waits were ended): false then. For a writer that would otherwise
// wait for such a swap holding what other writes need: it waits here first, holding nothing.
// Tells this thread's wait notice before it waits.
bool wait_for_targets(const std::vector<std::string>& targets, std::chrono::steady_clock::time_point deadline);

// Waits until the swap whose record is `record` has ended (its lock is let go, however its process
// ends), or `deadline` has passed: false then. The wait sleeps until the record is closed or
// removed, without looking again and again.
bool wait_for_swap(const std::string& record, std::chrono::steady_clock::time_point deadline);

// What a sweep's caller does with a target of an ended swap's record, given the record's name:
// it deals with the files whose names carry the record's beside the target, and says whether it
// did (false: something of them stays under the record's name, and so does the record).
using swap_clear = std::function<bool(const std::string& target, const std::string& record)>;

// Clears what every swap that ended unfinished left beside its targets, and removes its record
// once all of them are dealt with: a disposable record's leftovers are removed here, and the
// files of its moves brought under one set of names (see the top of this file), the targets
// of any other go to `clear` (without one, such records wait for a sweep that has one, and this
// process's sweeps without one read each of them once), which runs with the folder let go and
// the record held. A target that a running swap has noted waits for the next sweep: that swap
// replaces what lies there itself. While another sweep's look or a swap's noting holds the
// folder, nothing is done; the next call does it. A record that cannot be removed (a folder this
// process may not write), or whose targets `clear` could not all deal with, is swept once by
// this process, not again.
void clear_ended_swaps(const swap_clear& clear = {});

}  // namespace kiv
