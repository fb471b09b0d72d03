// Decoder objects set up in memory for the processing steps: a picture of the given size and
// pattern, filled by a scene function, without any file behind it.
#pragma once

#include "raw/decoder.h"

#include <cmath>
#include <functional>
#include <memory>

namespace raw_test {

constexpr std::uint32_t rggb = 0x94949494;         // red, green / green, blue
constexpr std::uint32_t rggb_second = 0xb4b4b4b4;  // the same with colour 3 for the second green

inline std::unique_ptr<raw::raw_decoder> picture(int width, int height, std::uint32_t filters, int colors = 3) {
    auto d = std::make_unique<raw::raw_decoder>();
    d->reset();
    d->input_path = "memory";
    d->width = d->raw_width = std::uint16_t(width);
    d->height = d->raw_height = std::uint16_t(height);
    d->shrunk_width = d->width, d->shrunk_height = d->height;
    d->filters = filters;
    d->colors = colors;
    d->raw_color = 1;
    for (int i = 0; i < 3; ++i) d->camera_to_rgb[i][i] = 1;
    d->image.assign(std::size_t(width) * height, {});
    return d;
}

// Fills each photosite's own channel (or every channel without a pattern) from scene(row, col, colour).
inline void fill(raw::raw_decoder& d, const std::function<double(int, int, int)>& scene) {
    for (int r = 0; r < d.height; ++r)
        for (int c = 0; c < d.width; ++c) {
            auto& p = d.image[std::size_t(r) * d.width + c];
            if (d.filters) {
                const int f = d.filter_color(r, c);
                p[std::size_t(f)] = std::uint16_t(std::lround(scene(r, c, f == 3 ? 1 : f)));
            } else {
                for (int ch = 0; ch < d.colors; ++ch) p[std::size_t(ch)] = std::uint16_t(std::lround(scene(r, c, ch)));
            }
        }
}

inline const std::array<std::uint16_t, 4>& at(const raw::raw_decoder& d, int row, int col) {
    return d.image[std::size_t(row) * d.width + col];
}

}  // namespace raw_test
