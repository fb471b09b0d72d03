#include "platform/headless/headless_backend.h"

#include <algorithm>

#include "platform/uri_list.h"
#include "ui/menu.h"
#include "ui/viewport.h"

namespace kiv {

std::uint32_t headless_backend::window::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const std::uint8_t* p = &screen[(static_cast<size_t>(y) * width + x) * 4];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

namespace {

void size_screen(headless_backend::window& w, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<std::uint8_t> fresh(static_cast<size_t>(width) * height * 4, 0);
    // Where nothing was presented the main window shows (64, 64, 64), others black.
    std::uint8_t grey = w.main ? 64 : 0;
    for (size_t i = 0; i < fresh.size(); i += 4) {
        fresh[i] = fresh[i + 1] = fresh[i + 2] = grey;
        fresh[i + 3] = 255;
    }
    for (int y = 0; y < std::min(height, w.height); ++y)
        std::copy_n(&w.screen[static_cast<size_t>(y) * w.width * 4], std::min(width, w.width) * 4,
                    &fresh[static_cast<size_t>(y) * width * 4]);
    w.screen = std::move(fresh);
    w.width = width;
    w.height = height;
}

}  // namespace

headless_backend::headless_backend() {
    previous_ = install_backend(this);
    set_menu_command_poster([this](int menu_id, int command_id) { posted.emplace_back(menu_id, command_id); });
}

headless_backend::~headless_backend() {
    set_menu_command_poster({});
    install_backend(previous_);
}

headless_backend::window* headless_backend::window_of(viewport& v) {
    auto it = windows_.find(&v);
    return it == windows_.end() ? nullptr : it->second.get();
}

native_handle headless_backend::create_window(viewport& owner, bool main_window) {
    auto w = std::make_unique<window>();
    w->owner = &owner;
    w->main = main_window;
    w->title = cut_to_utf16_units(owner.title, 2047);
    w->position = point{owner.x, owner.y};
    w->shown = true;
    size_screen(*w, owner.width, owner.height);
    native_handle h = reinterpret_cast<native_handle>(w.get());
    windows_[&owner] = std::move(w);
    return h;
}

void headless_backend::destroy_window(viewport& owner) {
    auto it = windows_.find(&owner);
    if (it == windows_.end()) return;
    if (it->second->main) timer_interval_ms = 0;
    if (it->second->full_screen) full_screen_active = false;
    if (it->second->bar) menus.destroy(it->second->bar);
    windows_.erase(it);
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
    if (!w || w->full_screen == on) return;
    w->full_screen = on;
    full_screen_active = on;
    if (on) {
        w->saved = rect{w->position.x, w->position.y, w->width, w->height};
        w->position = point{0, 0};
        resize(owner, screen_width, screen_height);
    } else {
        w->position = point{w->saved.x, w->saved.y};
        resize(owner, w->saved.width, w->saved.height);
    }
}

void headless_backend::present(viewport& owner, const std::uint8_t* rgba, int buffer_width, int buffer_height,
                               const rect& source, const rect& destination) {
    window* w = window_of(owner);
    if (!w || !rgba) return;
    if (w->width != owner.width || w->height != owner.height) size_screen(*w, owner.width, owner.height);
    int width = std::min(source.width, destination.width), height = std::min(source.height, destination.height);
    ++w->presents;
    w->last_destination = destination;
    for (int y = 0; y < height; ++y) {
        int sy = source.y + y, dy = destination.y + y;
        if (sy < 0 || sy >= buffer_height || dy < 0 || dy >= w->height) continue;
        for (int x = 0; x < width; ++x) {
            int sx = source.x + x, dx = destination.x + x;
            if (sx < 0 || sx >= buffer_width || dx < 0 || dx >= w->width) continue;
            const std::uint8_t* in = rgba + (static_cast<size_t>(sy) * buffer_width + sx) * 4;
            std::uint8_t* out = &w->screen[(static_cast<size_t>(dy) * w->width + dx) * 4];
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
            ++w->pixels_presented;
        }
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

std::unique_ptr<native_edit> headless_backend::create_edit(viewport&, const rect& window_rect,
                                                           const std::string& text, const native_edit_style& style) {
    auto e = std::make_unique<headless_edit>();
    e->set_bounds(window_rect);
    e->set_text(text);
    e->set_font_size_type(style.size_type);
    e->owner = this;
    last_edit = e.get();
    return e;
}

headless_edit::~headless_edit() {
    if (owner && owner->last_edit == this) owner->last_edit = nullptr;
}

bool headless_edit::key(int key_code) { return on_key && on_key(key_code); }

void headless_edit::type(const std::string& characters) {
    for (char c : characters)
        if (!key(static_cast<unsigned char>(c))) text_ += c;
}

native_handle headless_backend::menu_bar(viewport& owner, bool create) {
    window* w = window_of(owner);
    if (!w) return 0;
    if (!w->bar && create) w->bar = menus.create();
    return w->bar;
}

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

int headless_backend::run_nested_loop(const std::function<bool()>& keep_running) {
    ++nested_depth;
    // The step that ends the loop (a click on the box's button) runs in full; the loop asks
    // before the next one, so no step is ever dropped.
    while (!quitting && keep_running() && !loop_script.empty()) {
        auto step = std::move(loop_script.front());
        loop_script.pop_front();
        step();
    }
    --nested_depth;
    return quitting ? 0 : 1;
}

int headless_backend::deliver_posted() {
    int n = 0;
    while (!posted.empty()) {
        auto [menu_id, command_id] = posted.front();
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

void headless_backend::send(viewport& v, const window_message& m) {
    if (window* w = window_of(v)) window_procedure(reinterpret_cast<native_handle>(w), m);
}

void headless_backend::tick() {
    window_message m;
    m.kind = message_kind::timer;
    window_procedure(0, m);
}

void headless_backend::move(viewport& v, int x, int y, unsigned buttons) {
    window_message m;
    m.kind = message_kind::mouse_move;
    m.x = x;
    m.y = y;
    m.buttons = buttons;
    send(v, m);
}

namespace {

unsigned bit_of(mouse_button b) {
    return b == mouse_button::left ? unsigned{mk_left} : b == mouse_button::right ? unsigned{mk_right}
           : b == mouse_button::middle ? unsigned{mk_middle} : 0u;
}

}  // namespace

void headless_backend::press(viewport& v, int x, int y, mouse_button b, unsigned modifiers) {
    window_message m;
    m.kind = message_kind::button_down;
    m.x = x;
    m.y = y;
    m.button = b;
    m.buttons = bit_of(b) | modifiers;
    send(v, m);
}

void headless_backend::release(viewport& v, int x, int y, mouse_button b, unsigned modifiers) {
    window_message m;
    m.kind = message_kind::button_up;
    m.x = x;
    m.y = y;
    m.button = b;
    m.buttons = modifiers;
    send(v, m);
}

void headless_backend::click(viewport& v, int x, int y) {
    press(v, x, y);
    release(v, x, y);
}

void headless_backend::wheel(viewport& v, int x, int y, int delta, unsigned modifiers) {
    window_message m;
    m.kind = message_kind::wheel;
    m.x = x;
    m.y = y;
    m.wheel_delta = delta;
    m.buttons = modifiers;
    send(v, m);
}

bool headless_backend::key(viewport& v, int virtual_key, std::uint32_t character, bool ctrl, bool alt, bool shift) {
    window* w = window_of(v);
    if (!w) return false;
    native_handle h = reinterpret_cast<native_handle>(w);
    window_message m;
    m.kind = message_kind::key_down;
    m.virtual_key = virtual_key;
    m.character = character;
    m.ctrl = ctrl;
    m.alt = alt;
    m.shift = shift;
    bool taken = message_loop_key(h, m);
    if (!taken) window_procedure(h, m);
    m.kind = message_kind::key_up;
    window_procedure(h, m);
    return taken;
}

void headless_backend::resize(viewport& v, int width, int height) {
    window* w = window_of(v);
    if (!w) return;
    size_screen(*w, width, height);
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

}  // namespace kiv
