// The rows of the IPTC editors: the field keys that layouts and templates use, the complete and
// quick layouts, their measure, the quick layout file, and IPTC templates over a set of field
// states.
//
// A row is a meta::tag: group "string" (a section title, its name the text), "separator" and
// "colums" (their names a counter that keeps them unique), or "iptc"/"xmp" (a field, its name
// the tag name). The spelling "colums" is what layout files hold and stays as it is.
#pragma once

#include "meta/tag.h"

#include <string>
#include <utility>
#include <vector>

namespace kiv {

namespace iptc_layout {

// Layout files are hand-edited: beyond these the rest of a file is dropped, so a broken file
// cannot ask for a popover thousands of pixels wide or tall.
inline constexpr std::size_t max_rows = 100;
inline constexpr int max_columns = 4;

// The row a key stands for: a field of the key table, a separator, a column break, or a title
// whose text is the key.
meta::tag field_of_key(const std::string& key);
// The key of a field row; "" for any row the table does not hold.
std::string key_of_field(const std::string& group, const std::string& name);
// The number of field keys (thirty).
std::size_t field_key_count();

// Appends a row unless one with the same group and name is present.
void add_row(meta::tag_list& rows, const std::string& group, const std::string& name);
void build_full_layout(meta::tag_list& rows);
void build_quick_layout(meta::tag_list& rows);

// The popover's size for these rows; (0, 0) for none.
std::pair<int, int> measure_layout(const meta::tag_list& rows);

// Fills `rows` from a quick layout file. A missing path, a folder or a file without rows leaves
// `rows` as it was; a file that cannot be opened prints a warning. Whatever stands before damage
// is used; rows beyond the limits are dropped with a warning line on standard output.
void load_quick_layout_file(const std::string& path, meta::tag_list& rows);
// $XDG_CONFIG_HOME/TAMOR/TAMOR_quick_meta.xml (~/.config when unset).
std::string quick_layout_path();

// The multi-line fields are taller.
bool is_multi_line(const std::string& group, const std::string& name);

}  // namespace iptc_layout

// The state of one field row of an editor: what a template saves and loads.
struct iptc_field_state {
    std::string group;
    std::string name;
    std::string text;
    bool checked = false;
};

// Fills the fields a template names (checking them); fields it does not name are left alone.
// False when the file could not be opened (a warning line is printed); a damaged file gives what
// came before the damage.
bool load_iptc_template(const std::string& path, std::vector<iptc_field_state>& fields);
// Writes the checked fields, in order, replacing the file whole. False with the reason in
// `error` when the previous file is untouched.
bool save_iptc_template(const std::string& path, const std::vector<iptc_field_state>& fields,
                        std::string& error);

// Date Created as typed ("DD/MM/YYYY", with " HH:MM" or " HH:MM:SS") to its shown form, and its
// shown form to the ISO form written into photos; "" for any other length.
std::string shown_date_created(const std::string& typed);
std::string iso_date_created(const std::string& shown);

// Appends the checked fields as tags (an IPTC Core field also sets its IIM twin).
void collect_iptc_tags(const std::vector<iptc_field_state>& fields, meta::tag_list& out);

}  // namespace kiv
