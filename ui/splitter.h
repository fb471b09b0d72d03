// The splitter: a draggable bar between panels that resizes the layers before and after it so
// that they end at its edges. A double-click collapses one side; while collapsed, resting the
// pointer on the bar reveals the collapsed panel over the other side until the pointer stays
// away from it for a moment.
//
// A splitter is horizontal (moved up and down) when it is wider than high, vertical otherwise.
// States: expanded (movable; moves resize both lists) and collapsed (at `collapsed_frame`, not
// movable, the collapsing list hidden); while collapsed the revealed panel is shown or hidden by
// the two timers, which run on the clock tick.
#pragma once

#include "ui/input.h"
#include "ui/layer.h"

#include <string>
#include <vector>

namespace kiv {

class spliter : public layer {
public:
    using layer::create;
    spliter();
    ~spliter() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_root);
    void teardown() override;

    bool horizontal() const { return frame.height < frame.width; }
    std::vector<layer*>& collapsing() { return collapse_before.value ? before_layers : after_layers; }

    // Handlers.
    void on_resized();
    void on_moved();
    void on_move_begin();
    void on_move_end();
    void on_double_click();
    void on_collapsed_changed();
    void on_enter();
    void on_leave();
    void reveal_tick();
    void watch_pointer();
    void hide_tick();

    std::vector<layer*> before_layers, after_layers;
    pbool bound_to_parent;
    rect collapsed_frame, expanded_frame;
    pbool collapse_before, collapsed;
    layer bullet;
    clock_stopwatch reveal_timer, hide_timer;

private:
    void update_move_bounds();
    bool hooked_ = false;
    bool watching_ = false;
};

}  // namespace kiv
