// An editable TIFF structure (TIFF 6.0 section 2, Exif 2.3 section 4.6): the primary directory
// chain with its Exif, GPS and Interoperability sub-directories, parsed in place from a block
// that the caller keeps alive, changed tag by tag, and written back as one new stream.
//
// Two ways to write back:
// - compact: every directory, value and image-data run (strips, tiles, the Exif thumbnail) is
//   laid out anew and the offsets are rewritten. Only data the editor knows how to move can be
//   moved, so a tag that carries offsets the editor does not know (sub-IFDs, old-style JPEG
//   tables, DNG private data, a maker note, any entry of type IFD) makes the compact pass fail.
// - append: the old stream is kept byte for byte and every changed directory is written anew
//   behind it, with unchanged values still pointing at their old places; the directories that
//   point to a changed one are rewritten too, up to the header. Offsets hidden inside data (the
//   maker note's) stay true because nothing old moves.
// - in place: the old stream is kept byte for byte and each changed value is written over the
//   old one, in its entry or where its old value lies. Only a change of an existing entry to a
//   value of the same type and count whose old bytes no other entry, directory or image-data run
//   shares can be written so; the block keeps its size, which a JPEG's full Exif segment needs.
//
// Entries whose type is no TIFF type (1 to 13) are kept as they stand but are not addressed:
// every rewritten directory puts them, in their old order, behind the valid entries, since
// readers take a directory whose first entry has a bad type for a corrupt one.
//
// The directories are walked with meta/tiff_walk.h, the reader's walk.
#pragma once

#include "meta/tiff_walk.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace meta {

struct tiff_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Directories the editor addresses. `next` directories beyond IFD1 (further pages of a TIFF
// file) are kept but not addressed.
enum class tiff_dir { ifd0 = 0, exif = 1, gps = 2, interop = 3, ifd1 = 4 };

enum class tiff_update { compact, append, in_place };

namespace tiff_tags {
inline constexpr std::uint16_t exif_ifd = 34665;
inline constexpr std::uint16_t gps_ifd = 34853;
inline constexpr std::uint16_t interop_ifd = 40965;
inline constexpr std::uint16_t maker_note = 37500;
}  // namespace tiff_tags

class tiff_block {
public:
    struct value_view {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        const std::uint8_t* data = nullptr;  // type size × count bytes in the block's order
        std::size_t size = 0;
    };

    // An empty structure (header and an empty IFD0) in the given byte order.
    explicit tiff_block(bool big_endian = true);

    // Parses a block in place; the bytes must outlive this object. Throws tiff_error on a
    // header, directory or directory pointer that does not fit the block.
    void parse(const std::uint8_t* data, std::size_t length);

    bool big_endian() const { return order_.big_endian; }
    bool has_tag(tiff_dir dir, std::uint16_t tag) const;
    bool has_directory(tiff_dir dir) const { return dir_at(dir) != nullptr; }
    bool get_tag(tiff_dir dir, std::uint16_t tag, value_view& out) const;
    // The value bytes must be in the block's byte order; count × type size of them.
    void set_tag(tiff_dir dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                 std::vector<std::uint8_t> bytes);
    void delete_tag(tiff_dir dir, std::uint16_t tag);

    // The addressed directories with changes that can't be written in place, and taking those
    // changes back (the directory as parsed, with only its in-place changes kept).
    std::vector<tiff_dir> grown_directories() const;
    void keep_only_in_place_changes(tiff_dir dir);
    // The tags of a directory whose changes can't be written in place.
    std::vector<std::uint16_t> grown_tags(tiff_dir dir) const;

    // Numbers in the block's byte order, appended to a value.
    void put16(std::vector<std::uint8_t>& to, std::uint16_t v) const;
    void put32(std::vector<std::uint8_t>& to, std::uint32_t v) const;

    // The whole updated stream. False, with the reason, when this mode can't write it.
    bool update(tiff_update mode, std::vector<std::uint8_t>& out, std::string& why) const;

private:
    struct field {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        bool changed = false;               // `bytes` holds the value
        std::vector<std::uint8_t> bytes;    // new value
        std::uint32_t old_field = 0;        // the old entry's 4-byte value field, raw
        std::uint32_t old_offset = 0;       // where the old value lies
        bool old_inside = false;            // the old value lies wholly in the block
        std::uint64_t old_size = 0;
        bool parsed = false;                // the entry stood in the parsed block
        std::uint16_t old_type = 0;         // the parsed entry's type, count and place
        std::uint32_t old_count = 0;
        std::uint32_t entry_at = 0;
    };
    // An entry of a type that is no TIFF type, kept raw.
    struct odd_entry {
        std::uint16_t tag = 0, type = 0;
        std::uint32_t count = 0, old_field = 0;
    };
    struct directory {
        bool present = false;
        bool changed = false;               // its own entries changed (append rewrites it)
        std::uint32_t old_offset = 0;       // 0 for a new directory
        std::uint32_t old_next = 0;
        std::map<std::uint16_t, field> fields;
        std::vector<odd_entry> odd;
    };

    directory& dir_for_write(tiff_dir dir);
    const directory* dir_at(tiff_dir dir) const;
    void read_directory(std::uint32_t offset, directory& into);
    const std::uint8_t* value_bytes(const field& f) const;
    std::uint32_t u32_of(const std::uint8_t* p) const { return order_.u32(p); }

    bool write_compact(std::vector<std::uint8_t>& out, std::string& why) const;
    bool write_append(std::vector<std::uint8_t>& out, std::string& why) const;
    bool write_in_place(std::vector<std::uint8_t>& out, std::string& why) const;
    bool fits_in_place(const field& f) const;
    bool directory_fits_in_place(std::size_t index) const;
    bool lost_entries(std::size_t index) const;

    byte_order order_;
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    // ifd0, exif, gps, interop, then the chain from IFD1 on.
    std::vector<directory> dirs_;
    std::vector<directory> parsed_;  // `dirs_` as parsed, for taking changes back
    // Byte ranges of the parsed block that directories, values and image-data runs hold.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held_;
};

}  // namespace meta
