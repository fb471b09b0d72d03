// The toolkit's backend on GTK 3 (X11).
//
// Each viewport's native window is a GtkWindow holding a GtkBox of an optional GtkMenuBar and a
// GtkOverlay whose main child is a focusable GtkDrawingArea. Presenting converts the dirty
// rectangle from the layer's RGBA into the window's own BGRA back buffer (a cairo RGB24
// surface) and queues a draw of that rectangle: GTK paints later, so one buffer shared by all
// windows would be overwritten before it is shown. The size grip is drawn after the blit and a
// press on it resizes the native window, never a layer.
//
// Every native event becomes a `window_message` for `kiv::window_procedure`; key presses are
// first offered to the accelerator step of the message loop in the toplevel's key handler, so
// the accelerator gate holds before any focused widget sees the key. GTK's own menu-bar key
// (F10) and mnemonics are off; there is no GtkAccelGroup.
//
// Menus are kept in a `menu_store` and mirrored into GtkMenuBar / GtkMenu widgets: a change of
// an item's state or text touches only that item's widget (nothing when it did not change), so
// the item under the pointer of an open menu stays the same widget.
#pragma once

#include <map>
#include <memory>

#include "ui/backend.h"
#include "ui/menu_store.h"

typedef struct _GtkWidget GtkWidget;

namespace kiv {

class shell_notices;

class gtk_backend final : public backend {
public:
    // Forces the X11 backend and a device scale of 1, initialises GTK (false without a display)
    // and keeps the numeric locale "C".
    static bool init_gtk();

    gtk_backend();
    ~gtk_backend() override;

    double monotonic_seconds() override;
    void start_clock_timer(int interval_ms) override;
    void stop_clock_timer() override;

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

    native_handle create_menu() override;
    void destroy_menu(native_handle menu) override;
    native_handle menu_bar(viewport& owner, bool create) override;
    void redraw_menu_bar(viewport& owner) override;
    int menu_item_count(native_handle menu) override;
    void append_menu_item(native_handle menu, const std::string& text, int command_id, unsigned flags,
                          native_handle submenu) override;
    void delete_menu_item(native_handle menu, int position) override;
    std::string menu_item_text(native_handle menu, int position) override;
    void set_menu_item_text(native_handle menu, int position, const std::string& text) override;
    unsigned menu_item_state(native_handle menu, int position) override;
    void set_menu_item_state(native_handle menu, int position, unsigned flags) override;
    int menu_item_command(native_handle menu, int position) override;
    native_handle menu_item_submenu(native_handle menu, int position) override;
    int track_popup_menu(native_handle menu, int screen_x, int screen_y) override;

    int run_nested_loop(const std::function<bool()>& keep_running) override;
    void quit() override;

    // The main loop of the program: runs until `quit`.
    void run_main_loop();

    // Whether the window's widgets have their places at the size the window system last gave
    // it, its menu bar among them. A window grows by its bar after it is shown, and GTK lays
    // it out again only once the X server has answered the resize: until then the bar has no
    // place and a click where it shows reaches the drawing area. `state` gets what the window
    // and its parts hold, for a message.
    bool laid_out(viewport& owner, std::string* state = nullptr);

    // For tests and the shell: the widgets of a viewport's window.
    GtkWidget* toplevel(viewport& owner);
    GtkWidget* drawing_area(viewport& owner);
    GtkWidget* menu_widget(native_handle menu);
    // How often the window's drawing area has painted; for tests that wait for a draw cycle.
    int draw_count(viewport& owner);
    // The back buffer's pixel at a client point as (r, g, b); for tests.
    std::uint32_t back_buffer_pixel(viewport& owner, int x, int y);

    struct window;
    struct state;

private:
    std::unique_ptr<state> s_;
};

}  // namespace kiv
