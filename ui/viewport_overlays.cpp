// The viewport's own overlay layers: the tooltip and the drag panel with its drop indicators.
#include "ui/font.h"
#include "ui/input.h"
#include "ui/layer.h"
#include "ui/system_text.h"
#include "ui/text_box.h"
#include "ui/viewport.h"

namespace kiv {

// Only the tooltip layer and the drag panel go through add_layer; the text box and the three
// indicators are created with one of those two as parent. The viewport's unique_ptr members own
// them all, and the layer lists receive bare pointers.
void viewport::build_overlays() {
    if (!tooltip_layer_) tooltip_layer_ = std::make_unique<layer>();
    tooltip_layer_->background_color = colour{241, 233, 167, 255};
    tooltip_layer_->create(nullptr, 5, 20, 200, 20, "tooltips", true, false, false, false, false, false, false,
                           false, false);
    if (!tooltip_text_) tooltip_text_ = std::make_unique<textbox>();
    tooltip_text_->create_auto_size(tooltip_layer_.get(), 0, 0, 200, 20, "", false);
    tooltip_text_->text_colour = colour{0, 0, 0, 255};
    add_layer(tooltip_layer_.get());

    if (!drag_panel_) drag_panel_ = std::make_unique<layer>();
    layer* p = drag_panel_.get();
    p->background_color = colour{50, 50, 100, 128};
    p->opaque.value = true;
    p->interactive.value = true;
    p->create(nullptr, 5, 20, 200, 200, "", true, false, false, false, false, false, false, false, false);
    p->refresh();
    add_layer(p);
    const int sizes[3][2] = {{18, 18}, {18, 18}, {25, 21}};
    for (int i = 0; i < 3; ++i) {
        if (!drop_indicators_[i]) drop_indicators_[i] = std::make_unique<layer>();
        drop_indicators_[i]->create_simple(p, 15, 15, sizes[i][0], sizes[i][1], "", false);
        drop_indicators_[i]->opaque.value = false;
    }
    p->mouse_move.add(funct<viewport>(this, &viewport::on_drag_panel_move));
    p->mouse_up.add(funct<viewport>(this, &viewport::on_drag_panel_release));
}

void viewport::show_tooltip(const std::string& text) {
    if (!tooltip_layer_ || !tooltip_text_) return;
    layer* t = tooltip_layer_.get();
    // Wrapped at 256 pixels in the size the interface font uses.
    point size{256, 0};
    // The size argument works both ways: it goes in with the wrap width of 256 and comes back as
    // the measured width and height.
    measure_text(text, size, current_font().size_type.value);
    const int w = size.x, h = size.y;
    // The layer is 10 pixels wider than its text, which starts at x 5, leaving 5 pixels on each
    // side: text 90 wide gives a layer 100 wide.
    t->set_frame(rect{t->frame.x, t->frame.y, w + 10, h}, false, false);
    tooltip_text_->set_frame(rect{5, 0, w, h}, false, false);
    tooltip_text_->name.set(text);

    int tx = mouse().x + 20, ty = mouse().y + 20;
    // Pulled back flush with the edge when it would stick out: in a viewport 800 wide, the mouse
    // at 750 and text 90 wide give 770, then 700.
    if (tx + w + 10 > width) tx = width - (w + 10);
    if (ty + h > height) ty = height - h;
    // The native field of an edit paints over the composed window: keep the tooltip below it.
    const rect& edit = tooltip_avoid_rect;
    // With no field being edited the rectangle is empty and the position stands. On an overlap
    // only y changes: a bottom() of 100 gives 105.
    if (edit.width > 0 && edit.height > 0 && !rect::disjoint(rect{tx, ty, w + 10, h}, edit))
        ty = int(edit.bottom()) + 1 + 4;

    raise_layer(t);
    t->visible.set(true);
    t->move_to(point{tx, ty}, true, true);
    t->redraw();
    t->present();
    tooltip_time = std::int64_t(now_seconds());
}

void viewport::hide_tooltip() {
    if (!tooltip_layer_) return;
    layer* t = tooltip_layer_.get();
    // Tested before the layer is hidden, so hiding a tooltip that is not showing leaves the
    // recorded time alone.
    if (t->visible.value) tooltip_time = std::int64_t(now_seconds());
    t->visible.set(false);
    t->redraw();
    t->present();
}

}  // namespace kiv
