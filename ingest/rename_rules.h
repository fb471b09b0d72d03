// The renaming rules: the rule table that names every token a rules line may hold, the settings
// the renaming rules dialog keeps (two lines of rules and four entry texts) and the rules file
// that carries them between runs.
//
// A rules line is a list of rule ids; its template is the tokens of its rules written one after
// the other. A line grows by placing a rule right after one of its first eight items (the "+"
// buttons and Insert Rules), so a line holds at most twelve rules; loading a file appends the
// file's rules up to that same twelve, so a saved line comes back whole.
//
// The rules file is an XML document with the root "naming:rules" (the colon is part of the name;
// no namespace is declared) and six text elements; in the file the template's '<' and '>' are
// written '[' and ']'. It is written with TinyXML-2's printer and replaced atomically, so a
// failed save leaves the previous file whole; it is read with the framework's forgiving reader,
// so a damaged file applies what came before the damage.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/text.h"

namespace kiv {

struct rename_rule {
    std::int32_t id = 0;
    std::string label_key;  // a key of the interface string table: the label follows its overlay
    std::string token;
};

inline constexpr int rule_separator = 1000;  // never offered, no token
inline constexpr int rule_sub_folder = 1001;
inline constexpr int rule_hyphens = 1002;
inline constexpr int rule_underscores = 1003;
inline constexpr int rule_original_name = 1004;
inline constexpr int rule_custom_name = 1005;
inline constexpr int rule_counter = 1006;
inline constexpr int rule_created_date = 1007;
inline constexpr int rule_created_year = 1009;
inline constexpr int rule_created_month = 1010;
inline constexpr int rule_created_day = 1011;
inline constexpr int rule_camera_model = 1025;
inline constexpr int rule_last_token = 1029;
inline constexpr int rule_insert = 1030;
inline constexpr int rule_remove = 1031;
inline constexpr int rule_count = 32;

// The 32 rows, ids 1000 to 1031 in order (the row of id N is row N - 1000).
std::array<rename_rule, rule_count>& rename_rule_table();
// Writes the rows again (the dialog does so each time it is created).
void fill_rename_rule_table();
// The row of the id, or null outside 1000..1031.
const rename_rule* find_rule(int id);
// The rule id 1001..1029 whose token is exactly `token`, or -1.
int find_rule_by_token(const std::string& token);
// The rule's label through the interface strings.
std::string rule_label(int id);
// What a rule item shows: its label, except "/", "-" and "_" for the three separators.
std::string rule_caption(int id);

// An interface text by its string-table key: the application's table (and so its overlay) when
// it gave one, else the built-in English text.
std::string ingest_text(const std::string& key);
// The same, with the English text for keys no table knows (the tests run without the
// application's table).
std::string ingest_text_or(const std::string& key, const char* english);

// Decimal reading as the entry boxes do it: leading blanks and one sign allowed, reading stops at
// the first non-digit, no digits reads 0; the value saturates instead of overflowing.
long long read_decimal(const std::string& text);

// Every character of `text` equal to the i-th of `from` becomes the i-th of `to`.
void replace_chars(std::string& text, const std::string& from, const std::string& to);

inline constexpr int max_rules_in_line = 12;
// A rule is placed only after one of the first eight items.
inline constexpr int last_insert_position = 7;

using rules_line = std::vector<int>;

// Places the rule: into an empty line as its first item, otherwise right after the item at
// `position` when 0 <= position <= 7 and position < size; false when nothing was placed.
bool insert_rule(rules_line& line, int id, int position);
// Removes the item unless it is the line's only one; false when nothing was removed.
bool remove_rule(rules_line& line, int index);
std::string line_template(const rules_line& line);
// The rules of a template text (pieces that are no token of rules 1001..1029 dropped), at most
// twelve.
rules_line rules_from_template(const std::string& text);

// The settings of the renaming rules dialog.
struct renaming_settings {
    rules_line folder_rules = {rule_camera_model, rule_sub_folder, rule_created_year,
                               rule_sub_folder,   rule_created_month, rule_sub_folder,
                               rule_created_day};
    rules_line file_rules = {rule_original_name};
    // The four entry texts as typed, uncommitted ones unclamped: the accessors below clamp.
    std::string counter_start = "0";
    std::string digits = "5";
    std::string separator = "_";
    std::string custom_name = "MyProject";

    std::string folder_template() const { return line_template(folder_rules); }
    std::string file_template() const { return line_template(file_rules); }
    int counter_start_value() const;  // 0..1000000
    int digits_value() const;         // 4..16
};

// The text a committed counter-start or digits box shows.
std::string committed_counter_start(const std::string& typed);
std::string committed_digits(const std::string& typed);

// The rules file's whole text.
std::string rules_file_text(const renaming_settings& settings);

enum class rules_save_result { saved, nothing_to_do, failed };
// An empty path does nothing. A failure leaves the file that was there whole; `error` says why.
rules_save_result save_rules_file(const std::string& path, const renaming_settings& settings,
                                  std::string& error);

enum class rules_load_result {
    nothing_to_do,  // empty path
    not_found,      // could not be opened: "WARNING: File '<path>' not found." printed
    no_root,        // no element at the top: the settings stay
    loaded,         // read whole
    damaged,        // read up to the damage: what came before it applies
};
// Box elements with text replace their texts (the counter start and digits clamped as a
// committed box shows them); the two lines are replaced by the file's rules
// (a line whose element is missing or holds no text becomes empty).
// `why`, when given, receives the reason of a file that could not be read whole.
rules_load_result load_rules_file(const std::string& path, renaming_settings& settings, std::string* why = nullptr);
rules_load_result apply_rules_text(const std::string& xml, renaming_settings& settings);

}  // namespace kiv
