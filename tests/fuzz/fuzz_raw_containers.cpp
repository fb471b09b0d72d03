// The non-TIFF container parsers, each on a fresh decoder over the input: no crash, no hang, and
// sizes that stay what a 16-bit geometry can hold.
#include "fuzz_raw_seeds.h"

#include "../raw/decoder_harness.h"

// Runs each parser of a table over the same input, with a new decoder each time so that no state
// passes from one to the next. A parser may finish or throw raw::failure.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_raw_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const raw_test::bytes input(data, data + size);
    using parse = void (*)(raw::raw_decoder&);
    static const parse parsers[] = {
        [](raw::raw_decoder& d) {
            // The first two bytes set the byte order, so they must be read before the 32-bit
            // header offset. That offset is unchecked: 200 in a 100-byte file gives a length of
            // -100.
            d.order = d.read_u16();
            const std::int64_t header = d.read_u32();
            d.parse_ciff(header, d.file_size - header);
        },
        [](raw::raw_decoder& d) { d.parse_minolta(0); },
        [](raw::raw_decoder& d) { d.parse_jpeg(0); },
        [](raw::raw_decoder& d) { d.parse_rollei(); },
        [](raw::raw_decoder& d) { d.parse_sinar_ia(); },
        [](raw::raw_decoder& d) {
            d.order = 0x4d4d;
            d.parse_fuji(0);
        },
        [](raw::raw_decoder& d) { d.parse_riff(); },
        [](raw::raw_decoder& d) { d.parse_cine(); },
        [](raw::raw_decoder& d) { d.parse_phase_one(0); },
        [](raw::raw_decoder& d) { d.parse_foveon(); },
        [](raw::raw_decoder& d) { d.parse_smal(0, d.file_size); },
    };
    for (const parse p : parsers) {
        raw_test::opened_decoder d(input);
        try {
            p(*d.d);
        } catch (const raw::failure&) {
        }
        // Also checked after a throw: leaving by raw::failure must unwind the nesting count too.
        if (d->nest_depth != 0) __builtin_trap();
    }
    return 0;
}
