// Maker notes of each vendor header form, built as small blocks: the header picks the byte order
// and the offset base, the directory's tags land in the decoder's state, and the surrounding byte
// order survives every way out.
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

// One directory entry before layout. The value bytes must already be in the wanted byte order. The
// count is written as given and is not checked against the value's size, so a case can declare
// more or fewer elements than it supplies.
struct entry {
    unsigned tag, type, count;
    bytes value;
};

bytes u16(bool big, unsigned v) { return big ? bytes{std::uint8_t(v >> 8), std::uint8_t(v)} : bytes{std::uint8_t(v), std::uint8_t(v >> 8)}; }
// Splits the number into halves, writes each with u16 and then orders the halves: 0x11223344
// becomes 44 33 22 11 for little-endian and 11 22 33 44 for big-endian.
bytes u32(bool big, std::uint32_t v) {
    bytes hi = u16(big, v >> 16), lo = u16(big, v & 0xffff);
    bytes out = big ? hi : lo;
    const bytes& rest = big ? lo : hi;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}
bytes u16s(bool big, std::initializer_list<unsigned> values) {
    bytes out;
    for (unsigned v : values) {
        const bytes b = u16(big, v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
void append(bytes& to, const bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// A directory placed at file position `at`, its large values after it, offsets counted from `base`.
bytes directory(bool big, const std::vector<entry>& entries, std::int64_t at, std::int64_t base) {
    // Entries and large values grow in two separate buffers, because the values must follow the
    // last entry; they are joined at the end.
    bytes dir = u16(big, unsigned(entries.size())), data;
    // Two bytes of entry count, twelve per entry and four for the link to a next directory precede
    // the values. One entry at position 28 puts them at 28 + 2 + 12 + 4 = 46.
    const std::int64_t data_at = at + 2 + 12 * std::int64_t(entries.size()) + 4;
    for (const auto& e : entries) {
        append(dir, u16(big, e.tag));
        append(dir, u16(big, e.type));
        append(dir, u32(big, e.count));
        // The choice between inline and separate storage follows the real value size, not type and
        // count. Short values are padded to four bytes so that the entry keeps its twelve-byte
        // length.
        if (e.value.size() <= 4) {
            bytes v = e.value;
            v.resize(4, 0);
            append(dir, v);
        } else {
            // The offset has to be computed before the value is appended, since the current data
            // size is where this value will start.
            append(dir, u32(big, std::uint32_t(data_at + std::int64_t(data.size()) - base)));
            append(data, e.value);
        }
    }
    // A zero link ends the chain of directories.
    append(dir, u32(big, 0));
    append(dir, data);
    return dir;
}

constexpr std::int64_t note_at = 16;  // the note's place in the built file, after some padding

// One maker note with its surroundings: how to build it, the byte order and make the decoder holds
// before parsing, and what its state must show afterwards.
struct note_case {
    const char* name;
    std::function<bytes()> note;  // placed at note_at; the parser is called with base 0
    std::uint16_t outer_order;
    const char* make;
    std::function<void(raw::raw_decoder&)> check;
};

// The bytes after the text stay zero, so a size above the text's length also supplies the
// terminator; text longer than the size is cut.
bytes header(const char* text, std::size_t size) {
    bytes b(size, 0);
    std::memcpy(b.data(), text, std::min(size, std::strlen(text)));
    return b;
}

TEST(raw_makernotes, vendor_header_forms) {
    const note_case cases[] = {
        {"Nikon: own TIFF header, white balance version 0100, ISO",
         [] {
             // Six bytes of name and four more precede the embedded TIFF header, so offsets count
             // from note_at + 10, and the first directory lies 8 bytes after that base.
             bytes n = header("Nikon", 6);
             append(n, {2, 0x10, 0, 0});
             const std::int64_t base = note_at + 10;
             append(n, {'M', 'M', 0, 42, 0, 0, 0, 8});
             bytes wb = {'0', '1', '0', '0'};
             // The version and 68 zero bytes put the four gains at byte 72 of the block, which is
             // where the parser has to find them for this version.
             wb.resize(4 + 68, 0);
             append(wb, u16s(true, {500, 300, 256, 260}));
             append(n, directory(true, {{2, 3, 2, u16s(true, {0, 400})}, {0x97, 7, unsigned(wb.size()), wb}},
                                 base + 8, base));
             return n;
         },
         0x4949, "NIKON CORPORATION",
         [](raw::raw_decoder& d) {
             EXPECT_EQ(d.iso_speed, 400);
             // Channel order 0, 2, 1, 3.
             EXPECT_EQ(d.camera_multipliers[0], 500);
             EXPECT_EQ(d.camera_multipliers[2], 300);
             EXPECT_EQ(d.camera_multipliers[1], 256);
             EXPECT_EQ(d.camera_multipliers[3], 260);
         }},
        {"Nikon: a header without 42 ends the note", [] {
             bytes n = header("Nikon", 6);
             append(n, {2, 0x10, 0, 0, 'M', 'M', 0, 41, 0, 0, 0, 8});
             // The directory itself is well formed and sits where the header points, so the value
             // 7 could reach unique_id if the 41 were accepted.
             append(n, directory(true, {{0x10, 4, 1, u32(true, 7)}}, note_at + 18, note_at + 10));
             return n;
         },
         0x4949, "NIKON", [](raw::raw_decoder& d) { EXPECT_EQ(d.unique_id, 0u); }},
        {"Olympus: image-processing sub-directory with gains, matrix and black",
         [] {
             bytes n = header("OLYMPUS", 8);
             append(n, {'I', 'I', 3, 0});
             // The sub-directory follows a main directory with one inline entry: 16 + 12 + 2 + 12
             // + 4 = 46. Its offset is counted from the note's start and is therefore 30.
             const std::int64_t sub_at = note_at + 12 + 2 + 12 + 4;
             // Gains and matrix are in units of 1/256: 512 gives 2.0, 384 gives 1.5, and 0xff00 as
             // a signed 16-bit value is -256, so -1.0. The four black values add up to 100, and
             // the expected black is four times that sum.
             bytes sub = directory(false,
                                   {{0x100, 3, 2, u16s(false, {512, 384})},
                                    {0x200, 8, 9, u16s(false, {256, 0xff00, 0, 0, 512, 0, 0, 0, 128})},
                                    {0x600, 3, 4, u16s(false, {10, 20, 30, 40})}},
                                   sub_at, note_at);
             append(n, directory(false, {{0x2040, 4, 1, u32(false, std::uint32_t(sub_at - note_at))}}, note_at + 12,
                                 note_at));
             // Appending directly is right only while the main directory has no separate values;
             // any would move the sub-directory away from sub_at.
             append(n, sub);
             return n;
         },
         0x4d4d, "OLYMPUS",
         [](raw::raw_decoder& d) {
             EXPECT_EQ(d.camera_multipliers[0], 2.0f);
             EXPECT_EQ(d.camera_multipliers[2], 1.5f);
             EXPECT_EQ(d.recorded_matrix[0][0], 1.0f);
             EXPECT_EQ(d.recorded_matrix[0][1], -1.0f);
             EXPECT_EQ(d.recorded_matrix[1][1], 2.0f);
             EXPECT_EQ(d.recorded_matrix[2][2], 0.5f);
             EXPECT_EQ(d.black, 400u);
         }},
        {"Pentax (AOC): gains in tags 0x1b and 0x1c",
         [] {
             bytes n = header("AOC", 4);
             append(n, {'M', 'M'});
             // Gains are again in units of 1/256, so 768 gives 3.0 and 512 gives 2.0.
             append(n, directory(true, {{0x1b, 3, 1, u16s(true, {768})}, {0x1c, 3, 1, u16s(true, {512})}}, note_at + 6, 0));
             return n;
         },
         0x4d4d, "PENTAX Corporation",
         [](raw::raw_decoder& d) {
             EXPECT_EQ(d.camera_multipliers[2], 3.0f);
             EXPECT_EQ(d.camera_multipliers[0], 2.0f);
         }},
        {"FUJIFILM: little-endian whatever the outer order; the big-endian pair turns the order",
         [] {
             bytes n = header("FUJIFILM", 12);
             bytes pair = u16s(true, {1024, 640});
             // The pair must come before the second entry: once the order has turned, the tag
             // bytes 10 00 read as 0x1000 and not 0x10, so 99 does not reach unique_id.
             append(n, directory(false, {{0x2011, 3, 2, pair}, {0x10, 4, 1, u32(false, 99)}}, note_at + 12, 0));
             return n;
         },
         0x4d4d, "FUJIFILM",
         [](raw::raw_decoder& d) {
             EXPECT_EQ(d.camera_multipliers[0], 4.0f);
             EXPECT_EQ(d.camera_multipliers[2], 2.5f);
             EXPECT_NE(d.unique_id, 99u) << "read big-endian after the pair";
         }},
        {"Panasonic: little-endian, black from four values",
         [] {
             bytes n = header("Panasonic", 12);
             // The four black values take eight bytes and are stored apart, with an offset from
             // the file's start; their mean is 400 / 4 = 100. The entry after them shows that the
             // order is still little-endian.
             append(n, directory(false, {{0x200, 3, 4, u16s(false, {100, 104, 96, 100})}, {0x10, 4, 1, u32(false, 7)}},
                                 note_at + 12, 0));
             return n;
         },
         0x4d4d, "Panasonic",
         [](raw::raw_decoder& d) {
             EXPECT_EQ(d.black, 100u);
             EXPECT_EQ(d.unique_id, 7u);
         }},
        {"No header (Canon form): exposure block, shot order, RGGB quadruple",
         [] {
             // The values are told apart by position: index 5 holds 64 for the shutter and index 9
             // holds 42 for the shot order. Padding to 60 bytes matches the declared count of 30
             // shorts.
             bytes exposure = u16s(false, {0, 0, 128 + 128, 0, 256, 64, 0, 3, 0, 42});
             exposure.resize(60, 0);
             bytes rggb = u16s(false, {2000, 1024, 1023, 1500});
             // The entry declares four values, yet a second quadruple lies 30 bytes after the
             // start of the first and is expected in sraw_multipliers. In both, the third value
             // goes to index 3 and the fourth to index 2.
             rggb.resize(8 + 22, 0);
             append(rggb, u16s(false, {1, 2, 3, 4}));
             return directory(false, {{4, 3, 30, exposure}, {0x201, 3, 4, rggb}}, note_at, 0);
         },
         0x4949, "Canon",
         [](raw::raw_decoder& d) {
             EXPECT_FLOAT_EQ(d.iso_speed, 50 * 16);           // 2^(256/32 - 4)
             EXPECT_FLOAT_EQ(d.aperture, 16);                 // 2^(256/64)
             EXPECT_FLOAT_EQ(d.shutter, std::pow(2.0f, -2));  // 2^(64/-32)
             EXPECT_EQ(d.shot_order, 42);
             EXPECT_EQ(d.camera_multipliers[0], 2000);
             EXPECT_EQ(d.camera_multipliers[1], 1024);
             EXPECT_EQ(d.camera_multipliers[3], 1023);
             EXPECT_EQ(d.camera_multipliers[2], 1500);
             EXPECT_EQ(d.sraw_multipliers[0], 1);
             EXPECT_EQ(d.sraw_multipliers[3], 3);
         }},
        {"Too many entries: ignored", [] { return u16s(false, {1001, 0x10, 4, 1, 0, 5, 0}); }, 0x4d4d, "X",
         [](raw::raw_decoder& d) { EXPECT_EQ(d.unique_id, 0u); }},
        {"Ignored headers", [] { return bytes{'K', 'D', 'K', 0, 1, 0, 0x10, 0, 4, 0, 0, 0}; }, 0x4d4d, "KODAK",
         [](raw::raw_decoder& d) { EXPECT_EQ(d.unique_id, 0u); }},
        {"Nikon Capture note: a flip record, then a size that would wrap",
         [] {
             // Records start after 22 bytes: a four-byte tag, 14 bytes, then a size that includes
             // its own four bytes, so 6 leaves two bytes of data. They are little-endian although
             // the directory around them is big-endian.
             bytes capture(22, 0);
             append(capture, u32(false, 0x1234));
             capture.resize(capture.size() + 14, 0);
             append(capture, u32(false, 6));
             append(capture, {9, 9});
             append(capture, u32(false, 0x76a43207));
             capture.resize(capture.size() + 14, 0);
             append(capture, u32(false, 6));
             append(capture, u16(false, 5));
             append(capture, u32(false, 0x1));
             capture.resize(capture.size() + 14, 0);
             // Added to a 32-bit position this size would wrap backwards. The flip from the record
             // before must survive it.
             append(capture, u32(false, 0xfffffff0u));
             capture.resize(capture.size() + 40, 0);
             return directory(true, {{0xe01, 7, 0xffffff00u, capture}}, note_at, 0);
         },
         0x4d4d, "NIKON", [](raw::raw_decoder& d) { EXPECT_EQ(d.flip, 5); }},
        {"An Olympus sub-directory pointing at itself is read once",
         [] {
             bytes n = header("OLYMPUS", 8);
             append(n, {'I', 'I', 3, 0});
             // Offset 12 from the note's start is this very directory. The entry after the pointer
             // shows that parsing goes on once the loop is cut.
             append(n, directory(false, {{0x2040, 4, 1, u32(false, 12)}, {0x10, 4, 1, u32(false, 3)}}, note_at + 12, note_at));
             return n;
         },
         0x4d4d, "OLYMPUS", [](raw::raw_decoder& d) { EXPECT_EQ(d.unique_id, 3u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file(note_at, 0);
        append(file, c.note());
        // Trailing zeros let a read that runs slightly past the note still find bytes in the file.
        file.resize(file.size() + 64, 0);
        opened_decoder d(file, c.outer_order);
        std::snprintf(d->make, sizeof d->make, "%s", c.make);
        d->is_raw = 1;
        // The parser starts at the current position, so the seek has to come first.
        d->seek(note_at);
        d->parse_makernote(0);
        EXPECT_EQ(d->order, c.outer_order) << "byte order restored";
        c.check(*d.d);
    }
}

// Konica and Minolta keep the gains as red, 256, blue, 256 somewhere before the raw data; the scan
// stops at the data or at 16 KiB.
TEST(raw_makernotes, konica_minolta_scan) {
    // The first pattern lies before the data and is found; the second lies behind a data offset of
    // 900. The third starts at 16380 and its eight bytes cross 16384, so the scan ends before it
    // is complete.
    const struct {
        std::int64_t data_offset;
        std::size_t pattern_at;
        bool found;
    } cases[] = {{4000, 1000, true}, {900, 1000, false}, {1 << 20, 16380, false}};
    for (const auto& c : cases) {
        bytes file(20000, 0);
        std::memcpy(file.data() + 100, "MLY", 3);
        const bytes pattern = u16s(true, {300, 400, 256, 256});  // read as red, 256, blue, 256
        std::copy(pattern.begin(), pattern.end(), file.begin() + std::ptrdiff_t(c.pattern_at));
        opened_decoder d(file, 0x4949);
        d->data_offset = c.data_offset;
        d->seek(100);
        d->parse_makernote(0);
        // The pattern is big-endian while the decoder was opened little-endian, so the scan has to
        // put the order back.
        EXPECT_EQ(d->order, 0x4949);
        EXPECT_EQ(d->camera_multipliers[0], c.found ? 300.0f : 0.0f) << c.pattern_at;
        EXPECT_EQ(d->camera_multipliers[2], c.found ? 400.0f : 0.0f);
    }
}

}  // namespace
