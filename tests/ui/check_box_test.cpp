// Check boxes, radio groups and snapshots, driven by the mouse, Space and their property.
#include "ui/check_box.h"
#include "ui/radio_group.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// Target for kiv::funct, which is given the counter's address. One counter added to two events
// therefore sums the calls of both.
struct counter {
    int n = 0;
    void hit() { ++n; }
};

// Gives each test an open 300 x 200 viewport and the classic skin. The viewport opens after the
// base SetUp and closes before the base TearDown, so the base fixture surrounds its whole use.
class check_box_test : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 300, 200);
        skin = TAMOR_SKIN_DIR "/checkbox/classic_checkbox";
    }
    void TearDown() override {
        v.close();
        ui_test_base::TearDown();
    }
    // Presses at the first point and releases at the second. Equal points make a plain click,
    // while a distant second point drags off the box before letting go.
    void click_at(int x, int y, int release_x, int release_y) {
        backend.move_to(v, x, y);
        backend.press(v);
        backend.move_to(v, release_x, release_y);
        backend.release(v);
    }
    kiv::viewport v;
    std::string skin;
};

TEST_F(check_box_test, pictures_follow_the_state) {
    for (bool checked : {false, true}) {
        // Created at 5 x 5, smaller than its picture, so the width check below can pass only if
        // the box has grown.
        kiv::checkbox c;
        c.create(v.root_layer(), 10, 10, 5, 5, "Keep", true, skin, checked);
        EXPECT_EQ(c.check_image.visible.value, checked);
        EXPECT_EQ(c.uncheck_image.visible.value, !checked);
        EXPECT_GE(c.frame.width, c.check_image.frame.width) << "grows to its picture";
        c.checked.set(!checked);
        EXPECT_EQ(c.check_image.visible.value, !checked);
        EXPECT_EQ(c.uncheck_image.visible.value, checked);
    }
}

TEST_F(check_box_test, clicks_with_and_without_revert) {
    // Without a revert, a release outside still leaves the box checked and counts one click. With
    // it, the same release ends unchecked with no click.
    struct {
        bool revert;
        bool release_inside;
        bool ends_checked;
        int clicks;
    } cases[] = {{true, true, true, 1}, {true, false, false, 0}, {false, false, true, 1}, {false, true, true, 1}};
    for (const auto& k : cases) {
        kiv::checkbox c;
        c.revert_outside_release.value = k.revert;
        c.create(v.root_layer(), 10, 10, 120, 16, "Option", true, skin, false);
        counter n;
        c.clicked.add(kiv::funct<counter>(&n, &counter::hit));
        // The box is created 120 x 16 at (10, 10), so (16, 16) is inside it, while (250, 150) is
        // outside it but still within the viewport.
        click_at(15, 15, k.release_inside ? 16 : 250, k.release_inside ? 16 : 150);
        EXPECT_EQ(c.checked.value, k.ends_checked) << k.revert << k.release_inside;
        EXPECT_EQ(n.n, k.clicks) << k.revert << k.release_inside;
    }
}

TEST_F(check_box_test, release_over_a_transparent_pixel_counts_as_outside) {
    kiv::checkbox c;
    c.create(v.root_layer(), 10, 10, 200, 16, "", true, skin, false);
    // The frame spans x 10 to 209, so x = 180 misses the drawn pixels and not the rectangle. The
    // caption is empty, so no text is drawn there either.
    click_at(15, 15, 180, 15);  // inside the frame, where nothing is drawn
    EXPECT_FALSE(c.checked.value);
}

TEST_F(check_box_test, space_toggles_a_focused_box) {
    kiv::checkbox plain, radio;
    plain.create(v.root_layer(), 10, 10, 100, 16, "Plain", false, skin, false);
    radio.create(v.root_layer(), 10, 40, 100, 16, "Radio", false, skin, true);
    radio.radio.set(true);
    counter n;
    plain.clicked.add(kiv::funct<counter>(&n, &counter::hit));
    plain.focused.set(true);
    backend.key(v, true, ' ');
    EXPECT_TRUE(plain.checked.value);
    backend.key(v, true, ' ');
    EXPECT_FALSE(plain.checked.value);
    EXPECT_EQ(n.n, 0) << "keys fire no click";
    // Focus is moved by hand, so the next Space is meant for the radio box alone.
    plain.focused.set(false);
    radio.focused.set(true);
    backend.key(v, true, ' ');
    EXPECT_TRUE(radio.checked.value) << "a checked radio member stays checked";
}

TEST_F(check_box_test, a_radio_group_keeps_one_member_checked) {
    kiv::checkbox boxes[3];
    // The boxes start at y 10, 30 and 50 and are 16 high, so the clicks at y = 35 below land on
    // boxes[1]. Only boxes[0] starts checked.
    for (int i = 0; i < 3; ++i)
        boxes[i].create(v.root_layer(), 10, 10 + 20 * i, 100, 16, "Choice", false, skin, i == 0);
    // One character per box in order, 'x' for checked: ".x." means only the middle one is.
    auto state = [&] {
        std::string s;
        for (auto& b : boxes) s += b.checked.value ? 'x' : '.';
        return s;
    };
    {
        // The inner scope ends the group's life before the boxes', which lets the lines after it
        // test former members.
        kiv::radio_group g;
        for (auto& b : boxes) g.add(&b);
        g.add(&boxes[1]);  // twice: still correct
        EXPECT_TRUE(boxes[2].radio.value);
        click_at(15, 35, 15, 35);
        EXPECT_EQ(state(), ".x.");
        click_at(15, 35, 250, 150);
        EXPECT_EQ(state(), ".x.") << "pressing the checked member changes nothing";
        boxes[2].checked.set(true);
        EXPECT_EQ(state(), "..x");
        boxes[2].checked.set(false);
        EXPECT_EQ(state(), "...") << "the owner may uncheck";
        // Once removed, boxes[0] keeps its check when the remaining member boxes[1] is checked,
        // hence "xx.".
        g.remove(&boxes[0]);
        boxes[0].checked.set(true);
        boxes[1].checked.set(true);
        EXPECT_EQ(state(), "xx.");
    }
    boxes[2].checked.set(true);  // the group is gone: nothing follows
    EXPECT_EQ(state(), "xxx");
    EXPECT_TRUE(boxes[1].radio.value) << "a removed member stays a radio box";
}

TEST_F(check_box_test, snapshots_restore_with_events) {
    kiv::checkbox a, b;
    a.create(v.root_layer(), 10, 10, 100, 16, "A", false, skin, true);
    b.create(v.root_layer(), 10, 30, 100, 16, "B", false, skin, false);
    kiv::checkbox_snapshot s;
    s.add(&a);
    s.add(&b);
    s.capture();
    a.checked.set(false);
    b.checked.set(true);
    counter changes;
    // Handlers are added after the two edits above, so the count of 2 comes from restore alone,
    // one change per box.
    a.checked.after_change.add(kiv::funct<counter>(&changes, &counter::hit));
    b.checked.after_change.add(kiv::funct<counter>(&changes, &counter::hit));
    s.restore();
    EXPECT_TRUE(a.checked.value);
    EXPECT_FALSE(b.checked.value);
    EXPECT_TRUE(a.check_image.visible.value);
    EXPECT_EQ(changes.n, 2);
}

}  // namespace
