/*
 * Checks coordinates on their whole way: set on an angle, shown as text, stored as Exif or XMP
 * tags and read back. An angle keeps its sign in value(), while degrees, minutes and seconds are
 * unsigned and the hemisphere tells the side. Reading searches a tag list by group preference, not
 * by list order, and clears the result when nothing usable is found. Since stored texts are
 * rounded, round trips are compared within the last digit written. Altitude and capture date are
 * read from the same kind of list.
 */
#include "meta/gps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tz_guard.h"

namespace {

TEST(angle, setters_split_and_sign) {
    kiv::longitude lon;
    kiv::latitude lat;
    EXPECT_EQ(lat.value() + lat.degrees() + lat.minutes() + lat.seconds(), 0);

    // The sign leaves the parts and goes into the hemisphere: 122 degrees, 30 minutes, west.
    lon.set_decimal(-122.5);
    EXPECT_EQ(lon.degrees(), 122);
    EXPECT_EQ(lon.minutes(), 30);
    EXPECT_DOUBLE_EQ(lon.seconds(), 0);
    EXPECT_EQ(lon.hemisphere(), kiv::hemisphere_west);
    // The literal is split after the degree sign because a hex escape takes every hex digit that
    // follows; joined, it would swallow the "30".
    EXPECT_EQ(lon.to_text(""), "122\xC2\xB0" "30'0\"W");

    lat.set_dms(48, 51, 24.5, kiv::hemisphere_north);
    EXPECT_NEAR(lat.value(), 48.856805555, 1e-9);
    EXPECT_EQ(lat.to_text(" "), "48\xC2\xB0 51' 24.50\" N");

    lat.set_decimal(-33.5);
    EXPECT_EQ(lat.to_text(" "), "33\xC2\xB0 30' 0\" S");

    // The code alone decides the sign and the sign of the number is ignored: 10.25 and -10.25 both
    // end as -10.25. The angle then names its own side, so a latitude given the west code is
    // south.
    for (int code : {kiv::hemisphere_west, kiv::hemisphere_south, kiv::hemisphere_minus}) {
        lat.set_decimal_signed(10.25, code);
        lon.set_decimal_signed(-10.25, code);
        EXPECT_DOUBLE_EQ(lat.value(), -10.25);
        EXPECT_EQ(lat.hemisphere(), kiv::hemisphere_south);
        EXPECT_EQ(lon.hemisphere(), kiv::hemisphere_west);
    }
    for (int code : {kiv::hemisphere_east, kiv::hemisphere_north, kiv::hemisphere_plus}) {
        lon.set_decimal_signed(-10.25, code);
        EXPECT_DOUBLE_EQ(lon.value(), 10.25);
    }

    // The fraction of the minutes becomes seconds: 30.5 minutes are 30 minutes and 30 seconds, and
    // 2 + 30.5 / 60 = 2.508333.
    lon.set_degrees_minutes(2, 30.5, kiv::hemisphere_east);
    EXPECT_EQ(lon.minutes(), 30);
    EXPECT_DOUBLE_EQ(lon.seconds(), 30);
    EXPECT_NEAR(lon.value(), 2.508333333, 1e-9);
    EXPECT_DOUBLE_EQ(lon.decimal_minutes(), 30.5);

    // The limits are there for callers to consult; the setters do not enforce them, as the next
    // value shows.
    EXPECT_EQ(lat.minimum(), -90);
    EXPECT_EQ(lon.maximum(), 180);
    // Such a number fits no integer type, and converting it directly to whole degrees would be
    // undefined in C++. The value itself must survive unchanged.
    lat.set_decimal(1e300);  // no clamping, but nothing undefined either
    EXPECT_EQ(lat.value(), 1e300);
}

TEST(angle, hemisphere_letters) {
    const char* letters[] = {"W", "E", "N", "S", "+", "-", "", ""};
    // The code is the index into the table. Codes 6 and 7, like -1 below, have no letter and must
    // give empty text.
    for (int code = 0; code < 8; ++code) EXPECT_EQ(kiv::hemisphere_letter(code), letters[code]);
    EXPECT_EQ(kiv::hemisphere_letter(-1), "");
}

TEST(position, read_from_exif_and_xmp_forms) {
    // The rows fix the order of preference: the exif group wins over gps, and gps over xmp, even
    // when the losing tag stands first in the list. Inside XMP a letter at the end of the value
    // beats a separate reference tag, which counts when the letter is missing. With neither, the
    // number keeps its own sign, so "-12.25" is south. Minutes of 75 are refused, not carried into
    // the degrees.
    struct row {
        const char* what;
        meta::tag_list tags;
        bool found;
        double latitude;  // decimal degrees
    } rows[] = {
        {"exif triple, N", {{"gps", "GPSLatitudeRef", "N", "", ""}, {"gps", "GPSLatitude", "48,51,24.5", "", ""}},
         true, 48.8568055556},
        {"exif triple, S", {{"gps", "GPSLatitudeRef", "S", "", ""}, {"gps", "GPSLatitude", "48,51,24.5", "", ""}},
         true, -48.8568055556},
        {"missing reference reads as North", {{"gps", "GPSLatitude", "48,51,24.5", "", ""}}, true, 48.8568055556},
        {"exif group first", {{"gps", "GPSLatitude", "1,0,0", "", ""}, {"exif", "GPSLatitude", "2,0,0", "", ""}},
         true, 2},
        {"xmp decimal minutes", {{"xmp", "exif:GPSLatitude", "48,51.4083N", "", ""}}, true, 48 + 51.4083 / 60},
        {"xmp seconds", {{"xmp", "exif:GPSLatitude", "48,51,29.9S", "", ""}}, true, -(48 + 51 / 60.0 + 29.9 / 3600)},
        {"xmp hundredths written back", {{"xmp", "exif:GPSLatitude", "33,30,0.00S", "", ""}}, true, -33.5},
        {"xmp letter beats a reference", {{"xmp", "exif:GPSLatitudeRef", "N", "", ""},
                                          {"xmp", "exif:GPSLatitude", "10,30S", "", ""}}, true, -10.5},
        {"xmp reference without letter", {{"xmp", "exif:GPSLatitudeRef", "S", "", ""},
                                          {"xmp", "exif:GPSLatitude", "10,30", "", ""}}, true, -10.5},
        {"xmp decimal degrees", {{"xmp", "exif:GPSLatitude", "-12.25", "", ""}}, true, -12.25},
        {"exif before xmp", {{"xmp", "exif:GPSLatitude", "5,0S", "", ""}, {"gps", "GPSLatitude", "6,0,0", "", ""}},
         true, 6},
        {"unreadable", {{"gps", "GPSLatitude", "", "", ""}}, false, 0},
        {"garbage", {{"xmp", "exif:GPSLatitude", "48,x,1N", "", ""}}, false, 0},
        {"minutes out of range", {{"xmp", "exif:GPSLatitude", "48,75N", "", ""}}, false, 0},
        {"none", {{"gps", "GPSLongitude", "1,2,3", "", ""}}, false, 0},
    };
    for (const row& r : rows) {
        kiv::latitude lat;
        // The preset 99 is neither an expected result nor zero, so the rows that find nothing
        // prove that the angle is reset to 0.
        lat.set_decimal(99);
        EXPECT_EQ(meta::read_latitude(r.tags, lat), r.found) << r.what;
        EXPECT_NEAR(lat.value(), r.latitude, 1e-9) << r.what;
    }

    // 2 degrees 21 minutes are 2 + 21 / 60 = 2.35. A longitude without a reference counts as east,
    // just as a latitude without one counts as north.
    meta::tag_list west = {{"gps", "GPSLongitudeRef", "W", "", ""}, {"gps", "GPSLongitude", "2,21,0", "", ""}};
    meta::tag_list east = {{"gps", "GPSLongitude", "2,21,0", "", ""}};
    meta::tag_list xmp_west = {{"xmp", "exif:GPSLongitude", "2,21.5W", "", ""}};
    kiv::longitude lon;
    EXPECT_TRUE(meta::read_longitude(west, lon));
    EXPECT_NEAR(lon.value(), -2.35, 1e-12);
    EXPECT_TRUE(meta::read_longitude(east, lon));
    EXPECT_NEAR(lon.value(), 2.35, 1e-12);
    EXPECT_TRUE(meta::read_longitude(xmp_west, lon));
    EXPECT_NEAR(lon.value(), -(2 + 21.5 / 60), 1e-12);
    // The 21.5 minutes of the XMP text are split on reading, so the half minute appears as 30
    // seconds.
    EXPECT_EQ(lon.minutes(), 21);
    EXPECT_NEAR(lon.seconds(), 30, 1e-9);
}

TEST(position, altitude_with_its_reference) {
    // The reference "1" means below sea level and negates the height; "0" or no reference leaves
    // it. The height may be a fraction or a decimal number, and a zero denominator counts as not
    // found.
    struct row {
        meta::tag_list tags;
        bool found;
        float metres;
    } rows[] = {
        {{{"gps", "GPSAltitude", "1234/10", "", ""}}, true, 123.4f},
        {{{"gps", "GPSAltitudeRef", "1", "", ""}, {"gps", "GPSAltitude", "1234/10", "", ""}}, true, -123.4f},
        {{{"gps", "GPSAltitudeRef", "0", "", ""}, {"gps", "GPSAltitude", "1234/10", "", ""}}, true, 123.4f},
        {{{"gps", "GPSAltitude", "35.5000", "", ""}}, true, 35.5f},
        {{{"xmp", "exif:GPSAltitude", "1234/10", "", ""}}, true, 123.4f},
        {{{"xmp", "exif:GPSAltitudeRef", "1", "", ""}, {"xmp", "exif:GPSAltitude", "12.5", "", ""}}, true, -12.5f},
        {{{"gps", "GPSAltitude", "5/0", "", ""}}, false, 0},
        {{}, false, 0},
    };
    for (const row& r : rows) {
        // A nonzero start shows that a failed read sets the height to 0 and does not leave the old
        // one.
        float m = 7;
        EXPECT_EQ(meta::read_altitude(r.tags, m), r.found);
        EXPECT_FLOAT_EQ(m, r.metres);
    }
}

TEST(position, date_taken) {
    tz_guard tz("Europe/Paris");
    kiv::time_value t = 0;
    // A date in the tiff group does not count as the date taken, so this list gives false.
    meta::tag_list none = {{"tiff", "DateTime", "2011:07:01 12:00:00", "", ""}};
    EXPECT_FALSE(meta::read_date_taken(none, t));
    // DateTimeOriginal wins although DateTime comes first in the list; the expected time is noon
    // in Paris on 1 July.
    meta::tag_list both = {{"exif", "DateTime", "2011:12:24 10:30:00", "", ""},
                           {"exif", "DateTimeOriginal", "2011:07:01 12:00:00", "", ""}};
    EXPECT_TRUE(meta::read_date_taken(both, t));
    EXPECT_EQ(t, 1309514400);
    // A tag that is present but unreadable still returns true, with -1 as the time. Callers must
    // therefore look at the time as well as at the result.
    meta::tag_list bad = {{"exif", "DateTime", "unknown", "", ""}};
    EXPECT_TRUE(meta::read_date_taken(bad, t));
    EXPECT_EQ(t, -1);
}

TEST(position, add_tags_then_read_them_back) {
    kiv::latitude lat;
    kiv::longitude lon;
    // The fraction 0.999999 gives 59 minutes and 59.9964 seconds, which is 60.00 at two decimals
    // and carries through to 34,0,0.00.
    lat.set_decimal(-33.999999);  // seconds round up to the next degree
    lon.set_decimal(151.2093);
    meta::tag_list list;
    // An altitude of 0 adds no altitude tag, so the list holds just the two references and the two
    // coordinates.
    meta::add_gps_tags(lat, list, lon, 0);
    ASSERT_EQ(list.size(), 4u);
    const char* expected[][2] = {{"GPSLatitudeRef", "S"}, {"GPSLatitude", "34,0,0.00"},
                                 {"GPSLongitudeRef", "E"}, {"GPSLongitude", "151,12,33.48"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].group, "gps");
        EXPECT_EQ(list[i].name, expected[i][0]);
        EXPECT_EQ(list[i].value, expected[i][1]);
        // Added tags carry both flags, mark and added.
        EXPECT_EQ(list[i].mark, 1);
        EXPECT_EQ(list[i].added, 1);
    }
    kiv::latitude lat2;
    kiv::longitude lon2;
    ASSERT_TRUE(meta::read_latitude(list, lat2));
    ASSERT_TRUE(meta::read_longitude(list, lon2));
    // The reading gives -34 and not -33.999999: what was rounded away on storing is gone.
    EXPECT_NEAR(lat2.value(), -34, 1e-9);
    // Half of the last digit stored, 0.005 seconds, expressed in degrees.
    EXPECT_NEAR(lon2.value(), 151.2093, 0.005 / 3600);

    meta::tag_list has_latitude = {{"gps", "GPSLatitude", "1,2,3", "", ""}};
    meta::add_gps_tags(lat, has_latitude, lon, -12.5);
    ASSERT_EQ(has_latitude.size(), 5u);
    // A latitude already in the list is kept and not replaced by the new one.
    EXPECT_EQ(has_latitude[0].value, "1,2,3");
    EXPECT_EQ(has_latitude[4].name, "GPSAltitude");
    // The stored height has its own minus sign, and reading it back must not turn it positive.
    EXPECT_EQ(has_latitude[4].value, "-12.5000");
    float m = 0;
    EXPECT_TRUE(meta::read_altitude(has_latitude, m));
    EXPECT_FLOAT_EQ(m, -12.5f);
}

// The parts a text shows: the seconds rounded at its last digit (hundredths of a second, or
// thousandths of a minute for decimal minutes), a rounding up to a whole minute carried into the
// minutes and the degrees, so that no part reads 60; parts typed beyond 59 stay as typed.
TEST(position, shown_parts_carry_only_what_rounding_brings_to_60) {
    // Seconds are rounded to whole steps of a minute. At hundredths of a second 59.996 becomes
    // 60.00, so 10 59 turns into 11 0. At thousandths of a minute 59.964 seconds are 999.4 steps,
    // rounded to 999, which is 59.94 seconds or 0.999 minutes. A carry happens just when rounding
    // reaches 60: the typed 75 minutes and 75.5 seconds stay, and the latter give 59 + 75.5 / 60 =
    // 60.258333 decimal minutes.
    struct row {
        long long degrees, minutes;
        double seconds;
        long long steps_per_minute;
        long long shown_degrees, shown_minutes;
        double shown_seconds, decimal_minutes;
        // Tells whether the shown seconds have no fraction, judged after rounding: 59.996 carried
        // to 0 counts as whole.
        bool whole_seconds;
    } rows[] = {
        {48, 47, 59.99999999999898, kiv::hundredths_of_seconds, 48, 48, 0, 48, true},  // 48.8 split
        {48, 51, 24.5, kiv::hundredths_of_seconds, 48, 51, 24.5, 51.408333, false},
        {2, 17, 40.2, kiv::hundredths_of_seconds, 2, 17, 40.2, 17.67, false},
        {10, 59, 59.994, kiv::hundredths_of_seconds, 10, 59, 59.99, 59.999833, false},
        {10, 59, 59.996, kiv::hundredths_of_seconds, 11, 0, 0, 0, true},
        {179, 59, 59.9999, kiv::hundredths_of_seconds, 180, 0, 0, 0, true},
        {7, 75, 0, kiv::hundredths_of_seconds, 7, 75, 0, 75, true},
        {7, 59, 75.5, kiv::hundredths_of_seconds, 7, 59, 75.5, 60.258333, false},
        {48, 47, 59.99999999999898, kiv::thousandths_of_minutes, 48, 48, 0, 48, true},
        {12, 59, 59.964, kiv::thousandths_of_minutes, 12, 59, 59.94, 59.999, false},
        {12, 59, 59.9997, kiv::thousandths_of_minutes, 13, 0, 0, 0, true},
        {0, 30, 15, kiv::thousandths_of_minutes, 0, 30, 15, 30.25, true},
        {3, 0, 1e300, kiv::hundredths_of_seconds, 3, 0, 1e300, 1e300 / 60, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.degrees << " " << r.minutes << " " << r.seconds << " at "
                                        << r.steps_per_minute << " a minute");
        const kiv::shown_angle a = kiv::shown_parts(r.degrees, r.minutes, r.seconds, r.steps_per_minute);
        EXPECT_EQ(a.degrees, r.shown_degrees);
        EXPECT_EQ(a.minutes, r.shown_minutes);
        // The tolerance grows with the value, because at 1e300 neighbouring doubles lie much
        // further apart than 1e-9.
        EXPECT_NEAR(a.seconds, r.shown_seconds, 1e-9 * std::max(1.0, r.shown_seconds));
        EXPECT_NEAR(a.decimal_minutes, r.decimal_minutes, 1e-6 * std::max(1.0, r.decimal_minutes));
        EXPECT_EQ(a.whole_seconds, r.whole_seconds);
    }
}

// Every notation a coordinate travels in: typed (decimal degrees, degrees and decimal minutes,
// degrees-minutes-seconds), shown (to_text), stored in Exif ("d,m,s") and in XMP ("d,m.mmk",
// "d,m,s.ssk"), and back.
TEST(position, every_notation_to_and_from_text) {
    struct row {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and each row can
        // use a different setter.
        void (*set)(kiv::latitude&);
        double value;
        const char* shown;    // to_text(" ")
        const char* exif;     // as add_gps_tags stores it
        // Four decimals of a minute are finer than hundredths of a second, so the two notations
        // may differ in their parts: 59.996 seconds carry to 11,0,0.00, while the minutes read
        // 59.9999.
        const char* xmp_dm;   // XMP with decimal minutes
    } rows[] = {
        {"decimal", [](kiv::latitude& a) { a.set_decimal(-33.5); }, -33.5,
         "33\xC2\xB0 30' 0\" S", "33,30,0.00", "33,30.0000S"},
        {"decimal signed", [](kiv::latitude& a) { a.set_decimal_signed(48.8568055556, kiv::hemisphere_north); },
         48.8568055556, "48\xC2\xB0 51' 24.50\" N", "48,51,24.50", "48,51.4083N"},
        {"dms", [](kiv::latitude& a) { a.set_dms(12, 0, 36, kiv::hemisphere_south); }, -12.01,
         "12\xC2\xB0 0' 36\" S", "12,0,36.00", "12,0.6000S"},
        {"degrees and minutes", [](kiv::latitude& a) { a.set_degrees_minutes(0, 30.25, kiv::hemisphere_north); },
         0.5041666667, "0\xC2\xB0 30' 15\" N", "0,30,15.00", "0,30.2500N"},
        // Seconds that round up at the last digit shown carry into the minute and the degree.
        {"carried into the minute", [](kiv::latitude& a) { a.set_decimal(48.8); }, 48.8,
         "48\xC2\xB0 48' 0\" N", "48,48,0.00", "48,48.0000N"},
        {"carried into the degree", [](kiv::latitude& a) { a.set_decimal(-48.9999999); }, -48.9999999,
         "49\xC2\xB0 0' 0\" S", "49,0,0.00", "49,0.0000S"},
        {"seconds typed to 60", [](kiv::latitude& a) { a.set_dms(10, 59, 59.996, kiv::hemisphere_north); },
         10.9999988889, "11\xC2\xB0 0' 0\" N", "11,0,0.00", "10,59.9999N"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        kiv::latitude lat;
        r.set(lat);
        EXPECT_NEAR(lat.value(), r.value, 1e-9);
        EXPECT_EQ(lat.to_text(" "), r.shown);

        // Left at zero, as add_gps_tags wants both angles; the checks below concern the latitude.
        kiv::longitude lon;
        meta::tag_list stored;
        meta::add_gps_tags(lat, stored, lon, 0);
        EXPECT_EQ(meta::find_tag(stored, "gps", "GPSLatitude")->value, r.exif);
        kiv::latitude back;
        ASSERT_TRUE(meta::read_latitude(stored, back));
        EXPECT_NEAR(back.value(), r.value, 0.005 / 3600);
        // Rounding a second time must change nothing, so the text is the same before and after
        // storing.
        EXPECT_EQ(back.to_text(" "), r.shown);

        // XMP as the writer stores it (hundredths of seconds), and with decimal minutes.
        std::string xmp_dms = std::string(r.exif) + kiv::hemisphere_letter(lat.hemisphere());
        for (const std::string& text : {xmp_dms, std::string(r.xmp_dm)}) {
            meta::tag_list xmp = {{"xmp", "exif:GPSLatitude", text, "", ""}};
            ASSERT_TRUE(meta::read_latitude(xmp, back)) << text;
            // One step of the fourth decimal of a minute, in degrees. It is wider than the half
            // hundredth of a second allowed above, so it covers both notations.
            EXPECT_NEAR(back.value(), r.value, 0.0001 / 60) << text;
        }
    }

    // The parts count tells how many numbers were given, and the ones left out are 0. The letter
    // is returned in upper case, or as 0 when there is none; blanks around the text do not matter.
    // A fourth number, an empty one, a letter alone, 400 degrees and negative minutes are all
    // refused, yet a minus on the degrees is kept.
    struct parse_row {
        const char* text;
        bool ok;
        int parts;
        char letter;
        double d, m, s;
    } parses[] = {
        {"48,51,29.9N", true, 3, 'N', 48, 51, 29.9},
        {" 48,51.4083n ", true, 2, 'N', 48, 51.4083, 0},
        {"-122.5", true, 1, 0, -122.5, 0, 0},
        {"2,21,0", true, 3, 0, 2, 21, 0},
        {"48,51,29.9,1N", false, 0, 0, 0, 0, 0},
        {"48,,1", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
        {"N", false, 0, 0, 0, 0, 0},
        {"400,0,0", false, 0, 0, 0, 0, 0},
        {"48,-1,0", false, 0, 0, 0, 0, 0},
    };
    for (const parse_row& p : parses) {
        double d = 0, m = 0, s = 0;
        int parts = 0;
        char letter = 0;
        EXPECT_EQ(meta::parse_coordinate(p.text, d, m, s, parts, letter), p.ok) << p.text;
        // After a refusal the outputs are not compared, so the zeros in those rows promise nothing
        // about what the function leaves in them.
        if (!p.ok) continue;
        EXPECT_EQ(parts, p.parts) << p.text;
        EXPECT_EQ(letter, p.letter) << p.text;
        EXPECT_DOUBLE_EQ(d, p.d);
        EXPECT_DOUBLE_EQ(m, p.m);
        EXPECT_DOUBLE_EQ(s, p.s);
    }
}

}  // namespace
