/*
 * Runs the dialog that edits the colour-label names. Texts come in from a file, from a caller or
 * from the names in force, and reach meta only through OK or the start-up load. Until the dialog
 * is built the texts wait in an optional; afterwards the edit boxes themselves hold them, and
 * built_ tells the two states apart. Showing and hiding go through the visibility handler, which
 * turns the focus ring on and off and repaints the parent.
 */
#include "editing/color_label_view.h"

#include <memory>

#include "editing/metadata_popover.h"
#include "framework/settings_save.h"
#include "framework/write_queue.h"
#include "meta/tag.h"
#include "platform/file_dialogs.h"
#include "ui/message_box.h"

namespace kiv {

// Qualified because a virtual call from a destructor would not reach a derived class in any case.
color_label_view::~color_label_view() { color_label_view::teardown(); }

void show_color_label_view(color_label_view& view, layer* parent, const std::string& skin_folder) {
    view.create(parent, rect{100, 100, 500, 346}, "", false, skin_folder);
}

void color_label_view::create(layer* p, const rect& r, const std::string& name_text, bool,
                              const std::string& folder) {
    opaque.value = false;
    background_color = colour{30, 30, 30, 255};
    layer::create(p, r.x, r.y, r.width, r.height, name_text, false, false, false, false, false, false,
                  false, true, false);
    // The skin folder is optional. Without it the background, the ring's image and the swatch
    // pictures are left out, but the boxes and buttons are created all the same.
    if (!folder.empty()) set_nine_slice_skin(folder + "/window/rubber_round", false, false, false);
    frame.y = -10;
    modal.value = true;
    visible.value = false;
    const int W = r.width;
    const int H = r.height;
    if (!folder.empty()) ring.create_ring(this, folder);
    title.create(this, 36, 22, W - 72, 20, editing_text("str_color_labels", "Color Labels"), false, 5, 0, 0);

    const std::string skin = folder.empty() ? std::string() : folder + "/button/rubber_button";
    // Shared recipe for the four buttons, each 80 by 32 with its top 65 above the bottom edge: y =
    // 346 - 65 = 281 in the standard frame.
    auto make = [&](button& b, int x, const char* key, const char* english, void (color_label_view::*h)()) {
        b.alpha_hit_test.value = false;
        b.create(this, x, H - 65, 80, 32, editing_text(key, english), false, skin, 3);
        b.alpha_hit_test.value = false;
        b.clicked.add(funct<color_label_view>(this, h));
    };
    make(load_button, 36, "str_load", "Load...", &color_label_view::on_load);
    make(save_button, 36 + 80 + 9, "str_save_dots", "Save...", &color_label_view::on_save);
    ok_button.key_role = 0;
    make(ok_button, W - 206, "str_ok", "OK", &color_label_view::on_ok);
    cancel_button.key_role = 255;
    // Starting 116 from the right edge and 80 wide, it leaves a margin of 36, the same as Load...
    // has on the left.
    make(cancel_button, W - 116, "str_cancel", "Cancel", &color_label_view::on_cancel);

    // Texts set before building win over the names in force. They are dropped once copied, as the
    // boxes take over from here.
    const color_label_boxes current = unbuilt_boxes_ ? *unbuilt_boxes_ : current_color_label_boxes();
    unbuilt_boxes_.reset();
    // Rows are 29 apart, 20 for the box and 9 for the gap. From 60, the seventh starts at 60 + 6 *
    // 29 = 234 and ends at 254, clear of the buttons at 281.
    int y = 60;
    for (int row = 0; row < color_label_rows; ++row) {
        editbox& box = name_boxes[row];
        box.background_color = colour{30, 30, 30, 255};
        box.create(this, 57, y, W - 93, 20, current[row], false, "", 9);
        swatches[row].create_simple(this, 57 - 20, y + 2, 16, 16, color_label_row_element(row), false);
        if (!folder.empty()) {
            swatches[row].load_image(
                folder + "/color_label/16px/" + color_label_row_element(row) + "/unpress.png", false);
        }
        ring.add(&box);
        y += 20 + 9;
    }
    ring.add(&load_button);
    ring.add(&save_button);
    ring.add(&cancel_button);
    ring.add(&ok_button);
    // Hooked after the ring has been filled, so the handler can't run on a half-built dialog.
    visible.after_change.add(funct<color_label_view>(this, &color_label_view::on_visibility));
    built_ = true;
    refresh();
}

// Can run twice, once from the owner and again from the destructor; built_ keeps the handler from
// being removed a second time.
void color_label_view::teardown() {
    if (built_) {
        visible.after_change.remove(funct<color_label_view>(this, &color_label_view::on_visibility));
        built_ = false;
    }
    // The ring holds pointers to the boxes and buttons, so it is switched off and emptied before
    // they are torn down.
    ring.deactivate();
    ring.clear();
    ring.ring.teardown();
    for (auto& b : name_boxes) b.teardown();
    for (auto& s : swatches) s.teardown();
    for (button* b : {&load_button, &save_button, &ok_button, &cancel_button}) b->teardown();
    title.teardown();
    layer::teardown();
}

// Before building, and again after a teardown, there are no boxes to read: the texts set early are
// returned, or else the names in force.
color_label_boxes color_label_view::boxes() const {
    if (!built_) return unbuilt_boxes_ ? *unbuilt_boxes_ : current_color_label_boxes();
    color_label_boxes out;
    for (int row = 0; row < color_label_rows; ++row) out[row] = name_boxes[row].text();
    return out;
}

void color_label_view::set_boxes(const color_label_boxes& texts) {
    if (!built_) {
        unbuilt_boxes_ = texts;
        return;
    }
    for (int row = 0; row < color_label_rows; ++row) {
        if (name_boxes[row].text() != texts[row]) name_boxes[row].set_text(texts[row]);
    }
}

void color_label_view::load_names(const std::string& path) {
    if (path.empty()) return;
    // Starts from the present texts, so rows that the file doesn't name keep theirs.
    color_label_boxes texts = boxes();
    if (!built_) {
        if (load_color_label_file(path, texts)) set_boxes(texts);
        return;
    }
    // Drawing is held back while up to seven boxes change, then done once for all of them. Both
    // flags must be turned on again even when the file could not be opened.
    auto_redraw.value = false;
    auto_present.value = false;
    if (load_color_label_file(path, texts)) set_boxes(texts);
    auto_redraw.value = true;
    auto_present.value = true;
    redraw();
    present();
}

void color_label_view::load_names_at_start(const std::string& path) {
    load_names(path);
    // Runs even if no file was loaded, checking whatever texts there are. The result goes back
    // into the boxes because a refused name may have been swapped for its default.
    set_boxes(apply_start_up_color_labels(boxes()));
}

void color_label_view::report(const std::string& text) {
    last_message = text;
    show_message(editing_text("str_color_labels", "Color Labels"), "", text, find_viewport());
}

void color_label_view::save_names(const std::string& path) {
    save_settings_file(
        writes, path,
        [texts = boxes()](const std::string& to, std::string& error) { return save_color_label_file(to, texts, error); },
        [this, path](bool saved, const std::string& error) {
            if (!saved) report("The names could not be saved to '" + path + "': " + error + ". The file there is unchanged.");
        });
}

void color_label_view::on_load() {
    std::string chosen;
    choose_file_to_open(chosen, "xml", "");
    file_path = chosen;
    load_names(file_path);
}

void color_label_view::on_save() {
    std::string chosen;
    choose_file_to_save("color_label.xml", chosen, "");
    save_names(chosen);
}

void color_label_view::on_ok() {
    ring.deactivate();
    // Ended before the boxes are read, so that the check and the names taken work on settled
    // texts.
    editbox::end_current_edit();
    const color_label_boxes texts = boxes();
    std::string reason;
    const int refused = first_refused_color_label(texts, reason);
    if (refused >= 0) {
        std::string colour = color_label_row_element(refused);
        // Capitalises the element name for the message. The sum relies on a lower-case ASCII first
        // letter: 'r' - 'a' + 'A' is 'R'.
        colour[0] = static_cast<char>(colour[0] - 'a' + 'A');
        report("The name in the " + colour + " box (\"" + texts[refused] + "\") " + reason +
               ", so photos labelled with it would not read back as " + colour +
               ". The names in force are unchanged.");
        // The dialog stays open after a refusal, so the ring switched off at the top is needed
        // again.
        ring.activate();
        return;
    }
    std::array<std::string, meta::label_count> names;
    // From row order to code order: orange, row 5 with code 2, goes to names[1].
    for (int row = 0; row < color_label_rows; ++row) names[color_label_row_code(row) - 1] = texts[row];
    meta::set_label_names(names);
    visible.set(false);
    redraw();
    present();
}

// Leaves the boxes alone. They are filled from the names in force only when built, so showing the
// dialog again brings back the texts as they were typed.
void color_label_view::on_cancel() {
    ring.deactivate();
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
}

void color_label_view::on_visibility() {
    if (visible.value) {
        ring.activate();
    } else {
        ring.deactivate();
        // What the dialog covered belongs to the parent, so the parent repaints that rectangle,
        // and only that one, after the dialog is hidden.
        if (parent) {
            const rect r = window_rect();
            parent->redraw_rect(r);
            parent->present_rect(r);
        }
    }
}

}  // namespace kiv
