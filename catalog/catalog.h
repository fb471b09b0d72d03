// The open catalog: the user's stacks in panel order with the built-in reject stack last, the
// stack the views show, and the mark the quit check reads.
//
// Invariants: `stacks` holds every stack once, the reject stack always and always last;
// `current_stack` is null or one of `stacks`. Stacks other than the reject stack are owned
// through `stacks` and deleted by `remove_stack` and `clear_stacks` (or with the catalog); the
// reject stack is a member and is never destroyed or replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/stack.h"
#include "framework/event.h"
#include "framework/volume_browser.h"

namespace kiv {

// The ".cat" file that album loading reads; set by opening and saving a catalog.
extern std::string current_catalog_path;

// The file-system browser that folder stacks are listed with (the application's); none until
// set, and then folder stacks stay empty.
void set_folder_browser(volume_browser* browser);
volume_browser* folder_browser();

class catalog {
public:
    catalog();
    ~catalog();
    catalog(const catalog&) = delete;
    catalog& operator=(const catalog&) = delete;

    // A new stack of this catalog, not yet in the list; the caller owns it until `add_stack`.
    stack_desc* new_stack(const std::string& stack_name);
    // Takes ownership; the stack goes first, the reject stack stays last.
    void add_stack(stack_desc* stack);
    // Takes the stack out (when it is in the list) and destroys it with its entries.
    void remove_stack(stack_desc* stack);
    void clear_stacks();
    void set_current_stack(stack_desc* stack);
    stack_desc* find_stack(const std::string& identity) const;
    stack_desc* find_search_stack() const;
    bool contains_stack(const stack_desc* stack) const;
    void collect_paths(string_list& out) const;
    // Makes (kind 255: reuses the reject stack), fills and adds a stack.
    stack_desc* create_stack(std::uint8_t stack_kind, const std::string& stack_name,
                             const std::string& source, bool stack_recursive,
                             const std::string& cover_path);

    std::vector<stack_desc*> stacks;
    bool modified = false;

    event current_stack_changing;
    event current_stack_changed;
    event photos_dropped;
    event rejects_moved;
    event selection_removed;
    event stack_added;
    event stack_removed;

    stack_desc reject_stack;
    stack_desc* current_stack = nullptr;
    std::string file_path;
};

}  // namespace kiv
