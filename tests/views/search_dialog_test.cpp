// The search dialog and the new-smart-stack dialog: the expression for each form state, numbers
// and dates whatever the locale, the terms found on a small index, the latitude rewrite and pin,
// Cancel, OK and the text edit in progress, and the Tab order.
#include "views_fixture.h"

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "catalog/db_search.h"
#include "tests/catalog/search_fixture.h"
#include "views/search_dialog.h"

namespace {

using namespace views_test;

// Fills in the search form, through its properties or through simulated clicks and typing, and
// checks the expression built from it. The expression is read straight from the controls, so it
// can be asked for while the dialog is hidden. Showing the dialog starts a session: it fixes the
// state that Cancel returns to and brings the stored rating up to date. OK ends the session by
// committing the open edit and handing the expression to a callback, which the fixture records.
// The second fixture, further down, does the same for the smaller dialog, whose OK fires an event
// instead.
class search_dialog_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        // The form's dates are compared with photo times given in seconds since 1970, so the time
        // zone must be fixed. tzset makes the C library take the new value over.
        setenv("TZ", "UTC", 1);
        tzset();
        // The two lists grow together: kinds[i] belongs to handed[i].
        dialog.add_smart_stack = [this](const std::string& e, int kind) {
            handed.push_back(e);
            kinds.push_back(kind);
        };
        dialog.open(v.root_layer(), prefix);
    }
    void TearDown() override {
        // The current edit is static state shared by all edit boxes. It is ended while its field
        // still exists, so that nothing of this dialog is carried into the next test.
        kiv::editbox::end_current_edit();
        dialog.teardown();
        views_test_base::TearDown();
    }
    void press_on(kiv::layer& l) {
        const rect r = l.window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
    }
    // The control of the edit opened last. A field has to be pressed first, and text set here is
    // only being typed: it reaches the field when the edit is committed.
    kiv::headless_edit& control() {
        EXPECT_NE(backend.last_edit, nullptr);
        return *backend.last_edit;
    }

    kiv::search_view dialog;
    std::vector<std::string> handed;
    std::vector<int> kinds;
};

// Reading takes the longest number at the start and drops the rest: " +2.5x" is 2.5, and "48,85"
// stops at the comma. Text without a number, nan and infinities give 0. The integer reader works
// on the text, not on the double: "1e999" overflows to 0 as a double but reads 1 up to the e,
// while "99999999999" fits a double and is too large for an int, so it gives 0.
TEST(form_numbers, read_and_written_with_a_point_and_finite) {
    const struct {
        const char* text;
        double number;
        int integer;
    } cases[] = {
        {"48.8566", 48.8566, 48}, {" +2.5x", 2.5, 2},   {"-0.75", -0.75, 0}, {"2010", 2010, 2010},
        {"", 0, 0},               {"abc", 0, 0},         {"nan", 0, 0},       {"-inf", 0, 0},
        {"inf", 0, 0},            {"1e999", 0, 1},       {"48,85", 48, 48},   {"99999999999", 99999999999.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(kiv::read_form_number(c.text), c.number) << c.text;
        EXPECT_EQ(kiv::read_form_integer(c.text), c.integer) << c.text;
    }
    // A process whose numbers use a comma still reads and writes the point.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.utf8") != nullptr;
    EXPECT_DOUBLE_EQ(kiv::read_form_number("48.8566"), 48.8566);
    EXPECT_EQ(kiv::form_number_text(48.7858, 2), "48.79");
    // -0.001 rounds to zero, which must not keep its minus sign.
    EXPECT_EQ(kiv::form_number_text(-0.001, 2), "0.00");
    EXPECT_EQ(kiv::form_number_text(2.3522, 5), "2.35220");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    if (!german) GTEST_LOG_(INFO) << "de_DE.utf8 missing: checked in the C locale only";
}

TEST_F(search_dialog_test, expression_for_each_form_state) {
    struct form {
        const char* name;
        std::function<void(kiv::search_view&)> fill;
        const char* expression;
    };
    auto text = [](kiv::editbox& e, const char* t) { e.set_text(t); };
    // Each term starts with a space, so terms can be joined in any combination, and an unchecked
    // section adds nothing even if its controls are filled in. Empty parts vanish: the double
    // space in "rain  fog" makes no lone minus, and an empty middle field leaves no extra OR. 1e39
    // is a finite double but exceeds a float, so it counts as 0 like text that is no number. In
    // the evening case day "x" reads as 0, and day 0 of December is 30 November.
    const form cases[] = {
        {"nothing checked", [](kiv::search_view&) {}, ""},
        {"rating 3",
         [](kiv::search_view& d) {
             d.rating_check.checked.set(true);
             d.rating.value.set(3);
         },
         " @rating>=3"},
        {"red and blue",
         [](kiv::search_view& d) {
             d.label_check.checked.set(true);
             d.labels.boxes[1].checked.set(true);
             d.labels.boxes[5].checked.set(true);
         },
         " @coloring=red OR @coloring=blue"},
        {"no label only",
         [](kiv::search_view& d) {
             d.label_check.checked.set(true);
             d.labels.boxes[0].checked.set(true);
         },
         " @coloring=none"},
        {"boxes without their section",
         [](kiv::search_view& d) { d.labels.boxes[3].checked.set(true); }, ""},
        {"all words and exclusions",
         [&](kiv::search_view& d) {
             d.words_check.checked.set(true);
             text(d.all_words, "sea beach");
             text(d.exclude, "rain  fog");
         },
         " sea beach -rain -fog"},
        {"exact wording",
         [&](kiv::search_view& d) {
             d.words_check.checked.set(true);
             text(d.exact, "sea view");
         },
         " \"sea view\""},
        {"any of a, nothing, c",
         [&](kiv::search_view& d) {
             d.words_check.checked.set(true);
             text(d.any1, "a");
             text(d.any3, "c");
         },
         " a OR c"},
        {"only the third any-of",
         [&](kiv::search_view& d) {
             d.words_check.checked.set(true);
             text(d.any3, "c");
         },
         " c"},
        {"Paris, 10 km",
         [&](kiv::search_view& d) {
             d.position_check.checked.set(true);
             text(d.latitude_field, "48.8566");
             text(d.longitude_field, "2.3522");
             text(d.distance_field, "10");
         },
         " @lat>=48.79 @lat<=48.93 @lon>=2.21 @lon<=2.49"},
        {"position not a number",
         [&](kiv::search_view& d) {
             d.position_check.checked.set(true);
             text(d.latitude_field, "north");
             text(d.longitude_field, "nan");
             text(d.distance_field, "1e999");
         },
         " @lat>=0.00 @lat<=0.00 @lon>=0.00 @lon<=0.00"},
        {"numbers too large for single precision",
         [&](kiv::search_view& d) {
             d.position_check.checked.set(true);
             text(d.latitude_field, "1e39");
             text(d.longitude_field, "2");
             text(d.distance_field, "1e300");
         },
         " @lat>=0.00 @lat<=0.00 @lon>=2.00 @lon<=2.00"},
        {"default dates",
         [](kiv::search_view& d) { d.date_check.checked.set(true); },
         " @date>=30/12/2010T10:55:00 @date<=30/12/2010T10:55:00"},
        {"evening dates and words not numbers",
         [&](kiv::search_view& d) {
             d.date_check.checked.set(true);
             text(d.from.fields[3], "22");
             text(d.to.fields[0], "x");
             text(d.to.fields[4], "");
         },
         " @date>=30/12/2010T22:55:00 @date<=30/11/2010T10:00:00"},
        {"every section",
         [&](kiv::search_view& d) {
             for (kiv::checkbox* c : {&d.rating_check, &d.label_check, &d.words_check}) c->checked.set(true);
             d.rating.value.set(0);
             d.labels.boxes[7].checked.set(true);
             text(d.all_words, "x");
         },
         " @rating>=0 @coloring=gray x"},
    };
    // Each case fills the blank form in and is put back from the snapshots of the blank form.
    dialog.check_snapshot.capture();
    // Restoring has to clear the label boxes as well as the section checks, or red and blue would
    // show up again in the next label case.
    dialog.edit_snapshot.capture();
    // The slider is neither a check box nor a text field, so its value is kept apart from the two
    // snapshots.
    const int blank_rating = dialog.rating.value.value;
    for (const form& c : cases) {
        SCOPED_TRACE(c.name);
        c.fill(dialog);
        EXPECT_EQ(dialog.build_query(), c.expression);
        dialog.check_snapshot.restore();
        dialog.edit_snapshot.restore();
        dialog.rating.value.set(blank_rating);
        // An empty expression proves that no section stayed checked, so cases can't influence each
        // other.
        EXPECT_EQ(dialog.build_query(), "");
    }
    // Shown, the preview follows every change.
    dialog.visible.set(true);
    EXPECT_EQ(dialog.preview.name.value, "");
    // Index 9 is the Paris case. It goes through set_text, so the preview has to follow values set
    // by code and not only typed ones.
    cases[9].fill(dialog);
    EXPECT_EQ(dialog.preview.name.value, cases[9].expression);
    // Showing the dialog captured the blank form, so Cancel must undo the Paris case filled in
    // since.
    dialog.on_cancel();
    EXPECT_EQ(dialog.build_query(), "");
}

TEST_F(search_dialog_test, dates_do_not_follow_the_time_locale) {
    dialog.date_check.checked.set(true);
    // An evening hour is needed here: a time written or read with a locale's own morning and
    // afternoon marks could turn 22 into 10.
    dialog.from.fields[3].set_text("22");
    const std::string c_locale = dialog.build_query();
    EXPECT_EQ(c_locale, " @date>=30/12/2010T22:55:00 @date<=30/12/2010T10:55:00");
    int tried = 0;
    for (const char* name : {"en_US.utf8", "de_DE.utf8", "ja_JP.utf8"}) {
        // setlocale returns null for a locale that isn't installed and leaves the current one in
        // place, so the check would prove nothing.
        if (!std::setlocale(LC_TIME, name)) continue;
        ++tried;
        EXPECT_EQ(dialog.build_query(), c_locale) << name;
    }
    std::setlocale(LC_TIME, "C");
    if (tried < 3) GTEST_LOG_(INFO) << "only " << tried << " of the three time locales are installed";
}

// The terms the dialog writes find the expected photos on an index.
TEST_F(search_dialog_test, date_and_position_terms_find_their_photos) {
    // Declared before the index, so it is destroyed after it and the files remain until the index
    // is gone.
    search_test::temp_folder folder;
    kiv::db_search db;
    ASSERT_TRUE(db.open(folder.path("s.idx")));
    // Names must be a single letter, because the search results are cut down to the first letter
    // of the file name.
    auto photo = [&](const char* name, kiv::time_value created, const char* lat, const char* lon) {
        kiv::search_digest d;
        d.created = d.modified = created;
        d.rating = 3;
        d.keyword_list = {name};
        // The comma operators put all three assignments under the if. Without a latitude the photo
        // has no position at all, rather than one at 0, 0.
        if (lat) d.has_gps = true, d.latitude = lat, d.longitude = lon;
        db.index_digest(std::string("/photos/") + name + ".jpg", false, d);
    };
    // 30/12/2010: a at 10:00, b at 22:30 (an afternoon hour read as morning would lose it), c the
    // next day; a in Paris, b in Versailles (about 17 km away), c in London.
    photo("a", 1293703200, "48.86", "2.35");
    photo("b", 1293748200, "48.80", "2.13");
    photo("c", 1293789600, "51.51", "-0.13");
    photo("d", 1293703200, nullptr, nullptr);
    auto found = [&](const std::string& expression) {
        kiv::string_list urls;
        db.run_search(kiv::db_search::restriction{}, expression, urls);
        EXPECT_EQ(db.result_code(), 0) << expression << ": " << db.error_text();
        std::string names;
        for (const std::string& u : urls) names += u.substr(u.rfind('/') + 1, 1);
        // Sorted, so the expected strings don't depend on the order in which the index returns its
        // rows.
        std::sort(names.begin(), names.end());
        return names;
    };
    // The third case has equal bounds of 22:30 and still finds b, so both ends are inclusive. Ten
    // kilometres around Paris leave out b in Versailles, and 40 take it in. The last case searches
    // around 0, 0 and finds nothing, which shows that d, without a position, isn't treated as
    // lying there.
    const struct {
        const char* from[5];
        const char* to[5];
        const char* lat;
        const char* lon;
        const char* km;
        const char* by_date;
        const char* by_position;
    } cases[] = {
        {{"30", "12", "2010", "0", "0"}, {"30", "12", "2010", "23", "59"}, "48.8566", "2.3522", "10", "abd", "a"},
        {{"30", "12", "2010", "12", "0"}, {"31", "12", "2010", "23", "0"}, "48.8566", "2.3522", "40", "bc", "ab"},
        {{"30", "12", "2010", "22", "30"}, {"30", "12", "2010", "22", "30"}, "51.5", "-0.12", "5", "b", "c"},
        {{"1", "1", "2011", "0", "0"}, {"31", "12", "2011", "0", "0"}, "0", "0", "100", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.by_date);
        dialog.date_check.checked.set(true);
        // One section at a time: with both checked, the two conditions would be mixed in one
        // expression and a wrong term could hide behind the other.
        dialog.position_check.checked.set(false);
        for (int i = 0; i < 5; ++i) {
            dialog.from.fields[static_cast<std::size_t>(i)].set_text(c.from[i]);
            dialog.to.fields[static_cast<std::size_t>(i)].set_text(c.to[i]);
        }
        EXPECT_EQ(found(dialog.build_query()), c.by_date) << dialog.build_query();
        dialog.date_check.checked.set(false);
        dialog.position_check.checked.set(true);
        dialog.latitude_field.set_text(c.lat);
        dialog.longitude_field.set_text(c.lon);
        dialog.distance_field.set_text(c.km);
        EXPECT_EQ(found(dialog.build_query()), c.by_position) << dialog.build_query();
    }
}

TEST_F(search_dialog_test, latitude_and_longitude_rewritten_and_the_pin_moves) {
    dialog.visible.set(true);
    const kiv::point before = dialog.map.cross();
    const struct {
        kiv::editbox* field;
        const char* typed;
        const char* shown;
        double stored;
    } cases[] = {
        {&dialog.latitude_field, "48.8566", "48.85660", 48.8566},
        {&dialog.longitude_field, "2.3522", "2.35220", 2.3522},
        {&dialog.longitude_field, "-0.5", "-0.50000", -0.5},
        {&dialog.latitude_field, "inf", "0.00000", 0},
        {&dialog.latitude_field, "-33.87", "-33.87000", -33.87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        press_on(*c.field);
        control().set_text(c.typed);
        // Key 13 is Enter. It commits the edit, and the commit rewrites the field with five
        // decimals and passes the number on to the map.
        control().key(13);
        EXPECT_EQ(c.field->text(), c.shown);
        // The two map members are cast to their common base because the conditional operator needs
        // one type for both results.
        const kiv::angular_distance& a = c.field == &dialog.latitude_field
                                             ? static_cast<const kiv::angular_distance&>(dialog.map.lat)
                                             : static_cast<const kiv::angular_distance&>(dialog.map.lon);
        EXPECT_DOUBLE_EQ(a.value(), c.stored);
    }
    EXPECT_TRUE(dialog.map.cross().x != before.x || dialog.map.cross().y != before.y) << "the pin moved";
    // The cases leave latitude -33.87 and longitude -0.5, and the distance was not filled in,
    // hence the 0.00 at the end.
    EXPECT_EQ(dialog.position_text.name.value,
              dialog.map.lat.to_text("") + " " + dialog.map.lon.to_text("") + "  0.00");
    EXPECT_NE(dialog.position_text.name.value.find("33"), std::string::npos);
}

TEST_F(search_dialog_test, cancel_restores_what_was_shown) {
    // Set before the dialog is shown, so that Cancel has to return to this state and not merely to
    // a blank form.
    dialog.rating.value.set(2);
    dialog.words_check.checked.set(true);
    dialog.all_words.set_text("sea");
    dialog.visible.set(true);
    // Showing the dialog copies the slider's 2 into the stored rating.
    EXPECT_EQ(dialog.stored_rating, 2);
    const std::string shown = dialog.build_query();

    dialog.rating.value.set(4);
    dialog.words_check.checked.set(false);
    dialog.label_check.checked.set(true);
    dialog.labels.boxes[6].checked.set(true);
    dialog.all_words.set_text("rain");
    dialog.from.fields[2].set_text("1999");
    dialog.latitude_field.set_text("10");
    // Leaves an edit open when Cancel is pressed. Its text must not stay in the field, which was
    // empty when the dialog was shown.
    press_on(dialog.exclude);
    control().set_text("typed, not yet entered");
    press_on(dialog.cancel_button);

    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(dialog.rating.value.value, 2);
    EXPECT_TRUE(dialog.words_check.checked.value);
    EXPECT_FALSE(dialog.label_check.checked.value);
    EXPECT_FALSE(dialog.labels.boxes[6].checked.value);
    EXPECT_EQ(dialog.all_words.text(), "sea");
    EXPECT_EQ(dialog.exclude.text(), "");
    EXPECT_EQ(dialog.from.fields[2].text(), "2010");
    EXPECT_EQ(dialog.latitude_field.text(), "0.00000");  // as rewritten when it was restored
    EXPECT_EQ(dialog.build_query(), shown);
    EXPECT_TRUE(handed.empty()) << "Cancel hands nothing over";
    EXPECT_EQ(kiv::focus_group::active_group, nullptr);
}

TEST_F(search_dialog_test, ok_commits_the_edit_and_hands_the_expression_over) {
    dialog.visible.set(true);
    press_on(dialog.ok_button);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], "") << "nothing checked: an empty expression";
    EXPECT_EQ(kinds[0], 4);
    EXPECT_FALSE(dialog.visible.value);

    dialog.visible.set(true);
    dialog.words_check.checked.set(true);
    // The text exists only in the open edit when OK is pressed. OK therefore has to commit the
    // edit before it builds the expression, or "sea beach" would be missing.
    press_on(dialog.all_words);
    control().set_text("sea beach");
    press_on(dialog.ok_button);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1], " sea beach") << "the text being typed counts";

    // What OK confirmed is what a later Cancel returns to.
    dialog.visible.set(true);
    // The dialog was shown again after OK, so the state to return to now holds "sea beach".
    dialog.all_words.set_text("other");
    press_on(dialog.cancel_button);
    EXPECT_EQ(dialog.all_words.text(), "sea beach");
}

// Control values 100 and 101 are steps up and down from the stored rating, others replace it: 3
// with 100 gives 4, 2 with 101 gives 1, and 5 stays 5. The lowest rating is -1, kept in an
// unsigned byte as 255, so 0 steps down to 255 and 255 steps up to 0.
TEST_F(search_dialog_test, stored_rating_takes_steps_and_clamps) {
    const struct {
        std::uint8_t stored;
        int control;
        std::uint8_t after;
    } cases[] = {
        {3, 1, 1}, {3, 100, 4}, {4, 100, 5}, {5, 100, 5}, {2, 101, 1}, {0, 101, 255}, {255, 100, 0},
    };
    for (const auto& c : cases) {
        dialog.stored_rating = c.stored;
        dialog.rating.value.value = c.control;
        dialog.visible.set(true);
        EXPECT_EQ(dialog.stored_rating, c.after) << int(c.stored) << " " << c.control;
        // The step is taken when the dialog is shown, so it is hidden again to make the next pass
        // a fresh showing.
        dialog.visible.set(false);
    }
}

TEST_F(search_dialog_test, tab_order_and_layout) {
    std::vector<kiv::layer*> expected{&dialog.all_words, &dialog.exact, &dialog.any1,
                                      &dialog.any2,      &dialog.any3,  &dialog.exclude};
    for (auto* row : {&dialog.from, &dialog.to})
        for (auto& f : row->fields) expected.push_back(&f);
    // The list names the base type because the fields and buttons have different classes.
    for (kiv::layer* l : std::initializer_list<kiv::layer*>{&dialog.latitude_field, &dialog.longitude_field,
                                                            &dialog.distance_field, &dialog.cancel_button,
                                                            &dialog.ok_button})
        expected.push_back(l);
    // Compares addresses in order, so a field that is added, dropped or moved in the ring fails
    // here.
    EXPECT_EQ(dialog.ring.members, expected);
    EXPECT_EQ(dialog.frame, (rect{100, 100, 702, 687}));
    // Both buttons are placed from the right and bottom edges: OK is at 586, 622, and Cancel at
    // 496 leaves a gap of 10 between them.
    EXPECT_EQ(dialog.ok_button.frame, (rect{702 - 116, 687 - 65, 80, 32}));
    EXPECT_EQ(dialog.cancel_button.frame, (rect{702 - 206, 687 - 65, 80, 32}));
    EXPECT_EQ(dialog.map.frame.x, 382);
    EXPECT_EQ(dialog.map.frame.y, dialog.position_check.frame.y);
    EXPECT_EQ(dialog.any2.frame.x, 383);
    EXPECT_EQ(dialog.any3.frame.x, 537);
    EXPECT_EQ(dialog.from.fields[2].frame.width, 80);
    EXPECT_EQ(dialog.from.captions[0].frame.x, 142 - 70);

    // Tab from the first field reaches the second, which opens its edit.
    dialog.visible.set(true);
    EXPECT_EQ(kiv::focus_group::active_group, &dialog.ring);
    press_on(dialog.all_words);
    control().set_text("one");
    // Key 9 is Tab, sent to the window and not to the edit control. It must commit "one" to the
    // first field before the edit of the second opens.
    backend.key(v, true, 9);
    backend.key(v, false, 9);
    EXPECT_EQ(dialog.all_words.text(), "one");
    EXPECT_EQ(kiv::editbox::current_edit, &dialog.exact);
}

// ---- the new-smart-stack dialog -----------------------------------------------------------------

class new_smart_stack_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        dialog.open(v.root_layer(), prefix);
        dialog.confirmed.add(kiv::funct<new_smart_stack_test>(this, &new_smart_stack_test::on_confirmed));
    }
    void TearDown() override {
        kiv::editbox::end_current_edit();
        dialog.teardown();
        views_test_base::TearDown();
    }
    // Reads the text while the event is being fired, so the list holds what a real receiver would
    // see at that moment.
    void on_confirmed() { confirmed.push_back(dialog.query()); }
    void press_on(kiv::layer& l) {
        const rect r = l.window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
    }

    kiv::new_smart_stack_view dialog;
    std::vector<std::string> confirmed;
};

TEST_F(new_smart_stack_test, ok_commits_the_typed_text_before_confirming) {
    EXPECT_EQ(dialog.frame, (rect{100, 100, 575, 272}));
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(dialog.ring.members,
              (std::vector<kiv::layer*>{&dialog.query_field, &dialog.cancel_button, &dialog.ok_button}));
    dialog.visible.set(true);
    EXPECT_EQ(kiv::focus_group::active_group, &dialog.ring);
    press_on(dialog.query_field);
    ASSERT_NE(backend.last_edit, nullptr);
    // Typed into the control only. The recorded query matches it just if OK commits the edit
    // before it fires the event.
    backend.last_edit->set_text("@rating>=4 beach");
    press_on(dialog.ok_button);
    EXPECT_EQ(confirmed, (std::vector<std::string>{"@rating>=4 beach"}));
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(kiv::focus_group::active_group, nullptr);
}

// An empty query is confirmed like any other. Cancel differs from the search dialog's: nothing is
// restored, and the text typed before it is committed, so query() returns "sunset" although no
// second confirmation was recorded.
TEST_F(new_smart_stack_test, ok_with_nothing_typed_still_confirms_and_cancel_keeps_the_text) {
    dialog.visible.set(true);
    press_on(dialog.ok_button);
    EXPECT_EQ(confirmed, (std::vector<std::string>{""}));

    dialog.visible.set(true);
    press_on(dialog.query_field);
    ASSERT_NE(backend.last_edit, nullptr);
    backend.last_edit->set_text("sunset");
    press_on(dialog.cancel_button);
    EXPECT_EQ(confirmed.size(), 1u) << "Cancel confirms nothing";
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(dialog.query(), "sunset");
}

}  // namespace
