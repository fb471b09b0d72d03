// The loader's entry points the browse views use, behind a header of their own so that a view
// does not take in the whole loader.
#pragma once

#include "framework/event.h"
#include "framework/open_option.h"
#include "pix/read_options.h"

#include <cstdint>

namespace kiv {

class stack_item_desc;

// Starts loading the photo's picture into the request (see pix/loader.h).
void request_photo_picture(const open_option& photo, read_options* request);
// The photo's pixel size as the loader reads it (mode 0: full size, 1: at `size`); -1 x -1
// when it cannot be read. Reads the file on the calling thread.
bool read_photo_size(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height);
// The same size without touching the disk, for the interface thread: true with the size (-1 x -1
// when unreadable) once it has been read; until then false with 0 x 0, and the file is read on a
// worker, kept in memory until asked about again (the asker keeps it in the photo's entry), and
// `photo_sizes_read` fires on the interface thread. The worker reads the size of a photo larger
// than `megapixel_limit` at `reduced_size` too, the next question about it. With no interface
// thread to come back to, read here and now.
bool photo_size_at_hand(const open_option& photo, int mode, int size, std::int32_t& width, std::int32_t& height,
                        std::int64_t megapixel_limit = 0, int reduced_size = 0);
// How many times, so far, a size was not at hand and is being read (interface thread).
std::uint64_t photo_size_waits();
// Fires on the interface thread when sizes asked for have been read.
event& photo_sizes_read();
// Makes sure the entry holds its size as the loupe reads the photo: a photo of more pixels than
// `loupe_megapixel_limit` at `loupe_resolution_limit`, which then becomes the requested size.
// False while the size is being read off this thread (see `photo_size_at_hand`).
bool loupe_size_at_hand(stack_item_desc* photo, int mode, int& requested_size);
// The marks a delivered picture request read from the photo's file, taken as what the file holds
// only where the entry has not read its own yet; whether it took any. A mark the entry has learned since the request was asked (a
// write's end, a mark asked meanwhile) is newer than the read: a busy worker may have read the
// file before that write landed and handed the picture over after it. A request that read
// nothing hands back the entry's marks as they were when it was asked, older still. A mark asked
// and still being written stays shown: what was read is then only what the file holds.
bool take_read_marks(stack_item_desc& photo, const read_options& request);
// The photo's picture at most 64 pixels on its long side (RGBA), loaded now through the cache;
// empty when it cannot be decoded.
void load_photo_preview(const open_option& photo, pix::bitmap& out);

}  // namespace kiv
