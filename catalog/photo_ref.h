// A photo as a queued write holds it: by its entry, not by its name.
//
// A write asked for now may take its turn after a rename, a Move To or a reject has changed the
// photo's name, folder or stack: the entry itself follows each of them (they change it in place
// or hand it over), so the write finds the photo where it is by then. Every reference to one
// photo shares one identity, whose `key` orders the writes of the window's queue
// (framework/write_queue.h): a rename asked before a rating of the same photo keeps its place in
// front of it, whatever names either of them sees. An entry deleted while referenced (the photo
// taken out of its stack) leaves the identity without one; a new entry made for the same file (an
// undone reject) takes it up again when a write looks for the photo by its last known name.
//
// Interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/open_option.h"

namespace kiv {

class stack_desc;
class stack_item_desc;

class photo_ref {
public:
    photo_ref() = default;
    explicit photo_ref(stack_item_desc& entry);
    // The photos at `files` where no entry may stand for them now (taken out of their stack, or
    // their files moved elsewhere): for each, the identity a reference holds for that file
    // already, or a new one keyed by its path. An entry found for the file later (`entry` with a
    // stack) takes it up.
    static std::vector<photo_ref> of_files(const open_option_list& files);

    // The entry that stands for the photo now; null once it was removed. With `stack`, a removed
    // photo is looked for there by its last known file, and the entry found takes its place.
    stack_item_desc* entry(stack_desc* stack = nullptr) const;
    // What the queue orders the photo's writes by: the same text for every reference to it.
    const std::string& key() const;
    // The photo's file as last known: its entry's now, while there is one.
    open_option file() const;
    // Its name as last known.
    std::string name() const;
    explicit operator bool() const { return static_cast<bool>(id_); }

    struct identity;

private:
    std::shared_ptr<identity> id_;
};

// The photos of `chosen` that `stack` holds, each held by its entry.
std::vector<photo_ref> refs_of(stack_desc& stack, const open_option_list& chosen);
// The keys the write queue orders their writes by.
std::vector<std::string> keys_of(const std::vector<photo_ref>& photos);
// Their files now, wherever renames and moves took them: those still there.
open_option_list files_of(const std::vector<photo_ref>& photos, stack_desc* stack = nullptr);

// The entry is being deleted: every reference to it loses it (stack.cpp calls this).
void photo_entry_gone(stack_item_desc* entry);

}  // namespace kiv
