// Shortcut token strings, the accelerator entries they register, and the accelerator lookup.
//
// A shortcut is written as angle-bracket tokens with nothing between them ("<ctrl><shift><f>",
// "<option><delete>", "<F8>"). Parsing one gives the text shown after the tab of a menu item and
// one accelerator entry: flags (virtual key 1, shift 4, control 8, alt 16), a key and the command.
//
// Keys live in two spaces. Named keys, letters and digits use the Windows virtual-key numbers
// the command table was written for (letters upper-cased, digits 48-57, F1 = 112, Delete = 46 ...);
// a pressed key is translated into the same space from the layout's unshifted key. Any other
// one-character token ("<->", "<+>", "<[>", "<]>") matches by the character typed: its code is
// also a virtual-key number that stands for another key ('-' is Insert, '.' is Delete, '(' is
// Down), so comparing numbers alone would fire those shortcuts from the wrong keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

enum accelerator_flag : uint8_t {
    accel_virtual_key = 1,
    accel_shift = 4,
    accel_control = 8,
    accel_alt = 16,
};

struct accelerator_entry {
    uint8_t flags = 0;
    uint16_t key = 0;
    uint16_t command = 0;
    // The key is a typed character, not a virtual-key number (see the note above).
    bool by_character = false;

    bool operator==(const accelerator_entry&) const = default;
};

// Every entry registered while menu items were built, in order; entries are only appended.
std::vector<accelerator_entry>& accelerator_list();
void append_accelerator(const accelerator_entry& entry);

struct parsed_shortcut {
    std::string suffix;  // "" for an empty string, else a tab and the token texts joined by "+"
    accelerator_entry entry;
    bool has_entry = false;  // false only for the empty string
};

// Pure parse: nothing is registered.
parsed_shortcut read_shortcut(const std::string& tokens, int command_id);
// Parses and appends the accelerator entry (when the string is not empty); returns the suffix.
std::string parse_shortcut(const std::string& tokens, int command_id);

// One key press in the accelerator key space.
struct key_press {
    uint16_t key = 0;        // virtual-key number of a named key, letter or digit; 0 when none
    uint32_t character = 0;  // the character the press types (Unicode), 0 when none
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

// What decides whether accelerators may fire for a press in a window.
struct accelerator_gate {
    bool modal_open = false;    // a modal layer is current in the window
    bool popover_open = false;  // a popover is open in the window
    bool editing = false;       // a text field is being edited
};

// True when a press made while a text field is edited belongs to the field: every press
// without Ctrl or Alt, and the field's own Ctrl keys (select all, copy, paste, cut, undo, redo,
// delete a word, move by words, go to the start or end).
bool key_belongs_to_edit(const key_press& press);

// The table built once from the list after the interface build. Later appended entries (menus
// rebuilt afterwards) are not in it, as with the native table.
class accelerator_table {
public:
    accelerator_table() = default;
    explicit accelerator_table(std::vector<accelerator_entry> entries)
        : entries_(std::move(entries)) {}

    // Command of the first entry that matches, or 0. Nothing matches while the gate is shut:
    // a modal layer or popover open, or an edit that owns the key.
    int lookup(const key_press& press, const accelerator_gate& gate = {}) const;
    static bool matches(const accelerator_entry& entry, const key_press& press);

    const std::vector<accelerator_entry>& entries() const { return entries_; }

private:
    std::vector<accelerator_entry> entries_;
};

}  // namespace kiv
