/*
 * Builds and runs modal message boxes. A show function fills in a box, attaches it to the
 * viewport's root layer and makes it visible; the change hooks on visibility then lay it out and
 * run a nested modal loop, so the call blocks until the box is answered. A button press hides the
 * box, which ends that loop, and leaves the result for the show function to return. Boxes can
 * nest, so the open ones are kept on a stack and each gives the loop flag back to the one outside
 * it.
 */
#include "ui/message_box.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "ui/edit_box.h"
#include "ui/font.h"
#include "ui/input.h"
#include "ui/interface_text.h"
#include "ui/system_text.h"
#include "ui/viewport.h"
#include "ui/window_procedure.h"

namespace kiv {

namespace {

// Width and height are minimums; build() enlarges the box for long captions, an option or a long
// text.
constexpr int box_width = 521;
constexpr int box_height = 260;
constexpr int button_width = 80;
constexpr int button_height = 32;
// Side margins of the box, the gap between two buttons, and the room a button's caption leaves
// to the rounded ends of its skin.
constexpr int box_margin = 36;
constexpr int button_gap = 10;
constexpr int caption_room = 24;
// Room the rows around the text take: the title above it and the buttons below.
constexpr int text_top = 57;
// The button row starts 65 above the bottom edge, so 85 leaves a gap of 20 between the text and
// the buttons.
constexpr int below_text = 85;
constexpr int text_right_margin = 46;
constexpr int button_caption_size = 2;
constexpr int text_size = 4;

// A button as wide as its caption on one line, and never narrower than the usual button.
int button_width_for(const std::string& caption) {
    // A caption 40 wide needs 64 and gets the usual 80; one 100 wide gets 124.
    return std::max(button_width, measure_text(caption, button_caption_size).x + caption_room);
}

// Boxes now inside their modal loop, innermost last. The pointers do not own the boxes;
// on_visibility adds and removes them around the loop.
std::vector<message_view*>& shown_boxes() {
    static std::vector<message_view*> boxes;
    return boxes;
}

}  // namespace

message_view* shown_message_view() { return shown_boxes().empty() ? nullptr : shown_boxes().back(); }

message_view::message_view() = default;

// Hooks that hold this object's address must be gone before its memory is, so the destructor runs
// the full teardown.
message_view::~message_view() { message_view::teardown(); }

// Must run before the box is shown, because the hook added here is what builds it. Captions still
// holding a text key are replaced by the interface text; in a three-way box the second caption is
// the caller's own and the third is set to the cancel text. The flag keeps a repeated call from
// adding the hooks twice.
void message_view::attach(layer* p, const std::string& folder) {
    if (button1_caption == "str_ok") button1_caption = interface_text("str_ok");
    if (!three_way && button2_caption == "str_cancel") button2_caption = interface_text("str_cancel");
    if (three_way) button3_caption = interface_text("str_cancel");
    parent_layer = p;
    skin_folder = folder;
    if (!attached_) {
        visible.before_change.add(funct<message_view>(this, &message_view::on_before_visibility));
        visible.after_change.add(funct<layer>(this, &layer::on_nothing));
        attached_ = true;
    }
}

void message_view::on_before_visibility() {
    // The value is still the old one here, so this catches the change from hidden to shown.
    // build() clears build_on_show, so later showings reuse the layers.
    if (build_on_show && !visible.value) build(parent_layer, skin_folder);
}

void message_view::build(layer* p, const std::string& folder) {
    build_on_show = false;
    opaque.value = true;
    background_color = colour{30, 30, 30, 255};
    const int icon_x = 41, icon_y = 57, icon_size = 120;
    // With an icon the text starts at 41 + 120 + 9 = 170, otherwise at the margin.
    const int text_x = icon_file.empty() ? box_margin : icon_x + icon_size + 9;
    const int extra = (show_progress ? 30 : 0) + (icon_caption.empty() ? 0 : 30);

    // The buttons keep their captions on one line: the box widens for them (and for the option
    // beside them), and its text box wraps at what is left of that width.
    const int w1 = button_width_for(button1_caption);
    const int w2 = show_button2 ? button_width_for(button2_caption) : 0;
    const int w3 = show_button3 ? button_width_for(button3_caption) : 0;
    // Sums the widths with the gaps: three usual buttons make 80 + 90 + 90 = 260, which with both
    // margins is 332 and still fits the minimum width of 521.
    int row = w1 + (show_button2 ? button_gap + w2 : 0) + (show_button3 ? button_gap + w3 : 0);
    if (show_button3 && !buttons_together) row += 2 * button_gap;
    const int option_width = option_text.empty() ? 0 : measure_text(option_text, current_font().size_type.value).x + 24;
    if (option_width) row += option_width + 2 * button_gap;
    int W = std::max(box_width, 2 * box_margin + row);
    // Limited to the parent's width, but never below the minimum even when the parent is narrower.
    if (p && p->frame.width > 0) W = std::min(W, std::max(box_width, p->frame.width));
    // As tall as its whole text, wrapped as the text box draws it; a text too long for the
    // window's height widens the box first.
    auto height_for = [&](int width) {
        // The wrap width must match the one given to text_box.create below, or the measured height
        // would not fit the drawn text.
        const point size = textbox::wrapped_size(text, width - text_x - text_right_margin, text_size);
        return std::max(box_height + extra, text_top + size.y + below_text);
    };
    int H = height_for(W);
    const int widest = p ? p->frame.width - 2 * box_margin : 0;
    // Each step widens by half up to the parent's width less both margins. With a parent 1000 wide
    // the limit is 928, and the width goes 521, 781, 928. The loop also ends at the limit when the
    // text is still too tall.
    while (p && H > p->frame.height && W < widest) {
        W = std::min(widest, W + W / 2);
        H = height_for(W);
    }
    layer::create(p, 0, 0, W, H, "message_view", false, false, false, false, false, false, false, true, false);
    // Hung from the top edge with its top 10 pixels cut off; centred across the window, since
    // the centring of the first showing ran before the box had its width.
    frame.y = -10;
    if (p) frame.x = (p->frame.width - W) / 2;
    if (!folder.empty()) ring.create_ring(this, folder);
    if (!folder.empty()) set_nine_slice_skin(folder + "/window/rubber_round", false, false, false);

    title_box.create(this, box_margin, 22, W - 2 * box_margin, 20, title, false, 5, 0, 1);
    modal.value = true;
    visible.value = false;
    anchor_layout.value = false;

    if (!icon_file.empty()) {
        icon.create_simple(this, icon_x, icon_y, icon_size, icon_size, "icon", false);
        if (!folder.empty()) icon.load_image(folder + icon_file, false);
    }
    text_box.create(this, text_x, text_top, W - text_x - text_right_margin, H - text_top - below_text, text, false,
                    text_size, 0, 0);
    // The progress bar and the icon caption use the same place under the icon, so progress wins
    // when both are set.
    if (show_progress) {
        progress.create(this, box_margin, icon_y + icon_size + 9, 200, 20, "progress", false, folder);
    } else if (!icon_file.empty()) {
        icon_caption_box.create(this, box_margin, icon_y + icon_size + 4, 130, 20, icon_caption, false, 1, 2, 0);
    }

    // From the right edge: the last button rightmost, then the second; the first beside them,
    // or alone at the left when a third button stands apart; a single button centred.
    const int y = H - 65;
    // With W = 521 and three usual buttons together, the third is at 521 - 36 - 80 = 405, the
    // second at 315 and the first at 225. A single button stands at (521 - 80) / 2 = 220.
    rect r1{(W - w1) / 2, y, w1, button_height}, r2{0, y, w2, button_height}, r3{0, y, w3, button_height};
    if (show_button3) {
        r3.x = W - box_margin - w3;
        r2.x = r3.x - button_gap - w2;
        r1.x = buttons_together ? (show_button2 ? r2.x : r3.x) - button_gap - w1 : box_margin;
    } else if (show_button2) {
        r2.x = W - box_margin - w2;
        r1.x = r2.x - button_gap - w1;
    }
    const std::string skin = folder.empty() ? std::string() : folder + "/button/rubber_button";
    // Hidden buttons are never passed here, so they get no layer, no click handler and no place in
    // the ring.
    auto make = [&](button& b, const rect& r, const std::string& caption, void (message_view::*handler)()) {
        b.alpha_hit_test.value = false;
        b.create(this, r.x, r.y, r.width, r.height, caption, false, skin, 3);
        b.alpha_hit_test.value = false;
        b.clicked.add(funct<message_view>(this, handler));
        ring.add(&b);
    };
    // Role 255 marks the cancelling button, which press() closes on and reports as 0. It is given
    // to the second button in a plain box and to the third in a three-way one.
    button1.key_role = 0;
    make(button1, r1, button1_caption, &message_view::on_button1);
    if (show_button2) {
        if (!three_way) button2.key_role = 255;
        make(button2, r2, button2_caption, &message_view::on_button2);
    }
    if (show_button3) {
        if (three_way) button3.key_role = 255;
        make(button3, r3, button3_caption, &message_view::on_button3);
    }
    if (!option_text.empty()) {
        // The same measure plus 24 was reserved in the row width above, which keeps the option
        // clear of the buttons.
        const point size = measure_text(option_text, current_font().size_type.value);
        option.alpha_hit_test.value = false;
        option.create(this, box_margin, H - 65, size.x + 24, 16, option_text, false,
                      folder.empty() ? std::string() : folder + "/checkbox/classic_checkbox", false);
        option.alpha_hit_test.value = false;
        option.checked.value = false;
        option.disabled.value = false;
    }
    built_ = true;
    // Added while the first showing is still under way, so that the same change goes on to
    // on_visibility and starts the modal loop.
    visible.after_change.add(funct<message_view>(this, &message_view::on_visibility));
    refresh();
}

// Can be called again, as the destructor does: the flags keep each group of handlers from being
// removed twice. Handlers go first, then the ring that holds pointers to the buttons, then the
// child layers, and the box's own layer last.
void message_view::teardown() {
    if (attached_) {
        visible.before_change.remove(funct<message_view>(this, &message_view::on_before_visibility));
        visible.after_change.remove(funct<layer>(this, &layer::on_nothing));
        attached_ = false;
    }
    hook_escape(false);
    if (built_) {
        visible.after_change.remove(funct<message_view>(this, &message_view::on_visibility));
        button1.clicked.remove(funct<message_view>(this, &message_view::on_button1));
        button2.clicked.remove(funct<message_view>(this, &message_view::on_button2));
        button3.clicked.remove(funct<message_view>(this, &message_view::on_button3));
        built_ = false;
    }
    ring.deactivate();
    ring.clear();
    ring.ring.teardown();
    option.teardown();
    button3.teardown();
    button2.teardown();
    button1.teardown();
    progress.teardown();
    icon_caption_box.teardown();
    text_box.teardown();
    title_box.teardown();
    icon.teardown();
    layer::teardown();
}

void message_view::hook_escape(bool on) {
    // Hiding and teardown both switch the hook off, so a call that changes nothing must return
    // without touching the handler list.
    if (on == escape_hooked_) return;
    escape_hooked_ = on;
    if (on)
        keyboard().key_down.add(funct<message_view>(this, &message_view::on_key_down));
    else
        keyboard().key_down.remove(funct<message_view>(this, &message_view::on_key_down));
}

void message_view::on_key_down() {
    // A box with a single button has nothing to cancel: Escape answers it as that button does
    // (its release then clicks it).
    if (keyboard().key_code != vk_escape || !visible.value || show_button2 || show_button3) return;
    viewport* v = find_viewport();
    // Only the current modal layer answers, and not while a popover is open; otherwise one Escape
    // could also close a box lying underneath.
    if (!v || v->open_popover || v->current_modal != this) return;
    button1.press();
}

// On showing, this does not return until the modal loop ends, so whoever made the box visible
// waits here. On hiding, it runs inside that loop, usually from a button press.
void message_view::on_visibility() {
    if (visible.value) {
        hook_escape(!show_button2 && !show_button3);
        ring.activate();
        auto_present.value = true;
        auto_redraw.value = true;
        redraw();
        present();
        // Without a viewport, or when not modal, the box is just shown and the caller goes on at
        // once.
        if (modal.value && find_viewport()) {
            // A box shown from inside another box's loop must give that loop back when it closes.
            const bool outer = modal_loop_running;
            shown_boxes().push_back(this);
            run_modal_loop();
            // Found by address instead of popped, so the right entry goes even if it is not the
            // last.
            shown_boxes().erase(std::find(shown_boxes().begin(), shown_boxes().end(), this));
            modal_loop_running = outer;
        }
    } else {
        hook_escape(false);
        ring.deactivate();
        if (parent) {
            // The parent repaints the area the box covered.
            const rect r = window_rect();
            parent->redraw_rect(r);
            parent->present_rect(r);
        }
        // Ends the loop of the box being hidden. For a box B opened from box A, this clears the
        // flag, B's loop returns, and the value saved before it (true) is put back so that A keeps
        // running.
        modal_loop_running = false;
    }
}

// The first button closes only if its flag says so; the other two also close when they carry the
// cancel role.
void message_view::press(int n, button& b) {
    const bool closes = n == 1   ? close_on_button1
                        : n == 2 ? (close_on_button2 || b.key_role == 255)
                                 : (close_on_button3 || b.key_role == 255);
    if (closes) {
        ring.deactivate();
        editbox::end_current_edit();
        // Hiding only clears the loop flag. The loop returns after this handler does, so the
        // result set below is in place before the show function reads it.
        visible.set(false);
        redraw();
        present();
    }
    // Stored before the delegate fires, so handlers can already read it. A cancelling button gives
    // 0, any other its number.
    result = b.key_role == 255 ? 0 : n;
    (n == 1 ? button1_pressed : n == 2 ? button2_pressed : button3_pressed).fire();
}

void message_view::on_button1() { press(1, button1); }
void message_view::on_button2() { press(2, button2); }
void message_view::on_button3() { press(3, button3); }

// ---- Show functions ----------------------------------------------------------------------------

namespace {

// Owns the box and destroys it on return. Without a viewport or root layer it returns 0, the same
// as a cancel, and leaves option_flag untouched.
int show(std::unique_ptr<message_view> box, viewport* v, bool* option_flag) {
    if (!v || !v->root_layer()) return 0;
    box->modal.value = true;
    box->attach(v->root_layer(), toolkit_skin_folder());
    box->show_centered(false);
    // Closed by a button, or the loop ended another way (quit): either way the box leaves the
    // modal stack before it goes.
    if (box->visible.value) box->visible.set(false);
    // Read while the box still exists, and whichever button closed it, so a cancelled box reports
    // the option too.
    if (option_flag) *option_flag = box->option.checked.value;
    return box->result;
}

std::unique_ptr<message_view> make_box(const std::string& title, const std::string& icon_file,
                                       const std::string& text) {
    auto box = std::make_unique<message_view>();
    box->title = title;
    box->icon_file = icon_file;
    box->text = text;
    return box;
}

// Makes every button close the box. With the third button the results are 1, 2 and 0 for cancel;
// without it the cancel role is not assigned, so the second button is not turned into a cancel.
void set_choice(message_view& box, const std::string& first, const std::string& second, bool third) {
    box.button1_caption = first;
    box.button2_caption = second;
    box.show_button2 = true;
    box.show_button3 = third;
    box.buttons_together = true;
    box.three_way = true;
    box.close_on_button1 = box.close_on_button2 = box.close_on_button3 = true;
}

}  // namespace

int show_message(const std::string& title, const std::string& icon_file, const std::string& text, viewport* v) {
    return show(make_box(title, icon_file, text), v, nullptr);
}

// Returns 1 for yes and 0 for no, because the second button of a plain box has the cancel role.
// With two buttons Escape is not hooked by the box.
int show_yes_no(const std::string& title, const std::string& icon_file, const std::string& text, viewport* v) {
    auto box = make_box(title, icon_file, text);
    box->show_button2 = true;
    box->button1_caption = interface_text("str_yes");
    box->button2_caption = interface_text("str_no");
    return show(std::move(box), v, nullptr);
}

// The second button's caption is the first parameter and the first button's the last, so they are
// swapped back for set_choice.
int show_choice(const std::string& second_caption, const std::string& icon_file, const std::string& text,
                viewport* v, const std::string& title, const std::string& first_caption) {
    auto box = make_box(title, icon_file, text);
    set_choice(*box, first_caption, second_caption, true);
    return show(std::move(box), v, nullptr);
}

int show_two_choices(const std::string& second_caption, const std::string& icon_file, const std::string& text,
                     viewport* v, const std::string& title, const std::string& first_caption) {
    auto box = make_box(title, icon_file, text);
    set_choice(*box, first_caption, second_caption, false);
    return show(std::move(box), v, nullptr);
}

// option_flag may be null, in which case the state of the option is dropped.
int show_choice_with_option(const std::string& second_caption, const std::string& option_text,
                            const std::string& text, viewport* v, const std::string& title,
                            const std::string& first_caption, bool* option_flag, const std::string& icon_file) {
    auto box = make_box(title, icon_file, text);
    set_choice(*box, first_caption, second_caption, true);
    box->option_text = option_text;
    return show(std::move(box), v, option_flag);
}

}  // namespace kiv
