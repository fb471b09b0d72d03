// What the command table's shortcuts become on the menu bar, and the checks that keep every
// menu-bar command reachable by its own key.
//
// Letter case. The table writes some letter shortcuts in both cases for different commands
// ("<g>" adds a geotag by values, "<G>" shows the grid), but a key press knows no case: the
// token parser upper-cases letters, so both would be one key. A shortcut whose key is an
// upper-case letter and that has neither Ctrl nor Alt therefore means that letter with Shift,
// as typing the capital letter does. With Ctrl or Alt the case of the letter carries no meaning
// ("<ctrl><N>" is Ctrl+N, next to "<ctrl><shift><N>"), as the shortcuts have always been written.
//
// Overlays. A shortcut from the command overlay that the parser does not understand, or that
// would give a menu-bar command the key of another one, is dropped with a warning line, so the
// built-in shortcuts of the other commands stay in force.
#pragma once

#include <string>

#include "ui/shortcut.h"

namespace kiv {

// The tokens to hand to the menu service for a row's shortcut: the row's own, with "<shift>"
// put before an upper-case letter key that has no modifier (see above).
std::string menu_shortcut_tokens(const std::string& tokens);

// True when every token of the text is one the parser knows, modifiers come first, exactly one
// key ends the text and nothing stands between or after the tokens. An empty text is valid (no
// shortcut). `why` says what is wrong.
bool shortcut_is_understood(const std::string& tokens, std::string& why);

// The accelerator a menu-bar row registers; false when its shortcut is empty.
bool menu_accelerator(int command_id, accelerator_entry& entry);

// After the command overlay: drops every overlaid shortcut of a menu-bar row that is not
// understood or whose accelerator another menu-bar row already has (rows that kept their
// built-in shortcut first, then overlaid rows in menu order), printing one warning line each.
// Returns how many were dropped.
int settle_command_shortcuts();

}  // namespace kiv
