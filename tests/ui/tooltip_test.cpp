// The viewport's tooltip: sized to its measured text, kept inside the window and clear of a text
// field being edited.
#include "ui/system_text.h"
#include "ui/font.h"
#include "ui/text_box.h"
#include "ui_fixture.h"

using namespace ui_test;
using kiv::current_font;
using kiv::textbox;

namespace {

class tooltip : public ui_test_base {
protected:
    // The base installs the headless backend first, because the viewport opened here needs one to
    // create its window in.
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 400, 300);
    }

    // Finds the layer by its name among the viewport's own layers. It gives null when there is
    // none, so the tests assert on the result before reading through it.
    layer* tip_layer() {
        for (int i = 0; i < v.layer_count(); ++i)
            if (v.layer_at(i)->name.value == "tooltips") return v.layer_at(i);
        return nullptr;
    }

    kiv::viewport v;
};

TEST_F(tooltip, takes_the_size_of_its_text_and_stays_inside_the_window) {
    const std::string text = "Rotate the selected photos to the left";
    // The width goes in as 256 and both fields are read back as the measured size. The expected
    // places are built from that, so they hold for whatever widths the font has.
    point size{256, 0};
    kiv::measure_text(text, size, current_font().size_type.value);
    ASSERT_GT(size.x, 20);
    ASSERT_GT(size.y, 5);

    struct place { int x, y, want_x, want_y; };
    // Each place starts at pointer + 20 and is pulled back only on the axis that would overflow.
    // At x = 390 the start would be 410, past the 400 wide window, so the right edge of the
    // tooltip is put on 400.
    const place cases[] = {
        {10, 10, 30, 30},                                    // pointer + (20, 20)
        {390, 10, 400 - (size.x + 10), 30},                  // right edge
        {10, 295, 30, 300 - size.y},                         // bottom edge
        {399, 299, 400 - (size.x + 10), 300 - size.y},       // bottom-right corner
    };
    for (const place& c : cases) {
        backend.move_to(v, c.x, c.y);
        v.show_tooltip(text);
        layer* t = tip_layer();
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->visible.value);
        EXPECT_EQ(t->frame.width, size.x + 10) << c.x << "," << c.y;
        EXPECT_EQ(t->frame.height, size.y);
        EXPECT_EQ(t->frame.x, c.want_x) << c.x << "," << c.y;
        EXPECT_EQ(t->frame.y, c.want_y) << c.x << "," << c.y;
        ASSERT_EQ(t->child_count(), 1);
        auto* box = dynamic_cast<textbox*>(t->child_at(0));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->name.value, text);
        EXPECT_EQ(box->frame.x, 5);
        EXPECT_EQ(box->frame.width, size.x);
        // The layer is hidden, not destroyed: t is still read on the next line.
        v.hide_tooltip();
        EXPECT_FALSE(t->visible.value);
    }
}

TEST_F(tooltip, moves_below_a_text_field_being_edited) {
    backend.move_to(v, 50, 50);
    // The field covers y 60 to 84, so the tooltip goes 4 pixels under its lower edge, to 88.
    v.tooltip_avoid_rect = rect{40, 60, 200, 24};  // the tooltip at (70, 70) would cover it
    v.show_tooltip("Caption");
    layer* t = tip_layer();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->frame.y, 60 + 24 + 4);
    // An empty rectangle keeps nothing clear, so the second call returns to 50 + 20 without a hide
    // in between.
    v.tooltip_avoid_rect = rect{};
    v.show_tooltip("Caption");
    EXPECT_EQ(t->frame.y, 70);
}

}  // namespace
