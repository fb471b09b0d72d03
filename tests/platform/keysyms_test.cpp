/*
 * Checks, one table row at a time, the virtual-key number that a keysym and the same key's keysym
 * without Shift give together.
 */
#include "platform/keysyms.h"

#include <gtest/gtest.h>

namespace {

TEST(Keysyms, NamedKeysLettersAndDigits) {
    struct row {
        const char* what;
        // The two differ where a modifier changes the key: '!' over '1' must give '1', taken from
        // the unshifted one, while keypad End, 0xff9c over 0xffb1, must give 35, taken from the
        // keysym itself.
        unsigned keysym, unshifted;
        int vk;
    };
    const row rows[] = {
        {"F1", 0xffbe, 0xffbe, 112},       {"F10", 0xffc7, 0xffc7, 121},
        {"F19", 0xffd0, 0xffd0, 130},      {"Shift+Tab", 0xfe20, 0xff09, 9},
        {"KP_Enter", 0xff8d, 0xff8d, 13},  {"Escape", 0xff1b, 0xff1b, 27},
        {"Page Up", 0xff55, 0xff55, 33},   {"keypad End", 0xff9c, 0xffb1, 35},
        {"Delete", 0xffff, 0xffff, 46},    {"Insert", 0xff63, 0xff63, 45},
        {"keypad minus", 0xffad, 0xffad, 109}, {"keypad 5", 0xffb5, 0xffb5, 101},
        {"a", 'a', 'a', 'A'},              {"Shift+a", 'A', 'a', 'A'},
        {"Shift+1", '!', '1', '1'},        {"minus", '-', '-', 189},
        {"plus on the equals key", '+', '=', 187}, {"period", '.', '.', 190},
        {"bracket has no number", ']', ']', 0}, {"e acute has none", 0xe9, 0xe9, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(kiv::virtual_key_of(r.keysym, r.unshifted), r.vk);
    }
}

}  // namespace
