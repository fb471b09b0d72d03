// The widget that shows one stack: a cover (one of its photos drawn as a framed print), the
// kind's icon, the name, the photo count, a tooltip saying what the stack is, and a background
// for the reject stack, an unavailable folder and an empty memory-card stack. The stacks panel
// shows one per stack; dialogs embed one with a wheel or a scroll bar to browse the cover.
//
// What must stay true:
//  - `cover_index` lies in 0 .. n - 1 for n photos, and is 0 without photos; every drawing
//    brings it back first, since photos may have left the stack since it was set.
//  - Teardown disconnects every handler create connected and closes the rename editor, so an
//    edit that ends after the stack went (a card ejected, an undone "Add Stack") touches nothing.
//  - The item deletes nothing it points to: stack and catalog belong to the catalog.
#pragma once

#include "pix/bitmap.h"
#include "ui/edit_box.h"
#include "ui/layer.h"
#include "ui/scroll_bar.h"
#include "ui/text_box.h"
#include "ui/thumb_wheel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiv {

class catalog;
class read_options;
class stack_desc;
class stack_item_desc;
class stack_folder_probe;

// Texts of the item (English; the application's string table may replace them).
inline constexpr const char* reject_stack_tooltip = "Reject: List of Photos";
inline constexpr const char* search_stack_tooltip = "Find Results: ";
inline constexpr const char* smart_stack_tooltip = "Smart Find Results: ";
inline constexpr const char* album_tooltip = "List of Photos";
inline constexpr const char* card_folder_tooltip = "CF-CARD: ";
inline constexpr const char* cloud_folder_tooltip = "Dropbox Folder: ";
inline constexpr const char* recursive_folder_tooltip = "Folder and Sub Folder: ";
inline constexpr const char* unavailable_folder_tooltip = "Folder Unavailable: ";
inline constexpr const char* folder_tooltip = "Folder: ";

// Every memory-card stack's key begins with this; each card stack has a key of its own after
// it, since albums that shared one key would overwrite each other's photos when saved.
inline constexpr const char* card_stack_key_prefix = "CFCARD-DCIM";
bool is_card_stack_key(const std::string& path);

// The size a picture takes inside a box, keeping its aspect ratio: a landscape picture takes the
// box width first, a portrait or square one the box height first; the other side follows and
// the first choice is swapped when the other side would reach past the box.
point fit_size(point picture, point box);

class stack_item : public layer {
public:
    using layer::create;
    stack_item();
    ~stack_item() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin);
    void teardown() override;

    // Brings the item up to date with its stack; nothing without a stack.
    void update_look();
    // The entry drawn as cover, or none.
    stack_item_desc* cover_photo();

    void compose_cover(layer* target);
    // Draws a cover (and the labels) that waited for the item to come into the panel's sight;
    // true when drawn. The owner redraws the item afterwards.
    bool show_cover_if_in_sight();
    bool cover_waiting() const { return cover_waiting_; }
    void draw_cover(layer* target);
    void draw_empty_cover(layer* target);
    // The cover's picture (RGBA), from the cover cache when kept; empty when undecodable, and
    // while its read, asked for here, runs on a worker: its arrival composes the cover again.
    void load_cover_picture(stack_item_desc* photo, pix::bitmap& out);
    static void draw_print_frame(layer* target, const rect& r);

    void previous_cover();
    void next_cover();

    // The effect of dropping the thumbnail view's selection here: -1 none, 0 copy, 1 move,
    // 2 add link; `plain` is neither Ctrl nor Alt held.
    static int drop_effect(bool plain, std::uint8_t source_kind, std::uint8_t target_kind);

    // Handlers.
    void on_selected();
    void on_wheel();
    void on_scrollbar();
    void on_keyboard_flag();
    void on_key_down();
    void on_stack_changed();
    void on_busy_changed();
    void on_name_mouse_up();
    void on_drag_over();
    void on_drop();
    // Starts the rename editor over the name label (see the conditions in the source).
    bool begin_rename();
    // The editor's `finished`: commits when the text differs from what was shown.
    void commit_rename();
    void close_rename();
    bool renaming() const { return rename_editor.is_open(); }

    // What update_look found (for the panel, the loupe and the tests).
    bool available() const { return available_; }
    bool card_folder() const { return card_folder_; }
    bool cloud_folder() const { return cloud_folder_; }
    std::string icon_path() const { return icon_path_; }
    std::string skin_path() const { return skin_path_; }
    const rect& cover_rect() const { return cover_rect_; }

    stack_desc* stack = nullptr;
    kiv::catalog* catalog = nullptr;
    pbool show_scrollbar, show_wheel, cache_covers, keyboard_browsing;
    // In a long list, the cover (a picture decoded from the photo) is drawn only once the item
    // lies inside its parent's bounds; `cover_held` keeps it back while the list is laid out.
    bool cover_in_sight_only = false;
    bool cover_held = false;
    // While set, `create` and `update_look` do not compose the item: a panel filling a long list composes
    // the items in sight once, after laying them out.
    bool drawing_held = false;
    // `accepts_drops` (the layer's) also allows renaming.

    // Built when first asked for: a panel item shows neither.
    thumb_wheel& wheel();
    scrollbar& bar();
    layer cover_layer, kind_icon, counter_background;
    textbox count_label, name_label;
    pint cover_index;
    std::string skin_folder;
    pix::cache_memory_bitmap cover_cache;
    popover_editbox rename_editor;

    // Set by the stacks panel: runs a drop on this item (see stacks_panel.h).
    std::function<void(stack_item&)> drop_handler;
    std::function<void(stack_item&)> drag_over_handler;

private:
    void hook_stack(bool on);
    int wheel_y() const;
    int count() const;
    void clamp_cover_index();
    void after_browse();
    void compose_cover_layer();
    // The count and the elided name, measured, and the labels laid out around them.
    void place_labels();
    // The cover's picture and the folder's presence are read on workers: the window's thread
    // never waits for a slow disk or share. One of each at a time; a result for what the item no
    // longer shows is dropped.
    void start_cover_read(const stack_item_desc& photo);
    void drop_cover_read();
    void on_cover_read();
    void look_at_folder();
    void drop_folder_look();
    void on_folder_looked_at();
    void take_folder_look(bool available, const std::string& cloud_root);

    std::unique_ptr<thumb_wheel> wheel_;
    std::unique_ptr<scrollbar> bar_;
    rect cover_rect_{};
    bool cover_waiting_ = false;
    bool labels_waiting_ = false;  // out of sight since the stack last changed: `place_labels` waits
    bool available_ = true, card_folder_ = false, cloud_folder_ = false;
    std::string icon_path_, skin_path_;
    std::string shown_name_;  // the label's text when the edit began
    bool hooked_ = false;
    bool keys_hooked_ = false;
    read_options* cover_read_ = nullptr;  // the read under way, owned by the loader
    std::string cover_read_url_;
    pix::bitmap read_cover_;  // the last picture read, of `read_cover_url_`
    std::string read_cover_url_;
    bool cover_stale_ = true;  // the item was brought up to date since `read_cover_` came
    stack_folder_probe* folder_probe_ = nullptr;  // deleted by its worker or the hand-off
    bool look_again_ = false;
    bool taking_look_ = false;
    std::string looked_path_;
    stack_desc* hooked_stack_ = nullptr;
};

}  // namespace kiv
