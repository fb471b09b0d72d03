// The selected photos of the current stack side by side: one photo fills the view, two to twelve
// stand in a grid of equal square cells chosen from the view's proportions. A press zooms a
// photo (animated) to the largest size that fits the view, another press zooms it back. Each
// photo carries its contextual controls.
//
// Items are plain children of the view and owned by it. Every path that deletes items first
// ends a running animation and forgets the zoomed and remembered items, so that no animation
// step or finish reaches a deleted item.
#pragma once

#include "pix/read_options.h"
#include "ui/animator.h"
#include "ui/text_box.h"
#include "views/image_list_view.h"
#include "views/photo_controls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

class stack_item_desc;
class compare_view;

class compare_item : public layer {
public:
    using layer::create;
    compare_item() = default;
    ~compare_item() override;

    void setup();
    void layout_controls();
    void on_resized();
    void teardown() override;

    // Asks the photo's picture of a worker; the item shows empty until it comes, and takes it
    // fitted inside the frame it has then.
    void load_picture(int requested_size);
    void on_picture_loaded();
    // Drops a picture still on its way: nothing of it reaches the item any more.
    void release_picture();
    bool picture_pending() const { return request != nullptr; }

    stack_item_desc* photo = nullptr;
    item_resources* resources = nullptr;
    layer picture_layer;
    photo_contextual_controls controls;
    read_options* request = nullptr;

private:
    bool hooked_ = false;
};

class compare_view : public image_list_view {
public:
    using layer::create;
    compare_view();
    ~compare_view() override;

    void teardown() override;
    void update_all_photos() override;
    void update_visible_photos() override;
    void reload_selected_images() override;
    void reload_images(const open_option_list& photos) override;
    void photos_added(const open_option_list&) override {}
    void photos_removed(const open_option_list&) override {}
    void zoom_at_pointer() override {}

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    bool is_idle() const { return zoom_state == 3; }

    void refresh_items();
    void reload();
    void clear_items();
    void zoom_in(compare_item* item, bool cover);
    void zoom_out(compare_item* item);
    // The photo under a window point and the point moved into the photo's full-size pixels; none
    // over no picture, or for a photo whose size is unknown.
    stack_item_desc* image_point_at(point& window_point, int read_mode, int& requested_size);

    // The photo's size fitted inside (contain) or covering (cover) the view; a photo of unknown
    // size gets the view's own size.
    point contain_size(stack_item_desc* photo);
    point cover_size(stack_item_desc* photo);
    static point contain_size(int pw, int ph, int w, int h);
    static point cover_size(int pw, int ph, int w, int h);
    // Rows and columns of the grid for n photos in a w x h view.
    static point grid_shape(int n, int w, int h);

    std::vector<compare_item*> items();
    compare_item* item_under_pointer();

    void on_animation_step();
    void on_animation_finished();
    void on_mouse_down();
    void on_double_click();
    void on_visible_changed() { refresh_items(); }
    // Sizes read off this thread: a photo shown alone, or zoomed, takes its own.
    void on_sizes_read();

    pbool show_photo_name;
    pbool animate_layout;
    bool created = false;
    textbox help_text;
    layer help_banner;
    std::vector<compare_item*> reuse_list;
    std::vector<stack_item_desc*> laid_out;
    animator anim;
    std::vector<float> target_values;
    std::vector<float> start_values;
    int zoom_state = 3;
    compare_item* zoomed_item = nullptr;
    compare_item* remembered_item = nullptr;
    rect saved_frame;
    point zoom_position, zoom_size;
    std::string skin_prefix;

private:
    void apply_help_rule();
    void place_item(int x, int y, int w, int h, stack_item_desc* photo);
    compare_item* take_reusable_item(stack_item_desc* photo);
    void delete_unused_items();
    void delete_item(compare_item* item);
    void final_redraw(compare_item* item);
    void unhook_zoomed();
    bool hooked_ = false;
    // Marks changed while the view was hidden: its items are composed again when it shows.
    bool items_stale_ = false;
    bool zoom_cover_ = false;  // the last zoom in was to the cover size
};

}  // namespace kiv
