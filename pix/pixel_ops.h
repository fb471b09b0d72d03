// Operations on packed bitmaps: Exif orientation arithmetic and the eight orientation transforms,
// bilinear resampling with mirrored edges, cropping to an aspect ratio, a scaled copy, clipped-pixel
// marking, and the histograms with their percentile cuts and bar drawing.
//
// Every operation checks its sizes and formats and does nothing (returning false where it returns
// anything) when they do not fit, so a damaged picture can reach them safely.
#pragma once

#include "pix/bitmap.h"

#include <array>
#include <cstdint>

namespace pix {

// --- Exif orientation (TIFF 6.0 tag 274) ---
// The new orientation after turning or mirroring a photo whose orientation is `o`; 0 counts as 1,
// values above 8 come back unchanged.
int orientation_rotate_left(int o);
int orientation_rotate_right(int o);
int orientation_flip_horizontal(int o);
int orientation_flip_vertical(int o);
// The orientation that undoes `o` (6 and 8 swap, every other value undoes itself).
int orientation_inverse(int o);

// Transforms: the target is allocated anew in the source's format. False when the source is empty
// or the allocation fails.
bool mirror_horizontal(const bitmap& source, bitmap& target);  // orientation 2
bool rotate_180(const bitmap& source, bitmap& target);         // 3
bool mirror_vertical(const bitmap& source, bitmap& target);    // 4
bool transpose(const bitmap& source, bitmap& target);          // 5
bool rotate_90_cw(const bitmap& source, bitmap& target);       // 6
bool transverse(const bitmap& source, bitmap& target);         // 7
bool rotate_90_ccw(const bitmap& source, bitmap& target);      // 8
// Fills the target with the transform of `orientation`; any value outside 2 ... 8 leaves the
// target untouched and returns false.
bool apply_orientation(bitmap& target, const bitmap& source, int orientation);
// The part of that transform that source rows [first_row, end_row) make, into a target already
// allocated at the transform's size in the source's format (false, writing nothing, otherwise).
// Bands of rows write disjoint target pixels, so several threads may fill one target at once.
bool apply_orientation_rows(bitmap& target, const bitmap& source, int orientation, int first_row, int end_row);
// The same for a band held on its own: `band` is rows band_top ... band_top + band.height - 1 of a
// picture band.width x picture_height, so a decoder can turn rows without keeping the whole
// upright picture.
bool apply_orientation_band(bitmap& target, const bitmap& band, int band_top, int orientation, int picture_height);
// The same for a block held on its own: `block` is the pixels of columns left ... left +
// block.width - 1 and rows top ... top + block.height - 1 of a picture picture_width x
// picture_height, so a decoder can turn a tile straight into its place.
bool apply_orientation_block(bitmap& target, const bitmap& block, int left, int top, int orientation,
                             int picture_width, int picture_height);
// The same for a block of three-byte RGB pixels (`rows` rows of `columns`, `stride` bytes apart),
// made opaque four-byte ones as they are turned, into a target of format 5: the bytes of
// spreading the block and turning that, in one pass. Only where the turn writes whole cache lines
// past the caches (a large picture on its side, rows of its picture whole lines, the block's
// `top` where a line starts, whole lines of rows, columns a multiple of four and at least eight)
// and the processor has the instructions; false, writing nothing, otherwise.
bool apply_orientation_block_rgb(bitmap& target, const std::uint8_t* rgb, std::int64_t stride, int columns, int rows,
                                 int left, int top, int orientation, int picture_width, int picture_height);

// --- Resampling ---
// The address of pixel (x, y), mirroring coordinates outside the picture: below 0, c becomes -c
// (the edge is not repeated); at or past the size n, 2n - c - 1 (the edge is repeated).
const std::uint8_t* mirrored_pixel_at(const bitmap& picture, int x, int y);
float bilinear_mix(float top_left, float top_right, float bottom_right, float bottom_left, float p, float q);
// Bilinear resample of the source rectangle (sx, sy, sw, sh) into the target rectangle (tx, ty,
// tw, th), cut to the target. Sources of format 3 or 5 only, and the target must have the same
// format; points outside the source take the outside colour (white, or (100,100,100,40) for 5).
void resample_bilinear(const bitmap& source, int sx, int sy, int sw, int sh, bitmap& target, int tx, int ty,
                       int tw, int th);

// The size of a w x h picture fitted into a square box: the longer side fills the box, the
// shorter one keeps the aspect, truncated but never below one pixel. A picture without size gets
// the whole box, and a box below one pixel counts as one.
void fit_into_square(std::int64_t w, std::int64_t h, int box, int& fitted_width, int& fitted_height);
// A nearest-pixel stretch of the whole source over the whole target, both of format 5: target
// pixel (x, y) is source pixel (x * sw / tw, y * sh / th), whole-number division, the pick a
// layer's plain stretch makes. False, writing nothing, when either is empty or not of format 5.
bool stretch_nearest(const bitmap& source, bitmap& target);

// The same pick made within the picture's own buffer, for a size no larger on either side (false,
// changing nothing, otherwise): the decoded picture is in the cache already, a new target not.
bool shrink_nearest_in_place(bitmap& picture, int width, int height);

// Format 5 only: the picture made `width` x `height` within its own buffer (grown when needed) by
// a smooth stretch (bilinear, edges mirrored, alpha of the nearer corner), the same pixels a
// layer's smooth stretch of the whole picture gives. Both sides shrink or both grow; false,
// changing nothing, for a size that shrinks one side and grows the other, another format or an
// empty picture. The decoded picture's memory is in use already, where a second buffer of the
// fitted size would be fresh memory, whose first touch is slow on some machines. When `opaque` is
// given and the stretch is made, it tells whether every pixel of the result has alpha 255.
bool stretch_smooth_in_place(bitmap& picture, int width, int height, bool* opaque = nullptr);
// Whether that stretch may use the processor's vector instructions where it has them (allowed
// unless turned off). Both ways give the same bytes, which the tests compare.
void allow_vector_fit(bool allowed);
// Whether, with vector instructions allowed, it may take the widest (512-bit) registers where the
// processor has them (allowed unless turned off); the same bytes again.
void allow_widest_fit(bool allowed);

// Cropping in place to the ratio height / width: `crop_to_aspect` keeps the middle rows,
// `crop_to_aspect_width` the middle columns. Nothing changes within 0.00003 of the ratio, nor
// when the ratio asks for more rows (columns) than the picture has.
void crop_to_aspect(bitmap& picture, double ratio);
void crop_to_aspect_width(bitmap& picture, double ratio);

// A format-3 copy scaled to `height` rows by bilinear resampling; a format-5 source loses alpha.
bool scaled_copy_to_height(bitmap& target, const bitmap& source, int height);

// Format 5 only: pure white becomes red (highlights), pure black becomes blue (shadows).
void mark_clipped_pixels(bitmap& picture, bool mark_highlights, bool mark_shadows);

// --- Histograms ---
using rgba = std::array<std::uint8_t, 4>;

struct channel_histogram {
    std::int32_t least_bin = 0;
    std::int32_t most_bin = 0;
    std::int32_t mean = 0;  // sum of the bins divided by the total
    std::int32_t bin_count = 256;
    std::int32_t total = 0;
    std::uint32_t bins[256] = {};
};

enum histogram_channel : int { hist_red, hist_green, hist_blue, hist_grey, hist_red_reversed, hist_green_reversed, hist_blue_reversed };

struct histogram_set {
    // Set by the caller.
    std::int32_t shadow_threshold = 0;
    std::int32_t highlight_threshold = 0;
    std::int32_t midtone_half_width = 0;
    // Filled by the tone classification.
    std::uint32_t total = 0;
    std::uint32_t shadow_count = 0;
    std::uint32_t highlight_count = 0;
    std::uint32_t midtone_count = 0;
    float shadow_share = 0;
    float highlight_share = 0;
    float midtone_share = 0;
    channel_histogram channels[7];
};

// Samples the bitmap (format 3 or 5) with a nearest-neighbour view at `scale` and fills every
// histogram and the tone counts.
void compute_histograms(int width, histogram_set& set, const bitmap& picture, int height, float scale);
void classify_tone(histogram_set& set, int grey);
void update_histogram_stats(channel_histogram& histogram);
int histogram_low_cut(const channel_histogram& histogram, double fraction);
int histogram_high_cut(const channel_histogram& histogram, double fraction);
// Draws bars into a format-5 target, bottom up, each column coloured along the blend; pixels
// above a bar are left as they are.
void draw_histogram(bitmap& target, const channel_histogram& histogram, rgba left, rgba right);
rgba blend_pixels(int width, rgba left, rgba right, int column);

// One pixel of the smooth stretch: the colour channels blended between the four source pixels
// around the sample point (`ax`, `ay` its fractions across and down), the alpha taken from the
// upper left one. The skin's stretch and the in-place fit both draw with it, so they give the
// same bytes.
inline void blend_four(const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01,
                       const std::uint8_t* p11, double ax, double ay, std::uint8_t* dp) {
    for (int k = 0; k < 3; ++k) {
        const double top = p00[k] + (p10[k] - p00[k]) * ax;
        const double bottom = p01[k] + (p11[k] - p01[k]) * ax;
        dp[k] = std::uint8_t(top + (bottom - top) * ay);
    }
    dp[3] = p00[3];
}

}  // namespace pix
