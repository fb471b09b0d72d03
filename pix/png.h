// PNG codec on libpng: every picture arrives as 8-bit RGBA (format 5), converted into the display
// profile on request from the file's own colour description (iCCP, sRGB, or gAMA with cHRM).
//
// libpng reports errors by long-jumping to the recovery point set in the one function per job that
// calls it; that function holds no object with a destructor, so a damaged file ends in a false
// return and never in the end of the process.
#pragma once

#include "pix/picture.h"

#include <string>
#include <vector>

namespace pix {

bool is_png_file(const std::string& path);
void list_png_extensions(std::vector<std::string>& list);

// Decodes into the options' bitmap, reusing its buffer when it already is width x height in
// format 5 (a layer loading a picture into its own pixels relies on that).
bool read_png(const std::string& path, read_image_options& options);
bool read_png_info(const std::string& path, image_info& info);
// Writes formats 2, 3, 5, 9 and 10; 16-bit samples go out most significant byte first.
bool write_png(write_image_options& options, const std::string& path);

}  // namespace pix
