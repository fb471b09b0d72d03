#include "ui/menu.h"

#include <algorithm>

#include "ui/shortcut.h"

namespace kiv {

delegate_p1<int> menu_opening;
delegate_p1<int> menu_closed;
delegate_p2<int, int> menu_item_chosen;
delegate_p1<int> menu_command;
bool popup_tracking = false;

namespace {

constexpr size_t max_units = 255;

struct registered {
    std::unique_ptr<menu> owned;
    popup_menu_record record;
};

menu_host* host_ = nullptr;

std::vector<registered>& registry() {
    static std::vector<registered> r;
    return r;
}

std::unique_ptr<menu>& bar_storage() {
    static std::unique_ptr<menu> bar;
    return bar;
}

void changed(menu* m) {
    if (host_ && m) host_->menu_changed(*m);
}

menu_item* item_at(menu* m, int position) {
    if (!m || position < 1 || position > static_cast<int>(m->items.size())) return nullptr;
    return &m->items[static_cast<size_t>(position - 1)];
}

void drop_references(menu* m, const menu* gone) {
    if (!m) return;
    auto& items = m->items;
    size_t before = items.size();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [gone](const menu_item& i) { return i.submenu == gone; }),
                items.end());
    if (items.size() != before) changed(m);
}

}  // namespace

menu_host* current_menu_host() { return host_; }
void set_menu_host(menu_host* host) { host_ = host; }

std::string cut_to_utf16_units(const std::string& text, size_t units) {
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > text.size()) len = text.size() - i;
        size_t cost = len == 4 ? 2 : 1;  // a character beyond the BMP takes a surrogate pair
        if (used + cost > units) break;
        used += cost;
        i += len;
    }
    return text.substr(0, i);
}

void append_menu_item(const std::string& text, const std::string& shortcut, menu* m, int command_id,
                      bool enabled, bool mark) {
    std::string suffix = parse_shortcut(shortcut, command_id);
    if (!m) return;
    menu_item item;
    item.text = cut_to_utf16_units(text + suffix, max_units);
    item.command_id = command_id;
    item.enabled = enabled;
    item.checked = mark;
    item.separator = text.empty() || text == "separator";
    m->items.push_back(std::move(item));
    changed(m);
}

menu* create_popup_menu(const std::string& title, int menu_id) {
    registered r;
    r.owned = std::make_unique<menu>();
    r.record.title = cut_to_utf16_units(title, max_units);
    r.record.menu_id = menu_id;
    menu* m = r.owned.get();
    registry().push_back(std::move(r));
    return m;
}

void destroy_popup_menu(menu* m) {
    auto& reg = registry();
    auto it = std::find_if(reg.begin(), reg.end(), [m](const registered& r) { return r.owned.get() == m; });
    if (it == reg.end()) return;
    std::unique_ptr<menu> gone = std::move(it->owned);
    reg.erase(it);
    // A menu still shown as someone's sub-menu would leave a dangling item behind.
    for (auto& r : reg) drop_references(r.owned.get(), gone.get());
    drop_references(bar_storage().get(), gone.get());
    if (host_) host_->menu_destroyed(*gone);
}

const popup_menu_record* find_popup_record(const menu* m) {
    for (const auto& r : registry())
        if (r.owned.get() == m) return &r.record;
    return nullptr;
}

int popup_menu_id(const menu* m) {
    const popup_menu_record* r = find_popup_record(m);
    return r ? r->menu_id : -1;
}

menu* find_popup_menu(int menu_id) {
    for (const auto& r : registry())
        if (r.record.menu_id == menu_id) return r.owned.get();
    return nullptr;
}

menu* main_menu_bar() {
    if (!host_ || !host_->main_window_alive()) return nullptr;
    auto& bar = bar_storage();
    if (!bar) {
        bar = std::make_unique<menu>();
        bar->is_bar = true;
        host_->attach_menu_bar(*bar);
    }
    // Entries whose sub-menu starts with a '?' item are placeholders of an earlier window.
    int count = static_cast<int>(bar->items.size());
    bool removed = false;
    for (int pos = 0, seen = 0; seen < count; ++seen) {
        menu_item& i = bar->items[static_cast<size_t>(pos)];
        if (i.submenu && !i.submenu->items.empty() && !i.submenu->items[0].text.empty() &&
            i.submenu->items[0].text[0] == '?') {
            bar->items.erase(bar->items.begin() + pos);
            removed = true;
        } else {
            ++pos;
        }
    }
    if (removed) changed(bar.get());
    return bar.get();
}

void forget_menu_bar() { bar_storage().reset(); }

void insert_submenu(menu* m, menu* popup) {
    if (!m || !popup) return;
    const popup_menu_record* r = find_popup_record(popup);
    menu_item item;
    item.text = r ? r->title : std::string();
    item.enabled = r ? r->enabled : true;
    item.submenu = popup;
    m->items.push_back(std::move(item));
    changed(m);
}

void add_menu_to_bar(menu* bar, menu* popup) { insert_submenu(bar, popup); }

void clear_menu(menu* m) {
    if (!m) return;
    m->items.clear();
    changed(m);
    if (menu* bar = bar_storage().get()) changed(bar);
}

void enable_all_menu_items(menu* m, bool enabled) {
    if (!m) return;
    for (auto& i : m->items) i.enabled = enabled;
    changed(m);
}

void enable_menu_item(int position, menu* m, bool enabled) {
    if (menu_item* i = item_at(m, position)) {
        i->enabled = enabled;
        changed(m);
    }
}

void check_menu_item(int position, menu* m, bool mark) {
    if (menu_item* i = item_at(m, position)) {
        i->checked = mark;
        changed(m);
    }
}

bool is_menu_item_checked(int position, menu* m) {
    menu_item* i = item_at(m, position);
    return i && i->checked;
}

int find_menu_item(menu* m, int command_id) {
    if (!m) return -1;
    for (size_t k = 0; k < m->items.size(); ++k)
        if (!m->items[k].submenu && !m->items[k].separator && m->items[k].command_id == command_id)
            return static_cast<int>(k) + 1;
    return -1;
}

std::string get_menu_item_text(int position0, menu* m) {
    menu_item* i = item_at(m, position0 + 1);
    return i ? i->text : std::string();
}

void set_menu_item_text(menu* m, int position, const std::string& text) {
    menu_item* i = item_at(m, position);
    if (!i) return;
    size_t tab = i->text.find('\t');
    std::string suffix = tab == std::string::npos ? std::string() : i->text.substr(tab);
    i->text = cut_to_utf16_units(text + suffix, max_units);
    changed(m);
}

popup_choice find_chosen_item(menu* m, int command_id) {
    if (!m) return {};
    for (size_t k = 0; k < m->items.size(); ++k) {
        const menu_item& i = m->items[k];
        if (i.submenu) {
            popup_choice inner = find_chosen_item(i.submenu, command_id);
            if (inner.position >= 0) return inner;
            continue;
        }
        if (!i.separator && i.command_id == command_id)
            return {static_cast<int>(k), popup_menu_id(m)};
    }
    return {};
}

popup_choice track_popup_menu(menu* m, int x, int y) {
    popup_choice choice;
    if (!m || !host_) return choice;
    popup_tracking = true;
    host_->raise_main_window();
    int chosen = host_->track_popup(*m, x, y);
    if (chosen > 0) choice = find_chosen_item(m, chosen);
    host_->post_menu_command(choice.menu_id, chosen > 0 ? chosen : 0);
    popup_tracking = false;
    return choice;
}

void deliver_menu_command(int menu_id, int command_id) {
    menu_item_chosen.fire(menu_id, command_id);
    if (!is_popup_command(command_id)) menu_command.fire(command_id);
}

}  // namespace kiv
