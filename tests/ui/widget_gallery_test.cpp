// Every widget of the toolkit in each of its states, composed in one window and written into
// the build tree as ui_widgets.png for a person to look at.
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/focus_ring.h"
#include "ui/radio_group.h"
#include "ui/scroll_bar.h"
#include "ui/thumb_wheel.h"
#include "ui/text_box.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

class widget_gallery : public ui_test_base {};

// Copies what reached the window, not the layers' own buffers, so everything must have been
// presented before the call. A failed write ends only this helper; the checks in the test still
// run after it.
void write_screen(kiv::headless_backend& b, kiv::viewport& v, const std::string& path) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(v.width, pix::format_rgba8, v.height);
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            const colour c = b.screen_pixel(v, x, y);
            std::uint8_t* q = p + (std::size_t(y) * v.width + x) * 4;
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
        }
    ASSERT_TRUE(pix::write_image(o, path));
}

// Counts the pixels of r that are not exactly the ground colour. The comparison is exact, so the
// soft edges of letters count as ink as well as their solid parts.
int ink(kiv::headless_backend& b, kiv::viewport& v, const rect& r, colour ground) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) n += !(b.screen_pixel(v, x, y) == ground);
    return n;
}

TEST_F(widget_gallery, every_widget_in_each_state) {
    const std::string skin = TAMOR_SKIN_DIR;
    // The root, the panel and the ink counts must share this one colour, or bare background would
    // count as ink.
    const colour ground{44, 44, 48, 255};
    kiv::viewport v;
    open_viewport(v, 560, 400);
    v.root_layer()->background_color = ground;
    // Declared after the viewport and before the widgets, so at the end of the test the widgets
    // are destroyed first, then their parent, then the window.
    layer panel;
    panel.background_color = ground;
    panel.create_simple(v.root_layer(), 0, 0, 560, 400, "panel", false);

    // Buttons: up, down, disabled, three-slice, one picture (brightened when down), pop-up.
    kiv::button up, down, disabled, rubber, picture, picture_down;
    up.create(&panel, 10, 10, 90, 22, "Up", false, skin + "/button/classic_button", 9);
    down.create(&panel, 110, 10, 90, 22, "Down", false, skin + "/button/classic_button", 9);
    // Pressed directly and not through the mouse, so it is still down when the window is drawn.
    down.press();
    disabled.create(&panel, 210, 10, 90, 22, "Disabled", false, skin + "/button/classic_button", 9);
    disabled.disabled.value = true;
    disabled.opacity.set(50);
    rubber.create(&panel, 310, 10, 90, 24, "Rubber", false, skin + "/button/rubber_button", 3);
    picture.create(&panel, 410, 10, 24, 20, "", false, skin + "/view_mode/grid", 1);
    // This folder gets an unpress picture and nothing else, so the button made from it has no
    // separate picture for its pressed state.
    temp_folder only_unpress;
    std::filesystem::create_directories(only_unpress.path("b"));
    std::filesystem::copy_file(skin + "/view_mode/flow/unpress.png", only_unpress.path("b/unpress.png"));
    picture_down.create(&panel, 440, 10, 24, 20, "", false, only_unpress.path("b"), 1);
    picture_down.press();
    kiv::popup_button popup;
    // The list and the current item are filled in before create, so the button has its caption
    // from the start.
    popup.items = {"Jpeg 8bits", "TIFF 8bits"};
    popup.current_item = "Jpeg 8bits";
    popup.create(&panel, 10, 44, 140, 20, "", false, skin, 9);
    kiv::choose_button chooser;
    chooser.create(&panel, 170, 40, 300, 70, "chooser", false, skin);
    // The ampersand and the angle brackets are there on purpose: they must appear as plain
    // characters and not be read as markup.
    chooser.set_path("/home/someone/Pictures/2026/Iceland & Faroe <raw>");

    // Check boxes: plain, checked, radio group, switch, triangle.
    kiv::checkbox plain, checked, radios[3], sw, tri;
    plain.create(&panel, 10, 120, 120, 16, "Unchecked", false, skin + "/checkbox/classic_checkbox", false);
    checked.create(&panel, 10, 140, 120, 16, "Checked", false, skin + "/checkbox/classic_checkbox", true);
    // The group is given the addresses of the boxes, and being declared after them it is destroyed
    // before them.
    kiv::radio_group group;
    const char* radio_names[3] = {"Small", "Medium", "Large"};
    for (int i = 0; i < 3; ++i) {
        radios[i].create(&panel, 140, 120 + 20 * i, 100, 16, radio_names[i], false,
                         skin + "/checkbox/classic_radiobox", i == 0);
        group.add(&radios[i]);
    }
    // The first box was created checked. Checking the second through its property must make the
    // group clear the first, which the last check of the test confirms.
    radios[1].checked.set(true);
    sw.create(&panel, 260, 120, 120, 16, "Switch on", false, skin + "/checkbox/switch_checkbox", true);
    tri.create(&panel, 260, 140, 120, 16, "Triangle", false, skin + "/checkbox/triangle_checkbox", false);

    // Text boxes: alignments, eliding, sizes, other scripts.
    kiv::textbox left, centre, right, elided_end, elided_front, sizes[5], greek;
    // The last three arguments are the text size, the alignment (0 left, 1 right, 2 centred) and
    // the eliding (0 none, 1 at the front, 2 at the end).
    left.create(&panel, 10, 190, 160, 18, "Left aligned", false, 2, 0, 0);
    centre.create(&panel, 180, 190, 160, 18, "Centred", false, 2, 2, 0);
    right.create(&panel, 350, 190, 160, 18, "Right aligned", false, 2, 1, 0);
    elided_end.create(&panel, 10, 210, 160, 18, "A long caption that is cut at its end", false, 2, 0, 2);
    elided_front.create(&panel, 180, 210, 160, 18, "/a/long/path/to/a/photo/folder/DSC_0042.NEF", false, 2, 0, 1);
    greek.create(&panel, 350, 210, 200, 18, "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xC3\xA0 \xC3\xA9t\xC3\xA9 <&>", false,
                 2, 0, 0);
    // A step of 108 leaves 4 pixels between boxes 104 wide. The fifth runs from 442 to 546, inside
    // the 560 wide panel.
    for (int i = 0; i < 5; ++i)
        sizes[i].create(&panel, 10 + 108 * i, 232, 104, 20, "Size " + std::to_string(i + 1), false, i + 1, 0, 0);

    // Focus ring around a member.
    kiv::focus_group focus;
    focus.create_ring(&panel, skin);
    // The text box joins the group and the group is activated before the box takes the focus; the
    // ring is expected to be visible afterwards.
    focus.add(&left);
    focus.activate();
    left.focused.set(true);

    // Scroll bars, slider and thumb wheel.
    kiv::scrollbar horizontal, with_buttons, vertical, slider;
    horizontal.create(&panel, 10, 270, 240, 14, "h", false, skin + "/scrollbar/horizontal", 120, 0, 500, 100);
    // The buttons and their sizes are set before create. Apart from these and the value, this bar
    // has the same size and range as the plain one above it, so the two can be compared by eye.
    with_buttons.has_buttons.value = true;
    with_buttons.back_size.value = with_buttons.next_size.value = 14;
    with_buttons.spacer_size.value = 4;
    with_buttons.create(&panel, 10, 292, 240, 14, "hb", false, skin + "/scrollbar/horizontal", 300, 0, 500, 100);
    vertical.create(&panel, 270, 262, 14, 120, "v", false, skin + "/scrollbar/vertical", 250, 0, 500, 100);
    slider.proportional_bar.value = false;
    slider.bar_skin_kind.value = 1;
    slider.has_low_bar.value = slider.has_high_bar.value = true;
    slider.create(&panel, 300, 270, 240, 14, "slider", false, skin + "/slider/horizontal", 50, 20, 80, 0);
    slider.set_all(50, 20, 80, 0, 100, 0);
    kiv::thumb_wheel wheel;
    wheel.create(&panel, 10, 320, 120, 20, "wheel", false, skin + "/wheel/large/horizontal");
    wheel.delta.set(5);
    wheel.rotate();

    // The order matters: the layers are redrawn, then presented, and only then read back from the
    // screen.
    v.root_layer()->redraw_deep();
    v.present_all();
    write_screen(backend, v, std::string(TAMOR_BUILD_DIR) + "/ui_widgets.png");

    // A few telling pixels: captions are inked, the pressed button differs from the up one, the
    // ring shows, the value bar sits where its value says.
    EXPECT_GT(ink(backend, v, rect{10, 190, 160, 18}, ground), 30);
    EXPECT_GT(ink(backend, v, rect{10, 232, 104, 20}, ground), 10);
    EXPECT_TRUE(focus.ring.visible.value);
    // Both samples are taken at offset (45, 11), the middle of a 90 x 22 button, so they compare
    // the same spot of the two skins.
    EXPECT_NE(backend.screen_pixel(v, 10 + 45, 10 + 11), backend.screen_pixel(v, 110 + 45, 10 + 11));
    // The bar shows 100 of 500 units, so it is 240 * 100 / 500 = 48 pixels long and has 192 pixels
    // to travel over 400 units. 120 * 192 / 400 = 57.6, cut to 57.
    EXPECT_EQ(horizontal.value_bar.frame.x, 57);  // 120 units at (240 - 48) / 400 pixels each
    EXPECT_EQ(radios[0].checked.value, false);
}

}  // namespace
