/*
 * Measures text and draws it into layers with Pango and Cairo, and sets the pointer shape. Text is
 * first made valid UTF-8, then laid out by one shared engine, so measuring and drawing agree on
 * fonts and line breaks when given the same width and size type. Drawing goes through an 8-bit
 * coverage mask, which is then combined with the RGBA pixels of the layer. `text_layout` keeps a
 * finished layout for repeated drawing, while `render_text` makes one for each call.
 */
#include "ui/system_text.h"

#include "ui/backend.h"
#include "ui/draw.h"
#include "ui/layer.h"
#include "ui/viewport.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiv {

int remembered_cursor_type = 0;

namespace {

// One private font map and context for the whole run, so the desktop's font settings (scale,
// hinting, subpixel order) never change what the interface measures.
struct text_engine {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    PangoFontDescription* sizes[6] = {};

    text_engine() {
        map = pango_cairo_font_map_new();
        // A fixed resolution, so sizes do not follow that of the screen.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96.0);
        context = pango_font_map_create_context(map);
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        pango_cairo_context_set_font_options(context, o);
        cairo_font_options_destroy(o);
        // Glyphs start on whole pixels, so a letter looks the same wherever it stands in a line.
        pango_context_set_round_glyph_positions(context, TRUE);
        // Pixel heights and weights of the five size types; 0 is the fallback.
        const int px[6] = {11, 9, 11, 11, 13, 13};
        const PangoWeight weight[6] = {PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_NORMAL,
                                       PANGO_WEIGHT_BOLD,   PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_BOLD};
        for (int i = 0; i < 6; ++i) {
            sizes[i] = pango_font_description_new();
            pango_font_description_set_family(sizes[i], "Sans");
            // An absolute size is in device units and not in points, so 11 here means 11 pixels at
            // any resolution.
            pango_font_description_set_absolute_size(sizes[i], px[i] * PANGO_SCALE);
            pango_font_description_set_weight(sizes[i], weight[i]);
        }
    }
    ~text_engine() {
        for (auto* d : sizes) pango_font_description_free(d);
        g_object_unref(context);
        g_object_unref(map);
    }

    // A layout of the text, wrapped at words to `wrap_width` pixels when it is not 0.
    PangoLayout* layout(const std::string& text, int wrap_width, int size_type) {
        PangoLayout* l = pango_layout_new(context);
        pango_layout_set_font_description(l, sizes[size_type >= 1 && size_type <= 5 ? size_type : 0]);
        if (wrap_width > 0) {
            pango_layout_set_width(l, wrap_width * PANGO_SCALE);
            // A word longer than the width (an address, a path) is broken where it must be,
            // rather than run past the width and be cut by the box.
            pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        }
        const std::string valid = valid_utf8(text);
        // Pango copies the text, so `valid` may go out of scope while the layout lives on.
        pango_layout_set_text(l, valid.data(), static_cast<int>(valid.size()));
        return l;
    }
};

// Built at the first use, so a run that shows no text loads no fonts; the language makes sure that
// this happens once, even with several threads.
text_engine& engine() {
    static text_engine e;
    return e;
}

}  // namespace

// Valid text comes back unchanged. In other text, invalid bytes are replaced by the Unicode
// replacement character, which takes three bytes, so the result can be longer than the input.
std::string valid_utf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(made);
    g_free(made);
    return out;
}

// `size` works both ways: on entry `size.x` is the wrap width, with 0 for no wrapping, and on
// return it is the measured size. Set it again before reusing the variable, or the last width
// becomes the next wrap width.
void measure_text(const std::string& text, point& size, int size_type) {
    if (text.empty()) {
        size = point{1, 1};
        return;
    }
    PangoLayout* l = engine().layout(text, size.x, size_type);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    // One pixel is added each way, so a layout of 40 by 15 reports 41 by 16. The constructor of
    // `text_layout` does the same, which keeps the two in step.
    size = point{w + 1, h + 1};
}

text_layout::text_layout(const std::string& text, int wrap_width, int size_type) {
    // Empty text leaves `layout_` unset, and `blend_into` then draws nothing.
    if (text.empty()) return;
    PangoLayout* l = engine().layout(text, wrap_width, size_type);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    size_ = point{w + 1, h + 1};
    // The reference from `layout` is kept, not released; the destructor gives it back.
    layout_ = l;
}

text_layout::~text_layout() {
    if (layout_) g_object_unref(static_cast<PangoLayout*>(layout_));
}

// Draws the text at `at` into a mask the size of `box`, then uses the `source_rect` part of that
// mask to blend colour `c` into `target_rect`.
void text_layout::blend_into(layer* target, const rect& target_rect, const rect& source_rect, point box, point at,
                             const colour& c) const {
    if (!layout_ || !target || !target->pixels || box.x < 1 || box.y < 1) return;
    // The coverage of the whole box, as `render_text` draws it, in a buffer each thread keeps between texts:
    // cleared here as a new surface would be.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, box.x);
    if (stride <= 0) return;
    const std::size_t bytes = std::size_t(stride) * std::size_t(box.y);
    static thread_local std::vector<unsigned char> coverage;
    // The buffer only grows, so it may be larger than this box needs; just the bytes in use are
    // cleared.
    if (coverage.size() < bytes) coverage.resize(bytes);
    std::memset(coverage.data(), 0, bytes);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(coverage.data(), CAIRO_FORMAT_A8, box.x, box.y,
                                                                   stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_move_to(cr, at.x, at.y);
    pango_cairo_show_layout(cr, static_cast<PangoLayout*>(layout_));
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // The pixels belong to `coverage` and not to the surface, so they can still be read once the
    // surface has been flushed and destroyed.
    cairo_surface_destroy(surface);
    blend_colour_by_coverage(target_rect, coverage.data(), box.x, box.y, stride, source_rect, c, target);
}

// With `blend` false, the whole buffer is replaced by black with the coverage as alpha, even
// outside `r`, and empty text clears it. With `blend` true, pixels without coverage stay as they
// are.
void render_text(layer* target, const rect& r, const std::string& text, bool blend, int size_type, int wrap_width) {
    if (!target || !target->pixels) return;
    const int w = target->buffer_width, h = target->buffer_height;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    if (!text.empty()) {
        cairo_t* cr = cairo_create(surface);
        // Without a wrap width, lines wrap at the width of the whole buffer; `r` gives only the
        // starting point.
        PangoLayout* l = engine().layout(text, wrap_width > 0 ? wrap_width : w, size_type);
        cairo_move_to(cr, r.x, r.y);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
        cairo_destroy(cr);
    }
    cairo_surface_flush(surface);
    const unsigned char* mask = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        const unsigned char* m = mask + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = target->pixel(x, y);
            const unsigned a = m[x];
            if (!blend) {
                p[0] = p[1] = p[2] = 0;
                p[3] = static_cast<std::uint8_t>(a);
            } else if (a) {
                // Black text over the pixel: colour scaled down by the coverage, alpha up.
                const unsigned keep = 255 - a;
                // Adding 127 rounds to the nearest value: colour 200 under coverage 128 keeps 127
                // parts of 255, 25527 / 255 = 100.
                p[0] = static_cast<std::uint8_t>((p[0] * keep + 127) / 255);
                p[1] = static_cast<std::uint8_t>((p[1] * keep + 127) / 255);
                p[2] = static_cast<std::uint8_t>((p[2] * keep + 127) / 255);
                // Coverage and the part kept add up to 255 at most, so the alpha cannot overflow.
                p[3] = static_cast<std::uint8_t>(a + (p[3] * keep + 127) / 255);
            }
        }
    }
    cairo_surface_destroy(surface);
}

// Numbers without a case, 0 among them, give the arrow. Without a main viewport no shape is set,
// but the remembered type is still reset.
void set_cursor(int type) {
    cursor_shape shape = cursor_shape::arrow;
    switch (type) {
        case 1: shape = cursor_shape::ibeam; break;
        case 2: shape = cursor_shape::cross; break;
        case 3: shape = cursor_shape::size_ns; break;
        case 4: shape = cursor_shape::size_we; break;
        case 5: shape = cursor_shape::up_arrow; break;
        case 6: shape = cursor_shape::wait; break;
        case 7: shape = cursor_shape::hand; break;
        default: break;
    }
    if (viewport* v = viewport::main_viewport) current_backend().set_cursor(*v, shape);
    remembered_cursor_type = 0;
}

}  // namespace kiv
