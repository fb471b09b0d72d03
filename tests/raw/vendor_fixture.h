// Small vendor containers and maker notes for the fuzz targets' seeds: a CIFF heap file, an MRW
// block file, a RIFF movie header, a CINE header, and maker notes of the Nikon, Olympus and
// header-less forms. Header-only and free of the test framework.
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace raw_test {

namespace vendor {

using bytes = std::vector<std::uint8_t>;

// The low byte goes first and the casts drop anything above bit 15, so 0x1810 is appended as 10
// 18.
inline void le16(bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
inline void le32(bytes& b, std::uint32_t v) {
    le16(b, v & 0xffff);
    le16(b, v >> 16);
}
inline void be16(bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
inline void be32(bytes& b, std::uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xffff);
}
// Appends exactly size bytes, zero-padded or cut to fit. The text is terminated just when size
// exceeds its length: "Nikon" in 6 bytes is, "ncdt" in 4 is not.
inline void raw_text(bytes& b, const char* s, std::size_t size) {
    const std::size_t at = b.size();
    b.resize(at + size, 0);
    std::memcpy(b.data() + at, s, std::min(size, std::strlen(s)));
}

// A CRW: byte order, header length, "HEAPCCDR", then a heap whose records name the camera and its
// sizes and hold a sub-heap.
inline bytes ciff_file() {
    // Values come first, then the table of 10-byte entries (type, length, offset), and last a
    // 32-bit word with the table's position, so a reader starts from the heap's end. Offsets count
    // from the heap's own start, which lets a finished heap be nested as a value. The sub-heap
    // below has 20 bytes of values and a 22-byte table, and ends with the word 20.
    auto heap = [](const std::vector<std::pair<unsigned, bytes>>& records) {
        bytes data, table;
        le16(table, unsigned(records.size()));
        for (const auto& [type, value] : records) {
            le16(table, type);
            le32(table, std::uint32_t(value.size()));
            // Has to be taken before the value is appended: the current size is where the value
            // will start.
            le32(table, std::uint32_t(data.size()));
            data.insert(data.end(), value.begin(), value.end());
        }
        const std::uint32_t at = std::uint32_t(data.size());
        data.insert(data.end(), table.begin(), table.end());
        le32(data, at);
        return data;
    };
    bytes names;
    raw_text(names, "Canon", 6);
    raw_text(names, "PowerShot G1", 58);
    bytes sizes;
    le16(sizes, 0), le16(sizes, 64), le16(sizes, 16);
    // The four gains land in bytes 72 to 79 of a 768-byte record.
    bytes gains(72, 0);
    for (unsigned g : {512u, 1024u, 256u, 1024u}) le16(gains, g);
    gains.resize(768, 0);
    const bytes sub = heap({{0x1810, bytes(16, 1)}, {0x1835, {1, 0, 0, 0}}});
    const bytes root = heap({{0x080a, names}, {0x1031, sizes}, {0x0032, gains}, {0x300a, sub}});
    // 26 is the header's length, these 6 bytes plus the 20 of the padded signature, and so the
    // position of the root heap.
    bytes f = {'I', 'I', 26, 0, 0, 0};
    raw_text(f, "HEAPCCDR", 20);
    f.insert(f.end(), root.begin(), root.end());
    return f;
}

inline bytes mrw_file() {
    bytes blocks = {0, 'P', 'R', 'D'};
    // A block's length leaves out its own 8 bytes of tag and length. 24 covers 8 zeros, two 16-bit
    // sizes and 12 zeros; the 12 further down covers 4 zeros and four 16-bit gains.
    be32(blocks, 24);
    blocks.resize(blocks.size() + 8, 0);
    be16(blocks, 16), be16(blocks, 32);
    blocks.resize(blocks.size() + 12, 0);
    blocks.insert(blocks.end(), {0, 'W', 'B', 'G'});
    be32(blocks, 12);
    be32(blocks, 0);
    for (unsigned g : {500u, 256u, 260u, 400u}) be16(blocks, g);
    bytes f = {0, 'M', 'R', 'M'};
    // The length of the blocks together, 8 + 24 + 8 + 12 = 52, without this header.
    be32(f, std::uint32_t(blocks.size()));
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

inline bytes riff_file() {
    // No padding byte is added after a body, though RIFF wants one after an odd length. The bodies
    // here are even, such as 26 bytes for the date with its newline and terminator, so keep them
    // even when editing.
    auto chunk = [](const char* tag, const bytes& body) {
        bytes b;
        raw_text(b, tag, 4);
        le32(b, std::uint32_t(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const char* date = "SAT Mar 01 12:00:00 2008\n";
    bytes list;
    raw_text(list, "ncdt", 4);
    const bytes idit = chunk("IDIT", bytes(date, date + std::strlen(date) + 1));
    list.insert(list.end(), idit.begin(), idit.end());
    bytes nctg;
    le16(nctg, 19), le16(nctg, 20);
    raw_text(nctg, "2008:03:01 12:00:00", 20);
    const bytes n = chunk("nctg", nctg);
    list.insert(list.end(), n.begin(), n.end());
    bytes riff;
    raw_text(riff, "AVI ", 4);
    const bytes l = chunk("LIST", list);
    riff.insert(riff.end(), l.begin(), l.end());
    return chunk("RIFF", riff);
}

inline bytes cine_file() {
    bytes f(2000, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    f[0] = 'C', f[1] = 'I', f[4] = 2;
    // The values at 24, 28 and 32 are positions of further blocks in this same buffer: 44, 100 and
    // 1900. The fields from 48 to 58 belong to the first of them, those from 892 to 996 to the
    // second, and the word at 1900 is itself a position, 1950, still inside the 2000 bytes.
    put32(20, 1), put32(24, 44), put32(28, 100), put32(32, 1900), put32(36, 1000);
    put32(48, 16), put32(52, 8);
    f[58] = 16;
    put32(892, 5001), put32(908, 3), put32(984, 90), put32(996, 12), put32(1900, 1950);
    return f;
}

// A SMaL version 9 file of 32 x 24 pixels in two segments, the rows of bit 0 of the holes left out.
inline bytes smal_file() {
    bytes f(128, 0);
    auto put16 = [&](std::size_t at, unsigned v) { f[at] = std::uint8_t(v), f[at + 1] = std::uint8_t(v >> 8); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xffff), put16(at + 2, v >> 16); };
    f[2] = 9;
    put32(7, 128);
    put16(11, 24), put16(13, 32);
    put32(67, 100);
    f[71] = 2;
    f[78] = 1;
    // Two segment entries of first pixel and data offset, at the position stored at 67. The second
    // starts at pixel 384, row 12 of 24, with its data 400 bytes into the 700 that follow the
    // header.
    put32(100, 0), put32(104, 0), put32(108, 32 * 12), put32(112, 400);
    put32(88, 700);
    for (int i = 0; i < 700; ++i) f.push_back(std::uint8_t(i * 37 + (i >> 3)));
    // Has to come after the data are appended, since it stores the final file size, 128 + 700 =
    // 828.
    put32(3, std::uint32_t(f.size()));
    return f;
}

// An X3F file of 24 x 24 pixels coded with fixed codes, a (scrambled) CAMF section and properties.
inline bytes x3f_file() {
    bytes f(40, 0);
    std::memcpy(f.data(), "FOVb", 4);
    auto text16 = [&](bytes& b, const char* s) {
        for (; *s; ++s) b.insert(b.end(), {std::uint8_t(*s), 0});
        b.insert(b.end(), {0, 0});
    };
    const std::uint32_t image_at = std::uint32_t(f.size());
    raw_text(f, "SECi", 16);
    le32(f, 24), le32(f, 24), le32(f, 1);
    for (int i = 0; i < 1024; ++i) le16(f, unsigned(i));
    // One 32-bit word per pixel with three 10-bit fields, each small enough to index the 1024
    // entries written above. Pixel 0 packs 20, 25, 30 and pixel 4 packs 21, 25, 26.
    for (std::uint32_t p = 0; p < 24 * 24; ++p) le32(f, (20 + p % 3) << 20 | 25u << 10 | (30 - p % 5));
    const std::uint32_t camf_at = std::uint32_t(f.size());
    raw_text(f, "SECc", 4);
    for (int i = 0; i < 100; ++i) f.push_back(std::uint8_t(i * 11));
    const std::uint32_t prop_at = std::uint32_t(f.size());
    raw_text(f, "SECp", 8);
    le32(f, 3);
    f.resize(f.size() + 12, 0);
    bytes texts;
    std::vector<std::uint32_t> offsets;
    for (const char* s : {"CAMMANUF", "SIGMA", "CAMMODEL", "SD9", "WB_DESC", "Sunlight"}) {
        // Offsets count 16-bit characters, not bytes, hence the halving: "CAMMANUF" and its
        // terminator take 9, so "SIGMA" is at 9 and "CAMMODEL" at 15.
        offsets.push_back(std::uint32_t(texts.size() / 2));
        text16(texts, s);
    }
    for (std::uint32_t o : offsets) le32(f, o);
    f.insert(f.end(), texts.begin(), texts.end());
    const std::uint32_t dir_at = std::uint32_t(f.size());
    raw_text(f, "SECd", 4);
    le32(f, 0), le32(f, 3);
    // Entries are position, length and type. Lengths are differences of neighbouring positions, so
    // a section added in between has to get its own entry.
    le32(f, image_at), le32(f, camf_at - image_at), le32(f, 0x47414d49);
    le32(f, camf_at), le32(f, prop_at - camf_at), le32(f, 0x464d4143);
    le32(f, prop_at), le32(f, dir_at - prop_at), le32(f, 0x504f5250);
    // The file's last word gives the directory's position, so nothing may be appended after it.
    le32(f, dir_at);
    return f;
}

// A directory of the given entries (type 3 or 4, values inline) in the given byte order.
inline bytes note_directory(bool big, const std::vector<std::array<std::uint32_t, 4>>& entries) {
    bytes d;
    auto u16 = [&](unsigned v) { big ? be16(d, v) : le16(d, v); };
    auto u32 = [&](std::uint32_t v) { big ? be32(d, v) : le32(d, v); };
    u16(unsigned(entries.size()));
    for (const auto& e : entries) {
        // The value fills a whole 32-bit word whatever the type. In big-endian order, 400 with
        // type 3 and count 2 therefore reads as the two shorts 0 and 400.
        u16(e[0]), u16(e[1]), u32(e[2]), u32(e[3]);
    }
    u32(0);
    // Room for values that do not fit in an entry: the four shorts of the Nikon entry 0x200 take 8
    // bytes, so its 0x40 is an offset, which counted from "MM" falls in these zeros.
    d.resize(d.size() + 64, 0);
    return d;
}

// Maker notes: the first byte picks the camera make the fuzz target sets (see its list).
inline std::vector<bytes> maker_notes() {
    std::vector<bytes> notes;
    bytes nikon = {0};
    raw_text(nikon, "Nikon", 6);
    // After the version bytes comes a TIFF header of its own, whose last word, 8, places the
    // directory right behind it.
    nikon.insert(nikon.end(), {2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8});
    const bytes nd = note_directory(true, {{2, 3, 2, 400}, {0x10, 4, 1, 7}, {0x200, 3, 4, 0x40}});
    nikon.insert(nikon.end(), nd.begin(), nd.end());
    notes.push_back(nikon);
    bytes olympus = {1};
    raw_text(olympus, "OLYMPUS", 8);
    olympus.insert(olympus.end(), {'I', 'I', 3, 0});
    const bytes od = note_directory(false, {{0x2040, 4, 1, 12}, {0x1017, 3, 1, 512}});
    olympus.insert(olympus.end(), od.begin(), od.end());
    notes.push_back(olympus);
    bytes plain = {2};
    const bytes pd = note_directory(false, {{0x1b, 3, 1, 768}, {0x1c, 3, 1, 512}, {0x88, 4, 1, 20}});
    plain.insert(plain.end(), pd.begin(), pd.end());
    notes.push_back(plain);
    bytes minolta = {3};
    raw_text(minolta, "MLY", 10);
    for (unsigned v : {300u, 400u, 256u, 256u}) be16(minolta, v);
    notes.push_back(minolta);
    return notes;
}

}  // namespace vendor

}  // namespace raw_test
