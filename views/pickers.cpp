/*
 * Lets a person choose a colour label or a flag from a popup that the pickers of one holder share,
 * and builds the row of eight label check boxes. A press on a picker makes it the popup's owner
 * and sole `chosen` listener, then toggles the popup at the pointer. Selecting an item there
 * stores its code in `selected_code`, hides the popup and fires `chosen`; the owning picker steps
 * its own value by that code, redraws and fires `changed`, then `value_changed`. Pickers keep a
 * plain pointer to the holder and use it during teardown, so the holder has to outlive them.
 */
#include "views/pickers.h"

#include "catalog/stack.h"
#include "ui/input.h"
#include "ui/viewport.h"

namespace kiv {

namespace {

constexpr colour popup_background{30, 30, 30, 255};

// The index is the label code: 0 clears, 1 is red, 7 is gray. `label_picture_files` and the
// swatches and check boxes built below use the same order, so reordering one table alone would
// show one colour and store another.
const char* const swatch_folders[8] = {
    "/color_label/14px/reset",  "/color_label/14px/red",  "/color_label/14px/orange", "/color_label/14px/yellow",
    "/color_label/14px/green",  "/color_label/14px/blue", "/color_label/14px/purple", "/color_label/14px/gray",
};

const char* const label_picture_files[8] = {
    "/thumbnail/color/reset.png", "/thumbnail/color/red.png",  "/thumbnail/color/orange.png",
    "/thumbnail/color/yellow.png", "/thumbnail/color/green.png", "/thumbnail/color/blue.png",
    "/thumbnail/color/purple.png", "/thumbnail/color/gray.png",
};

// The frame both popups share: opaque dark panel, rounded skin, popover behaviour.
void create_popup_frame(layer& popup, layer* parent, int x, int y, int width, int height, const std::string& name,
                        const std::string& skin_prefix) {
    popup.opaque.value = true;
    popup.background_color = popup_background;
    popup.interactive.value = true;
    popup.create(parent, x, y, width, height, name, false, false, false, false, false, false, false, true, false);
    // An empty prefix leaves the popup without the rounded skin; the plain background fill below
    // is done in both cases.
    if (!skin_prefix.empty()) popup.set_nine_slice_skin(skin_prefix + "/window/plain_round", true, true, true);
    layer::fill_rect(popup.bounds, &popup);
    popup.popover.set(true);
    popup.anchor_layout.value = true;
}

// A two-state item of a popup: unpressed skin, pressed picture when selected or hovered.
void create_popup_item(layer& item, layer* popup, int x, int width, int height, const std::string& folder) {
    item.interactive.value = true;
    item.keyboard_events.value = true;
    item.create(popup, x, 7, width, height, "", false, false, true, false, false, false, false, true, false);
    item.alpha_hit_test.value = false;
    item.selectable.value = true;
    item.load_normal_image(folder + "/unpress.png", false);
    item.load_pressed_image(folder + "/press.png");
    item.redraw_on_hover.value = true;
}

void finish_popup(layer& popup, bool draw_now) {
    if (draw_now) {
        popup.redraw();
        popup.present();
    } else {
        popup.refresh();
    }
    popup.redraw_deep();
}

// A choice closes the popup, whether or not the toolkit's selection already did.
void close_popup(layer& popup) {
    // The visibility test keeps a popup that is already hidden from being set to hidden a second
    // time.
    if (popup.visible.value) popup.visible.set(false);
}

}  // namespace

// ---- Colour popup -------------------------------------------------------------------------------

coloring_popup::coloring_popup() = default;

// Runs while the swatches still exist: they are members, destroyed after this body. A virtual call
// from a destructor reaches this class's own version.
coloring_popup::~coloring_popup() {
    teardown();
}

void coloring_popup::teardown() {
    // `hooked_` lets teardown run twice, once by hand and once from the destructor, without
    // removing the handlers again. Each removal has to name the same object, method and swatch
    // that `add_swatch` registered.
    if (hooked_) {
        for (layer& s : swatches)
            s.became_selected.remove(funct_p1<coloring_popup, layer>(this, &coloring_popup::on_swatch_selected, &s));
        hooked_ = false;
    }
    for (layer& s : swatches) s.teardown();
    layer::teardown();
}

void coloring_popup::create(layer* p, int x, int y, int width, int height, const std::string& n, bool draw_now,
                            const std::string& skin_prefix) {
    create_popup_frame(*this, p, x, y, width, height, n, skin_prefix);
    // The clearing swatch stands apart: with 14-pixel swatches it ends at 30 and red starts at 40,
    // while the colours follow every 16 pixels with 2 between them. The last ends at 150, inside
    // the 158 pixels that `load_color_label_images` gives the popup.
    static const int xs[8] = {16, 40, 56, 72, 88, 104, 120, 136};
    for (int i = 0; i < 8; ++i) add_swatch(i, xs[i], skin_prefix + swatch_folders[i]);
    hooked_ = true;
    finish_popup(*this, draw_now);
}

void coloring_popup::add_swatch(int index, int x, const std::string& folder) {
    layer& s = swatches[static_cast<std::size_t>(index)];
    create_popup_item(s, this, x, 14, 14, folder);
    s.became_selected.add(funct_p1<coloring_popup, layer>(this, &coloring_popup::on_swatch_selected, &s));
}

// Ignores which swatch reported and looks for the first selected one in a fixed order, so with red
// (1) and blue (5) both selected the result is 1. With none selected the previous code stays, and
// `chosen` still fires. The popup is hidden before the event, so listeners find it closed.
void coloring_popup::on_swatch_selected(layer*) {
    static const int order[8] = {1, 4, 5, 3, 2, 6, 7, 0};
    for (int code : order)
        if (swatches[static_cast<std::size_t>(code)].selected.value) {
            selected_code = static_cast<std::uint8_t>(code);
            break;
        }
    close_popup(*this);
    chosen.fire();
}

// ---- Flag popup ---------------------------------------------------------------------------------

flagging_popup::flagging_popup() = default;

flagging_popup::~flagging_popup() {
    teardown();
}

void flagging_popup::teardown() {
    if (hooked_) {
        for (layer& e : entries)
            e.became_selected.remove(funct_p1<flagging_popup, layer>(this, &flagging_popup::on_entry_selected, &e));
        hooked_ = false;
    }
    for (layer& e : entries) e.teardown();
    layer::teardown();
}

void flagging_popup::create(layer* p, int x, int y, int width, int height, const std::string& n, bool draw_now,
                            const std::string& skin_prefix) {
    // The entries stand on screen as no flag, reject, pick, but their indexes are 0, 2, 1.
    // `on_entry_selected` goes by the index, so positions can change freely while the indexes
    // can't.
    create_popup_frame(*this, p, x, y, width, height, n, skin_prefix);
    add_entry(0, 20, skin_prefix + "/flag/large/un_flag");
    add_entry(2, 45, skin_prefix + "/flag/large/reject_flag");
    add_entry(1, 70, skin_prefix + "/flag/large/pick_flag");
    hooked_ = true;
    finish_popup(*this, draw_now);
}

void flagging_popup::add_entry(int index, int x, const std::string& folder) {
    layer& e = entries[static_cast<std::size_t>(index)];
    create_popup_item(e, this, x, 17, 18, folder);
    e.became_selected.add(funct_p1<flagging_popup, layer>(this, &flagging_popup::on_entry_selected, &e));
}

// Checks no flag first, then reject, then pick; with nothing selected the earlier code is kept and
// still announced. The reject code is cast because `selected_code` is an unsigned byte, whereas a
// picker's flag is signed.
void flagging_popup::on_entry_selected(layer*) {
    if (entries[0].selected.value)
        selected_code = 0;
    else if (entries[2].selected.value)
        selected_code = static_cast<std::uint8_t>(flag_reject);
    else if (entries[1].selected.value)
        selected_code = flag_pick;
    close_popup(*this);
    chosen.fire();
}

// ---- Pictures -----------------------------------------------------------------------------------

void load_color_label_images(label_pictures& holder, viewport* v, const std::string& skin_prefix) {
    // Without a viewport or a root layer the popup is not created, but the pictures below are
    // still loaded, so pickers can show their labels.
    if (v && v->root_layer()) {
        holder.popup.create(v->root_layer(), 0, 0, 158, 36, "coloring_popup", false, skin_prefix);
        // Starts hidden because `place_popup_at_pointer` toggles visibility: the first press then
        // opens it.
        holder.popup.visible.set(false);
    }
    for (int i = 0; i < 8; ++i) {
        layer& l = holder.pictures[static_cast<std::size_t>(i)];
        // These layers have no parent; they serve as the source whose pixels the pickers share.
        l.create_simple(nullptr, 0, 0, 13, 13, "", false);
        l.load_image(skin_prefix + label_picture_files[i], false);
    }
}

// Opens to the right of the pointer, or against the host's right edge when there is too little
// room. In a host 800 wide with a popup of 158, a pointer at x 700 gives 158 + 700 - 1 = 857, more
// than 800, so the popup goes to x 642 and 5 pixels lower; a pointer at x 100 puts it at x 105,
// level with the pointer. It is moved before it is toggled, so it appears in its new place. A
// popup that was visible is hidden instead.
void place_popup_at_pointer(layer& popup) {
    layer* host = popup.parent;
    if (!host) return;
    const point p = host->window_to_local(point{mouse().x, mouse().y});
    const int host_width = host->frame.width;
    point at;
    if (host_width < popup.frame.width + p.x - 1)
        at = point{host_width - popup.frame.width, p.y + 5};
    else
        at = point{p.x + 5, p.y};
    popup.move_to(at, false, false);
    popup.visible.set(!popup.visible.value);
    if (popup.visible.value) {
        host->bring_child_to_front(&popup);
        popup.redraw_deep();
        popup.present();
    }
}

namespace {

// Only the picture changes here; whoever changed the value redraws (the picker's own choice, or
// the item that refreshes all its controls at once). Redrawing here would compose and present
// the whole window from inside the composition that creates an item's controls.
void show_shared_picture(layer& picker, layer* picture) {
    if (!picture) return;
    layer::share_pixels(picture, &picker);
}

}  // namespace

// ---- Colour picker ------------------------------------------------------------------------------

coloring_picker::coloring_picker() = default;

coloring_picker::~coloring_picker() {
    teardown();
}

void coloring_picker::release_popup() {
    // Another picker may have been pressed since and own the popup now; its handler and its open
    // popup must be left alone. The owner is cleared here, so a second teardown returns at this
    // test.
    if (!pictures || pictures->popup.owner != this) return;
    coloring_popup& popup = pictures->popup;
    popup.chosen.remove(funct<coloring_picker>(this, &coloring_picker::on_choice));
    popup.owner = nullptr;
    close_popup(popup);
}

void coloring_picker::teardown() {
    if (hooked_) {
        mouse_down.remove(funct<coloring_picker>(this, &coloring_picker::on_press));
        hooked_ = false;
    }
    release_popup();
    layer::teardown();
}

void coloring_picker::create(label_pictures& holder, layer* p, int x) {
    pictures = &holder;
    interactive.value = true;
    keyboard_events.value = true;
    opaque.value = false;
    layer::create(p, x, 3, 0, 0, "", false, false, false, false, false, false, false, true, false);
    alpha_hit_test.value = false;
    // Shows the value `label` already holds, so a label set before `create` appears from the
    // start.
    show_label(label);
    mouse_down.add(funct<coloring_picker>(this, &coloring_picker::on_press));
    hooked_ = true;
}

// A label not read yet looks the same as no label. Any other code outside 0 to 7 keeps the picture
// shown before, though `shown_label` records it.
void coloring_picker::show_label(std::int8_t code) {
    if (!pictures) return;
    shown_label = code;
    if (code == 0 || code == label_not_read)
        show_shared_picture(*this, &pictures->pictures[0]);
    else if (code >= 1 && code <= 7)
        show_shared_picture(*this, &pictures->pictures[static_cast<std::size_t>(code)]);
}

void coloring_picker::on_press() {
    if (!pictures) return;
    popup_opened.fire();
    coloring_popup& popup = pictures->popup;
    // Drops the previous picker's handler, and this picker's own from an earlier press, which
    // would otherwise answer one choice twice. Setting the owner afterwards turns the previous
    // picker's `release_popup` into a no-op.
    popup.chosen.clear();
    popup.chosen.add(funct<coloring_picker>(this, &coloring_picker::on_choice));
    popup.owner = this;
    place_popup_at_pointer(popup);
}

// `label` is stepped and drawn before the events fire, so listeners read the new value from it.
// `show_label` changes the picture without drawing, hence the explicit redraw.
void coloring_picker::on_choice() {
    if (!pictures) return;
    step_label_code(label, pictures->popup.selected_code);
    show_label(label);
    redraw();
    present();
    changed.fire();
    value_changed.fire();
}

// ---- Flag picker --------------------------------------------------------------------------------

flagging_picker::flagging_picker() = default;

flagging_picker::~flagging_picker() {
    teardown();
}

void flagging_picker::release_popup() {
    if (!pictures || pictures->popup.owner != this) return;
    flagging_popup& popup = pictures->popup;
    popup.chosen.remove(funct<flagging_picker>(this, &flagging_picker::on_choice));
    popup.owner = nullptr;
    close_popup(popup);
}

void flagging_picker::teardown() {
    if (hooked_) {
        mouse_down.remove(funct<flagging_picker>(this, &flagging_picker::on_press));
        hooked_ = false;
    }
    release_popup();
    layer::teardown();
}

void flagging_picker::create(flag_pictures& holder, layer* p, int x) {
    pictures = &holder;
    interactive.value = true;
    keyboard_events.value = true;
    opaque.value = false;
    layer::create(p, x, 3, 0, 0, "", false, false, false, false, false, false, false, true, false);
    alpha_hit_test.value = false;
    show_flag(flag);
    mouse_down.add(funct<flagging_picker>(this, &flagging_picker::on_press));
    hooked_ = true;
}

// Translates flag codes to picture positions, which are no flag, pick, reject. An unknown code
// leaves the current picture in place.
void flagging_picker::show_flag(std::int8_t code) {
    if (!pictures) return;
    if (code == flag_reject)
        show_shared_picture(*this, &pictures->pictures[2]);
    else if (code == 0)
        show_shared_picture(*this, &pictures->pictures[0]);
    else if (code == flag_pick)
        show_shared_picture(*this, &pictures->pictures[1]);
}

void flagging_picker::on_press() {
    if (!pictures) return;
    popup_opened.fire();
    flagging_popup& popup = pictures->popup;
    // As in the colour picker, clearing first leaves one listener, however often and on whichever
    // picker the person presses.
    popup.chosen.clear();
    popup.chosen.add(funct<flagging_picker>(this, &flagging_picker::on_choice));
    popup.owner = this;
    place_popup_at_pointer(popup);
}

void flagging_picker::on_choice() {
    if (!pictures) return;
    // Steps as the flag's own rule: 'd' from below reject gives reject, 'e' from above pick
    // gives pick; the shared step rule clamps to exactly that.
    step_flag_code(flag, pictures->popup.selected_code);
    show_flag(flag);
    redraw();
    present();
    changed.fire();
    value_changed.fire();
}

// ---- Label filter row ---------------------------------------------------------------------------

color_label::color_label() {
    // Single choice is the default. `create` reads this when it adds the boxes to the group, so a
    // caller wanting several labels at once must switch it off before then.
    exclusive.value = true;
}

color_label::~color_label() {
    teardown();
}

void color_label::teardown() {
    for (checkbox& b : boxes) {
        // Each box leaves the group before it is torn down, so the group doesn't keep a torn-down
        // box.
        group.remove(&b);
        b.teardown();
    }
    layer::teardown();
}

void color_label::create(layer* p, int x, int y, int width, int height, const std::string& n, bool draw_now,
                         const std::string& skin_prefix) {
    opaque.value = true;
    background_color = colour{};
    layer::create(p, x, y, width, height, n, false, false, false, false, false, false, false, true, false);
    anchor_layout.value = true;
    for (int i = 0; i < 8; ++i) {
        checkbox& b = boxes[static_cast<std::size_t>(i)];
        // Boxes are 16 wide at a step of 16, so they touch: code 0 starts at 16, code 1 at 32 and
        // code 7 at 128.
        b.create(this, 16 + 16 * i, 0, 16, 16, "", false, skin_prefix + swatch_folders[i], false);
        b.alpha_hit_test.value = false;
        if (exclusive.value) group.add(&b);
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

}  // namespace kiv
