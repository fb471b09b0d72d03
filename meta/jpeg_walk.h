// The segments of a JPEG file (ITU T.81 annex B) as a list: every marker that carries a length,
// in file order, with its payload located and checked against the file. The entropy-coded data
// behind a start of scan is stepped over. The reader takes its Exif, XMP and Photoshop blocks
// from this list; a rewrite copies the segments it keeps and puts new ones in place of the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace meta {

struct jpeg_segment {
    std::uint16_t marker = 0;      // FFE1 for APP1
    std::size_t offset = 0;        // of the marker's FF
    std::size_t data_offset = 0;   // of the payload, behind the 16-bit length
    std::size_t data_length = 0;   // the length minus its own two bytes
    std::size_t end = 0;           // behind the segment (and behind the scan data after SOS)
};

enum class jpeg_walk_end {
    end_of_image,    // FFD9 met
    end_of_data,     // the data ended between segments or inside scan data
    invalid_marker,  // a byte pair that is no marker
    bad_length,      // a segment length below 2
    cut,             // a segment runs past the end of the data
};

struct jpeg_walk_result {
    jpeg_walk_end how = jpeg_walk_end::end_of_data;
    std::size_t offset = 0;  // where the walk stopped: behind EOI, or at the fault
};

// Appends the segments of data[0, size) that start at or after its SOI (the walk starts at 0).
jpeg_walk_result list_jpeg_segments(const std::uint8_t* data, std::size_t size,
                                    std::vector<jpeg_segment>& out);

}  // namespace meta
