// The writer's block layer: the TIFF editor (checked through the reader's own scanner), the
// image-resource list, the IIM datasets and the digest.
#include "meta/iim.h"
#include "meta/image_resources.h"
#include "meta/md5.h"
#include "meta/scanner.h"
#include "meta/tiff_block.h"

#include "meta_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using namespace meta_test;
using meta::tiff_dir;
using meta::tiff_update;

// Runs a bare TIFF stream through the reader's scanner and flattens each tag to a group|name|value
// string. The string does not say which directory a tag came from, so a test that cares gives the
// same tag different values in different directories.
std::vector<std::string> scan(const bytes& block) {
    meta::scan_options o;
    o.exif = o.gps = 1;
    meta::tag_list list;
    meta::parse_tiff_block(o, block.data(), block.size(), 0, "JPEG Exif APP1", list);
    return rows(list);
}

// Compares the whole row, so the right tag with a wrong value does not count.
bool has_row(const std::vector<std::string>& r, const std::string& row) {
    return std::find(r.begin(), r.end(), row) != r.end();
}

// A camera-like block: IFD0 with strips, Exif and GPS sub-directories, Interoperability, and
// IFD1 with a JPEG thumbnail.
struct camera_block {
    // The finished stream. The strip and the thumbnail are also kept on their own below, so that a
    // test can compare them with what the offsets of an edited block lead to.
    bytes block;
    bytes strip = text_bytes("STRIPDATA!");
    bytes thumb = text_bytes("THUMBNAIL-BYTES");
};

// Builds the directories first, appends the strip and the thumbnail behind them, then writes their
// offsets into the finished bytes. Tag 330 is put in on request, for the tests that need an offset
// the editor cannot move.
camera_block make_camera_block(bool big, bool with_sub_ifds = false) {
    camera_block c;
    tiff_builder b(big);
    const int ifd0 = b.directory(), exif = b.directory(), gps = b.directory(),
              interop = b.directory(), ifd1 = b.directory();
    b.ascii(ifd0, 270, "old description");
    b.ascii(ifd0, 271, "TamorCam");
    b.shorts(ifd0, 274, {6});
    b.longs(ifd0, 279, {static_cast<std::uint32_t>(c.strip.size())});
    b.ascii(ifd0, 305, "firmware 1");
    b.pointer(ifd0, 34665, exif);
    b.pointer(ifd0, 34853, gps);
    if (with_sub_ifds) b.longs(ifd0, 330, {8});
    b.ascii(exif, 36867, "2020:01:01 00:00:00");
    b.rationals(exif, 33434, {1, 250});
    b.pointer(exif, 40965, interop);
    b.ascii(interop, 1, "R98");
    b.entry(gps, 0, 1, 4, {2, 3, 0, 0});
    b.ascii(gps, 1, "N");
    b.shorts(ifd1, 274, {6});
    b.longs(ifd1, 514, {static_cast<std::uint32_t>(c.thumb.size())});
    b.next(ifd0, ifd1);
    // The image data goes behind the directories; its offsets are patched in once the
    // layout is known.
    b.longs(ifd0, 273, {0});
    // A LONG with count 1 sits in the entry's own four value bytes, so overwriting this zero later
    // changes no size and moves nothing.
    b.longs(ifd1, 513, {0});
    c.block = b.build();
    // The directories end here, so the strip starts at this position and the thumbnail 10 bytes
    // further on, the length of the strip text. Both offsets count from the first byte of the
    // block.
    const auto end = static_cast<std::uint32_t>(c.block.size());
    c.block.insert(c.block.end(), c.strip.begin(), c.strip.end());
    c.block.insert(c.block.end(), c.thumb.begin(), c.thumb.end());
    // Patch the two offsets now that the directories are final.
    meta::tiff_block probe;
    // Parsing has to come after both inserts: they may reallocate the vector, and the patch below
    // needs v.data to point into its current storage.
    probe.parse(c.block.data(), c.block.size());
    meta::tiff_block::value_view v;
    auto patch = [&](tiff_dir dir, std::uint16_t tag, std::uint32_t value) {
        // ASSERT_TRUE works only in a function returning void, which this lambda is and
        // make_camera_block is not. A missing tag therefore ends this patch, not the whole
        // builder.
        ASSERT_TRUE(probe.get_tag(dir, tag, v));
        const auto at = static_cast<std::size_t>(v.data - c.block.data());
        // Encoded in the builder's byte order, so an MM block gets its offsets in MM order too.
        const bytes n = b.u32(value);
        std::copy(n.begin(), n.end(), c.block.begin() + static_cast<std::ptrdiff_t>(at));
    };
    patch(tiff_dir::ifd0, 273, end);
    patch(tiff_dir::ifd1, 513, end + static_cast<std::uint32_t>(c.strip.size()));
    return c;
}

// Follows an offset tag and its length tag to the bytes they describe: 273 with 279 for the strip,
// 513 with 514 for the thumbnail. Each value is read as a single LONG, in the order given by the
// block's first byte, so this suits blocks with one strip.
bytes run_bytes(const bytes& block, tiff_dir dir, std::uint16_t offsets, std::uint16_t lengths) {
    meta::tiff_block t;
    t.parse(block.data(), block.size());
    meta::tiff_block::value_view o, n;
    EXPECT_TRUE(t.get_tag(dir, offsets, o));
    EXPECT_TRUE(t.get_tag(dir, lengths, n));
    const bool big = block[0] == 'M';
    const std::uint32_t at = big ? meta::load_u32_be(o.data) : meta::load_u32_le(o.data);
    const std::uint32_t size = big ? meta::load_u32_be(n.data) : meta::load_u32_le(n.data);
    return bytes(block.begin() + at, block.begin() + at + size);
}

// One set of edits, run for II and MM in compact and in append mode. It mixes a longer value, a
// deletion, changes of the same size and a new tag across IFD0, IFD1, Exif and GPS. What was not
// edited must come back as well, down to the image data.
TEST(tiff_block, edits_come_back_through_the_reader_in_both_modes_and_orders) {
    for (bool big : {false, true})
        for (tiff_update mode : {tiff_update::compact, tiff_update::append}) {
            SCOPED_TRACE(std::string(big ? "MM " : "II ") + (mode == tiff_update::compact ? "compact" : "append"));
            const camera_block cam = make_camera_block(big);
            meta::tiff_block t;
            t.parse(cam.block.data(), cam.block.size());
            // 28 characters and a NUL make 29 bytes against 16 for the old text, so the value
            // cannot stay where it was. The count given for type 2 includes the NUL.
            bytes text = text_bytes("a new and longer description");
            text.push_back(0);
            t.set_tag(tiff_dir::ifd0, 270, 2, static_cast<std::uint32_t>(text.size()), text);
            t.delete_tag(tiff_dir::ifd0, 305);
            bytes v;
            // put16 encodes in the block's own order. A fixed {3, 0} would be read as 768 in the
            // MM runs.
            t.put16(v, 3);
            t.set_tag(tiff_dir::ifd1, 274, 3, 1, v);
            bytes when = text_bytes("2021:02:03 04:05:06");
            when.push_back(0);
            // Tag 36868 is not in the source, so the Exif directory gains an entry. The count is
            // 19 characters and the NUL.
            t.set_tag(tiff_dir::exif, 36868, 2, 20, when);
            bytes ref = {'S', 0};
            t.set_tag(tiff_dir::gps, 1, 2, 2, ref);
            bytes out;
            std::string why;
            ASSERT_TRUE(t.update(mode, out, why)) << why;
            const auto r = scan(out);
            EXPECT_TRUE(has_row(r, "exif|ImageDescription|a new and longer description"));
            EXPECT_FALSE(has_row(r, "exif|Software|firmware 1"));
            EXPECT_TRUE(has_row(r, "exif|Make|TamorCam"));
            EXPECT_TRUE(has_row(r, "exif|Orientation|6"));  // IFD0 keeps its own
            EXPECT_TRUE(has_row(r, "exif|Orientation|3"));  // IFD1's changed
            EXPECT_TRUE(has_row(r, "exif|DateTimeOriginal|2020:01:01 00:00:00"));
            EXPECT_TRUE(has_row(r, "exif|DateTimeDigitized|2021:02:03 04:05:06"));
            EXPECT_TRUE(has_row(r, "exif|ExposureTime|1/250"));
            EXPECT_TRUE(has_row(r, "gps|GPSLatitudeRef|S"));
            // The Interoperability directory hangs below Exif and no edit names it, so this row
            // shows that the nested pointer still leads to it. The reader gives the entry no name,
            // hence the empty middle field.
            EXPECT_TRUE(has_row(r, "tiff||R98"));
            // The runs are found through the offsets in the new block, so the check holds whether
            // the bytes were moved or not, provided the offsets went with them.
            EXPECT_TRUE(run_bytes(out, tiff_dir::ifd0, 273, 279) == cam.strip);
            EXPECT_TRUE(run_bytes(out, tiff_dir::ifd1, 513, 514) == cam.thumb);
            // The comparison starts behind the 8 header bytes because bytes 4 to 7 hold the offset
            // of the first directory, which changes when IFD0 is written anew.
            if (mode == tiff_update::append) {
                // Nothing old moves: every byte behind the header is where it was.
                EXPECT_TRUE(std::equal(cam.block.begin() + 8, cam.block.end(), out.begin() + 8));
            } else {
                // The description grows by 13 bytes, the new date needs a 12-byte entry and 20
                // bytes of text, and the deleted Software tag gives back 12 and 11. That is 22
                // bytes net before padding, so 64 leaves some room but not enough for stale copies
                // of the directories.
                EXPECT_LT(out.size(), cam.block.size() + 64);
            }
        }
}

// Compact mode moves data and must correct the offsets to it, so an offset it cannot correct has
// to stop it, with the tag named in the reason. Append mode leaves old data in its place, so such
// an offset stays valid as it is.
TEST(tiff_block, offsets_it_cannot_move_make_compact_fail_and_append_keep_them) {
    const camera_block cam = make_camera_block(false, true);
    meta::tiff_block t;
    t.parse(cam.block.data(), cam.block.size());
    t.set_tag(tiff_dir::ifd0, 274, 3, 1, {8, 0});
    bytes out;
    std::string why;
    EXPECT_FALSE(t.update(tiff_update::compact, out, why));
    EXPECT_NE(why.find("330"), std::string::npos) << why;
    // The same object is updated again after the refusal, so a failed update must keep the pending
    // edits.
    ASSERT_TRUE(t.update(tiff_update::append, out, why)) << why;
    EXPECT_TRUE(has_row(scan(out), "exif|Orientation|8"));
    meta::tiff_block back;
    back.parse(out.data(), out.size());
    meta::tiff_block::value_view v;
    ASSERT_TRUE(back.get_tag(tiff_dir::ifd0, 330, v));
    EXPECT_EQ(meta::load_u32_le(v.data), 8u);

    // An entry of type IFD (13) may point anywhere: the same.
    tiff_builder b(true);
    const int d = b.directory();
    b.entry_raw(d, 50000, 13, 1, 8);
    const bytes odd = b.build();
    meta::tiff_block t2;
    t2.parse(odd.data(), odd.size());
    // {0, 1} is the SHORT 1 in this block's MM order. The tag is new here, so IFD0 needs room for
    // another entry.
    t2.set_tag(tiff_dir::ifd0, 274, 3, 1, {0, 1});
    EXPECT_FALSE(t2.update(tiff_update::compact, out, why));
    EXPECT_TRUE(t2.update(tiff_update::append, out, why));
}

// An in-place update may overwrite value bytes but not add, remove, resize or retype an entry.
// Each row applies its change to a freshly parsed block, so no row depends on the one before it.
TEST(tiff_block, in_place_only_for_values_of_the_same_size_in_their_own_bytes) {
    const camera_block cam = make_camera_block(false);
    auto text = [](const std::string& t) {
        bytes v = text_bytes(t);
        v.push_back(0);
        return v;
    };
    const struct {
        const char* name;
        std::function<void(meta::tiff_block&)> change;
        bool fits;
        const char* row;  // read back when it fits
    } rows[] = {
        {"orientation in its entry", [](meta::tiff_block& t) { t.set_tag(tiff_dir::ifd0, 274, 3, 1, {3, 0}); }, true,
         "exif|Orientation|3"},
        {"a date of the same length", [&](meta::tiff_block& t) { t.set_tag(tiff_dir::exif, 36867, 2, 20, text("2021:02:03 04:05:06")); },
         true, "exif|DateTimeOriginal|2021:02:03 04:05:06"},
        {"deleted and set again at its size", [&](meta::tiff_block& t) {
             // The set cancels the delete: the new text and its NUL take 16 bytes, as the old one
             // did. What counts is the final state compared with the source, not the steps that
             // led to it.
             t.delete_tag(tiff_dir::ifd0, 270);
             t.set_tag(tiff_dir::ifd0, 270, 2, 16, text("new description"));
         }, true, "exif|ImageDescription|new description"},
        {"a longer text", [&](meta::tiff_block& t) { t.set_tag(tiff_dir::ifd0, 270, 2, 17, text("long description")); }, false, ""},
        {"another type", [](meta::tiff_block& t) { t.set_tag(tiff_dir::ifd0, 274, 4, 1, {3, 0, 0, 0}); }, false, ""},
        {"a new tag", [&](meta::tiff_block& t) { t.set_tag(tiff_dir::ifd0, 315, 2, 2, text("A")); }, false, ""},
        {"a deleted tag", [](meta::tiff_block& t) { t.delete_tag(tiff_dir::ifd0, 305); }, false, ""},
        {"the thumbnail directory's orientation", [](meta::tiff_block& t) { t.set_tag(tiff_dir::ifd1, 274, 3, 1, {1, 0}); }, true,
         "exif|Orientation|1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        meta::tiff_block t;
        t.parse(cam.block.data(), cam.block.size());
        r.change(t);
        bytes out;
        std::string why;
        EXPECT_EQ(t.update(tiff_update::in_place, out, why), r.fits) << why;
        // The two answers must agree: no directory is reported as grown exactly when the in-place
        // write succeeds.
        EXPECT_EQ(t.grown_directories().empty(), r.fits);
        if (!r.fits) continue;
        ASSERT_EQ(out.size(), cam.block.size());
        std::size_t differing = 0;
        // Each unequal byte adds 1. The longest value changed in these rows is the 20-byte date,
        // so a higher count would mean that bytes outside the value were touched.
        for (std::size_t i = 0; i < out.size(); ++i) differing += out[i] != cam.block[i];
        EXPECT_LE(differing, 20u);
        EXPECT_TRUE(has_row(scan(out), r.row));
    }
    // Taking back what can't be written in place keeps what can.
    meta::tiff_block t;
    t.parse(cam.block.data(), cam.block.size());
    // Three changes with different outcomes: the orientation fits its entry, the text needs 17
    // bytes where 16 are stored, and GPS tag 2 has no entry in the source.
    t.set_tag(tiff_dir::ifd0, 274, 3, 1, {8, 0});
    t.set_tag(tiff_dir::ifd0, 270, 2, 17, text("long description"));
    t.set_tag(tiff_dir::gps, 2, 5, 1, {1, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(t.grown_directories(), (std::vector<tiff_dir>{tiff_dir::ifd0, tiff_dir::gps}));
    // Tag 274 was changed in the same directory but fits, so it is not listed.
    EXPECT_EQ(t.grown_tags(tiff_dir::ifd0), std::vector<std::uint16_t>{270});
    // Drops the changes of one directory that need more room and keeps its other ones. Both grown
    // directories need the call, because one that is still grown makes the in-place update fail.
    t.keep_only_in_place_changes(tiff_dir::ifd0);
    t.keep_only_in_place_changes(tiff_dir::gps);
    bytes out;
    std::string why;
    ASSERT_TRUE(t.update(tiff_update::in_place, out, why)) << why;
    const auto r = scan(out);
    EXPECT_TRUE(has_row(r, "exif|Orientation|8"));
    EXPECT_TRUE(has_row(r, "exif|ImageDescription|old description"));
    // The dropped tag is gone from the editor's own state too, not just from the output.
    EXPECT_FALSE(t.has_tag(tiff_dir::gps, 2));
}

// Types 0 and 99 tell nothing about the size of a value or whether the field is an offset. Compact
// mode refuses such entries, while append mode carries them along unchanged.
TEST(tiff_block, entries_of_no_tiff_type_stay_behind_the_valid_ones) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_builder b(big);
        const int ifd0 = b.directory();
        b.ascii(ifd0, 271, "TamorCam");
        // 0x01020304 is 16909060 in decimal, the number the expected list shows for both byte
        // orders.
        b.entry_raw(ifd0, 0x0001, 0, 1, 0x01020304);
        b.shorts(ifd0, 274, {1});
        b.entry_raw(ifd0, 0x0002, 99, 3, 7);
        const bytes block = b.build();
        meta::tiff_block t;
        t.parse(block.data(), block.size());
        t.set_tag(tiff_dir::ifd0, 272, 2, 3, {'M', '1', 0});
        bytes out;
        std::string why;
        EXPECT_FALSE(t.update(tiff_update::compact, out, why));
        EXPECT_NE(why.find("no TIFF type"), std::string::npos) << why;
        ASSERT_TRUE(t.update(tiff_update::append, out, why)) << why;
        meta::byte_order order;
        std::uint32_t first = 0;
        ASSERT_TRUE(meta::read_tiff_header(out.data(), out.size(), order, first));
        meta::ifd d;
        ASSERT_TRUE(meta::read_ifd(order, out.data(), out.size(), first, d));
        std::vector<std::string> entries;
        // The field is compared for the stray entries alone. For a text longer than four bytes it
        // is an offset, which depends on the layout.
        for (const meta::ifd_entry& e : d.entries)
            entries.push_back(std::to_string(e.tag) + "/" + std::to_string(e.type) + "/" + std::to_string(e.count) +
                              (e.type == 0 || e.type == 99 ? "/" + std::to_string(e.field) : ""));
        // Sorted by tag number alone, the strays 1 and 2 would come first. Instead the valid
        // entries are sorted among themselves and the strays follow in their old order.
        EXPECT_EQ(entries, (std::vector<std::string>{"271/2/9", "272/2/3", "274/3/1", "1/0/1/16909060", "2/99/3/7"}));
        // A valid value for a stray entry's tag takes its place.
        t.set_tag(tiff_dir::ifd0, 1, 2, 2, {'N', 0});
        ASSERT_TRUE(t.update(tiff_update::append, out, why)) << why;
        // The first directory's offset is taken from the header again, because another append
        // update may have put the directory elsewhere.
        ASSERT_TRUE(meta::read_ifd(order, out.data(), out.size(), order.u32(out.data() + 4), d));
        // Still five entries: the type 2 value replaced the type 0 entry instead of joining it.
        // Being valid now, tag 1 sorts to the front, while the type 99 entry stays last.
        ASSERT_EQ(d.entries.size(), 5u);
        EXPECT_EQ(d.entries[0].tag, 1);
        EXPECT_EQ(d.entries[0].type, 2);
        EXPECT_EQ(d.entries[4].type, 99);
    }
}

TEST(tiff_block, new_structure_and_damage) {
    // Made from nothing: the sub-directories get their pointers.
    meta::tiff_block t(false);
    // No IFD0 tag is set, yet the output needs an IFD0, since a reader reaches the GPS directory
    // through a pointer there. The false given to the constructor selects II order, which the
    // check of the first byte confirms.
    t.set_tag(tiff_dir::gps, 1, 2, 2, {'N', 0});
    t.set_tag(tiff_dir::exif, 37510, 7, 8, text_bytes("ASCII\0\0\0"));
    for (tiff_update mode : {tiff_update::compact, tiff_update::append}) {
        bytes out;
        std::string why;
        ASSERT_TRUE(t.update(mode, out, why)) << why;
        const auto r = scan(out);
        EXPECT_TRUE(has_row(r, "gps|GPSLatitudeRef|N"));
        EXPECT_EQ(out[0], 'I');
    }
    // Pointers and directories that do not fit the block are refused at parse time.
    const struct {
        const char* name;
        std::uint32_t exif_pointer;
    } damaged[] = {{"past the end", 4000}, {"into the header", 2}, {"over the header pointer", 4}};
    // The TIFF header fills bytes 0 to 7, so no directory can start below 8, and 4000 lies far
    // beyond the end of this small block.
    for (const auto& d : damaged) {
        tiff_builder b(false);
        const int ifd0 = b.directory();
        b.entry_raw(ifd0, 34665, 4, 1, d.exif_pointer);
        const bytes block = b.build();
        meta::tiff_block broken;
        EXPECT_THROW(broken.parse(block.data(), block.size()), meta::tiff_error) << d.name;
    }
    // These 12 bytes are long enough for an 8-byte header, so they must be refused for their
    // content and not for their length.
    const bytes not_tiff = text_bytes("JUNKJUNKJUNK");
    meta::tiff_block junk;
    EXPECT_THROW(junk.parse(not_tiff.data(), not_tiff.size()), meta::tiff_error);
}

// An untouched list must be written back byte for byte. After edits, the output must parse again,
// hold the new values and reproduce itself.
TEST(image_resources, list_edits_keep_order_names_and_padding) {
    const bytes original = [] {
        bytes r = photoshop_resource(1005, {1, 2, 3}, "odd");      // odd data: padded
        const bytes b = photoshop_resource(1028, {0x1C, 2, 5, 0, 1, 'x'}, "");
        const bytes c = photoshop_resource(2000, {9, 9}, "path", "8BIM");
        r.insert(r.end(), b.begin(), b.end());
        r.insert(r.end(), c.begin(), c.end());
        return r;
    }();
    meta::image_resources list;
    list.parse(original.data(), original.size());
    EXPECT_TRUE(list.update() == original);  // untouched: byte for byte
    // An ASSERT, because the next line dereferences the pointer and get returns null for a number
    // not in the list, as the removed 2000 shows further down.
    ASSERT_NE(list.get(1005), nullptr);
    EXPECT_EQ(list.get(1005)->name, text_bytes("odd"));
    // A single byte is no IIM dataset, but the list stores data without interpreting it. The odd
    // size also calls for a pad byte, which the check for an even total covers.
    list.set(1028, {7});
    list.set(1061, bytes(16, 0xAB));
    list.remove(2000);
    meta::image_resources back;
    const bytes updated = list.update();
    back.parse(updated.data(), updated.size());
    EXPECT_EQ(back.get(1028)->data, bytes{7});
    EXPECT_EQ(back.get(1061)->data, bytes(16, 0xAB));
    EXPECT_EQ(back.get(2000), nullptr);
    EXPECT_TRUE(back.update() == updated);
    EXPECT_EQ(updated.size() % 2, 0u);

    // The last resource has 2 data bytes, so cutting 3 also takes the final byte of its length
    // field.
    const bytes cut(original.begin(), original.end() - 3);
    EXPECT_THROW(list.parse(cut.data(), cut.size()), meta::resource_error);
    bytes unsigned_block = original;
    // This spoils the signature that opens the first resource, so the list must be refused
    // although all its lengths are still right.
    unsigned_block[0] = 'X';
    EXPECT_THROW(list.parse(unsigned_block.data(), unsigned_block.size()), meta::resource_error);
}

TEST(iim_block, datasets_lengths_repeats_and_order) {
    // 40000 is above 32767, the largest length the plain two-byte field can state, so this value
    // has to use the extended form.
    const bytes big(40000, 'k');
    bytes original = iim_dataset(1, 90, {0x1B, '%', 'G'});
    for (const bytes& d : {iim_dataset(2, 0, {0, 4}), iim_dataset(2, 25, text_bytes("a")),
                           iim_dataset(2, 25, text_bytes("b")), iim_dataset(2, 105, text_bytes("H"))})
        original.insert(original.end(), d.begin(), d.end());
    // An extended length: 0x8004 then four length bytes (IIM 4.2 section 1.5.4).
    original.insert(original.end(), {0x1C, 2, 120, 0x80, 0x04, 0, 0, 0x9C, 0x40});
    // The length bytes 0, 0, 0x9C, 0x40 written above are 40000, the size of this run.
    original.insert(original.end(), big.begin(), big.end());
    original.insert(original.end(), {0, 0, 0});  // padding

    meta::iim_block iim;
    iim.parse(original.data(), original.size());
    // Datasets are asked for by number alone, here 2:25. Repeats come back in the order of the
    // block.
    EXPECT_EQ(iim.values(25), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(iim.values(120).at(0).size(), big.size());
    const bytes same = iim.update();
    // The three zeros at the end are accepted on reading but not written again. The rest, extended
    // length included, must be reproduced exactly.
    EXPECT_TRUE(bytes(same.begin(), same.end()) == bytes(original.begin(), original.end() - 3));

    iim.set(105, "New");        // not repeatable: replaced
    iim.set(25, "c");           // repeatable: one more
    iim.set(25, "A", 0);        // by index: replaced
    iim.set(5, "Title");        // new: sorted into place
    iim.remove(120);
    const bytes updated = iim.update();
    meta::iim_block back;
    back.parse(updated.data(), updated.size());
    EXPECT_EQ(back.values(105), std::vector<std::string>{"New"});
    EXPECT_EQ(back.values(25), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_TRUE(back.values(120).empty());
    EXPECT_EQ(updated[0], 0x1C);
    EXPECT_EQ(updated[1], 1);  // the envelope record first
    // Each dataset costs 5 bytes plus its data: 8 for 1:90, 7 for 2:0, 10 for Title, 18 for three
    // one-letter keywords and 8 for New, 51 in all. Anything left of the removed 2:120 would show
    // here.
    EXPECT_EQ(updated.size(), 8u + 7u + (5 + 5) + 3 * 6 + (5 + 3));

    // A block made from nothing declares UTF-8 and the record version.
    meta::iim_block fresh;
    // The number means 2:90, the city, and not 1:90, which holds the character set declaration.
    fresh.set(90, "Z\xC3\xBCrich");
    const bytes made = fresh.update();
    // The first 8 bytes are 1:90 with the escape sequence for UTF-8, the other 7 are 2:0 with the
    // value 4. The city comes after them, so the comparison covers just the start.
    const bytes want_head = {0x1C, 1, 90, 0, 3, 0x1B, '%', 'G', 0x1C, 2, 0, 0, 2, 0, 4};
    EXPECT_TRUE(std::equal(want_head.begin(), want_head.end(), made.begin()));

    // Old Latin-1 texts become UTF-8 when the list starts declaring UTF-8.
    for (const bytes& declared : {bytes{}, iim_dataset(1, 90, {0x1B, '.', 'A'})}) {
        // Runs once without any 1:90 and once with the declaration ESC . A. The old text counts as
        // Latin-1 in both cases.
        bytes latin = declared;
        const bytes city = iim_dataset(2, 90, {'Z', 0xFC, 'r', 'i', 'c', 'h'});
        latin.insert(latin.end(), city.begin(), city.end());
        meta::iim_block old;
        old.parse(latin.data(), latin.size());
        // The literal is split before the e because a hex escape takes in every hex digit that
        // follows, and e is one.
        old.set(105, "Gr\xC3\xBC\xC3\x9F" "e");
        const bytes converted = old.update();
        meta::iim_block read;
        read.parse(converted.data(), converted.size());
        // The old byte 0xFC has become C3 BC although the city was never set. One declaration
        // covers the whole list, so an unconverted text would no longer be valid beside the new
        // one.
        EXPECT_EQ(read.values(90), std::vector<std::string>{"Z\xC3\xBCrich"});
        EXPECT_EQ(read.values(105), std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e"});
        EXPECT_TRUE(std::equal(want_head.begin(), want_head.begin() + 8, converted.begin()));
    }

    // The length field promises 10 bytes and one follows, so parsing must fail instead of
    // returning a shortened value.
    const bytes cut = {0x1C, 2, 5, 0, 10, 'a'};
    EXPECT_THROW(iim.parse(cut.data(), cut.size()), meta::iim_error);
}

TEST(md5, rfc_1321_vectors) {
    const struct {
        const char* text;
        const char* digest;
    } vectors[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                   {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                   {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
    for (const auto& v : vectors) {
        // The length leaves out the NUL, so the first vector hashes zero bytes.
        const auto d = meta::md5(reinterpret_cast<const std::uint8_t*>(v.text), std::strlen(v.text));
        std::string hex;
        for (std::uint8_t b : d) {
            char two[3];
            // The width of 2 keeps leading zeros: the second byte for abc is 01 and would
            // otherwise print as a single digit. The buffer holds two digits and the NUL.
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, v.digest) << v.text;
    }
}

}  // namespace
