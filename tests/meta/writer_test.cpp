// The writer against an independent reader: after every command exiftool must read back exactly
// what was written, every field not written must read as before, exiftool's validation must
// find nothing new, the IPTC digest must match the datasets, and the compressed picture and the
// ICC profile must be byte for byte the old ones.
#include "meta/reader.h"
#include "meta/tiff_block.h"
#include "meta/writer.h"

#include "exiftool_peer.h"
#include "meta_fixture.h"
#include "tz_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

namespace {

using namespace meta_test;
namespace fs = std::filesystem;

// Shorthand for the tables below: it fills group, name and value and leaves the last two
// constructor arguments empty.
meta::tag T(const std::string& group, const std::string& name, const std::string& value) {
    return meta::tag(group, name, value, "", "");
}

// An ICC profile header (ICC.1:2010 section 7.2) with an empty tag table: enough for readers to
// recognise, and the bytes are what matters here.
bytes icc_app2() {
    // 128 header bytes plus a four-byte tag count, which stays zero for an empty tag table. Byte 3
    // is the low byte of the big-endian profile size, so it must equal the length given here.
    bytes profile(132, 0);
    profile[3] = 132;
    std::copy_n("mntr", 4, profile.begin() + 12);
    std::copy_n("RGB XYZ ", 8, profile.begin() + 16);
    std::copy_n("acsp", 4, profile.begin() + 36);
    profile[8] = 2;
    profile[9] = 0x10;
    bytes payload = text_bytes("ICC_PROFILE");
    // The NUL ends the identifier; the two ones say chunk 1 of 1, so a reader takes this segment
    // as the whole profile.
    payload.insert(payload.end(), {0, 1, 1});
    payload.insert(payload.end(), profile.begin(), profile.end());
    return jpeg_segment(0xE2, payload);
}

bytes adobe_app14() {
    bytes payload = text_bytes("Adobe");
    // Version 100 in two bytes, two empty 16-bit flag fields, and the colour transform 1, which
    // means YCbCr.
    payload.insert(payload.end(), {0, 100, 0, 0, 0, 0, 1});
    return jpeg_segment(0xEE, payload);
}

// Every segment from SOI up to the first marker that is not APPn, and the rest.
struct jpeg_parts {
    std::vector<bytes> app;
    // Starts at the marker that ended the walk, so tables, frame header and scan data are compared
    // together as one run of bytes.
    bytes rest;
};
jpeg_parts split_jpeg(const bytes& f) {
    jpeg_parts parts;
    // Skips the two bytes of SOI, which have no length field.
    std::size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF && f[pos + 1] >= 0xE0 && f[pos + 1] <= 0xEF) {
        // The length field is big-endian and counts its own two bytes but not the marker, so the
        // marker's two are added. Length bytes 00 10 give 16 + 2 = 18 bytes to copy and to step
        // over.
        const std::size_t n = (std::size_t{f[pos + 2]} << 8 | f[pos + 3]) + 2;
        parts.app.emplace_back(f.begin() + pos, f.begin() + pos + n);
        pos += n;
    }
    parts.rest.assign(f.begin() + pos, f.end());
    return parts;
}

// Collects the picture of a TIFF by following StripOffsets (273) and StripByteCounts (279) in
// IFD0. The strips are joined in index order, so two files compare equal when the same strip bytes
// sit at different offsets, which is what a rewrite may do.
bytes strips_of(const bytes& file) {
    meta::tiff_block t;
    t.parse(file.data(), file.size());
    meta::tiff_block::value_view off, len;
    EXPECT_TRUE(t.get_tag(meta::tiff_dir::ifd0, 273, off));
    EXPECT_TRUE(t.get_tag(meta::tiff_dir::ifd0, 279, len));
    bytes out;
    const bool big = file[0] == 'M';
    // The view gives the values in the file's own byte order, so they are decoded here. Type 3 is
    // a 16-bit SHORT and anything else is read as a 32-bit LONG. The SHORT 300 is stored as 01 2C
    // in an MM file and as 2C 01 in an II file.
    auto number = [&](const meta::tiff_block::value_view& v, std::uint32_t k) -> std::uint32_t {
        if (v.type == 3) return big ? (v.data[2 * k] << 8 | v.data[2 * k + 1]) : (v.data[2 * k + 1] << 8 | v.data[2 * k]);
        const std::uint8_t* p = v.data + 4 * k;
        return big ? meta::load_u32_be(p) : meta::load_u32_le(p);
    };
    for (std::uint32_t k = 0; k < off.count; ++k) {
        // Offsets count from the start of the file, and entry k of one tag belongs to entry k of
        // the other.
        const std::uint32_t o = number(off, k), n = number(len, k);
        out.insert(out.end(), file.begin() + o, file.begin() + o + n);
    }
    return out;
}

// Tells whether two strings are the same number written differently, such as 33.8568250 and
// 33.856825. Both strings must be numbers to their last character: 2011:12:31 stops at the first
// colon and is refused, so dates have to match as text.
bool same_number(const std::string& a, const std::string& b) {
    char* ea = nullptr;
    char* eb = nullptr;
    const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
    if (a.empty() || b.empty() || *ea || *eb) return false;
    // The tolerance is relative to the expected value but never below 1e-6. For 48.8583056 it is
    // about 4.9e-5, enough for the rounding of degrees stored as fractions.
    return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
}

// Fields that change with any rewrite, or that exiftool derives from others.
bool incidental(const std::string& key) {
    static const std::set<std::string> keys = {
        "SourceFile", "File:CurrentIPTCDigest", "Photoshop:IPTCDigest", "XMP-x:XMPToolkit",
        "IPTC:ApplicationRecordVersion", "IPTC:CodedCharacterSet"};
    // rfind with position 0 matches only at the start of the key, so this is a prefix test:
    // File:System would not count as the System group.
    for (const char* group : {"System:", "ExifTool:", "Composite:"})
        if (key.rfind(group, 0) == 0) return true;
    return keys.count(key) > 0;
}

// One write and what must be seen afterwards. A field that changes without being named in expect
// or also_changes, and that is not incidental, fails the case.
struct write_case {
    const char* name;
    const char* fixture;  // in the test data, or "spliced" for full-ii.jpg with APP2 and APP14
    const char* file;     // the name it is written under
    // Given to one write_tags call together, so fields that depend on each other, such as a GPS
    // value and its reference, arrive in the same write.
    meta::tag_list tags;
    // Keys are group and name as exiftool reports them; lists are written as [a|b]. Values match
    // as text or as equal numbers.
    std::map<std::string, std::string> expect;  // "<absent>" for a field that must go
    // A trailing star stands for a prefix: IFD0:* allows any field of that directory, which a
    // photo that had no Exif needs when the block is created.
    std::set<std::string> also_changes = {};    // fields the write may add or move
    const char* sidecar = nullptr;              // a raw photo: its sidecar fixture, read back
};

// The table covers JPEG, TIFF and raw input, blocks that exist and blocks that must be created.
// One tag often has several expected twins: a Creator set through the iptc group must appear as
// Artist in IFD0, By-line in the IIM data and Creator in XMP. The TIFF rows list StripOffsets
// because the strips may move while their content may not.
std::vector<write_case> cases() {
    // Degrees, minutes and seconds become decimal degrees: 33,51,24.57 is 33 + 51/60 + 24.57/3600
    // = 33.856825. South and west keep a positive value plus a reference in the GPS directory,
    // while the XMP reading is negative. An altitude of -12.5 is stored as 12.5 with reference 1.
    // Keywords split at semicolons and commas, blanks are trimmed and empty items dropped, so
    // "sea;boats, harbour,," gives three.
    return {
        {"rating and label", "full-ii.jpg", "a.jpg",
         {T("xmp", "xmp:Rating", "3"), T("xmp", "xmp:Label", "Review")},
         {{"XMP-xmp:Rating", "3"}, {"XMP-xmp:Label", "Review"}}},
        {"IPTC Core fields with their twins", "full-mm.jpg", "a.jpg",
         {T("iptc", "Description", "A harbour"), T("iptc", "Headline", "Boats"),
          T("iptc", "City", "Oslo"), T("iptc", "Creator Jobtitle", "Photographer"),
          T("iptc", "Keyword", "sea;boats, harbour,,"), T("iptc", "Creator", "Bob Eksempel"),
          T("iptc", "Copyright Notice", "(c) Bob Eksempel"), T("xmp", "dc:title", "Fjord"),
          T("xmp", "Iptc4xmpCore:Location", "Aker Brygge"),
          T("xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity", "Bergen")},
         {{"IFD0:ImageDescription", "A harbour"}, {"IPTC:Caption-Abstract", "A harbour"},
          {"XMP-dc:Description", "A harbour"}, {"IPTC:Headline", "Boats"},
          {"IPTC:City", "Oslo"}, {"IPTC:By-lineTitle", "Photographer"},
          {"IPTC:Keywords", "[sea|boats|harbour]"}, {"XMP-dc:Subject", "[sea|boats|harbour]"},
          {"IFD0:Artist", "Bob Eksempel"}, {"IPTC:By-line", "Bob Eksempel"},
          {"XMP-dc:Creator", "Bob Eksempel"}, {"IFD0:Copyright", "(c) Bob Eksempel"},
          {"IPTC:CopyrightNotice", "(c) Bob Eksempel"}, {"XMP-dc:Rights", "(c) Bob Eksempel"},
          {"XMP-dc:Title", "Fjord"}, {"XMP-iptcCore:Location", "Aker Brygge"},
          {"XMP-iptcCore:CreatorCity", "Bergen"}}},
        {"dates with sub-seconds and zones", "full-ii.jpg", "a.jpg",
         {T("exif", "DateTimeOriginal", "2011-12-31T10:30:05.05+01:00"),
          T("all", "d-date", "2012-01-02T03:04:05"), T("exif", "ModifyDate", "2013-02-03T04:05:06Z")},
         {{"ExifIFD:DateTimeOriginal", "2011:12:31 10:30:05"}, {"ExifIFD:SubSecTimeOriginal", "05"},
          {"IPTC:DateCreated", "2011:12:31"}, {"IPTC:TimeCreated", "10:30:05+01:00"},
          {"XMP-photoshop:DateCreated", "2011:12:31 10:30:05.05+01:00"},
          {"ExifIFD:CreateDate", "2012:01:02 03:04:05"}, {"XMP-xmp:CreateDate", "2012:01:02 03:04:05"},
          {"IFD0:ModifyDate", "2013:02:03 04:05:06"}, {"XMP-xmp:ModifyDate", "2013:02:03 04:05:06Z"}},
         {"IPTC:DigitalCreationDate", "IPTC:DigitalCreationTime"}},
        {"orientation", "full-ii.jpg", "a.jpg", {T("exif", "Orientation", "0x8")},
         {{"IFD0:Orientation", "8"}}},
        {"GPS south and west, below sea level", "full-ii.jpg", "a.jpg",
         {T("gps", "GPSLatitude", "33,51,24.57"), T("gps", "GPSLatitudeRef", "S"),
          T("gps", "GPSLongitudeRef", "W"), T("gps", "GPSLongitude", "151,12,35.5"),
          T("gps", "GPSAltitude", "-12.5")},
         {{"GPS:GPSLatitudeRef", "S"}, {"GPS:GPSLatitude", "33.8568250"},
          {"GPS:GPSLongitudeRef", "W"}, {"GPS:GPSLongitude", "151.2098611"},
          {"GPS:GPSAltitude", "12.5"}, {"GPS:GPSAltitudeRef", "1"},
          {"XMP-exif:GPSLatitude", "-33.856825"}, {"XMP-exif:GPSLongitude", "-151.2098611"},
          {"XMP-exif:GPSAltitude", "12.5"}, {"XMP-exif:GPSAltitudeRef", "1"},
          {"XMP-exif:GPSLatitudeRef", "S"}, {"XMP-exif:GPSLongitudeRef", "W"}}},
        {"GPS into a photo without any", "iptc-only.jpg", "a.jpg",
         {T("gps", "GPSLatitudeRef", "N"), T("gps", "GPSLatitude", "48,51,29.9"),
          T("gps", "GPSLongitudeRef", "E"), T("gps", "GPSLongitude", "2,21,4.68"),
          T("gps", "GPSAltitude", "35.5")},
         {{"GPS:GPSLatitudeRef", "N"}, {"GPS:GPSLatitude", "48.8583056"},
          {"GPS:GPSLongitudeRef", "E"}, {"GPS:GPSLongitude", "2.3513"},
          {"GPS:GPSAltitude", "35.5"}, {"GPS:GPSAltitudeRef", "0"}, {"GPS:GPSVersionID", "2 3 0 0"},
          {"XMP-exif:GPSLatitude", "48.8583056"}, {"XMP-exif:GPSLongitude", "2.3513"},
          {"XMP-exif:GPSAltitude", "35.5"}, {"XMP-exif:GPSAltitudeRef", "0"},
          {"XMP-exif:GPSLatitudeRef", "N"}, {"XMP-exif:GPSLongitudeRef", "E"}},
         {"File:ExifByteOrder", "IFD0:*"}},
        {"rating into a JPEG without APP1", "iptc-only.jpg", "a.jpg",
         {T("xmp", "xmp:Rating", "5")}, {{"XMP-xmp:Rating", "5"}}},
        {"UTF-8 user comment as UTF-16", "full-mm.jpg", "a.jpg",
         {T("usercomment", "", "LE+BOM \"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 \"\"x\"\"\"")},
         {{"ExifIFD:UserComment", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 \"x\""}}},
        {"TIFF: rating, label, fields, dates and orientation", "full.tif", "a.tif",
         {T("xmp", "xmp:Rating", "2"), T("xmp", "xmp:Label", "To Do"), T("iptc", "Headline", "Dusk"),
          T("iptc", "Description", "Evening"), T("iptc", "Creator", "Cy"),
          T("iptc", "Keyword", "x,y"), T("exif", "DateTimeOriginal", "2019-07-08T09:10:11+02:00"),
          T("all", "orientation", "3")},
         {{"XMP-xmp:Rating", "2"}, {"XMP-xmp:Label", "To Do"}, {"IPTC:Headline", "Dusk"},
          {"IFD0:ImageDescription", "Evening"}, {"IPTC:Caption-Abstract", "Evening"},
          {"XMP-dc:Description", "Evening"}, {"IFD0:Artist", "Cy"}, {"IPTC:By-line", "Cy"},
          {"XMP-dc:Creator", "Cy"}, {"IPTC:Keywords", "[x|y]"}, {"XMP-dc:Subject", "[x|y]"},
          {"ExifIFD:DateTimeOriginal", "2019:07:08 09:10:11"}, {"IPTC:DateCreated", "2019:07:08"},
          {"IPTC:TimeCreated", "09:10:11+02:00"},
          {"XMP-photoshop:DateCreated", "2019:07:08 09:10:11+02:00"}, {"IFD0:Orientation", "3"}},
         {"IFD0:StripOffsets"}},
        {"TIFF: keywords and GPS", "full.tif", "a.tif",
         {T("xmp", "dc:subject", "one;two"), T("gps", "GPSLatitude", "10,20,30.25"),
          T("gps", "GPSLatitudeRef", "N")},
         {{"XMP-dc:Subject", "[one|two]"}, {"GPS:GPSLatitude", "10.3417361"},
          {"XMP-exif:GPSLatitude", "10.3417361"}, {"XMP-exif:GPSLatitudeRef", "N"}},
         {"IFD0:StripOffsets"}},
        {"dates and a comment into a photo without Exif", "iptc-only.jpg", "a.jpg",
         {T("exif", "DateTimeOriginal", "2020-05-06T07:08:09"),
          T("usercomment", "x", "ASCII plain")},
         {{"ExifIFD:DateTimeOriginal", "2020:05:06 07:08:09"}, {"ExifIFD:UserComment", "plain"},
          {"IPTC:DateCreated", "2020:05:06"}, {"IPTC:TimeCreated", "07:08:09+00:00"},
          {"XMP-photoshop:DateCreated", "2020:05:06 07:08:09"}},
         {"File:ExifByteOrder", "IFD0:*", "ExifIFD:*"}},
        {"raw photo: everything goes to its sidecar", "raw.NEF", "raw.NEF",
         {T("xmp", "xmp:Rating", "3"), T("xmp", "xmp:Label", "Select"), T("iptc", "Headline", "Kept as XMP"),
          T("xmp", "dc:title", "Title"), T("iptc", "Description", "Words"),
          T("iptc", "Keyword", "k1;k2"), T("exif", "DateTimeOriginal", "2018-01-02T03:04:05"),
          T("gps", "GPSLatitudeRef", "N"), T("gps", "GPSLatitude", "1,2,3.5"),
          T("gps", "GPSLongitudeRef", "W"), T("gps", "GPSLongitude", "4,5,6"),
          T("gps", "GPSAltitude", "100")},
         {{"XMP-xmp:Rating", "3"}, {"XMP-xmp:Label", "Select"}, {"XMP-dc:Title", "Title"},
          {"XMP-photoshop:Headline", "Kept as XMP"},
          {"XMP-dc:Description", "Words"}, {"XMP-dc:Subject", "[k1|k2]"},
          {"XMP-photoshop:DateCreated", "2018:01:02 03:04:05"},
          {"XMP-exif:GPSLatitude", "1.0343056"}, {"XMP-exif:GPSLongitude", "-4.085"},
          {"XMP-exif:GPSAltitude", "100"}, {"XMP-exif:GPSAltitudeRef", "0"},
          {"XMP-exif:GPSLatitudeRef", "N"}, {"XMP-exif:GPSLongitudeRef", "W"}},
         {}, "raw.xmp"},
        {"headline beside APP0, ICC and Adobe segments", "spliced", "a.jpg",
         {T("iptc", "Headline", "Kept")}, {{"IPTC:Headline", "Kept"}}},
    };
}

class writer_peer : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests on this fixture can
    // call exiftool without asking again.
    void SetUp() override {
        if (!exiftool_available()) GTEST_SKIP() << "/usr/bin/exiftool is missing";
    }
    // A time without a zone is local time: the zone is pinned so the expected IIM times hold.
    tz_guard zone{"UTC"};
};

// Runs in two passes: the first writes the cases and keeps an untouched copy of each, the second
// compares what exiftool reads from the two. Collecting the files first lets one exiftool call
// read them together.
TEST_F(writer_peer, every_command_reads_back_and_nothing_else_changes) {
    temp_folder tmp;
    const std::vector<write_case> all = cases();
    // Both lists get exactly one entry per case, in case order; the second pass relies on that to
    // pair them by index.
    std::vector<std::string> originals, written;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const write_case& c = all[i];
        bytes source;
        if (std::string(c.fixture) == "spliced")
            source = splice_after_soi(read_file(data_path("full-ii.jpg")), {icc_app2(), adobe_app14()});
        else
            source = read_file(data_path(c.fixture));
        // Most rows share a file name, so each case gets a folder of its own. The copy under
        // before keeps the same name and is never handed to the writer.
        const fs::path dir = tmp.root / std::to_string(i);
        fs::create_directories(dir / "before");
        write_file((dir / "before" / c.file).string(), source);
        write_file((dir / c.file).string(), source);
        const std::string photo = (dir / c.file).string();
        // For a raw photo the files to compare are the two sidecars. The sidecar is put beside the
        // photo before the write, so the write has to update an existing one.
        if (c.sidecar) {
            write_file((dir / "before" / c.sidecar).string(), read_file(data_path(c.sidecar)));
            write_file((dir / c.sidecar).string(), read_file(data_path(c.sidecar)));
            originals.push_back((dir / "before" / c.sidecar).string());
            written.push_back((dir / c.sidecar).string());
        } else {
            originals.push_back((dir / "before" / c.file).string());
            written.push_back(photo);
        }
        // A failure here does not end the loop: the second pass still needs an entry for each
        // case.
        EXPECT_TRUE(meta::write_tags(photo, c.tags)) << c.name;
        // No working copy or backup may stay beside the photo once the call returns.
        EXPECT_FALSE(fs::exists(photo + ".new")) << c.name;
        EXPECT_FALSE(fs::exists(photo + ".bak")) << c.name;
        if (c.sidecar) {
            EXPECT_TRUE(read_file(photo) == source) << c.name << ": the raw file changed";
        }
    }
    // Originals come first, then the written files in the same order. With 13 cases, the first
    // case is read at index 0 before the write and at index 13 after it.
    std::vector<std::string> files = originals;
    files.insert(files.end(), written.begin(), written.end());
    const std::vector<exif_values> values = exiftool_read(files);
    const auto warnings = exiftool_warnings(files);

    for (std::size_t i = 0; i < all.size(); ++i) {
        const write_case& c = all[i];
        SCOPED_TRACE(c.name);
        const exif_values& before = values[i];
        const exif_values& after = values[all.size() + i];
        for (const auto& [key, want] : c.expect) {
            auto it = after.find(key);
            if (want == "<absent>") {
                EXPECT_TRUE(it == after.end()) << key;
                continue;
            }
            // Fatal because the next check dereferences the iterator; it leaves the whole test, so
            // later cases are not compared after a missing field.
            ASSERT_TRUE(it != after.end()) << key << " is missing";
            EXPECT_TRUE(it->second == want || same_number(it->second, want))
                << key << ": " << it->second << " instead of " << want;
        }
        // Decides whether a difference in this field is accepted. Fields in expect were checked by
        // value above. A pattern such as IFD0:* is cut to IFD0: and matched as a prefix, while
        // File:ExifByteOrder must match in full.
        auto allowed = [&](const std::string& key) {
            if (incidental(key) || c.expect.count(key)) return true;
            for (const std::string& a : c.also_changes)
                if (a == key || (a.back() == '*' && key.rfind(a.substr(0, a.size() - 1), 0) == 0))
                    return true;
            return false;
        };
        // The union of both sides is walked so that a field the write lost is noticed as well as
        // one it added; the side without it reads as <absent>.
        std::set<std::string> keys;
        for (const auto& kv : before) keys.insert(kv.first);
        for (const auto& kv : after) keys.insert(kv.first);
        for (const std::string& key : keys) {
            if (allowed(key)) continue;
            const auto b = before.find(key), a = after.find(key);
            EXPECT_EQ(b == before.end() ? "<absent>" : b->second, a == after.end() ? "<absent>" : a->second)
                << key << " changed";
        }
        // Only warnings the original did not have count, compared by their text, since a fixture
        // may bring some of its own.
        for (const std::string& w : warnings[all.size() + i]) {
            EXPECT_TRUE(std::count(warnings[i].begin(), warnings[i].end(), w)) << "new warning: " << w;
        }
        // exiftool computes the current digest from the IIM data it finds, and the Photoshop block
        // holds the stored one. If only one of them is present, at() throws and the test fails, so
        // a write cannot pass by dropping the stored digest.
        if (after.count("Photoshop:IPTCDigest") || after.count("File:CurrentIPTCDigest")) {
            EXPECT_EQ(after.at("File:CurrentIPTCDigest"), after.at("Photoshop:IPTCDigest"));
        }

        const bytes old_file = read_file(originals[i]), new_file = read_file(written[i]);
        // A sidecar holds no picture, and the raw file itself was compared right after its write.
        if (c.sidecar) continue;
        // A JPEG starts with 0xFF, a TIFF with II or MM.
        if (old_file[0] == 0xFF) {
            const jpeg_parts old_parts = split_jpeg(old_file), new_parts = split_jpeg(new_file);
            // The rest begins behind the last leading APPn segment, so quantisation tables, frame
            // header and scan must come through unchanged and uncut.
            EXPECT_TRUE(old_parts.rest == new_parts.rest) << "compressed data changed";
            // Segments the writer does not make stay, in their order.
            auto foreign = [](const std::vector<bytes>& app) {
                // APP1 and APP13 are left out because they carry Exif, XMP and the Photoshop
                // resources, which the write replaces. Equality of the remaining lists also fixes
                // their number and order.
                std::vector<bytes> out;
                for (const bytes& s : app)
                    if (s[1] == 0xE0 || s[1] == 0xE2 || s[1] == 0xEE) out.push_back(s);
                return out;
            };
            EXPECT_TRUE(foreign(old_parts.app) == foreign(new_parts.app)) << "APP0/APP2/APP14 changed";
        } else {
            // Each file is read through its own offsets, so moved strips pass and altered ones do
            // not.
            EXPECT_TRUE(strips_of(old_file) == strips_of(new_file)) << "image strips changed";
        }
    }
}

// The segments of a JPEG up to its first scan, and the rest.
struct segment_list {
    std::vector<bytes> segments;
    bytes rest;
};
// Unlike split_jpeg this walk goes on through comments, tables and the frame header and stops only
// at the start of scan (0xDA). That marker is not consumed, so it is the first thing in rest, and
// segments plus rest add up to the file without its SOI.
segment_list segments_of(const bytes& f) {
    segment_list out;
    std::size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF && f[pos + 1] != 0xDA) {
        const std::size_t n = (std::size_t{f[pos + 2]} << 8 | f[pos + 3]) + 2;
        out.segments.emplace_back(f.begin() + pos, f.begin() + pos + n);
        pos += n;
    }
    out.rest.assign(f.begin() + pos, f.end());
    return out;
}

// The values also index the counters in the test below, so they must stay consecutive from 0 and
// fit that array.
enum class block { other, exif, xmp, resources };
// Sorts a segment by marker and signature together, since the marker alone does not tell Exif from
// XMP: both use APP1. What matches nothing is other, meaning it must survive a write unchanged.
block kind_of(const bytes& s) {
    auto starts = [&](const std::string& sig) {
        // The signature follows two marker bytes and two length bytes. The size is tested first so
        // that a short segment, a small comment for instance, is not read past its end.
        return s.size() >= 4 + sig.size() && std::equal(sig.begin(), sig.end(), s.begin() + 4);
    };
    // The explicit length 6 keeps the two NUL bytes, which a string built from the bare literal
    // would lose.
    if (s[1] == 0xE1 && starts(std::string("Exif\0\0", 6))) return block::exif;
    if (s[1] == 0xE1 && starts("http://ns.adobe.com/xap/1.0/")) return block::xmp;
    if (s[1] == 0xED && starts("Photoshop 3.0")) return block::resources;
    return block::other;
}

// Takes the fixture apart, puts its segments together in unusual orders, writes three tags into
// each and takes the result apart again. Wherever the metadata stood, one block of each kind must
// remain, ahead of the tables, and everything else must keep its bytes and order.
TEST_F(writer_peer, metadata_blocks_are_replaced_wherever_they_stand) {
    // The fixture's own segments: JFIF, Exif, Photoshop, XMP; then tables, frame and scan.
    const segment_list source = segments_of(read_file(data_path("full-ii.jpg")));
    bytes jfif, exif, resources, packet;
    std::vector<bytes> tables;
    for (const bytes& s : source.segments) {
        switch (kind_of(s)) {
            case block::exif: exif = s; break;
            case block::xmp: packet = s; break;
            case block::resources: resources = s; break;
            case block::other:
                // The JFIF segment is held apart because the orders place it themselves; the
                // remaining segments follow at the end of each file.
                if (s[1] == 0xE0) jfif = s;
                else tables.push_back(s);
                break;
        }
    }
    ASSERT_FALSE(jfif.empty() || exif.empty() || resources.empty() || packet.empty());
    auto comment = [](const char* text) { return jpeg_segment(0xFE, text_bytes(text)); };
    const bytes copyright_flag = photoshop_app13(photoshop_resource(1034, {0}));
    const struct {
        const char* name;
        std::vector<bytes> order;
    } orders[] = {
        {"comment before the XMP", {jfif, exif, resources, comment("GIMP"), packet}},
        {"comment before the Exif", {jfif, comment("first"), exif, resources, packet}},
        {"comment between two APP13", {jfif, exif, copyright_flag, comment("mid"), resources, packet}},
        {"ICC profile first", {icc_app2(), exif, packet, resources}},
        {"two comments", {jfif, comment("one"), exif, resources, comment("two"), packet}},
        {"XMP behind the tables", {jfif, exif, resources, tables.front(), comment("c"), packet}},
        {"two of each, as a writer that stopped at a comment left them",
         {jfif, exif, packet, resources, comment("GIMP"), exif, resources, packet}},
    };
    temp_folder tmp;
    const meta::tag_list tags = {T("xmp", "xmp:Rating", "3"), T("xmp", "xmp:Label", "Review"),
                                 T("iptc", "Creator", "Ann Eksempel")};
    std::vector<std::string> files;
    std::vector<bytes> kept;  // every segment the writer does not make, in order, and the rest
    for (std::size_t i = 0; i < std::size(orders); ++i) {
        SCOPED_TRACE(orders[i].name);
        std::vector<bytes> segments = orders[i].order;
        // That order already contains the first table, so it is not appended a second time; the
        // others get the full list starting at 0.
        for (std::size_t k = std::string(orders[i].name) == "XMP behind the tables" ? 1 : 0;
             k < tables.size(); ++k)
            segments.push_back(tables[k]);
        bytes file = {0xFF, 0xD8};
        // The segments that must survive, joined in the order they were laid down and followed by
        // the scan. The same string is built from the written file later, so a lost, changed or
        // reordered segment shows as a difference.
        bytes others;
        for (const bytes& s : segments) {
            file.insert(file.end(), s.begin(), s.end());
            if (kind_of(s) == block::other) others.insert(others.end(), s.begin(), s.end());
        }
        file.insert(file.end(), source.rest.begin(), source.rest.end());
        others.insert(others.end(), source.rest.begin(), source.rest.end());
        const std::string photo = tmp.path(std::to_string(i) + ".jpg");
        write_file(photo, file);
        ASSERT_TRUE(meta::write_tags(photo, tags));
        files.push_back(photo);
        kept.push_back(others);

        // First the project's own reader, then exiftool further down: agreement of writer and
        // reader alone would not show that others can read the result.
        meta::tag_list read;
        meta::read_tags(photo, read);
        const meta::tag* rating = meta::find_tag(read, "xmp", "xmp:Rating");
        const meta::tag* label = meta::find_tag(read, "xmp", "xmp:Label");
        // The creator was given through the iptc group and is looked up as the first item of the
        // XMP list, so this also tests that the twin was written.
        const meta::tag* creator = meta::find_tag(read, "xmp", "dc:creator[1]");
        // Fatal, because the pointers are dereferenced next.
        ASSERT_TRUE(rating && label && creator);
        EXPECT_EQ(rating->value, "3");
        EXPECT_EQ(label->value, "Review");
        EXPECT_EQ(creator->value, "Ann Eksempel");
    }
    const std::vector<exif_values> values = exiftool_read(files);
    const auto warnings = exiftool_warnings(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(orders[i].name);
        const segment_list out = segments_of(read_file(files[i]));
        // One counter for each value of block.
        int count[4] = {};
        bytes others;
        for (const bytes& s : out.segments) {
            ++count[int(kind_of(s))];
            if (kind_of(s) == block::other) others.insert(others.end(), s.begin(), s.end());
        }
        others.insert(others.end(), out.rest.begin(), out.rest.end());
        EXPECT_EQ(count[int(block::exif)], 1);
        EXPECT_EQ(count[int(block::xmp)], 1);
        EXPECT_EQ(count[int(block::resources)], 1);
        // The Photoshop resource signature 8BIM followed by the identifier 0x0404, under which the
        // IIM datasets are stored.
        const bytes iim_resource = {'8', 'B', 'I', 'M', 0x04, 0x04};
        std::size_t datasets = 0;
        // Searches the raw bytes of each segment, whatever kind it was sorted as, and resumes one
        // byte behind each hit. Counting APP13 segments would not be enough, because one merged
        // segment could still hold the resource twice.
        for (auto at = out.segments.begin(); at != out.segments.end(); ++at)
            for (auto p = std::search(at->begin(), at->end(), iim_resource.begin(), iim_resource.end());
                 p != at->end(); p = std::search(p + 1, at->end(), iim_resource.begin(), iim_resource.end()))
                ++datasets;
        EXPECT_EQ(datasets, 1u) << "the IIM datasets are held twice";
        // Comments, profiles, tables and the picture itself, byte for byte and in their order.
        EXPECT_TRUE(others == kept[i]) << "a kept segment or the picture changed";
        // The metadata comes before the tables and the frame header.
        std::size_t first_table = out.segments.size(), last_made = 0;
        // Finds the last metadata block and the first table or frame segment. With no table the
        // start value, one past the end, lets the comparison pass.
        for (std::size_t k = 0; k < out.segments.size(); ++k) {
            // Tables and frame headers have markers below 0xE0, such as 0xDB and 0xC0. Kept APPn
            // segments and comments lie above and may stand on either side.
            const std::uint8_t m = out.segments[k][1];
            if (kind_of(out.segments[k]) != block::other) last_made = k;
            else if (m < 0xE0 && m != 0xFE) first_table = std::min(first_table, k);
        }
        EXPECT_LT(last_made, first_table);
        const exif_values& v = values[i];
        // A missing field reads as an empty string, so it is reported as a mismatch where at()
        // alone would throw and end the test.
        EXPECT_EQ(v.count("XMP-xmp:Rating") ? v.at("XMP-xmp:Rating") : "", "3");
        EXPECT_EQ(v.count("XMP-xmp:Label") ? v.at("XMP-xmp:Label") : "", "Review");
        EXPECT_EQ(v.count("XMP-dc:Creator") ? v.at("XMP-dc:Creator") : "", "Ann Eksempel");
        EXPECT_EQ(v.count("IPTC:By-line") ? v.at("IPTC:By-line") : "", "Ann Eksempel");
        EXPECT_EQ(v.count("IFD0:Artist") ? v.at("IFD0:Artist") : "", "Ann Eksempel");
        if (i == 2) {
            EXPECT_EQ(v.count("Photoshop:CopyrightFlag"), 1u) << "a resource was lost";
        }
        for (const std::string& w : warnings[i]) EXPECT_EQ(w.find("Duplicate"), std::string::npos) << w;
    }
}

// Returns what f prints to standard output. The first flush sends out text already buffered, so it
// is not counted as output of f; the second pushes what f left in the C buffer into the capture
// before it is read. Captures cannot be nested: GoogleTest allows one at a time.
std::string captured_output(const std::function<void()>& f) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The fields go to the raw photo in a single call, so one value that cannot be stored must not
// keep the others from their place in the sidecar. No sidecar exists beforehand; the write has to
// create it.
TEST_F(writer_peer, raw_photo_values_without_a_block_go_to_the_sidecar_as_xmp) {
    // Each row pairs a tag as the caller names it with the XMP property it must end up in. UTF-8
    // text such as Troms\xC3\xB8 passes through unchanged, while the lone byte \xE9 in the Source
    // row is not valid UTF-8.
    const struct {
        meta::tag tag;
        const char* key;  // as exiftool reads the sidecar
        const char* value;
    } rows[] = {
        {T("iptc", "Intellectual Genre", "Profile"), "XMP-iptcCore:IntellectualGenre", "Profile"},
        {T("iptc", "Title", "Harbour at dusk"), "XMP-dc:Title", "Harbour at dusk"},
        {T("iptc", "Subject Code", "15000000; 15001000"), "XMP-iptcCore:SubjectCode",
         "[15000000|15001000]"},
        {T("iptc", "Instructions", "No crops"), "XMP-photoshop:Instructions", "No crops"},
        {T("iptc", "Creator Jobtitle", "Staff"), "XMP-photoshop:AuthorsPosition", "Staff"},
        {T("iptc", "City", "Troms\xC3\xB8"), "XMP-photoshop:City", "Troms\xC3\xB8"},
        {T("iptc", "Location", "Pier 3"), "XMP-iptcCore:Location", "Pier 3"},
        {T("iptc", "Province-State", "Troms"), "XMP-photoshop:State", "Troms"},
        {T("iptc", "ISO Country Code", "NOR"), "XMP-iptcCore:CountryCode", "NOR"},
        {T("iptc", "Country", "Norway"), "XMP-photoshop:Country", "Norway"},
        {T("iptc", "Job ID", "J-17"), "XMP-photoshop:TransmissionReference", "J-17"},
        {T("iptc", "Headline", "Boats"), "XMP-photoshop:Headline", "Boats"},
        {T("iptc", "Provider", "Agency"), "XMP-photoshop:Credit", "Agency"},
        {T("iptc", "Description Writer", "Ed"), "XMP-photoshop:CaptionWriter", "Ed"},
        {T("exif", "Orientation", "6"), "XMP-tiff:Orientation", "6"},
        {T("usercomment", "", "ASCII \"left as it was\""), "XMP-exif:UserComment", "left as it was"},
        // Latin-1 bytes have no XMP form: stored nowhere, and the call says so.
        {T("iptc", "Source", "caf\xE9"), "XMP-photoshop:Source", "<absent>"},
    };
    temp_folder tmp;
    std::vector<std::string> sidecars;
    // The sidecar takes the photo's name with the extension xmp, so IMG_1.NEF is read back from
    // IMG_1.xmp.
    const std::string photo = tmp.path("IMG_1.NEF"), other = tmp.path("IMG_2.CRW");
    const bytes raw = read_file(data_path("raw.NEF"));
    write_file(photo, raw);
    write_file(other, text_bytes("a raw file without a TIFF structure"));
    meta::tag_list tags;
    for (const auto& r : rows) tags.push_back(r.tag);
    // False because of the Source row alone; the remaining rows are still expected to be stored,
    // and the message must name the field that was not.
    const std::string log = captured_output([&] { EXPECT_FALSE(meta::write_tags(photo, tags)); });
    EXPECT_NE(log.find("iptc \"Source\" was not stored"), std::string::npos) << log;
    EXPECT_TRUE(read_file(photo) == raw);
    // The rotation command rewrites a raw file's own blocks; one without them keeps the
    // orientation in its sidecar.
    EXPECT_TRUE(meta::write_tags_all_blocks(other, {T("all", "orientation", "8")}));
    const std::vector<exif_values> values = exiftool_read({tmp.path("IMG_1.xmp"), tmp.path("IMG_2.xmp")});
    // The first result belongs to IMG_1.xmp, following the order of the two paths in the call.
    for (const auto& r : rows) {
        const auto it = values[0].find(r.key);
        EXPECT_EQ(it == values[0].end() ? "<absent>" : it->second, r.value) << r.key;
    }
    EXPECT_EQ(values[1].count("XMP-tiff:Orientation") ? values[1].at("XMP-tiff:Orientation") : "", "8");
}

// An AFCP trailer (AXS File Concatenation Protocol) behind the picture, written the way its
// layout is published: a header ("AXS!" for big-endian numbers, "AXS*" for little-endian, a
// version, the entry count, a checksum), entries of tag, size and absolute file offset, their
// values, and an end record holding the header's absolute offset.
struct afcp_entry {
    // Exactly four are needed, because the entry table is laid out in steps of 12 bytes: tag, size
    // and offset.
    std::string tag;  // four letters
    bytes value;
};

// Appends four bytes, highest first when big is set and lowest first otherwise: 0x01020304 becomes
// 01 02 03 04 or 04 03 02 01.
void put32(bytes& out, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i)));
}

// The inverse of put32; the caller makes sure that four bytes are there.
std::uint32_t get32(const bytes& f, std::size_t at, bool big) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{f[at + static_cast<std::size_t>(i)]} << (big ? 24 - 8 * i : 8 * i);
    return v;
}

bytes with_afcp_trailer(const bytes& jpeg, bool big, const std::vector<afcp_entry>& entries) {
    bytes out = jpeg;
    // The header's position in the finished file. Offsets in the trailer are absolute, so the
    // picture in front of it decides them, and a change in its length makes them wrong.
    const std::uint32_t start = static_cast<std::uint32_t>(out.size());
    const char* signature = big ? "AXS!" : "AXS*";
    out.insert(out.end(), signature, signature + 4);
    out.insert(out.end(), big ? std::initializer_list<std::uint8_t>{0, 1} : std::initializer_list<std::uint8_t>{1, 0});
    const auto count = static_cast<std::uint16_t>(entries.size());
    out.push_back(static_cast<std::uint8_t>(big ? count >> 8 : count & 0xFF));
    out.push_back(static_cast<std::uint8_t>(big ? count & 0xFF : count >> 8));
    // The checksum field is left at zero.
    put32(out, 0, big);
    // The first value follows the 12-byte header and the 12-byte entries. With a header at 1000
    // and two entries that is 1000 + 12 + 24 = 1036; if the first value is 30 bytes long, the
    // second begins at 1066.
    std::uint32_t value_at = start + 12 + 12 * count;
    for (const afcp_entry& e : entries) {
        out.insert(out.end(), e.tag.begin(), e.tag.end());
        put32(out, static_cast<std::uint32_t>(e.value.size()), big);
        put32(out, value_at, big);
        value_at += static_cast<std::uint32_t>(e.value.size());
    }
    // Must run in the same order as the entry loop, since the offsets were added up in that order.
    for (const afcp_entry& e : entries) out.insert(out.end(), e.value.begin(), e.value.end());
    out.insert(out.end(), signature, signature + 4);
    // The link a reader starts from: it looks at the last 12 bytes of the file and jumps from
    // there to the header.
    put32(out, start, big);
    put32(out, 0, big);
    return out;
}

// Follows the trailer's offsets from the end of the file as a reader does; "" when they lead
// to the entries given, else what they lead to instead.
std::string afcp_offsets_hold(const bytes& f, bool big, const std::vector<afcp_entry>& entries) {
    // A header and an end record take 12 bytes each, and below that the next subtraction and reads
    // would leave the file.
    if (f.size() < 24) return "the file is too short";
    const std::size_t end = f.size() - 12;
    const std::string signature = big ? "AXS!" : "AXS*";
    if (std::string(f.begin() + static_cast<std::ptrdiff_t>(end), f.begin() + static_cast<std::ptrdiff_t>(end) + 4) != signature)
        return "no end record";
    const std::size_t start = get32(f, end + 4, big);
    // The range is tested first, so the signature is compared only when the header and its entry
    // table lie in front of the end record.
    if (start + 12 + 12 * entries.size() > end ||
        std::string(f.begin() + static_cast<std::ptrdiff_t>(start), f.begin() + static_cast<std::ptrdiff_t>(start) + 4) != signature)
        return "the end record points at " + std::to_string(start) + ", not at the header";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t entry = start + 12 + 12 * i;
        // The size is at byte 4 of an entry and the absolute offset at byte 8, behind the four tag
        // letters.
        const std::size_t size = get32(f, entry + 4, big), at = get32(f, entry + 8, big);
        // The stored size is held against the expected one and against the end of the file before
        // the bytes are compared, so the comparison stays inside the file.
        if (size != entries[i].value.size() || at + size > f.size() ||
            !std::equal(entries[i].value.begin(), entries[i].value.end(), f.begin() + static_cast<std::ptrdiff_t>(at)))
            return entries[i].tag + " points at " + std::to_string(at);
    }
    return "";
}

// A write that moves the tail of the file moves the trailer with it, and its absolute offsets
// follow, whether the file grows or shrinks; a trailer whose offsets were already wrong is
// copied as it stood.
TEST(writer_trailers, afcp_offsets_follow_the_trailer) {
    // This test does not use the fixture above: the offset checks need no exiftool and run without
    // it.
    temp_folder tmp;
    const bytes jpeg = read_file(data_path("full-ii.jpg"));
    // A record version dataset (2:00) and a headline (2:105), so the trailer's IPTC entry holds
    // real IIM data.
    bytes iim = iim_dataset(2, 0, {0, 4});
    const bytes headline = iim_dataset(2, 105, text_bytes("From the trailer"));
    iim.insert(iim.end(), headline.begin(), headline.end());
    const std::vector<afcp_entry> entries = {{"IPTC", iim}, {"TEXT", text_bytes("Trailer text")}};
    // Long enough to make the file grow, so the trailer must move towards the end.
    const std::string longer(600, 'x');
    const struct {
        const char* name;
        bool big;
        meta::tag_list tags;
        int growth;  // the sign of the change in length
    } cases[] = {
        {"big-endian, the file grows", true, {T("iptc", "Headline", longer)}, 1},
        {"little-endian, the file grows", false, {T("iptc", "Headline", longer)}, 1},
        {"big-endian, the file shrinks", true, {T("iptc", "Headline", "B"), T("iptc", "Description", "C")}, -1},
    };
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const bytes source = with_afcp_trailer(jpeg, c.big, entries);
        // Checks the built trailer before the write, so that a later failure points to the writer
        // and not to the test data.
        ASSERT_EQ(afcp_offsets_hold(source, c.big, entries), "");
        const std::string photo = tmp.path(std::to_string(i) + ".jpg");
        write_file(photo, source);
        ASSERT_TRUE(meta::write_tags(photo, c.tags));
        const bytes written = read_file(photo);
        // Reduces the change in length to its sign. Without it a write that left the length alone
        // would pass the offset check and prove nothing.
        EXPECT_EQ(written.size() > source.size() ? 1 : written.size() < source.size() ? -1 : 0, c.growth);
        EXPECT_EQ(afcp_offsets_hold(written, c.big, entries), "");
        files.push_back(photo);
    }
    // Offsets that were wrong before: a reader that looks for the header finds it all the same,
    // and the writer has no right place to give them.
    bytes stale = with_afcp_trailer(jpeg, true, entries);
    // Inserts a comment segment behind SOI: marker FF FE and length 6, which is two length bytes
    // plus four letters. The file grows by 8 bytes while the trailer keeps its old numbers, so
    // each offset is 8 too small.
    stale.insert(stale.begin() + 2, {0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e'});
    const std::string stale_photo = tmp.path("stale.jpg");
    write_file(stale_photo, stale);
    ASSERT_TRUE(meta::write_tags(stale_photo, {T("iptc", "Headline", longer)}));
    const bytes after = read_file(stale_photo);
    // The trailer's length does not depend on the picture in front of it, so building one on an
    // empty picture measures it.
    const auto trailer = static_cast<std::ptrdiff_t>(with_afcp_trailer({}, true, entries).size());
    // The file must really have grown, or an unchanged trailer would say nothing about how a moved
    // one is treated.
    ASSERT_GT(after.size(), stale.size());
    // The last bytes of both files are compared, so the stale numbers must have been carried over
    // unaltered.
    EXPECT_TRUE(std::equal(stale.end() - trailer, stale.end(), after.end() - trailer));

    // Returns without a skip, since the checks above have already given a result. The photo with
    // stale offsets is not in files, which keeps files and cases matched by index.
    if (!exiftool_available()) return;
    const auto warnings = exiftool_warnings(files);
    const auto values = exiftool_read(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const std::string& w : warnings[i]) EXPECT_EQ(w.find("AFCP offsets"), std::string::npos) << w;
        // The text entry is reached through the trailer's offsets, so its value shows that an
        // independent reader can follow them after the write.
        const auto text = values[i].find("AFCP:Text");
        EXPECT_EQ(text == values[i].end() ? "<absent>" : text->second, "Trailer text");
    }
}

}  // namespace
