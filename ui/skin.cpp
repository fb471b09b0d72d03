// Pictures into layers, skins (one picture, three-slice, nine-slice), the cached composite and
// the colour tint of skin pictures.
#include "ui/draw.h"
#include "ui/layer.h"

#include "pix/bitmap.h"
#include "pix/picture.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kiv {

namespace {

// Guards `missing`: the code here holds it for each read and write of the list, so pictures may be
// noted and listed from different threads.
std::mutex missing_lock;
// Paths are kept in the order they were noted and are not compared with earlier ones, so a path
// that is tried three times in vain stands here three times.
std::vector<std::string> missing;

// The nearest-neighbour stretch of the whole `source` over the whole of `target`'s buffer,
// written only inside `part`: each pixel as `stretch_copy` over the whole buffer makes it. A
// target row that reads the same source row as the one above is a copy of it.
void stretch_part_nearest(layer* source, layer* target, const rect& part) {
    // The sizes are 64-bit so that products such as `(c.x + j) * sw` are computed in 64 bits and
    // cannot overflow an int for large buffers.
    const std::int64_t n = target->buffer_width, m = target->buffer_height;
    const std::int64_t sw = source->buffer_width, sh = source->buffer_height;
    rect c;
    if (!clip_rect(part, rect{0, 0, target->buffer_width, target->buffer_height}, c)) return;
    thread_local std::vector<std::int64_t> columns;
    columns.resize(std::size_t(c.width));
    // Byte offsets into a source row, worked out once for all rows. With a source 100 wide and a
    // target 200 wide, target column 51 reads source column 51 * 100 / 200 = 25, at byte 100. The
    // vector is kept per thread, so later calls can reuse its memory.
    for (int j = 0; j < c.width; ++j) columns[std::size_t(j)] = (c.x + j) * sw / n * 4;
    // No source row is -1, so the first row is sampled from the source. That matters because the
    // row above it lies outside `part` and may hold something else.
    std::int64_t above = -1;
    for (int i = 0; i < c.height; ++i) {
        const int y = c.y + i;
        const std::int64_t sy = std::int64_t{y} * sh / m;
        std::uint8_t* dp = target->pixel(c.x, y);
        // When the target is higher than the source, rows repeat: with 2 source rows and 4 target
        // rows, rows 0 and 1 both read source row 0, and row 1 is copied from row 0 in one piece.
        // The row above was written by this same call.
        if (sy == above) {
            std::memcpy(dp, target->pixel(c.x, y - 1), std::size_t(c.width) * 4);
            continue;
        }
        const std::uint8_t* sp = source->pixel(0, int(sy));
        for (int j = 0; j < c.width; ++j) std::memcpy(dp + 4 * j, sp + columns[std::size_t(j)], 4);
        above = sy;
    }
}

// Called after a failed load, to tell an absent file from one that is there but cannot be decoded;
// only the absent one is noted. The `error_code` form of `exists` returns false on an error
// instead of throwing, so a path that cannot be checked counts as absent.
void note_if_missing(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || path.empty()) return;
    std::lock_guard<std::mutex> hold(missing_lock);
    // The limit keeps the list from growing without end when a program keeps asking for absent
    // files; paths after the first 1000 are dropped until the list is cleared.
    if (missing.size() < 1000) missing.push_back(path);
}

// The picture as an RGBA buffer from malloc/calloc that the caller owns; nullptr when empty.
std::uint8_t* take_rgba(pix::bitmap& b, int& width, int& height) {
    if (b.empty()) return nullptr;
    width = b.width;
    height = b.height;
    // The bitmap already has the right format and owns its memory, so the pointer is handed over
    // without a copy. The bitmap must give up both the flag and the pointer, or two owners would
    // free the same buffer.
    if (b.format == pix::format_rgba8 && b.owns_data) {
        std::uint8_t* p = b.data;
        b.owns_data = false;
        b.data = nullptr;
        return p;
    }
    // A borrowed buffer or another pixel format needs a buffer of our own. When the allocation
    // fails, `b` has not been changed yet and still holds its picture.
    std::uint8_t* p = allocate_layer_buffer(std::int64_t{b.width} * b.height);
    if (!p) return nullptr;
    if (b.format == pix::format_rgba8) {
        std::memcpy(p, b.data, std::size_t(b.width) * std::size_t(b.height) * 4);
    } else {
        pix::bitmap rgba;
        // `rgba` is just a view for the conversion to write through. It does not own `p`, so `p`
        // outlives it and can be returned.
        rgba.attach(pix::format_rgba8, b.width, b.height, p, false);
        pix::convert_bitmap(b, rgba);
    }
    b.release();
    return p;
}

// Overwrites `pixels` without freeing it, so the caller must have called `free_pixels` first. From
// here the layer owns `data`. The sizes of the frame and the bounds become those of the picture,
// while their positions stay as they were.
void take_picture(layer* l, std::uint8_t* data, int width, int height) {
    l->pixels = data;
    l->pixels_borrowed = false;
    l->buffer_width = width;
    l->buffer_height = height;
    l->frame.width = l->bounds.width = width;
    l->frame.height = l->bounds.height = height;
    // The drag area of a movable layer follows the picture, so that the whole new picture can be
    // grabbed and not just the old size.
    if (l->movable.value) {
        l->drag_area.width = width;
        l->drag_area.height = height;
    }
}

// The result of the load is not passed on: the returned pointer is never null, and a picture that
// could not be read gives a part without pixels. The tint is worked into the pixels here, so a
// later change of the colour does not reach parts already loaded.
std::unique_ptr<layer> picture_layer(const std::string& path, bool tint, colour c) {
    auto part = std::make_unique<layer>();
    part->load_image(path, false);
    if (tint) tint_pixels(c, part.get());
    return part;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go through it while other threads go on
// noting paths.
std::vector<std::string> missing_pictures() {
    std::lock_guard<std::mutex> hold(missing_lock);
    return missing;
}

void clear_missing_pictures() {
    std::lock_guard<std::mutex> hold(missing_lock);
    missing.clear();
}

// Reads the file, takes the pixels out of the bitmap and only then replaces the picture of the
// layer. `opaque` is cleared before the read, whatever its outcome, because a loaded picture may
// have transparent pixels.
bool layer::load_image(const std::string& path, bool redraw_now) {
    opaque.value = false;
    pix::read_image_options options;
    options.mode = 0;
    options.requested_size = 0;
    // RGBA is the format layers hold, so `take_rgba` can take over an owned buffer as it is, with
    // no second allocation or conversion.
    options.pixel_format = pix::format_rgba8;
    options.colour_manage = false;
    options.apply_orientation = true;
    const bool ok = pix::read_image(path, options, true);
    int w = 0, h = 0;
    std::uint8_t* data = ok ? take_rgba(options.bitmap, w, h) : nullptr;
    // A picture that cannot be read leaves the layer as it was.
    if (!data) {
        note_if_missing(path);
        return false;
    }
    // The old buffer goes only after the new one is in hand, and before `take_picture` overwrites
    // the pointer to it.
    free_pixels();
    take_picture(this, data, w, h);
    if (redraw_now) redraw();
    return true;
}

// Moves the pixels of `b` into the layer. Unlike `load_image`, it drops the old picture even when
// `b` is empty: the buffer size is then 0 by 0, while the frame and bounds keep their size.
void layer::adopt_bitmap(pix::bitmap& b) {
    int w = 0, h = 0;
    std::uint8_t* data = take_rgba(b, w, h);
    free_pixels();
    opaque.value = false;
    if (!data) {
        buffer_width = buffer_height = 0;
        return;
    }
    take_picture(this, data, w, h);
}

// The reverse of `adopt_bitmap`: the layer's own buffer passes to `b` without a copy. A borrowed
// buffer is refused, since this layer has no right to give it away. On success the layer is left
// without pixels, but its frame and bounds do not change.
bool layer::release_bitmap(pix::bitmap& b) {
    if (!pixels || pixels_borrowed || buffer_width < 1 || buffer_height < 1) return false;
    b.attach(pix::format_rgba8, buffer_width, buffer_height, pixels, true);
    // `b` owns the memory now; a pointer left here would have it freed twice.
    pixels = nullptr;
    buffer_width = buffer_height = 0;
    return true;
}

// The target shows the source's memory and gets no copy, so the source must keep its buffer for as
// long as the target uses it. What the target held before is released first.
void layer::share_pixels(layer* source, layer* target) {
    target->opaque.value = false;
    target->free_pixels();
    target->pixels = source->pixels;
    target->frame.width = source->frame.width;
    target->frame.height = source->frame.height;
    target->bounds.width = source->bounds.width;
    target->bounds.height = source->bounds.height;
    // The borrowed buffer is the source's whole buffer; never read past it.
    target->buffer_width = std::min(source->bounds.width, source->buffer_width);
    target->buffer_height = std::min(source->bounds.height, source->buffer_height);
    target->pixels_borrowed = true;
}

// Deletes the pictures this layer owns and just forgets the borrowed ones, which belong to someone
// else.
void layer::delete_state_images() {
    if (selected_image && !selected_image_borrowed) delete selected_image;
    selected_image = nullptr;
    if (hover_image && !hover_image_borrowed) delete hover_image;
    hover_image = nullptr;
}

// Replaces the picture with a new owned layer, which is there even if the file cannot be read. The
// borrowed flag is changed last, because its old value decides whether the old picture may be
// deleted.
void layer::load_selected_image(const std::string& path) {
    if (selected_image && !selected_image_borrowed) delete selected_image;
    selected_image = new layer;
    selected_image->load_image(path, false);
    selected_image_borrowed = false;
}

void layer::load_hover_image(const std::string& path) {
    if (hover_image && !hover_image_borrowed) delete hover_image;
    hover_image = new layer;
    hover_image->load_image(path, true);
    hover_image_borrowed = false;
}

// Load this one before the selected and hover pictures: `set_image_skin` clears the whole skin,
// and that deletes both of them.
void layer::load_normal_image(const std::string& path, bool redraw_now) {
    set_image_skin(path, redraw_now, false);
}

// The file is loaded twice on purpose of ownership: each state has its own layer, so either can be
// replaced or deleted without touching the other.
void layer::load_pressed_image(const std::string& path) {
    load_selected_image(path);
    load_hover_image(path);
}

// Returns the layer to having no skin; the setters below call it before they build a new one. A
// composite is deleted only if it is owned and is not this very layer, which `skin_composite` may
// point to.
void layer::clear_skin() {
    skin_parts.reset();
    if (skin_composite && !skin_composite_borrowed && skin_composite != this) delete skin_composite;
    skin_composite = nullptr;
    skin_composite_borrowed = false;
    delete_state_images();
    frame_buttons.reset();
    skin_kind = 0;
}

void layer::set_image_skin(const std::string& path, bool redraw_now, bool present_now) {
    opaque.value = false;
    clear_skin();
    skin_parts = std::make_unique<skin_desc>();
    // A path with ".png" anywhere in it is taken as the picture itself, anything else as a folder:
    // "skins/panel" becomes "skins/panel/texture.png".
    const std::string file = path.find(".png") != std::string::npos ? path : path + "/texture.png";
    skin_parts->center = picture_layer(file, tinted.value, background_color);
    skin_kind = 1;
    create_frame_buttons(path, redraw_now, present_now);
    if (redraw_now) {
        redraw();
        if (present_now) present();
    }
}

// Both directions use the same slots: `middle_left` holds the left or the top end, `middle_right`
// the right or the bottom end, and `horizontal` tells `draw_three_slice` which way they lie.
void layer::set_three_slice_skin(const std::string& folder, bool tile_centre, bool horizontal, bool redraw_now) {
    opaque.value = false;
    clear_skin();
    skin_parts = std::make_unique<skin_desc>();
    skin_parts->horizontal = horizontal;
    skin_parts->middle_tile = tile_centre;
    skin_kind = 3;
    const bool t = tinted.value;
    skin_parts->middle_left = picture_layer(folder + (horizontal ? "/left.png" : "/top.png"), t, background_color);
    skin_parts->center = picture_layer(folder + "/center.png", t, background_color);
    skin_parts->middle_right =
        picture_layer(folder + (horizontal ? "/right.png" : "/bottom.png"), t, background_color);
    if (redraw_now) redraw();
}

// Loads the parts without drawing. `clear_skin` has left no composite, so the next `draw_skin`
// puts the nine parts together at the size the layer has by then.
void layer::set_nine_slice_skin(const std::string& folder, bool tile_top, bool tile_middle, bool tile_bottom) {
    opaque.value = false;
    clear_skin();
    skin_parts = std::make_unique<skin_desc>();
    skin_desc& s = *skin_parts;
    s.top_tile = tile_top;
    s.middle_tile = tile_middle;
    s.bottom_tile = tile_bottom;
    s.horizontal = false;
    skin_kind = 9;
    const bool t = tinted.value;
    const colour c = background_color;
    s.top_left = picture_layer(folder + "/top_left.png", t, c);
    s.top_center = picture_layer(folder + "/top.png", t, c);
    s.top_right = picture_layer(folder + "/top_right.png", t, c);
    s.middle_left = picture_layer(folder + "/left.png", t, c);
    s.center = picture_layer(folder + "/center.png", t, c);
    s.middle_right = picture_layer(folder + "/right.png", t, c);
    s.bottom_left = picture_layer(folder + "/bottom_left.png", t, c);
    s.bottom_center = picture_layer(folder + "/bottom.png", t, c);
    s.bottom_right = picture_layer(folder + "/bottom_right.png", t, c);
    create_frame_buttons(folder, false, false);
}

// Adds to a skin that has been set already and does nothing without one. It must come after the
// skin setter, which starts from an empty `skin_desc`, and the part is drawn for nine-slice skins
// only.
void layer::set_bottom_centre_skin_part(const std::string& folder) {
    if (!skin_parts) return;
    skin_parts->extra_bottom_center = picture_layer(folder + "/bottom_center.png", tinted.value, background_color);
    // The composite is rebuilt with the new part at the next draw.
    if (skin_composite && !skin_composite_borrowed && skin_composite != this) delete skin_composite;
    skin_composite = nullptr;
}

void layer::set_skin_from_bitmap(pix::bitmap& b) {
    opaque.value = false;
    clear_skin();
    skin_parts = std::make_unique<skin_desc>();
    skin_parts->center = std::make_unique<layer>();
    skin_parts->center->adopt_bitmap(b);
    if (tinted.value) tint_pixels(background_color, skin_parts->center.get());
    skin_kind = 1;
}

// Takes a copy, so later changes to `source` do not show in the skin. `source` is read after
// `clear_skin`, so it must not be a layer that the old skin owns.
void layer::set_skin_from_layer(layer* source) {
    opaque.value = false;
    clear_skin();
    skin_parts = std::make_unique<skin_desc>();
    auto copy = std::make_unique<layer>();
    copy->create_simple(nullptr, 0, 0, source->frame.width, source->frame.height, "", false);
    copy_whole_into(rect{0, 0, source->frame.width, source->frame.height}, source, copy.get());
    copy->opaque.value = false;
    if (tinted.value) tint_pixels(background_color, copy.get());
    skin_parts->center = std::move(copy);
    skin_kind = 1;
}

// The caller keeps ownership and must keep `composite` alive while it is the skin. With no
// `skin_parts`, `draw_skin` builds nothing and copies straight from this layer.
void layer::set_skin_layer(layer* composite) {
    opaque.value = false;
    clear_skin();
    skin_composite = composite;
    skin_composite_borrowed = true;
    skin_kind = 1;
}

// Draws the skin into part `r` of the layer by the cheapest way that fits: two direct ways for a
// single picture, or else a composite that is built once, kept and copied from. The selected
// picture is blended before the hover picture, so hover lies on top when both apply.
void layer::draw_skin(const rect& r) {
    // A picture fitted smoothly into a layer of its own (a zoomed or reviewed photo): stretched
    // straight into the layer's buffer for the part asked. A composite would be a second
    // picture-sized buffer, fresh memory written and then copied, for each new picture.
    if (skin_kind == 1 && skin_parts && skin_parts->center && smooth_skin_scaling && !frame_buttons &&
        !skin_composite && own_buffer.value && pixels && buffer_width == frame.width &&
        buffer_height == frame.height && child_count() == 0) {
        const rect a{0, 0, frame.width, frame.height};
        layer* picture = skin_parts->center.get();
        // Equal sizes need no scaling, so the pixels are copied one to one. Otherwise the scale
        // comes from the full area `a`, so a partial redraw of `r` joins up with what is already
        // around it.
        if (picture->frame.equal(a))
            copy_pixels(r, picture, r, this);
        else
            stretch_copy_smooth(picture, this, a, r);
        if (selected.value && selected_image)
            blend_layer_into(selected_image->bounds, selected_image, selected_image->bounds, this);
        if (hovered && hover_image) blend_layer_into(hover_image->bounds, hover_image, hover_image->bounds, this);
        return;
    }
    // One picture stretched without smoothing: drawn straight into the part asked too. The
    // composite would be a second buffer of the layer's size, fresh memory for every skinned
    // panel and view, hidden ones included, written whole before a pixel of it is shown.
    if (skin_kind == 1 && skin_parts && skin_parts->center && !smooth_skin_scaling && !frame_buttons &&
        !skin_composite && own_buffer.value && pixels && buffer_width == frame.width &&
        buffer_height == frame.height) {
        layer* picture = skin_parts->center.get();
        // False for a part whose file could not be read; there is nothing to sample then, and the
        // composite way below takes over.
        const bool whole = picture->pixels && picture->buffer_width > 0 && picture->buffer_height > 0;
        const bool same_size = picture->frame.equal(rect{0, 0, frame.width, frame.height});
        // The composite copies at most the picture's bounds; a picture of the layer's size is
        // copied straight only when it holds all of them.
        const bool copies = same_size && picture->buffer_width == frame.width &&
                            picture->buffer_height == frame.height && picture->bounds.width >= frame.width &&
                            picture->bounds.height >= frame.height;
        // A picture of the layer's size that fails the `copies` test also goes on to the
        // composite.
        if (whole && (copies || !same_size)) {
            if (copies)
                copy_pixels(r, picture, r, this);
            else
                stretch_part_nearest(picture, this, r);
            if (selected.value && selected_image)
                blend_layer_into(selected_image->bounds, selected_image, selected_image->bounds, this);
            if (hovered && hover_image)
                blend_layer_into(hover_image->bounds, hover_image, hover_image->bounds, this);
            return;
        }
    }
    if (skin_parts) {
        // A composite fits as long as its buffer has the size of the layer's. When a layer of 200
        // by 100 becomes 240 by 100, the old one is dropped and the parts are put together again.
        const bool reuse = skin_composite && (skin_composite == this ||
                                              (skin_composite->buffer_width == buffer_width &&
                                               skin_composite->buffer_height == buffer_height));
        if (!reuse) {
            if (skin_composite && !skin_composite_borrowed && skin_composite != this) delete skin_composite;
            skin_composite = nullptr;
            skin_composite_borrowed = false;
            auto* c = new layer;
            c->create_simple(nullptr, 0, 0, frame.width, frame.height, "", false);
            c->background_color = colour{0, 0, 0, 0};
            skin_composite = c;
            const rect a{0, 0, frame.width, frame.height};
            skin_desc& s = *skin_parts;
            if (skin_kind == 1) {
                if (s.center && s.center->frame.equal(a))
                    copy_whole_into(a, s.center.get(), c);
                else if (smooth_skin_scaling)
                    stretch_copy_smooth(s.center.get(), c, a);
                else
                    stretch_copy(c, s.center.get(), a);
                place_frame_buttons();
            } else if (skin_kind == 3) {
                draw_three_slice(s.center.get(), a, c, s.middle_left.get(), s.middle_right.get(), s.middle_tile,
                                 s.horizontal);
            } else if (skin_kind == 9) {
                draw_nine_slice(s, a, c);
                if (layer* e = s.extra_bottom_center.get()) {
                    // Centres the part along the bottom edge. With bounds 200 wide at x 0 and a
                    // part 51 wide, x is 99 - 25 = 74, which leaves 74 pixels on the left and 75
                    // on the right.
                    const int ex = (bounds.width - 1) / 2 + bounds.x - (e->bounds.width - 1) / 2;
                    const int ey = bounds.height - e->frame.height;
                    copy_whole_into(rect{ex, ey, e->buffer_width, e->buffer_height}, e, c);
                }
                place_frame_buttons();
            }
        }
    }
    // The composite covers the whole layer, so any part can be copied from the same coordinates.
    // If the layer is its own composite, its pixels already are the skin.
    if (skin_composite && skin_composite != this) copy_pixels(r, skin_composite, r, this);
    if (selected.value && selected_image)
        blend_layer_into(selected_image->bounds, selected_image, selected_image->bounds, this);
    if (hovered && hover_image) blend_layer_into(hover_image->bounds, hover_image, hover_image->bounds, this);
}

}  // namespace kiv
