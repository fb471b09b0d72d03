// The layer: the base of every visible element of the drawn interface.
//
// A layer has a rectangle in its parent (`frame`), an ordered child list (last drawn on top; the
// layer does not own its children), its own RGBA pixel buffer, an optional skin, observable
// properties that switch behaviours on and off, and input and state events. Top-level layers
// belong to a `kiv::viewport`, which composes them into one native window.
//
// Drawing: the base class owns the walk. `compose_rect` fills the background (colour or skin),
// blends every visible child from its own buffer, the decorations and the selection tint, all
// clipped to the dirty rectangle; a subclass that draws itself straight into its parent
// overrides `draw_content`. A change is shown by `redraw` (recompose this layer and each
// ancestor for its window rectangle) and then `present` (climb to the viewport).
//
// Invariants:
//  - `pixels` is null or holds buffer_width x buffer_height x 4 bytes; an owned buffer comes from
//    malloc/calloc (so a `pix::bitmap` can hand its data over) and reads as zero until drawn.
//  - A torn-down layer is referenced by no parent, no viewport (hover, modal stack, popover,
//    keep-on-top), no mouse capture and no keyboard focus.
//  - Every target rectangle is clipped to its buffer on all four sides before a pixel is written.
#pragma once

#include "framework/event.h"
#include "framework/rect.h"
#include "ui/input.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pix {
class bitmap;
}

namespace kiv {

class layer;
class viewport;

struct colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const colour&) const = default;
};

// A skin: one picture, a three-slice strip or a nine-slice frame; every part is a layer holding
// one picture.
struct skin_desc {
    skin_desc();
    ~skin_desc();
    std::unique_ptr<layer> top_left, top_center, top_right;
    bool top_tile = false;
    std::unique_ptr<layer> middle_left, center, middle_right;
    bool middle_tile = false;
    std::unique_ptr<layer> bottom_left, bottom_center, bottom_right;
    bool bottom_tile = false;
    std::unique_ptr<layer> extra_bottom_center;
    bool horizontal = false;
};

// The window-frame decorations of a layer.
struct button_desc {
    button_desc();
    virtual ~button_desc();
    std::unique_ptr<layer> close, minimize, maximize, resize_grip, info;
};

class layer {
public:
    layer();
    layer(const layer&) = delete;
    layer& operator=(const layer&) = delete;
    virtual ~layer();

    // ---- Virtual operations, in slot order ---------------------------------------------------
    // Local-point tests of the decorations and areas.
    virtual bool hit_close_button(point p);
    virtual bool hit_info_button(point p);
    virtual bool hit_minimize_button(point p);
    virtual bool hit_maximize_button(point p);
    virtual bool hit_body(point p);
    virtual bool hit_drag_area(point p);
    virtual bool hit_resize_grip(point p);
    virtual bool hit_pan_area(point p);

    // Child list. The list is created on first use; `child_at` outside it is a caller error.
    virtual void ensure_children();
    virtual bool has_visible_child();
    virtual int visible_child_count();
    virtual int child_count();
    virtual layer* child_at(int index);
    virtual void add_child(layer* child);
    virtual void insert_child_after(layer* after, layer* child);
    virtual void remove_child(layer* child);
    virtual void remove_all_children();
    virtual void remove_selected_children(bool delete_them);
    virtual void bring_child_to_front(layer* child);
    virtual int index_of_child(layer* child);
    virtual std::vector<layer*>& children();

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name, bool movable,
                        bool resize_grip, bool selectable, bool close_button, bool info_button, bool minimize_button,
                        bool maximize_button, bool visible, bool draw_now);
    virtual void teardown();

    virtual bool hit_test(point window_point, bool alpha);
    virtual bool is_within_parent();

    virtual void present_rect(const rect& window_rect);
    virtual void present();
    virtual void redraw_deep();
    virtual void redraw();
    virtual void redraw_rect_deep(const rect& window_rect);
    virtual void redraw_rect(const rect& window_rect);
    virtual void refresh();
    virtual void compose_rect(const rect& window_rect);
    virtual void draw_background(const rect& window_rect);
    virtual void draw_frame_buttons(const rect& r);
    // Draws this layer straight into `target` (children without a buffer of their own, or with
    // `blend_buffer` clear). `source` is in this layer's coordinates, `target_rect` in the
    // target's; both have been clipped. Empty in the base.
    virtual void draw_content(const rect& source, layer* target, const rect& target_rect);
    // True when this layer's `buffer_acquired` handlers write every pixel of a lazily lent
    // buffer, so the pool need not clear it first. False in the base.
    virtual bool fills_acquired_buffer() const;
    // Where, in its parent's coordinates, the pixels this layer leaves in its parent depend on what
    // the parent held there only through whether their alpha was zero, as under a photo that
    // covers them; false, claiming nowhere, in the base. A parent of nonzero alpha then leaves out
    // what lies under that part.
    virtual bool opaque_part(rect& area);
    // `draw_content` over a target whose `target_rect` holds `under` in every pixel, without
    // reading it: the bytes of that fill followed by `draw_content`, every pixel of the rectangle
    // written. The base fills and draws.
    virtual void draw_content_over_colour(const rect& source, layer* target, const rect& target_rect, colour under);
    virtual void make_drag_image(layer* target);
    virtual void place_frame_buttons();

    // ---- Non-virtual operations --------------------------------------------------------------
    // `create` with every style flag false and visible true.
    void create_simple(layer* parent, int x, int y, int width, int height, const std::string& name, bool draw_now);

    viewport* find_viewport();
    point window_to_local(point window_point) const;
    rect local_to_window_rect(const rect& local) const;
    rect window_rect_to_local(const rect& window) const;
    rect window_rect() const;  // bounds in window coordinates

    static void set_selected(layer* l, bool value);
    void set_selected(bool value) { set_selected(this, value); }
    void deselect_all_children();
    void select_previous_child();
    void select_next_child();
    void select_children_in_rect(const rect& r, bool deselect_outside, bool toggle);
    void remember_child_selection();
    void set_autoresize(bool stretch_width, bool stretch_height, bool anchor_left, bool anchor_top,
                        bool anchor_right, bool anchor_bottom);
    // Centres the layer horizontally in its parent (vertically too when asked; otherwise a
    // positive top becomes 0), makes it visible, redraws and presents it.
    void show_centered(bool vertical);

    // Drops every reference the input records and viewports hold to this layer.
    void release_input();
    // Fires `buffer_released`, the subclass's own reaction first.
    void fire_buffer_released();

    // Geometry and layout.
    void set_frame(const rect& r, bool redraw_now, bool present_now);
    void move_to(const rect& position, bool redraw_now, bool present_now);
    void move_to(point position, bool redraw_now, bool present_now) {
        move_to(rect{position.x, position.y, frame.width, frame.height}, redraw_now, present_now);
    }
    void layout_children_on_resize(point size_change, bool redraw_now);
    void flow_children(bool redraw_now, bool present_now);
    void offset_children(point new_offset);
    void scroll_by(point delta);
    rect content_extent();

    // Pictures and skins (the skin folder's file names are fixed).
    bool load_image(const std::string& path, bool redraw_now);
    void adopt_bitmap(pix::bitmap& bitmap);
    // The reverse: the layer's own buffer goes to `bitmap` (format 5, the buffer's size) and the
    // layer is left without one. False, changing nothing, when it holds none of its own.
    bool release_bitmap(pix::bitmap& bitmap);
    static void share_pixels(layer* source, layer* target);
    void load_selected_image(const std::string& path);
    void load_hover_image(const std::string& path);
    // The two pictures of a two-state item: "/unpress.png" as a one-picture skin, "/press.png"
    // as its selected and hover image.
    void load_normal_image(const std::string& path, bool redraw_now);
    void load_pressed_image(const std::string& path);
    void set_image_skin(const std::string& path, bool redraw_now, bool present_now);
    void set_three_slice_skin(const std::string& folder, bool tile_centre, bool horizontal, bool redraw_now);
    void set_nine_slice_skin(const std::string& folder, bool tile_top, bool tile_middle, bool tile_bottom);
    void set_bottom_centre_skin_part(const std::string& folder);
    void set_skin_from_bitmap(pix::bitmap& bitmap);
    void set_skin_from_layer(layer* source);
    void set_skin_layer(layer* composite);
    void clear_skin();
    void draw_skin(const rect& local);
    void create_frame_buttons(const std::string& folder, bool redraw_now, bool present_now);

    // Built-in mouse behaviour.
    static layer* deepest_hit(layer* l);
    void hook_mouse_behaviour();
    void unhook_mouse_behaviour();
    void end_press();
    layer* child_under_pointer();

    // Pixel helpers named on the layer by the views.
    static void fill_rect(const rect& r, layer* l);
    static void fill_rgb(colour c, layer* l);
    static void blit_scaled(layer* source, const rect& source_rect, layer* target, const rect& target_rect,
                            bool mark_white, bool mark_black);
    void draw_frame(const rect& r, int thickness, colour c);
    // A 4-pixel translucent outline just inside `r`.
    void draw_outline(const rect& r);

    // Handlers (public so that bound callbacks can name them).
    void on_visibility_changed();
    void on_opacity_changed();
    void on_mouse_enter();
    void on_mouse_leave();
    void on_mouse_move();
    void on_mouse_down();
    void on_mouse_up();
    void on_tooltip_tick();
    void on_nothing() {}

    // The opacity lookup (entry i = i x opacity / 100), built when needed.
    const std::uint8_t* alpha_lookup();
    // Whether the buffer may show a selection tint other than the one the layer's state asks for
    // now: a compose tints only the area it draws, so the buffer keeps its tint between composes
    // and a parent blends it as it is until the selection or its colour changes.
    bool tint_out_of_date() const;
    bool has_buffer() const { return pixels != nullptr; }
    std::uint8_t* pixel(int x, int y) { return pixels + (std::int64_t(y) * buffer_width + x) * 4; }

    // ---- Data --------------------------------------------------------------------------------
    rect frame;
    rect bounds;
    std::int32_t margin_left = 1, margin_top = 1, margin_right = 1, margin_bottom = 1;
    std::int32_t inset_left = 1, inset_top = 1, inset_bottom = 1;
    point min_size{20, 20}, max_size{10000, 10000}, minimized_size{100, 50}, maximized_size{400, 400};
    point scroll_offset;
    rect move_bounds;
    pstring name;
    std::string tooltip_text;
    colour background_color;
    colour selection_color;
    bool smooth_skin_scaling = false;

    // Events, in declaration order.
    event mouse_enter, mouse_leave, mouse_move, mouse_down, mouse_up, click, double_click, drag, wheel, key_down,
        key_up, closed, info_pressed, minimized, maximized, before_draw, drawn, draw_finished, became_selected,
        became_deselected, selection_changed, press_selected, press_ended, move_step, move_begin, move_end, moved,
        resize_step, resize_begin, resize_end, resized, pan_step, pan_begin, pan_end, scrolled, buffer_acquired,
        buffer_released, drag_and_drop_started, drag_over, drop;

    // Properties (values at construction; `create` forces some, see layer.cpp).
    pbool focused, close_button, info_button, minimize_button, maximize_button, resize_grip, selectable, movable,
        pannable, lazy_buffer, blend_buffer, own_buffer, drag_source, accepts_drops, popover, modal, draw_children,
        auto_redraw, auto_present, pan_horizontal, pan_vertical, interactive, keyboard_events, hover_fade,
        redraw_on_hover, selection_container, single_selection, tooltip_enabled, tinted, anchor_layout, keep_aspect,
        stretch_width, stretch_height, anchor_left, anchor_right, anchor_top, anchor_bottom, flow_layout,
        flow_no_wrap, flow_one_per_row, bounded_move, square_resize, raise_on_press, frame_buttons_always_shown,
        alpha_hit_test, visible, disabled;
    pfloat opacity, moving_opacity, hover_opacity, idle_opacity;
    pbool opaque, selection_tint, pressed, selected, moving, resizing, panning;
    bool flow_center_rows = true;

    rect drag_area;
    layer* skin_composite = nullptr;
    std::unique_ptr<skin_desc> skin_parts;
    int skin_kind = 0;  // 0 none, 1 one picture, 3 three-slice, 9 nine-slice
    std::unique_ptr<button_desc> frame_buttons;
    layer* selected_image = nullptr;
    layer* hover_image = nullptr;

    point press_point;
    rect frame_at_press;
    point pan_anchor;
    float saved_opacity = 100.0f;

    viewport* owning_viewport = nullptr;
    layer* parent = nullptr;
    std::uint8_t* pixels = nullptr;
    std::int32_t buffer_width = 0, buffer_height = 0;

    std::unique_ptr<std::array<std::uint8_t, 256>> own_alpha_table;  // none while opacity is 100
    float alpha_table_opacity = 100.0f;                               // the opacity it was built for
    bool alpha_table_ready = false;
    std::unique_ptr<clock_stopwatch> hover_timer;

    // The selection tint the buffer holds, as composed last: `tint_drawn` with `tint_colour_drawn`
    // over the whole buffer, unless `tint_mixed` (parts composed under another state, or a fresh
    // lent buffer) says it is not known.
    colour tint_colour_drawn;
    bool tint_drawn = false, tint_mixed = false;

    // Set by a container whose children keep the base `is_within_parent` and are moved only by
    // `flow_children` and by scrolling (which moves them all alike): a compose then reads only
    // the run of children inside the bounds, found by a binary search on their frames, rather
    // than every child, and gives back the lazy buffers of those that left through the short
    // list of children holding one. A grid of ten thousand items otherwise reads every item
    // for each item it redraws.
    bool children_stay_in_flow = false;

    bool hovered = false, press_in_popover = false, pressed_inside = false, band_toggles = false,
         selected_before_band = false, tooltip_shown = false, pixels_borrowed = false,
         skin_composite_borrowed = false, selected_image_borrowed = false, hover_image_borrowed = false;

protected:
    // A subclass's own reactions to its events, without a connection (a connection costs a
    // block of lists per event, many times over in a grid of thousands). Each runs just before
    // the event fires, ahead of its handlers, and not while the event is blocked. Empty here.
    virtual void buffer_lent();        // buffer_acquired
    virtual void buffer_taken_back();  // buffer_released
    virtual void selection_flipped();  // became_selected and became_deselected

private:
    void free_pixels();
    void delete_state_images();

    // The children from `first` up to `last` (not included) are the only ones that may be
    // inside the bounds; false when that is not known (then every child is read).
    bool children_run(std::size_t& first, std::size_t& last) const;
    // Records whether the children's frames follow the list order along one axis, after a flow.
    void check_flow_order();
    void note_lazy_holder(layer* child);
    void forget_lazy_holder(layer* child);
    // Gives back the lazy buffers of the listed children that are no longer inside the bounds,
    // by the rule a full walk applies to each child.
    void release_holders_out_of_view();

    std::unique_ptr<std::vector<layer*>> children_;
    // Children that may hold a lazily lent buffer (kept only with `children_stay_in_flow`); each
    // one names this layer in `lazy_holder_of_`, and either side's teardown unlinks the other.
    std::unique_ptr<std::vector<layer*>> lazy_holders_;
    layer* lazy_holder_of_ = nullptr;
    // Set by `check_flow_order` for that many children; a change of the list or of a child's
    // frame other than by scrolling clears it.
    std::size_t flow_ordered_count_ = 0;
    bool flow_ordered_ = false;
    bool flow_ordered_rows_ = true;  // ordered top to bottom, else left to right
    bool visibility_hooked_ = false;
    bool mouse_hooked_ = false;
    bool tooltip_hooked_ = false;
    bool keys_hooked_ = false;
};

// Two layers built in order and destroyed second first.
struct layer_pair {
    layer first;
    layer second;
};

}  // namespace kiv

namespace kiv {
// A rectangle scaled about its centre.
rect scale_rect(const rect& r, double factor);

// Every path `layer::load_image` was asked for and found no file at, since the last clear, in
// the order asked. Skin paths are often put together at run time, so a test that builds a
// window on the generated skin checks this to catch a picture the skin generator does not make.
std::vector<std::string> missing_pictures();
void clear_missing_pictures();

// Lets a compose leave out what lies under a child's opaque part (the default) or not; both
// give the same bytes, which tests compare.
void allow_leaving_out_covered(bool allowed);
}  // namespace kiv
