/*
 * Lays out a row of buttons on a translucent layer and turns each click into an event for the
 * owner. create hooks the pointer; a large enough move restarts the stopwatch and, if the bar is
 * hidden, shows it and hooks the clock tick. The tick handler hides the bar once the stopwatch
 * passes the limit and unhooks itself, so no tick work is left until the next reveal. teardown
 * takes the same hooks off again.
 */
#include "views/player_bar.h"

#include "ui/viewport.h"

#include <cmath>

namespace kiv {

namespace {
constexpr double idle_seconds = 4.0;
constexpr int move_threshold = 5;
}  // namespace

// The owner can still change this before create, which reads it once to pick the picture folder
// and the button size.
player::player() {
    large_glow.value = true;
}

player::~player() {
    player::teardown();
}

void player::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                    bool draw_now, const std::string& skin_folder) {
    opaque.value = true;
    background_color = colour{60, 60, 60, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    opaque.value = true;
    background_color = colour{60, 60, 60, 190};
    fill_rect(bounds, this);
    if (!skin_folder.empty()) set_nine_slice_skin(skin_folder + "/window/shadow_round", false, false, false);

    const bool large = large_glow.value;
    const std::string folder = skin_folder + (large ? "/player/large_glow/" : "/player/small_glow/");
    const int bw = large ? 61 : 30, bh = large ? 33 : 16;
    // Running x of the next button. With large glow, both optional buttons and no left margin,
    // rewind lies at 0, previous at 61, play and pause at 122, next at 183 and close at 244.
    int bx = left_margin;
    struct entry {
        button* b;
        const char* pictures;
        const std::string* tip;
        bool exists;
        bool shown;
        void (player::*handler)();
        bool advances;
    } row[] = {
        {&rewind_button, "rewind", &rewind_tip, has_rewind_button.value, true, &player::rewind_pressed, true},
        {&previous_button, "previous", &previous_tip, true, true, &player::previous_pressed, true},
        {&play_button, "play", &play_tip, true, !playing.value, &player::play_pressed, false},
        {&pause_button, "pause", &pause_tip, true, playing.value, &player::pause_pressed, true},
        {&next_button, "next", &next_tip, true, true, &player::next_pressed, true},
        {&close_button, "close", &close_tip, has_close_button.value, true, &player::close_pressed, true},
    };
    for (entry& e : row) {
        // An optional button that is switched off gets no place in the row, so the ones after it
        // close up.
        if (!e.exists) continue;
        e.b->tooltip_enabled.value = true;
        e.b->tooltip_text = *e.tip;
        e.b->create(this, bx, top_margin, bw, bh, "", false, skin_folder.empty() ? "" : folder + e.pictures, 1);
        e.b->name.value = e.pictures;
        e.b->alpha_hit_test.value = false;
        e.b->visible.value = e.shown;
        e.b->clicked.add(funct<player>(this, e.handler));
        // Pause shares play's place.
        if (e.advances) bx += bw;
    }
    // Guards against a second move handler if create runs again. move_source_ remembers where the
    // handler was added, so teardown removes it from that layer even if parent has changed; null
    // stands for the global mouse event.
    if (!hooked_) {
        if (parent) {
            move_source_ = parent;
            parent->mouse_move.add(funct<player>(this, &player::on_mouse_moved));
        } else {
            mouse().move_event.add(funct<player>(this, &player::on_mouse_moved));
        }
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// Adds or removes the tick handler only on a real change of state, so repeated calls never leave
// two handlers.
void player::watch_idle(bool on) {
    if (on == idle_hooked_) return;
    if (on)
        app_clock().tick.add(funct<player>(this, &player::on_idle_tick));
    else
        app_clock().tick.remove(funct<player>(this, &player::on_idle_tick));
    idle_hooked_ = on;
}

void player::restart_idle() {
    idle_stopwatch.stop();
    idle_stopwatch.reset();
    idle_stopwatch.start();
}

// The stopwatch restarts after the event, so time spent in the owner's handlers does not count
// towards the idle limit.
void player::after_click(event& e) {
    e.fire();
    restart_idle();
}

// The two buttons are swapped and presented before the event fires, so the owner's handler runs
// with pause already on screen. `playing` is not touched here; create reads it to choose which
// button is shown first.
void player::play_pressed() {
    idle_stopwatch.reset();
    play_button.visible.set(false);
    pause_button.visible.set(true);
    redraw();
    present();
    after_click(play);
}

void player::pause_pressed() {
    idle_stopwatch.reset();
    pause_button.visible.set(false);
    play_button.visible.set(true);
    redraw();
    present();
    after_click(pause);
}

void player::rewind_pressed() {
    idle_stopwatch.reset();
    after_click(rewind);
}

void player::previous_pressed() {
    idle_stopwatch.reset();
    after_click(previous);
}

void player::next_pressed() {
    idle_stopwatch.reset();
    after_click(next);
}

void player::close_pressed() {
    idle_stopwatch.reset();
    after_click(close);
}

void player::on_mouse_moved() {
    mouse_state& m = mouse();
    // A bar on its own follows its own window's pointer only.
    if (!move_source_) {
        // If either window is unknown, the move is accepted.
        viewport* own = find_viewport();
        if (own && m.source_viewport && m.source_viewport != own) return;
    }
    const double dx = double(m.x) - last_mouse.x, dy = double(m.y) - last_mouse.y;
    // The distance is cut to a whole number before comparing: a move of (4, 4) is 5.66, counts as
    // 5 and is ignored, while (6, 0) passes.
    if (int(std::sqrt(dx * dx + dy * dy)) > move_threshold) {
        if (!visible.value) {
            visible.set(true);
            redraw_deep();
            present();
            watch_idle(true);
        }
        restart_idle();
    }
    // Stored for small moves too, so the threshold applies from one event to the next and slow
    // movement does not add up.
    last_mouse = point{m.x, m.y};
}

void player::on_idle_tick() {
    if (!idle_stopwatch.is_running() || idle_stopwatch.elapsed() <= idle_seconds) return;
    watch_idle(false);
    visible.set(false);
    redraw();
    present();
    // The parent is repainted as well, because the area the bar covered must show what lies
    // beneath it.
    if (parent) {
        parent->redraw();
        parent->present();
    }
}

void player::teardown() {
    for (auto [b, handler] : {std::pair{&rewind_button, &player::rewind_pressed},
                              std::pair{&previous_button, &player::previous_pressed},
                              std::pair{&play_button, &player::play_pressed},
                              std::pair{&pause_button, &player::pause_pressed},
                              std::pair{&next_button, &player::next_pressed},
                              std::pair{&close_button, &player::close_pressed}})
        b->clicked.remove(funct<player>(this, handler));
    // The tick and pointer hooks hold this object's address, so they have to go before the bar
    // does. Both flags make a second run, such as the destructor's after an explicit teardown,
    // skip them.
    watch_idle(false);
    if (hooked_) {
        if (move_source_)
            move_source_->mouse_move.remove(funct<player>(this, &player::on_mouse_moved));
        else
            mouse().move_event.remove(funct<player>(this, &player::on_mouse_moved));
        move_source_ = nullptr;
        hooked_ = false;
    }
    for (button* b : {&rewind_button, &previous_button, &play_button, &pause_button, &next_button, &close_button})
        b->teardown();
    layer::teardown();
}

}  // namespace kiv
