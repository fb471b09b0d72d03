// Integer rectangles and points of the interface.
//
// A rectangle's right edge is x + width - 1 and its bottom edge y + height - 1: both edges
// belong to it. Edges are computed in 64 bits, so rectangles near the limits of int32 never
// overflow; results are narrowed back to int32.
#pragma once

#include <cstdint>

namespace kiv {

struct rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    void assign(const rect& source) {
        if (&source != this) *this = source;
    }
    bool equal(const rect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool not_equal(const rect& o) const { return !equal(o); }
    std::int64_t right() const { return std::int64_t{x} + width - 1; }
    std::int64_t bottom() const { return std::int64_t{y} + height - 1; }

    // True when the two share no pixel by the edge rule above.
    static bool disjoint(const rect& a, const rect& b);
    // The smallest rectangle holding both; `out` may be `a` or `b`.
    static void unite(const rect& a, const rect& b, rect& out);
    // The common part and true when they overlap; false with `out` untouched otherwise.
    static bool intersect(rect& out, const rect& a, const rect& b);
};

// Also used for sizes (width, height).
struct point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool not_equal(const point& o) const { return x != o.x || y != o.y; }
};

// The distance truncated towards zero; the root is taken in single precision.
std::int32_t point_distance(const point& a, const point& b);
float abs_float(float x);

}  // namespace kiv
