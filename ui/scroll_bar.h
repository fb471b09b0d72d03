// The scroll bar and slider in one: a track with a draggable value bar, optional back and next
// buttons, and optional low and high bars that select a sub-range.
//
// Values are floats; the pixel geometry is derived from them (`compute_bar_metrics`) and back
// (`value_from_position`). A track no longer than the shortest bar has no scroll range: bars
// then fill the track and every position reads as `minimum`, instead of dividing by zero or
// negative pixels per unit. States: idle, dragging a bar (between its move_begin and move_end),
// repeating (a button or the track held: `repeat_timer` runs and a repeat handler is on the
// clock tick; it stops on release or when a tick finds the left button up).
#pragma once

#include "ui/layer.h"

#include <string>

namespace kiv {

class scrollbar : public layer {
public:
    using layer::create;
    scrollbar();
    ~scrollbar() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_root, float value, float low, float high, float page);
    void teardown() override;
    void set_range(float value, float minimum, float maximum, float page);
    void set_value(float value);
    void set_all(float value, float low, float high, float minimum, float maximum, float page);

    bool horizontal() const { return frame.height < frame.width; }
    // Metrics for a bar (value_bar, low_bar or high_bar) and its rectangle in the track.
    void compute_bar_metrics(layer& bar);
    rect bar_rect(layer& bar, float v);
    float value_from_position(layer& bar, bool for_high);
    void place_bar(layer& bar, float v);

    // Handlers.
    void on_back_down();
    void on_back_repeat();
    void on_back_up();
    void on_next_down();
    void on_next_repeat();
    void on_next_up();
    void on_track_down();
    void on_track_repeat();
    void on_track_up();
    void on_track_resized();
    void on_value_begin();
    void on_value_step();
    void on_value_end();
    void on_low_begin();
    void on_low_step();
    void on_low_end();
    void on_high_begin();
    void on_high_step();
    void on_high_end();
    void on_pass_wheel();
    void on_pass_move();

    std::int32_t step = 1;
    event drag_began, drag_ended, value_tracking, value_changed, low_drag_began, low_drag_ended, low_tracking,
        low_changed, high_drag_began, high_drag_ended, high_tracking, high_changed;
    pbool proportional_bar, has_buttons, buttons_together, page_clicks;
    pfloat value, low, high, minimum, maximum, page;
    pdouble repeat_interval;
    pbool has_value_bar, has_low_bar, has_high_bar;
    std::string low_bar_picture = "/min_bar.png", high_bar_picture = "/max_bar.png", value_bar_picture = "/bar.png",
                background_picture = "/empty";
    pint spacer_size, back_size, next_size, bar_skin_kind;
    layer spacer, back_button, next_button, background, value_bar, low_bar, high_bar, track;
    std::int32_t bar_length = 0;
    float pixels_per_unit = 0;
    float scroll_range = 0;
    clock_stopwatch repeat_timer;
    pdouble repeat_delay;

private:
    void make_bar(layer& bar, const std::string& skin_root, const std::string& picture);
    void set_move_bounds(layer& bar);
    void follow_range_end(pfloat& end, layer& bar, bool for_high);
    void update_visibility();
    void button_step(bool next);
    void start_repeat(void (scrollbar::*handler)(), bool reset);
    void stop_repeat(void (scrollbar::*handler)());
    int position_of(const layer& bar) const { return horizontal() ? bar.frame.x : bar.frame.y; }
    int length_of(const layer& l) const { return horizontal() ? l.frame.width : l.frame.height; }
    int track_length() const { return horizontal() ? track.frame.width : track.frame.height; }
    bool exists(const layer& bar) const;
    bool hooked_ = false;
};

}  // namespace kiv
