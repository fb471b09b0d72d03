// GPX tracks are read as a stream: expat parses the file piece by piece and the track reader below
// follows the open elements, keeping only the point it is inside, so that a track of a million
// points is never held as a tree and a reading can stop or report between two pieces. The points
// reach the caller's track only once the whole document has been read.
//
// Loggers and the programs that convert their tracks write GPX in whatever encoding their desktop
// used: windows-1252, ISO-8859-15, Shift_JIS, ... expat knows only UTF-8, UTF-16, ISO-8859-1 and
// US-ASCII itself; every other encoding a file declares is decoded through the C library's
// converter (`on_unknown_encoding`). Only the points matter here, and they are ASCII in any
// encoding that keeps ASCII: a byte or a sequence the encoding does not define, or an encoding no
// converter knows, costs the words it stands in, never the track.
#include "meta/gpx.h"

#include "framework/file_system.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace kiv {

namespace {

// Reads exactly `width` digits.
bool digits(const char*& p, int width, int& out) {
    out = 0;
    for (int i = 0; i < width; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        out = out * 10 + (*p - '0');
    }
    return true;
}

}  // namespace

time_value parse_gpx_time(const std::string& text) {
    // XML Schema dateTime (the type of GPX's <time>): YYYY-MM-DDThh:mm:ss[.s+][Z|(+|-)hh:mm].
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    int year, month, day, hour, minute, second;
    if (!digits(p, 4, year) || *p++ != '-' || !digits(p, 2, month) || *p++ != '-' ||
        !digits(p, 2, day) || (*p != 'T' && *p != 't' && *p != ' '))
        return no_time;
    ++p;
    if (!digits(p, 2, hour) || *p++ != ':' || !digits(p, 2, minute) || *p++ != ':' || !digits(p, 2, second))
        return no_time;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60)
        return no_time;
    // A day the month does not have (30 February) is a damaged time, not the next month's day.
    static constexpr int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > month_days[month - 1] || (month == 2 && day == 29 && !leap)) return no_time;
    if (*p == '.' || *p == ',') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p;  // fractions of a second are dropped
    }
    int offset = 0;  // seconds east of UTC
    if (*p == 'Z' || *p == 'z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int oh, om = 0;
        if (!digits(p, 2, oh)) return no_time;
        if (*p == ':') ++p;
        if (*p >= '0' && *p <= '9' && !digits(p, 2, om)) return no_time;
        if (oh > 23 || om > 59) return no_time;
        offset = sign * (oh * 3600 + om * 60);
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p != '\0') return no_time;

    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    std::time_t utc = timegm(&fields);
    if (utc == static_cast<std::time_t>(-1)) return no_time;
    time_value t = static_cast<time_value>(utc) - offset;
    return t < 0 ? no_time : t;
}

namespace {

// The piece read and parsed at a time: small enough that a cancel is seen within a fraction of
// a second and the progress moves on a large track, large enough that the reads cost nothing.
constexpr std::size_t piece_bytes = 64 * 1024;
constexpr std::size_t reserved_points = 16000;

// The number at the start of an attribute's text: leading blanks skipped and anything after the
// number ignored, as GPX writers' "48.8 " and "48.8000000deg" still name a place; false without
// a number or for an infinite one.
bool leading_number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && std::isfinite(out);
}

// The whole text is one number (surrounding white space allowed).
bool whole_number(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    return *end == '\0' && std::isfinite(out);
}

// GPX 1.1: gpx / trk* / trkseg* / trkpt*, read as the parser goes, so that a track of a million
// points never exists as a tree of elements. Waypoints, routes and the <extensions> that many
// loggers put after the points are not track points.
struct track_reader {
    // Room made before reading, so that an ordinary track is read without moving the array.
    track_reader() { points.reserve(reserved_points); }

    static constexpr const char* chain[4] = {"gpx", "trk", "trkseg", "trkpt"};
    std::vector<gps_point> points;
    std::size_t seen = 0;  // trkpt elements, valid or not
    int depth = 0;         // of the element being read; the root is 1
    int matched = 0;       // how many levels of `chain` the open elements follow
    // The point being read (inside a trkpt): its attributes, and its first <time> and <ele>.
    bool placed = false;
    gps_point point{0, 0, 0, no_time};
    bool time_seen = false, ele_seen = false;
    std::string time_text, ele_text;
    std::string* collecting = nullptr;  // the text of the <time> or <ele> open at depth 5

    void start(const char* name, const char** attributes) {
        ++depth;
        if (matched == depth - 1 && depth <= 4 && std::strcmp(name, chain[depth - 1]) == 0) {
            matched = depth;
            if (depth == 4) begin_point(attributes);
            return;
        }
        collecting = nullptr;
        if (matched != 4 || depth != 5) return;
        if (!time_seen && std::strcmp(name, "time") == 0) {
            time_seen = true;
            collecting = &time_text;
        } else if (!ele_seen && std::strcmp(name, "ele") == 0) {
            ele_seen = true;
            collecting = &ele_text;
        }
    }
    void end() {
        if (depth == 5) collecting = nullptr;
        if (matched == depth) {
            if (depth == 4) end_point();
            matched = depth - 1;
        }
        --depth;
    }
    void text(const char* s, int length) {
        // Only the text directly inside <time> or <ele>, not that of elements nested in them.
        if (collecting && depth == 5) collecting->append(s, static_cast<std::size_t>(length));
    }
    void begin_point(const char** attributes) {
        ++seen;
        point = gps_point(0, 0, 0, no_time);
        time_seen = ele_seen = false;
        time_text.clear();
        ele_text.clear();
        bool lat = false, lon = false;
        for (const char** a = attributes; a && a[0]; a += 2) {
            if (std::strcmp(a[0], "lat") == 0) lat = leading_number(a[1], point.latitude);
            else if (std::strcmp(a[0], "lon") == 0) lon = leading_number(a[1], point.longitude);
        }
        placed = lat && lon;
    }
    void end_point() {
        // lat and lon are required attributes; a point without them has no place, and one
        // without a time can't be matched to a photo (stamping it with the reading time would
        // pull later photos towards it).
        if (!placed) return;
        // A position off the globe is a bad point, never a place to write into a photo.
        if (std::fabs(point.latitude) > 90.0 || std::fabs(point.longitude) > 180.0) return;
        if (!time_seen) return;
        point.time = parse_gpx_time(time_text);
        if (point.time == no_time) return;
        if (!ele_seen || !whole_number(ele_text, point.elevation)) point.elevation = 0;
        points.push_back(point);
    }

    static void on_start(void* self, const char* name, const char** attributes) {
        static_cast<track_reader*>(self)->start(name, attributes);
    }
    static void on_end(void* self, const char*) { static_cast<track_reader*>(self)->end(); }
    static void on_text(void* self, const char* s, int length) {
        static_cast<track_reader*>(self)->text(s, length);
    }
};

// ---- Encodings expat does not know -----------------------------------------------------------

// expat takes an encoding as a table of the 256 byte values: a character (below U+10000), or the
// length of the sequence the byte leads, whose character `convert` then gives. The table is built
// by asking the converter about each byte and, for a lead byte, about the bytes that may follow.
class byte_encoding {
public:
    static constexpr int replacement = 0xFFFD;

    // The table of the named encoding; false when no converter knows it or it keeps no ASCII.
    bool open(const char* name) {
        converter_ = ::iconv_open("UTF-32LE", name);
        if (converter_ == invalid()) return false;
        for (int b = 0; b < 256; ++b) {
            const unsigned char byte = static_cast<unsigned char>(b);
            int code = 0;
            const int got = decode(&byte, 1, code);
            if (got > 0)
                map[b] = shown(code, b);
            else if (got < 0)
                map[b] = replacement;  // a byte the encoding leaves undefined
            else if (const int length = lead_length(byte))
                map[b] = -length;
            else
                map[b] = replacement;
            // UTF-32, EBCDIC: the markup could not be read anyway.
            if (b == 0x7F && !keeps_ascii()) return false;
        }
        return true;
    }
    // ASCII as itself, every other byte a replacement character: what a reader that ignores the
    // declaration makes of a document in an encoding no converter knows.
    void open_bytes() {
        for (int b = 0; b < 256; ++b)
            map[b] = b < 0x80 && (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') ? b : replacement;
    }
    ~byte_encoding() {
        if (converter_ != invalid()) ::iconv_close(converter_);
    }

    // The character of the sequence at `s`, whose first byte the table marks as a lead byte.
    int convert(const char* s) {
        const unsigned char lead = static_cast<unsigned char>(s[0]);
        const int length = map[lead] < 0 ? -map[lead] : 1;
        int code = 0;
        return decode(reinterpret_cast<const unsigned char*>(s), static_cast<std::size_t>(length), code) > 0
                   ? shown(code, -1)
                   : replacement;
    }

    int map[256] = {};

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

    // 1: the bytes are one character, its code in `code`; 0: they begin a longer sequence; -1:
    // they are none (undefined, several characters, or a shift that makes none).
    int decode(const unsigned char* bytes, std::size_t length, int& code) {
        ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char in[4];
        std::memcpy(in, bytes, length);
        char out[16];
        char* ip = in;
        char* op = out;
        std::size_t il = length, ol = sizeof out;
        if (::iconv(converter_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return errno == EINVAL ? 0 : -1;
        if (::iconv(converter_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1) || op - out != 4) return -1;
        const auto* u = reinterpret_cast<const unsigned char*>(out);
        code = static_cast<int>(u[0] | u[1] << 8 | u[2] << 16 | static_cast<unsigned>(u[3]) << 24);
        return 1;
    }

    // How many bytes the sequences this byte leads take: the fewest that make a character (expat
    // wants one length per lead byte; GB18030's four-byte sequences, led by the same bytes as its
    // two-byte ones, are then read as two undefined pairs). A byte that leads no character within
    // four bytes is itself undefined (0).
    int lead_length(unsigned char lead) {
        std::vector<std::string> prefixes{std::string(1, static_cast<char>(lead))};
        for (int length = 2; length <= 4 && !prefixes.empty(); ++length) {
            std::vector<std::string> longer;
            for (const std::string& prefix : prefixes) {
                for (int b = 0; b < 256; ++b) {
                    const std::string bytes = prefix + static_cast<char>(b);
                    int code = 0;
                    const int got = decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), code);
                    if (got > 0) return length;
                    if (got == 0) longer.push_back(bytes);
                }
            }
            // A few prefixes spread over those still open find the length and keep the search
            // short; spread, since a converter may take the first ones as open and refuse them
            // only a byte later (UTF-8's overlong E0 80).
            constexpr std::size_t kept = 8;
            if (longer.size() > kept) {
                std::vector<std::string> spread;
                for (std::size_t i = 0; i < kept; ++i) spread.push_back(longer[i * longer.size() / kept]);
                longer = std::move(spread);
            }
            prefixes = std::move(longer);
        }
        return 0;
    }

    // The character as expat can hold it: beyond its 16 bits, a surrogate, a non-character or an
    // ASCII character coming from anything but its own byte becomes the replacement character.
    static int shown(int code, int byte) {
        if (code < 0 || code > 0xFFFD || (code >= 0xD800 && code <= 0xDFFF)) return replacement;
        if (code < 0x80 && code != byte) return replacement;
        return code;
    }

    // expat reads the markup in ASCII bytes: every character XML gives a meaning (all printable
    // ASCII but $@\^`{}~, and the three white-space controls) must be its own byte.
    bool keeps_ascii() const {
        for (int b = 0; b < 0x80; ++b) {
            const bool markup = b == '\t' || b == '\n' || b == '\r' ||
                                (b >= 0x20 && b < 0x7F && !std::strchr("$@\\^`{}~", b));
            if (markup && map[b] != b) return false;
        }
        return true;
    }

    iconv_t converter_ = invalid();
};

int XMLCALL convert_sequence(void* data, const char* s) { return static_cast<byte_encoding*>(data)->convert(s); }
void XMLCALL release_encoding(void* data) { delete static_cast<byte_encoding*>(data); }

int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
    auto encoding = std::make_unique<byte_encoding>();
    if (!encoding->open(name)) {
        encoding = std::make_unique<byte_encoding>();
        encoding->open_bytes();
    }
    std::copy(std::begin(encoding->map), std::end(encoding->map), info->map);
    info->convert = &convert_sequence;
    info->release = &release_encoding;
    info->data = encoding.release();
    return XML_STATUS_OK;
}

struct parser_handle {
    XML_Parser parser;
    explicit parser_handle(track_reader& reader) : parser(XML_ParserCreate(nullptr)) {
        if (!parser) return;
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, &track_reader::on_start, &track_reader::on_end);
        XML_SetCharacterDataHandler(parser, &track_reader::on_text);
        XML_SetUnknownEncodingHandler(parser, &on_unknown_encoding, nullptr);
    }
    ~parser_handle() {
        if (parser) XML_ParserFree(parser);
    }
    parser_handle(const parser_handle&) = delete;
    parser_handle& operator=(const parser_handle&) = delete;
    std::string why() const {
        return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser));
    }
};

bool load_failed(const std::string& what, const std::string& why, std::string* error) {
    std::printf("Could not load file %s: %s\n", what.c_str(), why.c_str());
    std::fflush(stdout);
    if (error) *error = why;
    return false;
}

// The points read go into the track only once the whole document was read: into an empty track
// as the reader's array, room and all.
void take_points(track_reader& reader, gpx_track& track, gpx_read_control* control) {
    if (control) control->points_seen = reader.seen;
    if (track.points.empty())
        track.points = std::move(reader.points);
    else
        track.points.insert(track.points.end(), reader.points.begin(), reader.points.end());
}

}  // namespace

bool read_gpx_track(const std::string& path, gpx_track& track, std::string* error, gpx_read_control* control) {
    if (control) control->stopped = false;
    std::string refused;
    const int fd = kiv::open_regular_file(path, false, &refused);
    if (fd < 0) return load_failed(path, refused, error);
    struct stat st{};
    std::uint64_t total = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    track_reader reader;
    parser_handle handle(reader);
    std::string why;
    std::uint64_t done = 0;
    bool ok = handle.parser != nullptr;
    if (!ok) why = std::strerror(ENOMEM);
    while (ok) {
        if (control && control->stop && control->stop()) {
            ::close(fd);
            control->stopped = true;
            if (error) *error = "the reading was cancelled";
            return false;
        }
        void* buffer = XML_GetBuffer(handle.parser, static_cast<int>(piece_bytes));
        if (!buffer) {
            why = handle.why();
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, buffer, piece_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            ok = false;
            break;
        }
        if (XML_ParseBuffer(handle.parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            why = handle.why();
            ok = false;
            break;
        }
        done += static_cast<std::uint64_t>(n);
        if (control && control->progress) control->progress(done, std::max(total, done));
        if (n == 0) break;
    }
    ::close(fd);
    if (!ok) return load_failed(path, why, error);
    take_points(reader, track, control);
    return true;
}

bool read_gpx_text(const char* text, std::size_t length, gpx_track& track, std::string* error) {
    track_reader reader;
    parser_handle handle(reader);
    if (!handle.parser) return load_failed("(memory)", std::strerror(ENOMEM), error);
    // In pieces: expat takes an int length.
    bool ok = true;
    do {
        const std::size_t n = std::min(length, piece_bytes);
        ok = XML_Parse(handle.parser, text, static_cast<int>(n), n == length) == XML_STATUS_OK;
        text += n;
        length -= n;
    } while (ok && length > 0);
    if (!ok) return load_failed("(memory)", handle.why(), error);
    take_points(reader, track, nullptr);
    return true;
}

const gps_point* gpx_track::earliest_point(const gpx_track& track) {
    const gps_point* best = nullptr;
    for (const gps_point& p : track.points) {
        if (!best || p.time < best->time) best = &p;
    }
    return best;
}

const gps_point* gpx_track::latest_point(const gpx_track& track) {
    if (track.points.empty()) return nullptr;
    const gps_point* best = &track.points.back();
    for (const gps_point& p : track.points) {
        if (p.time > best->time) best = &p;
    }
    return best;
}

time_value shift_capture_time(time_value t, int days, int hours, int minutes, int seconds) {
    if (t == no_time) return no_time;
    return t + static_cast<time_value>(days) * 86400 + static_cast<time_value>(hours) * 3600 +
           static_cast<time_value>(minutes) * 60 + seconds;
}

int match_photos_to_track(std::vector<photo_track_match>& records, const gpx_track& track,
                          int tolerance_seconds) {
    if (track.points.empty()) return static_cast<int>(records.size());
    // GPX does not require time order and some loggers store the newest point first; matching
    // walks the points by time, and equal times keep their file order.
    auto earlier = [](const gps_point& a, const gps_point& b) { return a.time < b.time; };
    std::vector<gps_point> ordered;
    if (!std::is_sorted(track.points.begin(), track.points.end(), earlier)) {
        ordered = track.points;
        std::stable_sort(ordered.begin(), ordered.end(), earlier);
    }
    const std::vector<gps_point>& points = ordered.empty() ? track.points : ordered;
    const double tolerance = tolerance_seconds;
    const gps_point& first = points.front();
    const gps_point& last = points.back();
    for (photo_track_match& r : records) {
        r.matched = r.matched_too = 0;
        if (r.time == no_time) continue;
        const double d = static_cast<double>(r.time - first.time);
        const double m = static_cast<double>(r.time - last.time);
        if (d <= 0) {
            if (tolerance > std::fabs(d)) {
                r.position.assign_position(first);
                r.matched = r.matched_too = 1;
            }
            continue;
        }
        if (m >= 0) {
            if (tolerance > std::fabs(m)) {
                r.position.assign_position(last);
                r.matched = r.matched_too = 1;
            }
            continue;
        }
        // Strictly inside the span: only the distance to the next point counts, so a photo long
        // after one point but shortly before the next still lies on the line between them.
        // The first point not earlier than the photo, found by halving: a day's track holds
        // tens of thousands of points and a card thousands of photos.
        const std::size_t k = static_cast<std::size_t>(
            std::partition_point(points.begin() + 1, points.end(),
                                 [&r](const gps_point& p) { return p.time < r.time; }) -
            points.begin());
        if (k == points.size()) continue;
        const gps_point& a = points[k - 1];
        const gps_point& b = points[k];
        if (static_cast<double>(b.time - r.time) > tolerance) continue;
        // a is earlier than the photo (k is the first point that is not), so the span is > 0.
        const double span = static_cast<double>(b.time - a.time);
        const double f = (span - static_cast<double>(b.time - r.time)) / span;
        r.position.latitude = a.latitude + (b.latitude - a.latitude) * f;
        r.position.longitude = a.longitude + (b.longitude - a.longitude) * f;
        r.position.elevation = a.elevation + (b.elevation - a.elevation) * f;
        r.position.time = a.time + static_cast<time_value>(span * f);
        r.matched = r.matched_too = 1;
    }
    return static_cast<int>(records.size());
}

}  // namespace kiv
