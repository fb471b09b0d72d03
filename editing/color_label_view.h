// The "Color Labels" dialog: seven name boxes beside their colour swatches, Load..., Save...,
// OK and Cancel.
//
// OK puts the names in force only when each reads back as its own label (see
// editing/color_label_names.h); otherwise a message box says which box and why, and the dialog
// stays open with the names in force unchanged. Cancel keeps the typed texts in the boxes but
// not in force. The file path is what the preferences keep.
#pragma once

#include "editing/color_label_names.h"
#include "ui/button.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/text_box.h"

#include <array>
#include <optional>
#include <string>

namespace kiv {

class write_queue;

class color_label_view : public layer {
public:
    color_label_view() = default;
    ~color_label_view() override;

    using layer::create;
    void create(layer* parent, const rect& frame_rect, const std::string& name_text, bool draw_now,
                const std::string& skin_folder);
    void teardown() override;

    // The boxes' texts, in row order (red, yellow, green, blue, purple, orange, gray); before
    // `create` they are kept here and the boxes start from them.
    color_label_boxes boxes() const;
    void set_boxes(const color_label_boxes& texts);

    void load_names(const std::string& path);
    // The start-up load: fills the boxes, then puts the names in force as if confirmed with OK,
    // a refused name keeping its default (a warning line on standard output says which).
    void load_names_at_start(const std::string& path);
    // Writes the boxes' texts as they are now, in its turn in `writes`, so that a wait for
    // another process's hold of the file (up to the swap's limit) never holds up the window; a
    // file that could not be replaced is said in a message box once the write has ended.
    void save_names(const std::string& path);

    void on_load();
    void on_save();
    void on_ok();
    void on_cancel();
    void on_visibility();

    textbox title;
    button load_button, save_button, ok_button, cancel_button;
    std::array<layer, color_label_rows> swatches;
    std::array<editbox, color_label_rows> name_boxes;
    focus_group ring;
    std::string file_path;
    // Where Save... writes wait their turn; none: at once.
    write_queue* writes = nullptr;
    // The last refusal or failure shown in a message box.
    std::string last_message;

private:
    void report(const std::string& text);
    bool built_ = false;
    // The texts set before the boxes exist; none set, the names in force.
    std::optional<color_label_boxes> unbuilt_boxes_;
};

// Builds the dialog, hidden, at (100, 100), 500 x 346.
void show_color_label_view(color_label_view& view, layer* parent, const std::string& skin_folder);

}  // namespace kiv
