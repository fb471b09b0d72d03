// The skin generator: writes every picture of the interface into a skin folder from a manifest
// of recipes. Usage: skingen MANIFEST OUTPUT_FOLDER
//
// Manifest lines: `recipe path key=value ...`; '#' starts a comment. A path ending in ".png" is
// one file, any other path a folder that the recipe fills with its fixed file names. Colours are
// RRGGBBAA in hex. The pictures are drawn here from gradients, rounded borders, bevels and simple
// symbols; the output depends on nothing but the manifest, except the globes, which are drawn from
// the shoreline file the manifest names.
#include "canvas.h"
#include "font_data.h"
#include "globe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace skingen;

namespace {

// Turns each manifest line into pictures under the output folder. main splits a line into a recipe
// name, a path and params, and calls the matching recipe, which reads its settings with fallbacks,
// draws on canvases and passes them to save; recipe_globe instead lets write_globe write its own
// file. main must set out_root before the first recipe runs, since output paths are built on it. A
// picture that can't be written sets failed and the run goes on, ending with a non-zero exit
// status, whereas an unknown recipe name stops it at once.
struct params {
    std::map<std::string, std::string> values;
    // The fallback covers a missing key only: a value that doesn't start with a number becomes 0
    // through atoi.
    int integer(const std::string& k, int fallback) const {
        auto it = values.find(k);
        return it == values.end() ? fallback : std::atoi(it->second.c_str());
    }
    std::string text(const std::string& k, const std::string& fallback) const {
        auto it = values.find(k);
        return it == values.end() ? fallback : it->second;
    }
    // A value that isn't exactly eight characters long silently gives the fallback, so six-digit
    // RRGGBB is not accepted. 5A5A60FF becomes red 90, green 90, blue 96, alpha 255, each cast
    // keeping the low byte of the shifted number.
    rgba colour(const std::string& k, rgba fallback) const {
        auto it = values.find(k);
        if (it == values.end() || it->second.size() != 8) return fallback;
        const unsigned long v = std::strtoul(it->second.c_str(), nullptr, 16);
        return rgba{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    }
};

fs::path out_root;
int written = 0;
// Nothing sets this back to false, so a later success can't hide an earlier failure.
bool failed = false;

// Creates the parent folders first, so recipes can name files in folders that don't exist yet.
void save(const canvas& c, const std::string& relative) {
    const fs::path p = out_root / relative;
    fs::create_directories(p.parent_path());
    if (!c.write_png(p.string())) {
        std::fprintf(stderr, "skingen: cannot write %s\n", p.string().c_str());
        failed = true;
    }
    // Counted after a failed write too; main prints the total only when nothing failed.
    ++written;
}

// Without the test an empty folder would give "/name", an absolute path, which would replace
// out_root in save instead of extending it.
std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

const rgba white{255, 255, 255, 255};
const rgba light{230, 230, 230, 255};
const rgba mid{150, 150, 150, 255};
const rgba dark{45, 45, 48, 255};
// As a fallback background its zero alpha means no panel: recipe_two_state and recipe_icon test
// bg.a before drawing one.
const rgba clear{0, 0, 0, 0};

// ---- Symbols -----------------------------------------------------------------------------------

// The eight compass directions as constants, so no library trigonometry can change a byte.
constexpr double diagonal = 0.70710678118654752;
// Steps of 45 degrees with y pointing down. Entries i and i + 4 are opposites, so the gear needs
// just the first four for spokes running through its centre, while the wb rays use all eight.
constexpr double compass[8][2] = {{1, 0},  {diagonal, diagonal},   {0, 1},  {-diagonal, diagonal},
                                  {-1, 0}, {-diagonal, -diagonal}, {0, -1}, {diagonal, -diagonal}};

// Draws a named symbol inside the box x, y, w, h, with positions given as fractions of that box so
// that it scales with the picture. Later shapes go over earlier ones, so the order within a branch
// matters. A name that matches no branch draws nothing and reports nothing.
void draw_symbol(canvas& c, const std::string& s, rgba fg, double x, double y, double w, double h) {
    // t is the basic stroke width. A 16-pixel box gives 16 / 9 = 1.78; an 8-pixel box would give
    // 0.89 and is raised to 1.2 so that thin lines stay visible.
    const double cx = x + w / 2, cy = y + h / 2, m = std::min(w, h), t = std::max(1.2, m / 9);
    if (s == "arrow_up_down") {
        // The two bases stop one pixel short of the middle on either side, leaving a two-pixel gap
        // at any size.
        triangle(c, cx, y, x + w, cy - 1, x, cy - 1, fg);
        triangle(c, x, cy + 1, x + w, cy + 1, cx, y + h, fg);
    } else if (s == "triangle_right" || s == "play" || s == "arrow_right") {
        triangle(c, x + w * 0.2, y + h * 0.1, x + w * 0.85, cy, x + w * 0.2, y + h * 0.9, fg);
    } else if (s == "triangle_down" || s == "arrow_down") {
        triangle(c, x + w * 0.1, y + h * 0.2, x + w * 0.9, y + h * 0.2, cx, y + h * 0.85, fg);
    } else if (s == "arrow_left") {
        triangle(c, x + w * 0.8, y + h * 0.1, x + w * 0.15, cy, x + w * 0.8, y + h * 0.9, fg);
    } else if (s == "arrow_up") {
        triangle(c, x + w * 0.1, y + h * 0.8, cx, y + h * 0.15, x + w * 0.9, y + h * 0.8, fg);
    } else if (s == "check") {
        // Both strokes share the point (0.42, 0.78), where their round ends close the corner.
        segment(c, x + w * 0.15, cy, x + w * 0.42, y + h * 0.78, t * 1.4, fg);
        segment(c, x + w * 0.42, y + h * 0.78, x + w * 0.88, y + h * 0.2, t * 1.4, fg);
    } else if (s == "cross" || s == "close") {
        segment(c, x + w * 0.25, y + h * 0.25, x + w * 0.75, y + h * 0.75, t * 1.3, fg);
        segment(c, x + w * 0.75, y + h * 0.25, x + w * 0.25, y + h * 0.75, t * 1.3, fg);
    } else if (s == "plus") {
        segment(c, cx, y + h * 0.2, cx, y + h * 0.8, t * 1.3, fg);
        segment(c, x + w * 0.2, cy, x + w * 0.8, cy, t * 1.3, fg);
    } else if (s == "minus") {
        segment(c, x + w * 0.2, cy, x + w * 0.8, cy, t * 1.3, fg);
    } else if (s == "dot" || s == "bullet") {
        disc(c, cx, cy, m * 0.3, fg);
    } else if (s == "ring") {
        ring(c, cx, cy, m * 0.42, t, fg);
    } else if (s == "folder") {
        box(c, x + w * 0.1, y + h * 0.25, w * 0.35, h * 0.12, fg);
        box(c, x + w * 0.1, y + h * 0.33, w * 0.8, h * 0.5, fg);
    } else if (s == "card") {
        triangle(c, x + w * 0.25, y + h * 0.1, x + w * 0.25, y + h * 0.3, x + w * 0.4, y + h * 0.1, clear);
        box(c, x + w * 0.25, y + h * 0.1, w * 0.5, h * 0.8, fg);
        for (int i = 0; i < 4; ++i) box(c, x + w * (0.3 + 0.1 * i), y + h * 0.14, w * 0.05, h * 0.12, shade(fg, 60));
    } else if (s == "stack") {
        // Runs from back to front: i = 2 is the darkest sheet, shaded 70 to 50 percent, and i = 0
        // the brightest, drawn last so that it covers the others.
        for (int i = 2; i >= 0; --i)
            rounded_panel(c, int(x + w * (0.15 + 0.06 * i)), int(y + h * (0.3 - 0.08 * i)), int(w * 0.55), int(h * 0.5),
                          int(m * 0.05), shade(fg, 100 - 15 * i), shade(fg, 80 - 15 * i), dark, 1);
    } else if (s == "trash") {
        box(c, x + w * 0.25, y + h * 0.3, w * 0.5, h * 0.58, fg);
        box(c, x + w * 0.18, y + h * 0.2, w * 0.64, h * 0.06, fg);
        box(c, x + w * 0.42, y + h * 0.13, w * 0.16, h * 0.06, fg);
    } else if (s == "db") {
        for (int i = 0; i < 3; ++i) {
            box(c, x + w * 0.25, y + h * (0.22 + 0.2 * i), w * 0.5, h * 0.16, fg);
            ring(c, cx, y + h * (0.22 + 0.2 * i), w * 0.25, t * 0.5, shade(fg, 70));
        }
    } else if (s == "search" || s == "loupe") {
        ring(c, x + w * 0.42, y + h * 0.42, m * 0.28, t * 1.3, fg);
        // In a square box the handle starts 0.2 * 1.414 = 0.283 of the side from the ring's
        // centre, right at the ring's radius of 0.28, so the two touch.
        segment(c, x + w * 0.62, y + h * 0.62, x + w * 0.88, y + h * 0.88, t * 1.8, fg);
    } else if (s == "lock") {
        ring(c, cx, y + h * 0.4, m * 0.22, t, fg);
        // Drawn after the ring to cover its lower half, leaving the upper arc as the shackle.
        box(c, x + w * 0.22, y + h * 0.42, w * 0.56, h * 0.46, fg);
    } else if (s == "pen") {
        segment(c, x + w * 0.2, y + h * 0.8, x + w * 0.8, y + h * 0.2, t * 2, fg);
    } else if (s == "gear") {
        // Each spoke reaches 0.42 m both ways from the centre, and the disc of 0.3 m drawn over
        // them leaves the ends showing as eight teeth.
        for (int i = 0; i < 4; ++i)
            segment(c, cx - compass[i][0] * m * 0.42, cy - compass[i][1] * m * 0.42, cx + compass[i][0] * m * 0.42,
                    cy + compass[i][1] * m * 0.42, t * 1.6, fg);
        disc(c, cx, cy, m * 0.3, fg);
        disc(c, cx, cy, m * 0.12, clear);
    } else if (s == "list") {
        for (int i = 0; i < 3; ++i) box(c, x + w * 0.15, y + h * (0.2 + 0.25 * i), w * 0.7, h * 0.12, fg);
    } else if (s == "hd") {
        rounded_panel(c, int(x + w * 0.1), int(y + h * 0.3), int(w * 0.8), int(h * 0.4), int(m * 0.08), light, mid, dark,
                      1);
        disc(c, x + w * 0.78, cy, m * 0.05, rgba{90, 200, 90, 255});
    } else if (s == "logo") {
        ring(c, cx, cy, m * 0.42, t * 1.5, fg);
        disc(c, cx, cy, m * 0.16, fg);
    } else if (s == "grid") {
        // Squares start at 0.12, 0.39 and 0.66 of the box and are 0.2 wide, so the gaps are 0.07
        // and the last ends at 0.86.
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) box(c, x + w * (0.12 + 0.27 * i), y + h * (0.12 + 0.27 * j), w * 0.2, h * 0.2, fg);
    } else if (s == "flow") {
        box(c, x + w * 0.3, y + h * 0.2, w * 0.4, h * 0.6, fg);
        box(c, x + w * 0.08, y + h * 0.3, w * 0.16, h * 0.4, shade(fg, 70));
        box(c, x + w * 0.76, y + h * 0.3, w * 0.16, h * 0.4, shade(fg, 70));
    } else if (s == "compare") {
        box(c, x + w * 0.1, y + h * 0.25, w * 0.36, h * 0.5, fg);
        box(c, x + w * 0.54, y + h * 0.25, w * 0.36, h * 0.5, fg);
    } else if (s == "pause") {
        box(c, x + w * 0.25, y + h * 0.15, w * 0.17, h * 0.7, fg);
        box(c, x + w * 0.58, y + h * 0.15, w * 0.17, h * 0.7, fg);
    } else if (s == "next") {
        triangle(c, x + w * 0.15, y + h * 0.15, x + w * 0.7, cy, x + w * 0.15, y + h * 0.85, fg);
        box(c, x + w * 0.72, y + h * 0.15, w * 0.12, h * 0.7, fg);
    } else if (s == "previous") {
        triangle(c, x + w * 0.85, y + h * 0.15, x + w * 0.3, cy, x + w * 0.85, y + h * 0.85, fg);
        box(c, x + w * 0.16, y + h * 0.15, w * 0.12, h * 0.7, fg);
    } else if (s == "flag") {
        box(c, x + w * 0.2, y + h * 0.1, w * 0.08, h * 0.8, fg);
        triangle(c, x + w * 0.28, y + h * 0.12, x + w * 0.85, y + h * 0.3, x + w * 0.28, y + h * 0.5, fg);
    } else if (s == "pin") {
        disc(c, cx, y + h * 0.35, m * 0.3, fg);
        // The tip sits at 0.95 of the box height, centred across. recipe_map_pin places its box by
        // that same 0.95, so the two numbers have to change together.
        triangle(c, x + w * 0.25, y + h * 0.45, x + w * 0.75, y + h * 0.45, cx, y + h * 0.95, fg);
        disc(c, cx, y + h * 0.35, m * 0.1, white);
    } else if (s == "star") {
        // Two triangles sharing the top point make the star: one also reaches the lower left and
        // the right arm, the other the lower right and the left arm.
        triangle(c, cx, y + h * 0.05, x + w * 0.2, y + h * 0.9, x + w * 0.95, y + h * 0.38, fg);
        triangle(c, cx, y + h * 0.05, x + w * 0.8, y + h * 0.9, x + w * 0.05, y + h * 0.38, fg);
    } else if (s == "dots") {
        for (int i = 0; i < 3; ++i) disc(c, x + w * (0.2 + 0.3 * i), cy, m * 0.1, fg);
    } else if (s == "warning") {
        triangle(c, cx, y + h * 0.08, x + w * 0.95, y + h * 0.9, x + w * 0.05, y + h * 0.9, fg);
        segment(c, cx, y + h * 0.35, cx, y + h * 0.62, t * 1.3, dark);
        disc(c, cx, y + h * 0.76, t, dark);
    } else if (s == "question" || s == "info") {
        disc(c, cx, cy, m * 0.46, fg);
        segment(c, cx, y + h * 0.45, cx, y + h * 0.75, t * 1.3, white);
        disc(c, cx, y + h * 0.3, t, white);
    } else if (s == "film" || s == "video") {
        box(c, x + w * 0.1, y + h * 0.2, w * 0.8, h * 0.6, fg);
        // The holes start at 0.14 and step by 0.15, so the fifth ends at 0.82, inside the body's
        // right edge at 0.9.
        for (int i = 0; i < 5; ++i) {
            box(c, x + w * (0.14 + 0.15 * i), y + h * 0.23, w * 0.08, h * 0.07, dark);
            box(c, x + w * (0.14 + 0.15 * i), y + h * 0.7, w * 0.08, h * 0.07, dark);
        }
    } else if (s == "audio") {
        disc(c, x + w * 0.35, y + h * 0.72, m * 0.13, fg);
        segment(c, x + w * 0.46, y + h * 0.72, x + w * 0.46, y + h * 0.2, t, fg);
        segment(c, x + w * 0.46, y + h * 0.2, x + w * 0.72, y + h * 0.3, t, fg);
    } else if (s == "unknown") {
        box(c, x + w * 0.22, y + h * 0.1, w * 0.56, h * 0.8, fg);
        triangle(c, x + w * 0.62, y + h * 0.1, x + w * 0.78, y + h * 0.1, x + w * 0.78, y + h * 0.26, clear);
    } else if (s == "grip") {
        for (int i = 0; i < 3; ++i) segment(c, x + w * (0.3 + 0.2 * i), y + h * 0.25, x + w * (0.3 + 0.2 * i), y + h * 0.75, t, fg);
    } else if (s == "resize") {
        // Each line runs from the bottom edge to the right edge and gets shorter with i, the last
        // going from (0.79, 0.92) to (0.92, 0.79), so they gather in the lower right corner.
        for (int i = 0; i < 3; ++i)
            segment(c, x + w * (0.35 + 0.22 * i), y + h * 0.92, x + w * 0.92, y + h * (0.35 + 0.22 * i), t, fg);
    } else if (s == "wb") {
        disc(c, cx, cy, m * 0.22, fg);
        for (int i = 0; i < 8; ++i)
            segment(c, cx + compass[i][0] * m * 0.3, cy + compass[i][1] * m * 0.3, cx + compass[i][0] * m * 0.44,
                    cy + compass[i][1] * m * 0.44, t, fg);
    } else if (s == "flash") {
        triangle(c, x + w * 0.55, y + h * 0.05, x + w * 0.2, y + h * 0.55, x + w * 0.5, y + h * 0.55, fg);
        triangle(c, x + w * 0.45, y + h * 0.45, x + w * 0.8, y + h * 0.45, x + w * 0.4, y + h * 0.95, fg);
    } else if (s == "exposure") {
        ring(c, cx, cy, m * 0.42, t, fg);
        triangle(c, x + w * 0.15, y + h * 0.85, x + w * 0.85, y + h * 0.15, x + w * 0.85, y + h * 0.85, fg);
    } else if (s.rfind("metering", 0) == 0) {
        // The branch tests the prefix alone, so a metering name with a suffix not listed below
        // still gets this dim frame, just without a mark in it.
        box(c, x + w * 0.1, y + h * 0.2, w * 0.8, h * 0.6, shade(fg, 40));
        if (s == "metering_spot") disc(c, cx, cy, m * 0.08, fg);
        if (s == "metering_partial") disc(c, cx, cy, m * 0.18, fg);
        if (s == "metering_center") disc(c, cx, cy, m * 0.28, fg);
        if (s == "metering_matrix") box(c, x + w * 0.2, y + h * 0.3, w * 0.6, h * 0.4, fg);
    } else if (s == "tag") {
        triangle(c, x + w * 0.1, cy, x + w * 0.35, y + h * 0.25, x + w * 0.35, y + h * 0.75, fg);
        box(c, x + w * 0.35, y + h * 0.25, w * 0.55, h * 0.5, fg);
    } else if (s == "rotate_left" || s == "rotate_right") {
        ring(c, cx, cy, m * 0.35, t * 1.3, fg);
        // Both directions share the ring; the side on which the arrow head sits is the sole
        // difference.
        const double ax = s == "rotate_left" ? x + w * 0.15 : x + w * 0.85;
        triangle(c, ax - w * 0.12, y + h * 0.3, ax + w * 0.12, y + h * 0.3, ax, y + h * 0.55, fg);
    } else if (s == "gps") {
        ring(c, cx, cy, m * 0.35, t, fg);
        segment(c, cx, y, cx, y + h, t * 0.8, fg);
        segment(c, x, cy, x + w, cy, t * 0.8, fg);
    } else if (s == "external") {
        box(c, x + w * 0.15, y + h * 0.3, w * 0.55, h * 0.55, fg);
        segment(c, x + w * 0.5, y + h * 0.5, x + w * 0.88, y + h * 0.12, t * 1.3, fg);
    } else if (s == "menu") {
        for (int i = 0; i < 3; ++i) box(c, x + w * 0.2, y + h * (0.25 + 0.2 * i), w * 0.6, h * 0.1, fg);
    } else if (s == "focus_point") {
        // The thickness is one pixel whatever the size, unlike the other rings, which scale with
        // t.
        ring(c, cx, cy, m * 0.48, 1, fg);
    }
}

// ---- Recipes -----------------------------------------------------------------------------------

// A square panel sliced into the nine pieces of a frame skin (also serving as a three-slice set:
// left / center / right and top / center / bottom are among its pieces).
void write_nine(const std::string& folder, int c, int r, rgba top, rgba bottom, rgba border, int bw) {
    // The panel is drawn whole and then cut, so border and gradient run on from piece to piece.
    // With c = 8 it is 24 x 24 and the piece named right is the 8 x 8 square at (16, 8). The
    // radius should not exceed c, or the curve of a corner would reach into the edge pieces.
    canvas full(3 * c, 3 * c);
    rounded_panel(full, 0, 0, 3 * c, 3 * c, r, top, bottom, border, bw);
    const char* names[3][3] = {{"top_left", "top", "top_right"}, {"left", "center", "right"},
                               {"bottom_left", "bottom", "bottom_right"}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) save(full.crop(i * c, j * c, c, c), join(folder, std::string(names[j][i]) + ".png"));
}

// Close and info have colours of their own, so base reaches just the minimize and maximize
// buttons. The resize grip is a separate 14 x 14 picture without a disc behind it.
void write_decorations(const std::string& folder, rgba base) {
    const struct {
        const char* name;
        const char* symbol;
        rgba colour;
    } d[] = {{"close_button", "cross", rgba{200, 70, 60, 255}},
             {"minimize_button", "minus", base},
             {"maximize_button", "plus", base},
             {"info_button", "info", rgba{70, 120, 200, 255}}};
    for (auto& one : d) {
        canvas c(16, 16);
        disc(c, 8, 8, 7, one.colour);
        ring(c, 8, 8, 7, 1, shade(one.colour, 60));
        draw_symbol(c, one.symbol, white, 3, 3, 10, 10);
        save(c, join(folder, std::string(one.name) + ".png"));
    }
    canvas grip(14, 14);
    draw_symbol(grip, "resize", rgba{180, 180, 180, 255}, 0, 0, 14, 14);
    save(grip, join(folder, "resize_button.png"));
}

void recipe_frame(const std::string& path, const params& p) {
    const int c = p.integer("c", 8);
    const rgba top = p.colour("top", rgba{70, 70, 74, 255});
    const rgba bottom = p.colour("bottom", rgba{40, 40, 44, 255});
    const rgba border = p.colour("border", rgba{20, 20, 22, 255});
    // The default radius of c - 2 keeps the curve inside the corner piece: 6 for the default c of
    // 8.
    write_nine(path, c, p.integer("r", c - 2), top, bottom, border, p.integer("bw", 1));
    if (p.integer("decorations", 0)) write_decorations(path, shade(top, 140));
    if (p.integer("bottom_center", 0)) {
        canvas arrow(2 * c, c);
        // A pointer as wide as two pieces with its tip down. It takes the bottom colour, the one
        // the panel's gradient ends in, so it can continue the lower edge.
        triangle(arrow, 0, 0, 2 * c, 0, c, c, bottom);
        save(arrow, join(path, "bottom_center.png"));
    }
    if (p.integer("texture", 0)) {
        canvas t(3 * c, 3 * c);
        // The same panel as in write_nine but left uncut, so radius and border width must be read
        // with the same fallbacks as above.
        rounded_panel(t, 0, 0, 3 * c, 3 * c, p.integer("r", c - 2), top, bottom, border, p.integer("bw", 1));
        save(t, join(path, "texture.png"));
    }
}

// Makes a three-piece bar: c is the length of a piece along the bar and t the bar's thickness. The
// defaults give an 18 x 16 panel cut at x = 0, 6 and 12.
void recipe_strip(const std::string& path, const params& p) {
    const int c = p.integer("c", 6), t = p.integer("t", 16);
    // Any value other than h means vertical, including a misspelt one.
    const bool horizontal = p.text("dir", "h") == "h";
    const rgba top = p.colour("top", rgba{90, 90, 96, 255});
    const rgba bottom = p.colour("bottom", rgba{55, 55, 60, 255});
    const rgba border = p.colour("border", rgba{25, 25, 28, 255});
    // Limited by the piece length, so that the curve stays in the end pieces, and by half the
    // thickness: c = 6 with t = 16 gives 6, with t = 8 it gives 4.
    const int r = p.integer("r", std::min(c, t / 2));
    canvas full(horizontal ? 3 * c : t, horizontal ? t : 3 * c);
    // The gradient runs from top to bottom either way, so in a vertical bar it is spread over the
    // three pieces instead of being repeated in each.
    rounded_panel(full, 0, 0, full.width, full.height, r, top, bottom, border, p.integer("bw", 1));
    const char* names[3] = {horizontal ? "left" : "top", "center", horizontal ? "right" : "bottom"};
    for (int i = 0; i < 3; ++i)
        save(horizontal ? full.crop(i * c, 0, c, t) : full.crop(0, i * c, t, c), join(path, std::string(names[i]) + ".png"));
}

// Pressing turns the light round: a raised face goes from 130 percent of base at the top to 85 at
// the bottom, a pressed one from 70 to 95.
void button_face(canvas& c, rgba base, bool pressed, int r) {
    const rgba top = pressed ? shade(base, 70) : shade(base, 130);
    const rgba bottom = pressed ? shade(base, 95) : shade(base, 85);
    rounded_panel(c, 0, 0, c.width, c.height, r, top, bottom, shade(base, 45), 1);
    // The bevel: a light upper rim when raised, a dark one when pressed in.
    const rgba rim = pressed ? rgba{0, 0, 0, 70} : rgba{255, 255, 255, 60};
    // Row 1 lies just under the one-pixel border in row 0, and leaving out r columns at both ends
    // keeps the line off the rounded corners. Coverage 16 is full, so the rim's own alpha sets its
    // strength.
    for (int x = r; x < c.width - r; ++x) c.blend(x, 1, rim, 16);
}

// Writes the whole face with its symbol for both states and, unless slices is 0, a set of
// stretchable pieces without the symbol. A slices value of 3 gives a horizontal strip, any other
// non-zero value the nine pieces.
void recipe_button(const std::string& path, const params& p) {
    const int w = p.integer("w", 60), h = p.integer("h", 20), r = p.integer("r", 4);
    const rgba base = p.colour("base", rgba{95, 95, 100, 255});
    const std::string symbol = p.text("symbol", "");
    for (int pressed = 0; pressed < 2; ++pressed) {
        canvas face(w, h);
        button_face(face, base, pressed, r);
        if (!symbol.empty()) {
            // The symbol is a centred square of 60 percent of the shorter side: on a 60 x 20
            // button 12 pixels wide at (24, 4). Adding pressed moves it down one pixel in the
            // pressed picture.
            const double s = std::min(w, h) * 0.6;
            draw_symbol(face, symbol, p.colour("fg", light), (w - s) / 2, (h - s) / 2 + pressed, s, s);
        }
        save(face, join(path, pressed ? "press.png" : "unpress.png"));
        if (p.integer("slices", 9) == 3) {
            // A horizontal strip: full-height ends around a centre piece.
            const int c = std::max(r + 2, 4);
            // Drawn afresh at 3 * c wide rather than cut from face, so the pieces carry no symbol
            // and don't depend on w. With r = 4 each piece is 6 wide, two more than the corner
            // needs.
            canvas strip(3 * c, h);
            button_face(strip, base, pressed, r);
            const char* names[3] = {"left", "center", "right"};
            for (int i = 0; i < 3; ++i)
                save(strip.crop(i * c, 0, c, h), join(join(path, pressed ? "press" : "unpress"), std::string(names[i]) + ".png"));
        } else if (p.integer("slices", 9)) {
            const int c = std::max(r + 2, 4);
            // These percentages repeat those in button_face and have to change with them, or the
            // pieces won't match the whole face. The rim line is not part of this set.
            write_nine(join(path, pressed ? "press" : "unpress"), c, r, pressed ? shade(base, 70) : shade(base, 130),
                       pressed ? shade(base, 95) : shade(base, 85), shade(base, 45), 1);
        }
    }
}

// The pressed picture differs by a white symbol and, if there is a background, by a lighter panel:
// 140 to 110 percent instead of 100 to 80.
void recipe_two_state(const std::string& path, const params& p) {
    const int w = p.integer("w", 16), h = p.integer("h", 16);
    const std::string symbol = p.text("symbol", "dot");
    const rgba fg = p.colour("fg", light);
    const rgba bg = p.colour("bg", clear);
    for (int pressed = 0; pressed < 2; ++pressed) {
        canvas c(w, h);
        if (bg.a) rounded_panel(c, 0, 0, w, h, std::min(w, h) / 4, pressed ? shade(bg, 140) : bg,
                                pressed ? shade(bg, 110) : shade(bg, 80), shade(bg, 50), 1);
        draw_symbol(c, symbol, pressed ? white : fg, w * 0.1, h * 0.1, w * 0.8, h * 0.8);
        save(c, join(path, pressed ? "press.png" : "unpress.png"));
    }
}

// Checked is saved as press.png and unchecked as unpress.png, the names the buttons use. A style
// that is not radio, switch or triangle falls through to the box.
void recipe_check(const std::string& path, const params& p) {
    const int w = p.integer("w", 14), h = p.integer("h", 14);
    const std::string style = p.text("style", "box");
    const rgba on = p.colour("on", rgba{80, 160, 230, 255});
    for (int checked = 0; checked < 2; ++checked) {
        canvas c(w, h);
        if (style == "radio") {
            // The half pixel taken off the radius keeps the edge inside the picture: 6.5 for a
            // width of 14.
            disc(c, w / 2.0, h / 2.0, std::min(w, h) / 2.0 - 0.5, rgba{235, 235, 235, 255});
            ring(c, w / 2.0, h / 2.0, std::min(w, h) / 2.0 - 0.5, 1, dark);
            if (checked) disc(c, w / 2.0, h / 2.0, std::min(w, h) / 4.5, on);
        } else if (style == "switch") {
            rounded_panel(c, 0, 0, w, h, h / 2, checked ? on : mid, checked ? shade(on, 80) : shade(mid, 80), dark, 1);
            // The knob's centre stays h / 2 from the end it rests at, and its radius leaves a
            // two-pixel margin. For 28 x 14 the centre is at x = 7 or 21 and the radius is 5.
            disc(c, checked ? w - h / 2.0 : h / 2.0, h / 2.0, h / 2.0 - 2, white);
        } else if (style == "triangle") {
            // The direction of the triangle shows the state here, so the on colour has no effect
            // in this style.
            draw_symbol(c, checked ? "triangle_down" : "triangle_right", light, 0, 0, w, h);
        } else {
            rounded_panel(c, 0, 0, w, h, 2, rgba{245, 245, 245, 255}, rgba{210, 210, 210, 255}, dark, 1);
            if (checked) draw_symbol(c, "check", on, 1, 1, w - 2, h - 2);
        }
        save(c, join(path, checked ? "press.png" : "unpress.png"));
    }
}

// The path names the picture itself, not a folder. The height follows the width when h is not
// given.
void recipe_icon(const std::string& path, const params& p) {
    const int w = p.integer("w", 16), h = p.integer("h", w);
    canvas c(w, h);
    const rgba bg = p.colour("bg", clear);
    if (bg.a) rounded_panel(c, 0, 0, w, h, std::min(w, h) / 6, shade(bg, 120), shade(bg, 85), shade(bg, 50), 1);
    // With a panel the symbol keeps clear of its border: at 16 pixels it starts at 2.88 and is
    // 10.24 wide. Without one it nearly fills the picture.
    const double inset = bg.a ? 0.18 : 0.04;
    draw_symbol(c, p.text("symbol", "dot"), p.colour("fg", light), w * inset, h * inset, w * (1 - 2 * inset),
                h * (1 - 2 * inset));
    if (p.text("badge", "") != "") {
        // The badge sits one pixel in from the lower right corner. At 16 x 16 s is 6.08, so the
        // disc spans 8.92 to 15; the symbol's box spans 9.92 to 14 and has the same centre.
        const double s = w * 0.38;
        disc(c, w - s / 2 - 1, h - s / 2 - 1, s / 2, rgba{240, 240, 240, 255});
        draw_symbol(c, p.text("badge", ""), dark, w - s, h - s, s - 2, s - 2);
    }
    save(c, path);
}

// A row of `count` equal cells, one symbol in each: the star and dot strips, whose cell width is
// the step a rating slider measures by.
void recipe_row(const std::string& path, const params& p) {
    // A count of 0 or less is raised to 1, since the cell width divides by it.
    const int w = p.integer("w", 50), h = p.integer("h", 10), count = std::max(1, p.integer("count", 5));
    canvas c(w, h);
    // The inset is a percentage of the cell, taken off on all four sides: 50 x 10 with five cells
    // and inset=10 leaves an 8 x 8 symbol in each 10 x 10 cell. It does not change the cell width.
    const double cell = static_cast<double>(w) / count, inset = p.integer("inset", 0) / 100.0;
    for (int i = 0; i < count; ++i)
        draw_symbol(c, p.text("symbol", "star"), p.colour("fg", light), i * cell + cell * inset, h * inset,
                    cell * (1 - 2 * inset), h * (1 - 2 * inset));
    save(c, path);
}

void recipe_texture(const std::string& path, const params& p) {
    const int w = p.integer("w", 16), h = p.integer("h", 16);
    canvas c(w, h);
    const rgba top = p.colour("top", rgba{60, 60, 64, 255}), bottom = p.colour("bottom", rgba{40, 40, 44, 255});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.at(x, y) = mix(top, bottom, y, std::max(1, h - 1));
    save(c, path);
}

void recipe_colour(const std::string& path, const params& p) {
    canvas c(1, 1);
    c.at(0, 0) = p.colour("rgba", white);
    save(c, path);
}

// The glyph strip: row 0 marks each glyph's first column green and its last column blue; the
// glyphs sit below, white on transparent, each followed by one empty spacing column.
void recipe_font(const std::string& path, const params&) {
    // Glyph rows start at picture row 3, after the marker row and the gap, so the 12-row strip has
    // room for nine rows of body.
    const int rows = 11, top_gap = 2;
    int total = 1;  // a last column that readers never examine
    // This pass measures a glyph by its first row alone, while the drawing pass below takes its
    // longest row. The first row must therefore be as long as any other in the body, padded if
    // need be, or the strip would come out too narrow.
    for (int g = 0; g < glyph_count; ++g) {
        std::string first(glyphs[g].body);
        total += int(first.find('|') == std::string::npos ? first.size() : first.find('|')) + 1;
    }
    canvas c(total, rows + 1);
    int x = 0;
    for (int g = 0; g < glyph_count; ++g) {
        std::stringstream body(glyphs[g].body);
        std::string row;
        int width = 0, y = 0;
        while (std::getline(body, row, '|')) {
            width = std::max(width, int(row.size()));
            for (int i = 0; i < int(row.size()); ++i)
                if (row[i] == '#') c.at(x + i, 1 + top_gap + y) = white;
            ++y;
        }
        // Accent rows start at the same picture row as the body and add to its pixels, so they
        // never widen the cell.
        if (glyphs[g].accent) {
            std::stringstream accent(glyphs[g].accent);
            int ay = 0;
            while (std::getline(accent, row, '|')) {
                // Centres the accent, an odd spare column going to the left: a 2-wide accent over
                // a 5-wide glyph starts at (5 - 2 + 1) / 2 = 2.
                const int offset = (width - int(row.size()) + 1) / 2;
                for (int i = 0; i < int(row.size()); ++i)
                    if (row[i] == '#') c.at(x + offset + i, 1 + top_gap + ay) = white;
                ++ay;
            }
        }
        // The cell includes the spacing column, and the blue mark falls on that column. A 3-wide
        // glyph at x = 0 has green in column 0 and blue in column 3, and the next one starts at 4.
        const int cell = width + 1;
        c.at(x, 0) = rgba{0, 255, 0, 255};
        c.at(x + cell - 1, 0) = rgba{0, 0, 255, 255};
        x += cell;
    }
    save(c, path);
}

// The map's pin: a square picture whose centre is the pin's tip, so that centring the picture on a
// point puts the tip on it.
void recipe_map_pin(const std::string& path, const params& p) {
    const int size = p.integer("size", 77);
    const rgba fg = p.colour("fg", rgba{64, 128, 216, 255});
    for (int pressed = 0; pressed < 2; ++pressed) {
        canvas c(size, size);
        const double w = size * 0.32, h = size * 0.46;
        // Puts the tip, at 0.95 of the box height, on the middle row. For size 77 h is 35.42 and y
        // is 4.85, and 4.85 + 33.65 = 38.5, half the size.
        const double x = (size - w) / 2, y = size / 2.0 - h * 0.95;
        draw_symbol(c, "pin", pressed ? shade(fg, 130) : fg, x, y, w, h);
        save(c, join(path, pressed ? "press.png" : "unpress.png"));
    }
}

// The picture is a JPEG written by write_globe, which bypasses save, so the folder, the failure
// flag and the count are handled here in the same way.
void recipe_globe(const std::string& path, const params& p) {
    const fs::path out = out_root / path;
    fs::create_directories(out.parent_path());
    if (!write_globe(p.text("source", ""), out.string(), p.integer("w", 1024), p.integer("h", 512))) failed = true;
    ++written;
}

}  // namespace

// Exit status 2 means wrong usage, 1 an unreadable manifest, an unknown recipe or a picture that
// couldn't be written, and 0 that everything was written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: skingen MANIFEST OUTPUT_FOLDER\n");
        return 2;
    }
    std::ifstream manifest(argv[1]);
    if (!manifest) {
        std::fprintf(stderr, "skingen: cannot read %s\n", argv[1]);
        return 1;
    }
    out_root = argv[2];
    std::string line;
    int number = 0;
    while (std::getline(manifest, line)) {
        // Counts blank and comment lines too, so the number in the error message matches the
        // manifest as seen in an editor.
        ++number;
        // Cuts at the first # wherever it stands, even inside a value. Colours must be written
        // without it: top=#5A5A60FF would leave an empty value, and the fallback would be used.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string recipe, path, word;
        // Skips blank and comment-only lines, and also a recipe name without a path.
        if (!(in >> recipe >> path)) continue;
        params p;
        while (in >> word) {
            // Words end at white space, so a value can't contain any. The first = separates key
            // from value, a word without one is ignored, and a repeated key keeps its last value.
            auto eq = word.find('=');
            if (eq != std::string::npos) p.values[word.substr(0, eq)] = word.substr(eq + 1);
        }
        if (recipe == "frame") recipe_frame(path, p);
        else if (recipe == "strip") recipe_strip(path, p);
        else if (recipe == "button") recipe_button(path, p);
        else if (recipe == "two_state") recipe_two_state(path, p);
        else if (recipe == "check") recipe_check(path, p);
        else if (recipe == "icon") recipe_icon(path, p);
        else if (recipe == "row") recipe_row(path, p);
        else if (recipe == "texture") recipe_texture(path, p);
        else if (recipe == "colour") recipe_colour(path, p);
        else if (recipe == "font") recipe_font(path, p);
        else if (recipe == "map_pin") recipe_map_pin(path, p);
        else if (recipe == "globe") recipe_globe(path, p);
        else if (recipe == "decorations") write_decorations(path, p.colour("base", rgba{120, 120, 126, 255}));
        else {
            // Pictures from earlier lines are already on disk at this point and stay there.
            std::fprintf(stderr, "skingen: %s line %d: unknown recipe '%s'\n", argv[1], number, recipe.c_str());
            return 1;
        }
    }
    // The messages were printed where each write failed, so the exit status is all that is left to
    // report.
    if (failed) return 1;
    std::printf("skingen: %d pictures written to %s\n", written, argv[2]);
    return 0;
}
