// The toolkit's backend without a display, for tests.
//
// Windows are in-memory RGBA screens; the test injects mouse, key and wheel events, resizes and
// drops (all through the same window procedure the GTK backend uses), advances the monotonic
// clock and fires ticks by hand, scripts the choices of pop-up menus and the events a nested
// loop sees, and types into a fake edit overlay. Nothing here waits on real time.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/menu_store.h"
#include "ui/window_procedure.h"

namespace kiv {

class headless_edit;

class headless_backend final : public backend {
public:
    // Installs itself; the destructor puts the previous backend back.
    headless_backend();
    ~headless_backend() override;

    static constexpr int screen_width = 1280;
    static constexpr int screen_height = 1024;

    struct window {
        viewport* owner = nullptr;
        bool main = false;
        bool shown = false;
        bool full_screen = false;
        rect saved{};  // the rectangle before full screen
        point position{};
        int width = 0, height = 0;
        std::string title;
        std::vector<std::uint8_t> screen;  // RGBA, width x height
        int presents = 0;
        long long pixels_presented = 0;
        rect last_destination{};
        cursor_shape cursor = cursor_shape::arrow;
        bool captured = false;
        native_handle bar = 0;

        // The screen's pixel as 0xRRGGBB.
        std::uint32_t pixel(int x, int y) const;
    };

    // ---- backend ----------------------------------------------------------------------------
    double monotonic_seconds() override { return now_; }
    void start_clock_timer(int interval_ms) override { timer_interval_ms = interval_ms; }
    void stop_clock_timer() override { timer_interval_ms = 0; }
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
    native_handle create_menu() override { return menus.create(); }
    void destroy_menu(native_handle menu) override { menus.destroy(menu); }
    native_handle menu_bar(viewport& owner, bool create) override;
    void redraw_menu_bar(viewport&) override { ++menu_bar_redraws; }
    int menu_item_count(native_handle menu) override { return menus.count(menu); }
    void append_menu_item(native_handle menu, const std::string& text, int command_id, unsigned flags,
                          native_handle submenu) override {
        menus.append(menu, text, command_id, flags, submenu);
    }
    void delete_menu_item(native_handle menu, int position) override { menus.erase(menu, position); }
    std::string menu_item_text(native_handle menu, int position) override { return menus.text(menu, position); }
    void set_menu_item_text(native_handle menu, int position, const std::string& text) override {
        menus.set_text(menu, position, text);
    }
    unsigned menu_item_state(native_handle menu, int position) override { return menus.state(menu, position); }
    void set_menu_item_state(native_handle menu, int position, unsigned flags) override {
        menus.set_state(menu, position, flags);
    }
    int menu_item_command(native_handle menu, int position) override { return menus.command(menu, position); }
    native_handle menu_item_submenu(native_handle menu, int position) override {
        return menus.submenu(menu, position);
    }
    int track_popup_menu(native_handle menu, int screen_x, int screen_y) override;
    int run_nested_loop(const std::function<bool()>& keep_running) override;
    void quit() override { quitting = true; }

    // ---- What a test does -------------------------------------------------------------------
    window* window_of(viewport& v);
    void advance(double seconds) { now_ += seconds; }
    // One timer message (the clock's tick and next tick).
    void tick();
    void move(viewport& v, int x, int y, unsigned buttons = 0);
    void press(viewport& v, int x, int y, mouse_button b = mouse_button::left, unsigned modifiers = 0);
    void release(viewport& v, int x, int y, mouse_button b = mouse_button::left, unsigned modifiers = 0);
    void click(viewport& v, int x, int y);
    void wheel(viewport& v, int x, int y, int delta, unsigned modifiers = 0);
    // A key press and release as the message loop sees them (the accelerator step first); true
    // when the accelerator step took the press.
    bool key(viewport& v, int virtual_key, std::uint32_t character, bool ctrl = false, bool alt = false,
             bool shift = false);
    // The user resizes the window's client area.
    void resize(viewport& v, int width, int height);
    // Files dropped on the window, as "text/uri-list" data; only the main window accepts them.
    void drop(viewport& v, const std::string& uri_list);

    // Menu commands posted and not yet delivered; `deliver_posted` runs them through the window
    // procedure, as the main loop would.
    std::deque<std::pair<int, int>> posted;
    int deliver_posted();
    // Choices of the next pop-up menus (command ids; 0 dismisses). An empty script dismisses.
    std::deque<int> popup_script;
    struct popup_shown {
        native_handle menu;
        int x, y;
    };
    std::vector<popup_shown> popups;

    // The events a nested loop sees, one step each; the loop asks `keep_running` before each
    // step and ends when the script runs out (there is nothing else that could happen).
    std::deque<std::function<void()>> loop_script;
    int nested_depth = 0;

    headless_edit* last_edit = nullptr;
    menu_store menus;
    int menu_bar_redraws = 0;
    int timer_interval_ms = 0;
    bool quitting = false;

private:
    void send(viewport& v, const window_message& m);

    double now_ = 1000.0;
    backend* previous_ = nullptr;
    std::map<viewport*, std::unique_ptr<window>> windows_;
};

// The fake native edit: holds text and bounds; `type` offers each key to the toolkit's key
// handler first, as the real control does.
class headless_edit final : public native_edit {
public:
    ~headless_edit() override;
    std::string text() override { return text_; }
    void set_text(const std::string& text) override { text_ = text; }
    void set_bounds(const rect& r) override { bounds_ = r; }
    rect bounds() override { return bounds_; }
    void set_font_size_type(int size_type) override { size_type_ = size_type; }
    void select_all() override { all_selected = true; }
    void show(bool shown) override { shown_ = shown; }
    void focus() override { focused = true; }
    void repaint() override { ++repaints; }

    // Types characters (each through `on_key` first; a swallowed key is not inserted).
    void type(const std::string& characters);
    // A key with a toolkit key code (13 Enter, 27 Escape); true when swallowed.
    bool key(int key_code);

    bool shown() const { return shown_; }
    bool all_selected = false;
    bool focused = false;
    int repaints = 0;
    headless_backend* owner = nullptr;

private:
    std::string text_;
    rect bounds_{};
    int size_type_ = 3;
    bool shown_ = false;
};

}  // namespace kiv
