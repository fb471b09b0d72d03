// Photoshop image resource blocks (Photoshop File Formats, "Image Resource Blocks"): a 4-byte
// type, a 16-bit id, a Pascal name padded to an even size, a 32-bit data size and the data padded
// to an even size; all big-endian. The reader takes IPTC (1028), Exif (1058, 1059) and XMP
// (1060) from the list; a rewrite replaces those and copies the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace meta {

struct photoshop_resource {
    char type[4] = {};           // "8BIM" for the resources that count
    std::uint16_t id = 0;
    std::size_t offset = 0;       // of the block
    std::size_t data_offset = 0;
    std::size_t data_length = 0;
    std::size_t end = 0;          // behind the block and its padding
    bool is_8bim() const { return type[0] == '8' && type[1] == 'B' && type[2] == 'I' && type[3] == 'M'; }
};

// Appends every whole block of data[0, length) and returns where the walk ended: `length` when
// the blocks fill the data exactly, less at a block that does not fit, more when the last
// block's padding byte is missing.
std::size_t list_photoshop_resources(const std::uint8_t* data, std::size_t length,
                                     std::vector<photoshop_resource>& out);

}  // namespace meta
