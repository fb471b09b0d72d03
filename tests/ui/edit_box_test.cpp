// The edit box with the headless native control: where the control opens, how each way of
// ending an edit takes the text back, one edit at a time, Tab through a focus ring, the search
// box's buttons and the snapshot.
#include "ui_fixture.h"

#include "ui/button.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/window_procedure.h"

using namespace ui_test;

namespace {

// Opens edits with clicks sent through the backend, puts text into the headless native control,
// and ends each edit by a key, a click, a focus change or a direct call. Only one edit is open at
// a time: editbox::current_edit and current_edit_layer point to its box and are null otherwise.
// The text goes from box to control when the edit opens and back when it ends, and changed then
// tells whether it differs. backend.last_edit stays null until a first control is made, which is
// how tests show that none was opened.
struct counter {
    int n = 0;
    void hit() { ++n; }
};

class edit_box_test : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 400, 300);
        skin = TAMOR_SKIN_DIR;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: an edit still open is ended while its viewport exists, and the
        // base goes last. With no edit open the call does nothing harmful, as most tests arrive
        // here that way.
        kiv::editbox::end_current_edit();
        v.close();
        ui_test_base::TearDown();
    }
    // Clicks the middle of the layer through the viewport, so the layer has to be visible there
    // and not covered by another.
    void press_on(layer& l) {
        const rect r = l.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    }
    // Call it only after a press has opened an edit. It gives the latest control, so fetch it
    // again once another box has been pressed.
    kiv::headless_edit& control() {
        EXPECT_NE(backend.last_edit, nullptr);
        return *backend.last_edit;
    }

    kiv::viewport v;
    std::string skin;
};

TEST_F(edit_box_test, control_opens_over_the_box_with_the_text_selected) {
    struct row {
        // The control is 2 pixels lower in height than the box. A single line box of 17 puts it at
        // y = 40; one of 18, or a multi-line one, puts it at y = 42.
        int height;
        bool multi;
        rect control;
    } rows[] = {
        {17, false, {50 + 2 - 2, 40 - 1 + 1, 120, 15}},
        {18, false, {50 + 2 - 2, 40 - 1 + 3, 120, 16}},
        {17, true, {50 + 2 - 2, 40 - 1 + 3, 120, 15}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.height);
        kiv::editbox e;
        e.multi_line = r.multi;
        e.create(v.root_layer(), 50, 40, 120, r.height, "name", false, skin, 9);
        counter began;
        e.edit_began.add(kiv::funct<counter>(&began, &counter::hit));
        press_on(e);
        ASSERT_TRUE(e.editing.value);
        EXPECT_EQ(kiv::editbox::current_edit, &e);
        EXPECT_EQ(kiv::current_edit_layer, &e);
        EXPECT_TRUE(kiv::edit_in_progress());
        EXPECT_EQ(control().bounds(), r.control);
        EXPECT_EQ(control().text(), "name");
        EXPECT_TRUE(control().all_selected);
        EXPECT_TRUE(control().shown());
        EXPECT_TRUE(control().focused);
        EXPECT_EQ(v.tooltip_avoid_rect, r.control) << "the tooltip keeps clear of it";
        EXPECT_EQ(began.n, 1);
        e.end_edit();
        EXPECT_EQ(v.tooltip_avoid_rect, rect{});
        EXPECT_FALSE(kiv::edit_in_progress());
    }
}

TEST_F(edit_box_test, each_way_of_ending_keeps_the_typed_text) {
    enum way { enter_in_control, escape_in_control, enter_from_loop, press_outside, focus_lost };
    for (way w : {enter_in_control, escape_in_control, enter_from_loop, press_outside, focus_lost}) {
        SCOPED_TRACE(w);
        kiv::editbox e;
        e.create(v.root_layer(), 50, 40, 120, 20, "old", false, "", 9);
        counter ended;
        e.edit_ended.add(kiv::funct<counter>(&ended, &counter::hit));
        press_on(e);
        control().set_text("new");
        // Keys given to the control go straight to it, while type_key and click pass through the
        // viewport. Escape is no undo here: it keeps the typed text like the other four ways.
        switch (w) {
            case enter_in_control: EXPECT_TRUE(control().key(13)); break;
            case escape_in_control: EXPECT_TRUE(control().key(27)) << "Escape goes no further"; break;
            case enter_from_loop: EXPECT_TRUE(backend.type_key(v, kiv::vk_return, 13)); break;
            case press_outside: backend.click(v, 300, 250); break;
            case focus_lost: e.focused.set(false); break;
        }
        EXPECT_FALSE(e.editing.value);
        EXPECT_EQ(kiv::editbox::current_edit, nullptr);
        EXPECT_EQ(kiv::current_edit_layer, nullptr);
        EXPECT_EQ(e.text(), "new");
        EXPECT_TRUE(e.changed.value);
        EXPECT_EQ(ended.n, 1);

        press_on(e);
        control().key(13);
        // The comparison is with the text this edit began with, now "new", and not with the first
        // "old". The edit still counts as ended.
        EXPECT_FALSE(e.changed.value) << "the same text again";
        EXPECT_EQ(ended.n, 2);
    }
}

TEST_F(edit_box_test, ctrl_c_copies_and_leaves_the_edit_open) {
    kiv::editbox e;
    e.create(v.root_layer(), 50, 40, 120, 20, "old", false, "", 9);
    press_on(e);
    // Character 3 is what Ctrl+C produces; false means the box did not take the key.
    EXPECT_FALSE(control().key(3)) << "the control's own copy";
    EXPECT_TRUE(e.editing.value);
}

TEST_F(edit_box_test, enter_ending_an_edit_presses_no_default_button) {
    layer dialog;
    dialog.modal.value = true;
    dialog.create_simple(v.root_layer(), 0, 0, 400, 300, "dialog", false);
    dialog.modal.value = true;
    // Hiding first makes the following show a real change, made with modal already set.
    dialog.visible.set(false);
    dialog.visible.set(true);
    kiv::button ok;
    // With this role the button answers Enter in the dialog, as the second Enter below proves.
    ok.key_role = 0;
    ok.create(&dialog, 300, 250, 80, 24, "OK", false, "", 3);
    counter clicks;
    ok.clicked.add(kiv::funct<counter>(&clicks, &counter::hit));
    kiv::editbox e;
    e.create(&dialog, 50, 40, 120, 20, "old", false, "", 9);
    press_on(e);
    backend.type_key(v, kiv::vk_return, 13);
    EXPECT_FALSE(e.editing.value);
    EXPECT_EQ(clicks.n, 0) << "the Enter ended the edit only";
    backend.type_key(v, kiv::vk_return, 13);
    EXPECT_EQ(clicks.n, 1) << "the next Enter is the dialog's";
    // The counter is declared after the button and is destroyed first, so the button must not keep
    // the hook.
    ok.clicked.clear();
}

TEST_F(edit_box_test, a_press_on_another_box_ends_the_first_edit) {
    kiv::editbox a, b;
    a.create(v.root_layer(), 10, 10, 100, 20, "A", false, "", 9);
    b.create(v.root_layer(), 10, 60, 100, 20, "B", false, "", 9);
    counter b_ended;
    b.edit_ended.add(kiv::funct<counter>(&b_ended, &counter::hit));
    press_on(b);
    control().set_text("typed into B");
    // The first edit has to finish, text included, before the second opens. From here control()
    // means the one over a.
    press_on(a);
    EXPECT_EQ(b_ended.n, 1);
    EXPECT_EQ(b.text(), "typed into B");
    EXPECT_FALSE(b.editing.value);
    EXPECT_TRUE(a.editing.value);
    EXPECT_EQ(kiv::editbox::current_edit, &a);
    EXPECT_EQ(control().text(), "A");
    EXPECT_TRUE(control().all_selected);
}

TEST_F(edit_box_test, tab_moves_the_edit_to_the_next_box_of_the_ring) {
    kiv::editbox a, b;
    a.create(v.root_layer(), 10, 10, 100, 20, "A", false, "", 9);
    b.create(v.root_layer(), 10, 60, 100, 20, "B", false, "", 9);
    kiv::focus_group ring;
    ring.create_ring(v.root_layer(), skin);
    // Tab follows the order of adding, so b comes after a, and the ring must be active before the
    // key is typed.
    ring.add(&a);
    ring.add(&b);
    ring.activate();
    press_on(a);
    control().set_text("A2");
    backend.type_key(v, kiv::vk_tab, 9);
    EXPECT_EQ(a.text(), "A2");
    EXPECT_FALSE(a.editing.value);
    EXPECT_TRUE(b.editing.value);
    EXPECT_EQ(control().text(), "B");
    ring.deactivate();
    ring.clear();
}

TEST_F(edit_box_test, a_disabled_box_fires_pressed_and_opens_nothing) {
    kiv::editbox e;
    e.create(v.root_layer(), 50, 40, 120, 20, "old", false, "", 9);
    counter pressed;
    e.pressed.add(kiv::funct<counter>(&pressed, &counter::hit));
    e.disabled.value = true;
    // Called directly, so the result rests on the box's own check of disabled and not on how
    // clicks are routed.
    e.on_mouse_down();
    EXPECT_EQ(pressed.n, 1);
    EXPECT_FALSE(e.editing.value);
    EXPECT_EQ(backend.last_edit, nullptr);
}

TEST_F(edit_box_test, teardown_drops_the_typed_text) {
    auto e = std::make_unique<kiv::editbox>();
    e->create(v.root_layer(), 50, 40, 120, 20, "old", false, "", 9);
    press_on(*e);
    control().set_text("lost");
    // Destroys the box in the middle of its edit. The shared pointers must be cleared by this, or
    // end_current_edit in TearDown would work on a dead box.
    e.reset();
    EXPECT_EQ(kiv::editbox::current_edit, nullptr);
    EXPECT_EQ(kiv::current_edit_layer, nullptr);
    EXPECT_FALSE(kiv::edit_in_progress());
}

TEST_F(edit_box_test, search_box_menu_cancel_and_search) {
    kiv::searchbox s;
    s.create(v.root_layer(), 20, 20, 200, 23, "search", false, skin);
    EXPECT_EQ(s.editbox.placeholder, "Search");
    counter menu, cleared, searched, changed;
    s.menu_pressed.add(kiv::funct<counter>(&menu, &counter::hit));
    s.cleared.add(kiv::funct<counter>(&cleared, &counter::hit));
    s.search.add(kiv::funct<counter>(&searched, &counter::hit));
    s.text_changed.add(kiv::funct<counter>(&changed, &counter::hit));
    EXPECT_FALSE(s.cancel_button.visible.value);

    press_on(s.menu_button);
    EXPECT_EQ(menu.n, 1);

    press_on(s.editbox);
    control().set_text("rating:5");
    // Enter ends the edit, which fires both search and text_changed; the cancel button appears
    // because the text is no longer empty.
    control().key(13);
    EXPECT_EQ(searched.n, 1);
    EXPECT_EQ(changed.n, 1);
    EXPECT_TRUE(s.cancel_button.visible.value);

    press_on(s.cancel_button);
    EXPECT_EQ(cleared.n, 1);
    EXPECT_EQ(s.editbox.text(), "");
    EXPECT_FALSE(s.cancel_button.visible.value);

    press_on(s.editbox);
    // Enter on an empty text still searches: clearing and this key together add one search to the
    // first.
    control().key(13);
    EXPECT_FALSE(s.cancel_button.visible.value) << "an empty text hides it";
    EXPECT_EQ(searched.n, 2);
}

TEST_F(edit_box_test, snapshot_restores_texts_without_opening_a_control) {
    kiv::editbox a, b;
    a.create(v.root_layer(), 10, 10, 100, 20, "one", false, "", 9);
    b.create(v.root_layer(), 10, 60, 100, 20, "two", false, "", 9);
    kiv::editbox_snapshot snap;
    snap.add(&a);
    snap.add(&b);
    a.set_text("changed");
    b.set_text("too");
    // No capture was needed, since add already recorded each text. A later capture replaces the
    // record, so the second restore gives "kept" and not "one".
    snap.restore();
    EXPECT_EQ(a.text(), "one");
    EXPECT_EQ(b.text(), "two");
    EXPECT_EQ(backend.last_edit, nullptr);
    a.set_text("kept");
    snap.capture();
    a.set_text("x");
    snap.restore();
    EXPECT_EQ(a.text(), "kept");
}

}  // namespace

namespace {

// A text longer than a fixed field buffer would hold goes to the control and back whole.
TEST_F(edit_box_test, a_long_text_goes_to_the_control_and_back_whole) {
    std::string text;
    // Each round adds two characters in three bytes, 4500 bytes in all, so a limit counted in
    // either unit would show. The hex escape ends at the hyphen, which is no hex digit.
    for (int i = 0; i < 1500; ++i) text += "\xC3\xA9-";  // 3000 characters
    kiv::editbox e;
    e.create(v.root_layer(), 50, 40, 120, 20, text, false, "", 9);
    press_on(e);
    EXPECT_EQ(control().text(), text);
    control().key(13);
    EXPECT_EQ(e.text(), text);
    // A cut or a lossy conversion on the way would make the returned text differ and set this
    // flag.
    EXPECT_FALSE(e.changed.value);
}

}  // namespace
