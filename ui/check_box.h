// The check box (two pictures and a caption to their right) and the snapshot of a set of check
// boxes that a dialog restores when the user cancels.
//
// A plain check box flips on each press (the toggle happens on the press) and flips back on a
// release outside it when `revert_outside_release` is set; a radio check box (`radio`, set by its
// group) only goes from unchecked to checked by the user.
#pragma once

#include "ui/layer.h"
#include "ui/text_box.h"

#include <vector>

namespace kiv {

class checkbox : public layer {
public:
    using layer::create;
    checkbox();
    ~checkbox() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& caption_text,
                        bool draw_now, const std::string& skin_folder, bool is_checked);
    void teardown() override;

    void on_mouse_down();
    void on_mouse_up();
    void on_focus_changed();
    void on_key_down();
    void on_checked_changed();

    event clicked;
    pbool revert_outside_release;
    pbool checked;
    pbool radio;
    textbox caption;
    layer check_image;
    layer uncheck_image;

private:
    bool over_drawn_pixel();
    bool hooked_ = false;
    bool keys_ = false;
};

class checkbox_snapshot {
public:
    struct entry {
        bool checked = false;
        checkbox* box = nullptr;
    };
    void add(const entry& e) { entries.push_back(e); }
    void add(checkbox* box) { entries.push_back(entry{box ? box->checked.value : false, box}); }
    void capture();
    void restore();

    std::vector<entry> entries;
};

}  // namespace kiv
