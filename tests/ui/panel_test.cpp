// The collapsible panel collapses to its title and back, and the popover opens at the pointer,
// turned inside the window near its edges, and is the viewport's open popover while shown.
#include "ui_fixture.h"

#include "ui/panel.h"

namespace {

using namespace ui_test;

// Checks two containers through their frames and visible flags. The panel is folded by its
// collapse box, either while live or before it is created, and its height shows which state it is
// in. The popover is placed from the global mouse position, which the tests write directly, and
// the same call both opens and closes it.
class panel_test : public ui_test_base {};

TEST_F(panel_test, collapse_and_expand_follow_the_title_and_group) {
    kiv::viewport v;
    open_viewport(v, 400, 400);
    layer bar;
    bar.create_simple(v.root_layer(), 0, 0, 200, 400, "bar", false);
    bar.flow_layout.value = true;
    kiv::power_view p;
    p.create(&bar, 0, 0, 200, 120, "Panel", false, "");
    EXPECT_EQ(p.frame.height, 120);
    EXPECT_EQ(p.title.frame.x, 41) << "after both boxes";
    EXPECT_TRUE(p.group.visible.value);

    p.collapse_box.checked.set(true);
    EXPECT_EQ(p.frame.height, 29) << "title bar, separator and 2";
    EXPECT_FALSE(p.group.visible.value);
    EXPECT_TRUE(p.separator.visible.value);
    EXPECT_FALSE(p.title_bar.visible.value);

    p.collapse_box.checked.set(false);
    // create gave 120 and folding overwrote it with 29, so the height has to be kept elsewhere
    // meanwhile.
    EXPECT_EQ(p.frame.height, 120) << "the remembered height";
    EXPECT_TRUE(p.group.visible.value);

    kiv::power_view folded;
    // Assigned before create, so the panel is built folded: the 120 passed in ends as 24, not the
    // 29 of a panel folded later.
    folded.collapse_box.checked.value = true;
    folded.create(&bar, 0, 200, 200, 120, "Folded", false, "");
    EXPECT_EQ(folded.frame.height, 24);
    EXPECT_FALSE(folded.group.visible.value);
}

TEST_F(panel_test, popover_opens_at_the_pointer_and_turns_at_the_edges) {
    kiv::viewport v;
    open_viewport(v, 400, 300);
    layer owner;
    owner.create_simple(v.root_layer(), 0, 0, 400, 300, "owner", false);
    kiv::popover pop;
    pop.create(&owner, 0, 0, 100, 60, "pop", false, "");
    ASSERT_EQ(pop.parent, v.root_layer());
    // Hidden first because place_at_pointer toggles; the first call in the loop has to open it.
    pop.visible.set(false);
    struct row {
        point pointer;
        point at;
    } rows[] = {{{50, 50}, {53, 53}}, {{380, 290}, {277, 227}}};
    // The popover opens 3 pixels from the pointer. At (380, 290) it would reach 483 by 353 in a
    // 400 by 300 window, so it turns both ways: 380 - 3 - 100 = 277 and 290 - 3 - 60 = 227.
    for (const row& r : rows) {
        kiv::mouse().x = r.pointer.x;
        kiv::mouse().y = r.pointer.y;
        kiv::popover::place_at_pointer(&pop);
        EXPECT_TRUE(pop.visible.value);
        EXPECT_EQ(pop.frame.x, r.at.x);
        EXPECT_EQ(pop.frame.y, r.at.y);
        EXPECT_EQ(v.open_popover, &pop);
        kiv::popover::place_at_pointer(&pop);
        EXPECT_FALSE(pop.visible.value);
        EXPECT_EQ(v.open_popover, nullptr) << "toggled off";
    }

    // A press outside closes it.
    kiv::mouse().x = kiv::mouse().y = 50;
    kiv::popover::place_at_pointer(&pop);
    ASSERT_EQ(v.open_popover, &pop);
    // The popover covers 53 to 153 across and 53 to 113 down, so (300, 20) is outside it.
    backend.move_to(v, 300, 20);
    backend.press(v);
    backend.release(v);
    EXPECT_FALSE(pop.visible.value);
    EXPECT_EQ(v.open_popover, nullptr);

    layer orphan;
    kiv::popover none;
    none.create(&orphan, 0, 0, 10, 10, "none", false, "");
    EXPECT_EQ(none.parent, nullptr) << "no viewport, no popover";
}

}  // namespace
