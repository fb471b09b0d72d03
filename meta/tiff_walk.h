// Bounds-checked reading of TIFF structure (TIFF 6.0 section 2): the header, byte-order readers
// and one image file directory at a time, with every entry's value located and checked against
// the block that holds it.
//
// This is the one directory walk of the metadata engine. The reader formats the entries it
// yields; a block editor uses the same entries (their positions, types, counts and value
// offsets) to copy or rewrite a directory without walking it a second way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace meta {

inline std::uint16_t load_u16_le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint16_t load_u16_be(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_u32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t load_u32_be(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t load_u64_le(const std::uint8_t* p) {
    return load_u32_le(p) | (static_cast<std::uint64_t>(load_u32_le(p + 4)) << 32);
}
inline std::uint64_t load_u64_be(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(load_u32_be(p)) << 32) | load_u32_be(p + 4);
}

// Readers for one byte order. They do not check bounds: callers have.
struct byte_order {
    bool big_endian = false;
    std::uint16_t (*u16)(const std::uint8_t*) = load_u16_le;
    std::uint32_t (*u32)(const std::uint8_t*) = load_u32_le;
    std::uint64_t (*u64)(const std::uint8_t*) = load_u64_le;

    static byte_order little() { return {}; }
    static byte_order big() { return {true, load_u16_be, load_u32_be, load_u64_be}; }
};

// TIFF field types 1 to 12; other numbers have size 0 and the empty name.
unsigned tiff_type_size(unsigned type);
const char* tiff_type_name(unsigned type);

// "II" 2A 00 or "MM" 00 2A, then the offset of IFD0. False for anything else.
bool read_tiff_header(const std::uint8_t* block, std::size_t length, byte_order& order,
                      std::uint32_t& first_ifd);

struct ifd_entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t position = 0;     // of the 12-byte entry, from the block start
    std::uint32_t field = 0;        // the value-or-offset field read as a LONG (sub-IFD offsets)
    std::uint64_t data_size = 0;    // type size × count, computed without overflow
    std::uint32_t data_offset = 0;  // of the value: position + 8 when it fits the entry
    bool data_inside = false;       // the whole value lies inside the block
};

struct ifd {
    std::uint32_t offset = 0;
    std::uint16_t declared_count = 0;
    std::vector<ifd_entry> entries;  // those that lie wholly inside the block
    bool cut = false;                // entries ran past the block end
    std::uint32_t next = 0;          // offset of the next directory; 0 at the end or when cut
};

// Reads the directory at `offset`. False (and nothing read) when the offset or the entry count
// does not fit the block; a directory whose entries run past the end gives those before the cut
// with `cut` set.
bool read_ifd(const byte_order& order, const std::uint8_t* block, std::size_t length,
              std::uint32_t offset, ifd& out);

}  // namespace meta
