/*
 * Turns a value, a range and a page size into bar positions on a track, and turns drags, clicks
 * and held buttons back into values. Setters store the numbers first, then place_bar derives a
 * frame through bar_rect and compute_bar_metrics; drag handlers go the other way through
 * value_from_position. The value, low and high bars share bar_length, scroll_range and
 * pixels_per_unit, which are recomputed for whichever bar is asked about, so they describe only
 * the latest one. create builds the layers and hooks the handlers, and teardown takes the hooks
 * away again.
 */
#include "ui/scroll_bar.h"

#include "ui/input.h"

#include <algorithm>

namespace kiv {

namespace {
point pointer() {
    return point{mouse().x, mouse().y};
}
}  // namespace

// The defaults give a range of 0 to 500 with a page of 100, so a proportional bar covers a fifth
// of the track. create overwrites the range and the page but leaves the other settings here alone.
scrollbar::scrollbar() {
    proportional_bar.value = true;
    buttons_together.value = true;
    page_clicks.value = true;
    page.value = 100;
    minimum.value = 0;
    maximum.value = 5 * page.value;
    repeat_interval.value = 0.05;
    has_value_bar.value = true;
    back_size.value = 5;
    next_size.value = 5;
    bar_skin_kind.value = 3;
    repeat_delay.value = 0.25;
}

scrollbar::~scrollbar() {
    // Called here because a base destructor can no longer reach this override, and the clock could
    // then keep a repeat handler for a destroyed object.
    teardown();
}

bool scrollbar::exists(const layer& bar) const {
    // A bar counts as present only while it is a child of the track, so one that was never created
    // is passed over by place_bar.
    return bar.parent == &track;
}

// A 200 pixel track with range 500 and page 100 gives a bar of 200 / 500 * 100 = 40 pixels, a
// scroll range of 400 and (200 - 40) / 400 = 0.4 pixels per unit. The scroll range is one page
// short of the full range because value 400 already puts the bar at the track's end, at pixel 160.
void scrollbar::compute_bar_metrics(layer& bar) {
    const int t = track_length();
    const float range = maximum.value - minimum.value;
    if (proportional_bar.value) {
        const float computed = range > 0 ? static_cast<float>(t) / range * page.value : 0.0f;
        // The upper test keeps the cast to a 32-bit integer defined. A zero range or a tiny result
        // ends as 10 pixels, so there is still something to grab.
        bar_length = computed > 10.0f && computed < 2.0e9f ? static_cast<std::int32_t>(computed) : 10;
    } else {
        bar_length = length_of(bar);
    }
    scroll_range = range - page.value;
    // Stays zero when nothing can scroll; callers test scroll_range before they use it.
    pixels_per_unit = 0;
    // A track no longer than the bar leaves no room to scroll: no range rather than a zero or
    // negative pixels per unit that positions would be divided by.
    if (t - bar_length <= 0) scroll_range = std::min(scroll_range, 0.0f);
    if (scroll_range > 0) pixels_per_unit = static_cast<float>(t - bar_length) / scroll_range;
}

rect scrollbar::bar_rect(layer& bar, float v) {
    compute_bar_metrics(bar);
    if (scroll_range > 0) {
        // At 0.4 pixels per unit and minimum 0, value 250 lands on pixel 100. The fraction is cut
        // off, so 251 lands there too and would read back as 250. The value is not limited here;
        // place_bar clamps the result.
        const int position = static_cast<int>((v - minimum.value) * pixels_per_unit);
        // A handle that is one picture keeps the picture's size: a new size would give it an
        // empty buffer, and nothing draws the picture into it again.
        const bool picture = bar_skin_kind.value == 1 && &bar == &value_bar && !proportional_bar.value &&
                             bar.frame.width > 0 && bar.frame.height > 0;
        return horizontal() ? rect{position, 0, bar_length, picture ? bar.frame.height : track.frame.height}
                            : rect{0, position, picture ? bar.frame.width : track.frame.width, bar_length};
    }
    // With no room to scroll, the proportional value bar fills the track and other bars fall back
    // to their own bounds.
    if (&bar == &value_bar && proportional_bar.value) return rect{0, 0, track.frame.width, track.frame.height};
    return bar.bounds;
}

float scrollbar::value_from_position(layer& bar, bool for_high) {
    // The metrics are refreshed first because the shared fields may still describe another bar.
    // Pixel 100 at 0.4 pixels per unit then gives 250 above the minimum.
    compute_bar_metrics(bar);
    if (page.value < maximum.value && scroll_range > 0)
        return minimum.value + static_cast<float>(position_of(bar)) / pixels_per_unit;
    // With nothing to scroll, a position carries no information, so the high bar reads as the
    // maximum and the others as the minimum.
    return for_high ? maximum.value : minimum.value;
}

// The bounds limit where the bar's top left corner may go, not the area it covers. A 40 pixel bar
// on a 200 pixel track gets an extent of 161, for positions 0 to 160. With both range bars
// present, the value bar is held between their positions and neither of them may pass the other.
// Positions come from the frames, so the other bars must be placed before this is called.
void scrollbar::set_move_bounds(layer& bar) {
    const bool both = exists(low_bar) && exists(high_bar);
    const int t = track_length();
    const int len = length_of(bar);
    const int l = position_of(low_bar), h = position_of(high_bar);
    int from = 0, extent = t - len + 1;
    if (&bar == &value_bar && both) {
        from = l;
        extent = h - l + 1;
    } else if (&bar == &low_bar && both) {
        extent = h;
    } else if (&bar == &high_bar && both) {
        from = l;
        extent = t - len - l + 1;
    }
    bar.move_bounds = horizontal() ? rect{from, 0, extent, 1} : rect{0, from, 1, extent};
}

void scrollbar::place_bar(layer& bar, float v) {
    if (!exists(bar)) return;
    rect r = bar_rect(bar, v);
    // The frame is set before the bounds are worked out, because set_move_bounds reads the bar's
    // length and position from it. The second move then brings the bar inside those bounds.
    bar.set_frame(r, false, false);
    set_move_bounds(bar);
    const rect& b = bar.move_bounds;
    // std::clamp needs its upper limit to be no lower than its lower one, which the inner std::max
    // ensures even when the extent is zero or negative.
    r.x = std::clamp<int>(r.x, b.x, std::max<int>(b.x, static_cast<int>(b.right())));
    r.y = std::clamp<int>(r.y, b.y, std::max<int>(b.y, static_cast<int>(b.bottom())));
    bar.move_to(r, false, false);
    track.redraw();
}

void scrollbar::update_visibility() {
    // A maximum equal to the page still shows the bar; only a smaller one hides it. Layers without
    // a parent were not created and are skipped below.
    const bool shown = !(maximum.value < page.value);
    for (layer* l : {&track, &back_button, &next_button, &spacer, &value_bar, &low_bar, &high_bar})
        if (l->parent) l->visible.value = shown;
    refresh();
}

// Resets the selected sub-range to the whole range. The numbers are all stored before a bar is
// placed, since each placement reads minimum, maximum and page, and the range bars go before the
// value bar because its bounds depend on their frames.
void scrollbar::set_range(float v, float minv, float maxv, float p) {
    value.set(v);
    low.set(minv);
    minimum.set(minv);
    high.set(maxv);
    maximum.set(maxv);
    page.set(p);
    place_bar(low_bar, low.value);
    place_bar(high_bar, high.value);
    place_bar(value_bar, value.value);
    update_visibility();
    if (auto_redraw.value && exists(value_bar)) value_bar.redraw();
}

void scrollbar::set_value(float v) {
    // This also sends low and high back to the ends of the range; set_all keeps a sub-range.
    set_range(v, minimum.value, maximum.value, page.value);
}

// Keeps the sub-range apart from the range, with the same order as set_range: numbers first, then
// the range bars, then the value bar.
void scrollbar::set_all(float v, float lo, float hi, float minv, float maxv, float p) {
    value.set(v);
    low.set(lo);
    high.set(hi);
    minimum.set(minv);
    maximum.set(maxv);
    page.set(p);
    place_bar(low_bar, low.value);
    place_bar(high_bar, high.value);
    place_bar(value_bar, value.value);
    update_visibility();
    if (auto_redraw.value && exists(value_bar)) value_bar.redraw();
}

void scrollbar::make_bar(layer& bar, const std::string& skin_root, const std::string& picture) {
    bar.interactive.value = bar.keyboard_events.value = bar.bounded_move.value = bar.opaque.value = true;
    bar.background_color = colour{};
    // Worked out from the track's frame, so the track must be created before its bars.
    const rect r = bar_rect(bar, &bar == &low_bar ? low.value : &bar == &high_bar ? high.value : value.value);
    if (!skin_root.empty()) {
        if (bar_skin_kind.value == 3) {
            bar.create(&track, r.x, r.y, r.width, r.height, "bar", true, false, false, false, false, false, false, true,
                       false);
            bar.set_three_slice_skin(skin_root + "/bar", true, horizontal(), false);
        } else if (bar_skin_kind.value == 1) {
            // Created without a size, unlike the stretched skin above. create computes the
            // rectangle again after the picture is loaded, when the bar has its real length.
            bar.create(&track, r.x, r.y, 0, 0, "bar", true, false, false, false, false, false, false, true, false);
            bar.load_image(skin_root + picture, false);
        } else {
            // Other skin kinds make no layer, so the bar has no parent and create skips it.
            return;
        }
    } else {
        bar.background_color = colour{90, 90, 96, 255};
        bar.create(&track, r.x, r.y, r.width, r.height, "bar", true, false, false, false, false, false, false, true,
                   false);
    }
    bar.alpha_hit_test.value = false;
    bar.bounded_move.value = true;
    if (horizontal())
        bar.set_autoresize(false, true, true, true, false, true);
    else
        bar.set_autoresize(true, false, true, true, true, false);
    bar.name.value = "dragbar";
}

// Builds from the outside in: the layer itself, the background, the buttons and spacer, the track,
// then the bars, each sized from what came before. The arguments lo and hi become both the range
// and the first sub-range.
void scrollbar::create(layer* p, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                       const std::string& skin_root, float v, float lo, float hi, float pg) {
    opaque.value = true;
    background_color = colour{};
    interactive.value = keyboard_events.value = true;
    layer::create(p, x, y, width, height, name_text, false, false, false, false, false, false, false, true, false);
    // Read only after layer::create, since the direction comes from comparing the frame's width
    // and height. A square bar counts as vertical.
    const bool h = horizontal();
    background.create_simple(this, 0, 0, width, height, "", false);
    if (!skin_root.empty() && !background_picture.empty())
        background.set_three_slice_skin(skin_root + background_picture, true, h, false);
    background.set_autoresize(true, true, true, true, true, true);
    background.refresh();
    anchor_layout.value = true;
    value.value = v;
    low.value = minimum.value = lo;
    high.value = maximum.value = hi;
    page.value = pg;

    rect track_rect = bounds;
    if (has_buttons.value) {
        spacer.create_simple(this, 0, 0, spacer_size.value, spacer_size.value, "spacer", false);
        const int b = back_size.value, n = next_size.value;
        const bool together = buttons_together.value;
        // With width 200 and both buttons 5 wide, buttons placed together sit at 190 and 195.
        // Placed apart, back sits at 0 and next stays at 195.
        const rect back = h ? rect{together ? width - n - b : 0, 0, b, height}
                            : rect{0, together ? height - n - b : 0, width, b};
        const rect next = h ? rect{width - n, 0, n, height} : rect{0, height - n, width, n};
        struct made {
            layer* l;
            rect r;
            colour c;
            const char* name;
            const char* picture;
        } buttons[2] = {{&back_button, back, {100, 100, 100, 255}, "back_but", "/button/button_back.png"},
                        {&next_button, next, {120, 120, 120, 255}, "next_but", "/button/button_next.png"}};
        for (const made& m : buttons) {
            m.l->opaque.value = true;
            m.l->background_color = m.c;
            m.l->interactive.value = m.l->keyboard_events.value = true;
            m.l->create_simple(this, m.r.x, m.r.y, m.r.width, m.r.height, m.name, false);
            m.l->set_autoresize(false, false, false, false, true, true);
            if (!skin_root.empty()) m.l->load_image(skin_root + m.picture, false);
            m.l->refresh();
        }
        if (!skin_root.empty()) spacer.load_image(skin_root + "/slide/before_spacer.png", false);
        // The track loses the length of both buttons and the spacer, but starts after the back
        // button only when the buttons are apart. Frames are read after the pictures are loaded,
        // so the layers' final sizes count.
        if (h) {
            track_rect.x += spacer.frame.width + (together ? 0 : back_button.frame.width);
            track_rect.width -= back_button.frame.width + next_button.frame.width + spacer.frame.width;
        } else {
            track_rect.y += spacer.frame.height + (together ? 0 : back_button.frame.height);
            track_rect.height -= back_button.frame.height + next_button.frame.height + spacer.frame.height;
        }
    }
    track.opaque.value = true;
    track.background_color = colour{160, 160, 160, 255};
    track.interactive.value = track.keyboard_events.value = true;
    track.create_simple(this, track_rect.x, track_rect.y, track_rect.width, track_rect.height, "scroll_track", false);
    track.set_autoresize(true, true, true, true, true, true);
    if (!skin_root.empty()) track.set_three_slice_skin(skin_root + "/slide", true, h, false);

    struct bar_kind {
        pbool* flag;
        layer* bar;
        const std::string* picture;
    } bars[3] = {{&has_value_bar, &value_bar, &value_bar_picture},
                 {&has_low_bar, &low_bar, &low_bar_picture},
                 {&has_high_bar, &high_bar, &high_bar_picture}};
    for (const bar_kind& k : bars) {
        if (!k.flag->value) continue;
        make_bar(*k.bar, skin_root, *k.picture);
        if (!exists(*k.bar)) continue;
        const float v0 = k.bar == &low_bar ? low.value : k.bar == &high_bar ? high.value : value.value;
        // The bar is positioned again because loading its skin may have changed the length that
        // the first rectangle was based on.
        k.bar->move_to(bar_rect(*k.bar, v0), false, false);
        set_move_bounds(*k.bar);
    }
    place_bar(low_bar, low.value);
    place_bar(high_bar, high.value);
    update_visibility();

    // Guards against a second create adding each handler twice, which would make one press step
    // twice. teardown clears the flag so that a later create can hook again.
    if (!hooked_) {
        hooked_ = true;
        for (event* e : {&mouse_enter, &mouse_leave, &mouse_move, &mouse_down, &mouse_up})
            e->add(funct<layer>(this, &layer::on_nothing));
        back_button.mouse_down.add(funct<scrollbar>(this, &scrollbar::on_back_down));
        back_button.mouse_up.add(funct<scrollbar>(this, &scrollbar::on_back_up));
        next_button.mouse_down.add(funct<scrollbar>(this, &scrollbar::on_next_down));
        next_button.mouse_up.add(funct<scrollbar>(this, &scrollbar::on_next_up));
        track.mouse_down.add(funct<scrollbar>(this, &scrollbar::on_track_down));
        track.mouse_up.add(funct<scrollbar>(this, &scrollbar::on_track_up));
        track.resized.add(funct<scrollbar>(this, &scrollbar::on_track_resized));
        track.mouse_move.add(funct<scrollbar>(this, &scrollbar::on_pass_move));
        value_bar.move_begin.add(funct<scrollbar>(this, &scrollbar::on_value_begin));
        value_bar.move_step.add(funct<scrollbar>(this, &scrollbar::on_value_step));
        value_bar.move_end.add(funct<scrollbar>(this, &scrollbar::on_value_end));
        low_bar.move_begin.add(funct<scrollbar>(this, &scrollbar::on_low_begin));
        low_bar.move_step.add(funct<scrollbar>(this, &scrollbar::on_low_step));
        low_bar.move_end.add(funct<scrollbar>(this, &scrollbar::on_low_end));
        high_bar.move_begin.add(funct<scrollbar>(this, &scrollbar::on_high_begin));
        high_bar.move_step.add(funct<scrollbar>(this, &scrollbar::on_high_step));
        high_bar.move_end.add(funct<scrollbar>(this, &scrollbar::on_high_end));
        for (layer* l : {&track, &back_button, &next_button, &value_bar, &low_bar, &high_bar})
            l->wheel.add(funct<scrollbar>(this, &scrollbar::on_pass_wheel));
    }
    track.refresh();
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void scrollbar::teardown() {
    if (hooked_) {
        hooked_ = false;
        // On its own events only the handler added by create is removed, so listeners added by
        // others stay.
        for (event* e : {&mouse_enter, &mouse_leave, &mouse_move, &mouse_down, &mouse_up})
            e->remove(funct<layer>(this, &layer::on_nothing));
        for (layer* l : {&track, &back_button, &next_button, &value_bar, &low_bar, &high_bar}) {
            // The inner layers' events are emptied outright, including handlers that other code
            // added to them.
            for (event* e : {&l->mouse_down, &l->mouse_up, &l->resized, &l->mouse_move, &l->move_begin, &l->move_step,
                             &l->move_end, &l->wheel})
                e->clear();
        }
        // The clock outlives this object, so a repeat handler left on its tick would be called
        // after destruction.
        stop_repeat(&scrollbar::on_back_repeat);
        stop_repeat(&scrollbar::on_next_repeat);
        stop_repeat(&scrollbar::on_track_repeat);
    }
    layer::teardown();
}

// ---- Repeats -----------------------------------------------------------------------------------

void scrollbar::start_repeat(void (scrollbar::*handler)(), bool reset) {
    // A running stopwatch means a repeat is already under way, so no second handler goes on the
    // clock.
    if (repeat_timer.is_running()) return;
    // Buttons ask for a reset to get the full first wait. The track does not, so time gathered
    // before on_track_repeat stopped the watch still counts.
    if (reset) repeat_timer.reset();
    repeat_timer.start();
    app_clock().tick.add(funct<scrollbar>(this, handler));
}

void scrollbar::stop_repeat(void (scrollbar::*handler)()) {
    // Only takes the handler off the clock; the stopwatch is left to the caller, because
    // on_track_repeat must keep its elapsed time.
    app_clock().tick.remove(funct<scrollbar>(this, handler));
}

void scrollbar::button_step(bool next) {
    // Next stops at maximum minus page, where the bar touches the end of the track: 400 for a
    // range of 0 to 500 and page 100.
    if (next)
        value.set(std::min(value.value + static_cast<float>(step), maximum.value - page.value));
    else
        value.set(std::clamp(value.value - static_cast<float>(step), minimum.value, maximum.value));
    place_bar(value_bar, value.value);
    if (exists(value_bar)) value_bar.redraw();
    track.present();
    value_tracking.fire();
    value_changed.fire();
}

// Steps once at the press, then hands over to the repeat. The capture taken here is released in
// on_back_up.
void scrollbar::on_back_down() {
    mouse().capture(&back_button);
    button_step(false);
    start_repeat(&scrollbar::on_back_repeat, true);
}

void scrollbar::on_next_down() {
    mouse().capture(&next_button);
    button_step(true);
    start_repeat(&scrollbar::on_next_repeat, true);
}

void scrollbar::on_back_repeat() {
    // Ends the repeat as a release would, in case the button's own release event did not arrive.
    if (!mouse().left) return on_back_up();
    // With the defaults the first repeat waits 0.05 + 0.25 = 0.3 seconds. The stopwatch is not
    // reset afterwards, so each later tick steps again.
    if (repeat_timer.is_running() && repeat_timer.elapsed() > repeat_interval.value + repeat_delay.value)
        button_step(false);
}

void scrollbar::on_next_repeat() {
    if (!mouse().left) return on_next_up();
    if (repeat_timer.is_running() && repeat_timer.elapsed() > repeat_interval.value + repeat_delay.value)
        button_step(true);
}

void scrollbar::on_back_up() {
    stop_repeat(&scrollbar::on_back_repeat);
    mouse().release_capture();
    repeat_timer.stop();
    repeat_timer.reset();
}

void scrollbar::on_next_up() {
    stop_repeat(&scrollbar::on_next_repeat);
    mouse().release_capture();
    repeat_timer.stop();
    repeat_timer.reset();
}

void scrollbar::on_track_down() {
    // With a low bar present the track ignores presses, and on_track_up returns early to match
    // because no capture was taken.
    if (!mouse().left || exists(low_bar)) return;
    mouse().capture(&track);
    const point p = track.window_to_local(pointer());
    const int at = horizontal() ? p.x : p.y;
    if (page_clicks.value) {
        // The end is inclusive: a 40 pixel bar at 100 covers 100 to 139. A press on the bar itself
        // moves nothing, so a held press stops paging once the bar arrives under the pointer.
        const int start = position_of(value_bar), end = start + length_of(value_bar) - 1;
        if (at < start || at > end) {
            const float v = at < start ? value.value - page.value : value.value + page.value;
            value.set(std::clamp(v, minimum.value, maximum.value));
            place_bar(value_bar, value.value);
        }
    } else if (exists(value_bar)) {
        const rect& b = value_bar.move_bounds;
        rect r = value_bar.frame;
        // Centres the bar on the pointer: a press at 100 with a 40 pixel bar asks for position 80.
        const int wanted = at - length_of(value_bar) / 2;
        if (horizontal())
            r.x = std::clamp<int>(wanted, b.x, std::max<int>(b.x, static_cast<int>(b.right())));
        else
            r.y = std::clamp<int>(wanted, b.y, std::max<int>(b.y, static_cast<int>(b.bottom())));
        value_bar.move_to(r, false, false);
        // Read back from the moved bar, so the value agrees with the clamped position rather than
        // with the raw press.
        value.set(value_from_position(value_bar, false));
        track.redraw();
    }
    if (exists(value_bar)) value_bar.redraw();
    track.present();
    value_tracking.fire();
    value_changed.fire();
    if (page_clicks.value) start_repeat(&scrollbar::on_track_repeat, false);
}

void scrollbar::on_track_repeat() {
    if (!mouse().left) return on_track_up();
    // on_track_down adds the handler and starts the watch again, so both must be stopped first or
    // start_repeat would return at once.
    if (repeat_timer.is_running() && page_clicks.value && repeat_timer.elapsed() > 0.3) {
        stop_repeat(&scrollbar::on_track_repeat);
        // Stopped, not reset: after the first wait every tick pages once more.
        repeat_timer.stop();
        on_track_down();
    }
}

void scrollbar::on_track_up() {
    if (exists(low_bar)) return;
    stop_repeat(&scrollbar::on_track_repeat);
    mouse().release_capture();
    repeat_timer.stop();
    repeat_timer.reset();
}

void scrollbar::on_track_resized() {
    // The numbers stay the same; setting them again recomputes the pixel positions for the new
    // track length.
    set_all(value.value, low.value, high.value, minimum.value, maximum.value, page.value);
}

// The inner layers cover the scroll bar, so their wheel events are fired again on its own event
// for listeners there.
void scrollbar::on_pass_wheel() {
    wheel.fire();
}

void scrollbar::on_pass_move() {
    mouse_move.fire();
}

// ---- Bar drags -----------------------------------------------------------------------------------

void scrollbar::on_value_begin() {
    // Raised first so that the dragged bar is not hidden where it overlaps another.
    track.bring_child_to_front(&value_bar);
    drag_began.fire();
}

void scrollbar::on_value_step() {
    value.set(value_from_position(value_bar, false));
    redraw();
    value_tracking.fire();
}

void scrollbar::on_value_end() {
    // The step event comes before each move, so the last move is read here.
    value.set(value_from_position(value_bar, false));
    value_changed.fire();
    drag_ended.fire();
}

void scrollbar::on_low_begin() {
    track.bring_child_to_front(&low_bar);
    low_drag_began.fire();
}

// A range end's bar moved: the end takes its place, and with both ends shown the value moves by as
// much, and the bars' bounds follow.
void scrollbar::follow_range_end(pfloat& end, layer& bar, bool for_high) {
    // Saved before the end changes, since the value must move by the same difference: low going
    // from 100 to 120 takes value 200 to 220.
    const float before = end.value;
    end.set(value_from_position(bar, for_high));
    if (exists(low_bar) && exists(high_bar)) {
        value.set(value.value + (end.value - before));
        place_bar(value_bar, value.value);
        // Each range bar's limit depends on the other's position, so both are refreshed after
        // either one moves.
        set_move_bounds(low_bar);
        set_move_bounds(high_bar);
        redraw();
    }
}

void scrollbar::on_low_step() {
    follow_range_end(low, low_bar, false);
    low_tracking.fire();
}

void scrollbar::on_low_end() {
    // Steps come before each move, so one more step picks up the final position. Listeners
    // therefore get a last low_tracking before low_changed.
    on_low_step();
    low_changed.fire();
    low_drag_ended.fire();
}

void scrollbar::on_high_begin() {
    track.bring_child_to_front(&high_bar);
    high_drag_began.fire();
}

void scrollbar::on_high_step() {
    follow_range_end(high, high_bar, true);
    high_tracking.fire();
}

void scrollbar::on_high_end() {
    // As in on_low_end, this reads the final position and fires high_tracking once more before
    // high_changed.
    on_high_step();
    high_changed.fire();
    high_drag_ended.fire();
}

}  // namespace kiv
