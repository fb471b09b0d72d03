// The scrolling set of thumbnails of the current stack: one `thumbnail_item` per photo, in stack
// order, in the content layer of a scroll view, and a zoom item that enlarges one photo over the
// window. Unlike the base view it makes the marking and selection changes itself, on the photo
// entries of `current_stack`, and then fires the matching event as a notification.
//
// Items hold plain pointers to entries the stack owns. The stack may delete entries before the
// view hears of it (its photos_removed event comes after the deletion), so every pass that
// drops items compares an item's entry with the stack's entries as pointers and never reads an
// entry that may be gone; the zoom item closes when its photo goes.
//
// Only visible items hold pixel buffers (lazy buffers); at most `thumbnail_limit` loaded items
// keep their pictures while off screen (see thumbnail_item.h).
#pragma once

#include "framework/delegate.h"
#include "ui/text_box.h"
#include "ui/view.h"
#include "views/image_list_view.h"
#include "views/thumbnail_item.h"
#include "views/zoom_item.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class stack_item_desc;

class thumbnail_view : public image_list_view {
public:
    using layer::create;
    thumbnail_view();
    ~thumbnail_view() override;

    // Set for a strip beside a view of the same photos: its small thumbnails are made from
    // the pictures the loader keeps of decodes for that view, or from those decodes still under
    // way, rather than by decoding each file a second time.
    bool thumbnails_from_held = false;

    void teardown() override;
    void update_photo(stack_item_desc* photo, bool refresh_name, bool refresh_rating, bool refresh_label) override;
    void update_all_photos() override;
    void update_visible_photos() override;
    // Brings up to date the items of the photos listed (a selection operation's flips, say)
    // rather than every item; a long list makes it a full pass. `scroll_follows` tells that
    // `scroll_to_selection` comes next: when it is to move the view, which then composes and
    // presents its whole content, the items are only composed, not drawn into the window first.
    void update_listed_photos(const std::vector<stack_item_desc*>& photos, bool scroll_follows = false);
    void reload_selected_images() override;
    void reload_images(const open_option_list& photos) override;
    // Every picture read again (another drawing of the pictures, such as the clipping marks).
    void reload_all_images();
    void photos_added(const open_option_list& photos) override;
    void photos_removed(const open_option_list& photos) override;
    void mark_selected(std::uint8_t& label_op, std::uint8_t& rating_op, std::uint8_t& flag_op, bool advance) override;
    void label_selected(std::uint8_t& label_op, bool advance) override;
    void rate_selected(std::uint8_t& rating_op, bool advance) override;
    bool marks_selection() const override { return true; }
    void show_marks(stack_desc* stack, const open_option_list& photos, bool label) override;
    // Steps the rating (or the label) of each chosen, writable photo by `edit` and writes them as
    // one group; the finish shows each on its item as its file then holds it.
    void flag_selected(std::uint8_t& flag_op, bool advance) override;
    void reject_selected(bool advance) override;
    void remove_selected(bool advance) override;
    void select_all() override;
    void select_none() override;
    void invert_selection() override;
    void extend_selection_to_first() override;
    void extend_selection_to_last() override;
    void extend_selection_left() override;
    void extend_selection_right() override;
    void select_previous() override;
    void select_next() override;
    void select_row_up() override;
    void select_row_down() override;
    void select_left() override;
    void select_right() override;
    void select_rated() override;
    void select_labelled() override;
    void select_by_rating(std::int8_t rating) override;
    void select_by_label(std::int8_t label) override;
    void zoom_at_pointer() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    virtual void scroll_to_selection();
    virtual void scroll_to_photo(stack_item_desc* photo);

    void show_zoom_item(stack_item_desc* photo);
    thumbnail_item* item_under_pointer(point window_point);
    // The photo under a window point and the point moved into the photo's full-size pixels; none
    // over no picture, or for a photo whose size is unknown.
    stack_item_desc* image_point_at(point& window_point, int read_mode, int& requested_size);

    thumbnail_item* add_item(stack_item_desc* photo, const std::string& prefix);
    void rebuild_items();
    void purge_items();
    void remove_rejected_items();
    void clear_thumbnails();
    void set_thumb_size(int size);

    // The items in content order.
    std::vector<thumbnail_item*> items();
    // The item showing the photo, or none.
    thumbnail_item* item_of(const stack_item_desc* photo);
    int item_count() { return scroll.content.child_count(); }
    bool is_visible_item(thumbnail_item* item);

    // Handlers.
    void on_drag_started();
    void on_selection_finished();
    void on_resized();
    void on_visible_changed();

    pbool launch_on_double_click;
    delegate_p1<stack_item_desc*> photo_double_clicked;
    pint thumb_size;
    pbool grid_mode;
    view scroll;
    bool click_selecting = false;
    textbox empty_message;
    std::string skin_prefix;
    thumbnail_item* last_hit = nullptr;
    zoom_item zoom;

protected:
    // The bar that scrolls: vertical in grid mode, horizontal in the filmstrip.
    scrollbar& active_bar() { return grid_mode.value ? scroll.vertical_bar : scroll.horizontal_bar; }

private:
    using item_test = bool (*)(thumbnail_item* item);
    // Deletes the items the test picks, then (when the stack's photo count differs from the
    // items left) those whose entry the current stack no longer holds; keeps the scroll values.
    void drop_items(item_test first_pass);
    // Deletes the items whose entry the current stack no longer holds, compared as pointers.
    int drop_items_not_in_stack();
    void delete_item(thumbnail_item* item);
    void relayout_keeping_scroll(float h, float v);
    // What a new layout of the grid keeps in sight: the first item in sight, and the selected
    // one, wherever it is or only when it is in sight.
    struct scroll_anchor {
        thumbnail_item* top = nullptr;
        thumbnail_item* selected = nullptr;
    };
    scroll_anchor anchor_in_sight(bool selected_anywhere);
    // After the new layout, the view scrolled to the anchor's rows.
    void scroll_to_anchor(const scroll_anchor& anchor);
    // The items are those of the current stack's photos, in order (compared as pointers).
    bool items_match_stack();
    void show_kept_items();
    void after_selection();
    void present_items();
    // Brings the items (all, or those on screen) up to date with their photos, drawing only
    // those that changed.
    void update_items(bool only_visible);
    // The items from `first` up to `last` (not included) are those that may be on screen.
    std::pair<std::size_t, std::size_t> on_screen_run();
    // Draws the changed items into the window; with `scrolling`, a scroll about to compose the
    // whole content draws them, and they are only composed.
    void present_changed(const std::vector<thumbnail_item*>& changed, bool scrolling = false);
    // The item of the selection that `scroll_to_selection` brings into sight; none when it is in
    // sight already, nothing is selected or a mouse selection is under way.
    thumbnail_item* selection_out_of_sight();
    void scroll_into_view(thumbnail_item* item);
    void open_zoom(stack_item_desc* photo, thumbnail_item* source);
    bool hooked_ = false;
};

}  // namespace kiv
