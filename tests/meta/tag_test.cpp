#include "meta/tag.h"
#include "tests/meta/rating_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(tag_list, find_is_exact_and_add_keeps_the_first) {
    meta::tag_list list;
    meta::add_tag_if_absent(list, "xmp", "xmp:Rating", "5", "string", "", 7);
    meta::add_tag_if_absent(list, "xmp", "xmp:Rating", "3", "int", "9", 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value, "5");
    EXPECT_EQ(list[0].type, "string");
    EXPECT_EQ(list[0].added, 1);
    EXPECT_EQ(list[0].mark, 7);
    EXPECT_EQ(meta::find_tag(list, "XMP", "xmp:Rating"), nullptr);
    EXPECT_EQ(meta::find_tag(list, "xmp", "xmp:rating"), nullptr);
    EXPECT_EQ(meta::find_tag(list, "xmp", "xmp:Rating"), &list[0]);

    // Readers append duplicates; lookups see the first.
    list.emplace_back("exif", "XResolution", "72/1", "RATIONAL", "282");
    list.emplace_back("exif", "XResolution", "180/1", "RATIONAL", "282");
    EXPECT_EQ(meta::find_tag(list, "exif", "XResolution")->value, "72/1");
    EXPECT_EQ(list[1].added, 0);

    meta::tag t;
    EXPECT_TRUE(t.group.empty() && t.name.empty() && t.value.empty() && t.id.empty());
    t.set("2:25", "iptc", "Keyword", "a", "string", 1, 2);
    EXPECT_EQ(t.id + t.group + t.name + t.value + t.type, "2:25iptcKeywordastring");
    EXPECT_EQ(t.added + t.mark, 3);
}

TEST(edit_codes, step_and_clamp) {
    using step_fn = void (*)(std::int8_t&, std::uint8_t);
    struct row {
        const char* what;
        step_fn fn;
        int stored;
        std::uint8_t code;
        int want;
    };
    const row rows[] = {
        {"rating up at 5", meta::step_rating, 5, 'd', 5},
        {"rating up at 4", meta::step_rating, 4, 'd', 5},
        {"rating down at -1", meta::step_rating, -1, 'e', -1},
        {"rating down at 0", meta::step_rating, 0, 'e', -1},
        {"rating 255 reads -1", meta::step_rating, 255, 'd', 0},
        {"rating 9 up", meta::step_rating, 9, 'd', 5},
        {"rating 9 down", meta::step_rating, 9, 'e', 5},
        {"rating absolute", meta::step_rating, 2, 3, 3},
        {"rating absolute unclamped", meta::step_rating, 2, 9, 9},
        {"flag up at 0", meta::step_flag, 0, 'd', 1},
        {"flag up at 1", meta::step_flag, 1, 'd', 1},
        {"flag down at -1", meta::step_flag, -1, 'e', -1},
        {"label up at 7", meta::step_color_label, 7, 'd', 7},
        {"label down at 0", meta::step_color_label, 0, 'e', 0},
        {"label down at 1", meta::step_color_label, 1, 'e', 0},
        {"label absolute", meta::step_color_label, 1, 3, 3},
    };
    for (const row& r : rows) {
        std::int8_t v = static_cast<std::int8_t>(r.stored);
        r.fn(v, r.code);
        EXPECT_EQ(v, r.want) << r.what;
    }
}

TEST(edit_codes, rating_text) {
    EXPECT_EQ(meta::rating_text(static_cast<std::int8_t>(255)), "-1");
    EXPECT_EQ(meta::rating_text(-1), "-1");
    EXPECT_EQ(meta::rating_text(0), "0");
    EXPECT_EQ(meta::rating_text(5), "5");
    EXPECT_EQ(meta::rating_text(6), "");
    EXPECT_EQ(meta::rating_text(-2), "");
}

struct labels : ::testing::Test {
    void TearDown() override { meta::reset_label_names(); }
};

TEST_F(labels, names_and_parsing) {
    EXPECT_EQ(meta::label_name(1), "Select");
    EXPECT_EQ(meta::label_name(6), "To Do");
    EXPECT_EQ(meta::label_name(0), "");
    EXPECT_EQ(meta::label_name(8), "");

    struct row {
        const char* text;
        int xmp;    // parse_xmp_label
        int typed;  // parse_color_label_text
    };
    const row rows[] = {
        {"Orange", 2, 2}, {"orange", 0, 2}, {"BLUE", 0, 5},  {"Blue", 5, 5},
        {"Second", 3, 3}, {"Yellow", 3, 3}, {"to do", 0, 6}, {"100", 0, 1},
        {"101", 0, 0},    {"3", 0, 3},      {"Teal", 0, 0},  {"", 0, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(meta::parse_xmp_label(r.text), r.xmp) << r.text;
        EXPECT_EQ(meta::parse_color_label_text(r.text), r.typed) << r.text;
    }

    meta::set_label_name(1, "Keeper");
    EXPECT_EQ(meta::label_name(1), "Keeper");
    EXPECT_EQ(meta::parse_xmp_label("Keeper"), 1);
    EXPECT_EQ(meta::parse_xmp_label("Select"), 0);
    EXPECT_EQ(meta::parse_xmp_label("Red"), 1);
    EXPECT_EQ(meta::parse_color_label_text("keeper"), 1);

    // A label name equal to a later colour word: the later match wins for XMP.
    meta::set_label_name(2, "Green");
    EXPECT_EQ(meta::parse_xmp_label("Green"), 4);
    EXPECT_EQ(meta::parse_color_label_text("green"), 2);
}

TEST_F(labels, names_change_while_others_read) {
    // A reader must see either the old or the new name, never a torn one.
    const std::string a(200, 'a'), b(300, 'b');
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) meta::set_label_name(3, i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string n = meta::label_name(3);
        ASSERT_TRUE(n == a || n == b || n == "Second");
    }
    writer.join();
}

TEST(read_label_and_rating, from_xmp_tags) {
    struct row {
        const char* rating;
        int want;
    };
    const row rows[] = {{"4.9", 4}, {"-1", 0}, {"7", 5}, {"3", 3}, {"x", 0}, {"", 0}, {"nan", 0}};
    for (const row& r : rows) {
        meta::tag_list list{{"xmp", "xmp:Rating", r.rating, "string", ""},
                            {"xmp", "xmp:Label", "Approved", "string", ""}};
        int label = -5, rating = -5;
        meta::read_label_and_rating(list, label, rating);
        EXPECT_EQ(rating, r.want) << r.rating;
        EXPECT_EQ(label, 4);
    }
    meta::tag_list none{{"exif", "xmp:Rating", "3", "", ""}};
    int label = 9, rating = 9;
    meta::read_label_and_rating(none, label, rating);
    EXPECT_EQ(label, 0);
    EXPECT_EQ(rating, 0);
}

// The index and the panels read a rating through the tag list; the label beside it is kept.
TEST(xmp_rating, every_text_reads_as_the_same_whole_stars) {
    for (const rating_texts::row& r : rating_texts::rows) {
        EXPECT_EQ(meta::parse_xmp_rating(r.text), r.stars) << '"' << r.text << '"';
        meta::tag_list list{{"xmp", "xmp:Rating", r.text, "string", ""}, {"xmp", "xmp:Label", "Approved", "string", ""}};
        int label = -5, rating = -5;
        meta::read_label_and_rating(list, label, rating);
        EXPECT_EQ(rating, rating_texts::without_reject(r.stars)) << '"' << r.text << '"';
        EXPECT_EQ(label, 4) << '"' << r.text << '"';
    }
    // Written out in digits, without an exponent, past what a double holds.
    const std::string many(400, '9'), tiny = "0." + std::string(400, '0') + "1";
    const struct {
        std::string text;
        int stars;
    } digits[] = {{many, 5}, {many + ".5", 5}, {"-" + many, -1}, {tiny, 0}, {"-" + tiny, 0}, {"4" + tiny.substr(1), 4}};
    for (const auto& d : digits) EXPECT_EQ(meta::parse_xmp_rating(d.text), d.stars) << '"' << d.text << '"';
}

// The whole stars of the value as written, exactly, however many digits and whatever exponent
// carry it: the same digits read the same with or without an exponent. A text that does not
// start with a number reads as none.
TEST(xmp_rating, the_value_as_written_with_or_without_an_exponent) {
    const std::string nines(400, '9'), zeros(400, '0'), huge = "99999999999999999999999999";
    const struct {
        std::string text;
        int stars;
    } rows[] = {
        // Digits a double would round up to the next star, with an exponent as without.
        {"4.99999999999999999e0", 4}, {"4.99999999999999999", 4}, {"49.9999999999999999e-1", 4},
        {"0.0000000000000000000000000000000000000049999999999999999999e39", 4}, {"4.99999999999999999E+0", 4},
        {"-0.99999999999999999e1", -1}, {"-0.999999999999999999e0", 0},
        // The point moved past every digit, either way.
        {nines + "e-400", 0}, {nines + "e-399", 5}, {"0." + nines + "e1", 5}, {"0." + nines + "e0", 0},
        {"5" + zeros + "e-400", 5}, {"5" + zeros + "e-401", 0}, {"-5" + zeros + "e-401", 0},
        {"0." + zeros + "2e401", 2}, {"0." + zeros + "2e400", 0}, {"0." + zeros + "2e" + huge, 5},
        {"3." + nines + "e-0", 3}, {"3" + nines + "e-400", 3},
        // Exponents past any integer, both ways and on both signs.
        {"1e" + huge, 5}, {"1e+" + huge, 5}, {"1e-" + huge, 0}, {"-1e" + huge, -1}, {"-1e-" + huge, 0},
        {"0e" + huge, 0}, {"-0.0e" + huge, 0}, {"3e000000000000000000000000000000000000000", 3},
        {"19e-1", 1}, {"9.99e-1", 0}, {"-10e-1", -1}, {"-9.99e-1", 0}, {".5e1", 5}, {"4.e0", 4},
        // Signs: one, leading.
        {"+2", 2}, {"+4.5e0", 4}, {"+.5e1", 5}, {"-2", -1}, {"+-3", 0}, {"-+3", 0}, {"++2", 0}, {"--2", 0},
        {"+", 0}, {"-", 0}, {"+ 3", 0}, {"- 3", 0},
        // Blanks before the number; anything after it is not read.
        {" 3 ", 3}, {"\t\n\r\v\f 3", 3}, {"  -1", -1}, {" ", 0}, {"", 0}, {"3abc", 3}, {"3 stars", 3},
        {"2,5", 2}, {"3.5.5", 3}, {"3e", 3}, {"3e+", 3}, {"3e-x", 3}, {"3E1", 5}, {"0x5", 0},
        // Not a number at all.
        {"abc", 0}, {".", 0}, {".e1", 0}, {"e3", 0}, {"inf", 0}, {"-inf", 0}, {"infinity", 0}, {"nan", 0},
        {"\xC2\xA0" "3", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(meta::parse_xmp_rating(r.text), r.stars) << '"' << r.text << '"';
        // The same text after any blanks and a space reads the same.
        EXPECT_EQ(meta::parse_xmp_rating(" " + r.text), r.stars) << "\" " << r.text << '"';
    }
}

}  // namespace
