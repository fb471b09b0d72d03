// Time values: 64-bit signed seconds since 1970-01-01 00:00:00 UTC, -1 meaning "no time".
// Every operation treats -1 as missing: it yields -1 (times), 0 (differences) or an empty text.
// Calendar fields always go through the machine's local time zone; each conversion back from
// fields lets the C library decide daylight saving for that date, so a winter date converted in
// summer is not an hour off.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

using time_value = std::int64_t;
constexpr time_value no_time = -1;

time_value time_now();
// Local calendar fields to a time; -1 when the conversion fails or the date lies before 1970.
time_value make_time(int year, int month, int day, int hour, int minute, int second);
// Reads `text` with one of the known scanf layouts (the layout names the order of the fields);
// -1 for an unknown layout or a text without a year.
time_value parse_time(const std::string& text, const std::string& layout);

// Calendar fields as a layout reads them; fields the text does not supply keep these values.
struct date_fields {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// One known layout: the text callers name it by, the literal scanf format that reads it (never
// the caller's text) and the order of its numbers as letters: Y year, M month, D day, h hour,
// m minute, s second.
struct date_layout {
    const char* name;
    const char* scan;
    const char* order;
};
// Reads `text` with the row of `table` whose name is `layout`; false when there is none.
bool scan_date_fields(const std::string& text, const std::string& layout, const date_layout* table,
                      size_t rows, date_fields& out);

time_value add_days(double amount, time_value t);
time_value add_hours(double amount, time_value t);
time_value add_minutes(double amount, time_value t);
time_value add_seconds(double amount, time_value t);
time_value add_months(double amount, time_value t);
time_value add_years(double amount, time_value t);
double time_difference(time_value a, time_value b);  // a - b in seconds; 0 when either is -1
void split_duration(time_value from, time_value to, long long& days, long long& hours,
                    long long& minutes, long long& seconds);
bool time_not_after(time_value a, time_value b);

// strftime of the local calendar record, at most 79 characters.
std::string format_time(time_value t, const std::string& layout);
std::string format_time_as(const std::string& layout, time_value t);
std::string weekday_name(time_value t);
std::string month_name(time_value t);
std::string format_clock_time(time_value t);  // "%X"
std::string format_year(time_value t);
std::string format_month(time_value t);
std::string format_day(time_value t);
std::string format_hour(time_value t);
std::string format_minute(time_value t);
std::string format_second(time_value t);

}  // namespace kiv
