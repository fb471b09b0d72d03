/*
 * Turns shortcut strings into menu text and accelerator entries, then finds the command that a key
 * press fires. read_shortcut only parses, while parse_shortcut also appends the entry to one
 * shared list. An accelerator_table holds its own set of entries, and its lookup checks the gate
 * and key_belongs_to_edit before it tries them in order.
 */
#include "ui/shortcut.h"

#include <cctype>

#include "framework/text.h"

namespace kiv {

namespace {

// A modifier row has a flag and key 0; a key row has a key number and flag 0. read_shortcut relies
// on that to tell them apart.
struct named_token {
    const char* token;
    const char* text;
    uint8_t flag;
    uint16_t key;
};

// Modifiers give a flag, named keys a virtual-key number.
constexpr named_token named_tokens[] = {
    {"<ctrl>", "Ctrl", accel_control, 0},
    {"<command>", "Ctrl", accel_control, 0},
    {"<cmd>", "Ctrl", accel_control, 0},
    {"<alt>", "Alt", accel_alt, 0},
    {"<option>", "Alt", accel_alt, 0},
    {"<shift>", "Shift", accel_shift, 0},
    {"<delete>", "DEL", 0, 46},
    {"<del>", "DEL", 0, 46},
    {"<forward_delete>", "DEL", 0, 46},
    {"<forward_del>", "DEL", 0, 46},
    {"<esc>", "ESC", 0, 27},
    {"<left>", "LEFT", 0, 37},
    {"<right>", "RIGHT", 0, 39},
    {"<up>", "UP", 0, 38},
    {"<down>", "DOWN", 0, 40},
    {"<home>", "HOME", 0, 36},
    {"<pageup>", "PAGE UP", 0, 33},
    {"<pagedown>", "PAGE DOWN", 0, 34},
    {"<end>", "END", 0, 35},
    {"<return>", "ENTER", 0, 13},
    {"<enter>", "ENTER", 0, 13},
    {"<tab>", "TAB", 0, 9},
    {"<space>", "SPACEBAR", 0, 32},
    {"<spacebar>", "SPACEBAR", 0, 32},
};

// "<F1>" ... "<F19>": 112 ... 130; 0 for anything else.
uint16_t function_key(const std::string& token) {
    // The size test comes first so that the indexing is valid: "<F1>" has 4 characters and "<F19>"
    // has 5.
    if (token.size() < 4 || token.size() > 5 || token[1] != 'F' || token.back() != '>') return 0;
    int n = 0;
    for (size_t i = 2; i + 1 < token.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(token[i]))) return 0;
        n = n * 10 + (token[i] - '0');
    }
    // A leading zero is refused, so "<F01>" is no function key. "<F8>" gives 111 + 8 = 119.
    if (token[2] == '0' || n < 1 || n > 19) return 0;
    return static_cast<uint16_t>(111 + n);
}

std::vector<accelerator_entry>& list_storage() {
    // A local static is built on first use, so entries can be appended even during static
    // initialisation.
    static std::vector<accelerator_entry> list;
    return list;
}

}  // namespace

std::vector<accelerator_entry>& accelerator_list() { return list_storage(); }

void append_accelerator(const accelerator_entry& entry) { list_storage().push_back(entry); }

// "<ctrl><shift><f>" gives the flags 1 + 8 + 4 = 13, key 70 and the text "Ctrl+Shift+f" after the
// tab. Modifiers add up, but when several keys are named the last one wins.
parsed_shortcut read_shortcut(const std::string& tokens, int command_id) {
    parsed_shortcut result;
    if (tokens.empty()) return result;
    result.has_entry = true;
    result.suffix.push_back('\t');
    uint8_t flags = accel_virtual_key;
    uint16_t key = 0;
    bool by_character = false;
    string_list parts = split_tokens(tokens);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& token = parts[i];
        bool known = false;
        for (const named_token& n : named_tokens) {
            if (token != n.token) continue;
            result.suffix += n.text;
            flags |= n.flag;
            if (n.key) {
                key = n.key;
                by_character = false;
            }
            known = true;
            break;
        }
        if (!known) {
            if (uint16_t f = function_key(token)) {
                result.suffix += token.substr(1, token.size() - 2);
                key = f;
                by_character = false;
            } else if (token.size() == 3 && token[0] == '<' && token[2] == '>') {
                unsigned char c = static_cast<unsigned char>(token[1]);
                result.suffix += static_cast<char>(c);
                // Letters are stored in upper case to match virtual-key numbers, while the menu
                // text keeps the case as written.
                key = static_cast<uint16_t>(std::islower(c) ? std::toupper(c) : c);
                by_character = !std::isalnum(c);
            }
        }
        if (i + 1 < parts.size()) result.suffix += "+";
    }
    result.entry.flags = flags;
    result.entry.key = key;
    result.entry.command = static_cast<uint16_t>(command_id);
    result.entry.by_character = by_character;
    return result;
}

std::string parse_shortcut(const std::string& tokens, int command_id) {
    parsed_shortcut p = read_shortcut(tokens, command_id);
    // A string of modifiers alone is registered too, with key 0, which matches then refuses.
    if (p.has_entry) append_accelerator(p.entry);
    return p.suffix;
}

// Shift is not looked at, so Ctrl+Shift+Z also belongs to the field. Ctrl+F does not, so its
// shortcut still fires during editing.
bool key_belongs_to_edit(const key_press& press) {
    if (!press.ctrl && !press.alt) return true;
    if (press.ctrl && !press.alt) {
        switch (press.key) {
            case 'A': case 'C': case 'V': case 'X': case 'Z': case 'Y':
            case 46:  // Delete: delete the next word
            case 8:   // Backspace: delete the previous word
            case 37: case 38: case 39: case 40:  // move by words or paragraphs
            case 35: case 36:  // end, start of the text
            case 45:  // Insert: copy
                return true;
            default:
                return false;
        }
    }
    return false;
}

bool accelerator_table::matches(const accelerator_entry& e, const key_press& press) {
    if (e.key == 0) return false;  // a string of modifiers alone never fires
    bool ctrl = e.flags & accel_control;
    bool alt = e.flags & accel_alt;
    bool shift = e.flags & accel_shift;
    if (ctrl != press.ctrl || alt != press.alt) return false;
    if (e.by_character) {
        // The Shift that typed the character is part of it ('+' is Shift+'=' on many layouts),
        // so Shift is required only when the shortcut names it.
        return press.character == e.key && (!shift || press.shift);
    }
    // Shift must agree exactly here, so Ctrl+Shift+F does not fire a shortcut for Ctrl+F.
    return press.key == e.key && shift == press.shift;
}

int accelerator_table::lookup(const key_press& press, const accelerator_gate& gate) const {
    if (gate.modal_open || gate.popover_open) return 0;
    if (gate.editing && key_belongs_to_edit(press)) return 0;
    // When two entries share the same keys, the one registered earlier wins. Zero means no match,
    // so a command numbered 0 cannot be told from none.
    for (const accelerator_entry& e : entries_)
        if (matches(e, press)) return e.command;
    return 0;
}

}  // namespace kiv
