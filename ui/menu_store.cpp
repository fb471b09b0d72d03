/*
 * Keeps each menu as a vector of items in a map keyed by handle. Readers and writers of a single
 * item go through one bounds-checked lookup, so an unknown handle or position reads as a neutral
 * value and writes nothing. Destroying a menu also removes the items that opened it and records
 * which menus that changed, for the caller to refresh.
 */
#include "ui/menu_store.h"

#include <algorithm>

namespace kiv {

native_handle menu_store::create() {
    native_handle h = next_++;
    // Indexing inserts an empty item list, which is what makes the handle exist.
    menus_[h];
    return h;
}

void menu_store::destroy(native_handle menu) {
    // Cleared before the lookup, so destroying an unknown handle leaves an empty list instead of
    // the previous result.
    touched_.clear();
    if (!menus_.erase(menu)) return;
    // Menus that the destroyed one opened stay in the store; only items pointing to it go. A menu
    // that opened it twice is listed once.
    for (auto& [h, items] : menus_) {
        size_t before = items.size();
        std::erase_if(items, [menu](const item& i) { return i.submenu == menu; });
        if (items.size() != before) touched_.push_back(h);
    }
}

int menu_store::count(native_handle menu) const {
    auto it = menus_.find(menu);
    return it == menus_.end() ? 0 : static_cast<int>(it->second.size());
}

void menu_store::append(native_handle menu, const std::string& text, int command_id, unsigned flags,
                        native_handle submenu) {
    auto it = menus_.find(menu);
    if (it == menus_.end()) return;
    // A sub-menu title stores -1 whatever command id was passed, so a command search cannot match
    // it by that id.
    it->second.push_back({text, submenu ? -1 : command_id, flags, submenu});
}

void menu_store::erase(native_handle menu, int position) {
    auto it = menus_.find(menu);
    if (it == menus_.end() || position < 0 || position >= static_cast<int>(it->second.size())) return;
    it->second.erase(it->second.begin() + position);
}

// The pointer aims into the vector, so it must not be kept across an append or erase on the same
// menu.
const menu_store::item* menu_store::at(native_handle menu, int position) const {
    auto it = menus_.find(menu);
    if (it == menus_.end() || position < 0 || position >= static_cast<int>(it->second.size())) return nullptr;
    return &it->second[static_cast<size_t>(position)];
}

menu_store::item* menu_store::at(native_handle menu, int position) {
    // Casting const away is valid because this overload runs only on a non-const store.
    return const_cast<item*>(static_cast<const menu_store*>(this)->at(menu, position));
}

std::string menu_store::text(native_handle menu, int position) const {
    const item* i = at(menu, position);
    return i ? i->text : std::string();
}

void menu_store::set_text(native_handle menu, int position, const std::string& text) {
    if (item* i = at(menu, position)) i->text = text;
}

unsigned menu_store::state(native_handle menu, int position) const {
    const item* i = at(menu, position);
    return i ? i->flags : 0;
}

// Replaces all the flags at once; a caller that changes one bit must merge it with state() first.
void menu_store::set_state(native_handle menu, int position, unsigned flags) {
    if (item* i = at(menu, position)) i->flags = flags;
}

int menu_store::command(native_handle menu, int position) const {
    const item* i = at(menu, position);
    return i ? i->command_id : -1;
}

native_handle menu_store::submenu(native_handle menu, int position) const {
    const item* i = at(menu, position);
    return i ? i->submenu : 0;
}

const std::vector<menu_store::item>* menu_store::items(native_handle menu) const {
    auto it = menus_.find(menu);
    return it == menus_.end() ? nullptr : &it->second;
}

}  // namespace kiv
