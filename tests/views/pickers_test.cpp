// The colour-label and flag pickers with their shared popups, and the label filter row.
#include "catalog/stack.h"
#include "views/pickers.h"
#include "views_fixture.h"

#include <memory>

using namespace views_test;

namespace {

// Drives the label and flag pickers with simulated clicks and checks what they show and store.
// Pickers made from one picture set use that set's popup: a press on a picker opens it and makes
// that picker the receiver of its choice event, and a click in the popup records a code and fires
// the event. So the tests watch the popup's visibility, its receivers and the picker's value and
// picture together. The fixture owns the host layer and the label pictures, which outlive the
// pickers made inside a test.
class pickers_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        host.create_simple(v.root_layer(), 0, 0, 1024, 300, "host", true);
        kiv::load_color_label_images(labels, &v, prefix);
    }
    // The members are destroyed only after this method, so popup and host are taken down by hand
    // before the base fixture ends.
    void TearDown() override {
        labels.popup.teardown();
        host.teardown();
        views_test_base::TearDown();
    }
    // Clicks the swatch of a label code in the open popup.
    void choose(int code) {
        const rect r = labels.popup.swatches[static_cast<std::size_t>(code)].window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
    }
    // A press toggles: a second call for the same picker closes the popup.
    void open(kiv::coloring_picker& p) {
        const rect r = p.window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
    }
    layer host;
    kiv::label_pictures labels;
};

TEST_F(pickers_test, popup_opens_beside_the_pointer_inside_the_window) {
    struct {
        int picker_x;
        // Picker at 20: the pointer is at 26, the popup at 26 + 5 = 31 and 9 + 5 = 14. Picker at
        // 1000: the pointer is at 1006, close to the host's right edge at 1024, so the popup goes
        // to 866, left of the pointer.
        point popup;  // pointer at the picker's centre: (x + 6, 9)
    } cases[] = {{1000, {866, 14}}, {20, {31, 9}}};
    for (const auto& k : cases) {
        kiv::coloring_picker p;
        p.create(labels, &host, k.picker_x);
        ASSERT_EQ(p.frame.width, 12) << "the size of the picture it shows";
        open(p);
        EXPECT_TRUE(labels.popup.visible.value);
        EXPECT_EQ(labels.popup.frame.x, k.popup.x) << k.picker_x;
        EXPECT_EQ(labels.popup.frame.y, k.popup.y) << k.picker_x;
        open(p);
        EXPECT_FALSE(labels.popup.visible.value) << "a second press closes it";
    }
}

// a opens and closes the popup before b opens it. If a still received choices, its label would
// become 5 too and changed_a would count.
TEST_F(pickers_test, the_last_picker_pressed_takes_the_choice) {
    kiv::coloring_picker a, b;
    a.create(labels, &host, 100);
    b.create(labels, &host, 200);
    counter changed_a, changed_b;
    a.changed.add(kiv::funct<counter>(&changed_a, &counter::hit));
    b.changed.add(kiv::funct<counter>(&changed_b, &counter::hit));
    open(a);
    open(a);  // closed again
    open(b);
    ASSERT_TRUE(labels.popup.visible.value);
    choose(5);
    EXPECT_FALSE(labels.popup.visible.value) << "a choice closes the popup";
    EXPECT_EQ(b.label, 5);
    EXPECT_EQ(a.label, 0);
    EXPECT_EQ(changed_b.n, 1);
    EXPECT_EQ(changed_a.n, 0);
    EXPECT_EQ(b.pixels, labels.pictures[5].pixels) << "shows the blue picture";
}

TEST_F(pickers_test, shown_codes_and_steps) {
    kiv::coloring_picker p;
    struct counter {
        int n = 0;
        void hit() { ++n; }
    } host_drawn;
    host.drawn.add(kiv::funct<counter>(&host_drawn, &counter::hit));
    p.create(labels, &host, 100);
    p.show_label(3);
    // Showing a value only changes the picture; the item that shows it redraws once for all.
    EXPECT_EQ(host_drawn.n, 0);
    // The handler points at a local that is gone by the time TearDown reaches the host. It is
    // found again by an equal funct, built from the same object and method.
    host.drawn.remove(kiv::funct<counter>(&host_drawn, &counter::hit));
    p.show_label(kiv::label_not_read);
    EXPECT_EQ(p.pixels, labels.pictures[0].pixels) << "not read shows no label";
    p.show_label(4);
    p.show_label(9);
    EXPECT_EQ(p.pixels, labels.pictures[4].pixels) << "an unknown code keeps the picture";

    // One press makes p the receiver. The choices below are fired by hand, and p must keep
    // receiving after each, as the popup isn't opened again.
    open(p);
    // The codes 'd' and 'e' are steps up and down, not labels: 3 becomes 4 or 2. At the ends a
    // step changes nothing, so 7 and 0 stay. The plain code 6 replaces 2 directly.
    struct {
        std::int8_t from;
        std::uint8_t chosen;
        std::int8_t to;
    } steps[] = {{3, 'd', 4}, {3, 'e', 2}, {7, 'd', 7}, {0, 'e', 0}, {2, 6, 6}};
    for (const auto& k : steps) {
        p.label = k.from;
        labels.popup.selected_code = k.chosen;
        labels.popup.chosen.fire();
        EXPECT_EQ(p.label, k.to) << int(k.from) << " " << int(k.chosen);
        EXPECT_EQ(p.pixels, labels.pictures[static_cast<std::size_t>(k.to)].pixels);
    }
}

TEST_F(pickers_test, a_deleted_picker_gets_no_choice) {
    auto p = std::make_unique<kiv::coloring_picker>();
    p->create(labels, &host, 100);
    open(*p);
    ASSERT_TRUE(labels.popup.visible.value);
    p.reset();
    EXPECT_FALSE(labels.popup.visible.value) << "its popup closes with it";
    // A receiver left behind would be a pointer to the deleted picker, called on the next choice.
    EXPECT_EQ(labels.popup.chosen.count(), 0);
    // Someone shows the popup again; a swatch click reaches nobody.
    labels.popup.visible.set(true);
    choose(2);
    EXPECT_EQ(labels.popup.selected_code, 2);
}

TEST_F(pickers_test, flag_popup_choices) {
    kiv::flag_pictures flags;
    flags.popup.create(v.root_layer(), 0, 0, 100, 36, "flags", false, prefix);
    flags.popup.visible.set(false);
    for (int i = 0; i < 3; ++i) make(flags.pictures[static_cast<std::size_t>(i)], 12 + i, 12);
    kiv::flagging_picker p;
    p.create(flags, &host, 300);
    EXPECT_EQ(p.pixels, flags.pictures[0].pixels);
    struct {
        int entry;  // no flag, pick, reject
        std::int8_t flag;
        // The flag is not the picture's index: reject is flag -1 but picture 2. Reject comes first
        // because a new picker already shows picture 0.
        int picture;
    } cases[] = {{2, -1, 2}, {1, 1, 1}, {0, 0, 0}};
    for (const auto& k : cases) {
        const rect pr = p.window_rect();
        click_at(pr.x + pr.width / 2, pr.y + pr.height / 2);
        ASSERT_TRUE(flags.popup.visible.value);
        const rect r = flags.popup.entries[static_cast<std::size_t>(k.entry)].window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
        EXPECT_EQ(p.flag, k.flag) << k.entry;
        EXPECT_EQ(p.pixels, flags.pictures[static_cast<std::size_t>(k.picture)].pixels);
        EXPECT_FALSE(flags.popup.visible.value);
    }
    // The fixture's TearDown knows only the label popup, so this local one, which sits on the
    // window's root layer, is taken down here, after the picker that uses it.
    p.teardown();
    flags.popup.teardown();
}

TEST_F(pickers_test, label_filter_row) {
    for (bool exclusive : {true, false}) {
        kiv::color_label row;
        row.exclusive.value = exclusive;
        row.create(&host, 10, 200, 160, 16, "labels", true, prefix);
        // Positions are relative to the row: box 2 is at 16 + 32 = 48 there and, with the row at
        // 10, at 58 in the window.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(row.boxes[static_cast<std::size_t>(i)].frame.x, 16 + 16 * i);
        for (int i : {2, 5}) {
            const rect r = row.boxes[static_cast<std::size_t>(i)].window_rect();
            click_at(r.x + r.width / 2, r.y + r.height / 2);
        }
        // The click on 5 clears 2 only in an exclusive row; otherwise both stay checked.
        EXPECT_EQ(row.boxes[2].checked.value, !exclusive) << exclusive;
        EXPECT_TRUE(row.boxes[5].checked.value);
    }
}

}  // namespace
