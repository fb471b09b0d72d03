// A photo's file renamed in its folder, its companions (".THM", ".xmp", ".jpg", ".psd", in any
// letter case) going along, in two halves: the files, moved on whatever thread the caller gives
// them (a batch's on the window's writer thread), and then, on the interface thread, the search
// index and the entries that show the moved files. `rename_photo_file` (catalog/stack.h) runs
// both at once.
//
// The files move in their turn, as a write of the photo does (framework/replace_file.h): the
// photo, every name its companions and sidecar may have, and every name they would go to are
// noted in the swap record first. A swap of one of them that another process is running ends
// before anything moves, so that its rename does not bring the photo back under its old name
// beside the renamed one; a swap of them that starts while the files move waits for the move,
// then finds its file gone and is refused. A turn that does not come within the wait limit
// refuses the rename, every file left as it was.
//
// Before the first file moves, the record also notes each move to come (framework/swap_record.h):
// a process ended between the photo's move and its sidecar's leaves a record whose sweep, at the
// latest at the next start, brings the files back under one name instead of leaving them parted.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class stack_item_desc;

// What a rename moved; paths normalised.
struct photo_move {
    std::string from, to;  // the photo's file
    std::vector<std::pair<std::string, std::string>> companions;  // each moved, from and to
};

enum class turn_wait {
    up_to_limit,  // for another's swap of the files, up to the swap wait limit
    none,         // a swap under way refuses the rename at once (the interface thread)
};

// Gives the photo's file at `path` the plain file name `new_name` in its folder (the photo's
// extension added when the name lacks it), then moves each companion found to the same name with
// its own extension, unless one stands there. Files only: any thread. False, with the reason in
// `why` and nothing moved, when the name can't be used or is taken, the photo's file can't be
// moved, or the turn did not come.
bool move_photo_files(const std::string& path, const std::string& new_name, turn_wait wait, photo_move& moved,
                      std::string& why);

// One look, waiting for no other process's swap, at which of the photos a swap of their files
// (their companions' and sidecars' under every name included) is under way: `refusals[i]`
// receives the reason while photo i is being written (empty: free), so that a batch moves the
// free photos at once. False, with the reason in `why`, when no look can be taken at all (the
// record folder can't be used).
bool look_for_photo_writes(const std::vector<std::string>& photos, std::vector<std::string>& refusals,
                           std::string& why);

// Waits until no swap of the photo's files is under way, or `deadline` has passed: empty then, or
// the reason the photo is refused.
std::string wait_for_photo_files(const std::string& photo, std::chrono::steady_clock::time_point deadline);

// Calls `act(i, refusal)` once for each photo: at once, with an empty refusal, for those no other
// process is writing, then for each held one in turn as soon as it is free, or, when `deadline`
// has passed first, with the reason it is refused. Files only: any thread.
void for_each_photo_when_free(const std::vector<std::string>& photos, std::chrono::steady_clock::time_point deadline,
                              const std::function<void(std::size_t, const std::string&)>& act);

// Interface thread: the entries that `entry_of` finds for the moved files (the photo's and the
// companions' own, shown as photos; null where none) take their new names, and the search index
// is asked to follow (catalog/index_updates.h), which it does on its own thread.
void follow_photo_move(const photo_move& moved, const std::function<stack_item_desc*(const std::string&)>& entry_of);

}  // namespace kiv
