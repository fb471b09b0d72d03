// Colour management: the display profile and the one conversion step the codecs share.
//
// Profiles are Little CMS handles, opened and closed within one call, so conversions run in
// parallel on the image workers. The display profile is kept as bytes: the interface thread reads
// it from the X display once and hands it over with `set_display_profile`; every conversion opens
// its own handle from those bytes. When no bytes were given the display is taken to be sRGB.
//
// Every failure (no profile, a corrupt profile, a transform that cannot be made) means the picture
// is left as decoded; Little CMS's own errors print "cms err" and never end the program.
#pragma once

#include "pix/bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pix {

// An open Little CMS profile (cmsHPROFILE), or nullptr for none.
using colour_profile = void*;

enum rendering_intent : int { intent_perceptual = 0, intent_relative = 1, intent_saturation = 2, intent_absolute = 3 };

// Replaces the display profile; empty bytes go back to sRGB. Safe from any thread.
void set_display_profile(std::vector<std::uint8_t> icc_bytes);

colour_profile open_profile_from_memory(const void* data, std::size_t length);
colour_profile open_srgb_profile();
// An RGB profile from a white point and red, green, blue primaries (xy chromaticities, Y = 1) and
// one 256-entry 16-bit tone curve per channel.
colour_profile build_rgb_profile(const double white[2], const double primaries[3][2],
                                 const std::uint16_t* const curves[3]);
void close_profile(colour_profile profile);
bool profile_is_rgb(colour_profile profile);
int profile_intent(colour_profile profile);
// The profile's model (product) name and description texts, empty when absent.
std::string profile_product_name(colour_profile profile);
std::string profile_description(colour_profile profile);
// The profile serialised as ICC bytes; empty on failure.
std::vector<std::uint8_t> save_profile(colour_profile profile);

// The shared conversion step: converts the source's pixels from `input` to `output` into the
// target (which may be the source itself), with the same layout on both sides: 8-bit RGB for
// format 3, 8-bit RGBA with alpha copied for format 5, 16-bit RGB for format 10. The target must
// already have the source's size and format. False, leaving the target alone, when the transform
// cannot be made or the formats do not fit.
bool transform_pixels(colour_profile input, colour_profile output, const bitmap& source, bitmap& target,
                      int intent);

// The same step made once and applied to runs of pixels, from any number of threads at once (a
// Little CMS transform keeps no state between calls), so a large picture can be converted band by
// band while it is still being decoded. nullptr when the transform cannot be made or the format
// has no layout.
using colour_transform = void*;
colour_transform create_colour_transform(colour_profile input, colour_profile output, int format, int intent);
// Converts `pixels` pixels of the transform's format; `from` and `to` may be the same buffer.
void apply_colour_transform(colour_transform transform, const std::uint8_t* from, std::uint8_t* to,
                            std::int64_t pixels);
void delete_colour_transform(colour_transform transform);

}  // namespace pix

namespace kiv {

// The display's profile, opened anew for each conversion: the bytes given to
// `pix::set_display_profile`, or built-in sRGB when none were given; nullptr when the given bytes
// do not make a profile.
pix::colour_profile open_display_profile();

}  // namespace kiv
