/*
 * Shows a tree of nodes as rows of equal height and lets the user fold, select, scroll and drop on
 * them. Counting, drawing and finding the row under the pointer all go through the nodes in the
 * same order, parent before children and folded branches skipped, so a row number means the same
 * node in each. Input handlers change the node flags, then call `refresh`, which sizes the `tree`
 * layer and redraws it; its `drawn` event leads to `draw_rows`. `create` attaches these handlers,
 * and `teardown` detaches them before the layers go.
 */
#include "ui/tree_view.h"

#include "ui/draw.h"
#include "ui/input.h"
#include "ui/system_text.h"

#include <algorithm>
#include <functional>

namespace kiv {

namespace {
constexpr int label_size_type = 2;  // small: fits the 13-pixel rows
constexpr colour stripe{60, 60, 60, 255};
constexpr colour highlight{120, 120, 180, 140};

// Counts the rows below `n`, not `n` itself: an open node with two children beside a folded one
// with five gives 4. `deepest` is only ever raised, so the caller starts it at 0; children of
// folded nodes do not affect it.
int visible_rows(node* n, int depth_limit, int& deepest) {
    int rows = 0;
    for (node* k : n->children) {
        ++rows;
        deepest = std::max(deepest, k->depth.value);
        if (!k->children.empty() && !k->collapsed.value) rows += visible_rows(k, depth_limit, deepest);
    }
    return rows;
}
}  // namespace

// ---- Nodes -------------------------------------------------------------------------------------

node::~node() {
    std::vector<node*> kids;
    // The list is emptied and each child's parent cleared first, so a child's destructor does not
    // reach back into the list being walked. Children that are not `owned` survive without a
    // parent.
    kids.swap(children);
    for (node* k : kids) {
        k->parent = nullptr;
        if (k->owned.value) delete k;
    }
    // A node deleted while still linked takes itself out of its parent's list, which would
    // otherwise keep a dangling pointer.
    if (parent) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        parent = nullptr;
    }
}

void node::init(const std::string& node_name, const std::string& node_label) {
    selected.set(false);
    // Nodes start folded, so children added later stay hidden until the node is opened.
    collapsed.set(true);
    name.set(node_name);
    label.set(node_label);
}

void node::add_child(node* parent_node, node* child) {
    if (!parent_node || !child || child == parent_node) return;
    // A node has one parent: linking it again moves it.
    if (child->parent) {
        auto& old = child->parent->children;
        old.erase(std::remove(old.begin(), old.end(), child), old.end());
    }
    // The child goes last, even when it already belonged to this parent. Its depth comes from the
    // parent's depth at this moment, so a tree is built from the root down: under a node of depth
    // 1 it gets 2.
    parent_node->children.push_back(child);
    child->parent = parent_node;
    child->depth.set(parent_node->depth.value + 1);
}

void node::remove_child(node* parent_node, node* child) {
    if (!parent_node || !child) return;
    auto& list = parent_node->children;
    auto it = std::find(list.begin(), list.end(), child);
    if (it == list.end()) return;
    // Unlinked before the delete, so the destructor finds no parent to update. After this call the
    // pointer to an `owned` child is no longer valid.
    list.erase(it);
    child->parent = nullptr;
    child->depth.set(0);
    if (child->owned.value) delete child;
}

// Searches this node first, then whole branches in child order, folded ones included; the first
// match wins when names repeat.
node* node::find(const std::string& text) {
    if (name.value == text) return this;
    for (node* k : children)
        if (node* hit = k->find(text)) return hit;
    return nullptr;
}

node* node::find_selected() {
    if (selected.value) return this;
    for (node* k : children)
        if (node* hit = k->find_selected()) return hit;
    return nullptr;
}

// `counter` is the number of rows already passed and is shared by the whole recursion, so it must
// start at 0. With A open over A1 and A2, and B after it, n = 3 passes A, A1 and A2; the inner
// call returns null with the counter at 3, and B matches.
node* node::nth_visible(node* from, int& counter, int n) {
    for (node* k : from->children) {
        if (counter == n) return k;
        ++counter;
        if (!k->children.empty() && !k->collapsed.value)
            if (node* hit = nth_visible(k, counter, n)) return hit;
    }
    return nullptr;
}

// Looks at direct children only, unlike `node::find`, and does not test `n` itself.
node* find_node(node* n, const std::string& text) {
    if (!n) return nullptr;
    for (node* k : n->children)
        if (k->name.value == text) return k;
    return nullptr;
}

// ---- Tree view ---------------------------------------------------------------------------------

treeview::treeview() {
    row_height.value = 13;
    indent.value = 10;
}

treeview::~treeview() { treeview::teardown(); }

void treeview::create(layer* parent_layer, int x, int y, int width, int height, const std::string&, bool draw_now,
                      const std::string& skin) {
    skin_root = skin;
    drop_node = nullptr;
    // Tested before the flag is switched on below, so this block acts only when the caller had
    // asked for a fitted height beforehand.
    if (fit_height_to_content.value) {
        auto_hide_scrollbars.value = false;
        hide_horizontal_scrollbar.value = true;
        hide_vertical_scrollbar.value = true;
    }
    view::create(parent_layer, x, y, width, height, "treeview", false, skin);
    fit_height_to_content.value = true;
    auto_redraw.value = true;
    alpha_hit_test.value = false;
    content.background_color = colour{0, 0, 0, 0};
    content.alpha_hit_test.value = false;

    tree.create_simple(&content, 2, 2, 0, 0, "tree", false);
    tree.alpha_hit_test.value = false;
    tree.opaque.value = false;
    tree.interactive.value = true;
    tree.keyboard_events.value = true;
    tree.set_autoresize(true, true, true, true, true, true);
    tree.anchor_layout.value = true;
    tree.accepts_drops.value = true;
    hook_tree();
    anchor_layout.value = true;
    content.anchor_layout.value = true;

    if (!skin.empty()) {
        struct pic {
            layer& l;
            const char* file;
            const char* label;
        } pics[] = {{collapsed_icon, "/treeview/unpress.png", "uncheck"},
                    {expanded_icon, "/treeview/press.png", "check"},
                    {leaf_icon, "/treeview/leaf_folder.png", "m_leaf_folder_node"}};
        for (pic& p : pics) {
            // The icons get no parent: they are only picture sources that `draw_rows` blends into
            // the rows, and `teardown` has to release them itself.
            p.l.create(nullptr, 0, 0, 0, 0, p.label, false, false, false, false, false, false, false, false, false);
            p.l.load_image(skin + p.file, false);
        }
    }
    selection.create_simple(&content, 0, 0, width, row_height.value, "selection", false);
    selection.background_color = highlight;
    layer::fill_rect(selection.bounds, &selection);
    selection.visible.value = false;
    selection.interactive.value = false;
    selection.keyboard_events.value = false;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void treeview::hook_tree() {
    if (tree_hooked_) return;
    tree.drop.add(funct<treeview>(this, &treeview::on_tree_drop));
    tree.mouse_down.add(funct<treeview>(this, &treeview::on_tree_down));
    tree.wheel.add(funct<treeview>(this, &treeview::on_tree_wheel));
    // The view's own wheel event is hooked as well as the tree's, so both lead to the same
    // scrolling.
    wheel.add(funct<treeview>(this, &treeview::on_tree_wheel));
    tree.resized.add(funct<view>(this, &view::fit_content_height));
    tree.drawn.add(funct<treeview>(this, &treeview::draw_rows));
    tree_hooked_ = true;
}

// Must mirror `hook_tree` entry for entry: a handler left behind would still point at this view
// after it is gone.
void treeview::unhook_tree() {
    if (!tree_hooked_) return;
    tree.drop.remove(funct<treeview>(this, &treeview::on_tree_drop));
    tree.mouse_down.remove(funct<treeview>(this, &treeview::on_tree_down));
    tree.wheel.remove(funct<treeview>(this, &treeview::on_tree_wheel));
    wheel.remove(funct<treeview>(this, &treeview::on_tree_wheel));
    tree.resized.remove(funct<view>(this, &view::fit_content_height));
    tree.drawn.remove(funct<treeview>(this, &treeview::draw_rows));
    tree_hooked_ = false;
}

void treeview::teardown() {
    unhook_tree();
    selection.teardown();
    tree.teardown();
    for (layer* l : {&expanded_icon, &collapsed_icon, &leaf_icon}) l->teardown();
    view::teardown();
}

int treeview::row_count() {
    int deepest = 0;
    return visible_rows(&root, 0, deepest);
}

node* treeview::node_at_row(int row) {
    if (row < 0) return nullptr;
    int counter = 0;
    return node::nth_visible(&root, counter, row);
}

void treeview::refresh() {
    // Before `create` has given the tree layer its parent there are no rows to size or draw.
    if (!tree.parent) {
        view::refresh();
        return;
    }
    selection.visible.value = false;
    int deepest = 0;
    const int rows = visible_rows(&root, 0, deepest);
    // Fitted, a 300-pixel view with the tree at x = 2 gives 296, a margin on both sides. Otherwise
    // the width is at least 150 pixels more than the deepest indent: 180 for depth 3 at 10 pixels
    // a level.
    const int a = fit_height_to_content.value ? frame.width - 2 * tree.frame.x
                                              : std::max(content.frame.width, indent.value * deepest + 150);
    selection.set_frame(rect{selection.frame.x, selection.frame.y, a, row_height.value}, false, false);
    layer::fill_rect(selection.bounds, &selection);
    const bool al = tree.anchor_layout.value;
    tree.anchor_layout.value = false;
    // 20 rows of 13 pixels make a height of 264.
    tree.set_frame(rect{tree.frame.x, tree.frame.y, a, row_height.value * rows + 4}, false, false);
    tree.anchor_layout.value = al;
    tree.redraw();  // the rows are drawn by the tree's drawn handler
    view::refresh();
}

// Drawn after the tree's own composition, which leaves it transparent.
void treeview::draw_rows() {
    if (!tree.pixels) return;
    tree.background_color = colour{0, 0, 0, 0};
    // Cleared first because icons and labels are blended over what is there; old rows would show
    // through the new ones.
    layer::fill_rect(tree.bounds, &tree);
    const int rh = row_height.value;
    // The open icon's size serves for all three pictures, and `on_tree_down` uses it for the
    // clickable area, so the two must stay in step.
    const rect icon = expanded_icon.bounds;
    const int w = tree.frame.width;
    layer mask;
    int row = 0;
    auto draw_one = [&](node* n) {
        const rect row_rect{0, row * rh, w, rh};
        if (row % 2 == 1) {
            const colour keep = tree.background_color;
            // `fill_rect` takes its colour from the layer, so the stripe is lent to it for one
            // call. Rows 1, 3, 5 and so on are striped.
            tree.background_color = stripe;
            layer::fill_rect(row_rect, &tree);
            tree.background_color = keep;
        }
        layer* picture = n->children.empty() ? &leaf_icon : n->collapsed.value ? &collapsed_icon : &expanded_icon;
        const int px = n->depth.value * indent.value;
        if (picture->pixels && icon.width > 0 && icon.height > 0)
            blend_layer_into(rect{px, row * rh, icon.width, icon.height}, picture, picture->bounds, &tree);
        // At depth 2 with a 10-pixel indent and a 16-pixel icon, the label starts at 20 + 16 + 5 =
        // 41.
        const int lx = px + icon.width + 5;
        const int lw = w - lx;
        if (lw <= 0 || rh <= 0 || n->label.value.empty()) return;
        // The mask is kept while the label area has the same size, as for neighbours of equal
        // depth, and rebuilt when it changes. Drawing without `blend` replaces its whole content,
        // so no earlier label remains.
        if (mask.buffer_width != lw || mask.buffer_height != rh) {
            mask.teardown();
            mask.create_simple(nullptr, 0, 0, lw, rh, "", false);
        }
        if (!mask.pixels) return;
        render_text(&mask, rect{0, 0, lw, rh}, n->label.value, false, label_size_type);
        // The row's own mask, blended in the text colour and clipped to the row.
        for (int y = 0; y < rh; ++y) {
            const int ty = row * rh + y;
            if (ty < 0 || ty >= tree.buffer_height) break;
            for (int x = 0; x < lw; ++x) {
                const int tx = lx + x;
                if (tx < 0 || tx >= tree.buffer_width) break;
                const unsigned cover = mask.pixel(x, y)[3] * unsigned(text_colour.a) / 255;
                if (!cover) continue;
                std::uint8_t* p = tree.pixel(tx, ty);
                // The 127 rounds to the nearest value. Text 230 at coverage 128 over 60 gives
                // (29440 + 7620 + 127) / 255 = 145. Over a transparent pixel it gives 115 with
                // alpha 128, so the colour is stored already multiplied by its alpha.
                const unsigned keep = 255 - cover;
                p[0] = std::uint8_t((text_colour.r * cover + p[0] * keep + 127) / 255);
                p[1] = std::uint8_t((text_colour.g * cover + p[1] * keep + 127) / 255);
                p[2] = std::uint8_t((text_colour.b * cover + p[2] * keep + 127) / 255);
                p[3] = std::uint8_t(cover + (p[3] * keep + 127) / 255);
            }
        }
    };
    struct walker {
        static void walk(node* n, const std::function<void(node*)>& f, int& row) {
            for (node* k : n->children) {
                // `draw_one` reads `row` by reference, so it has to run before the counter moves
                // on.
                f(k);
                ++row;
                if (!k->children.empty() && !k->collapsed.value) walk(k, f, row);
            }
        }
    };
    walker::walk(&root, draw_one, row);
    mask.teardown();
}

node* treeview::node_under_pointer(point& local) {
    local = tree.window_to_local(point{mouse().x, mouse().y});
    // A negative y must be refused before dividing: -5 / 13 is 0 in C++ and would hit the first
    // row. The x position is not tested, so the row counts across its full width.
    if (local.y < 0 || row_height.value <= 0) return nullptr;
    return node_at_row(local.y / row_height.value);
}

void treeview::on_tree_down() {
    point p;
    node* n = node_under_pointer(p);
    if (!n) return;
    // A node was found, so `row_height` is above 0 here and the division is valid.
    const int row = p.y / row_height.value;
    const rect pic{n->depth.value * indent.value, row * row_height.value, expanded_icon.bounds.width,
                   expanded_icon.bounds.height};
    // Only a node with children folds by its icon, and that click leaves the selection alone. On a
    // leaf the icon selects like the label.
    if (!n->children.empty() && p.x >= pic.x && p.x < pic.x + pic.width && p.y >= pic.y &&
        p.y < pic.y + pic.height) {
        // The flag changes before the event fires, so listeners see the new state.
        n->collapsed.set(!n->collapsed.value);
        (n->collapsed.value ? node_collapsed : node_expanded).fire();
        refresh();
        present();
        return;
    }
    // The search includes folded branches, so a hidden selected node is also deselected and one
    // selection remains. Clicking the selected node again fires nothing.
    node* s = root.find_selected();
    if (s == n) return;
    if (s) s->selected.set(false);
    n->selected.set(true);
    selection_changed.fire();
    refresh();
    present();
}

void treeview::on_tree_drop() {
    point p;
    node* n = node_under_pointer(p);
    if (!n) return;
    // Stored before the event so that listeners can read the target; it keeps its value until the
    // next drop on a node or the next `create`.
    drop_node = n;
    dropped_on_node.fire();
}

void treeview::on_tree_wheel() {
    for (auto [bar, steps] : {std::pair{&horizontal_bar, mouse().horizontal_wheel},
                              std::pair{&vertical_bar, mouse().vertical_wheel}}) {
        if (!bar->visible.value) continue;
        // Positive steps lower the value, stopping at the minimum: from 10, 3 steps give 7, and 12
        // steps give 0 when the minimum is 0.
        bar->set_value(std::max(bar->value.value - float(steps), bar->minimum.value));
    }
    refresh();
    present();
}

}  // namespace kiv
