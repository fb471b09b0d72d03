// Windows, scrolling views and tree views on the headless backend: scroll ranges and offsets,
// the wheel (also under a modal layer), and tree rows, presses, drops and drawn labels.
#include "ui_fixture.h"

#include "ui/tree_view.h"
#include "ui/view.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace ui_test;

// Drives windows, views and trees through their public fields and events, then reads back frames,
// bar values, row counts and pixels. Pointer input goes through the shared kiv::mouse() state:
// position and wheel steps are written first and the event is fired after, since fire takes no
// arguments. Counters hooked to events tell how often something was composed, selected or dropped.
// The tree tests share a fixture with two top nodes and two children, whose rows are 13 pixels
// high. Rectangles and points are compared as text, so a failed check prints both sides readably.
std::string str(const rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}
std::string str(const point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Hooked to an event by its address through kiv::funct, so it must stay alive for as long as that
// event can fire.
struct counter {
    void hit() { ++count; }
    int count = 0;
};

class containers : public ui_test_base {};

TEST_F(containers, window_is_movable_raised_and_at_least_100_square) {
    kiv::viewport v;
    open_viewport(v, 400, 300);
    kiv::window w;
    w.create(v.root_layer(), 50, 50, 200, 150, "w", true, false, false, false, false, false, "");
    EXPECT_TRUE(w.movable.value);
    EXPECT_TRUE(w.raise_on_press.value);
    EXPECT_EQ(str(w.min_size), str(point{100, 100}));
    // Only x is centred: (400 - 200) / 2 = 100. Centring y as well would give 75, but the top goes
    // from 50 to 0 instead.
    w.show_centered(false);
    EXPECT_EQ(w.frame.x, 100);
    EXPECT_EQ(w.frame.y, 0) << "a positive top moves to the edge";
    w.frame.y = -10;
    w.show_centered(false);
    EXPECT_EQ(w.frame.y, -10) << "a negative top stays";
}

TEST_F(containers, view_ranges_offsets_and_pull_back) {
    kiv::viewport v;
    open_viewport(v, 400, 300);
    kiv::view sv;
    // Each bar takes 7 pixels, which leaves the content 107 - 7 = 100 wide and 87 - 7 = 80 high;
    // the corner where the bars would meet belongs to neither.
    sv.create(v.root_layer(), 0, 0, 107, 87, "sv", false, "");
    EXPECT_EQ(str(sv.content.frame), str(rect{0, 0, 100, 80}));
    EXPECT_EQ(str(sv.vertical_bar.frame), str(rect{100, 0, 7, 80}));
    EXPECT_EQ(str(sv.horizontal_bar.frame), str(rect{0, 80, 100, 7}));
    layer big;
    big.create_simple(&sv.content, 0, 0, 300, 400, "big", false);
    sv.update_scrolling();
    // The maximum is checked only from below, as it may exceed the extent of the children, while
    // the page has to equal the content's height of 80.
    EXPECT_GE(sv.vertical_bar.maximum.value, 400.0f);
    EXPECT_GE(sv.horizontal_bar.maximum.value, 300.0f);
    EXPECT_FLOAT_EQ(sv.vertical_bar.page.value, 80.0f);

    sv.vertical_bar.set_value(100);
    // Fired explicitly, so the checks below do not depend on set_value firing it. The offset has
    // the sign of the children's frames: a value of 100 gives -100.
    sv.vertical_bar.value_changed.fire();
    EXPECT_EQ(big.frame.y, -100) << "scrolled by the value";
    EXPECT_EQ(sv.content.scroll_offset.y, -100);

    // The content shrinks below the scrolled range: the value is pulled back.
    big.set_frame(rect{big.frame.x, big.frame.y, 300, 120}, false, false);
    sv.update_scrolling();
    // Content 120 high in a room of 80 leaves far less than 100 to scroll. The exact value is left
    // open; what counts is that it dropped and that the child's frame agrees with it.
    const float pulled = sv.vertical_bar.value.value;
    EXPECT_LT(pulled, 100.0f);
    EXPECT_EQ(big.frame.y, -int(pulled));

    // Only x is reset by hand. The y stays at its scrolled place, so its return to 0 has to come
    // from update_scrolling, which also hides both bars as 50x30 fits.
    big.set_frame(rect{0, big.frame.y, 50, 30}, false, false);
    sv.auto_hide_scrollbars.value = true;
    sv.update_scrolling();
    EXPECT_FLOAT_EQ(sv.vertical_bar.value.value, 0.0f) << "content that fits scrolls to the top";
    EXPECT_FALSE(sv.vertical_bar.visible.value);
    EXPECT_FALSE(sv.horizontal_bar.visible.value);
    EXPECT_EQ(big.frame.y, 0);
}

TEST_F(containers, hidden_bars_give_the_content_the_room) {
    kiv::viewport v;
    open_viewport(v, 400, 300);
    struct row {
        bool hide_h, hide_v;
        rect content;
    } rows[] = {{true, true, {0, 0, 107, 87}}, {true, false, {0, 0, 100, 87}}, {false, true, {0, 0, 107, 80}}};
    for (const row& r : rows) {
        kiv::view sv;
        // The hide flags are set before create, which lays out the content. Each hidden bar gives
        // back its 7 pixels: without the horizontal one alone the content is 100x87.
        sv.hide_horizontal_scrollbar.value = r.hide_h;
        sv.hide_vertical_scrollbar.value = r.hide_v;
        sv.create(v.root_layer(), 0, 0, 107, 87, "sv", false, "");
        EXPECT_EQ(str(sv.content.frame), str(r.content)) << r.hide_h << r.hide_v;
        EXPECT_EQ(sv.horizontal_bar.visible.value, !r.hide_h);
        EXPECT_EQ(sv.vertical_bar.visible.value, !r.hide_v);
    }
}

TEST_F(containers, wheel_scrolls_unless_outside_or_under_a_modal) {
    kiv::viewport v;
    open_viewport(v, 400, 300);
    kiv::view sv;
    sv.create(v.root_layer(), 10, 10, 107, 87, "sv", false, "");
    layer big;
    big.create_simple(&sv.content, 0, 0, 300, 400, "big", false);
    sv.update_scrolling();
    sv.vertical_bar.set_value(50);
    // Moves big to -50, which the first row expects although its own wheel event scrolls nothing.
    sv.update_scrolling();
    // The rows build on each other, as the bar keeps its value between them: 50, 50, 49, 0, 0, 5.
    // Positive steps lower the value by one each, negative steps raise it.
    struct row {
        point at;
        int steps;
        bool modal;
        float expect;
    } rows[] = {
        {{300, 200}, 1, false, 50},  // outside the view
        {{40, 40}, 1, false, 49},    // up by one arrow step
        {{40, 40}, 100, false, 0},   // stops at the minimum
        {{40, 40}, -5, true, 0},     // a modal layer blocks it
        {{40, 40}, -5, false, 5},
    };
    layer modal;
    for (const row& r : rows) {
        if (r.modal) {
            modal.create(v.root_layer(), 200, 200, 20, 20, "modal", false, false, false, false, false, false,
                         false, false, false);
            // The flag is set before the layer is shown, and the assert confirms it became the
            // current modal. It lies at 200,200, away from the pointer at 40,40, so the wheel is
            // stopped by modality and not by the layer being in the way.
            modal.modal.value = true;
            modal.visible.set(true);
            ASSERT_EQ(v.current_modal, &modal);
        }
        kiv::mouse().x = r.at.x;
        kiv::mouse().y = r.at.y;
        kiv::mouse().vertical_wheel = r.steps;
        kiv::mouse().wheel_event.fire();
        EXPECT_FLOAT_EQ(sv.vertical_bar.value.value, r.expect) << r.at.x << "," << r.steps;
        EXPECT_EQ(big.frame.y, -int(r.expect));
        // Hidden again so that the last row, with the same point and steps, can scroll.
        if (r.modal) modal.visible.set(false);
    }
    // One step composes the content once: the bar's change only moves the children.
    struct counter {
        // From here to the end of the test the name counter means this local type, with n for the
        // count, and no longer the one at namespace scope.
        int n = 0;
        void hit() { ++n; }
    } composed;
    sv.content.drawn.add(kiv::funct<counter>(&composed, &counter::hit));
    // The pointer is still at 40,40 from the last row and the value is 5, so one step down gives
    // 6.
    kiv::mouse().vertical_wheel = -1;
    kiv::mouse().wheel_event.fire();
    EXPECT_FLOAT_EQ(sv.vertical_bar.value.value, 6);
    EXPECT_EQ(big.frame.y, -6);
    EXPECT_EQ(composed.n, 1);
    // So does a bar drag or a bar button (the bar's value changed, then the handler), and the
    // view and the window below it are composed once as well.
    counter view_composed, root_composed;
    sv.drawn.add(kiv::funct<counter>(&view_composed, &counter::hit));
    v.root_layer()->drawn.add(kiv::funct<counter>(&root_composed, &counter::hit));
    composed.n = 0;
    // Two calls, but one compose in total: whichever of them moves the children, the other must
    // not compose the content again.
    sv.vertical_bar.value.set(30);
    sv.on_scrolled();
    EXPECT_EQ(big.frame.y, -30);
    EXPECT_EQ(composed.n, 1);
    EXPECT_EQ(view_composed.n, 1);
    EXPECT_EQ(root_composed.n, 1);
    // The counters are declared after the view and the viewport and so are destroyed before them;
    // unhooking keeps a later compose from calling a dead object. An equal funct, with the same
    // object and method, finds the entry.
    sv.drawn.remove(kiv::funct<counter>(&view_composed, &counter::hit));
    v.root_layer()->drawn.remove(kiv::funct<counter>(&root_composed, &counter::hit));
    sv.content.drawn.remove(kiv::funct<counter>(&composed, &counter::hit));
    modal.teardown();
}

// A wheel step moves what stays in sight as pixels and composes only what comes into sight: the
// window must read exactly as when the content and every layer above it are composed whole.
TEST_F(containers, wheel_steps_show_what_a_whole_compose_shows) {
    struct row {
        const char* what;
        rect over;  // a layer over the root; empty for none
        int view_x;
        int skin;  // the content's background: 0 its colour, 1 a picture of one colour, 2 a gradient
    } rows[] = {
        {"alone in the window", {}, 10, 0},
        {"a layer beside it", {300, 200, 60, 40}, 10, 0},
        {"a layer over its corner", {150, 100, 80, 60}, 10, 0},
        {"partly outside the window", {}, 250, 0},
        {"a one-colour picture under the content", {}, 10, 1},
        {"a gradient picture under the content", {300, 200, 60, 40}, 10, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        kiv::viewport v;
        open_viewport(v, 400, 300);
        layer* root = v.root_layer();
        root->background_color = colour{20, 30, 40, 255};
        kiv::view sv;
        sv.create(root, r.view_x, 10, 207, 147, "sv", false, "");
        // The alpha of 250 lets a little of the root through, so blending this background twice
        // over the same pixels would change the bytes compared below.
        sv.content.background_color = colour{255, 0, 0, 250};
        if (r.skin) {
            layer back;
            back.create_simple(nullptr, 0, 0, 8, 8, "", false);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    std::uint8_t* q = back.pixel(x, y);
                    // With skin 2 the blue runs from 40 in the top row to 180 in row 7. Such a
                    // background stays in place while the children scroll, so moving its pixels
                    // along with them would show.
                    q[0] = 38, q[1] = 38, q[2] = std::uint8_t(r.skin == 1 ? 40 : 40 + 20 * y), q[3] = 255;
                }
            sv.content.set_skin_from_layer(&back);
        }
        // Rows of children of varied colours, some translucent, one at partial opacity, with gaps.
        std::vector<std::unique_ptr<layer>> kids;
        for (int i = 0; i < 60; ++i) {
            auto k = std::make_unique<layer>();
            // Six columns 45 apart and ten rows 37 apart reach to 269 across and 369 down, beyond
            // the 200x140 content both ways. The gaps of 5 and 4 pixels let the background
            // through.
            k->create_simple(&sv.content, 4 + (i % 6) * 45, 3 + (i / 6) * 37, 40, 33, "k", false);
            for (int y = 0; y < 33; ++y)
                for (int x = 0; x < 40; ++x) {
                    std::uint8_t* q = k->pixel(x, y);
                    // The casts wrap at 256, so colours vary across each child and between
                    // children, and a shift by a single pixel changes the bytes.
                    q[0] = std::uint8_t(i * 37 + x * 5), q[1] = std::uint8_t(y * 7 + i), q[2] = std::uint8_t(x ^ y);
                    // In the top row, x = 0 is fully transparent, x = 1 half transparent and x = 9
                    // opaque.
                    q[3] = (x + y) % 5 == 0 ? 0 : (x < 8 ? 128 : 255);
                }
            // Applies to children 3, 10, 17 and so on up to 59.
            if (i % 7 == 3) k->opacity.value = 60.0f;
            kids.push_back(std::move(k));
        }
        layer over;
        if (r.over.width > 0) {
            over.create_simple(root, r.over.x, r.over.y, r.over.width, r.over.height, "over", false);
            fill(over, colour{0, 200, 0, 120});
        }
        // Brings the buffer and the screen to a whole composed state before the first step, which
        // has only earlier pixels to move.
        sv.update_scrolling();
        root->refresh();
        v.present_all();
        const std::size_t bytes = std::size_t(root->buffer_width) * root->buffer_height * 4;
        struct step {
            // The vertical value runs 30, 37, 101, 81, 106, 97, 187, 187, 37, 157. The children
            // leave at least 369 - 140 = 229 to scroll, so none of these is cut at an end.
            int vertical, horizontal;
        } steps[] = {{-30, 0}, {-7, 0}, {-64, 0}, {20, 0},   {-25, -25}, {9, 9},
                      {-90, 0}, {0, -60}, {150, 0}, {-120, 0}};  // 150: more than the view's height
        for (const step& st : steps) {
            kiv::mouse().x = r.view_x + 40;
            kiv::mouse().y = 40;
            kiv::mouse().vertical_wheel = st.vertical;
            kiv::mouse().horizontal_wheel = st.horizontal;
            kiv::mouse().wheel_event.fire();
            // Both copies must be taken before the refresh below, which composes into the same
            // buffer. No present_all comes between the wheel event and the samples, so they hold
            // what the event itself put on the screen.
            const std::vector<std::uint8_t> shown(root->pixels, root->pixels + bytes);
            const rect seen = sv.window_rect();
            std::vector<colour> screen;
            // Limited to the 400x300 window, since the view at x 250 reaches to 457.
            for (int y = seen.y; y < seen.y + seen.height && y < 300; ++y)
                for (int x = seen.x; x < seen.x + seen.width && x < 400; ++x)
                    screen.push_back(backend.screen_pixel(v, x, y));
            sv.content.refresh();
            sv.redraw();
            v.present_all();
            ASSERT_EQ(0, std::memcmp(shown.data(), root->pixels, bytes))
                << "step " << st.vertical << "," << st.horizontal << " at offset " << str(sv.content.scroll_offset);
            std::size_t i = 0;
            // Walks the same limits in the same order as the sampling loop, which keeps i in step
            // with the stored colours.
            for (int y = seen.y; y < seen.y + seen.height && y < 300; ++y)
                for (int x = seen.x; x < seen.x + seen.width && x < 400; ++x, ++i)
                    ASSERT_EQ(screen[i], backend.screen_pixel(v, x, y)) << "presented at " << x << "," << y;
        }
        EXPECT_LT(sv.content.scroll_offset.y, -100) << "the steps scrolled";
        over.teardown();
        for (auto& k : kids) k->teardown();
        sv.teardown();
    }
}

// ---- Tree view ----------------------------------------------------------------------------------

struct tree_fixture : containers {
    // Writes the pictures first, because create is given their folder, then builds A with A1 and
    // A2, and B. The closing refresh turns the nodes into rows; A starts collapsed, so only A and
    // B show.
    void build(kiv::viewport& v) {
        open_viewport(v, 400, 300);
        const colour on{250, 250, 250, 255}, off{90, 90, 90, 255};
        write_png(skins.path("treeview/press.png"), 9, 9, [&](int, int) { return on; });
        write_png(skins.path("treeview/unpress.png"), 9, 9, [&](int, int) { return off; });
        write_png(skins.path("treeview/leaf_folder.png"), 9, 9, [&](int, int) { return off; });
        tv.create(v.root_layer(), 0, 0, 200, 100, "", false, skins.root);
        for (auto* n : {&a, &b, &a1, &a2}) n->init("", "");
        a.init("A", "Alpha");
        b.init("B", "Beta");
        a1.init("A1", "One");
        a2.init("A2", "Two");
        kiv::node::add_child(&tv.root, &a);
        kiv::node::add_child(&tv.root, &b);
        kiv::node::add_child(&a, &a1);
        kiv::node::add_child(&a, &a2);
        tv.refresh();
    }
    // A press in the tree at tree-local (x, y).
    void press(int x, int y) {
        // The mouse state holds window coordinates, so the tree's own place is added. The event is
        // fired on the tree directly, without a hit test, so even a point below its frame reaches
        // the handler.
        const rect w = tv.tree.window_rect();
        kiv::mouse().x = w.x + x;
        kiv::mouse().y = w.y + y;
        tv.tree.mouse_down.fire();
    }
    temp_folder skins;
    kiv::treeview tv;
    // These are members, so owned must stay unset on them: a parent deletes the children it owns.
    kiv::node a, b, a1, a2;
};

TEST_F(tree_fixture, rows_expand_select_and_find) {
    kiv::viewport v;
    build(v);
    counter expanded, collapsed, selected;
    tv.node_expanded.add(kiv::funct<counter>(&expanded, &counter::hit));
    tv.node_collapsed.add(kiv::funct<counter>(&collapsed, &counter::hit));
    tv.selection_changed.add(kiv::funct<counter>(&selected, &counter::hit));
    EXPECT_EQ(tv.row_count(), 2);
    // Each row adds 13 pixels to a fixed 4: 30 for two rows, 56 for four.
    EXPECT_EQ(tv.tree.frame.height, 13 * 2 + 4);

    // The presses below rely on where the picture lies: x = 13 at depth 1, and 9 further, x = 22,
    // at depth 2.
    ASSERT_EQ(tv.expanded_icon.bounds.width, 9);
    press(13, 3);  // A's picture (top rows are at depth 1)
    EXPECT_EQ(expanded.count, 1);
    EXPECT_FALSE(a.collapsed.value);
    ASSERT_EQ(tv.row_count(), 4);
    // An expanded node's children come right after it and before its next sibling.
    const kiv::node* order[] = {&a, &a1, &a2, &b};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(tv.node_at_row(r), order[r]) << r;
    EXPECT_EQ(tv.tree.frame.height, 13 * 4 + 4);
    EXPECT_EQ(selected.count, 0) << "the picture does not select";

    press(60, 3);  // A's label
    EXPECT_TRUE(a.selected.value);
    EXPECT_EQ(selected.count, 1);
    press(60, 5);
    EXPECT_EQ(selected.count, 1) << "pressing the selected node again changes nothing";
    press(60, 27);  // row 2: A2
    EXPECT_FALSE(a.selected.value);
    EXPECT_TRUE(a2.selected.value);
    // A2 is already selected by the press before, so the count stays at 2.
    press(22, 27);  // A2 is a leaf: its picture selects, never toggles
    EXPECT_EQ(selected.count, 2);
    press(60, 13 * 10);  // below the last row
    EXPECT_EQ(selected.count, 2);

    press(13, 3);
    EXPECT_EQ(collapsed.count, 1);
    EXPECT_EQ(tv.row_count(), 2);

    // A is collapsed again, yet find still reaches A2: it searches the nodes at every depth, not
    // the visible rows.
    EXPECT_EQ(tv.root.find("A2"), &a2);
    EXPECT_EQ(kiv::find_node(&tv.root, "B"), &b);
    EXPECT_EQ(kiv::find_node(&tv.root, "b"), nullptr) << "names match exactly";
    EXPECT_EQ(kiv::find_node(&tv.root, "A2"), nullptr) << "children only";
    EXPECT_EQ(a2.depth.value, 2);
}

TEST_F(tree_fixture, drop_lands_on_the_row_under_the_pointer) {
    kiv::viewport v;
    build(v);
    counter dropped;
    tv.dropped_on_node.add(kiv::funct<counter>(&dropped, &counter::hit));
    struct row {
        int y;
        // Rows are 13 high, so y = 2 is in row 0 and y = 14 in row 1, while 200 is past both. That
        // last drop sets no node and fires nothing, hence two hits for three drops.
        kiv::node* expect;
    } rows[] = {{2, &a}, {14, &b}, {200, nullptr}};
    for (const row& r : rows) {
        tv.drop_node = nullptr;
        const rect w = tv.tree.window_rect();
        kiv::mouse().x = w.x + 50;
        kiv::mouse().y = w.y + r.y;
        tv.tree.drop.fire();
        EXPECT_EQ(tv.drop_node, r.expect) << r.y;
    }
    EXPECT_EQ(dropped.count, 2);
}

// Every row keeps its own label: each was drawn with its own mask, not one that wipes the rest.
TEST_F(tree_fixture, labels_of_many_rows_stay_and_rows_are_striped) {
    kiv::viewport v;
    build(v);
    std::vector<std::unique_ptr<kiv::node>> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(std::make_unique<kiv::node>());
        many.back()->init("n" + std::to_string(i), "Row " + std::to_string(i));
        kiv::node::add_child(&b, many.back().get());
    }
    b.collapsed.set(false);
    tv.refresh();
    ASSERT_TRUE(tv.tree.pixels);
    // Two top rows and B's twenty. The tree layer is as high as all its rows, so those beyond the
    // 100 pixel view have pixels to test too.
    ASSERT_EQ(tv.row_count(), 22);
    for (int r = 0; r < 22; ++r) {
        int bright = 0;
        // Counts bright, mostly opaque pixels from x = 20 on. The grey of 90 used for the
        // unpressed and leaf pictures stays below the limit, so a label has to supply them.
        for (int y = r * 13; y < (r + 1) * 13 && y < tv.tree.buffer_height; ++y)
            for (int x = 20; x < tv.tree.buffer_width; ++x)
                if (px(tv.tree, x, y).r > 170 && px(tv.tree, x, y).a > 170) ++bright;
        EXPECT_GT(bright, 5) << "row " << r << " has its label";
        // Sampled near the right edge at mid-row, clear of the label. Odd rows have an opaque
        // stripe and even rows stay transparent.
        const colour bg = px(tv.tree, tv.tree.buffer_width - 2, r * 13 + 6);
        if (r % 2)
            EXPECT_EQ(bg, (colour{60, 60, 60, 255})) << r;
        else
            EXPECT_EQ(bg.a, 0) << r;
    }
    // The nodes die with this function while B lives on in the fixture, so B must let go of them
    // first.
    for (auto& n : many) kiv::node::remove_child(&b, n.get());
}

TEST(tree_nodes, owned_children_go_with_their_parent) {
    struct probe : kiv::node {
        explicit probe(int* gone) : gone_(gone) {}
        ~probe() override { ++*gone_; }
        int* gone_;
    };
    int gone = 0;
    {
        kiv::node top;
        auto* kept = new probe(&gone);
        auto* owned = new probe(&gone);
        owned->owned.value = true;
        kiv::node::add_child(&top, kept);
        kiv::node::add_child(&top, owned);
        kiv::node::add_child(owned, new probe(&gone));
        // This is the grandchild just added. When the block ends, top deletes owned, whose
        // destruction deletes this one, and the count goes from 1 to 3.
        owned->children.back()->owned.value = true;
        // Detached before it is deleted, as the parent would otherwise keep a pointer to it.
        kiv::node::remove_child(&top, kept);
        EXPECT_EQ(kept->parent, nullptr);
        EXPECT_EQ(gone, 0) << "a child not owned is not deleted";
        delete kept;
        EXPECT_EQ(gone, 1);
    }
    EXPECT_EQ(gone, 3) << "owned children and theirs";
}

}  // namespace
