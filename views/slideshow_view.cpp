/*
 * Shows a stack's photos one after another, with one child layer per photo. `start` rebuilds the
 * slides from the stack given to `set_stack`, and `go_to_slide` does the moving from there,
 * whether the clock or the player bar asks. While playing, each step has two phases timed by the
 * application clock: the interval, which ends in `advance`, then a hold, which ends in
 * `finish_transition`, where the opacities change over. The slides in `current_slide` and
 * `previous_slide` are marked to keep their pictures; as the show moves on, the older one is
 * released. Pictures arrive through the slides' buffer events and an asynchronous request, so a
 * slide can be on screen before its photo is decoded.
 */
#include "views/slideshow_view.h"

#include "catalog/stack.h"
#include "views/flow_view.h"
#include "views/photo_loading.h"

#include <algorithm>

namespace kiv {

// ---- Slide --------------------------------------------------------------------------------------

slideshow_item::~slideshow_item() {
    slideshow_item::teardown();
}

void slideshow_item::setup() {
    // Decoded on a worker: a photo on a share far away must not hold the window up. The slide
    // shows its fill until the picture comes.
    synchronous_load = false;
    // Meant for a freshly created slide: a request still in flight would be forgotten here, not
    // released.
    request = nullptr;
    keep_loaded = false;
    sized = false;
    // With a lazy buffer the two hooks below tie the picture to the layer's pixels: it is read
    // when the buffer comes and let go when the buffer goes.
    lazy_buffer.value = true;
    if (!hooked_) {
        buffer_acquired.add(funct<slideshow_item>(this, &slideshow_item::load_picture));
        buffer_released.add(funct<slideshow_item>(this, &slideshow_item::release_picture));
        hooked_ = true;
    }
}

// Places the slide in the middle of the parent: a photo fitted to 1200 x 800 in a 1920 x 1080 view
// lands at (360, 140).
void slideshow_item::size_and_centre() {
    const int W = parent ? parent->frame.width : 0, H = parent ? parent->frame.height : 0;
    // A photo of unknown size takes the fitted box, as in the flow view, until its size has been
    // read on a worker (a share far away may take seconds to answer); the show sizes it again then.
    if (photo && photo->width == 0 && photo->height == 0) {
        // When no size is at hand the entry stays 0 x 0, which is how `on_sizes_read` later
        // recognises a photo whose size is still unknown.
        std::int32_t w = 0, h = 0;
        if (photo_size_at_hand(photo->file, 0, 0, w, h)) {
            photo->width = w;
            photo->height = h;
        }
    }
    const point s = flow_item::fit_size(photo ? photo->width : 0, photo ? photo->height : 0, W, H);
    set_frame(rect{(W - s.x) / 2, (H - s.y) / 2, s.x, s.y}, true, false);
    sized = true;
    // With a request in flight, presenting is left to `on_picture_loaded`, which draws once the
    // picture is there.
    if (!request) present();
}

void slideshow_item::load_picture() {
    if (!photo) return;
    opaque.value = true;
    background_color = colour{50, 100, 50, 255};
    fill_rect(bounds, this);
    opaque.value = false;
    // Ends a read still in flight and clears the old skin, so a second buffer event never leaves
    // two requests delivering into one slide.
    release_picture();
    fill_rect(bounds, this);
    request = read_options::create();
    request->synchronous.value = synchronous_load;
    request->mode = 1;
    // At least 1, since a parent that has no height yet would otherwise ask for a picture of size
    // 0.
    request->requested_size = std::max(1, parent ? parent->frame.height : frame.height);
    request->pixel_format = 5;
    request->read_rating_and_label.value = false;
    request->delivered.add(funct<slideshow_item>(this, &slideshow_item::on_picture_loaded));
    request_photo_picture(photo->file, request);
    // A synchronous request is finished by calling the handler directly. The pointer is tested
    // first because a delivery during the call above would already have cleared it.
    if (request && request->synchronous.value) on_picture_loaded();
}

// Takes the request out of the member before doing anything else: from then on `release_picture`
// must not touch it, since it is deleted below when synchronous and by the loader otherwise.
void slideshow_item::on_picture_loaded() {
    read_options* r = request;
    request = nullptr;
    if (!r) return;
    r->delivered.remove(funct<slideshow_item>(this, &slideshow_item::on_picture_loaded));
    const bool synchronous = r->synchronous.value;
    // A file that could not be decoded keeps the green fill rather than the loader's stand-in.
    if (!r->bitmap.empty() && r->rating != request_rating_placeholder) {
        smooth_skin_scaling = true;
        keep_aspect.value = true;
        set_skin_from_bitmap(r->bitmap);
        opaque.value = false;
        if (!synchronous) {
            redraw();
            present();
        }
    }
    r->bitmap.release();
    // The loader neither delivers nor deletes a synchronous request.
    if (synchronous) delete r;
}

// Undoes `load_picture` at whatever point it has reached. The listener goes first, so no late
// delivery reaches the slide; a synchronous request is deleted here, while an asynchronous one is
// only told that its receiver is gone. With no request, this just clears the skin.
void slideshow_item::release_picture() {
    if (request) {
        request->delivered.remove(funct<slideshow_item>(this, &slideshow_item::on_picture_loaded));
        if (request->synchronous.value)
            delete request;
        else
            request->notify_destroyed();
        request = nullptr;
    }
    clear_skin();
}

// The buffer hooks go before the base teardown, so nothing that happens to the buffer there loads
// a picture again. A second run, as when `clear_slides` tears a slide down and then deletes it,
// finds no hook and no request.
void slideshow_item::teardown() {
    if (hooked_) {
        buffer_acquired.remove(funct<slideshow_item>(this, &slideshow_item::load_picture));
        buffer_released.remove(funct<slideshow_item>(this, &slideshow_item::release_picture));
        hooked_ = false;
    }
    release_picture();
    photo = nullptr;
    layer::teardown();
}

// ---- View ---------------------------------------------------------------------------------------

slideshow_view::~slideshow_view() {
    slideshow_view::teardown();
}

void slideshow_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                            bool draw_now, const std::string& prefix) {
    slide_interval.value = 1.5f;
    playing.value = false;
    current_slide_index.value = 0;
    opaque.value = true;
    background_color = colour{0, 0, 0, 255};
    interactive.value = true;
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    anchor_layout.value = true;
    // Creating the view again without a teardown must not add the handlers twice. `resized` leads
    // to `start`, so a new size rebuilds every slide instead of adjusting the frames.
    if (!hooked_) {
        resized.add(funct<slideshow_view>(this, &slideshow_view::start));
        mouse_down.add(funct<slideshow_view>(this, &slideshow_view::on_nothing_pressed));
        player_bar.play.add(funct<slideshow_view>(this, &slideshow_view::on_play));
        player_bar.pause.add(funct<slideshow_view>(this, &slideshow_view::on_pause));
        player_bar.previous.add(funct<slideshow_view>(this, &slideshow_view::on_previous));
        player_bar.next.add(funct<slideshow_view>(this, &slideshow_view::on_next));
        player_bar.visible.after_change.add(funct<slideshow_view>(this, &slideshow_view::on_player_visibility));
        photo_sizes_read().add(funct<slideshow_view>(this, &slideshow_view::on_sizes_read));
        hooked_ = true;
    }
    player_bar.left_margin = 24;
    player_bar.top_margin = 20;
    player_bar.has_rewind_button.value = false;
    player_bar.large_glow.value = true;
    player_bar.has_close_button.value = true;
    player_bar.playing.value = true;
    player_bar.opacity.value = 70.0f;
    // Created without a parent, because the owner adds it later; this is why other methods test
    // `player_bar.parent` before using it. It sits centred on the lower edge: in a view of 1000 x
    // 700 it lands at (354, 616).
    player_bar.create(nullptr, (width - 292) / 2, height - 84, 292, 84, "player", false, prefix);
    player_bar.visible.value = false;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The clock and the stack's events are let go before the slides are deleted, so neither a tick nor
// a removal can run against slides that are half gone.
void slideshow_view::teardown() {
    playing.value = false;
    holding_ = false;
    hook_clock(false);
    set_stack(nullptr);
    if (hooked_) {
        resized.remove(funct<slideshow_view>(this, &slideshow_view::start));
        mouse_down.remove(funct<slideshow_view>(this, &slideshow_view::on_nothing_pressed));
        player_bar.play.remove(funct<slideshow_view>(this, &slideshow_view::on_play));
        player_bar.pause.remove(funct<slideshow_view>(this, &slideshow_view::on_pause));
        player_bar.previous.remove(funct<slideshow_view>(this, &slideshow_view::on_previous));
        player_bar.next.remove(funct<slideshow_view>(this, &slideshow_view::on_next));
        player_bar.visible.after_change.remove(funct<slideshow_view>(this, &slideshow_view::on_player_visibility));
        photo_sizes_read().remove(funct<slideshow_view>(this, &slideshow_view::on_sizes_read));
        hooked_ = false;
    }
    clear_slides();
    if (player_bar.parent) player_bar.parent->remove_child(&player_bar);
    player_bar.teardown();
    layer::teardown();
}

void slideshow_view::on_player_visibility() {
    // The bar blends over the slide: showing or hiding it recomposes the view beneath it.
    if (player_bar.parent != this) return;
    redraw();
    present();
}

// Only switches which stack is followed; the slides change at the next `start`. The stack followed
// until now must still exist, as the listener is taken off it here. Passing null ends the
// following.
void slideshow_view::set_stack(stack_desc* s) {
    if (watched_stack_) watched_stack_->photos_removed.remove(funct<slideshow_view>(this, &slideshow_view::on_photos_removed));
    watched_stack_ = s;
    stack = s;
    if (s) s->photos_removed.add(funct<slideshow_view>(this, &slideshow_view::on_photos_removed));
}

void slideshow_view::on_sizes_read() {
    const int W = frame.width, H = frame.height;
    bool came = false;
    for (slideshow_item* s : slides) {
        stack_item_desc* p = s->photo;
        // A slide the show has not reached yet needs nothing here: `go_to_slide` sizes it when its
        // turn comes.
        if (!s->sized || !p) continue;
        if (p->width == 0 && p->height == 0) {
            std::int32_t w = 0, h = 0;
            if (!photo_size_at_hand(p->file, 0, 0, w, h)) continue;
            p->width = w;
            p->height = h;
        }
        // Sized by the box of a photo of unknown size, whoever took the size into the entry since.
        const point fitted = flow_item::fit_size(p->width, p->height, W, H);
        // The frame already fits, so news about other photos' sizes costs no redraw.
        if (fitted.x == s->frame.width && fitted.y == s->frame.height) continue;
        s->size_and_centre();
        came = true;
    }
    if (!came) return;
    raise_player();
    redraw();
    present();
}

void slideshow_view::on_photos_removed() {
    // The stack deleted entries the slides point at: start again from what it holds now.
    start();
}

// Remembers whether the tick is connected, so callers may ask for the same state repeatedly
// without `on_clock_tick` running twice per tick.
void slideshow_view::hook_clock(bool on) {
    if (on == clock_hooked_) return;
    if (on)
        app_clock().tick.add(funct<slideshow_view>(this, &slideshow_view::on_clock_tick));
    else
        app_clock().tick.remove(funct<slideshow_view>(this, &slideshow_view::on_clock_tick));
    clock_hooked_ = on;
}

void slideshow_view::clear_slides() {
    // Only the slides go; the player bar is the view's member and stays.
    current_slide = previous_slide = nullptr;
    // Swapped out first, so a handler that runs while the slides are taken apart finds an empty
    // list and not deleted slides.
    std::vector<slideshow_item*> old;
    old.swap(slides);
    for (slideshow_item* s : old) {
        remove_child(s);
        s->teardown();
        delete s;
    }
}

void slideshow_view::raise_player() {
    if (player_bar.parent == this) bring_child_to_front(&player_bar);
}

// Counts the slides that hold a skin. One that is still waiting for its picture, or whose photo
// could not be decoded, shows only its fill and does not count.
int slideshow_view::slides_with_pictures() const {
    int n = 0;
    for (slideshow_item* s : slides)
        if (s->skin_kind != 0) ++n;
    return n;
}

void slideshow_view::start() {
    playing.set(false);
    holding_ = false;
    stop_slide_timer();
    hook_clock(false);
    current_slide_index.set(0);
    photo_list.clear();
    if (stack) {
        const bool only_selected = stack->has_selection();
        for (stack_item_desc* p : stack->photos)
            if (!only_selected || p->selected) photo_list.push_back(p);
    }
    // The old slides go without their `photo` being read, since the stack may already have dropped
    // those entries.
    clear_slides();
    for (stack_item_desc* p : photo_list) {
        auto* s = new slideshow_item();
        s->photo = p;
        s->background_color = colour{0, 0, 0, 0};
        s->lazy_buffer.value = true;
        // Starts with an empty frame and, below, opacity 0. The slide gets its box only when the
        // show reaches it, so a long list asks for no sizes up front.
        s->create(this, 0, 0, 0, 0, "y_image", false, false, false, false, false, false, false, true, false);
        s->opacity.set(0);
        s->setup();
        slides.push_back(s);
    }
    raise_player();
    if (slides.empty()) {
        redraw();
        present();
        return;
    }
    slideshow_item* first = slides[0];
    first->keep_loaded = true;
    if (!first->sized) first->size_and_centre();
    first->opacity.set(100);
    first->refresh();
    current_slide = first;
    previous_slide = nullptr;
    redraw();
    present();
    playing.set(true);
    // With two photos or more, slide 1 waits on top at opacity 0 while the first photo is held. A
    // single photo moves to itself, so current and previous are the same slide, a case in which
    // the previous slide's opacity is left alone.
    go_to_slide(slides.size() == 1 ? 0 : 1, true);
}

bool slideshow_view::go_to_slide(int n, bool transition) {
    if (n < 0 || n >= int(slides.size())) return false;
    // A hold in progress ends here: the new move replaces its transition.
    if (holding_) finish_transition();
    current_slide_index.set(n);
    // Moving from slide 3 to 4 with 2 as the previous one releases 2 and keeps 3 and 4. Going back
    // from 3 to 2 releases nothing, because 2 is needed again.
    if (previous_slide && previous_slide != slides[std::size_t(n)]) {
        previous_slide->keep_loaded = false;
        previous_slide->release_picture();
    }
    previous_slide = current_slide;
    current_slide = slides[std::size_t(n)];
    current_slide->keep_loaded = true;
    if (!current_slide->sized) current_slide->size_and_centre();
    current_slide->refresh();
    // The new slide goes over the old one, and the bar has to be raised after it or the slide
    // would cover it.
    bring_child_to_front(current_slide);
    raise_player();
    if (transition) {
        show_transition();
    } else {
        if (previous_slide && previous_slide != current_slide) previous_slide->opacity.set(0);
        current_slide->opacity.set(100);
        redraw();
        present();
    }
    return true;
}

void slideshow_view::show_transition() {
    if (current_slide_index.value < 0 || current_slide_index.value >= int(slides.size())) return;
    stop_slide_timer();
    // The hold: the clock ends it, so the window paints what it shows meanwhile.
    holding_ = true;
    // Stopped and reset before starting, so each hold counts from zero.
    hold_timer.stop();
    hold_timer.reset();
    hold_timer.start();
    hook_clock(true);
}

// Reached from the tick when the hold is over, or early from `go_to_slide`. The interval timer
// starts last, so a photo's interval counts from the moment it appears.
void slideshow_view::finish_transition() {
    holding_ = false;
    hold_timer.stop();
    if (previous_slide && previous_slide != current_slide) previous_slide->opacity.set(0);
    if (current_slide) current_slide->opacity.set(100);
    redraw();
    present();
    restart_slide_timer();
}

void slideshow_view::stop_slide_timer() {
    if (!playing.value) return;
    slide_timer.stop();
    slide_timer.reset();
}

// Does nothing while paused. `on_play` gets the timer going again through `advance`, whose
// transition ends here.
void slideshow_view::restart_slide_timer() {
    if (!playing.value) return;
    slide_timer.stop();
    slide_timer.reset();
    hook_clock(true);
    slide_timer.start();
}

// The hold is served first and hides the interval until it is done. With both at 1.5 seconds, a
// photo appears, `advance` comes 1.5 seconds later, and the next photo replaces it after another
// 1.5, about 3 seconds in all.
void slideshow_view::on_clock_tick() {
    if (holding_) {
        if (hold_timer.elapsed() >= hold_seconds) finish_transition();
        return;
    }
    if (playing.value && slide_timer.is_running() && double(slide_interval.value) < slide_timer.elapsed()) advance();
}

// Wraps at the end: with five slides, index 4 leads back to 0. With no slides, `go_to_slide`
// refuses index 0 and nothing happens.
void slideshow_view::advance() {
    if (current_slide_index.value >= int(slides.size()) - 1)
        go_to_slide(0, playing.value);
    else
        go_to_slide(current_slide_index.value + 1, true);
}

void slideshow_view::on_play() {
    playing.set(true);
    advance();
}

void slideshow_view::on_pause() {
    // A hold already begun still finishes and shows its slide; after that the tick finds `playing`
    // false and does not advance.
    playing.set(false);
}

void slideshow_view::on_previous() {
    // Moves by hand change the picture at once, without a hold. Going back stops at the first
    // slide, while `on_next` wraps to the start.
    if (current_slide_index.value >= 1) go_to_slide(current_slide_index.value - 1, false);
}

void slideshow_view::on_next() {
    if (current_slide_index.value < int(slides.size()) - 1)
        go_to_slide(current_slide_index.value + 1, false);
    else
        go_to_slide(0, false);
}

}  // namespace kiv
