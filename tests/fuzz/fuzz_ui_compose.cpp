// Layer composition with shapes and sizes from the input: skins whose pieces are larger than the
// layer, rectangles partly or wholly outside their buffers, zero and odd sizes, opacities, scroll
// offsets and scaled copies. Every write must stay inside its buffer.
#include "ui/draw.h"
#include "ui/layer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Builds a root layer and up to six more from the input, some with skins, and draws the tree. The
// remaining bytes then pick drawing, copying, moving and resizing calls on those layers until the
// input runs out, and the tree is drawn again. The reader returns 0 past the end, so a call whose
// arguments are cut short still runs.
struct reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    int byte() { return at < size ? data[at++] : 0; }
    int small() { return byte() % 48; }          // a size or position 0..47
    int signed_small() { return byte() % 96 - 32; }  // -32..63
    bool done() const { return at >= size; }
};

// Fills the buffer with a pattern that depends on the seed and the pixel index. An odd seed makes
// every pixel opaque; an even one mixes the alphas: seed 2 at pixel 3 gives 3 * 37 + 2 = 113.
void fill_picture(kiv::layer& l, reader& in) {
    const int seed = in.byte();
    for (int i = 0; i < l.buffer_width * l.buffer_height; ++i) {
        std::uint8_t* p = l.pixels + std::size_t(i) * 4;
        p[0] = std::uint8_t(seed + i), p[1] = std::uint8_t(seed * 3 + i), p[2] = std::uint8_t(i * 7);
        p[3] = std::uint8_t((seed & 1) ? 255 : (i * 37 + seed) & 255);
    }
}

// Makes a parentless layer of 0 to 19 pixels a side for use as a skin piece. When there is no
// buffer, nothing is filled and no seed byte is used up.
std::unique_ptr<kiv::layer> piece(reader& in) {
    auto p = std::make_unique<kiv::layer>();
    const int w = in.small() % 20, h = in.small() % 20;
    p->create_simple(nullptr, 0, 0, w, h, "", false);
    if (p->pixels) fill_picture(*p, in);
    return p;
}

// Braces fix the reading order: x, y, width, height. Each lies in -32..63, so negative widths and
// heights are part of the test.
kiv::rect any_rect(reader& in) {
    return kiv::rect{in.signed_small(), in.signed_small(), in.signed_small(), in.signed_small()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lazy layers give their buffers back to the pool; keep it small across the many runs.
    kiv::buffer_pool::set_byte_limit(std::int64_t(1) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader in{data, size};
    kiv::layer root;
    // The root is at least 1 x 1 and at most 48 x 48, so many rectangles reach beyond it.
    root.create_simple(nullptr, 0, 0, 1 + in.small(), 1 + in.small(), "", false);
    root.background_color = kiv::colour{10, 20, 30, 255};
    // Holding the layers by pointer keeps the parent addresses valid while the vector grows.
    std::vector<std::unique_ptr<kiv::layer>> layers;
    for (int n = 0; n < 6 && !in.done(); ++n) {
        auto l = std::make_unique<kiv::layer>();
        const int op = in.byte();
        l->lazy_buffer.value = op & 1;
        // The first layer goes under the root, as does one with bit 1 set; the others go under an
        // earlier layer, which builds nested trees.
        kiv::layer* parent = layers.empty() || (op & 2) ? &root : layers[std::size_t(in.byte()) % layers.size()].get();
        l->create_simple(parent, in.signed_small(), in.signed_small(), in.small(), in.small(), "", false);
        l->opacity.set(float(in.byte() % 101));
        l->opaque.value = op & 4;
        l->background_color = kiv::colour{std::uint8_t(in.byte()), 0, 0, std::uint8_t(in.byte())};
        if (op & 8) {
            l->skin_parts = std::make_unique<kiv::skin_desc>();
            kiv::skin_desc& s = *l->skin_parts;
            // The top four bits choose the skin's shape, and two of them are also the tile flags
            // below. With op 0x58, bit 3 asks for a skin, 5 % 3 = 2 gives nine pieces, and bit 6
            // tiles the middle.
            const int kind = (op >> 4) % 3;
            s.middle_tile = op & 64, s.top_tile = op & 128, s.bottom_tile = in.byte() & 1;
            s.horizontal = in.byte() & 1;
            s.center = piece(in);
            if (kind > 0) s.middle_left = piece(in), s.middle_right = piece(in);
            if (kind > 1) {
                s.top_left = piece(in), s.top_center = piece(in), s.top_right = piece(in);
                s.bottom_left = piece(in), s.bottom_center = piece(in), s.bottom_right = piece(in);
                if (in.byte() & 1) s.extra_bottom_center = piece(in);
            }
            // Must agree with the pieces made above: the centre alone, a row of three, or the full
            // nine. The extra bottom piece doesn't change the kind.
            l->skin_kind = kind == 0 ? 1 : kind == 1 ? 3 : 9;
            l->smooth_skin_scaling = in.byte() & 1;
        }
        layers.push_back(std::move(l));
    }
    root.redraw_deep();
    // Each turn reads at least one byte, so the loop ends.
    while (!in.done()) {
        kiv::layer* a = layers.empty() ? &root : layers[std::size_t(in.byte()) % layers.size()].get();
        // Source and target are often the same layer, so overlapping copies are tried too.
        kiv::layer* b = in.byte() & 1 ? &root : a;
        switch (in.byte() % 12) {
        case 0: kiv::blend_layer_into(any_rect(in), a, any_rect(in), b); break;
        case 1: kiv::tint_with(kiv::colour{1, 2, 3, std::uint8_t(in.byte())}, a, any_rect(in)); break;
        case 2: kiv::stretch_copy(b, a, any_rect(in)); break;
        case 3: kiv::stretch_copy_smooth(a, b, any_rect(in)); break;
        case 4: kiv::tile_into(any_rect(in), a, b); break;
        case 5: kiv::layer::blit_scaled(a, any_rect(in), b, any_rect(in), true, true); break;
        case 6: kiv::copy_whole_into(any_rect(in), a, b); break;
        case 7: {
            // The rectangle is only a carrier for two points here: its width and height are the
            // line's other end.
            kiv::rect r = any_rect(in);
            kiv::draw_line(a, kiv::point{r.x, r.y}, kiv::point{r.width, r.height}, kiv::colour{9, 9, 9, 9});
            kiv::draw_frame(any_rect(in), in.byte() % 5, a, kiv::colour{1, 1, 1, 1});
            kiv::draw_drop_shadow(a, any_rect(in));
            break;
        }
        case 8: a->set_frame(any_rect(in), true, true); break;
        case 9: root.offset_children(kiv::point{in.signed_small(), in.signed_small()}); break;
        case 10: kiv::alpha_from_inverted_mask(any_rect(in), a, any_rect(in), b); break;
        // Only 11 gets here.
        default: root.redraw_rect_deep(any_rect(in)); break;
        }
    }
    root.redraw_deep();
    return 0;
}
