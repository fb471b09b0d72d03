/*
 * Checks how shortcut text such as "<ctrl><z>" becomes a menu suffix and an accelerator entry, and
 * how key presses are then matched to commands. `read_shortcut` yields both results for one text,
 * while `parse_shortcut` returns the suffix and appends the entry to a shared list. The lookup
 * tests build their own tables from `read_shortcut` entries, so that list does not affect them. A
 * lookup gives 0 when nothing matches or when the gate holds the key back, which is why the
 * commands in the tables start at 1.
 */
#include "ui/shortcut.h"

#include <gtest/gtest.h>

namespace {

using kiv::accelerator_entry;
using kiv::key_press;

struct shortcut_case {
    const char* tokens;
    const char* suffix;
    // A sum: 1 is always set, shift adds 4, ctrl 8 and alt 16, so ctrl with shift gives 1 + 8 + 4
    // = 13.
    int flags;
    int key;
    // True when `key` is a character code, as for "-", "+" and "]"; otherwise it is a virtual key
    // code, as 70 for "f" in either case.
    bool by_character;
};

// Modifiers add up but the last key named wins: "<pageup><pagedown>" shows both names and keeps
// 34. `<cmd>` and `<command>` count as ctrl, `<option>` as alt. Names are case sensitive, so
// "<f8>" is unknown, and an entry is produced even when its key is 0.
TEST(Shortcut, TokensGiveTheSuffixAndOneEntry) {
    const shortcut_case cases[] = {
        {"<ctrl><shift><tab>", "\tCtrl+Shift+TAB", 13, 9, false},
        {"<cmd><shift><f>", "\tCtrl+Shift+f", 13, 70, false},
        {"<option><delete>", "\tAlt+DEL", 17, 46, false},
        {"<shift><1>", "\tShift+1", 5, 49, false},
        {"<F8>", "\tF8", 1, 119, false},
        {"<F19>", "\tF19", 1, 130, false},
        {"<ctrl><N>", "\tCtrl+N", 9, 78, false},
        {"<ctrl><n>", "\tCtrl+n", 9, 78, false},
        {"<ctrl><]>", "\tCtrl+]", 9, 93, true},
        {"<->", "\t-", 1, 45, true},
        {"<command><+>", "\tCtrl++", 9, 43, true},
        {"<pageup><pagedown>", "\tPAGE UP+PAGE DOWN", 1, 34, false},
        {"<spacebar>", "\tSPACEBAR", 1, 32, false},
        // Unknown tokens give no text but still a "+"; text after the last '>' is ignored.
        {"<ctrl><bogus><F20><x>tail", "\tCtrl+++x", 9, 88, false},
        {"<ctrl><alt>", "\tCtrl+Alt", 25, 0, false},
        {"<f8>", "\t", 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tokens);
        kiv::parsed_shortcut p = kiv::read_shortcut(c.tokens, 321);
        EXPECT_EQ(p.suffix, c.suffix);
        EXPECT_TRUE(p.has_entry);
        EXPECT_EQ(p.entry.flags, c.flags);
        EXPECT_EQ(p.entry.key, c.key);
        EXPECT_EQ(p.entry.command, 321);
        EXPECT_EQ(p.entry.by_character, c.by_character);
    }
}

TEST(Shortcut, ParseAppendsOneEntryUnlessEmpty) {
    // The list is shared by the whole process and may already hold entries, so the test compares
    // with the size found here.
    size_t before = kiv::accelerator_list().size();
    EXPECT_EQ(kiv::parse_shortcut("", 5), "");
    EXPECT_EQ(kiv::accelerator_list().size(), before);
    EXPECT_EQ(kiv::parse_shortcut("<ctrl><z>", 6), "\tCtrl+z");
    ASSERT_EQ(kiv::accelerator_list().size(), before + 1);
    EXPECT_EQ(kiv::accelerator_list().back(), (accelerator_entry{9, 90, 6, false}));
}

// Takes the entry without looking at `has_entry`, so the texts passed in must not be empty.
kiv::accelerator_table table_of(std::initializer_list<std::pair<const char*, int>> shortcuts) {
    std::vector<accelerator_entry> entries;
    for (auto& [tokens, command] : shortcuts) entries.push_back(kiv::read_shortcut(tokens, command).entry);
    return kiv::accelerator_table(entries);
}

// Key entries need the same key code and the same modifiers. Character entries compare the typed
// character and disregard shift, since "+" may need it, but ctrl still counts. This keeps apart
// codes that coincide: 45 is both Insert and "-", 93 both the Apps key and "]".
TEST(Accelerators, LookupMatchesKeysAndCharacters) {
    auto table = table_of({{"<ctrl><z>", 1}, {"<ctrl><shift><z>", 2}, {"<->", 3}, {"<+>", 4},
                           {"<delete>", 5}, {"<1>", 6}, {"<ctrl><alt>", 7}, {"<]>", 8}});
    struct {
        const char* what;
        // Key code, typed character (0 for none), then ctrl, alt and shift.
        key_press press;
        int command;
    } cases[] = {
        {"ctrl+z", {'Z', 'z', true, false, false}, 1},
        {"ctrl+shift+z", {'Z', 'Z', true, false, true}, 2},
        {"minus typed", {189, '-', false, false, false}, 3},
        {"keypad minus", {109, '-', false, false, false}, 3},
        {"Insert is not minus", {45, 0, false, false, false}, 0},
        {"plus typed with shift", {187, '+', false, false, true}, 4},
        {"Delete", {46, 0, false, false, false}, 5},
        {"keypad period is not Delete", {110, '.', false, false, false}, 0},
        {"digit", {'1', '1', false, false, false}, 6},
        {"shifted digit is not the digit", {'1', '!', false, false, true}, 0},
        {"ctrl alone", {17, 0, true, true, false}, 0},
        {"bracket", {221, ']', false, false, false}, 8},
        {"Apps key is not a bracket", {93, 0, false, false, false}, 0},
        {"ctrl+minus", {189, '-', true, false, false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table.lookup(c.press), c.command);
    }
}

// While text is being edited, plain keys and the editing combinations ctrl+a, ctrl+delete and
// ctrl+left give no command, but ctrl+e and alt+d still do. A modal window or a popover blocks
// even ctrl+e, which editing lets through.
TEST(Accelerators, GateKeepsKeysFromCommands) {
    auto table = table_of({{"<a>", 1}, {"<ctrl><a>", 2}, {"<ctrl><delete>", 3}, {"<ctrl><left>", 4},
                           {"<ctrl><e>", 5}, {"<alt><d>", 6}, {"<F5>", 7}});
    key_press plain_a{'A', 'a', false, false, false};
    key_press ctrl_a{'A', 'a', true, false, false};
    key_press ctrl_del{46, 0, true, false, false};
    key_press ctrl_left{37, 0, true, false, false};
    key_press ctrl_e{'E', 'e', true, false, false};
    key_press alt_d{'D', 'd', false, true, false};
    key_press f5{116, 0, false, false, false};
    // The default gate holds nothing back; the flags of the others are, in order, modal, popover
    // and editing.
    kiv::accelerator_gate open;
    kiv::accelerator_gate editing{false, false, true};
    kiv::accelerator_gate modal{true, false, false};
    kiv::accelerator_gate popover{false, true, false};
    struct {
        const char* what;
        key_press press;
        kiv::accelerator_gate gate;
        int command;
    } cases[] = {
        {"a", plain_a, open, 1},           {"a editing", plain_a, editing, 0},
        {"ctrl+a editing", ctrl_a, editing, 0}, {"ctrl+a", ctrl_a, open, 2},
        {"ctrl+del editing", ctrl_del, editing, 0}, {"ctrl+left editing", ctrl_left, editing, 0},
        {"ctrl+e editing", ctrl_e, editing, 5}, {"alt+d editing", alt_d, editing, 6},
        {"F5 editing", f5, editing, 0},    {"ctrl+e modal", ctrl_e, modal, 0},
        {"ctrl+e popover", ctrl_e, popover, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table.lookup(c.press, c.gate), c.command);
    }
}

}  // namespace
