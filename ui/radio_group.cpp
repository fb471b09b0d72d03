/*
 * Hooks a handler to each member's checked property on add, unhooks it on remove, and unchecks the
 * others when a member turns on.
 */
#include "ui/radio_group.h"

#include <algorithm>

namespace kiv {

radio_group::~radio_group() {
    clear();
}

void radio_group::add(checkbox* m) {
    members.push_back(m);
    m->radio.set(true);
    m->checked.after_change.add(funct_p1<radio_group, checkbox>(this, &radio_group::on_member_checked, m));
}

void radio_group::remove(checkbox* m) {
    m->checked.after_change.remove(funct_p1<radio_group, checkbox>(this, &radio_group::on_member_checked, m));
    auto it = std::find(members.begin(), members.end(), m);
    if (it != members.end()) members.erase(it);
}

void radio_group::clear() {
    while (!members.empty()) remove(members.front());
}

void radio_group::on_member_checked(checkbox* m) {
    if (!m->checked.value) return;
    // Loops over a copy, since handlers run by set(false) may add or remove members in the
    // meantime.
    const std::vector<checkbox*> list = members;
    for (checkbox* other : list)
        if (other != m && other->checked.value) other->checked.set(false);
}

}  // namespace kiv
