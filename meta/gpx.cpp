// GPX tracks are read as a stream: expat parses the file piece by piece and the track reader below
// follows the open elements, keeping only the point it is inside, so that a track of a million
// points is never held as a tree and a reading can stop or report between two pieces. The points
// reach the caller's track only once the whole document has been read.
//
// Loggers and the programs that convert their tracks write GPX in whatever encoding their desktop
// used: windows-1252, ISO-8859-15, Shift_JIS, ... expat knows only UTF-8, UTF-16, ISO-8859-1 and
// US-ASCII itself; a document in any other encoding it declares reaches expat as UTF-8 from the C
// library's converter (`utf8_converter`). Only the points matter here, and they are ASCII in any
// encoding that keeps ASCII: a byte or a sequence the encoding does not define, or an encoding no
// converter knows, costs the words it stands in, never the track.
#include "meta/gpx.h"

#include "framework/file_system.h"

#include <fcntl.h>
#include <strings.h>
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
#include <string_view>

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

// expat reads UTF-8, UTF-16, ISO-8859-1 and US-ASCII itself. A document declared in any other
// encoding is turned into UTF-8 by the C library's converter before expat sees it, and expat is
// told to read UTF-8 whatever the declaration says. expat's own way, a table of the 256 byte
// values, can't hold a shift state (ISO-2022-JP's "\u30fc" is the bytes "!<" after its escape)
// and takes a lead byte's length on trust, so that a name cut after a lead byte swallowed the
// "<" that ended it and the whole track was lost.
bool expat_reads(const std::string& name) {
    for (const char* own : {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "ISO-8859-1", "US-ASCII"})
        if (::strcasecmp(name.c_str(), own) == 0) return true;
    return false;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The XML declaration at the start of a document, as ASCII: the encoding it names (empty
// without one) and where it stands. An ISO 2022 encoding may announce itself before any text
// (ISO-2022-KR's "ESC $ ) C" header): escape sequences before the declaration are passed over.
struct declaration {
    std::string encoding;
    std::size_t start = 0, end = 0;
};

declaration find_declaration(const char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && s[i] == '\x1b') {
        std::size_t j = i + 1;
        while (j < n && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
        if (j == i + 1 || j >= n || s[j] < 0x30 || s[j] > 0x7E) return {};
        i = j + 1;
    }
    if (n - i < 6 || std::memcmp(s + i, "<?xml", 5) != 0 || !blank(s[i + 5])) return {};
    // A declaration is short; the first kilobyte holds any real one.
    const std::string_view text(s + i, std::min<std::size_t>(n - i, 1024));
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos) return {};
    declaration found;
    found.start = i;
    found.end = i + close + 2;
    for (std::size_t at = text.find("encoding"); at < close; at = text.find("encoding", at + 1)) {
        if (!blank(text[at - 1])) continue;
        std::size_t k = at + 8;
        while (k < close && blank(text[k])) ++k;
        if (k >= close || text[k] != '=') continue;
        ++k;
        while (k < close && blank(text[k])) ++k;
        if (k >= close || (text[k] != '"' && text[k] != '\'')) continue;
        const std::size_t quote = text.find(text[k], k + 1);
        if (quote >= close) break;
        found.encoding.assign(text.substr(k + 1, quote - k - 1));
        break;
    }
    return found;
}

// A document's bytes as UTF-8, piece by piece: the converter keeps its shift state from one
// piece to the next, and a sequence cut by the end of a piece is finished with the next one.
// A byte the encoding does not define, or a sequence it leaves unfinished, becomes U+FFFD and
// the reading goes on with the byte after it, so it costs the character it stands in. Without a
// converter for the encoding, ASCII is read as itself and every other byte as U+FFFD: the
// points are ASCII in any encoding that keeps ASCII.
class utf8_converter {
public:
    utf8_converter() = default;
    ~utf8_converter() {
        if (converter_ != invalid()) ::iconv_close(converter_);
    }
    utf8_converter(const utf8_converter&) = delete;
    utf8_converter& operator=(const utf8_converter&) = delete;

    // The converter of the document whose first bytes hold `found`; without one (no converter
    // knows the encoding, or it does not read the declaration as the ASCII it is: UTF-32,
    // EBCDIC), ASCII only.
    void open(const declaration& found, const char* first) {
        converter_ = ::iconv_open("UTF-8", found.encoding.c_str());
        if (converter_ == invalid()) return;
        const std::string_view expected(first + found.start, found.end - found.start);
        std::memcpy(room(found.end), first, found.end);
        const std::string_view got = convert(found.end, true);
        kept_ = 0;
        ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        if (got != expected) {
            ::iconv_close(converter_);
            converter_ = invalid();
        }
    }

    // Room for `n` more bytes of the document after those kept from the last piece.
    char* room(std::size_t n) {
        if (in_.size() < kept_ + n) in_.resize(kept_ + n);
        return in_.data() + kept_;
    }

    // The UTF-8 text of the bytes kept and the `n` put into `room`; `last` at the document's end.
    std::string_view convert(std::size_t n, bool last) {
        char* ip = in_.data();
        std::size_t il = kept_ + n;
        used_ = 0;
        if (out_.size() < 3 * il + 16) out_.resize(3 * il + 16);
        if (converter_ == invalid()) {
            for (; il > 0; --il, ++ip) {
                const unsigned char b = static_cast<unsigned char>(*ip);
                if (b < 0x80 && (b >= 0x20 || blank(static_cast<char>(b))))
                    out_[used_++] = static_cast<char>(b);
                else
                    lost_character();
            }
        }
        // At the document's end, with every byte taken, the converter writes what it still holds.
        while (converter_ != invalid() && (il > 0 || last)) {
            const bool ending = il == 0;
            char* op = out_.data() + used_;
            std::size_t ol = out_.size() - used_;
            const bool whole = (ending ? ::iconv(converter_, nullptr, nullptr, &op, &ol)
                                       : ::iconv(converter_, &ip, &il, &op, &ol)) != static_cast<std::size_t>(-1);
            const int why = errno;
            used_ = static_cast<std::size_t>(op - out_.data());
            if (whole && ending) break;
            if (whole) continue;
            if (why == E2BIG) {
                out_.resize(out_.size() * 2);
            } else if (ending || (why == EINVAL && !last)) {
                break;  // an unfinished sequence is finished by the next piece
            } else {
                lost_character();
                ++ip;
                --il;
            }
        }
        kept_ = il;
        if (il > 0) std::memmove(in_.data(), ip, il);
        return {out_.data(), used_};
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

    void lost_character() {
        if (out_.size() - used_ < 3) out_.resize(out_.size() * 2 + 3);
        std::memcpy(out_.data() + used_, "\xEF\xBF\xBD", 3);
        used_ += 3;
    }

    iconv_t converter_ = invalid();
    std::vector<char> in_;
    std::size_t kept_ = 0;  // bytes of an unfinished sequence, at the start of in_
    std::string out_;
    std::size_t used_ = 0;
};

// The bytes of a declaration that the first piece did not show in full, or of an encoding
// declared after expat began: ASCII as itself, every other byte a replacement character.
int XMLCALL on_unknown_encoding(void*, const XML_Char*, XML_Encoding* info) {
    for (int b = 0; b < 256; ++b)
        info->map[b] = b < 0x80 && (b >= 0x20 || blank(static_cast<char>(b))) ? b : 0xFFFD;
    info->convert = nullptr;
    info->release = nullptr;
    info->data = nullptr;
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
        std::string reason = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser));
        if (converter) reason += ", the file read as " + encoding;
        return reason;
    }

    // Told the document's first bytes before any is parsed: a declared encoding that expat does
    // not read is converted to UTF-8 from there on.
    void look_at_start(const char* first, std::size_t n) {
        const declaration found = find_declaration(first, n);
        if (found.encoding.empty() || expat_reads(found.encoding)) return;
        converter = std::make_unique<utf8_converter>();
        converter->open(found, first);
        encoding = found.encoding;
        XML_SetEncoding(parser, "UTF-8");
    }
    bool parse(const char* data, std::size_t n, bool last) {
        if (!converter) return XML_Parse(parser, data, static_cast<int>(n), last) == XML_STATUS_OK;
        std::memcpy(converter->room(n), data, n);
        return parse_converted(n, last);
    }
    // The `n` bytes put into the converter's room.
    bool parse_converted(std::size_t n, bool last) {
        const std::string_view text = converter->convert(n, last);
        return XML_Parse(parser, text.data(), static_cast<int>(text.size()), last) == XML_STATUS_OK;
    }

    std::unique_ptr<utf8_converter> converter;
    std::string encoding;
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
        char* buffer = handle.converter ? handle.converter->room(piece_bytes)
                                        : static_cast<char*>(XML_GetBuffer(handle.parser, static_cast<int>(piece_bytes)));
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
        if (done == 0) {
            handle.look_at_start(buffer, static_cast<std::size_t>(n));
            if (handle.converter) std::memcpy(handle.converter->room(static_cast<std::size_t>(n)), buffer, static_cast<std::size_t>(n));
        }
        if (handle.converter ? !handle.parse_converted(static_cast<std::size_t>(n), n == 0)
                             : XML_ParseBuffer(handle.parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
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
    handle.look_at_start(text, length);
    // In pieces: expat takes an int length.
    bool ok = true;
    do {
        const std::size_t n = std::min(length, piece_bytes);
        ok = handle.parse(text, n, n == length);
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
