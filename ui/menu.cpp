/*
 * Adds the toolkit's menu rules on top of the current backend, which holds the menus themselves.
 * Item changes check the position against the backend's count first, so a null handle or a
 * position out of range changes nothing. A registry keyed by handle holds the title, id and
 * enabled state of each pop-up menu, and sub-menu insertion and choice lookup read it. Commands go
 * through the poster when one is installed, otherwise straight to delivery, which fires the
 * delegates.
 */
#include "ui/menu.h"

#include <map>

#include "ui/shortcut.h"
#include "ui/viewport.h"

namespace kiv {

delegate_p1<int> menu_opening;
delegate_p1<int> menu_closed;
delegate_p2<int, int> menu_item_chosen;
delegate_p1<int> menu_command;
bool popup_tracking = false;

namespace {

constexpr size_t max_units = 255;

// A function-local static is built on first use, so other static initialisers may already create
// menus.
std::map<menu_handle, popup_menu_record>& registry() {
    static std::map<menu_handle, popup_menu_record> r;
    return r;
}

menu_command_poster& poster() {
    static menu_command_poster p;
    return p;
}

int count_of(menu_handle menu) { return menu ? current_backend().menu_item_count(menu) : 0; }

// A null handle counts as zero items, so every position in it is rejected here and callers need no
// null check of their own.
bool valid_position(menu_handle menu, int position0) { return position0 >= 0 && position0 < count_of(menu); }

// Reads the state, changes one bit and writes it back, so greying an item keeps its check mark and
// the other way round.
void set_flag(menu_handle menu, int position0, unsigned flag, bool on) {
    if (!valid_position(menu, position0)) return;
    backend& b = current_backend();
    unsigned flags = b.menu_item_state(menu, position0);
    b.set_menu_item_state(menu, position0, on ? flags | flag : flags & ~flag);
}

}  // namespace

void set_menu_command_poster(menu_command_poster p) { poster() = std::move(p); }

void post_menu_command(int menu_id, int command_id) {
    if (poster())
        poster()(menu_id, command_id);
    else
        deliver_menu_command(menu_id, command_id);
}

// The order is fixed: menu_item_chosen handlers run before menu_command ones. Command 0, posted
// when a pop-up is dismissed, lies outside the pop-up range and so reaches both.
void deliver_menu_command(int menu_id, int command_id) {
    menu_item_chosen.fire(menu_id, command_id);
    if (!is_popup_command(command_id)) menu_command.fire(command_id);
}

// Walks whole UTF-8 sequences and stops before the one that would pass the limit. With "a"
// followed by a four-byte character and units = 2, "a" uses 1, the next would bring the total to
// 3, and the result is "a".
std::string cut_to_utf16_units(const std::string& text, size_t units) {
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 110 is 6, 1110 is 14, 11110 is 30. A byte that
        // is none of these counts as one character, so the loop always moves forward.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence broken off at the end of the text is clamped to the bytes that remain.
        if (i + len > text.size()) len = text.size() - i;
        size_t cost = len == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
        if (used + cost > units) break;
        used += cost;
        i += len;
    }
    return text.substr(0, i);
}

void append_menu_item(const std::string& text, const std::string& shortcut, menu_handle menu, int command_id,
                      bool enabled, bool mark) {
    // The limit covers text and suffix together, so a long text loses part or all of its suffix.
    // Parsing comes before the handle check, so the shortcut is parsed even when the menu is null.
    std::string full = cut_to_utf16_units(text + parse_shortcut(shortcut, command_id), max_units);
    if (!menu) return;
    unsigned flags = 0;
    if (!enabled) flags |= menu_item_grayed;
    if (mark) flags |= menu_item_checked;
    if (text.empty() || text == "separator") flags |= menu_item_separator;
    current_backend().append_menu_item(menu, full, command_id, flags, 0);
}

menu_handle create_popup_menu(const std::string& title, int menu_id) {
    menu_handle m = current_backend().create_menu();
    if (m) registry()[m] = popup_menu_record{cut_to_utf16_units(title, max_units), menu_id, true};
    return m;
}

void destroy_popup_menu(menu_handle menu) {
    if (!menu) return;
    // The record goes before the handle does, so no lookup finds a menu that the backend has
    // already destroyed.
    registry().erase(menu);
    current_backend().destroy_menu(menu);
}

// The pointer aims into the map and stays valid until this menu's own record is erased; adding
// other menus does not move it.
const popup_menu_record* find_popup_record(menu_handle menu) {
    auto it = registry().find(menu);
    return it == registry().end() ? nullptr : &it->second;
}

int popup_menu_id(menu_handle menu) {
    const popup_menu_record* r = find_popup_record(menu);
    return r ? r->menu_id : -1;
}

menu_handle find_popup_menu(int menu_id) {
    for (const auto& [h, r] : registry())
        if (r.menu_id == menu_id) return h;
    return 0;
}

// Besides returning the bar, each call sweeps out placeholder entries, and the bar is redrawn only
// if something was deleted.
menu_handle main_menu_bar() {
    viewport* v = viewport::main_viewport;
    if (!v || !v->native_window) return 0;
    backend& b = current_backend();
    menu_handle bar = b.menu_bar(*v, true);
    if (!bar) return 0;
    // Entries whose sub-menu begins with a '?' item are placeholders; the positions examined run
    // up to the count taken before any deletion.
    int count = b.menu_item_count(bar);
    bool deleted = false;
    for (int pos = 0; pos < count; ++pos) {
        menu_handle sub = b.menu_item_submenu(bar, pos);
        if (!sub || b.menu_item_count(sub) == 0) continue;
        std::string first = b.menu_item_text(sub, 0);
        if (!first.empty() && first[0] == '?') {
            b.delete_menu_item(bar, pos);
            deleted = true;
        }
    }
    if (deleted) b.redraw_menu_bar(*v);
    return bar;
}

// Title and greying are copied from the record at this moment. An unregistered pop-up gets an
// empty title and is enabled.
void insert_submenu(menu_handle menu, menu_handle popup) {
    if (!menu || !popup) return;
    const popup_menu_record* r = find_popup_record(popup);
    unsigned flags = r && !r->enabled ? unsigned{menu_item_grayed} : 0u;
    current_backend().append_menu_item(menu, r ? r->title : std::string(), 0, flags, popup);
}

void add_menu_to_bar(menu_handle bar, menu_handle popup) {
    insert_submenu(bar, popup);
    if (viewport* v = viewport::main_viewport) current_backend().redraw_menu_bar(*v);
}

// Deletes at position 0 until the count is zero, because the remaining items move down after each
// deletion.
void clear_menu(menu_handle menu) {
    if (!menu) return;
    backend& b = current_backend();
    while (b.menu_item_count(menu) > 0) b.delete_menu_item(menu, 0);
    if (viewport* v = viewport::main_viewport; v && v->native_window) b.redraw_menu_bar(*v);
}

void enable_all_menu_items(menu_handle menu, bool enabled) {
    int n = count_of(menu);
    for (int i = 0; i < n; ++i) set_flag(menu, i, menu_item_grayed, !enabled);
}

// Positions are 1-based here, so 0 becomes -1 and is ignored.
void enable_menu_item(int position, menu_handle menu, bool enabled) {
    set_flag(menu, position - 1, menu_item_grayed, !enabled);
}

void check_menu_item(int position, menu_handle menu, bool mark) {
    set_flag(menu, position - 1, menu_item_checked, mark);
}

bool is_menu_item_checked(int position, menu_handle menu) {
    if (!valid_position(menu, position - 1)) return false;
    return current_backend().menu_item_state(menu, position - 1) & menu_item_checked;
}

// Searches this menu only. Sub-menu titles are skipped and their contents are not entered, unlike
// in find_chosen_item.
int find_menu_item(menu_handle menu, int command_id) {
    backend& b = current_backend();
    int n = count_of(menu);
    for (int i = 0; i < n; ++i)
        if (!b.menu_item_submenu(menu, i) && b.menu_item_command(menu, i) == command_id) return i + 1;
    return -1;
}

std::string get_menu_item_text(int position0, menu_handle menu) {
    if (!valid_position(menu, position0)) return {};
    return cut_to_utf16_units(current_backend().menu_item_text(menu, position0), max_units);
}

void set_menu_item_text(menu_handle menu, int position, const std::string& text) {
    if (!valid_position(menu, position - 1)) return;
    backend& b = current_backend();
    std::string old = b.menu_item_text(menu, position - 1);
    // Everything from the first tab on is kept as the shortcut suffix: "Open\tCtrl+O" renamed to
    // "Close" becomes "Close\tCtrl+O".
    size_t tab = old.find('\t');
    std::string suffix = tab == std::string::npos ? std::string() : old.substr(tab);
    b.set_menu_item_text(menu, position - 1, cut_to_utf16_units(text + suffix, max_units));
}

popup_choice find_chosen_item(menu_handle menu, int command_id) {
    backend& b = current_backend();
    int n = count_of(menu);
    for (int i = 0; i < n; ++i) {
        if (menu_handle sub = b.menu_item_submenu(menu, i)) {
            popup_choice inner = find_chosen_item(sub, command_id);
            // A hit inside a sub-menu carries that sub-menu's position and id, so it is passed up
            // unchanged.
            if (inner.position >= 0) return inner;
            continue;
        }
        if (b.menu_item_command(menu, i) == command_id) return {i, popup_menu_id(menu)};
    }
    return {};
}

popup_choice track_popup_menu(menu_handle menu, int screen_x, int screen_y) {
    popup_choice choice;
    popup_tracking = true;
    int chosen = menu ? current_backend().track_popup_menu(menu, screen_x, screen_y) : 0;
    if (chosen > 0) choice = find_chosen_item(menu, chosen);
    // Posted while popup_tracking is still set: without a poster the delegates run inside this
    // call and can see that a pop-up caused the command. A dismissal posts menu id -1 and command
    // 0.
    post_menu_command(choice.menu_id, chosen > 0 ? chosen : 0);
    popup_tracking = false;
    return choice;
}

}  // namespace kiv
