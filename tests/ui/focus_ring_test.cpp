// Focus groups: Tab order over members, disabled members skipped, one active group at a time.
#include "ui/focus_ring.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

class focus_ring_test : public ui_test_base {
protected:
    void SetUp() override {
        // The base sets up first and is torn down last, so the viewport opens and closes while
        // whatever the base provides is in place.
        ui_test_base::SetUp();
        open_viewport(v, 300, 200);
        dialog.create_simple(v.root_layer(), 0, 0, 300, 200, "dialog", false);
        for (int i = 0; i < 4; ++i) members[i].create_simple(&dialog, 20, 20 + 30 * i, 100, 20, "m", false);
    }
    void TearDown() override {
        v.close();
        ui_test_base::TearDown();
    }
    // Shift is set before the key goes down and cleared after it comes up, so both events carry it
    // and later keys in the same test do not.
    void tab(bool shift = false) {
        backend.set_modifiers(false, false, shift);
        backend.key(v, true, 9);
        backend.key(v, false, 9);
        backend.set_modifiers(false, false, false);
    }
    // Returns -1 when no member has the focus. If two had it, the expectation would fail and the
    // higher index would be returned.
    int focused_index() {
        int found = -1;
        for (int i = 0; i < 4; ++i)
            if (members[i].focused.value) {
                EXPECT_EQ(found, -1) << "one focused member";
                found = i;
            }
        return found;
    }
    kiv::viewport v;
    layer dialog;
    layer members[4];
};

TEST_F(focus_ring_test, tab_and_shift_tab_walk_the_enabled_members) {
    kiv::focus_group g;
    g.create_ring(&dialog, std::string(TAMOR_SKIN_DIR));
    EXPECT_FALSE(g.ring.visible.value);
    for (layer& m : members) g.add(&m);
    // The member is disabled after it was added, so the group has to look at the flag when it
    // moves the focus, not when it collects members.
    members[2].disabled.value = true;
    g.activate();
    // A table of keys and the member that has the focus after each.
    struct {
        bool shift;
        int focused;
    } steps[] = {{false, 0}, {false, 1}, {false, 3}, {false, 0}, {true, 3}, {true, 1}, {true, 0}, {true, 3}};
    // The steps build on each other: with member 2 disabled, Tab goes 0, 1, 3 and wraps to 0, then
    // Shift+Tab wraps back to 3 and goes on to 1 and 0.
    for (const auto& s : steps) {
        tab(s.shift);
        ASSERT_EQ(focused_index(), s.focused);
        EXPECT_TRUE(g.ring.visible.value);
        const rect& m = members[s.focused].frame;
        // The ring stands 3 pixels outside the member on every side, so its size grows by 6.
        // Member 0 at 20, 20 with size 100 by 20 gets a ring at 17, 17 with size 106 by 26.
        EXPECT_EQ(g.ring.frame.x, m.x - 3);
        EXPECT_EQ(g.ring.frame.y, m.y - 3);
        EXPECT_EQ(g.ring.frame.width, m.width + 6);
        EXPECT_EQ(g.ring.frame.height, m.height + 6);
    }
    // Esc clears the focus and hides the ring; the group stays active and Tab goes on from there.
    backend.key(v, true, 27);
    EXPECT_EQ(focused_index(), -1);
    EXPECT_FALSE(g.ring.visible.value);
    EXPECT_EQ(kiv::focus_group::active_group, &g);
    tab();
    EXPECT_EQ(focused_index(), 0);
    // With nothing left to focus, Tab must still come to an end, and it takes the focus away from
    // member 0.
    for (layer& m : members) m.disabled.value = true;
    tab();
    EXPECT_EQ(focused_index(), -1) << "no enabled member";
}

TEST_F(focus_ring_test, one_active_group_and_a_hidden_dialog_deactivates) {
    kiv::focus_group first, second;
    first.create_ring(&dialog, std::string(TAMOR_SKIN_DIR));
    first.add(&members[0]);
    first.add(&members[1]);
    second.add(&members[2]);
    second.add(&members[3]);  // no ring: focus moves, nothing is drawn
    first.activate();
    tab();
    EXPECT_EQ(focused_index(), 0);
    // Activating the second group switches the first one off and hides its ring, but the first
    // keeps its last focused member.
    second.activate();
    EXPECT_FALSE(first.active);
    EXPECT_FALSE(first.ring.visible.value);
    EXPECT_EQ(first.last_focused, &members[0]);
    tab();
    EXPECT_EQ(focused_index(), 2) << "only the active group moves the focus";
    EXPECT_EQ(second.ring.parent, nullptr);

    first.activate();
    // Hiding the dialog must take effect by the next Tab: the group gives up its active state
    // instead of focusing a member nobody can see.
    dialog.visible.set(false);
    tab();
    EXPECT_FALSE(first.active);
    EXPECT_EQ(kiv::focus_group::active_group, nullptr);
    EXPECT_EQ(focused_index(), -1);
}

TEST_F(focus_ring_test, a_destroyed_group_is_no_longer_active) {
    {
        kiv::focus_group g;
        g.add(&members[0]);
        g.activate();
        EXPECT_EQ(kiv::focus_group::active_group, &g);
    }
    EXPECT_EQ(kiv::focus_group::active_group, nullptr);
    tab();  // nothing listens any more
    // Setting the property fires its change events, so a handler left behind by the group would
    // run here on a destroyed object.
    members[0].focused.set(true);  // and no handler of the freed group runs
    EXPECT_EQ(kiv::keyboard().key_down.count(), 1) << "only the viewport listens";
}

}  // namespace
