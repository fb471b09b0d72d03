// A backend without a display, for tests: each viewport's window is an in-memory screen of its
// size that receives presented rectangles; time is a number the test sets or advances; input is
// what the test injects. Nothing depends on the machine's clock or on timing, so a test driving
// it is deterministic.
//
// Injected input, resizes, drops, ticks and menu commands all go through `kiv::window_procedure`,
// the same path the GTK backend's events take. Menus are kept in a `menu_store`; pop-up menus
// take their choices from a script, menu commands wait in `posted` until the test delivers them
// (as the main loop would), and a nested loop runs the steps of `loop_script` (then ticks) until
// its owner ends it.
#pragma once

#include "ui/backend.h"
#include "ui/layer.h"
#include "ui/menu_store.h"
#include "ui/native_input.h"
#include "ui/window_procedure.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

class headless_edit;

class headless_backend : public backend {
public:
    // The test installs it (`kiv::install_backend`) and puts the previous backend back.
    headless_backend();
    ~headless_backend() override;

    static constexpr int screen_width = 1280;
    static constexpr int screen_height = 1024;

    struct window {
        bool main = false;
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgba;  // as presented, red first; read through `screen_pixel`
        bool shown = false;
        bool full_screen = false;
        bool captured = false;
        cursor_shape cursor = cursor_shape::arrow;
        std::string title;
        point position{};
        rect saved{};  // the rectangle before full screen
        int presents = 0;
        rect last_destination{};
        native_handle bar = 0;
    };

    // ---- What a test drives -----------------------------------------------------------------
    void set_time(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ += seconds; }
    // One timer tick: time moves on by one interval (1/15 s unless the timer was started with
    // another) and the window procedure gets a timer message.
    void tick();

    // Pointer and buttons as a window would report them.
    void move_to(viewport& v, int x, int y);
    void press(viewport& v, mouse_button b = mouse_button::left);
    void release(viewport& v, mouse_button b = mouse_button::left);
    void click(viewport& v, int x, int y);
    void wheel(viewport& v, int delta);
    void set_modifiers(bool ctrl, bool alt, bool shift);
    // A key went down or up, straight to the window (no accelerator step).
    void key(viewport& v, bool down, std::uint32_t character, int virtual_key = 0);
    // A key press and release as the message loop sees them: the accelerator step first. True
    // when the accelerator step took the press.
    bool type_key(viewport& v, int virtual_key, std::uint32_t character, bool ctrl = false, bool alt = false,
                  bool shift = false);
    // The user resizes the window's client area.
    void resize(viewport& v, int width, int height);
    // Files dropped on the window, as "text/uri-list" data; only the main window accepts them.
    void drop(viewport& v, const std::string& uri_list);

    // The window's pixel as presented (0,0,0,0 outside or before any present).
    colour screen_pixel(viewport& v, int x, int y);
    std::int64_t presented_pixels() const { return presented_; }  // pixels copied so far
    int timer_interval() const { return timer_ms_; }               // 0 while no timer runs
    bool window_shown(viewport& v);
    bool has_capture(viewport& v);
    cursor_shape cursor(viewport& v);
    window* window_of(viewport& v);

    // Menu commands posted and not yet delivered (menu id, command id); `deliver_posted` runs
    // them through the window procedure, as the main loop would, and returns how many.
    std::deque<std::pair<int, int>> posted;
    int deliver_posted();
    // Choices of the next pop-up menus (command ids; 0 dismisses). An empty script dismisses.
    std::deque<int> popup_script;
    struct popup_shown {
        native_handle menu;
        int x, y;
    };
    std::vector<popup_shown> popups;
    // What a nested loop sees, one step each, before it falls back to ticks.
    std::deque<std::function<void()>> loop_script;
    int nested_depth = 0;
    headless_edit* last_edit = nullptr;
    menu_store menus;
    int menu_bar_redraws = 0;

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
    void quit() override { quit_ = true; }

private:
    window_message mouse_message(message_kind kind) const;
    void send(viewport& v, const window_message& m);

    std::map<const viewport*, window> windows_;
    double now_ = 1000.0;
    int timer_ms_ = 0;
    int x_ = 0, y_ = 0;
    bool left_ = false, middle_ = false, right_ = false;
    bool ctrl_ = false, alt_ = false, shift_ = false;
    bool quit_ = false;
    std::int64_t presented_ = 0;
};

// The fake native edit: holds its text and bounds; `type` offers each key to the toolkit's key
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
    void show(bool shown) override;
    void focus() override { focused = true; }
    void repaint() override { ++repaints; }

    // Types characters, each through `on_key` first; a swallowed key is not inserted.
    void type(const std::string& characters);
    // A key with a toolkit key code (13 Enter, 27 Escape); true when swallowed.
    bool key(int key_code);

    bool shown() const { return shown_; }
    int size_type() const { return size_type_; }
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
