// The command table: every action that a menu item, a pop-up menu item, a shortcut or a toolbar
// button can ask for, by command id.
//
// Ids equal row indexes, 0 to 185. The table is filled before the application starts; only the
// command overlay rewrites menu texts and shortcuts, once, before the menu bar is built, and the
// table is read-only afterwards. Rows 20 to 29 and 85 to 94 have empty menu texts: their items
// take the recent catalogs' and external programs' names when those sub-menus are filled.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

struct command_record {
    std::int32_t id = 0;
    std::string command_name;  // "cmd_..."; fixed, the overlay's key
    std::string menu_text;     // English; the overlay may replace it
    std::string shortcut;      // empty or angle-bracket tokens "<ctrl><shift><N>"
};

inline constexpr std::size_t command_count = 186;
using command_records = std::array<command_record, command_count>;

command_records& command_table();
// Null outside 0 to 185.
const command_record* find_command(int id);
// The id of the row with this command name, or -1.
int command_id(const std::string& command_name);
// Restores the built-in menu texts and shortcuts.
void reset_command_table();
// The shortcut a row has before any overlay; empty outside the table.
std::string built_in_shortcut(int id);

// The ids the program names.
namespace cmd {
inline constexpr int separator = 0;
inline constexpr int exit = 12, preference = 13, empty_cache = 14, software_update = 15;
inline constexpr int new_stack_from_disk = 32, transfer_photos = 34;
inline constexpr int select_all_photos = 41, deselect_all_photos = 42;
inline constexpr int new_stack = 64;
inline constexpr int open_in_other_application = 84;
inline constexpr int add_gps_coordinate_by_value = 138;
inline constexpr int grid = 152, compare = 153, microfilm = 154;
inline constexpr int loupe = 170;
inline constexpr int play = 182, pause = 183, previous = 184, next = 185;
}  // namespace cmd

// The command items of the menu bar, menu by menu in menu order, sub-menu items included and
// sub-menu titles left out: the rows whose shortcuts become accelerators. The Exit item is left
// out too, because it is appended without its shortcut whatever the row holds; so are the
// recent-catalog and external-program items, which carry no shortcut.
const std::vector<int>& menu_bar_command_ids();

}  // namespace kiv
