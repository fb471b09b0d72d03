/*
 * Draws a movable magnifying glass that shows a scaled part of source_picture around focus_x,
 * focus_y. The path of the pixels is source_picture to magnified_image to mask_image, which holds
 * the shape of the glass, with overlay as the frame around it. Handlers for options, zoom and
 * moves change the state, then call refresh, which renders the glass, and redraw_and_present.
 * create builds the children, connects the events and ends in apply_design, which lays everything
 * out for the round or the square design; teardown disconnects what create connected. The options
 * popup is built on first use.
 */
#include "views/loupe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pix/bitmap.h"
#include "pix/pixel_ops.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/interface_text.h"
#include "views/image_list_view.h"

namespace kiv {

namespace {

void set_layout_flags(layer& l) { l.set_autoresize(true, true, true, true, true, true); }

// For children whose position the loupe works out itself, such as the zoom buttons, so that a
// resize doesn't also shift them.
void no_anchors(layer& l) { l.set_autoresize(false, false, false, false, false, false); }

// A layer's pixels seen as a picture, without copying; empty when the layer has no buffer.
void view_as_bitmap(layer& l, pix::bitmap& b) {
    // The bitmap works directly on the layer's buffer, so the layer must keep that buffer for as
    // long as the bitmap is used.
    if (l.pixels && l.buffer_width > 0 && l.buffer_height > 0)
        b.attach(pix::format_rgba8, l.buffer_width, l.buffer_height, l.pixels, false);
}

}  // namespace

// ---- zoom wheel -----------------------------------------------------------------------------

void zoom_thumb_wheel::place(int x, int y, bool window_only) {
    windowed = window_only;
    // In windowed form the frame starts at window_origin inside the whole wheel, so its height is
    // only what remains below that origin.
    const rect r = windowed ? rect{x, y, window_width, whole_height - window_origin.y}
                            : rect{x, y, whole_width, whole_height};
    set_frame(r, false, false);
    frame.x = x;
    frame.y = y;
}

// The children keep their offsets in the whole wheel; only while the window is drawn do they
// stand where the window shows them.
//
// Only the wheel's own rectangle is composed: the grip reaches far to the left of the wheel, and
// a child standing out to the left or above is blended from its first column when the rectangle
// asked for reaches past its parent, which would put the wrong band in view.
void zoom_thumb_wheel::compose_rect(const rect& asked) {
    rect r;
    if (!clip_rect(asked, window_rect(), r)) return;
    if (!windowed) {
        thumb_wheel::compose_rect(r);
        return;
    }
    // The same list serves both loops, so each child moved by the first is moved back by the
    // second, even if the composition changes the order of the children.
    std::vector<layer*> list = children();
    for (layer* k : list) {
        k->frame.x -= window_origin.x;
        k->frame.y -= window_origin.y;
    }
    thumb_wheel::compose_rect(r);
    // Offsets outside this call are always those of the whole wheel: sync_zoom_wheel writes
    // grip.frame.x and on_zoom_wheel_turned reads it on that scale.
    for (layer* k : list) {
        k->frame.x += window_origin.x;
        k->frame.y += window_origin.y;
    }
}

// ---- popup ----------------------------------------------------------------------------------

loupe_popup::loupe_popup() = default;
loupe_popup::~loupe_popup() = default;

void loupe_popup::create(layer* p, const rect& r, const std::string& name_text, bool draw_now,
                         const std::string& skin) {
    opaque.value = true;
    background_color = colour{30, 30, 30, 255};
    interactive.value = true;
    layer::create(p, r.x, r.y, r.width, r.height, name_text, false, false, false, false, false, false, false,
                  visible.value, false);
    if (!skin.empty()) set_nine_slice_skin(skin + "/window/gradient_round", false, false, false);
    fill_rect(bounds, this);
    popover.value = true;
    anchor_layout.value = true;
    const std::string radio = skin + "/checkbox/classic_radiobox";
    const std::string check = skin + "/checkbox/classic_checkbox";
    focus_on_cursor_box.create(this, 36, 27, 200, 16, interface_text("str_focus_on_cursor"), false, radio, false);
    focus_on_loupe_box.create(this, 36, 43, 200, 16, interface_text("str_focus_on_loupe"), false, radio, false);
    // Each group joins two radio boxes that exclude one another: the focus mode here, the design
    // below. The remaining boxes are independent checks and belong to no group.
    focus_group.add(&focus_on_cursor_box);
    focus_group.add(&focus_on_loupe_box);
    circular_box.create(this, 36, 67, 200, 16, interface_text("str_show_circular_design"), false, radio, false);
    square_box.create(this, 36, 83, 200, 16, interface_text("str_show_square_design"), false, radio, false);
    design_group.add(&circular_box);
    design_group.add(&square_box);
    focus_point_box.create(this, 36, 107, 200, 16, interface_text("str_show_focus_point"), false, check, false);
    highlight_box.create(this, 36, 123, 200, 16, interface_text("str_show_highlight_clipping"), false, check, false);
    lowlight_box.create(this, 36, 139, 200, 16, interface_text("str_show_lowlight_clipping"), false, check, false);
    color_values_box.create(this, 36, 155, 200, 16, interface_text("str_show_color_values"), false, check, false);
    coordinates_box.create(this, 36, 171, 200, 16, interface_text("str_show_coordinates"), false, check, false);
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
    redraw_deep();
}

// ---- loupe ----------------------------------------------------------------------------------

loupe_window::loupe_window() {
    show_circular_design.value = false;
    show_focus_point.value = true;
    tracking.value = true;
    zoom_factor.value = 1.0f;
    focus_on_cursor.value = false;
    show_coordinates.value = show_color_values.value = show_highlight.value = show_lowlight.value = false;
    source_picture.background_color = colour{100, 100, 100, 40};
    source_picture.visible.value = false;
    message_text.visible.value = false;
    magnified_image.background_color = colour{100, 100, 100, 255};
    color_values_panel.background_color = colour{0, 0, 0, 160};
    coordinates_panel.background_color = colour{0, 0, 0, 160};
    // Opacity runs to 100; 60 is the dimmed glass shown while there is no picture to magnify.
    mask_image.opacity.value = 60.0f;
}

// Also covers a loupe already torn down by its owner: hooked_ is false by then, so no handler is
// removed a second time.
loupe_window::~loupe_window() { teardown(); }

// Connecting and disconnecting walk the same table, so a box added here is handled in both
// directions. The popup must exist; without one there is nothing to do.
void loupe_window::connect_boxes(bool on) {
    struct binding {
        checkbox* box;
        void (loupe_window::*handler)();
    };
    if (!popup_) return;
    loupe_popup& p = *popup_;
    const binding list[] = {
        {&p.focus_on_cursor_box, &loupe_window::on_focus_on_cursor_chosen},
        {&p.focus_on_loupe_box, &loupe_window::on_focus_on_loupe_chosen},
        {&p.circular_box, &loupe_window::on_circular_chosen},
        {&p.square_box, &loupe_window::on_square_chosen},
        {&p.focus_point_box, &loupe_window::on_show_focus_point_changed},
        {&p.highlight_box, &loupe_window::on_show_highlight_changed},
        {&p.lowlight_box, &loupe_window::on_show_lowlight_changed},
        {&p.color_values_box, &loupe_window::on_show_color_values_changed},
        {&p.coordinates_box, &loupe_window::on_show_coordinates_changed},
    };
    for (const binding& b : list) {
        if (on)
            b.box->checked.after_change.add(funct<loupe_window>(this, b.handler));
        else
            b.box->checked.after_change.remove(funct<loupe_window>(this, b.handler));
    }
}

// Mirrors the connections made in create, so a handler added there needs its removal here. hooked_
// limits this part to a loupe that was created, while layer::teardown runs on each call.
void loupe_window::teardown() {
    if (hooked_) {
        resized.remove(funct<loupe_window>(this, &loupe_window::on_resized));
        moved.remove(funct<loupe_window>(this, &loupe_window::on_moved));
        move_begin.remove(funct<loupe_window>(this, &loupe_window::on_move_begin));
        move_end.remove(funct<loupe_window>(this, &loupe_window::on_move_end));
        wheel.remove(funct<loupe_window>(this, &loupe_window::on_mouse_wheel));
        mouse_down.remove(funct<loupe_window>(this, &loupe_window::on_mouse_down));
        zoom_wheel.rotated.remove(funct<loupe_window>(this, &loupe_window::on_zoom_wheel_turned));
        zoom_out_button.clicked.remove(funct<loupe_window>(this, &loupe_window::zoom_out));
        zoom_in_button.clicked.remove(funct<loupe_window>(this, &loupe_window::zoom_in));
        menu_button.mouse_down.remove(funct<loupe_window>(this, &loupe_window::toggle_settings_popup));
        if (popup_built_) connect_boxes(false);
        // The popup object stays, but is marked as not built, so settings_popup builds it anew if
        // the loupe is created again.
        popup_built_ = false;
        hooked_ = false;
    }
    layer::teardown();
}

void loupe_window::create(layer* p, int x, int y, int W, int H, const std::string& name_text, bool has_close,
                          bool has_grip, bool draw_now, const std::string& skin) {
    skin_folder = skin;
    interactive.value = keyboard_events.value = true;
    source_picture.background_color = colour{100, 100, 100, 40};
    layer::create(p, x, y, W, H, name_text, true, has_grip, false, has_close, false, false, false, visible.value,
                  false);
    // The starting point for follow_parent_size, which needs the former size to tell how far the
    // parent's edges have moved.
    parent_size_ = p ? point{p->frame.width, p->frame.height} : point{};
    if (show_circular_design.value) {
        set_image_skin(skin + "/loupe/circular/black", false, false);
        background_color = colour{};
        fill_rect(bounds, this);
    } else {
        set_nine_slice_skin(skin + "/loupe/square/overlay", true, true, true);
    }
    // Keeps width and height equal during a resize, without which the round glass would become an
    // oval.
    square_resize.value = show_circular_design.value;
    anchor_layout.value = true;
    magnified_image.background_color = colour{100, 100, 100, 255};

    mask_image.opaque.value = true;
    mask_image.interactive.value = mask_image.keyboard_events.value = false;
    mask_image.create_simple(this, 0, 0, W, H, "mask_image", false);
    set_layout_flags(mask_image);
    mask_image.opacity.value = 60.0f;
    overlay.interactive.value = overlay.keyboard_events.value = false;
    overlay.create_simple(this, 0, 0, W, H, "overlay", false);
    set_layout_flags(overlay);
    overlay.refresh();

    resized.add(funct<loupe_window>(this, &loupe_window::on_resized));
    moved.add(funct<loupe_window>(this, &loupe_window::on_moved));
    move_begin.add(funct<loupe_window>(this, &loupe_window::on_move_begin));
    move_end.add(funct<loupe_window>(this, &loupe_window::on_move_end));
    wheel.add(funct<loupe_window>(this, &loupe_window::on_mouse_wheel));

    menu_button.interactive.value = true;
    menu_button.alpha_hit_test.value = false;

    filter_wheel.create(this, 3, H / 2 - 21, 7, 43, "m_filter_wheel", false, skin + "/wheel/small/vertical");
    filter_wheel.set_autoresize(false, false, true, false, false, false);
    filter_wheel.visible.value = false;

    // The wheel is 51 wide, so starting 25 left of the middle centres it: with W = 301 it covers
    // 125 to 175 around 150.
    zoom_wheel.create(this, W / 2 - 25, H - 23, 51, 13, "m_zoom_wheel", false, skin + "/wheel/zoom/horizontal");
    zoom_wheel.single_grip.value = true;
    zoom_wheel.show_overlay.value = true;
    zoom_wheel.set_autoresize(false, false, false, false, false, true);
    zoom_wheel.rotated.add(funct<loupe_window>(this, &loupe_window::on_zoom_wheel_turned));

    // An 11-pixel button set one pixel below the top of the 13-pixel wheel leaves one pixel free
    // above and below.
    auto make_button = [&](button& b, int bx, const std::string& folder, void (loupe_window::*handler)()) {
        b.alpha_hit_test.value = false;
        b.create(this, bx, zoom_wheel.frame.y + 1, 11, 11, "", false, skin + folder, 1);
        no_anchors(b);
        b.clicked.add(funct<loupe_window>(this, handler));
    };
    // The wheel has to be created first, as both buttons take their place from its frame. Twelve
    // to the left is the button's 11 pixels and a gap of one.
    make_button(zoom_out_button, zoom_wheel.frame.x - 12, "/loupe/square/zoomout_button", &loupe_window::zoom_out);
    make_button(zoom_in_button, zoom_wheel.frame.x + zoom_wheel.frame.width + 1, "/loupe/square/zoomin_button",
                &loupe_window::zoom_in);

    // Created empty and sized by its picture; apply_design later reads frame.width to put it in
    // the right corner, so the picture has to be loaded before that.
    menu_button.create_simple(this, 0, 0, 0, 0, "menu_button", false);
    menu_button.load_image(skin + "/loupe/square/overlay/menu_button.png", false);
    menu_button.mouse_down.add(funct<loupe_window>(this, &loupe_window::toggle_settings_popup));
    mouse_down.add(funct<loupe_window>(this, &loupe_window::on_mouse_down));

    // The options popup waits for its first use: most starts never open it.
    popup_built_ = false;
    hooked_ = true;

    focus_point.create_simple(this, 0, 0, 0, 0, "focus_point", false);
    focus_point.visible.value = show_focus_point.value;
    focus_point.load_image(skin + "/loupe/square/focus_point5x5.png", false);
    focus_point.opacity.value = 50.0f;
    // Uses the size the loaded picture gave the layer. With W = 300 and a picture 5 wide, x is 149
    // - 2 = 147, so the picture covers 147 to 151 around 149.
    focus_point.frame.x = (W - 1) / 2 - (focus_point.frame.width - 1) / 2;
    focus_point.frame.y = (H - 1) / 2 - (focus_point.frame.height - 1) / 2;
    no_anchors(focus_point);

    color_values_panel.background_color = colour{0, 0, 0, 160};
    // The x given here is provisional: apply_design, called below, places both value panels for
    // the current design.
    color_values_panel.create_simple(this, (W - 1) / 2 - 40 - 19 - 10, (H - 1) / 2 - 34, 40, 70, "", false);
    color_values_panel.visible.value = show_color_values.value;
    color_values_panel.opacity.value = 80.0f;
    color_values_panel.set_autoresize(false, false, true, false, false, false);
    fill_rect(color_values_panel.bounds, &color_values_panel);
    struct placed {
        textbox* box;
        int x;
        const char* text;
    };
    int row = 3;
    // Rows are 16 apart from 3 down, so the four start at 3, 19, 35 and 51 and end at 67 in a
    // panel 70 high. The texts are samples that render_magnified replaces.
    for (const placed& t : {placed{&red_text, 3, "R:128"}, placed{&green_text, 1, "G:128"},
                            placed{&blue_text, 3, "B:128"}, placed{&luminance_text, 3, "L:255"}}) {
        t.box->background_color = colour{};
        t.box->create(&color_values_panel, t.x, row, 40, 16, t.text, false, 1, 0, 0);
        row += 16;
    }
    color_values_panel.redraw();

    coordinates_panel.background_color = colour{0, 0, 0, 160};
    coordinates_panel.create_simple(this, (W - 1) / 2 + 50 + 10 - 24, (H - 1) / 2 - 17, 50, 36, "", false);
    coordinates_panel.visible.value = show_coordinates.value;
    coordinates_panel.opacity.value = 80.0f;
    coordinates_panel.set_autoresize(false, false, false, false, true, false);
    fill_rect(coordinates_panel.bounds, &coordinates_panel);
    x_text.background_color = y_text.background_color = colour{};
    x_text.create(&coordinates_panel, 2, 3, 50, 16, "X:128", false, 1, 0, 0);
    y_text.create(&coordinates_panel, 2, 19, 50, 16, "Y:128", false, 1, 0, 0);
    coordinates_panel.redraw();

    // The message colour is the skin's to choose.
    message_text.text_colour = skin_picture_colour(skin + "/loupe/msg_text_color.png", message_text.text_colour);
    message_text.background_color = colour{};
    message_text.visible.value = false;
    message_text.create(this, (W - 110) / 2, 28, 110, 46, "Loading...", false, 1, 2, 0);
    message_text.set_autoresize(false, false, false, true, false, false);
    message_text.visible.value = false;

    title_text.text_colour = colour{200, 200, 200, 255};
    title_text.create(this, (W - 60) / 2, 2, 60, 16, name_text, false, 1, 2, 0);
    title_text.set_autoresize(true, false, false, true, false, false);

    // Needs every child in place, since it sets their frames and reads the sizes their pictures
    // gave them.
    apply_design();
    zoom_wheel.redraw();
    zoom_in_button.redraw();
    zoom_out_button.redraw();
    sync_zoom_wheel();
    refresh();
    moving_opacity.value = 100.0f;
    if (draw_now) redraw_and_present();
}

void loupe_window::redraw_and_present() {
    redraw();
    present();
}

// Puts the buttons on either side of the visible part of the wheel. For a wheel at 100, 180 the
// square design, 51 wide, gives x 88 and 152 with y 181; the round one shows 14 columns and gives
// x 88 and 115 with y 177.
void loupe_window::place_zoom_buttons() {
    const bool circular = show_circular_design.value;
    const int window_y = circular ? 4 : 0;
    const int shown_width = circular ? 14 : zoom_wheel.frame.width;
    const int y = zoom_wheel.frame.y - window_y + 1;
    zoom_out_button.frame.x = zoom_wheel.frame.x - 12;
    zoom_out_button.frame.y = y;
    zoom_in_button.frame.x = zoom_wheel.frame.x + shown_width + 1;
    zoom_in_button.frame.y = y;
}

void loupe_window::place_frame_buttons() {
    if (!show_circular_design.value) {
        // The square design keeps the common layout of the layer and only moves the title to the
        // top edge.
        layer::place_frame_buttons();
        title_text.frame.y = 0;
        return;
    }
    const int W = frame.width, H = frame.height;
    // The round layout is measured on a loupe of 201, its smallest side, and scaled from there. At
    // W = 402 the factor is 2, so the menu button goes to 314, 64 and the resize grip to 316, 316.
    const double s = W / 201.0;
    title_text.frame.y = int(std::ceil(s));
    menu_button.frame.x = int(std::floor(157 * s));
    menu_button.frame.y = int(std::floor(32 * s));
    filter_wheel.frame.x = int(7 * s);
    zoom_wheel.frame.y = H - int(9 * s + 8);
    zoom_wheel.frame.x = W / 2 - 7;
    // Comes after the wheel has been moved, because the buttons are placed from its frame.
    place_zoom_buttons();
    coordinates_panel.frame.x = W - 1 - int(20 * s + coordinates_panel.frame.width);
    color_values_panel.frame.x = int(20 * s);
    // A loupe can be created without a close box or a grip, so each is tested before it is placed.
    if (frame_buttons && frame_buttons->close) {
        frame_buttons->close->frame.x = int(std::ceil(31 * s));
        frame_buttons->close->frame.y = int(std::ceil(32 * s));
    }
    if (frame_buttons && frame_buttons->resize_grip) {
        frame_buttons->resize_grip->frame.x = int(std::ceil(158 * s));
        frame_buttons->resize_grip->frame.y = int(std::ceil(158 * s));
    }
}

// Loads the skins of the current design, sets its size limits and lays out the children. Used by
// create and whenever the design changes, so it clears the former skin first and sets again
// whatever the other design may have left different.
void loupe_window::apply_design() {
    const int W = frame.width, H = frame.height;
    const std::string& skin = skin_folder;
    if (show_circular_design.value) {
        set_image_skin(skin + "/loupe/circular/black", false, false);
        background_color = colour{};
        fill_rect(bounds, this);
        square_resize.value = true;
        mask_image.clear_skin();
        // Glass and frame are first built at 430, the largest round size, and only brought to the
        // size of the loupe further down.
        mask_image.set_frame(rect{0, 0, 430, 430}, false, false);
        mask_image.set_image_skin(skin + "/loupe/circular/black/mask", false, false);
        set_layout_flags(mask_image);
        rebuild_mask();
        overlay.clear_skin();
        overlay.set_frame(rect{0, 0, 430, 430}, false, false);
        overlay.set_image_skin(skin + "/loupe/circular/black/overlay", false, false);
        // The frame is cut out where the glass is, in the frame's own picture so that every later
        // composition keeps the cut.
        layer* frame_picture = overlay.skin_parts ? overlay.skin_parts->center.get() : nullptr;
        layer* glass_picture = mask_image.skin_parts ? mask_image.skin_parts->center.get() : nullptr;
        // If either picture is missing from the skin, the frame is left without the cut.
        if (frame_picture && glass_picture && frame_picture->pixels && glass_picture->pixels)
            alpha_from_inverted_mask(frame_picture->bounds, glass_picture, glass_picture->bounds, frame_picture);
        overlay.refresh();
        set_layout_flags(overlay);
        min_size = point{201, 201};
        max_size = point{430, 430};
        filter_wheel.frame.x = 7;
        // Only the small window of the wheel is shown here. At the smallest side, 201, this is the
        // same place place_frame_buttons computes: x 93 and y 184.
        zoom_wheel.place(W / 2 - 7, H - 17, true);
    } else {
        set_nine_slice_skin(skin + "/loupe/square/overlay", true, true, true);
        square_resize.value = false;
        mask_image.clear_skin();
        mask_image.set_nine_slice_skin(skin + "/loupe/square/mask", true, true, true);
        overlay.clear_skin();
        overlay.set_nine_slice_skin(skin + "/loupe/square/overlay", true, true, true);
        overlay.set_bottom_centre_skin_part(skin + "/loupe/square/overlay");
        set_layout_flags(overlay);
        menu_button.frame.x = W - menu_button.frame.width;
        menu_button.frame.y = 0;
        menu_button.set_autoresize(false, false, false, true, true, false);
        min_size = point{200, 160};
        max_size = point{511, 511};
        filter_wheel.frame.x = 3;
        zoom_wheel.place(W / 2 - 25, H - 23, false);
        zoom_wheel.visible.value = true;
    }
    mask_image.opacity.value = 60.0f;
    mask_image.set_frame(rect{0, 0, W, H}, show_circular_design.value, false);
    overlay.set_frame(rect{0, 0, W, H}, show_circular_design.value, false);
    place_zoom_buttons();
    const int cy = (H - 1) / 2;
    if (show_circular_design.value) {
        const int pw = color_values_panel.frame.width;
        color_values_panel.frame.x = (W - 1) / 2 - (pw - 1) / 2 - pw - 10;
        coordinates_panel.frame.x = W - coordinates_panel.frame.width - 41;
        // Scales the round layout to the present size, which also replaces the x just given to
        // both panels; their y is set below for both designs.
        place_frame_buttons();
    } else {
        color_values_panel.frame.x = 20;
        coordinates_panel.frame.x = W - coordinates_panel.frame.width - 21;
    }
    // Centres each panel on the middle row. With H = 200 the row is 99, and a panel 70 high starts
    // at 99 - 34 = 65.
    color_values_panel.frame.y = cy - (color_values_panel.frame.height - 1) / 2;
    coordinates_panel.frame.y = cy - (coordinates_panel.frame.height - 1) / 2;
    // Run after the glass has its new frame, since it fits magnified_image to that frame and
    // rebuilds the shape of the glass.
    on_resized();
    refresh();
    redraw_and_present();
}

// ---- options --------------------------------------------------------------------------------

void loupe_window::on_circular_chosen() {
    // The box reports being cleared as well as being checked, and the design may already be round;
    // both cases must not rebuild anything.
    if (!settings_popup().circular_box.checked.value || show_circular_design.value) return;
    show_circular_design.value = true;
    // The shorter side decides, but never below the round minimum: 320 x 250 becomes 250 x 250,
    // and 300 x 180 becomes 201 x 201.
    const int side = std::max(201, std::min(frame.width, frame.height));
    set_frame(rect{frame.x, frame.y, side, side}, true, true);
    apply_design();
}

// No resize is needed here: round sides from 201 to 430 fit within the square limits of 200 x 160
// and 511 x 511.
void loupe_window::on_square_chosen() {
    if (!settings_popup().square_box.checked.value || !show_circular_design.value) return;
    show_circular_design.value = false;
    apply_design();
}

void loupe_window::on_focus_on_cursor_chosen() {
    // Choosing one radio box clears the other, which reports a change too; only the box now
    // checked may act.
    if (!settings_popup().focus_on_cursor_box.checked.value) return;
    focus_on_cursor.value = true;
    focus_point.visible.value = show_focus_point.value;
    // A loupe whose name is "2" has a text of its own for this mode.
    message_text.name.set(interface_text(name.value == "2" ? "str_move_mouse_on_thumbnail2"
                                                           : "str_move_mouse_on_thumbnail"));
    refresh();
    redraw_and_present();
}

void loupe_window::on_focus_on_loupe_chosen() {
    if (!settings_popup().focus_on_loupe_box.checked.value) return;
    focus_on_cursor.value = false;
    message_text.name.set(interface_text("str_move_loupe_on_thumbnail"));
    refresh();
    redraw_and_present();
}

void loupe_window::on_show_focus_point_changed() {
    show_focus_point.value = settings_popup().focus_point_box.checked.value;
    // In loupe mode the point is left alone here, because on_move_begin and on_move_end show and
    // hide it.
    if (focus_on_cursor.value) focus_point.visible.value = show_focus_point.value;
    refresh();
    redraw_and_present();
}

void loupe_window::on_show_highlight_changed() {
    // The flag takes effect in the refresh below, where render_magnified passes it on while
    // scaling. The lowlight option works the same way.
    show_highlight.value = settings_popup().highlight_box.checked.value;
    refresh();
    redraw_and_present();
}

void loupe_window::on_show_lowlight_changed() {
    show_lowlight.value = settings_popup().lowlight_box.checked.value;
    refresh();
    redraw_and_present();
}

void loupe_window::on_show_color_values_changed() {
    show_color_values.value = settings_popup().color_values_box.checked.value;
    color_values_panel.visible.value = show_color_values.value;
    refresh();
    redraw_and_present();
}

void loupe_window::on_show_coordinates_changed() {
    show_coordinates.value = settings_popup().coordinates_box.checked.value;
    coordinates_panel.visible.value = show_coordinates.value;
    refresh();
    redraw_and_present();
}

// Returns the popup, creating the object if need be, so the reference is valid even before the
// loupe is created. Its window and boxes are built only while hooked_ is true;
// toggle_settings_popup recognises an unbuilt popup by its missing parent.
loupe_popup& loupe_window::settings_popup() {
    if (!popup_) {
        popup_ = std::make_unique<loupe_popup>();
        popup_->visible.value = false;
    }
    // Only a loupe that is up has a window to put it in.
    if (!popup_built_ && hooked_) {
        // The popup goes into the topmost layer, so it can reach beyond the edges of the small
        // loupe.
        layer* root = this;
        while (root->parent) root = root->parent;
        loupe_popup& sp = *popup_;
        sp.visible.value = false;
        sp.create(root, rect{0, 0, 232, 230}, "", false, skin_folder);
        // The boxes take the present options before connect_boxes runs, so filling them in doesn't
        // set off the handlers.
        sp.focus_on_cursor_box.checked.value = focus_on_cursor.value;
        sp.focus_on_loupe_box.checked.value = !focus_on_cursor.value;
        sp.circular_box.checked.value = show_circular_design.value;
        sp.square_box.checked.value = !show_circular_design.value;
        sp.focus_point_box.checked.value = show_focus_point.value;
        sp.highlight_box.checked.value = show_highlight.value;
        sp.lowlight_box.checked.value = show_lowlight.value;
        sp.color_values_box.checked.value = show_color_values.value;
        sp.coordinates_box.checked.value = show_coordinates.value;
        connect_boxes(true);
        popup_built_ = true;
    }
    return *popup_;
}

void loupe_window::toggle_settings_popup() {
    loupe_popup& popup = settings_popup();
    layer* host = popup.parent;
    if (!host) return;
    const mouse_state& m = mouse();
    const point local = host->window_to_local(point{m.x, m.y});
    const int pw = popup.frame.width, ph = popup.frame.height;
    int x = local.x + 3, y = local.y + 3;
    // Opens to the lower right of the pointer unless that comes within 10 pixels of the host's
    // edge. With a host 1000 wide, a popup of 232 and the pointer at 800, 803 + 234 passes 990, so
    // x becomes 800 - 235 = 565.
    if (x + pw + 2 > host->frame.width - 10) x = local.x - pw - 3;
    if (y + ph - 1 > host->frame.height - 10) y = local.y - ph - 3;
    popup.frame.x = x;
    popup.frame.y = y;
    popup.visible.set(!popup.visible.value);
}

void loupe_window::on_mouse_down() {
    if (mouse().right) toggle_settings_popup();
}

// ---- zoom -----------------------------------------------------------------------------------

void loupe_window::zoom_in() {
    // Zoom moves by factors of two between 0.125 and 8, which gives seven steps from 1. Powers of
    // two are exact in float, so the comparisons with the limits and with 1 can be exact.
    if (zoom_factor.value >= 8.0f) return;
    zoom_factor.set(zoom_factor.value * 2.0f);
    sync_zoom_wheel();
    refresh();
    redraw_and_present();
}

void loupe_window::zoom_out() {
    if (zoom_factor.value <= 0.125f) return;
    zoom_factor.set(zoom_factor.value / 2.0f);
    sync_zoom_wheel();
    refresh();
    redraw_and_present();
}

void loupe_window::zoom_reset() {
    if (zoom_factor.value == 1.0f) return;
    zoom_factor.set(1.0f);
    sync_zoom_wheel();
    refresh();
    redraw_and_present();
}

void loupe_window::on_mouse_wheel() {
    const mouse_state& m = mouse();
    // A vertical turn wins when both directions are reported. A delta of 0 leaves the zoom as it
    // is, and at a limit the result is held there.
    const int delta = m.vertical_wheel != 0 ? m.vertical_wheel : m.horizontal_wheel;
    if (delta > 0)
        zoom_factor.set(std::min(8.0f, zoom_factor.value * 2.0f));
    else if (delta < 0)
        zoom_factor.set(std::max(0.125f, zoom_factor.value / 2.0f));
    sync_zoom_wheel();
    refresh();
    redraw_and_present();
}

// Counts how often the zoom, or its inverse below 1, can be halved before it drops under 1, and
// turns that into a stop 16 pixels from the next. Zoom 1 gives n = 1 and -48, zoom 8 gives n = 4
// and -96, and zoom 0.125 gives n = 4 and 0.
int loupe_window::wheel_position_for_zoom(float zoom) {
    float b = zoom >= 1.0f ? zoom : 1.0f / zoom;
    int n = 0;
    // The bound on n ends the loop for a zoom of 0, whose inverse is infinite and would never fall
    // below 1.
    while (b >= 1.0f && n < 16) {
        b /= 2.0f;
        ++n;
    }
    return zoom >= 1.0f ? (-n - 2) * 16 : (n - 4) * 16;
}

// The reverse of wheel_position_for_zoom with some slack: each stop also takes the eight positions
// above it, so -48 to -40 all mean zoom 1. Positions between two such ranges, like -36, and those
// beyond the ends return 0, which the caller takes as no change.
float loupe_window::zoom_for_wheel_position(int p) {
    if (p >= 0 && p <= 8) return 0.125f;
    if (p >= -16 && p < -7) return 0.25f;
    if (p >= -32 && p < -23) return 0.5f;
    if (p >= -48 && p < -39) return 1.0f;
    if (p >= -64 && p < -55) return 2.0f;
    if (p >= -80 && p < -71) return 4.0f;
    if (p >= -96 && p < -87) return 8.0f;
    return 0.0f;
}

void loupe_window::sync_zoom_wheel() {
    zoom_wheel.grip.frame.x = wheel_position_for_zoom(zoom_factor.value);
    // The turn so far is now contained in the grip's position, so the count starts again from 0.
    zoom_wheel.delta.value = 0;
    zoom_wheel.grip.redraw();
    zoom_wheel.redraw();
}

void loupe_window::on_zoom_wheel_turned() {
    const float z = zoom_for_wheel_position(zoom_wheel.grip.frame.x);
    // Between two stops, or still within the same one, the grip is left where the hand put it. On
    // a new stop sync_zoom_wheel snaps it into place: from zoom 1, a grip at -62 selects zoom 2
    // and goes to -64.
    if (z == 0.0f || z == zoom_factor.value) return;
    zoom_factor.set(z);
    sync_zoom_wheel();
    refresh();
    redraw_and_present();
}

// ---- moving and resizing --------------------------------------------------------------------

void loupe_window::on_move_begin() {
    if (parent) parent->bring_child_to_front(this);
    // With the focus on the cursor, moving the loupe says nothing about what to magnify, so
    // tracking and picture pause until on_move_end.
    if (focus_on_cursor.value) {
        tracking.value = false;
        show_picture = 0;
    } else {
        if (show_focus_point.value) focus_point.visible.value = true;
        // The layer's own record of this press: the mouse state's press position is only updated
        // after the press has been handed to the layers, so here it is still the previous one.
        const point p = overlay.window_to_local(press_point);
        // A grab counts as on the frame when the overlay has a visible pixel there. The round
        // frame was cut out over the glass in apply_design, so a press on the glass finds alpha 0.
        // A frame grab keeps tracking and the picture during the move; a grab on the glass
        // suspends both.
        const bool on_frame = overlay.pixels && p.x >= 0 && p.y >= 0 && p.x < overlay.buffer_width &&
                              p.y < overlay.buffer_height && overlay.pixel(p.x, p.y)[3] != 0;
        show_picture = frame_grabbed = on_frame ? 1 : 0;
        tracking.value = on_frame;
    }
    sync_zoom_wheel();
    refresh();
    redraw_and_present();
}

void loupe_window::on_move_end() {
    show_picture = 1;
    if (!focus_on_cursor.value && show_focus_point.value) focus_point.visible.value = false;
    tracking.value = true;
    // Fired once more with tracking back on, so that its listeners can deal with the final
    // position. source_picture is examined only afterwards, as they may have changed its
    // visibility.
    if (!focus_on_cursor.value) moved.fire();
    if (source_picture.visible.value) {
        mask_image.opacity.set(100.0f);
    } else {
        if (show_focus_point.value) focus_point.visible.value = true;
        mask_image.opacity.set(60.0f);
    }
    refresh();
    redraw_and_present();
}

// Fits the magnified picture and the glass to the present size. apply_design calls it directly as
// well, so it must not depend on a resize being under way.
void loupe_window::on_resized() {
    show_picture = 1;
    if (!focus_on_cursor.value) tracking.value = false;
    magnified_image.background_color = colour{100, 100, 100, 255};
    magnified_image.set_frame(mask_image.frame, false, false);
    // Created without a parent because it is never shown itself: render copies its pixels into the
    // glass.
    if (!magnified_image.pixels)
        magnified_image.create_simple(nullptr, mask_image.frame.x, mask_image.frame.y, mask_image.frame.width,
                                      mask_image.frame.height, "", false);
    // Wipes out the picture made for the former size before the next render.
    fill_rect(magnified_image.bounds, &magnified_image);
    rebuild_mask();
    place_zoom_buttons();
    zoom_wheel.redraw();
    zoom_in_button.redraw();
    zoom_out_button.redraw();
    refresh();
    redraw();
}

// ---- drawing --------------------------------------------------------------------------------

void loupe_window::follow_parent_size() {
    // Keeps the loupe near the edge it was closer to when the parent changes size. Its middle
    // decides: at x = 700 and 200 wide in a parent of 1000, 1600 exceeds 1000, so a parent shrunk
    // to 800 moves it to x = 500 and the gap of 100 on the right remains.
    if (!parent) return;
    const point was = parent_size_, now{parent->frame.width, parent->frame.height};
    parent_size_ = now;
    int x = frame.x, y = frame.y;
    if (was.x > 0 && 2 * x + frame.width > was.x) x += now.x - was.x;
    if (was.y > 0 && 2 * y + frame.height > was.y) y += now.y - was.y;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires; a
    // parent smaller than the loupe puts it at 0.
    x = std::clamp(x, 0, std::max(0, now.x - frame.width));
    y = std::clamp(y, 0, std::max(0, now.y - frame.height));
    if (x != frame.x || y != frame.y) move_to(rect{x, y, frame.width, frame.height}, false, false);
}

// The glass has to be rendered before the layer composes itself, or the composition would use the
// former pixels.
void loupe_window::refresh() {
    if (frame_grabbed) show_picture = source_picture.visible.value ? 1 : 0;
    render();
    layer::refresh();
}

// Decides from the focus mode, a move or resize under way and the presence of a picture whether
// the glass shows a picture, and at which opacity. Then it fills the glass with plain grey or with
// the magnified pixels.
void loupe_window::render() {
    const bool picture = source_picture.visible.value;
    float alpha = 60.0f;
    if (focus_on_cursor.value) {
        if (moving.value || resizing.value) {
            show_picture = 0;
        } else if (picture) {
            alpha = 100.0f;
            show_picture = 1;
        }
    } else if (moving.value) {
        if (frame_grabbed) {
            show_picture = picture ? 1 : 0;
            alpha = picture ? 100.0f : 60.0f;
        } else {
            show_picture = 0;
        }
    } else if (picture) {
        // At rest in loupe mode only the opacity is chosen here; show_picture keeps what the move
        // and resize handlers or refresh last set.
        alpha = 100.0f;
    }
    if (mask_image.opacity.value != alpha) mask_image.opacity.set(alpha);
    if (!show_picture || !picture) {
        if (mask_image.pixels) {
            const std::int64_t n = std::int64_t(mask_image.buffer_width) * mask_image.buffer_height;
            for (std::int64_t i = 0; i < n; ++i) {
                std::uint8_t* px = mask_image.pixels + i * 4;
                // Only the colour is made grey. The alpha bytes hold the shape of the glass from
                // rebuild_mask and have to stay.
                px[0] = px[1] = px[2] = 100;
            }
        }
        return;
    }
    render_magnified();
    // Colour is copied without alpha, so a round glass stays round whatever rectangle was
    // magnified.
    if (mask_image.pixels)
        copy_rgb_where_opaque(mask_image.bounds, &magnified_image, magnified_image.bounds, &mask_image);
}

// The glass keeps its own pixels between refreshes (the magnified picture is copied into them), so
// its composition runs only here, when its size or picture changes. Without a glass picture in the
// skin the glass is the whole loupe.
void loupe_window::rebuild_mask() {
    if (!mask_image.pixels) return;
    const std::int64_t n = std::int64_t(mask_image.buffer_width) * mask_image.buffer_height;
    mask_image.opaque.value = false;
    // Switched on just for the refresh that composes the skin and off again at the end, so that
    // later refreshes don't draw the skin over the magnified pixels.
    mask_image.auto_redraw.value = true;
    bool shaped = false;
    if (mask_image.skin_kind > 0) {
        // Starts from full transparency, since alpha left from a former shape would make the test
        // below find a glass the skin doesn't have.
        std::fill(mask_image.pixels, mask_image.pixels + n * 4, std::uint8_t{0});
        mask_image.refresh();
        for (std::int64_t i = 0; i < n && !shaped; ++i) shaped = mask_image.pixels[i * 4 + 3] != 0;
    }
    if (!shaped) {
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint8_t* px = mask_image.pixels + i * 4;
            px[0] = px[1] = px[2] = 100;
            px[3] = 255;
        }
    }
    mask_image.auto_redraw.value = false;
}

void loupe_window::render_magnified() {
    if (!source_picture.pixels || source_picture.buffer_width <= 0 || source_picture.buffer_height <= 0) return;
    // The part of the source to show is the glass size divided by the zoom, centred on the focus.
    // A glass 200 wide at zoom 2 takes 100 columns; with focus_x = 500 they start at 451. It isn't
    // clipped here: with focus_x = 10 the start is -39.
    rect src = scale_rect(magnified_image.bounds, 1.0 / zoom_factor.value);
    src.x = focus_x - (src.width - 1) / 2;
    src.y = focus_y - (src.height - 1) / 2;

    if (coordinates_panel.visible.value) {
        x_text.name.set("X:" + std::to_string(focus_x));
        y_text.name.set("Y:" + std::to_string(focus_y));
        coordinates_panel.refresh();
    }
    if (color_values_panel.visible.value) {
        // Averages the 5 x 5 pixels around the focus, limited to the picture, so a focus in the
        // corner 0, 0 averages 9. With the focus too far outside no pixel counts, and the former
        // texts stay.
        std::int64_t r = 0, g = 0, b = 0, n = 0;
        const int w = source_picture.buffer_width, h = source_picture.buffer_height;
        for (int y = std::max(0, focus_y - 2); y <= std::min(h - 1, focus_y + 2); ++y)
            for (int x = std::max(0, focus_x - 2); x <= std::min(w - 1, focus_x + 2); ++x) {
                const std::uint8_t* px = source_picture.pixel(x, y);
                r += px[0], g += px[1], b += px[2], ++n;
            }
        if (n > 0) {
            r /= n, g /= n, b /= n;
            // Weighted brightness, cut down to a whole number: averages of 200, 100 and 50 give
            // 124.18 and show as L:124.
            const int l = int(0.2989 * double(r) + 0.587 * double(g) + 0.114 * double(b));
            red_text.name.set("R:" + std::to_string(r));
            green_text.name.set("G:" + std::to_string(g));
            blue_text.name.set("B:" + std::to_string(b));
            luminance_text.name.set("L:" + std::to_string(l));
            color_values_panel.refresh();
        }
    }
    if (!magnified_image.pixels) return;
    // Enlarging interpolates between source pixels and marks clipped ones afterwards in the
    // result, so source_picture stays untouched. At zoom 1 and below, blit_scaled receives both
    // flags and does the scaling and the marking in one call.
    if (zoom_factor.value > 1.0f) {
        pix::bitmap from, to;
        view_as_bitmap(source_picture, from);
        view_as_bitmap(magnified_image, to);
        pix::resample_bilinear(from, src.x, src.y, src.width, src.height, to, 0, 0, to.width, to.height);
        pix::mark_clipped_pixels(to, show_highlight.value, show_lowlight.value);
    } else {
        layer::blit_scaled(&source_picture, src, &magnified_image, magnified_image.bounds, show_highlight.value,
                           show_lowlight.value);
    }
}

}  // namespace kiv
