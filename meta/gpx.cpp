#include "meta/gpx.h"

#include <algorithm>

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kiv {

namespace {

constexpr std::size_t reserved_points = 16000;

// The child element's text as a number; false when there is no such child or no number.
bool child_number(const tinyxml2::XMLElement* e, const char* name, double& out) {
    const tinyxml2::XMLElement* child = e->FirstChildElement(name);
    if (!child) return false;
    const char* text = child->GetText();
    if (!text) return false;
    char* end = nullptr;
    out = std::strtod(text, &end);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    return end != text && *end == '\0' && std::isfinite(out);
}

bool attribute_number(const tinyxml2::XMLElement* e, const char* name, double& out) {
    return e->QueryDoubleAttribute(name, &out) == tinyxml2::XML_SUCCESS && std::isfinite(out);
}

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

void append_track_points(const tinyxml2::XMLDocument& document, gpx_track& track) {
    if (track.points.capacity() < reserved_points) track.points.reserve(reserved_points);
    // GPX 1.1: gpx / trk* / trkseg* / trkpt*. Waypoints, routes and the <extensions> that many
    // loggers put after the points are not track points.
    const tinyxml2::XMLElement* gpx = document.FirstChildElement("gpx");
    if (!gpx) return;
    for (const tinyxml2::XMLElement* trk = gpx->FirstChildElement("trk"); trk;
         trk = trk->NextSiblingElement("trk")) {
        for (const tinyxml2::XMLElement* seg = trk->FirstChildElement("trkseg"); seg;
             seg = seg->NextSiblingElement("trkseg")) {
            for (const tinyxml2::XMLElement* pt = seg->FirstChildElement("trkpt"); pt;
                 pt = pt->NextSiblingElement("trkpt")) {
                gps_point point(0, 0, 0, no_time);
                // lat and lon are required attributes; a point without them has no place, and one
                // without a time can't be matched to a photo (stamping it with the reading time
                // would pull later photos towards it).
                if (!attribute_number(pt, "lat", point.latitude) ||
                    !attribute_number(pt, "lon", point.longitude))
                    continue;
                // A position off the globe is a bad point, never a place to write into a photo.
                if (std::fabs(point.latitude) > 90.0 || std::fabs(point.longitude) > 180.0) continue;
                const tinyxml2::XMLElement* time = pt->FirstChildElement("time");
                if (!time || !time->GetText()) continue;
                point.time = parse_gpx_time(time->GetText());
                if (point.time == no_time) continue;
                if (!child_number(pt, "ele", point.elevation)) point.elevation = 0;
                track.points.push_back(point);
            }
        }
    }
}

bool load_failed(const tinyxml2::XMLDocument& document, const std::string& what,
                 std::string* error) {
    std::string why = document.ErrorStr() ? document.ErrorStr() : "unknown error";
    std::printf("Could not load file %s: %s\n", what.c_str(), why.c_str());
    std::fflush(stdout);
    if (error) *error = why;
    return false;
}

}  // namespace

bool read_gpx_track(const std::string& path, gpx_track& track, std::string* error) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return load_failed(document, path, error);
    append_track_points(document, track);
    return true;
}

bool read_gpx_text(const char* text, std::size_t length, gpx_track& track, std::string* error) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return load_failed(document, "(memory)", error);
    append_track_points(document, track);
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
