// Text boxes composed into their parent: placement, eliding, partial redraws and the size type.
#include "ui/font.h"
#include "ui/system_text.h"
#include "ui/text_box.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

class text_box_test : public ui_test_base {};

// Columns of the parent that hold any text pixel (text is drawn in a colour unlike the ground).
std::pair<int, int> inked_columns(layer& l, colour ground) {
    int first = -1, last = -1;
    for (int x = 0; x < l.buffer_width; ++x)
        for (int y = 0; y < l.buffer_height; ++y)
            if (!(px(l, x, y) == ground)) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

TEST_F(text_box_test, alignment_places_the_measured_text) {
    const colour ground{0, 0, 0, 255};
    for (int alignment : {0, 1, 2}) {
        layer parent;
        parent.background_color = ground;
        parent.create_simple(nullptr, 0, 0, 100, 20, "", false);
        kiv::textbox t;
        t.text_colour = colour{255, 255, 255, 255};
        t.create(&parent, 0, 0, 100, 20, "Wide", false, 2, alignment, 0);
        parent.refresh();
        point size;
        kiv::measure_text("Wide", size, 2);
        const auto [first, last] = inked_columns(parent, ground);
        ASSERT_GE(first, 0) << alignment;
        const int expected_x = alignment == 0 ? 1 : alignment == 2 ? (100 - size.x) / 2 : 100 - size.x - 1;
        // Ink begins at or just after the layout's origin (side bearing) and ends inside it.
        EXPECT_GE(first, expected_x) << alignment;
        EXPECT_LE(first, expected_x + 2) << alignment;
        EXPECT_LE(last, expected_x + size.x) << alignment;
    }
}

TEST_F(text_box_test, eliding_keeps_a_single_word_on_one_line) {
    layer parent;
    parent.create_simple(nullptr, 0, 0, 60, 40, "", false);
    kiv::textbox t;
    t.create(&parent, 0, 0, 60, 40, "Averyveryverylongsingleword", false, 2, 0, 2);
    rect at;
    const std::string shown = t.shown_text(at);
    EXPECT_TRUE(shown.ends_with("..."));
    point one_line;
    kiv::measure_text("Ag", one_line, 2);
    EXPECT_EQ(at.height, one_line.y);
    EXPECT_LE(at.width, 60);
    t.elide_mode.set(1);
    EXPECT_TRUE(t.shown_text(at).starts_with("..."));
}

TEST_F(text_box_test, a_partial_redraw_blends_only_its_part_in_place) {
    const colour ground{10, 20, 30, 255};
    layer full, part;
    for (layer* p : {&full, &part}) {
        p->background_color = ground;
        p->create_simple(nullptr, 0, 0, 120, 30, "", false);
    }
    kiv::textbox a, b;
    for (kiv::textbox* t : {&a, &b}) t->text_colour = colour{250, 250, 250, 255};
    a.create(&full, 10, 5, 100, 20, "Hello there", false, 4, 0, 0);
    b.create(&part, 10, 5, 100, 20, "Hello there", false, 4, 0, 0);
    full.refresh();
    b.visible.value = false;
    part.refresh();
    b.visible.value = true;
    // Only the right half of the box is recomposed in the second parent.
    const rect dirty{60, 0, 60, 30};
    part.compose_rect(dirty);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x) {
            const colour expected = x >= 60 ? px(full, x, y) : ground;
            ASSERT_EQ(px(part, x, y), expected) << x << "," << y;
        }
}

TEST_F(text_box_test, drawing_restores_the_size_type_and_lets_presses_through) {
    kiv::font& f = kiv::current_font();
    f.size_type.set(3);
    kiv::viewport v;
    open_viewport(v, 200, 100);
    layer under;
    under.interactive.value = true;
    under.background_color = colour{40, 40, 40, 255};
    under.create_simple(v.root_layer(), 0, 0, 200, 100, "under", false);
    kiv::textbox t;
    t.create(&under, 10, 10, 100, 20, "Label", true, 5, 0, 0);
    EXPECT_EQ(f.size_type.value, 3);
    t.name.set("Another label");
    EXPECT_EQ(f.size_type.value, 3);
    backend.move_to(v, 30, 15);
    EXPECT_EQ(v.layer_under_mouse(), &under);
    t.text_colour = colour{};
    kiv::textbox d;
    d.create_auto_size(&under, 0, 0, 10, 10, "", false);
    EXPECT_EQ(d.text_colour, kiv::default_text_colour());
    v.close();
}

}  // namespace
