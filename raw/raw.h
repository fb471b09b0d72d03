// The raw camera decoder as the rest of the program sees it: `install` hands its reads to the
// imaging core's codec dispatch and to the metadata reader, once at start-up.
#pragma once

#include "meta/tag.h"
#include "pix/picture.h"

#include <memory>
#include <string>

namespace raw {

class raw_decoder;

// Installs the picture, information and metadata reads; call once before any worker starts.
void install();

// The codec's operations. Each builds a fresh decoder object for the call.
void read_raw(const std::string& path, pix::read_image_options& options);
void read_raw_info(const std::string& path, pix::image_info& info);
void read_raw_metadata(const std::string& path, meta::tag_list& tags);

// The small-CR2 preview reader: 0 success (a picture or none), 1 failure.
int TiffReadCR2Preview(const std::string& path, pix::read_image_options& options);

// Test seam: identifies the file and runs its loader, stopping before any processing, so a test
// can read `image`, the geometry and the levels as the loader left them. Null when the file does
// not open or cannot be decoded.
std::unique_ptr<raw_decoder> load_raw_values(const std::string& path);

}  // namespace raw
