// The photos of a stack one after another on a black surface: the selected photos when the stack
// has a selection, otherwise all of them, each centred at the flow view's display size, with a
// player bar that the owner adds as the view's last child.
//
// The hold before each transition is a state the clock ends, not a wait on the interface thread,
// so the photo on screen gets painted and the player bar and keys answer during it. Slides hold
// plain pointers to entries the stack owns: when the stack drops photos the show restarts from
// the first photo, as on a resize, before any slide reads an entry again.
#pragma once

#include "pix/read_options.h"
#include "ui/input.h"
#include "ui/layer.h"
#include "views/player_bar.h"

#include <string>
#include <vector>

namespace kiv {

class stack_desc;
class stack_item_desc;

class slideshow_item : public layer {
public:
    using layer::create;
    slideshow_item() = default;
    ~slideshow_item() override;

    bool is_within_parent() override { return keep_loaded; }
    void teardown() override;

    void setup();
    void size_and_centre();
    void load_picture();
    void on_picture_loaded();
    void release_picture();

    bool synchronous_load = false;
    stack_item_desc* photo = nullptr;
    read_options* request = nullptr;
    bool keep_loaded = false;
    bool sized = false;

private:
    bool hooked_ = false;
};

class slideshow_view : public layer {
public:
    using layer::create;
    slideshow_view() = default;
    ~slideshow_view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    void teardown() override;

    void start();
    bool go_to_slide(int index, bool transition);
    void advance();
    void on_play();
    void on_pause();
    void on_previous();
    void on_next();
    void on_clock_tick();
    void on_photos_removed();
    void on_nothing_pressed() {}
    void on_player_visibility();
    // Sizes read off this thread: the slides sized by the box of an unknown size take their own.
    void on_sizes_read();

    // Follows the stack's removals; call before `start` when the stack changes.
    void set_stack(stack_desc* s);
    bool holding() const { return holding_; }
    int slides_with_pictures() const;

    player player_bar;
    stack_desc* stack = nullptr;
    pfloat slide_interval;
    pint current_slide_index;
    std::vector<stack_item_desc*> photo_list;
    clock_stopwatch slide_timer;
    clock_stopwatch hold_timer;
    pbool playing;
    slideshow_item* current_slide = nullptr;
    slideshow_item* previous_slide = nullptr;
    std::vector<slideshow_item*> slides;
    double hold_seconds = 1.5;

private:
    void clear_slides();
    void show_transition();
    void finish_transition();
    void stop_slide_timer();
    void restart_slide_timer();
    void hook_clock(bool on);
    void raise_player();
    bool hooked_ = false;
    bool clock_hooked_ = false;
    bool holding_ = false;
    stack_desc* watched_stack_ = nullptr;
};

}  // namespace kiv
