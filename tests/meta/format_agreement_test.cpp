// The display texts of the value formatters beside what exiftool prints for the same files.
// The photos and exiftool's printed values come from tools/make-format-fixtures.sh; the tags are
// read here by the program's own reader, so each row checks reading and formatting together.
#include "meta/gps.h"
#include "meta/reader.h"
#include "meta/tag.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tz_guard.h"

namespace {

std::string data_path(const std::string& name) {
    return std::string(TAMOR_TEST_DATA) + "/format/" + name;
}

// (file, "Group1:Tag") -> the value exiftool printed.
std::map<std::pair<std::string, std::string>, std::string> load_printed() {
    std::map<std::pair<std::string, std::string>, std::string> printed;
    std::ifstream in(data_path("exiftool-printed.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        // The first two tabs split the line into file, key and value; further tabs stay in the
        // value. Without a first tab, a + 1 wraps to 0 and the second search fails too, so a line
        // with fewer than two tabs is skipped.
        std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        printed[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
    }
    return printed;
}

// The numbers of a text in order; "n/d" counts as one number when asked.
std::vector<double> numbers(const std::string& text, bool fractions) {
    // Everything that can't start a number is stepped over, so units, prefixes and separators need
    // no handling of their own: "f/2.8" gives 2.8, "18mm" gives 18 and "24/12/2011" gives 24, 12,
    // 2011 when fractions are off.
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p) {
        // A sign counts only right before a digit. The casts matter because the degree sign is two
        // bytes above 0x7F, which may be negative as char, and isdigit is undefined for such
        // values.
        bool signed_start = (*p == '-' || *p == '+') && std::isdigit(static_cast<unsigned char>(p[1]));
        if (!signed_start && !std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (fractions && *end == '/' && std::isdigit(static_cast<unsigned char>(end[1]))) {
            const char* q = end + 1;
            // Passing end again moves it behind the denominator. "1/250 sec" therefore gives the
            // single number 0.004, not 0.004 followed by 250.
            v /= std::strtod(q, &end);
        }
        out.push_back(v);
        // Each number starts with a digit or a signed digit, so strtod takes at least one
        // character and the loop moves on.
        p = end;
    }
    return out;
}

// The first number of the text, with n/d read as a fraction: "3/10 sec" is 0.3. A text without a
// number gives NAN, which compares unequal and near to nothing, so the check using it fails
// instead of passing on a made-up zero.
double quantity(const std::string& text) {
    std::vector<double> n = numbers(text, true);
    return n.empty() ? NAN : n[0];
}

// Half a unit of the last decimal the text shows.
double shown_precision(const std::string& text) {
    std::size_t dot = text.find('.');
    // No decimals shown means the value may have been rounded to a whole number, so "ISO 200" or
    // "1 ev" allows 0.5 either way.
    if (dot == std::string::npos) return 0.5;
    std::size_t digits = 0;
    while (dot + 1 + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[dot + 1 + digits])))
        ++digits;
    // "f/2.8" shows one decimal and gives 0.05; "1.25000" shows five and gives 0.000005. The cast
    // comes before the minus because digits is unsigned and negating it would wrap to a huge
    // value.
    return 0.5 * std::pow(10.0, -static_cast<double>(digits));
}

// How a row's text is held against exiftool's; the switch in the test has one check for each. It
// is a scoped enum because quantity and numbers are also the names of functions in this namespace,
// and plain enumerators would clash with them.
enum class relation {
    same,       // the texts are equal
    quantity,   // one number, within what the shown decimals allow ("f/2.8" and "2.8")
    truncated,  // whole millimetres of exiftool's number
    numbers,    // the same numbers in the same order (degrees-minutes-seconds, clock times)
    date,       // the same date and time: ours day first, exiftool's year first
    apex_aperture,  // ours is the APEX value, exiftool prints the f-number 2^(v/2)
    apex_shutter,   // ours is the APEX value, exiftool prints the time 2^-v
    named_otherwise,  // both are names of the code, in different words (see the row)
};

// One tag of one photo. Our name and exiftool's key are kept apart because they can differ:
// ISOSpeedRatings is ExifIFD:ISO there, and DateTime is IFD0:ModifyDate. The shown text is
// compared exactly for each row, whatever the relation says.
struct row {
    const char* file;
    const char* group;  // ours
    const char* name;   // ours
    const char* printed_key;
    const char* shown;  // what the program shows
    relation how;
};

// Rows can stand in any order, since each photo is read when a row first names it. A new row needs
// its tag in the photo and its key in exiftool-printed.tsv; if either is missing, the test stops
// there and the rows after it go unchecked.
const row rows[] = {
    // Camera values.
    {"camera-a.jpg", "exif", "ExposureTime", "ExifIFD:ExposureTime", "1/250 sec", relation::quantity},
    {"camera-b.jpg", "exif", "ExposureTime", "ExifIFD:ExposureTime", "3/10 sec", relation::quantity},
    {"camera-c.jpg", "exif", "ExposureTime", "ExifIFD:ExposureTime", "2/1 sec", relation::quantity},
    {"camera-a.jpg", "exif", "FNumber", "ExifIFD:FNumber", "f/2.8", relation::quantity},
    {"camera-b.jpg", "exif", "FNumber", "ExifIFD:FNumber", "f/8", relation::quantity},
    {"camera-c.jpg", "exif", "FNumber", "ExifIFD:FNumber", "f/9.5", relation::quantity},
    {"camera-a.jpg", "exif", "FocalLength", "ExifIFD:FocalLength", "18mm", relation::truncated},
    {"camera-b.jpg", "exif", "FocalLength", "ExifIFD:FocalLength", "50mm", relation::truncated},
    {"camera-c.jpg", "exif", "FocalLength", "ExifIFD:FocalLength", "200mm", relation::truncated},
    {"camera-a.jpg", "exif", "ISOSpeedRatings", "ExifIFD:ISO", "ISO 200", relation::quantity},
    {"camera-b.jpg", "exif", "ISOSpeedRatings", "ExifIFD:ISO", "ISO 6400", relation::quantity},
    // Rationals.
    {"camera-a.jpg", "exif", "ExposureBiasValue", "ExifIFD:ExposureCompensation", "-0.7 ev", relation::quantity},
    {"camera-b.jpg", "exif", "ExposureBiasValue", "ExifIFD:ExposureCompensation", "0 ev", relation::quantity},
    {"camera-c.jpg", "exif", "ExposureBiasValue", "ExifIFD:ExposureCompensation", "1 ev", relation::quantity},
    {"camera-a.jpg", "exif", "XResolution", "IFD0:XResolution", "72", relation::same},
    {"camera-b.jpg", "exif", "XResolution", "IFD0:XResolution", "300", relation::same},
    {"camera-a.jpg", "exif", "BrightnessValue", "ExifIFD:BrightnessValue", "5.25", relation::same},
    {"camera-a.jpg", "exif", "DigitalZoomRatio", "ExifIFD:DigitalZoomRatio", "1.50", relation::quantity},
    {"camera-a.jpg", "exif", "FocalPlaneXResolution", "ExifIFD:FocalPlaneXResolution", "0.333", relation::quantity},
    {"camera-a.jpg", "exif", "ApertureValue", "ExifIFD:ApertureValue", "2.970854", relation::apex_aperture},
    {"camera-a.jpg", "exif", "ShutterSpeedValue", "ExifIFD:ShutterSpeedValue", "7.965784", relation::apex_shutter},
    // Dates.
    {"camera-a.jpg", "exif", "DateTimeOriginal", "ExifIFD:DateTimeOriginal", "24/12/2011 10:30:00", relation::date},
    {"camera-b.jpg", "exif", "DateTimeOriginal", "ExifIFD:DateTimeOriginal", "03/02/1999 04:05:06", relation::date},
    {"camera-a.jpg", "exif", "DateTime", "IFD0:ModifyDate", "01/07/2011 23:59:59", relation::date},
    {"camera-a.jpg", "iptc", "Date Created", "IPTC:DateCreated", "24/12/2011", relation::date},
    {"camera-a.jpg", "xmp", "xmp:CreateDate", "XMP-xmp:CreateDate", "24/12/2011 10:30:00", relation::date},
    // Enumerations.
    {"camera-a.jpg", "exif", "Orientation", "IFD0:Orientation", "Rotate 90 CW", relation::same},
    {"camera-b.jpg", "exif", "Orientation", "IFD0:Orientation", "Rotate 270 CW", relation::same},
    {"camera-c.jpg", "exif", "Orientation", "IFD0:Orientation", "Horizontal (normal)", relation::same},
    {"camera-a.jpg", "exif", "ResolutionUnit", "IFD0:ResolutionUnit", "inches", relation::same},
    {"camera-b.jpg", "exif", "ResolutionUnit", "IFD0:ResolutionUnit", "cm", relation::same},
    {"camera-c.jpg", "exif", "ResolutionUnit", "IFD0:ResolutionUnit", "None", relation::same},
    {"camera-a.jpg", "exif", "YCbCrPositioning", "IFD0:YCbCrPositioning", "Centered", relation::same},
    {"camera-b.jpg", "exif", "YCbCrPositioning", "IFD0:YCbCrPositioning", "Co-sited", relation::same},
    {"camera-a.jpg", "exif", "Flash", "ExifIFD:Flash", "Off, Did not fire", relation::same},
    {"camera-b.jpg", "exif", "Flash", "ExifIFD:Flash", "Auto, Fired", relation::same},
    {"camera-c.jpg", "exif", "Flash", "ExifIFD:Flash", "Auto, Fired, Red-eye reduction, Return detected", relation::same},
    {"camera-a.jpg", "exif", "MeteringMode", "ExifIFD:MeteringMode", "Multi-segment", relation::same},
    {"camera-b.jpg", "exif", "MeteringMode", "ExifIFD:MeteringMode", "Center-weighted average", relation::same},
    {"camera-c.jpg", "exif", "MeteringMode", "ExifIFD:MeteringMode", "Other", relation::same},
    {"camera-a.jpg", "exif", "ExposureProgram", "ExifIFD:ExposureProgram", "Aperture-priority AE", relation::same},
    {"camera-b.jpg", "exif", "ExposureProgram", "ExifIFD:ExposureProgram", "Program AE", relation::same},
    {"camera-c.jpg", "exif", "ExposureProgram", "ExifIFD:ExposureProgram", "Bulb", relation::same},
    {"camera-a.jpg", "exif", "WhiteBalance", "ExifIFD:WhiteBalance", "Auto", relation::same},
    {"camera-b.jpg", "exif", "WhiteBalance", "ExifIFD:WhiteBalance", "Manual", relation::same},
    {"camera-a.jpg", "exif", "ExposureMode", "ExifIFD:ExposureMode", "Auto", relation::same},
    {"camera-b.jpg", "exif", "ExposureMode", "ExifIFD:ExposureMode", "Manual", relation::same},
    {"camera-c.jpg", "exif", "ExposureMode", "ExifIFD:ExposureMode", "Auto bracket", relation::same},
    {"camera-a.jpg", "exif", "SceneCaptureType", "ExifIFD:SceneCaptureType", "Landscape", relation::same},
    {"camera-b.jpg", "exif", "SceneCaptureType", "ExifIFD:SceneCaptureType", "Night", relation::same},
    {"camera-c.jpg", "exif", "SceneCaptureType", "ExifIFD:SceneCaptureType", "Standard", relation::same},
    {"camera-a.jpg", "exif", "ColorSpace", "ExifIFD:ColorSpace", "sRGB", relation::same},
    {"camera-b.jpg", "exif", "ColorSpace", "ExifIFD:ColorSpace", "Uncalibrated", relation::same},
    {"camera-c.jpg", "exif", "ColorSpace", "ExifIFD:ColorSpace", "Adobe RGB", relation::same},
    {"camera-a.jpg", "exif", "LightSource", "ExifIFD:LightSource", "Unknown", relation::same},
    {"camera-b.jpg", "exif", "LightSource", "ExifIFD:LightSource", "D65", relation::same},
    {"camera-c.jpg", "exif", "LightSource", "ExifIFD:LightSource", "Other", relation::same},
    {"camera-a.jpg", "exif", "Contrast", "ExifIFD:Contrast", "Normal", relation::same},
    {"camera-b.jpg", "exif", "Contrast", "ExifIFD:Contrast", "Low", relation::same},
    {"camera-a.jpg", "exif", "Saturation", "ExifIFD:Saturation", "High", relation::same},
    {"camera-b.jpg", "exif", "Saturation", "ExifIFD:Saturation", "Normal", relation::same},
    {"camera-a.jpg", "exif", "Sharpness", "ExifIFD:Sharpness", "Soft", relation::same},
    {"camera-b.jpg", "exif", "Sharpness", "ExifIFD:Sharpness", "Hard", relation::same},
    {"camera-a.jpg", "exif", "SubjectDistanceRange", "ExifIFD:SubjectDistanceRange", "Macro", relation::same},
    {"camera-b.jpg", "exif", "SubjectDistanceRange", "ExifIFD:SubjectDistanceRange", "Distant", relation::same},
    {"camera-a.jpg", "exif", "CustomRendered", "ExifIFD:CustomRendered", "Normal", relation::same},
    {"camera-b.jpg", "exif", "CustomRendered", "ExifIFD:CustomRendered", "Custom", relation::same},
    {"camera-a.jpg", "exif", "GainControl", "ExifIFD:GainControl", "Low gain up", relation::same},
    {"camera-b.jpg", "exif", "GainControl", "ExifIFD:GainControl", "High gain down", relation::same},
    {"camera-c.jpg", "exif", "GainControl", "ExifIFD:GainControl", "None", relation::same},
    {"camera-a.jpg", "exif", "SensingMethod", "ExifIFD:SensingMethod", "One-chip color area", relation::same},
    {"camera-b.jpg", "exif", "SensingMethod", "ExifIFD:SensingMethod", "Trilinear", relation::same},
    // Code 1 is named after TIFF/EP's list; exiftool uses Exif's "Not defined".
    {"camera-c.jpg", "exif", "SensingMethod", "ExifIFD:SensingMethod", "Monochrome area", relation::named_otherwise},
    {"camera-a.jpg", "exif", "FocalPlaneResolutionUnit", "ExifIFD:FocalPlaneResolutionUnit", "inches", relation::same},
    {"camera-b.jpg", "exif", "FocalPlaneResolutionUnit", "ExifIFD:FocalPlaneResolutionUnit", "cm", relation::same},
    {"camera-c.jpg", "exif", "FocalPlaneResolutionUnit", "ExifIFD:FocalPlaneResolutionUnit", "mm", relation::same},
    // GPS.
    {"camera-a.jpg", "gps", "GPSLatitudeRef", "GPS:GPSLatitudeRef", "North", relation::same},
    {"camera-b.jpg", "gps", "GPSLatitudeRef", "GPS:GPSLatitudeRef", "South", relation::same},
    {"camera-a.jpg", "gps", "GPSLongitudeRef", "GPS:GPSLongitudeRef", "East", relation::same},
    {"camera-b.jpg", "gps", "GPSLongitudeRef", "GPS:GPSLongitudeRef", "West", relation::same},
    {"camera-a.jpg", "gps", "GPSLatitude", "GPS:GPSLatitude", "48\xC2\xB0 51' 24.50\"", relation::numbers},
    {"camera-a.jpg", "gps", "GPSLongitude", "GPS:GPSLongitude", "2\xC2\xB0 21' 5\"", relation::numbers},
    {"camera-b.jpg", "gps", "GPSLatitude", "GPS:GPSLatitude", "33\xC2\xB0 30' 0\"", relation::numbers},
    {"camera-b.jpg", "gps", "GPSLongitude", "GPS:GPSLongitude", "70\xC2\xB0 40' 30.25\"", relation::numbers},
    {"camera-a.jpg", "gps", "GPSAltitudeRef", "GPS:GPSAltitudeRef", "Above Sea Level", relation::same},
    {"camera-b.jpg", "gps", "GPSAltitudeRef", "GPS:GPSAltitudeRef", "Below Sea Level", relation::same},
    {"camera-a.jpg", "gps", "GPSAltitude", "GPS:GPSAltitude", "35.50m", relation::quantity},
    {"camera-b.jpg", "gps", "GPSAltitude", "GPS:GPSAltitude", "12.25m", relation::quantity},
    {"camera-a.jpg", "gps", "GPSTimeStamp", "GPS:GPSTimeStamp", "9:5:30", relation::numbers},
    {"camera-a.jpg", "gps", "GPSStatus", "GPS:GPSStatus", "Measurement Active", relation::same},
    {"camera-b.jpg", "gps", "GPSStatus", "GPS:GPSStatus", "Measurement Void", relation::same},
    {"camera-a.jpg", "gps", "GPSMeasureMode", "GPS:GPSMeasureMode", "3D Measurement", relation::named_otherwise},
    {"camera-b.jpg", "gps", "GPSMeasureMode", "GPS:GPSMeasureMode", "2D Measurement", relation::named_otherwise},
    {"camera-a.jpg", "gps", "GPSDOP", "GPS:GPSDOP", "1.25000", relation::quantity},
    {"camera-a.jpg", "gps", "GPSSpeedRef", "GPS:GPSSpeedRef", "km/h", relation::same},
    {"camera-b.jpg", "gps", "GPSSpeedRef", "GPS:GPSSpeedRef", "knots", relation::same},
    {"camera-a.jpg", "gps", "GPSSpeed", "GPS:GPSSpeed", "2.50000", relation::quantity},
    {"camera-a.jpg", "gps", "GPSTrackRef", "GPS:GPSTrackRef", "True North", relation::same},
    {"camera-a.jpg", "gps", "GPSTrack", "GPS:GPSTrack", "123.25000", relation::quantity},
    {"camera-a.jpg", "gps", "GPSImgDirectionRef", "GPS:GPSImgDirectionRef", "Magnetic North", relation::same},
    {"camera-a.jpg", "gps", "GPSImgDirection", "GPS:GPSImgDirection", "10.50", relation::quantity},
    {"camera-a.jpg", "gps", "GPSDestDistanceRef", "GPS:GPSDestDistanceRef", "Kilometers", relation::same},
    {"camera-b.jpg", "gps", "GPSDestDistanceRef", "GPS:GPSDestDistanceRef", "Nautical Miles", relation::same},
    {"camera-a.jpg", "gps", "GPSDifferential", "GPS:GPSDifferential", "Corrected", relation::named_otherwise},
    {"camera-b.jpg", "gps", "GPSDifferential", "GPS:GPSDifferential", "No Correction", relation::same},
};

// The suite hooks run once, before the first test and after the last, so both tests share one
// initialised library and must not call init or terminate themselves.
class format_agreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() { meta::init(); }
    static void TearDownTestSuite() { meta::terminate(); }
};

TEST_F(format_agreement, shown_values_agree_with_exiftool) {
    // A local of the whole test body, so that reading the tags and formatting them both happen
    // while the guard is alive.
    tz_guard tz("Europe/Paris");
    auto printed = load_printed();
    // A fixture file that can't be opened gives no lines and so an empty map, not an error.
    // Checking here tells that case apart from a single missing key further down.
    ASSERT_FALSE(printed.empty());
    // Tag lists by photo, so that the many rows of one photo share a single read. The pointer
    // taken from a list below stays within its own loop turn.
    std::map<std::string, meta::tag_list> files;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.name);
        if (!files.count(r.file)) meta::read_tags(data_path(r.file), files[r.file]);
        const meta::tag* t = meta::find_tag(files[r.file], r.group, r.name);
        // An ASSERT leaves the test at once, which is needed here because t is dereferenced below;
        // the same holds for p. The EXPECT checks after them report and let the remaining rows
        // run.
        ASSERT_NE(t, nullptr);
        auto p = printed.find({r.file, r.printed_key});
        ASSERT_NE(p, printed.end()) << r.printed_key;
        const std::string shown = t->display_value();
        const std::string& theirs = p->second;
        // Pins our exact wording, which the looser relations below don't: "f/2.8" and "2.8" are
        // the same quantity, so a lost "f/" would be noticed only here. The raw value in the
        // message helps to tell a reading error from a formatting one.
        EXPECT_EQ(shown, r.shown) << "raw value " << t->value << ", exiftool " << theirs;

        switch (r.how) {
        case relation::same:
            EXPECT_EQ(shown, theirs);
            break;
        case relation::quantity:
            // The tolerance follows from our own text. "-0.7 ev" allows 0.05, so -2/3 passes;
            // "0.333" allows 0.0005, so 1/3 passes with a difference of 0.00033. The extra 1e-9
            // absorbs floating-point error when the difference is exactly half a unit.
            EXPECT_NEAR(quantity(shown), quantity(theirs), shown_precision(shown) + 1e-9) << theirs;
            break;
        case relation::truncated:
            // Our text drops the fraction rather than rounding it: "18mm" agrees with anything
            // from 18 up to but not including 19. Both sides are whole numbers by then, so an
            // exact comparison works.
            EXPECT_EQ(quantity(shown), std::trunc(quantity(theirs))) << theirs;
            break;
        case relation::numbers: {
            std::vector<double> a = numbers(shown, false), b = numbers(theirs, false);
            // Equal counts are required before the loop, which indexes both lists by the size of
            // the first. A dropped seconds field would fail here.
            ASSERT_EQ(a.size(), b.size()) << theirs;
            // Half a unit of the second decimal, enough for seconds such as 24.50. Leading zeros
            // don't matter, as "9:5:30" and "09:05:30" both give 9, 5, 30.
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 0.005) << theirs;
            break;
        }
        case relation::date: {
            // Ours D M Y [h m s], exiftool's Y M D [h m s] (and a zone exiftool keeps, we don't).
            std::vector<double> a = numbers(shown, false), b = numbers(theirs, false);
            // A zone such as +01:00 adds two numbers at the end of exiftool's list, so that list
            // may be longer but not shorter. Together with the next check this makes the indexes 0
            // to 2 valid in both lists.
            ASSERT_GE(b.size(), a.size()) << theirs;
            ASSERT_GE(a.size(), 3u);
            // Day and year trade places and the month stays in the middle: 24, 12, 2011 against
            // 2011, 12, 24. From index 3 on, the clock times stand in the same order; a date
            // without a time has nothing left to compare.
            EXPECT_EQ(a[0], b[2]);
            EXPECT_EQ(a[1], b[1]);
            EXPECT_EQ(a[2], b[0]);
            for (std::size_t i = 3; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << theirs;
            break;
        }
        case relation::apex_aperture:
            // For the row with 2.970854, 2^(2.970854 / 2) is 2.8. The tolerance of 0.05 matches an
            // f-number printed with one decimal.
            EXPECT_NEAR(std::pow(2.0, quantity(shown) / 2), quantity(theirs), 0.05) << theirs;
            break;
        case relation::apex_shutter:
            // For 7.965784, 2^-7.965784 is 0.004, that is 1/250 sec. The ratio is checked, to one
            // percent, because exposure times are so small that a fixed difference such as 0.05
            // would let almost any short time pass.
            EXPECT_NEAR(std::pow(2.0, -quantity(shown)) / quantity(theirs), 1.0, 0.01) << theirs;
            break;
        case relation::named_otherwise:
            // Holds as long as the two wordings differ. Should they become equal, this fails, and
            // the row belongs under relation::same. Whether ours names the code correctly rests on
            // the exact comparison above the switch.
            EXPECT_NE(shown, theirs);
            break;
        }
    }
}

// Positions read from the Exif GPS directory and from XMP, against exiftool's degrees, minutes,
// seconds and hemisphere.
TEST_F(format_agreement, positions_agree_with_exiftool) {
    auto printed = load_printed();
    struct position_row {
        // The prefix of the keys to look up, which also decides where the hemisphere is found: the
        // group "GPS" has its own reference tags.
        const char* file;
        const char* group;  // exiftool's
    } files[] = {{"camera-a.jpg", "GPS"}, {"camera-b.jpg", "GPS"}, {"xmp-gps.jpg", "XMP-exif"}};
    for (const position_row& f : files) {
        SCOPED_TRACE(f.file);
        meta::tag_list list;
        meta::read_tags(data_path(f.file), list);
        kiv::latitude lat;
        kiv::longitude lon;
        float altitude = 0;
        // Stops the test when a coordinate can't be read, so that the comparisons below don't run
        // on values that were not filled in.
        ASSERT_TRUE(meta::read_latitude(list, lat));
        ASSERT_TRUE(meta::read_longitude(list, lon));
        ASSERT_TRUE(meta::read_altitude(list, altitude));

        // Turns exiftool's degrees, minutes and seconds into signed degrees: 33, 30, 0 with South
        // is 33 + 30/60 + 0/3600, negated to -33.5. The at() calls throw for a missing key or
        // fewer than three numbers, which fails the test instead of comparing against a default.
        auto angle = [&](const char* tag, const char* ref_tag, char negative) {
            std::string key = std::string(f.group) + ":" + tag;
            std::string text = printed.at({f.file, key});
            std::vector<double> n = numbers(text, false);
            double v = n.at(0) + n.at(1) / 60 + n.at(2) / 3600;
            // exiftool prints the letter inside the XMP value, and the reference apart for Exif.
            std::string ref = ref_tag ? printed.at({f.file, std::string("GPS:") + ref_tag}) : text;
            // The search is for a capital letter, so the small s in "East" or "West" is no match.
            // Finding the letter negates the angle; anything else counts as north or east.
            return ref.find(negative == 'S' ? "S" : "W") != std::string::npos ? -v : v;
        };
        bool exif = std::string(f.group) == "GPS";
        // Passing nullptr makes the lambda look for the hemisphere in the coordinate's own text.
        // The tolerance of 1e-6 degrees is 0.0036 seconds of arc.
        EXPECT_NEAR(lat.value(), angle("GPSLatitude", exif ? "GPSLatitudeRef" : nullptr, 'S'), 1e-6);
        EXPECT_NEAR(lon.value(), angle("GPSLongitude", exif ? "GPSLongitudeRef" : nullptr, 'W'), 1e-6);
        std::string alt_text = printed.at({f.file, std::string(f.group) + ":GPSAltitude"});
        std::string alt_ref = printed.at({f.file, std::string(f.group) + ":GPSAltitudeRef"});
        // exiftool gives the height without a sign and the side of sea level in words, while
        // read_altitude is expected to give one signed number: 12.25 with "Below Sea Level" is
        // -12.25.
        double metres = quantity(alt_text) * (alt_ref == "Below Sea Level" ? -1 : 1);
        // The altitude is a float and the expected value a double, so they are compared with a
        // margin; 1e-4 is far above float rounding at heights like 35.5.
        EXPECT_NEAR(altitude, metres, 1e-4) << alt_text << " " << alt_ref;
    }
}

}  // namespace
