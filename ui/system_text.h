// System text: the five interface text sizes drawn by Pango through cairo into 8-bit alpha masks.
//
// The text is set as plain text (never markup: names and metadata hold '<' and '&'), after
// invalid UTF-8 has been made valid (Linux file names need not be UTF-8). A private font map at
// 96 dpi with fixed hinting and grey antialiasing makes the sizes the same on every desktop,
// whatever its font settings. Size types: 1 mini (9 px), 2 small (11 px), 3 small bold, 4 normal
// (13 px), 5 normal bold; any other value uses the small size. Interface thread only.
#pragma once

#include "framework/rect.h"

#include <string>

namespace kiv {

class layer;
struct colour;

// The text as valid UTF-8: each invalid byte sequence becomes U+FFFD.
std::string valid_utf8(const std::string& text);

// Width and height of the text in pixels, each plus 1. With `size.x` not 0 the text is wrapped
// at words to that width, a word longer than the width broken between characters; with 0 it is
// one line per line break. `size` is in/out.
void measure_text(const std::string& text, point& size, int size_type);
// The same, in the argument order some views use, and as a value (one line, no wrapping).
inline void measure_text(point& size, const std::string& text, int size_type) { measure_text(text, size, size_type); }
inline point measure_text(const std::string& text, int size_type) {
    point size;
    measure_text(text, size, size_type);
    return size;
}

// A text laid out once, so that it is measured and drawn from the same layout.
class text_layout {
public:
    // `wrap_width` as `size.x` of `measure_text`: wrapped at words to it, or 0 for no wrapping.
    text_layout(const std::string& text, int wrap_width, int size_type);
    ~text_layout();
    text_layout(const text_layout&) = delete;
    text_layout& operator=(const text_layout&) = delete;

    // What `measure_text` gives for the same text, wrap width and size type.
    point size() const { return size_; }
    // What drawing the text with `render_text` (blended, at `at`) into a cleared mask of
    // `box.x` x `box.y` pixels, giving the mask the colour `c`, and blending `source_rect` of it
    // into `target_rect` of the target with `blend_layer_into` gives, without the mask layer.
    // The layout's wrap width must be the one given to `render_text`.
    void blend_into(layer* target, const rect& target_rect, const rect& source_rect, point box, point at,
                    const colour& c) const;

private:
    void* layout_ = nullptr;  // a PangoLayout; none for an empty text
    point size_{1, 1};
};

// Draws the text's alpha mask into `target`: colour 0 and the text's coverage as alpha, the text
// starting at (r.x, r.y), wrapped at words at `wrap_width` (the target's width when 0), clipped to the target. With
// `blend` the mask is blended over the target, otherwise it replaces the whole target.
void render_text(layer* target, const rect& r, const std::string& text, bool blend, int size_type,
                 int wrap_width = 0);

// The mouse cursor by type: 1 I-beam, 2 cross, 3 north-south and 4 west-east sizing arrows,
// 5 up arrow, 6 wait, 7 hand, any other value the arrow. Set on the main window so it stays
// while the mouse moves; the remembered cursor type is reset to 0.
void set_cursor(int type);
// The cursor type a widget remembers across moves (the splitter reads it).
extern int remembered_cursor_type;

}  // namespace kiv
