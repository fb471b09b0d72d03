// The current stack reviewed one photo at a time: one item per photo in a horizontal row, the
// view scrolled so that the current photo stands in the middle with its neighbours partly seen.
// Moves slide (animated), the view can advance by itself on the clock ("playing"), and a reject
// takes the current photo out of the row and slides its neighbour into its place.
//
// The current photo is always the stack's one selected photo. Items hold plain pointers to
// entries the stack owns. Every path that deletes items first ends a running slide and forgets
// the slid and following items, so that no animation step reaches a deleted item.
#pragma once

#include "pix/read_options.h"
#include "ui/animator.h"
#include "ui/input.h"
#include "ui/text_box.h"
#include "views/image_list_view.h"
#include "views/photo_controls.h"

#include <string>
#include <vector>

namespace kiv {

class stack_item_desc;
class flow_view;

enum flow_action_kind : int {
    flow_action_none = 0,
    flow_action_next = 1,
    flow_action_previous = 2,
    flow_action_rewind = 3,
    flow_action_reject = 4,
};

class flow_item : public layer {
public:
    using layer::create;
    flow_item() = default;
    ~flow_item() override;

    bool is_within_parent() override;
    void teardown() override;

    // The photo's size fitted into a w x h view; a photo of unknown size gets the fitted box.
    static point fit_size(int photo_w, int photo_h, int view_w, int view_h);
    point display_size();
    void place_initially();
    void reposition(bool after);
    void size_and_place(bool after);
    void layout_controls();
    void setup();
    void load_picture();
    void on_picture_loaded();
    void release_picture();
    void on_buffer_released();
    void on_selection_changed();
    bool request_pending() const { return request != nullptr; }

    flow_view* view() const;

    stack_item_desc* photo = nullptr;
    read_options* request = nullptr;
    item_resources* resources = nullptr;
    photo_contextual_controls controls;
    bool sized = false;
    bool keep_loaded = false;
    std::string skin_prefix;

private:
    layer* previous_sibling();
    layer* next_sibling();
    void place_x(bool after, int w, bool centre_without_previous);
    bool hooked_ = false;
};

class flow_view : public image_list_view {
public:
    using layer::create;
    flow_view();
    ~flow_view() override;

    void teardown() override;
    void update_all_photos() override;
    void update_visible_photos() override;
    void reload_selected_images() override;
    void reload_images(const open_option_list& photos) override;
    void photos_added(const open_option_list& photos) override;
    void photos_removed(const open_option_list& photos) override;
    void select_none() override;
    void zoom_at_pointer() override {}

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);

    void rebuild_items();
    void show_selected_photo();
    void clear_items();
    void remove_rejected_items();
    void go_to(int index);
    void show_next();
    void show_previous();
    void rewind();
    void scroll_to_current();
    void reject_current();
    void reject_item(flow_item* item);
    void start_playing();
    void stop_animation();
    void on_photos_changed();
    stack_item_desc* image_point_at(point& window_point, int read_mode, int& requested_size);

    std::vector<flow_item*> items();
    flow_item* item_at(int index);
    int count() { return int(items().size()); }
    bool sliding() const { return anim.running.value; }

    void on_wheel();
    void on_mouse_down();
    void on_animation_step();
    void on_animation_began();
    void on_animation_finished();
    void on_play_tick();
    void on_rating_drag_began();
    void on_control_released();
    void on_visible_changed() { rebuild_items(); }
    void on_key() {}
    // Sizes read off this thread: the photos placed by the box of an unknown size take their own.
    void on_sizes_read();
    // The handlers on the current item's rating slider and colour picker; an item drops them
    // before its controls go.
    void unwatch_current_controls();
    flow_item* watched() const { return watched_; }
    // The photos whose flag the last step (`go_to`) may have flipped, the one left and the one
    // come to among them: what shows photos brings those up to date rather than all of them.
    // Meaningful while `changing_selection` is set.
    std::vector<stack_item_desc*> step_changes;

    pbool animate_scroll_to;
    pbool animate_reject;
    pbool reject_allowed;
    pint current_index;
    pint previous_index;
    bool created = false;
    textbox help_text;
    layer help_banner;
    pfloat play_interval;
    pbool playing;
    std::vector<stack_item_desc*> photo_list;
    clock_stopwatch play_watch;
    animator anim;
    int flow_action = flow_action_none;
    int reject_gap = 10;
    flow_item* slid_item = nullptr;
    flow_item* following_item = nullptr;
    bool was_playing = false;
    bool rejecting = false;
    std::string skin_prefix;

private:
    void apply_help_rule();
    flow_item* create_item(stack_item_desc* photo);
    void delete_item(flow_item* item);
    void end_slide();
    void unmark_current();
    void mark_current();
    void watch_current_controls();
    void place(flow_item* item, bool after);
    // The photo on screen and its neighbours placed beside one another, in the order of the last
    // step; the scroll that centres the photo on screen.
    int place_around_current();
    void slide_to(int target);
    void set_scroll_x(int x);
    bool hooked_ = false;
    bool tick_hooked_ = false;
    flow_item* watched_ = nullptr;
    stack_item_desc* unmarked_ = nullptr;  // compared, never read: the stack may delete it
};

}  // namespace kiv
