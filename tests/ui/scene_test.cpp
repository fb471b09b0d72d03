// A composed scene of several skinned pieces, written as a picture into the build tree so a
// person can look at it (ui_scene.png), and checked at a few telling pixels.
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// Builds a small window from skin pictures of different kinds, nine-slice, three-slice and single
// images, and composes it once. The layers are set up first, then redrawn and presented, and only
// then is the screen read, first into a picture file and then at single points. The points are
// written as sums of the layers' offsets, so moving a layer means changing the matching sum as
// well.
class scene : public ui_test_base {};

TEST_F(scene, skinned_pieces_compose_into_one_window) {
    const std::string skin = TAMOR_SKIN_DIR;
    kiv::viewport v;
    open_viewport(v, 480, 320);
    v.root_layer()->background_color = colour{38, 38, 40, 255};

    layer back;
    back.create_simple(v.root_layer(), 0, 0, 480, 320, "back", false);
    back.set_image_skin(skin + "/background/flow_view_back.png", false, false);

    layer panel;
    panel.interactive.value = true;
    panel.create(v.root_layer(), 20, 20, 300, 200, "panel", true, true, false, true, true, true, true, true, false);
    panel.set_nine_slice_skin(skin + "/window/gradient_round", false, false, false);

    layer ok, cancel, check, radio, swtch, bar_empty, bar_full, icon, label_dot;
    ok.create_simple(&panel, 150, 160, 64, 22, "ok", false);
    ok.set_three_slice_skin(skin + "/button/rubber_button/unpress", false, true, false);
    cancel.create_simple(&panel, 222, 160, 64, 22, "cancel", false);
    cancel.set_nine_slice_skin(skin + "/button/classic_button/press", false, false, false);
    check.create_simple(&panel, 20, 40, 14, 14, "", false);
    check.load_image(skin + "/checkbox/classic_checkbox/press.png", false);
    radio.create_simple(&panel, 20, 62, 14, 14, "", false);
    radio.load_image(skin + "/checkbox/classic_radiobox/press.png", false);
    swtch.create_simple(&panel, 20, 84, 17, 16, "", false);
    swtch.load_image(skin + "/checkbox/switch_checkbox/unpress.png", false);
    bar_empty.create_simple(&panel, 20, 120, 180, 14, "", false);
    bar_empty.set_nine_slice_skin(skin + "/progressbar/press", false, false, false);
    // Lies on the empty track at the same place and is created after it, so it covers the first
    // 110 of the 180 pixels.
    bar_full.create_simple(&panel, 20, 120, 110, 14, "", false);
    bar_full.background_color = colour{120, 190, 120, 255};
    // Tints the light skin with the background colour, which is what makes the bar green.
    bar_full.tinted.value = true;
    bar_full.set_nine_slice_skin(skin + "/progressbar/unpress", false, false, false);
    icon.create_simple(&panel, 180, 30, 120, 120, "", false);
    icon.load_image(skin + "/layer/tamor_120px.png", false);
    icon.opacity.set(60);
    label_dot.create_simple(&panel, 60, 40, 14, 14, "", false);
    label_dot.load_image(skin + "/color_label/14px/orange/press.png", false);

    layer strip, thumbs[4];
    strip.create_simple(v.root_layer(), 20, 240, 440, 64, "strip", false);
    strip.set_nine_slice_skin(skin + "/thumbnail/filmstrip_back", false, false, false);
    for (int i = 0; i < 4; ++i) {
        // Thumbnails start every 58 pixels, at 8, 66, 124 and 182, which leaves gaps of 10.
        thumbs[i].create_simple(&strip, 8 + 58 * i, 8, 48, 48, "", false);
        // Even numbers share one picture. Thumbnails 0 and 2 are compared below, so the selection
        // is the difference between them.
        thumbs[i].load_image(skin + (i % 2 ? "/layer/cfcard_48px.png" : "/layer/hd_48px.png"), false);
        thumbs[i].selectable.value = true;
        thumbs[i].selection_tint.value = true;
        thumbs[i].selection_color = colour{90, 150, 230, 90};
    }
    thumbs[2].selected.value = true;

    layer tool;
    tool.create_simple(v.root_layer(), 340, 30, 120, 24, "", false);
    tool.set_three_slice_skin(skin + "/titlebar", false, true, false);
    layer modes[3];
    const char* mode_names[3] = {"grid", "flow", "compare"};
    for (int i = 0; i < 3; ++i) {
        modes[i].create_simple(&tool, 8 + 36 * i, 2, 24, 20, "", false);
        modes[i].load_image(skin + "/view_mode/" + mode_names[i] + (i == 0 ? "/press.png" : "/unpress.png"), false);
    }

    // Some properties were assigned straight to their value after the pictures were loaded, so the
    // whole tree is redrawn before it is presented.
    v.root_layer()->redraw_deep();
    v.present_all();

    const std::string out = std::string(TAMOR_BUILD_DIR) + "/ui_scene.png";
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(480, pix::format_rgba8, 320);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            colour c = backend.screen_pixel(v, x, y);
            // Packed rows of 480 pixels: x 1 and y 1 give byte 481 * 4 = 1924.
            std::uint8_t* q = p + (std::size_t(y) * 480 + x) * 4;
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
        }
    ASSERT_TRUE(pix::write_image(o, out));

    // The screen shows the root's composition, fully opaque everywhere.
    for (point at : {point{0, 0}, point{479, 319}, point{170, 120}})
        EXPECT_EQ(backend.screen_pixel(v, at.x, at.y).a, 255);
    // The close decoration sits at the panel's top-left corner: redder than the frame around it.
    const colour close = backend.screen_pixel(v, 20 + 3, 20 + 8);
    // The margin of 60 keeps a grey or nearly grey frame pixel from passing as the red decoration.
    EXPECT_GT(close.r, close.g + 60);
    // The tinted bar is green, the empty track is dark.
    const colour full = backend.screen_pixel(v, 20 + 20 + 50, 20 + 120 + 7);
    EXPECT_GT(full.g, full.r);
    EXPECT_GT(full.g, 100);
    // The selected thumbnail is tinted towards blue, its neighbour is not.
    const colour tinted = backend.screen_pixel(v, 20 + 8 + 58 * 2 + 2, 240 + 8 + 2);
    const colour plain = backend.screen_pixel(v, 20 + 8 + 2, 240 + 8 + 2);
    // Compares blue minus red instead of blue alone, so a change in brightness by itself does not
    // count as a tint.
    EXPECT_GT(int(tinted.b) - int(tinted.r), int(plain.b) - int(plain.r));
}

}  // namespace
