/*
 * Converts colour-label names between row order, used by the dialog and the file, and label-code
 * order, used by meta, and decides which names are acceptable. One table ties rows, element names
 * and codes together, and the loops here follow it. Loading a file fills boxes without judging
 * them; the check comes later, at start-up here or when the dialog is confirmed. The names in
 * force live in meta.
 */
#include "editing/color_label_names.h"

#include "editing/settings_xml.h"
#include "framework/text.h"
#include "meta/tag.h"

#include <cstdio>
#include <vector>

namespace kiv {

namespace {

struct row_info {
    const char* element;
    int code;
};
// Row order is not code order: orange has code 2 but sits in row 5. The codes must stay 1 to 7
// without gap or repeat, as the two conversions below use them to fill each slot once.
constexpr row_info rows[color_label_rows] = {{"red", 1},    {"yellow", 3}, {"green", 4}, {"blue", 5},
                                             {"purple", 6}, {"orange", 2}, {"gray", 7}};

color_label_boxes boxes_of_names(const std::array<std::string, meta::label_count>& names) {
    color_label_boxes boxes;
    for (int i = 0; i < color_label_rows; ++i) {
        // Codes start at 1 and the array at 0: row 1, yellow, has code 3 and takes names[2].
        boxes[i] = names[rows[i].code - 1];
    }
    return boxes;
}

std::array<std::string, meta::label_count> names_of_boxes(const color_label_boxes& boxes) {
    std::array<std::string, meta::label_count> names;
    for (int i = 0; i < color_label_rows; ++i) {
        names[rows[i].code - 1] = boxes[i];
    }
    return names;
}

}  // namespace

// The row goes straight into the table, so it must be 0 to 6.
const char* color_label_row_element(int row) { return rows[row].element; }
int color_label_row_code(int row) { return rows[row].code; }

color_label_boxes current_color_label_boxes() { return boxes_of_names(meta::label_names()); }

color_label_boxes default_color_label_boxes() {
    // Listed by label code, not by row: "Second" stands third, so it belongs to code 3, yellow,
    // and ends up in row 1.
    return boxes_of_names({"Select", "Orange", "Second", "Approved", "Review", "To Do", "Gray"});
}

// The returned text completes a sentence that the caller begins with the name, so it starts with a
// verb and has no full stop.
std::string color_label_name_refusal(const color_label_boxes& boxes, int row) {
    const std::string& name = boxes[row];
    if (name.empty()) {
        return "is empty";
    }
    // Texts stored elsewhere that start with a number are read as a label number.
    int number = 0;
    // sscanf skips leading blanks and accepts a sign, so " 7 days" and "-2" are refused like "3",
    // while "Day 7" passes.
    if (std::sscanf(name.c_str(), "%d", &number) == 1) {
        return "begins with a number";
    }
    const std::string lower = to_lower(name);
    for (int other = 0; other < color_label_rows; ++other) {
        // A row is not compared with itself, so its own colour word is allowed as its name.
        if (other == row) {
            continue;
        }
        if (lower == to_lower(boxes[other])) {
            return std::string("is also the name of ") + rows[other].element;
        }
        if (lower == to_lower(meta::color_words[rows[other].code - 1])) {
            return std::string("is the colour word of ") + rows[other].element;
        }
    }
    return {};
}

// Stops at the lowest refused row: when rows 2 and 4 share a name, row 2 is the one reported.
int first_refused_color_label(const color_label_boxes& boxes, std::string& reason) {
    for (int row = 0; row < color_label_rows; ++row) {
        reason = color_label_name_refusal(boxes, row);
        if (!reason.empty()) {
            return row;
        }
    }
    reason.clear();
    return -1;
}

bool load_color_label_file(const std::string& path, color_label_boxes& boxes) {
    if (path.empty()) {
        return false;
    }
    settings_xml_document doc;
    load_settings_xml(path, doc);
    if (doc.status == settings_xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        std::fflush(stdout);
        return false;
    }
    const settings_xml_node* root = doc.root();
    if (root == nullptr) {
        // A file that opens but has no root element changes no box and still counts as loaded.
        return true;
    }
    for (int row = 0; row < color_label_rows; ++row) {
        // The first child that has the row's name and begins with text wins. One without text is
        // passed over, and if no other follows, the box keeps what it held.
        for (const auto& child : root->children) {
            const settings_xml_node* first = child->first_child();
            if (child->kind == settings_xml_node::element && child->name == rows[row].element &&
                first != nullptr && first->kind == settings_xml_node::text) {
                boxes[row] = first->value;
                break;
            }
        }
    }
    return true;
}

bool save_color_label_file(const std::string& path, const color_label_boxes& boxes,
                           std::string& error) {
    std::vector<settings_xml_element> children;
    for (int row = 0; row < color_label_rows; ++row) {
        children.push_back({rows[row].element, {}, boxes[row]});
    }
    return save_settings_xml(path, "color:label", children, error);
}

color_label_boxes apply_start_up_color_labels(const color_label_boxes& boxes) {
    const color_label_boxes defaults = default_color_label_boxes();
    color_label_boxes result = boxes;
    // Marks rows already put back to their default. Each row changes at most once, so the loop is
    // sure to end.
    std::array<bool, color_label_rows> refused{};
    // Going back to a default can clash with a name kept so far, so repeat until none is refused.
    for (bool changed = true; changed;) {
        changed = false;
        for (int row = 0; row < color_label_rows; ++row) {
            if (!refused[row] && !color_label_name_refusal(result, row).empty()) {
                std::printf("WARNING: colour label name '%s' for %s %s; keeping '%s'.\n",
                            result[row].c_str(), rows[row].element,
                            color_label_name_refusal(result, row).c_str(), defaults[row].c_str());
                result[row] = defaults[row];
                refused[row] = true;
                changed = true;
            }
        }
    }
    std::fflush(stdout);
    meta::set_label_names(names_of_boxes(result));
    return result;
}

}  // namespace kiv
