// The non-TIFF raw containers on small built files: Canon CIFF heaps, Minolta MRW blocks, RIFF
// chunks, Phantom CINE headers, Fuji RAF directories, Rollei text headers, Sinar IA directories
// and JPEG segments; damaged counts, lengths and self-references end the walk cleanly.
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

void le16(bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(bytes& b, std::uint32_t v) {
    le16(b, v & 0xffff);
    le16(b, v >> 16);
}
void be16(bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void be32(bytes& b, std::uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xffff);
}
// Appends exactly `size` bytes: a shorter string is padded with zeros and a longer one is cut. No
// terminator is added when the string fills the field, which is what the four-letter RIFF tags
// need.
void text(bytes& b, const char* s, std::size_t size) {
    const std::size_t at = b.size();
    b.resize(at + size, 0);
    std::memcpy(b.data() + at, s, std::min(size, std::strlen(s)));
}
void put_le32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// --- CIFF ----------------------------------------------------------------------------------------

struct ciff_record {
    unsigned type;
    bytes data;              // stored in the heap's data area
    std::uint32_t len = 0;   // 0: the data's size; the length field carries values for some types
    std::int64_t at = -1;    // >= 0: an explicit data offset relative to the heap (self-reference)
};

// A heap: data area, then the record table (count, 10-byte records), then the table's offset.
bytes ciff_heap(const std::vector<ciff_record>& records) {
    // The data and the table grow side by side because each record stores where its data begins.
    // In the first test the 64-byte names get offset 0, the 6-byte sizes offset 64 and the 4-byte
    // compression record offset 70.
    bytes heap, table;
    le16(table, unsigned(records.size()));
    for (const auto& r : records) {
        const std::uint32_t offset = r.at >= 0 ? std::uint32_t(r.at) : std::uint32_t(heap.size());
        heap.insert(heap.end(), r.data.begin(), r.data.end());
        le16(table, r.type);
        le32(table, r.len ? r.len : std::uint32_t(r.data.size()));
        le32(table, offset);
    }
    // Noted before the table is appended, because afterwards heap.size() would give the table's
    // end.
    const std::uint32_t table_at = std::uint32_t(heap.size());
    heap.insert(heap.end(), table.begin(), table.end());
    le32(heap, table_at);
    return heap;
}

TEST(raw_containers, ciff_heap_with_sub_heaps) {
    bytes names;
    text(names, "Canon", 6);
    text(names, "PowerShot G1", 58);
    bytes sizes;
    le16(sizes, 0);
    le16(sizes, 2080);
    le16(sizes, 1544);
    bytes compress;
    le32(compress, 2);
    // Four bytes and six 16-bit words precede the padding, so wbi lies at byte 14, where the
    // layouts test sets it directly. 0xffc0 gives the expected 4 s only when read as a signed
    // word.
    bytes exposure(4, 0);
    le16(exposure, 256);        // ISO 800
    le16(exposure, 0);
    le16(exposure, 128);        // f/4
    le16(exposure, 0xffc0);     // -64: 4 s
    le16(exposure, 0);
    le16(exposure, 0);          // wbi 0: automatic
    exposure.resize(exposure.size() + 34, 0);
    // The four gains start at byte 72 of a 768-byte record and are taken as divisors of 1024: 1024
    // gives 1 and 256 gives 4. The third word lands in multiplier 3 and the fourth, the zero, in
    // multiplier 2. The first would give 2, but with wbi 0 the test expects -1 there.
    bytes gains(72, 0);
    for (unsigned g : {512u, 1024u, 256u, 0u}) le16(gains, g);
    gains.resize(768, 0);
    bytes flip(12, 0);
    le32(flip, 90);
    // A sub-heap is a complete heap of its own, so its offsets count from its own start. Record
    // 0x5834 has no data: its length field is the value 4242 that turns up as unique_id.
    const bytes sub = ciff_heap({{0x5834, {}, 4242}, {0x1810, flip}});
    std::vector<ciff_record> root = {
        {0x080a, names}, {0x1031, sizes}, {0x1835, compress}, {0x102a, exposure}, {0x0032, gains}, {0x300a, sub},
    };
    const std::size_t header = 26;
    // A sub-heap that points back at the root heap is not walked again.
    root.push_back({0x300b, {}, 0, 0});
    // Built once to learn the heap's size and again with that size as the last record's length.
    // The length is a fixed four-byte field, so the second heap is exactly as long as the first
    // and the record covers the whole root.
    bytes heap = ciff_heap(root);
    root.back().len = std::uint32_t(heap.size());
    heap = ciff_heap(root);
    bytes file(header, 0);
    file.insert(file.end(), heap.begin(), heap.end());
    opened_decoder d(file);
    d->parse_ciff(std::int64_t(header), std::int64_t(heap.size()));
    EXPECT_STREQ(d->make, "Canon");
    EXPECT_STREQ(d->model, "PowerShot G1");
    EXPECT_EQ(d->raw_width, 2080);
    EXPECT_EQ(d->raw_height, 1544);
    EXPECT_EQ(d->tiff_compress, 2);
    EXPECT_FLOAT_EQ(d->iso_speed, 800);
    EXPECT_FLOAT_EQ(d->aperture, 4);
    EXPECT_FLOAT_EQ(d->shutter, 4);
    // Automatic white balance: the picture is measured, the other gains are the inverses.
    EXPECT_EQ(d->camera_multipliers[0], -1);
    EXPECT_EQ(d->camera_multipliers[1], 1);
    EXPECT_EQ(d->camera_multipliers[3], 4);
    EXPECT_EQ(d->camera_multipliers[2], 0) << "a zero gain has no inverse";
    EXPECT_EQ(d->unique_id, 4242u);
    EXPECT_EQ(d->flip, 90);
}

TEST(raw_containers, ciff_refuses_large_tables_and_short_heaps) {
    bytes heap;
    le16(heap, 101);
    heap.resize(heap.size() + 1010, 0);
    // The table offset 0 makes the first two bytes the record count. All 101 records of 10 bytes
    // are present, so it is the count itself that is too large.
    le32(heap, 0);
    opened_decoder d(heap);
    d->parse_ciff(0, std::int64_t(heap.size()));
    d->parse_ciff(0, 2);
    EXPECT_EQ(d->make[0], 0);
}

// The white-balance record of other lengths: read in its plain layout; a block in the masked
// layout (its words XORed alternately with two words, here the test's own) has greens that
// disagree and is not read, so the daylight defaults stay.
TEST(raw_containers, ciff_white_balance_layouts) {
    struct row {
        const char* name;
        std::uint16_t mask0, mask1;
        float want[4];  // red, green, blue, second green
    };
    const row rows[] = {
        {"plain", 0, 0, {2100, 1024, 1500, 1030}},
        {"masked", 0x5a3c, 0x0f69, {0, 0, 0, 0}},
        {"masked, equal greens apart from the mask", 0x2000, 0x0400, {0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes exposure(16, 0);
        exposure[14] = 1;  // wbi 1
        exposure.resize(exposure.size() + 34, 0);
        bytes gains;
        le16(gains, r.mask0);  // the masked layout starts with its first mask word
        gains.resize(2 + 78 + 8 * 2, 0);  // wbi 1 -> block 2
        // Stored as green, red, blue, second green, masked alternately by position.
        const unsigned plain[4] = {1024, 2100, 1500, 1030};
        // The two greens sit at positions 0 and 3 and so meet different masks. Read as stored, the
        // plain row gives 1024 and 1030, close enough to be accepted; the last row gives 0x0400 ^
        // 0x2000 = 9216 and 0x0406 ^ 0x0400 = 6, which disagree.
        for (int k = 0; k < 4; ++k) le16(gains, plain[k] ^ (k & 1 ? r.mask1 : r.mask0));
        gains.resize(200, 0);
        const bytes heap = ciff_heap({{0x102a, exposure}, {0x0032, gains}});
        opened_decoder d(heap);
        d->parse_ciff(0, std::int64_t(heap.size()));
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d->camera_multipliers[c], r.want[c]) << c;
    }
}

// --- Minolta, RIFF, CINE, Fuji ----------------------------------------------------------------------

TEST(raw_containers, minolta_blocks) {
    bytes blocks;
    blocks.insert(blocks.end(), {0, 'P', 'R', 'D'});
    be32(blocks, 24);
    blocks.resize(blocks.size() + 8, 0);
    be16(blocks, 1960);
    be16(blocks, 2640);
    blocks.resize(blocks.size() + 12, 0);
    blocks.insert(blocks.end(), {0, 'W', 'B', 'G'});
    be32(blocks, 12);
    be32(blocks, 0);
    // Stored as red, green, second green, blue, so the third word belongs to multiplier 3 and the
    // fourth to multiplier 2.
    for (unsigned g : {500u, 256u, 260u, 400u}) be16(blocks, g);
    blocks.insert(blocks.end(), {0, 'X', 'Y', 'Z'});
    be32(blocks, 0xfffffff0u);  // a length past the end ends the walk
    bytes file = {0, 'M', 'R', 'M'};
    be32(file, std::uint32_t(blocks.size()));
    file.insert(file.end(), blocks.begin(), blocks.end());
    // The decoder starts out little-endian while the blocks are big-endian: parse_minolta has to
    // switch the order to read them and put 0x4949 back, which the last check confirms.
    opened_decoder d(file, 0x4949);
    d->parse_minolta(0);
    EXPECT_EQ(d->raw_height, 1960);
    EXPECT_EQ(d->raw_width, 2640);
    EXPECT_EQ(d->camera_multipliers[0], 500);
    EXPECT_EQ(d->camera_multipliers[1], 256);
    EXPECT_EQ(d->camera_multipliers[3], 260);
    EXPECT_EQ(d->camera_multipliers[2], 400);
    EXPECT_EQ(d->order, 0x4949);
}

bytes riff_chunk(const char* tag, const bytes& body) {
    bytes b;
    text(b, tag, 4);
    le32(b, std::uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(raw_containers, riff_dates) {
    const struct {
        const char* idit;
        // Seconds since 1970 in UTC. Upper and lower case letters in the names and a trailing
        // newline make no difference. For the unknown month of 2007 the month after December is
        // January 2008, hence 1199145600; text without a date leaves 0.
        std::int64_t expected;
    } cases[] = {
        {"SAT Mar 01 12:00:00 2008\n", 1204372800},  // 2008-03-01 12:00 UTC
        {"Sat dec 31 23:59:59 1999", 946684799},
        {"Sat Xyz 01 00:00:00 2007", 1199145600},  // no month name: the month after December
        {"garbage", 0},
    };
    for (const auto& c : cases) {
        bytes list;
        text(list, "ncdt", 4);
        const bytes idit = riff_chunk("IDIT", bytes(c.idit, c.idit + std::strlen(c.idit) + 1));
        list.insert(list.end(), idit.begin(), idit.end());
        bytes riff;
        text(riff, "AVI ", 4);
        const bytes l = riff_chunk("LIST", list);
        riff.insert(riff.end(), l.begin(), l.end());
        const bytes junk = riff_chunk("JUNK", bytes(3, 0));
        riff.insert(riff.end(), junk.begin(), junk.end());
        bytes file = riff_chunk("RIFF", riff);
        put_le32(file, 4, 0x7ffffff0u);  // the outer size overstates the file
        opened_decoder d(file);
        d->parse_riff();
        EXPECT_EQ(d->timestamp, c.expected) << c.idit;
    }
}

// The positions below are absolute, but they belong to blocks: the picture header at 44 has its
// width at +4, height at +8 and depth at +14, and the setup at 100 has the model at +792 and the
// pattern at +808.
bytes cine_file(std::uint32_t pattern, std::uint32_t width) {
    bytes f(2000, 0);
    f[0] = 'C', f[1] = 'I';
    auto put16 = [&](std::size_t at, unsigned v) { f[at] = std::uint8_t(v), f[at + 1] = std::uint8_t(v >> 8); };
    put16(4, 2);
    put_le32(f, 20, 3);      // pictures
    put_le32(f, 24, 44);     // header offset
    put_le32(f, 28, 100);    // setup offset
    put_le32(f, 32, 1900);   // image offsets
    put_le32(f, 36, 1000);   // timestamp
    put_le32(f, 40, 0);
    put_le32(f, 48, width);
    put_le32(f, 52, 600);
    put16(58, 16);
    put_le32(f, 892, 5001);  // model number
    put_le32(f, 908, pattern);
    put_le32(f, 984, 270);
    const float gains[2] = {1.5f, 2.5f};
    std::memcpy(f.data() + 988, gains, 8);
    put_le32(f, 996, 12);
    put_le32(f, 1668, 2000000);  // 2 ms
    // Table entries are eight bytes apart, so 1908 is the second picture. The upper four bytes of
    // each stay zero.
    put_le32(f, 1900, 0x100);
    put_le32(f, 1908, 0x200);
    return f;
}

TEST(raw_containers, cine_headers) {
    const struct {
        std::uint32_t pattern, width;
        // The number of pictures, 3, when the file can be decoded. It is 0 for the unknown pattern
        // 5 and for a width of 70000, which does not fit 16 bits.
        int is_raw;
        std::uint32_t filters;
    } cases[] = {{3, 800, 3, 0x94949494}, {4, 800, 3, 0x49494949}, {5, 800, 0, 0}, {3, 70000, 0, 0x94949494}};
    for (const auto& c : cases) {
        opened_decoder d(cine_file(c.pattern, c.width));
        d->shot_index = 1;
        d->parse_cine();
        EXPECT_EQ(d->is_raw, c.is_raw) << c.pattern << " " << c.width;
        EXPECT_EQ(d->filters, c.filters);
        EXPECT_STREQ(d->make, "CINE");
        EXPECT_STREQ(d->model, "5001");
        EXPECT_EQ(d->timestamp, 1000);
        EXPECT_EQ(d->flip, 4);
        EXPECT_EQ(d->maximum, 4095u);
        EXPECT_EQ(d->camera_multipliers[2], 2.5f);
        EXPECT_FLOAT_EQ(d->shutter, 0.002f);
        EXPECT_EQ(d->raw_width, c.width > 0xffff ? 0 : c.width);
        if (c.is_raw) {
            EXPECT_EQ(d->data_offset, 0x200 + 8) << "the second picture";
        }
    }
}

TEST(raw_containers, fuji_directory) {
    for (const int layout : {0, 1}) {
        bytes f;
        be32(f, 4);
        be16(f, 0x100), be16(f, 4), be16(f, 1444), be16(f, 2896);
        be16(f, 0x121), be16(f, 4), be16(f, 1440), be16(f, 2880);
        // The layout is the top bit of the first byte. With it set the height doubles to 2880 and
        // the width halves to 1440.
        be16(f, 0x130), be16(f, 2), f.push_back(std::uint8_t(layout << 7)), f.push_back(0);
        // The gains change places in pairs: the first value, 1, belongs to multiplier 1 and the
        // second, 2, to multiplier 0.
        be16(f, 0x2ff0), be16(f, 8), be16(f, 1), be16(f, 2), be16(f, 3), be16(f, 4);
        opened_decoder d(f, 0x4d4d);
        d->parse_fuji(0);
        EXPECT_EQ(d->raw_height, 1444);
        EXPECT_EQ(d->raw_width, 2896);
        EXPECT_EQ(d->height, 1440 << layout);
        EXPECT_EQ(d->width, 2880 >> layout);
        EXPECT_EQ(d->fuji_layout, layout);
        EXPECT_TRUE(d->raw_loader == &raw::raw_decoder::fuji_load_raw);
        EXPECT_EQ(d->camera_multipliers[1], 1);
        EXPECT_EQ(d->camera_multipliers[0], 2);
    }
    bytes many;
    be32(many, 256);
    opened_decoder d(many, 0x4d4d);
    d->parse_fuji(0);
    EXPECT_EQ(d->raw_height, 0);
}

// The 45-degree layout: file row r, value c lands at (diagonal - 1 + r - c/2, r + (c+1)/2).
TEST(raw_containers, fuji_diagonal_placement) {
    const int diagonal = 3, raw_width = 6, raw_height = 4;
    bytes f;
    for (int i = 0; i < raw_width * raw_height; ++i) le16(f, unsigned(100 + i));
    opened_decoder d(f);
    d->raw_width = raw_width, d->raw_height = raw_height;
    d->width = d->height = 6;
    d->shrunk_width = d->shrunk_height = 6;
    d->fuji_diagonal_width = diagonal;
    d->image.assign(36, {});
    d->fuji_load_raw();
    for (int row = 0; row < raw_height; ++row)
        for (int col = 0; col < 2 * diagonal; ++col) {
            // Row 0 of the file climbs in steps: (2,0), (2,1), (1,1), (1,2), (0,2), (0,3).
            const int r = diagonal - 1 + row - (col >> 1), c = row + ((col + 1) >> 1);
            // Just one value of this frame falls outside: row 3, column 5 would land in column 6.
            if (r >= 0 && r < 6 && c < 6) {
                ASSERT_EQ(d->image[std::size_t(r * 6 + c)][0], 100 + row * raw_width + col) << row << "," << col;
            }
        }
}

// --- Rollei, Sinar IA, JPEG ------------------------------------------------------------------------

TEST(raw_containers, rollei_text_header) {
    // The keys must match in full: "XY" is neither X nor Y, and the X after EOHD must not replace
    // 2048.
    const std::string header = "DSC-Image\nDAT=24.12.2005\nTIM=10:20:30\nHDR=512\nX  =2048\nY  =1536\nTX =160\n"
                               "TY =120\nXY =7\nEOHD\nX  =1\n";
    opened_decoder d(bytes(header.begin(), header.end()));
    d->parse_rollei();
    EXPECT_EQ(d->raw_width, 2048);
    EXPECT_EQ(d->raw_height, 1536);
    EXPECT_EQ(d->thumb_width, 160);
    // The thumbnail lies between the header and the raw data at two bytes a pixel: 512 + 38400 =
    // 38912.
    EXPECT_EQ(d->data_offset, 512 + 160 * 120 * 2);
    EXPECT_EQ(d->timestamp, 1135419630);  // 2005-12-24 10:20:30 UTC
    EXPECT_STREQ(d->make, "Rollei");
    // Without an end line the header ends with the file.
    const std::string open = "DSC-Image\nX  =640";
    opened_decoder e(bytes(open.begin(), open.end()));
    e->parse_rollei();
    EXPECT_EQ(e->raw_width, 640);
}

TEST(raw_containers, sinar_ia_directory) {
    bytes f(700, 0);
    std::memcpy(f.data(), "PWAD", 4);
    put_le32(f, 4, 3);
    put_le32(f, 8, 16);
    const struct {
        std::uint32_t offset;
        const char* name;
    } entries[] = {{200, "META"}, {300, "THUMB"}, {400, "RAW0"}};
    for (std::size_t i = 0; i < 3; ++i) {
        put_le32(f, 16 + 16 * i, entries[i].offset);
        std::memcpy(f.data() + 16 + 16 * i + 8, entries[i].name, std::strlen(entries[i].name));
    }
    // The META block starts at 200, so the name is at +20, the raw size at +84 and the thumbnail
    // size at +92. The name splits at its first space into make and model.
    std::memcpy(f.data() + 220, "Sinar eMotion 75", 16);
    put_le32(f, 284, 4992 | (6668u << 16));
    put_le32(f, 292, 120 | (90u << 16));
    opened_decoder d(f);
    d->parse_sinar_ia();
    EXPECT_EQ(d->meta_offset, 200);
    EXPECT_EQ(d->thumb_offset, 300);
    EXPECT_EQ(d->data_offset, 400);
    EXPECT_STREQ(d->make, "Sinar");
    EXPECT_STREQ(d->model, "eMotion 75");
    EXPECT_EQ(d->raw_width, 4992);
    EXPECT_EQ(d->raw_height, 6668);
    EXPECT_EQ(d->thumb_width, 120);
    EXPECT_EQ(d->thumb_height, 90);
    EXPECT_EQ(d->maximum, 0x3fffu);
}

TEST(raw_containers, jpeg_segments) {
    bytes f = {0xff, 0xd8, 0xff, 0xc0};
    be16(f, 11);
    f.push_back(8);
    be16(f, 480);
    be16(f, 640);
    f.insert(f.end(), {3, 0});
    f.insert(f.end(), {0xff, 0xe1});
    be16(f, 1);  // a length under 2 ends the walk
    // A second frame header, 9 by 9. If the walk came this far it would replace the 480 by 640
    // read from the first.
    f.insert(f.end(), {0xff, 0xc0});
    be16(f, 11);
    f.push_back(8);
    be16(f, 9), be16(f, 9);
    f.resize(f.size() + 40, 0);
    opened_decoder d(f);
    d->parse_jpeg(0);
    EXPECT_EQ(d->raw_height, 480);
    EXPECT_EQ(d->raw_width, 640);
}

}  // namespace
