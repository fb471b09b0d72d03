// The places panels: one volume browser's places as folder trees, one collapsible sub-panel per
// root the browser lists, each filled lazily as the user expands folders.
//
// For the file-system browser the roots are "Places" (the user's Pictures, Documents and Desktop
// folders and the home folder), "/" and each mount's root; for the catalog browser "Collections";
// for the FTP browser the server. The panel follows the browser's volume arrivals and removals.
//
// Paths split at '/' only, and folders whose names begin with '.' stay hidden, as on every Linux
// desktop. Everything here belongs to the interface thread; listings go to the browser
// synchronously.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/event.h"
#include "framework/volume_browser.h"
#include "ui/panel.h"
#include "ui/tree_view.h"

namespace kiv {

class volume_view : public power_view {
public:
    using power_view::create;
    volume_view();
    ~volume_view() override;

    // The browser must be set before `create`; the tree is filled when the sub-panel is first
    // shown (at creation when it is created visible).
    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                bool draw_now, const std::string& skin_folder) override;
    void teardown() override;
    // Fills the tree the first time; later calls do nothing.
    void first_show();

    // The node of the folder, added under its parent's node (or at the top for a root); none when
    // the folder is hidden, already there, or its parent is not in the tree.
    node* add_folder_node(const std::string& path, bool is_root, int kind);
    void add_top_folder(const std::string& path);
    void add_sub_folders(const std::string& path);
    // Lists the grandchildren under the node's children, once per node.
    void on_node_expanded(node* n);
    // The node of a folder path, or none.
    node* find_folder(const std::string& path) const;

    treeview tree;
    volume_browser* browser = nullptr;
    bool first_showing = true;

private:
    void on_tree_expanded();
    int kind() const { return browser ? browser->kind.value : 0; }

    std::map<std::string, node*> by_path_;
    std::map<node*, bool> filled_;
};

class volumes_view : public power_view {
public:
    using power_view::create;
    volumes_view();
    ~volumes_view() override;

    // The browser must be set before `create`.
    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                bool draw_now, const std::string& skin_folder) override;
    void teardown() override;

    // A sub-panel for every root the browser lists that has none yet.
    void on_volume_arrived();
    // Drops every sub-panel whose root the browser no longer lists.
    void on_volume_removed();
    volume_view* find_root(const std::string& root) const;

    event root_added, root_removed;
    std::vector<std::unique_ptr<volume_view>> roots;
    std::string skin;
    volume_browser* browser = nullptr;

private:
    volume_view* add_root(const std::string& root, int height);
    void lay_out();
    void on_content_resized();
    bool connected_ = false;
};

}  // namespace kiv
