/*
 * Turns the raw text of a tag into the text a user reads, and converts date texts to times and
 * back. The exif, tiff and gps dispatchers first ask the enumeration tables, then choose a
 * formatter by tag name, and end with the value itself. The rational forms share read_fraction,
 * whose count of numbers read decides between formatting and returning the input. Dates pass
 * through parse_date_time into a time value and on to format_date_time, with kiv::no_time carrying
 * a failure between the two.
 */
#include "meta/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "meta/enum_names.h"
#include "meta/gps.h"

namespace meta {

namespace {

// Reads a decimal integer the way scanf's %d does (leading white space, a sign, digits) without
// its undefined behaviour on overflow: values beyond 64 bits saturate. False when no digit.
bool read_integer(const char*& s, long long& out) {
    // Works on a copy of the pointer: s and out change only on success, so a caller can go on
    // reading at s right after the number.
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Digits stop counting once v reaches 10^17, so v stays below 10^18 and neither the
        // multiplication, the negation nor a later n / d can overflow. The loop still steps over
        // the remaining digits, which leaves s after the whole number.
        if (v < 100000000000000000LL) v = v * 10 + (*p - '0');
    }
    out = negative ? -v : v;
    s = p;
    return true;
}

// "n/d": how many of the two numbers were read.
int read_fraction(const std::string& value, long long& n, long long& d) {
    const char* s = value.c_str();
    if (!read_integer(s, n)) return 0;
    // The slash must follow the first number directly: "28/10" gives 2, "28 /10" gives 1. Blanks
    // after the slash are skipped by read_integer, and text after the second number is ignored.
    if (*s != '/') return 1;
    ++s;
    return read_integer(s, d) ? 2 : 1;
}

template <typename... Args>
std::string print(const char* layout, Args... args) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, layout, args...);
    if (n < 0) return {};
    // snprintf returns the length the full text would have had, so 128 or more means it was cut;
    // the string then takes the 127 characters that are in the buffer.
    return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// Unlike the number formatters, this loses an unreadable value: kiv::no_time goes into
// format_date_time and comes out as empty text.
std::string shown_date(const std::string& value, const char* read_layout, const char* show_layout) {
    return format_date_time(parse_date_time(value, read_layout), show_layout);
}

std::string enumeration(const char* group, const std::string& name, const std::string& value,
                        bool& found) {
    enum_table table;
    // The answer depends on the tag name alone. A known tag with an unlisted code still counts as
    // found and returns its raw code, so the caller tries no other formatter on it.
    found = find_enum_table(group, name, table);
    return found ? enum_name(table, value) : value;
}

// The whole-number quotient shared by the focal-length forms.
bool whole_quotient(const std::string& value, long long& q) {
    long long n = 0, d = 0;
    if (read_fraction(value, n, d) < 2 || d == 0) return false;
    // Integer division drops the fraction: "185/10" gives 18.
    q = n / d;
    return true;
}

}  // namespace

std::string copy_system_value(const std::string& value) { return value; }
std::string copy_text(const std::string& text) { return text; }

std::string format_rational(const std::string& value, int decimals, const std::string& unit) {
    long long n = 0, d = 0;
    // A lone number or a zero denominator names no quotient: show what the file holds.
    if (read_fraction(value, n, d) < 2 || d == 0) return value;
    // The quotient is a float, so the test for a whole number below works at float precision:
    // 100000001/100000000 becomes exactly 1 and prints as "1".
    float q = static_cast<float>(n) / static_cast<float>(d);
    std::string text;
    // With two decimals "72/1" prints "72", "7/2" prints "3.50" and "0/5" prints "0". The unit is
    // added to each of them, but not to a value returned unread above.
    if (q == 0)
        text = "0";
    else if (q - std::floor(q) == 0)
        text = print("%lld", static_cast<long long>(q));
    else
        text = print("%.*f", decimals, static_cast<double>(q));
    return text + unit;
}

std::string format_iso(const std::string& value) { return "ISO " + value; }

std::string format_focal_length(const std::string& value) {
    long long q = 0;
    return whole_quotient(value, q) ? print("%lldmm", q) : value;
}

std::string format_f_number(const std::string& value) {
    long long n = 0, d = 0;
    if (read_fraction(value, n, d) < 2 || d == 0) return value;
    // "28/10" leaves a remainder of 8 and becomes "f/2.8"; "80/10" divides evenly and becomes
    // "f/8".
    if (n % d != 0) return print("f/%.1f", static_cast<double>(n) / static_cast<double>(d));
    return print("f/%lld", n / d);
}

std::string format_exposure_time(const std::string& value) {
    long long n = 0, d = 0;
    // A zero numerator is refused as well, because n is the divisor in the next step.
    if (read_fraction(value, n, d) < 2 || n == 0 || d == 0) return value;
    // Some cameras store every exposure over a denominator of a million.
    if (d == 1000000 || d % n == 0) return print("1/%lld sec", d / n);
    // Reached when the fraction can't be reduced to one over a whole number: "10/2500" became
    // "1/250 sec" above, while "3/10" leaves a remainder of 1 and is shown as it stands.
    return print("%lld/%lld sec", n, d);
}

std::string format_dms(const std::string& value) {
    int degrees = 0, minutes = 0;
    double seconds = 0;
    // All three numbers are needed; a value with fewer, such as a plain decimal degree, is shown
    // unchanged.
    if (std::sscanf(value.c_str(), "%d,%d,%lf", &degrees, &minutes, &seconds) < 3) return value;
    // Shown as every text of a position is: to hundredths of a second, a writer's 59.999 seconds
    // carried into the next minute.
    const kiv::shown_angle a =
        kiv::shown_parts(std::llabs(static_cast<long long>(degrees)), minutes, seconds, kiv::hundredths_of_seconds);
    // The two escaped bytes are the degree sign in UTF-8. Seconds that are whole after rounding
    // lose their decimals, so "54,49,23" ends in 23" and "54,49,22.8" in 22.80".
    return print(a.whole_seconds ? "%lld\xC2\xB0 %lld' %.0f\"" : "%lld\xC2\xB0 %lld' %.2f\"", a.degrees, a.minutes,
                 a.seconds);
}

std::string format_gps_altitude(const std::string& value) {
    // Rational as the scanner writes it, or a decimal number as a tag list made for writing holds.
    const char* s = value.c_str();
    char* end = nullptr;
    double n = std::strtod(s, &end);
    // strtod leaves end at s when it finds no number. It also accepts "inf" and "nan" and returns
    // infinity on overflow, which isfinite turns away.
    if (end == s || !std::isfinite(n)) return value;
    double d = 1;
    // Only a slash directly after the number starts a denominator: "12345/100" gives "123.45m".
    // Any other text there is ignored and the number is taken as metres.
    if (*end == '/') {
        const char* rest = end + 1;
        long long denominator = 0;
        if (!read_integer(rest, denominator) || denominator == 0) return value;
        d = static_cast<double>(denominator);
    }
    float metres = static_cast<float>(n) / static_cast<float>(d);
    return print("%.2fm", static_cast<double>(metres));
}

std::string format_gps_time_stamp(const std::string& value) {
    int h = 0, m = 0, s = 0;
    // One number is enough, since the others keep their zeros: "9" shows as "9:0:0". Reading with
    // %d drops a fraction of the last number.
    if (std::sscanf(value.c_str(), "%d,%d,%d", &h, &m, &s) < 1) return value;
    return print("%d:%d:%d", h, m, s);
}

std::string format_exif_value(const std::string& name, const std::string& value) {
    // The enumeration lookup comes first and its answer is final, so a tag listed in the tables
    // never reaches the name tests below.
    bool found = false;
    std::string named = enumeration("exif", name, value, found);
    if (found) return named;
    if (name == "ISOSpeedRatings") return format_iso(value);
    if (name == "FocalLength") return format_focal_length(value);
    if (name == "FNumber") return format_f_number(value);
    if (name == "ExposureTime") return format_exposure_time(value);
    if (name == "BrightnessValue" || name == "XResolution" || name == "YResolution" ||
        name == "DigitalZoomRatio")
        return format_rational(value, 2, "");
    if (name == "ShutterSpeedValue" || name == "ApertureValue" || name == "MaxApertureValue")
        return format_rational(value, 6, "");
    if (name == "FocalPlaneXResolution" || name == "FocalPlaneYResolution")
        return format_rational(value, 3, "");
    // A zero bias still carries its unit: "0/10" becomes "0 ev" and "-1/3" becomes "-0.3 ev".
    if (name == "ExposureBiasValue") return format_rational(value, 1, " ev");
    if (name == "DateTimeOriginal" || name == "DateTimeDigitized" || name == "DateTime")
        return shown_date(value, exif_date_layout, shown_date_time_layout);
    return value;
}

std::string format_tiff_value(const std::string& name, const std::string& value) {
    bool found = false;
    std::string named = enumeration("tiff", name, value, found);
    if (found) return named;
    if (name == "XResolution" || name == "YResolution") return format_rational(value, 2, "");
    if (name == "DateTime") return shown_date(value, exif_date_layout, shown_date_time_layout);
    return value;
}

std::string format_gps_value(const std::string& name, const std::string& value) {
    bool found = false;
    std::string named = enumeration("gps", name, value, found);
    if (found) return named;
    if (name == "GPSLatitude" || name == "GPSLongitude") return format_dms(value);
    if (name == "GPSAltitude") return format_gps_altitude(value);
    if (name == "GPSTimeStamp") return format_gps_time_stamp(value);
    if (name == "GPSImgDirection") return format_rational(value, 2, "");
    if (name == "GPSDOP" || name == "GPSSpeed" || name == "GPSTrack")
        return format_rational(value, 5, "");
    return value;
}

// Here and in format_xmp_value the value comes before the name, the reverse of the three
// dispatchers above. Both are strings, so swapped arguments compile without a word.
std::string format_iptc_value(const std::string& value, const std::string& name) {
    if (name == "Date Created") return shown_date(value, iim_date_layout, shown_date_layout);
    return value;
}

std::string format_xmp_value(const std::string& value, const std::string& name) {
    if (name == "dc:date" || name == "xmp:CreateDate" || name == "xmp:MetadataDate" ||
        name == "xmp:ModifyDate" || name == "photoshop:DateCreated" || name == "tiff:DateTime")
        return shown_date(value, iso_date_time_layout, shown_date_time_layout);
    // These names are read with the date-only layout and shown without a time, unlike the names
    // above.
    if (name == "DICOM:PatientDOB" || name == "DICOM:StudyDateTime" ||
        name == "DICOM:SeriesDateTime")
        return shown_date(value, iso_date_layout, shown_date_layout);
    return value;
}

void get_camera_settings(const tag_list& list, std::string& make, std::string& model,
                         std::string& iso, std::string& focal_length, std::string& aperture,
                         std::string& exposure) {
    // The exif group wins over tiff, and out keeps its former text when neither has the tag. The
    // value is cut at its first NUL byte; without one, find returns npos and substr keeps the
    // whole text.
    auto exif_or_tiff = [&](const char* name, std::string& out) {
        const tag* t = find_tag(list, "exif", name);
        if (!t) t = find_tag(list, "tiff", name);
        if (t) out = t->value.substr(0, t->value.find('\0'));
    };
    exif_or_tiff("Make", make);
    exif_or_tiff("Model", model);
    // The summary uses tighter forms than the panel formatters: "ISO200" without a blank here, and
    // "1/250s" for the exposure below.
    if (const tag* t = find_tag(list, "exif", "ISOSpeedRatings")) iso = "ISO" + t->value;
    if (const tag* t = find_tag(list, "exif", "FocalLength"))
        focal_length = format_focal_length(t->value);
    if (const tag* t = find_tag(list, "exif", "FNumber")) aperture = format_f_number(t->value);
    if (const tag* t = find_tag(list, "exif", "ExposureTime")) {
        long long n = 0, d = 0;
        // The zero tests must come before d % n and d / n. A value that fails them is shown raw;
        // "10/2500" passes and gives "1/250s".
        if (read_fraction(t->value, n, d) < 2 || n == 0 || d == 0)
            exposure = t->value;
        else if (d % n != 0)
            exposure = print("%lld/%llds", n, d);
        else
            exposure = print("1/%llds", d / n);
    }
}

namespace {

// The first text of a row is the key that parse_date_time's callers pass, so it must stay equal,
// character for character, to the layout constants in the header and to the literals in
// convert_date_text. The letters give the order of the numbers, which tells 01/02 as day and month
// from month and day.
const kiv::date_layout date_time_layouts[] = {
    {"%04d:%02d:%02d %02d:%02d:%02d", "%04d:%02d:%02d %02d:%02d:%02d", "YMDhms"},
    {"%02d:%02d:%04d %02d:%02d:%02d", "%02d:%02d:%04d %02d:%02d:%02d", "DMYhms"},
    {"%04d/%02d/%02d %02d:%02d:%02d", "%04d/%02d/%02d %02d:%02d:%02d", "YMDhms"},
    {"%02d/%02d/%04d %02d:%02d:%02d", "%02d/%02d/%04d %02d:%02d:%02d", "DMYhms"},
    {"%02d/%02d/%04dT%02d:%02d:%02d", "%02d/%02d/%04dT%02d:%02d:%02d", "DMYhms"},
    {"%02d/%02d/%04dT%02d:%02d", "%02d/%02d/%04dT%02d:%02d", "DMYhm"},
    // The seconds are read two digits wide so that a fraction or zone after them is ignored the
    // same way whatever their length.
    {"%04d-%02d-%02dT%02d:%02d:%dZ", "%04d-%02d-%02dT%02d:%02d:%02d", "YMDhms"},
    {"%04d-%02d-%02d", "%04d-%02d-%02d", "YMD"},
    {"%04d/%02d/%02d", "%04d/%02d/%02d", "YMD"},
    {"%02d/%02d/%04d", "%02d/%02d/%04d", "DMY"},
    {"%02d-%02d-%04d", "%02d-%02d-%04d", "DMY"},
    {"%04d%02d%02d", "%04d%02d%02d", "YMD"},
};

}  // namespace

kiv::time_value parse_date_time(const std::string& text, const std::string& layout) {
    kiv::date_fields f;
    if (!kiv::scan_date_fields(text, layout, date_time_layouts, std::size(date_time_layouts), f))
        return kiv::no_time;
    const int year = f.year, month = f.month, day = f.day, hour = f.hour, minute = f.minute,
              second = f.second;
    // A first, coarse bound that still lets the year 3001 through; the exact upper limit is tested
    // below on the converted local time.
    if (year < 1970 || year > 3001) return kiv::no_time;
    kiv::time_value t = kiv::make_time(year, month, day, hour, minute, second);
    if (t == kiv::no_time) return t;
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    // localtime_r fills a buffer of this call, where localtime would share one between threads.
    // tm_year counts from 1900, hence the addition.
    if (!localtime_r(&tt, &local) || local.tm_year + 1900 > 3000) return kiv::no_time;
    return t;
}

std::string format_date_time(kiv::time_value t, const std::string& layout) {
    return kiv::format_time(t, layout);
}

std::string convert_date_text(const std::string& typed, const std::string& date_layout,
                              const std::string& minutes_layout,
                              const std::string& seconds_layout) {
    std::string text = typed;
    kiv::time_value t = kiv::no_time;
    const std::string* layout = nullptr;
    // The length in bytes alone picks the form. Each case sets both t and layout, and the default
    // returns, so layout is not null when it is dereferenced at the end.
    switch (text.size()) {
    case 10:
        text[2] = text[5] = '/';
        t = parse_date_time(text, "%02d/%02d/%04d");
        layout = &date_layout;
        break;
    case 16:
        // The separators are overwritten to fit the fixed layout, whatever was typed: "24.12.2023
        // 18.30" becomes "24/12/2023T18:30". The digits stay untouched and are judged by
        // parse_date_time.
        text[2] = text[5] = '/';
        text[10] = 'T';
        text[13] = ':';
        t = parse_date_time(text, "%02d/%02d/%04dT%02d:%02d");
        layout = &minutes_layout;
        break;
    case 19:
        text[2] = text[5] = '/';
        text[10] = 'T';
        text[13] = text[16] = ':';
        t = parse_date_time(text, "%02d/%02d/%04dT%02d:%02d:%02d");
        layout = &seconds_layout;
        break;
    default:
        return {};
    }
    return format_date_time(t, *layout);
}

}  // namespace meta
