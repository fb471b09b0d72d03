// The tree view: rows of nodes drawn into one layer inside a scrolling view, with expand and
// collapse pictures, a striped background, selection by press and drops on rows.
//
// Nodes are made by the owner, linked under `root` (which has no row of its own), and the owner
// calls `refresh` after changing them. Visible nodes are the root's children in order, each
// followed depth first by its own visible nodes while it has children and is not collapsed.
//
// Each row's label is blended from a mask of the row's own size in the text colour, so drawing
// one row never wipes the rows drawn before it.
#pragma once

#include "ui/view.h"

#include <string>
#include <vector>

namespace kiv {

class node {
public:
    node() = default;
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    virtual ~node();

    void init(const std::string& node_name, const std::string& node_label);
    static void add_child(node* parent_node, node* child);
    static void remove_child(node* parent_node, node* child);
    node* find(const std::string& text);
    node* find_selected();
    // The n-th visible node below `from`, counting from `counter`; none past the end.
    static node* nth_visible(node* from, int& counter, int n);

    pstring name, label;
    pbool selected, collapsed, owned;
    pint depth, tag;
    node* parent = nullptr;
    std::vector<node*> children;
};

// The first child of `n` whose name equals `text` exactly.
node* find_node(node* n, const std::string& text);

class treeview : public view {
public:
    using view::create;
    treeview();
    ~treeview() override;

    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin_root) override;
    void teardown() override;
    void refresh() override;

    int row_count();
    node* node_at_row(int row);

    // Handlers.
    void on_tree_down();
    void on_tree_drop();
    void on_tree_wheel();

    event dropped_on_node, selection_changed, node_collapsed, node_expanded;
    pint row_height, indent;
    node root;
    node* drop_node = nullptr;
    layer expanded_icon, collapsed_icon, leaf_icon, selection, tree;
    std::string skin_root;
    colour text_colour{225, 225, 225, 255};

private:
    node* node_under_pointer(point& local);
    void draw_rows();
    void hook_tree();
    void unhook_tree();
    bool tree_hooked_ = false;
};

}  // namespace kiv
