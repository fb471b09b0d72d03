/*
 * Checks how a template's text and its list of token and value pairs become the name of an
 * ingested photo. Pairs come from add_token, set_token, the ingest fill or the photo's own
 * metadata, and expand then replaces the tokens in the order of the pairs. Values are cleaned so
 * that they can't add folders, with the sub-folder token exempt, and path_stays_under judges a
 * finished path.
 */
#include "ingest/rename_template.h"

#include <gtest/gtest.h>
#include <utime.h>

#include "ingest_fixture.h"
#include "tests/meta/rating_texts.h"

namespace {

using ingest_test::photo_spec;

// The rating that picks the second copy of an ingest is read as the rest of the program reads it.
TEST(rename_template, rating_texts_read_as_whole_stars) {
    for (const rating_texts::row& r : rating_texts::rows) {
        const kiv::photo_token_values v =
            kiv::photo_tokens_from_tags({{"xmp", "xmp:Rating", r.text, "string", ""}}, "_");
        EXPECT_EQ(v.rating_value, rating_texts::without_reject(r.stars)) << '"' << r.text << '"';
    }
}

TEST(rename_template, expansion_table) {
    struct row {
        std::string text, separator;
        // The order of the pairs counts. Expansion takes them in turn and puts the separator after
        // a value unless its token ends the text at that moment. If an empty counter comes before
        // the original name, it is gone when IMG_0001 is placed, and nothing follows the name; if
        // it comes after, IMG_0001 already has its "_" and the result ends in one.
        std::vector<kiv::rename_token> pairs;
        std::string expected;
    };
    // A value that spells its own token is put in once and not searched again, which would
    // otherwise never end. Tokens without a pair stay in the text as they are.
    const std::vector<row> rows = {
        {"<created_date><original_name><counter>", "_",
         {{"<created_date>", "2011-12-03"}, {"<original_name>", "IMG_0001"}, {"<counter>", "007"}},
         "2011-12-03_IMG_0001_007"},
        // The counter, processed last, no longer ends the text: its neighbour keeps the separator.
        {"<created_date><original_name><counter>", "_",
         {{"<created_date>", "2011-12-03"}, {"<counter>", ""}, {"<original_name>", "IMG_0001"}},
         "2011-12-03_IMG_0001"},
        {"<created_date><original_name><counter>", "_",
         {{"<created_date>", "2011-12-03"}, {"<original_name>", "IMG_0001"}, {"<counter>", ""}},
         "2011-12-03_IMG_0001_"},
        {"plain name", "_", {{"<counter>", "1"}}, "plain name"},
        {"<custom_name>x", "", {{"<custom_name>", "<custom_name>"}}, "<custom_name>x"},
        {"a<model>b<model>", "-", {{"<model>", "X5"}}, "aX5-bX5"},
        {"<unknown>", "_", {{"<model>", "X5"}}, "<unknown>"},
    };
    for (const row& r : rows) {
        kiv::rename_template t;
        t.text = r.text;
        t.separator = r.separator;
        t.pairs = r.pairs;
        EXPECT_EQ(t.expand(), r.expected) << r.text;
    }
}

TEST(rename_template, add_keeps_the_first_pair_set_changes_all) {
    kiv::rename_template t;
    t.text = "<counter>";
    // add_token takes the value first, set_token the token first; both are strings, so swapped
    // arguments would still compile. The second add is stored but has no effect, since the first
    // pair has already replaced the token in the text.
    t.add_token("1", "<counter>");
    t.add_token("2", "<counter>");
    EXPECT_EQ(t.expand(), "1");
    t.set_token("<counter>", "3");
    EXPECT_EQ(t.pairs.size(), 2u);
    EXPECT_EQ(t.expand(), "3");
    kiv::rename_template digits;
    digits.text = "<counter>";
    std::string counter;
    kiv::format_int(1000, 3, counter);
    digits.set_token("<counter>", counter);
    EXPECT_EQ(digits.expand(), "1000");
}

// Values from the photo or the user never leave their folder; the separator tokens keep theirs.
TEST(rename_template, hostile_values_table) {
    struct row {
        std::string token, value, expected;
    };
    // Slashes and backslashes become "_", a colon "-", and control characters vanish. A value of
    // "." or ".." becomes "_", judged after the control characters are gone, or a ".." between
    // line breaks would slip through. The row with a zero byte states its length because the
    // string would otherwise end there.
    const std::vector<row> rows = {
        {"<custom_name>", "../x", ".._x"},
        {"<custom_name>", "a/b", "a_b"},
        {"<custom_name>", std::string("a\0b", 3), "ab"},
        {"<custom_name>", "a\nb\tc\x7f", "abc"},
        {"<custom_name>", ".", "_"},
        {"<custom_name>", "..", "_"},
        {"<custom_name>", "/", "_"},
        {"<custom_name>", "a\\b", "a_b"},
        {"<model>", "12:30:05", "12-30-05"},
        {"<coloring>", "\n..\n", "_"},
        {"<sub_folder>", "/", "/"},
        {"<separator_minus>", "-", "-"},
    };
    for (const row& r : rows) {
        kiv::rename_template t;
        t.text = r.token;
        t.set_token(r.token, r.value);
        EXPECT_EQ(t.expand(), r.expected) << r.token << " " << r.value;
    }
}

TEST(rename_template, paths_stay_under_their_root) {
    struct row {
        std::string path;
        bool under;
    };
    // The check goes by the segments as written: a "." or ".." is refused even where it would
    // resolve inside the root. /d/px shares letters with the root but not the segment, and .._x is
    // an ordinary name.
    const std::vector<row> rows = {
        {"/d/p/2011/x.jpg", true},  {"/d/p/x.jpg", true},      {"/d/p/../x.jpg", false},
        {"/d/p/a/../../x", false},  {"/d/px/x.jpg", false},    {"/d/p/./x.jpg", false},
        {"/d/other/x.jpg", false},  {"/d/p/.._x/x.jpg", true},
    };
    for (const row& r : rows) EXPECT_EQ(kiv::path_stays_under("/d/p", r.path), r.under) << r.path;
    EXPECT_TRUE(kiv::path_stays_under("/d/p/", "/d/p/x"));
}

TEST(rename_template, ingest_fill_times_and_empty_times) {
    kiv::rename_template t;
    t.text = "<created_date> <created_time> <created_hour><created_min><created_sec> "
             "<modified_year>.<modified_month>.<modified_day> <current_date>|<original_name>|"
             "<custom_name>|<sub_folder>|<separator_minus>|<separator_underscores>";
    const kiv::time_value created = kiv::make_time(2011, 12, 3, 14, 5, 9);
    const kiv::time_value modified = kiv::make_time(2012, 1, 2, 3, 4, 5);
    const kiv::time_value now = kiv::make_time(2026, 12, 14, 10, 0, 0);
    t.fill_ingest_tokens("/card/DCIM/IMG_0001.JPG", "trip:1", created, modified, now);
    EXPECT_EQ(t.expand(), "2011-12-03 14-05-09 140509 2012.01.02 2026-12-14|IMG_0001|trip-1|/|-|_");
    // A second fill must replace the first photo's values, since expand uses the first pair it
    // finds for a token. An unset time gives empty text, so the template's own spaces and dots are
    // what remains.
    t.fill_ingest_tokens("/card/DCIM/IMG_0002.JPG", "", kiv::no_time, kiv::no_time, now);
    EXPECT_EQ(t.expand(), "   .. 2026-12-14|IMG_0002||/|-|_");
}

// Every metadata and file token of one photo whose metadata exiftool wrote, and a hostile one.
TEST(rename_template, every_token_on_photos_written_by_exiftool) {
    // Made once per machine: exiftool is most of this test's time.
    const std::string folder = search_test::shared_photo_folder(
        {{"good/IMG_0001.jpg",
          {"-Model=Canon EOS 5D", "-ISO=200", "-FocalLength=50", "-FNumber=2.8",
           "-ExposureTime=1/125", "-DateTimeOriginal=2011:12:03 14:05:09", "-XMP-xmp:Rating=4",
           "-XMP-xmp:Label=Red", "-GPSLatitude=48.85", "-GPSLatitudeRef=N",
           "-GPSLongitude=2.35", "-GPSLongitudeRef=E"}},
         {"bad/IMG_0002.jpg", {"-Model=../x y", "-XMP-xmp:Label=..", "-XMP-xmp:Rating=1"}}});
    ASSERT_FALSE(folder.empty());
    const std::string good = folder + "/good/IMG_0001.jpg", bad = folder + "/bad/IMG_0002.jpg";
    struct utimbuf times {
        0, kiv::make_time(2012, 1, 2, 3, 4, 5)
    };
    // The modified date comes from the file and not from its metadata, so it is set here, after
    // the photo was written. The first field of the struct is the access time.
    ASSERT_EQ(::utime(good.c_str(), &times), 0);
    const kiv::time_value now = kiv::make_time(2026, 12, 14, 10, 11, 12);

    kiv::rename_template t;
    t.text = "<model>|<iso>|<focal>|<aperture>|<speed>|<rating>|<coloring>|<gps>|<counter>|"
             "<created_date>|<created_time>|<modified_date>|<current_time>|<original_name>|"
             "<custom_name>|<sub_folder>";
    std::string name;
    // Counter 7 is asked for with 3 digits and gets the minimum of 4. Slashes turn to "_" in
    // f_2.8, 1_125s and a_b, and the model loses its spaces. The latitude 48.85 is 48 degrees and
    // 0.85 * 60 = 51 minutes.
    ASSERT_TRUE(kiv::make_renamed_file_name(t, "a/b", name, good, 7, 3, now));
    EXPECT_EQ(name, "CanonEOS5D|ISO200|50mm|f_2.8|1_125s|4-star|Red|48°51'0\"N 2°21'0\"E|0007|"
                    "2011-12-03|14-05-09|2012-01-02|10-11-12|IMG_0001|a_b|/");

    kiv::rename_template h;
    h.text = "<model>|<coloring>|<rating>|<gps>";
    // The name is written afresh, not added to. This photo has no position, so nothing follows the
    // last bar.
    ASSERT_TRUE(kiv::make_renamed_file_name(h, "", name, bad, 1, 0, now));
    EXPECT_EQ(name, ".._xy|_|1-star|");
}

}  // namespace
