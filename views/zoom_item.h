// The enlarged view of one photo that a thumbnail view opens over its whole window: a translucent
// veil, the photo's picture fitted inside a 30-pixel margin and a close button at the picture's
// top-right corner. While open it listens to the keyboard (Left, Right, X, Esc, Space) and to
// resizes of the window's root layer.
//
// States: closed (0, hidden, no handlers on the keyboard or the parent) and open (1, visible,
// both connected). The shown photo is an entry of the view's current stack and is never read
// once it has left it: the view closes the zoom when the photo goes (`photo_left`), except while
// the zoom's own key step runs, which then takes the stack's first selected photo, or closes
// when there is none.
#pragma once

#include "pix/read_options.h"
#include "ui/layer.h"

#include <cstdint>
#include <string>

namespace kiv {

struct item_resources;
class stack_item_desc;
class thumbnail_item;
class thumbnail_view;

class zoom_item : public layer {
public:
    using layer::create;
    zoom_item();
    ~zoom_item() override;

    // Builds the veil in `parent` (position and size come from the parent) and loads the
    // picture of `photo` at the parent's height.
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    void teardown() override;
    // The veil is one colour and owns no buffer: it is composed with the picture and the close
    // button through a few reused rows straight into the parent (see zoom_item.cpp).
    void draw_content(const rect& source, layer* target, const rect& target_rect) override;
    void draw_content_over_colour(const rect& source, layer* target, const rect& target_rect,
                                  colour under) override;
    // The picture's frame when every one of its pixels is opaque and nothing but blends is drawn
    // over it.
    bool opaque_part(rect& area) override;

    // Ready for `photo` over `root`: the veil, picture and close button of an earlier opening over
    // the same root at the same size are kept and only the picture is loaded again; otherwise the
    // item is built anew as by create.
    void prepare(layer* root, const std::string& name_text, const std::string& skin_prefix);
    void open(thumbnail_item* source);
    void close();
    void close_on_click();
    void on_pointer_enter();
    void on_pointer_leave();
    void on_parent_resized();
    void on_key();
    // The view lost the shown photo: closes, unless a key step of the zoom is running.
    void photo_left();

    bool is_open() const { return state == 1; }
    // The shown photo's picture is being decoded off this thread; until it comes the veil shows
    // none.
    bool picture_pending() const { return pending_ != nullptr; }

    // The photo's size fitted into the parent less 30 pixels on every side (see zoom_item.cpp);
    // stores the photo's size in an entry that has none once it is at hand (see
    // `photo_size_at_hand`); until then the whole room.
    static point fit_size(stack_item_desc* photo, layer* parent);
    // A picture of `width` x `height` fitted so; the whole room for an unknown size.
    static point fit_box(int width, int height, layer* parent);

    thumbnail_view* view = nullptr;
    stack_item_desc* photo = nullptr;
    item_resources* resources = nullptr;
    layer picture;
    layer close_button;
    read_options request;
    int state = 0;
    // Set when a Space press closed the item: the release of that press is spent, and opens no
    // preview again (whoever opens one on Space's release takes and clears it).
    bool closed_by_space = false;
    rect picture_frame;

private:
    // Loads the current photo at the parent's height, in a buffer with room for `fitted`: here
    // and now with no interface thread to hand a picture back, otherwise on the loader's worker.
    void load_current(point fitted);
    // The picture's frame size: from the photo's size, or, while that is still being read, from
    // the picture that came.
    point fitted_now();
    void on_picture_arrived();
    void on_sizes_read();
    // Forgets a picture still being decoded: its worker drops it.
    void drop_pending();
    void show_current();  // loads the current photo and puts it on the picture
    // Puts the loaded picture on the picture layer for a frame of `fitted`.
    void show_picture(point fitted);
    void place_picture(bool redraw_now);
    void disconnect();
    // `draw_content`, or with `below` over a target taken to hold that colour.
    void draw_bands(const rect& source, layer* target, const rect& target_rect, const colour* below);
    bool key_hooked_ = false;
    bool stepping_ = false;
    std::string built_skin_;  // the skin prefix the close button was made from
    bool picture_hooked_ = false;
    bool fitted_in_place_ = false;  // the picture layer holds the fitted pixels, no skin
    // The picture's buffer and its pixel count when the fit found every pixel of alpha 255.
    const std::uint8_t* opaque_pixels_ = nullptr;
    std::int64_t opaque_count_ = 0;
    layer* resize_source_ = nullptr;
    layer band_;  // the rows of the veil being composed, reused for every compose
    read_options* pending_ = nullptr;
    bool sizes_hooked_ = false;
    // The size the last picture came at, before it was fitted.
    int came_width_ = 0, came_height_ = 0;
};

}  // namespace kiv
