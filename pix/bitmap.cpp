#include "pix/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace pix {

int bytes_per_pixel(int format) {
    switch (format) {
        case 2: return 1;
        case 3: case 4: return 3;
        case 5: case 6: case 7: case 8: return 4;
        case 9: return 2;
        case 10: return 6;
        default: return 0;
    }
}

int channels_per_pixel(int format) {
    switch (format) {
        case 2: case 9: return 1;
        case 3: case 4: case 10: return 3;
        case 5: case 6: case 7: case 8: return 4;
        default: return 0;
    }
}

namespace {
std::atomic<std::int64_t> cap{max_pixel_count};
}

std::int64_t pixel_cap() { return cap.load(std::memory_order_relaxed); }

void set_pixel_cap(std::int64_t pixels) {
    cap.store(pixels < 1 || pixels > max_pixel_count ? max_pixel_count : pixels, std::memory_order_relaxed);
}

std::int64_t checked_picture_size(std::int64_t width, std::int64_t height, int format) {
    const int bpp = bytes_per_pixel(format);
    if (width < 1 || height < 1 || bpp == 0) return -1;
    // Each side alone is checked first so the product cannot overflow 64 bits.
    const std::int64_t limit = pixel_cap();
    if (width > limit || height > limit) return -1;
    if (width * height > limit) return -1;
    return width * height * bpp;
}

namespace {

// A full-size photo is tens of megabytes written once from top to bottom. In 4 KiB pages that is
// thousands of page faults, which on virtual machines cost more than decoding the picture; in
// 2 MiB pages it is a few dozen. The hint only applies where the kernel's transparent huge pages
// are set to "madvise" or "always", and changes nothing else.
constexpr std::int64_t huge_page = std::int64_t(1) << 21;
constexpr std::int64_t huge_page_hint_from = 4 * huge_page;

void ask_for_huge_pages(std::uint8_t* pixels, std::int64_t size) {
#ifdef MADV_HUGEPAGE
    if (size < huge_page_hint_from) return;
    const auto start = reinterpret_cast<std::uintptr_t>(pixels);
    const std::uintptr_t first = (start + huge_page - 1) & ~std::uintptr_t(huge_page - 1);
    const std::uintptr_t end = (start + std::uintptr_t(size)) & ~std::uintptr_t(huge_page - 1);
    // Only whole huge pages inside the buffer: the hint never reaches memory it does not own.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)pixels;
    (void)size;
#endif
}

}  // namespace

// Pixels start on a cache line. A picture turned on its side as it is decoded writes each of its
// rows a run at a time, whole cache lines past the caches where the runs meet them; a buffer
// malloc starts 16 bytes into a line would leave a line split between two runs in every row,
// each half read in from memory and written back again.
constexpr std::size_t pixel_alignment = 64;

std::uint8_t* allocate_pixels(std::int64_t size) {
    if (size < 1) return nullptr;
    void* memory = nullptr;
    if (posix_memalign(&memory, pixel_alignment, static_cast<std::size_t>(size)) != 0) return nullptr;
    auto* pixels = static_cast<std::uint8_t*>(memory);
    ask_for_huge_pages(pixels, size);
    return pixels;
}

bitmap::bitmap(bitmap&& other) noexcept { take(other); }

bitmap& bitmap::operator=(bitmap&& other) noexcept {
    if (this != &other) take(other);
    return *this;
}

bitmap::~bitmap() { release(); }

void bitmap::release() {
    if (owns_data) std::free(data);
    width = height = pixel_bytes = channels = 0;
    stride = size = 0;
    owns_data = false;
    data = nullptr;
}

std::uint8_t* bitmap::allocate(int new_width, int new_format, int new_height, std::int64_t room) {
    const std::int64_t bytes = checked_picture_size(new_width, new_height, new_format);
    if (bytes < 0) {
        release();
        return nullptr;
    }
    // The room is asked for by the caller, so it is held to the cap of a picture in this format.
    const std::int64_t largest = pixel_cap() * bytes_per_pixel(new_format);
    const std::int64_t wanted = std::max(bytes, std::min(room, largest));
    if (owns_data && data && size >= wanted && size - wanted <= wanted / 4) {
        attach(new_format, new_width, new_height, data, true);
        return data;
    }
    release();
    std::uint8_t* pixels = allocate_pixels(wanted);
    if (!pixels) return nullptr;
    attach(new_format, new_width, new_height, pixels, true);
    return data;
}

void bitmap::attach(int new_format, int new_width, int new_height, std::uint8_t* pixels, bool owns) {
    if (pixels != data) release();
    format = new_format;
    width = new_width;
    height = new_height;
    pixel_bytes = bytes_per_pixel(new_format);
    channels = channels_per_pixel(new_format);
    stride = std::int64_t(width) * pixel_bytes;
    size = stride * height;
    data = pixels;
    owns_data = owns;
}

void bitmap::take(bitmap& from) {
    if (&from == this) return;
    std::uint8_t* pixels = from.data;
    const bool owns = from.owns_data;
    from.data = nullptr;
    from.owns_data = false;
    attach(from.format, from.width, from.height, pixels, owns);
}

namespace {

inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint8_t>((30 * r + 59 * g + 11 * b) / 100);
}

// One conversion loop per pair; `step` writes one target pixel from one source pixel.
template <typename Step>
void each_pixel(const bitmap& s, bitmap& t, Step step) {
    const std::int64_t n = std::int64_t(s.width) * s.height;
    const std::uint8_t* in = s.data;
    std::uint8_t* out = t.data;
    for (std::int64_t i = 0; i < n; ++i, in += s.pixel_bytes, out += t.pixel_bytes) step(in, out);
}

}  // namespace

void convert_bitmap(const bitmap& s, bitmap& t) {
    if (s.empty() || t.data == nullptr || s.width != t.width || s.height != t.height) return;
    if (s.format == t.format) {
        std::memcpy(t.data, s.data, static_cast<std::size_t>(s.size));
        return;
    }
    // 16-bit samples are little-endian, so the high byte is the second one.
    const int pair = s.format * 100 + t.format;
    switch (pair) {
        case 203: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = o[1] = o[2] = i[0]; }); break;
        case 205: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = o[1] = o[2] = i[0]; o[3] = 255; }); break;
        case 302:
        case 502: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = luma(i[0], i[1], i[2]); }); break;
        case 305: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = i[0]; o[1] = i[1]; o[2] = i[2]; o[3] = 255; }); break;
        case 310:
            each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) {
                for (int c = 0; c < 3; ++c) { o[2 * c] = 0; o[2 * c + 1] = i[c]; }
            });
            break;
        case 503:
        case 703:
        case 803: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = i[0]; o[1] = i[1]; o[2] = i[2]; }); break;
        case 903: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = o[1] = o[2] = i[1]; }); break;
        case 905: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = o[1] = o[2] = i[1]; o[3] = 255; }); break;
        case 1003: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = i[1]; o[1] = i[3]; o[2] = i[5]; }); break;
        case 1005: each_pixel(s, t, [](const std::uint8_t* i, std::uint8_t* o) { o[0] = i[1]; o[1] = i[3]; o[2] = i[5]; o[3] = 255; }); break;
        default: break;
    }
}

void pixel_view_iterator::init(const bitmap& src, int x, int y, int width, int height,
                               float hscale, float vscale) {
    source = &src;
    horizontal_scale = hscale;
    vertical_scale = vscale;
    const double cols = double(width) * hscale;
    const double rws = double(height) * vscale;
    columns = (cols > 0 && cols < double(max_pixel_count)) ? int(cols) : 0;
    rows = (rws > 0 && rws < double(max_pixel_count)) ? int(rws) : 0;
    column_offsets.assign(static_cast<std::size_t>(columns), 0);
    row_addresses.assign(static_cast<std::size_t>(rows), src.data);
    if (src.empty()) {
        columns = rows = 0;
        column_offsets.clear();
        row_addresses.clear();
        return;
    }
    const float rx = 1.0f / hscale;
    const std::int64_t last_column = src.stride - src.pixel_bytes;
    for (int i = 0; i < columns; ++i) {
        std::int64_t c = x + std::int64_t(std::trunc(float(i) * rx));
        if (c < 0) c += src.width;
        else if (c >= src.width) c -= src.width;
        std::int64_t offset = c * src.pixel_bytes;
        if (offset < 0) offset = 0;
        if (offset > last_column) offset = last_column;
        column_offsets[i] = offset;
    }
    const float ry = 1.0f / vscale;
    const std::int64_t last_row = src.stride * (src.height - 1);
    for (int j = 0; j < rows; ++j) {
        std::int64_t r = y + std::int64_t(std::trunc(float(j) * ry));
        if (r < 0) r += src.height;
        else if (r >= src.height) r -= src.height;
        std::int64_t offset = r * src.stride;
        if (offset < 0) offset = 0;
        if (offset > last_row) offset = last_row;
        row_addresses[j] = src.data + offset;
    }
}

bool pixel_view_iterator::render(bitmap& target) const {
    if (!source || columns < 1 || rows < 1) return false;
    const int bpp = source->pixel_bytes;
    if (!target.allocate(columns, source->format, rows)) return false;
    for (int j = 0; j < rows; ++j) {
        std::uint8_t* out = target.row(j);
        const std::uint8_t* in = row_addresses[j];
        for (int i = 0; i < columns; ++i, out += bpp) std::memcpy(out, in + column_offsets[i], bpp);
    }
    return true;
}

const cache_memory_bitmap::entry* cache_memory_bitmap::find(const std::string& key) const {
    for (const auto& e : entries_)
        if (e->key == key) return e.get();
    return nullptr;
}

void cache_memory_bitmap::add(const bitmap& picture, const std::string& key) {
    auto e = std::make_unique<entry>();
    e->key = key;
    // An empty picture is kept too: a picture that failed once is served empty from then on.
    e->picture.format = picture.format;
    if (!picture.empty() && e->picture.allocate(picture.width, picture.format, picture.height))
        std::memcpy(e->picture.data, picture.data, static_cast<std::size_t>(picture.size));
    entries_.push_back(std::move(e));
}

void cache_memory_bitmap::clear() { entries_.clear(); }

}  // namespace pix
