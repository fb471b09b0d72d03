/*
 * Decodes a TIFF block one directory at a time, over bytes the caller owns. The header check picks
 * the byte order and yields the first directory's offset; the caller passes both to the directory
 * reader, whose next offset leads on to the following directory. Nothing is remembered between
 * calls, so a chain that loops back is not noticed here.
 */
#include "meta/tiff_walk.h"

namespace meta {

namespace {
struct field_type {
    const char* name;
    unsigned size;
};
constexpr field_type field_types[13] = {
    {"", 0},         {"BYTE", 1},  {"ASCII", 1},  {"SHORT", 2},    {"LONG", 4},
    {"RATIONAL", 8}, {"SBYTE", 1}, {"UNDEFINED", 1}, {"SSHORT", 2}, {"SLONG", 4},
    {"SRATIONAL", 8}, {"FLOAT", 4}, {"DOUBLE", 8},
};
}  // namespace

unsigned tiff_type_size(unsigned type) { return type < 13 ? field_types[type].size : 0; }
const char* tiff_type_name(unsigned type) { return type < 13 ? field_types[type].name : ""; }

bool read_tiff_header(const std::uint8_t* block, std::size_t length, byte_order& order,
                      std::uint32_t& first_ifd) {
    if (length < 8) return false;
    if (block[0] == 'I' && block[1] == 'I' && block[2] == 0x2A && block[3] == 0)
        order = byte_order::little();
    else if (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 0x2A)
        order = byte_order::big();
    else
        return false;
    // Not checked against the block here; read_ifd does that.
    first_ifd = order.u32(block + 4);
    return true;
}

bool read_ifd(const byte_order& order, const std::uint8_t* block, std::size_t length,
              std::uint32_t offset, ifd& out) {
    out = ifd{};
    out.offset = offset;
    // Testing length first keeps length - 2 from wrapping on a block of 0 or 1 bytes.
    if (length < 2 || offset > length - 2) return false;
    out.declared_count = order.u16(block + offset);
    out.entries.reserve(out.declared_count);
    std::uint64_t pos = std::uint64_t{offset} + 2;
    for (unsigned i = 0; i < out.declared_count; ++i, pos += 12) {
        if (pos + 12 > length) {
            out.cut = true;
            return true;
        }
        const std::uint8_t* e = block + pos;
        ifd_entry entry;
        entry.tag = order.u16(e);
        entry.type = order.u16(e + 2);
        entry.count = order.u32(e + 4);
        entry.position = static_cast<std::uint32_t>(pos);
        entry.field = order.u32(e + 8);
        // An unknown type has size 0, so its entry takes the inline branch and counts as inside.
        // The product needs 64 bits: 0x20000000 RATIONALs take 2^32 bytes, which 32 bits would
        // wrap to 0 and pass as inline.
        entry.data_size = std::uint64_t{tiff_type_size(entry.type)} * entry.count;
        if (entry.data_size <= 4) {
            entry.data_offset = static_cast<std::uint32_t>(pos + 8);
            entry.data_inside = true;
        } else {
            entry.data_offset = entry.field;
            // The offset is tested first so the subtraction can't wrap.
            entry.data_inside = entry.data_offset <= length &&
                                entry.data_size <= length - entry.data_offset;
        }
        out.entries.push_back(entry);
    }
    // Writers sometimes end the last directory at the block end without a next pointer.
    out.next = pos + 4 <= length ? order.u32(block + pos) : 0;
    return true;
}

}  // namespace meta
