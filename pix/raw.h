// What the imaging core needs of the raw camera decoder: the raw test and extension list, and the
// picture, information and metadata reads.
//
// The decoder lives in the `raw` library above this one; it installs itself here at start-up
// (`raw::install`). Until it does, the reads deliver nothing: an empty bitmap is the failure the
// loader turns into a placeholder. Every decode builds its own decoder object, so reads run in
// parallel from any thread.
#pragma once

#include "pix/picture.h"

#include <string>
#include <vector>

namespace meta {
class tag;
}

namespace pix {

// True when the path contains ".DNG", ".CR2", ".CRW", ".NEF", ".RAF", ".3FR", ".RAW", ".MEF", ".ORF",
// ".PEF" or ".ARW", all upper case or all lower case, anywhere in it.
bool is_raw_file(const std::string& path);
// Appends the raw extensions, each upper case then lower case.
void list_raw_extensions(std::vector<std::string>& list);

// Decodes into the options' bitmap; an empty bitmap means failure (the result only says whether a
// decoder was installed and produced a picture).
bool read_raw(const std::string& path, read_image_options& options);
// Identification only: size (turned for 90-degree pictures), orientation; the colour temperature
// keeps the record's value. Fields the decoder does not reach keep theirs. False only when no
// decoder is installed.
bool read_raw_info(const std::string& path, image_info& info);
// Appends what identification finds as metadata tags; nothing when the file is not identified.
void read_raw_metadata(const std::string& path, std::vector<meta::tag>& tags);
// Callers without the metadata engine's tag type get nothing.
template <typename TagList>
void read_raw_metadata(const std::string&, TagList&) {}

// The header every decoder object starts with: what the front end asks of one decode and where the
// results go. Null pointers are results nobody wants.
struct raw_decode_request {
    int mode = 0;                // 1 the embedded preview, anything else the full picture
    int requested_size = 0;
    int pixel_format = 0;        // never consulted: full decodes always give sRGB
    bool colour_manage = false;  // never consulted
    bool apply_orientation = false;
    read_image_options* owner = nullptr;
    int* orientation = nullptr;          // EXIF orientation found
    double* colour_temperature = nullptr;
    bitmap* output = nullptr;
    image_info* info = nullptr;
    std::vector<meta::tag>* tags = nullptr;
};

// The decoder's entry points, installed once at start-up before any worker runs.
struct raw_codec {
    void (*read)(const std::string& path, read_image_options& options) = nullptr;
    void (*read_info)(const std::string& path, image_info& info) = nullptr;
    void (*read_metadata)(const std::string& path, std::vector<meta::tag>& tags) = nullptr;
};
void set_raw_codec(const raw_codec& codec);
raw_codec current_raw_codec();

}  // namespace pix
