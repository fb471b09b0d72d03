// JPEG codec on libjpeg(-turbo): scaled decoding chosen from the requested height, the Exif
// thumbnail road for small requests, Exif orientation, colour profiles from APP2 markers, decoding
// from memory for the raw decoder, and writing with quality, density and an embedded profile.
//
// Every call into libjpeg happens inside one function per job whose error exit long-jumps back to
// it; no object with a destructor is alive in that function, so the jump skips nothing. A damaged
// file therefore ends in a false return, never in the end of the process.
#pragma once

#include "pix/picture.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace pix {

bool is_jpeg_file(const std::string& path);
void list_jpeg_extensions(std::vector<std::string>& list);

bool read_jpeg(const std::string& path, read_image_options& options);
bool read_jpeg_info(const std::string& path, image_info& info);
// Fast decoders for the raw decoder: integer DCT, no smoothing, no colour management, no
// orientation and no enlargement. `source` names the file the data comes from in complaints.
bool read_jpeg_memory(const std::uint8_t* data, std::size_t length, read_image_options& options,
                      const std::string& source = "JPEG data");
// Decodes from the file's current position (trying its Exif thumbnail first for requests of
// 1 ... 256); the file stays open.
bool read_jpeg_stream(std::FILE* file, read_image_options& options, const std::string& source = "JPEG stream");
bool write_jpeg(write_image_options& options, const std::string& path);

// The Exif thumbnail's bytes (empty when there is none); false only when the file cannot be read.
bool read_exif_thumbnail(const std::string& path, std::vector<std::uint8_t>& out);
bool read_exif_thumbnail_stream(std::FILE* file, std::vector<std::uint8_t>& out);

// The orientation (TIFF 6.0 tag 274) in the first Exif APP1 among the segments before the first
// scan, wherever it stands (a JFIF APP0 often comes first); 0 when there is none. False, with the
// value left alone, only when the file does not open.
bool read_exif_orientation(const std::string& path, int& value);

// (numerator, denominator) of the decode scale for a requested height; the nearest power-of-two
// size wins and a tie goes to the larger. A denominator of 0 means twice the stored size.
std::pair<int, int> jpeg_scale_denominator(int requested_size, int picture_height);

}  // namespace pix
