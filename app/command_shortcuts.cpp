/*
 * Turns the shortcut texts of command rows into accelerators and settles which row keeps a key. To
 * get an accelerator, a row's text first goes through menu_shortcut_tokens and is then parsed, so
 * the clash check compares keys with the added Shift included. Settling has to run after the
 * overlay is written into the shared command table, because it compares that table with the
 * built-in texts and clears the losers in place.
 */
#include "app/command_shortcuts.h"

#include <cstdio>
#include <vector>

#include "app/command_table.h"
#include "framework/text.h"

namespace kiv {

namespace {

bool is_modifier(const parsed_shortcut& p) { return p.entry.key == 0; }

bool same_keys(const accelerator_entry& a, const accelerator_entry& b) {
    return a.flags == b.flags && a.key == b.key && a.by_character == b.by_character;
}

}  // namespace

std::string menu_shortcut_tokens(const std::string& tokens) {
    const string_list parts = split_tokens(tokens);
    if (parts.empty()) return tokens;
    const std::string& key = parts.back();
    // A one-character key makes a three-character token, so "<F6>" and "<home>" pass through
    // unchanged, and "<g>" fails the letter test. "<G>" goes on and comes out as "<shift><G>".
    if (key.size() != 3 || key[1] < 'A' || key[1] > 'Z') return tokens;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const uint8_t flags = read_shortcut(parts[i], 0).entry.flags;
        if (flags & (accel_control | accel_alt | accel_shift)) return tokens;
    }
    std::string shifted;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) shifted += parts[i];
    return shifted + "<shift>" + key;
}

bool shortcut_is_understood(const std::string& tokens, std::string& why) {
    if (tokens.empty()) return true;
    const string_list parts = split_tokens(tokens);
    std::string joined;
    uint8_t seen_flags = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& token = parts[i];
        joined += token;
        if (token.empty() || token[0] != '<') {
            why = "text before the token \"" + token + "\"";
            return false;
        }
        const parsed_shortcut p = read_shortcut(token, 0);
        if (p.suffix == "\t") {
            why = "unknown token \"" + token + "\"";
            return false;
        }
        const bool last = i + 1 == parts.size();
        if (is_modifier(p)) {
            if (last) {
                why = "no key after the modifiers";
                return false;
            }
            // Without the mask, a virtual-key bit shared by two different modifiers would look
            // like a repeated modifier.
            const uint8_t flag = p.entry.flags & ~accel_virtual_key;
            if (seen_flags & flag) {
                why = "the modifier \"" + token + "\" twice";
                return false;
            }
            seen_flags |= flag;
        } else if (!last) {
            why = "the key \"" + token + "\" is not the last token";
            return false;
        }
    }
    // Catches characters that split_tokens left out of its parts, including a text that yields no
    // token at all.
    if (joined != tokens) {
        why = "text after the last token";
        return false;
    }
    return true;
}

bool menu_accelerator(int command_id, accelerator_entry& entry) {
    const command_record* row = find_command(command_id);
    if (!row || row->shortcut.empty()) return false;
    entry = read_shortcut(menu_shortcut_tokens(row->shortcut), command_id).entry;
    return true;
}

int settle_command_shortcuts() {
    std::vector<std::pair<int, accelerator_entry>> claimed;
    std::vector<int> overlaid;
    for (int id : menu_bar_command_ids()) {
        const command_record& row = command_table()[static_cast<std::size_t>(id)];
        // A row emptied by the overlay claims nothing, so its old key is free for another row.
        if (row.shortcut.empty()) continue;
        if (row.shortcut != built_in_shortcut(id)) {
            overlaid.push_back(id);
            continue;
        }
        accelerator_entry e;
        if (menu_accelerator(id, e)) claimed.emplace_back(id, e);
    }
    int dropped = 0;
    // By now the rows that kept their built-in text hold their keys, so an overlaid row can only
    // take a free one. If 153 is given "<G>" while 152 keeps it, 153 loses; if the overlay swaps
    // the two texts, both are accepted.
    for (int id : overlaid) {
        command_record& row = command_table()[static_cast<std::size_t>(id)];
        std::string why;
        if (shortcut_is_understood(row.shortcut, why)) {
            accelerator_entry e;
            menu_accelerator(id, e);
            const command_record* holder = nullptr;
            for (const auto& c : claimed)
                if (same_keys(c.second, e)) holder = find_command(c.first);
            if (!holder) {
                claimed.emplace_back(id, e);
                continue;
            }
            why = "its key belongs to " + holder->command_name;
        }
        std::printf("WARNING: shortcut '%s' of %s ignored: %s.\n", row.shortcut.c_str(),
                    row.command_name.c_str(), why.c_str());
        std::fflush(stdout);
        // The row is left with no shortcut; its built-in one does not come back.
        row.shortcut.clear();
        ++dropped;
    }
    return dropped;
}

}  // namespace kiv
