// Embedded thumbnails that are not JPEG: plain RGB and layered ones, written into the request's
// bitmap. A failed or short read leaves the bitmap empty, never half filled.
#include "raw/decoder.h"

namespace raw {

void raw_decoder::ppm_thumb() {
    if (!request.output) return;
    pix::bitmap& out = *request.output;
    const std::int64_t size = std::int64_t(thumb_width) * thumb_height * 3;
    if (thumb_width <= 0 || thumb_height <= 0 || size > bytes_left()) {
        out.release();
        return;
    }
    if (!out.allocate(thumb_width, pix::format_rgb8, thumb_height)) out_of_memory("ppm_thumb()");
    if (std::int64_t(std::fread(out.data, 1, std::size_t(size), input_file)) != size) out.release();
}

void raw_decoder::layer_thumb() {
    if (!request.output) return;
    pix::bitmap& out = *request.output;
    out.release();
    const int colours = int((thumb_bits_info >> 5) & 7);
    const int layout = int(thumb_bits_info >> 8) & 1;
    // One colour becomes grey RGB; two, or more than three, have no RGB reading.
    if (colours != 1 && colours != 3) return;
    thumb_length = std::int64_t(thumb_width) * thumb_height;
    if (thumb_width <= 0 || thumb_height <= 0 || thumb_length * colours > bytes_left()) return;
    std::vector<std::uint8_t> layers(checked_count(thumb_length * colours, 1, "layer_thumb()"));
    if (std::int64_t(std::fread(layers.data(), 1, layers.size(), input_file)) != thumb_length * colours) return;
    if (!out.allocate(thumb_width, pix::format_rgb8, thumb_height)) out_of_memory("layer_thumb()");
    static const int order[2][3] = {{0, 1, 2}, {1, 0, 2}};
    std::uint8_t* p = out.data;
    for (std::int64_t i = 0; i < thumb_length; ++i)
        for (int k = 0; k < 3; ++k)
            *p++ = colours == 1 ? layers[std::size_t(i)] : layers[std::size_t(order[layout][k] * thumb_length + i)];
}

}  // namespace raw
