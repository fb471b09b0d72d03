#include "framework/rect.h"

#include <algorithm>
#include <cmath>

namespace kiv {

bool rect::disjoint(const rect& a, const rect& b) {
    bool overlap = a.bottom() >= b.y && b.bottom() >= a.y && a.right() >= b.x && b.right() >= a.x;
    return !overlap;
}

void rect::unite(const rect& a, const rect& b, rect& out) {
    std::int64_t x = std::min(a.x, b.x);
    std::int64_t y = std::min(a.y, b.y);
    std::int64_t right = std::max(a.right(), b.right());
    std::int64_t bottom = std::max(a.bottom(), b.bottom());
    out.x = static_cast<std::int32_t>(x);
    out.y = static_cast<std::int32_t>(y);
    out.width = static_cast<std::int32_t>(right - x + 1);
    out.height = static_cast<std::int32_t>(bottom - y + 1);
}

bool rect::intersect(rect& out, const rect& a, const rect& b) {
    if (disjoint(a, b)) return false;
    std::int64_t x = std::max(a.x, b.x);
    std::int64_t y = std::max(a.y, b.y);
    std::int64_t right = std::min(a.right(), b.right());
    std::int64_t bottom = std::min(a.bottom(), b.bottom());
    out.x = static_cast<std::int32_t>(x);
    out.y = static_cast<std::int32_t>(y);
    out.width = static_cast<std::int32_t>(right - x + 1);
    out.height = static_cast<std::int32_t>(bottom - y + 1);
    return true;
}

std::int32_t point_distance(const point& a, const point& b) {
    // Squares of int32 differences overflow even 64 bits; doubles hold them exactly enough.
    double dx = static_cast<double>(a.x) - b.x;
    double dy = static_cast<double>(a.y) - b.y;
    float root = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    // The largest distance between two int32 points exceeds int32 itself.
    if (root >= 2147483520.0f) return INT32_MAX;
    return static_cast<std::int32_t>(root);
}

float abs_float(float x) { return std::fabs(x); }

}  // namespace kiv
