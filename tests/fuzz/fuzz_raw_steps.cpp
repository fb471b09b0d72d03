// The processing chain of a full decode on pictures made from the input: any size up to 40 x 40,
// any filter pattern, three or four colours, any levels, multipliers and options, then the writer.
#include "raw/decoder.h"

#include <cstring>
#include <memory>

namespace {

// Makes a decoder's state straight from the input bytes, with no file behind it, and sends it
// through scaling, interpolation, highlight handling, colour conversion and the writer. The reader
// gives 0 once the input is used up, so a short input still fills a whole picture. A raw::failure
// from a step ends the chain and counts as a normal result.
struct reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint16_t word() { return std::uint16_t(byte() << 8 | byte()); }
    std::uint32_t u32() { return std::uint32_t(word()) << 16 | word(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader in{data, size};
    auto d = std::make_unique<raw::raw_decoder>();
    d->reset();
    d->input_path = "fuzz";
    d->width = std::uint16_t(1 + in.byte() % 40);
    d->height = std::uint16_t(1 + in.byte() % 40);
    const int pattern = in.byte() % 4;
    // With 0 the interpolation below is passed over, unless an earlier step changes the pattern.
    // The last choice takes any 32 bits, 0 included.
    d->filters = pattern == 0 ? 0 : pattern == 1 ? 0xb4b4b4b4u : pattern == 2 ? 1u : in.u32();
    d->colors = 3 + (in.byte() & 1);
    const int quality = in.byte() % 4;
    d->highlight = in.byte() % 6;
    d->median_passes = in.byte() % 3;
    const std::uint8_t flags = in.byte();
    d->half_size = flags & 1;
    d->four_colour_rgb = flags >> 1 & 1;
    d->use_auto_wb = flags >> 2 & 1;
    d->use_camera_wb = flags >> 3 & 1;
    d->output_color = flags >> 4 & 7;
    d->output_bps = flags & 0x80 ? 16 : 8;
    d->threshold = float(in.byte() * 4);
    d->aber[0] = in.byte() & 1 ? 0.9 : 1.0;
    d->pixel_aspect = (in.byte() & 3) == 1 ? 0.5 : 1.0;
    d->black = in.word() >> 4;
    d->maximum = in.word();
    // Runs from -1 to just under 255, so zero and negative multipliers occur.
    for (float& m : d->camera_multipliers) m = float(in.word()) / 256.0f - 1;
    for (float& m : d->applied_multipliers) m = float(in.word()) / 256.0f;
    // Signed 16-bit values over 8192 give coefficients from -4 to just under 4.
    for (auto& row : d->camera_to_rgb)
        for (float& v : row) v = float(std::int16_t(in.word())) / 8192.0f;
    d->raw_color = in.byte() & 1;
    d->raw_width = d->width, d->raw_height = d->height;
    // Comes out as 0 or 1 and serves as a shift below. The conditions read the settings made
    // above, so they must be set first.
    d->shrink = d->filters && (d->half_size || d->threshold || d->aber[0] != 1 || d->aber[2] != 1);
    // Adding shrink before the shift rounds odd sizes up: 39 rows become (39 + 1) >> 1 = 20, while
    // with shrink 0 they stay 39.
    d->shrunk_height = std::uint16_t((d->height + d->shrink) >> d->shrink);
    d->shrunk_width = std::uint16_t((d->width + d->shrink) >> d->shrink);
    // The buffer has to match the shrunk size, not the full one.
    d->image.assign(std::size_t(d->shrunk_height) * d->shrunk_width, {});
    for (auto& p : d->image)
        for (auto& v : p) v = in.word();
    pix::bitmap out;
    double temperature = 0;
    d->request.output = &out;
    d->request.colour_temperature = &temperature;
    try {
        d->scale_colors();
        d->pre_interpolate();
        if (d->filters) {
            // Four colours can only reach the bilinear or VNG road; PPG and AHD run with three at
            // most.
            if (quality == 0)
                d->bilinear_interpolate();
            else if (quality == 1 || d->colors > 3)
                d->vng_interpolate();
            else if (quality == 2)
                d->ppg_interpolate();
            else
                d->ahd_interpolate();
        }
        // Must come before the test for three colours, so that a merged picture also gets the
        // median and highlight steps. The sum is made in int: 65535 + 65535 halves to 65535
        // without wrapping.
        if (d->merge_second_green) {
            d->colors = 3;
            for (auto& p : d->image) p[1] = std::uint16_t((p[1] + p[3]) >> 1);
        }
        if (d->colors == 3) {
            d->median_filter();
            // Settings 0 and 1 do nothing here, 2 blends, and 3 to 5 recover.
            if (d->highlight == 2) d->blend_highlights();
            if (d->highlight > 2) d->recover_highlights();
        }
        d->convert_to_rgb();
        d->stretch();
        d->write_ppm_tiff();
    } catch (const raw::failure&) {
    }
    return 0;
}
