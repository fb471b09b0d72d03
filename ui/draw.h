// Pixel operations on layer buffers and the pool that lends buffers to lazy layers.
//
// Every operation clips its target rectangle to the target's buffer on all four sides (and its
// source rectangle to the source's), so no caller can make one write outside a buffer; a layer
// without buffer is skipped. Rectangles are local to the layer they address unless stated.
#pragma once

#include "ui/layer.h"

#include <cstddef>
#include <cstdint>

namespace kiv {

// The common part of two rectangles; false, with `out` untouched, when either is empty (a width
// or height below 1) or they do not overlap. Computed in 64 bits.
bool clip_rect(const rect& r, const rect& area, rect& out);

// Composition blit: source pixels over target pixels through the source's opacity table.
void blend_layer_into(const rect& target_rect, layer* source, const rect& source_rect, layer* target);
// The same over `target_rect` filled with `under` first (a fill, then the blend), in one pass
// that does not read the target where the source lies.
void blend_layer_over_colour(const rect& target_rect, layer* source, const rect& source_rect, colour under,
                             layer* target);
// What a fill of `under`, `blend_layer_into` of the source into that fill and of the result,
// through `carrier`'s opacity, into the target give, in one pass without the filled buffer: a
// picture on a veil, straight into the window. Only where both blends run at full opacity; false,
// with nothing drawn, otherwise.
bool blend_layer_over_colour_into(const rect& target_rect, layer* source, const rect& source_rect, colour under,
                                  layer* carrier, layer* target);
// The same over a target whose rectangle holds `below` in every pixel, without reading it: what a
// fill of `below` over `target_rect` followed by the call above gives, the pixels the source does
// not reach left `below`. False, with nothing drawn, where the call above would draw nothing.
bool blend_layer_over_colour_onto(const rect& target_rect, layer* source, const rect& source_rect, colour under,
                                  layer* carrier, colour below, layer* target);
// What `blend_layer_into` gives from a source at full opacity whose pixels are `c` with the
// coverage as alpha: `coverage` holds one byte per pixel, `coverage_width` x `coverage_height`,
// rows `stride` bytes apart, and `source_rect` is in its coordinates. No source layer is made.
void blend_colour_by_coverage(const rect& target_rect, const std::uint8_t* coverage, int coverage_width,
                              int coverage_height, std::ptrdiff_t stride, const rect& source_rect, colour c,
                              layer* target);
// Selection tint over `r` of the layer.
void tint_with(colour c, layer* l, const rect& r);
void copy_pixels(const rect& target_rect, layer* source, const rect& source_rect, layer* target);
// Where the target pixel is not transparent, its colour becomes the source pixel's.
void copy_rgb_where_opaque(const rect& target_rect, layer* source, const rect& source_rect, layer* target);
// Where the mask pixel is not transparent, the target's alpha becomes 255 - the mask's red.
void alpha_from_inverted_mask(const rect& target_rect, layer* mask, const rect& source_rect, layer* target);
// The source's whole buffer with its top-left at the rectangle's position.
void copy_whole_into(const rect& position, layer* source, layer* target);
// Nearest-neighbour scaling of `source` (its whole picture) into `r` of the target.
void stretch_copy(layer* target, layer* source, const rect& r);
// Bilinear scaling (colour interpolated, alpha nearest).
void stretch_copy_smooth(layer* source, layer* target, const rect& r);
// The same, writing only the pixels inside `part` (target coordinates); each comes out as the
// whole stretch would make it.
void stretch_copy_smooth(layer* source, layer* target, const rect& r, const rect& part);
// Moves the pixels of `area` (local, clipped to the buffer) by `d`: each pixel of the area whose
// source, `d` back, also lies in the area takes the source's old value; the rest of the area
// keeps what it held, for the caller to draw. Rows overlap safely.
void shift_pixels(layer* l, const rect& area, point d);
// Copies of the source at its own size from `r`'s top-left until `r` is covered.
void tile_into(const rect& r, layer* source, layer* target);
void draw_three_slice(layer* middle, const rect& area, layer* target, layer* first, layer* last, bool tile,
                      bool horizontal);
void draw_nine_slice(skin_desc& skin, const rect& area, layer* target);
// The alpha hit test at a local point.
bool alpha_at(layer* l, point p);
// Address of a pixel, coordinates outside the buffer mirrored back in.
std::uint8_t* pixel_mirrored(int x, int y, layer* l);
void draw_line(layer* l, point end, point start, colour c);
void draw_frame(const rect& r, int thickness, layer* l, colour c);
void draw_drop_shadow(layer* l, const rect& r);

// Recolours a (grey) picture with a colour's hue and saturation, keeping its lightness.
void tint_pixels(colour c, layer* l);
void rgb_to_hsl(float r, float g, float b, float& h, float& s, float& l);
void hsl_to_rgb(float h, float s, float l, float& r, float& g, float& b);
float wrap_hue(float h);

// Lets the blends use the processor's wider vector instructions where it has them (the default)
// or not; both roads give the same bytes, which tests compare.
void allow_vector_blend(bool allowed);
// With vector instructions allowed, whether the blends may take the widest (512-bit) registers
// where the processor has them (allowed unless turned off); the same bytes again.
void allow_widest_blend(bool allowed);

// The shared identity opacity table.
const std::uint8_t* identity_alpha_table();

// Pixel count at and above which no layer buffer is lent or (for the message) allocated.
inline constexpr std::int64_t huge_buffer_pixels = std::int64_t(1) << 24;

// A zeroed buffer of count x 4 bytes from calloc, or nullptr when the allocator refuses (no
// message). Layer buffers and owned bitmap pixels share one allocator (`pix::allocate_pixels`),
// so either side may free what the other handed over.
std::uint8_t* allocate_layer_buffer(std::int64_t pixel_count);
// Makes every layer buffer allocation of more than `pixels` pixels fail as an exhausted
// allocator would (a negative value lifts the limit), so tests can show what a failure does.
void fail_layer_allocations_above(std::int64_t pixels);
void free_layer_buffer(std::uint8_t* buffer);

// Buffers given back by lazy layers, kept for reuse by exact pixel count. The pool holds at most
// `byte_limit` bytes; giving back beyond that frees the oldest buffers first.
struct buffer_pool {
    // A zeroed buffer of exactly `pixel_count` pixels; nullptr with "error 10567: not enough
    // memory\n" on standard output when the count is 2^24 or more or the allocation fails. With
    // `zeroed` false a reused buffer keeps whatever its last holder drew: only for a caller that
    // writes every pixel before anything reads one.
    static std::uint8_t* take(std::int64_t pixel_count, bool zeroed = true);
    static void give_back(std::int64_t pixel_count, std::uint8_t* buffer);
    // Makes sure `count` buffers of `pixel_count` pixels wait in the pool, already written once,
    // within the byte limit: called between frames, so the next layers that come into view take
    // memory that is in use instead of touching fresh pages while a frame is composed.
    static void keep_warm(std::int64_t pixel_count, int count);
    static void clear();
    static std::int64_t held_bytes();
    static std::size_t held_count();
    static void set_byte_limit(std::int64_t bytes);  // 64 MiB unless a test changes it
    static std::int64_t byte_limit();
};

}  // namespace kiv
