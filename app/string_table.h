// The interface string table and the three overlay files that replace its texts, the IPTC field
// labels and the command table's menu texts and shortcuts at start.
//
// The tables are filled before the application starts and changed only by the overlays, once,
// on the interface thread during start-up; afterwards every reader only reads. Interface code
// reads a text by its row id (the `str` constants below); only the overlays look rows up by key.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kiv {

struct string_record {
    std::int32_t id = 0;  // the row's position
    std::string key;      // "str_..."
    std::string text;     // UTF-8
};

inline constexpr std::size_t ui_string_count = 278;
using string_records = std::array<string_record, ui_string_count>;

// The table. Two neighbouring rows share the key "str_sidecar_file"; an overlay entry of that
// key changes both.
string_records& ui_strings();
// The text of a row; empty for an id outside the table.
const std::string& ui_text(int id);

// The ids readers name, by key. Only the rows the program's own code reads need a name here.
namespace str {
inline constexpr int yes = 0, no = 1, ok = 2, cancel = 3;
inline constexpr int search = 26;
inline constexpr int seconds = 80;
inline constexpr int preference = 96;
inline constexpr int cache_if_opening_time = 100;
inline constexpr int check_for_update_version = 103;
inline constexpr int of_selected = 34;
inline constexpr int sidecar_file = 234, sidecar_file_missing = 235;
inline constexpr int app_title = 236;
inline constexpr int update_title = 270, update_msg = 271, software_updated_msg = 272;
inline constexpr int download = 273, what_mew = 274, later = 275, about = 276, copyright = 277;
}  // namespace str

// The overlays. Each takes the file's full path and changes its table in place; nothing happens
// for an empty path, a missing file or a folder; a file that exists but cannot be read prints
// "WARNING: File '<path>' not found." on standard output; a damaged file (nested too deeply
// included) applies the entries before the damage. Rows look up the first element named like
// their key. Each answers what the user should be told, with the file's name and the reason
// (empty when the file was read whole or is not there).
// "TAMOR_strings.xml": attribute "name" replaces the text of every row but the last two.
std::string load_string_overlay(const std::string& path);
// "TAMOR_meta_strings.xml": "name" replaces an IPTC field's label, "tooltips" its help text.
std::string load_meta_string_overlay(const std::string& path);
// "TAMOR_commands.xml": "name" replaces a command's menu text, "shortcut" its shortcut tokens,
// for every row but the separator row; overlaid shortcuts that clash or are not understood are
// then dropped (app/command_shortcuts.h).
std::string load_command_overlay(const std::string& path);

// Restores the built-in texts of the interface string table.
void reset_ui_strings();

}  // namespace kiv
