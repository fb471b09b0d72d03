// The slideshow's player bar: a small translucent bar with a row of buttons (rewind, previous,
// play or pause in one place, next, close) that turns clicks into events for its owner and hides
// itself after 4 seconds without mouse movement, coming back at the next movement of more than
// 5 pixels.
//
// States: shown (its idle handler on the clock tick) or hidden (nothing runs until the mouse
// moves). A bar without a parent follows the pointer of the window it lies in only: the mouse
// record's moves from other windows are ignored.
#pragma once

#include "ui/button.h"
#include "ui/input.h"
#include "ui/layer.h"

#include <string>

namespace kiv {

class player : public layer {
public:
    using layer::create;
    player();
    ~player() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;

    void play_pressed();
    void pause_pressed();
    void rewind_pressed();
    void previous_pressed();
    void next_pressed();
    void close_pressed();
    void on_mouse_moved();
    void on_idle_tick();

    pbool has_close_button, has_rewind_button, large_glow, playing;
    int left_margin = 0, top_margin = 0;
    event play, pause, rewind, previous, next, close;
    button play_button, pause_button, rewind_button, previous_button, next_button, close_button;
    clock_stopwatch idle_stopwatch;
    point last_mouse;

    // Tooltips (the owner may set them from its command names before create).
    std::string rewind_tip = "Rewind", previous_tip = "Previous", play_tip = "Play", pause_tip = "Pause",
                next_tip = "Next", close_tip = "Close";

private:
    void after_click(event& e);
    void restart_idle();
    void watch_idle(bool on);
    bool hooked_ = false;
    bool idle_hooked_ = false;
    layer* move_source_ = nullptr;
};

}  // namespace kiv
