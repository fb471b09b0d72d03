// Helpers shared by the metadata tests: byte builders for TIFF/Exif blocks, JPEG segments,
// Photoshop resources and IIM datasets, and small file helpers.
#pragma once

#include "meta/tag.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace meta_test {

using bytes = std::vector<std::uint8_t>;

std::string data_path(const std::string& name);
bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& content);
bytes text_bytes(const std::string& text);

// A folder under the system temp folder, removed with the object.
struct temp_folder {
    temp_folder();
    ~temp_folder();
    std::string path(const std::string& name) const { return (root / name).string(); }
    std::filesystem::path root;
};

// Emits a TIFF block field by field: the header, then each directory followed by the values
// that do not fit their entries. Pointers name directories by index and are resolved at build
// time; raw offsets let a test point anywhere.
class tiff_builder {
public:
    explicit tiff_builder(bool big_endian) : big(big_endian) {}

    int directory();  // a new directory; its index
    void next(int dir, int next_dir) { dirs[dir].next_dir = next_dir; }
    void next_raw(int dir, std::uint32_t offset) { dirs[dir].next_raw = offset; }

    // An entry whose value bytes are already in the block's byte order.
    void entry(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, bytes value);
    // An entry whose value/offset field holds exactly this number.
    void entry_raw(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   std::uint32_t offset_field);
    // An entry pointing to another directory (LONG).
    void pointer(int dir, std::uint16_t tag, int target_dir);

    void ascii(int dir, std::uint16_t tag, const std::string& text);
    void shorts(int dir, std::uint16_t tag, std::vector<std::uint16_t> v, std::uint16_t type = 3);
    void longs(int dir, std::uint16_t tag, std::vector<std::uint32_t> v, std::uint16_t type = 4);
    void rationals(int dir, std::uint16_t tag, std::vector<std::uint32_t> parts,
                   std::uint16_t type = 5);

    bytes u16(std::uint16_t v) const;
    bytes u32(std::uint32_t v) const;

    bytes build() const;
    // Offset of a directory in the last build.
    std::uint32_t offset_of(int dir) const;

private:
    struct item {
        std::uint16_t tag, type;
        std::uint32_t count;
        bytes value;
        std::optional<std::uint32_t> raw_field;
        int target = -1;
    };
    struct dir_t {
        std::vector<item> items;
        int next_dir = -1;
        std::optional<std::uint32_t> next_raw;
    };
    bool big;
    std::vector<dir_t> dirs;
    mutable std::vector<std::uint32_t> offsets;
};

// JPEG segment: marker, 16-bit length that counts itself, payload.
bytes jpeg_segment(std::uint8_t marker, const bytes& payload);
bytes exif_app1(const bytes& tiff);
bytes xmp_app1(const std::string& packet);
bytes photoshop_app13(const bytes& resources);
// A minimal walkable JPEG: SOI, the segments, a scan with stuffing and a restart, EOI.
bytes jpeg_file(const std::vector<bytes>& segments);
// A real JPEG with extra segments put right behind its SOI.
bytes splice_after_soi(const bytes& jpeg, const std::vector<bytes>& segments);

bytes photoshop_resource(std::uint16_t id, const bytes& data, const std::string& name = "",
                         const char* type = "8BIM");
bytes iim_dataset(std::uint8_t record, std::uint8_t dataset, const bytes& data);

std::string packet(const std::string& description_body, const std::string& attributes = "");

// "group|name|value" per tag, for compact comparisons.
std::vector<std::string> rows(const meta::tag_list& list);

}  // namespace meta_test
