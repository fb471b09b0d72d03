/*
 * Builds a folding panel from child layers and opens a floating panel at the pointer. A change of
 * the collapse box's tick swaps title bar and separator, shows or hides the group and sets the
 * panel's height; a resize of the group can instead fit the panel to its contents. Both paths end
 * by flowing and repainting the parent. The tick is read at the start of `create`, so a restored
 * state must be set before that call.
 */
#include "ui/panel.h"

#include "ui/input.h"
#include "ui/viewport.h"

namespace kiv {

namespace {
constexpr int title_height = 22;
constexpr int collapsed_height = 24;

// The frame changes with the layer's anchor layout off, and the flag then gets its earlier value
// back, so a layer that had it off keeps it off.
void resize_unanchored(layer& l, const rect& r) {
    const bool al = l.anchor_layout.value;
    l.anchor_layout.value = false;
    l.set_frame(r, false, false);
    l.anchor_layout.value = al;
}
}  // namespace

power_view::power_view() { separator_when_collapsed.value = true; }

// The qualified call names this class's version, which has to run while the child layers and their
// events still exist.
power_view::~power_view() { power_view::teardown(); }

void power_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder) {
    const bool folded = collapse_box.checked.value;
    if (folded) height = collapsed_height;
    opaque.value = true;
    background_color = colour{0, 0, 0, 0};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false,
                  true, false);
    interactive.value = true;

    group.interactive.value = true;
    // The group takes what the title leaves. A folded panel is forced to 24 pixels, so its group
    // starts 24 - 22 = 2 pixels high, and hidden.
    group.create(this, 0, title_height, width, height - title_height, "group", false, false, false, false, false,
                 false, false, !folded, false);
    group.set_autoresize(true, true, true, true, true, true);
    group.inset_left = group.inset_top = group.inset_bottom = 3;
    group.margin_left = group.margin_top = group.margin_right = group.margin_bottom = 0;
    group.anchor_layout.value = true;

    title_bar.create_simple(this, 0, 0, width, title_height, "titlebar", false);
    separator.create_simple(this, 0, title_height, width, 5, "separator", false);
    for (layer* l : {&title_bar, &separator}) l->set_autoresize(true, false, true, true, true, false);
    separator.visible.value = separator_when_collapsed.value;
    if (!skin_folder.empty()) {
        title_bar.set_three_slice_skin(skin_folder + "/titlebar", false, true, false);
        separator.set_three_slice_skin(skin_folder + "/separator/horizontal/large", false, true, false);
        group.set_nine_slice_skin(skin_folder + "/group", false, false, false);
    }
    group.refresh();
    separator.refresh();
    separator.visible.value = false;
    title_bar.refresh();

    // `cursor` gathers the width used by the optional boxes. With both it is 14 + 22 = 36 and the
    // title starts at 41; with neither the title starts at 5.
    int cursor = 0;
    if (has_collapse_box) {
        collapse_box.create(this, 5, 7, 9, 9, "", false,
                            skin_folder.empty() ? "" : skin_folder + "/checkbox/triangle_checkbox", folded);
        collapse_box.opaque.value = true;
        cursor = 9 + 5;
    }
    if (has_switch) {
        switch_box.create(this, collapse_box.frame.x + collapse_box.frame.width + 4, 1, 17, 16, "", false,
                          skin_folder.empty() ? "" : skin_folder + "/checkbox/switch_checkbox", false);
        cursor += 17 + 5;
    }
    // The title sits in a layer of its own rather than in `title_bar`, so it stays when a folded
    // panel hides the bar in favour of the separator.
    title_layer.create_simple(this, 0, 0, width, title_height, "title", false);
    title_layer.set_autoresize(true, false, true, true, true, false);
    title.create_auto_size(&title_layer, cursor + 5, 3, width - cursor - 5, 20, name_text, false);
    title_layer.refresh();
    if (folded) {
        if (separator_when_collapsed.value) {
            title_bar.visible.value = false;
            separator.visible.value = true;
        }
    }

    inset_left = inset_top = inset_bottom = 0;
    margin_left = 3, margin_top = 1, margin_right = 3, margin_bottom = 0;
    anchor_layout.value = true;
    remembered_width = frame.width;
    // Zero marks a panel created folded, whose expanded height is unknown; `update_collapsed` then
    // works one out from the title and group.
    remembered_height = folded ? 0 : frame.height;
    // The handlers go on once the children are built, and the flag keeps a repeated `create` from
    // adding them twice.
    if (!hooked_) {
        group.resized.add(funct<power_view>(this, &power_view::fit_group));
        collapse_box.checked.after_change.add(funct<power_view>(this, &power_view::update_collapsed));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    }
}

// Handlers come off first, so that taking the children down cannot call back into a
// half-dismantled panel. The children go before the panel's own layer, and the flag lets the
// destructor repeat the call.
void power_view::teardown() {
    if (hooked_) {
        group.resized.remove(funct<power_view>(this, &power_view::fit_group));
        collapse_box.checked.after_change.remove(funct<power_view>(this, &power_view::update_collapsed));
        hooked_ = false;
    }
    title.teardown();
    title_layer.teardown();
    switch_box.teardown();
    collapse_box.teardown();
    separator.teardown();
    title_bar.teardown();
    group.teardown();
    layer::teardown();
}

// A changed panel height moves its siblings, so the parent flows its children again before it is
// repainted. The grandparent is repainted too, but not flowed; a panel without a parent stops
// after itself.
void power_view::refresh_up() {
    refresh();
    redraw();
    if (!parent) return;
    parent->flow_children(true, true);
    parent->refresh();
    parent->redraw();
    parent->present();
    if (parent->parent) {
        parent->parent->refresh();
        parent->parent->redraw();
        parent->parent->present();
    }
}

void power_view::update_collapsed() {
    const bool folded = collapse_box.checked.value;
    if (folded) {
        if (separator_when_collapsed.value) {
            title_bar.visible.value = false;
            separator.visible.value = true;
        }
        group.visible.value = false;
        // The title's height counts even while its bar is hidden, because the title text still
        // occupies it: 22 + 2 + 5 = 29 with a separator, 24 without.
        const int h = title_bar.frame.height + 2 + (separator_when_collapsed.value ? separator.frame.height : 0);
        resize_unanchored(*this, rect{frame.x, frame.y, frame.width, h});
    } else {
        if (separator_when_collapsed.value) {
            title_bar.visible.value = true;
            separator.visible.value = false;
        }
        group.visible.value = true;
        // A panel created collapsed has no expanded height yet: it opens to its title and group.
        const int h = fit_to_content.value || remembered_height <= 0
                          ? title_bar.frame.height + group.frame.height + 2
                          : remembered_height;
        // `resize_unanchored` holds off only the panel's own anchoring, so the group's is held off
        // here as well. The group is refreshed once its flag is back.
        const bool gal = group.anchor_layout.value;
        group.anchor_layout.value = false;
        resize_unanchored(*this, rect{frame.x, frame.y, frame.width, h});
        group.anchor_layout.value = gal;
        group.refresh();
    }
    refresh_up();
}

// Sets the group's height to the bottom of its content, or 5 when it has no children. Flowing
// comes first because it moves the children that the extent measures; it is then switched off
// during the resize. Content starting at 3 and 120 high gives 123.
void power_view::relayout() {
    title_layer.refresh();
    if (group.flow_layout.value) group.flow_children(true, false);
    const rect e = group.content_extent();
    const int h = group.child_count() > 0 ? e.y + e.height : 5;
    const bool fl = group.flow_layout.value;
    group.flow_layout.value = false;
    resize_unanchored(group, rect{group.frame.x, group.frame.y, group.frame.width, h});
    group.flow_layout.value = fl;
}

// Sizes the panel around its content: a title of 22, a bottom inset of 3 and content ending at 123
// give 148. A hidden group or a panel not set to fit keeps its height, yet the parents are still
// updated.
void power_view::fit_group() {
    if (group.visible.value && fit_to_content.value) {
        const rect e = group.content_extent();
        resize_unanchored(*this, rect{frame.x, frame.y, frame.width,
                                      title_bar.frame.height + group.inset_bottom + e.y + e.height});
        relayout();
    }
    refresh_up();
}

// ---- Popover -----------------------------------------------------------------------------------

void popover::create(layer* owner, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                     const std::string& skin_folder) {
    // The owner serves only to find the viewport. The popover becomes a child of the root layer,
    // so its position is relative to that layer and not to the owner.
    viewport* v = owner ? (owner->owning_viewport ? owner->owning_viewport : owner->find_viewport()) : nullptr;
    if (!v || !v->root_layer()) return;
    opaque.value = true;
    background_color = colour{30, 30, 30, 255};
    interactive.value = true;
    layer::create(v->root_layer(), x, y, width, height, name_text, false, false, false, false, false, false, false,
                  true, false);
    if (!skin_folder.empty()) set_nine_slice_skin(skin_folder + "/window/gradient_round", false, false, false);
    fill_rect(bounds, this);
    // The qualifier is needed: inside this class the plain name `popover` means the class itself
    // and hides the inherited flag.
    layer::popover.value = true;
    anchor_layout.value = true;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
    redraw_deep();
}

void popover::place_at_pointer(popover* p) {
    // A popover whose `create` found no viewport may have no parent, and then there is nothing to
    // place it in.
    if (!p || !p->parent) return;
    const point m = p->parent->window_to_local(point{mouse().x, mouse().y});
    rect f{m.x + 3, m.y + 3, p->frame.width, p->frame.height};
    // Near the right or bottom edge the popover flips to the other side of the pointer, 3 pixels
    // away. In a parent 800 wide, a popover 200 wide at pointer 650 reaches 852, past 790, so it
    // moves to 650 - 200 - 3 = 447. Vertically, subtracting the height plus 6 turns the 3 pixels
    // below into 3 above.
    if (m.x + f.width + 2 > p->parent->frame.width - 10) f.x = m.x - f.width - 3;
    if (f.y + f.height - 1 > p->parent->frame.height - 10) f.y -= f.height + 6;
    p->frame.x = f.x;
    p->frame.y = f.y;
    // The position is written before the toggle, so a popover being shown already has its new
    // place.
    p->visible.set(!p->visible.value);
}

}  // namespace kiv
