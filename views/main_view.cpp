/*
 * Builds the centre window and switches it between three overlapping views of the same size.
 * `create` lays out the children and connects the mode buttons last. From then on a change of a
 * button's `checked` reaches `apply_mode` through its handler, which shows or hides that button's
 * view and toolbar together and records the shown view in `current_view`. The status line is
 * separate: callers rebuild its text from `current_stack` and `writing_text`. `teardown`
 * disconnects the buttons before it takes the children apart.
 */
#include "views/main_view.h"

#include "ui/compose_hold.h"

#include "catalog/stack.h"

namespace kiv {

namespace {
// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: an empty one matches at every position and the loop
// would not end.
void replace_all(std::string& s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}
}  // namespace

main_view::~main_view() {
    // Qualified because virtual dispatch in a destructor stops at this class anyway; the members
    // are still alive here.
    main_view::teardown();
}

void main_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                       bool draw_now, const std::string& prefix) {
    const int W = width, H = height;
    background_color = colour{60, 60, 60, 255};
    skin_kind_setting.value = 0;
    window::create(parent_layer, x, y, W, H, name_text, false, false, false, false, false, false, std::string());
    anchor_layout.value = true;

    toolbar_strip.create_simple(this, 1, H - 27, W - 2, 26, "toolbar", false);
    toolbar_strip.set_autoresize(true, false, true, false, true, true);
    if (!prefix.empty()) toolbar_strip.set_three_slice_skin(prefix + "/toolbar", true, true, false);

    grid.catalog = compare.catalog = flow.catalog = nullptr;
    struct view_entry {
        image_list_view* v;
        bool shown;
    } views[] = {{&grid, true}, {&compare, false}, {&flow, false}};
    grid.create(this, 0, 0, W, H - 26, "edit_view", false, prefix);
    // The compare and flow views are hidden as soon as they are made: composing them would fill
    // two buffers of the view's size that nothing shows. Showing a view composes it whole
    // (`apply_mode`).
    hold_composition_also({&compare, &flow});
    compare.create(this, 0, 0, W, H - 26, "edit_view", false, prefix);
    flow.create(this, 0, 0, W, H - 26, "edit_view", false, prefix);
    for (auto& e : views) {
        e.v->set_autoresize(true, true, true, true, true, true);
        // Each view was made shown; assigning the same value again would only rebuild the
        // items its create just built.
        if (e.v->visible.value != e.shown) e.v->visible.set(e.shown);
    }
    // Released only after the loop has hidden both views, so the end of the hold finds nothing to
    // show.
    release_composition_of({&compare, &flow});
    current_view = &grid;

    // The toolbars share the strip's right end.
    const int tw = 300, th = 22;
    grid_tools.grid = &grid;
    flow_tools.flow = &flow;
    // All three sit at the same place, 2 pixels from the right edge: with W = 1000 they span 698
    // to 998. Only one may be visible at a time.
    grid_tools.create(this, W - tw - 2, H - 25, tw, th, "grid_toolbar", false, prefix);
    compare_tools.create(this, W - tw - 2, H - 25, tw, th, "grid_toolbar", false, prefix);
    flow_tools.create(this, W - tw - 2, H - 25, tw, th, "grid_toolbar", false, prefix);
    compare_tools.visible.value = false;
    flow_tools.visible.value = false;

    struct mode_entry {
        checkbox* b;
        int x;
        const char* pictures;
        const std::string* tip;
        bool checked;
    } buttons[] = {{&grid_mode, 5, "/view_mode/grid", &grid_tip, true},
                   {&compare_mode, 29, "/view_mode/compare", &compare_tip, false},
                   {&flow_mode, 53, "/view_mode/flow", &flow_tip, false}};
    for (auto& e : buttons) {
        e.b->tooltip_enabled.value = true;
        e.b->tooltip_text = *e.tip;
        // An empty prefix is passed on as it is, so that the button gets no path to pictures that
        // lack a folder.
        e.b->create(this, e.x, H - 23, 22, 21, "", false, prefix.empty() ? prefix : prefix + e.pictures, e.checked);
        // The pictures may be of another size; the buttons keep their places. A new size gives
        // the button a new, empty buffer, composed again here: nothing else draws it until its
        // state changes.
        e.b->set_frame(rect{e.x, H - 23, 22, 21}, false, false);
        e.b->refresh();
        e.b->set_autoresize(false, false, true, false, false, true);
        modes.add(e.b);
    }

    status.background_color = colour{0, 0, 0, 0};
    // Leaves 99 pixels free on either side: with W = 1000 the line spans 99 to 901.
    status.create(this, 99, H - 23, W - 198, 21, current_stack ? current_stack->name : std::string(no_stack_text),
                  false, 1, 0, 0);
    status.opaque.value = false;
    status.set_autoresize(false, false, true, false, false, true);

    if (draw_now) {
        redraw();
        present();
    }
    // Connected after the buttons have their initial state, so building them does not run
    // `apply_mode`. The flag keeps a second `create` from adding the handlers twice.
    if (!hooked_) {
        grid_mode.checked.after_change.add(funct<main_view>(this, &main_view::on_grid_mode));
        compare_mode.checked.after_change.add(funct<main_view>(this, &main_view::on_compare_mode));
        flow_mode.checked.after_change.add(funct<main_view>(this, &main_view::on_flow_mode));
        hooked_ = true;
    }
}

void main_view::teardown() {
    // Handlers go first: a `checked` change while the group and buttons are taken apart would
    // otherwise redraw views already torn down.
    if (hooked_) {
        grid_mode.checked.after_change.remove(funct<main_view>(this, &main_view::on_grid_mode));
        compare_mode.checked.after_change.remove(funct<main_view>(this, &main_view::on_compare_mode));
        flow_mode.checked.after_change.remove(funct<main_view>(this, &main_view::on_flow_mode));
        hooked_ = false;
    }
    flow.teardown();
    compare.teardown();
    grid.teardown();
    status.teardown();
    // The group lets go of the buttons before they are torn down.
    modes.clear();
    flow_tools.teardown();
    compare_tools.teardown();
    grid_tools.teardown();
    flow_mode.teardown();
    compare_mode.teardown();
    grid_mode.teardown();
    toolbar_strip.teardown();
    current_view = nullptr;
    window::teardown();
}

// Serves the button being switched off as well as the one switched on. Going from grid to flow,
// the grid's call hides its pair and the flow's call shows its own, in either order.
void main_view::apply_mode(checkbox& button, layer& toolbar, layer& view) {
    const bool shown = button.checked.value;
    for (layer* target : {&toolbar, &view}) {
        flow.stop_animation();
        target->visible.set(shown);
        target->redraw();
        if (target == &grid && shown) grid.scroll_to_selection();
    }
    // Only the button switched on writes this, so the call that hides the old view cannot
    // overwrite the new one.
    if (shown) current_view = &view;
    redraw();
    present();
}

void main_view::on_grid_mode() {
    apply_mode(grid_mode, grid_tools, grid);
}

void main_view::on_compare_mode() {
    apply_mode(compare_mode, compare_tools, compare);
}

void main_view::on_flow_mode() {
    apply_mode(flow_mode, flow_tools, flow);
}

void main_view::update_status_text() {
    // Counted afresh: flags may have been written past the stack's operations.
    update_status_text_with(current_stack ? current_stack->count_selected() : 0);
}

// A stack "Trip" of 120 photos gives "Trip : 3 of 120 selected" for 3 and "Trip : 120 items" for
// 0; a `writing_text` is appended after "  -  ".
void main_view::update_status_text_with(int selected) {
    std::string text;
    if (!current_stack) {
        text = no_stack_text;
    } else {
        text = current_stack->name + " : ";
        const std::string count = std::to_string(current_stack->photos.size());
        if (selected > 0) {
            // A copy, since the markers are replaced in place and the template is needed again
            // next time.
            std::string part = of_selected_text;
            replace_all(part, "<sel>", std::to_string(selected));
            replace_all(part, "<cnt>", count);
            text += part;
        } else {
            text += count + " " + items_text;
        }
    }
    if (!writing_text.empty()) text += (text.empty() ? "" : "  -  ") + writing_text;
    status.name.set(text);
    status.redraw();
    status.present();
}

}  // namespace kiv
