/*
 * Converts lists of rule ids to template text and back, and carries them with four entry texts
 * through an XML file. One table, built on first use and shared by all callers, holds the tokens
 * and label keys; lookups by id index it, lookups by token scan it. Saving goes from the settings
 * through line_template and a bracket swap into a document printed in memory, and only then to
 * disk. Loading runs the other way: apply_document writes parsed values straight into the caller's
 * settings and rules_from_template rebuilds each line. Counter texts are clamped when loaded or
 * read as numbers, not when saved.
 */
#include "ingest/rename_rules.h"

#include <tinyxml2.h>

#include <climits>
#include <cstdio>
#include <map>

#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/replace_file.h"
#include "framework/xml_tree.h"
#include "ingest/ingest_request.h"
#include "ingest/rename_template.h"
#include "ui/interface_text.h"

namespace kiv {

namespace {

// Row order matters: find_rule takes row id - 1000 without comparing the stored id, so a row can
// only be added or moved together with its id and the rule constants. A row with an empty token
// adds nothing to a template.
const rename_rule built_in_rules[rule_count] = {
    {1000, "str_rules_separator", ""},
    {1001, "str_rules_subfolder", "<sub_folder>"},
    {1002, "str_rules_separator_minus", "<separator_minus>"},
    {1003, "str_rules_separator_underscores", "<separator_underscores>"},
    {1004, "str_original_name", "<original_name>"},
    {1005, "str_rules_custom_name", "<custom_name>"},
    {1006, "str_counter", "<counter>"},
    {1007, "str_creation_date", "<created_date>"},
    {1008, "str_creation_time", "<created_time>"},
    {1009, "str_creation_year", "<created_year>"},
    {1010, "str_creation_month", "<created_month>"},
    {1011, "str_creation_day", "<created_day>"},
    {1012, "str_modification_date", "<modified_date>"},
    {1013, "str_modification_time", "<modified_time>"},
    {1014, "str_modification_year", "<modified_year>"},
    {1015, "str_modification_month", "<modified_month>"},
    {1016, "str_modification_day", "<modified_day>"},
    {1017, "str_cur_date", "<current_date>"},
    {1018, "str_current_time", "<current_time>"},
    {1019, "str_current_year", "<current_year>"},
    {1020, "str_current_month", "<current_month>"},
    {1021, "str_current_day", "<current_day>"},
    {1022, "str_rating", "<rating>"},
    {1023, "str_label", "<coloring>"},
    {1024, "str_gps_coordinates", "<gps>"},
    {1025, "str_camera_model", "<model>"},
    {1026, "str_iso_speed", "<iso>"},
    {1027, "str_focal", "<focal>"},
    {1028, "str_aperture", "<aperture>"},
    {1029, "str_shutter_speed", "<speed>"},
    {1030, "str_rules_insert", ""},
    {1031, "str_rules_remove", ""},
};

// The English texts of the keys these dialogs read, for a run without the application's table.
const std::map<std::string, std::string>& built_in_texts() {
    // Built at the first lookup, so another static initializer cannot find it empty. A new label
    // key in the rule table needs an entry here too, or rule_label gives an empty text when no
    // other table knows the key.
    static const std::map<std::string, std::string> texts = {
        {"str_ok", "OK"},
        {"str_cancel", "Cancel"},
        {"str_yes", "Yes"},
        {"str_no", "No"},
        {"str_load", "Load..."},
        {"str_save_dots", "Save..."},
        {"str_close", "Close"},
        {"str_clear", "Clear"},
        {"str_replace", "Replace"},
        {"str_find", "Find"},
        {"str_batch_file_renaming", "Batch File Renaming"},
        {"str_rename_by_find_replace", "Rename by Find Replace"},
        {"str_rename_by_rules", "Rename in same folder by Rules"},
        {"str_ignore_case", "Ignore case"},
        {"str_counter", "Counter"},
        {"str_original_name", "Original Name"},
        {"str_rating", "Rating"},
        {"str_label", "Label"},
        {"str_gps_coordinates", "GPS Coordinates"},
        {"str_camera_model", "Camera Model"},
        {"str_iso_speed", "ISO Speed"},
        {"str_focal", "Focal"},
        {"str_aperture", "Aperture"},
        {"str_shutter_speed", "Shutter Speed"},
        {"str_creation_date", "Cre-Date"},
        {"str_creation_time", "Cre-Time"},
        {"str_creation_year", "Cre-Year"},
        {"str_creation_month", "Cre-Month"},
        {"str_creation_day", "Cre-Day"},
        {"str_modification_date", "Mod-Date"},
        {"str_modification_time", "Mod-Time"},
        {"str_modification_year", "Mod-Year"},
        {"str_modification_month", "Mod-Month"},
        {"str_modification_day", "Mod-Day"},
        {"str_cur_date", "Cur-Date"},
        {"str_current_time", "Cur-Time"},
        {"str_current_year", "Cur-Year"},
        {"str_current_month", "Cur-Month"},
        {"str_current_day", "Cur-Day"},
        {"str_delete_photos", "Move to Trash"},
        {"str_rules_renaming_rules_editor", "Renaming Rules Editor"},
        {"str_rules_folder_naming", "Folder Naming"},
        {"str_rules_file_renaming", "File Renaming"},
        {"str_rules_counter_start", "Counter Start"},
        {"str_rules_number_of_digit", "#of Digit"},
        {"str_rules_separator", "Separator"},
        {"str_rules_custom_name", "Custom Name"},
        {"str_rules_example", "Example"},
        {"str_rules_insert", "Insert Rules"},
        {"str_rules_remove", "Remove this Rules"},
        {"str_rules_subfolder", "Sub Folder"},
        {"str_rules_separator_minus", "Hyphens"},
        {"str_rules_separator_underscores", "Underscores"},
        {"str_msg_all_selected_files_are_moved_to_the_trash",
         "All selected files are moved to the trash."},
        {"str_msg_some_files_are_not_moved_to_the_trash", "Some files are not moved to the trash."},
        {"str_msg_do_you_want_to_abort_process", "Do you want to abort the current process ?"},
        {"str_msg_delete_photo_processing", "Move Photos to Trash in processing."},
    };
    return texts;
}

}  // namespace

std::array<rename_rule, rule_count>& rename_rule_table() {
    // The rows are copied once into a table that callers can change through the returned
    // reference; built_in_rules stays const as the source for writing them again.
    static std::array<rename_rule, rule_count> table = [] {
        std::array<rename_rule, rule_count> rows;
        for (int i = 0; i < rule_count; ++i) rows[i] = built_in_rules[i];
        return rows;
    }();
    return table;
}

void fill_rename_rule_table() {
    // Rows are assigned in place, so a row pointer obtained from find_rule still points at the
    // same row afterwards.
    for (int i = 0; i < rule_count; ++i) rename_rule_table()[i] = built_in_rules[i];
}

const rename_rule* find_rule(int id) {
    // Id 1031 reaches the last row, 31; 1032 would index past the array, so both ends are tested
    // before the subtraction.
    if (id < rule_separator || id >= rule_separator + rule_count) return nullptr;
    return &rename_rule_table()[id - rule_separator];
}

int find_rule_by_token(const std::string& token) {
    // The scan leaves out 1000, 1030 and 1031, whose tokens are empty, so an empty token gives -1
    // and not one of those rows. Within these bounds find_rule cannot return null, which is why
    // its result is used untested.
    for (int id = rule_sub_folder; id <= rule_last_token; ++id)
        if (find_rule(id)->token == token) return id;
    return -1;
}

std::string ingest_text(const std::string& key) {
    // The toolkit's source and the ingest engine's lookup both lead to the application's table;
    // either may be the one installed.
    std::string text = interface_text(key);
    // An answer equal to the key counts as no answer, and the search moves on to the next source.
    if (!text.empty() && text != key) return text;
    text = transfer_text(key);
    if (!text.empty()) return text;
    // A key missing here too ends as an empty text, which is the case ingest_text_or tests for.
    auto it = built_in_texts().find(key);
    return it == built_in_texts().end() ? std::string() : it->second;
}

std::string ingest_text_or(const std::string& key, const char* english) {
    std::string t = ingest_text(key);
    // The key itself can still come back, because ingest_text tests the answer of transfer_text
    // only for emptiness; both cases fall back to the caller's English.
    return t.empty() || t == key ? std::string(english) : t;
}

std::string rule_label(int id) {
    const rename_rule* r = find_rule(id);
    return r ? ingest_text(r->label_key) : std::string();
}

std::string rule_caption(int id) {
    // These are the same characters the template fills give to the three tokens, so the item shows
    // what will stand in the name.
    switch (id) {
        case rule_sub_folder: return "/";
        case rule_hyphens: return "-";
        case rule_underscores: return "_";
        default: return rule_label(id);
    }
}

long long read_decimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    // The comparison sees the sign before the index steps past it. Only one sign is consumed, so
    // "--5" stops at the second one and reads 0, while " -12ab" reads -12.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    // The limit leaves room for one more digit, so the multiplication cannot overflow and the
    // result can be negated. Digits past the limit are skipped and the value stays as it was, far
    // above any counter bound.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Saturating: any value this large is clamped by every reader anyway.
        if (value < LLONG_MAX / 10 - 10) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

void replace_chars(std::string& text, const std::string& from, const std::string& to) {
    for (char& c : text) {
        // Each character is looked up once and written in place, so a replacement is not itself
        // replaced again. A character whose place in `from` has no partner in `to` stays.
        const size_t at = from.find(c);
        if (at != std::string::npos && at < to.size()) c = to[at];
    }
}

bool insert_rule(rules_line& line, int id, int position) {
    // This test comes before the one for an empty line, so a position above 7 is refused there
    // too, while a negative one is accepted for the first item.
    if (position > last_insert_position) return false;
    if (id < rule_sub_folder || id > rule_last_token) return false;
    if (line.empty()) {
        line.push_back(id);
        return true;
    }
    // An insertion needs an existing item to follow. With the line {1004, 1006}, placing 1002 at
    // position 0 gives {1004, 1002, 1006}.
    if (position < 0 || position >= static_cast<int>(line.size())) return false;
    if (static_cast<int>(line.size()) >= max_rules_in_line) return false;
    line.insert(line.begin() + position + 1, id);
    return true;
}

bool remove_rule(rules_line& line, int index) {
    // Keeping the last item means that editing cannot empty a line; only loading a file can leave
    // it empty.
    if (line.size() <= 1 || index < 0 || index >= static_cast<int>(line.size())) return false;
    line.erase(line.begin() + index);
    return true;
}

std::string line_template(const rules_line& line) {
    std::string text;
    // Ids outside the table are skipped. The line {1025, 1001, 1009} becomes
    // "<model><sub_folder><created_year>", with nothing written between the tokens.
    for (int id : line)
        if (const rename_rule* r = find_rule(id)) text += r->token;
    return text;
}

rules_line rules_from_template(const std::string& text) {
    rules_line line;
    for (const std::string& piece : split_tokens(text)) {
        // Only recognized rules count towards the twelve, since a dropped piece adds no item; once
        // the line is full the rest of the text is ignored.
        if (static_cast<int>(line.size()) >= max_rules_in_line) break;
        const int id = find_rule_by_token(piece);
        if (id > 0) line.push_back(id);
    }
    return line;
}

int renaming_settings::counter_start_value() const {
    // Text without digits reads 0, which is also the lower bound; "2000000" gives 1000000 and "-5"
    // gives 0.
    return clamp_counter_start(read_decimal(counter_start));
}

// An empty text reads 0 and is raised to 4; "20" is lowered to 16.
int renaming_settings::digits_value() const { return clamp_counter_digits(read_decimal(digits)); }

std::string committed_counter_start(const std::string& typed) {
    // Rewriting the number also normalizes the text: " 007x" becomes "7".
    return std::to_string(clamp_counter_start(read_decimal(typed)));
}

std::string committed_digits(const std::string& typed) {
    return std::to_string(clamp_counter_digits(read_decimal(typed)));
}

// ---- The rules file ----------------------------------------------------------------------------

namespace {

void add_text_element(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent, const char* name,
                      const std::string& text) {
    // The document owns the nodes it creates; the insertions only link them into the tree. The
    // printer escapes markup characters in the text, so a custom name holding '&' or '<' cannot
    // break the file.
    tinyxml2::XMLElement* e = doc.NewElement(name);
    e->InsertEndChild(doc.NewText(text.c_str()));
    parent->InsertEndChild(e);
}

std::string bracketed(std::string text) {
    // The text was taken by value, so the caller's string keeps its angle brackets.
    replace_chars(text, "<>", "[]");
    return text;
}

// The text of the first child of the first child element of that name, when that child is text.
bool xml_child_text(const xml_node* element, const char* name, std::string& text) {
    // On every false return `text` is left untouched; apply_document relies on that to keep the
    // present custom name and separator when the file has none.
    const xml_node* child = element->first_child_element(name);
    if (!child) return false;
    const xml_node* first = child->first_child();
    if (!first || first->kind != xml_node::text) return false;
    text = first->value;
    return true;
}

rules_load_result apply_document(const xml_document& doc, renaming_settings& settings) {
    const xml_node* root = doc.root();
    // Tested before the first assignment, so this is the one outcome here that changes nothing in
    // the settings.
    if (!root) return rules_load_result::no_root;
    xml_child_text(root, "custom_name", settings.custom_name);
    // The counter's values are taken as a committed box takes them, so the boxes show the start
    // and the count of digits that the names use.
    if (std::string text; xml_child_text(root, "counter_start", text))
        settings.counter_start = committed_counter_start(text);
    if (std::string text; xml_child_text(root, "num_of_digit", text)) settings.digits = committed_digits(text);
    xml_child_text(root, "separator", settings.separator);
    // The pairs carry pointers, so assigning through `line` changes the settings themselves. Both
    // lines are replaced on each run: if damage cuts the file off before "folder_rules", both end
    // up empty.
    for (auto [name, line] : {std::pair{"folder_rules", &settings.folder_rules},
                              std::pair{"file_rules", &settings.file_rules}}) {
        // Declared inside the loop so that the folder line's text cannot carry over to a file line
        // whose element is missing.
        std::string text;
        xml_child_text(root, name, text);
        // Must precede the rebuilding, because the rule tokens are compared with their angle
        // brackets.
        replace_chars(text, "[]", "<>");
        *line = rules_from_template(text);
    }
    // The status only picks the result; by now the values that could be read have been applied.
    return doc.status == xml_document::complete ? rules_load_result::loaded
                                                : rules_load_result::damaged;
}

}  // namespace

std::string rules_file_text(const renaming_settings& settings) {
    tinyxml2::XMLDocument doc;
    // The declaration has to be the first node, since XML allows nothing before it.
    doc.InsertEndChild(doc.NewDeclaration());
    tinyxml2::XMLElement* root = doc.NewElement("naming:rules");
    doc.InsertEndChild(root);
    add_text_element(doc, root, "custom_name", settings.custom_name);
    // Saved as typed, so "99999999" goes into the file unchanged and is read back as "1000000".
    add_text_element(doc, root, "counter_start", settings.counter_start);
    add_text_element(doc, root, "num_of_digit", settings.digits);
    add_text_element(doc, root, "separator", settings.separator);
    add_text_element(doc, root, "folder_rules", bracketed(settings.folder_template()));
    add_text_element(doc, root, "file_rules", bracketed(settings.file_template()));
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating NUL, which must not end up in the file.
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

rules_save_result save_rules_file(const std::string& path, const renaming_settings& settings,
                                  std::string& error) {
    error.clear();
    if (path.empty()) return rules_save_result::nothing_to_do;
    // The whole text exists in memory before the target file is touched.
    const std::string text = rules_file_text(settings);
    if (!replace_file_atomically(path, text.data(), text.size(), error))
        return rules_save_result::failed;
    // The file stands; a note about the folder flush is not a failure.
    error.clear();
    return rules_save_result::saved;
}

rules_load_result apply_rules_text(const std::string& xml, renaming_settings& settings) {
    xml_document doc;
    // The outcome is left in doc.status, where apply_document reads it, so the result here is
    // no_root, loaded or damaged.
    parse_xml_text(xml, doc);
    return apply_document(doc, settings);
}

rules_load_result load_rules_file(const std::string& path, renaming_settings& settings, std::string* why) {
    if (path.empty()) return rules_load_result::nothing_to_do;
    xml_document doc;
    load_xml_file(path, doc);
    // Copied before the early return below, so a file that cannot be opened reports its reason
    // too. With an empty path `why` is not written.
    if (why) *why = doc.error;
    if (doc.status == xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        std::fflush(stdout);
        return rules_load_result::not_found;
    }
    return apply_document(doc, settings);
}

}  // namespace kiv
