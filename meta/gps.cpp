/*
 * Keeps angles as a signed decimal value beside unsigned degrees, minutes and seconds, and moves
 * positions, altitude and date between these and a tag list. Reading picks a value tag and its
 * reference, parses the text into up to three numbers, settles the hemisphere and calls the setter
 * that fits the count of numbers. Writing goes the other way, with the parts as one text and the
 * hemisphere letter in its own tag. Rounding is left to the output side, in shown_parts and
 * dms_text, so the stored angle keeps its full precision.
 */
#include "meta/gps.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kiv {

std::string hemisphere_letter(int code) {
    // The code is the index, so the order of the letters is part of the numbering: 0 gives "W" and
    // 3 gives "S". Any code outside 0 to 5 gives empty text.
    static const char* const letters[] = {"W", "E", "N", "S", "+", "-"};
    return code >= 0 && code <= 5 ? letters[code] : "";
}

bool is_negative_hemisphere(int code) {
    return code == hemisphere_west || code == hemisphere_south || code == hemisphere_minus;
}

// Rounds seconds to a whole number of steps and carries a full minute upwards. With 6000 steps per
// minute, 54 degrees 59 minutes 59.999 seconds counts 5999.9 steps, rounds to 6000, and comes out
// as 55 degrees 0 minutes 0 seconds.
shown_angle shown_parts(long long degrees, long long minutes, double seconds, long long steps_per_minute) {
    shown_angle a;
    a.degrees = degrees;
    a.minutes = minutes;
    a.seconds = seconds;
    a.decimal_minutes = static_cast<double>(minutes) + seconds / 60;
    a.whole_seconds = seconds == std::floor(seconds);
    // Seconds beyond what steps can count (typed, or no number) are shown as they are.
    const double exact = seconds * static_cast<double>(steps_per_minute) / 60;
    // The comparison is negated so that NaN, which fails every comparison, also returns here. The
    // bound keeps llround within its range, and the test for a positive step count protects the
    // divisions below.
    if (steps_per_minute <= 0 || !(std::fabs(exact) < 1e15)) return a;
    long long steps = std::llround(exact);
    // Only seconds that were below 60 and rounded up are carried. A given 60 stays 60 instead of
    // silently changing the minutes.
    if (steps >= steps_per_minute && seconds < 60) {
        steps -= steps_per_minute;
        if (++a.minutes == 60 && minutes == 59) {
            a.minutes = 0;
            ++a.degrees;
        }
    }
    const double per_minute = static_cast<double>(steps_per_minute);
    a.seconds = static_cast<double>(steps) * 60 / per_minute;
    // Both forms are derived from the same rounded steps, so decimal minutes and seconds shown for
    // one angle agree.
    a.decimal_minutes = static_cast<double>(a.minutes) + static_cast<double>(steps) / per_minute;
    // Tested in integers, free of rounding error: of 6000 steps, 2300 are 23 seconds with no
    // remainder, while 2280 are 22.8 seconds and leave 4800.
    a.whole_seconds = steps * 60 % steps_per_minute == 0;
    return a;
}

shown_angle shown_parts(const angular_distance& angle, long long steps_per_minute) {
    return shown_parts(angle.degrees(), angle.minutes(), angle.seconds(), steps_per_minute);
}

// Derives the parts from value_. They are magnitudes, the sign stays in value_ alone: -12.5 gives
// 12 degrees, 30 minutes, 0 seconds. The upper bound keeps the cast to int defined, and a value
// that is not finite gives zero parts while value_ itself is left as it is.
void angular_distance::split() {
    // Beyond any angle, but kept defined: the setters don't clamp.
    double magnitude = std::isfinite(value_) ? std::fmin(std::fabs(value_), 2147483647.0) : 0;
    degrees_ = static_cast<int>(magnitude);
    double r = (magnitude - degrees_) * 60;
    minutes_ = static_cast<int>(std::floor(r));
    seconds_ = (r - minutes_) * 60;
}

void angular_distance::set_decimal(double degrees) {
    value_ = degrees;
    split();
}

void angular_distance::set_decimal_signed(double degrees, int hemisphere_code) {
    // The sign of the argument is dropped and the code alone decides, whereas set_decimal keeps
    // the sign it is given.
    value_ = is_negative_hemisphere(hemisphere_code) ? -std::fabs(degrees) : std::fabs(degrees);
    split();
}

// Stores the parts as given instead of calling split, so they don't pick up rounding error on a
// trip through value_. 54, 49 and 22.8 give (22.8 / 60 + 49) / 60 + 54 = 54.823, negated for a
// negative hemisphere.
void angular_distance::set_dms(int degrees, int minutes, double seconds, int hemisphere_code) {
    degrees_ = std::abs(degrees);
    minutes_ = minutes;
    seconds_ = seconds;
    value_ = ((seconds / 60) + minutes) / 60 + degrees_;
    if (is_negative_hemisphere(hemisphere_code)) value_ = -value_;
}

void angular_distance::set_degrees_minutes(int degrees, double decimal_minutes,
                                           int hemisphere_code) {
    degrees_ = std::abs(degrees);
    minutes_ = static_cast<int>(decimal_minutes);
    // The fraction of the minutes becomes the seconds: 49.38 gives 49 minutes and 22.8 seconds.
    seconds_ = (std::fabs(decimal_minutes) - std::abs(minutes_)) * 60;
    value_ = (minutes_ + seconds_ / 60) / 60 + degrees_;
    if (is_negative_hemisphere(hemisphere_code)) value_ = -value_;
}

void angular_distance::clear() {
    value_ = 0;
    degrees_ = 0;
    minutes_ = 0;
    seconds_ = 0;
}

std::string angular_distance::to_text(const std::string& separator) const {
    const shown_angle a = shown_parts(*this, hundredths_of_seconds);
    const char* layout = a.whole_seconds ? "%lld\xC2\xB0%s%lld'%s%.0f\"%s%s" : "%lld\xC2\xB0%s%lld'%s%.2f\"%s%s";
    // Three copies of the separator go into the text, so the cut limits them to 96 of the buffer's
    // 192 bytes. snprintf shortens whatever still doesn't fit.
    const std::string sep = separator.substr(0, 32);
    char buffer[192];
    int n = std::snprintf(buffer, sizeof buffer, layout, a.degrees, sep.c_str(), a.minutes, sep.c_str(), a.seconds,
                          sep.c_str(), hemisphere_letter(hemisphere()).c_str());
    return n < 0 ? std::string() : std::string(buffer);
}

}  // namespace kiv

namespace meta {

namespace {

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    // A text of blanks only must leave here, because substr with npos as its start would throw.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The whole of `text` as one decimal number.
bool whole_number(const std::string& text, double& out) {
    std::string t = trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    // The number must reach the end of the text, so "12abc" is refused, as are "inf" and "nan".
    // out may have been overwritten even when the result is false.
    return *end == '\0' && std::isfinite(out);
}

// A rational "n/d" as the scanner writes it, or a decimal number; a zero denominator reads as no
// number.
bool rational_or_decimal(const std::string& text, double& out) {
    std::string t = trimmed(text);
    std::size_t slash = t.find('/');
    if (slash == std::string::npos) return whole_number(t, out);
    double n = 0, d = 0;
    // "1234/10" gives 123.4. A second slash fails, because "2/3" after the first one is not a
    // whole number text.
    if (!whole_number(t.substr(0, slash), n) || !whole_number(t.substr(slash + 1), d) || d == 0)
        return false;
    out = n / d;
    return true;
}

// The bound lets callers cast the value to int without overflow.
bool is_whole(double v) { return v == std::floor(v) && std::fabs(v) < 1e9; }

// Holds what differs between latitude and longitude, so that read_coordinate can serve both.
struct coordinate_names {
    const char* exif_name;      // "GPSLatitude"
    const char* exif_ref;       // "GPSLatitudeRef"
    const char* xmp_name;       // "exif:GPSLatitude"
    const char* xmp_ref;        // "exif:GPSLatitudeRef"
    char negative_letter;       // 'S' or 'W'
};

// The hemisphere of a coordinate: the letter inside its value (the XMP form), else a reference
// tag, else the sign of the number. The Exif 2.3 references are "N"/"S" and "E"/"W"; a file
// without one is taken as North or East, where most positions written without it lie.
int hemisphere_of(const kiv::angular_distance& angle, char letter, const tag* ref, double degrees,
                  char negative_letter) {
    if (letter == 0 && ref) {
        std::string r = trimmed(ref->value);
        // Only the first character counts, in either case, so "south" works like "S". The cast is
        // needed because toupper is undefined for a negative char.
        if (!r.empty()) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
    }
    // A letter overrules the sign: -12 with the reference "N" is North. Any letter other than the
    // negative one counts as positive.
    bool negative = letter != 0 ? letter == negative_letter : degrees < 0;
    return negative ? angle.negative_hemisphere() : angle.positive_hemisphere();
}

bool read_coordinate(const tag_list& list, kiv::angular_distance& out, const coordinate_names& n) {
    // A value from exif or gps takes its reference from gps first, then exif. An XMP value is used
    // only when both lack one, and pairs only with the XMP reference.
    const tag* value = find_tag(list, "exif", n.exif_name);
    if (!value) value = find_tag(list, "gps", n.exif_name);
    const tag* ref = nullptr;
    if (value) {
        ref = find_tag(list, "gps", n.exif_ref);
        if (!ref) ref = find_tag(list, "exif", n.exif_ref);
    } else {
        value = find_tag(list, "xmp", n.xmp_name);
        if (value) ref = find_tag(list, "xmp", n.xmp_ref);
    }
    double d = 0, m = 0, s = 0;
    int parts = 0;
    char letter = 0;
    if (!value || !parse_coordinate(value->value, d, m, s, parts, letter)) {
        out.clear();
        return false;
    }
    int code = hemisphere_of(out, letter, ref, d, n.negative_letter);
    // Whole degrees and minutes go to the setter that keeps them exactly as written. Other
    // mixtures are summed to decimal degrees: "54.5,30" becomes 54.5 + 30 / 60 = 55. The sign of d
    // can be dropped in each case because hemisphere_of has already used it.
    if (parts == 3 && is_whole(d) && is_whole(m))
        out.set_dms(static_cast<int>(d), static_cast<int>(m), s, code);
    else if (parts == 2 && is_whole(d))
        out.set_degrees_minutes(static_cast<int>(d), m, code);
    else
        out.set_decimal_signed(std::fabs(d) + m / 60 + s / 3600, code);
    return true;
}

}  // namespace

bool parse_coordinate(const std::string& text, double& degrees, double& minutes, double& seconds,
                      int& parts, char& letter) {
    std::string t = trimmed(text);
    letter = 0;
    // A closing letter is taken off before the numbers are read: "54,49.38N" yields the letter N
    // and two parts.
    if (!t.empty() && std::isalpha(static_cast<unsigned char>(t.back()))) {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
        t.pop_back();
    }
    double numbers[3] = {0, 0, 0};
    parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = t.find(',', start);
        // Must stay ahead of the write to numbers[parts], since it stops a fourth number from
        // landing past the array. An empty text or an empty piece, as in "54,,2", fails in
        // whole_number.
        if (parts == 3) return false;
        if (!whole_number(t.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start),
                          numbers[parts]))
            return false;
        ++parts;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Only the degrees carry a sign; minutes and seconds are magnitudes below 60 (a writer's
    // rounding may give exactly 60).
    for (int i = 1; i < parts; ++i) {
        if (numbers[i] < 0 || numbers[i] > 60) return false;
    }
    if (!(std::fabs(numbers[0]) <= 360)) return false;
    // The three numbers are handed out only on success; parts and letter may have changed on
    // failure too.
    degrees = numbers[0];
    minutes = numbers[1];
    seconds = numbers[2];
    return true;
}

bool read_latitude(const tag_list& list, kiv::latitude& out) {
    return read_coordinate(list, out,
                           {"GPSLatitude", "GPSLatitudeRef", "exif:GPSLatitude",
                            "exif:GPSLatitudeRef", 'S'});
}

bool read_longitude(const tag_list& list, kiv::longitude& out) {
    return read_coordinate(list, out,
                           {"GPSLongitude", "GPSLongitudeRef", "exif:GPSLongitude",
                            "exif:GPSLongitudeRef", 'W'});
}

bool read_altitude(const tag_list& list, float& metres) {
    // Exif 2.3 stores the altitude unsigned with GPSAltitudeRef 1 for below sea level; the XMP
    // Exif schema does the same with a rational text ("1234/10").
    const tag* value = find_tag(list, "gps", "GPSAltitude");
    const tag* ref = nullptr;
    if (value) {
        ref = find_tag(list, "gps", "GPSAltitudeRef");
    } else {
        value = find_tag(list, "xmp", "exif:GPSAltitude");
        if (value) ref = find_tag(list, "xmp", "exif:GPSAltitudeRef");
    }
    double v = 0;
    if (!value || !rational_or_decimal(value->value, v)) {
        metres = 0;
        return false;
    }
    // Negating the magnitude, not the number, keeps an altitude below zero when a writer gave both
    // a minus sign and the reference 1. Without that reference the number's own sign stands.
    if (ref && trimmed(ref->value) == "1") v = -std::fabs(v);
    metres = static_cast<float>(v);
    return true;
}

bool read_date_taken(const tag_list& list, kiv::time_value& t) {
    const tag* date = find_tag(list, "exif", "DateTimeOriginal");
    if (!date) date = find_tag(list, "exif", "DateTime");
    if (!date) return false;
    t = kiv::parse_time(date->value, "%04d:%02d:%02d %02d:%02d:%02d");
    // True says that a date tag exists, not that its text was a date; t holds the outcome of the
    // parsing. Without a tag t is left untouched.
    return true;
}

namespace {

// "d,m,s.ss" with the seconds rounded to hundredths first, so that 59.996 seconds become the
// next minute rather than "60.00".
std::string dms_text(const kiv::angular_distance& a) {
    // Works on one total in hundredths of a second: 12, 34 and 59.996 give 4529999.6, rounded to
    // 4530000. Dividing by 360000 gives 12, by 6000 and modulo 60 gives 35, and the rest is 0, so
    // the text is "12,35,0.00".
    long long hundredths =
        std::llround((static_cast<double>(a.degrees()) * 3600 + a.minutes() * 60.0 + a.seconds()) * 100);
    long long d = hundredths / 360000;
    long long m = hundredths / 6000 % 60;
    double s = static_cast<double>(hundredths % 6000) / 100;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld,%lld,%.2f", d, m, s);
    return buffer;
}

}  // namespace

void add_gps_tags(const kiv::latitude& lat, tag_list& list, const kiv::longitude& lon,
                  double altitude) {
    add_tag_if_absent(list, "gps", "GPSLatitudeRef", kiv::hemisphere_letter(lat.hemisphere()), "",
                      "", 1);
    add_tag_if_absent(list, "gps", "GPSLatitude", dms_text(lat), "", "", 1);
    add_tag_if_absent(list, "gps", "GPSLongitudeRef", kiv::hemisphere_letter(lon.hemisphere()),
                      "", "", 1);
    add_tag_if_absent(list, "gps", "GPSLongitude", dms_text(lon), "", "", 1);
    // Zero stands for no altitude and writes no tag. A negative one keeps its minus sign and gets
    // no reference tag, which read_altitude reads back with the same sign.
    if (altitude != 0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.4f", altitude);
        add_tag_if_absent(list, "gps", "GPSAltitude", buffer, "", "", 1);
    }
}

}  // namespace meta
