// What the user sees of a tag value. The reader writes values as plain texts (rationals "n/d",
// coded values as decimal numbers, GPS triples "d,m,s", dates in the layout of their block); the
// formatters here turn them into the texts of the panels, the search index and the renaming
// tokens, and hold the metadata engine's date operations.
//
// Nothing here fails: a value whose numbers can't be read, or would be divided by zero, is shown
// as it is; a date that can't be converted is the empty text. Every function keeps its state in
// the call and may run on any thread.
#pragma once

#include <string>

#include "framework/date.h"
#include "meta/tag.h"

namespace meta {

// By group; each dispatches on the exact tag name and shows every other name unchanged.
std::string format_exif_value(const std::string& name, const std::string& value);
std::string format_tiff_value(const std::string& name, const std::string& value);
std::string format_gps_value(const std::string& name, const std::string& value);
std::string format_iptc_value(const std::string& value, const std::string& name);
std::string format_xmp_value(const std::string& value, const std::string& name);
std::string copy_system_value(const std::string& value);
std::string copy_text(const std::string& text);

// "n/d" as a number with `decimals` decimals (none when it is whole), then `unit`.
std::string format_rational(const std::string& value, int decimals, const std::string& unit);

std::string format_iso(const std::string& value);             // "ISO 200"
std::string format_focal_length(const std::string& value);    // "18mm" (whole millimetres)
std::string format_f_number(const std::string& value);        // "f/2.8", "f/8"
std::string format_exposure_time(const std::string& value);   // "1/250 sec", "3/10 sec"

std::string format_dms(const std::string& value);             // 54° 49' 22.80"
std::string format_gps_altitude(const std::string& value);    // "123.45m"
std::string format_gps_time_stamp(const std::string& value);  // "9:5:30"

// The camera-information summary. Each output is written only when its tag is in the list.
void get_camera_settings(const tag_list& list, std::string& make, std::string& model,
                         std::string& iso, std::string& focal_length, std::string& aperture,
                         std::string& exposure);

// The date layouts of metadata values. parse_date_time reads only these twelve; the layout fixes
// the order of the numbers.
inline constexpr char exif_date_layout[] = "%04d:%02d:%02d %02d:%02d:%02d";
inline constexpr char iso_date_time_layout[] = "%04d-%02d-%02dT%02d:%02d:%dZ";
inline constexpr char iso_date_layout[] = "%04d-%02d-%02d";
inline constexpr char iim_date_layout[] = "%04d%02d%02d";
inline constexpr char shown_date_time_layout[] = "%d/%m/%Y %X";
inline constexpr char shown_date_layout[] = "%d/%m/%Y";

// A date text read as local time (daylight saving decided for that date); -1 for a layout outside
// the twelve, and for a date before 1970 or after the year 3000. An ISO 8601 text keeps the
// clock time as written: any fraction or zone after the seconds is ignored.
kiv::time_value parse_date_time(const std::string& text, const std::string& layout);
// strftime of the local time; empty for -1.
std::string format_date_time(kiv::time_value t, const std::string& layout);
// A typed "DD/MM/YYYY", "DD/MM/YYYY HH:MM" or "DD/MM/YYYY HH:MM:SS" (any separators), chosen by
// its length, formatted with the matching layout; empty for any other length or a bad date.
std::string convert_date_text(const std::string& typed, const std::string& date_layout,
                              const std::string& minutes_layout,
                              const std::string& seconds_layout);

}  // namespace meta
