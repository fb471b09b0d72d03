// Bitmaps, pixel formats and the conversions between them.
//
// A bitmap is one packed buffer: rows follow each other top to bottom with no gap, so the stride
// is always width x bytes per pixel. Sizes, strides and offsets are 64-bit, and every allocation
// is checked against `max_pixel_count`, so a picture whose header claims an absurd size fails
// cleanly instead of wrapping round to a small buffer that the decoder then overruns.
//
// Pixels move between bitmaps by handing the data pointer over (`take`), never by copying.
// Owned buffers always come from `allocate_pixels` (malloc, as the interface's layer buffers), so
// any bitmap can free any other's and hand its pixels to a layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pix {

// Pixel format codes.
enum : int {
    format_as_decoded = 1,  // in a picture request only: keep whatever the decoder produced
    format_grey8 = 2,
    format_rgb8 = 3,
    format_bgr8 = 4,
    format_rgba8 = 5,
    format_bgra8 = 6,
    format_rgbx8 = 7,
    format_rgbx8_alt = 8,
    format_grey16 = 9,
    format_rgb16 = 10,
};

// The largest picture any decoder or operation will allocate: 2^28 pixels (1 GiB as RGBA),
// above every camera sensor and panorama we expect, below what a 64-bit desktop can hold twice.
inline constexpr std::int64_t max_pixel_count = std::int64_t(1) << 28;
// The cap in force: `max_pixel_count` unless lowered, as the fuzz targets do to stay within their
// memory limit. Never raised above `max_pixel_count`.
std::int64_t pixel_cap();
void set_pixel_cap(std::int64_t pixels);

int bytes_per_pixel(int format);
int channels_per_pixel(int format);

// The byte size of a width x height picture in `format`, or -1 when a side is not positive, the
// format has no pixel size, or the pixel count passes the cap.
std::int64_t checked_picture_size(std::int64_t width, std::int64_t height, int format);

// `size` uninitialised bytes from malloc's heap, starting on a 64-byte cache line (free and
// realloc take them), or nullptr when the allocator refuses; never throws.
std::uint8_t* allocate_pixels(std::int64_t size);

class bitmap {
public:
    bitmap() = default;
    bitmap(const bitmap&) = delete;
    bitmap& operator=(const bitmap&) = delete;
    // Moving hands the pixels over: the source is left empty.
    bitmap(bitmap&& other) noexcept;
    bitmap& operator=(bitmap&& other) noexcept;
    virtual ~bitmap();

    // Frees owned data and takes a new, uninitialised buffer. Returns nullptr, leaving the bitmap
    // empty, when the size is refused (see `checked_picture_size`) or memory runs out. The buffer
    // holds at least `room` bytes when that is more than the picture needs, so the picture can
    // later grow within it (see `stretch_smooth_in_place`) without being moved. An owned buffer
    // whose size holds that and exceeds it by at most a quarter is kept instead, its bytes left as
    // they are: memory in use already, where a new buffer's pages would each be mapped on their
    // first touch (slow on some machines) and the old one's unmapped.
    std::uint8_t* allocate(int width, int format, int height, std::int64_t room = 0);
    // Frees owned data and adopts `pixels`; an owned buffer must come from `allocate_pixels`.
    void attach(int format, int width, int height, std::uint8_t* pixels, bool owns);
    // Frees owned data and empties the bitmap; the format code stays.
    void release();
    // Hand-over: this bitmap takes `from`'s pixels and ownership; `from` keeps its sizes but no
    // longer points at or owns the data.
    void take(bitmap& from);

    bool empty() const { return data == nullptr || width < 1 || height < 1; }
    std::uint8_t* row(int y) { return data + stride * y; }
    const std::uint8_t* row(int y) const { return data + stride * y; }

    int format = 0;
    int width = 0;
    int height = 0;
    int pixel_bytes = 0;
    int channels = 0;
    std::int64_t stride = 0;
    std::int64_t size = 0;
    bool owns_data = false;
    std::uint8_t* data = nullptr;
};

// Fills an allocated target of the same width and height from the source. Equal formats copy
// the bytes; the supported pairs are listed in the implementation; any other pair, or a size
// mismatch, leaves the target untouched. No gamma or dithering.
void convert_bitmap(const bitmap& source, bitmap& target);

// Nearest-neighbour sampling view: one precomputed byte offset per output column and one row
// address per output row, so rendering costs one small copy per pixel.
class pixel_view_iterator {
public:
    virtual ~pixel_view_iterator() = default;

    void init(const bitmap& source, int x, int y, int width, int height, float horizontal_scale,
              float vertical_scale);
    void init_uniform(const bitmap& source, int x, int y, int width, int height, float scale) {
        init(source, x, y, width, height, scale, scale);
    }
    // Allocates the target columns x rows in the source's format; false when that fails.
    bool render(bitmap& target) const;

    int columns = 0;
    int rows = 0;
    float horizontal_scale = 0;
    float vertical_scale = 0;
    const bitmap* source = nullptr;
    std::vector<std::int64_t> column_offsets;
    std::vector<const std::uint8_t*> row_addresses;
};

// Pictures kept by text key. Never evicts, never replaces: a second add under one key appends a
// second entry and `find` returns the first.
class cache_memory_bitmap {
public:
    struct entry {
        bitmap picture;
        std::string key;
    };

    virtual ~cache_memory_bitmap() { clear(); }

    const entry* find(const std::string& key) const;
    void add(const bitmap& picture, const std::string& key);
    void clear();
    std::size_t count() const { return entries_.size(); }

private:
    std::vector<std::unique_ptr<entry>> entries_;
};

}  // namespace pix
