/*
 * Builds small metadata blocks in memory, wraps them in JPEG, TIFF or PSD bytes, runs the scanner
 * over them and compares the tags it lists with expected rows. Damaged inputs are judged twice: by
 * the message the scanner prints to stdout and by the tags that must survive beside it. Some tests
 * bypass the scanner and call the IPTC parser, format sniffer, number formatter, name tables or
 * segment and resource walkers directly. The tests share no state, and the row comparisons depend
 * on order, so a change in walk order fails them even when the same tags are found.
 */
#include "meta/scanner.h"

#include "meta/jpeg_walk.h"
#include "meta/photoshop_walk.h"

#include "meta_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace meta_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The four switches are positional and default to on, so a test that turns one off has to spell
// out those before it. The list is created afresh here, so no tag carries over from an earlier
// scan.
meta::tag_list scan(const bytes& file, bool exif = true, bool gps = true, bool iptc = true,
                    bool xmp = true) {
    meta::scan_options o;
    o.exif = exif;
    o.gps = gps;
    o.iptc = iptc;
    o.xmp = xmp;
    meta::tag_list list;
    meta::scan_buffer(o, file.data(), file.size(), list);
    return list;
}

// Scans and returns what the scanner printed.
std::string scan_output(const bytes& file, meta::tag_list& list) {
    ::testing::internal::CaptureStdout();
    // Assignment replaces the caller's list, which lets a test reuse one variable for several
    // scans. The scan has to run between starting and fetching the capture, or its messages are
    // lost to the comparison.
    list = scan(file);
    return ::testing::internal::GetCapturedStdout();
}

// An empty value means the entry is still listed with its name and type but without text. That is
// expected of FLOAT, DOUBLE and the entries with several numbers, while ASCII gives text whatever
// its count. An unknown tag number leaves the name empty, and type 13 leaves the type name empty.
TEST(tiff_entries, every_field_type_in_both_byte_orders) {
    struct row {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint32_t> numbers;  // 16- or 32-bit parts as the type wants
        std::string text;                    // ASCII or raw bytes instead of numbers
        const char* name;
        const char* type_name;
        const char* value;
    };
    // Signed values are stored as their unsigned bit patterns: 0xFFFFFFF9 is 2^32 - 7, so an
    // SRATIONAL reads it as -7 and prints -7/10, and the byte 0xFE is -2 as SBYTE. "Camera\0x" has
    // count 8, yet the text ends at the NUL after six characters. Tag numbers are deliberately not
    // ascending here; results are matched by index, so entries must be listed in the order they
    // were added.
    const row rows[] = {
        {274, 3, 1, {6}, "", "Orientation", "SHORT", "6"},
        {256, 4, 1, {4000000000u}, "", "ImageWidth", "LONG", "4000000000"},
        {282, 5, 1, {72, 1}, "", "XResolution", "RATIONAL", "72/1"},
        {33434, 5, 1, {1, 8000}, "", "ExposureTime", "RATIONAL", "1/8000"},
        {37380, 10, 1, {0xFFFFFFF9u, 10}, "", "ExposureBiasValue", "SRATIONAL", "-7/10"},
        {37382, 9, 1, {static_cast<std::uint32_t>(-70000)}, "", "SubjectDistance", "SLONG", "-70000"},
        {37383, 8, 1, {static_cast<std::uint16_t>(-3)}, "", "MeteringMode", "SSHORT", "-3"},
        {41728, 1, 1, {}, std::string(1, '\xC8'), "FileSource", "BYTE", "200"},
        {41729, 6, 1, {}, std::string(1, '\xFE'), "SceneType", "SBYTE", "-2"},
        {41730, 7, 1, {}, std::string(1, '\x03'), "CFAPattern", "UNDEFINED", "3"},
        {271, 2, 8, {}, std::string("Camera\0x", 8), "Make", "ASCII", "Camera"},
        {272, 2, 3, {}, "abc", "Model", "ASCII", "abc"},  // no NUL: count bounds it
        {37386, 11, 1, {0x40490FDBu}, "", "FocalLength", "FLOAT", ""},
        {37381, 12, 1, {0, 0x40000000u}, "", "MaxApertureValue", "DOUBLE", ""},
        {258, 3, 3, {8, 8, 8}, "", "BitsPerSample", "SHORT", ""},
        {36864, 7, 4, {}, "0232", "ExifVersion", "UNDEFINED", ""},
        {41486, 5, 2, {1, 2, 3, 4}, "", "FocalPlaneXResolution", "RATIONAL", ""},
        {65000, 3, 1, {9}, "", "", "SHORT", "9"},
        {41487, 13, 1, {5}, "", "FocalPlaneYResolution", "", ""},
    };
    for (bool big : {false, true}) {
        tiff_builder b(big);
        const int d = b.directory();
        for (const row& r : rows) {
            // Text goes first because the byte and ASCII rows have no numbers; they would
            // otherwise reach the last branch with an empty vector. That last branch takes the
            // remaining types, whose values are 32-bit units: 4, 9, 11 and 13.
            if (!r.text.empty()) {
                b.entry(d, r.tag, r.type, r.count, text_bytes(r.text));
            } else if (r.type == 3 || r.type == 8) {
                // Each part is narrowed to its low 16 bits, so the -3 stored as 65533 is written
                // as 0xFFFD and must read back as -3 under SSHORT.
                std::vector<std::uint16_t> v(r.numbers.begin(), r.numbers.end());
                b.shorts(d, r.tag, v, r.type);
            } else if (r.type == 5 || r.type == 10 || r.type == 12) {
                b.rationals(d, r.tag, r.numbers, r.type);  // a DOUBLE is one 8-byte pair
            } else {
                b.longs(d, r.tag, r.numbers, r.type);
            }
        }
        const meta::tag_list list = scan(b.build());
        // A fatal check, because the loop below indexes the list by row number and would run past
        // the end of a shorter one.
        ASSERT_EQ(list.size(), std::size(rows)) << (big ? "MM" : "II");
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(std::string(big ? "MM " : "II ") + std::to_string(rows[i].tag));
            EXPECT_EQ(list[i].group, "tiff");
            EXPECT_EQ(list[i].id, std::to_string(rows[i].tag));
            EXPECT_EQ(list[i].name, rows[i].name);
            EXPECT_EQ(list[i].type, rows[i].type_name);
            EXPECT_EQ(list[i].value, rows[i].value);
        }
    }
}

TEST(tiff_entries, gps_triples_keep_whole_units_and_carry_fractions_to_seconds) {
    struct row {
        std::vector<std::uint32_t> parts;
        const char* value;
    };
    const row rows[] = {
        {{48, 1, 51, 1, 2450, 100}, "48,51,24.5"},
        {{48, 1, 5130, 100, 0, 1}, "48,51,18"},
        {{48, 1, 5130, 100, 0, 0}, "48,51,18"},
        {{48, 1, 51, 1, 0, 1}, "48,51,0"},  // whole minutes and no seconds: exactly 51'
        {{488568, 10000, 0, 1, 0, 1}, "48,51,24.48"},
        {{48, 0, 51, 1, 30, 1}, "0,51,30"},  // a zero denominator gives 0 for its part
        {{12, 1, 34, 1, 5612, 100}, "12,34,56.12"},
    };
    for (const row& r : rows) {
        tiff_builder b(false);
        const int d0 = b.directory(), g = b.directory();
        // The GPS directory is reached only through this pointer in IFD0. Tags 2 and 4 get the
        // same parts, so latitude and longitude are held to the same formatting, and no hemisphere
        // tags are supplied.
        b.pointer(d0, 34853, g);
        b.rationals(g, 2, r.parts);
        b.rationals(g, 4, r.parts);
        const meta::tag_list list = scan(jpeg_file({exif_app1(b.build())}));
        const meta::tag* lat = meta::find_tag(list, "gps", "GPSLatitude");
        ASSERT_NE(lat, nullptr) << r.value;
        EXPECT_EQ(lat->value, r.value);
        EXPECT_EQ(meta::find_tag(list, "gps", "GPSLongitude")->value, r.value);
    }
}

TEST(tiff_entries, user_comment_texts) {
    auto comment = [](const std::string& header, const bytes& body) {
        bytes v = text_bytes(header);
        // The value opens with a fixed 8-byte header naming the encoding. Padding gives "ASCII"
        // three zero bytes and "UNICODE" one, and turns an empty name into eight zeros, the
        // undefined header.
        v.resize(8, 0);
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    // The unit order is chosen apart from the block's own byte order, so a row can make the two
    // disagree. U+00FC becomes 00 FC when big and FC 00 when little.
    auto utf16 = [](const std::u16string& s, bool big) {
        bytes b;
        for (char16_t c : s) {
            if (big) b.insert(b.end(), {std::uint8_t(c >> 8), std::uint8_t(c)});
            else b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
        }
        return b;
    };
    // Plain concatenation, first argument in front. The odd-byte row uses it the other way round,
    // with the text first and a single 0x41 after it that cannot form a whole unit.
    auto with_bom = [](bytes bom, bytes b) {
        bom.insert(bom.end(), b.begin(), b.end());
        return bom;
    };
    struct row {
        const char* what;
        bool big;
        bytes value;
        std::string want;
    };
    // A byte order mark outranks the block: FF FE text sits in an MM block and FE FF text in an II
    // block. Without a mark the block's order decides. The surrogate pair must join into one
    // character, while a lone 0xD800 becomes U+FFFD and the text after it continues.
    const row rows[] = {
        {"ascii", false, comment("ASCII", text_bytes(std::string("Hello\0junk", 10))), "Hello"},
        {"unicode with FF FE", true, comment("UNICODE", with_bom({0xFF, 0xFE}, utf16(u"Hi there", false))),
         "Hi there"},
        {"unicode with FE FF", false, comment("UNICODE", with_bom({0xFE, 0xFF}, utf16(u"Hi", true))), "Hi"},
        {"unicode in the block's order II", false, comment("UNICODE", utf16(u"Gr\u00fc\u00dfe \u6771\u4eac", false)),
         "Gr\u00fc\u00dfe \u6771\u4eac"},
        {"unicode in the block's order MM", true, comment("UNICODE", utf16(u"\u03a9mega", true)), "\u03a9mega"},
        {"unicode surrogate pair", false, comment("UNICODE", utf16(u"a\U0001F600b", false)), "a\U0001F600b"},
        {"unicode stops at zero unit", false, comment("UNICODE", utf16(std::u16string(u"ab\0cd", 5), false)),
         "ab"},
        {"unicode lone surrogate", false, comment("UNICODE", utf16(u"x\xD800y", false)), "x\uFFFDy"},
        {"unicode odd byte ignored", false,
         comment("UNICODE", with_bom(utf16(u"ok", false), {0x41})), "ok"},
        {"header only", false, comment("ASCII", {}), ""},
        {"undefined header", false, comment("", text_bytes("plain")), "plain"},
    };
    for (const row& r : rows) {
        tiff_builder b(r.big);
        const int d = b.directory();
        // Type 7 has one-byte elements, so the count equals the byte length, header included.
        b.entry(d, 37510, 7, static_cast<std::uint32_t>(r.value.size()), r.value);
        const meta::tag_list list = scan(jpeg_file({exif_app1(b.build())}));
        ASSERT_EQ(list.size(), 1u) << r.what;
        EXPECT_EQ(list[0].name, "UserComment") << r.what;
        EXPECT_EQ(list[0].value, r.want) << r.what;
    }
}

// The expected order shows how the walk proceeds: a directory lists all its entries first, then
// its sub-directories follow in pointer order, each with its own sub-directories, and only then
// comes the next directory in the chain. A followed pointer is listed with an empty name and its
// offset as the value.
TEST(tiff_walk, groups_follow_the_walk_and_pointers_follow_the_options) {
    tiff_builder b(true);
    const int d0 = b.directory(), exif = b.directory(), gps = b.directory(), interop = b.directory(),
              d1 = b.directory();
    b.ascii(d0, 306, "2026:12:14 10:20:30");
    b.pointer(d0, 34665, exif);
    b.pointer(d0, 34853, gps);
    b.next(d0, d1);
    b.ascii(exif, 36867, "2026:12:13 09:08:07");
    b.pointer(exif, 40965, interop);
    b.ascii(interop, 1, "R98");
    // Tag 0 has no name in the GPS table and four bytes give no text, which is why the expected
    // row is just "gps||".
    b.entry(gps, 0, 1, 4, {2, 3, 0, 0});
    b.entry(gps, 5, 1, 1, {1});
    b.shorts(d1, 282, {1});
    const bytes tiff = b.build();

    // In a JPEG the directories are group "exif"; in a TIFF file IFD0 and IFD1 are "tiff".
    const meta::tag_list from_jpeg = scan(jpeg_file({exif_app1(tiff)}));
    EXPECT_THAT(rows(from_jpeg),
                ElementsAre("exif|DateTime|2026:12:14 10:20:30", "exif||" + std::to_string(b.offset_of(exif)),
                            "exif||" + std::to_string(b.offset_of(gps)),
                            "exif|DateTimeOriginal|2026:12:13 09:08:07",
                            "exif||" + std::to_string(b.offset_of(interop)), "tiff||R98", "gps||",
                            "gps|GPSAltitudeRef|1", "exif|XResolution|1"));
    const meta::tag_list from_tiff = scan(tiff);
    // The first tag comes from IFD0 and the last from IFD1, so this pair checks both ends of the
    // chain.
    EXPECT_EQ(from_tiff.front().group, "tiff");
    EXPECT_EQ(from_tiff.back().group, "tiff");
    EXPECT_EQ(meta::find_tag(from_tiff, "exif", "DateTimeOriginal")->value, "2026:12:13 09:08:07");

    // Without gps the pointer is an ordinary entry and the GPS directory is not read.
    const meta::tag_list no_gps = scan(tiff, true, false);
    // The name is what tells the two cases apart: GPSInfo appears only when the pointer is not
    // followed, while the offset is the value either way.
    EXPECT_EQ(meta::find_tag(no_gps, "tiff", "GPSInfo")->value, std::to_string(b.offset_of(gps)));
    EXPECT_EQ(meta::find_tag(no_gps, "gps", "GPSAltitudeRef"), nullptr);
    // Without exif the Exif pointer is named and not followed.
    const meta::tag_list no_exif = scan(tiff, false, true);
    EXPECT_NE(meta::find_tag(no_exif, "tiff", "ExifOffset"), nullptr);
    EXPECT_EQ(meta::find_tag(no_exif, "exif", "DateTimeOriginal"), nullptr);
}

// Each damaged Exif block is followed by an intact Photoshop segment with one IPTC headline.
// Finding that headline proves the damage ended only the Exif walk, not the scan of the file.
TEST(tiff_walk, damaged_directories_end_their_walk_and_the_rest_still_reads) {
    const bytes iptc = iim_dataset(2, 105, text_bytes("Still here"));
    const bytes app13 = photoshop_app13(photoshop_resource(1028, iptc));
    struct row {
        const char* what;
        bytes tiff;
        const char* message;
        std::vector<std::string> want;  // exif tags expected besides the IPTC one
    };
    std::vector<row> cases;
    {
        tiff_builder b(false);  // IFD0 offset past the end
        b.directory();
        bytes t = b.build();
        // Bytes 4 to 7 of the header hold the IFD0 offset, low byte first here. F0 FF 00 00 is
        // 65520, far beyond this tiny block.
        t[4] = 0xF0;
        t[5] = 0xFF;
        cases.push_back({"ifd0 outside", t, "** Invalid IFD offset, ", {}});
    }
    {
        tiff_builder b(true);  // next pointer back to itself
        const int d = b.directory();
        b.shorts(d, 274, {1});
        // The directory is its own successor, so a walk that did not remember visited offsets
        // would not end. Orientation must be listed exactly once.
        b.next(d, d);
        cases.push_back({"self loop", b.build(), "was read already", {"exif|Orientation|1"}});
    }
    {
        tiff_builder b(false);  // A -> B -> A, and B's Exif pointer to A
        const int a = b.directory(), c = b.directory();
        b.shorts(a, 274, {1});
        b.shorts(c, 274, {2});
        // Directory A sits at offset 8, right after the header, hence the row "exif||8": the
        // pointer entry is listed although its target has been read and is refused. A can be
        // reached again by both the pointer and the chain.
        b.pointer(c, 34665, a);
        b.next(a, c);
        b.next(c, a);
        cases.push_back({"chain and sub-directory loop", b.build(), "was read already",
                         {"exif|Orientation|1", "exif|Orientation|2", "exif||8"}});
    }
    {
        tiff_builder b(false);  // value offset outside the block
        const int d = b.directory();
        // Forty characters do not fit in the entry itself, so its last field is an offset, here
        // far outside. The entry keeps its name with an empty value, and the one after it is still
        // read.
        b.entry_raw(d, 271, 2, 40, 0x7FFFFFF0u);
        b.shorts(d, 274, {3});
        cases.push_back({"value outside", b.build(), "outside the block",
                         {"exif|Make|", "exif|Orientation|3"}});
    }
    {
        tiff_builder b(false);  // count * size overflows 32 bits
        const int d = b.directory();
        // A RATIONAL takes 8 bytes, so the size is 0x40000000 * 8 = 2^33, which wraps to 0 in 32
        // bits. A bounds check on the wrapped product would accept it.
        b.entry_raw(d, 282, 5, 0x40000000u, 8);
        cases.push_back({"huge count", b.build(), "outside the block", {"exif|XResolution|"}});
    }
    {
        tiff_builder b(true);  // sub-directory outside
        const int d = b.directory();
        b.entry_raw(d, 34665, 4, 1, 0x00FFFFFFu);
        cases.push_back({"sub-directory outside", b.build(), "** Invalid IFD offset, ", {"exif||16777215"}});
    }
    {
        tiff_builder b(false);  // entry count larger than the block: entries before the cut stay
        const int d = b.directory();
        b.shorts(d, 274, {4});
        bytes t = b.build();
        // Byte 8 is the low byte of the entry count, which now claims 200 entries. The resize
        // keeps the 8-byte header, the 2-byte count and one 12-byte entry, 22 bytes in all, so the
        // second entry is already out of bounds.
        t[8] = 200;
        t.resize(8 + 2 + 12);
        cases.push_back({"cut directory", t, "## Memory Outside Bounds error for \"JPEG Exif APP1\"",
                         {"exif|Orientation|4"}});
    }
    for (const row& c : cases) {
        meta::tag_list list;
        const std::string out = scan_output(jpeg_file({exif_app1(c.tiff), app13}), list);
        EXPECT_THAT(out, HasSubstr(c.message)) << c.what;
        std::vector<std::string> want = c.want;
        // The expected rows are copied because the case is const. The headline goes last, as IPTC
        // tags are listed after the Exif ones.
        want.push_back("iptc|Headline|Still here");
        EXPECT_EQ(rows(list), want) << c.what;
    }
}

TEST(tiff_walk, nested_blocks_restore_the_outer_byte_order) {
    // A big-endian TIFF whose IFD0 carries Photoshop resources holding a little-endian Exif
    // block; IFD1 of the outer block is read after the inner one.
    tiff_builder inner(false);
    const int i0 = inner.directory();
    inner.shorts(i0, 274, {8});
    const bytes resources = photoshop_resource(1058, inner.build());

    tiff_builder outer(true);
    const int d0 = outer.directory(), d1 = outer.directory();
    outer.entry(d0, 34377, 7, static_cast<std::uint32_t>(resources.size()), resources);
    outer.next(d0, d1);
    // These two values show the byte order after the inner block is done. Left in little-endian,
    // the bytes 00 03 would read as 768 instead of 3.
    outer.shorts(d1, 274, {3});
    outer.longs(d1, 256, {70000});
    const meta::tag_list list = scan(outer.build());
    EXPECT_THAT(rows(list), ElementsAre("tiff||", "exif|Orientation|8", "tiff|Orientation|3",
                                        "tiff|ImageWidth|70000"));
}

TEST(iptc_block, datasets_and_damage) {
    auto block = [](std::vector<bytes> parts) {
        bytes b;
        for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The high bit in 0x80 0x04 marks an extended size: the remaining bits say that 4 length bytes
    // follow, and 00 00 00 05 then gives the 5 bytes of "hello".
    bytes extended{0x1C, 2, 120, 0x80, 0x04, 0, 0, 0, 5};
    const bytes hello = text_bytes("hello");
    extended.insert(extended.end(), hello.begin(), hello.end());
    struct row {
        const char* what;
        bytes data;
        std::vector<std::string> want;  // "id|name|value"
        const char* message;
    };
    // Datasets without a known name are still listed, with name and value empty. The escape
    // sequence ESC % G is reported as UTF-8, other encodings stay blank, and a caption ends at its
    // carriage return. Trailing zeros are accepted silently, but 00 07 is reported. The oversized
    // rows claim 0x1000 = 4096 bytes with one present, and 8 length bytes with one present. What
    // was read before the damage is kept.
    const row rows_[] = {
        {"keywords, version, encoding, caption",
         block({iim_dataset(1, 0, {0, 4}), iim_dataset(1, 90, {0x1B, '%', 'G'}),
                iim_dataset(2, 0, {0, 4}), iim_dataset(2, 25, text_bytes("a")),
                iim_dataset(2, 25, text_bytes("b")), iim_dataset(2, 120, text_bytes("line one\rline two")),
                iim_dataset(2, 200, text_bytes("x")), iim_dataset(3, 25, text_bytes("y")), {0, 0, 0}}),
         {"1:0|version|4", "1:90|encoding| (UTF-8)", "2:0|version|4", "2:25|Keyword|a", "2:25|Keyword|b",
          "2:120|Description|line one", "2:200||", "3:25||"},
         ""},
        {"other coded character set", block({iim_dataset(1, 90, {0x1B, '(', 'B'})}), {"1:90|encoding|"}, ""},
        {"extended size", extended, {"2:120|Description|hello"}, ""},
        {"size past the end", block({iim_dataset(2, 5, text_bytes("ok")), {0x1C, 2, 105, 0x10, 0, 'x'}}),
         {"2:5|Title|ok"}, "** Too much IPTC data, delta "},
        {"extended size past the end", block({{0x1C, 2, 105, 0x80, 0x08, 1}}), {}, "** Too much IPTC data"},
        {"bad marker", block({iim_dataset(2, 5, text_bytes("ok")), {0x1D, 2, 5, 0, 0}}), {"2:5|Title|ok"},
         "** invalid IPTC marker **"},
        {"stray bytes at the end", block({iim_dataset(2, 5, text_bytes("ok")), {0, 7}}), {"2:5|Title|ok"},
         "** Too little IPTC data, delta "},
    };
    for (const row& r : rows_) {
        meta::tag_list list;
        ::testing::internal::CaptureStdout();
        // The parser gets the bare block, with no Photoshop resource around it, so these results
        // do not depend on the container code.
        meta::parse_iptc_block(r.data.data(), r.data.size(), list);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::vector<std::string> got;
        for (const auto& t : list) {
            EXPECT_EQ(t.group, "iptc");
            got.push_back(t.id + "|" + t.name + "|" + t.value);
        }
        EXPECT_EQ(got, r.want) << r.what;
        // An empty message means nothing at all may be printed. It needs its own branch because a
        // search for an empty substring would match any output.
        if (*r.message) EXPECT_THAT(out, HasSubstr(r.message)) << r.what;
        else EXPECT_EQ(out, "") << r.what;
    }
}

TEST(jpeg_markers, blocks_are_taken_whatever_their_order_and_the_last_wins) {
    tiff_builder b(false);
    b.ascii(b.directory(), 271, "First");
    const bytes exif_a = exif_app1(b.build());
    tiff_builder c(true);
    c.ascii(c.directory(), 271, "Second");
    const bytes exif_b = exif_app1(c.build());
    const bytes xmp_a = xmp_app1(packet("", "xmp:Rating='1'"));
    const bytes xmp_b = xmp_app1(packet("", "xmp:Label='Review'"));
    const bytes iptc = photoshop_app13(photoshop_resource(1028, iim_dataset(2, 5, text_bytes("T"))));
    // Fill bytes before a marker are skipped.
    bytes fill{0xFF};
    // XMP comes first in the file, yet the result lists Exif, IPTC and XMP in that order. Of the
    // two Exif blocks and the two XMP blocks only the later one leaves tags; nothing is merged, so
    // xmp:Rating must be gone.
    const meta::tag_list list = scan(jpeg_file({xmp_a, iptc, exif_a, fill, xmp_b, exif_b}));
    EXPECT_THAT(rows(list), ElementsAre("exif|Make|Second", "iptc|Title|T", "xmp|xmp:Label|Review"));
}

TEST(jpeg_markers, damage_and_truncation) {
    tiff_builder b(false);
    b.ascii(b.directory(), 271, "Cam");
    const bytes exif = exif_app1(b.build());
    const bytes whole = jpeg_file({exif, xmp_app1(packet("", "xmp:Rating='2'"))});
    struct row {
        const char* what;
        bytes file;
        std::vector<std::string> want;
        const char* message;
    };
    bytes trailing = whole;
    trailing.insert(trailing.end(), {1, 2, 3});
    // Keeps the 2-byte SOI, the whole Exif segment and 10 bytes of the XMP segment, so the cut
    // falls inside the latter and only Exif remains.
    bytes cut_in_segment(whole.begin(), whole.begin() + static_cast<long>(2 + exif.size() + 10));
    // Removes the 2-byte EOI and one byte before it. Both metadata segments precede the scan data,
    // so they survive, and this cut is expected to print nothing.
    bytes cut_in_scan(whole.begin(), whole.end() - 3);
    bytes bad_marker = jpeg_file({exif, {0x12, 0x34}});
    // A segment length includes its own two bytes, so 2 is the smallest valid value and 1 cannot
    // describe a segment.
    bytes short_length = jpeg_file({exif, {0xFF, 0xE2, 0x00, 0x01}});
    const row rows_[] = {
        {"whole", whole, {"exif|Make|Cam", "xmp|xmp:Rating|2"}, ""},
        {"bytes after EOI", trailing, {"exif|Make|Cam", "xmp|xmp:Rating|2"},
         "** Unexpected end of JPEG markers at offset"},
        {"cut inside a segment", cut_in_segment, {"exif|Make|Cam"}, "** Unexpected end of JPEG markers"},
        {"cut inside the scan", cut_in_scan, {"exif|Make|Cam", "xmp|xmp:Rating|2"}, ""},
        {"invalid marker", bad_marker, {"exif|Make|Cam"}, ", ** invalid JPEG marker **"},
        {"length below 2", short_length, {"exif|Make|Cam"}, "** Invalid JPEG segment length 1"},
    };
    for (const row& r : rows_) {
        meta::tag_list list;
        const std::string out = scan_output(r.file, list);
        EXPECT_EQ(rows(list), r.want) << r.what;
        if (*r.message) EXPECT_THAT(out, HasSubstr(r.message)) << r.what;
        else EXPECT_EQ(out, "") << r.what;
    }
}

TEST(photoshop, resources_and_psd_sections) {
    tiff_builder b(true);
    b.ascii(b.directory(), 271, "PsCam");
    const bytes resources = [&] {
        // Names and odd-sized data are padded to even lengths. This first resource has 3 data
        // bytes, so if its padding were missed, the resources behind it would not be found.
        bytes r = photoshop_resource(1005, {1, 2, 3}, "odd");
        // It carries a valid IPTC id under a type other than 8BIM. The walk has to step over it,
        // and its title "no" must not show up.
        const bytes other_type = photoshop_resource(1028, iim_dataset(2, 5, text_bytes("no")), "", "MeSa");
        const bytes iptc = photoshop_resource(1028, iim_dataset(2, 5, text_bytes("yes")), "ab");
        const bytes exif = photoshop_resource(1059, b.build());
        const bytes xmp = photoshop_resource(1060, text_bytes(packet("", "xmp:Rating='3'")));
        for (const bytes* p : {&other_type, &iptc, &exif, &xmp}) r.insert(r.end(), p->begin(), p->end());
        return r;
    }();
    // The declared section length is passed apart from the bytes, so a test can make it disagree
    // with what is there.
    auto psd = [&](const bytes& res, std::uint32_t declared) {
        bytes f = text_bytes("8BPS");
        // With the four signature bytes this completes the 26-byte header: version 1, six zero
        // bytes, 3 channels, height 4, width 4, depth 8 and mode 3, all big-endian.
        f.insert(f.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, 3});
        f.insert(f.end(), {0, 0, 0, 2, 0xAA, 0xBB});  // colour-mode section of 2 bytes
        f.insert(f.end(), {std::uint8_t(declared >> 24), std::uint8_t(declared >> 16),
                           std::uint8_t(declared >> 8), std::uint8_t(declared)});
        f.insert(f.end(), res.begin(), res.end());
        f.insert(f.end(), 8, 0);  // layer and image data stand-in
        return f;
    };
    const auto n = static_cast<std::uint32_t>(resources.size());
    EXPECT_THAT(rows(scan(psd(resources, n))),
                ElementsAre("exif|Make|PsCam", "iptc|Title|yes", "xmp|xmp:Rating|3"));
    // Options are checked per resource.
    EXPECT_THAT(rows(scan(psd(resources, n), false, false, true, false)), ElementsAre("iptc|Title|yes"));

    meta::tag_list list;
    // Declaring 5 bytes too few makes the section end inside the last resource, the XMP one. It is
    // dropped, and the Exif and IPTC resources before it remain.
    std::string out = scan_output(psd(resources, n - 5), list);
    EXPECT_THAT(out, HasSubstr("** Unexpected end of image resources, delta "));
    EXPECT_THAT(rows(list), ElementsAre("exif|Make|PsCam", "iptc|Title|yes"));

    bytes cut = psd(resources, n);
    // Drops the 8 trailing zeros and the last 20 bytes of the resources while the declared length
    // stays n. The section now extends past the end of the file, and again only the XMP resource
    // at its end is lost.
    cut.resize(cut.size() - 8 - 20);
    out = scan_output(cut, list);
    EXPECT_THAT(out, HasSubstr("cut to the"));
    EXPECT_THAT(rows(list), ElementsAre("exif|Make|PsCam", "iptc|Title|yes"));
}

// The size is given apart from the leading bytes, so a matching signature can be refused for a
// file that is too short: 3 bytes for JPEG, 25 for TIFF and 41 for PSD. PSD versions 1 and 2 are
// accepted, 3 is not.
TEST(sniffing, formats_by_first_bytes) {
    struct row {
        bytes head;
        std::uint64_t size;
        meta::file_format want;
    };
    const row rows_[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, 4, meta::file_format::jpeg},
        {{0xFF, 0xD8, 0xFF}, 3, meta::file_format::other},
        {{'I', 'I', 0x2A, 0}, 26, meta::file_format::tiff},
        {{'M', 'M', 0, 0x2A}, 25, meta::file_format::other},
        {{'8', 'B', 'P', 'S', 0, 1}, 42, meta::file_format::psd},
        {{'8', 'B', 'P', 'S', 0, 2}, 42, meta::file_format::psd},
        {{'8', 'B', 'P', 'S', 0, 1}, 41, meta::file_format::other},
        {{'8', 'B', 'P', 'S', 0, 3}, 100, meta::file_format::other},
        {{0x89, 'P', 'N', 'G', 0, 0}, 100, meta::file_format::other},
    };
    for (const row& r : rows_)
        EXPECT_EQ(meta::sniff_format(r.head.data(), r.head.size(), r.size), r.want);
}

TEST(number_text, value_kinds) {
    EXPECT_EQ(meta::number_text(24.5f), "24.5");
    // The float nearest to 7.2 is about 7.1999998, so the text must use only as many digits as a
    // float needs, not those of its widened value.
    EXPECT_EQ(meta::number_text(7.2f), "7.2");
    EXPECT_EQ(meta::number_text(0.0f), "0");
    EXPECT_EQ(meta::number_text(std::int16_t{-5}), "-5");
    EXPECT_EQ(meta::number_text(std::uint16_t{65535}), "65535");
    // The 8-bit types must print as numbers; streamed directly they would come out as characters.
    EXPECT_EQ(meta::number_text(std::int8_t{-128}), "-128");
    EXPECT_EQ(meta::number_text(std::uint8_t{255}), "255");
    EXPECT_EQ(meta::number_text(std::int32_t{-70000}), "-70000");
    EXPECT_EQ(meta::number_text(std::uint32_t{4294967295u}), "4294967295");
}

TEST(tables, names_by_number) {
    EXPECT_STREQ(meta::tiff_tag_name(37396), "SubjectLocation");
    // The trailing space belongs to the table's name and is compared exactly.
    EXPECT_STREQ(meta::tiff_tag_name(37724), "ImageSourceData ");
    EXPECT_STREQ(meta::tiff_tag_name(50708), "DNG UniqueCameraModel");
    // A number without a name gives an empty string, not a null pointer; the string comparison
    // would fail on null.
    EXPECT_STREQ(meta::tiff_tag_name(1), "");
    EXPECT_STREQ(meta::gps_tag_name(0), "");
    EXPECT_STREQ(meta::gps_tag_name(30), "GPSDifferential");
    EXPECT_STREQ(meta::iptc_dataset_name(225), "Intellectual Genre");
    EXPECT_STREQ(meta::iptc_dataset_name(1), "");
    EXPECT_EQ(meta::group_for_label("PSIR #1059 (Exif 3)"), "exif");
    // This mapping explains why the interoperability entry R98 is listed under "tiff" in the walk
    // test. A label that matches no known form, such as "odd", comes back unchanged.
    EXPECT_EQ(meta::group_for_label("TIFF tag #40965 (Interoperability IFD)"), "tiff");
    EXPECT_EQ(meta::group_for_label("odd"), "odd");
}

}  // namespace

namespace {

TEST(shared_walks, jpeg_segments_and_photoshop_resources_are_located) {
    const bytes app1 = xmp_app1("<x/>");
    const bytes app13 = photoshop_app13(photoshop_resource(1028, {1, 2, 3}, "n"));
    const bytes file = jpeg_file({app1, app13});
    std::vector<meta::jpeg_segment> segments;
    const meta::jpeg_walk_result r = meta::list_jpeg_segments(file.data(), file.size(), segments);
    EXPECT_EQ(r.how, meta::jpeg_walk_end::end_of_image);
    EXPECT_EQ(r.offset, file.size());
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].marker, 0xFFE1);
    EXPECT_EQ(segments[0].offset, 2u);
    // The 4 bytes left out are the marker and the length field, so the data length covers the
    // payload alone.
    EXPECT_EQ(segments[0].data_length, app1.size() - 4);
    EXPECT_EQ(segments[1].offset, segments[0].end);
    EXPECT_EQ(segments[2].marker, 0xFFDA);
    EXPECT_EQ(segments[2].end, file.size() - 2);  // the scan data runs to the EOI marker

    // Ten bytes are SOI, one marker, its length field and 4 bytes of payload. The segment is
    // incomplete, so the walk reports a cut and lists nothing. Clearing the vector first makes the
    // emptiness check speak for this call alone.
    bytes cut(file.begin(), file.begin() + 10);
    segments.clear();
    EXPECT_EQ(meta::list_jpeg_segments(cut.data(), cut.size(), segments).how, meta::jpeg_walk_end::cut);
    EXPECT_TRUE(segments.empty());

    bytes resources = photoshop_resource(1028, {1, 2, 3}, "n");
    // The resource walker lists other types too and leaves it to the caller to filter with
    // is_8bim().
    const bytes second = photoshop_resource(1060, {9, 9}, "", "MeSa");
    resources.insert(resources.end(), second.begin(), second.end());
    std::vector<meta::photoshop_resource> blocks;
    EXPECT_EQ(meta::list_photoshop_resources(resources.data(), resources.size(), blocks), resources.size());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].is_8bim());
    EXPECT_EQ(blocks[0].id, 1028);
    EXPECT_EQ(blocks[0].data_offset, 4u + 2 + 2 + 4);  // type, id, name "n" padded, size
    EXPECT_EQ(blocks[0].data_length, 3u);
    EXPECT_EQ(blocks[0].end, blocks[1].offset);  // odd data is padded
    EXPECT_FALSE(blocks[1].is_8bim());
}

}  // namespace

namespace {

TEST(tiff_walk, nesting_and_directory_counts_are_capped) {
    // Exif blocks inside Photoshop resources inside Exif blocks, far deeper than any camera goes.
    bytes inner;
    // Each pass wraps the previous block, so level 39 ends up outermost and must be the first tag
    // listed. The byte order alternates from level to level.
    for (int level = 0; level < 40; ++level) {
        tiff_builder b(level % 2 == 0);
        const int d = b.directory();
        b.ascii(d, 271, "L" + std::to_string(level));
        if (!inner.empty()) {
            const bytes resources = photoshop_resource(1058, inner);
            b.entry(d, 34377, 7, static_cast<std::uint32_t>(resources.size()), resources);
        }
        inner = b.build();
    }
    meta::tag_list list;
    std::string out = scan_output(jpeg_file({exif_app1(inner)}), list);
    EXPECT_THAT(out, HasSubstr("nests deeper than"));
    int makes = 0;
    for (const auto& t : list) makes += t.name == "Make";
    // Each level costs two steps of depth, one for the Exif block and one for the resources inside
    // it, and the Exif block comes first. The division therefore rounds up: a cap of 8 would give
    // 4 makes, a cap of 9 would give 5.
    EXPECT_EQ(makes, (meta::max_walk_depth + 1) / 2);
    EXPECT_EQ(list.front().value, "L39");

    // A chain of more distinct directories than the cap allows.
    tiff_builder chain(false);
    const int count = static_cast<int>(meta::max_directories) + 20;
    for (int i = 0; i < count; ++i) {
        const int d = chain.directory();
        chain.shorts(d, 274, {1});
        // Linking to d - 1 relies on the builder numbering directories consecutively. All of them
        // are distinct, so the check for repeated directories cannot end this chain; only the cap
        // can.
        if (i > 0) chain.next(d - 1, d);
    }
    out = scan_output(chain.build(), list);
    EXPECT_THAT(out, HasSubstr("More than 512 directories"));
    // Every directory holds exactly one entry, so the number of tags equals the number of
    // directories read before the cap stopped the walk.
    EXPECT_EQ(list.size(), meta::max_directories);
}

}  // namespace
