// The globe pictures of the map view, drawn from the GSHHG shorelines that the Debian package
// gmt-gshhg-low installs (its netCDF "binned" file).
#pragma once

#include <string>

namespace skingen {

// Writes an equirectangular world picture of w x h as a JPEG: longitude -180 at the left edge,
// latitude 90 at the top; land, sea and a faint graticule. False (with a message on stderr)
// when the shoreline file can't be read or the picture can't be written.
bool write_globe(const std::string& shorelines, const std::string& path, int width, int height);

}  // namespace skingen
