// The picture front door: one call reads, describes or writes a picture file of any supported
// kind, choosing the codec by the file's extension.
//
// A codec claims a path when the path text contains one of its extensions anywhere, compared in
// exactly the letter cases it lists; codecs are asked PNG, JPEG, TIFF, raw, media, in that order.
// Success of a read is judged by the output bitmap having a width and height of at least 1.
//
// The JPEG, PNG and TIFF codecs keep their state per call, so decodes run in parallel.
#pragma once

#include "pix/bitmap.h"
#include "pix/colour.h"

#include <functional>
#include <string>
#include <vector>

namespace pix {

struct read_image_options {
    virtual ~read_image_options() = default;

    int mode = 1;               // 1 preview reading (every interface request), 0 full reading
    int requested_size = 512;   // the height wanted; 0 = full size
    int pixel_format = 5;       // consulted by the raw decoder, and by JPEG when asked below
    // JPEG: decode straight into `pixel_format` when it is 5 (the library writes RGBA itself),
    // sparing the caller a conversion pass over the picture; otherwise JPEG delivers format 3.
    bool decode_in_pixel_format = false;
    bool colour_manage = false; // convert into the display profile
    bool apply_orientation = true;  // consulted by the raw decoder only; JPEG and TIFF always apply it
    pix::bitmap bitmap;         // the output
    int orientation = 1;        // found by the JPEG reader (0: none), the TIFF reader and the raw decoder
    double colour_temperature = 5000.0;
    // JPEG, when either is above 0: decode at the smallest of the library's scales M/8 whose
    // upright picture is at least this wide and this high (full size when none is), in place of
    // the requested size's scale and the thumbnail road. The caller resamples the rest, from a
    // picture often a sixteenth of the full one's pixels.
    int cover_width = 0;
    int cover_height = 0;
    // JPEG: the decoded picture's buffer holds at least this many bytes, so a caller that fits the
    // picture to a larger size within its own memory (`stretch_smooth_in_place`) keeps the memory
    // the decode wrote: moved, its pages would be mapped afresh, which costs some machines as much
    // as the fit itself.
    std::int64_t room = 0;
    // Set by JPEG when the picture is the file's Exif thumbnail (the camera's rendering) rather
    // than a decode of the photo itself.
    bool from_embedded_thumbnail = false;
};

struct write_image_options {
    virtual ~write_image_options() = default;

    pix::bitmap bitmap;
    int png_compression = 0;    // 2 asks for the best compression, anything else for none
    float jpeg_quality = 80.0f;
    int resolution_unit = 0;    // 0 none, 1 per inch, 2 per centimetre
    int resolution = 72;
    bool embed_profile = false;
    colour_profile profile = nullptr;  // borrowed; the caller closes it
    std::string jpeg_comment;  // JPEG: written as a comment (COM) segment when not empty
};

struct image_info {
    int width = -1;
    int height = -1;
    int pixel_format = 0;       // the format the matching reader would deliver
    int orientation = 1;
    double colour_temperature = 5000.0;
};

bool read_image(const std::string& path, read_image_options& options, bool use_memory_cache = false);
bool write_image(write_image_options& options, const std::string& path);
bool read_image_info(const std::string& path, image_info& info);

// The export of one photo: decoded full size, upright and in the display profile, resampled to
// fit inside (fit) or to fill (fill: centred crop) width x height, optionally widened to 16 bits,
// and written in the format of the target's extension (JPEG at `jpeg_quality`, 1 to 100). False
// when the source cannot be decoded or the write fails.
bool convert_image_file(const std::string& source_path, const std::string& target_path, int width, int height,
                        int resolution_unit, int resolution, bool fit, bool sixteen_bits, bool embed_profile,
                        colour_profile profile, int jpeg_quality = 80);

// The photo upright and fitted inside box_width x box_height (never enlarged), in `options.bitmap`:
// decoded at a reduced scale that still covers the fitted size where the codec has one, then
// resampled the rest of the way. False when the photo cannot be decoded.
bool read_image_fit(const std::string& path, int box_width, int box_height, read_image_options& options);

// Forgets every picture the front door's memory cache holds.
void clear_memory_cache();

}  // namespace pix

namespace kiv {

// Appends every extension the system opens.
void list_supported_extensions(std::vector<std::string>& list);
// Lists a folder's photo files through `list` (which is given the extensions to match) as
// `list_supported_extensions` would name them, asking the media platform, and so loading
// FFmpeg, only when a listed name may be a Photoshop document.
void list_picture_files(const std::function<void(const std::vector<std::string>& extensions,
                                                 std::vector<std::string>& out)>& list,
                        std::vector<std::string>& out);
// Whether the media platform lists movies of that kind (otherwise they get placeholders). Both
// load FFmpeg when the platform is enabled and not yet loaded.
bool media_mov_listed();
bool media_avi_listed();

}  // namespace kiv
