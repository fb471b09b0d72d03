/*
 * Looks up a picture's first pixel in a map kept until the program ends, loading the picture only
 * on the first request for its path.
 */
#include "editing/skin_colour.h"

#include <map>
#include <optional>

namespace kiv {

colour skin_colour(const std::string& path, colour fallback) {
    static std::map<std::string, std::optional<colour>> known;
    auto it = known.find(path);
    if (it == known.end()) {
        std::optional<colour> c;
        layer picture;
        if (picture.load_image(path, false) && picture.pixels && picture.buffer_width > 0 &&
            picture.buffer_height > 0) {
            const std::uint8_t* p = picture.pixels;
            c = colour{p[0], p[1], p[2], p[3]};
        }
        // A failed load is stored as an empty entry, so it isn't retried and each caller still
        // gets its own fallback.
        it = known.emplace(path, c).first;
    }
    return it->second ? *it->second : fallback;
}

}  // namespace kiv
