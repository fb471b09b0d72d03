// The loupe: a floating magnifier, circular or square, that shows an enlarged part of the picture
// the application hands it, around the focus point the application sets (under the pointer or
// under the loupe's centre). It zooms from 1/8 to 8 in powers of two, can mark clipped highlights
// and shadows, and can show the colour values and coordinates at the focus point.
//
// The loupe never looks for photos itself: the application writes `source_picture` (pixels, size,
// visible), `focus_x` / `focus_y` and `message_text`, then calls `refresh`. Without a picture the
// glass is grey and translucent.
#pragma once

#include <memory>
#include <string>

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/layer.h"
#include "ui/radio_group.h"
#include "ui/text_box.h"
#include "ui/thumb_wheel.h"

namespace kiv {

struct stack_item_desc;
struct read_options;
class loupe_window;

// The loupe's zoom wheel. The grip's offset in the whole wheel encodes the zoom; the circular
// design shows only a window of the wheel, 14 pixels wide and 4 less high than the wheel,
// starting 18 pixels in and 4 down, so that one band of the grip shows at a time.
class zoom_thumb_wheel : public thumb_wheel {
public:
    void compose_rect(const rect& window_rect) override;
    // Shows the whole wheel of w x h at (x, y), or only its window there.
    void place(int x, int y, bool windowed);

    static constexpr int whole_width = 51, whole_height = 13;
    static constexpr point window_origin{18, 4};
    static constexpr int window_width = 14;
    bool windowed = false;
};

// The options popup: two radio groups and nine boxes bound to the loupe's options.
class loupe_popup : public layer {
public:
    using layer::create;
    loupe_popup();
    ~loupe_popup() override;
    virtual void create(layer* parent, const rect& r, const std::string& name_text, bool draw_now,
                        const std::string& skin_folder);

    checkbox focus_on_cursor_box, focus_on_loupe_box, circular_box, square_box, focus_point_box, highlight_box,
        lowlight_box, color_values_box, coordinates_box;
    // After the boxes: a group lets go of its members when destroyed, so it goes first.
    radio_group focus_group, design_group;
};

class loupe_window : public layer {
public:
    using layer::create;
    loupe_window();
    ~loupe_window() override;

    void teardown() override;
    void refresh() override;
    void place_frame_buttons() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool has_close, bool has_grip, bool draw_now, const std::string& skin_folder);

    // Called once the parent has changed size: the loupe keeps its distance to the parent's
    // nearer edge on each axis (the one its centre is closer to) and stays wholly inside it.
    void follow_parent_size();

    void zoom_in();
    void zoom_out();
    void zoom_reset();
    void sync_zoom_wheel();
    void apply_design();
    void render();
    void render_magnified();
    // The magnification shown for a zoom-wheel grip offset, or 0 between the bands.
    static float zoom_for_wheel_position(int position);
    // The grip offset that shows a magnification.
    static int wheel_position_for_zoom(float zoom);

    // Handlers.
    void on_resized();
    void on_moved() {}
    void on_move_begin();
    void on_move_end();
    void on_mouse_wheel();
    void on_mouse_down();
    void on_zoom_wheel_turned();
    void toggle_settings_popup();
    void on_focus_on_cursor_chosen();
    void on_focus_on_loupe_chosen();
    void on_circular_chosen();
    void on_square_chosen();
    void on_show_focus_point_changed();
    void on_show_highlight_changed();
    void on_show_lowlight_changed();
    void on_show_color_values_changed();
    void on_show_coordinates_changed();

    pbool show_circular_design;
    pbool show_focus_point;
    pbool tracking;
    layer source_picture;
    textbox message_text;
    pfloat zoom_factor;
    int focus_x = 0, focus_y = 0;
    pbool focus_on_cursor;
    pbool show_coordinates;
    pbool show_color_values;
    pbool show_highlight;
    pbool show_lowlight;
    textbox title_text;
    // The options popup, made on first use (the right click or the menu button) under the
    // window's root, its boxes showing the options as they are then.
    loupe_popup& settings_popup();
    button zoom_in_button, zoom_out_button;
    layer focus_point;
    layer overlay;
    layer mask_image;
    layer magnified_image;
    layer color_values_panel;
    textbox red_text, green_text, blue_text, luminance_text;
    layer coordinates_panel;
    textbox x_text, y_text;
    thumb_wheel filter_wheel;
    zoom_thumb_wheel zoom_wheel;
    layer menu_button;
    std::string skin_folder;
    std::uint8_t frame_grabbed = 0;
    std::uint8_t show_picture = 0;
    stack_item_desc* current_photo = nullptr;
    read_options* pending_load = nullptr;

private:
    void redraw_and_present();
    void place_zoom_buttons();
    void rebuild_mask();
    void connect_boxes(bool on);
    bool hooked_ = false;
    point parent_size_{};  // the parent's size the loupe was last placed in
    std::unique_ptr<loupe_popup> popup_;
    bool popup_built_ = false;
};

class loupe : public loupe_window {};

}  // namespace kiv
