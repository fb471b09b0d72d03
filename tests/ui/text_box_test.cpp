// Text boxes composed into their parent: placement, eliding, partial redraws and the size type.
#include "ui/font.h"
#include "ui/system_text.h"
#include "ui/text_box.h"

#include <string>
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

// A text box draws what its mask layer used to give: the text measured for its place, drawn
// into a mask of the box's size, the mask given the text colour and blended into the part being
// redrawn. The reference here is made that way, from the box's own `shown_text`.
TEST_F(text_box_test, drawing_gives_the_pixels_of_the_text_drawn_through_a_mask) {
    struct row {
        const char* text;
        int width, height, size_type, alignment, elide;
    };
    const row rows[] = {
        {"Hello there", 100, 20, 2, 0, 0},
        {"Hello there", 100, 20, 4, 1, 0},
        {"Hello there", 100, 20, 5, 2, 0},
        {"IMG_20260101_120000_a_long_photo_name.JPG", 90, 16, 1, 2, 2},
        {"IMG_20260101_120000_a_long_photo_name.JPG", 90, 16, 3, 1, 1},
        {"words that wrap over several lines in a box too narrow for them", 70, 60, 2, 0, 0},
        {"words that wrap over several lines in a box too narrow for them", 70, 60, 4, 2, 0},
        {"two\nlines", 80, 40, 2, 1, 0},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d", 120, 20, 4, 0, 0},  // right to left
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d", 40, 20, 2, 2, 2},
        {"caf\xe9 cr\xe8me", 100, 20, 2, 0, 0},  // not UTF-8
        {"Averyveryverylongsingleword", 30, 14, 5, 0, 2},
        {"Tall", 60, 6, 4, 2, 0},  // taller than the box
    };
    const colour grounds[] = {{10, 20, 30, 255}, {0, 0, 0, 0}};
    const colour inks[] = {{250, 240, 230, 255}, {40, 200, 90, 128}};
    int inked = 0;
    for (const row& r : rows)
        for (int k = 0; k < 2; ++k)
            for (int offset : {0, 3}) {
                const std::string what = std::string(r.text) + " k" + std::to_string(k) + " offset " +
                                         std::to_string(offset);
                layer drawn, expected;
                for (layer* p : {&drawn, &expected}) {
                    p->background_color = grounds[k];
                    p->create_simple(nullptr, 0, 0, r.width + 12, r.height + 10, "", false);
                }
                kiv::textbox t;
                t.text_colour = inks[k];
                t.vertical_offset.value = offset;
                t.create(&drawn, 5, 4, r.width, r.height, r.text, false, r.size_type, r.alignment, r.elide);
                drawn.refresh();
                // Only a part of the box, cut across the text, redrawn again over a changed ground.
                const rect part{5 + r.width / 3, 4 + r.height / 4, r.width / 2, r.height / 2};
                fill(drawn, grounds[1 - k]);
                drawn.compose_rect(part);
                // The reference: the whole box over the ground, then the part over the other one.
                expected.refresh();
                rect at;
                int wrap = 0;
                const std::string shown = t.shown_text(at, &wrap);
                auto through_mask = [&](const rect& window_part) {
                    layer mask;
                    mask.create_simple(nullptr, 0, 0, r.width, r.height, "", false);
                    kiv::render_text(&mask, at, shown, true, r.size_type, wrap);
                    layer::fill_rgb(inks[k], &mask);
                    kiv::blend_layer_into(window_part, &mask,
                                          rect{window_part.x - 5, window_part.y - 4, window_part.width,
                                               window_part.height},
                                          &expected);
                };
                through_mask(rect{5, 4, r.width, r.height});
                fill(expected, grounds[1 - k]);
                t.visible.value = false;
                expected.compose_rect(part);
                t.visible.value = true;
                through_mask(part);
                ASSERT_FALSE(shown.empty()) << what;
                for (int y = 0; y < expected.buffer_height; ++y)
                    for (int x = 0; x < expected.buffer_width; ++x)
                        ASSERT_EQ(px(drawn, x, y), px(expected, x, y)) << what << " at " << x << "," << y;
                for (int y = part.y; y < part.y + part.height; ++y)
                    for (int x = part.x; x < part.x + part.width; ++x) inked += !(px(drawn, x, y) == grounds[k]);
                t.teardown();
            }
    EXPECT_GT(inked, 1000) << "the parts redrawn hold text";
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

// A box made as large as `measure_text` gives for its text, on one line or wrapped at a width
// (a tooltip, a check box's caption, a label beside its field), shows the text whole in every
// size type and alignment: only a text longer than its box ends with "...".
TEST_F(text_box_test, a_box_sized_by_the_measure_shows_its_text_whole) {
    const std::string texts[] = {"Previous", "Play", "Next", "Close", "Degrees:", "Seconds:", "North", "West",
                                 "-1622", "0.0", "Apply ICC Color Profile", "Animate when Scroll - Flow View",
                                 "Make a Second Copy", "Untransfered Files",
                                 "Shows the photos of the stack one after the other, full screen, with music"};
    for (const std::string& text : texts)
        for (int size_type = 1; size_type <= 5; ++size_type)
            for (int wrap : {0, 120})
                for (int alignment : {0, 1, 2}) {
                    SCOPED_TRACE(text + " size type " + std::to_string(size_type) + " wrapped at " +
                                 std::to_string(wrap) + " alignment " + std::to_string(alignment));
                    point size{wrap, 0};
                    kiv::measure_text(text, size, size_type);
                    layer parent;
                    parent.create_simple(nullptr, 0, 0, size.x + 20, size.y + 20, "", false);
                    kiv::textbox t;
                    t.create(&parent, 10, 10, size.x, size.y, text, false, size_type, alignment, 0);
                    rect at;
                    EXPECT_EQ(t.shown_text(at), text);
                    EXPECT_GE(at.x, 0);
                    EXPECT_LE(at.x + at.width, size.x + 1);
                    t.teardown();
                }
    // One pixel less and the text no longer fits: it ends with the dots.
    const point size = kiv::measure_text("Previous", 2);
    layer parent;
    parent.create_simple(nullptr, 0, 0, size.x + 20, size.y + 20, "", false);
    kiv::textbox t;
    t.create(&parent, 10, 10, size.x - 1, size.y, "Previous", false, 2, 0, 0);
    rect at;
    EXPECT_TRUE(t.shown_text(at).ends_with("...")) << t.shown_text(at);
}

// A text either fits its box or ends with "...": a one-line box cuts a long word or a long line
// with the dots, and a box as tall as its wrapped text shows it whole, an address without
// spaces broken anywhere to stay inside. Nothing is inked in the box's last column, where a text
// cut by the box's edge would leave its glyphs.
TEST_F(text_box_test, a_text_fits_its_box_or_ends_with_dots) {
    const std::string address =
        "The web map cannot be opened at https://maps.example.org/?ll=48.858400,2.294500&spn=0.05,0.05&t=k&"
        "hl=en&z=17: no application takes this address.";
    struct row {
        const char* name;
        std::string text;
        int width, height, size_type, alignment;
        bool whole;  // the box is made as tall as the text wrapped at its width
    };
    const row rows[] = {
        {"exposure", "10000/1140250s", kiv::measure_text("1/100000s", 0).x, 20, 0, 1, false},
        {"words", "Camera Model Original Name Custom Name", 70, 16, 2, 2, false},
        {"address", address, 300, 0, 4, 0, true},
    };
    const colour ground{0, 0, 0, 255};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int height = r.height;
        if (r.whole) height = kiv::textbox::wrapped_size(r.text, r.width, r.size_type).y;
        layer parent;
        parent.background_color = ground;
        parent.create_simple(nullptr, 0, 0, r.width + 40, height + 10, "", false);
        kiv::textbox t;
        t.text_colour = colour{255, 255, 255, 255};
        t.create(&parent, 10, 5, r.width, height, r.text, false, r.size_type, r.alignment, 0);
        parent.refresh();
        rect at;
        const std::string shown = t.shown_text(at);
        if (r.whole)
            EXPECT_EQ(shown, r.text) << "the whole text";
        else
            EXPECT_TRUE(shown.ends_with("...")) << shown;
        EXPECT_GE(at.x, 0) << shown;
        EXPECT_LE(at.x + at.width, r.width + 1) << shown;
        int last_column = 0;
        for (int y = 5; y < 5 + height; ++y)
            if (!(px(parent, 10 + r.width - 1, y) == ground)) ++last_column;
        EXPECT_EQ(last_column, 0) << "text cut at the box's right edge";
        t.teardown();
    }
}

}  // namespace
