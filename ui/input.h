// Process-wide input records (mouse, keyboard), the application clock, the toolkit's stopwatch
// and the framework registry that hands them out.
//
// The backend fills the mouse and keyboard records from native events and then calls
// `mouse_state::press` / `release` or fires the records' events; every viewport listens and
// routes to layers. Time comes from `kiv::now_seconds` (the backend's monotonic clock), so
// click rules, tooltips and animations run on a clock a test can set.
#pragma once

#include "framework/event.h"
#include "framework/rect.h"

#include <cstdint>

namespace kiv {

class layer;
class viewport;

// Accumulating stopwatch on the backend's monotonic clock.
class clock_stopwatch {
public:
    clock_stopwatch() = default;
    void start();
    double stop();     // adds the run since the last start; returns the accumulated seconds
    double elapsed();  // accumulated seconds plus the current run, without stopping
    void reset();      // accumulated 0; a running stopwatch keeps running from now
    bool is_running() const { return running.value; }

    pbool running;

private:
    double seconds_ = 0;
    double started_at_ = 0;
};

// The process-wide table of service pointers.
enum registry_slot : int {
    slot_mouse_state = 8,
    slot_text_colour = 9,
    slot_font = 10,
    slot_clock = 11,
    slot_history = 12,
    slot_worker_count = 13,
    slot_keyboard_state = 15,
    registry_slot_count = 16,
};

struct framework_registry {
    static void set(int slot, void* service);
    static void* get(int slot);  // nullptr for an empty or out-of-range slot
};
// Later subsystems name the same table so.
using service_registry = framework_registry;

struct mouse_state {
    std::int32_t x = 0, y = 0;                   // client coordinates of `source_viewport`'s window
    std::uint8_t left = 0, middle = 0, right = 0; // 1 while held, and during that button's release
    // Steps of the last wheel event, positive away from the user; Shift sends the step to the
    // horizontal field. The other field is 0.
    std::int32_t horizontal_wheel = 0, vertical_wheel = 0;
    std::uint8_t ctrl = 0, alt = 0, shift = 0;

    event move_event, press_event, release_event, click_event, double_click_event, drag_event, wheel_event;

    pdouble click_limit;         // seconds from press to release for a click (0.25)
    pdouble double_click_limit;  // seconds from first to second press (0.8)

    point press_position;        // the last press (a wheel event sets it too)
    point first_press_position;  // the press that may begin a double-click
    layer* captured = nullptr;
    layer* previous_captured = nullptr;
    viewport* source_viewport = nullptr;  // the window the last mouse event came from

    clock_stopwatch click_watch;
    clock_stopwatch double_click_watch;
    int press_count = 0;
    bool double_click_flag = false;
    // The display server's milliseconds of the event being handled and of the last press (0 when
    // unknown): a busy program handles a quick click's release long after its press, so the hold
    // is timed by when the user acted, not by when the events were handled.
    std::uint32_t event_time = 0, press_time = 0;

    // The click rules; the backend calls them after filling the fields above.
    void press();
    void release();

    // Mouse capture as the layer behaviours use it.
    void capture(layer* l) { captured = l; }
    void release_capture() {
        previous_captured = captured;
        captured = nullptr;
    }
};

struct keyboard_state {
    event key_down, key_up;
    std::uint16_t key_code = 0;
    std::uint8_t ctrl = 0, alt = 0, shift = 0;
    layer* focused = nullptr;
    viewport* source_viewport = nullptr;
};

struct application_clock {
    event tick;       // every timer tick
    event next_tick;  // right after `tick`; its handlers are all dropped after each firing
    pint unused;
    pint rate;        // ticks per second (15)

    // Called by the backend's timer.
    void fire_tick();
};

// The one instance of each record (built on first use, before anything can read them).
mouse_state& mouse();
keyboard_state& keyboard();
application_clock& app_clock();

// The clock's tick event, as later subsystems name it.
inline event& init_application_timer() { return app_clock().tick; }

// Resets the records to their start values (position 0, stopwatches stopped, limits 0.8 / 0.25
// set through their properties, no capture) and puts them into their registry slots.
void init_mouse_state();
void register_mouse_state();
void init_keyboard_state();
// The clock's rate set (15) and its registry slot filled.
void init_application_clock(int rate = 15);

// Virtual keys of keys that type no character, with their Windows numbers.
enum virtual_key : int {
    vk_back = 8, vk_tab = 9, vk_clear = 12, vk_return = 13, vk_shift = 16, vk_control = 17, vk_menu = 18,
    vk_escape = 27, vk_space = 32, vk_prior = 33, vk_next = 34, vk_end = 35, vk_home = 36, vk_left = 37,
    vk_up = 38, vk_right = 39, vk_down = 40, vk_insert = 45, vk_delete = 46, vk_multiply = 106, vk_add = 107,
    vk_subtract = 109, vk_decimal = 110, vk_divide = 111, vk_f1 = 112, vk_f9 = 120, vk_f10 = 121,
    vk_oem_plus = 187, vk_oem_minus = 189, vk_oem_period = 190,
};

// The toolkit's key code. `character` is what the key types with the current modifiers (0 when
// it types nothing); with Ctrl held a letter types its control character (Ctrl+C gives 3).
// Otherwise the virtual key's table code; a key in neither gives 0.
std::uint16_t translate_key(std::uint32_t character, int virtual_key, bool ctrl);

}  // namespace kiv
