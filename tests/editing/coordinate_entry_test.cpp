// Coordinate entry: the number readers, and typing into the three rows of a latitude and a
// longitude section through the headless edit control, every row and radio checked after each
// edit.
#include "editing_fixture.h"

#include "editing/coordinate_entry.h"
#include "ui/edit_box.h"

#include <climits>
#include <cmath>
#include <clocale>

using namespace editing_test;

namespace {

TEST(coordinate_numbers, leading_numbers_read_whatever_the_locale) {
    // A locale with a comma as decimal mark, where the system has one.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Where the system lacks this locale the call changes nothing and the rows are still checked
    // under the old one. The old name was copied into a string because a later setlocale call may
    // overwrite the buffer it returned.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The two readers stop at different places. In "2.5e-1x" the decimal reader takes the exponent
    // and gives 0.25, the integer reader stops at the point and gives 2. A comma counts as a
    // decimal mark, so "48,5" is 48.5 and 48. Text without a leading number gives 0, and so do
    // "nan" and "inf". Too large a number becomes HUGE_VAL for the one and is clamped to the int
    // range for the other.
    struct row {
        const char* text;
        double decimal;
        int integer;
    } rows[] = {
        {"48", 48, 48},        {" 29.6\"", 29.6, 29}, {"48,5", 48.5, 48},   {"-33.5", -33.5, -33},
        {"+7", 7, 7},          {"07", 7, 7},          {".5", 0.5, 0},       {"1e3", 1000, 1},
        {"2.5e-1x", 0.25, 2},  {"1e", 1, 1},          {"abc", 0, 0},        {"", 0, 0},
        {"nan", 0, 0},         {"inf", 0, 0},         {"-", 0, 0},          {"1e999", HUGE_VAL, 1},
        {"-1e999", -HUGE_VAL, -1}, {"1e-999", 0, 1},  {"99999999999", 99999999999.0, INT_MAX},
        {"-99999999999", -99999999999.0, INT_MIN},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(kiv::leading_decimal(r.text), r.decimal);
        EXPECT_EQ(kiv::leading_integer(r.text), r.integer);
    }
    bool overflow = false;
    EXPECT_EQ(kiv::leading_integer64("99999999999999999999", &overflow), LLONG_MAX);
    EXPECT_TRUE(overflow);
    // The smallest 64-bit value still fits. `overflow` is true from the call before, so this also
    // shows that the reader clears the flag and does not only set it.
    EXPECT_EQ(kiv::leading_integer64("-9223372036854775808", &overflow), LLONG_MIN);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(kiv::fixed_text(48.858222, 5), "48.85822");
    // Rounds to zero, and the minus sign must go with it, or a box would show "-0.00000".
    EXPECT_EQ(kiv::fixed_text(-0.000001, 5), "0.00000");
    EXPECT_EQ(kiv::fixed_text(-12.25, 5), "-12.25000");
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// A latitude and a longitude section on one host layer, sharing one focus ring, so the tests can
// also see that an edit in one leaves the other alone.
class coordinate_entry_test : public editing_test_base {
protected:
    // Kind, skin and ring are set before build, which creates the widgets, captions and ring
    // members from them. The number passed to build is the top of the section, with its rows 30
    // apart: 10 puts the second row at 40 and the third at 70. Only the latitude's event is
    // hooked, so `changes` says nothing about the longitude.
    void SetUp() override {
        editing_test_base::SetUp();
        host.create_simple(v.root_layer(), 0, 0, 900, 300, "host", false);
        lat.is_latitude = true;
        lat.skin_prefix = skin;
        lat.focus = &ring;
        lat.build(&host, 10);
        lon.is_latitude = false;
        lon.skin_prefix = skin;
        lon.focus = &ring;
        lon.build(&host, 110);
        lat.changed.add(kiv::funct<coordinate_entry_test>(this, &coordinate_entry_test::hit));
    }
    // The edit ends while its box still exists, and the sections are torn down before the host
    // layer they sit on.
    void TearDown() override {
        kiv::editbox::end_current_edit();
        lat.changed.remove(kiv::funct<coordinate_entry_test>(this, &coordinate_entry_test::hit));
        ring.clear();  // the ring lets go of the rows' widgets before they go
        lat.teardown();
        lon.teardown();
        host.teardown();
        editing_test_base::TearDown();
    }
    void hit() { ++changes; }
    // Types into a box as the user does: press, type, Enter.
    void type(kiv::editbox& box, const std::string& text) {
        const rect r = box.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
        ASSERT_TRUE(box.editing.value);
        ASSERT_NE(backend.last_edit, nullptr);
        backend.last_edit->set_text(text);
        backend.last_edit->key(13);
        ASSERT_FALSE(box.editing.value);
    }
    void click(kiv::checkbox& radio) {
        const rect r = radio.window_rect();
        backend.click(v, r.x + 7, r.y + r.height / 2);
    }
    // Every box of the three rows, then "+" or "-" for the radios of each row.
    static std::string shown(kiv::radial_distance_section& s) {
        std::string text;
        // The three rows have different types, so they are cast to their common base to share one
        // loop.
        for (kiv::angular_control* row : {static_cast<kiv::angular_control*>(&s.dms),
                                          static_cast<kiv::angular_control*>(&s.dm),
                                          static_cast<kiv::angular_control*>(&s.decimal)}) {
            for (auto& f : row->fields) text += f->box.text() + " ";
            // Checked on every call, so each test that prints a section also proves that its
            // radios exclude each other.
            EXPECT_NE(row->positive.checked.value, row->negative.checked.value) << "one radio of each row";
            text += row->positive.checked.value ? "+|" : "-|";
        }
        return text;
    }
    layer host;
    kiv::focus_group ring;
    kiv::radial_distance_section lat, lon;
    int changes = 0;
};

TEST_F(coordinate_entry_test, rows_are_laid_out_left_to_right) {
    EXPECT_EQ(lat.dms.title.frame.x, 36);
    EXPECT_EQ(lat.dm.title.frame.y, 40);
    EXPECT_EQ(lat.decimal.title.frame.y, 70);
    const rect first_label = lat.dms.fields[0]->label.frame;
    EXPECT_EQ(first_label.x, 36 + 100 + 19);
    EXPECT_EQ(lat.dms.fields[0]->box.frame.x, first_label.x + first_label.width + 8);
    EXPECT_EQ(lat.dms.fields[0]->box.frame.width, 52);
    EXPECT_EQ(lat.decimal.fields[0]->box.frame.width, 120);
    // Each x is derived from the neighbour on the left, so these checks hold whatever width the
    // label texts have in the skin's font.
    EXPECT_EQ(lat.dms.fields[1]->label.frame.x, lat.dms.fields[0]->box.frame.x + 52 + 9);
    EXPECT_EQ(lat.dms.positive.frame.x, lat.dms.fields[2]->box.frame.x + 52 + 9);
    EXPECT_EQ(lat.dms.negative.frame.x, lat.dms.positive.frame.x + 66 + 4);
    EXPECT_EQ(lat.dms.positive.caption.name.value, "North");
    EXPECT_EQ(lon.dms.negative.caption.name.value, "West");
    // Three, two and one boxes plus two radios in each of three rows make 12 per section, 24 in
    // all.
    EXPECT_EQ(ring.members.size(), 2u * (3 + 2 + 1 + 6)) << "every box and radio of both sections";
    EXPECT_EQ(shown(lat), "0 0 0.0 +|0 0.0 +|0.0 +|");
}

TEST_F(coordinate_entry_test, typing_in_any_row_brings_the_others_in_step) {
    // The two radios are clicked in different rows, north in the second and south in the third, to
    // show that any row's radio sets the sign for all three.
    enum which { dms, dm, dd, north, south };
    struct step {
        which where;
        int field;
        const char* text;
        const char* latitude_shown;
    };
    // Each table runs from a fresh section state (the previous table's end).
    const std::vector<std::vector<step>> tables = {
        {{dms, 0, "48", "48 0 0.0 +|48 0.000 +|48.00000 +|"},
         {dms, 1, "51", "48 51 0.0 +|48 51.000 +|48.85000 +|"},
         {dms, 2, "29.6", "48 51 29.6 +|48 51.493 +|48.85822 +|"}},
        {{dd, 0, "-33.5", "33 30 0.00 -|33 30.000 -|-33.50000 -|"}},
        {{dd, 0, "12.25", "12 15 0.00 +|12 15.000 +|12.25000 +|"},
         {south, 0, "", "12 15 0.00 -|12 15.000 -|-12.25000 -|"},
         {north, 0, "", "12 15 0.00 +|12 15.000 +|12.25000 +|"}},
        {{dms, 1, "abc", "12 abc 0.00 +|12 0.000 +|12.00000 +|"}},
        {{dd, 0, "7", "07 00 0.00 +|07 0.000 +|7.00000 +|"}},
        {{dms, 1, "75", "07 75 0.00 +|07 75.000 +|8.25000 +|"}},
        {{dms, 0, "-48", "48 75 0.00 -|48 75.000 -|-49.25000 -|"},
         {dms, 1, "-30", "48 -30 0.00 -|48 30.000 -|-48.50000 -|"}},
        {{dm, 0, "-5", "05 30 0.00 -|05 30.000 -|-5.50000 -|"}},
        {{north, 0, "", "05 30 0.00 +|05 30.000 +|5.50000 +|"}},
        {{dd, 0, "nan", "00 00 0.00 +|00 0.000 +|0.00000 +|"}},
        {{dd, 0, "inf", "00 00 0.00 +|00 0.000 +|0.00000 +|"}},
        {{dd, 0, "1e3", "1000 00 0.00 +|1000 0.000 +|1000.00000 +|"}},
        {{dd, 0, "48,5", "48 30 0.00 +|48 30.000 +|48.50000 +|"}},
    };
    for (const auto& table : tables) {
        for (const step& s : table) {
            SCOPED_TRACE(testing::Message() << s.where << " " << s.text);
            // Taken anew for every step, because the counter runs on through all the tables.
            const int before = changes;
            switch (s.where) {
                case dms: type(lat.dms.fields[s.field]->box, s.text); break;
                case dm: type(lat.dm.fields[s.field]->box, s.text); break;
                case dd: type(lat.decimal.fields[s.field]->box, s.text); break;
                case north: click(lat.dm.positive); break;
                case south: click(lat.decimal.negative); break;
            }
            EXPECT_EQ(shown(lat), s.latitude_shown);
            // Rewriting the other rows must not count as further changes, and `busy` has to be
            // down again once the edit is over.
            EXPECT_EQ(changes, before + 1) << "the section fires once per user change";
            EXPECT_FALSE(lat.busy);
        }
    }
    EXPECT_EQ(shown(lon), "0 0 0.0 +|0 0.0 +|0.0 +|") << "the other section is untouched";
}

TEST_F(coordinate_entry_test, the_value_is_read_through_the_first_row) {
    // 95 comes back as it is, not limited to 90. For -0.5 the degrees are 0 and cannot carry a
    // sign, so the minus survives only in the radio.
    struct row {
        const char* decimal;
        double lat_value;
    } rows[] = {{"48.858222", 48.858222}, {"-33.5", -33.5}, {"95", 95}, {"-0.5", -0.5}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.decimal);
        type(lat.decimal.fields[0]->box, r.decimal);
        kiv::latitude value;
        lat.read(value);
        // Half of the last shown digit is 0.005 seconds, or about 1.39e-6 degrees, just inside the
        // tolerance.
        EXPECT_NEAR(value.value(), r.lat_value, 1.5e-6) << "seconds shown with 2 decimals";
    }
    type(lon.dms.fields[0]->box, "2");
    type(lon.dms.fields[1]->box, "17");
    type(lon.dms.fields[2]->box, "40.2");
    kiv::longitude value;
    lon.read(value);
    // 2 + 17/60 + 40.2/3600 = 2.2945. The value is typed straight into the row it is read from, so
    // no rounding comes between and the tolerance can be tight.
    EXPECT_NEAR(value.value(), 2.2945, 1e-9);
    EXPECT_EQ(lon.decimal.fields[0]->box.text(), "2.29450");
    // The second row holds 17.670 minutes by now, exactly 17 minutes 40.2 seconds, so going
    // through it loses nothing.
    type(lon.dm.fields[0]->box, "-2");
    lon.read(value);
    EXPECT_NEAR(value.value(), -2.2945, 1e-9) << "West chosen by the sign, minutes kept";
    EXPECT_TRUE(lon.dms.negative.checked.value);
}

}  // namespace
