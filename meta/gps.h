// Positions: latitude and longitude as signed decimal degrees with their degrees, minutes and
// seconds, the hemisphere codes and letters, the text shown to the user, the GPS track point, and
// the operations that take a position and a capture time out of a tag list or put a position in.
//
// Positions are read from the Exif GPS directory ("gps" tags: "d,m,s" triples with a reference
// letter, an unsigned altitude with a reference byte) or from XMP ("exif:GPSLatitude" in the XMP
// coordinate form "DDD,MM,SSk" or "DDD,MM.mmk", the direction letter inside the value).
#pragma once

#include <string>

#include "framework/date.h"
#include "meta/tag.h"

namespace kiv {

// Hemisphere codes; 0, 3 and 5 are the negative ones.
enum hemisphere_code : int {
    hemisphere_west = 0,
    hemisphere_east = 1,
    hemisphere_north = 2,
    hemisphere_south = 3,
    hemisphere_plus = 4,
    hemisphere_minus = 5,
};

// "W", "E", "N", "S", "+", "-" for 0 to 5; the empty text for any other code.
std::string hemisphere_letter(int code);
bool is_negative_hemisphere(int code);

// The parts of an angle as a text shows them: the seconds rounded at the text's last digit, and a
// rounding that reaches a whole minute carried into the minutes, and from there into the degrees,
// so that no part reads 60 (48.8° split into 48° 47' 59.99999" shows as 48° 48' 0.00", never
// 48° 47' 60.00"). Parts typed beyond 59 are no rounding and stay as they are. The precision is
// given in steps per minute: `hundredths_of_seconds` for a text with seconds, and
// `thousandths_of_minutes` for one with decimal minutes.
struct shown_angle {
    long long degrees = 0;
    long long minutes = 0;
    double seconds = 0;          // at the precision asked for
    double decimal_minutes = 0;  // minutes and the seconds as a fraction of a minute
    bool whole_seconds = true;   // the seconds have no fraction at that precision
};
inline constexpr long long hundredths_of_seconds = 6000;
inline constexpr long long thousandths_of_minutes = 1000;
shown_angle shown_parts(long long degrees, long long minutes, double seconds, long long steps_per_minute);

// An angle kept both as signed decimal degrees and as its magnitude in degrees, minutes and
// seconds. The setters do not clamp to the range; callers check `minimum` and `maximum`.
class angular_distance {
public:
    virtual ~angular_distance() = default;

    virtual int hemisphere() const = 0;
    virtual int positive_hemisphere() const = 0;
    virtual int negative_hemisphere() const = 0;
    virtual double minimum() const = 0;
    virtual double maximum() const = 0;

    double value() const { return value_; }
    int degrees() const { return degrees_; }
    int minutes() const { return minutes_; }
    double seconds() const { return seconds_; }
    double decimal_minutes() const { return minutes_ + seconds_ / 60; }

    void set_decimal(double degrees);
    // The magnitude of `degrees`, negative when the code is a negative one.
    void set_decimal_signed(double degrees, int hemisphere_code);
    void set_dms(int degrees, int minutes, double seconds, int hemisphere_code);
    void set_degrees_minutes(int degrees, double decimal_minutes, int hemisphere_code);
    void clear();

    // 48° 51' 24.50" N with a space as separator; whole seconds are shown without decimals. The
    // parts are those `shown_parts` gives to hundredths of a second.
    std::string to_text(const std::string& separator) const;

private:
    void split();

    double value_ = 0;
    int degrees_ = 0;
    int minutes_ = 0;
    double seconds_ = 0;
};

// The parts of the angle's degrees, minutes and seconds as a text shows them.
shown_angle shown_parts(const angular_distance& angle, long long steps_per_minute);

class latitude : public angular_distance {
public:
    int hemisphere() const override { return value() >= 0 ? hemisphere_north : hemisphere_south; }
    int positive_hemisphere() const override { return hemisphere_north; }
    int negative_hemisphere() const override { return hemisphere_south; }
    double minimum() const override { return -90; }
    double maximum() const override { return 90; }
};

class longitude : public angular_distance {
public:
    int hemisphere() const override { return value() >= 0 ? hemisphere_east : hemisphere_west; }
    int positive_hemisphere() const override { return hemisphere_east; }
    int negative_hemisphere() const override { return hemisphere_west; }
    double minimum() const override { return -180; }
    double maximum() const override { return 180; }
};

// One track point. A new point lies at 0, 0, 0 and carries the current time.
class gps_point {
public:
    gps_point() : time(time_now()) {}
    gps_point(double lat, double lon, double ele, time_value t)
        : latitude(lat), longitude(lon), elevation(ele), time(t) {}

    // The three coordinates of `other`; the time stays.
    void assign_position(const gps_point& other) {
        latitude = other.latitude;
        longitude = other.longitude;
        elevation = other.elevation;
    }

    double latitude = 0;   // decimal degrees, negative south
    double longitude = 0;  // decimal degrees, negative west
    double elevation = 0;  // metres
    time_value time = no_time;
};

}  // namespace kiv

namespace meta {

// Reads a coordinate text: "d,m,s" (the scanner's form and the XMP form "48,51,29.9N"),
// "d,m.mm" ("48,51.4083N") or decimal degrees ("-48.857"), each with an optional direction
// letter. `letter` is 0 when the text has none. False when the text is none of these.
bool parse_coordinate(const std::string& text, double& degrees, double& minutes, double& seconds,
                      int& parts, char& letter);

// The position of a tag list: the Exif GPS tags first, then XMP. A missing reference reads as
// North or East. False, with the angle cleared, when the list holds no such tag or it can't be
// read.
bool read_latitude(const tag_list& list, kiv::latitude& out);
bool read_longitude(const tag_list& list, kiv::longitude& out);
// Metres, negative below sea level.
bool read_altitude(const tag_list& list, float& metres);
// DateTimeOriginal, else DateTime, as local time; true when either tag exists, even when its
// date can't be read (the time is then -1).
bool read_date_taken(const tag_list& list, kiv::time_value& t);

// Adds the position tags for the writer, each only when absent: the references, "d,m,s.ss"
// triples and, when not 0, the altitude.
void add_gps_tags(const kiv::latitude& lat, tag_list& list, const kiv::longitude& lon,
                  double altitude);

}  // namespace meta
