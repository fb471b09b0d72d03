// The writer's rules, read back with our own reader: value routines, where each kind of file
// keeps its metadata, the JPEG segment layout, the maker note, the packet size limit, refused
// groups and values, and serialised calls.
#include "meta/md5.h"
#include "meta/reader.h"
#include "meta/tiff_block.h"
#include "meta/writer.h"

#include "meta_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <array>
#include <atomic>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace meta_test;
namespace fs = std::filesystem;

// Type and id stay empty, so a write has to find its place in the file from group and name alone.
// A group whose value needs no name, such as "usercomment", is passed an empty name.
meta::tag T(const std::string& group, const std::string& name, const std::string& value) {
    return meta::tag(group, name, value, "", "");
}

// Reads the file back through the reader, so a test sees what was stored rather than what the
// writer meant to store. The tests match rows of the form "iptc|Headline|Old": group, name and
// value joined by bars.
std::vector<std::string> read_rows(const std::string& path) {
    meta::tag_list list;
    meta::read_tags(path, list);
    return rows(list);
}

// The whole row has to match, value included. A changed value therefore counts as absent, which
// lets the tests tell an old value from a new one.
bool has_row(const std::vector<std::string>& r, const std::string& row) {
    return std::find(r.begin(), r.end(), row) != r.end();
}

// Runs f and returns what it printed to standard output. googletest allows one stdout capture at a
// time, so f must not call this function itself. An expectation that fails inside f still counts,
// but its message is printed into the returned text.
std::string captured(const std::function<void()>& f) {
    // Text still waiting in the stdio buffer would otherwise be flushed during the capture and
    // show up as output of f.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(writer_values, routines) {
    // Both ';' and ',' separate, and a single blank at the start of a token is dropped: "  two
    // spaces" keeps its second blank. Two separators in a row give an empty token, while one at
    // the very end adds none, so "a;" is one token. The result is not empty even for an empty
    // text.
    const struct {
        const char* text;
        std::vector<std::string> tokens;
    } lists[] = {{"a;b, c,,d", {"a", "b", "c", "", "d"}},
                 {"abc", {"abc"}},
                 {"", {""}},
                 {"a;", {"a"}},
                 {";", {""}},
                 {"  two spaces", {" two spaces"}}};
    for (const auto& l : lists) EXPECT_EQ(meta::split_list(l.text), l.tokens) << l.text;

    // Leading blanks are skipped. Inside quotes a doubled quote stands for one, and what follows
    // the closing quote is ignored. Without quotes the value ends at the first blank, and a
    // missing closing quote takes the rest of the text.
    const struct {
        const char* text;
        const char* value;
    } quoted[] = {{"  \"a \"\"b\"\" c\" rest", "a \"b\" c"}, {"word next", "word"},
                  {"\"unclosed text", "unclosed text"}, {"\t\n", ""}};
    for (const auto& q : quoted) EXPECT_EQ(meta::take_quoted_value(q.text), q.value) << q.text;

    // The prefix picks the base as in C: 0x is hexadecimal and a leading 0 octal, so "010" is 8
    // and not 10. Reading stops at the first character that is no digit, and a text without digits
    // gives 0.
    EXPECT_EQ(meta::parse_unsigned("0x8"), 8u);
    EXPECT_EQ(meta::parse_unsigned(" 010"), 8u);
    EXPECT_EQ(meta::parse_unsigned("6 and more"), 6u);
    EXPECT_EQ(meta::parse_unsigned(""), 0u);
    EXPECT_EQ(meta::parse_unsigned("12abc"), 12u);

    // The six parts are numerator and denominator of degrees, minutes and seconds. Seconds are
    // rounded to hundredths: 24.567 becomes 2457/100 and 0.004 becomes 0/100. The sign is dropped,
    // because the hemisphere is kept in a separate reference tag. Absent or unreadable parts
    // become 0 with their usual denominator, so no denominator is zero.
    const struct {
        const char* text;
        std::array<std::uint32_t, 6> parts;
    } dms[] = {{"48,51,29.9", {48, 1, 51, 1, 2990, 100}},
               {"33,51,24.567", {33, 1, 51, 1, 2457, 100}},
               {"-12,5,0.004", {12, 1, 5, 1, 0, 100}},
               {"7", {7, 1, 0, 1, 0, 100}},
               {"junk", {0, 1, 0, 1, 0, 100}}};
    for (const auto& d : dms) EXPECT_EQ(meta::dms_to_rationals(d.text).parts, d.parts) << d.text;

    std::u16string units;
    // Four characters of one, two, three and four bytes. The last, U+1F600, lies above 0xFFFF and
    // takes two units, D83D and DE00, so five units are expected.
    ASSERT_TRUE(meta::utf8_to_utf16("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", units));
    EXPECT_EQ(units, (std::u16string{u'A', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    // In order: a lead byte without its continuation, an overlong zero, an encoded surrogate, a
    // five-byte form, and a continuation byte with no lead.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "a\x80"})
        EXPECT_FALSE(meta::utf8_to_utf16(bad, units)) << "accepted bad UTF-8";
}

// APP0, Exif with IFD1, APP13 with IIM, then DQT: the layout a rewrite must produce.
struct layout_jpeg {
    // The explicit length of 14 keeps the zero bytes. Built from the literal alone, the string
    // would end after "JFIF".
    bytes app0 = jpeg_segment(0xE0, text_bytes(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
    bytes exif;
    bytes app13;
    bytes dqt = jpeg_segment(0xDB, bytes(65, 1));
    bytes file;
    // IFD0 points to the Exif directory through tag 34665 and to IFD1 through its next link. The
    // two flags add or leave out the entries that the orientation and maker note tests depend on.
    // app0 and dqt have their values before this body runs, so the file can be put together at its
    // end.
    explicit layout_jpeg(bool ifd1_orientation = true, bool maker_note = false) {
        tiff_builder b(false);
        const int ifd0 = b.directory(), ex = b.directory(), ifd1 = b.directory();
        b.shorts(ifd0, 274, {1});
        b.pointer(ifd0, 34665, ex);
        b.ascii(ex, 36867, "2020:01:01 00:00:00");
        // At 24 bytes the value does not fit in the four bytes of a directory entry. It is stored
        // elsewhere in the block and reached by an offset, which is what the maker note test
        // compares.
        if (maker_note) b.entry(ex, 37500, 7, 24, text_bytes("MAKERNOTE with offsets!!"));
        if (ifd1_orientation) b.shorts(ifd1, 274, {1});
        b.shorts(ifd1, 259, {6});
        b.next(ifd0, ifd1);
        exif = exif_app1(b.build());
        app13 = photoshop_app13(photoshop_resource(1028, iim_dataset(2, 105, text_bytes("Old"))));
        file = jpeg_file({app0, exif, app13, dqt});
    }
};

// Walks the rewritten file segment by segment and expects APP0, Exif, APP13 and then the old bytes
// from DQT on. This order also shows that setting a Headline in a photo without XMP adds no XMP
// segment.
TEST(writer_rules, jpeg_rewrite_layout_digest_and_untouched_rest) {
    temp_folder tmp;
    const layout_jpeg j;
    const std::string photo = tmp.path("a.jpg");
    write_file(photo, j.file);
    ASSERT_TRUE(meta::write_tags(photo, {T("iptc", "Headline", "New headline")}));
    const bytes out = read_file(photo);
    std::size_t pos = 2;
    // Returns the segment at pos and moves pos past it, so the calls must follow the file's order.
    // The length field counts its own two bytes but not the two marker bytes, hence the + 2: the
    // APP0 here has 14 bytes of content, a length of 16 and 18 bytes in the file.
    auto next_segment = [&]() {
        const std::size_t n = (std::size_t{out[pos + 2]} << 8 | out[pos + 3]) + 2;
        bytes s(out.begin() + pos, out.begin() + pos + n);
        pos += n;
        return s;
    };
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_TRUE(next_segment() == j.app0);
    const bytes exif = next_segment();
    EXPECT_EQ(exif[1], 0xE1);
    // Two marker bytes and two length bytes come first, so the six-byte Exif signature starts at
    // offset 4.
    EXPECT_TRUE(std::equal(exif.begin() + 4, exif.begin() + 10, text_bytes(std::string("Exif\0\0", 6)).begin()));
    const bytes app13 = next_segment();
    ASSERT_EQ(app13[1], 0xED);
    // Resource 1028 holds the datasets and 1061 their digest.
    const bytes resources(app13.begin() + 4 + 14, app13.end());
    // r counts from the first resource. The marker, the length and the 14 bytes of "Photoshop 3.0"
    // with its closing zero have already been cut off.
    std::size_t r = 0;
    bytes iim, digest;
    // Twelve bytes are the smallest resource: signature 4, id 2, empty name 2 and data size 4.
    while (r + 12 <= resources.size()) {
        const int id = resources[r + 4] << 8 | resources[r + 5];
        // The name is a length byte followed by its text, padded together to an even size. An
        // empty name takes (0 + 2) & ~1 = 2 bytes, and one of three letters takes (3 + 2) & ~1 =
        // 4.
        const std::size_t name = (resources[r + 6] + 2) & ~std::size_t{1};
        const std::size_t at = r + 6 + name;
        const std::size_t size = meta::load_u32_be(&resources[at]);
        bytes data(resources.begin() + at + 4, resources.begin() + at + 4 + size);
        if (id == 1028) iim = data;
        if (id == 1061) digest = data;
        // Data is padded to an even size, but the size field gives the unpadded one. Five bytes of
        // data therefore move r by six. Without the rounding the next resource would be read one
        // byte too early.
        r = at + 4 + ((size + 1) & ~std::size_t{1});
    }
    // The digest covers the datasets as the size field counts them, without a padding byte.
    const auto want = meta::md5(iim.data(), iim.size());
    EXPECT_TRUE(digest == bytes(want.begin(), want.end()));
    // The old file without its start marker and its first three segments, that is, DQT and
    // everything after it. pos stands behind the new APP13, so both sides start at the same place
    // even though APP13 has changed its size.
    const bytes rest(j.file.begin() + 2 + j.app0.size() + j.exif.size() + j.app13.size(), j.file.end());
    EXPECT_TRUE(bytes(out.begin() + pos, out.end()) == rest);
    EXPECT_TRUE(has_row(read_rows(photo), "iptc|Headline|New headline"));
}

// The datasets are in the second segment and an unrelated resource in the first. A writer that
// looked at one segment alone would lose either the old Headline or resource 1005.
TEST(writer_rules, resources_split_over_several_segments_are_all_kept) {
    temp_folder tmp;
    const bytes first = photoshop_app13(photoshop_resource(1005, {1, 2, 3, 4}));
    const bytes second = photoshop_app13(photoshop_resource(1028, iim_dataset(2, 105, text_bytes("Old"))));
    const std::string a = tmp.path("a.jpg");
    write_file(a, jpeg_file({first, second}));
    ASSERT_TRUE(meta::write_tags(a, {T("iptc", "City", "Oslo")}));
    const bytes out = read_file(a);
    const std::string text(out.begin(), out.end());
    EXPECT_EQ(text.find("Photoshop 3.0"), text.rfind("Photoshop 3.0"));  // one segment now
    const bytes kept = photoshop_resource(1005, {1, 2, 3, 4});
    // The search is for the complete resource, header and data in one run, so it must have been
    // carried over unchanged.
    EXPECT_NE(std::search(out.begin(), out.end(), kept.begin(), kept.end()), out.end());
    const auto r = read_rows(a);
    EXPECT_TRUE(has_row(r, "iptc|Headline|Old"));
    EXPECT_TRUE(has_row(r, "iptc|City|Oslo"));
}

TEST(writer_rules, untouched_blocks_are_copied_byte_for_byte) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-mm.jpg"));
    const std::string a = tmp.path("a.jpg");
    write_file(a, original);
    ASSERT_TRUE(meta::write_xmp_tags(a, {T("xmp", "xmp:Rating", "1")}));
    const bytes out = read_file(a);
    // Finds the first segment whose content starts with the signature and returns it with marker
    // and length, or nothing. The walk ends at 0xDA, the start of scan, because the image data
    // behind it is not divided into segments with lengths.
    auto segment = [](const bytes& f, const std::string& signature) {
        for (std::size_t pos = 2; pos + 4 <= f.size() && f[pos + 1] != 0xDA;) {
            const std::size_t n = (std::size_t{f[pos + 2]} << 8 | f[pos + 3]) + 2;
            if (std::equal(signature.begin(), signature.end(), f.begin() + pos + 4))
                return bytes(f.begin() + pos, f.begin() + pos + n);
            pos += n;
        }
        return bytes();
    };
    const std::string exif(std::string("Exif\0\0", 6));
    // Without this check, a signature missing from both files would compare as equal, empty
    // against empty.
    EXPECT_FALSE(segment(original, exif).empty());
    EXPECT_TRUE(segment(original, exif) == segment(out, exif));
    // The resources stay as they were; only the digest of the datasets joins them.
    const bytes old_app13 = segment(original, "Photoshop 3.0"), new_app13 = segment(out, "Photoshop 3.0");
    ASSERT_GT(old_app13.size(), 4u);
    // The added digest resource has a 12-byte header (signature, id, empty name, size) and the 16
    // bytes of an MD5, 28 in total.
    ASSERT_EQ(new_app13.size(), old_app13.size() + 12 + 16);
    // The comparison starts after the marker and length, since the length has grown by 28. The old
    // content must then be the exact beginning of the new.
    EXPECT_TRUE(std::equal(old_app13.begin() + 4, old_app13.end(), new_app13.begin() + 4));
}

// The reader lists the orientation of IFD0 and of IFD1 as separate rows with the same name. Two
// rows are expected where IFD1 already had the tag and one where it had not, and the old value 1
// must not remain in either.
TEST(writer_rules, orientation_reaches_ifd1_only_where_it_was) {
    temp_folder tmp;
    for (bool ifd1 : {true, false}) {
        const std::string photo = tmp.path(ifd1 ? "with.jpg" : "without.jpg");
        write_file(photo, layout_jpeg(ifd1).file);
        ASSERT_TRUE(meta::write_tags(photo, {T("exif", "Orientation", "0x8")}));
        const auto r = read_rows(photo);
        EXPECT_EQ(std::count(r.begin(), r.end(), "exif|Orientation|8"), ifd1 ? 2 : 1);
        EXPECT_EQ(std::count(r.begin(), r.end(), "exif|Orientation|1"), 0);
    }
}

// Maker notes often hold offsets counted from the start of the TIFF block. Moving the note within
// the block would break them even if its own bytes were copied correctly.
TEST(writer_rules, maker_note_stays_where_it_was) {
    temp_folder tmp;
    const layout_jpeg j(false, true);
    const std::string photo = tmp.path("a.jpg");
    write_file(photo, j.file);
    // A new value: the block grows, so the append mode writes it (a change that fits where the
    // old value stands would be written in place).
    std::string log = captured([&] {
        EXPECT_TRUE(meta::write_tags(photo, {T("exif", "Orientation", "3"), T("usercomment", "", "ASCII \"grown\"")}));
    });
    // Confirms that the append path really ran. Otherwise the comparison of positions could pass
    // on an in-place write, which moves nothing.
    EXPECT_NE(log.find("  -- Updating TIFF by append.\n"), std::string::npos);
    const bytes out = read_file(photo);
    const std::size_t exif_at = 2 + j.app0.size();
    // Ten bytes go before the TIFF block: marker 2, length 2 and "Exif" with its two zeros 6.
    const bytes old_block(j.exif.begin() + 10, j.exif.end());
    // The length field counts itself and the six-byte signature, so the TIFF block is the field's
    // value minus 8.
    const std::size_t new_length = (std::size_t{out[exif_at + 2]} << 8 | out[exif_at + 3]) - 8;
    const bytes new_block(out.begin() + exif_at + 10, out.begin() + exif_at + 10 + new_length);
    meta::tiff_block before, after;
    before.parse(old_block.data(), old_block.size());
    after.parse(new_block.data(), new_block.size());
    meta::tiff_block::value_view a, b;
    ASSERT_TRUE(before.get_tag(meta::tiff_dir::exif, 37500, a));
    ASSERT_TRUE(after.get_tag(meta::tiff_dir::exif, 37500, b));
    // The views point into the two block buffers, so subtracting each buffer's start gives the
    // note's offset inside its block.
    EXPECT_EQ(a.data - old_block.data(), b.data - new_block.data());
    EXPECT_TRUE(std::equal(a.data, a.data + a.size, b.data));
}

// A JPEG segment length has 16 bits, so a packet held in one segment has to stay below 64 KB. The
// 64000 characters fit by themselves but not together with the rest of the packet, whereas the
// 70000-character title is too long alone. Dropping thumbnails still counts as success.
TEST(writer_rules, packet_size_limit_drops_thumbnails_then_fails) {
    temp_folder tmp;
    const bytes original = read_file(data_path("xmp-only.jpg"));
    const std::string a = tmp.path("a.jpg");
    write_file(a, original);
    // Thumbnails alone push the packet over: they go, the rest is written.
    ASSERT_TRUE(meta::write_tags(a, {T("xmp", "xmp:Thumbnails", std::string(64000, 'Q')),
                                     T("xmp", "xmp:Rating", "2")}));
    auto r = read_rows(a);
    EXPECT_TRUE(has_row(r, "xmp|xmp:Rating|2"));
    EXPECT_FALSE(std::any_of(r.begin(), r.end(), [](const std::string& s) {
        return s.find("xmp:Thumbnails") != std::string::npos;
    }));
    // A packet too large anyway: refused, and the photo stays as it was.
    const std::string b = tmp.path("b.jpg");
    write_file(b, original);
    const std::string log = captured([&] {
        EXPECT_FALSE(meta::write_tags(b, {T("xmp", "dc:title", std::string(70000, 'T'))}));
    });
    EXPECT_NE(log.find("  ** Extended XMP not supported yet.\n"), std::string::npos);
    EXPECT_TRUE(read_file(b) == original);
    EXPECT_FALSE(fs::exists(b + ".new"));
}

// Sets the raw extension lists of writer and reader together, since both have to agree on whether
// a photo's XMP is in the file or in a sidecar. The lists outlive a test, so the destructor puts
// back the defaults, not whatever was set before.
struct raw_lists {
    explicit raw_lists(const std::string& list) {
        meta::set_writer_raw_extensions(list);
        meta::set_reader_raw_extensions(list);
    }
    ~raw_lists() {
        meta::set_writer_raw_extensions(meta::default_writer_raw_extensions);
        meta::set_reader_raw_extensions(meta::default_reader_raw_extensions);
    }
};

TEST(writer_rules, where_each_kind_of_file_keeps_its_metadata) {
    temp_folder tmp;
    const bytes nef = read_file(data_path("raw.NEF"));
    const bytes sidecar = read_file(data_path("raw.xmp"));
    {
        // A raw photo without sidecar: the sidecar is made with just the new property.
        const std::string photo = tmp.path("IMG_1.CR2");
        write_file(photo, text_bytes("II*\0not really raw"));
        ASSERT_TRUE(meta::write_xmp_tags(photo, {T("xmp", "xmp:Rating", "3")}));
        meta::tag_list list;
        ASSERT_TRUE(meta::read_xmp_sidecar(photo, list));
        // Compares the full list, so the new sidecar may hold nothing besides the rating.
        EXPECT_EQ(rows(list), std::vector<std::string>{"xmp|xmp:Rating|3"});
        EXPECT_TRUE(read_file(photo) == text_bytes("II*\0not really raw"));
        // A sidecar already there in upper case is the one written.
        const std::string other = tmp.path("IMG_2.CR2");
        write_file(other, text_bytes("raw"));
        write_file(tmp.path("IMG_2.XMP"), sidecar);
        ASSERT_TRUE(meta::write_xmp_tags(other, {T("xmp", "xmp:Rating", "1")}));
        // A second sidecar in lower case would leave two files competing for the same photo.
        EXPECT_FALSE(fs::exists(tmp.path("IMG_2.xmp")));
        list.clear();
        ASSERT_TRUE(meta::read_xmp_sidecar(other, list));
        EXPECT_TRUE(has_row(rows(list), "xmp|xmp:Rating|1"));
        EXPECT_TRUE(has_row(rows(list), "xmp|xmp:Label|Review"));
    }
    {
        // With the sidecar preference off, a TIFF-structured raw is rewritten itself.
        raw_lists off(".MOV;.PNG");
        // .NEF is not in the list set above, so this photo is no longer sent to a sidecar.
        const std::string photo = tmp.path("b.NEF");
        write_file(photo, nef);
        ASSERT_TRUE(meta::write_xmp_tags(photo, {T("xmp", "xmp:Rating", "3")}));
        EXPECT_FALSE(fs::exists(tmp.path("b.xmp")));
        EXPECT_TRUE(has_row(read_rows(photo), "xmp|xmp:Rating|3"));
        // A file that is neither JPEG nor TIFF falls back to its sidecar.
        const std::string gif = tmp.path("c.gif");
        write_file(gif, text_bytes("GIF89a tiny"));
        // The name matters as well as the content: .gif promises neither JPEG nor TIFF, so a
        // sidecar is used. The same bytes named .jpg are refused in a later test.
        ASSERT_TRUE(meta::write_tags(gif, {T("xmp", "xmp:Rating", "4")}));
        EXPECT_TRUE(read_file(gif) == text_bytes("GIF89a tiny"));
        meta::tag_list list;
        ASSERT_TRUE(meta::read_xmp_sidecar(gif, list));
        EXPECT_TRUE(has_row(rows(list), "xmp|xmp:Rating|4"));
    }
    {
        // Rotation reaches a raw file's own TIFF block and leaves the sidecar's properties.
        const std::string photo = tmp.path("d.NEF");
        write_file(photo, nef);
        write_file(tmp.path("d.xmp"), sidecar);
        // The raw lists are back to their defaults here, because the guard of the previous block
        // has been destroyed.
        ASSERT_TRUE(meta::write_tags_all_blocks(photo, {T("exif", "Orientation", "8")}));
        meta::tag_list list;
        meta::read_exif_tags(photo, list);
        // The orientation is written under the group "exif" but read from a raw file under "tiff".
        // Writing with the group "tiff" is refused.
        const meta::tag* o = meta::find_tag(list, "tiff", "Orientation");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->value, "8");
        list.clear();
        ASSERT_TRUE(meta::read_xmp_sidecar(photo, list));
        EXPECT_TRUE(has_row(rows(list), "xmp|xmp:Label|Review"));
        EXPECT_TRUE(has_row(rows(list), "xmp|dc:subject[1]|sidecar"));
    }
}

TEST(writer_rules, refused_groups_write_nothing_and_refused_values_only_skip_themselves) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const std::string a = tmp.path("a.jpg");
    // An unknown group stops the complete call. The rating before it and the city after it are
    // valid, yet the file must stay byte for byte the same.
    for (const char* group : {"tiff", "system"}) {
        write_file(a, original);
        const std::string log = captured([&] {
            EXPECT_FALSE(meta::write_tags(a, {T("xmp", "xmp:Rating", "1"), T(group, "Orientation", "6"),
                                              T("iptc", "City", "Oslo")}));
        });
        EXPECT_NE(log.find(std::string("** Unrecognized data form: \"") + group + "\".\n"), std::string::npos);
        EXPECT_TRUE(read_file(a) == original);
    }
    write_file(a, original);
    const std::string log = captured([&] {
        // The result is false although the rating is written. A caller must not take false to mean
        // that the file is unchanged; here it means that some value was refused.
        EXPECT_FALSE(meta::write_tags(a, {T("exif", "DateTimeOriginal", "yesterday"),
                                          T("usercomment", "", "EBCDIC text"),
                                          T("xmp", "xmp:Rating", "1")}));
    });
    EXPECT_NE(log.find("  ** Date must be in ISO 8601 form.\n"), std::string::npos);
    EXPECT_NE(log.find("  ** Need to tell endianness and BOMness\n"), std::string::npos);
    const auto r = read_rows(a);
    EXPECT_TRUE(has_row(r, "xmp|xmp:Rating|1"));
    // The refused date leaves the stored one in place instead of clearing it.
    EXPECT_TRUE(has_row(r, "exif|DateTimeOriginal|2026:12:13 09:08:07"));
    // Nothing to load: nothing written, and the caller is told.
    EXPECT_FALSE(meta::write_tags(tmp.path("missing.jpg"), {T("xmp", "xmp:Rating", "1")}));
    EXPECT_FALSE(fs::exists(tmp.path("missing.jpg")));
}

TEST(writer_rules, partial_dates) {
    temp_folder tmp;
    const std::string a = tmp.path("a.jpg");
    write_file(a, read_file(data_path("iptc-only.jpg")));
    // One Exif date also sets the IPTC date and time. The Z becomes +0000, giving 103005+0000.
    ASSERT_TRUE(meta::write_tags(a, {T("exif", "DateTimeOriginal", "2011-12-31T10:30:05Z")}));
    EXPECT_TRUE(has_row(read_rows(a), "iptc|Time Created|103005+0000"));
    // With just a year, each block shows the unknown parts in its own way: Exif keeps its 19
    // characters with blanks, IPTC uses 00 for month and day, and XMP stops after the year. The
    // time written by the previous call must go, or it would be combined with the new date.
    ASSERT_TRUE(meta::write_tags(a, {T("exif", "DateTimeOriginal", "2011")}));
    const auto r = read_rows(a);
    EXPECT_TRUE(has_row(r, "exif|DateTimeOriginal|2011:  :     :  :  "));
    EXPECT_TRUE(has_row(r, "iptc|Date Created|20110000"));
    EXPECT_FALSE(std::any_of(r.begin(), r.end(), [](const std::string& s) {
        return s.rfind("iptc|Time Created", 0) == 0;
    }));
    EXPECT_TRUE(has_row(r, "xmp|photoshop:DateCreated|2011"));
}

TEST(writer_rules, stored_forms_of_gps_and_creator) {
    temp_folder tmp;
    const std::string a = tmp.path("a.jpg");
    write_file(a, read_file(data_path("iptc-only.jpg")));
    // The reference may come after its coordinate; a ref alone later moves the letter.
    ASSERT_TRUE(meta::write_tags(a, {T("gps", "GPSLatitude", "33,51,24.567"),
                                     T("gps", "GPSLatitudeRef", "S"),
                                     T("gps", "GPSLongitude", "151,12,35"),
                                     T("gps", "GPSAltitude", "-12.5"),
                                     T("iptc", "Creator", "Ann;Bob")}));
    auto r = read_rows(a);
    // One write reaches several blocks in different forms. Seconds are rounded to hundredths, so
    // 24.567 becomes 24.57. Altitude is stored without its sign as 1250/100, with reference 1 for
    // below sea level. XMP appends the hemisphere letter to the coordinate, and E is used for the
    // longitude given without a reference. The creator is not split at ';'.
    for (const char* row : {"gps|GPSLatitudeRef|S", "gps|GPSLatitude|33,51,24.57",
                            "gps|GPSLongitude|151,12,35", "gps|GPSAltitude|1250/100",
                            "gps|GPSAltitudeRef|1", "xmp|exif:GPSLatitude|33,51,24.57S",
                            "xmp|exif:GPSLongitude|151,12,35.00E", "xmp|exif:GPSAltitude|12.5",
                            "xmp|exif:GPSAltitudeRef|1", "xmp|dc:creator[1]|Ann;Bob",
                            "iptc|Creator|Ann;Bob", "exif|Artist|Ann;Bob"})
        EXPECT_TRUE(has_row(r, row)) << row;
    // No coordinate is passed here, so the writer has to take the one already stored and replace
    // its letter in XMP.
    ASSERT_TRUE(meta::write_tags(a, {T("gps", "GPSLongitudeRef", "W")}));
    r = read_rows(a);
    EXPECT_TRUE(has_row(r, "xmp|exif:GPSLongitude|151,12,35.00W"));
    EXPECT_TRUE(has_row(r, "gps|GPSLongitudeRef|W"));
    // An ordered array: dc:creator is a sequence of names.
    const bytes file = read_file(a);
    const std::string text(file.begin(), file.end());
    const auto creator = text.find("<dc:creator>");
    ASSERT_NE(creator, std::string::npos);
    // The first rdf element after the opening tag is the array's container, and its nine
    // characters must be <rdf:Seq>.
    EXPECT_EQ(text.compare(text.find("<rdf:", creator), 9, "<rdf:Seq>"), 0);
}

TEST(writer_rules, damaged_jpegs_are_not_written) {
    temp_folder tmp;
    // The first length, 0x4000, claims 16384 bytes in a file of eight. A length of 1 is impossible
    // because the field counts its own two bytes. The cut resource announces nine bytes of data
    // and has one.
    const struct {
        const char* name;
        bytes file;
    } damaged[] = {
        {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x'}},
        {"segment length below two", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01, 0xFF, 0xD9}},
        {"Exif without a TIFF header", jpeg_file({exif_app1(text_bytes("JUNKJUNKJUNK"))})},
        {"XMP that is not XML", jpeg_file({xmp_app1("<x:xmpmeta><rdf:RDF")})},
        {"Photoshop resource cut", jpeg_file({photoshop_app13({'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 9, 1})})},
    };
    for (const auto& d : damaged) {
        const std::string a = tmp.path("a.jpg");
        write_file(a, d.file);
        const std::string log = captured([&] { EXPECT_FALSE(meta::write_tags(a, {T("xmp", "xmp:Rating", "1")})) << d.name; });
        EXPECT_NE(log.find("  ** Parse failure\n"), std::string::npos) << d.name;
        EXPECT_TRUE(read_file(a) == d.file) << d.name;
        EXPECT_FALSE(fs::exists(a + ".new")) << d.name;
    }
    // A file holding nothing but the start marker is reported as too short, not as a parse
    // failure.
    const std::string tiny = tmp.path("tiny.jpg");
    write_file(tiny, {0xFF, 0xD8});
    const std::string log = captured([&] { EXPECT_FALSE(meta::write_tags(tiny, {T("xmp", "xmp:Rating", "1")})); });
    EXPECT_NE(log.find("  ** File too short.\n"), std::string::npos);
}

// A path that is no file says so, as the swap says it of a target in the way: a folder is not a
// file too short to be a photo, and a pipe named like a photo is never opened (a read from it
// would wait for a writer that never comes).
TEST(writer_rules, a_path_that_is_no_file_is_named_for_what_it_is) {
    temp_folder tmp;
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    } cases[] = {
        {"album", [](const std::string& p) { fs::create_directory(p); }, " is a folder"},
        {"folder.jpg", [](const std::string& p) { fs::create_directory(p); }, " is a folder"},
        {"pipe.jpg", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, " is not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string path = tmp.path(c.name);
        c.make(path);
        const std::string log = captured([&] { EXPECT_FALSE(meta::write_tags(path, {T("xmp", "xmp:Rating", "1")})) << c.name; });
        // The complete output is compared, so any additional message would fail the test too.
        EXPECT_EQ(log, "  ** Can't open file.\n  ** " + path + c.reason + "\n") << c.name;
        const std::string grouped = captured([&] {
            EXPECT_EQ(meta::write_tags_to_files({path}, {T("xmp", "xmp:Rating", "1")}), std::vector<bool>{false}) << c.name;
        });
        // The same path given through the group call must print exactly what the single call
        // printed.
        EXPECT_EQ(grouped, log) << c.name;
        EXPECT_FALSE(fs::exists(path + ".new")) << c.name;
    }
}

// A write that does not land says why, naming the file at fault, through each entry point and
// for each photo of a group; the photos written beside it have no reason.
TEST(writer_rules, a_write_that_does_not_land_gives_its_reason) {
    temp_folder tmp;
    const std::string good = tmp.path("good.jpg");
    write_file(good, jpeg_file({}));
    // The expected reason is a function because the path is not known until the temporary folder
    // exists. In the .NEF cases the fault is in the sidecar, so the reason must name that file and
    // not the photo. Cutting four characters removes ".NEF".
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string (*reason)(const std::string& photo);
    } cases[] = {
        {"cut.NEF", [](const std::string& p) {
             write_file(p, text_bytes("raw"));
             write_file(p.substr(0, p.size() - 4) + ".xmp", text_bytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF"));
         },
         [](const std::string& p) { return p.substr(0, p.size() - 4) + ".xmp can't be read: XML parsing failure"; }},
        {"piped.NEF", [](const std::string& p) {
             write_file(p, text_bytes("raw"));
             ASSERT_EQ(::mkfifo((p.substr(0, p.size() - 4) + ".xmp").c_str(), 0600), 0);
         },
         [](const std::string& p) {
             return "can't open " + p.substr(0, p.size() - 4) + ".xmp: it is a named pipe, not a regular file";
         }},
        {"folder.jpg", [](const std::string& p) { fs::create_directory(p); },
         [](const std::string& p) { return "can't open " + p + ": it is a folder, not a regular file"; }},
        {"damaged.jpg", [](const std::string& p) { write_file(p, {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x'}); },
         [](const std::string& p) { return p + " can't be read: segment at 2 runs past the end"; }},
        {"short.jpg", [](const std::string& p) { write_file(p, {0xFF, 0xD8}); },
         [](const std::string& p) { return p + " is too short to be a photo"; }},
    };
    for (const auto& c : cases) {
        const std::string path = tmp.path(c.name);
        c.make(path);
        const std::string expected = c.reason(path);
        std::string reason;
        captured([&] { EXPECT_FALSE(meta::write_xmp_tags(path, {T("xmp", "xmp:Rating", "3")}, &reason)) << c.name; });
        EXPECT_EQ(reason, expected) << c.name;
        std::vector<std::string> reasons;
        captured([&] {
            // Results and reasons follow the order of the paths. The good photo comes first and is
            // written even though the one after it fails.
            EXPECT_EQ(meta::write_tags_to_files({good, path}, {T("xmp", "xmp:Rating", "3")}, &reasons),
                      (std::vector<bool>{true, false})) << c.name;
        });
        EXPECT_EQ(reasons, (std::vector<std::string>{"", expected})) << c.name;
    }
    std::string reason;
    captured([&] { EXPECT_FALSE(meta::write_tags(good, {T("xmp", "xmp:Rating", "3"), T("exif", "DateTimeOriginal", "yesterday")}, &reason)); });
    EXPECT_EQ(reason, "the value \"yesterday\" of DateTimeOriginal was refused");
    // reason still holds the text of the failed call, so this also checks that a successful write
    // empties it.
    captured([&] { EXPECT_TRUE(meta::write_tags(good, {T("xmp", "xmp:Rating", "2")}, &reason)); });
    EXPECT_EQ(reason, "");
}

// The reader takes the XMP of a photo named as a JPEG or a TIFF from the file by what its name
// says, never from a sidecar: a photo whose content is something else is refused with its reason
// through every entry point, and neither the photo nor a sidecar is written.
TEST(writer_rules, a_photo_that_is_not_what_its_name_says_is_refused) {
    temp_folder tmp;
    tiff_builder tiff(false);
    const int ifd0 = tiff.directory();
    tiff.shorts(ifd0, 256, {8});
    // A BigTIFF header has version 43 (0x2B) where a TIFF has 42, then an offset size of 8 and an
    // eight-byte offset. Here the offset is 16, where a directory with no entries follows.
    const bytes big_tiff = {'I', 'I', 0x2B, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0};
    // The byte after the start marker is 0x00 where a marker's 0xFF belongs. The rest looks like
    // an ordinary JFIF header, so a check of the first two bytes alone would accept it.
    const bytes jfif_after_soi = {0xFF, 0xD8, 0x00, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1,
                                  0, 1, 0, 0, 0xFF, 0xD9};
    const struct {
        const char* name;
        bytes content;
        const char* why;
    } cases[] = {
        {"soi.jpg", jfif_after_soi, "no marker follows its start of image"},
        {"big.jpg", big_tiff, "it is a BigTIFF named as a JPEG"},
        {"plain.JPEG", tiff.build(), "it is a TIFF named as a JPEG"},
        {"gif.jpg", text_bytes("GIF89a tiny"), "it is not a JPEG"},
        {"jfif.tif", jpeg_file({}), "it is a JPEG named as a TIFF"},
        {"big.tif", big_tiff, "a BigTIFF's metadata is read but not written"},
    };
    const meta::tag_list marks = {T("xmp", "xmp:Rating", "4")};
    // These go to IPTC and GPS rather than XMP, so the refusal is shown not to depend on which
    // block a write is meant for.
    const meta::tag_list fields = {T("iptc", "Headline", "Harbour"), T("gps", "GPSLatitudeRef", "N"),
                                   T("gps", "GPSLatitude", "54,49,22.8")};
    for (const auto& c : cases) {
        const std::string photo = tmp.path(c.name);
        write_file(photo, c.content);
        const std::string expected = photo + " can't be read: " + c.why;
        std::string reason;
        std::string log = captured([&] { EXPECT_FALSE(meta::write_xmp_tags(photo, marks, &reason)) << c.name; });
        EXPECT_EQ(reason, expected) << c.name;
        EXPECT_EQ(log, "  ** Parse failure\n  ** " + photo + ": " + c.why + "\n") << c.name;
        captured([&] { EXPECT_FALSE(meta::write_tags(photo, fields, &reason)) << c.name; });
        EXPECT_EQ(reason, expected) << c.name;
        std::vector<std::string> reasons;
        captured([&] {
            EXPECT_EQ(meta::write_tags_to_files({photo}, marks, &reasons), std::vector<bool>{false}) << c.name;
        });
        EXPECT_EQ(reasons, std::vector<std::string>{expected}) << c.name;
        EXPECT_TRUE(read_file(photo) == c.content) << c.name;
        // Falling back to a sidecar would look like success, but the reader takes no XMP from a
        // sidecar for these names, so the rating would be lost to it.
        EXPECT_FALSE(fs::exists(meta::sidecar_path(photo))) << c.name;
        EXPECT_FALSE(fs::exists(photo + ".new")) << c.name;
    }
}

// A namespace name that holds a quote reads well from a packet that quotes it the other way, but
// the toolkit writes every name back between double quotes as it is: such a packet would leave a
// photo or sidecar that nothing can read again, so the write fails and leaves the files alone.
TEST(writer_rules, packets_that_would_not_read_back_are_not_written) {
    temp_folder tmp;
    // Single quotes around the namespace name make the double quote inside it legal XML here.
    // Between double quotes the same name would end early.
    const std::string xmp = packet("<q:v>1</q:v>", "xmlns:q='http://example.com/\"q/'");
    tiff_builder tiff(false);
    const int ifd0 = tiff.directory();
    tiff.shorts(ifd0, 256, {8});
    // Tag 700 is where a TIFF keeps its XMP packet. With the JPEG segment and the sidecar, the
    // cases cover the three places a packet is written to.
    tiff.entry(ifd0, 700, 1, static_cast<std::uint32_t>(xmp.size()), text_bytes(xmp));
    const struct {
        const char* photo;
        bytes content;
        bool sidecar;
    } cases[] = {
        {"a.jpg", jpeg_file({xmp_app1(xmp)}), false},
        {"b.tif", tiff.build(), false},
        {"c.CR2", text_bytes("raw"), true},
    };
    for (const auto& c : cases) {
        const std::string photo = tmp.path(c.photo);
        const std::string sidecar = meta::sidecar_path(photo);
        write_file(photo, c.content);
        if (c.sidecar) write_file(sidecar, text_bytes(xmp));
        const std::string log = captured([&] { EXPECT_FALSE(meta::write_tags(photo, {T("xmp", "xmp:Rating", "1")})) << c.photo; });
        EXPECT_NE(log.find("  ** Write failure\n"), std::string::npos) << c.photo;
        EXPECT_NE(log.find("would not read back"), std::string::npos) << c.photo;
        EXPECT_TRUE(read_file(photo) == c.content) << c.photo;
        // Where a sidecar was there before, it must be unchanged; in the other cases none may
        // appear.
        if (c.sidecar) EXPECT_TRUE(read_file(sidecar) == text_bytes(xmp)) << c.photo;
        else EXPECT_FALSE(fs::exists(sidecar)) << c.photo;
        EXPECT_FALSE(fs::exists(photo + ".new")) << c.photo;
    }
}

// The threads write to different photos, so they share no file. What they could disturb is state
// inside the writer, and each call must succeed as if it ran alone.
TEST(writer_rules, calls_from_two_threads_are_serialised) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-mm.jpg"));
    const std::string a = tmp.path("a.jpg"), b = tmp.path("b.jpg");
    write_file(a, original);
    write_file(b, original);
    std::atomic<int> failures{0};
    // The lambda is copied into both threads but refers to the one counter, which is atomic for
    // that reason. It must outlive the threads, so both are joined before it is read. The ratings
    // stay within 0 to 5 through i % 6.
    auto writer = [&failures](const std::string& path, const char* prefix) {
        for (int i = 0; i < 8; ++i)
            if (!meta::write_tags(path, {T("iptc", "Headline", prefix + std::to_string(i)),
                                         T("xmp", "xmp:Rating", std::to_string(i % 6))}))
                ++failures;
    };
    std::thread ta(writer, a, "A"), tb(writer, b, "B");
    ta.join();
    tb.join();
    EXPECT_EQ(failures, 0);
    // Within a thread the writes follow one another, so the headline left in each photo is that of
    // the last round, number 7, with the prefix of its own thread.
    EXPECT_TRUE(has_row(read_rows(a), "iptc|Headline|A7"));
    EXPECT_TRUE(has_row(read_rows(b), "iptc|Headline|B7"));
}

}  // namespace
