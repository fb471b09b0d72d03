// The collapsible panel of the side bars and the popover.
//
// `kiv::power_view`: a title bar with a collapse triangle, an optional switch and the title, and
// a group layer holding the panel's controls. Collapsing hides the group and shrinks the panel to
// its title; the parent then flows its panels again. The collapse box's tick is the collapsed
// state, which the owner restores by setting it before `create`.
//
// `kiv::popover`: a small floating panel on the viewport's root layer, toggled at the pointer and
// closed by a press outside it.
#pragma once

#include "ui/check_box.h"
#include "ui/layer.h"
#include "ui/text_box.h"

#include <string>

namespace kiv {

class power_view : public layer {
public:
    using layer::create;
    power_view();
    ~power_view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;

    void update_collapsed();
    void relayout();
    void fit_group();

    pbool fit_to_content, separator_when_collapsed;
    layer separator, title_bar, group, title_layer;
    checkbox collapse_box, switch_box;
    textbox title;
    bool has_switch = true, has_collapse_box = true;
    int remembered_width = 0, remembered_height = 0;

private:
    void refresh_up();
    bool hooked_ = false;
};

class popover : public layer {
public:
    using layer::create;
    popover() = default;
    ~popover() override { layer::teardown(); }

    // Without a viewport (the owner's, or one found from its parent) nothing is created.
    virtual void create(layer* owner, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    // Toggles the popover at the pointer, kept inside the window.
    static void place_at_pointer(popover* p);
};

}  // namespace kiv
