// Composition speed of the layer tree against cairo image surfaces, in the same run, on the same
// full-HD scene: 24 nine-slice panels, 150 picture thumbnails and 30 text masks (about 200
// layers). Measured: the full frame composed from the layers' buffers, the same with every layer
// recomposed first, and the update of one thumbnail (recompose it, then its rectangle of the
// frame). Times in milliseconds (best of the rounds) and the layer tree's time as a multiple of
// cairo's (below 1.0 means the layer tree is faster).
#include "ui/draw.h"
#include "ui/layer.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <vector>

namespace {

using kiv::colour;
using kiv::layer;
using kiv::rect;
using clock_type = std::chrono::steady_clock;

constexpr int width = 1920, height = 1080;
// Both scenes loop over these counts, but the column counts 6 and 15 are fixed in scene_geometry,
// so a larger count adds rows. The 150 thumbnails fill 10 rows ending at y = 1050; an eleventh
// would run past the frame's bottom at 1080.
constexpr int panels = 24, thumbs = 150, texts = 30;
constexpr int rounds = 30;

// Runs the work 31 times: one untimed pass to fill caches and finish lazy set-up, then `rounds`
// timed ones. Keeping the minimum drops rounds that other processes slowed down.
double best_ms(const std::function<void()>& run) {
    run();  // warm-up
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = clock_type::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    return best;
}

// A deterministic photo-like picture: gradients and a few stripes, opaque.
void photo(std::uint8_t* p, int w, int h, int seed) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 4;
            q[0] = std::uint8_t((x * 2 + seed * 13) & 255);
            q[1] = std::uint8_t((y * 3 + seed * 7) & 255);
            q[2] = std::uint8_t(((x ^ y) + seed) & 255);
            q[3] = 255;
        }
}

// A text-like alpha mask: glyph-sized blocks of coverage, colour white.
void text_mask(std::uint8_t* p, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 4;
            // Each 7-pixel cell has 5 columns of ink and a 2-pixel gap. Three rows at the top and
            // bottom stay empty, so at height 14 the ink lies in rows 3 to 10, and one row in
            // three is skipped within each cell.
            const bool ink = (x % 7) < 5 && y > 2 && y < h - 3 && ((x / 7 + y) % 3) != 0;
            q[0] = q[1] = q[2] = 255;
            // Coverage steps from 160 to 240 across the ink, so the mask needs real blending
            // instead of a plain copy.
            q[3] = ink ? std::uint8_t(160 + (x % 5) * 20) : 0;
        }
}

// One panel piece: an opaque-ish frame with soft edges.
void panel_piece(std::uint8_t* p, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 4;
            q[0] = q[1] = std::uint8_t(60 + y % 8);
            q[2] = 70;
            // Row 0 and column 0 get half coverage and the rest 240, so no pixel of a panel is
            // fully opaque and what lies beneath has to be blended in.
            q[3] = std::uint8_t(x == 0 || y == 0 ? 128 : 240);
        }
}

// The one source of positions for both scenes, so they cover the same pixels. Thumbnails must stay
// 120 x 90 and texts 200 x 14, because cairo_scene builds its surfaces with those sizes written
// out.
struct scene_geometry {
    rect panel[panels];
    rect thumb[thumbs];
    rect text[texts];
    scene_geometry() {
        for (int i = 0; i < panels; ++i) panel[i] = rect{(i % 6) * 316 + 8, (i / 6) * 266 + 8, 300, 250};
        for (int i = 0; i < thumbs; ++i) thumb[i] = rect{(i % 15) * 127 + 6, (i / 15) * 106 + 6, 120, 90};
        for (int i = 0; i < texts; ++i) text[i] = rect{(i % 6) * 316 + 20, (i / 6) * 210 + 40, 200, 14};
    }
};

// ---- The layer tree ----------------------------------------------------------------------------

struct tree_scene {
    // Declared first and therefore destroyed last: the layers in `owned` were created with this
    // root as their parent and go before it.
    layer root;
    std::vector<std::unique_ptr<layer>> owned;
    // Plain pointers into `owned`, kept so that main can pick a thumbnail to update; they stay
    // valid because the layers are on the heap and `owned` is not reduced.
    std::vector<layer*> thumb_layers;
    std::unique_ptr<layer> pieces[9];

    explicit tree_scene(const scene_geometry& g) {
        root.create_simple(nullptr, 0, 0, width, height, "root", false);
        root.background_color = colour{38, 38, 40, 255};
        // A shared nine-slice description built from in-memory pieces.
        for (auto& piece : pieces) {
            piece = std::make_unique<layer>();
            piece->create_simple(nullptr, 0, 0, 12, 12, "", false);
            panel_piece(piece->pixels, 12, 12);
        }
        for (int i = 0; i < panels; ++i) {
            auto l = std::make_unique<layer>();
            l->create_simple(&root, g.panel[i].x, g.panel[i].y, g.panel[i].width, g.panel[i].height, "", false);
            l->opaque.value = false;
            l->skin_parts = std::make_unique<kiv::skin_desc>();
            // A skin description owns its nine parts through unique_ptr, so panels can't share
            // `pieces`; each gets its own copy of the 12 x 12 x 4 = 576 bytes.
            auto copy = [&](std::unique_ptr<layer>& to, int k) {
                to = std::make_unique<layer>();
                to->create_simple(nullptr, 0, 0, 12, 12, "", false);
                std::memcpy(to->pixels, pieces[k]->pixels, 12 * 12 * 4);
            };
            kiv::skin_desc& s = *l->skin_parts;
            copy(s.top_left, 0), copy(s.top_center, 1), copy(s.top_right, 2), copy(s.middle_left, 3), copy(s.center, 4);
            copy(s.middle_right, 5), copy(s.bottom_left, 6), copy(s.bottom_center, 7), copy(s.bottom_right, 8);
            l->skin_kind = 9;
            owned.push_back(std::move(l));
        }
        for (int i = 0; i < thumbs; ++i) {
            auto l = std::make_unique<layer>();
            l->create_simple(&root, g.thumb[i].x, g.thumb[i].y, g.thumb[i].width, g.thumb[i].height, "", false);
            l->opaque.value = false;
            photo(l->pixels, l->buffer_width, l->buffer_height, i);
            thumb_layers.push_back(l.get());
            owned.push_back(std::move(l));
        }
        for (int i = 0; i < texts; ++i) {
            auto l = std::make_unique<layer>();
            l->create_simple(&root, g.text[i].x, g.text[i].y, g.text[i].width, g.text[i].height, "", false);
            l->opaque.value = false;
            text_mask(l->pixels, l->buffer_width, l->buffer_height);
            l->opacity.set(90);
            owned.push_back(std::move(l));
        }
    }
};

// ---- The same scene in cairo -------------------------------------------------------------------

cairo_surface_t* surface_from(int w, int h, const std::function<void(std::uint8_t*, int, int)>& fill) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    fill(rgba.data(), w, h);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Cairo requires a flush before its pixel memory is touched directly, and the mark_dirty below
    // afterwards, or it may go on using stale contents.
    cairo_surface_flush(s);
    std::uint8_t* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
            const std::uint32_t a = p[3];
            // ARGB32 holds premultiplied colour in a native-endian 32-bit word, so each channel is
            // scaled by alpha first: red 60 at alpha 128 becomes 60 * 128 / 255 = 30.
            const std::uint32_t v = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
            // Rows are addressed by cairo's own stride, which may be larger than w * 4.
            std::memcpy(d + y * stride + x * 4, &v, 4);
        }
    cairo_surface_mark_dirty(s);
    return s;
}

struct cairo_scene {
    // Held by reference, so the geometry must outlive this object; main declares it first.
    const scene_geometry& g;
    cairo_surface_t* frame;
    cairo_surface_t* piece;
    std::vector<cairo_surface_t*> thumb;
    cairo_surface_t* text;

    explicit cairo_scene(const scene_geometry& geometry) : g(geometry) {
        frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        piece = surface_from(12, 12, panel_piece);
        for (int i = 0; i < thumbs; ++i)
            thumb.push_back(surface_from(120, 90, [i](std::uint8_t* p, int w, int h) { photo(p, w, h, i); }));
        text = surface_from(200, 14, text_mask);
    }
    ~cairo_scene() {
        cairo_surface_destroy(frame);
        cairo_surface_destroy(piece);
        for (auto* t : thumb) cairo_surface_destroy(t);
        cairo_surface_destroy(text);
    }

    // One slice of a nine-slice panel: the 12 x 12 piece scaled into r.
    void slice(cairo_t* cr, double x, double y, double w, double h) {
        // Save and restore confine the clip and scale to this slice; otherwise the next one would
        // be clipped and scaled on top of them.
        cairo_save(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        // Stretches the 12-pixel piece to the slice: the centre of a 300 x 250 panel is 276 x 226,
        // so x is scaled by 23 and y by about 18.8. Corners keep scale 1.
        cairo_scale(cr, w / 12.0, h / 12.0);
        cairo_set_source_surface(cr, piece, 0, 0);
        // The filter belongs to the source pattern, so it has to be set after the source; setting
        // a new source would discard it.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // Draws the whole scene back to front, or just the part inside `clip` when it isn't null.
    // Every item is still submitted either way, and cairo discards what falls outside.
    void draw(const rect* clip) {
        cairo_t* cr = cairo_create(frame);
        if (clip) {
            cairo_rectangle(cr, clip->x, clip->y, clip->width, clip->height);
            cairo_clip(cr);
        }
        // The same background as the tree's root. Being opaque, it wipes the previous round, so
        // translucent panels and text don't build up over repeated draws.
        cairo_set_source_rgba(cr, 38 / 255.0, 38 / 255.0, 40 / 255.0, 1);
        cairo_paint(cr);
        for (const rect& r : g.panel) {
            // Corners stay 12 pixels square, the edges stretch along one axis, and the centre
            // takes what remains in both.
            const double c = 12, w = r.width, h = r.height;
            slice(cr, r.x, r.y, c, c), slice(cr, r.x + c, r.y, w - 2 * c, c), slice(cr, r.x + w - c, r.y, c, c);
            slice(cr, r.x, r.y + c, c, h - 2 * c), slice(cr, r.x + c, r.y + c, w - 2 * c, h - 2 * c);
            slice(cr, r.x + w - c, r.y + c, c, h - 2 * c);
            slice(cr, r.x, r.y + h - c, c, c), slice(cr, r.x + c, r.y + h - c, w - 2 * c, c);
            slice(cr, r.x + w - c, r.y + h - c, c, c);
        }
        for (int i = 0; i < thumbs; ++i) {
            cairo_set_source_surface(cr, thumb[i], g.thumb[i].x, g.thumb[i].y);
            cairo_paint(cr);
        }
        for (const rect& r : g.text) {
            cairo_set_source_surface(cr, text, r.x, r.y);
            cairo_paint_with_alpha(cr, 0.9);
        }
        cairo_destroy(cr);
        // Makes cairo finish any pending drawing into the frame, so its cost falls inside the
        // timed run.
        cairo_surface_flush(frame);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const scene_geometry geometry;
    tree_scene tree(geometry);
    // `--repeat-deep N`: only the deep recomposition, N times, for a profiler.
    if (argc == 3 && std::string(argv[1]) == "--repeat-deep") {
        // Returns before the cairo scene is built, so the profile holds only the tree's
        // construction and recomposition. An N that isn't a number reads as 0 and redraws nothing.
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) tree.root.redraw_deep();
        return 0;
    }
    cairo_scene cairo(geometry);
    // Index 77 is column 2, row 5, at (260, 536): well inside the grid, where it overlaps panels.
    layer* one = tree.thumb_layers[77];
    const rect one_rect = one->window_rect();

    // The frame from the layers' own buffers (each layer keeps its picture, as cairo keeps its
    // surfaces), and the same with every layer recomposed first.
    const double tree_full = best_ms([&] { tree.root.refresh(); });
    const double tree_deep = best_ms([&] { tree.root.redraw_deep(); });
    const double tree_one = best_ms([&] {
        // Flips the lowest bit of one byte, so the picture really differs on every run while
        // looking the same.
        one->pixels[0] ^= 1;
        one->redraw();
    });
    const double cairo_full = best_ms([&] { cairo.draw(nullptr); });
    const double cairo_one = best_ms([&] { cairo.draw(&one_rect); });

    std::printf("scene: %d x %d, %d panels, %d thumbnails, %d text masks\n", width, height, panels, thumbs, texts);
    std::printf("%-28s %10s %10s %8s\n", "", "layers ms", "cairo ms", "ratio");
    std::printf("%-28s %10.3f %10.3f %8.2f\n", "full frame", tree_full, cairo_full, tree_full / cairo_full);
    // Cairo has no separate recomposition step here, so its full-frame time is the base for both
    // full-frame rows.
    std::printf("%-28s %10.3f %10.3f %8.2f\n", "full frame, layers redrawn", tree_deep, cairo_full, tree_deep / cairo_full);
    std::printf("%-28s %10.3f %10.3f %8.2f\n", "one thumbnail updated", tree_one, cairo_one, tree_one / cairo_one);
    return 0;
}
