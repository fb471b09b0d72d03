/*
 * Pins how stored tag values become the text a user sees, how date texts become times and back,
 * and how camera tags are gathered into summary strings. Each test walks a table of rows, feeds
 * every row to one function and names the row in the failure message. Tests on dates first hold a
 * tz_guard, because the expected times and clock texts depend on the local zone. Camera values,
 * rationals and GPS texts that cannot be converted come back unchanged, while an unreadable date
 * becomes empty text.
 */
#include "meta/enum_names.h"
#include "meta/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tz_guard.h"

namespace {

// One row of a display table. Group and name together choose the conversion, so the same name can
// convert in one group and pass through in another: Flash "1" is "Fired" under exif but stays "1"
// under tiff.
struct shown {
    const char* group;
    const char* name;
    const char* value;
    const char* expected;
};

TEST(display_value, every_group_by_name) {
    // The fractions show where rounding is accepted. 3000/1000000 is 1/333.33 and shows as 1/333,
    // while 3/10 stays as it is instead of becoming 1/3. A focal length of 185/10 is cut to 18,
    // not rounded to 19. Rationals have a number of decimals that depends on the tag, but lose
    // them when the result is whole. In the GPS rows 59.999 seconds round to 60.00 and carry, so
    // 47 minutes become 48; the minus of "-3,10,5" is dropped, and time stamps lose their fraction
    // of a second.
    const shown cases[] = {
        // Enumerations: whole-text match or the value unchanged.
        {"exif", "Orientation", "6", "Rotate 90 CW"},
        {"exif", "Orientation", "9", "9"},
        {"exif", "Orientation", "06", "06"},
        {"exif", "Orientation", " 6", " 6"},
        {"exif", "Orientation", "", ""},
        {"exif", "ExposureMode", "3", "3"},
        {"exif", "MeteringMode", "255", "Other"},
        {"exif", "Flash", "1", "Fired"},
        {"exif", "Flash", "2", "2"},
        {"exif", "Flash", "95", "Auto, Fired, Red-eye reduction, Return detected"},
        {"exif", "Saturation", "2", "High"},
        {"exif", "Contrast", "2", "High"},
        {"exif", "Compression", "99", "JPEG"},
        {"exif", "Compression", "7", "JPEG"},
        {"exif", "Compression", "65535", "Pentax PEF Compressed"},
        {"exif", "ColorSpace", "65535", "Uncalibrated"},
        {"exif", "ColorSpace", "0", "0"},
        {"exif", "FocalPlaneResolutionUnit", "5", "\xC2\xB5"},
        {"exif", "LightSource", "24", "ISO Studio Tungsten"},
        {"exif", "ExposureProgram", "9", "Bulb"},
        {"exif", "PhotometricInterpretation", "2", "2"},  // a TIFF-only table
        {"tiff", "PhotometricInterpretation", "7", "7"},
        {"tiff", "PhotometricInterpretation", "32845", "LOG LUV"},
        {"tiff", "PlanarConfiguration", "2", "Separate"},
        {"tiff", "Flash", "1", "1"},  // an Exif-only table
        {"gps", "GPSLatitudeRef", "S", "South"},
        {"gps", "GPSLatitudeRef", "s", "s"},
        {"gps", "GPSDestLongitudeRef", "W", "West"},
        {"gps", "GPSAltitudeRef", "1", "Below Sea Level"},
        {"gps", "GPSImgDirectionRef", "T", "True North"},
        {"gps", "GPSDestDistanceRef", "N", "Nautical Miles"},
        {"gps", "GPSDifferential", "1", "Corrected"},
        // Camera values.
        {"exif", "ExposureTime", "1/250", "1/250 sec"},
        {"exif", "ExposureTime", "10/2500", "1/250 sec"},
        {"exif", "ExposureTime", "3/10", "3/10 sec"},
        {"exif", "ExposureTime", "2/1", "2/1 sec"},
        {"exif", "ExposureTime", "4000/1000000", "1/250 sec"},
        {"exif", "ExposureTime", "3000/1000000", "1/333 sec"},
        {"exif", "ExposureTime", "0/1", "0/1"},
        {"exif", "ExposureTime", "1/0", "1/0"},
        {"exif", "ExposureTime", "abc", "abc"},
        {"exif", "FNumber", "28/10", "f/2.8"},
        {"exif", "FNumber", "8/1", "f/8"},
        {"exif", "FNumber", "95/10", "f/9.5"},
        {"exif", "FNumber", "28/0", "28/0"},
        {"exif", "FNumber", "28", "28"},
        {"exif", "FocalLength", "185/10", "18mm"},
        {"exif", "FocalLength", "185/0", "185/0"},
        {"exif", "ISOSpeedRatings", "200", "ISO 200"},
        // Rationals.
        {"exif", "ExposureBiasValue", "-2/3", "-0.7 ev"},
        {"exif", "ExposureBiasValue", "0/1", "0 ev"},
        {"exif", "ExposureBiasValue", "1/1", "1 ev"},
        {"exif", "XResolution", "72/1", "72"},
        {"exif", "ApertureValue", "3/2", "1.500000"},
        {"exif", "FocalPlaneXResolution", "1/3", "0.333"},
        {"exif", "BrightnessValue", "5/0", "5/0"},
        {"exif", "BrightnessValue", "4294967295/1", "4294967296"},  // single precision
        {"tiff", "XResolution", "300/1", "300"},
        {"gps", "GPSSpeed", "5/2", "2.50000"},
        {"gps", "GPSImgDirection", "2/3", "0.67"},
        // GPS texts.
        {"gps", "GPSLatitude", "54,49,22.8", "54\xC2\xB0 49' 22.80\""},
        {"gps", "GPSLatitude", "54,49,22", "54\xC2\xB0 49' 22\""},
        {"gps", "GPSLongitude", "-3,10,5", "3\xC2\xB0 10' 5\""},
        {"gps", "GPSLatitude", "48,47,59.999", "48\xC2\xB0 48' 0\""},
        {"gps", "GPSLatitude", "48,59,59.996", "49\xC2\xB0 0' 0\""},
        {"gps", "GPSLongitude", "3,10", "3,10"},
        {"gps", "GPSDestLatitude", "54,49,22", "54,49,22"},
        {"gps", "GPSAltitude", "12345/100", "123.45m"},
        {"gps", "GPSAltitude", "35.5000", "35.50m"},
        {"gps", "GPSAltitude", "5/0", "5/0"},
        {"gps", "GPSAltitude", "m", "m"},
        {"gps", "GPSTimeStamp", "9,5,30", "9:5:30"},
        {"gps", "GPSTimeStamp", "23,59,30.25", "23:59:30"},
        {"gps", "GPSTimeStamp", "x", "x"},
        // Unchanged groups and names.
        {"exif", "Model", "TC 1", "TC 1"},
        {"system", "Orientation", "6", "6"},
        {"other", "Orientation", "6", "6"},
        {"iptc", "Headline", "20111224", "20111224"},
        {"xmp", "exif:GPSLatitude", "48,51.4083N", "48,51.4083N"},
    };
    for (const shown& c : cases) {
        // The last two fields, which hold the type and number texts in the camera_settings list
        // below, stay empty here: these conversions need no more than group, name and value.
        meta::tag t(c.group, c.name, c.value, "", "");
        EXPECT_EQ(t.display_value(), c.expected) << c.group << " " << c.name << " " << c.value;
    }
}

TEST(display_value, dates_go_through_local_time) {
    // The guard must live until the last expectation, since both reading and formatting a date use
    // the local zone.
    tz_guard tz("Europe/Paris");
    // A trailing Z does not shift the clock: 10:30:07.25Z shows as 10:30:07, not as 11:30:07 Paris
    // time. The conversion follows the tag name, not the look of the value, so xmp:Nickname keeps
    // a text that reads like a date. The name also decides whether a clock is shown:
    // photoshop:DateCreated gets 00:00:00, DICOM:PatientDOB the day alone.
    const shown cases[] = {
        {"exif", "DateTimeOriginal", "2011:12:24 10:30:00", "24/12/2011 10:30:00"},
        {"exif", "DateTime", "1969:12:24 10:30:00", ""},
        {"exif", "DateTimeDigitized", "0000:00:00 00:00:00", ""},
        {"tiff", "DateTime", "2011:07:01 23:59:59", "01/07/2011 23:59:59"},
        {"xmp", "xmp:CreateDate", "2011-12-24T10:30:00+01:00", "24/12/2011 10:30:00"},
        {"xmp", "xmp:CreateDate", "2011-12-24T10:30:07.25Z", "24/12/2011 10:30:07"},
        {"xmp", "photoshop:DateCreated", "2011-12-24", "24/12/2011 00:00:00"},
        {"xmp", "DICOM:PatientDOB", "1999-02-03", "03/02/1999"},
        {"xmp", "xmp:Nickname", "2011-12-24", "2011-12-24"},
        {"iptc", "Date Created", "20111224", "24/12/2011"},
        {"iptc", "Date Created", "garbage", ""},
    };
    for (const shown& c : cases) {
        meta::tag t(c.group, c.name, c.value, "", "");
        EXPECT_EQ(t.display_value(), c.expected) << c.group << " " << c.name << " " << c.value;
    }
}

TEST(date_time, twelve_layouts_and_daylight_saving) {
    tz_guard tz("Europe/Paris");
    // 1 July 2011 12:00 in Paris is 10:00 UTC; the summer flag is decided for that date, not now.
    const kiv::time_value summer_noon = 1309514400;
    // Local midnight of the same day, 1309471200, which is 22:00 UTC on 30 June. Layouts without a
    // clock must give this value.
    const kiv::time_value summer_day = summer_noon - 12 * 3600;
    // Layouts for reading are in scanf style, while format_date_time below takes strftime style;
    // the two cannot be swapped. The expected value counts seconds from 1970 in UTC, with -1 for a
    // refused text. The last two rows fix the upper limit: the last day of 3000 is accepted and
    // the next day is not.
    struct row {
        const char* text;
        const char* layout;
        kiv::time_value expected;
    } rows[] = {
        {"2011:07:01 12:00:00", "%04d:%02d:%02d %02d:%02d:%02d", summer_noon},
        {"01:07:2011 12:00:00", "%02d:%02d:%04d %02d:%02d:%02d", summer_noon},
        {"2011/07/01 12:00:00", "%04d/%02d/%02d %02d:%02d:%02d", summer_noon},
        {"01/07/2011 12:00:00", "%02d/%02d/%04d %02d:%02d:%02d", summer_noon},
        {"01/07/2011T12:00:00", "%02d/%02d/%04dT%02d:%02d:%02d", summer_noon},
        {"01/07/2011T12:00", "%02d/%02d/%04dT%02d:%02d", summer_noon},
        {"2011-07-01T12:00:00Z", "%04d-%02d-%02dT%02d:%02d:%dZ", summer_noon},
        {"2011-07-01", "%04d-%02d-%02d", summer_day},
        {"2011/07/01", "%04d/%02d/%02d", summer_day},
        {"01/07/2011", "%02d/%02d/%04d", summer_day},
        {"01-07-2011", "%02d-%02d-%04d", summer_day},
        {"20110701", "%04d%02d%02d", summer_day},
        // A text that stops early keeps the defaults for the rest.
        {"2011:07:01", "%04d:%02d:%02d %02d:%02d:%02d", summer_day},
        {"2011:07:01 12:00:00", "%Y:%m:%d %H:%M:%S", -1},  // not one of the twelve
        {"", "%04d-%02d-%02d", -1},
        {"1969-12-31", "%04d-%02d-%02d", -1},
        {"3000-12-31", "%04d-%02d-%02d", 32535126000},
        {"3001-01-01", "%04d-%02d-%02d", -1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(meta::parse_date_time(r.text, r.layout), r.expected) << r.text << " " << r.layout;
    }
    // -1 is the mark of an unreadable date, so it must format as nothing and not as the last
    // second of 1969.
    EXPECT_EQ(meta::format_date_time(-1, "%Y"), "");
    {
        // West of Greenwich the last evening of 1969 is already 1970 in UTC; it is still before
        // 1970 where the photo was dated.
        tz_guard west("America/New_York");
        // 23:30 in New York is 04:30 UTC on the next day, or 16200 seconds after the epoch. A test
        // for a negative result would let this date in, so the refusal has to rest on the local
        // date.
        EXPECT_EQ(meta::parse_date_time("1969:12:31 23:30:00", "%04d:%02d:%02d %02d:%02d:%02d"), -1);
        // Midnight in New York is five hours behind UTC, hence 5 * 3600 = 18000.
        EXPECT_EQ(meta::parse_date_time("1970:01:01 00:00:00", "%04d:%02d:%02d %02d:%02d:%02d"), 18000);
    }
    // The inner guard has ended and Paris applies again; under New York time the same value would
    // read 06:00:00.
    EXPECT_EQ(meta::format_date_time(summer_noon, "%Y-%m-%dT%H:%M:%S"), "2011-07-01T12:00:00");
}

TEST(date_time, typed_dates) {
    tz_guard tz("Europe/Paris");
    // Three layouts of growing precision: day, minutes, seconds. How much was typed picks one of
    // them, so "24.12.2011 10:30" uses the second and gains no seconds. Their order in the call
    // matters.
    const char* stored[] = {"%Y-%m-%d", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S"};
    const char* shown_layouts[] = {"%d/%m/%Y", "%d/%m/%Y %H:%M", "%d/%m/%Y %H:%M:%S"};
    // Slash, dot and hyphen all separate the parts of a typed date, and a dot may also stand in
    // the clock. A separator left at the end makes the whole text unreadable, and both outputs are
    // then empty.
    struct row {
        const char* typed;
        const char* stored;
        const char* shown;
    } rows[] = {
        {"24/12/2011", "2011-12-24", "24/12/2011"},
        {"24.12.2011 10:30", "2011-12-24T10:30", "24/12/2011 10:30"},
        {"24-12-2011 10.30.15", "2011-12-24T10:30:15", "24/12/2011 10:30:15"},
        {"24/12/2011.", "", ""},
        {"", "", ""},
        {"aa/bb/cccc", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(meta::convert_date_text(r.typed, stored[0], stored[1], stored[2]), r.stored)
            << r.typed;
        EXPECT_EQ(meta::convert_date_text(r.typed, shown_layouts[0], shown_layouts[1],
                                          shown_layouts[2]),
                  r.shown)
            << r.typed;
    }
}

TEST(camera_settings, summary_forms_and_missing_tags) {
    // The length is passed for Make because a plain C string would stop at the zero byte and never
    // carry the junk behind it. Make sits in tiff and Model in exif, so the lookup has to cover
    // both groups.
    meta::tag_list list = {
        {"tiff", "Make", std::string("Tamor\0junk", 10), "ASCII", "271"},
        {"exif", "Model", "TC 1", "ASCII", "272"},
        {"exif", "ISOSpeedRatings", "200", "SHORT", "34855"},
        {"exif", "FocalLength", "185/10", "RATIONAL", "37386"},
        {"exif", "FNumber", "28/10", "RATIONAL", "33437"},
        {"exif", "ExposureTime", "1/250", "RATIONAL", "33434"},
    };
    std::string make, model, iso, focal, aperture, exposure;
    // The six outputs are all strings, so the compiler cannot notice two that change places; the
    // order is make, model, ISO, focal length, aperture, exposure.
    meta::get_camera_settings(list, make, model, iso, focal, aperture, exposure);
    EXPECT_EQ(make, "Tamor");
    EXPECT_EQ(model, "TC 1");
    // The summary forms are tighter than those of display_value, which gives "ISO 200" and "1/250
    // sec" for the same tags.
    EXPECT_EQ(iso, "ISO200");
    EXPECT_EQ(focal, "18mm");
    EXPECT_EQ(aperture, "f/2.8");
    EXPECT_EQ(exposure, "1/250s");

    // Here a fraction is reduced when its numerator divides the denominator: 1000000 / 4000 = 250.
    // 3000 does not divide it, so the fraction stays as written, where display_value rounds to
    // 1/333. A zero exposure or a value that is no fraction is copied without the "s".
    struct row {
        const char* value;
        const char* expected;
    } exposures[] = {{"3/10", "3/10s"}, {"4000/1000000", "1/250s"}, {"3000/1000000", "3000/1000000s"},
                     {"0/1", "0/1"},    {"7", "7"}};
    for (const row& r : exposures) {
        meta::tag_list one = {{"exif", "ExposureTime", r.value, "", ""}};
        // The preset text shows that a tag which is present replaces the output even when its
        // value cannot be converted.
        std::string e = "kept";
        meta::get_camera_settings(one, make, model, iso, focal, aperture, e);
        EXPECT_EQ(e, r.expected) << r.value;
    }

    meta::tag_list empty;
    // Each output starts with a letter of its own, so the joined text reveals any string that was
    // cleared or overwritten although its tag is missing.
    std::string a = "a", b = "b", c = "c", d = "d", e = "e", f = "f";
    meta::get_camera_settings(empty, a, b, c, d, e, f);
    EXPECT_EQ(a + b + c + d + e + f, "abcdef");
}

}  // namespace
