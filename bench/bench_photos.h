// The synthetic camera photos the browsing benchmarks open: gradients with some texture, so the
// JPEGs are of a camera's order of size, each seed its own picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pix/picture.h"

namespace bench_photos {

inline void write_photo(const std::string& path, int w, int h, int seed) {
    pix::write_image_options o;
    o.jpeg_quality = 90;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            q[0] = std::uint8_t((x * 255 / w + seed * 31 + ((x * y) & 15)) & 255);
            q[1] = std::uint8_t((y * 255 / h + seed * 17) & 255);
            q[2] = std::uint8_t(((x ^ y) + seed * 7) & 255);
        }
    pix::write_image(o, path);
}

}  // namespace bench_photos
