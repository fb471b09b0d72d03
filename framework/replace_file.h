// Replacing a user's file in place without ever losing it (photos, sidecars, preferences,
// rules files).
//
// The new content is written whole to a temporary beside the target, created exclusively and
// never through a link, flushed to the disk and given the target's owner and permissions. Only
// then does one rename(2) put it over the target's name, so at every instant that name holds
// either the complete old file or the complete new one, whenever the process is killed or the
// machine stops. The folder is flushed after the rename so the new name survives a power cut.
//
// A caller may ask for a backup while the swap works (photos have one): it is a hard link to the
// old file made before the rename and removed after it, so it never takes the target's name
// away. Where no link can be made (a file system without links, something under its name) the
// swap goes on without one.
//
//   no swap record can be made                          -> refused before anything is made
//   create / write / flush / owner / mode / close fails -> the temporary is removed; the target
//                                                          was never touched
//   backup link fails                                   -> no backup; the swap goes on
//   target no longer the file its caller read           -> temporary removed; the target stays
//                                                          as the other process left it
//   rename over the target fails                        -> temporary and backup removed; the
//                                                          target is as it was
//   folder flush or backup removal fails                -> the new file stands; a note says so
//
// What a swap makes beside its target has a name no other swap and no person gives a file:
// "<target>.<record><suffix>", after the swap's record (unique in its folder). So two processes
// swapping one target (a sidecar, the preferences) never take each other's temporary, and a swap
// never removes a file it did not make: whatever stands under "<target>.new" or "<target>.bak"
// stays. A target reached through a symbolic link is replaced where it lies and the link stays a
// link.
//
// Every swap notes its targets in the swap record (framework/swap_record.h) before it makes
// anything beside them and clears the note when it has ended, so that a later sweep finds, by the
// record's name, exactly what a stopped swap made; a swap that cannot make its record (another
// process holds the record folder's lock past the wait limit, among others) is refused with the
// reason, as what it left would be found by nobody. A target that a running swap (of
// this or another process) has noted waits its turn (`take_turn`), up to the wait limit
// (kiv::swap_wait_limit), and is refused when that has passed. A swap whose leftovers the sweep
// removes by itself (all but photos, `replace_options::leftovers_may_be_copies`) first clears
// what ended swaps left, so that every write sweeps, not only a photo's.
//
// A caller that built the new content from what it read of the target names the target as it
// was then (`replacement::read_as`): right before the rename, with the record held so that no
// other recorded swap of the target runs, the target must still be that file (device, inode,
// size, modification and change times; a target that was missing must still be missing), or the
// swap is refused (`replacement::changed`), as its rename would undo what another process or
// program wrote in between. The caller reads the target again and applies its change to that; it
// may take its turn first (`take_turn`) and hand the record to the swap (`replace_options::turn`),
// so that no other swap of ours comes between its second read and its rename.
//
// Every step goes through `file_steps`, so tests can make any one of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "framework/file_identity.h"

namespace kiv {

class swap_record;

class file_steps {
public:
    virtual ~file_steps() = default;
    // Each returns what the system call does (-1 with errno on failure).
    virtual int create_exclusive(const std::string& path, mode_t mode);
    virtual ssize_t write(int fd, const void* data, std::size_t length);
    virtual int flush(int fd);
    virtual int set_mode(int fd, mode_t mode);
    virtual int close(int fd);
    virtual int link(const std::string& existing, const std::string& new_name);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int remove(const std::string& path);
    virtual int flush_folder(const std::string& folder);
    // As a swap begins, before it notes its targets or makes anything: its content was made from
    // what its caller read earlier. Nothing by default; tests stand a swap still there.
    virtual void begin_swap() {}
    // As a swap starts to wait for another's swap of one of its targets. Nothing by default.
    virtual void wait_begins() {}
    // As files are moved in a turn taken with `take_turn` (a photo renamed with its companions),
    // before the first move. Nothing by default; tests stand the move still there.
    virtual void begin_moves() {}
    // As each file of such a move has taken its new name. Nothing by default; tests end the
    // process there.
    virtual void file_moved() {}
};

// The steps in force; tests install their own and restore the system's with null.
file_steps& current_file_steps();
void set_file_steps(file_steps* steps);

struct replace_options {
    std::string temporary_suffix = ".new";  // the end of the temporary's name
    std::string backup_suffix;              // the end of the backup's name; empty: no backup
    bool target_must_exist = false;  // a photo is replaced, never created
    // What the swap leaves if it is stopped may be the one good copy of a target damaged since (a
    // photo): a sweep hands the target to its caller's `clear` to decide. Otherwise it holds
    // only a change never reported done, or the old content under a second name, and a sweep
    // removes it whatever the target holds.
    bool leftovers_may_be_copies = false;
    // A record the caller opened over the targets with `take_turn`, which the swap uses in place
    // of one of its own and closes when it has ended; null, or not open: the swap takes its own
    // turn.
    swap_record* turn = nullptr;
};

// Opens `record` over `paths` (each under the one name a swap notes it by) for a swap of them to
// come, in turn behind every running swap of one of them, each waited for up to the wait limit.
// `held` receives the paths still being written by another process when the limit passed; they
// are not in the record. False when no record can be made, as `swap_record::open`; `why`, when
// given, then receives the reason in the words a swap's refusal gives it. With `wait` false
// (on a thread that must not wait for another process) the paths a running swap holds go to
// `held` at once.
bool take_turn(swap_record& record, const std::vector<std::string>& paths, std::vector<std::string>& held,
               std::string* why = nullptr, bool wait = true);

// True when the new content stands under the target's name; `note` then says what was left
// undone (the folder flush, a backup that could not go), or is empty. False with the reason in
// `note` when the target is as it was.
bool replace_file_atomically(const std::string& path, const void* data, std::size_t length,
                             std::string& note, const replace_options& options = {});

// The same, with the content written by `write` into the new file, by its name (an encoder that
// opens its file itself), before the swap flushes it; false from `write` leaves the target as it
// was and nothing beside it.
using content_writer = std::function<bool(const std::string& new_file)>;
bool replace_file_atomically(const std::string& path, const content_writer& write, std::string& note,
                             const replace_options& options = {});

// Many files at once, each with the guarantee above, sharing the waits for the disk: all new
// files are written, then flushed side by side on helper threads (so `file_steps::flush` must
// bear concurrent calls), and only then renamed
// one by one over their targets; each folder is flushed once at the end. A crash anywhere leaves
// every target old or new, whole. The content stays the caller's until the call returns.
struct replacement {
    std::string path;
    const void* data = nullptr;
    std::size_t length = 0;
    const content_writer* write = nullptr;  // in place of `data`, when set
    // The target as the caller read it, when the content was made from it; null: not checked.
    const file_identity* read_as = nullptr;
    bool replaced = false;  // out: as replace_file_atomically returns
    std::string note;       // out: as its `note`
    bool changed = false;   // out: not replaced, as the target is no longer the file read
};
void replace_files_atomically(std::vector<replacement>& files, const replace_options& options = {});

}  // namespace kiv
