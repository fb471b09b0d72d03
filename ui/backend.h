// The one door from the toolkit to the system.
//
// Nothing in ui/ talks to GTK, X11 or GLib directly: whatever the toolkit needs of the desktop
// (a window that shows a rectangle of composed pixels, the 15-per-second clock and a monotonic
// time, mouse capture and the cursor, the native text-entry overlay, menus and pop-up menus,
// nested event loops, full screen) it asks of the installed `kiv::backend`. platform/gtk
// implements it on GTK 3; platform/headless implements it in memory for tests, with a clock the
// test advances.
//
// Until a backend is installed the toolkit uses a built-in null backend: no window, no timer,
// menus that hold nothing, and a monotonic clock; so a layer tree can be built, composed and
// tested without any display.
//
// Pixels cross this door as RGBA rows (the layers' own order); converting to the blue-first
// order a screen wants is the backend's work, done only on the rectangle being presented.
#pragma once

#include "framework/rect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiv {

class viewport;

// A window, menu or other object of the backend; 0 means none.
using native_handle = std::uintptr_t;

// A backend sets them by cursor name ("crosshair" for cross, the theme's "up_arrow" for up_arrow);
// a name the cursor theme lacks falls back to the arrow. Shapes are only ever added at the end.
enum class cursor_shape { arrow, ibeam, hand, wait, move, size_nwse, size_we, size_ns, no_drop, cross, up_arrow };

// A native single- or multi-line text field shown over a layer while the user types. The
// backend creates it hidden; the toolkit places, fills, shows and destroys it.
class native_edit {
public:
    virtual ~native_edit() = default;
    virtual std::string text() = 0;                  // UTF-8
    virtual void set_text(const std::string& text) = 0;
    virtual void set_bounds(const rect& window_rect) = 0;
    virtual rect bounds() = 0;                        // in window coordinates
    virtual void set_font_size_type(int size_type) = 0;  // 1..5; others keep the default font
    virtual void select_all() = 0;
    virtual void show(bool shown) = 0;
    virtual void focus() = 0;
    // Asks the control to paint itself again above the composed window.
    virtual void repaint() = 0;

    // Set by the toolkit; the backend calls it for each key typed into the control with the
    // toolkit's key code (13 Enter, 27 Escape, 3 Ctrl+C, ...), before the control handles it.
    // Returning true swallows the key. A multi-line control keeps Shift+Enter and Ctrl+Enter, its
    // new line, to itself: neither is offered here nor reaches the keyboard state.
    std::function<bool(int key_code)> on_key;
};

struct native_edit_style {
    bool multi_line = false;
    int size_type = 3;
    std::uint8_t background[4] = {255, 255, 255, 255};
    std::uint8_t text_colour[4] = {0, 0, 0, 255};
};

// Item flags of `backend::append_menu_item`.
enum menu_item_flags : unsigned {
    menu_item_grayed = 1,
    menu_item_checked = 2,
    menu_item_separator = 4,
};

class backend {
public:
    virtual ~backend() = default;

    // ---- Time -------------------------------------------------------------------------------
    // Seconds on a monotonic clock (never jumps with the wall clock). Every stopwatch, click
    // rule, tooltip delay and animation of the toolkit reads time here, so a test backend can
    // inject it.
    virtual double monotonic_seconds() = 0;
    // Starts (or restarts) the clock timer: every `interval_ms` the backend calls
    // `kiv::application_clock::fire_tick` on the interface thread.
    virtual void start_clock_timer(int interval_ms) = 0;
    virtual void stop_clock_timer() = 0;

    // ---- Windows ----------------------------------------------------------------------------
    // Creates the native window of a viewport with a client area of the viewport's width and
    // height and its title; the first one is the main window. Returns its handle (0 on failure,
    // which leaves the viewport without a usable window).
    virtual native_handle create_window(viewport& owner, bool main_window) = 0;
    virtual void destroy_window(viewport& owner) = 0;
    virtual void show_window(viewport& owner, bool shown) = 0;
    virtual void set_window_title(viewport& owner, const std::string& title) = 0;
    // Top-left corner of the window in screen coordinates.
    virtual point window_position(viewport& owner) = 0;
    virtual void set_full_screen(viewport& owner, bool on) = 0;
    // Copies `source` (in the layer buffer's coordinates) of an RGBA buffer of
    // buffer_width x buffer_height pixels to `destination` (same size, window coordinates).
    // Both rectangles lie inside their areas; the caller has clipped them.
    virtual void present(viewport& owner, const std::uint8_t* rgba, int buffer_width, int buffer_height,
                         const rect& source, const rect& destination) = 0;

    // ---- Mouse ------------------------------------------------------------------------------
    virtual void capture_mouse(viewport& owner) = 0;
    virtual void release_mouse(viewport& owner) = 0;
    virtual void set_cursor(viewport& owner, cursor_shape shape) = 0;

    // ---- Native text entry ------------------------------------------------------------------
    // A hidden control at `window_rect` of the viewport's window, holding `text`; nullptr when
    // the backend has none.
    virtual std::unique_ptr<native_edit> create_edit(viewport& owner, const rect& window_rect,
                                                     const std::string& text, const native_edit_style& style) = 0;

    // ---- Menus ------------------------------------------------------------------------------
    // Positions are 0-based here; the toolkit's menu operations add the 1-based rules.
    virtual native_handle create_menu() = 0;
    virtual void destroy_menu(native_handle menu) = 0;
    // The menu bar of a viewport's window; created and attached when `create` is set and the
    // window has none; 0 without a window.
    virtual native_handle menu_bar(viewport& owner, bool create) = 0;
    virtual void redraw_menu_bar(viewport& owner) = 0;
    virtual int menu_item_count(native_handle menu) = 0;
    // Appends an item (UTF-8 text, a tab before the shortcut text); `submenu` non-zero makes it
    // the title of a sub-menu and the command id is then unused.
    virtual void append_menu_item(native_handle menu, const std::string& text, int command_id, unsigned flags,
                                  native_handle submenu) = 0;
    virtual void delete_menu_item(native_handle menu, int position) = 0;
    virtual std::string menu_item_text(native_handle menu, int position) = 0;
    virtual void set_menu_item_text(native_handle menu, int position, const std::string& text) = 0;
    virtual unsigned menu_item_state(native_handle menu, int position) = 0;  // menu_item_flags
    virtual void set_menu_item_state(native_handle menu, int position, unsigned flags) = 0;
    virtual int menu_item_command(native_handle menu, int position) = 0;      // -1 for a sub-menu title
    virtual native_handle menu_item_submenu(native_handle menu, int position) = 0;
    // Shows a pop-up menu at a screen point and waits for the choice: the chosen command id,
    // 0 when the menu was dismissed.
    virtual int track_popup_menu(native_handle menu, int screen_x, int screen_y) = 0;

    // ---- Loops ------------------------------------------------------------------------------
    // Runs a nested event loop until `keep_running` answers false (asked before each event is
    // dispatched; the event that finds it false is not dispatched) or the application quits.
    // Returns 0 after a quit, 1 otherwise.
    virtual int run_nested_loop(const std::function<bool()>& keep_running) = 0;
    // Ends every loop (the main one and nested ones).
    virtual void quit() = 0;
};

// The installed backend, or the built-in null backend when none is installed. Never null.
backend& current_backend();
// Installs a backend (not owned; nullptr goes back to the null backend). Returns the previous
// one, so a test can put it back.
backend* install_backend(backend* b);

// Seconds on the installed backend's monotonic clock.
inline double now_seconds() { return current_backend().monotonic_seconds(); }

}  // namespace kiv
