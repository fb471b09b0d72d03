/*
 * Shows a volume browser's folders as trees and lists them one level deeper than what is open, so
 * a node has its children before the user expands it; FTP top folders are the exception and wait
 * for their first expansion. `volumes_view` makes a `volume_view` for each root and compares the
 * browser's list with its own when a volume arrives or leaves. Within a `volume_view`, a map from
 * trimmed path to node lets a folder stand in the tree only once. Parents must therefore be added
 * before their children, and the order of adding decides where a folder appears.
 */
#include "ingest/places_panel.h"

#include <algorithm>

#include "framework/file_system.h"
#include "ingest/fs_volume_browser.h"

namespace kiv {

namespace {

// A folder the trees never show.
constexpr const char* withheld_name = "Varnelcove";
const colour panel_colour{60, 60, 60, 255};

// Gives paths the one spelling used as map key: "/media/card//" becomes "/media/card". The size
// test keeps "/" from being cut to nothing.
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Parent path and last component; a path without '/' is both.
void split(const std::string& path, std::string& parent, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        parent = name = path;
        return;
    }
    // "/home" has its slash at 0, so a plain cut would give an empty parent that matches no node;
    // it gets "/" instead. "/media/card" splits into "/media" and "card", and "/" itself gives an
    // empty name.
    parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
}

bool is_file_system(const volume_browser* b) {
    return b && b->kind.value == volume_browser::file_system_kind;
}

}  // namespace

// ---- One root ----------------------------------------------------------------------------------

volume_view::volume_view() = default;

// Runs a second time when the panel has already torn the sub-panel down, so `teardown` must stand
// being repeated.
volume_view::~volume_view() { volume_view::teardown(); }

void volume_view::create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                         bool draw_now, const std::string& skin_folder) {
    background_color = panel_colour;
    has_switch = false;
    power_view::create(parent, x, y, width, height, name_text, draw_now, skin_folder);
    // The skin's disk frame is a nine-slice picture: it frames a disk's content, while the title
    // bar keeps the panels' own look.
    if (is_file_system(browser) && !skin_folder.empty()) {
        group.set_nine_slice_skin(skin_folder + "/disk_view", false, false, false);
        group.refresh();
    }
    opaque.value = true;
    background_color = panel_colour;
    // The tree keeps a margin of 2 on each side: a width of 200 leaves 196. The floor of 1 keeps a
    // very small sub-panel from asking for a zero or negative size.
    tree.create(&group, 2, 2, std::max(1, width - 4), std::max(1, height - 4), "tree_view", false, skin_folder);
    tree.set_autoresize(true, true, true, true, true, true);
    tree.node_expanded.add(funct<volume_view>(this, &volume_view::on_tree_expanded));
    if (visible.value) first_show();
}

void volume_view::teardown() {
    tree.node_expanded.remove(funct<volume_view>(this, &volume_view::on_tree_expanded));
    // A copy, because removing a node changes the list being gone through. The two maps hold plain
    // pointers to these nodes and are emptied with them.
    std::vector<node*> tops = tree.root.children;
    for (node* n : tops) node::remove_child(&tree.root, n);
    by_path_.clear();
    filled_.clear();
    tree.teardown();
    power_view::teardown();
}

// The flag is cleared only once there is a browser, so a call made too early does not use up the
// single filling.
void volume_view::first_show() {
    if (!first_showing || !browser) return;
    first_showing = false;
    const std::string root = name.value;
    // The order of the special folders matters. Pictures is added at the top before the home
    // folder is listed, so the home folder's own listing skips it as already present; with the
    // home folder first, Pictures would be taken as its child and refused at the top. Two special
    // folders with the same path give one node.
    if (is_file_system(browser) && root == fs_volume_browser::places_root) {
        // The home folder stands where the local application-data folder would: on Linux that
        // one holds no photos.
        for (int id : {special_pictures, special_documents, special_desktop, special_profile}) {
            std::string folder;
            if (get_special_folder(folder, id) && !folder.empty()) add_top_folder(folder);
        }
    } else {
        string_list folders;
        // The catalog browser is asked with an empty path, the others with the root's name. What
        // comes back becomes the top level; the root itself gets no node.
        browser->list_folders(browser->kind.value == volume_browser::catalog_kind ? std::string() : root, false,
                              folders);
        for (const std::string& f : folders) add_top_folder(f);
    }
    tree.refresh();
}

node* volume_view::find_folder(const std::string& path) const {
    auto it = by_path_.find(trimmed(path));
    return it == by_path_.end() ? nullptr : it->second;
}

node* volume_view::add_folder_node(const std::string& path, bool is_root, int node_kind) {
    const std::string p = trimmed(path);
    // Null is an ordinary answer here, for an empty path or a folder already in this tree; callers
    // simply go on to the next folder.
    if (p.empty() || by_path_.count(p)) return nullptr;
    std::string parent_path, folder_name;
    split(p, parent_path, folder_name);
    if (folder_name == withheld_name) return nullptr;
    if (!folder_name.empty() && folder_name.front() == '.') return nullptr;
    node* parent_node = &tree.root;
    if (!is_root) {
        // A folder whose parent was refused is refused too, so everything below a hidden folder
        // stays out without a test of its own.
        parent_node = find_folder(parent_path);
        if (!parent_node || parent_node == &tree.root) return nullptr;
    }
    auto* n = new node;
    // The node's name is the full trimmed path, which later listings read back; only the label is
    // the last component. "/" has no last component and is labelled with its path.
    n->init(p, folder_name.empty() ? p : folder_name);
    n->owned.set(true);
    n->tag.set(node_kind);
    node::add_child(parent_node, n);
    by_path_[p] = n;
    return n;
}

void volume_view::add_top_folder(const std::string& path) {
    node* n = add_folder_node(path, true, kind());
    if (!n) return;
    if (kind() == volume_browser::ftp_kind) {
        // Shows the expand control without asking the server anything.
        auto* placeholder = new node;
        // `on_node_expanded` recognises the placeholder by this exact name, so the two must change
        // together. It is not entered in the path map.
        placeholder->init(" ", " ");
        placeholder->owned.set(true);
        placeholder->tag.set(kind());
        node::add_child(n, placeholder);
        return;
    }
    add_sub_folders(path);
}

void volume_view::add_sub_folders(const std::string& path) {
    if (!browser) return;
    const std::string p = trimmed(path);
    string_list folders;
    browser->list_folders(p, false, folders);
    // A listing may name the folder itself; that entry is passed over.
    for (const std::string& f : folders)
        if (trimmed(f) != p) add_folder_node(f, false, kind());
}

void volume_view::on_node_expanded(node* n) {
    // Looking up an unknown node enters it as not filled. The mark is set before any listing, so a
    // folder that turns out empty is not listed again at the next expansion.
    if (!n || filled_[n]) return;
    filled_[n] = true;
    // The first expansion of an FTP top folder swaps the placeholder for the real children, then
    // goes on to list below each of them: five subfolders mean six listings, each waited for.
    if (kind() == volume_browser::ftp_kind && n->children.size() == 1 && n->children.front()->name.value == " ") {
        node::remove_child(n, n->children.front());
        add_sub_folders(n->name.value);
    }
    const std::vector<node*> kids = n->children;
    for (node* k : kids) add_sub_folders(k->name.value);
    tree.refresh();
}

void volume_view::on_tree_expanded() {
    // The tree tells that some node opened, not which: every open node not yet filled is it.
    std::vector<node*> open;
    std::vector<node*> walk(tree.root.children.begin(), tree.root.children.end());
    while (!walk.empty()) {
        node* n = walk.back();
        walk.pop_back();
        // What lies under a closed node is left out, even if it is open itself; it is found by a
        // later expansion, once its ancestors are open.
        if (n->collapsed.value) continue;
        if (!filled_[n]) open.push_back(n);
        walk.insert(walk.end(), n->children.begin(), n->children.end());
    }
    // Filled only after the walk, because filling adds and removes the children the walk goes
    // over.
    for (node* n : open) on_node_expanded(n);
}

// ---- The panel ---------------------------------------------------------------------------------

volumes_view::volumes_view() = default;

volumes_view::~volumes_view() { volumes_view::teardown(); }

void volumes_view::create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                          bool draw_now, const std::string& skin_folder) {
    skin = skin_folder;
    background_color = panel_colour;
    has_switch = false;
    fit_to_content.value = true;
    power_view::create(parent, x, y, width, height, name_text, draw_now, skin_folder);
    opaque.value = true;
    background_color = panel_colour;
    // The sub-panels stack one under the other as the group flows them.
    group.flow_layout.value = true;
    group.flow_one_per_row.value = true;
    group.resized.add(funct<volumes_view>(this, &volumes_view::on_content_resized));
    if (browser) {
        browser->volume_arrived_event.add(funct<volumes_view>(this, &volumes_view::on_volume_arrived));
        browser->volume_removed_event.add(funct<volumes_view>(this, &volumes_view::on_volume_removed));
        // Remembers that the handlers were added, so `teardown` takes them off only then.
        connected_ = true;
        string_list list;
        browser->list_roots(list);
        for (const std::string& r : list) add_root(r, 100);
    }
    lay_out();
}

void volumes_view::teardown() {
    // The browser is used here, so it must still exist when a connected panel is torn down or
    // destroyed.
    if (connected_ && browser) {
        browser->volume_arrived_event.remove(funct<volumes_view>(this, &volumes_view::on_volume_arrived));
        browser->volume_removed_event.remove(funct<volumes_view>(this, &volumes_view::on_volume_removed));
    }
    connected_ = false;
    group.resized.remove(funct<volumes_view>(this, &volumes_view::on_content_resized));
    // Each sub-panel leaves the group before `roots` frees it, as the group is given only a plain
    // pointer.
    for (auto& r : roots) {
        r->teardown();
        group.remove_child(r.get());
    }
    roots.clear();
    power_view::teardown();
}

volume_view* volumes_view::find_root(const std::string& root) const {
    for (const auto& r : roots)
        if (r->name.value == root) return r.get();
    return nullptr;
}

// The browser is set before `create`, which may already list folders through it. The returned
// pointer stays good while `roots` grows, since the vector moves the owners and not the
// sub-panels.
volume_view* volumes_view::add_root(const std::string& root, int height) {
    auto v = std::make_unique<volume_view>();
    v->browser = browser;
    v->create(&group, 2, 2, std::max(1, group.frame.width - 7), std::max(1, height), root, false, skin);
    roots.push_back(std::move(v));
    return roots.back().get();
}

void volumes_view::on_volume_arrived() {
    if (!browser) return;
    string_list list;
    browser->list_roots(list);
    // Every new root gets its sub-panel: two cards of one reader arrive together.
    bool added = false;
    for (const std::string& r : list)
        if (!find_root(r)) {
            add_root(r, std::max(1, group.frame.height - 4));
            added = true;
        }
    // Neither layout nor event when nothing is new; otherwise one `root_added` covers all the
    // roots that came together.
    if (!added) return;
    lay_out();
    root_added.fire();
}

void volumes_view::on_volume_removed() {
    if (!browser) return;
    string_list list;
    browser->list_roots(list);
    bool removed = false;
    for (size_t i = 0; i < roots.size();) {
        if (std::find(list.begin(), list.end(), roots[i]->name.value) != list.end()) {
            ++i;
            continue;
        }
        roots[i]->teardown();
        // The index stays put after the erase because the next sub-panel slides into the gap: with
        // B gone from A, B, C, C is looked at next at index 1.
        group.remove_child(roots[i].get());
        roots.erase(roots.begin() + static_cast<long>(i));
        removed = true;
    }
    if (!removed) return;
    lay_out();
    root_removed.fire();
}

void volumes_view::lay_out() {
    relayout();
    fit_group();
    refresh();
}

void volumes_view::on_content_resized() {
    for (auto& r : roots) r->tree.refresh();
}

}  // namespace kiv
