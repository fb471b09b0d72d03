// Colours a skin gives as the first pixel of a small picture, read once per path: the metadata
// rows ask for three of them per row, and a panel rebuilds a hundred rows per photo.
#pragma once

#include "ui/layer.h"

#include <string>

namespace kiv {

// The first pixel of the picture at `path`, or `fallback` when it can't be read. Interface
// thread only.
colour skin_colour(const std::string& path, colour fallback);

}  // namespace kiv
