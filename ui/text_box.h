// The text label of the toolkit: every caption, title, status line and tooltip.
//
// A text box has no pixels of its own: its parent's composition calls `draw_content`, which
// draws the text (the layer's `name`, or `second_text` when that is empty) straight into the
// buffer being composed, clipped to the part being redrawn.
#pragma once

#include "ui/layer.h"

namespace kiv {

class textbox : public layer {
public:
    textbox();
    ~textbox() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& text, bool draw_now,
                        int size_type, int alignment, int elide_mode);
    virtual void create_auto_size(layer* parent, int x, int y, int width, int height, const std::string& text,
                                  bool draw_now);
    void teardown() override;
    void draw_content(const rect& source, layer* target, const rect& target_rect) override;

    // The width a box wraps its text at, and the size of a text wrapped so: a box sized for its
    // text measures it with this.
    static int wrap_width(int box_width);
    static point wrapped_size(const std::string& text, int box_width, int size_type);
    // The text as drawn (after eliding), where it starts in the box and, when asked, the width
    // its lines are wrapped at.
    std::string shown_text(rect& placement, int* wrapped_at = nullptr);

    void on_text_changed();

    pint alignment;        // 0 left, 1 right, 2 centred
    pint vertical_offset;  // added to the computed text position
    pint elide_mode;       // 0 none, 1 "..." in front, 2 "..." behind
    colour text_colour;
    pint size_type;
    std::string second_text;

private:
    void apply_default_colour();
    // The text after eliding, the current font set to this box's size type meanwhile.
    std::string elided_text();
    // Whether a text of `size` (as measured, wrapped at the box's width) is drawn whole.
    bool fits(point size) const;
    // The width the box wraps this text at to draw it whole, or 0 when it does not fit.
    int fitting_wrap(const std::string& text) const;
    // The text shortened to fit, ending with "...".
    std::string fitted_text(const std::string& text) const;
    // The text made what the box draws (whole, or shortened with "..."), and the width it is
    // wrapped at.
    int drawn_form(std::string& text) const;
    // Where a text of `size` (as measured) starts in the box, by the alignment.
    rect placement_of(point size) const;
    bool text_hooked_ = false;
};

// The default text colour (registry slot 9 holds a `kiv::colour*`), or a light grey.
colour default_text_colour();

}  // namespace kiv
