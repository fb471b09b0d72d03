#include "platform/keysyms.h"

namespace kiv {

int virtual_key_of(std::uint32_t keysym, std::uint32_t unshifted) {
    // F1 ... F24 (keysyms 0xffbe ...) are VK 112 ... 135.
    if (keysym >= 0xffbe && keysym <= 0xffbe + 23) return 112 + static_cast<int>(keysym - 0xffbe);
    // Keypad digits with Num Lock on.
    if (keysym >= 0xffb0 && keysym <= 0xffb9) return 96 + static_cast<int>(keysym - 0xffb0);
    switch (keysym) {
        case 0xff08: return 8;                    // BackSpace
        case 0xff09: case 0xfe20: case 0xff89: return 9;  // Tab, ISO_Left_Tab (Shift+Tab), KP_Tab
        case 0xff0b: case 0xff9d: return 12;      // Clear, KP_Begin
        case 0xff0d: case 0xff8d: return 13;      // Return, KP_Enter
        case 0xffe1: case 0xffe2: return 16;      // Shift
        case 0xffe3: case 0xffe4: return 17;      // Control
        case 0xffe9: case 0xffea: case 0xffe7: case 0xffe8: case 0xfe03: return 18;  // Alt, Meta, AltGr
        case 0xff13: return 19;                   // Pause
        case 0xff1b: return 27;                   // Escape
        case 0x20: case 0xff80: return 32;        // space, KP_Space
        case 0xff55: case 0xff9a: return 33;      // Prior
        case 0xff56: case 0xff9b: return 34;      // Next
        case 0xff57: case 0xff9c: return 35;      // End
        case 0xff50: case 0xff95: return 36;      // Home
        case 0xff51: case 0xff96: return 37;      // Left
        case 0xff52: case 0xff97: return 38;      // Up
        case 0xff53: case 0xff98: return 39;      // Right
        case 0xff54: case 0xff99: return 40;      // Down
        case 0xff63: case 0xff9e: return 45;      // Insert
        case 0xffff: case 0xff9f: return 46;      // Delete
        case 0xffaa: return 106;                  // KP_Multiply
        case 0xffab: return 107;                  // KP_Add
        case 0xffac: return 108;                  // KP_Separator
        case 0xffad: return 109;                  // KP_Subtract
        case 0xffae: return 110;                  // KP_Decimal
        case 0xffaf: return 111;                  // KP_Divide
        default: break;
    }
    if (unshifted >= 'a' && unshifted <= 'z') return static_cast<int>(unshifted - 'a' + 'A');
    if (unshifted >= 'A' && unshifted <= 'Z') return static_cast<int>(unshifted);
    if (unshifted >= '0' && unshifted <= '9') return static_cast<int>(unshifted);
    switch (unshifted) {
        case '=': case '+': return 187;
        case ',': return 188;
        case '-': return 189;
        case '.': return 190;
        default: return 0;
    }
}

}  // namespace kiv
