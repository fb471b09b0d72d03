#include "views/zoom_item.h"

#include "catalog/stack.h"
#include "framework/process.h"
#include "pix/pixel_ops.h"
#include "views/photo_loading.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/system_text.h"
#include "ui/viewport.h"
#include "views/thumbnail_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiv {

namespace {
constexpr int zoom_margin = 30;

// Rows of the veil composed at a time: a window-wide band stays in the cache between the fill, the
// children's blends and the blend into the parent.
constexpr int band_rows = 16;

// Key codes of the keyboard record.
constexpr int key_escape = 27, key_space = 32, key_left = 28, key_right = 30, key_reject = 88;
}  // namespace

zoom_item::zoom_item() = default;

zoom_item::~zoom_item() {
    zoom_item::teardown();
}

void zoom_item::create(layer* parent_layer, int, int, int, int, const std::string& name_text, bool,
                       const std::string& skin_prefix) {
    background_color = colour{0, 0, 0, 190};
    opaque.value = true;
    interactive.value = true;
    // A window-sized buffer of one colour would be written into fresh memory at every first
    // opening, which on some machines costs more than decoding the photo.
    own_buffer.value = false;
    const int w = parent_layer ? parent_layer->frame.width : 0;
    const int h = parent_layer ? parent_layer->frame.height : 0;
    layer::create(parent_layer, 0, 0, w, h, name_text, false, false, false, false, false, false, false, true, false);
    alpha_hit_test.value = false;
    set_autoresize(true, true, true, true, true, true);
    visible.value = false;

    const point fitted = fit_size(photo, this);
    load_current(fitted);

    picture.interactive.value = true;
    // Made without a buffer: the fitted pixels become its buffer, and a buffer made here would be
    // mapped only to be unmapped again unused. A picture that is not fitted in place (a skin, or
    // none) gets a clear buffer of its size when it is placed below.
    picture.own_buffer.value = false;
    picture.create_simple(this, 0, 0, fitted.x, fitted.y, "zoom_picture", false);
    picture.own_buffer.value = true;
    pix::bitmap none;
    picture.adopt_bitmap(none);
    picture.anchor_layout.value = true;
    picture.keep_aspect.value = true;
    picture.alpha_hit_test.value = false;
    picture.smooth_skin_scaling = false;
    show_picture(fitted);
    picture.move_to(point{(w - 1) / 2 - (fitted.x - 1) / 2, (h - 1) / 2 - (fitted.y - 1) / 2}, false, false);

    close_button.interactive.value = true;
    close_button.create_simple(this, 0, 0, 30, 30, "zoom_close", false);
    close_button.alpha_hit_test.value = false;
    close_button.set_image_skin(skin_prefix + "/layer/close_button.png", false, false);

    if (!picture_hooked_) {
        for (layer* l : {&picture, &close_button}) {
            l->click.add(funct<zoom_item>(this, &zoom_item::close_on_click));
            l->mouse_enter.add(funct<zoom_item>(this, &zoom_item::on_pointer_enter));
            l->mouse_leave.add(funct<zoom_item>(this, &zoom_item::on_pointer_leave));
        }
        picture_hooked_ = true;
    }
}

void zoom_item::prepare(layer* root, const std::string& name_text, const std::string& skin_prefix) {
    // The picture's and close button's buffers of the last opening are as good as new ones.
    const bool same = root && parent == root && !built_skin_.empty() && state == 0 &&
                      frame.width == root->frame.width && frame.height == root->frame.height &&
                      built_skin_ == skin_prefix;
    if (!same) {
        teardown();
        create(root, 0, 0, 0, 0, name_text, false, skin_prefix);
        built_skin_ = skin_prefix;
        return;
    }
    // Raised above what was added to the root since, as a new layer would be.
    if (root->children().back() != this) {
        root->remove_child(this);
        root->add_child(this);
    }
    show_current();
}

void zoom_item::show_current() {
    const point fitted = fit_size(photo, parent ? parent : this);
    load_current(fitted);
    show_picture(fitted);
}

void zoom_item::show_picture(point fitted) {
    picture.clear_skin();
    // The picture is fitted once within its own decoded memory and becomes the picture layer's
    // buffer: the same pixels the smooth skin stretch draws when the zoom opens, without a second,
    // fresh, window-sized buffer beside the decoded one. One that would shrink on one side and
    // grow on the other is stretched as a skin.
    opaque_pixels_ = nullptr;
    bool opaque_pixels = false;
    if (!request.bitmap.empty() && !picture.tinted.value &&
        pix::stretch_smooth_in_place(request.bitmap, fitted.x, fitted.y, &opaque_pixels)) {
        picture.adopt_bitmap(request.bitmap);
        fitted_in_place_ = true;
        if (opaque_pixels) {
            opaque_pixels_ = picture.pixels;
            opaque_count_ = std::int64_t{picture.buffer_width} * picture.buffer_height;
        }
    } else {
        if (fitted_in_place_) {
            // The last photo's pixels go; the frame set next makes a clear buffer.
            pix::bitmap none;
            picture.adopt_bitmap(none);
            fitted_in_place_ = false;
        }
        if (!request.bitmap.empty()) picture.set_skin_from_bitmap(request.bitmap);
    }
    picture.opaque.value = false;
}

void zoom_item::load_current(point fitted) {
    drop_pending();
    came_width_ = came_height_ = 0;
    request.auto_delete = false;
    request.synchronous.value = true;
    request.delivered.clear();
    request.mode = 1;
    request.requested_size = std::max(1, parent ? parent->frame.height : frame.height);
    request.pixel_format = 5;
    // Room for the fitted picture from the decode on: growing within the decoded memory then keeps
    // it where it is, where moving it would map its pages afresh.
    request.room = std::int64_t{fitted.x} * fitted.y * 4;
    request.read_rating_and_label.value = true;
    request.bitmap.release();
    request.spare.release();
    if (!photo) return;
    // The last photo's fitted pixels are about to go: the new photo is decoded into their buffer,
    // memory in use already, instead of a new one mapped page by page while the old one is
    // unmapped. Nothing draws the picture before show_picture gives it the new pixels.
    if (fitted_in_place_) {
        opaque_pixels_ = nullptr;
        picture.release_bitmap(request.spare);
    }
    request.rating = static_cast<std::uint8_t>(photo->rating);
    request.label = static_cast<std::uint8_t>(photo->label);
    if (!current_hand_off()) {
        // Nothing could hand a picture back: decoded here and now.
        request_photo_picture(photo->file, &request);
        came_width_ = request.bitmap.width;
        came_height_ = request.bitmap.height;
        return;
    }
    // A photo on a slow disk would hold the window up for as long as its decode takes: the veil
    // shows no picture until it comes.
    read_options* r = read_options::create();
    r->mode = request.mode;
    r->requested_size = request.requested_size;
    r->pixel_format = request.pixel_format;
    r->room = request.room;
    r->read_rating_and_label.value = true;
    r->rating = request.rating;
    r->label = request.label;
    // The last picture's buffer stays this thread's: it goes when the veil is shown without it.
    request.spare.release();
    r->priority = request_priority_current;
    r->delivered.add(funct<zoom_item>(this, &zoom_item::on_picture_arrived));
    pending_ = r;
    request_photo_picture(photo->file, r);
}

void zoom_item::drop_pending() {
    read_options* r = pending_;
    if (!r) return;
    pending_ = nullptr;
    r->delivered.remove(funct<zoom_item>(this, &zoom_item::on_picture_arrived));
    // The loader now owns the request and drops its picture.
    r->notify_destroyed();
}

void zoom_item::on_picture_arrived() {
    read_options* r = pending_;
    // The loader deletes the request after this handler.
    pending_ = nullptr;
    if (!r) return;
    r->delivered.remove(funct<zoom_item>(this, &zoom_item::on_picture_arrived));
    if (!photo) return;
    request.bitmap = std::move(r->bitmap);
    came_width_ = request.bitmap.width;
    came_height_ = request.bitmap.height;
    show_picture(fitted_now());
    if (state != 1) return;
    picture.smooth_skin_scaling = true;
    place_picture(false);
    picture.refresh();
    redraw();
    present();
}

void zoom_item::on_sizes_read() {
    if (state != 1 || !photo || photo->width != 0 || photo->height != 0) return;
    const point fitted = fit_size(photo, parent ? parent : this);
    if (photo->width == 0 && photo->height == 0) return;
    if (fitted.x == picture_frame.width && fitted.y == picture_frame.height) return;
    // A picture fitted in place holds the pixels of the frame it was fitted for only: it is loaded
    // again for the photo's own (a skin is stretched again from the picture it keeps).
    if (fitted_in_place_ && !pending_) show_current();
    place_picture(false);
    picture.refresh();
    redraw();
    present();
}

point zoom_item::fitted_now() {
    layer* p = parent ? parent : this;
    const point fitted = fit_size(photo, p);
    if (photo && photo->width == 0 && photo->height == 0 && came_width_ > 0 && came_height_ > 0)
        return fit_box(came_width_, came_height_, p);
    return fitted;
}

point zoom_item::fit_size(stack_item_desc* photo, layer* parent_layer) {
    if (!photo) return fit_box(0, 0, parent_layer);
    if (photo->width == 0 && photo->height == 0) {
        std::int32_t w = 0, h = 0;
        if (photo_size_at_hand(photo->file, 0, 0, w, h)) {
            photo->width = w;
            photo->height = h;
        }
    }
    return fit_box(photo->width, photo->height, parent_layer);
}

point zoom_item::fit_box(int width, int height, layer* parent_layer) {
    const int pw = parent_layer ? parent_layer->frame.width : 0;
    const int ph = parent_layer ? parent_layer->frame.height : 0;
    const int room_w = std::max(1, pw - 2 * zoom_margin), room_h = std::max(1, ph - 2 * zoom_margin);
    // An unknown size (0, or -1 after a failed read) fills the room instead of dividing by it.
    if (width <= 0 || height <= 0) return point{room_w, room_h};
    const float w = float(width), h = float(height);
    float fw, fh;
    if (h < w) {
        fw = float(pw - 2 * zoom_margin);
        fh = fw * h / w;
        if (fh >= float(ph - 2 * zoom_margin)) {
            fw = float(ph - 2 * zoom_margin) * w / h;
            fh = float(ph - 2 * zoom_margin);
        }
    } else {
        fh = float(ph - 2 * zoom_margin);
        fw = fh * w / h;
        if (fw >= float(pw)) {
            fw = float(pw - 2 * zoom_margin);
            fh = fw * h / w;
        }
    }
    return point{std::max(1, int(fw)), std::max(1, int(fh))};
}

void zoom_item::place_picture(bool redraw_now) {
    const int pw = parent ? parent->frame.width : frame.width;
    const int ph = parent ? parent->frame.height : frame.height;
    const point fitted = fitted_now();
    picture_frame = rect{(pw - fitted.x) / 2, (ph - fitted.y) / 2, fitted.x, fitted.y};
    picture.set_frame(picture_frame, redraw_now, false);
    if (picture.frame.x != picture_frame.x || picture.frame.y != picture_frame.y)
        picture.move_to(point{picture_frame.x, picture_frame.y}, false, false);
    close_button.set_frame(rect{picture_frame.x + picture_frame.width - 10, picture_frame.y - 20, 30, 30},
                           redraw_now, false);
    close_button.refresh();
}

void zoom_item::open(thumbnail_item*) {
    viewport* v = find_viewport();
    if (v) v->tint_screen_for_modals.set(false);
    visible.set(true);
    state = 1;
    closed_by_space = false;
    picture.smooth_skin_scaling = true;
    place_picture(false);
    picture.refresh();
    redraw();
    present();
    if (v && v->keep_on_top_layer && v->keep_on_top_layer->visible.value && v->root_layer()) {
        layer* top = v->keep_on_top_layer;
        if (top->parent == v->root_layer()) {
            v->root_layer()->remove_child(top);
            v->root_layer()->add_child(top);
        }
        top->redraw();
        top->present();
    }
    if (!key_hooked_) {
        keyboard().key_down.add(funct<zoom_item>(this, &zoom_item::on_key));
        if (current_hand_off()) {
            photo_sizes_read().add(funct<zoom_item>(this, &zoom_item::on_sizes_read));
            sizes_hooked_ = true;
        }
        if (parent) {
            parent->resized.add(funct<zoom_item>(this, &zoom_item::on_parent_resized));
            resize_source_ = parent;
        }
        key_hooked_ = true;
    }
}

void zoom_item::disconnect() {
    if (!key_hooked_) return;
    keyboard().key_down.remove(funct<zoom_item>(this, &zoom_item::on_key));
    if (sizes_hooked_) photo_sizes_read().remove(funct<zoom_item>(this, &zoom_item::on_sizes_read));
    sizes_hooked_ = false;
    if (resize_source_) resize_source_->resized.remove(funct<zoom_item>(this, &zoom_item::on_parent_resized));
    resize_source_ = nullptr;
    key_hooked_ = false;
}

void zoom_item::close() {
    disconnect();
    visible.set(false);
    state = 0;
    if (parent) {
        parent->redraw();
        parent->present();
    }
    if (viewport* v = find_viewport()) v->tint_screen_for_modals.set(true);
    // The entry may leave its stack while the zoom is closed; nothing may read it afterwards.
    photo = nullptr;
    drop_pending();
}

void zoom_item::close_on_click() {
    if (state == 1) close();
}

void zoom_item::photo_left() {
    if (state == 1 && !stepping_) close();
    if (state == 0) {
        photo = nullptr;
        drop_pending();
    }
}

void zoom_item::on_pointer_enter() {
    set_cursor(7);
    remembered_cursor_type = 0;
}

void zoom_item::on_pointer_leave() {
    set_cursor(remembered_cursor_type);
}

void zoom_item::on_parent_resized() {
    if (!parent) return;
    set_frame(rect{0, 0, parent->frame.width, parent->frame.height}, true, false);
    // A picture fitted in place holds only the old size: it is loaded and fitted again for the
    // new one (a skin is stretched again from the picture it keeps).
    if (fitted_in_place_ && photo) show_current();
    // Placed first and drawn once whole: the close button's old place, composed before it moved,
    // would otherwise keep showing a stale button over the veil.
    place_picture(false);
    picture.refresh();
    redraw();
}

void zoom_item::on_key() {
    if (!visible.value) {
        disconnect();
        visible.set(false);
        state = 0;
        if (parent) {
            parent->redraw();
            parent->present();
        }
        if (viewport* v = find_viewport()) v->tint_screen_for_modals.set(true);
        return;
    }
    const int code = keyboard().key_code;
    if (code == key_escape || code == key_space) {
        close();
        closed_by_space = code == key_space;
        return;
    }
    if (code != key_left && code != key_right && code != key_reject) return;
    if (!view) return;
    stepping_ = true;
    if (code == key_left) {
        view->select_previous();
    } else if (code == key_right) {
        view->select_next();
    } else {
        view->reject_selected(true);
        view->select_next();
    }
    stepping_ = false;
    stack_desc* stack = view->current_stack;
    stack_item_desc* next = stack ? stack->first_selected() : nullptr;
    if (!next) {
        // The last photo went (rejected or removed): nothing is left to show.
        close();
        return;
    }
    photo = next;
    show_current();
    picture.smooth_skin_scaling = true;
    place_picture(false);
    picture.refresh();
    redraw();
    present();
}

void zoom_item::teardown() {
    disconnect();
    drop_pending();
    if (picture_hooked_) {
        for (layer* l : {&picture, &close_button}) {
            l->click.remove(funct<zoom_item>(this, &zoom_item::close_on_click));
            l->mouse_enter.remove(funct<zoom_item>(this, &zoom_item::on_pointer_enter));
            l->mouse_leave.remove(funct<zoom_item>(this, &zoom_item::on_pointer_leave));
        }
        picture_hooked_ = false;
    }
    picture.teardown();
    fitted_in_place_ = false;
    opaque_pixels_ = nullptr;
    close_button.teardown();
    band_.teardown();
    built_skin_.clear();
    layer::teardown();
}

void zoom_item::draw_content(const rect& source, layer* target, const rect& target_rect) {
    draw_bands(source, target, target_rect, nullptr);
}

void zoom_item::draw_content_over_colour(const rect& source, layer* target, const rect& target_rect,
                                         colour under) {
    draw_bands(source, target, target_rect, &under);
}

bool zoom_item::opaque_part(rect& area) {
    // The picture's pixels, all opaque, over the veil make pixels of alpha 255 whatever the veil
    // holds, and blends over those keep them so: such a band goes into the parent at full opacity
    // as a copy where the parent's alpha is zero and one step darker elsewhere.
    layer& p = picture;
    // Only the fitted pixels: a buffer made anew for another size holds none of them.
    if (!opaque_pixels_ || p.pixels != opaque_pixels_ ||
        std::int64_t{p.buffer_width} * p.buffer_height != opaque_count_ || !visible.value ||
        !(opacity.value >= 100.0f) || alpha_lookup()[255] != 255 || !draw_children.value || p.parent != this ||
        !p.visible.value || !(p.opacity.value >= 100.0f) || p.alpha_lookup()[255] != 255 || !p.blend_buffer.value ||
        !p.is_within_parent())
        return false;
    // The picture's whole frame drawn from its buffer.
    if (p.bounds.x != 0 || p.bounds.y != 0 || p.buffer_width < p.frame.width || p.buffer_height < p.frame.height)
        return false;
    rect part;
    if (!clip_rect(p.frame, bounds, part)) return false;
    // What is drawn after the picture there must be blends too: another drawing could make holes.
    bool after = false;
    for (layer* k : children()) {
        if (k == &p) {
            after = true;
            continue;
        }
        rect cut;
        if (after && k->visible.value && k->opacity.value > 0 && k->is_within_parent() &&
            clip_rect(k->frame, part, cut) && !(k->pixels && k->blend_buffer.value))
            return false;
    }
    area = rect{part.x - bounds.x + frame.x, part.y - bounds.y + frame.y, part.width, part.height};
    return true;
}

void zoom_item::draw_bands(const rect& source, layer* target, const rect& target_rect, const colour* below) {
    if (!target || !target->pixels || source.width < 1 || source.height < 1) return;
    // Each band goes through the steps a buffer of the whole veil would: filled with the veil's
    // colour, the children blended in order, then blended into the target through the item's own
    // opacity. Every pixel meets the same arithmetic in the same order, so the target's bytes are
    // those the buffer would give.
    // Kept at the widest width asked for, so the narrower composes of a picture or a button reuse it.
    const int rows = std::min(band_rows, source.height);
    if (!band_.pixels || band_.buffer_width < source.width) {
        band_.teardown();
        band_.create_simple(nullptr, 0, 0, source.width, band_rows, "zoom_band", false);
        if (!band_.pixels) {
            // Nothing of the veil can be drawn: over a colour, that colour is what stays.
            if (below) blend_layer_over_colour(target_rect, nullptr, rect{}, *below, target);
            return;
        }
    }
    band_.opaque.value = opaque.value;
    band_.background_color = background_color;
    band_.opacity.value = opacity.value;
    const std::vector<layer*> none;
    const std::vector<layer*>& kids = draw_children.value ? children() : none;
    // The part of child `k` within `band`: `from` in its coordinates, `to` in the band's.
    auto meets = [this](layer* k, const rect& band, rect& from, rect& to) {
        if (!k->visible.value || !(k->opacity.value > 0) || !k->is_within_parent()) return false;
        rect part;
        if (!clip_rect(band, k->frame, part) || !clip_rect(part, bounds, part)) return false;
        from = rect{part.x + k->bounds.x - k->frame.x, part.y + k->bounds.y - k->frame.y, part.width, part.height};
        to = rect{part.x - band.x, part.y - band.y, part.width, part.height};
        return true;
    };
    // A band's part into the target, or over the colour the target is taken to hold.
    auto into_target = [&](const rect& to_rect, const rect& from_rect) {
        if (below)
            blend_layer_over_colour(to_rect, &band_, from_rect, *below, target);
        else
            blend_layer_into(to_rect, &band_, from_rect, target);
    };
    for (int y0 = 0; y0 < source.height; y0 += rows) {
        const int h = std::min(rows, source.height - y0);
        // The band in this item's coordinates (which are its buffer's: the veil never scrolls).
        const rect band{source.x, source.y + y0, source.width, h};
        const rect whole{0, 0, source.width, h};
        const rect into{target_rect.x, target_rect.y + y0, source.width, h};
        // A band where the picture is the only child goes to the target in one pass over the
        // picture, the veil under it held in registers, and the veil alone around it: the bytes
        // of the band, written once instead of three times.
        layer* only = nullptr;
        rect only_from, only_to, from, to;
        for (layer* k : kids) {
            if (!meets(k, band, from, to)) continue;
            if (only) {
                only = nullptr;
                break;
            }
            only = k, only_from = from, only_to = to;
        }
        // Only where the picture's buffer holds the whole part: elsewhere the band keeps its veil.
        const bool held = only && only->pixels && only_from.x >= 0 && only_from.y >= 0 &&
                          std::int64_t{only_from.x} + only_from.width <= only->buffer_width &&
                          std::int64_t{only_from.y} + only_from.height <= only->buffer_height;
        const rect only_into{into.x + only_to.x, into.y + only_to.y, only_to.width, only_to.height};
        if (held && opaque.value && only->blend_buffer.value &&
            (below ? blend_layer_over_colour_onto(only_into, only, only_from, band_.background_color, &band_, *below,
                                                  target)
                   : blend_layer_over_colour_into(only_into, only, only_from, band_.background_color, &band_,
                                                  target))) {
            const std::int64_t right = std::int64_t{only_to.x} + only_to.width;
            const std::int64_t bottom = std::int64_t{only_to.y} + only_to.height;
            const rect around[4] = {
                rect{0, 0, source.width, only_to.y},
                rect{0, int(bottom), source.width, int(h - bottom)},
                rect{0, only_to.y, only_to.x, only_to.height},
                rect{int(right), only_to.y, int(source.width - right), only_to.height},
            };
            for (const rect& a : around) {
                if (a.width < 1 || a.height < 1) continue;
                fill_rect(a, &band_);
                into_target(rect{into.x + a.x, into.y + a.y, a.width, a.height}, a);
            }
            continue;
        }
        if (opaque.value)
            fill_rect(whole, &band_);
        else
            for (int i = 0; i < h; ++i) std::memset(band_.pixel(0, i), 0, std::size_t(source.width) * 4);
        for (layer* k : kids) {
            if (!meets(k, band, from, to)) continue;
            if (k->pixels && k->blend_buffer.value)
                blend_layer_into(to, k, from, &band_);
            else
                k->draw_content(from, &band_, to);
        }
        into_target(into, whole);
    }
}

}  // namespace kiv
