// The histogram and camera-information panel of the side bar: for the current photo of the
// current stack it shows a metadata switch, the photo's rating and colour label (editable, with
// undo), a lock badge for read-only files, the red, green, blue and luminance histograms of a
// 64-pixel preview, and the camera information of the photo's tags.
//
// The panel does not follow the stack itself. The application writes `catalog`, `current_stack`,
// `photo`, `photo_file` and `photo_tags`, then calls `refresh`; clearing the three pointers (the
// tag list may stay) shows the empty state. `refresh` is also what the toolkit calls when it
// recomposes the panel after a layout change, so the preview is decoded again only when the
// photo's file changed (name, size or modification time).
//
// The preview is read by the picture loader's workers, off the interface thread: the texts show
// at once, the bars (empty meanwhile) when the preview has come. It is made from a picture of the
// photo decoded already for a view (kept small by the loader, or still being decoded), and the
// file is decoded for it only when there is none. A preview still on its way when
// another photo is shown is dropped, never computed first. Without a hand-off channel to the
// interface thread (nothing could come back) the preview is read at once instead. The
// application may start the read before the photo's tags are read (`read_preview_of`).
//
// The panel is an image_list_view only by inheritance: the base's selection and marking
// operations keep their bodies and fire their request events; it shows no photo items.
#pragma once

#include <cstdint>
#include <string>

#include "framework/date.h"
#include "framework/open_option.h"
#include "meta/tag.h"
#include "pix/loader.h"
#include "pix/pixel_ops.h"
#include "ui/check_box.h"
#include "ui/text_box.h"
#include "views/image_list_view.h"
#include "views/pickers.h"
#include "views/rating_slider.h"

namespace kiv {

class catalog;
class histogram_file_probe;
class read_options;
class stack_desc;
class stack_item_desc;

// What the panel reads of a photo's file apart from its pixels and tags.
struct histogram_file_facts {
    std::string url;
    std::string key;  // the name and the identity, which any write to the file changes
    bool dated = false;
    time_value created = no_time;
    int read_only = -1;  // as stack_item_desc::read_only
};

class histogram_view : public image_list_view {
public:
    using image_list_view::create;
    histogram_view();
    ~histogram_view() override;

    void teardown() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    // Brings every element up to date from the pointers, the file and the tags set by the caller.
    void refresh() override;
    // The caller's two cases in one call each: a photo (its file taken from the entry; the tag
    // list stays the caller's and must outlive its use here), or none (the empty state).
    void show_photo(kiv::catalog* c, stack_desc* stack, stack_item_desc* entry, const meta::tag_list* tags);
    void show_no_photo();
    // Starts reading the preview of a photo about to be shown, before its tags are read, so
    // that its bars need not wait for them; another photo's preview still being read is dropped.
    void read_preview_of(const open_option& file);

    // Rows of the layout that only show with a photo.
    void show_rows(bool on);
    void update_flash();
    void update_metering();
    void update_white_balance();
    void update_exposure_compensation();
    void update_rating();
    void update_color_label();
    void update_camera_settings();
    void update_lens();
    void update_date();
    void update_file_name();
    // Lays the four histogram layers out for the current size and draws them.
    void draw_histograms();

    // Handlers.
    void on_rating_chosen();
    void on_color_label_chosen();
    void on_histogram_pressed();
    void on_histogram_entered();
    void on_histogram_left();
    void on_before_draw();
    void on_switch_changed() {}
    void on_preview_delivered();
    // Whether the shown photo's preview is still being read.
    bool preview_pending() const { return pending_ != nullptr; }
    // Whether the shown photo's file is still being looked at (its identity, its date, whether
    // it may be written).
    bool file_pending() const { return probe_ != nullptr; }

    event rating_changed;
    event color_label_changed;
    // Never fired by the panel; kept for callers that connect to it like to the two others.
    event third_changed;
    pbool overlaid;

    layer top_bar;
    rating_slider rating;
    label_pictures label_images;
    coloring_picker label_picker;
    flag_pictures flag_images;
    flagging_picker flag_picker;  // constructed, never created
    badge_pictures lock_images;
    layer lock_badge;
    textbox empty_text;
    checkbox metadata_switch;
    layer middle;
    layer red_layer, green_layer, blue_layer, luminance_layer;
    textbox model_text, lens_text;
    textbox date_text, file_name_text;
    layer bottom_bar;
    textbox iso_text, focal_length_text, aperture_text, exposure_time_text;
    layer exposure_icon;
    textbox exposure_text;
    layer flash_compensation_icon;
    textbox flash_compensation_text;
    layer flash_fired_icon;
    layer white_balance_icon, white_balance_value_icon;
    layer metering_icon;

    open_option photo_file;
    const meta::tag_list* photo_tags = nullptr;  // owned by the caller
    stack_item_desc* photo = nullptr;
    pix::histogram_set histograms;
    std::string skin_folder;

    // The time the date text shows when neither the tags nor the file give one; the clock
    // unless a test sets it.
    time_value (*clock)() = &time_now;

    // The rating and label of the panel's photo shown again as its entry has them, when that photo
    // is `entry`: no file is read.
    void show_marks_of(const stack_item_desc* entry);

private:
    bool has_photo() const { return catalog && current_stack && photo; }
    void load_histograms();
    void start_preview(const open_option& file, const std::string& key);
    void take_preview(pix::bitmap& preview);
    void drop_pending();
    // Gives the panel's photo the rating or label chosen, on the one route of marks.
    void apply_choice(bool is_rating);
    void connect(bool on);
    void relayout_and_show();
    bool any_icon_visible() const;
    // The file's identity, date and write access are read off the interface thread: on a share
    // far away each look costs a round trip, and a refresh comes with every key. Meanwhile the
    // last look at the same file stands in; a file never looked at yet is keyed by its name.
    std::string known_key(const open_option& file) const;
    void show_read_only();
    void look_at_file(const open_option& file);
    void on_file_looked_at();
    void take_file_facts();
    void drop_look();

    bool hooked_ = false;
    // The file the preview was asked of, the one the bars show, and a preview come before its
    // photo was shown.
    std::string preview_key_, shown_key_;
    pix::bitmap early_;
    bool has_early_ = false;
    // What the histograms were last computed from, and what was last drawn.
    std::uint64_t generation_ = 0, drawn_generation_ = ~std::uint64_t{0};
    rect drawn_frames_[4];
    read_options* pending_ = nullptr;  // the preview being read; the loader owns it once dropped
    // The preview is made from the view's decode of the photo, kept small for it.
    held_picture_taker takes_copies_;
    // The last look at a file, the look under way and whether another is due once it ends (the
    // file was asked about again meanwhile and may have changed since the look began).
    histogram_file_facts facts_;
    histogram_file_probe* probe_ = nullptr;
    bool look_again_ = false;
};

}  // namespace kiv
