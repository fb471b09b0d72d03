/*
 * Checks parsing by a scanf-like layout, formatting, date arithmetic and the value that stands for
 * a missing time. The tests share a fixture that fixes the local zone, because the expected texts
 * are wall-clock times and some cases depend on the change between winter and summer time. A
 * missing time is passed along rather than reported: arithmetic hands it back and formatting turns
 * it into empty text.
 */
#include "framework/date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// A zone with daylight saving, whatever the machine's own zone is.
struct date_test : ::testing::Test {
    void SetUp() override {
        // Setting the variable alone is not enough: localtime_r need not look at TZ again, so
        // tzset loads the new zone.
        setenv("TZ", "Europe/Oslo", 1);
        tzset();
    }
};

// Each row goes through parsing and formatting, and the layout decides the field order: "311211"
// is day 31, month 12, year 11, which becomes 2011. Fields the text lacks get their lowest value,
// so "2011:12" is the first of December at midnight. A trailing Z does not shift the hour. A
// strftime-style layout, text without numbers and a date before 1970 all give no time.
TEST_F(date_test, parse_each_layout) {
    struct row {
        const char* text;
        const char* layout;
        const char* want;  // "%Y-%m-%d %H:%M:%S" in local time, or "" for no time
    } rows[] = {
        {"2011:12:31 23:59:58", "%04d:%02d:%02d %02d:%02d:%02d", "2011-12-31 23:59:58"},
        {"31:12:2011 23:59:58", "%02d:%02d:%04d %02d:%02d:%02d", "2011-12-31 23:59:58"},
        {"2011/07/01 12:00:00", "%04d/%02d/%02d %02d:%02d:%02d", "2011-07-01 12:00:00"},
        {"01/07/2011 12:00:01", "%02d/%02d/%04d %02d:%02d:%02d", "2011-07-01 12:00:01"},
        {"01/07/2011T12:00:02", "%02d/%02d/%04dT%02d:%02d:%02d", "2011-07-01 12:00:02"},
        {"01/07/2011T12:03", "%02d/%02d/%04dT%02d:%02d", "2011-07-01 12:03:00"},
        {"2011-07-01T12:00:09Z", "%04d-%02d-%02dT%02d:%02d:%dZ", "2011-07-01 12:00:09"},
        {"15/01/2011", "%02d/%02d/%04d", "2011-01-15 00:00:00"},
        {"15-01-2011", "%02d-%02d-%04d", "2011-01-15 00:00:00"},
        {"311211", "%02d%02d%02d", "2011-12-31 00:00:00"},
        {"2011:12", "%04d:%02d:%02d %02d:%02d:%02d", "2011-12-01 00:00:00"},
        {"2011:12:31", "%Y:%m:%d", ""},
        {"abc", "%04d:%02d:%02d %02d:%02d:%02d", ""},
        {"1969:12:31 10:00:00", "%04d:%02d:%02d %02d:%02d:%02d", ""},
    };
    for (const auto& r : rows) {
        kiv::time_value t = kiv::parse_time(r.text, r.layout);
        EXPECT_EQ(kiv::format_time(t, "%Y-%m-%d %H:%M:%S"), r.want) << r.text;
    }
}

TEST_F(date_test, both_seasons_convert_without_an_hour_off) {
    // Whatever season it is now, summer and winter dates keep their wall-clock hour.
    for (int month : {1, 7}) {
        kiv::time_value t = kiv::make_time(2020, month, 15, 12, 0, 0);
        EXPECT_EQ(kiv::format_hour(t), "12") << month;
        std::tm utc{};
        std::time_t tt = static_cast<std::time_t>(t);
        gmtime_r(&tt, &utc);
        // Noon in Oslo is 11:00 UTC in January (one hour ahead) and 10:00 UTC in July (two ahead).
        // Going through gmtime_r exposes an error that make_time and format_hour might both make
        // and so hide.
        EXPECT_EQ(utc.tm_hour, month == 1 ? 11 : 10) << month;
    }
    // Crossing the change of season by months keeps the wall-clock time too.
    kiv::time_value winter = kiv::make_time(2021, 1, 10, 8, 30, 0);
    // The amount comes first, then the time. Adding the 181 days as plain seconds would give 09:30
    // here.
    EXPECT_EQ(kiv::format_time(kiv::add_months(6, winter), "%Y-%m-%d %H:%M"), "2021-07-10 08:30");
    EXPECT_EQ(kiv::format_time(kiv::add_years(-1, winter), "%Y-%m-%d %H:%M"), "2020-01-10 08:30");
    // Month 13 is January of the next year.
    EXPECT_EQ(kiv::format_time(kiv::make_time(2020, 13, 1, 0, 0, 0), "%Y-%m-%d"), "2021-01-01");
}

TEST_F(date_test, arithmetic_differences_and_names) {
    kiv::time_value t = kiv::make_time(2011, 12, 30, 10, 0, 0);
    // The fraction of a day counts: 1.5 * 86400 = 129600 seconds.
    EXPECT_EQ(kiv::add_days(1.5, t) - t, 129600);
    EXPECT_EQ(kiv::add_hours(2, t) - t, 7200);
    EXPECT_EQ(kiv::add_minutes(-1, t) - t, -60);
    EXPECT_EQ(kiv::add_seconds(0.9, t), t);  // truncated to whole seconds
    long long d, h, m, s;
    // The earlier time goes first. From 10:00:00 to 11:30:05 the next day is 1 day, 1 hour, 30
    // minutes and 5 seconds.
    kiv::split_duration(t, kiv::make_time(2011, 12, 31, 11, 30, 5), d, h, m, s);
    EXPECT_EQ((std::vector<long long>{d, h, m, s}), (std::vector<long long>{1, 1, 30, 5}));
    // Here the later time goes first, the opposite of split_duration.
    EXPECT_EQ(kiv::time_difference(t + 5, t), 5.0);
    EXPECT_TRUE(kiv::time_not_after(t, t));
    EXPECT_FALSE(kiv::time_not_after(t + 1, t));
    EXPECT_EQ(kiv::weekday_name(t), "Friday");
    EXPECT_EQ(kiv::month_name(t), "December");
    EXPECT_EQ(kiv::format_year(t) + kiv::format_month(t) + kiv::format_day(t), "20111230");
    // "00" twice: single digits are padded to two.
    EXPECT_EQ(kiv::format_minute(t) + kiv::format_second(t), "0000");
    EXPECT_NEAR(static_cast<double>(kiv::time_now()), static_cast<double>(std::time(nullptr)), 2);
}

TEST_F(date_test, no_time_stays_missing) {
    const kiv::time_value none = kiv::no_time;
    // The braced list compiles only while these functions share one signature.
    for (auto op : {kiv::add_days, kiv::add_hours, kiv::add_minutes, kiv::add_seconds,
                    kiv::add_months, kiv::add_years})
        EXPECT_EQ(op(3, none), none);
    EXPECT_EQ(kiv::time_difference(none, 100), 0.0);
    EXPECT_EQ(kiv::time_difference(100, none), 0.0);
    // Starting from 9 shows that the outputs are really set to zero, not left as they were.
    long long d = 9, h = 9, m = 9, s = 9;
    kiv::split_duration(none, 100, d, h, m, s);
    EXPECT_EQ(d + h + m + s, 0);
    for (auto fmt : {kiv::weekday_name, kiv::month_name, kiv::format_clock_time,
                     kiv::format_year, kiv::format_month, kiv::format_day, kiv::format_hour,
                     kiv::format_minute, kiv::format_second})
        EXPECT_EQ(fmt(none), "");
    EXPECT_EQ(kiv::format_time(none, "%Y"), "");
}

}  // namespace
