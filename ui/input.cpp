/*
 * Keeps the process-wide mouse, keyboard and clock records and turns raw presses and releases into
 * clicks and double-clicks. Each record is built on its accessor's first call, which also puts its
 * pointer into the registry table, so both ways lead to the same object. A press decides whether
 * it completes a pair and starts the hold timing; the release after it reads that state and fires
 * the click or double-click. Position and event time must be filled in before either call. Key
 * translation stands apart and keeps no state.
 */
#include "ui/input.h"

#include "ui/backend.h"

#include <array>

namespace kiv {

// ---- Stopwatch ---------------------------------------------------------------------------------

void clock_stopwatch::start() {
    // Starting a running watch moves its start to now: the run so far is lost unless `stop` has
    // added it.
    started_at_ = now_seconds();
    running.set(true);
}

double clock_stopwatch::stop() {
    // A second stop in a row adds nothing, so it is harmless.
    if (running.value) seconds_ += now_seconds() - started_at_;
    running.set(false);
    return seconds_;
}

double clock_stopwatch::elapsed() {
    return running.value ? seconds_ + (now_seconds() - started_at_) : seconds_;
}

void clock_stopwatch::reset() {
    seconds_ = 0;
    if (running.value) started_at_ = now_seconds();
}

// ---- Registry ----------------------------------------------------------------------------------

namespace {
std::array<void*, registry_slot_count>& slots() {
    // Built on first use, so a service can be registered even during static initialisation.
    static std::array<void*, registry_slot_count> table{};
    return table;
}
}  // namespace

void framework_registry::set(int slot, void* service) {
    if (slot >= 0 && slot < registry_slot_count) slots()[slot] = service;
}

void* framework_registry::get(int slot) {
    return slot >= 0 && slot < registry_slot_count ? slots()[slot] : nullptr;
}

// ---- Records -----------------------------------------------------------------------------------

mouse_state& mouse() {
    static mouse_state* m = [] {
        auto* s = new mouse_state;  // lives to the end of the process: handlers may run at exit
        s->click_limit.value = 0.25;
        s->double_click_limit.value = 0.8;
        // Registers `s` directly: calling `mouse()` here would re-enter the static's own
        // initialisation.
        framework_registry::set(slot_mouse_state, s);
        return s;
    }();
    return *m;
}

keyboard_state& keyboard() {
    static keyboard_state* k = [] {
        auto* s = new keyboard_state;
        framework_registry::set(slot_keyboard_state, s);
        return s;
    }();
    return *k;
}

application_clock& app_clock() {
    static application_clock* c = [] {
        auto* s = new application_clock;
        s->rate.value = 15;
        framework_registry::set(slot_clock, s);
        return s;
    }();
    return *c;
}

void init_mouse_state() {
    mouse_state& m = mouse();
    m.x = m.y = 0;
    m.left = m.middle = m.right = 0;
    m.horizontal_wheel = m.vertical_wheel = 0;
    m.ctrl = m.alt = m.shift = 0;
    m.press_position = m.first_press_position = point{};
    // Stop comes before reset, because reset alone leaves a running watch running.
    m.click_watch.stop();
    m.click_watch.reset();
    m.double_click_watch.stop();
    m.double_click_watch.reset();
    m.double_click_flag = false;
    m.event_time = m.press_time = 0;
    m.source_viewport = nullptr;
    register_mouse_state();
}

void register_mouse_state() {
    mouse_state& m = mouse();
    framework_registry::set(slot_mouse_state, &m);
    // With the count at 0 the next press begins a new pair, whatever came before.
    m.press_count = 0;
    m.double_click_limit.set(0.8);
    m.click_limit.set(0.25);
    m.captured = nullptr;
    m.previous_captured = nullptr;
}

void init_keyboard_state() {
    keyboard_state& k = keyboard();
    k.key_code = 0;
    k.ctrl = k.alt = k.shift = 0;
    k.focused = nullptr;
    k.source_viewport = nullptr;
    framework_registry::set(slot_keyboard_state, &k);
}

void init_application_clock(int rate) {
    application_clock& c = app_clock();
    c.rate.set(rate);
    framework_registry::set(slot_clock, &c);
}

void application_clock::fire_tick() {
    tick.fire();
    next_tick.fire();
    // Dropped only after firing, so a handler that wants another turn must be added again later.
    next_tick.clear();
}

// ---- Click rules -------------------------------------------------------------------------------

void mouse_state::press() {
    // Fired before the rules run: handlers still see the previous press's `press_position` and
    // `double_click_flag`.
    press_event.fire();
    point here{x, y};
    press_position = here;
    bool second = false;
    // 1 while a first press waits for its partner, 0 after a pair. Of three quick presses the
    // second completes the pair and the third begins a new one.
    if (press_count == 1) {
        double since_first = double_click_watch.stop();
        if (since_first <= double_click_limit.value && point_distance(first_press_position, here) < 5) {
            double_click_flag = true;
            press_count = 0;
            double_click_watch.reset();
            second = true;
        }
    }
    // A press too late or too far away becomes the new first press: 0.9 s after the last one it
    // misses the 0.8 limit, but another 0.5 s later can still pair with it.
    if (!second) {
        double_click_flag = false;
        double_click_watch.stop();
        double_click_watch.reset();
        double_click_watch.start();
        press_count = 1;
        first_press_position = here;
    }
    click_watch.reset();
    click_watch.start();
    press_time = event_time;
}

void mouse_state::release() {
    release_event.fire();
    // The stopwatch's span counts only when either server time is 0. From 4294967040 to 144 the
    // server times give 400 ms, so 0.4 s, too long for a click at 0.25.
    double held = click_watch.stop();
    click_watch.reset();
    // Unsigned subtraction keeps the span right across the server clock's wrap.
    if (press_time != 0 && event_time != 0) held = static_cast<std::uint32_t>(event_time - press_time) / 1000.0;
    press_time = 0;
    // The second press has settled it, so neither hold nor movement matters here, and no
    // `click_event` follows.
    if (double_click_flag) {
        double_click_event.fire();
    } else if (held <= click_limit.value && point_distance(press_position, point{x, y}) < 5) {
        click_event.fire();
    }
}

// ---- Key codes ---------------------------------------------------------------------------------

std::uint16_t translate_key(std::uint32_t character, int virtual_key, bool ctrl) {
    if (character != 0) {
        // Ctrl with a letter types its control character, as a keyboard does at the terminal.
        if (ctrl && ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')))
            return static_cast<std::uint16_t>(character & 0x1F);
        // A character beyond 16 bits does not fit the result and falls through to the virtual key.
        if (character <= 0xFFFF) return static_cast<std::uint16_t>(character);
    }
    // Some codes equal control characters: Home and Ctrl+D both give 4.
    switch (virtual_key) {
    case vk_back: return 8;
    case vk_tab: return 9;
    case vk_clear:
    case vk_next: return 12;
    case vk_return: return 13;
    case vk_shift: return 16;
    case vk_control: return 17;
    case vk_menu: return 18;
    case vk_escape: return 27;
    case vk_space: return 32;
    case vk_prior: return 11;
    case vk_end: return 1;
    case vk_home: return 4;
    case vk_left: return 28;
    case vk_up: return 29;
    case vk_right: return 30;
    case vk_down: return 31;
    case vk_insert:
    case vk_subtract:
    case vk_oem_minus: return 45;
    case vk_delete: return 7;
    case vk_multiply: return 42;
    case vk_add:
    case vk_oem_plus: return 43;
    case vk_decimal:
    case vk_oem_period: return 46;
    case vk_divide: return 47;
    case vk_f10: return 160;
    default: break;
    }
    // F1 gives 161 and F9 169; F10 has its own case, as 160 lies below this run.
    if (virtual_key >= vk_f1 && virtual_key <= vk_f9) return static_cast<std::uint16_t>(161 + virtual_key - vk_f1);
    return 0;
}

}  // namespace kiv
