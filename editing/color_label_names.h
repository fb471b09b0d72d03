// The colour-label names: their file, their check and their start-up load.
//
// A label is written into photos as its name ("xmp:Label") and read back by comparing the text
// with the seven names, then with the colour words. So the names are taken only when each reads
// back as its own label: a name that is empty, a number, another label's name or another label's
// colour word would turn every photo written with it into another label or none.
//
// Boxes are kept in the dialog's (and the file's) row order: red, yellow, green, blue, purple,
// orange, gray. Names in force are kept by label code, 1 red ... 7 gray.
#pragma once

#include <array>
#include <string>

namespace kiv {

inline constexpr int color_label_rows = 7;
using color_label_boxes = std::array<std::string, color_label_rows>;

// Row i's element name in the file ("red", "yellow", ...) and its label code.
const char* color_label_row_element(int row);
int color_label_row_code(int row);

// The names in force (meta::label_names) in row order, and the reverse.
color_label_boxes current_color_label_boxes();
color_label_boxes default_color_label_boxes();

// Why the name of `row` would not read back as its own label among these boxes; "" when it does.
std::string color_label_name_refusal(const color_label_boxes& boxes, int row);
// The first row whose name is refused, or -1; its reason in `reason`.
int first_refused_color_label(const color_label_boxes& boxes, std::string& reason);

// Fills the boxes the file names (an element whose first child is text); others stay. False when
// the file cannot be opened (a warning line is printed); a damaged file gives what came before
// the damage.
bool load_color_label_file(const std::string& path, color_label_boxes& boxes);
// Writes the seven boxes under the root "color:label", replacing the file whole. False with the
// reason in `error` when the previous file is untouched.
bool save_color_label_file(const std::string& path, const color_label_boxes& boxes,
                           std::string& error);

// Puts these names in force (meta::set_label_names) as loaded at start: a refused name keeps its
// default, with a warning line on standard output. Returns the names now in force, in row order.
color_label_boxes apply_start_up_color_labels(const color_label_boxes& boxes);

}  // namespace kiv
