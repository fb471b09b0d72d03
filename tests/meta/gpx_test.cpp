#include "meta/gpx.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "meta/gps.h"
#include "meta_fixture.h"
#include "tz_guard.h"

namespace {

// 2011-12-24T10:00:00Z
constexpr kiv::time_value t10 = 1324720800;

// The tracks of the whole process, removed at its end.
const meta_test::temp_folder& tracks() {
    static const meta_test::temp_folder folder;
    return folder;
}

std::string write_file(const std::string& name, const std::string& text) {
    std::string path = tracks().path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const char* const two_segments = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="hand" xmlns="http://www.topografix.com/GPX/1/1">
  <metadata><time>2011-12-24T08:00:00Z</time></metadata>
  <wpt lat="1" lon="1"><time>2011-12-24T09:00:00Z</time></wpt>
  <trk>
    <name>morning</name>
    <trkseg>
      <trkpt lat="10.0" lon="20.0"><ele>100</ele><time>2011-12-24T10:00:00Z</time></trkpt>
      <trkpt lat="10.5" lon="20.5"><ele>150.5</ele><time>2011-12-24T10:00:05.500Z</time></trkpt>
      <trkpt lat="99" lon="99"><ele>1</ele></trkpt>
      <trkpt lon="99"><time>2011-12-24T10:00:06Z</time></trkpt>
      <extensions><speed>3</speed></extensions>
    </trkseg>
    <trkseg>
      <trkpt lat="-11" lon="-21"><time>2011-12-24T11:00:10+01:00</time></trkpt>
      <trkpt lat="12" lon="22"><ele></ele><time></time></trkpt>
      <trkpt lat="12" lon="22"><time>2011-12-24T10:00:20</time></trkpt>
      <extensions/>
    </trkseg>
    <extensions/>
  </trk>
  <rte><rtept lat="5" lon="5"><time>2011-12-24T10:00:30Z</time></rtept></rte>
  <trk><trkseg><trkpt lat="13" lon="23"><time>2011-12-24T10:00:30Z</time></trkpt></trkseg></trk>
</gpx>
)";

TEST(gpx, reads_only_timed_track_points_in_file_order) {
    kiv::gpx_track track;
    ASSERT_TRUE(kiv::read_gpx_track(write_file("two.gpx", two_segments), track));
    struct expected {
        double lat, lon, ele;
        kiv::time_value time;
    } points[] = {
        {10.0, 20.0, 100, t10},     {10.5, 20.5, 150.5, t10 + 5}, {-11, -21, 0, t10 + 10},
        {12, 22, 0, t10 + 20},      {13, 23, 0, t10 + 30},
    };
    ASSERT_EQ(track.points.size(), std::size(points));
    for (std::size_t i = 0; i < std::size(points); ++i) {
        EXPECT_DOUBLE_EQ(track.points[i].latitude, points[i].lat) << i;
        EXPECT_DOUBLE_EQ(track.points[i].longitude, points[i].lon) << i;
        EXPECT_DOUBLE_EQ(track.points[i].elevation, points[i].ele) << i;
        EXPECT_EQ(track.points[i].time, points[i].time) << i;
    }
    EXPECT_GE(track.points.capacity(), 16000u);

    // A second file appends.
    ASSERT_TRUE(kiv::read_gpx_track(write_file("two.gpx", two_segments), track));
    EXPECT_EQ(track.points.size(), 2 * std::size(points));
}

TEST(gpx, track_times_are_utc_whatever_the_local_zone) {
    // A camera set to Paris time shot at 11:00:05 in winter and 12:00:05 in summer; the logger
    // wrote 10:00:05Z both times. With no shift the photos land on the track.
    for (const char* zone : {"Europe/Paris", "UTC", "America/New_York"}) {
        tz_guard tz(zone);
        EXPECT_EQ(kiv::parse_gpx_time("2011-12-24T10:00:05Z"), t10 + 5) << zone;
    }
    tz_guard tz("Europe/Paris");
    const char* track_text = R"(<gpx><trk><trkseg>
        <trkpt lat="1" lon="1"><time>2011-12-24T10:00:00Z</time></trkpt>
        <trkpt lat="2" lon="2"><time>2011-12-24T10:00:10Z</time></trkpt>
        <trkpt lat="3" lon="3"><time>2011-07-01T10:00:00Z</time></trkpt>
        <trkpt lat="4" lon="4"><time>2011-07-01T10:00:10Z</time></trkpt>
        </trkseg></trk></gpx>)";
    for (int summer = 0; summer < 2; ++summer) {
        kiv::gpx_track track;
        ASSERT_TRUE(kiv::read_gpx_track(write_file("zone.gpx", track_text), track));
        track.points.erase(track.points.begin() + (summer ? 0 : 2), track.points.begin() + (summer ? 2 : 4));
        meta::tag_list exif = {{"exif", "DateTimeOriginal",
                                summer ? "2011:07:01 12:00:05" : "2011:12:24 11:00:05", "", ""}};
        std::vector<kiv::photo_track_match> records(1);
        ASSERT_TRUE(meta::read_date_taken(exif, records[0].time));
        kiv::match_photos_to_track(records, track, 60);
        EXPECT_EQ(records[0].matched, 1) << summer;
        EXPECT_DOUBLE_EQ(records[0].position.latitude, summer ? 3.5 : 1.5);
    }

    struct row {
        const char* text;
        kiv::time_value expected;
    } rows[] = {
        {"2011-12-24T10:00:00Z", t10},
        {"2011-12-24T10:00:00.999z", t10},
        {"2011-12-24T12:30:00+02:30", t10},
        {"2011-12-24T05:00:00-0500", t10},
        {"2011-12-24T10:00:00", t10},
        {" 2011-12-24T10:00:00Z\n", t10},
        {"2011-12-24", -1},
        {"2011-13-24T10:00:00Z", -1},
        {"2011-12-24T10:00:00Zjunk", -1},
        {"1969-12-31T23:59:59Z", -1},
        {"2011-02-30T10:00:00Z", -1},
        {"2011-02-29T10:00:00Z", -1},
        {"2012-02-29T00:00:00Z", 1330473600},
        {"2011-04-31T10:00:00Z", -1},
        {"2011-12-31T10:00:00Z", t10 + 7 * 86400},
        {"", -1},
    };
    for (const row& r : rows) EXPECT_EQ(kiv::parse_gpx_time(r.text), r.expected) << r.text;
}

// Bad points are refused: a position off the globe, a day its month does not have. The edges of
// the globe are places.
TEST(gpx, points_off_the_globe_or_on_impossible_days_are_refused) {
    const char* text = R"(<gpx><trk><trkseg>
        <trkpt lat="90" lon="-180"><time>2011-12-24T10:00:00Z</time></trkpt>
        <trkpt lat="-90.0" lon="180"><time>2011-12-24T10:00:01Z</time></trkpt>
        <trkpt lat="90.0001" lon="0"><time>2011-12-24T10:00:02Z</time></trkpt>
        <trkpt lat="-91" lon="0"><time>2011-12-24T10:00:03Z</time></trkpt>
        <trkpt lat="0" lon="180.5"><time>2011-12-24T10:00:04Z</time></trkpt>
        <trkpt lat="0" lon="-361"><time>2011-12-24T10:00:05Z</time></trkpt>
        <trkpt lat="1" lon="1"><time>2011-02-30T10:00:00Z</time></trkpt>
        <trkpt lat="2" lon="2"><time>2011-12-24T10:00:06Z</time></trkpt>
        </trkseg></trk></gpx>)";
    kiv::gpx_track track;
    ASSERT_TRUE(kiv::read_gpx_text(text, std::strlen(text), track));
    ASSERT_EQ(track.points.size(), 3u);
    EXPECT_DOUBLE_EQ(track.points[0].latitude, 90);
    EXPECT_DOUBLE_EQ(track.points[1].longitude, 180);
    EXPECT_EQ(track.points[2].time, t10 + 6);
}

TEST(gpx, unreadable_files_leave_the_track_and_say_why) {
    kiv::gpx_track track;
    track.points.emplace_back(1, 2, 3, 4);
    struct row {
        const char* what;
        std::string path;
    } rows[] = {
        {"malformed", write_file("bad.gpx", "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\">"
                                            "<time>2011-12-24T10:00:00Z</time></trkseg></trk></gpx>")},
        {"empty", write_file("empty.gpx", "")},
        {"missing", tracks().path("no_such_file.gpx")},
        // Read through the converter: the reason names the encoding the file was read in.
        {"malformed Shift_JIS", write_file("bad-sjis.gpx", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                                                           "<gpx><trk><name>\x93\x8c</name></gpx>")},
    };
    for (const row& r : rows) {
        std::string error;
        ::testing::internal::CaptureStdout();
        bool ok = kiv::read_gpx_track(r.path, track, &error);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << r.what;
        EXPECT_FALSE(error.empty()) << r.what;
        EXPECT_EQ(out.rfind("Could not load file " + r.path + ": ", 0), 0u) << out;
        ASSERT_EQ(track.points.size(), 1u) << r.what;
        if (std::strstr(r.what, "Shift_JIS")) {
            EXPECT_NE(error.find("Shift_JIS"), std::string::npos) << error;
        }
    }
    // Well-formed but without a track: read, nothing added.
    EXPECT_TRUE(kiv::read_gpx_track(write_file("other.gpx", "<kml><trk/></kml>"), track));
    EXPECT_EQ(track.points.size(), 1u);
}

// A UTF-8 text in another encoding, through the C library's converter; empty when it has no
// such encoding.
std::string encoded(const std::string& text, const char* encoding) {
    iconv_t cd = ::iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = text, out(text.size() * 4 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const bool whole = ::iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) &&
                       ::iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!whole) return {};
    out.resize(out.size() - ol);
    return out;
}

// Tracks as other programs write them: declared in a legacy encoding, with names, descriptions,
// a creator and an extension element's own name outside ASCII. Each is read whole, from a file
// and from memory, whatever its encoding: the points do not depend on the words around them.
TEST(gpx, tracks_in_the_encodings_other_programs_write_are_read) {
    struct row {
        const char* encoding;  // as declared, and as the converter names it
        const char* words;     // UTF-8
        const char* element;   // UTF-8: an extension element named in the encoding
        const char* extra;     // bytes put into the name as they stand after converting
    } rows[] = {
        {"windows-1252", "Caf\u00e9 \u201cZ\u00fcrich\u201d \u2013 5 \u20ac", "H\u00f6he", ""},
        {"ISO-8859-15", "\u0152uvre \u00e0 5 \u20ac, \u0160\u00e1rka \u017e", "Dur\u00e9e", ""},
        {"ISO-8859-1", "Caf\u00e9 Z\u00fcrich", "H\u00f6he", ""},
        {"ISO-8859-2", "\u0141\u00f3d\u017a, \u017dilina", "Wysoko\u015b\u0107", ""},
        {"KOI8-R", "\u041c\u043e\u0441\u043a\u0432\u0430", "\u0432\u044b\u0441\u043e\u0442\u0430", ""},
        {"windows-1251", "\u0421\u0430\u043d\u043a\u0442-\u041f\u0435\u0442\u0435\u0440\u0431\u0443\u0440\u0433",
         "\u0432\u044b\u0441\u043e\u0442\u0430", ""},
        {"ISO-8859-7", "\u0391\u03b8\u03ae\u03bd\u03b1", "\u03cd\u03c8\u03bf\u03c2", ""},
        {"Shift_JIS", "\u6771\u4eac\u30bf\u30ef\u30fc \uff8a\uff9d\uff76\uff78", "\u9ad8\u5ea6", ""},
        {"EUC-JP", "\u4eac\u90fd \u30bf\u30ef\u30fc \u7e6b \u4e02", "\u9ad8\u5ea6", ""},
        {"GBK", "\u5317\u4eac\u5e02", "\u9ad8\u5ea6", ""},
        {"BIG5", "\u81fa\u5317\u5e02", "\u9ad8\u5ea6", ""},
        {"EUC-KR", "\uc11c\uc6b8", "\uace0\ub3c4", ""},
        {"GB18030", "\u5317\u4eac \u00c4 \u20ac", "\u9ad8\u5ea6", ""},
        {"UTF-16", "Caf\u00e9 \u6771\u4eac", "H\u00f6he", ""},
        // Stateful encodings: the bytes of a character read in ASCII would be markup ("\u30fc" is
        // 21 3C between the escapes of ISO-2022-JP); ISO-2022-KR's header stands before the
        // declaration.
        {"ISO-2022-JP", "\u6771\u4eac\u30bf\u30ef\u30fc \u30c6\u30fc\u30d6\u30eb", "\u9ad8\u5ea6", ""},
        {"ISO-2022-KR", "\uc11c\uc6b8 \ud0c0\uc6cc", "\uace0\ub3c4", ""},
        // A byte the encoding leaves undefined, and an encoding no converter knows: the words
        // are not read right, but the points are, as every reader of these files always did.
        {"windows-1252", "Caf\u00e9", "H\u00f6he", "\x81\x8d"},
        {"x-tamor-unheard-of", "", "hoehe", "\xe9\xfc\x80\xff"},
        // A name cut after the lead byte of a pair: the byte is a lost character, and the "<"
        // after it still ends the name.
        {"Shift_JIS", "\u6771\u4eac\u30bf\u30ef\u30fc", "\u9ad8\u5ea6", "\x82"},
        {"EUC-JP", "\u4eac\u90fd \u30bf\u30ef\u30fc", "\u9ad8\u5ea6", "\xa4"},
        {"BIG5", "\u81fa\u5317\u5e02", "\u9ad8\u5ea6", "\xa4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.encoding + std::string(" ") + r.words);
        const std::string words = r.words, element = r.element;
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"" + std::string(r.encoding) + "\"?>\n<gpx version=\"1.1\" creator=\"" +
            words + "\"><metadata><name>" + words + "</name><desc>" + words + "</desc></metadata>\n<trk><name>" +
            words + "@@</name><desc>" + words + "</desc><trkseg>\n"
            "<trkpt lat=\"48.8\" lon=\"2.2945\"><ele>35</ele><time>2011-12-24T10:00:00Z</time><name>" + words +
            "</name><desc>" + words + "</desc></trkpt>\n"
            "<trkpt lat=\"-33.5\" lon=\"-70.25\"><time>2011-12-24T10:00:10Z</time><extensions><" + element + ">" +
            words + "</" + element + "></extensions></trkpt>\n</trkseg></trk></gpx>\n";
        const bool unheard = std::string(r.encoding).rfind("x-", 0) == 0;
        std::string bytes = encoded(text, unheard ? "ISO-8859-1" : r.encoding);
        ASSERT_FALSE(bytes.empty()) << "the converter knows the encoding";
        const std::size_t at = bytes.find("@@");
        if (at != std::string::npos) bytes.replace(at, 2, r.extra);
        for (bool from_file : {true, false}) {
            SCOPED_TRACE(from_file ? "file" : "memory");
            kiv::gpx_track track;
            std::string error;
            const bool read = from_file ? kiv::read_gpx_track(write_file("encoded.gpx", bytes), track, &error)
                                        : kiv::read_gpx_text(bytes.data(), bytes.size(), track, &error);
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(track.points.size(), 2u);
            if (track.points.size() != 2) continue;
            EXPECT_DOUBLE_EQ(track.points[0].latitude, 48.8);
            EXPECT_DOUBLE_EQ(track.points[0].longitude, 2.2945);
            EXPECT_DOUBLE_EQ(track.points[0].elevation, 35);
            EXPECT_EQ(track.points[0].time, t10);
            EXPECT_DOUBLE_EQ(track.points[1].latitude, -33.5);
            EXPECT_DOUBLE_EQ(track.points[1].longitude, -70.25);
            EXPECT_EQ(track.points[1].time, t10 + 10);
        }
    }
}

// A track longer than a piece read at a time, in encodings whose characters take two bytes: a
// character split between two pieces, and the shift state of ISO-2022-JP, carry over from one
// piece to the next, so every point is read.
TEST(gpx, a_long_track_reads_whole_when_a_character_straddles_two_pieces) {
    struct row {
        const char* encoding;
        const char* pair;  // the two bytes of "\u30fc" in the encoding
    } rows[] = {{"ISO-2022-JP", "\x21\x3c"}, {"Shift_JIS", "\x81\x5b"}, {"EUC-JP", "\xa1\xbc"}};
    constexpr int count = 2000;
    for (const row& r : rows) {
        SCOPED_TRACE(r.encoding);
        std::string points;
        char point[160];
        for (int i = 0; i < count; ++i) {
            std::snprintf(point, sizeof point,
                          "<trkpt lat=\"%d\" lon=\"1\"><time>2011-12-24T%02d:%02d:%02dZ</time>"
                          "<name>\u30bf\u30ef\u30fc %d</name></trkpt>\n",
                          i % 90, 10 + i / 3600, i / 60 % 60, i % 60, i);
            points += point;
        }
        const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + r.encoding + "\"?>\n";
        std::string bytes = encoded(head + "<gpx><trk><trkseg>\n" + points + "</trkseg></trk></gpx>\n", r.encoding);
        ASSERT_GT(bytes.size(), 70000u);
        // Blanks after the declaration move the last pair that begins before the end of the
        // first piece (64 KiB) so that its second byte opens the second piece.
        constexpr std::size_t piece = 64 * 1024;
        const std::size_t last = bytes.rfind(r.pair, piece - 1);
        ASSERT_NE(last, std::string::npos);
        bytes.insert(head.size(), piece - 1 - last, ' ');
        ASSERT_EQ(bytes.compare(piece - 1, 2, r.pair), 0);
        for (bool from_file : {true, false}) {
            SCOPED_TRACE(from_file ? "file" : "memory");
            kiv::gpx_track track;
            std::string error;
            EXPECT_TRUE(from_file ? kiv::read_gpx_track(write_file("long.gpx", bytes), track, &error)
                                  : kiv::read_gpx_text(bytes.data(), bytes.size(), track, &error))
                << error;
            ASSERT_EQ(track.points.size(), static_cast<std::size_t>(count));
            EXPECT_EQ(track.points[count - 1].time, t10 + count - 1);
        }
    }
}

// Room for 16000 points is made before reading, so that an ordinary track is read without moving
// its array: one of 10000 points leaves the track with exactly that room.
TEST(gpx, an_ordinary_track_is_read_into_the_room_made_before_reading) {
    std::string text = "<gpx><trk><trkseg>";
    char point[128];
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(point, sizeof point, "<trkpt lat=\"%d\" lon=\"1\"><time>2011-12-24T%02d:%02d:%02dZ</time></trkpt>",
                      i % 90, 10 + i / 3600, i / 60 % 60, i % 60);
        text += point;
    }
    text += "</trkseg></trk></gpx>";
    for (bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        kiv::gpx_track track;
        ASSERT_TRUE(from_file ? kiv::read_gpx_track(write_file("ordinary.gpx", text), track)
                              : kiv::read_gpx_text(text.data(), text.size(), track));
        ASSERT_EQ(track.points.size(), 10000u);
        EXPECT_EQ(track.points.capacity(), 16000u);
        EXPECT_EQ(track.points[9999].time, t10 + 9999);
    }
}

TEST(gpx, earliest_and_latest_points) {
    kiv::gpx_track track;
    EXPECT_EQ(kiv::gpx_track::earliest_point(track), nullptr);
    EXPECT_EQ(kiv::gpx_track::latest_point(track), nullptr);
    track.points.emplace_back(0, 0, 0, 50);
    EXPECT_EQ(kiv::gpx_track::earliest_point(track), &track.points[0]);
    EXPECT_EQ(kiv::gpx_track::latest_point(track), &track.points[0]);
    for (kiv::time_value t : {20, 90, 20, 90, 60}) track.points.emplace_back(0, 0, 0, t);
    EXPECT_EQ(kiv::gpx_track::earliest_point(track), &track.points[1]);
    EXPECT_EQ(kiv::gpx_track::latest_point(track), &track.points[2]);
    track.points.emplace_back(0, 0, 0, 90);
    EXPECT_EQ(kiv::gpx_track::latest_point(track), &track.points.back());
}

TEST(gpx, matching_at_the_edges_of_shift_and_tolerance) {
    kiv::gpx_track track;
    track.points = {{10.0, 20.0, 100, t10}, {11.0, 21.0, 200, t10 + 10}, {12.0, 22.0, 0, t10 + 610}};
    struct row {
        const char* what;
        kiv::time_value time;
        int shift_seconds;  // the user's shift, as seconds of the days-hours-minutes-seconds fields
        int tolerance;
        bool matched;
        double latitude;
        kiv::time_value position_time;
    } rows[] = {
        {"interpolated", t10 + 5, 0, 60, true, 10.5, t10 + 5},
        {"at the first point, tolerance 1", t10, 0, 1, true, 10.0, -2},
        {"before the start, inside", t10 - 30, 0, 60, true, 10.0, -2},
        {"before the start, one inside", t10 - 59, 0, 60, true, 10.0, -2},
        {"before the start, at the tolerance", t10 - 60, 0, 60, false, 0, -2},
        {"shift brings it inside", t10 - 60, 1, 60, true, 10.0, -2},
        {"shift takes it outside", t10 - 59, -1, 60, false, 0, -2},
        {"after the end, one inside", t10 + 610 + 59, 0, 60, true, 12.0, -2},
        {"after the end, at the tolerance", t10 + 610 + 60, 0, 60, false, 0, -2},
        {"at the last point", t10 + 610, 0, 1, true, 12.0, -2},
        {"hour shift onto a point", t10 + 3600 + 10, -3600, 1, true, 11.0, t10 + 10},
        {"long gap, later point at the tolerance", t10 + 550, 0, 60, true, 11.9, t10 + 550},
        {"long gap, later point beyond it", t10 + 549, 0, 60, false, 0, -2},
        {"long gap, middle", t10 + 310, 0, 60, false, 0, -2},
        {"no capture time", -1, 0, 1000000, false, 0, -2},
    };
    std::vector<kiv::photo_track_match> records;
    for (const row& r : rows) {
        kiv::photo_track_match m;
        m.photo.url = r.what;
        m.time = kiv::shift_capture_time(r.time, 0, 0, 0, r.shift_seconds);
        m.position = kiv::gps_point(0, 0, 0, -2);
        records.push_back(m);
    }
    // The tolerance is one per call; run each row with its own.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::vector<kiv::photo_track_match> one = {records[i]};
        one[0].matched = one[0].matched_too = 1;  // cleared when there is no match
        EXPECT_EQ(kiv::match_photos_to_track(one, track, rows[i].tolerance), 1);
        EXPECT_EQ(one[0].matched == 1, rows[i].matched) << rows[i].what;
        EXPECT_EQ(one[0].matched_too, one[0].matched) << rows[i].what;
        EXPECT_NEAR(one[0].position.latitude, rows[i].latitude, 1e-9) << rows[i].what;
        EXPECT_EQ(one[0].position.time, rows[i].position_time) << rows[i].what;
    }
    // Elevation and longitude follow the same line.
    std::vector<kiv::photo_track_match> mid(1);
    mid[0].time = t10 + 5;
    kiv::match_photos_to_track(mid, track, 60);
    EXPECT_DOUBLE_EQ(mid[0].position.longitude, 20.5);
    EXPECT_DOUBLE_EQ(mid[0].position.elevation, 150);

    // An empty track leaves the records as they are; no records, nothing to do.
    kiv::gpx_track empty;
    std::vector<kiv::photo_track_match> untouched(2);
    untouched[0].matched = 1;
    EXPECT_EQ(kiv::match_photos_to_track(untouched, empty, 60), 2);
    EXPECT_EQ(untouched[0].matched, 1);
    std::vector<kiv::photo_track_match> none;
    EXPECT_EQ(kiv::match_photos_to_track(none, track, 60), 0);

    EXPECT_EQ(kiv::shift_capture_time(100, 1, -2, 3, -4), 100 + 86400 - 7200 + 180 - 4);
    EXPECT_EQ(kiv::shift_capture_time(-1, 1, 0, 0, 0), -1);
}

TEST(gpx, points_out_of_time_order_match_as_in_time_order) {
    // Nine points a minute apart, as a logger stores them: oldest first, newest first, mixed.
    std::vector<kiv::gps_point> in_order;
    for (int i = 0; i < 9; ++i) in_order.emplace_back(60.0 + i, 10.0 - i, 100.0 * i, t10 + 60 * i);
    const std::vector<std::size_t> shuffled = {4, 0, 8, 2, 6, 1, 7, 3, 5};
    std::vector<kiv::gps_point> reversed(in_order.rbegin(), in_order.rend()), mixed;
    for (std::size_t i : shuffled) mixed.push_back(in_order[i]);

    struct row {
        const char* what;
        kiv::time_value time;
        bool matched;
        double latitude;
    } rows[] = {
        {"at the oldest point", t10, true, 60.0},
        {"before the oldest, inside the tolerance", t10 - 29, true, 60.0},
        {"before the oldest, at the tolerance", t10 - 30, false, 0},
        {"between two points", t10 + 90, true, 61.5},
        {"on an inner point", t10 + 240, true, 64.0},
        {"just before the newest", t10 + 470, true, 67.0 + 50.0 / 60.0},
        {"at the newest point", t10 + 480, true, 68.0},
        {"after the newest, inside the tolerance", t10 + 509, true, 68.0},
        {"after the newest, at the tolerance", t10 + 510, false, 0},
    };
    for (const auto* points : {&in_order, &reversed, &mixed}) {
        kiv::gpx_track track;
        track.points = *points;
        std::vector<kiv::photo_track_match> records;
        for (const row& r : rows) {
            kiv::photo_track_match m;
            m.time = r.time;
            records.push_back(m);
        }
        kiv::match_photos_to_track(records, track, 30);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(std::string(rows[i].what) + ", file order starting at " +
                         std::to_string(points->front().latitude));
            EXPECT_EQ(records[i].matched == 1, rows[i].matched);
            EXPECT_NEAR(records[i].position.latitude, rows[i].latitude, 1e-9);
        }
        // The track itself stays in file order.
        EXPECT_EQ(track.points.front().latitude, points->front().latitude);
    }

    // Points that share a time keep their file order: the first of them is met first.
    kiv::gpx_track same;
    same.points = {{5, 0, 0, t10 + 10}, {1, 0, 0, t10}, {2, 0, 0, t10 + 10}};
    std::vector<kiv::photo_track_match> at(1);
    at[0].time = t10 + 10;
    kiv::match_photos_to_track(at, same, 1);
    EXPECT_EQ(at[0].matched, 1);
    EXPECT_DOUBLE_EQ(at[0].position.latitude, 2.0);  // the last point by time is the track's end
    at[0].time = t10 + 5;
    kiv::match_photos_to_track(at, same, 60);
    EXPECT_DOUBLE_EQ(at[0].position.latitude, 3.0);  // between 1 and the first at t10+10 (5)
}

}  // namespace
