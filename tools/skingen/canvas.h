// A small RGBA canvas with antialiased shapes for the skin generator.
//
// Everything is integer or fixed-order arithmetic on one thread, so the same manifest gives the
// same bytes on every machine. Antialiasing is by coverage: each pixel is split into 4 x 4
// sub-samples and a shape covers the fraction of them that lie inside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skingen {

struct rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

rgba mix(rgba a, rgba b, int t, int of);  // a + (b - a) * t / of, per channel
rgba shade(rgba c, int percent);           // channels scaled by percent (alpha kept), clamped

struct canvas {
    canvas(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h) {}
    int width, height;
    std::vector<rgba> pixels;

    rgba& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    // Source-over blend of `c` at coverage/16.
    void blend(int x, int y, rgba c, int coverage16);
    // A crop as a new canvas.
    canvas crop(int x, int y, int w, int h) const;
    bool write_png(const std::string& path) const;
};

// Shapes. Coordinates are in pixels; sub-samples sit at (x + (i + 0.5) / 4).
// A rounded rectangle filled with a vertical gradient from `top` to `bottom` inside a border of
// `border_width` pixels.
void rounded_panel(canvas& c, int x, int y, int w, int h, int radius, rgba top, rgba bottom, rgba border,
                   int border_width);
void disc(canvas& c, double cx, double cy, double radius, rgba colour);
void ring(canvas& c, double cx, double cy, double radius, double thickness, rgba colour);
void triangle(canvas& c, double x0, double y0, double x1, double y1, double x2, double y2, rgba colour);
// A thick segment with round ends.
void segment(canvas& c, double x0, double y0, double x1, double y1, double thickness, rgba colour);
void box(canvas& c, double x, double y, double w, double h, rgba colour);

}  // namespace skingen
