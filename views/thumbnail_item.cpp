#include "views/thumbnail_item.h"

#include "catalog/stack.h"
#include "pix/pixel_ops.h"
#include "pix/read_options.h"
#include "ui/draw.h"
#include "views/photo_loading.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kiv {

namespace {
constexpr int picture_margin = 16;
}

point fit_into_square(std::int64_t w, std::int64_t h, int box) {
    if (box < 1) box = 1;
    if (w <= 0 || h <= 0) return point{box, box};
    double pw, ph;
    if (h < w) {
        pw = box;
        ph = box / (double(w) / double(h));
    } else {
        pw = box / (double(h) / double(w));
        ph = box;
    }
    // A very long panorama would round its short side to nothing; one pixel still shows it and
    // keeps every later division by the picture's size defined.
    return point{std::max(1, int(pw)), std::max(1, int(ph))};
}

thumbnail_item::thumbnail_item() = default;

thumbnail_item::~thumbnail_item() {
    thumbnail_item::teardown();
}

void thumbnail_item::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text) {
    request = nullptr;
    opaque.value = false;
    background_color = colour{50, 50, 50, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    margin_left = margin_top = margin_right = margin_bottom = 0;
    anchor_layout.value = true;
    selectable.value = true;
    selection_tint.value = true;
    selection_color = colour{120, 120, 180, 100};
    controls.owner = this;
    controls.resources = resources;
    controls.photo = photo;
    if (!hooked_) {
        loads_on_acquire_ = lazy_buffer.value;
        if (lazy_buffer.value) {
            buffer_acquired.add(funct<thumbnail_item>(this, &thumbnail_item::load_picture));
            buffer_released.add(funct<thumbnail_item>(this, &thumbnail_item::release_picture));
        }
        became_selected.add(funct<thumbnail_item>(this, &thumbnail_item::on_selection_changed));
        became_deselected.add(funct<thumbnail_item>(this, &thumbnail_item::on_selection_changed));
        hooked_ = true;
    }
}

void thumbnail_item::load_picture() {
    // The pool lends this buffer uncleared (fills_acquired_buffer): it starts transparent here,
    // once, whatever follows.
    if (pixels && own_buffer.value)
        std::memset(pixels, 0, std::size_t(buffer_width) * std::size_t(buffer_height) * 4);
    if (!resources || !photo) return;
    margin_left = margin_top = margin_right = margin_bottom = 0;
    visible.value = true;
    background_color = colour{0, 0, 0, 0};
    set_skin_layer(&resources->selection_frame);

    // A reload runs release_picture first; a second acquisition without it must not leak.
    if (!controls.slider) {
        // Hidden until the picture arrives: whether the file is writable is asked then, between
        // frames, and not for each item a scroll step brings into view.
        controls.create(false);
        controls.set_visible(false);
    }
    if (!picture) {
        picture = std::make_unique<layer>();
        picture->opaque.value = false;
        picture->create_simple(this, picture_margin, picture_margin, 0, 0, "picture", false);
    }
    if (request) return;

    request = read_options::create();
    request->mode = 1;
    request->requested_size = std::max(1, frame.height - 2 * picture_margin);
    request->pixel_format = 5;
    request->delivered.add(funct<thumbnail_item>(this, &thumbnail_item::on_picture_loaded));
    request->read_rating_and_label.value = true;
    request->rating = static_cast<std::uint8_t>(photo->rating);
    request->label = static_cast<std::uint8_t>(photo->label);
    request_photo_picture(photo->file, request);
}

void thumbnail_item::on_picture_loaded() {
    read_options* r = request;
    // The loader deletes the request after this handler (it is marked for deletion).
    request = nullptr;
    if (!r || r->bitmap.empty() || !photo || !resources) return;
    r->delivered.remove(funct<thumbnail_item>(this, &thumbnail_item::on_picture_loaded));

    // A placeholder picture (a file that could not be decoded) carries a marker, not a rating.
    if (r->rating != request_rating_placeholder && (r->rating != 0 || r->label != 0)) {
        step_label_code(photo->label, r->label);
        step_rating_code(photo->rating, r->rating);
        controls.update_from_photo(false, true, true);
    }
    controls.set_visible(true);
    set_skin_layer(&resources->background);

    const point size = fit_into_square(r->bitmap.width, r->bitmap.height, frame.width - 2 * picture_margin);
    image_list_view* owner = view();
    if (owner && owner->show_clipping.value) pix::mark_clipped_pixels(r->bitmap, true, true);

    if (!picture) picture = std::make_unique<layer>();
    picture->opaque.value = false;
    picture->create_simple(this, 0, 0, size.x, size.y, "picture", false);
    picture->keep_aspect.value = true;
    picture->move_to(point{(frame.width - 1) / 2 - (size.x - 1) / 2, (frame.height - 1) / 2 - (size.y - 1) / 2},
                     false, false);
    picture->set_skin_from_bitmap(r->bitmap);
    picture->opaque.value = false;
    picture->refresh();
    redraw();
    present();
    r->bitmap.release();

    if (!owner) return;
    // Between frames: the buffers of the next row to come into view are written once now, so a
    // scroll step does not meet fresh memory.
    if (loads_on_acquire_ && parent && frame.width > 0)
        buffer_pool::keep_warm(std::int64_t{buffer_width} * buffer_height, 2 * (parent->frame.width / frame.width + 1));
    auto& list = owner->loaded_items;
    const int limit = owner->thumbnail_limit.value;
    // With no room at all the item keeps lazy buffers: it drops its picture as soon as it
    // leaves the visible area, and nothing is ever evicted from an empty list.
    if (limit <= 0) return;
    // Listed items have their lazy buffers off (see compose_rect): a first arrival walks nothing.
    if (!lazy_buffer.value || !loads_on_acquire_) list.remove(this);
    while (!list.empty() && int(list.size()) >= limit) {
        thumbnail_item* oldest = list.front();
        list.pop_front();
        oldest->lazy_buffer.value = true;
    }
    list.push_back(this);
    lazy_buffer.value = false;
}

void thumbnail_item::compose_rect(const rect& r) {
    layer::compose_rect(r);
    image_list_view* owner = view();
    // A listed item always has its lazy buffers off (listing switches them off, eviction on), so
    // an item with them on is not in the list: no walk of the whole list for each item that
    // comes into view before its picture, and for each nested compose while its controls are made.
    if (!owner || owner->loaded_items.empty() || (lazy_buffer.value && loads_on_acquire_) || !is_within_parent())
        return;
    auto& list = owner->loaded_items;
    if (list.back() == this) return;
    // Searched from the newest end: the items on screen were drawn last, so they sit there, and a
    // scroll step does not walk the whole list once per visible item.
    auto it = std::find(list.rbegin(), list.rend(), this);
    if (it != list.rend()) list.splice(list.end(), list, std::prev(it.base()));
}

void thumbnail_item::release_picture() {
    if (request) {
        request->delivered.remove(funct<thumbnail_item>(this, &thumbnail_item::on_picture_loaded));
        // The loader now owns the request and drops its result.
        request->notify_destroyed();
        request = nullptr;
    }
    if (picture) {
        picture->teardown();
        picture.reset();
    }
    controls.destroy_controls();
}

void thumbnail_item::on_selection_changed() {
    if (parent) controls.sync_selection();
}

void thumbnail_item::forget_loaded() {
    if (image_list_view* owner = view()) owner->loaded_items.remove(this);
}

void thumbnail_item::teardown() {
    release_picture();
    forget_loaded();
    if (hooked_) {
        buffer_acquired.remove(funct<thumbnail_item>(this, &thumbnail_item::load_picture));
        buffer_released.remove(funct<thumbnail_item>(this, &thumbnail_item::release_picture));
        became_selected.remove(funct<thumbnail_item>(this, &thumbnail_item::on_selection_changed));
        became_deselected.remove(funct<thumbnail_item>(this, &thumbnail_item::on_selection_changed));
        hooked_ = false;
        loads_on_acquire_ = false;
    }
    photo = nullptr;
    controls.photo = nullptr;
    layer::teardown();
}

}  // namespace kiv
