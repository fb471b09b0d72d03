/*
 * Turns a JPEG byte buffer into a segment list in one forward pass. Each round reads two bytes at
 * p, steps over bytes and markers that carry no length, and bounds-checks a length before
 * recording its segment. After a start of scan it searches on for the next real marker. Segments
 * found before a fault stay in out, and the result tells how and where the walk ended.
 */
#include "meta/jpeg_walk.h"

#include "meta/tiff_walk.h"

#include <cstring>

namespace meta {

jpeg_walk_result list_jpeg_segments(const std::uint8_t* data, std::size_t size,
                                    std::vector<jpeg_segment>& out) {
    std::size_t p = 0;
    while (p + 2 <= size) {
        const std::uint16_t m = load_u16_be(data + p);
        // Only one byte is skipped, because the second FF may begin the marker: FF FF E1 is read
        // next as FFE1.
        if (m == 0xFFFF) {  // a fill byte before a marker
            p += 1;
            continue;
        }
        if ((m >> 8) != 0xFF || m == 0xFF00) return {jpeg_walk_end::invalid_marker, p};
        // TEM, RST0-7 and SOI stand alone.
        if (m == 0xFF01 || (m >= 0xFFD0 && m <= 0xFFD8)) {
            p += 2;
            continue;
        }
        if (m == 0xFFD9) return {jpeg_walk_end::end_of_image, p + 2};
        if (size - p < 4) return {jpeg_walk_end::end_of_data, p};
        const std::size_t length = load_u16_be(data + p + 2);
        if (length < 2) return {jpeg_walk_end::bad_length, p};
        // The length counts itself but not the marker, hence the 2. A length of 16 gives 14
        // payload bytes at p + 4 and an end at p + 18.
        if (length > size - p - 2) return {jpeg_walk_end::cut, p};
        jpeg_segment s{m, p, p + 4, length - 2, p + 2 + length};
        p = s.end;
        if (m == 0xFFDA) {
            // The next marker is the first FF that is neither stuffing (FF 00) nor a restart.
            for (;;) {
                const void* ff = p < size ? std::memchr(data + p, 0xFF, size - p) : nullptr;
                if (!ff) {
                    p = size;
                    break;
                }
                const std::size_t q =
                    static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data);
                // A lone FF as the last byte has no partner to read, so the scan data runs to the
                // end.
                if (q + 1 >= size) {
                    p = size;
                    break;
                }
                const std::uint8_t next = data[q + 1];
                if (next == 0 || (next >= 0xD0 && next <= 0xD7)) {
                    p = q + 2;
                    continue;
                }
                p = q;
                break;
            }
            // Moving the end lets a copy of offset to end carry the scan data along with its
            // header.
            s.end = p;
        }
        out.push_back(s);
    }
    return {jpeg_walk_end::end_of_data, p};
}

}  // namespace meta
