// The vendor loaders and the Phase One corrections on streams made from the input: the first byte
// picks the routine, the next ones a small geometry and its settings, the rest is the file. No
// crash, no hang, no write outside the picture, and the decoder's nesting back at 0.
#include "fuzz_input.h"

#include "../raw/decoder_harness.h"

namespace {

using routine = void (raw::raw_decoder::*)();

const routine routines[] = {
    &raw::raw_decoder::kodak_radc_load_raw,   &raw::raw_decoder::kodak_262_load_raw,
    &raw::raw_decoder::kodak_65000_load_raw,  &raw::raw_decoder::kodak_ycbcr_load_raw,
    &raw::raw_decoder::kodak_rgb_load_raw,    &raw::raw_decoder::kodak_dc120_load_raw,
    &raw::raw_decoder::kodak_yrgb_load_raw,   &raw::raw_decoder::kodak_jpeg_load_raw,
    &raw::raw_decoder::kodak_thumb_load_raw,  &raw::raw_decoder::quicktake_100_load_raw,
    &raw::raw_decoder::smal_v6_load_raw,      &raw::raw_decoder::smal_v9_load_raw,
    &raw::raw_decoder::foveon_load_raw,       &raw::raw_decoder::leaf_hdr_load_raw,
    &raw::raw_decoder::rollei_load_raw,       &raw::raw_decoder::phase_one_correct,
    &raw::raw_decoder::foveon_interpolate,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const routine r = routines[data[0] % (sizeof routines / sizeof routines[0])];
    const int width = 2 + data[1] % 63, height = 2 + data[2] % 47;
    const std::uint8_t flags = data[3];
    const raw_test::bytes input(data + 8, data + size);
    raw_test::opened_decoder d(input, flags & 1 ? 0x4d4d : 0x4949);
    d->raw_width = std::uint16_t(width + (flags >> 1 & 3));
    d->raw_height = std::uint16_t(height + (flags >> 3 & 3));
    d->width = std::uint16_t(width), d->height = std::uint16_t(height);
    d->top_margin = std::uint16_t(flags >> 3 & 1), d->left_margin = std::uint16_t(flags >> 1 & 1);
    d->filters = flags & 0x20 ? 0 : 0x94949494;
    d->shrunk_width = d->width, d->shrunk_height = d->height;
    d->image.assign(std::size_t(width) * height, {});
    d->kodak_code_bits = flags & 0x40 ? 243 : 0;
    d->tiff_samples = 1 + (data[4] & 3);
    d->tile_length = data[4] >> 2;
    d->thumb_bits_info = data[5];
    d->shot_index = data[6] & 3;
    d->data_offset = data[7] & 15;
    d->meta_offset = data[7] >> 4;
    d->meta_length = d->file_size;
    d->memory_budget = std::int64_t(64) << 20;
    if (r == &raw::raw_decoder::foveon_interpolate) d->meta_data = input;
    for (int i = 0; i < 0x10000; ++i) d->curve[std::size_t(i)] = std::uint16_t(i);
    try {
        ((*d.d).*r)();
    } catch (const raw::failure&) {
    }
    if (d->nest_depth != 0) __builtin_trap();
    volatile std::uint32_t sum = 0;
    for (const auto& p : d->image) sum = sum + p[0] + p[1] + p[2] + p[3];
    return 0;
}
