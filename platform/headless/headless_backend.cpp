#include "platform/headless/headless_backend.h"

#include "ui/input.h"
#include "ui/viewport.h"

#include <algorithm>

namespace kiv {

namespace {
// An edit control that only holds its text.
class memory_edit final : public native_edit {
public:
    memory_edit(const rect& r, std::string t) : bounds_(r), text_(std::move(t)) {}
    std::string text() override { return text_; }
    void set_text(const std::string& t) override { text_ = t; }
    void set_bounds(const rect& r) override { bounds_ = r; }
    rect bounds() override { return bounds_; }
    void set_font_size_type(int) override {}
    void select_all() override {}
    void show(bool) override {}
    void focus() override {}
    void repaint() override {}

private:
    rect bounds_;
    std::string text_;
};
}  // namespace

headless_backend::headless_backend() = default;
headless_backend::~headless_backend() = default;

headless_backend::window* headless_backend::find(viewport& v) {
    auto it = windows_.find(&v);
    return it == windows_.end() ? nullptr : &it->second;
}

void headless_backend::tick() {
    now_ += (timer_ms_ > 0 ? timer_ms_ : 1000.0 / 15) / 1000.0;
    app_clock().fire_tick();
}

void headless_backend::start_clock_timer(int interval_ms) {
    timer_ms_ = interval_ms;
}

native_mouse_event headless_backend::event_for(bool left, bool middle, bool right) const {
    native_mouse_event e;
    e.x = x_, e.y = y_;
    e.left = left, e.middle = middle, e.right = right;
    e.ctrl = ctrl_, e.alt = alt_, e.shift = shift_;
    return e;
}

void headless_backend::move_to(viewport& v, int x, int y) {
    x_ = x, y_ = y;
    native_mouse_move(v, event_for(left_, middle_, right_));
}

void headless_backend::press(viewport& v, mouse_button b) {
    (b == mouse_button::left ? left_ : b == mouse_button::middle ? middle_ : right_) = true;
    capture_mouse(v);
    native_button_down(v, event_for(left_, middle_, right_));
}

void headless_backend::release(viewport& v, mouse_button b) {
    (b == mouse_button::left ? left_ : b == mouse_button::middle ? middle_ : right_) = false;
    native_button_up(v, event_for(left_, middle_, right_), b);
    release_mouse(v);
}

void headless_backend::wheel(viewport& v, int delta) {
    native_wheel(v, event_for(left_, middle_, right_), delta);
}

void headless_backend::set_modifiers(bool ctrl, bool alt, bool shift) {
    ctrl_ = ctrl, alt_ = alt, shift_ = shift;
}

void headless_backend::key(viewport& v, bool down, std::uint32_t character, int virtual_key) {
    native_key(v, down, character, virtual_key, ctrl_, alt_, shift_);
}

colour headless_backend::screen_pixel(viewport& v, int x, int y) {
    window* w = find(v);
    if (!w || x < 0 || y < 0 || x >= w->width || y >= w->height) return {};
    const std::uint8_t* p = &w->bgra[(std::size_t(y) * w->width + x) * 4];
    return colour{p[2], p[1], p[0], p[3]};
}

bool headless_backend::window_shown(viewport& v) {
    window* w = find(v);
    return w && w->shown;
}

bool headless_backend::has_capture(viewport& v) {
    window* w = find(v);
    return w && w->captured;
}

cursor_shape headless_backend::cursor(viewport& v) {
    window* w = find(v);
    return w ? w->cursor : cursor_shape::arrow;
}

native_handle headless_backend::create_window(viewport& owner, bool) {
    window& w = windows_[&owner];
    w.width = std::max(0, owner.width);
    w.height = std::max(0, owner.height);
    w.bgra.assign(std::size_t(w.width) * w.height * 4, 0);
    w.shown = true;
    w.title = owner.title;
    return next_handle_++;
}

void headless_backend::destroy_window(viewport& owner) {
    windows_.erase(&owner);
}

void headless_backend::show_window(viewport& owner, bool shown) {
    if (window* w = find(owner)) w->shown = shown;
}

void headless_backend::set_window_title(viewport& owner, const std::string& title) {
    if (window* w = find(owner)) w->title = title;
}

point headless_backend::window_position(viewport&) {
    return {};
}

void headless_backend::set_full_screen(viewport& owner, bool on) {
    if (window* w = find(owner)) w->full_screen = on;
}

void headless_backend::present(viewport& owner, const std::uint8_t* rgba, int bw, int bh, const rect& s,
                               const rect& d) {
    window* w = find(owner);
    if (!w || !rgba) return;
    // The screen follows the client size, as a resized window would.
    if (w->width != owner.width || w->height != owner.height) {
        w->width = std::max(0, owner.width);
        w->height = std::max(0, owner.height);
        w->bgra.assign(std::size_t(w->width) * w->height * 4, 0);
    }
    for (int i = 0; i < s.height; ++i) {
        const int sy = s.y + i, dy = d.y + i;
        if (sy < 0 || sy >= bh || dy < 0 || dy >= w->height) continue;
        for (int j = 0; j < s.width; ++j) {
            const int sx = s.x + j, dx = d.x + j;
            if (sx < 0 || sx >= bw || dx < 0 || dx >= w->width) continue;
            const std::uint8_t* p = rgba + (std::size_t(sy) * bw + sx) * 4;
            std::uint8_t* q = &w->bgra[(std::size_t(dy) * w->width + dx) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
            ++presented_;
        }
    }
}

void headless_backend::capture_mouse(viewport& owner) {
    if (window* w = find(owner)) w->captured = true;
}

void headless_backend::release_mouse(viewport& owner) {
    if (window* w = find(owner)) w->captured = false;
}

void headless_backend::set_cursor(viewport& owner, cursor_shape shape) {
    if (window* w = find(owner)) w->cursor = shape;
}

std::unique_ptr<native_edit> headless_backend::create_edit(viewport&, const rect& r, const std::string& text,
                                                           const native_edit_style&) {
    return std::make_unique<memory_edit>(r, text);
}

int headless_backend::run_nested_loop(const std::function<bool()>& keep_running) {
    // Nothing arrives on its own here: the loop ends as soon as its owner says so or a quit was
    // asked; a test injects input before it runs the loop.
    // A loop nobody ends gives up after ten simulated minutes instead of hanging the test.
    for (int i = 0; i < 15 * 600 && !quit_; ++i) {
        if (!keep_running()) return 1;
        tick();
    }
    return quit_ ? 0 : 1;
}

}  // namespace kiv
