// An XMP packet packed for a JPEG APP1 segment (XMP part 3, section 1.1.3): the serialised
// packet must fit 65502 bytes beside its signature, and writers keep it to 65000 so that padding
// can grow in place. A packet over that loses its padding, then the thumbnails (xmp:Thumbnails,
// which other writers regenerate), and then gives up: this program writes no extended XMP.
#pragma once

#include "meta/xmp_toolkit.h"

#include <string>

namespace meta {

inline constexpr std::size_t jpeg_xmp_limit = 65000;

struct jpeg_xmp_package {
    std::string standard;       // the packet for the APP1 segment
    bool needs_extended = false;  // nothing smaller fits: the write must fail
};

// Compact serialisation with the toolkit's default padding first. The object itself is not
// changed.
jpeg_xmp_package package_for_jpeg(_Xmp* x);

}  // namespace meta
