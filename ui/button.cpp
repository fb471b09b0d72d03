/*
 * Clickable buttons built from child layers: a picture for each state and a caption, with the
 * pressed state swapping the pictures. Mouse and keyboard both run through press and release, and
 * clicked fires after a successful release. The pop-up button answers clicked with a native menu
 * and takes the chosen item as its caption, while the choose button holds a button of its own,
 * opens a file or folder dialog and shows the path below. Each create hooks its handlers behind a
 * flag, and teardown removes them by the same flag, so both can run repeatedly.
 */
#include "ui/button.h"

#include "framework/file_system.h"
#include "platform/file_dialogs.h"
#include "ui/backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include <algorithm>
#include <filesystem>

namespace kiv {

// While this is set, Enter does not press the button with key_role 0, so the key stays with the
// text being edited.
layer* current_edit_layer = nullptr;
std::int32_t popup_button::menu_counter = 0;

namespace {

point pointer() {
    return point{mouse().x, mouse().y};
}

// The error_code overloads do not throw; a path whose existence cannot be determined counts as no
// file.
bool is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

// The pressed look of a one-picture skin without its own press picture.
void brighten(layer& l) {
    // Scales the first three bytes of each four-byte pixel by 360/255 and leaves the fourth alone:
    // 100 becomes 141, and from 181 on the result is 255. Without the min, 200 would give 282 and
    // wrap round to a dark 26.
    if (!l.pixels) return;
    const std::int64_t n = std::int64_t{l.buffer_width} * l.buffer_height;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint8_t* p = l.pixels + i * 4;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] * 360 / 255));
    }
}

constexpr int my_pictures = 0x27;

}  // namespace

// ---- Button ------------------------------------------------------------------------------------

button::button() {
    caption_alignment.value = 2;
    state_skin_kind.value = 9;
    margin_left = 3;
    margin_top = margin_right = margin_bottom = 0;
}

// Called here because a base destructor no longer reaches this class's teardown, and the handlers
// bound to this object would stay in the events.
button::~button() {
    teardown();
}

// Kind 1 is a single picture, created without a size and then loaded; kinds 3 and 9 are stretched
// skins made at the button's size. Another kind leaves the layer without a skin.
void button::make_state_image(layer& image, const std::string& folder, const std::string& which, int kind) {
    const bool shown = which == "unpress" || is_pressed.value;
    if (kind == 1) {
        image.create(this, 0, 0, 0, 0, which, false, false, false, false, false, false, false, shown, false);
        if (which == "press" && !is_file(folder + "/press.png")) {
            image.load_image(folder + "/unpress.png", false);
            brighten(image);
        } else {
            image.load_image(folder + "/" + which + ".png", false);
        }
    } else {
        image.create(this, 0, 0, frame.width, frame.height, which, false, false, false, false, false, false, false,
                     shown, false);
        if (kind == 3)
            image.set_three_slice_skin(folder + "/" + which, true, true, false);
        else if (kind == 9)
            image.set_nine_slice_skin(folder + "/" + which, false, false, false);
    }
    image.set_autoresize(true, true, true, true, true, true);
    image.refresh();
    // deepest_hit passes over layers that are not interactive, so a press on the picture lands on
    // the button itself.
    image.interactive.value = false;
    image.keyboard_events.value = false;
    image.alpha_hit_test.value = false;
}

// The pictures are made before the caption, which puts it after them in the list of children. An
// empty skin folder gives a button without state pictures.
void button::create(layer* p, int x, int y, int width, int height, const std::string& caption_text, bool draw_now,
                    const std::string& skin_folder, int skin_kind) {
    is_pressed.value = false;
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(p, x, y, width, height, caption_text, false, false, false, false, false, false, false, true,
                  false);
    background_color = colour{};
    if (!skin_folder.empty()) {
        state_skin_kind.set(skin_kind);
        make_state_image(unpress_image, skin_folder, "unpress", skin_kind);
        make_state_image(press_image, skin_folder, "press", skin_kind);
    }
    if (!name.value.empty()) {
        // The margins are taken off the size: at a width of 120 with a left margin of 3 and a
        // right margin of 0, the caption is 117 wide.
        caption.create_auto_size(this, margin_left, margin_top, width - margin_right - margin_left,
                                 height - margin_bottom - margin_top, name.value, false);
        caption.alignment.set(caption_alignment.value);
        caption.set_autoresize(true, true, true, true, true, true);
        caption.refresh();
    }
    if (!hooked_) {
        name.after_change.add(funct<button>(this, &button::on_name_changed));
        focused.after_change.add(funct<button>(this, &button::on_focus_changed));
        mouse_down.add(funct<button>(this, &button::on_mouse_down));
        mouse_up.add(funct<button>(this, &button::on_mouse_up));
        hooked_ = true;
    }
    // Every button follows its parent's visibility: a role given after `create` (a dialog that
    // builds its buttons first) is honoured once the dialog shows.
    if (p && !hooked_parent_) {
        // The parent is remembered separately, so teardown unhooks from the layer that was really
        // hooked even if the button has moved since. The direct call below covers a parent that is
        // already visible and will raise no change.
        hooked_parent_ = p;
        p->visible.after_change.add(funct<button>(this, &button::on_parent_visibility));
        on_parent_visibility();
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// Key handlers go before the base teardown, while the button can still be unhooked from the
// keyboard.
void button::teardown() {
    if (hooked_) {
        name.after_change.remove(funct<button>(this, &button::on_name_changed));
        focused.after_change.remove(funct<button>(this, &button::on_focus_changed));
        mouse_down.remove(funct<button>(this, &button::on_mouse_down));
        mouse_up.remove(funct<button>(this, &button::on_mouse_up));
        hooked_ = false;
    }
    if (hooked_parent_) {
        hooked_parent_->visible.after_change.remove(funct<button>(this, &button::on_parent_visibility));
        hooked_parent_ = nullptr;
    }
    listen_keys(false);
    listen_keyboard_state(false);
    layer::teardown();
}

// The caption moves one pixel with the picture, and release moves it back. The is_pressed test
// keeps a held key that repeats from pushing it further each time.
void button::press() {
    if (disabled.value || is_pressed.value) return;
    caption.frame.x += 1;
    caption.frame.y += 1;
    is_pressed.set(true);
    unpress_image.visible.set(false);
    press_image.visible.set(is_pressed.value);
    redraw();
    present();
}

void button::release() {
    if (disabled.value || !is_pressed.value) return;
    caption.frame.x -= 1;
    caption.frame.y -= 1;
    is_pressed.set(false);
    unpress_image.visible.set(true);
    press_image.visible.set(false);
    redraw();
    present();
}

// The capture holds until the release, so deepest_hit returns no other layer while the button is
// down.
void button::on_mouse_down() {
    mouse().capture(this);
    press();
}

// A release away from the button lifts it without a click, which lets the user change their mind.
void button::on_mouse_up() {
    mouse().release_capture();
    if (!is_pressed.value) return;
    release();
    // A button disabled while down stays down; only a real release may click.
    if (!is_pressed.value && hit_test(pointer(), false)) clicked.fire();
}

void button::on_name_changed() {
    caption.name.set(name.value);
    caption.refresh();
}

// For keys sent to the button as the focused layer. The flag keeps handlers from being added
// twice.
void button::listen_keys(bool on) {
    if (on == own_keys_) return;
    own_keys_ = on;
    if (on) {
        keyboard().focused = this;
        key_down.add(funct<button>(this, &button::on_key_down));
        key_up.add(funct<button>(this, &button::on_key_up));
    } else {
        // Another layer may have taken the focus already, and it must keep it.
        if (keyboard().focused == this) keyboard().focused = nullptr;
        key_down.remove(funct<button>(this, &button::on_key_down));
        key_up.remove(funct<button>(this, &button::on_key_up));
    }
}

// Hooks the keyboard itself, so the button hears keys without having the focus, as Enter and
// Escape in a dialog require.
void button::listen_keyboard_state(bool on) {
    if (on == global_keys_) return;
    global_keys_ = on;
    if (on) {
        keyboard().key_down.add(funct<button>(this, &button::on_key_down));
        keyboard().key_up.add(funct<button>(this, &button::on_key_up));
    } else {
        keyboard().key_down.remove(funct<button>(this, &button::on_key_down));
        keyboard().key_up.remove(funct<button>(this, &button::on_key_up));
    }
}

// Roles 0 and 255 listen through on_parent_visibility instead; hooking them here as well would
// bring the same handler in by two ways.
void button::on_focus_changed() {
    if (key_role == 0 || key_role == 255) return;
    listen_keys(focused.value);
}

void button::on_parent_visibility() {
    if (hooked_parent_) listen_keyboard_state(hooked_parent_->visible.value && (key_role == 0 || key_role == 255));
}

// Space presses the focused button. Enter serves key_role 0 and Escape key_role 255, and both need
// the parent to be the open popover or, without one, the current modal layer. Pressing only lowers
// the button; the click waits for on_key_up.
void button::on_key_down() {
    const int code = keyboard().key_code;
    if (visible.value && focused.value && code == vk_space) {
        press();
        return;
    }
    viewport* v = owning_viewport ? owning_viewport : (parent ? parent->find_viewport() : nullptr);
    // Enter and Escape go to the open popover's buttons, else to the top dialog's: a popover
    // over a dialog answers them before the dialog behind it.
    if (!v || !parent || (v->open_popover ? v->open_popover : v->current_modal) != parent || !parent->visible.value)
        return;
    if ((code == vk_return && key_role == 0 && !current_edit_layer) || (code == vk_escape && key_role == 255))
        press();
}

void button::on_key_up() {
    if (!visible.value || !is_pressed.value) return;
    release();
    // As with the mouse, a button that was disabled while down has not been released and does not
    // click.
    if (!is_pressed.value) clicked.fire();
}

// ---- Pop-up button -----------------------------------------------------------------------------

popup_button::popup_button() = default;

popup_button::~popup_button() {
    teardown();
}

// The caption text passed in is ignored in favour of current_item. Alignment and the room for the
// arrow are set first, because button::create lays out the caption with them.
void popup_button::create(layer* p, int x, int y, int width, int height, const std::string&, bool draw_now,
                          const std::string& skin_root, int skin_kind) {
    opaque.value = true;
    background_color = colour{};
    caption_alignment.value = 0;
    keep_caption_clear_of_right(popup_arrow_room);
    button::create(p, x, y, width, height, current_item, false, skin_root + "/button/classic_button", skin_kind);
    alpha_hit_test.value = false;
    // At a width of 120 the arrow starts at 105 and ends at 112, leaving 8 pixels to the edge.
    arrow.create_simple(this, width - 15, 5, 7, 11, "", false);
    arrow.load_image(skin_root + "/layer/small_white_arrow_up_dn_11px.png", true);
    if (!menu_hooked_) {
        clicked.add(funct<popup_button>(this, &popup_button::show_menu));
        menu_hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void popup_button::teardown() {
    if (menu_hooked_) {
        clicked.remove(funct<popup_button>(this, &popup_button::show_menu));
        menu_hooked_ = false;
    }
    button::teardown();
}

// With fewer than two items there is nothing to choose, so no menu opens.
void popup_button::show_menu() {
    if (items.size() < 2) return;
    backend& b = current_backend();
    ++menu_counter;
    const native_handle menu = b.create_menu();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Separators use up a number too, so a command minus first_item_command is directly the
        // index into items: the third entry gets first_item_command + 2 and comes back as 2.
        const bool separator = items[i].empty() || items[i] == "separator";
        b.append_menu_item(menu, items[i], first_item_command + static_cast<int>(i),
                           separator ? menu_item_separator : 0u, 0);
    }
    // From the drawing area's origin: the window's own corner would add the title bar.
    point at{frame.x, frame.y};
    // Adds up the frames of all ancestors to get window coordinates, then the window position for
    // the screen. A button at 10 in a parent at 30 in a window at 200 opens its menu at 240.
    for (layer* a = parent; a; a = a->parent) {
        at.x += a->frame.x;
        at.y += a->frame.y;
    }
    if (viewport* v = owning_viewport ? owning_viewport : (parent ? parent->find_viewport() : nullptr)) {
        const point corner = b.window_position(*v);
        at.x += corner.x;
        at.y += corner.y;
    }
    const int chosen = b.track_popup_menu(menu, at.x, at.y);
    b.destroy_menu(menu);
    const int index = chosen - first_item_command;
    // Zero means that nothing was chosen. Choosing the current item again is no change either, so
    // item_chosen stays silent in both cases.
    if (chosen == 0 || index < 0 || index >= static_cast<int>(items.size())) return;
    if (items[index] == current_item) return;
    current_item = items[index];
    // Setting the name updates the caption through on_name_changed.
    name.set(current_item);
    redraw();
    present();
    item_chosen.fire();
}

// ---- Choose button -----------------------------------------------------------------------------

choose_button::choose_button() = default;

choose_button::~choose_button() {
    teardown();
}

void choose_button::create(layer* p, int x, int y, int width, int height, const std::string& name_text,
                           bool draw_now, const std::string& skin_root) {
    opaque.value = true;
    background_color = colour{};
    layer::create(p, x, y, width, height, name_text, false, false, false, false, false, false, false, true, false);
    // A hidden icon still exists as one pixel because the layout hangs on its frame: the button
    // then starts at 0 + 1 + 4 = 5, against 52 beside an icon 48 wide.
    if (hide_icon) {
        icon.create_simple(this, 0, 0, 1, 1, "", false);
    } else {
        icon.create_simple(this, 0, 0, 48, 48, "", false);
        icon.load_image(skin_root + "/layer/hd_48px.png", true);
    }
    button.caption_alignment.value = 0;
    button.keep_caption_clear_of_right(popup_arrow_room);
    button.create(this, icon.frame.x + icon.frame.width + 4, icon.frame.y + 10, 146, 20,
                  folder_mode ? "Choose a Folder..." : "Choose a File...", false, skin_root + "/button/classic_button",
                  9);
    button.alpha_hit_test.value = false;
    if (!click_hooked_) {
        button.clicked.add(funct<choose_button>(this, &choose_button::on_click));
        click_hooked_ = true;
    }
    path_label.elide_mode.set(1);
    path_label.alignment.set(0);
    // The label starts under the button and leaves 36 pixels free at the right: at a width of 300
    // with the button at 52 it is 212 wide.
    path_label.create_auto_size(this, button.frame.x, button.frame.y + button.frame.height + 3,
                                width - button.frame.x - 36, 16, "", false);
    path_label.alignment.set(0);
    path_label.set_autoresize(false, false, false, false, false, true);
    path_label.opaque.value = true;
    path_label.background_color = colour{};
    path_label.alpha_hit_test.value = false;
    arrow.create_simple(&button, button.frame.width - 15, 5, 7, 11, "", false);
    arrow.load_image(skin_root + "/layer/small_white_arrow_up_dn_11px.png", true);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    button.refresh();
    std::string start;
    get_special_folder(start, my_pictures);
    set_path(start);
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The handler sits in the event of the member button, so it is removed before the base teardown.
void choose_button::teardown() {
    if (click_hooked_) {
        button.clicked.remove(funct<choose_button>(this, &choose_button::on_click));
        click_hooked_ = false;
    }
    layer::teardown();
}

void choose_button::on_click() {
    std::string start;
    get_special_folder(start, my_pictures);
    // Starts empty, so a dialog that writes nothing into it leads to set_path with an empty path,
    // which clears the label.
    std::string chosen;
    if (folder_mode)
        choose_folder(chosen);
    else
        choose_file_to_open(chosen, file_filter, start);
    set_path(chosen);
}

// An empty path in folder mode also restores the prompt on the button. The label and the button
// are repainted before this layer, whose own redraw comes last.
void choose_button::set_path(const std::string& path) {
    if (folder_mode && path.empty()) {
        button.name.set("Choose a Folder...");
        button.auto_redraw.value = true;
        button.redraw();
        button.present();
    }
    path_label.name.set(path);
    path_label.auto_redraw.value = true;
    path_label.redraw();
    path_label.present();
    redraw();
    present();
}

}  // namespace kiv
