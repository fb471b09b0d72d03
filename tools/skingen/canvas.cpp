/*
 * Draws antialiased shapes into an RGBA pixel canvas and saves the result as a PNG. The
 * single-colour shapes hand a bounding box and an inside test to one filler, which turns the test
 * into a 0..16 coverage per pixel; the panel measures its coverage itself. Both composite through
 * the canvas's blend, which clips to the canvas, so shapes may hang over its edges. Each shape
 * lies over what was drawn before, so the order of calls decides what is on top.
 */
#include "canvas.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace skingen {

// Gives a at t = 0 and b at t = of, so t has to stay within 0..of. From 200 to 100 at 1 of 3 gives
// 200 - 33 = 167.
rgba mix(rgba a, rgba b, int t, int of) {
    if (of <= 0) return a;
    auto m = [&](int x, int y) { return std::uint8_t(x + (y - x) * t / of); };
    return rgba{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

rgba shade(rgba c, int percent) {
    // Saturates when brightening: 200 at 150 percent would be 300 and becomes 255.
    auto s = [&](int v) { return std::uint8_t(std::clamp(v * percent / 100, 0, 255)); };
    return rgba{s(c.r), s(c.g), s(c.b), c.a};
}

void canvas::blend(int x, int y, rgba c, int coverage16) {
    if (x < 0 || y < 0 || x >= width || y >= height || coverage16 <= 0) return;
    rgba& d = at(x, y);
    // Source alpha scaled by coverage, then "over" in straight (not premultiplied) alpha.
    const int sa = c.a * std::min(coverage16, 16) / 16;
    // Beyond this point sa is at least 1, which also keeps the divisor oa above zero.
    if (sa == 0) return;
    const int da = d.a;
    const int oa = sa + da * (255 - sa) / 255;
    if (oa == 0) return;
    // Colours are weighted by their alpha and divided by the result's. Half coverage (8) of opaque
    // 200 over opaque 100: sa = 127, oa = 255, channel = (25400 + 12800) / 255 = 149.
    auto ch = [&](int s, int dd) { return std::uint8_t((s * sa + dd * da * (255 - sa) / 255) / oa); };
    d = rgba{ch(c.r, d.r), ch(c.g, d.g), ch(c.b, d.b), std::uint8_t(oa)};
}

canvas canvas::crop(int x, int y, int w, int h) const {
    // The rectangle must lie inside this canvas, as the source index is not clipped.
    canvas out(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.at(i, j) = pixels[std::size_t(y + j) * width + (x + i)];
    return out;
}

bool canvas::write_png(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in the later png calls
    // also ends here. The partly written file stays on disk.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[std::size_t(y) * width]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so a write failing only now still returns false.
    return std::fclose(f) == 0;
}

namespace {

// Coverage (0..16) of a pixel by a predicate on sub-sample centres.
int coverage(int x, int y, const std::function<bool(double, double)>& inside) {
    int n = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            if (inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0)) ++n;
    return n;
}

bool in_rounded(double px, double py, double x, double y, double w, double h, double r) {
    if (px < x || py < y || px >= x + w || py >= y + h) return false;
    // A radius above half a side would cross the clamp bounds below.
    r = std::min({r, w / 2, h / 2});
    // The nearest point of the rectangle shrunk by r; only near corners do both distances count.
    // For a 10 x 10 box with r = 3, (1, 1) measures from (3, 3): 8 <= 9, inside.
    const double cx = std::clamp(px, x + r, x + w - r), cy = std::clamp(py, y + r, y + h - r);
    const double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

// The box excludes x1 and y1 and must enclose the whole shape, since nothing outside it is tested.
void fill_shape(canvas& c, int x0, int y0, int x1, int y1, rgba colour,
                const std::function<bool(double, double)>& inside) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, c.width), y1 = std::min(y1, c.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) c.blend(x, y, colour, coverage(x, y, inside));
}

}  // namespace

void rounded_panel(canvas& c, int x, int y, int w, int h, int radius, rgba top, rgba bottom, rgba border,
                   int border_width) {
    const int bw = border_width;
    for (int py = std::max(y, 0); py < std::min(y + h, c.height); ++py) {
        // Dividing by h - 1 makes the last row exactly the bottom colour.
        const rgba fill = mix(top, bottom, py - y, std::max(1, h - 1));
        for (int px = std::max(x, 0); px < std::min(x + w, c.width); ++px) {
            const int outer = coverage(px, py, [&](double sx, double sy) { return in_rounded(sx, sy, x, y, w, h, radius); });
            const int inner = coverage(px, py, [&](double sx, double sy) {
                return in_rounded(sx, sy, x + bw, y + bw, w - 2 * bw, h - 2 * bw, std::max(0, radius - bw));
            });
            if (inner > 0) c.blend(px, py, fill, inner);
            // The border gets only the samples the fill left: outer 16 and inner 10 give it 6.
            if (outer > inner) c.blend(px, py, border, outer - inner);
        }
    }
}

void disc(canvas& c, double cx, double cy, double r, rgba colour) {
    // The margins make up for int() truncating.
    fill_shape(c, int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 2, int(cy + r) + 2, colour,
               [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

// The band grows inward from r, so t should not exceed r.
void ring(canvas& c, double cx, double cy, double r, double t, rgba colour) {
    fill_shape(c, int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 2, int(cy + r) + 2, colour, [&](double x, double y) {
        const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d <= r * r && d >= (r - t) * (r - t);
    });
}

void triangle(canvas& c, double x0, double y0, double x1, double y1, double x2, double y2, rgba colour) {
    auto side = [](double ax, double ay, double bx, double by, double px, double py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    fill_shape(c, int(std::min({x0, x1, x2})) - 1, int(std::min({y0, y1, y2})) - 1, int(std::max({x0, x1, x2})) + 2,
               int(std::max({y0, y1, y2})) + 2, colour, [&](double x, double y) {
                   const double a = side(x0, y0, x1, y1, x, y), b = side(x1, y1, x2, y2, x, y),
                                d = side(x2, y2, x0, y0, x, y);
                   // Accepting both signs makes either winding order work.
                   return (a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0);
               });
}

void segment(canvas& c, double x0, double y0, double x1, double y1, double t, rgba colour) {
    const double r = t / 2;
    fill_shape(c, int(std::min(x0, x1) - r) - 1, int(std::min(y0, y1) - r) - 1, int(std::max(x0, x1) + r) + 2,
               int(std::max(y0, y1) + r) + 2, colour, [&](double x, double y) {
                   const double dx = x1 - x0, dy = y1 - y0, len = dx * dx + dy * dy;
                   double u = len > 0 ? ((x - x0) * dx + (y - y0) * dy) / len : 0;
                   // Clamping to the end points gives round caps, and a zero-length segment
                   // becomes a dot of diameter t.
                   u = std::clamp(u, 0.0, 1.0);
                   const double ex = x - (x0 + u * dx), ey = y - (y0 + u * dy);
                   return ex * ex + ey * ey <= r * r;
               });
}

// Fractional edges give partial coverage: x = 2.5, w = 1 covers half of pixels 2 and 3.
void box(canvas& c, double x, double y, double w, double h, rgba colour) {
    fill_shape(c, int(x) - 1, int(y) - 1, int(x + w) + 2, int(y + h) + 2, colour,
               [&](double px, double py) { return px >= x && py >= y && px < x + w && py < y + h; });
}

}  // namespace skingen
