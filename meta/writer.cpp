// The writer's entry points and its tag commands: which twins a field has and how a value text
// becomes each of them.
#include "meta/write_context.h"

#include "meta/reader.h"
#include "meta/swap_leftovers.h"

#include "framework/path.h"
#include "framework/replace_file.h"
#include "framework/swap_record.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>

namespace meta {

namespace {

std::mutex write_lock;  // serialises the entry points; the context is process-wide
// Kept apart from write_lock so that the list can be read or replaced while a long write runs, and
// because set_mode reads it with write_lock already held; a std::mutex can't be locked twice by
// one thread.
std::mutex raw_lock;
std::string raw_extensions = default_writer_raw_extensions;

// Namespaces of the prefixes the commands name (XMP part 2, section 8).
constexpr char ns_xmp[] = "http://ns.adobe.com/xap/1.0/";
constexpr char ns_iptc_core[] = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr char ns_dc[] = "http://purl.org/dc/elements/1.1/";
constexpr char ns_photoshop[] = "http://ns.adobe.com/photoshop/1.0/";
constexpr char ns_rights[] = "http://ns.adobe.com/xap/1.0/rights/";
constexpr char ns_dicom[] = "http://ns.adobe.com/DICOM/";
constexpr char ns_exif[] = "http://ns.adobe.com/exif/1.0/";
constexpr char ns_tiff[] = "http://ns.adobe.com/tiff/1.0/";

constexpr std::uint16_t type_byte = 1, type_ascii = 2, type_short = 3, type_rational = 5,
                        type_undefined = 7;

// A fixed set of four characters rather than std::isspace, so neither the locale nor a negative
// char from UTF-8 text plays a part.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Folds only A to Z. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so they pass
// through unchanged.
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// Where the first word begins and ends.
std::pair<std::size_t, std::size_t> first_word_span(const std::string& text) {
    // Text that is empty or all blanks gives begin == end == text.size(), which substr accepts, so
    // callers get an empty word and no exception.
    std::size_t begin = 0;
    while (begin < text.size() && is_blank(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_blank(text[end])) ++end;
    return {begin, end};
}

// A TIFF ASCII value ends in a NUL that its count includes, so "N" becomes two bytes, and an empty
// text still has one.
std::vector<std::uint8_t> ascii_bytes(const std::string& text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return v;
}

void set_ascii(tiff_dir dir, std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> v = ascii_bytes(text);
    // The count is taken in a statement of its own because the next call moves v into another
    // argument, and the order in which arguments are evaluated is not fixed.
    const auto n = static_cast<std::uint32_t>(v.size());
    context().tiff_for_write().set_tag(dir, tag, type_ascii, n, std::move(v));
}

// Runs f on every XMP packet this write targets, so a setter gives them all the same value. An
// exception from f ends the walk, leaving later packets untouched for that command.
void for_each_xmp(const std::function<void(_Xmp*)>& f) {
    for (_Xmp* x : context().xmp_targets()) f(x);
}

// Gives the digits of an XMP coordinate without the direction letter. Seconds are divided by a
// fixed 100, so parts[4] must hold hundredths, as dms_to_rationals makes it: 4630 prints as 46.30.
// A zero denominator under degrees or minutes counts as 1, to keep the integer division defined.
std::string dms_text(const dms_rationals& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%u,%u,%.2f", r.parts[0] / (r.parts[1] ? r.parts[1] : 1),
                  r.parts[2] / (r.parts[3] ? r.parts[3] : 1), r.parts[4] / 100.0);
    return text;
}

// parts is a run of numerator and denominator pairs: n is the number of pairs, so 2 * n words are
// read, while the tag's count is n.
void store_rationals(tiff_dir dir, std::uint16_t tag, const std::uint32_t* parts, std::size_t n) {
    tiff_block& t = context().tiff_for_write();
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < 2 * n; ++i) t.put32(v, parts[i]);
    t.set_tag(dir, tag, type_rational, static_cast<std::uint32_t>(n), std::move(v));
}

// Exif 2.3 section 4.6.6 requires the version in every GPS directory.
void ensure_gps_version() {
    // A version already in the directory is kept; only a directory without one gets 2.3.0.0.
    tiff_block& t = context().tiff_for_write();
    if (!t.has_tag(tiff_dir::gps, 0)) t.set_tag(tiff_dir::gps, 0, type_byte, 4, {2, 3, 0, 0});
}

// Joins the numbers and the direction letter of one coordinate, which come as two commands in
// either order but share a single XMP string. It must run after the last command. The half that
// was not given is looked up for each packet, since packets may hold different values. For
// example, numbers "40,26,46.30" with reference "S" become "40,26,46.30S".
void finish_coordinate(pending_coordinate& p, const char* name, const char* ref_name,
                       std::uint16_t ref_tag, char positive) {
    if (!p.numbers && !p.ref) return;
    for_each_xmp([&](_Xmp* x) {
        std::string existing;
        xmp::get_property(x, ns_exif, name, existing);
        std::string numbers = p.numbers ? *p.numbers : existing;
        // The old string ends in its own direction letter, which must go before a new one is
        // added: "40,26,46.30N" with a new reference S would otherwise become "40,26,46.30NS".
        if (!p.numbers && !numbers.empty() && std::isalpha(static_cast<unsigned char>(numbers.back())))
            numbers.pop_back();
        if (numbers.empty()) return;  // a reference alone, and no coordinate to carry it
        std::string ref;
        if (p.ref && !p.ref->empty()) {
            ref = *p.ref;
        } else {
            // With only numbers given, the direction already on record is kept. The Exif reference
            // is asked first, then the letter at the end of this packet's old coordinate, then its
            // separate reference property; only when all three fail is the positive direction (N
            // or E) assumed.
            tiff_block::value_view v;
            if (context().tiff && context().tiff->get_tag(tiff_dir::gps, ref_tag, v) && v.data &&
                v.size > 0 && v.data[0])
                ref.assign(1, static_cast<char>(v.data[0]));
            else if (!existing.empty() && std::isalpha(static_cast<unsigned char>(existing.back())))
                ref.assign(1, existing.back());
            else if (!xmp::get_property(x, ns_exif, ref_name, ref) || ref.empty())
                ref.assign(1, positive);
        }
        // XMP part 2, GPSCoordinate: "DDD,MM,SSk" with the direction letter.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ref[0])));
        // Only the first character of the reference counts, in upper case, so "south" ends the
        // coordinate with S. ref can't be empty here: each branch above leaves at least one
        // character.
        xmp::set_property(x, ns_exif, name, numbers + letter);
    });
    // Stops this coordinate from being merged a second time. An exception from a packet skips this
    // line, but apply_tags_once also clears both coordinates at the start of each try.
    p = {};
}

// Fills in the offset from UTC that this machine's time zone had at the date in d, not the offset
// of today, so a summer date gets summer time even when written in winter. A missing month or day
// counts as the first. If the time can't be converted, the offset is +00:00.
void local_offset(XmpDateTime& d) {
    std::tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month > 0 ? d.month - 1 : 0;
    t.tm_mday = d.day > 0 ? d.day : 1;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    // A negative value makes mktime work out for itself whether daylight saving applied at that
    // date; 0 would force standard time.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    std::tm local{};
    long offset = 0;
    if (when != static_cast<std::time_t>(-1) && ::localtime_r(&when, &local)) offset = local.tm_gmtoff;
    // Sign and size are split because the fields hold them apart. An offset of -12600 seconds
    // gives sign -1, then 12600 / 3600 = 3 hours and 1800 / 60 = 30 minutes, that is -03:30.
    d.tzSign = offset < 0 ? -1 : 1;
    offset = offset < 0 ? -offset : offset;
    d.tzHour = static_cast<int>(offset / 3600);
    d.tzMinute = static_cast<int>(offset % 3600 / 60);
}

}  // namespace

// Returns a copy made under the lock; a reference could be read while another thread replaces the
// string.
std::string writer_raw_extensions() {
    std::lock_guard<std::mutex> hold(raw_lock);
    return raw_extensions;
}

// set_mode reads the list anew for each photo, so a change made during a group write applies to
// the photos the group has not reached yet.
void set_writer_raw_extensions(const std::string& list) {
    std::lock_guard<std::mutex> hold(raw_lock);
    raw_extensions = list;
}

// --- Value routines ---

std::string take_first_word(const std::string& text) {
    const auto [begin, end] = first_word_span(text);
    return text.substr(begin, end - begin);
}

// Reads a value in double quotes, where a doubled quote stands for one: "say ""hi""" gives say
// "hi". What follows the closing quote is ignored, and without a closing quote the rest of the
// text is taken. A value that doesn't start with a quote is cut to its first word, so text with
// blanks must be quoted.
std::string take_quoted_value(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') return take_first_word(text);
    std::string out;
    for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                out.push_back('"');
                ++i;
                continue;
            }
            break;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. An empty text
// or a word that doesn't start with a number gives 0, which callers can't tell from a real 0.
unsigned long parse_unsigned(const std::string& text) {
    const std::string word = take_first_word(text);
    if (word.empty()) return 0;
    return std::strtoul(word.c_str(), nullptr, 0);
}

// Splits at both ';' and ',' and drops at most one leading space from each token. Tokens between
// separators may be empty: "a, b;;c" gives "a", "b", "" and "c", while the end of "a," adds none.
// An empty text gives one empty token. Callers that want no empty items erase them.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (char ch : text) {
        if (ch == ';' || ch == ',') {
            tokens.push_back(current);
            current.clear();
        } else {
            current.push_back(ch);
        }
    }
    if (!current.empty()) tokens.push_back(current);
    if (tokens.empty()) tokens.push_back(text);
    for (std::string& t : tokens)
        if (!t.empty() && t[0] == ' ') t.erase(0, 1);
    return tokens;
}

// Expects degrees, minutes and seconds joined by commas without blanks, since only the first word
// is read. Fields that sscanf does not reach stay zero, so "40" means 40,0,0. "40,26,46.302"
// stores 40, 26 and 4630 as the numerators; the denominators are those a new dms_rationals starts
// with.
dms_rationals dms_to_rationals(const std::string& text) {
    int degrees = 0, minutes = 0;
    float seconds = 0;
    std::sscanf(take_first_word(text).c_str(), "%d,%d,%f", &degrees, &minutes, &seconds);
    dms_rationals r;
    // The hemisphere travels in the reference; a sign here would wrap an unsigned rational.
    r.parts[0] = static_cast<std::uint32_t>(std::abs(degrees));
    r.parts[2] = static_cast<std::uint32_t>(std::abs(minutes));
    const double hundredths = std::round(std::fabs(static_cast<double>(seconds)) * 100.0);
    // Converting a double that doesn't fit into 32 bits is undefined, so such a value becomes 0. A
    // NaN fails the comparison and becomes 0 too.
    r.parts[4] = hundredths < 4294967295.0 ? static_cast<std::uint32_t>(hundredths) : 0;
    return r;
}

// Serves both as converter and as a check that text is UTF-8. On false, out may hold the
// characters before the bad one, so callers must not use it.
bool utf8_to_utf16(const std::string& text, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        char32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) { cp = c; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return false;
        // Checked before the continuation bytes are read, so a character cut off at the end of the
        // text is refused and not read past. The subtraction can't wrap, because i is below n.
        if (extra > n - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last plane are not UTF-8.
        static constexpr char32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of continuation bytes. The pair C0 80 decodes to 0,
        // which is below the 0x80 that a two-byte form must reach, so it is refused.
        if (cp < least[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction are split in two halves of 10. U+1F600 leaves
            // 0xF600: the upper half 0x3D gives D83D and the lower half 0x200 gives DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

// --- Setters ---

void set_description(const std::string& value) {
    // The whole text goes to all three twins, blanks included; it is not cut to a first word as
    // dates and ratings are. The XMP step comes last and may throw, in which case the Exif and IIM
    // twins are already staged.
    set_ascii(tiff_dir::ifd0, 270, value);
    context().iim_for_write().set(120, value);
    for_each_xmp([&](_Xmp* x) { xmp::set_localized_text(x, ns_dc, "description", "x-default", value); });
}

void set_rights(const std::string& value) {
    set_ascii(tiff_dir::ifd0, 33432, value);
    context().iim_for_write().set(116, value);
    for_each_xmp([&](_Xmp* x) { xmp::set_localized_text(x, ns_dc, "rights", "x-default", value); });
}

void set_creator(const std::string& value) {
    context().tiff_for_write().delete_tag(tiff_dir::ifd0, 315);
    set_ascii(tiff_dir::ifd0, 315, value);
    iim_block& iim = context().iim_for_write();
    // All earlier names are cleared here, and in the XMP array below, so that the new value
    // replaces the list and does not join it. The value is not split: "A, B" stays one name in
    // every twin.
    iim.remove(80);
    iim.set(80, value);
    // dc:creator is an ordered array of names (XMP part 2, section 8.3).
    for_each_xmp([&](_Xmp* x) {
        xmp::delete_property(x, ns_dc, "creator");
        xmp::append_array_item(x, ns_dc, "creator", XMP_PROP_ARRAY_IS_ORDERED, value);
    });
}

void set_keywords(const std::string& value) {
    std::vector<std::string> tokens = split_list(value);
    // An empty keyword is no keyword: clearing the field clears the list.
    tokens.erase(std::remove(tokens.begin(), tokens.end(), std::string()), tokens.end());
    iim_block& iim = context().iim_for_write();
    iim.remove(25);
    // The index counts the tokens that are left once the empty ones are gone, so entries run from
    // 0 without gaps: "a,,b" stores a at 0 and b at 1.
    for (std::size_t i = 0; i < tokens.size(); ++i) iim.set(25, tokens[i], static_cast<int>(i));
    for_each_xmp([&](_Xmp* x) {
        xmp::delete_property(x, ns_dc, "subject");
        for (const std::string& t : tokens)
            xmp::append_array_item(x, ns_dc, "subject", XMP_PROP_ARRAY_IS_UNORDERED, t);
    });
}

// Stages one date in its Exif, IIM and XMP twins. The word is converted first, and a word that
// fails returns before any twin is touched. Its length then decides how much of the date counts as
// given, because the converted fields alone don't show whether a zero was written or left out.
bool set_date(const std::string& value, date_kind kind) {
    const std::string word = take_first_word(value);
    XmpDateTime d{};
    if (word.empty() || !xmp::convert_to_date(word, d)) {
        std::printf("  ** Date must be in ISO 8601 form.\n");
        return false;
    }
    const std::size_t n = word.size();
    bool zone = false;
    if (n > 20 && word[19] == '.') zone = word.find_first_of("+-", 20) != std::string::npos;
    else if (n > 19) zone = true;
    else if (n >= 17 && word[16] != ':') zone = true;

    char exif[64];
    // Parts that were not given are left blank, while the Exif text keeps its 19 characters with
    // every colon in place: "2024-05" gives "2024:05:     :  :  ".
    switch (n) {
        case 4: std::snprintf(exif, sizeof exif, "%04d:  :     :  :  ", d.year); break;
        case 7: std::snprintf(exif, sizeof exif, "%04d:%02d:     :  :  ", d.year, d.month); break;
        case 10:
            std::snprintf(exif, sizeof exif, "%04d:%02d:%02d   :  :  ", d.year, d.month, d.day);
            break;
        case 16:
            std::snprintf(exif, sizeof exif, "%04d:%02d:%02d %02d:%02d:  ", d.year, d.month, d.day,
                          d.hour, d.minute);
            break;
        default:
            std::snprintf(exif, sizeof exif, "%04d:%02d:%02d %02d:%02d:%02d", d.year, d.month,
                          d.day, d.hour, d.minute, d.second);
    }
    const bool capture = kind == date_kind::capture, digitising = kind == date_kind::digitising;
    // The modification date belongs to the main directory, the two others to the Exif one. The
    // fraction of a second goes to the Exif directory for all three kinds.
    const tiff_dir dir = capture || digitising ? tiff_dir::exif : tiff_dir::ifd0;
    set_ascii(dir, capture ? 36867 : digitising ? 36868 : 306, exif);
    // Exif 2.3 section 4.6.5: SubSecTime, SubSecTimeOriginal, SubSecTimeDigitized.
    const std::uint16_t subsec = capture ? 37521 : digitising ? 37522 : 37520;
    // The digits are a decimal fraction, so leading zeros count and trailing ones don't: 50000000
    // nanoseconds print as "050000000" and are stored as "05".
    if (d.nanoSecond != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09d", d.nanoSecond);
        std::string text = digits;
        while (text.size() > 1 && text.back() == '0') text.pop_back();
        set_ascii(tiff_dir::exif, subsec, text);
    } else {
        // Without this, the fraction of the previous time would stay and be read as part of the
        // new one.
        context().tiff_for_write().delete_tag(tiff_dir::exif, subsec);
    }
    // Only capture and digitising have IIM twins here, each a date and a time dataset: 55 with 60,
    // and 62 with 63. A modification date goes to Exif and XMP alone.
    if (capture || digitising) {
        iim_block& iim = context().iim_for_write();
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", d.year, d.month, d.day);
        iim.set(capture ? 55 : 62, date);
        const std::uint8_t time_set = capture ? 60 : 63;
        if (n <= 10) {
            // A word of up to ten characters has no time of day. The old time has to go, or it
            // would be paired with the new date.
            iim.remove(time_set);
        } else {
            // IIM 4.2 wants HHMMSS±HHMM. A time without a zone is local time, as Exif's are,
            // so it gets this machine's offset at that date.
            if (!zone) local_offset(d);
            char time[32];
            std::snprintf(time, sizeof time, "%02d%02d%02d%c%02d%02d", d.hour, d.minute, d.second,
                          d.tzSign < 0 ? '-' : '+', d.tzHour, d.tzMinute);
            iim.set(time_set, time);
        }
    }
    // XMP takes the word as it was given, so its precision and its zone, or the lack of one,
    // survive there. The offset that local_offset may have put into d reaches only the IIM time.
    const char* ns = capture ? ns_photoshop : ns_xmp;
    const char* path = capture ? "DateCreated" : digitising ? "CreateDate" : "ModifyDate";
    for_each_xmp([&](_Xmp* x) { xmp::set_property(x, ns, path, word); });
    return true;
}

bool set_orientation(const std::string& value) {
    tiff_block& t = context().tiff_for_write();
    const auto orientation = static_cast<std::uint16_t>(parse_unsigned(value) & 0xFFFF);
    std::vector<std::uint8_t> v;
    t.put16(v, orientation);
    // The second image directory is updated only when it already has an orientation, so that the
    // two don't disagree. It is handled first because it gets v as a copy; the call after it moves
    // v away.
    if (t.has_tag(tiff_dir::ifd1, 274)) t.set_tag(tiff_dir::ifd1, 274, type_short, 1, v);
    t.set_tag(tiff_dir::ifd0, 274, type_short, 1, std::move(v));
    // XMP part 2, the TIFF namespace: tiff:Orientation.
    return keep_in_sidecar(ns_tiff, "tiff:Orientation", xmp_form::simple,
                           std::to_string(orientation), "the orientation");
}

// The value is an encoding word followed by the text, as in BE+BOM "hi". The word is matched with
// its case. Each refusal returns before the tag is set, so the old comment stays. The text is
// stored without a terminating NUL, its length being given by the tag's count.
bool set_user_comment(const std::string& value) {
    const auto [begin, end] = first_word_span(value);
    const std::string encoding = value.substr(begin, end - begin);
    const std::string text = take_quoted_value(value.substr(end));
    // Exif 2.3 section 4.6.5, UserComment: an 8-byte character code, then the text.
    std::vector<std::uint8_t> bytes;
    if (encoding == "ASCII") {
        bytes = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
        bytes.insert(bytes.end(), text.begin(), text.end());
    } else if (encoding == "BE-BOM" || encoding == "BE+BOM" || encoding == "LE-BOM" ||
               encoding == "LE+BOM") {
        std::u16string units;
        if (!utf8_to_utf16(text, units)) {
            std::printf("  ** UserComment is not UTF-8 text.\n");
            return false;
        }
        // The word is one of four here, so its first letter gives the byte order and its third
        // character says whether a byte order mark is written. BE+BOM with "hi" stores FE FF 00 68
        // 00 69 after the eight-byte code, and LE-BOM stores 68 00 69 00.
        const bool big = encoding[0] == 'B';
        bytes = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
        if (encoding[2] == '+') {
            if (big) bytes.insert(bytes.end(), {0xFE, 0xFF});
            else bytes.insert(bytes.end(), {0xFF, 0xFE});
        }
        for (char16_t u : units) {
            const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u);
            if (big) bytes.insert(bytes.end(), {hi, lo});
            else bytes.insert(bytes.end(), {lo, hi});
        }
    } else {
        std::printf("  ** Need to tell endianness and BOMness\n");
        return false;
    }
    const auto n = static_cast<std::uint32_t>(bytes.size());
    context().tiff_for_write().set_tag(tiff_dir::exif, 37510, type_undefined, n, std::move(bytes));
    // XMP part 2, the Exif namespace: exif:UserComment, a language alternative.
    return keep_in_sidecar(ns_exif, "exif:UserComment", xmp_form::localized, text,
                           "the user comment");
}

void set_iim_dataset(std::uint8_t number, const std::string& value) {
    // A field edit replaces the field: a repeatable dataset would otherwise grow by one entry
    // at every save of the same field.
    iim_block& iim = context().iim_for_write();
    iim.remove(number);
    iim.set(number, value);
}

// Gives a value its XMP twin in the sidecar only, for fields whose setter has already staged the
// Exif or IIM twin. False means that the value ends up stored nowhere, and the command counts as
// refused.
bool keep_in_sidecar(const char* ns, const char* path, xmp_form form, const std::string& value,
                     const std::string& what) {
    write_context& c = context();
    if (!c.sidecar_xmp) return true;
    std::u16string ignored;
    // XMP is UTF-8 text; an IIM or Exif value may hold bytes of another character set.
    if (!utf8_to_utf16(value, ignored)) {
        // The photo's own blocks will carry the value, so leaving it out of the sidecar loses
        // nothing and is no failure.
        if (c.file_blocks_saved()) return true;
        std::printf("  ** %s was not stored: the sidecar takes only UTF-8 text.\n", what.c_str());
        return false;
    }
    _Xmp* x = c.sidecar_xmp.get();
    switch (form) {
        case xmp_form::simple: xmp::set_property(x, ns, path, value); break;
        case xmp_form::localized: xmp::set_localized_text(x, ns, path, "x-default", value); break;
        case xmp_form::bag: {
            std::vector<std::string> tokens = split_list(value);
            tokens.erase(std::remove(tokens.begin(), tokens.end(), std::string()), tokens.end());
            // The old list is deleted even when no token is left, so an empty value clears the
            // property.
            xmp::delete_property(x, ns, path);
            for (const std::string& t : tokens)
                xmp::append_array_item(x, ns, path, XMP_PROP_ARRAY_IS_UNORDERED, t);
            break;
        }
    }
    return true;
}

void set_rating(const std::string& value) {
    const std::string word = take_first_word(value);
    for_each_xmp([&](_Xmp* x) { xmp::set_property(x, ns_xmp, "Rating", word); });
}

// The name is passed on with its prefix, as in "xmp:Label", together with the namespace that
// prefix stands for. The value is stored whole, as plain text.
void set_xmp_property(const char* ns, const std::string& path, const std::string& value) {
    for_each_xmp([&](_Xmp* x) { xmp::set_property(x, ns, path.c_str(), value); });
}

void set_xmp_localized_text(const char* ns, const std::string& path, const std::string& value) {
    for_each_xmp([&](_Xmp* x) { xmp::set_localized_text(x, ns, path.c_str(), "x-default", value); });
}

// Replaces the list in every targeted packet, where the bag case of keep_in_sidecar changes the
// sidecar's alone. An empty value removes the property.
void set_xmp_bag(const char* ns, const std::string& path, const std::string& value) {
    std::vector<std::string> tokens = split_list(value);
    tokens.erase(std::remove(tokens.begin(), tokens.end(), std::string()), tokens.end());
    for_each_xmp([&](_Xmp* x) {
        xmp::delete_property(x, ns, path.c_str());
        for (const std::string& t : tokens)
            xmp::append_array_item(x, ns, path.c_str(), XMP_PROP_ARRAY_IS_UNORDERED, t);
    });
}

namespace {

// The Exif tag and the separate XMP reference are staged at once. The word is also left in
// pending, because the letter inside the XMP coordinate can be set only when finish_coordinate
// knows the numbers too.
void set_gps_ref(std::uint16_t tag, const char* xmp_name, pending_coordinate& pending,
                 const std::string& value) {
    const std::string word = take_first_word(value);
    set_ascii(tiff_dir::gps, tag, word);
    ensure_gps_version();
    for_each_xmp([&](_Xmp* x) { xmp::set_property(x, ns_exif, xmp_name, word); });
    pending.ref = word;
}

void set_gps_coordinate(std::uint16_t tag, pending_coordinate& pending, const std::string& value) {
    const dms_rationals r = dms_to_rationals(value);
    store_rationals(tiff_dir::gps, tag, r.parts.data(), 3);
    ensure_gps_version();
    // The text is made from the rationals and not from the value as typed, so XMP shows the same
    // rounded seconds that Exif stores. No XMP is written until finish_coordinate runs.
    pending.numbers = dms_text(r);
}

}  // namespace

void set_gps_latitude_ref(const std::string& value) {
    set_gps_ref(1, "GPSLatitudeRef", context().latitude, value);
}
void set_gps_latitude(const std::string& value) { set_gps_coordinate(2, context().latitude, value); }
void set_gps_longitude_ref(const std::string& value) {
    set_gps_ref(3, "GPSLongitudeRef", context().longitude, value);
}
void set_gps_longitude(const std::string& value) { set_gps_coordinate(4, context().longitude, value); }

// The sign is stored apart from the height in both Exif and XMP. "-12.5" becomes 1250/100 with
// reference 1 in Exif, and "12.5" with "1" in XMP.
void set_gps_altitude(const std::string& value) {
    const double metres = std::strtod(take_first_word(value).c_str(), nullptr);
    const double hundredths = std::round(std::fabs(metres) * 100.0);
    const std::uint32_t parts[2] = {
        hundredths < 4294967295.0 ? static_cast<std::uint32_t>(hundredths) : 0, 100};
    // Exif 2.3 section 4.6.6: GPSAltitude is an unsigned RATIONAL; GPSAltitudeRef 1 means
    // below sea level.
    store_rationals(tiff_dir::gps, 6, parts, 1);
    const std::uint8_t below = metres < 0 ? 1 : 0;
    // Written for heights above sea level as well, so that a mark left by an earlier negative
    // height is replaced.
    context().tiff_for_write().set_tag(tiff_dir::gps, 5, type_byte, 1, {below});
    ensure_gps_version();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", parts[0] / 100.0);
    // Trailing zeros are cut, then a bare point. The loop can't go past the point, so the zeros of
    // the whole number stay: "1200.00" becomes "1200." and then "1200".
    std::string height = text;
    while (height.back() == '0') height.pop_back();
    if (height.back() == '.') height.pop_back();
    for_each_xmp([&](_Xmp* x) {
        xmp::set_property(x, ns_exif, "GPSAltitude", height);
        xmp::set_property(x, ns_exif, "GPSAltitudeRef", below ? "1" : "0");
    });
}

// --- Dispatch ---

namespace {

// A refused command is counted and the others are still applied and saved, though the call returns
// false in the end. abandon drops the whole photo: nothing staged for it is saved.
enum class outcome { done, refused, abandon };

// folded must already be in lower case, as must the words: the comparison itself is exact.
bool any_case(const std::string& folded, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (folded == w) return true;
    return false;
}

// Runs for every group but "usercomment", so these names reach all their twins whatever group the
// command gives. An unknown name returns true, because the group's own table may still know it.
bool stage_field_words(const tag& t) {
    const std::string& n = t.name;
    const std::string folded = lower(n);
    if (n == "Description" || any_case(folded, {"description", "imagedescription"})) {
        set_description(t.value);
    } else if (n == "Copyright Notice" || n == "dc:rights") {
        set_rights(t.value);
    } else if (n == "Creator" || n == "Artist" || any_case(folded, {"creator", "artist"})) {
        set_creator(t.value);
    } else if (n == "Keyword" || any_case(folded, {"keywords", "subject"})) {
        set_keywords(t.value);
    } else if (any_case(folded, {"c-date", "datetimeoriginal", "date created", "datecreated"})) {
        return set_date(t.value, date_kind::capture);
    } else if (any_case(folded, {"d-date", "datetimedigitized", "digital date created", "createdate"})) {
        return set_date(t.value, date_kind::digitising);
    } else if (any_case(folded, {"m-date", "datetime", "modifydate"})) {
        return set_date(t.value, date_kind::modification);
    } else if (folded == "orientation") {
        return set_orientation(t.value);
    }
    return true;
}

// One row drives both stores: stage_iim writes the dataset to IIM, then hands the last three
// fields to keep_in_sidecar. ns must be the namespace of the prefix in property.
struct iim_field {
    // Compared with the command's name exactly, upper and lower case included.
    const char* name;
    std::uint8_t dataset;
    // The twin in XMP (IPTC Core 1.x and the Photoshop namespace), written for a sidecar.
    const char* ns;
    const char* property;
    xmp_form form;
};
// IIM 4.2 chapter 6, the record-2 datasets of the IPTC Core fields that have an IIM twin.
constexpr iim_field iim_fields[] = {
    {"Intellectual Genre", 4, ns_iptc_core, "Iptc4xmpCore:IntellectualGenre", xmp_form::simple},
    {"Title", 5, ns_dc, "dc:title", xmp_form::localized},
    {"Subject Code", 12, ns_iptc_core, "Iptc4xmpCore:SubjectCode", xmp_form::bag},
    {"Instructions", 40, ns_photoshop, "photoshop:Instructions", xmp_form::simple},
    {"Creator Jobtitle", 85, ns_photoshop, "photoshop:AuthorsPosition", xmp_form::simple},
    {"City", 90, ns_photoshop, "photoshop:City", xmp_form::simple},
    {"Location", 92, ns_iptc_core, "Iptc4xmpCore:Location", xmp_form::simple},
    {"Province-State", 95, ns_photoshop, "photoshop:State", xmp_form::simple},
    {"ISO Country Code", 100, ns_iptc_core, "Iptc4xmpCore:CountryCode", xmp_form::simple},
    {"Country", 101, ns_photoshop, "photoshop:Country", xmp_form::simple},
    {"Job ID", 103, ns_photoshop, "photoshop:TransmissionReference", xmp_form::simple},
    {"Headline", 105, ns_photoshop, "photoshop:Headline", xmp_form::simple},
    {"Provider", 110, ns_photoshop, "photoshop:Credit", xmp_form::simple},
    {"Source", 115, ns_photoshop, "photoshop:Source", xmp_form::simple},
    {"Description Writer", 122, ns_photoshop, "photoshop:CaptionWriter", xmp_form::simple},
};

// A name that is not in the table is no refusal: names such as "Keyword" also come through here
// after stage_field_words has dealt with them.
bool stage_iim(const tag& t) {
    for (const iim_field& f : iim_fields)
        if (t.name == f.name) {
            set_iim_dataset(f.dataset, t.value);
            return keep_in_sidecar(f.ns, f.property, f.form, t.value, "iptc \"" + t.name + "\"");
        }
    return true;
}

void stage_xmp(const tag& t) {
    // Names without a prefix are left to stage_field_words, which has already run.
    const auto colon = t.name.find(':');
    if (colon == std::string::npos) return;
    const std::string prefix = t.name.substr(0, colon);
    const std::string path = t.name.substr(colon + 1);
    std::string ns;
    if (prefix == "xmp") ns = ns_xmp;
    else if (prefix == "Iptc4xmpCore") ns = ns_iptc_core;
    else if (prefix == "dc") ns = ns_dc;
    else if (prefix == "photoshop") ns = ns_photoshop;
    else if (prefix == "xmpRights") ns = ns_rights;
    else if (prefix == "DICOM") ns = ns_dicom;
    else {
        // Other prefixes the toolkit knows resolve to their namespace; the rest go as they are.
        ns = xmp::namespace_for_prefix(prefix);
        if (ns.empty()) ns = prefix;
    }
    if (ns.empty() || path.empty()) return;
    // The setters get the full name with its prefix; path serves only to reject a name that ends
    // at the colon. "dc:rights" does nothing here because stage_field_words has already set it,
    // and a second write would be wasted.
    const std::string& n = t.name;
    if (n == "Iptc4xmpCore:SubjectCode" || n == "dc:subject") set_xmp_bag(ns.c_str(), n, t.value);
    else if (n == "xmpRights:UsageTerms" || n == "dc:title") set_xmp_localized_text(ns.c_str(), n, t.value);
    else if (n == "dc:description") set_description(t.value);
    else if (n == "xmp:Rating") set_rating(t.value);
    else if (n == "dc:rights") return;
    else set_xmp_property(ns.c_str(), n, t.value);
}

void stage_gps(const tag& t) {
    if (t.name == "GPSLatitudeRef") set_gps_latitude_ref(t.value);
    else if (t.name == "GPSLatitude") set_gps_latitude(t.value);
    else if (t.name == "GPSLongitudeRef") set_gps_longitude_ref(t.value);
    else if (t.name == "GPSLongitude") set_gps_longitude(t.value);
    else if (t.name == "GPSAltitude") set_gps_altitude(t.value);
}

// Routes one command by its group. "usercomment" stands alone and ignores the command's name. The
// other groups try the shared names first and then their own table; "exif" and "all" have none of
// their own. A group outside the list gives up the photo.
outcome apply_one(const tag& t) {
    const std::string& g = t.group;
    if (g == "usercomment") return set_user_comment(t.value) ? outcome::done : outcome::refused;
    if (g != "exif" && g != "gps" && g != "iptc" && g != "xmp" && g != "all") {
        std::printf("** Unrecognized data form: \"%s\".\n", g.c_str());
        note_failure("\"" + g + "\" is not a kind of metadata");
        return outcome::abandon;
    }
    bool ok = stage_field_words(t);
    // stage_iim stands left of && so that it runs even when the shared names refused the value.
    if (g == "iptc") ok = stage_iim(t) && ok;
    if (g == "xmp") stage_xmp(t);
    if (g == "gps") stage_gps(t);
    return ok ? outcome::done : outcome::refused;
}

// Which of the photo's own blocks and its sidecar are read and written.
void set_mode(const std::string& path, bool all_blocks) {
    // A photo that is not raw uses its own blocks and no sidecar. A raw one uses its sidecar
    // alone, unless all_blocks is set, when both are read and written. The flags stay in the
    // shared context until the next call, so each photo needs its own call before apply_tags.
    write_context& c = context();
    const bool raw = kiv::path_matches_extensions(path, writer_raw_extensions());
    c.read_sidecar = raw;
    c.write_sidecar = raw;
    c.parse_file = !raw || all_blocks;
    c.rewrite_file = !raw || all_blocks;
}

// Why the call just made on `path` did not write all it was asked; a failure that named no
// reason of its own still names the photo.
std::string failure_of(const std::string& path) {
    // Must be called under the write lock and before the next photo, since apply_tags_once clears
    // the text at the start of each try.
    const std::string& failure = context().failure;
    return failure.empty() ? path + " could not be written" : failure;
}

// The entry points' lock. Another thread's write may hold it through a long wait for a swap of
// another process: whoever handed this write to its thread is told before this one waits too.
std::unique_lock<std::mutex> take_write_lock() {
    std::unique_lock<std::mutex> hold(write_lock, std::try_to_lock);
    if (!hold.owns_lock()) {
        kiv::swap_wait_begins();
        hold.lock();
    }
    // Ownership of the mutex moves to the caller, who has to keep the lock in a named variable for
    // as long as the context is in use.
    return hold;
}

// The entry points' common frame: the lock, the mode, the work.
bool run_entry(const std::string& path, const tag_list& tags, bool all_blocks, std::string* reason) {
    const std::unique_lock<std::mutex> hold = take_write_lock();
    set_mode(path, all_blocks);
    const bool ok = apply_tags(path, tags);
    // Read while the lock is still held, because another thread's write would overwrite the shared
    // failure text. On success the caller's string is emptied.
    if (reason) *reason = ok ? std::string() : failure_of(path);
    return ok;
}

// One try: the photo read, the commands applied, the result saved (with `turn`, when open).
save_result apply_tags_once(const std::string& path, const tag_list& tags, kiv::swap_record* turn) {
    write_context& c = context();
    // The context outlives a try, so refusals and half-built coordinates of the try before must
    // not count in this one. All the commands are applied again to freshly loaded content.
    c.refused = 0;
    c.failure.clear();
    c.latitude = {};
    c.longitude = {};
    load_for_writing(path);
    if (!c.loaded()) return save_result::failed;
    for (const tag& t : tags) {
        try {
            switch (apply_one(t)) {
                case outcome::done: break;
                case outcome::refused:
                    ++c.refused;
                    note_failure("the value \"" + t.value + "\" of " + t.name + " was refused");
                    break;
                // The reset throws away what earlier commands of this photo staged, so none of it
                // is saved.
                case outcome::abandon: c.reset(); return save_result::failed;
            }
        } catch (const xmp::failure& e) {
            // A throw ends only this command. Twins staged before it stay and are saved, the loop
            // goes on with the next command, and the count makes apply_tags return false.
            std::printf("  ** XMP refused %s:%s: %s\n", t.group.c_str(), t.name.c_str(), e.what());
            note_failure("the value \"" + t.value + "\" of " + t.name + " was refused: " + e.what());
            ++c.refused;
        }
    }
    try {
        // Only after the loop is it known whether a command gave the numbers, the reference or
        // both.
        finish_coordinate(c.latitude, "GPSLatitude", "GPSLatitudeRef", 1, 'N');
        finish_coordinate(c.longitude, "GPSLongitude", "GPSLongitudeRef", 3, 'E');
    } catch (const xmp::failure& e) {
        std::printf("  ** XMP refused the coordinates: %s\n", e.what());
        note_failure(std::string("the coordinates were refused: ") + e.what());
        ++c.refused;
    }
    // A group sweeps once, before its first photo (`write_group`).
    if ((c.rewrite_file || c.write_sidecar) && !c.swaps) remove_swap_leftovers();
    // The check for a kept copy matters only when the photo itself is about to be replaced. With
    // an empty file_buffer the save goes to the sidecar, and the photo stays as it is.
    if (c.rewrite_file && !c.file_buffer.empty()) {
        if (const std::string kept = kept_swap_copy(path); !kept.empty()) {
            std::printf("  ** \"%s\" may be the one good copy of a damaged photo: the photo is not written.\n",
                        kept.c_str());
            note_failure(kept + " may be the one good copy of a damaged photo: the photo is not written");
            c.reset();
            return save_result::failed;
        }
    }
    return save_with_swap(path, turn);
}

// The files a save of `path` in the mode set writes, as the last try found them.
std::vector<std::string> files_saved(const std::string& path) {
    const write_context& c = context();
    std::vector<std::string> files;
    // The sidecar also stands in for a photo whose own content was not loaded. It must come first
    // in the list: apply_tags looks at the front entry to learn which file the first swap
    // replaces.
    if (c.write_sidecar || (c.rewrite_file && c.file_buffer.empty())) files.push_back(sidecar_path(path));
    if (c.rewrite_file && !c.file_buffer.empty()) files.push_back(path);
    return files;
}

}  // namespace

// The caller must hold the write lock and have called set_mode, as run_entry and write_group do.
// True means that the save went through and no command was refused; in a group write it is
// provisional until swap_group has run.
bool apply_tags(const std::string& path, const tag_list& tags) {
    write_context& c = context();
    // A photo or sidecar written by another process after it was read is read again, and the
    // commands applied to what it holds now. That read waits its turn behind every swap of those
    // files and holds them until its own swap (`turn`): another write of ours waits for it, and
    // only another program's can still come between; a file that keeps changing under every try
    // is left to that program.
    constexpr int tries = 5;
    // Empty for the first try, so a photo nobody else is writing takes no turn. It is declared
    // outside the loop because it has to last through the next try, which saves with it.
    std::optional<kiv::swap_record> turn;
    for (int n = 1;; ++n) {
        const save_result saved = apply_tags_once(path, tags, turn ? &*turn : nullptr);
        // Only a file that changed in the meantime is tried again. A failure of another kind ends
        // the call at once.
        if (saved != save_result::changed) return saved == save_result::written && c.refused == 0;
        if (n == tries) {
            std::printf("  ** Write failure\n  ** %s\n", c.failure.c_str());
            return false;
        }
        // The turn is the record of the save's first swap, so it says what a sweep does with what
        // that swap leaves if it is stopped: a sidecar's goes, a photo's may be its one good copy.
        const std::vector<std::string> files = files_saved(path);
        if (!files.empty() && files.front() != path)
            turn.emplace(std::vector<std::string>{kiv::replace_options().temporary_suffix});
        else
            turn.emplace();
        std::vector<std::string> held;
        std::string why;
        if (!kiv::take_turn(*turn, files, held, &why)) {
            // A second try would wait as long again for the same refusal.
            c.failure = "can't replace " + files.front() + ": " + why;
            std::printf("  ** Write failure\n  ** %s\n", c.failure.c_str());
            return false;
        }
        // Taking the turn can succeed while some files are still held by another process. Giving
        // up here avoids reading a file that is in the middle of being replaced.
        if (!held.empty()) {
            std::printf("  ** %s is being written by another process\n", held.front().c_str());
            c.failure = held.front() + " is being written by another process";
            return false;
        }
    }
}

// Takes the same path as write_tags: the group and name of each command, not the entry point,
// decide which blocks are staged.
bool write_xmp_tags(const std::string& path, const tag_list& tags, std::string* reason) {
    return run_entry(path, tags, false, reason);
}

// Differs from write_tags only for raw photos, whose own blocks are then written along with the
// sidecar.
bool write_tags_all_blocks(const std::string& path, const tag_list& tags, std::string* reason) {
    return run_entry(path, tags, true, reason);
}

bool write_tags(const std::string& path, const tag_list& tags, std::string* reason) {
    return run_entry(path, tags, false, reason);
}

namespace {

// The grouped write; `tags_of(i)` gives the commands for `paths[i]`.
template <typename Tags>
std::vector<bool> write_group(const std::vector<std::string>& paths, const Tags& tags_of, bool all_blocks,
                              std::vector<std::string>* reasons) {
    // A group holds its photos' new content in memory, and a descriptor of each open, until it
    // is swapped in; the larger the group, the fewer the waits for the disk (on a busy ext4, 512
    // small photos a group wrote twice as fast as 64), with half the descriptors left to others.
    struct rlimit files{};
    const std::size_t descriptors =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? std::size_t(files.rlim_cur) : 1024;
    // Half the limit, kept between 1 and 512: a limit of 1024 gives 512 photos, 256 gives 128, and
    // a limit of 1 still gives 1, so a group is never of size zero.
    const std::size_t group_files = std::clamp<std::size_t>(descriptors / 2, 1, 512);
    // 256 MiB. The sum is tested after a photo has joined, so a group can exceed this by the size
    // of its last photo.
    constexpr std::size_t group_bytes = std::size_t(256) << 20;
    std::vector<bool> ok(paths.size(), false);
    std::vector<std::string> failures(paths.size());
    const std::unique_lock<std::mutex> hold = take_write_lock();
    write_context& c = context();
    pending_swaps group;
    std::vector<std::size_t> changed;              // calls whose photo changed after it was read
    std::vector<std::pair<dev_t, ino_t>> members;  // the photos in the group
    // While this pointer is set, the sweep in apply_tags_once is skipped and swaps collect in
    // group. group is a local variable, so the pointer has to be cleared on every way out,
    // exceptions included.
    c.swaps = &group;
    try {
        if (!paths.empty()) remove_swap_leftovers();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string& path = paths[i];
            set_mode(path, all_blocks);
            // swap_group reports by position in paths, so the context has to know which call it is
            // serving.
            c.current_call = i;
            // A photo already in the group (by any of its names) is read back only once its
            // first write stands.
            struct stat st;
            // Device and inode number name the file itself, so a second path to it through a
            // symbolic or hard link is recognised. When stat fails the pair is 0, 0, and known
            // keeps it from being compared or stored.
            const bool known = ::stat(path.c_str(), &st) == 0;
            const std::pair<dev_t, ino_t> id{known ? st.st_dev : 0, known ? st.st_ino : 0};
            if (known && std::find(members.begin(), members.end(), id) != members.end()) {
                // Without this swap, the second set of commands would be applied to the old
                // content on disk, and its write would undo the first one.
                swap_group(group, ok, failures, changed);
                members.clear();
            }
            const std::size_t before = group.paths.size();
            ok[i] = apply_tags(path, tags_of(i));
            if (!ok[i]) failures[i] = failure_of(path);
            // Only a call that added a swap to the group makes its photo a member; one that failed
            // before its save left nothing pending to wait for.
            if (known && group.paths.size() > before) members.push_back(id);
            if (group.paths.size() >= group_files || group.bytes >= group_bytes) {
                swap_group(group, ok, failures, changed);
                members.clear();
            }
        }
        // Writes the last group, which may not have reached either limit. From here on the results
        // in ok are final, except for the photos listed in changed.
        swap_group(group, ok, failures, changed);
    } catch (...) {
        c.swaps = nullptr;
        throw;
    }
    c.swaps = nullptr;
    // Photos another process wrote after they were read: each read again and written alone.
    for (const std::size_t i : changed) {
        // The context still has the mode of the last photo in the loop. As swaps is now null,
        // apply_tags writes each photo at once and makes its own repeated tries.
        set_mode(paths[i], all_blocks);
        ok[i] = apply_tags(paths[i], tags_of(i));
        failures[i] = ok[i] ? std::string() : failure_of(paths[i]);
    }
    if (reasons) *reasons = std::move(failures);
    return ok;
}

}  // namespace

std::vector<bool> write_tags_to_files(const std::vector<std::string>& paths, const tag_list& tags,
                                      std::vector<std::string>* reasons) {
    // The return type is spelled out because a lambda that deduces it would return a copy of the
    // list for each photo.
    return write_group(paths, [&](std::size_t) -> const tag_list& { return tags; }, false, reasons);
}

std::vector<bool> write_tags_to_files(const std::vector<std::string>& paths, const std::vector<tag_list>& tags,
                                      bool all_blocks, std::vector<std::string>* reasons) {
    // The two lists are matched by position, so with different lengths no photo is written and
    // each one gets the same reason.
    if (tags.size() != paths.size()) {
        if (reasons) reasons->assign(paths.size(), "the commands do not match the photos");
        return std::vector<bool>(paths.size(), false);
    }
    return write_group(paths, [&](std::size_t i) -> const tag_list& { return tags[i]; }, all_blocks, reasons);
}

}  // namespace meta
