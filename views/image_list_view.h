// The base of every view that shows the photos of one stack, and the item resources all items of
// one view share (background, selection frame, badges, stars, label pictures and popup).
//
// The base bodies do no work on photos: each marking, removal and selection operation fires its
// request event, which the application answers; a view that can change its stack itself
// overrides the operation, makes the change and fires the same event as a notification.
#pragma once

#include "framework/open_option.h"
#include "framework/thread_request.h"
#include "framework/write_queue.h"
#include "ui/edit_box.h"
#include "ui/layer.h"
#include "views/pickers.h"
#include "views/rating_slider.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class catalog;
class image_list_view;
class stack_desc;
class stack_item_desc;
class thumbnail_item;

// The lock and pen badges.
struct badge_pictures {
    layer lock;
    layer pen;
};

void load_badge_images(badge_pictures& holder, const std::string& skin_prefix);

// A colour the skin chooses: the first pixel of the picture at `path`, or `fallback` when it
// can't be read.
colour skin_picture_colour(const std::string& path, colour fallback);

struct item_resources {
    item_resources();
    item_resources(const item_resources&) = delete;
    item_resources& operator=(const item_resources&) = delete;

    // Builds the shared look for items of size s x s (see the member comments).
    void prepare(const std::string& skin_prefix, image_list_view* owner, int s);
    // The name text colour every item of the view uses.
    colour name_text_colour() const { return background.background_color; }

    image_list_view* view = nullptr;
    std::string background_skin = "/thumbnail/diapo_back";
    int background_skin_kind = 9;
    layer background;  // one item in size; its background colour holds the name text colour
    std::string selection_skin = "/crop_sel";
    int selection_skin_kind = 9;
    layer selection_frame;  // 5 pixels smaller than an item
    pbool names_editable;
    label_pictures labels;
    star_pictures stars;
    badge_pictures badges;
    // Never filled by prepare: no item shows a flag picker yet.
    flag_pictures flags;
    // A message the photo controls give the user (the text; the picture path is fixed), and
    // the last one given.
    event message_shown;
    std::string last_message;
    // The one native field that renames photos of this view: one rename at a time.
    popover_editbox name_editor;
};

class image_list_view : public layer {
public:
    using layer::create;
    image_list_view();
    ~image_list_view() override;

    virtual void update_photo(stack_item_desc* photo, bool refresh_name, bool refresh_rating, bool refresh_label);
    virtual void update_all_photos();
    virtual void update_visible_photos();
    virtual void reload_selected_images();
    virtual void reload_images(const open_option_list& photos);
    virtual void photos_added(const open_option_list& photos);
    virtual void photos_removed(const open_option_list& photos);
    virtual void mark_selected(std::uint8_t& label_op, std::uint8_t& rating_op, std::uint8_t& flag_op, bool advance);
    // The photos selected now take the label (the rating), through `writes`, when the view
    // marks the selection (`marks_selection`); the base view only fires its request event.
    virtual void label_selected(std::uint8_t& label_op, bool advance);
    virtual void rate_selected(std::uint8_t& rating_op, bool advance);
    // Whether a mark given here (or on one of its items) goes to every photo selected.
    virtual bool marks_selection() const { return false; }
    // The label (or rating) stepped by `edit` for the photos `chosen` of the view's stack, on the
    // one route of marks (catalog/photo_marks.h): shown at once, written in turn, and told when
    // refused.
    void ask_marks_of(bool label, std::uint8_t edit, open_option_list chosen);
    // The marks of `photos` of the stack shown have changed (asked, or written or taken back):
    // the view shows them and fires its request event.
    virtual void show_marks(stack_desc* stack, const open_option_list& photos, bool label);
    // Tells the person of marks and other writes that did not land, by name with the writer's
    // reason: through `tell_not_written` when the window set it, else in a box on the view and on
    // standard error.
    using not_landed_list = std::vector<std::pair<std::string, std::string>>;
    void tell_refused(const not_landed_list& failed);
    std::function<void(const not_landed_list&)> tell_not_written;
    // The stack a write was asked for, found again by its identity: the view's own, one of the
    // catalog's or its reject stack; none once it is gone.
    stack_desc* stack_by_id(const std::string& stack_id) const;
    virtual void flag_selected(std::uint8_t& flag_op, bool advance);
    virtual void reject_selected(bool advance);
    virtual void remove_selected(bool advance);
    virtual void select_all();
    virtual void select_none();
    virtual void invert_selection();
    virtual void extend_selection_to_first();
    virtual void extend_selection_to_last();
    virtual void extend_selection_left();
    virtual void extend_selection_right();
    virtual void select_previous();
    virtual void select_next();
    virtual void select_row_up();
    virtual void select_row_down();
    virtual void select_left();
    virtual void select_right();
    virtual void select_rated();
    virtual void select_labelled();
    virtual void select_by_rating(std::int8_t rating);
    virtual void select_by_label(std::int8_t label);
    virtual void zoom_at_pointer();

    event name_edited;
    event remove_request;
    event reject_request;
    event selection_changed;
    event flag_request;
    event label_request;
    event rating_request;
    event mark_request;
    item_resources resources;
    kiv::catalog* catalog = nullptr;
    stack_desc* current_stack = nullptr;
    // The window's queue of the person's writes, set by the application; none: written at once.
    write_queue* writes = nullptr;
    pbool zoom_enabled;
    pint thumbnail_limit;
    std::list<thumbnail_item*> loaded_items;

    // Items whose picture has arrived and is not yet on screen. They are shown together, those in
    // sight first, with one present, when the interface thread has delivered the arrivals queued
    // so far: the pictures that come in while it draws wait for one pass instead of a compose and
    // a present each. An item torn down or released meanwhile leaves the list.
    void queue_arrival(thumbnail_item* item);
    void forget_arrival(thumbnail_item* item);
    void show_arrivals();
    pbool show_clipping;
    // True while the view changes the stack's selection itself, up to and including its own
    // selection_changed: the stack's announcement on the way can wait for the view's, whose
    // items already show the change.
    bool changing_selection = false;

private:
    std::vector<thumbnail_item*> arrivals_;
    envelope arrivals_due_;  // queued behind the deliveries waiting; withdrawn when destroyed
    bool arrivals_posted_ = false;
};

}  // namespace kiv
