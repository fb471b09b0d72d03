/*
 * Lets the user type into a drawn text box by laying a native control over it and taking the
 * result back. A press or a gained focus leads to editbox::begin_edit, which places the overlay
 * from the caption and opens it; the overlay then listens to the shared keyboard and mouse state.
 * Its finish reads the typed text and fires finished, on which on_overlay_finished moves the text
 * into the caption, sets changed and fires edit_ended. The search box hangs its own events on
 * edit_ended. Boxes share current_edit and the overlay's static colours, so begin_edit ends
 * another box's edit first.
 */
#include "ui/edit_box.h"

#include "ui/input.h"
#include "ui/interface_text.h"
#include "ui/system_text.h"
#include "ui/viewport.h"
#include "ui/window_procedure.h"

namespace kiv {

namespace {

constexpr int cursor_arrow = 0;
constexpr int cursor_ibeam = 1;

bool editing_now() { return editbox::current_edit != nullptr; }

// The native control paints an opaque field: a translucent colour would let the drawn box show
// through it, so the alpha is dropped.
void copy_opaque(std::uint8_t (&out)[4], colour c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = 255;
}

}  // namespace

// ---- Native control ----------------------------------------------------------------------------

pint popover_editbox::edit_size_type;
// editbox::begin_edit overwrites both colours before it opens its overlay, so these defaults count
// only for a control opened without an edit box.
colour popover_editbox::edit_background{60, 60, 60, 255};
colour popover_editbox::edit_text_colour{255, 255, 255, 255};

popover_editbox::popover_editbox() = default;

// The qualified call runs this class's close without virtual dispatch. It takes this object off
// the keyboard and mouse events, which would otherwise keep handlers to a dead object, and leaves
// the control in retired_, destroyed on the next line.
popover_editbox::~popover_editbox() {
    popover_editbox::close();
    retired_.reset();
}

// Only stores the rectangle; an open control does not move until begin_edit runs again. A
// single-line box of height 17 at wy 100 gives y 101 and height 15, one of height 20 gives y 103
// and height 18; a multi-line box is moved down by 3 at any height.
void popover_editbox::setup(layer* owner_layer, int wx, int wy, int w, int h, const std::string& initial_text) {
    owner = owner_layer;
    text = initial_text;
    x = wx - 2;
    y = (multi_line || h > 17) ? wy + 3 : wy + 1;
    width = w;
    height = h - 2;
}

// The owner's own viewport wins; otherwise the search starts at the parent, and at the owner
// itself only when it has no parent. Null without an owner, in which case begin_edit opens
// nothing.
viewport* popover_editbox::owner_viewport() const {
    if (!owner) return nullptr;
    if (owner->owning_viewport) return owner->owning_viewport;
    return owner->parent ? owner->parent->find_viewport() : owner->find_viewport();
}

// A control still open from an earlier call is dropped here without taking its text or firing
// finished; call finish first to keep what was typed. Without a viewport or a control from the
// backend it returns before opened fires and before any listener is added.
void popover_editbox::begin_edit() {
    retired_.reset();
    if (control_) {
        listen(false);
        control_->on_key = nullptr;
        control_.reset();
    }
    viewport* v = owner_viewport();
    if (!v) return;
    native_edit_style style;
    style.multi_line = multi_line;
    style.size_type = edit_size_type.value;
    copy_opaque(style.background, edit_background);
    copy_opaque(style.text_colour, edit_text_colour);
    const rect r{x, y, width, height};
    control_ = current_backend().create_edit(*v, r, text, style);
    if (!control_) return;
    control_->on_key = [this](int key_code) { return on_control_key(key_code); };
    const int size_type = edit_size_type.value;
    // Only size types 1 to 5 are passed on; with any other value the control keeps the font it was
    // created with.
    if (size_type >= 1 && size_type <= 5) control_->set_font_size_type(size_type);
    control_->select_all();
    control_->show(true);
    control_->focus();
    // The viewport is remembered in avoided_ so that finish can lift the rectangle from the same
    // one, even if the owner has moved elsewhere by then.
    v->tooltip_avoid_rect = r;
    avoided_ = v;
    opened.fire();
    listen(true);
}

// The flag makes repeated calls harmless: begin_edit and finish may both switch off what is
// already off, and no handler is registered twice.
void popover_editbox::listen(bool on) {
    if (on == listening_) return;
    listening_ = on;
    keyboard_state& k = keyboard();
    mouse_state& m = mouse();
    if (on) {
        k.key_down.add(funct<popover_editbox>(this, &popover_editbox::on_key_down));
        m.move_event.add(funct<popover_editbox>(this, &popover_editbox::on_mouse_move));
        m.press_event.add(funct<popover_editbox>(this, &popover_editbox::on_mouse_down));
    } else {
        k.key_down.remove(funct<popover_editbox>(this, &popover_editbox::on_key_down));
        m.move_event.remove(funct<popover_editbox>(this, &popover_editbox::on_mouse_move));
        m.press_event.remove(funct<popover_editbox>(this, &popover_editbox::on_mouse_down));
    }
}

// The right and bottom edges are outside: with x 10 and width 5, the columns 10 to 14 are inside
// and 15 is not.
bool popover_editbox::inside(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
}

// Keys the control itself receives. Escape ends the edit and is swallowed, so nothing behind
// the control sees it; Ctrl+C is the control's copy.
bool popover_editbox::on_control_key(int key_code) {
    if (key_code == vk_return || key_code == vk_escape) {
        finish();
        return true;
    }
    if (key_code != 3) set_cursor(cursor_ibeam);
    return false;
}

// Keys the message loop hands to the keyboard state while the control is open (Enter and Tab).
void popover_editbox::on_key_down() {
    keyboard_state& k = keyboard();
    const int code = k.key_code;
    if (code == vk_return || code == vk_escape) {
        finish();
        // Handled here: a default or cancel button listening after us must not answer it too.
        k.key_code = 0;
    } else if (code != 3) {
        set_cursor(cursor_ibeam);
    }
}

void popover_editbox::on_mouse_move() {
    set_cursor(inside(mouse().x, mouse().y) ? cursor_ibeam : cursor_arrow);
}

void popover_editbox::on_mouse_down() {
    // Only a left press outside ends the edit; other buttons leave it open wherever they are
    // pressed.
    if (mouse().left && !inside(mouse().x, mouse().y))
        finish();
    else
        set_cursor(cursor_ibeam);
}

// Does nothing further once control_ is empty. The edit box relies on this: its finished handler
// drops the focus, which leads through end_edit back into this method.
void popover_editbox::finish() {
    // This can run from inside key_down or press_event while that event is firing, so the event
    // has to tolerate a handler being removed during its own call.
    listen(false);
    if (!control_) return;
    text = control_->text();
    control_->show(false);
    control_->on_key = nullptr;
    // The control may be finishing from inside its own key handler: it is destroyed at the next
    // operation, hidden until then.
    retired_ = std::move(control_);
    // The viewport may have been destroyed while the control was open, so the stored pointer is
    // only compared with the live viewports and never followed itself.
    if (avoided_) {
        for (viewport* v : viewport::all())
            if (v == avoided_) v->tooltip_avoid_rect = rect{};
        avoided_ = nullptr;
    }
    set_cursor(cursor_arrow);
    // Fired last, when text is filled in and is_open is already false, so a listener sees a
    // finished edit.
    finished.fire();
}

// The events are emptied before finish, so the text still lands in the member text but no listener
// takes it over. Whoever wants finished again has to add its handler anew, as editbox::begin_edit
// does for each edit.
void popover_editbox::close() {
    opened.clear();
    finished.clear();
    finish();
}

// ---- Edit box ----------------------------------------------------------------------------------

editbox* editbox::current_edit = nullptr;

editbox::editbox() {
    native_edit.value = true;
    state_skin_kind.value = 9;
    // The alpha of 121 serves the drawn box only; copy_opaque turns it into 255 for the native
    // control.
    background_color = colour{60, 60, 60, 121};
}

editbox::~editbox() { editbox::teardown(); }

void editbox::hook(bool on) {
    if (on == hooked_) return;
    hooked_ = on;
    if (on) {
        mouse_down.add(funct<editbox>(this, &editbox::on_mouse_down));
        mouse_enter.add(funct<editbox>(this, &editbox::on_mouse_enter));
        mouse_leave.add(funct<editbox>(this, &editbox::on_mouse_leave));
        focused.after_change.add(funct<editbox>(this, &editbox::on_focus_rule));
        show_edit_state.after_change.add(funct<editbox>(this, &editbox::on_focus_rule));
    } else {
        mouse_down.remove(funct<editbox>(this, &editbox::on_mouse_down));
        mouse_enter.remove(funct<editbox>(this, &editbox::on_mouse_enter));
        mouse_leave.remove(funct<editbox>(this, &editbox::on_mouse_leave));
        focused.after_change.remove(funct<editbox>(this, &editbox::on_focus_rule));
        show_edit_state.after_change.remove(funct<editbox>(this, &editbox::on_focus_rule));
    }
}

void editbox::create(layer* p, int x, int y, int w, int h, const std::string& initial_text, bool draw_now,
                     const std::string& skin_folder, int skin_kind) {
    set_edit_probe(&editing_now);
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(p, x, y, w, h, initial_text, false, false, false, false, false, false, false, true, false);
    alpha_hit_test.value = false;
    // With an empty folder the three picture layers are never created and skin_kind is ignored.
    // They then have no parent, which is what show_state tests before it touches them.
    if (!skin_folder.empty()) {
        state_skin_kind.value = skin_kind;
        // For skin kind 1 and the folder "a/b", the name "editing" loads "a/b/editing.png"; the
        // other kinds get the folder "a/b/editing". The pictures are made non-interactive so that
        // the box, not a picture covering it, handles the mouse and keys.
        auto picture = [&](layer& l, const char* which) {
            const std::string folder = skin_folder + "/" + which;
            if (skin_kind == 1)
                l.set_image_skin(folder + ".png", false, false);
            else if (skin_kind == 3)
                l.set_three_slice_skin(folder, true, true, false);
            else
                l.set_nine_slice_skin(folder, false, false, false);
            l.refresh();
            l.interactive.value = false;
            l.keyboard_events.value = false;
        };
        unfocus_image.create_simple(this, 0, 0, w, h, "unfocus", false);
        picture(unfocus_image, "unfocus");
        focus_fill.background_color = colour{170, 170, 170, 120};
        focus_fill.create_simple(this, 0, 0, w, h, "focus", false);
        focus_fill.visible.value = show_edit_state.value;
        fill_rect(focus_fill.bounds, &focus_fill);
        focus_fill.interactive.value = false;
        focus_fill.keyboard_events.value = false;
        editing_image.create_simple(this, 0, 0, w, h, "focus", false);
        editing_image.visible.value = show_edit_state.value;
        picture(editing_image, "editing");
    }
    caption.second_text = placeholder;
    // As wide as the box shows it: a text that runs past the box's right edge is cut there, so
    // the caption's own measure must decide whether it ends with "...".
    caption.create_auto_size(this, bounds.x + 2, bounds.y - 1, bounds.width - 2, bounds.height, initial_text, false);
    caption.set_autoresize(stretch_width.value, stretch_height.value, anchor_left.value, anchor_top.value,
                           anchor_right.value, anchor_bottom.value);
    caption.refresh();
    // Puts the box into its idle state. On a first create this comes before hook, so the focus
    // change does not come back through on_focus_rule.
    end_edit();
    hook(true);
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void editbox::teardown() {
    // Must come before the rest: close drops the typed text silently, so on_overlay_finished does
    // not run on a box that is being taken apart.
    if (native_edit.value) overlay.close();
    if (overlay_hooked_) {
        overlay.finished.remove(funct<editbox>(this, &editbox::on_overlay_finished));
        overlay_hooked_ = false;
    }
    // Both statics would otherwise go on pointing at a box that may be about to be destroyed.
    if (current_edit == this) {
        current_edit = nullptr;
        current_edit_layer = nullptr;
    }
    hook(false);
    caption.teardown();
    editing_image.teardown();
    focus_fill.teardown();
    unfocus_image.teardown();
    layer::teardown();
}

void editbox::on_mouse_down() {
    pressed.fire();
    begin_edit();
}

void editbox::on_mouse_enter() { set_cursor(cursor_ibeam); }
void editbox::on_mouse_leave() { set_cursor(cursor_arrow); }

// The two pictures show only while editing and only if show_edit_state allows it; the unfocus
// picture is left as it is.
void editbox::show_state() {
    const bool shown = show_edit_state.value && editing.value;
    if (focus_fill.parent) focus_fill.visible.value = shown;
    if (editing_image.parent) editing_image.visible.value = shown;
}

// Runs after a change of either focused or show_edit_state. The test of editing keeps a change of
// show_edit_state during an edit from starting a second one.
void editbox::on_focus_rule() {
    if (native_edit.value) {
        if (!focused.value)
            end_edit();
        else if (!editing.value)
            begin_edit();
    }
    show_state();
    if (parent) {
        redraw();
        present();
    }
}

void editbox::begin_edit() {
    if (current_edit && current_edit != this) {
        editbox* other = current_edit;
        other->end_edit();
        current_edit = nullptr;
    }
    // Setting the focus runs on_focus_rule, which calls begin_edit again; that inner call does the
    // whole opening. The outer call then finds editing set and leaves at the next line, so the
    // control is opened once.
    if (!focused.value) focused.set(true);
    // A disabled box has taken the focus by this point but opens no control.
    if (editing.value || disabled.value) return;
    changed.value = false;
    if (!native_edit.value) return;
    const rect at = caption.window_rect();
    // Clears the finished listeners of the previous edit as well, so the handler added below is
    // registered once however many edits came before.
    overlay.close();
    overlay.multi_line = multi_line;
    popover_editbox::edit_background = background_color;
    popover_editbox::edit_text_colour = caption.text_colour;
    popover_editbox::edit_size_type.set(caption.size_type.value);
    overlay.setup(this, at.x, at.y, frame.width, frame.height, caption.name.value);
    overlay.begin_edit();
    edit_began.fire();
    overlay.finished.add(funct<editbox>(this, &editbox::on_overlay_finished));
    overlay_hooked_ = true;
    current_edit = this;
    current_edit_layer = this;
    editing.set(true);
    show_state();
}

// Dropping the focus here runs on_focus_rule and through it end_edit, which finds the control
// already retired and clears current_edit. That is how an edit ended by Enter or by a press
// outside releases the statics.
void editbox::on_overlay_finished() {
    editing.set(false);
    if (focused.value) focused.set(false);
    caption.second_text = placeholder;
    // Compares the end result with the caption, not the keystrokes: typing a letter and deleting
    // it again leaves changed false.
    if (overlay.text != caption.name.value) {
        caption.name.set(overlay.text);
        changed.value = true;
    } else {
        changed.value = false;
    }
    show_state();
    refresh();
    // The native control may have left pixels around the box: the parent repaints a margin.
    if (parent) {
        // A box at 100, 50 of 200 x 20 repaints 90, 40 of 220 x 40.
        rect r = window_rect();
        r = rect{r.x - 10, r.y - 10, r.width + 20, r.height + 20};
        parent->redraw_rect(r);
        parent->present_rect(r);
    }
    // Fired whether or not the text changed, and last, so listeners can read the new text and
    // changed.
    edit_ended.fire();
}

void editbox::end_edit() {
    if (current_edit == this) {
        current_edit = nullptr;
        current_edit_layer = nullptr;
    }
    // If a control is open, finish calls on_overlay_finished before it returns, so the typed text
    // is in the caption from here on.
    if (native_edit.value) overlay.finish();
    if (focused.value) focused.set(false);
    caption.second_text = placeholder;
    editing.value = false;
    show_state();
    if (parent) {
        redraw();
        present();
    }
}

void editbox::end_current_edit() {
    if (editbox* e = current_edit) e->end_edit();
    current_edit = nullptr;
    current_edit_layer = nullptr;
}

// ---- Search box --------------------------------------------------------------------------------

searchbox::searchbox() { editbox.placeholder = "str_search"; }

searchbox::~searchbox() { searchbox::teardown(); }

void searchbox::create(layer* p, int x, int y, int w, int h, const std::string& name_text, bool draw_now,
                       const std::string& skin_root) {
    opaque.value = true;
    background_color = colour{0, 0, 0, 0};
    alpha_hit_test.value = false;
    interactive.value = true;
    keyboard_events.value = true;
    layer::create(p, x, y, w, h, name_text, false, false, false, false, false, false, false, true, false);
    anchor_layout.value = true;
    set_autoresize(true, false, true, true, false, false);
    if (!skin_root.empty()) {
        set_three_slice_skin(skin_root + "/searchbox/editbox/unfocus", true, true, false);
        redraw();

        menu_button.interactive.value = true;
        menu_button.alpha_hit_test.value = false;
        menu_button.state_skin_kind.value = 1;
        menu_button.create(this, 0, 0, 19, 23, "", false, skin_root + "/searchbox/menu_button", 1);
        menu_button.redraw();

        // Only the untouched default key is replaced; a placeholder set by the caller before
        // create stays.
        if (editbox.placeholder == "str_search") editbox.placeholder = interface_text("str_search");
        // With the menu button at x 0 and 19 wide, the edit box starts at 26; in a search box 200
        // wide it gets 200 - 19 - 0 - 26 = 155 pixels.
        const int ex = menu_button.frame.x + menu_button.frame.width + 7;
        editbox.create(this, ex, 3, w - menu_button.frame.width - menu_button.frame.x - 26, h - 6, "", false, "", 9);
        editbox.set_autoresize(false, false, false, true, true, false);
        editbox.caption.background_color = colour{0, 0, 0, 0};
        editbox.caption.text_colour = colour{255, 255, 255, 255};
        // Alpha 0 lets the search box's skin show through the idle edit box, while the native
        // control still gets an opaque 60, 60, 60.
        editbox.background_color = colour{60, 60, 60, 0};
        editbox.redraw();

        cancel_button.interactive.value = true;
        cancel_button.alpha_hit_test.value = false;
        cancel_button.state_skin_kind.value = 1;
        cancel_button.create(this, w - 23, (h - 18) / 2, 19, 18, "", false, skin_root + "/searchbox/cancel_button", 1);
        cancel_button.visible.set(false);
        if (!hooked_) {
            menu_button.clicked.add(funct<searchbox>(this, &searchbox::on_menu_clicked));
            editbox.edit_ended.add(funct<searchbox>(this, &searchbox::on_edit_ended));
            cancel_button.clicked.add(funct<searchbox>(this, &searchbox::on_cancel));
            hooked_ = true;
        }
    }
    redraw();
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The handlers come off before the children are torn down, so no child can call into a
// half-dismantled search box.
void searchbox::teardown() {
    if (hooked_) {
        menu_button.clicked.remove(funct<searchbox>(this, &searchbox::on_menu_clicked));
        editbox.edit_ended.remove(funct<searchbox>(this, &searchbox::on_edit_ended));
        cancel_button.clicked.remove(funct<searchbox>(this, &searchbox::on_cancel));
        hooked_ = false;
    }
    cancel_button.teardown();
    editbox.teardown();
    menu_button.teardown();
    layer::teardown();
}

void searchbox::on_menu_clicked() { menu_pressed.fire(); }

// The cancel button is brought up to date first, so text_changed fires before search. Both fire
// even when the edit left the text as it was.
void searchbox::on_edit_ended() {
    update_cancel();
    search.fire();
}

void searchbox::update_cancel() {
    const bool shown = !editbox.text().empty();
    if (cancel_button.visible.value != shown) {
        cancel_button.visible.set(shown);
        cancel_button.redraw();
        cancel_button.present();
        // Once the button is hidden, the search box itself must be drawn again to cover the place
        // where it stood.
        if (!shown) {
            redraw();
            present();
        }
    }
    text_changed.fire();
}

void searchbox::on_cancel() {
    editbox.set_text("");
    // Before :: the compiler looks up types and not data members, so this names the class although
    // the member editbox has the same name. It ends whichever box is being edited, not just this
    // one.
    editbox::end_current_edit();
    editbox.redraw();
    editbox.present();
    cancel_button.visible.set(false);
    redraw();
    present();
    cleared.fire();
}

// ---- Snapshot ----------------------------------------------------------------------------------

void editbox_snapshot::capture() {
    for (entry& e : entries)
        if (e.box) e.text = e.box->text();
}

// Writes the stored texts back without ending an open edit or firing edit_ended. The entries do
// not own their boxes, so each box must outlive the snapshot or its pointer must be null; a box
// without a parent gets its text but is not drawn.
void editbox_snapshot::restore() {
    for (entry& e : entries) {
        if (!e.box) continue;
        e.box->set_text(e.text);
        if (e.box->parent) {
            e.box->redraw();
            e.box->present();
        }
    }
}

}  // namespace kiv
