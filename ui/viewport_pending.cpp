// Viewport pieces that wait for the text box and the native edit overlay: the tooltip shows an
// empty, unmeasured layer until then. Replace these bodies when the text box lands.
#include "ui/input.h"
#include "ui/layer.h"
#include "ui/viewport.h"

namespace kiv {

// Defines the same member functions as ui/viewport_overlays.cpp, so a program can link only one of
// the two files. No text box is made here, so tooltip_text_ stays null and tooltip_box() returns
// null.
void viewport::build_overlays() {
    if (!tooltip_layer_) tooltip_layer_ = std::make_unique<layer>();
    tooltip_layer_->background_color = colour{241, 233, 167, 255};
    tooltip_layer_->create(nullptr, 5, 20, 200, 20, "tooltips", true, false, false, false, false, false, false,
                           false, false);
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
    // Both handlers are bound to this viewport by plain pointer, and the panel they hang on is
    // owned by the same viewport.
    p->mouse_move.add(funct<viewport>(this, &viewport::on_drag_panel_move));
    p->mouse_up.add(funct<viewport>(this, &viewport::on_drag_panel_release));
}

// The text is ignored, and the layer keeps the frame size it already has, 200 by 20 from
// build_overlays.
void viewport::show_tooltip(const std::string&) {
    if (!tooltip_layer_) return;
    layer* t = tooltip_layer_.get();
    int tx = mouse().x + 20, ty = mouse().y + 20;
    // Placement uses that frame directly: with a viewport 800 wide and the mouse at 700, 720 plus
    // 200 passes the edge, so x becomes 600.
    if (tx + t->frame.width > width) tx = width - t->frame.width;
    if (ty + t->frame.height > height) ty = height - t->frame.height;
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
    // The time is cut to whole seconds and changes only when a visible tooltip is being hidden.
    if (t->visible.value) tooltip_time = std::int64_t(now_seconds());
    t->visible.set(false);
    t->redraw();
    t->present();
}

}  // namespace kiv
