/*
 * Checks the metadata readers against prepared files and packets, mostly by comparing tags as text
 * in their order. read_tags gathers every block of a file, while read_xmp_tags, read_exif_tags and
 * read_location_tags take shorter roads, and many tests hold two of these against each other.
 * Special files are spliced together by the fixture helpers and written to a temporary folder. The
 * list of raw extensions is shared by the whole process, so the reader fixture puts it back after
 * each test. Messages on stdout and stderr are captured, in many cases to check their exact text.
 */
#include "meta/reader.h"

#include "meta/scanner.h"
#include "meta_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meta_test;
using ::testing::HasSubstr;

// Leaves out the tags of other groups but keeps the order, so the comparisons below also fix the
// order of the XMP tags.
std::vector<std::string> xmp_rows(const meta::tag_list& list) {
    std::vector<std::string> out;
    for (const auto& t : list)
        if (t.group == "xmp") out.push_back(t.name + "=" + t.value);
    return out;
}

bool has_group(const meta::tag_list& list, const std::string& group) {
    for (const auto& t : list)
        if (t.group == group) return true;
    return false;
}

// A list property gives a row with an empty value, then one row per item counted from 1. A
// qualifier follows its item as a row of its own, as in dc:description[1]/?xml:lang.
TEST(xmp_packet, nodes_become_tags) {
    const std::string full = packet(
        "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Hello</rdf:li></rdf:Alt></dc:description>",
        "xmp:Rating='3'");
    // Has neither the xpacket lines nor the x:xmpmeta element around it.
    const std::string bare =
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Label='Review'/></rdf:RDF>";
    struct row {
        const char* what;
        std::string text;
        std::vector<std::string> want;
        // The expected start of the message on stderr; an empty text means that the parse must
        // succeed.
        const char* message;
    };
    const row rows_[] = {
        {"wrapped", full,
         {"xmp:Rating=3", "dc:subject=", "dc:subject[1]=a", "dc:subject[2]=b", "dc:description=",
          "dc:description[1]=Hello", "dc:description[1]/?xml:lang=x-default"},
         ""},
        {"bare rdf:RDF", bare, {"xmp:Label=Review"}, ""},
        {"malformed", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><broken", {},
         "malformed: XMP #201: XML parsing failure\n"},
        {"cut in half", full.substr(0, full.size() / 2), {}, "cut in half: XMP #201"},
    };
    for (const row& r : rows_) {
        // Starts with a tag from another block, to show that parsing appends and that a failure
        // leaves earlier tags alone.
        meta::tag_list list{{"exif", "Make", "Kept", "ASCII", "271"}};
        // The toolkit's own bare message is not let through: the failure is told with its source.
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = meta::parse_xmp_packet(r.text.data(), r.text.size(), list, r.what);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, *r.message == 0) << r.what;
        EXPECT_EQ(xmp_rows(list), r.want) << r.what;
        EXPECT_EQ(list.front().value, "Kept") << r.what;
        for (const auto& t : list)
            if (t.group == "xmp") {
                EXPECT_TRUE(t.type == "string" && t.id.empty()) << r.what;
            }
        EXPECT_EQ(out, "") << r.what;
        if (*r.message) EXPECT_EQ(err.rfind(r.message, 0), 0u) << r.what << "\n" << err;
        else EXPECT_EQ(err, "") << r.what;
        // The first line break must also be the last character, so a failure is told in exactly
        // one line.
        EXPECT_EQ(err.find('\n'), err.empty() ? std::string::npos : err.size() - 1) << r.what << "\n" << err;
    }
}

struct reader : ::testing::Test {
    temp_folder dir;
    // Runs after a failed assertion too, so a changed extension list can't leak into the next
    // test.
    void TearDown() override { meta::set_reader_raw_extensions(meta::default_reader_raw_extensions); }
    // Writing a name again replaces the file, and the path returned is the same.
    std::string put(const std::string& name, const bytes& content) {
        write_file(dir.path(name), content);
        return dir.path(name);
    }
};

TEST_F(reader, jpeg_xmp_road_takes_the_last_packet_longer_than_49_bytes) {
    const bytes base = read_file(data_path("iptc-only.jpg"));
    // One packet has only a rating, the other only a label. A result with the label alone shows
    // that the last packet wins and that the two are not merged.
    const std::string two = put("two.jpg", splice_after_soi(base, {xmp_app1(packet("", "xmp:Rating='1'")),
                                                                   xmp_app1(packet("", "xmp:Label='Gray'"))}));
    meta::tag_list fast, full;
    meta::read_xmp_tags(two, fast);
    meta::read_tags(two, full);
    EXPECT_EQ(xmp_rows(fast), std::vector<std::string>{"xmp:Label=Gray"});
    EXPECT_EQ(xmp_rows(full), std::vector<std::string>{"xmp:Label=Gray"});
    EXPECT_TRUE(has_group(full, "iptc"));
    EXPECT_FALSE(has_group(fast, "iptc"));

    // A 49-byte marker (the signature and a 20-byte packet) is ignored; at 50 bytes the packet
    // is handed to the toolkit, which rejects this one.
    for (std::size_t packet_length : {20u, 21u}) {
        // xmp_app1 puts 29 bytes, the signature and its zero, in front of the letters: 29 + 20 =
        // 49 and 29 + 21 = 50.
        const std::string path = put("short.jpg", splice_after_soi(base, {xmp_app1(std::string(packet_length, 'x'))}));
        meta::tag_list list;
        ::testing::internal::CaptureStderr();
        meta::read_xmp_tags(path, list);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(list.empty());
        // The message must come for 21 letters and must not come for 20.
        EXPECT_EQ(told.rfind(path + ": XMP #", 0) == 0, packet_length == 21) << told;
    }
}

TEST_F(reader, malformed_packet_keeps_the_other_blocks) {
    tiff_builder b(false);
    // 271 is the tag Make. The three letters and the closing zero fit into the entry, so the block
    // needs no value behind its directory.
    b.ascii(b.directory(), 271, "Cam");
    const std::string path = put("bad.jpg", splice_after_soi(read_file(data_path("iptc-only.jpg")),
                                                             {exif_app1(b.build()), xmp_app1("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><oops")}));
    meta::tag_list fast, full;
    // The toolkit's failure is told with the file's path, once for both readings.
    ::testing::internal::CaptureStderr();
    meta::read_xmp_tags(path, fast);
    ::testing::internal::CaptureStdout();
    meta::read_tags(path, full);
    ::testing::internal::GetCapturedStdout();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fast.empty());
    // The capture spans both readings, so equality with a single line shows that the second one
    // does not repeat the message.
    EXPECT_EQ(told, path + ": XMP #201: XML parsing failure\n");
    // The blocks around the broken packet, the Exif segment before it and the file's own IPTC
    // data, must still be read.
    ASSERT_NE(meta::find_tag(full, "exif", "Make"), nullptr);
    EXPECT_EQ(meta::find_tag(full, "iptc", "Headline")->value, "Bridge at dawn");
    EXPECT_FALSE(has_group(full, "xmp"));
}

TEST_F(reader, each_road_reads_the_same_tiff_packet) {
    meta::tag_list fast, full;
    meta::read_xmp_tags(data_path("full.tif"), fast);
    meta::read_tags(data_path("full.tif"), full);
    EXPECT_FALSE(fast.empty());
    // The short road and the full one must agree on content and order, not just both find
    // something.
    EXPECT_EQ(xmp_rows(fast), xmp_rows(full));
    EXPECT_FALSE(has_group(fast, "tiff"));
    int label = 0, rating = 0;
    // Turns the texts of the XMP tags into numbers; both results are read from the list and not
    // from the file.
    meta::read_label_and_rating(fast, label, rating);
    EXPECT_EQ(label, 4);
    EXPECT_EQ(rating, 4);

    meta::tag_list from_jpeg;
    meta::read_xmp_tags(data_path("full-mm.jpg"), from_jpeg);
    // The JPEG carries the same XMP as the TIFF file, so the container must make no difference.
    EXPECT_EQ(xmp_rows(from_jpeg), xmp_rows(full));
}

// The XMP road yields nothing for TIFF data under a .jpg name, while read_tags still finds the
// TIFF and XMP blocks.
TEST_F(reader, tiff_behind_a_jpg_name) {
    meta::tag_list fast, full;
    ::testing::internal::CaptureStderr();
    meta::read_xmp_tags(data_path("tiff-named.jpg"), fast);
    ::testing::internal::GetCapturedStderr();
    meta::read_tags(data_path("tiff-named.jpg"), full);
    EXPECT_TRUE(fast.empty());
    EXPECT_EQ(meta::find_tag(full, "tiff", "Make")->value, "TamorCam");
    EXPECT_TRUE(has_group(full, "xmp"));
}

TEST_F(reader, raw_files_keep_their_xmp_in_the_sidecar) {
    // The photo and the sidecar share the name up to the extension, which is how the reader pairs
    // them.
    const std::string nef = put("A.NEF", read_file(data_path("raw.NEF")));
    put("A.xmp", read_file(data_path("raw.xmp")));
    const std::vector<std::string> sidecar{"xmp:Rating=5", "xmp:Label=Review", "dc:subject=",
                                           "dc:subject[1]=sidecar"};

    meta::tag_list full, fast, location, exif;
    meta::read_tags(nef, full);
    meta::read_xmp_tags(nef, fast);
    meta::read_location_tags(nef, location);
    meta::read_exif_tags(nef, exif);
    EXPECT_EQ(xmp_rows(full), sidecar);
    ASSERT_GE(full.size(), 5u);
    EXPECT_EQ(full[0].name, "xmp:Rating");  // the sidecar comes first
    EXPECT_EQ(meta::find_tag(full, "tiff", "Model")->value, "TC raw");
    EXPECT_EQ(meta::find_tag(full, "iptc", "Headline")->value, "Raw headline");
    EXPECT_EQ(xmp_rows(fast), sidecar);
    // The same number of tags as in the sidecar means that nothing from the raw file itself was
    // mixed in.
    EXPECT_EQ(fast.size(), sidecar.size());
    EXPECT_EQ(xmp_rows(location), sidecar);
    EXPECT_EQ(location.size(), sidecar.size());
    // The Exif road must leave the sidecar alone.
    EXPECT_FALSE(has_group(exif, "xmp"));
    EXPECT_EQ(meta::find_tag(exif, "exif", "DateTimeOriginal")->value, "2026:12:13 09:08:07");

    // With the sidecar preference off, a raw file reads like any other and the sidecar is ignored.
    meta::set_reader_raw_extensions(".MOV;.PNG");
    meta::tag_list plain;
    meta::read_xmp_tags(nef, plain);
    // These are the values inside the raw file. They differ from the sidecar's Review and 5, so
    // the two sources can't be confused.
    EXPECT_EQ(xmp_rows(plain), (std::vector<std::string>{"xmp:Label=Gray", "xmp:Rating=1"}));
    // The checks below need the default list again, so this can't wait for TearDown.
    meta::set_reader_raw_extensions(meta::default_reader_raw_extensions);

    std::filesystem::remove(dir.path("A.xmp"));
    // Without a sidecar the result is empty, although the raw file has XMP of its own: for a
    // listed extension the reader does not fall back to it.
    meta::tag_list none;
    meta::read_xmp_tags(nef, none);
    EXPECT_TRUE(none.empty());

    // PNG and MOV are in the list: only their sidecar is read for XMP; a folder is no sidecar.
    const std::string png = put("p.png", {0x89, 'P', 'N', 'G'});
    put("p.xmp", read_file(data_path("raw.xmp")));
    meta::tag_list from_png;
    meta::read_xmp_tags(png, from_png);
    EXPECT_EQ(xmp_rows(from_png), sidecar);
    // Takes the place where the sidecar of m.mov would be; the reader must not treat it as a file.
    std::filesystem::create_directory(dir.path("m.xmp"));
    meta::tag_list from_mov;
    meta::read_tags(put("m.mov", bytes(64, 0)), from_mov);
    EXPECT_TRUE(from_mov.empty());
}

TEST_F(reader, exif_entry_point_reads_exif_and_gps_only) {
    meta::tag_list list;
    meta::read_exif_tags(data_path("full-ii.jpg"), list);
    for (const auto& t : list) EXPECT_TRUE(t.group == "exif" || t.group == "gps") << t.group;
    // The three parts of the position come as one text joined by commas. This also shows that the
    // list is not empty, which the loop above would let pass.
    EXPECT_EQ(meta::find_tag(list, "gps", "GPSLatitude")->value, "48,51,24.5");
    EXPECT_EQ(meta::find_tag(list, "exif", "GPSInfo"), nullptr);  // the pointer stays unnamed
}

TEST_F(reader, unreadable_files) {
    meta::tag_list list;
    ::testing::internal::CaptureStdout();
    meta::read_tags(dir.path("missing.jpg"), list);
    // The two roads report differently: read_tags on stdout with a blank line after the message,
    // read_xmp_tags on stderr in a single line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "## Can't open \"" + dir.path("missing.jpg") + "\": No such file or directory\n\n");
    ::testing::internal::CaptureStderr();
    meta::read_xmp_tags(dir.path("missing.jpg"), list);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "can't open " + dir.path("missing.jpg") + ": No such file or directory\n");

    ::testing::internal::CaptureStdout();
    // Unknown content and an empty file are no errors: neither may print anything to stdout.
    meta::read_tags(put("text.bin", text_bytes(std::string(100, 'z'))), list);
    meta::read_tags(put("empty.jpg", {}), list);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // A JPEG cut in its scan data still yields the blocks before the cut.
    bytes cut = read_file(data_path("full-mm.jpg"));
    // Cuts 40 bytes off the end; the metadata segments stand before the scan and stay whole.
    cut.resize(cut.size() - 40);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    meta::read_tags(put("cut.jpg", cut), list);
    meta::read_xmp_tags(put("cut.jpg", cut), list);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(meta::find_tag(list, "exif", "Make")->value, "TamorCam");
    EXPECT_EQ(meta::find_tag(list, "xmp", "xmp:Rating")->value, "4");
}

// The expected rows are read on one thread first. Then four threads read the same files at once,
// and each full read must give the same rows as before.
TEST(reader_threads, calls_run_at_once) {
    const std::vector<std::string> files{data_path("full-ii.jpg"), data_path("full.tif"),
                                         data_path("iptc.psd"), data_path("full-mm.jpg")};
    std::vector<std::vector<std::string>> want;
    for (const auto& f : files) {
        meta::tag_list l;
        meta::read_tags(f, l);
        want.push_back(rows(l));
    }
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counts need no lock; they are read after the
    // joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each thread starts at another file and moves on by one each round: thread 1
                // takes files 1, 2, 3, 0 and so on. All files are in use while the threads
                // overlap.
                const std::size_t k = static_cast<std::size_t>(t + i) % files.size();
                meta::tag_list l;
                // Odd rounds do a full read and compare it; even rounds do the short XMP read,
                // which only has to run alongside without disturbing the others.
                if (i % 2) meta::read_tags(files[k], l);
                else meta::read_xmp_tags(files[k], l);
                if (i % 2 && rows(l) != want[k]) ++failures[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(paths, sidecar_and_extension_lists) {
    EXPECT_EQ(meta::sidecar_path("/p/IMG_1.CR2"), "/p/IMG_1.xmp");
    // The dot belongs to the folder, so there is no extension to replace and .xmp is added.
    // Neither path has to exist.
    EXPECT_EQ(meta::sidecar_path("/p.d/IMG"), "/p.d/IMG.xmp");

    // An upper-case sidecar written by another program is found and read.
    const temp_folder folder;
    const std::string dir = folder.root.string();
    const std::string photo = dir + "/IMG_2.NEF";
    // The photo stays empty, so the rating found below can come only from the sidecar.
    std::FILE* f = std::fopen(photo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string upper = dir + "/IMG_2.XMP";
    f = std::fopen(upper.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
               "rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4'/>"
               "</rdf:RDF></x:xmpmeta>", f);
    std::fclose(f);
    // Only the upper-case file exists, so its real name must come back and not the usual
    // lower-case one.
    EXPECT_EQ(meta::sidecar_path(photo), upper);
    meta::tag_list tags;
    meta::read_xmp_tags(photo, tags);
    bool rated = false;
    for (const auto& t : tags)
        if (t.value == "4") rated = true;
    EXPECT_TRUE(rated);
}

}  // namespace
