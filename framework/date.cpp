/*
 * Converts between seconds since 1970 and local calendar fields, and builds parsing, arithmetic
 * and formatting on that. Text goes through a table of known layouts into separate fields, then
 * through make_time and from_fields to a time value. Days and shorter units are added as plain
 * seconds, while months and years take the detour through calendar fields. The formatting
 * functions start from local_fields and give an empty text when there is no time to show.
 */
#include "framework/date.h"

#include <cstdio>
#include <ctime>
#include <iterator>

namespace kiv {

namespace {

bool local_fields(time_value t, std::tm& out) {
    std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

// mktime with the daylight-saving flag left to the library: the flag in force now would put
// every date of the other season an hour off.
time_value from_fields(std::tm fields) {
    fields.tm_isdst = -1;
    std::time_t r = std::mktime(&fields);
    // A date before 1970 gives a negative count, which becomes no_time so that it can't pass for a
    // valid value.
    if (r == static_cast<std::time_t>(-1) || r < 0) return no_time;
    return static_cast<time_value>(r);
}

// The sum is cut to whole seconds: 0.5 with a unit of 60 adds 30 seconds, but 0.5 with a unit of 1
// adds nothing to a time after 1970.
time_value add_scaled(double amount, time_value t, double unit) {
    if (t == no_time) return no_time;
    return static_cast<time_value>(static_cast<double>(t) + amount * unit);
}

}  // namespace

time_value time_now() { return static_cast<time_value>(std::time(nullptr)); }

time_value make_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    if (!local_fields(time_now(), fields)) return no_time;
    // The tm record counts years from 1900 and months from 0, so March 2024 is stored as 124 and
    // 2. Values out of range are not refused: mktime carries them over, and 30 February 2024
    // becomes 1 March.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return from_fields(fields);
}

bool scan_date_fields(const std::string& text, const std::string& layout, const date_layout* table,
                      size_t rows, date_fields& out) {
    for (size_t r = 0; r < rows; ++r) {
        if (layout != table[r].name) continue;
        int n[6] = {};
        int read = std::sscanf(text.c_str(), table[r].scan, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
        // sscanf returns how many numbers it read, so a text that ends early fills only the
        // leading fields. It returns -1 for an empty text, and then the loop doesn't run and the
        // defaults stay.
        for (int i = 0; i < read && table[r].order[i]; ++i) {
            switch (table[r].order[i]) {
                case 'Y': out.year = n[i]; break;
                case 'M': out.month = n[i]; break;
                case 'D': out.day = n[i]; break;
                case 'h': out.hour = n[i]; break;
                case 'm': out.minute = n[i]; break;
                case 's': out.second = n[i]; break;
            }
        }
        // True means the layout is known, not that the text matched it; callers have to check the
        // fields themselves.
        return true;
    }
    return false;
}

namespace {

// Each order string needs one letter per number in its scan format, in the same sequence, and at
// most six, since the reader holds six numbers.
const date_layout time_layouts[] = {
    {"%04d:%02d:%02d %02d:%02d:%02d", "%04d:%02d:%02d %02d:%02d:%02d", "YMDhms"},
    {"%02d:%02d:%04d %02d:%02d:%02d", "%02d:%02d:%04d %02d:%02d:%02d", "DMYhms"},
    {"%04d/%02d/%02d %02d:%02d:%02d", "%04d/%02d/%02d %02d:%02d:%02d", "YMDhms"},
    {"%02d/%02d/%04d %02d:%02d:%02d", "%02d/%02d/%04d %02d:%02d:%02d", "DMYhms"},
    {"%02d/%02d/%04dT%02d:%02d:%02d", "%02d/%02d/%04dT%02d:%02d:%02d", "DMYhms"},
    {"%02d/%02d/%04dT%02d:%02d", "%02d/%02d/%04dT%02d:%02d", "DMYhm"},
    {"%04d-%02d-%02dT%02d:%02d:%dZ", "%04d-%02d-%02dT%02d:%02d:%dZ", "YMDhms"},
    {"%02d/%02d/%04d", "%02d/%02d/%04d", "DMY"},
    {"%02d-%02d-%04d", "%02d-%02d-%04d", "DMY"},
    {"%02d%02d%02d", "%02d%02d%02d", "DMY"},
};

}  // namespace

time_value parse_time(const std::string& text, const std::string& layout) {
    date_fields f;
    if (!scan_date_fields(text, layout, time_layouts, std::size(time_layouts), f)) return no_time;
    // The six-digit layout gives the year within the century.
    if (layout == "%02d%02d%02d") f.year += 2000;
    // Year 0 is the default, so it marks a text whose year was not read. "2024:03" with the first
    // layout passes and gives 1 March 2024, 00:00:00 local time.
    if (f.year == 0) return no_time;
    return make_time(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// A day is a fixed 86400 seconds, so across a daylight-saving change the local clock time shifts
// by the hour gained or lost.
time_value add_days(double amount, time_value t) { return add_scaled(amount, t, 86400.0); }
time_value add_hours(double amount, time_value t) { return add_scaled(amount, t, 3600.0); }
time_value add_minutes(double amount, time_value t) { return add_scaled(amount, t, 60.0); }
time_value add_seconds(double amount, time_value t) { return add_scaled(amount, t, 1.0); }

// The amount loses its fraction, so 1.9 adds one month. mktime then normalises the fields: month
// 14 rolls into the next year, and 31 January 2023 plus one month becomes 31 February, which is 3
// March.
time_value add_months(double amount, time_value t) {
    std::tm fields{};
    if (t == no_time || !local_fields(t, fields)) return no_time;
    fields.tm_mon += static_cast<int>(amount);
    return from_fields(fields);
}

// 29 February plus one year lands on 1 March, because mktime carries the missing day over.
time_value add_years(double amount, time_value t) {
    std::tm fields{};
    if (t == no_time || !local_fields(t, fields)) return no_time;
    fields.tm_year += static_cast<int>(amount);
    return from_fields(fields);
}

double time_difference(time_value a, time_value b) {
    if (a == no_time || b == no_time) return 0;
    return static_cast<double>(a - b);
}

// Each part is what the larger units leave: 93784 seconds give 1 day, 2 hours, 3 minutes and 4
// seconds. When `to` lies before `from`, the parts are zero or negative, so -90 seconds give -1
// minute and -30 seconds.
void split_duration(time_value from, time_value to, long long& days, long long& hours,
                    long long& minutes, long long& seconds) {
    long long d = (from == no_time || to == no_time) ? 0 : to - from;
    days = d / 86400;
    hours = (d - days * 86400) / 3600;
    minutes = (d - days * 86400 - hours * 3600) / 60;
    seconds = d - days * 86400 - hours * 3600 - minutes * 60;
}

bool time_not_after(time_value a, time_value b) { return a <= b; }

std::string format_time(time_value t, const std::string& layout) {
    std::tm fields{};
    if (t == no_time || !local_fields(t, fields)) return {};
    char buffer[80];
    // strftime returns 0 when the result and its terminator don't fit the buffer, so an overlong
    // text comes back empty rather than cut.
    size_t n = std::strftime(buffer, sizeof buffer, layout.c_str(), &fields);
    return std::string(buffer, n);
}

std::string format_time_as(const std::string& layout, time_value t) { return format_time(t, layout); }

std::string weekday_name(time_value t) {
    static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    std::tm fields{};
    if (t == no_time || !local_fields(t, fields)) return {};
    // tm_wday counts from Sunday as 0, which fixes the order of the names; they stay English
    // whatever the locale.
    return names[fields.tm_wday];
}

std::string month_name(time_value t) {
    static const char* const names[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
    std::tm fields{};
    if (t == no_time || !local_fields(t, fields)) return {};
    return names[fields.tm_mon];
}

std::string format_clock_time(time_value t) { return format_time(t, "%X"); }
std::string format_year(time_value t) { return format_time(t, "%Y"); }
std::string format_month(time_value t) { return format_time(t, "%m"); }
std::string format_day(time_value t) { return format_time(t, "%d"); }
std::string format_hour(time_value t) { return format_time(t, "%H"); }
std::string format_minute(time_value t) { return format_time(t, "%M"); }
std::string format_second(time_value t) { return format_time(t, "%S"); }

}  // namespace kiv
