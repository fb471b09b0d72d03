// Push buttons drawn from skin pictures: the plain button, the pop-up button (a list of items
// shown as a native pop-up menu) and the choose button (asks for a folder or a file).
//
// A button is up (unpress picture) or down (press picture, caption one pixel right and down).
// Mouse press -> down; release -> up, and `clicked` when the pointer is still over it. Space
// while focused, Enter for the default button (`key_role` 0) and Escape for the cancel button
// (`key_role` 255) press it; the key's release releases it and fires `clicked`. A default or
// cancel button listens to the keyboard exactly while its parent is visible.
#pragma once

#include "ui/layer.h"
#include "ui/text_box.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// The layer of the edit box being edited, kept by the edit box code; none while no text is
// being edited. Enter presses no default button while it is set.
extern layer* current_edit_layer;

// The columns at a button's right end that its pop-up arrow (7 pixels wide, 15 from the right
// edge) takes, with a gap before it.
inline constexpr int popup_arrow_room = 17;

class button : public layer {
public:
    using layer::create;
    button();
    ~button() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& caption_text,
                        bool draw_now, const std::string& skin_folder, int skin_kind);
    void teardown() override;

    void press();
    void release();
    // Before `create`: a picture lies over the button's last `pixels` columns (a pop-up arrow),
    // so the caption is centred in the room left of them and ends with "..." there rather than
    // run under the picture.
    void keep_caption_clear_of_right(int pixels) { margin_right = pixels; }

    // Handlers (public for bound callbacks).
    void on_mouse_down();
    void on_mouse_up();
    void on_name_changed();
    void on_focus_changed();
    void on_parent_visibility();
    void on_key_down();
    void on_key_up();

    event clicked;
    pint caption_alignment;
    std::uint8_t key_role = 2;
    pbool is_pressed;
    pint state_skin_kind;
    layer press_image;
    layer unpress_image;
    textbox caption;

private:
    void make_state_image(layer& image, const std::string& folder, const std::string& which, int kind);
    void listen_keys(bool on);
    void listen_keyboard_state(bool on);
    bool hooked_ = false;
    bool own_keys_ = false;
    bool global_keys_ = false;
    layer* hooked_parent_ = nullptr;
};

class popup_button : public button {
public:
    popup_button();
    ~popup_button() override;

    // The caption is `current_item`; the pictures are skin_root + "/button/classic_button".
    void create(layer* parent, int x, int y, int width, int height, const std::string& unused_name, bool draw_now,
                const std::string& skin_root, int skin_kind) override;
    void teardown() override;
    void show_menu();

    std::vector<std::string> items;
    std::string current_item;
    event item_chosen;
    layer arrow;

    static std::int32_t menu_counter;
    // Command ids of the items: the first item is `first_item_command`, the next one more.
    static constexpr int first_item_command = 40000;

private:
    bool menu_hooked_ = false;
};

class choose_button : public layer {
public:
    choose_button();
    ~choose_button() override;

    using layer::create;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_root);
    void teardown() override;
    void set_path(const std::string& path);
    void on_click();

    layer icon;
    kiv::button button;
    layer arrow;
    textbox path_label;
    bool hide_icon = false;
    bool folder_mode = true;
    std::string file_filter;

private:
    bool click_hooked_ = false;
};

}  // namespace kiv
