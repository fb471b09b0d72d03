#include "views/thumbnail_item.h"

#include "catalog/stack.h"
#include "framework/huge_block.h"
#include "framework/sanitizers.h"
#include "pix/pixel_ops.h"
#include "pix/read_options.h"
#include "ui/draw.h"
#include "views/photo_loading.h"
#include "views/thumbnail_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

namespace kiv {

namespace {
constexpr int picture_margin = 16;

constexpr bool item_pool_on = !address_sanitized;  // the sanitizer must see each item's own life

// Blocks of items handed out in order and reused through a free list. Every block goes back to
// the system once no item is left (a view clears all its items before it builds the next
// stack's), so a closed grid keeps nothing. A block is one 2 MB page where the system grants
// such pages: on this kind of machine the first touch of fresh memory costs a fault per 4 KB
// page, and a grid of 10,000 items touches 20 MB of it at once.
class item_pool {
public:
    void* take() {
        if (free_) {
            void* p = free_;
            free_ = free_->next;
            ++live_;
            return p;
        }
        if (used_ == per_block || blocks_.empty()) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(new_block());
            used_ = 0;
        }
        ++live_;
        return blocks_.back() + sizeof(thumbnail_item) * used_++;
    }
    void give_back(void* p) noexcept {
        // The free list runs through the given-back items themselves.
        free_ = ::new (p) free_slot{free_};
        if (--live_ > 0) return;
        for (std::byte* b : blocks_) unmap_huge_block(b);
        blocks_.clear();
        free_ = nullptr;
        used_ = 0;
    }

private:
    struct free_slot {
        free_slot* next;
    };
    static_assert(sizeof(free_slot) <= sizeof(thumbnail_item));
    static constexpr std::size_t block_bytes = huge_block_bytes;
    static constexpr std::size_t per_block = block_bytes / sizeof(thumbnail_item);
    static_assert(per_block > 0);

    static std::byte* new_block() { return map_huge_block(); }

    std::vector<std::byte*> blocks_;
    free_slot* free_ = nullptr;
    std::size_t used_ = 0;
    std::size_t live_ = 0;
};

item_pool& pool() {
    static item_pool* p = new item_pool;  // never destroyed: items may outlive static objects
    return *p;
}
}  // namespace

void* thumbnail_item::operator new(std::size_t size) {
    // A subclass of another size takes the general heap.
    if (!item_pool_on || size != sizeof(thumbnail_item)) return ::operator new(size);
    return pool().take();
}

void thumbnail_item::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (!item_pool_on || size != sizeof(thumbnail_item))
        ::operator delete(p);
    else
        pool().give_back(p);
}

point fit_into_square(std::int64_t w, std::int64_t h, int box) {
    point size;
    pix::fit_into_square(w, h, box, size.x, size.y);
    return size;
}

namespace {
// The delivered picture fitted once into the picture layer's own buffer, as a one-picture skin
// would be stretched into it (same pixels): a kept item then holds the fitted picture alone,
// where the skin kept the delivered bitmap and a composite copy of it beside the buffer.
bool fits_as_delivered(const pix::bitmap& delivered, point size) {
    return delivered.width == size.x && delivered.height == size.y;
}

void fit_picture_pixels(layer& picture, pix::bitmap& delivered, point size) {
    if (fits_as_delivered(delivered, size)) {
        picture.adopt_bitmap(delivered);
        return;
    }
    layer source;
    source.adopt_bitmap(delivered);
    stretch_copy(&picture, &source, rect{0, 0, picture.frame.width, picture.frame.height});
}
}  // namespace

thumbnail_item::thumbnail_item() = default;

int thumbnail_item::picture_box() const {
    return std::max(1, frame.width - 2 * picture_margin);
}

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
    // The item's own reactions run through the layer's hooks, ahead of any handler: connecting
    // them to its events would cost four blocks of lists for every photo of the view.
    if (!hooked_) {
        loads_on_acquire_ = lazy_buffer.value;
        hooked_ = true;
    }
}

void thumbnail_item::buffer_lent() {
    if (!hooked_ || !loads_on_acquire_) return;
    if (kept_ && picture && !request) {
        // Back in view with its picture: the compose that follows draws it into this buffer,
        // which starts transparent as a first one does.
        std::memset(pixels, 0, std::size_t(buffer_width) * std::size_t(buffer_height) * 4);
        return;
    }
    load_picture();
}

void thumbnail_item::buffer_taken_back() {
    // A kept item holds only its decoded picture and controls out of view: its composed buffer
    // (more than twice the picture's size) goes back to the pool.
    if (hooked_ && loads_on_acquire_ && !kept_) release_picture();
}

void thumbnail_item::stop_keeping() {
    kept_ = false;
    if (loads_on_acquire_ && !pixels) release_picture();
}

void thumbnail_item::selection_flipped() {
    if (hooked_) on_selection_changed();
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
    if (!request) ask_for_picture();
}

void thumbnail_item::ask_for_picture() {
    request = read_options::create();
    request->mode = 1;
    request->requested_size = std::max(1, frame.height - 2 * picture_margin);
    request->pixel_format = 5;
    // The worker fits the picture, so the interface thread only takes its pixels over.
    request->fit_square = picture_box();
    request->delivered.add(funct<thumbnail_item>(this, &thumbnail_item::on_picture_loaded));
    request->read_rating_and_label.value = true;
    request->rating = static_cast<std::uint8_t>(photo->rating);
    request->label = static_cast<std::uint8_t>(photo->label);
    if (const auto* strip = dynamic_cast<const thumbnail_view*>(view())) request->from_held_picture = strip->thumbnails_from_held;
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
        take_marks_of_picture(*photo, r->rating, r->label);
        controls.update_from_photo(false, true, true);
    }
    controls.set_visible(true);
    set_skin_layer(&resources->background);

    // Fitted for a box the item no longer has (resized meanwhile): asked again at the new size.
    if (r->fitted_to_square && r->fit_square != picture_box()) {
        ask_for_picture();
        return;
    }
    const point size = r->fitted_to_square ? point{r->bitmap.width, r->bitmap.height}
                                           : fit_into_square(r->bitmap.width, r->bitmap.height, picture_box());
    image_list_view* owner = view();
    if (owner && owner->show_clipping.value) pix::mark_clipped_pixels(r->bitmap, true, true);

    if (!picture) picture = std::make_unique<layer>();
    picture->opaque.value = false;
    // A picture fitted on the worker becomes the layer's buffer as it is, with its size: a buffer
    // made here would only be cleared and freed again at once.
    const bool taken_over = fits_as_delivered(r->bitmap, size);
    picture->create_simple(this, 0, 0, taken_over ? 0 : size.x, taken_over ? 0 : size.y, "picture", false);
    picture->keep_aspect.value = true;
    picture->move_to(point{(frame.width - 1) / 2 - (size.x - 1) / 2, (frame.height - 1) / 2 - (size.y - 1) / 2},
                     false, false);
    fit_picture_pixels(*picture, r->bitmap, size);
    picture->opaque.value = false;
    r->bitmap.release();

    if (!owner) {
        redraw();
        present();
        return;
    }
    arrival_queued_ = true;
    owner->queue_arrival(this);
    // Between frames: the buffers of the next row to come into view are written once now, so a
    // scroll step does not meet fresh memory.
    if (loads_on_acquire_ && parent && frame.width > 0)
        buffer_pool::keep_warm(std::int64_t{buffer_width} * buffer_height, 2 * (parent->frame.width / frame.width + 1));
    auto& list = owner->loaded_items;
    const int limit = owner->thumbnail_limit.value;
    // With no room at all the item keeps lazy buffers: it drops its picture as soon as it
    // leaves the visible area, and nothing is ever evicted from an empty list.
    if (limit <= 0) return;
    // Only a kept item is listed (see compose_rect): a first arrival walks nothing.
    if (kept_) list.remove(this);
    while (!list.empty() && int(list.size()) >= limit) {
        thumbnail_item* oldest = list.front();
        list.pop_front();
        oldest->stop_keeping();
    }
    list.push_back(this);
    kept_ = true;
}

void thumbnail_item::compose_rect(const rect& r) {
    layer::compose_rect(r);
    image_list_view* owner = view();
    // Only a kept item is in the list: no walk of the whole list for each item that comes into
    // view before its picture, and for each nested compose while its controls are made.
    if (!owner || owner->loaded_items.empty() || !kept_ || !is_within_parent()) return;
    auto& list = owner->loaded_items;
    if (list.back() == this) return;
    // Searched from the newest end: the items on screen were drawn last, so they sit there, and a
    // scroll step does not walk the whole list once per visible item.
    auto it = std::find(list.rbegin(), list.rend(), this);
    if (it != list.rend()) list.splice(list.end(), list, std::prev(it.base()));
}

void thumbnail_item::release_picture() {
    if (arrival_queued_) {
        arrival_queued_ = false;
        if (image_list_view* owner = view()) owner->forget_arrival(this);
    }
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
    if (kept_)
        if (image_list_view* owner = view()) owner->loaded_items.remove(this);
    kept_ = false;
}

void thumbnail_item::teardown() {
    release_picture();
    forget_loaded();
    hooked_ = false;
    loads_on_acquire_ = false;
    photo = nullptr;
    controls.photo = nullptr;
    layer::teardown();
}

}  // namespace kiv
