/*
 * Builds three bars of controls and ties two of them to a view: a slider sets the grid's thumbnail
 * size, and player buttons start, stop and step the flow view. Every create runs between
 * begin_toolbar and end_toolbar, with children and handlers made in between where a bar has them.
 * The grid and flow pointers are read during create, so they are to be set before it. Control also
 * comes back from the flow view, whose playing state decides which of play and pause is shown.
 */
#include "views/view_toolbars.h"

#include "catalog/stack.h"
#include "views/flow_view.h"
#include "views/grid_view.h"

#include <algorithm>

namespace kiv {

namespace {
// The look every toolbar shares: grey while made, then clear; anchored right and bottom.
void begin_toolbar(layer* bar, layer* parent, int x, int y, int width, int height, const std::string& name_text) {
    bar->opaque.value = true;
    bar->background_color = colour{60, 60, 60, 255};
    // The qualified call goes straight to the base create, so a toolbar's own create is not
    // entered again from here.
    bar->layer::create(parent, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                       false);
    bar->opaque.value = true;
    bar->background_color = colour{0, 0, 0, 0};
    bar->set_autoresize(false, false, false, false, true, true);
}

// Comes last in a create, once the children are in place, because both branches work on the bar
// together with what it holds.
void end_toolbar(layer* bar, bool draw_now) {
    if (draw_now) {
        bar->redraw();
        bar->present();
    } else {
        bar->refresh();
    }
}
}  // namespace

// ---- Grid ---------------------------------------------------------------------------------------

grid_toolbar::~grid_toolbar() {
    // Runs while the slider and icons still exist, as members are destroyed after this body. After
    // an earlier teardown hooked_ is false, so the handler is not removed twice.
    grid_toolbar::teardown();
}

void grid_toolbar::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                          bool draw_now, const std::string& prefix) {
    begin_toolbar(this, parent_layer, x, y, width, height, name_text);
    const int W = width;
    small_icon.create_simple(this, W - 100, 6, 12, 12, "small", false);
    small_icon.set_image_skin(prefix + "/slider/icone/small_thumb.png", false, false);

    slider.has_buttons.value = false;
    slider.proportional_bar.value = false;
    // One drag handle, the skin's picture: a bar sized from its value range would have no
    // length at all here, leaving nothing to drag.
    slider.bar_skin_kind.value = 1;
    slider.step = 1;
    // The row is laid out from the right edge. With W = 400 the small icon is at 300 and 12 wide,
    // so the slider starts at 313 and is 400 - 12 - 300 - 15 = 73 wide; the large icon then takes
    // 387 to 399.
    const int sx = small_icon.frame.x + small_icon.frame.width + 1;
    const int sw = W - small_icon.frame.width - small_icon.frame.x - 15;
    // A size outside the slider's range starts at the nearer end: 600 gives 485, and 100 or no
    // grid gives 161.
    const float start = float(std::clamp(grid ? grid->thumb_size.value : grid_slider_minimum, grid_slider_minimum,
                                         grid_slider_maximum));
    slider.create(this, sx, 6, sw, 12, "thumb_size", true, prefix + "/slider/horizontal", start,
                  float(grid_slider_minimum), float(grid_slider_maximum), 0);
    slider.set_range(start, float(grid_slider_minimum), float(grid_slider_maximum), 0);

    large_icon.create_simple(this, slider.frame.x + slider.frame.width + 1, 6, 12, 12, "large", false);
    large_icon.set_image_skin(prefix + "/slider/icone/large_thumb.png", false, false);
    // The icons draw their pictures only when composed; the toolbar's own refresh takes what
    // its children hold.
    small_icon.refresh();
    large_icon.refresh();
    // Hooked after the start value is set, so on a first create that value cannot reach
    // set_thumb_size. The flag keeps a repeated create from adding the handler again.
    if (!hooked_) {
        slider.value_changed.add(funct<grid_toolbar>(this, &grid_toolbar::on_size_changed));
        hooked_ = true;
    }
    end_toolbar(this, draw_now);
}

void grid_toolbar::on_size_changed() {
    // The conversion drops the fraction: 200.7 becomes 200, which is written back to the slider
    // before the grid gets it. Should that write raise value_changed again, the nested run finds
    // the values equal and writes nothing.
    const int size = std::clamp(int(slider.value.value), grid_slider_minimum, grid_slider_maximum);
    if (float(size) != slider.value.value) slider.set_value(float(size));
    if (grid) grid->set_thumb_size(size);
}

void grid_toolbar::teardown() {
    if (hooked_) {
        slider.value_changed.remove(funct<grid_toolbar>(this, &grid_toolbar::on_size_changed));
        hooked_ = false;
    }
    small_icon.teardown();
    slider.teardown();
    large_icon.teardown();
    layer::teardown();
}

// ---- Compare ------------------------------------------------------------------------------------

void compare_toolbar::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                             bool draw_now, const std::string&) {
    // There are no children to make, so the skin prefix goes unused.
    begin_toolbar(this, parent_layer, x, y, width, height, name_text);
    end_toolbar(this, draw_now);
}

// ---- Flow ---------------------------------------------------------------------------------------

flow_toolbar::~flow_toolbar() {
    flow_toolbar::teardown();
}

void flow_toolbar::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                          bool draw_now, const std::string& prefix) {
    begin_toolbar(this, parent_layer, x, y, width, height, name_text);
    const int W = width;
    // One row per button lets the same loops build and hook all of them. Play and pause share the
    // place at W - 70, so only one may be visible at a time; play is the one shown at first.
    struct entry {
        button* b;
        int x;
        const char* pictures;
        const std::string* tip;
        bool shown;
        void (flow_toolbar::*handler)();
    } row[] = {
        {&previous, W - 100, "previous", &previous_tip, true, &flow_toolbar::previous_pressed},
        {&play, W - 70, "play", &play_tip, true, &flow_toolbar::play_pressed},
        {&pause, W - 70, "pause", &pause_tip, false, &flow_toolbar::pause_pressed},
        {&next, W - 40, "next", &next_tip, true, &flow_toolbar::next_pressed},
    };
    for (entry& e : row) {
        e.b->tooltip_enabled.value = true;
        e.b->tooltip_text = *e.tip;
        e.b->interactive.value = true;
        e.b->create(this, e.x, 3, 30, 16, "", false, prefix + "/player/small_glow/" + e.pictures, 1);
        e.b->name.value = e.pictures;
        e.b->alpha_hit_test.value = false;
        e.b->visible.value = e.shown;
        e.b->set_autoresize(false, false, false, false, true, true);
    }
    if (!hooked_) {
        for (entry& e : row) e.b->clicked.add(funct<flow_toolbar>(this, e.handler));
        // The playing state is followed only if flow is set by now. watched_ records which view
        // was hooked, since the public flow pointer may change before teardown.
        if (flow) {
            flow->playing.after_change.add(funct<flow_toolbar>(this, &flow_toolbar::on_playing_changed));
            watched_ = flow;
        }
        hooked_ = true;
    }
    end_toolbar(this, draw_now);
}

void flow_toolbar::teardown() {
    if (hooked_) {
        play.clicked.remove(funct<flow_toolbar>(this, &flow_toolbar::play_pressed));
        pause.clicked.remove(funct<flow_toolbar>(this, &flow_toolbar::pause_pressed));
        previous.clicked.remove(funct<flow_toolbar>(this, &flow_toolbar::previous_pressed));
        next.clicked.remove(funct<flow_toolbar>(this, &flow_toolbar::next_pressed));
        // Unhooks from the view that was hooked, whatever flow points to now. The pointer is not
        // owned, so that view must still exist here.
        if (watched_) watched_->playing.after_change.remove(funct<flow_toolbar>(this, &flow_toolbar::on_playing_changed));
        watched_ = nullptr;
        hooked_ = false;
    }
    for (button* b : {&previous, &play, &pause, &next}) b->teardown();
    layer::teardown();
}

bool flow_toolbar::has_photo() const {
    // The order guards each step against null. Handlers that pass this check use flow and
    // current_stack without testing them again.
    return flow && flow->current_stack && flow->current_stack->has_selection();
}

void flow_toolbar::play_pressed() {
    if (!has_photo() || flow->playing.value) return;
    // The buttons are swapped before playback starts, so when the playing state changes,
    // on_playing_changed finds them in agreement and does not draw a second time.
    play.visible.set(false);
    pause.visible.set(true);
    redraw();
    present();
    flow->start_playing();
}

void flow_toolbar::pause_pressed() {
    if (!has_photo() || !flow->playing.value) return;
    play.visible.set(true);
    pause.visible.set(false);
    redraw();
    present();
    flow->stop_animation();
}

void flow_toolbar::previous_pressed() {
    if (!has_photo() || flow->current_stack->photos.size() < 2) return;
    // Stops at the first photo instead of wrapping round: index 3 goes to 2, index 0 stays.
    if (flow->current_index.value > 0) flow->go_to(flow->current_index.value - 1);
}

void flow_toolbar::next_pressed() {
    if (flow) flow->show_next();
}

void flow_toolbar::on_playing_changed() {
    if (!flow) return;
    const bool playing = flow->playing.value;
    // Playback may also change without a button press. If it starts while play is still shown, the
    // two disagree and are swapped here; after a press they already agree.
    const bool agree = play.visible.value == !playing && pause.visible.value == playing;
    if (agree) return;
    play.visible.set(!playing);
    pause.visible.set(playing);
    redraw();
    present();
}

}  // namespace kiv
