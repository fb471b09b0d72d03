/*
 * Stands in for a display by keeping one window record per viewport in windows_. Calls from a test
 * update the pointer, button and modifier state, build a window_message and hand it to
 * window_procedure; the toolkit answers through the backend overrides, which change the same
 * records. Timer, pop-up and menu command messages carry window handle 0 because they belong to no
 * single window. Menu choices and nested-loop steps come from queues the test fills beforehand,
 * each entry being used once.
 */
#include "platform/headless/headless_backend.h"

#include "platform/uri_list.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/viewport.h"

#include <algorithm>
#include <cstring>

namespace kiv {

headless_backend::headless_backend() {
    set_menu_command_poster([this](int menu_id, int command_id) { posted.emplace_back(menu_id, command_id); });
}

// The poster captured this object, so it is removed before the object goes away.
headless_backend::~headless_backend() { set_menu_command_poster({}); }

// The pointer stays valid while other windows come and go, since map entries do not move, but not
// after this viewport's own window is destroyed.
headless_backend::window* headless_backend::window_of(viewport& v) {
    auto it = windows_.find(&v);
    return it == windows_.end() ? nullptr : &it->second;
}

void headless_backend::send(viewport& v, const window_message& m) {
    if (window_of(v)) window_procedure(v.native_window, m);
}

// ---- Time --------------------------------------------------------------------------------------

void headless_backend::tick() {
    // The clock moves before the message goes out, so the handler sees the new time. A 40 ms timer
    // adds 0.04 s; with no timer set the step is about 0.067 s.
    now_ += (timer_ms_ > 0 ? timer_ms_ : 1000.0 / 15) / 1000.0;
    window_message m;
    m.kind = message_kind::timer;
    window_procedure(0, m);
}

void headless_backend::start_clock_timer(int interval_ms) { timer_ms_ = interval_ms; }

// ---- Input -------------------------------------------------------------------------------------

window_message headless_backend::mouse_message(message_kind kind) const {
    window_message m;
    m.kind = kind;
    m.x = x_;
    m.y = y_;
    // Shift and Ctrl travel in the button mask while Alt has its own field; key messages use
    // separate fields for all three.
    m.buttons = (left_ ? unsigned{mk_left} : 0u) | (right_ ? unsigned{mk_right} : 0u) |
                (middle_ ? unsigned{mk_middle} : 0u) | (shift_ ? unsigned{mk_shift} : 0u) |
                (ctrl_ ? unsigned{mk_control} : 0u);
    m.alt = alt_;
    return m;
}

// The position is remembered, and later presses, releases and wheel turns report it, whichever
// viewport they are sent to.
void headless_backend::move_to(viewport& v, int x, int y) {
    x_ = x, y_ = y;
    send(v, mouse_message(message_kind::mouse_move));
}

void headless_backend::press(viewport& v, mouse_button b) {
    (b == mouse_button::left ? left_ : b == mouse_button::middle ? middle_ : right_) = true;
    // The flag is set before the message is built, so a press includes its own button in the mask;
    // release() clears it first, so a release does not.
    window_message m = mouse_message(message_kind::button_down);
    m.button = b;
    send(v, m);
}

void headless_backend::release(viewport& v, mouse_button b) {
    (b == mouse_button::left ? left_ : b == mouse_button::middle ? middle_ : right_) = false;
    window_message m = mouse_message(message_kind::button_up);
    m.button = b;
    send(v, m);
}

void headless_backend::click(viewport& v, int x, int y) {
    move_to(v, x, y);
    press(v);
    release(v);
}

void headless_backend::wheel(viewport& v, int delta) {
    window_message m = mouse_message(message_kind::wheel);
    m.wheel_delta = delta;
    send(v, m);
}

void headless_backend::set_modifiers(bool ctrl, bool alt, bool shift) {
    ctrl_ = ctrl, alt_ = alt, shift_ = shift;
}

void headless_backend::key(viewport& v, bool down, std::uint32_t character, int virtual_key) {
    window_message m;
    m.kind = down ? message_kind::key_down : message_kind::key_up;
    m.character = character;
    m.virtual_key = virtual_key;
    m.ctrl = ctrl_, m.alt = alt_, m.shift = shift_;
    send(v, m);
}

// Uses the modifiers passed in, not those stored by set_modifiers.
bool headless_backend::type_key(viewport& v, int virtual_key, std::uint32_t character, bool ctrl, bool alt,
                                bool shift) {
    if (!window_of(v)) return false;
    window_message m;
    m.kind = message_kind::key_down;
    m.virtual_key = virtual_key;
    m.character = character;
    m.ctrl = ctrl, m.alt = alt, m.shift = shift;
    bool taken = message_loop_key(v.native_window, m);
    if (!taken) window_procedure(v.native_window, m);
    // The release skips the accelerator step and is sent even when that step took the press.
    m.kind = message_kind::key_up;
    window_procedure(v.native_window, m);
    return taken;
}

void headless_backend::resize(viewport& v, int width, int height) {
    window* w = window_of(v);
    if (!w) return;
    w->width = std::max(0, width);
    w->height = std::max(0, height);
    // The blank screen is in place before the size message, so anything presented by its handler
    // lands in a buffer of the new size. Widening to size_t first keeps the product out of int
    // arithmetic.
    w->rgba.assign(std::size_t(w->width) * w->height * 4, 0);
    window_message m;
    m.kind = message_kind::size;
    m.width = width;
    m.height = height;
    send(v, m);
}

void headless_backend::drop(viewport& v, const std::string& uri_list) {
    window* w = window_of(v);
    if (!w || !w->main) return;
    window_message m;
    m.kind = message_kind::drop;
    m.paths = decode_uri_list(uri_list);
    send(v, m);
}

// ---- What a test reads -------------------------------------------------------------------------

colour headless_backend::screen_pixel(viewport& v, int x, int y) {
    window* w = window_of(v);
    if (!w || x < 0 || y < 0 || x >= w->width || y >= w->height) return {};
    // Four bytes per pixel, row by row: in a window 100 wide, pixel (5, 2) starts at byte (2 * 100
    // + 5) * 4 = 820.
    const std::uint8_t* q = &w->rgba[(std::size_t(y) * w->width + x) * 4];
    return colour{q[0], q[1], q[2], q[3]};
}

bool headless_backend::window_shown(viewport& v) {
    window* w = window_of(v);
    return w && w->shown;
}

bool headless_backend::has_capture(viewport& v) {
    window* w = window_of(v);
    return w && w->captured;
}

cursor_shape headless_backend::cursor(viewport& v) {
    window* w = window_of(v);
    return w ? w->cursor : cursor_shape::arrow;
}

// ---- Windows -----------------------------------------------------------------------------------

native_handle headless_backend::create_window(viewport& owner, bool main_window) {
    window& w = windows_[&owner];
    // A viewport that already had a record gets it reset in place, so its handle stays the same.
    w = window{};
    w.main = main_window;
    w.width = std::max(0, owner.width);
    w.height = std::max(0, owner.height);
    w.rgba.assign(std::size_t(w.width) * w.height * 4, 0);
    w.shown = true;
    w.title = cut_to_utf16_units(owner.title, 2047);
    w.position = point{owner.x, owner.y};
    // The window record's address is its handle: unique while the window lives.
    return reinterpret_cast<native_handle>(&w);
}

void headless_backend::destroy_window(viewport& owner) {
    window* w = window_of(owner);
    if (!w) return;
    // Erasing the entry leaves w dangling, so everything that depends on the record is done first.
    if (w->main) timer_ms_ = 0;
    if (w->full_screen) full_screen_active = false;
    if (w->bar) menus.destroy(w->bar);
    windows_.erase(&owner);
    forget_window_lookup();
}

void headless_backend::show_window(viewport& owner, bool shown) {
    if (window* w = window_of(owner)) w->shown = shown;
}

void headless_backend::set_window_title(viewport& owner, const std::string& title) {
    if (window* w = window_of(owner)) w->title = cut_to_utf16_units(title, 2047);
}

point headless_backend::window_position(viewport& owner) {
    window* w = window_of(owner);
    return w ? w->position : point{};
}

void headless_backend::set_full_screen(viewport& owner, bool on) {
    window* w = window_of(owner);
    // Ignoring a repeated request also protects the saved rectangle: a second switch to full
    // screen would overwrite it with the full-screen one.
    if (!w || w->full_screen == on) return;
    w->full_screen = on;
    full_screen_active = on;
    if (on) {
        // Saved before the position and size change. A window of 800 by 600 at (50, 40) goes to
        // (0, 0) at 1280 by 1024, and leaving full screen restores all four numbers.
        w->saved = rect{w->position.x, w->position.y, w->width, w->height};
        w->position = point{0, 0};
        resize(owner, screen_width, screen_height);
    } else {
        w->position = point{w->saved.x, w->saved.y};
        resize(owner, w->saved.width, w->saved.height);
    }
}

// Copies pixels one to one: the destination's corner places them, and its width and height do not
// scale or clip.
void headless_backend::present(viewport& owner, const std::uint8_t* rgba, int bw, int bh, const rect& s,
                               const rect& d) {
    window* w = window_of(owner);
    if (!w || !rgba) return;
    // The screen follows the client size, as a resized window would.
    if (w->width != owner.width || w->height != owner.height) {
        w->width = std::max(0, owner.width);
        w->height = std::max(0, owner.height);
        w->rgba.assign(std::size_t(w->width) * w->height * 4, 0);
    }
    // Counted and recorded before clipping, so a present that lies wholly outside the screen still
    // shows up here.
    ++w->presents;
    w->last_destination = d;
    // The columns inside both the source buffer and the screen, worked out once for all rows. Rows
    // are copied as they come, red first; the swap to a window's blue-first order waits until a
    // test reads a pixel, since most presented pixels are never read.
    const int j0 = std::max({0, -s.x, -d.x});
    // Offsets from j0 up to but not including j1 are copied. With a source 100 wide at x 0, a
    // destination x of -10 and a screen 80 wide, j0 is 10 and j1 is 90, which fills screen columns
    // 0 to 79.
    const int j1 = std::min({s.width, bw - s.x, w->width - d.x});
    if (j1 <= j0) return;
    const std::size_t row_bytes = std::size_t(j1 - j0) * 4;
    for (int i = 0; i < s.height; ++i) {
        const int sy = s.y + i, dy = d.y + i;
        if (sy < 0 || sy >= bh || dy < 0 || dy >= w->height) continue;
        std::memcpy(&w->rgba[(std::size_t(dy) * w->width + std::size_t(d.x + j0)) * 4],
                    rgba + (std::size_t(sy) * bw + std::size_t(s.x + j0)) * 4, row_bytes);
        presented_ += j1 - j0;
    }
}

void headless_backend::capture_mouse(viewport& owner) {
    if (window* w = window_of(owner)) w->captured = true;
}

void headless_backend::release_mouse(viewport& owner) {
    if (window* w = window_of(owner)) w->captured = false;
}

void headless_backend::set_cursor(viewport& owner, cursor_shape shape) {
    if (window* w = window_of(owner)) w->cursor = shape;
}

// ---- Native text entry -------------------------------------------------------------------------

std::unique_ptr<native_edit> headless_backend::create_edit(viewport&, const rect& window_rect,
                                                           const std::string& text, const native_edit_style& style) {
    auto e = std::make_unique<headless_edit>();
    e->set_bounds(window_rect);
    e->set_text(text);
    e->set_font_size_type(style.size_type);
    e->owner = this;
    // A plain pointer for the test; the caller owns the edit, and the edit's destructor clears
    // this if it still points there.
    last_edit = e.get();
    return e;
}

// Hiding first balances the note sent when the edit was shown. The backend must outlive its edits,
// because owner is used here.
headless_edit::~headless_edit() {
    show(false);
    if (owner && owner->last_edit == this) owner->last_edit = nullptr;
}

void headless_edit::show(bool shown) {
    // Only real changes are noted, so repeated calls with the same value do not upset the
    // toolkit's record.
    if (shown != shown_) note_native_edit_shown(shown);
    shown_ = shown;
}

bool headless_edit::key(int key_code) { return on_key && on_key(key_code); }

void headless_edit::type(const std::string& characters) {
    // Goes byte by byte, so a UTF-8 é is offered to the handler as 195 and then 169; the cast
    // keeps such bytes from turning negative.
    for (char c : characters)
        if (!key(static_cast<unsigned char>(c))) text_ += c;
}

// ---- Menus and loops ---------------------------------------------------------------------------

native_handle headless_backend::menu_bar(viewport& owner, bool create) {
    window* w = window_of(owner);
    if (!w) return 0;
    if (!w->bar && create) w->bar = menus.create();
    return w->bar;
}

// The choice is returned directly and never put in posted. The script is read after the opening
// message, so a handler of that message can still add the choice.
int headless_backend::track_popup_menu(native_handle menu, int screen_x, int screen_y) {
    popups.push_back({menu, screen_x, screen_y});
    window_message opening;
    opening.kind = message_kind::menu_opening;
    window_procedure(0, opening);
    int choice = 0;
    if (!popup_script.empty()) {
        choice = popup_script.front();
        popup_script.pop_front();
    }
    window_message closed;
    closed.kind = message_kind::menu_closed;
    window_procedure(0, closed);
    return choice;
}

int headless_backend::deliver_posted() {
    int n = 0;
    while (!posted.empty()) {
        auto [menu_id, command_id] = posted.front();
        // Removed before it runs, so a command that posts another leaves the queue consistent; the
        // new one is delivered and counted in this same call.
        posted.pop_front();
        window_message m;
        m.kind = message_kind::menu_command;
        m.menu_id = menu_id;
        m.command_id = command_id;
        window_procedure(0, m);
        ++n;
    }
    return n;
}

// Returns 0 once quit() has been called and 1 otherwise, whether the owner ended the loop or the
// tick limit did. The quit flag is never cleared, so later loops return 0 without taking a step.
int headless_backend::run_nested_loop(const std::function<bool()>& keep_running) {
    // The loop asks its owner before each step, and the step that ends it (a click on the box's
    // button) runs in full, so no step is lost: what is left of the script stays queued. With
    // the script used up, time goes on tick by tick; a loop nobody ends gives up after ten
    // simulated minutes instead of hanging the test.
    ++nested_depth;
    int ticks = 0;
    while (!quit_ && keep_running()) {
        if (!loop_script.empty()) {
            // Taken off the script before it runs, since the step may add steps or start a nested
            // loop that reads the same script.
            auto step = std::move(loop_script.front());
            loop_script.pop_front();
            step();
        } else if (ticks++ < 15 * 600) {
            tick();
        } else {
            break;
        }
    }
    --nested_depth;
    return quit_ ? 0 : 1;
}

}  // namespace kiv
