// A backend without a display, for tests: each viewport's window is an in-memory screen of its
// size that receives presented rectangles in the blue-first order a real window gets; time is a
// number the test sets or advances; input is what the test injects. Nothing depends on the
// machine's clock or on timing, so a test driving it is deterministic.
#pragma once

#include "ui/backend.h"
#include "ui/layer.h"
#include "ui/native_input.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kiv {

class headless_backend : public backend {
public:
    headless_backend();
    ~headless_backend() override;

    // ---- What a test drives -----------------------------------------------------------------
    void set_time(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ += seconds; }
    // One timer tick: time moves on by one interval (1/15 s unless the timer was started with
    // another) and the application clock fires.
    void tick();

    // Pointer and buttons as a window would report them.
    void move_to(viewport& v, int x, int y);
    void press(viewport& v, mouse_button b = mouse_button::left);
    void release(viewport& v, mouse_button b = mouse_button::left);
    void wheel(viewport& v, int delta);
    void set_modifiers(bool ctrl, bool alt, bool shift);
    void key(viewport& v, bool down, std::uint32_t character, int virtual_key = 0);

    // The window's pixel as presented (0,0,0,0 outside or before any present).
    colour screen_pixel(viewport& v, int x, int y);
    std::int64_t presented_pixels() const { return presented_; }  // pixels copied so far
    bool window_shown(viewport& v);
    bool has_capture(viewport& v);
    cursor_shape cursor(viewport& v);

    // ---- backend ------------------------------------------------------------------------------
    double monotonic_seconds() override { return now_; }
    void start_clock_timer(int interval_ms) override;
    void stop_clock_timer() override { timer_ms_ = 0; }
    native_handle create_window(viewport& owner, bool main_window) override;
    void destroy_window(viewport& owner) override;
    void show_window(viewport& owner, bool shown) override;
    void set_window_title(viewport& owner, const std::string& title) override;
    point window_position(viewport& owner) override;
    void set_full_screen(viewport& owner, bool on) override;
    void present(viewport& owner, const std::uint8_t* rgba, int buffer_width, int buffer_height, const rect& source,
                 const rect& destination) override;
    void capture_mouse(viewport& owner) override;
    void release_mouse(viewport& owner) override;
    void set_cursor(viewport& owner, cursor_shape shape) override;
    std::unique_ptr<native_edit> create_edit(viewport& owner, const rect& window_rect, const std::string& text,
                                             const native_edit_style& style) override;
    native_handle create_menu() override { return 0; }
    void destroy_menu(native_handle) override {}
    native_handle menu_bar(viewport&, bool) override { return 0; }
    void redraw_menu_bar(viewport&) override {}
    int menu_item_count(native_handle) override { return 0; }
    void append_menu_item(native_handle, const std::string&, int, unsigned, native_handle) override {}
    void delete_menu_item(native_handle, int) override {}
    std::string menu_item_text(native_handle, int) override { return {}; }
    void set_menu_item_text(native_handle, int, const std::string&) override {}
    unsigned menu_item_state(native_handle, int) override { return 0; }
    void set_menu_item_state(native_handle, int, unsigned) override {}
    int menu_item_command(native_handle, int) override { return -1; }
    native_handle menu_item_submenu(native_handle, int) override { return 0; }
    int track_popup_menu(native_handle, int, int) override { return 0; }
    int run_nested_loop(const std::function<bool()>& keep_running) override;
    void quit() override { quit_ = true; }

private:
    struct window {
        int width = 0, height = 0;
        std::vector<std::uint8_t> bgra;
        bool shown = false;
        bool full_screen = false;
        bool captured = false;
        cursor_shape cursor = cursor_shape::arrow;
        std::string title;
    };
    window* find(viewport& v);
    native_mouse_event event_for(bool left, bool middle, bool right) const;

    std::map<const viewport*, window> windows_;
    native_handle next_handle_ = 1;
    double now_ = 1000.0;
    int timer_ms_ = 0;
    int x_ = 0, y_ = 0;
    bool left_ = false, middle_ = false, right_ = false;
    bool ctrl_ = false, alt_ = false, shift_ = false;
    bool quit_ = false;
    std::int64_t presented_ = 0;
};

}  // namespace kiv
