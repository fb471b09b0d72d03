/*
 * Holds the pointer that decides which backend the toolkit talks to, and the fallback used while
 * that pointer is null. current_backend reads the pointer on each call, so an install takes effect
 * at the next call, while a reference kept from before still names the old object.
 */
#include "ui/backend.h"

#include <chrono>

namespace kiv {

namespace {

// Used until a real backend is installed: layers compose, nothing reaches a screen.
class null_backend final : public backend {
public:
    // steady_clock counts from an unspecified point, so only the difference between two readings
    // has a meaning.
    double monotonic_seconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Without a timer this backend never calls fire_tick, so an animator connected to the tick
    // stays on its frame unless something else fires it.
    void start_clock_timer(int) override {}
    void stop_clock_timer() override {}
    native_handle create_window(viewport&, bool) override { return 0; }
    void destroy_window(viewport&) override {}
    void show_window(viewport&, bool) override {}
    void set_window_title(viewport&, const std::string&) override {}
    point window_position(viewport&) override { return {}; }
    void set_full_screen(viewport&, bool) override {}
    void present(viewport&, const std::uint8_t*, int, int, const rect&, const rect&) override {}
    void capture_mouse(viewport&) override {}
    void release_mouse(viewport&) override {}
    void set_cursor(viewport&, cursor_shape) override {}
    std::unique_ptr<native_edit> create_edit(viewport&, const rect&, const std::string&,
                                             const native_edit_style&) override {
        return nullptr;
    }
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
    // Returns at once without asking the predicate. The result is 1 because 0 would tell the
    // caller that the application quit.
    int run_nested_loop(const std::function<bool()>&) override { return 1; }
    void quit() override {}
};

null_backend& the_null_backend() {
    // Built at the first call, so it is ready even for code that runs before main.
    static null_backend b;
    return b;
}

backend* installed = nullptr;

}  // namespace

backend& current_backend() {
    return installed ? *installed : the_null_backend();
}

backend* install_backend(backend* b) {
    // The caller must keep b alive while it is installed and put the returned pointer back before
    // destroying it.
    backend* previous = installed;
    installed = b;
    return previous;
}

}  // namespace kiv
