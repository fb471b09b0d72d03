// Limits of the size at which the loupe loads a photo, read from the preferences at start
// (loupe_megapixel_limit and loupe_resolution_limit) and used by every view's point lookup: a
// photo of more pixels than the first is read again at the second as its requested size.
#pragma once

#include <cstdint>

namespace kiv {

extern std::int64_t loupe_megapixel_limit;  // pixels, 22,000,000
extern int loupe_resolution_limit;         // pixels, 2816

}  // namespace kiv
