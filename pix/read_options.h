// The interface side of a picture request: one photo's picture, asked for by a view and handed to
// the interface thread when it is ready (the loader serves it).
//
// A request ends in one of two ways that a job serving it must tell apart, both announced through
// `destroyed`: abandoned (the requester calls `notify_destroyed` and forgets it; the job then owns
// it and deletes it) or destroyed by its owner (the destructor fires the event; the job only lets
// go). `being_destroyed` is true only in the second case.
#pragma once

#include "framework/event.h"
#include "framework/thread_request.h"
#include "pix/bitmap.h"

#include <cstdint>

namespace kiv {

// Codes a request's rating and label bytes carry besides a value. A photo entry of the catalog
// keeps the same bytes as signed codes under names of its own (rating_not_read, label_not_read).
inline constexpr std::uint8_t request_rating_not_read = 253;
inline constexpr std::uint8_t request_rating_placeholder = 254;
inline constexpr std::uint8_t request_label_not_read = 254;

// How urgently a view wants a picture: the photo on screen now before the one it will show next,
// and both before thumbnails, whatever order they were asked in.
inline constexpr int request_priority_normal = 0;
inline constexpr int request_priority_next = 1;
inline constexpr int request_priority_current = 2;

class read_options : public envelope {
public:
    read_options();
    ~read_options() override;

    static read_options* create() { return new read_options(); }

    // Fires `destroyed`, then disconnects every handler of it.
    void notify_destroyed();
    bool being_destroyed() const { return being_destroyed_; }

    pbool synchronous;            // decode on the caller's thread and deliver nothing
    pix::bitmap bitmap;           // the delivered picture
    pbool read_rating_and_label;  // read the XMP rating and label when still unread
    std::uint8_t rating = 0;      // 253 not read yet, 254 marks a placeholder picture
    std::uint8_t label = 0;       // 254 not read yet
    event destroyed;
    int mode = 1;
    int requested_size = 512;
    // Both set: the picture comes fitted inside this box, upright, decoded at the smallest scale
    // that still covers it (pix::read_image_fit); `requested_size` then only names cached copies.
    int fit_width = 0, fit_height = 0;
    int pixel_format = 5;         // 1: as decoded
    // Set, with format 5: the worker also stretches the picture (nearest pixel) into the size that
    // fits a square of this side (pix::fit_into_square), as a layer's plain stretch would draw it,
    // so the interface thread only takes the pixels over; `fitted_to_square` tells it arrived so.
    int fit_square = 0;
    bool fitted_to_square = false;
    // The least size in bytes of the delivered picture's buffer, for a receiver that grows the
    // picture within it (pix::read_image_options::room); JPEG photos only.
    std::int64_t room = 0;
    // An earlier picture's buffer the load may decode into (see pix::bitmap::allocate), taken by
    // the load when it starts; let go then when the picture does not fit it.
    pix::bitmap spare;
    int priority = request_priority_normal;
    // Set: a small picture whose exact source does not matter (a preview read for its histogram)
    // may be made, scaled down, from a picture decoded for the same file already, kept by the
    // loader or still being decoded for another request, rather than by a decode of its own.
    bool from_held_picture = false;

private:
    bool being_destroyed_ = false;
};

}  // namespace kiv
