// The centre window: the grid, compare and flow views, a strip along the bottom with three
// view-mode buttons (one radio group), a status line about the current stack and one toolbar
// per view. A mode button shows its view and toolbar and hides the others.
#pragma once

#include "ui/check_box.h"
#include "ui/radio_group.h"
#include "ui/text_box.h"
#include "ui/view.h"
#include "views/compare_view.h"
#include "views/flow_view.h"
#include "views/grid_view.h"
#include "views/view_toolbars.h"

#include <string>

namespace kiv {

class stack_desc;

inline constexpr const char* no_stack_text = "No stack selected.";

class main_view : public window {
public:
    using window::create;
    main_view() = default;
    ~main_view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    void teardown() override;
    // Counts the selected photos afresh; the second takes the count from a caller that kept it.
    void update_status_text();
    void update_status_text_with(int selected);

    void on_grid_mode();
    void on_compare_mode();
    void on_flow_mode();

    layer toolbar_strip;
    checkbox grid_mode;
    checkbox compare_mode;
    checkbox flow_mode;
    grid_toolbar grid_tools;
    compare_toolbar compare_tools;
    flow_toolbar flow_tools;
    radio_group modes;
    textbox status;
    layer* current_view = nullptr;
    grid_view grid;
    compare_view compare;
    flow_view flow;
    stack_desc* current_stack = nullptr;
    // Interface texts; English unless the application gives its own.
    std::string of_selected_text = "<sel> of <cnt> selected";
    // Shown after the counts while photos are being written (the writes' progress); empty: none.
    std::string writing_text;
    std::string items_text = "items";
    std::string grid_tip = "Grid", compare_tip = "Compare", flow_tip = "Flow";

private:
    void apply_mode(checkbox& button, layer& toolbar, layer& view);
    bool hooked_ = false;
};

}  // namespace kiv
