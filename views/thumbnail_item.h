// One photo of a thumbnail view: a square layer showing the photo's picture fitted inside a
// 16-pixel margin over the view's shared item background, with the photo's contextual controls.
//
// Life of an item (all on the interface thread):
//   created      no buffer, nothing loaded
//   visible      buffer allocated (lazy buffers): placeholder frame, controls hidden, a request
//                pending with the loader
//   loaded       picture and controls shown, the item listed in the view's `loaded_items` (kept):
//                scrolled away it gives its buffer back but keeps picture and controls, and
//                scrolled back it composes them into a fresh buffer without asking the loader
//   evicted      no longer kept: it drops picture and controls when next out of view, at once
//                when already out of it
// `release_picture` abandons a pending request through `notify_destroyed`, so the loader drops
// its result and nothing reaches an item that scrolled away or was deleted.
#pragma once

#include "ui/layer.h"
#include "views/image_list_view.h"
#include "views/photo_controls.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kiv {

class read_options;
class stack_item_desc;

// The picture size for a w x h bitmap fitted into a square box: the longer side fills the box,
// the shorter one keeps the aspect, truncated but never below one pixel. A bitmap without size
// gives the whole box.
point fit_into_square(std::int64_t w, std::int64_t h, int box);

class thumbnail_item : public layer {
public:
    using layer::create;
    thumbnail_item();
    ~thumbnail_item() override;

    // Items come from blocks of their own, made on the interface thread: a grid makes one per
    // photo at once, tens of thousands, and the general heap is slow at many blocks of this size.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    void teardown() override;
    void compose_rect(const rect& window_rect) override;
    bool fills_acquired_buffer() const override { return loads_on_acquire_; }
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text);

    void load_picture();
    void release_picture();
    void on_picture_loaded();
    void on_selection_changed();

    // The owning view, through the resources (none before create).
    image_list_view* view() const { return resources ? resources->view : nullptr; }
    bool has_picture() const { return picture != nullptr; }
    // Listed in the view's `loaded_items`: keeps its picture while out of view.
    bool kept() const { return kept_; }
    // Taken out of the kept state (the caller takes it off the list).
    void stop_keeping();
    // Asked for and not yet on screen: a picture that has arrived counts until the view has
    // shown it (see image_list_view::show_arrivals).
    bool request_pending() const { return request != nullptr || arrival_queued_; }
    // The view has taken the item off its arrivals and composes it now.
    void arrival_shown() { arrival_queued_ = false; }

    item_resources* resources = nullptr;
    stack_item_desc* photo = nullptr;
    read_options* request = nullptr;
    std::unique_ptr<layer> picture;
    photo_contextual_controls controls;

protected:
    void buffer_lent() override;
    void buffer_taken_back() override;
    void selection_flipped() override;

private:
    void forget_loaded();
    void ask_for_picture();
    // The square the picture is fitted into, inside the margin.
    int picture_box() const;
    bool hooked_ = false;
    bool loads_on_acquire_ = false;  // load_picture runs when a lazy buffer is lent
    bool kept_ = false;
    bool arrival_queued_ = false;    // listed in the view's arrivals
};

}  // namespace kiv
