// Buttons driven through a headless window: mouse sequences, keys by role, the pressed picture,
// the pop-up button's menu and the choose button's dialogs.
#include "platform/file_dialogs.h"
#include "ui/button.h"
#include "ui/panel.h"
#include "ui_fixture.h"

#include <deque>

using namespace ui_test;

namespace {

struct counter {
    int clicks = 0;
    void hit() { ++clicks; }
};

// Pop-up menus answered from a script; what each menu showed is kept.
class popup_backend : public kiv::headless_backend {
public:
    // The handle is a mere token: the other overrides ignore the handle they are given, so a
    // constant will do.
    kiv::native_handle create_menu() override { return 77; }
    void append_menu_item(kiv::native_handle, const std::string& text, int command, unsigned flags,
                          kiv::native_handle) override {
        // The list is not cleared between menus, so a script index counts from the first item of
        // the first menu shown, not from the latest menu.
        items.push_back({text, command, flags});
    }
    int track_popup_menu(kiv::native_handle, int x, int y) override {
        at = point{x, y};
        ++shown;
        // Zero stands for a dismissed menu. It is returned both for a negative script entry and
        // when the script has run out.
        if (script.empty()) return 0;
        const int pick = script.front();
        script.pop_front();
        return pick < 0 ? 0 : items[static_cast<std::size_t>(pick)].command;
    }
    // An origin away from zero makes screen coordinates differ from viewport ones, so a menu
    // placed without the window's position would be noticed.
    point window_position(kiv::viewport&) override { return point{1000, 500}; }
    struct item {
        std::string text;
        int command;
        unsigned flags;
    };
    std::vector<item> items;
    std::deque<int> script;  // index of the item to choose, -1 dismisses
    point at;
    int shown = 0;
};

// The fixture replaces the backend with its own scripted one. popups is declared before v and so
// is destroyed after it, and TearDown closes the viewport while that backend still exists.
class button_test : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        // Comes after the base SetUp, so that this backend is the one in force, and before the
        // viewport is opened on it.
        kiv::install_backend(&popups);
        open_viewport(v, 300, 200);
        skin = std::string(TAMOR_SKIN_DIR);
    }
    void TearDown() override {
        v.close();
        // This pointer is global and one test aims it at a local layer, so it is cleared here to
        // keep it from reaching the next test.
        kiv::current_edit_layer = nullptr;
        ui_test_base::TearDown();
    }
    void key(int character, bool down) { popups.key(v, down, static_cast<std::uint32_t>(character)); }

    popup_backend popups;
    kiv::viewport v;
    std::string skin;
};

TEST_F(button_test, mouse_sequences) {
    // Steps: p press, r release, i move inside, o move outside.
    struct {
        const char* name;
        std::string steps;
        bool disabled;
        int clicks;
    } cases[] = {
        {"press and release inside", "ipr", false, 1},
        {"release outside", "ipor", false, 0},
        {"leave and re-enter", "ipoir", false, 1},
        {"release without a press of the button", "opir", false, 0},
        {"disabled", "ipr", true, 0},
    };
    // Each skin kind: nine-slice, three-slice and one picture (24 x 20 at the button's corner).
    const struct {
        const char* folder;
        int kind;
    } kinds[] = {{"/button/classic_button", 9}, {"/button/rubber_button", 3}, {"/view_mode/grid", 1}};
    // Every sequence runs against every skin kind with a fresh button and counter, so 3 x 5 = 15
    // combinations start from the same state.
    for (const auto& k : kinds)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / kind " + std::to_string(k.kind));
            kiv::button b;
            b.create(v.root_layer(), 20, 20, 80, 20, "OK", true, skin + k.folder, k.kind);
            b.disabled.value = c.disabled;
            counter n;
            b.clicked.add(kiv::funct<counter>(&n, &counter::hit));
            // The caption's resting place is taken from the button itself, because the checks
            // below are about the shift by one pixel and not about the layout.
            const rect caption_at = b.caption.frame;
            for (char s : c.steps) {
                // The inside point is local (12, 10) of the button at (20, 20), which also falls
                // within the small 24 x 20 picture of the third skin kind.
                if (s == 'i') popups.move_to(v, 32, 30);
                if (s == 'o') popups.move_to(v, 200, 150);
                if (s == 'p') {
                    popups.press(v);
                    // A press counts if the pointer was moved inside just before it, meaning 'p'
                    // is at index 1 after a leading 'i'. In "opir" 'p' is at index 1 too, but the
                    // leading 'o' rules it out.
                    EXPECT_EQ(b.is_pressed.value, !c.disabled && c.steps.find('p') == 1 && c.steps[0] == 'i');
                    if (b.is_pressed.value) {
                        EXPECT_EQ(b.caption.frame.x, caption_at.x + 1);
                        EXPECT_EQ(b.caption.frame.y, caption_at.y + 1);
                        EXPECT_TRUE(b.press_image.visible.value);
                        EXPECT_FALSE(b.unpress_image.visible.value);
                    }
                }
                if (s == 'r') popups.release(v);
            }
            // Whatever the sequence, the button ends up raised with its caption back in place,
            // also when the release came outside or the button was disabled.
            EXPECT_FALSE(b.is_pressed.value);
            EXPECT_EQ(b.caption.frame.x, caption_at.x);
            EXPECT_TRUE(b.unpress_image.visible.value);
            EXPECT_FALSE(b.press_image.visible.value);
            EXPECT_EQ(n.clicks, c.clicks);
            EXPECT_EQ(kiv::mouse().captured, nullptr);
        }
}

TEST_F(button_test, disabled_while_down_stays_down_until_enabled_and_released) {
    kiv::button b;
    b.create(v.root_layer(), 20, 20, 80, 20, "OK", true, skin + "/button/classic_button", 9);
    counter n;
    b.clicked.add(kiv::funct<counter>(&n, &counter::hit));
    // press and release are called directly, so this checks the button's own state without pointer
    // or capture. A release that arrives while the button is disabled is ignored and leaves it
    // down; it takes another one after enabling to raise it.
    b.press();
    b.disabled.value = true;
    b.release();
    EXPECT_TRUE(b.is_pressed.value);
    b.disabled.value = false;
    b.release();
    EXPECT_FALSE(b.is_pressed.value);
}

TEST_F(button_test, a_one_picture_skin_without_press_picture_is_brightened) {
    temp_folder dir;
    // The folder holds the normal picture alone, so the pressed one has to be derived from it.
    solid_png(dir.path("b/unpress.png"), 6, 4, colour{100, 200, 50, 255});
    kiv::button b;
    b.create(v.root_layer(), 0, 0, 6, 4, "", false, dir.path("b"), 1);
    // The colour channels grow by a factor of about 1.4 and stop at 255: 100 becomes 141, 50
    // becomes 70, and 200 would pass the limit. Alpha is unchanged, and so is the normal picture.
    EXPECT_EQ(px(b.press_image, 2, 2), (colour{141, 255, 70, 255}));
    EXPECT_EQ(px(b.unpress_image, 2, 2), (colour{100, 200, 50, 255}));
    EXPECT_FALSE(b.press_image.visible.value);
}

TEST_F(button_test, space_held_with_repeat_presses_once) {
    kiv::button b;
    b.create(v.root_layer(), 20, 20, 80, 20, "OK", true, skin + "/button/classic_button", 9);
    counter n;
    b.clicked.add(kiv::funct<counter>(&n, &counter::hit));
    const int x0 = b.caption.frame.x;
    // Setting the focus through set also updates the global keyboard state, which routes the space
    // key to this button.
    b.focused.set(true);
    EXPECT_EQ(kiv::keyboard().focused, &b);
    // Four key-downs without a key-up imitate auto-repeat. The caption must shift by one pixel in
    // total, not one per repeat, and the single key-up gives the one click.
    for (int i = 0; i < 4; ++i) key(' ', true);
    EXPECT_TRUE(b.is_pressed.value);
    EXPECT_EQ(b.caption.frame.x, x0 + 1);
    key(' ', false);
    EXPECT_EQ(b.caption.frame.x, x0);
    EXPECT_EQ(n.clicks, 1);
    b.focused.set(false);
    EXPECT_EQ(kiv::keyboard().focused, nullptr);
    // Space acts on the focused button alone, so after the focus is gone the same key does
    // nothing.
    key(' ', true);
    EXPECT_FALSE(b.is_pressed.value);
}

TEST_F(button_test, enter_and_escape_by_role) {
    layer dialog;
    dialog.create(v.root_layer(), 10, 10, 200, 120, "dialog", false, false, false, false, false, false, false, false,
                  false);
    dialog.modal.value = true;
    kiv::button ok, cancel, plain;
    // Role 0 answers Enter (13) and role 255 answers Escape (27). The third button keeps its
    // default role and must react to neither.
    ok.key_role = 0;
    cancel.key_role = 255;
    ok.create(&dialog, 10, 80, 80, 20, "OK", false, skin + "/button/classic_button", 9);
    cancel.create(&dialog, 100, 80, 80, 20, "Cancel", false, skin + "/button/classic_button", 9);
    plain.create(&dialog, 10, 10, 80, 20, "Other", false, skin + "/button/classic_button", 9);
    counter oks, cancels, plains;
    ok.clicked.add(kiv::funct<counter>(&oks, &counter::hit));
    cancel.clicked.add(kiv::funct<counter>(&cancels, &counter::hit));
    plain.clicked.add(kiv::funct<counter>(&plains, &counter::hit));
    // Sends a full key stroke, down and up, as the click is counted once the key is released.
    auto tap = [&](int k) {
        key(k, true);
        key(k, false);
    };
    tap(13);
    EXPECT_EQ(oks.clicks, 0) << "the dialog is hidden";
    dialog.visible.set(true);
    ASSERT_EQ(v.current_modal, &dialog);
    tap(13);
    tap(27);
    // No button has the focus, so space clicks none of them even though the dialog is on top.
    tap(' ');
    EXPECT_EQ(oks.clicks, 1);
    EXPECT_EQ(cancels.clicks, 1);
    EXPECT_EQ(plains.clicks, 0);

    layer editing;
    // The layer is neither created nor shown: that the pointer is not null is enough to hold Enter
    // back.
    kiv::current_edit_layer = &editing;
    tap(13);
    EXPECT_EQ(oks.clicks, 1) << "no Enter while a text is edited";
    kiv::current_edit_layer = nullptr;

    layer over;
    over.create(v.root_layer(), 0, 0, 50, 50, "over", false, false, false, false, false, false, false, false, false);
    over.modal.value = true;
    // The second modal layer takes over as the topmost one. Hiding it gives the keys back to the
    // dialog, which the next Enter proves.
    over.visible.set(true);
    tap(13);
    EXPECT_EQ(oks.clicks, 1) << "another modal layer is on top";
    over.visible.set(false);
    tap(13);
    EXPECT_EQ(oks.clicks, 2);

    // A popover open over the dialog answers Escape with its own cancel button, which closes it;
    // the dialog answers the next one.
    kiv::popover options;
    options.create(&dialog, 20, 20, 120, 60, "options", false, "");
    kiv::button close;
    close.key_role = 255;
    close.create(&options, 10, 30, 80, 20, "Close", false, skin + "/button/classic_button", 9);
    // A signal connects to an object and a member function without arguments, so this small struct
    // carries the popover to hide. It must live as long as the button may fire.
    struct closer {
        kiv::popover* p;
        void hide() { p->visible.set(false); }
    } closing{&options};
    close.clicked.add(kiv::funct<closer>(&closing, &closer::hide));
    options.visible.set(true);
    ASSERT_EQ(v.open_popover, &options);
    // The popover has no button with the Enter role, and the key is not passed on to the dialog
    // beneath it.
    tap(13);
    EXPECT_EQ(oks.clicks, 2) << "the dialog's OK under the popover";
    tap(27);
    EXPECT_FALSE(options.visible.value) << "Escape closes the popover";
    EXPECT_EQ(cancels.clicks, 1) << "and not the dialog behind it";
    // With the popover gone, Escape belongs to the dialog again.
    tap(27);
    EXPECT_EQ(cancels.clicks, 2);
    dialog.visible.set(false);
    // Once the dialog is hidden, its cancel button no longer answers Escape.
    tap(27);
    EXPECT_EQ(cancels.clicks, 2);
}

TEST_F(button_test, popup_button_chooses_through_the_menu) {
    layer panel;
    panel.create_simple(v.root_layer(), 30, 40, 200, 100, "panel", false);
    kiv::popup_button p;
    // The entry named "separator" is no choice: it reaches the menu as an item with the separator
    // flag, but it still takes up an index, so "TIFF 8bits" is number 2.
    p.items = {"Jpeg 8bits", "separator", "TIFF 8bits"};
    p.current_item = "TIFF 8bits";
    p.create(&panel, 10, 5, 120, 20, "", true, skin, 9);
    EXPECT_EQ(p.caption.name.value, "TIFF 8bits");
    counter chosen;
    p.item_chosen.add(kiv::funct<counter>(&chosen, &counter::hit));
    // The counter is static and shared by all pop-up buttons, so the test compares against its
    // value here rather than a fixed number.
    const int first_id = kiv::popup_button::menu_counter;

    // One answer for each of three menus: take the first item, take "TIFF 8bits", dismiss.
    popups.script = {0, 2, -1};
    popups.move_to(v, 60, 50);
    popups.press(v);
    popups.release(v);
    ASSERT_EQ(popups.items.size(), 3u);
    EXPECT_EQ(popups.items[1].flags, unsigned(kiv::menu_item_separator));
    // The menu opens at the button's corner in screen coordinates, summed from the window, the
    // panel and the button, and not at the pointer, which was at (60, 50).
    EXPECT_EQ(popups.at.x, 1000 + 30 + 10);
    EXPECT_EQ(popups.at.y, 500 + 40 + 5);
    EXPECT_EQ(p.current_item, "Jpeg 8bits");
    EXPECT_EQ(p.name.value, "Jpeg 8bits");
    EXPECT_EQ(p.caption.name.value, "Jpeg 8bits");
    EXPECT_EQ(chosen.clicks, 1);
    // The state is put back by hand, so that the next scripted choice equals the current item.
    // Neither that choice nor the dismissal may fire item_chosen, so the count stays at 1.
    p.current_item = "TIFF 8bits";
    p.name.set("TIFF 8bits");
    p.show_menu();  // the same item again
    p.show_menu();  // dismissed
    EXPECT_EQ(chosen.clicks, 1);
    EXPECT_EQ(p.current_item, "TIFF 8bits");
    // Each menu shown uses up one number: the click and the two direct calls.
    EXPECT_EQ(kiv::popup_button::menu_counter, first_id + 3);

    p.items = {"only one"};
    p.show_menu();
    EXPECT_EQ(popups.shown, 3) << "fewer than two items open no menu";
}

TEST_F(button_test, choose_button_asks_and_shows_the_path) {
    kiv::scripted_file_dialogs dialogs;
    // The dialog backend is a global pointer to a local object, so it has to be reset before this
    // test returns.
    kiv::set_file_dialog_backend(&dialogs);
    kiv::choose_button folder;
    folder.create(v.root_layer(), 0, 0, 280, 80, "where", true, skin);
    EXPECT_EQ(folder.button.name.value, "Choose a Folder...");
    dialogs.answer("/srv/photos/2026");
    dialogs.answer("");
    folder.on_click();
    EXPECT_EQ(folder.path_label.name.value, "/srv/photos/2026");
    // The caption is overwritten to show that a click puts the prompt back on the button.
    folder.button.name.set("something else");
    folder.on_click();
    EXPECT_EQ(folder.path_label.name.value, "");
    EXPECT_EQ(folder.button.name.value, "Choose a Folder...");

    kiv::choose_button file;
    // Mode and filter are set before create, which already picks the prompt to match: a file here,
    // a folder above.
    file.folder_mode = false;
    file.file_filter = ".jpg;.jpeg";
    file.create(v.root_layer(), 0, 90, 280, 80, "file", false, skin);
    EXPECT_EQ(file.button.name.value, "Choose a File...");
    dialogs.answer("/srv/a.jpg");
    file.on_click();
    EXPECT_EQ(file.path_label.name.value, "/srv/a.jpg");
    // Both choosers share the scripted backend: two folder requests came first, so the file
    // request is at index 2.
    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_EQ(dialogs.requests[2].kind, kiv::file_dialog_request::open);
    kiv::set_file_dialog_backend(nullptr);
}

}  // namespace
