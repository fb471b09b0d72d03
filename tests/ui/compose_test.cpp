// Composition: blending, opacity, tints, skins, clipping, scroll offsets, pixel helpers, the pool.
#include "ui_fixture.h"

#include "ui/compose_hold.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace ui_test;

namespace {

class compose : public ui_test_base {};

struct blend_case {
    colour source;
    float opacity;
    colour target;
    colour expected;
};

TEST_F(compose, blending_follows_the_worked_values) {
    const blend_case cases[] = {
        // Over an opaque target at full opacity: colour (s * 128 + d * 127) >> 8, alpha the clamped sum.
        {{200, 100, 0, 128}, 100, {0, 50, 250, 200}, {(200 * 128 + 0) >> 8, (100 * 128 + 50 * 127) >> 8, (250 * 127) >> 8, 255}},
        // Into a transparent target at opacity 50: alpha_table[255] = 127, colour 126, alpha 126.
        {{255, 255, 255, 255}, 50, {0, 0, 0, 0}, {126, 126, 126, 126}},
        // Into a transparent target at full opacity: a plain copy.
        {{10, 20, 30, 40}, 100, {0, 0, 0, 0}, {10, 20, 30, 40}},
        // A transparent source leaves the target alone.
        {{255, 0, 0, 0}, 100, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        layer s, d;
        make(s, 2, 2, c.source);
        make(d, 2, 2, c.target);
        s.opacity.set(c.opacity);
        kiv::blend_layer_into(rect{0, 0, 2, 2}, &s, rect{0, 0, 2, 2}, &d);
        EXPECT_EQ(px(d, 1, 1), c.expected) << "opacity " << c.opacity << " source alpha " << int(c.source.a);
    }
}

// The table follows the opacity however it was written: through `set` or straight into `value`.
TEST_F(compose, the_opacity_table_follows_the_value_however_it_is_written) {
    layer s;
    make(s, 2, 2, colour{255, 255, 255, 255});
    const struct {
        float opacity;
        bool through_set;
        colour expected;
    } steps[] = {{50, true, {126, 126, 126, 126}}, {100, false, {255, 255, 255, 255}}, {50, false, {126, 126, 126, 126}},
                 {100, true, {255, 255, 255, 255}}};
    for (const auto& step : steps) {
        if (step.through_set)
            s.opacity.set(step.opacity);
        else
            s.opacity.value = step.opacity;
        layer d;
        make(d, 2, 2, colour{0, 0, 0, 0});
        kiv::blend_layer_into(rect{0, 0, 2, 2}, &s, rect{0, 0, 2, 2}, &d);
        EXPECT_EQ(px(d, 1, 1), step.expected) << "opacity " << step.opacity << (step.through_set ? " set" : " written");
    }
}

// Puts the blends back on the processor's widest road however a test ends.
struct vector_blend_restorer {
    ~vector_blend_restorer() {
        kiv::allow_vector_blend(true);
        kiv::allow_widest_blend(true);
    }
};

// The roads a blend may take, widest first: 512-bit, 256-bit and plain registers (a processor
// without the wider ones takes the next it has).
constexpr int blend_roads[] = {2, 1, 0};
void take_road(int road) {
    kiv::allow_vector_blend(road > 0);
    kiv::allow_widest_blend(road > 1);
}
std::string road_name(int road) { return road == 2 ? "widest" : road == 1 ? "wide" : "narrow"; }

// The row blend works on several pixels at once, four, eight or sixteen by the road the processor
// allows; each must give the per-pixel rule exactly, for every mix of transparent, opaque and partial
// pixels (fixed seed, widths around both group sizes for the tails).
TEST_F(compose, the_wide_blend_equals_the_per_pixel_rule) {
    vector_blend_restorer restore;
    for (int road : blend_roads) {
        take_road(road);
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return std::uint8_t(seed >> 16);
        };
        auto alpha = [&next] {
            const std::uint8_t r = next();
            return r < 60 ? std::uint8_t(0) : r < 140 ? std::uint8_t(255) : next();
        };
        for (int width : {1, 3, 4, 7, 8, 9, 16, 17, 33, 64, 71}) {
            layer s, d;
            make(s, width, 9);
            make(d, width, 9);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = s.pixel(x, y);
                    std::uint8_t* q = d.pixel(x, y);
                    p[0] = next(), p[1] = next(), p[2] = next(), p[3] = alpha();
                    q[0] = next(), q[1] = next(), q[2] = next(), q[3] = alpha();
                    if (y == 8) p[3] = 255, q[3] = 200;  // one row of opaque groups
                    if (y == 7) p[3] = 0;                // and one of transparent groups
                    if (y == 6) p[3] = 255, q[3] = (x & 1) ? 0 : 90;  // opaque over some transparent
                }
            std::vector<colour> expected;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < width; ++x) {
                    const colour a = px(s, x, y), b = px(d, x, y);
                    colour e = b;
                    if (a.a != 0) {
                        if (b.a == 0) {
                            e = a;
                        } else {
                            auto mix = [&](int sc, int dc) { return std::uint8_t((sc * a.a + dc * (255 - a.a)) >> 8); };
                            e = colour{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b),
                                       std::uint8_t(std::min(a.a + b.a, 255))};
                        }
                    }
                    expected.push_back(e);
                }
            kiv::blend_layer_into(rect{0, 0, width, 9}, &s, rect{0, 0, width, 9}, &d);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(px(d, x, y), expected[std::size_t(y) * width + x])
                        << road_name(road) << " width " << width << " at " << x << "," << y;
        }
    }
}

// Random pixels with many fully transparent and fully opaque ones, from a fixed seed.
struct random_pixels {
    std::uint32_t seed = 777;
    std::uint8_t next() {
        seed = seed * 1103515245u + 12345u;
        return std::uint8_t(seed >> 16);
    }
    std::uint8_t alpha() {
        const std::uint8_t r = next();
        return r < 60 ? std::uint8_t(0) : r < 140 ? std::uint8_t(255) : next();
    }
    void paint(layer& l) {
        for (int y = 0; y < l.buffer_height; ++y)
            for (int x = 0; x < l.buffer_width; ++x) {
                std::uint8_t* p = l.pixel(x, y);
                p[0] = next(), p[1] = next(), p[2] = next(), p[3] = alpha();
            }
    }
};

void expect_same_pixels(layer& a, layer& b, const std::string& what) {
    for (int y = 0; y < a.buffer_height; ++y)
        for (int x = 0; x < a.buffer_width; ++x)
            ASSERT_EQ(px(a, x, y), px(b, x, y)) << what << " at " << x << "," << y;
}

// The one-pass fill and blend must leave exactly what a fill of the rectangle followed by the
// blend leaves, whatever the fill's alpha, the opacity, or where the rectangles stick out.
TEST_F(compose, a_fill_and_blend_in_one_pass_equals_the_fill_then_the_blend) {
    vector_blend_restorer restore;
    random_pixels rnd;
    const rect targets[] = {{0, 0, 37, 9}, {3, 2, 30, 5}, {-4, -3, 50, 20}, {20, 4, 40, 40}};
    const rect sources[] = {{0, 0, 37, 9}, {5, 1, 30, 8}, {0, 0, 100, 100}};
    for (int road : blend_roads)
        for (colour under : {colour{60, 60, 60, 255}, colour{0, 0, 0, 0}, colour{255, 0, 0, 250}, colour{9, 8, 7, 0}})
            for (float opacity : {100.0f, 60.0f})
                for (const rect& t : targets)
                    for (const rect& u : sources) {
                        layer s, fused, reference;
                        make(s, 37, 9);
                        rnd.paint(s);
                        s.opacity.set(opacity);
                        make(fused, 41, 11);
                        rnd.paint(fused);
                        make(reference, 41, 11);
                        std::memcpy(reference.pixels, fused.pixels, std::size_t(41) * 11 * 4);
                        reference.background_color = under;
                        kiv::allow_vector_blend(false);
                        layer::fill_rect(t, &reference);
                        kiv::blend_layer_into(t, &s, u, &reference);
                        take_road(road);
                        kiv::blend_layer_over_colour(t, &s, u, under, &fused);
                        expect_same_pixels(fused, reference,
                                           road_name(road) + " under alpha " +
                                               std::to_string(under.a) + " opacity " +
                                               std::to_string(int(opacity)) + " target " + std::to_string(t.x) + "," +
                                               std::to_string(t.y) + " source " + std::to_string(u.x));
                    }
}

// A picture on a veil blended straight into the window must leave what a band filled with the
// veil, the picture blended into it and the band blended into the window leave; where either
// blend is not at full opacity it draws nothing and says so.
TEST_F(compose, a_picture_on_a_fill_blended_through_in_one_pass_equals_the_band_steps) {
    vector_blend_restorer restore;
    random_pixels rnd;
    // Targets sticking out of the 45 x 13 window on every side; sources inside the 37 x 9 picture.
    const rect targets[] = {{0, 0, 37, 9}, {3, 2, 30, 5}, {-4, -3, 37, 9}, {20, 6, 37, 9}};
    const rect sources[] = {{0, 0, 37, 9}, {5, 1, 30, 8}, {0, 3, 17, 6}};
    for (int road : blend_roads)
        for (colour under : {colour{0, 0, 0, 190}, colour{60, 70, 80, 255}, colour{0, 0, 0, 0}, colour{9, 8, 7, 1}})
            for (float picture_opacity : {100.0f, 60.0f})
                for (float carrier_opacity : {100.0f, 99.0f})
                    for (const rect& t : targets)
                        for (const rect& u : sources) {
                            layer picture, carrier, band, fused, reference;
                            make(picture, 37, 9);
                            rnd.paint(picture);
                            // Whole groups of opaque and of transparent pixels, as photos and icons have.
                            for (int x = 0; x < 37; ++x) picture.pixel(x, 2)[3] = 255, picture.pixel(x, 4)[3] = 0;
                            picture.opacity.set(picture_opacity);
                            carrier.opacity.set(carrier_opacity);
                            make(fused, 45, 13);
                            rnd.paint(fused);
                            make(reference, 45, 13);
                            std::memcpy(reference.pixels, fused.pixels, std::size_t(45) * 13 * 4);
                            const std::string what = road_name(road) + " under " +
                                                     std::to_string(under.a) + " opacities " +
                                                     std::to_string(int(picture_opacity)) + "/" +
                                                     std::to_string(int(carrier_opacity)) + " target " +
                                                     std::to_string(t.x) + "," + std::to_string(t.y) + " source " +
                                                     std::to_string(u.x) + "," + std::to_string(u.y);
                            take_road(road);
                            const bool drawn =
                                kiv::blend_layer_over_colour_into(t, &picture, u, under, &carrier, &fused);
                            kiv::allow_vector_blend(false);
                            const bool full = picture_opacity >= 100.0f && carrier_opacity >= 100.0f;
                            ASSERT_EQ(drawn, full) << what;
                            if (full) {
                                make(band, u.width, u.height, under);
                                band.opacity.set(carrier_opacity);
                                const rect whole{0, 0, u.width, u.height};
                                kiv::blend_layer_into(whole, &picture, u, &band);
                                kiv::blend_layer_into(t, &band, whole, &reference);
                            }
                            expect_same_pixels(fused, reference, what);
                            // Over a target known to hold one colour there, without reading it.
                            for (colour below :
                                 {colour{10, 20, 30, 255}, colour{0, 0, 0, 0}, colour{200, 100, 50, 77}}) {
                                layer onto, filled;
                                make(onto, 45, 13);
                                rnd.paint(onto);
                                make(filled, 45, 13);
                                std::memcpy(filled.pixels, onto.pixels, std::size_t(45) * 13 * 4);
                                take_road(road);
                                const bool onto_drawn = kiv::blend_layer_over_colour_onto(t, &picture, u, under,
                                                                                          &carrier, below, &onto);
                                kiv::allow_vector_blend(false);
                                ASSERT_EQ(onto_drawn, full) << what;
                                if (full) {
                                    kiv::blend_layer_over_colour(t, nullptr, rect{}, below, &filled);
                                    kiv::blend_layer_over_colour_into(t, &picture, u, under, &carrier, &filled);
                                }
                                expect_same_pixels(onto, filled, what + " below alpha " + std::to_string(below.a));
                            }
                        }
}

// A child covering most of an opaque parent is drawn with the parent's fill in one pass; the
// picture must stay that of a fill followed by every child in order, with children before and
// after it, one overlapping it, and with the parent composed only in part.
TEST_F(compose, a_covering_child_composes_like_the_fill_then_each_child_in_order) {
    random_pixels rnd;
    for (bool first_overlaps : {false, true})
        for (rect area : {rect{0, 0, 40, 30}, rect{5, 3, 20, 11}}) {
            layer p, before, cover, after;
            p.create_simple(nullptr, 0, 0, 40, 30, "", false);
            p.background_color = colour{60, 61, 62, 255};
            before.create_simple(&p, first_overlaps ? 30 : 33, 0, 7, 30, "", false);
            cover.create_simple(&p, 0, 0, 33, 30, "", false);
            after.create_simple(&p, 25, 10, 10, 10, "", false);
            for (layer* k : {&before, &cover, &after}) rnd.paint(*k);
            rnd.paint(p);
            layer expected;
            make(expected, 40, 30);
            std::memcpy(expected.pixels, p.pixels, std::size_t(40) * 30 * 4);
            p.compose_rect(area);

            expected.background_color = p.background_color;
            layer::fill_rect(area, &expected);
            for (layer* k : {&before, &cover, &after}) {
                rect q;
                if (kiv::clip_rect(area, k->frame, q))
                    kiv::blend_layer_into(q, k, rect{q.x - k->frame.x, q.y - k->frame.y, q.width, q.height}, &expected);
            }
            expect_same_pixels(p, expected, "overlap " + std::to_string(first_overlaps) + " area " +
                                                std::to_string(area.x));
        }
}

// A child drawn straight into its parent whose picture is opaque everywhere, so that it may claim
// its whole frame; it counts its draws over a colour, which its parent asks for only where it
// leaves out what lies under the claim.
struct opaque_photo : layer {
    layer picture;
    int drawn_over_colour = 0;
    void draw_content(const rect& source, layer* target, const rect& target_rect) override {
        kiv::blend_layer_into(target_rect, &picture, source, target);
    }
    void draw_content_over_colour(const rect& source, layer* target, const rect& target_rect, colour under) override {
        ++drawn_over_colour;
        layer::draw_content_over_colour(source, target, target_rect, under);
    }
    bool opaque_part(rect& area) override {
        area = frame;
        return true;
    }
};

// A child that draws itself by clearing the alpha of every other pixel it covers, as a mask
// does, once `punching` is set; a plain blend of its pixels before that.
struct hole_punch : layer {
    bool punching = false;
    void punch() {
        punching = true;
        blend_buffer.value = false;
    }
    void draw_content(const rect&, layer* target, const rect& target_rect) override {
        if (!punching) return;
        for (int y = target_rect.y; y < target_rect.y + target_rect.height; ++y)
            for (int x = target_rect.x + (y & 1); x < target_rect.x + target_rect.width; x += 2)
                target->pixel(x, y)[3] = 0;
    }
};

// Where a child's opaque part covers an opaque parent, what lies under it is left out; the
// parent's pixels must be those of the whole compose, and the part may be left out only where
// what was drawn before it keeps every pixel of nonzero alpha: not over a fill of alpha 0 or
// none, nor over a child that may clear alpha or must be composed first, nor when a drawing on
// the way turns one into such a child.
TEST_F(compose, leaving_out_what_an_opaque_part_covers_gives_the_bytes_of_the_whole_compose) {
    enum setup {
        blends,
        covering_child,
        punch_under,
        punch_beside,
        clear_fill,
        no_fill,
        tinted_under,
        turned_on_the_way
    };
    const struct {
        setup what;
        const char* name;
        bool left_out;
    } cases[] = {
        {blends, "blended children under and over it", true},
        {covering_child, "a child covering the parent under it", true},
        {punch_under, "a mask under it", false},
        {punch_beside, "a mask beside it", true},
        {clear_fill, "a fill of alpha 0", false},
        {no_fill, "no fill", false},
        {tinted_under, "a tinted child under it", false},
        {turned_on_the_way, "a child turned into a mask on the way", false},
    };
    struct scene {
        layer p, under, cover, lazy, after;
        opaque_photo photo;
        hole_punch mask;
        void turn() { mask.punch(); }
    };
    for (const auto& c : cases)
        for (rect area : {rect{0, 0, 40, 30}, rect{5, 3, 20, 11}}) {
            SCOPED_TRACE(std::string(c.name) + ", area at " + std::to_string(area.x));
            std::vector<std::uint8_t> shown[2];
            for (bool leave_out : {true, false}) {
                random_pixels rnd;
                auto sc = std::make_unique<scene>();
                scene& s = *sc;
                s.p.create_simple(nullptr, 0, 0, 40, 30, "", false);
                s.p.background_color = colour{60, 61, 62, c.what == clear_fill ? std::uint8_t(0) : std::uint8_t(255)};
                s.p.opaque.value = c.what != no_fill;
                if (c.what == covering_child) s.cover.create_simple(&s.p, 0, 0, 40, 30, "", false);
                s.under.create_simple(&s.p, 2, 4, 20, 20, "", false);
                if (c.what == tinted_under) {
                    s.under.selectable.value = s.under.selection_tint.value = s.under.selected.value = true;
                    s.under.selection_color = colour{0, 0, 255, 90};
                }
                if (c.what == turned_on_the_way) {
                    // Its buffer comes from the pool at the compose, and with it the turn.
                    s.lazy.lazy_buffer.value = true;
                    s.lazy.create_simple(&s.p, 34, 0, 6, 6, "", false);
                    s.lazy.buffer_acquired.add(kiv::funct<scene>(&s, &scene::turn));
                }
                const bool punch_meets = c.what != punch_beside;
                if (c.what == punch_under || c.what == punch_beside || c.what == turned_on_the_way)
                    s.mask.create_simple(&s.p, punch_meets ? 6 : 33, punch_meets ? 5 : 22, 7, 8, "", false);
                if (c.what == punch_under || c.what == punch_beside) s.mask.punch();
                s.photo.own_buffer.value = false;
                s.photo.create_simple(&s.p, 8, 6, 24, 16, "", false);
                make(s.photo.picture, 24, 16);
                s.after.create_simple(&s.p, 28, 18, 10, 10, "", false);
                for (layer* k : std::initializer_list<layer*>{&s.p, &s.cover, &s.under, &s.mask, &s.after,
                                                              &s.photo.picture})
                    if (k->pixels) rnd.paint(*k);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 24; ++x) s.photo.picture.pixel(x, y)[3] = 255;
                std::vector<std::uint8_t> before(s.p.pixels, s.p.pixels + std::size_t(40) * 30 * 4);

                kiv::allow_leaving_out_covered(leave_out);
                s.p.compose_rect(area);
                kiv::allow_leaving_out_covered(true);
                EXPECT_EQ(s.photo.drawn_over_colour > 0, leave_out && c.left_out);
                shown[leave_out].assign(s.p.pixels, s.p.pixels + std::size_t(40) * 30 * 4);
                EXPECT_FALSE(shown[leave_out] == before);
                if (c.what == turned_on_the_way) s.lazy.buffer_acquired.remove(kiv::funct<scene>(&s, &scene::turn));
            }
            EXPECT_TRUE(shown[0] == shown[1]) << "the pixels differ from those of the whole compose";
        }
}

// A selected child whose tint is not drawn yet is composed again only when its parent composes an
// area where it shows; a lazy child in sight still takes its buffer whatever the area.
TEST_F(compose, a_child_with_its_pixels_is_composed_again_only_where_its_parent_shows_it) {
    struct counter {
        int n = 0;
        void hit() { ++n; }
    } drawn;
    struct twin {
        layer p, selected, other, late;
        twin() {
            p.create_simple(nullptr, 0, 0, 40, 30, "", false);
            p.background_color = colour{60, 61, 62, 255};
            selected.create_simple(&p, 2, 2, 12, 12, "", false);
            selected.background_color = colour{200, 10, 10, 255};
            selected.selectable.value = selected.selection_tint.value = selected.selected.value = true;
            selected.selection_color = colour{0, 0, 255, 128};
            other.create_simple(&p, 20, 2, 12, 12, "", false);
            other.background_color = colour{10, 200, 10, 255};
            p.refresh();
            late.lazy_buffer.value = true;
            late.create_simple(&p, 20, 16, 12, 12, "", false);
            late.background_color = colour{10, 10, 200, 255};
        }
    } a, b;
    a.selected.drawn.add(kiv::funct<counter>(&drawn, &counter::hit));
    ASSERT_EQ(a.late.pixels, nullptr);
    a.p.compose_rect(a.other.window_rect());
    EXPECT_EQ(drawn.n, 0) << "composed again for another child's rectangle";
    EXPECT_NE(a.late.pixels, nullptr) << "the lazy child in sight takes its buffer";
    a.p.compose_rect(a.late.window_rect());
    EXPECT_EQ(drawn.n, 0);
    // Its tint colour changed: its buffer no longer shows what it must.
    a.selected.selection_color = b.selected.selection_color = colour{0, 0, 255, 100};
    a.p.compose_rect(a.other.window_rect());
    EXPECT_EQ(drawn.n, 0) << "composed again for another child's rectangle";
    a.p.compose_rect(rect{10, 10, 8, 8});
    EXPECT_EQ(drawn.n, 1) << "an area where it shows composes it";
    // Up to date now: the whole parent blends it as it is.
    a.p.refresh();
    EXPECT_EQ(drawn.n, 1);
    // The same pixels as a twin composed whole, where every child is drawn.
    b.p.refresh();
    expect_same_pixels(a.p, b.p, "parent");
    expect_same_pixels(a.selected, b.selected, "selected child");
    a.selected.drawn.remove(kiv::funct<counter>(&drawn, &counter::hit));
}

// A grid's selected items keep their tint in their buffers: a compose of the grid blends them as
// they are, and composes one again only once its selection or tint colour changed, however that
// was written. A compose of a part of an item (a control of it redrawn) tints that part alone,
// so no pixel is tinted twice. The pixels stay those of items composed whole every time.
TEST_F(compose, a_selected_item_keeps_its_tint_until_its_selection_changes) {
    struct counter {
        int n = 0;
        void hit() { ++n; }
    };
    struct grid {
        layer p;
        layer items[6];
        counter drawn[6];
        grid() {
            p.create_simple(nullptr, 0, 0, 60, 40, "", false);
            p.background_color = colour{60, 61, 62, 255};
            for (int i = 0; i < 6; ++i) {
                layer& k = items[i];
                k.create_simple(&p, 2 + (i % 3) * 19, 2 + (i / 3) * 19, 17, 17, "", false);
                k.background_color = colour{std::uint8_t(40 * i), 120, 200, 255};
                k.selectable.value = k.selection_tint.value = true;
                k.selected.value = i % 2 == 0;
                k.selection_color = colour{0, 0, 255, 110};
                k.drawn.add(kiv::funct<counter>(&drawn[i], &counter::hit));
            }
            compose_all();
        }
        ~grid() {
            for (int i = 0; i < 6; ++i) items[i].drawn.remove(kiv::funct<counter>(&drawn[i], &counter::hit));
        }
        int composed() {
            int n = 0;
            for (counter& c : drawn) n += std::exchange(c.n, 0);
            return n;
        }
        // Every item composed whole, then the grid: what the grid must show.
        void compose_all() {
            for (layer& k : items) k.refresh();
            p.refresh();
        }
    };
    auto a = std::make_unique<grid>(), b = std::make_unique<grid>();
    a->composed();
    for (int round = 0; round < 3; ++round) a->p.refresh();
    EXPECT_EQ(a->composed(), 0) << "the grid composed its selected items again";
    b->compose_all();
    expect_same_pixels(a->p, b->p, "grid");

    // A part of a selected item composed alone, as when a control of it is redrawn.
    a->items[0].compose_rect(rect{4, 4, 5, 5});
    b->compose_all();
    expect_same_pixels(a->items[0], b->items[0], "item composed in part");

    // The selection and the tint colour written without a redraw of the item.
    for (grid* g : {a.get(), b.get()}) {
        g->items[0].selected.value = false;
        g->items[1].selected.value = true;
        g->items[2].selection_color = colour{255, 0, 0, 90};
    }
    a->composed();
    a->p.refresh();
    EXPECT_EQ(a->composed(), 3) << "only the three items whose tint changed are composed again";
    b->compose_all();
    for (int i = 0; i < 6; ++i) expect_same_pixels(a->items[i], b->items[i], "item " + std::to_string(i));
    expect_same_pixels(a->p, b->p, "grid after the changes");
}

// A held layer is not composed, and a redraw from inside it stops there: neither it nor the
// layers above it are composed until it is released and refreshed; then it shows what a layer
// composed after every change shows.
TEST_F(compose, a_held_layer_waits_for_its_refresh_and_then_shows_every_change) {
    struct counter {
        int n = 0;
        void hit() { ++n; }
    } panel_drawn, window_drawn;
    struct tree {
        layer window, panel, piece;
        tree() {
            window.create_simple(nullptr, 0, 0, 50, 40, "", false);
            window.background_color = colour{20, 30, 40, 255};
            panel.create_simple(&window, 5, 5, 30, 20, "", false);
            panel.background_color = colour{90, 91, 92, 255};
            piece.create_simple(&panel, 3, 3, 10, 10, "", false);
            piece.background_color = colour{200, 10, 10, 255};
        }
    } held, plain;
    held.panel.drawn.add(kiv::funct<counter>(&panel_drawn, &counter::hit));
    held.window.drawn.add(kiv::funct<counter>(&window_drawn, &counter::hit));
    kiv::hold_composition({&held.panel, &held.window});
    for (tree* t : {&held, &plain}) {
        t->piece.redraw();
        t->piece.background_color = colour{10, 200, 10, 128};
        t->piece.frame.x = 12;
        t->panel.redraw();
        t->piece.redraw();
        t->window.refresh();
    }
    EXPECT_EQ(panel_drawn.n, 0);
    EXPECT_EQ(window_drawn.n, 0);
    EXPECT_TRUE(kiv::composition_held(&held.window));
    EXPECT_FALSE(kiv::composition_held(&held.piece));
    expect_same_pixels(held.piece, plain.piece, "the piece inside is composed as ever");
    kiv::release_composition();
    EXPECT_FALSE(kiv::composition_held(&held.window));
    EXPECT_EQ(panel_drawn.n, 0) << "releasing composes nothing";
    held.panel.refresh();
    held.window.refresh();
    EXPECT_EQ(panel_drawn.n, 1);
    EXPECT_EQ(window_drawn.n, 1);
    expect_same_pixels(held.panel, plain.panel, "panel");
    expect_same_pixels(held.window, plain.window, "window");
    held.panel.drawn.remove(kiv::funct<counter>(&panel_drawn, &counter::hit));
    held.window.drawn.remove(kiv::funct<counter>(&window_drawn, &counter::hit));
}

TEST_F(compose, blend_clips_on_all_four_sides) {
    layer s, d;
    make(s, 4, 4, colour{9, 9, 9, 255});
    make(d, 4, 4, colour{0, 0, 0, 0});
    for (rect t : {rect{-2, -2, 4, 4}, rect{3, 3, 4, 4}, rect{-100, 2, 200, 1}, rect{2, -100, 1, 200}})
        kiv::blend_layer_into(t, &s, rect{0, 0, 4, 4}, &d);
    EXPECT_EQ(px(d, 0, 0).a, 255);
    EXPECT_EQ(px(d, 3, 3).a, 255);
    EXPECT_EQ(px(d, 1, 3).a, 0);
    // A source rectangle beyond the source's buffer reads nothing outside it.
    kiv::blend_layer_into(rect{0, 0, 4, 4}, &s, rect{2, 2, 100, 100}, &d);
}

// Rectangles with negative or zero sizes (found by the composition fuzz target) draw nothing.
TEST_F(compose, empty_and_negative_rectangles_draw_nothing) {
    layer p, c;
    p.create_simple(nullptr, 0, 0, 8, 8, "", false);
    p.background_color = colour{7, 7, 7, 255};
    c.create_simple(&p, 2, 2, 4, 4, "", false);
    for (rect r : {rect{3, 3, -12, 5}, rect{3, 3, 5, -12}, rect{0, 0, 0, 0}, rect{-20, -20, 5, 5}}) {
        layer::fill_rect(r, &p);
        p.redraw_rect_deep(r);
        layer::blit_scaled(&c, rect{0, 0, 4, 4}, &p, r, false, false);
        kiv::tint_with(colour{1, 1, 1, 255}, &p, r);
        kiv::stretch_copy(&p, &c, r);
        kiv::tile_into(r, &c, &p);
    }
    for (int i = 0; i < 8 * 8 * 4; ++i) ASSERT_EQ(p.pixels[i], 0) << i;
}

TEST_F(compose, selection_tint_and_colour_tint) {
    layer l;
    make(l, 3, 1, colour{100, 100, 100, 255});
    l.pixel(2, 0)[3] = 0;
    kiv::tint_with(colour{0, 0, 255, 128}, &l, rect{0, 0, 3, 1});
    EXPECT_EQ(px(l, 0, 0), (colour{(100 * 127) >> 8, (100 * 127) >> 8, (100 * 127 + 255 * 128) >> 8, 255}));
    EXPECT_EQ(px(l, 2, 0), (colour{0, 0, 255, 128}));  // transparent at full opacity: becomes the colour

    // Tinting by red: white and black stay, greys take the hue and keep their lightness.
    layer g;
    make(g, 4, 1);
    const std::uint8_t greys[4] = {255, 0, 60, 200};
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* p = g.pixel(i, 0);
        p[0] = p[1] = p[2] = greys[i];
        p[3] = 255;
    }
    kiv::tint_pixels(colour{255, 0, 0, 255}, &g);
    EXPECT_EQ(px(g, 0, 0), (colour{255, 255, 255, 255}));
    EXPECT_EQ(px(g, 1, 0), (colour{0, 0, 0, 255}));
    EXPECT_GT(px(g, 2, 0).r, 0);
    EXPECT_EQ(px(g, 2, 0).g, 0);
    EXPECT_EQ(px(g, 2, 0).b, 0);
    EXPECT_EQ(px(g, 3, 0).r, 255);
    EXPECT_EQ(px(g, 3, 0).g, px(g, 3, 0).b);
    EXPECT_GT(px(g, 3, 0).g, 0);
}

TEST_F(compose, children_are_clipped_to_the_parent_and_follow_scroll_offsets) {
    layer p, c;
    p.create_simple(nullptr, 0, 0, 10, 10, "", false);
    p.background_color = colour{0, 0, 0, 255};
    c.create_simple(&p, 6, 6, 8, 8, "", false);
    c.background_color = colour{255, 0, 0, 255};
    c.refresh();
    p.refresh();
    EXPECT_EQ(px(p, 5, 5), (colour{0, 0, 0, 255}));
    EXPECT_EQ(px(p, 9, 9).r, 254);  // (255 * 255) >> 8 over an opaque target
    p.offset_children(point{-4, -4});
    EXPECT_EQ(c.frame.x, 2);
    EXPECT_EQ(px(p, 2, 2).r, 254);
    EXPECT_EQ(px(p, 1, 1).r, 0);
    // Hidden or fully transparent children contribute nothing but keep their buffers.
    c.opacity.set(0);
    p.refresh();
    EXPECT_EQ(px(p, 2, 2).r, 0);
    EXPECT_NE(c.pixels, nullptr);
}

TEST_F(compose, a_redraw_stops_at_an_ancestor_that_does_not_redraw) {
    layer top, mid, leaf;
    top.create_simple(nullptr, 0, 0, 10, 10, "", false);
    top.background_color = colour{0, 0, 0, 255};
    top.refresh();
    mid.create_simple(&top, 0, 0, 10, 10, "", false);
    leaf.create_simple(&mid, 0, 0, 10, 10, "", false);
    leaf.background_color = colour{0, 255, 0, 255};
    mid.auto_redraw.value = false;
    leaf.redraw();
    EXPECT_EQ(px(leaf, 0, 0).g, 255);
    EXPECT_EQ(px(top, 0, 0).g, 0);
}

TEST_F(compose, lazy_children_borrow_pool_buffers_only_while_visible) {
    layer p, c;
    p.create_simple(nullptr, 0, 0, 20, 20, "", false);
    c.lazy_buffer.value = true;
    c.create_simple(&p, 0, 0, 5, 4, "", false);
    struct log {
        int acquired = 0, released = 0;
        void a() { ++acquired; }
        void r() { ++released; }
    } events;
    c.buffer_acquired.add(kiv::funct<log>(&events, &log::a));
    c.buffer_released.add(kiv::funct<log>(&events, &log::r));
    EXPECT_EQ(c.pixels, nullptr);
    p.refresh();
    EXPECT_NE(c.pixels, nullptr);
    EXPECT_EQ(events.acquired, 1);
    c.frame.x = 100;  // scrolled out
    p.refresh();
    EXPECT_EQ(c.pixels, nullptr);
    EXPECT_EQ(events.released, 1);
    EXPECT_EQ(kiv::buffer_pool::held_count(), 1u);
    c.frame.x = 0;
    p.refresh();
    EXPECT_EQ(events.acquired, 2);
    EXPECT_EQ(kiv::buffer_pool::held_count(), 0u);  // the same-size buffer came back
}

// A subclass reacts to its own buffer and selection events through the layer's hooks: first,
// before every handler, and not at all while the event is blocked.
TEST_F(compose, own_reactions_run_before_the_handlers_and_not_while_blocked) {
    struct reacting : layer {
        std::vector<std::string>* log = nullptr;
        void buffer_lent() override { log->push_back("lent"); }
        void buffer_taken_back() override { log->push_back("taken back"); }
        void selection_flipped() override { log->push_back(selected.value ? "selected" : "deselected"); }
    };
    struct handler {
        std::vector<std::string>* log;
        void on() { log->push_back("handler"); }
    };
    std::vector<std::string> log;
    handler h{&log};
    layer p;
    p.create_simple(nullptr, 0, 0, 20, 20, "", false);
    reacting c;
    c.log = &log;
    c.lazy_buffer.value = true;
    c.create_simple(&p, 0, 0, 5, 4, "", false);
    for (kiv::event* e : {&c.buffer_acquired, &c.buffer_released, &c.became_selected, &c.became_deselected})
        e->add(kiv::funct<handler>(&h, &handler::on));

    p.refresh();
    c.frame.x = 100;  // scrolled out
    p.refresh();
    layer::set_selected(&c, true);
    layer::set_selected(&c, false);
    EXPECT_EQ(log, (std::vector<std::string>{"lent", "handler", "taken back", "handler", "selected", "handler",
                                             "deselected", "handler"}));

    log.clear();
    for (kiv::event* e : {&c.buffer_acquired, &c.buffer_released, &c.became_selected, &c.became_deselected})
        e->blocked = true;
    c.frame.x = 0;
    p.refresh();
    EXPECT_NE(c.pixels, nullptr);
    c.frame.x = 100;
    p.refresh();
    EXPECT_EQ(c.pixels, nullptr);
    layer::set_selected(&c, true);
    layer::set_selected(&c, false);
    EXPECT_TRUE(log.empty());
}

TEST_F(compose, a_child_whose_drawing_deletes_a_later_sibling_leaves_the_rest_drawn) {
    // A lazy child's first buffer loads its picture, and the handlers on the way may take other
    // children out; the compose must then neither reach the one deleted nor skip those after it.
    layer p, a, c;
    p.create_simple(nullptr, 0, 0, 30, 10, "", false);
    p.background_color = colour{0, 0, 0, 255};
    a.lazy_buffer.value = true;
    a.create_simple(&p, 0, 0, 10, 10, "", false);
    auto* b = new layer;
    b->create_simple(&p, 10, 0, 10, 10, "", false);
    c.create_simple(&p, 20, 0, 10, 10, "", false);
    c.background_color = colour{255, 0, 0, 255};
    c.refresh();
    struct remover {
        layer* parent;
        layer* gone;
        void run() {
            if (!gone) return;
            parent->remove_child(gone);
            gone->teardown();
            delete gone;
            gone = nullptr;
        }
    } r{&p, b};
    a.buffer_acquired.add(kiv::funct<remover>(&r, &remover::run));
    p.refresh();
    EXPECT_EQ(r.gone, nullptr);
    EXPECT_EQ(p.child_count(), 2);
    EXPECT_EQ(px(p, 25, 5).r, 254) << "the child after the deleted one is drawn";
    a.buffer_acquired.remove(kiv::funct<remover>(&r, &remover::run));
}

// A child that counts how often it is asked whether it lies inside its parent: the question every
// child of a full walk is asked.
struct counted_child : layer {
    int* asked = nullptr;
    bool is_within_parent() override {
        ++*asked;
        return layer::is_within_parent();
    }
};

// A container of lazy 10 x 10 children laid out by the flow, two to a row, each in a colour
// of its own; with `in_flow` the container declares that its children stay in the flow.
struct flow_grid {
    flow_grid(bool in_flow, int count) {
        content.create_simple(nullptr, 0, 0, 34, 24, "", false);
        content.background_color = colour{0, 0, 0, 255};
        content.children_stay_in_flow = in_flow;
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<counted_child>());
            counted_child& c = *items.back();
            c.asked = &asked;
            c.lazy_buffer.value = true;
            c.create_simple(&content, 0, 0, 10, 10, "", false);
            c.background_color = colour{std::uint8_t(i * 37), std::uint8_t(255 - i), std::uint8_t(i * 11), 255};
        }
        content.flow_layout.value = true;
        content.flow_children(false, false);
    }
    int holding() const {
        int n = 0;
        for (const auto& c : items) n += c->pixels ? 1 : 0;
        return n;
    }
    std::vector<std::unique_ptr<counted_child>> items;  // destroyed after the content: the container goes first
    layer content;
    int asked = 0;
};

::testing::AssertionResult same_picture(flow_grid& a, flow_grid& b) {
    const std::size_t bytes = std::size_t(a.content.buffer_width) * a.content.buffer_height * 4;
    if (std::memcmp(a.content.pixels, b.content.pixels, bytes) != 0)
        return ::testing::AssertionFailure() << "the composed pixels differ";
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        layer& c = *a.items[i];
        if ((c.pixels != nullptr) != (b.items[i]->pixels != nullptr))
            return ::testing::AssertionFailure() << "child " << i << " holds a buffer in one only";
        if (c.pixels && !c.is_within_parent()) return ::testing::AssertionFailure() << "child " << i << " kept its buffer";
    }
    return ::testing::AssertionSuccess();
}

// A container whose children stay in the flow composes the same pixels as a full walk of its
// children and gives back the buffers of those that scrolled out, while asking only about the
// children near its bounds.
TEST_F(compose, a_container_in_flow_draws_as_a_full_walk_asking_only_about_children_in_sight) {
    constexpr int count = 200;  // 100 rows of two
    flow_grid run(true, count), walk(false, count);
    run.content.refresh();
    walk.content.refresh();
    ASSERT_TRUE(same_picture(run, walk));
    ASSERT_GT(run.holding(), 0);
    // Scroll steps: part of a row, whole rows, beyond every child, back and out the other side.
    for (const int dy : {-5, -7, -12, -30, 17, -600, 600, -1190, -3000, 2900}) {
        run.asked = walk.asked = 0;
        run.content.scroll_by(point{0, dy});
        walk.content.scroll_by(point{0, dy});
        EXPECT_TRUE(same_picture(run, walk)) << "after a step of " << dy;
        EXPECT_LE(run.holding(), 9) << "after a step of " << dy;
        EXPECT_GE(walk.asked, count) << "the full walk asks every child";
        EXPECT_LT(run.asked, 40) << "after a step of " << dy;
    }
}

// A child moved other than by the flow, or added after it, may break the order the run relies on:
// the container then reads every child again until its next flow.
TEST_F(compose, a_child_placed_outside_the_flow_is_drawn_and_the_next_flow_restores_the_run) {
    flow_grid run(true, 40), walk(false, 40);
    for (flow_grid* g : {&run, &walk}) {
        g->content.scroll_by(point{0, -120});
        // The first child, far above the bounds, moves into them; the last one leaves them.
        g->items.front()->set_frame(rect{20, 4, 10, 10}, false, false);
        g->items.back()->move_to(point{2, -400}, false, false);
        g->content.refresh();
    }
    EXPECT_TRUE(same_picture(run, walk));
    EXPECT_NE(run.items.front()->pixels, nullptr);

    for (flow_grid* g : {&run, &walk}) {
        g->items.push_back(std::make_unique<counted_child>());
        g->items.back()->asked = &g->asked;
        g->items.back()->lazy_buffer.value = true;
        g->items.back()->create_simple(&g->content, 5, 5, 10, 10, "", false);
        g->items.back()->background_color = colour{9, 99, 199, 255};
        g->content.refresh();
    }
    EXPECT_TRUE(same_picture(run, walk));
    EXPECT_NE(run.items.back()->pixels, nullptr);

    for (flow_grid* g : {&run, &walk}) {
        g->content.flow_children(false, false);
        g->asked = 0;
        g->content.scroll_by(point{0, -36});
    }
    EXPECT_TRUE(same_picture(run, walk));
    EXPECT_LT(run.asked, 40);
}

// The list of children holding a lazy buffer never keeps a child or a parent that is gone,
// whichever goes first (the sanitizer reports any touch of freed memory).
TEST_F(compose, children_holding_lazy_buffers_and_their_container_may_go_in_any_order) {
    flow_grid g(true, 20);
    g.content.refresh();
    ASSERT_GT(g.holding(), 1);
    g.items.erase(g.items.begin());  // a holder deleted while in sight
    g.content.scroll_by(point{0, -200});
    EXPECT_EQ(g.holding(), 0);
    g.content.scroll_by(point{0, 200});
    ASSERT_GT(g.holding(), 1);
    // Taken to another container that keeps its children in the flow too, while holding a buffer.
    layer other;
    other.create_simple(nullptr, 0, 0, 34, 24, "", false);
    other.children_stay_in_flow = true;
    counted_child& moved = *g.items.front();
    g.content.remove_child(&moved);
    other.add_child(&moved);
    other.flow_children(false, false);
    other.refresh();
    g.content.refresh();
    EXPECT_NE(moved.pixels, nullptr);

    auto parent = std::make_unique<layer>();
    parent->create_simple(nullptr, 0, 0, 34, 24, "", false);
    parent->children_stay_in_flow = true;
    std::vector<std::unique_ptr<layer>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<layer>());
        children.back()->lazy_buffer.value = true;
        children.back()->create_simple(parent.get(), 0, 0, 10, 10, "", false);
    }
    parent->flow_children(false, false);
    parent->refresh();
    ASSERT_NE(children.front()->pixels, nullptr);
    parent.reset();  // the container first, its children after
    children.clear();
    other.remove_child(&moved);
}

TEST_F(compose, the_pool_clears_lent_buffers_keeps_a_byte_limit_and_refuses_huge_takes) {
    std::uint8_t* b = kiv::buffer_pool::take(16);
    ASSERT_NE(b, nullptr);
    b[5] = 77;
    kiv::buffer_pool::give_back(16, b);
    std::uint8_t* again = kiv::buffer_pool::take(16);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again[5], 0);
    kiv::buffer_pool::give_back(16, again);

    const auto limit = kiv::buffer_pool::byte_limit();
    kiv::buffer_pool::set_byte_limit(3 * 64);
    for (int i = 0; i < 5; ++i) kiv::buffer_pool::give_back(16, kiv::buffer_pool::take(16 + i));
    EXPECT_LE(kiv::buffer_pool::held_bytes(), 3 * 64);
    kiv::buffer_pool::set_byte_limit(limit);

    testing::internal::CaptureStdout();
    EXPECT_EQ(kiv::buffer_pool::take(std::int64_t(1) << 24), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error 10567: not enough memory\n");
    std::uint8_t* big = kiv::buffer_pool::take((std::int64_t(1) << 24) - 1);
    EXPECT_NE(big, nullptr);
    kiv::free_layer_buffer(big);
}

// The smooth stretch as one reads it: each pixel's two source columns, two rows and weights
// worked out on their own. The drawing keeps the columns from row to row; every pixel must stay.
void smooth_stretch_pixel_by_pixel(layer* source, layer* target, const rect& r) {
    layer::fill_rect(r, target);
    const std::int64_t n = std::min<std::int64_t>(r.width, std::int64_t{target->buffer_width} - r.x);
    const std::int64_t m = std::min<std::int64_t>(r.height, std::int64_t{target->buffer_height} - r.y);
    const double sw = source->buffer_width, sh = source->buffer_height;
    const colour bg = source->background_color;
    for (std::int64_t i = std::max<std::int64_t>(0, -std::int64_t{r.y}); i < m; ++i)
        for (std::int64_t j = std::max<std::int64_t>(0, -std::int64_t{r.x}); j < n; ++j) {
            std::uint8_t* dp = target->pixel(int(r.x + j), int(r.y + i));
            const double fx = double(j) * sw / double(n), fy = double(i) * sh / double(m);
            if (fx >= sw || fy >= sh) {
                dp[0] = bg.r, dp[1] = bg.g, dp[2] = bg.b, dp[3] = bg.a;
                continue;
            }
            const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            const int x1 = int(std::ceil(fx)), y1 = int(std::ceil(fy));
            const std::uint8_t* p00 = kiv::pixel_mirrored(x0, y0, source);
            const std::uint8_t* p10 = kiv::pixel_mirrored(x1, y0, source);
            const std::uint8_t* p01 = kiv::pixel_mirrored(x0, y1, source);
            const std::uint8_t* p11 = kiv::pixel_mirrored(x1, y1, source);
            for (int c = 0; c < 3; ++c) {
                const double top = p00[c] + (p10[c] - p00[c]) * (fx - x0);
                const double bottom = p01[c] + (p11[c] - p01[c]) * (fx - x0);
                dp[c] = std::uint8_t(top + (bottom - top) * (fy - y0));
            }
            dp[3] = p00[3];
        }
}

TEST_F(compose, the_smooth_stretch_equals_the_pixel_by_pixel_rule) {
    random_pixels rnd;
    const rect areas[] = {{0, 0, 23, 17}, {2, 3, 9, 40}, {-5, -2, 30, 12}, {4, 1, 1, 1}, {0, 0, 200, 3}};
    for (point size : {point{1, 1}, point{1, 9}, point{13, 7}, point{40, 31}})
        for (const rect& r : areas) {
            layer s, fast, reference;
            make(s, size.x, size.y);
            rnd.paint(s);
            s.background_color = colour{1, 2, 3, 4};
            make(fast, 23, 17);
            rnd.paint(fast);
            make(reference, 23, 17);
            std::memcpy(reference.pixels, fast.pixels, std::size_t(23 * 17 * 4));
            kiv::stretch_copy_smooth(&s, &fast, r);
            smooth_stretch_pixel_by_pixel(&s, &reference, r);
            expect_same_pixels(fast, reference,
                               std::to_string(size.x) + "x" + std::to_string(size.y) + " into " +
                                   std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
                                   "x" + std::to_string(r.height));
        }
}

TEST_F(compose, a_warm_pool_holds_its_count_within_the_limit_and_lends_without_a_new_allocation) {
    kiv::buffer_pool::clear();
    kiv::buffer_pool::keep_warm(16, 3);
    kiv::buffer_pool::keep_warm(16, 2);  // already warm: nothing more
    EXPECT_EQ(kiv::buffer_pool::held_count(), 3u);
    EXPECT_EQ(kiv::buffer_pool::held_bytes(), 3 * 64);
    // Lent uncleared while the allocator refuses everything: it came from the pool.
    kiv::fail_layer_allocations_above(0);
    std::uint8_t* b = kiv::buffer_pool::take(16, false);
    EXPECT_NE(b, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kiv::buffer_pool::take(17, false), nullptr) << "a miss asks the allocator";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error 10567: not enough memory\n");
    kiv::buffer_pool::keep_warm(16, 5);  // refused quietly
    kiv::fail_layer_allocations_above(-1);
    kiv::buffer_pool::give_back(16, b);

    const auto limit = kiv::buffer_pool::byte_limit();
    kiv::buffer_pool::set_byte_limit(4 * 64);
    kiv::buffer_pool::keep_warm(16, 10);
    EXPECT_EQ(kiv::buffer_pool::held_bytes(), 4 * 64);
    kiv::buffer_pool::set_byte_limit(limit);
    kiv::buffer_pool::clear();
}

// A refused allocation leaves the layer without buffer, says so, and nothing is drawn through it.
TEST_F(compose, a_failed_allocation_leaves_no_buffer_and_draws_nothing) {
    layer p, c, lazy;
    p.create_simple(nullptr, 0, 0, 20, 20, "", false);
    p.background_color = colour{3, 3, 3, 255};
    kiv::fail_layer_allocations_above(50);
    testing::internal::CaptureStdout();
    c.create_simple(&p, 0, 0, 10, 10, "", false);
    EXPECT_EQ(c.pixels, nullptr);
    lazy.lazy_buffer.value = true;
    lazy.create_simple(&p, 10, 10, 10, 10, "", false);
    p.redraw_deep();   // the lazy child's pool take fails too
    EXPECT_EQ(lazy.pixels, nullptr);
    p.set_frame(rect{0, 0, 30, 30}, true, true);
    EXPECT_EQ(p.pixels, nullptr);
    const std::string said = testing::internal::GetCapturedStdout();
    kiv::fail_layer_allocations_above(-1);
    // One line per refusal: the create, each composition that asked the pool, the resize.
    const std::string line = "error 10567: not enough memory\n";
    ASSERT_EQ(said.size() % line.size(), 0u);
    EXPECT_GE(said.size() / line.size(), 3u);
    for (std::size_t i = 0; i < said.size(); i += line.size()) EXPECT_EQ(said.substr(i, line.size()), line);
    EXPECT_TRUE(c.hit_test(point{5, 5}, true));  // no buffer: the alpha test passes, as without pixels
    p.redraw_deep();
    p.set_frame(rect{0, 0, 8, 8}, true, false);  // a later allocation works again
    EXPECT_NE(p.pixels, nullptr);
}

// A huge buffer that is granted is no shortage: nothing is said, for a new layer or a resize.
TEST_F(compose, a_granted_huge_buffer_says_nothing) {
    layer big;
    testing::internal::CaptureStdout();
    big.create_simple(nullptr, 0, 0, 4096, 4096, "", false);
    EXPECT_NE(big.pixels, nullptr);
    big.set_frame(rect{0, 0, 4097, 4096}, false, false);
    EXPECT_NE(big.pixels, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(compose, blit_scaled_marks_highlights_and_shadows) {
    layer s, d;
    make(s, 2, 1);
    s.pixel(0, 0)[0] = s.pixel(0, 0)[1] = s.pixel(0, 0)[2] = 255, s.pixel(0, 0)[3] = 255;
    std::uint8_t* q = s.pixel(1, 0);
    q[0] = 255, q[1] = 255, q[2] = 254, q[3] = 255;
    make(d, 4, 2);
    layer::blit_scaled(&s, rect{0, 0, 2, 1}, &d, rect{0, 0, 4, 2}, true, true);
    EXPECT_EQ(px(d, 0, 0), (colour{255, 0, 0, 255}));
    EXPECT_EQ(px(d, 1, 1), (colour{255, 0, 0, 255}));
    EXPECT_EQ(px(d, 2, 0), (colour{255, 255, 254, 255}));
    layer black;
    make(black, 1, 1, colour{0, 0, 0, 255});
    layer::blit_scaled(&black, rect{0, 0, 1, 1}, &d, rect{0, 0, 4, 2}, true, true);
    EXPECT_EQ(px(d, 3, 1), (colour{0, 0, 255, 255}));
    // A transparent source pixel takes the source's background colour.
    layer hole;
    make(hole, 1, 1);
    hole.background_color = colour{1, 2, 3, 4};
    layer::blit_scaled(&hole, rect{0, 0, 1, 1}, &d, rect{-10, -10, 100, 100}, false, false);
    EXPECT_EQ(px(d, 0, 0), (colour{1, 2, 3, 4}));
}

TEST_F(compose, mask_helpers) {
    layer mask, target, source;
    make(mask, 2, 1, colour{200, 0, 0, 255});
    mask.pixel(1, 0)[3] = 0;
    make(target, 2, 1, colour{5, 5, 5, 9});
    kiv::alpha_from_inverted_mask(rect{0, 0, 2, 1}, &mask, rect{0, 0, 2, 1}, &target);
    EXPECT_EQ(px(target, 0, 0).a, 55);
    EXPECT_EQ(px(target, 1, 0).a, 9);
    make(source, 2, 1, colour{40, 50, 60, 70});
    target.pixel(1, 0)[3] = 0;
    kiv::copy_rgb_where_opaque(rect{0, 0, 2, 1}, &source, rect{0, 0, 2, 1}, &target);
    EXPECT_EQ(px(target, 0, 0), (colour{40, 50, 60, 55}));
    EXPECT_EQ(px(target, 1, 0), (colour{5, 5, 5, 0}));
}

TEST_F(compose, lines_frames_and_shadows_stay_inside_the_buffer) {
    layer l;
    make(l, 8, 8);
    kiv::draw_line(&l, point{20, 3}, point{-5, 3}, colour{1, 1, 1, 255});
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(l, x, 3).a, 255);
    l.draw_frame(rect{0, 0, 8, 8}, 2, colour{9, 9, 9, 255});
    EXPECT_EQ(px(l, 1, 1).r, 9);
    EXPECT_EQ(px(l, 2, 2).r, 0);
    kiv::draw_drop_shadow(&l, rect{4, 4, 8, 8});
    l.draw_outline(rect{-3, -3, 20, 20});
}

// ---- Skins -------------------------------------------------------------------------------------

class skins : public ui_test_base {
protected:
    temp_folder dir;
};

TEST_F(skins, one_picture_skin_copied_when_the_size_matches_scaled_otherwise) {
    write_png(dir.path("p/texture.png"), 4, 4, [](int x, int y) { return colour{std::uint8_t(x * 60), std::uint8_t(y * 60), 0, 255}; });
    layer exact, larger;
    exact.create_simple(nullptr, 0, 0, 4, 4, "", false);
    exact.set_image_skin(dir.path("p"), true, false);
    EXPECT_EQ(exact.skin_kind, 1);
    EXPECT_EQ(px(exact, 3, 2), (colour{180, 120, 0, 255}));
    larger.create_simple(nullptr, 0, 0, 8, 8, "", false);
    larger.set_image_skin(dir.path("p/texture.png"), true, false);
    EXPECT_EQ(px(larger, 7, 7), (colour{180, 180, 0, 255}));  // nearest neighbour: source (3, 3)
    EXPECT_EQ(px(larger, 2, 5), (colour{60, 120, 0, 255}));
    larger.smooth_skin_scaling = true;
    larger.clear_skin();
    larger.set_image_skin(dir.path("p"), true, false);
    EXPECT_EQ(px(larger, 1, 0).r, 30);  // half way between 0 and 60
}

// A picture whose every pixel differs from its neighbours, a third of them partly transparent.
void fill_pattern(pix::bitmap& picture, int width, int height) {
    std::uint8_t* p = picture.allocate(width, pix::format_rgba8, height);
    for (int i = 0; i < width * height; ++i) {
        p[i * 4] = std::uint8_t(i * 13), p[i * 4 + 1] = std::uint8_t(i * 7 + 3), p[i * 4 + 2] = std::uint8_t(i);
        p[i * 4 + 3] = std::uint8_t(i % 3 ? 255 : 90);
    }
}

// A smoothly fitted picture is stretched straight into its layer, part by part as asked; every
// pixel must be what the whole stretch through a composite gives.
TEST_F(skins, a_smooth_picture_drawn_in_parts_equals_the_whole_stretch) {
    struct row {
        int pw, ph, w, h;
    } rows[] = {{40, 30, 17, 13}, {9, 7, 31, 23}, {20, 20, 20, 20}, {64, 16, 25, 40}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pw) + "x" + std::to_string(r.ph) + " into " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        pix::bitmap picture;
        fill_pattern(picture, r.pw, r.ph);
        const std::uint8_t* p = picture.data;
        pix::bitmap copy;
        std::uint8_t* q = copy.allocate(r.pw, pix::format_rgba8, r.ph);
        std::memcpy(q, p, std::size_t(r.pw) * r.ph * 4);
        layer direct, through, hidden;
        for (layer* l : {&direct, &through}) {
            l->create_simple(nullptr, 0, 0, r.w, r.h, "", false);
            l->smooth_skin_scaling = true;
        }
        direct.set_skin_from_bitmap(picture);
        through.set_skin_from_bitmap(copy);
        // A child, even a hidden one, keeps the composite: its changes recompose parts often.
        hidden.create_simple(&through, 0, 0, 2, 2, "", false);
        hidden.visible.value = false;
        through.refresh();
        ASSERT_NE(through.skin_composite, nullptr);
        for (const rect& part : {rect{0, 0, r.w / 2, r.h / 3}, rect{r.w / 3, r.h / 4, r.w, r.h}, rect{-5, r.h - 2, 9, 9}})
            direct.compose_rect(part);
        direct.compose_rect(rect{0, 0, r.w, r.h / 4 + 1});
        direct.compose_rect(rect{0, 0, r.w / 3, r.h});
        EXPECT_EQ(direct.skin_composite, nullptr);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) ASSERT_EQ(px(direct, x, y), px(through, x, y)) << x << "," << y;
        hidden.teardown();
    }
}

// A picture stretched without smoothing is drawn straight into the parts asked, with no
// composite of the layer's size; every pixel must be what the whole stretch gives.
TEST_F(skins, a_plain_picture_drawn_in_parts_equals_the_whole_stretch) {
    struct row {
        int pw, ph, w, h;
    } rows[] = {{32, 32, 494, 420}, {32, 64, 51, 42}, {16, 40, 102, 58}, {9, 7, 31, 23}, {40, 30, 17, 13},
                {20, 20, 20, 20},   {1, 1, 7, 5},     {5, 1, 3, 9},     {64, 16, 25, 40}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pw) + "x" + std::to_string(r.ph) + " into " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        pix::bitmap picture;
        fill_pattern(picture, r.pw, r.ph);
        const std::uint8_t* p = picture.data;
        layer source;
        source.create_simple(nullptr, 0, 0, r.pw, r.ph, "", false);
        std::memcpy(source.pixels, p, std::size_t(r.pw) * r.ph * 4);
        layer whole;
        whole.create_simple(nullptr, 0, 0, r.w, r.h, "", false);
        if (r.pw == r.w && r.ph == r.h)
            kiv::copy_pixels(rect{0, 0, r.w, r.h}, &source, rect{0, 0, r.w, r.h}, &whole);
        else
            kiv::stretch_copy(&whole, &source, rect{0, 0, r.w, r.h});

        layer direct;
        direct.create_simple(nullptr, 0, 0, r.w, r.h, "", false);
        direct.set_skin_from_bitmap(picture);
        // What a part does not cover must stay as it was.
        kiv::layer::fill_rgb(colour{1, 2, 3, 4}, &direct);
        const rect first{r.w / 3, r.h / 4, r.w / 2, r.h / 3};
        direct.compose_rect(first);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                if (x >= first.x && x < first.x + first.width && y >= first.y && y < first.y + first.height) continue;
                ASSERT_EQ(px(direct, x, y).r, 1) << x << "," << y;
            }
        for (const rect& part : {rect{-5, r.h - 2, 9, 9}, rect{0, 0, r.w, r.h / 4 + 1}, rect{0, 0, r.w / 3 + 1, r.h},
                                 rect{r.w / 3, r.h / 4, r.w, r.h}})
            direct.compose_rect(part);
        EXPECT_EQ(direct.skin_composite, nullptr);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) ASSERT_EQ(px(direct, x, y), px(whole, x, y)) << x << "," << y;
    }
}

TEST_F(skins, three_slice_tiles_the_centre_and_covers_the_overflow) {
    const colour left{255, 0, 0, 255}, centre{0, 255, 0, 255}, right{0, 0, 255, 255};
    solid_png(dir.path("s/left.png"), 10, 6, left);
    write_png(dir.path("s/center.png"), 30, 6, [](int x, int) { return colour{0, 255, std::uint8_t(x), 255}; });
    solid_png(dir.path("s/right.png"), 10, 6, right);
    layer l;
    l.create_simple(nullptr, 0, 0, 100, 6, "", false);
    l.set_three_slice_skin(dir.path("s"), true, true, true);
    EXPECT_EQ(px(l, 0, 0), left);
    EXPECT_EQ(px(l, 10, 0), (colour{0, 255, 0, 255}));  // centre copies start at 10, 40, 70
    EXPECT_EQ(px(l, 40, 0), (colour{0, 255, 0, 255}));
    EXPECT_EQ(px(l, 70, 3), (colour{0, 255, 0, 255}));
    EXPECT_EQ(px(l, 89, 0), (colour{0, 255, 19, 255}));
    EXPECT_EQ(px(l, 90, 0), right);
    (void)centre;
}

TEST_F(skins, nine_slice_stretches_and_survives_layers_smaller_than_its_corners) {
    const char* names[] = {"top_left", "top", "top_right", "left", "center", "right", "bottom_left", "bottom", "bottom_right"};
    for (int i = 0; i < 9; ++i) solid_png(dir.path(std::string("n/") + names[i] + ".png"), 8, 8, colour{std::uint8_t(i * 20), 0, 0, 255});
    layer big;
    big.create_simple(nullptr, 0, 0, 40, 30, "", false);
    big.set_nine_slice_skin(dir.path("n"), false, false, false);
    big.redraw();
    EXPECT_EQ(px(big, 0, 0).r, 0);
    EXPECT_EQ(px(big, 20, 0).r, 20);
    EXPECT_EQ(px(big, 39, 0).r, 40);
    EXPECT_EQ(px(big, 0, 15).r, 60);
    EXPECT_EQ(px(big, 20, 15).r, 80);
    EXPECT_EQ(px(big, 39, 29).r, 160);
    // Narrower and shorter than the end pieces: drawn clipped, nothing written outside.
    for (auto [w, h] : {std::pair{3, 3}, std::pair{1, 40}, std::pair{40, 1}, std::pair{15, 15}}) {
        layer tiny;
        tiny.create_simple(nullptr, 0, 0, w, h, "", false);
        tiny.set_nine_slice_skin(dir.path("n"), true, true, true);
        tiny.redraw();
        EXPECT_EQ(px(tiny, 0, 0).a, 255) << w << "x" << h;
    }
}

TEST_F(skins, a_missing_picture_leaves_that_part_empty) {
    layer l;
    l.create_simple(nullptr, 0, 0, 20, 20, "", false);
    l.set_nine_slice_skin(dir.path("nothing_here"), false, false, false);
    l.redraw();
    EXPECT_EQ(px(l, 10, 10).a, 0);
    EXPECT_EQ(l.skin_parts->center->pixels, nullptr);
}

TEST_F(skins, a_resize_rebuilds_the_composite_once_at_the_next_draw) {
    for (const char* part : {"left", "center", "right", "texture"})
        solid_png(dir.path(std::string("r/") + part + ".png"), 2, 2, colour{1, 2, 3, 255});
    layer l;
    l.create_simple(nullptr, 0, 0, 10, 10, "", false);
    l.set_three_slice_skin(dir.path("r"), true, true, true);
    layer* first = l.skin_composite;
    ASSERT_NE(first, nullptr);
    l.redraw();
    EXPECT_EQ(l.skin_composite, first);
    l.set_frame(rect{0, 0, 12, 10}, false, false);
    EXPECT_EQ(l.skin_composite, first);
    l.redraw();
    ASSERT_NE(l.skin_composite, nullptr);
    EXPECT_EQ(l.skin_composite->buffer_width, 12);

    // One picture needs no composite: the new size is stretched over at the next draw.
    layer one;
    one.create_simple(nullptr, 0, 0, 10, 10, "", false);
    one.set_image_skin(dir.path("r"), true, false);
    one.set_frame(rect{0, 0, 12, 10}, false, false);
    one.redraw();
    EXPECT_EQ(one.skin_composite, nullptr);
    EXPECT_EQ(px(one, 11, 9), (colour{1, 2, 3, 255}));
}

TEST_F(skins, tinted_layers_recolour_their_pictures_and_state_images_show_over_the_skin) {
    solid_png(dir.path("t/texture.png"), 4, 4, colour{128, 128, 128, 255});
    solid_png(dir.path("t/sel.png"), 2, 2, colour{0, 0, 255, 255});
    layer l;
    l.create_simple(nullptr, 0, 0, 4, 4, "", false);
    l.tinted.value = true;  // create clears it
    l.background_color = colour{0, 200, 0, 255};
    l.set_image_skin(dir.path("t"), true, false);
    EXPECT_LT(px(l, 3, 3).r, 3);  // the hue of green, the lightness of the grey
    EXPECT_GT(px(l, 3, 3).g, 100);
    l.load_selected_image(dir.path("t/sel.png"));
    l.selected.value = true;
    l.redraw();
    EXPECT_EQ(px(l, 0, 0).b, 254);
    EXPECT_LT(px(l, 3, 3).b, 3);
}

TEST_F(skins, keep_aspect_ignores_a_picture_that_failed_to_load) {
    layer parent, child;
    parent.create_simple(nullptr, 0, 0, 100, 100, "", false);
    parent.anchor_layout.value = true;
    child.create_simple(&parent, 0, 0, 200, 100, "", false);
    child.keep_aspect.value = true;
    child.set_image_skin(dir.path("missing"), false, false);
    parent.set_frame(rect{0, 0, 100, 100}, false, false);  // same size: no layout
    parent.set_frame(rect{0, 0, 100, 101}, false, false);
    EXPECT_EQ(child.frame.width, 100);  // aspect from the child's own frame 200 x 100
    EXPECT_EQ(child.frame.height, 50);
}

}  // namespace
