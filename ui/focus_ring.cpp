/*
 * Moves keyboard focus along an ordered list of layers and keeps a ring picture around the focused
 * one. A change of a member's `focused` property lands in on_member_focus_changed, which clears
 * the other members, records the member in last_focused and places the ring. Tab reaches the same
 * path through on_key_down and step. The group keeps plain pointers and touches its members until
 * clear runs, so they must stay alive until then.
 */
#include "ui/focus_ring.h"

#include "ui/input.h"

#include <algorithm>

namespace kiv {

focus_group* focus_group::active_group = nullptr;

focus_group::focus_group() = default;

// A subclass's override of clear does not run from here: during this destructor the call resolves
// to the version below.
focus_group::~focus_group() {
    listen_keys(false);
    if (active_group == this) active_group = nullptr;
    clear();
    ring.teardown();
}

void focus_group::create_ring(layer* parent, const std::string& folder) {
    skin_folder = folder;
    ring.create_simple(parent, 0, 0, 100, 100, "", false);
    ring.set_autoresize(false, false, false, true, true, false);
    ring.set_nine_slice_skin(folder + "/focus_box", true, true, true);
    ring.opaque.value = false;
    ring.refresh();
    ring.visible.set(false);
}

void focus_group::add(layer* member) {
    members.push_back(member);
    member->focused.after_change.add(
        funct_p1<focus_group, layer>(this, &focus_group::on_member_focus_changed, member));
}

void focus_group::clear() {
    listen_keys(false);
    // Removal rebuilds the same object, method and member combination that add registered, so it
    // must run while the list still holds the members.
    for (layer* m : members)
        m->focused.after_change.remove(funct_p1<focus_group, layer>(this, &focus_group::on_member_focus_changed, m));
    members.clear();
    // A former member may be freed later; the group must not point at it.
    last_focused = nullptr;
}

void focus_group::listen_keys(bool on) {
    // Keeps subscribing and unsubscribing paired; a second subscription would make one Tab press
    // step twice.
    if (on == listening_) return;
    listening_ = on;
    if (on) {
        keyboard().key_down.add(funct<focus_group>(this, &focus_group::on_key_down));
        keyboard().key_up.add(funct<focus_group>(this, &focus_group::on_nothing));
    } else {
        keyboard().key_down.remove(funct<focus_group>(this, &focus_group::on_key_down));
        keyboard().key_up.remove(funct<focus_group>(this, &focus_group::on_nothing));
    }
}

void focus_group::activate() {
    // Activating the current group again first drops its focus; last_focused then tells step where
    // to resume.
    if (active_group == this) deactivate();
    if (active_group) active_group->deactivate();
    active_group = this;
    active = true;
    listen_keys(true);
}

void focus_group::deactivate() {
    for (layer* m : members)
        if (m->focused.value) {
            m->focused.set(false);
            last_focused = m;
        }
    hide_ring();
    active = false;
    if (active_group == this) active_group = nullptr;
    listen_keys(false);
}

void focus_group::hide_ring() {
    if (skin_folder.empty() || !ring.visible.value) return;
    ring.visible.set(false);
    ring.redraw();
    ring.present();
    if (ring.parent) {
        ring.parent->redraw_rect(ring.window_rect());
        ring.parent->present_rect(ring.window_rect());
    }
}

void focus_group::place_ring(layer* m) {
    if (skin_folder.empty() || !ring.parent) return;
    // Hiding first repaints the ring's old place, which is no longer known once the frame changes.
    // The new frame reaches 3 pixels beyond the member on each side: a member at 10, 10 of 80 x 20
    // gets a ring at 7, 7 of 86 x 26.
    hide_ring();
    ring.visible.set(true);
    layer* p = ring.parent;
    p->auto_present.set(false);
    // Member and ring frames are taken in the same parent's coordinates.
    ring.set_frame(rect{m->frame.x - 3, m->frame.y - 3, m->frame.width + 6, m->frame.height + 6}, false, false);
    p->auto_present.set(true);
    ring.redraw();
    ring.present();
}

void focus_group::on_member_focus_changed(layer* m) {
    if (!m->focused.value) {
        hide_ring();
        return;
    }
    layer* p = m->parent;
    if (p) p->auto_present.set(false);
    for (layer* other : members)
        if (other != m && other->focused.value) {
            // This re-enters the handler for the other member, which finds it unfocused, hides the
            // ring and returns, so the recursion ends there.
            other->focused.set(false);
            hide_ring();
        }
    last_focused = m;
    if (p) p->auto_present.set(true);
    place_ring(m);
}

void focus_group::on_key_down() {
    if (ring.parent && !ring.parent->visible.value) {
        deactivate();
        return;
    }
    const keyboard_state& k = keyboard();
    if (k.key_code == vk_tab) {
        if (k.shift)
            focus_previous();
        else
            focus_next();
    } else if (k.key_code == vk_escape) {
        // last_focused survives Escape, so the next Tab continues from the member that was left.
        for (layer* m : members)
            if (m->focused.value) m->focused.set(false);
        hide_ring();
    }
}

layer* focus_group::first_focused() {
    for (layer* m : members)
        if (m->focused.value) return m;
    return nullptr;
}

void focus_group::step(int direction) {
    if (members.empty()) return;
    layer* reference = last_focused ? last_focused : first_focused();
    auto it = reference ? std::find(members.begin(), members.end(), reference) : members.end();
    if (it == members.end()) {
        members.front()->focused.set(true);
        place_ring(members.front());
        return;
    }
    reference->focused.set(false);
    const int n = static_cast<int>(members.size());
    int i = static_cast<int>(it - members.begin());
    for (int tried = 0; tried < n; ++tried) {
        // Adding n keeps the remainder non-negative when stepping back: with 4 members, going back
        // from 0 gives (0 - 1 + 4) % 4 = 3. The n tries end on the starting member itself, and if
        // all are disabled nothing gets focus.
        i = (i + direction + n) % n;
        layer* m = members[static_cast<std::size_t>(i)];
        if (!m->disabled.value) {
            m->focused.set(true);
            place_ring(m);
            return;
        }
    }
}

void focus_group::focus_next() {
    step(1);
}

void focus_group::focus_previous() {
    step(-1);
}

}  // namespace kiv
