// TIFF codec on libtiff: the common photographic variants decoded into 8-bit RGBA (format 5),
// upright as the page's Orientation tag asks whatever its layout, signed samples over their range
// and floating-point ones (half or single) over 0 ... 1 among them, a smaller page of pyramid
// files for small requests, strip and tile pages of every layout reduced to about the size asked
// for, each pixel the mean of its block, as their rows, strips or rows of tiles come (never held
// whole), colour profiles from the ICC tag or colorimetric tags, and an uncompressed single-strip
// writer with resolution and an optional profile.
//
// libtiff reports errors through a handler given to each open (it prints them) and returns
// failure codes; it never jumps, so a damaged file ends in a false return.
#pragma once

#include "pix/picture.h"

#include <string>
#include <vector>

namespace pix {

bool is_tiff_file(const std::string& path);
void list_tiff_extensions(std::vector<std::string>& list);

bool read_tiff(const std::string& path, read_image_options& options);
bool read_tiff_info(const std::string& path, image_info& info);
bool write_tiff(write_image_options& options, const std::string& path);

// The page height aimed at for a requested size (0: the first page).
int tiff_page_target(int requested_size);
// 8 for formats 2 ... 8, 16 for 9 and 10, 0 otherwise.
int tiff_bits_per_sample(int format);

}  // namespace pix
