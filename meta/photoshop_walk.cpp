/*
 * Walks the blocks front to back and records offsets into the caller's buffer, stopping at the
 * first block that does not fit.
 */
#include "meta/photoshop_walk.h"

#include "meta/tiff_walk.h"

#include <cstring>

namespace meta {

std::size_t list_photoshop_resources(const std::uint8_t* data, std::size_t length,
                                     std::vector<photoshop_resource>& out) {
    std::size_t p = 0;
    while (p < length) {
        if (length - p < 7) break;
        const std::uint8_t* r = data + p;
        photoshop_resource res;
        std::memcpy(res.type, r, 4);
        res.id = load_u16_be(r + 4);
        // Length byte plus name, rounded up to even: a 3-character name takes 4 bytes, an empty
        // one 2.
        const std::size_t name_field = (1u + r[6] + 1u) & ~std::size_t{1};
        const std::size_t size_at = p + 6 + name_field;
        if (size_at > length || length - size_at < 4) break;
        res.data_length = load_u32_be(data + size_at);
        res.data_offset = size_at + 4;
        // Subtracting from length, already known to cover data_offset, cannot wrap as a sum could.
        if (res.data_length > length - res.data_offset) break;
        res.offset = p;
        res.end = res.data_offset + res.data_length + (res.data_length & 1);
        out.push_back(res);
        p = res.end;
    }
    return p;
}

}  // namespace meta
