// The layer tree: child list, create and teardown, properties, virtual operations.
#include "ui_fixture.h"

using namespace ui_test;

namespace {

struct counter {
    int n = 0;
    void hit() { ++n; }
};

class layer_tree : public ui_test_base {};

TEST_F(layer_tree, create_attaches_and_moving_to_another_parent_detaches) {
    layer a, b, child;
    a.create_simple(nullptr, 0, 0, 50, 50, "a", false);
    b.create_simple(nullptr, 0, 0, 50, 50, "b", false);
    child.create_simple(&a, 1, 2, 10, 10, "child", false);
    EXPECT_EQ(child.parent, &a);
    ASSERT_EQ(a.child_count(), 1);
    // Creating an attached layer again under another parent moves it. The old parent must drop it,
    // or two child lists would hold the same layer.
    child.create_simple(&b, 1, 2, 10, 10, "child", false);
    EXPECT_EQ(a.child_count(), 0);
    EXPECT_EQ(b.child_count(), 1);
    EXPECT_EQ(child.parent, &b);
}

TEST_F(layer_tree, child_list_operations) {
    layer p, c1, c2, c3, stranger;
    p.create_simple(nullptr, 0, 0, 50, 50, "", false);
    for (layer* c : {&c1, &c2, &c3}) c->create_simple(&p, 0, 0, 5, 5, "", false);
    stranger.create_simple(nullptr, 0, 0, 5, 5, "", false);

    layer extra;
    p.insert_child_after(&stranger, &extra);  // reference not in the list: unchanged
    EXPECT_EQ(p.child_count(), 3);
    p.insert_child_after(&c1, &extra);
    EXPECT_EQ(p.index_of_child(&extra), 1);
    EXPECT_EQ(extra.parent, &p);
    // Removed again so that the list is back to three children and the next insertion lands at
    // index 3.
    p.remove_child(&extra);
    layer last;
    p.insert_child_after(&c3, &last);  // after the last child: appended
    EXPECT_EQ(p.index_of_child(&last), 3);
    p.remove_child(&last);

    // The front is the end of the child list: c1 goes from index 0 to 2 and the order becomes c2,
    // c3, c1.
    p.bring_child_to_front(&c1);
    EXPECT_EQ(p.child_at(2), &c1);
    EXPECT_EQ(p.index_of_child(&stranger), -1);

    stranger.parent = &p;  // a stale link: removing a non-child still clears it
    p.remove_child(&stranger);
    EXPECT_EQ(stranger.parent, nullptr);
    EXPECT_EQ(p.child_count(), 3);

    // A hidden child stays in the list. Only the visible count drops, from 3 to 2.
    c2.visible.set(false);
    EXPECT_EQ(p.visible_child_count(), 2);
    EXPECT_TRUE(p.has_visible_child());

    c1.selected.value = true;
    c3.selected.value = true;
    // The false means that the children are unlinked and not deleted, which matters here because
    // they live on the stack. c1 and c3 go and c2 remains.
    p.remove_selected_children(false);
    EXPECT_EQ(p.child_count(), 1);
    EXPECT_EQ(c1.parent, &p);  // not deleted: its link stays as it was
    // Unlike the removal of selected children, this also clears the parent link of the child it
    // removes.
    p.remove_all_children();
    EXPECT_EQ(p.child_count(), 0);
    EXPECT_EQ(c2.parent, nullptr);
}

TEST_F(layer_tree, defaults_before_and_after_create) {
    // Before create a layer draws no children and does not redraw or present by itself. Creating
    // it switches these on and lowers the idle opacity from 100 to 40.
    layer l;
    EXPECT_FALSE(l.draw_children.value);
    EXPECT_FALSE(l.auto_redraw.value);
    EXPECT_FALSE(l.auto_present.value);
    EXPECT_FLOAT_EQ(l.idle_opacity.value, 100);
    l.create_simple(nullptr, 0, 0, 10, 10, "n", false);
    EXPECT_TRUE(l.draw_children.value && l.auto_redraw.value && l.auto_present.value);
    EXPECT_FLOAT_EQ(l.idle_opacity.value, 40);
    EXPECT_FLOAT_EQ(l.hover_opacity.value, 100);
    EXPECT_EQ(l.name.value, "n");
    ASSERT_NE(l.pixels, nullptr);
    // A new buffer is cleared: no stale memory shows.
    for (int i = 0; i < 10 * 10 * 4; ++i) ASSERT_EQ(l.pixels[i], 0);
}

TEST_F(layer_tree, create_writes_name_without_events_and_setters_fire_both_events) {
    layer l;
    counter before, after;
    // The handlers are attached before create, so an event fired while create writes the name
    // would be counted.
    l.name.before_change.add(kiv::funct<counter>(&before, &counter::hit));
    l.name.after_change.add(kiv::funct<counter>(&after, &counter::hit));
    l.create_simple(nullptr, 0, 0, 10, 10, "quiet", false);
    EXPECT_EQ(before.n + after.n, 0);
    l.name.set("quiet");  // the same value still fires both
    EXPECT_EQ(before.n, 1);
    EXPECT_EQ(after.n, 1);
}

TEST_F(layer_tree, within_parent_uses_sums_not_products) {
    layer p, c;
    p.create_simple(nullptr, 0, 0, 50, 50, "", false);
    // A child of zero width still counts as within the parent as long as its position is inside.
    c.create_simple(&p, 5, 5, 0, 10, "", false);
    EXPECT_TRUE(c.is_within_parent());
    c.frame = rect{60, 0, 5, 5};
    EXPECT_FALSE(c.is_within_parent());
    // Overlap is enough. The child reaches to 54 in a parent of 50, but pixel 49, 49 belongs to
    // both.
    c.frame = rect{49, 49, 5, 5};  // shares the corner pixel
    EXPECT_TRUE(c.is_within_parent());
}

TEST_F(layer_tree, coordinates_translate_through_ancestors) {
    layer a, b, c;
    a.create_simple(nullptr, 10, 20, 100, 100, "", false);
    b.create_simple(&a, 5, 5, 50, 50, "", false);
    c.create_simple(&b, 1, 2, 10, 10, "", false);
    // The offsets of all three layers add up, the root's own included: 10 + 5 + 1 = 16 and 20 + 5
    // + 2 = 27. The point 20, 30 therefore becomes 4, 3.
    point p = c.window_to_local(point{20, 30});
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 3);
    // The way back adds the same 16 and 27 and leaves the size alone, so the two conversions undo
    // each other.
    rect w = c.local_to_window_rect(rect{0, 0, 3, 4});
    EXPECT_TRUE(w.equal(rect{16, 27, 3, 4}));
    EXPECT_TRUE(c.window_rect_to_local(w).equal(rect{0, 0, 3, 4}));
}

TEST_F(layer_tree, selection_steps_among_children) {
    layer p, c[3];
    p.create_simple(nullptr, 0, 0, 50, 50, "", false);
    for (auto& k : c) k.create_simple(&p, 0, 0, 5, 5, "", false);
    counter changed;
    p.selection_changed.add(kiv::funct<counter>(&changed, &counter::hit));

    p.select_next_child();  // nothing selected: nothing happens
    EXPECT_EQ(changed.n, 0);
    layer::set_selected(&c[0], true);
    p.select_previous_child();  // the first stays selected, the event still fires
    EXPECT_TRUE(c[0].selected.value);
    EXPECT_EQ(changed.n, 1);
    p.select_next_child();
    EXPECT_FALSE(c[0].selected.value);
    EXPECT_TRUE(c[1].selected.value);
    p.select_next_child();
    p.select_next_child();  // the last is selected: nothing happens
    EXPECT_TRUE(c[2].selected.value);
    // One event comes from the step back at the first child and two from the moves to c[1] and
    // c[2]. The step past the last child adds none.
    EXPECT_EQ(changed.n, 3);
}

TEST_F(layer_tree, a_choice_inside_a_popover_closes_it) {
    layer pop, item;
    pop.create_simple(nullptr, 0, 0, 50, 50, "", false);
    pop.popover.value = true;
    item.create_simple(&pop, 0, 0, 5, 5, "", false);
    // Selecting a child is what closes the popover: the parent is hidden without any call on it
    // here.
    layer::set_selected(&item, true);
    EXPECT_FALSE(pop.visible.value);
}

// Virtual operations reach the subclass: the base walk calls the subclass's drawing and tests.
struct drawn_straight : layer {
    int calls = 0;
    rect last_target;
    // Records the rectangle it is given, so the test can tell in which coordinates the base class
    // asks for the drawing.
    void draw_content(const rect&, layer* target, const rect& target_rect) override {
        ++calls;
        last_target = target_rect;
        layer::fill_rect(target_rect, target);
    }
    bool hit_body(point) override { return false; }
};

TEST_F(layer_tree, virtual_operations_reach_the_subclass) {
    layer parent;
    parent.create_simple(nullptr, 0, 0, 40, 40, "", false);
    parent.background_color = colour{0, 0, 0, 255};
    drawn_straight child;
    // Must be cleared before create, which then allocates no pixels for the child.
    child.own_buffer.value = false;  // draws into the parent
    child.create_simple(&parent, 10, 10, 5, 5, "", false);
    EXPECT_EQ(child.pixels, nullptr);
    parent.redraw();
    EXPECT_EQ(child.calls, 1);
    // The target is the parent's buffer, so the rectangle is the child's frame in parent
    // coordinates and not one starting at 0, 0.
    EXPECT_TRUE(child.last_target.equal(rect{10, 10, 5, 5}));
    // The call goes through a base pointer and must still reach the override, which returns false
    // for a point inside the layer.
    layer* base = &child;
    EXPECT_FALSE(base->hit_body(point{1, 1}));
}

TEST_F(layer_tree, teardown_leaves_no_handler_and_no_reference) {
    kiv::viewport v;
    open_viewport(v, 200, 200);
    // The layers are on the heap so that they can be destroyed while the viewport still lives and
    // could hold pointers to them.
    auto* modal = new layer;
    auto* pop = new layer;
    auto* hovered = new layer;
    modal->interactive.value = true;
    modal->keyboard_events.value = true;
    modal->create(v.root_layer(), 0, 0, 50, 50, "modal", false, false, false, false, false, false, false, false,
                  false);
    modal->modal.value = true;
    modal->visible.set(true);
    ASSERT_EQ(v.current_modal, modal);
    pop->create(v.root_layer(), 60, 0, 50, 50, "pop", false, false, false, false, false, false, false, false, false);
    pop->popover.value = true;
    pop->visible.set(true);
    ASSERT_EQ(v.open_popover, pop);
    hovered->interactive.value = true;
    hovered->create_simple(v.root_layer(), 120, 0, 20, 20, "", false);
    // These links are set by hand so that the viewport, the mouse and the keyboard each point at a
    // layer about to be freed.
    v.hovered_layer = hovered;
    v.set_keep_on_top(hovered);
    kiv::mouse().captured = hovered;
    kiv::keyboard().focused = modal;

    // The counts must be above zero first, otherwise the zeros after the teardown would prove
    // nothing.
    EXPECT_GT(modal->mouse_down.count(), 0);
    EXPECT_GT(modal->visible.after_change.count(), 0);
    modal->teardown();
    EXPECT_EQ(modal->mouse_down.count(), 0);
    EXPECT_EQ(modal->key_down.count(), 0);
    EXPECT_EQ(modal->visible.after_change.count(), 0);
    EXPECT_EQ(modal->opacity.after_change.count(), 0);
    // The modal was already torn down, so its destructor must cope with that. The other two get no
    // explicit teardown and rely on deletion alone to clear the links to them.
    delete modal;
    delete pop;
    delete hovered;
    EXPECT_EQ(v.current_modal, nullptr);
    EXPECT_TRUE(v.modal_stack().empty());
    EXPECT_EQ(v.open_popover, nullptr);
    EXPECT_EQ(v.hovered_layer, nullptr);
    EXPECT_EQ(v.keep_on_top_layer, nullptr);
    EXPECT_EQ(kiv::mouse().captured, nullptr);
    EXPECT_EQ(kiv::keyboard().focused, nullptr);
    // Routing after the teardown finds no freed layer.
    backend.move_to(v, 125, 5);
    // The pointer is at 125, 5, inside the area that the deleted layer covered from x 120 to 139.
    // A link left behind would be followed by this press.
    backend.press(v);
    backend.release(v);
    EXPECT_EQ(v.hovered_layer, nullptr);
}

TEST_F(layer_tree, showing_a_modal_raises_and_pushes_it_hiding_pops_it) {
    kiv::viewport v;
    open_viewport(v, 100, 100);
    layer m, other;
    m.create(v.root_layer(), 0, 0, 30, 30, "m", false, false, false, false, false, false, false, false, false);
    other.create_simple(v.root_layer(), 0, 0, 30, 30, "", false);
    // The modal flag has to be set before the layer is shown, because showing it is the moment
    // when it is raised and pushed.
    m.modal.value = true;
    m.visible.set(true);
    // The other layer was created later and would lie on top. The last entry of this list is the
    // topmost layer.
    auto& tops = v.top_level_layers();
    EXPECT_EQ(tops.back(), &m);  // raised above the tinted screen too
    EXPECT_EQ(v.current_modal, &m);
    EXPECT_EQ(v.modal_stack().size(), 1u);
    m.visible.set(false);
    EXPECT_EQ(v.current_modal, nullptr);
    EXPECT_TRUE(v.modal_stack().empty());
}

}  // namespace
