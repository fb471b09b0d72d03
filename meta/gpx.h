// GPS tracks read from GPX files, and the placing of photos on a track by their capture times.
//
// GPX 1.0 and 1.1 write every <time> in UTC ("2011-12-24T09:30:00Z"), while a photo's capture time
// comes from its Exif date, which the camera writes in local time and the reader converts through
// the local zone. Track times are therefore read as UTC, so that both sides are instants and a
// camera set to the machine's zone matches its track without any shift; the user's shift is left
// for cameras whose clock is wrong or set to another zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/date.h"
#include "framework/open_option.h"
#include "meta/gps.h"

namespace kiv {

// The points of a track in file order, which need not be time order. Matching takes them in
// time order (equal times in file order), with the earliest and latest points as the ends.
class gpx_track {
public:
    // The point with the smallest time (the first of several), null for an empty track.
    static const gps_point* earliest_point(const gpx_track& track);
    // The point with the largest time: the last point when it shares that time, else the first
    // of those that do; null for an empty track.
    static const gps_point* latest_point(const gpx_track& track);

    std::vector<gps_point> points;
};

// One photo to be placed on a track (the geotagging dialog's record).
struct photo_track_match {
    open_option photo;           // which photo, for the caller
    time_value time = no_time;   // capture time with the user's shift applied
    gps_point position;          // set when matched; the time is that of the position on the track
    std::uint8_t matched = 0;    // set and cleared together with matched_too
    std::uint8_t matched_too = 0;
};

// How a long reading reports and is stopped. `stop` is asked before each piece of the file (64 KiB)
// is read, and `progress` told the bytes read so far and the file's size after each; both run on
// the reading thread.
struct gpx_read_control {
    std::function<bool()> stop;
    std::function<void(std::uint64_t read, std::uint64_t size)> progress;
    // Set by the reading: whether `stop` ended it, and how many track points the file holds,
    // valid or not.
    bool stopped = false;
    std::size_t points_seen = 0;
};

// Appends the track points of the file (every trk, every trkseg, every trkpt), read as a stream
// piece by piece. A point without a readable lat, lon or time is skipped, and so is a bad point:
// latitude beyond ±90°, longitude beyond ±180°, or a time that names no real day (30 February).
// False, with the track unchanged and a line "Could not load file ..." on standard output, when
// the file can't be read or is not well-formed XML; `error` then says why. False with the track
// unchanged, and nothing printed, when `control`'s stop ended the reading.
bool read_gpx_track(const std::string& path, gpx_track& track, std::string* error = nullptr,
                    gpx_read_control* control = nullptr);
// The same for a document in memory.
bool read_gpx_text(const char* text, std::size_t length, gpx_track& track,
                   std::string* error = nullptr);

// An ISO 8601 date-time of GPX ("2011-12-24T09:30:00Z", "2011-12-24T09:30:00.250Z",
// "2011-12-24T10:30:00+01:00") as an instant; a time without a zone is UTC, as GPX prescribes.
// -1 when the text is not such a date-time, names a day its month does not have, or lies
// before 1970.
time_value parse_gpx_time(const std::string& text);

// A capture time moved by the user's shift; -1 stays -1.
time_value shift_capture_time(time_value t, int days, int hours, int minutes, int seconds);

// Places each record on the track, its points taken in time order: before the start or after the end within the tolerance it
// takes the end point; inside the span it is interpolated between the two points around its
// time when the later one lies within the tolerance. A record without a time is not matched. An
// empty track leaves the records untouched. Returns the number of records.
int match_photos_to_track(std::vector<photo_track_match>& records, const gpx_track& track,
                          int tolerance_seconds);

}  // namespace kiv
