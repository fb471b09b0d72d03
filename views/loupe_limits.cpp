/*
 * Starting values of both limits, which apply until the preferences overwrite them.
 */
#include "views/loupe_limits.h"

namespace kiv {

std::int64_t loupe_megapixel_limit = 22000000;
int loupe_resolution_limit = 2816;

}  // namespace kiv
