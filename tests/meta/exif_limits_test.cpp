// Exif blocks as cameras write them, rewritten and read back by exiftool: a directory holding an
// entry of no TIFF type, and an Exif segment filled nearly to the 64 KB a JPEG segment can hold
// (a maker note keeping the writer from moving anything). Every write must leave every other
// value as exiftool read it before, and write what fits.
#include "meta/writer.h"

#include "exiftool_peer.h"
#include "meta_fixture.h"
#include "tz_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

namespace {

using namespace meta_test;
namespace fs = std::filesystem;

meta::tag T(const std::string& group, const std::string& name, const std::string& value) {
    return meta::tag(group, name, value, "", "");
}

// Returns what f prints to stdout. The first flush sends earlier buffered text to the real output,
// and the second pushes what f printed through stdio into the capture before it is read.
std::string captured_output(const std::function<void()>& f) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Both texts must be numbers to their last character, so a date or a value with a unit never
// matches here. The tolerance is relative above 1 and absolute below it: 10.3416667 matches a
// longer 10.341666666 because they differ by far less than 0.00001.
bool same_number(const std::string& a, const std::string& b) {
    char* ea = nullptr;
    char* eb = nullptr;
    const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
    if (a.empty() || b.empty() || *ea || *eb) return false;
    return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
}

// Keys that may differ between two readings without a fault in the writer, such as facts about the
// file on disk, values exiftool derives from others, and bookkeeping that changes when IPTC or XMP
// is written.
bool incidental(const std::string& key) {
    static const std::set<std::string> keys = {
        "SourceFile", "File:CurrentIPTCDigest", "Photoshop:IPTCDigest", "XMP-x:XMPToolkit",
        "IPTC:ApplicationRecordVersion", "IPTC:CodedCharacterSet"};
    for (const char* group : {"System:", "ExifTool:", "Composite:"})
        if (key.rfind(group, 0) == 0) return true;
    return keys.count(key) > 0;
}

// The Exif APP1 segments of a JPEG: each one's length field.
std::vector<std::size_t> exif_segment_lengths(const bytes& f) {
    // Walks the segments from behind the two SOI bytes up to the start-of-scan marker 0xDA, after
    // which compressed image data follows. XMP uses the same APP1 marker, so the Exif signature
    // decides which segments count.
    std::vector<std::size_t> out;
    std::size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF && f[pos + 1] != 0xDA) {
        const std::size_t n = std::size_t{f[pos + 2]} << 8 | f[pos + 3];
        if (f[pos + 1] == 0xE1 && pos + 10 <= f.size() && std::equal(f.begin() + pos + 4, f.begin() + pos + 10, "Exif\0\0"))
            out.push_back(n);
        // The length field counts itself but not the two marker bytes, so the next marker is n + 2
        // further on.
        pos += n + 2;
    }
    return out;
}

// One photo, the commands given to the writer and what must come of them. The block is a function,
// so it is built when its case runs.
struct exif_case {
    const char* name;
    std::function<bytes()> block;  // the TIFF stream of the Exif segment
    meta::tag_list tags;
    // Also the expected return value of write_tags. False does not mean an untouched file: expect
    // then lists what was written all the same.
    bool complete;                                  // every command written
    std::map<std::string, std::string> expect;      // "<absent>" for a field that must not be there
    std::vector<std::string> said = {};             // texts the write must print
    bool same_segment_length = false;               // written in place
};

// The values of every case's photo, before and after, as exiftool reads them: the expected ones
// changed, nothing else, and no new warning but those `allowed_warning` lets through.
void run_cases(const std::vector<exif_case>& cases,
               const std::function<bool(const std::string&)>& allowed_warning) {
    temp_folder tmp;
    const bytes picture = read_file(data_path("iptc-only.jpg"));
    std::vector<std::string> files;
    std::vector<bytes> sources;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const exif_case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The picture is shared by all cases, and each gets its own Exif segment directly behind
        // the SOI marker.
        const bytes source = splice_after_soi(picture, {exif_app1(c.block())});
        const std::string before = tmp.path(std::to_string(i) + "-before.jpg");
        const std::string photo = tmp.path(std::to_string(i) + ".jpg");
        write_file(before, source);
        write_file(photo, source);
        // The write happens inside the capture, so its messages end up in log. If one of the
        // expected texts is missing, the whole log is shown.
        const std::string log = captured_output([&] { EXPECT_EQ(meta::write_tags(photo, c.tags), c.complete); });
        for (const std::string& s : c.said) EXPECT_NE(log.find(s), std::string::npos) << log;
        files.push_back(before);
        sources.push_back(source);
    }
    // All the before files come first, then all the written ones, so case i is found at i and at
    // cases.size() + i. This lets one call read all files instead of one call for each case.
    for (std::size_t i = 0; i < cases.size(); ++i) files.push_back(tmp.path(std::to_string(i) + ".jpg"));
    const std::vector<exif_values> values = exiftool_read(files);
    const auto warnings = exiftool_warnings(files);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const exif_case& c = cases[i];
        SCOPED_TRACE(c.name);
        const exif_values& before = values[i];
        const exif_values& after = values[cases.size() + i];
        // Without this check a fixture exiftool cannot read would pass the comparison of old and
        // new values, with nothing on either side.
        ASSERT_TRUE(before.count("IFD0:Make")) << "exiftool reads the fixture";
        for (const auto& [key, want] : c.expect) {
            const auto it = after.find(key);
            const std::string got = it == after.end() ? "<absent>" : it->second;
            // Texts must match exactly, but numbers may differ in the digits printed. An absent
            // field gives a text that is no number, so it matches nothing but the expectation of
            // absence.
            EXPECT_TRUE(got == want || same_number(got, want)) << key << ": " << got << " instead of " << want;
        }
        // The keys of both sides are joined, so a tag that vanished and a tag that appeared are
        // both noticed.
        std::set<std::string> keys;
        for (const auto& kv : before) keys.insert(kv.first);
        for (const auto& kv : after) keys.insert(kv.first);
        for (const std::string& key : keys) {
            if (incidental(key) || c.expect.count(key)) continue;
            // The writer's own twins in other blocks come and go with the commands.
            if (key.rfind("IPTC:", 0) == 0 || key.rfind("XMP-", 0) == 0) continue;
            const auto b = before.find(key), a = after.find(key);
            EXPECT_EQ(b == before.end() ? "<absent>" : b->second, a == after.end() ? "<absent>" : a->second)
                << key << " changed";
        }
        // A warning the source already caused is no fault of the writer. A new one fails the case
        // unless the caller lets it through.
        for (const std::string& w : warnings[cases.size() + i])
            EXPECT_TRUE(std::count(warnings[i].begin(), warnings[i].end(), w) || allowed_warning(w))
                << "new warning: " << w;
        const bytes written = read_file(files[cases.size() + i]);
        const auto lengths = exif_segment_lengths(written);
        // Exactly one Exif segment may remain: data that does not fit must not end up in a second
        // one.
        ASSERT_EQ(lengths.size(), 1u);
        if (c.same_segment_length) {
            EXPECT_EQ(lengths[0], exif_segment_lengths(sources[i])[0]);
        }
    }
}

class exif_limits : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so machines without the tool report a
    // skip and not a failure.
    void SetUp() override {
        if (!exiftool_available()) GTEST_SKIP() << "/usr/bin/exiftool is missing";
    }
    // A new fixture object is made for each test, so the guard lasts for exactly one test.
    tz_guard zone{"UTC"};
};

// A Sony-like first directory: a stray entry (tag 1, type 0) at position 4, among valid ones,
// with Exif and GPS sub-directories and a maker note that keeps the writer in append mode.
bytes stray_entry_block(bool with_orientation) {
    tiff_builder b(false);
    const int ifd0 = b.directory(), exif = b.directory(), gps = b.directory();
    b.ascii(ifd0, 271, "TamorCam");
    b.ascii(ifd0, 272, "DSC-TEST");
    // This entry decides how the writer has to work: with it a new orientation fits the existing
    // bytes, without it the directory needs another entry.
    if (with_orientation) b.shorts(ifd0, 274, {1});
    b.rationals(ifd0, 282, {72, 1});
    // Tag 1 is lower than all the others here, so sorting by number alone would put the stray
    // entry at the front of the directory.
    b.entry_raw(ifd0, 0x0001, 0, 1, 0);
    b.rationals(ifd0, 283, {72, 1});
    b.shorts(ifd0, 296, {2});
    b.ascii(ifd0, 305, "DSC-TEST v1.00");
    b.ascii(ifd0, 306, "2010:06:01 12:00:00");
    b.pointer(ifd0, 34665, exif);
    b.pointer(ifd0, 34853, gps);
    b.rationals(exif, 33434, {1, 250});
    b.ascii(exif, 36867, "2010:06:01 12:00:00");
    bytes note = text_bytes("TAMORNOTE");
    // 9 characters of text and 55 filler bytes. Any change to them would show up in the comparison
    // of old and new values.
    note.resize(64, 0x5A);
    b.entry(exif, 37500, 7, static_cast<std::uint32_t>(note.size()), note);
    b.shorts(exif, 40961, {1});
    b.entry(gps, 0, 1, 4, {2, 2, 0, 0});
    b.ascii(gps, 1, "N");
    // Degrees, minutes and seconds as three fractions: 48/1, 51/1 and 2950/100, which is 29.5
    // seconds.
    b.rationals(gps, 2, {48, 1, 51, 1, 2950, 100});
    return b.build();
}

TEST_F(exif_limits, an_entry_of_no_tiff_type_never_hides_the_directory) {
    auto stray_warning = [](const std::string& w) {
        // The stray entry stays, behind the valid ones: never at the front.
        return w.find("Bad format (0) for IFD0 entry ") != std::string::npos &&
               w.find("entry 0") == std::string::npos;
    };
    // The first case fits the existing bytes, so the segment length must not change. The other two
    // need room and may grow. In the third, the position 10,20,30 is 10 + 20/60 + 30/3600 =
    // 10.3416667 degrees, the IPTC description is also expected in IFD0, and the altitude brings a
    // GPSAltitudeRef of 0 that no command named.
    const std::vector<exif_case> cases = {
        {"orientation changed where it stands", [] { return stray_entry_block(true); },
         {T("exif", "Orientation", "6")}, true, {{"IFD0:Orientation", "6"}}, {}, true},
        {"orientation added: the directory is rewritten", [] { return stray_entry_block(false); },
         {T("exif", "Orientation", "6")}, true, {{"IFD0:Orientation", "6"}}},
        {"a longer description and a new position", [] { return stray_entry_block(true); },
         {T("iptc", "Description", "A description longer than any value there"),
          T("gps", "GPSLatitude", "10,20,30"), T("gps", "GPSLatitudeRef", "S"),
          T("gps", "GPSAltitude", "12")},
         true,
         {{"IFD0:ImageDescription", "A description longer than any value there"},
          {"GPS:GPSLatitude", "10.3416667"}, {"GPS:GPSLatitudeRef", "S"}, {"GPS:GPSAltitude", "12"},
          {"GPS:GPSAltitudeRef", "0"}}},
    };
    run_cases(cases, stray_warning);
}

// A camera's Exif segment filled to within a few bytes of the segment limit by its maker note
// (as Nikon's D90 and D3100 write it): the length field holds 65534.
bytes full_segment_block(bool with_gps) {
    // Builds the whole block for a given size of the maker note, so that the size can be corrected
    // in a second run.
    auto build = [&](std::size_t note_size) {
        tiff_builder b(true);
        const int ifd0 = b.directory(), exif = b.directory();
        // -1 is no directory; each use of gps below is guarded by with_gps.
        const int gps = with_gps ? b.directory() : -1;
        // 31 blanks, which set the room for a description: a text of 31 characters can be written
        // over them, a longer one cannot.
        b.ascii(ifd0, 270, "                               ");
        b.ascii(ifd0, 271, "TamorCam");
        b.ascii(ifd0, 272, "FULL-1");
        b.shorts(ifd0, 274, {1});
        b.rationals(ifd0, 282, {300, 1});
        b.rationals(ifd0, 283, {300, 1});
        b.shorts(ifd0, 296, {2});
        b.ascii(ifd0, 306, "2011:02:03 04:05:06");
        b.pointer(ifd0, 34665, exif);
        if (with_gps) b.pointer(ifd0, 34853, gps);
        b.rationals(exif, 33434, {1, 125});
        b.ascii(exif, 36867, "2011:02:03 04:05:06");
        bytes note = text_bytes("TAMORNOTE");
        note.resize(note_size, 0xA5);
        b.entry(exif, 37500, 7, static_cast<std::uint32_t>(note.size()), note);
        if (with_gps) {
            b.entry(gps, 0, 1, 4, {2, 2, 0, 0});
            b.ascii(gps, 1, "N");
            b.rationals(gps, 2, {48, 1, 51, 1, 2950, 100});
            b.ascii(gps, 3, "E");
            b.rationals(gps, 4, {2, 1, 21, 1, 468, 100});
        }
        return b.build();
    };
    // Length field = 2 + 6 + stream.
    const std::size_t target = 65534 - 8;
    // A first guess that leaves the block short of the target. It has to stay below it, since the
    // difference added next is unsigned.
    std::size_t note = 60000;
    bytes block = build(note);
    // Nothing but the note changes size, so adding the missing bytes to it brings the second build
    // to 65526, and 65526 + 8 gives the wanted length field.
    note += target - block.size();
    block = build(note);
    // Confirms that the second build hit the target. With one byte left below the limit of 65535,
    // nothing can be appended to the segment.
    EXPECT_EQ(block.size() + 8, 65534u);
    return block;
}

// When the segment has no room, the writer falls back to in-place changes, directory by directory.
// What fits is written, the rest is named in the output, and write_tags returns false.
TEST_F(exif_limits, a_full_exif_segment_takes_what_fits_and_says_what_does_not) {
    // In each case the segment length must stay as it was. A new GPS directory fails as a whole,
    // though XMP still gets the position: 48 + 51/60 + 29.9/3600 = 48.8583056. With a GPS
    // directory present, the new coordinates fit the old fractions, but the altitude needs two new
    // entries, tags 5 and 6. The long description is refused for IFD0 while the orientation in the
    // same directory is written, and IPTC carries the full text.
    const std::vector<exif_case> cases = {
        {"rotation: written in place", [] { return full_segment_block(false); },
         {T("exif", "Orientation", "6")}, true, {{"IFD0:Orientation", "6"}}, {}, true},
        {"a new GPS directory can't fit; IPTC and XMP are written", [] { return full_segment_block(false); },
         {T("gps", "GPSLatitudeRef", "N"), T("gps", "GPSLatitude", "48,51,29.9"),
          T("gps", "GPSLongitudeRef", "E"), T("gps", "GPSLongitude", "2,21,4.68"),
          T("iptc", "Headline", "Paris"), T("xmp", "xmp:Rating", "4")},
         false,
         {{"GPS:GPSLatitude", "<absent>"}, {"GPS:GPSLongitude", "<absent>"},
          {"IPTC:Headline", "Paris"}, {"XMP-xmp:Rating", "4"}, {"XMP-exif:GPSLatitude", "48.8583056"},
          {"XMP-exif:GPSLongitude", "2.3513"}},
         {"GPS directory", "65535"}, true},
        {"a position changes in place; the added altitude can't fit", [] { return full_segment_block(true); },
         {T("gps", "GPSLatitude", "10,20,30"), T("gps", "GPSLongitude", "5,6,7"),
          T("gps", "GPSAltitude", "35")},
         false,
         {{"GPS:GPSLatitude", "10.3416667"}, {"GPS:GPSLongitude", "5.1019444"},
          {"GPS:GPSAltitude", "<absent>"}, {"XMP-exif:GPSAltitude", "35"}},
         {"GPS directory", "tags 5, 6"}, true},
        {"a longer description can't fit; the rotation with it is written", [] { return full_segment_block(true); },
         {T("iptc", "Description", "A description longer than the spaces kept for it"),
          T("exif", "Orientation", "3")},
         false,
         {{"IFD0:Orientation", "3"},
          {"IPTC:Caption-Abstract", "A description longer than the spaces kept for it"}},
         {"IFD0 directory", "tags 270"}, true},
        {"a description of the same length is written in place", [] { return full_segment_block(true); },
         {T("iptc", "Description", "Exactly thirty-one characters!!")}, true,
         {{"IFD0:ImageDescription", "Exactly thirty-one characters!!"}}, {}, true},
    };
    // These blocks hold no stray entry, so no new warning from exiftool is acceptable.
    run_cases(cases, [](const std::string&) { return false; });
}

}  // namespace
