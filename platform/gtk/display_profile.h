// The display's ICC profile as X11 colour-managed desktops publish it: the bytes of the root
// window's "_ICC_PROFILE" property (monitor 0; "_ICC_PROFILE_n" for monitor n).
//
// Read on the interface thread, once GTK is initialised, and handed to the image workers as bytes
// (pix::set_display_profile). Empty when the display publishes none or is not an X11 display.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv {

std::vector<std::uint8_t> read_display_icc_profile(int monitor = 0);

}  // namespace kiv
