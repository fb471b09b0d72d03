// The maker-note parser: the first byte picks the camera make, the rest is the note. The byte
// order of the surrounding directory always comes back.
#include "fuzz_raw_seeds.h"

#include "../raw/decoder_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_raw_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const makes[] = {"NIKON", "OLYMPUS", "PENTAX", "KONICA MINOLTA", "Canon", "FUJIFILM"};
    const raw_test::bytes note(data + 1, data + size);
    raw_test::opened_decoder d(note, data[0] & 0x80 ? 0x4d4d : 0x4949);
    std::snprintf(d->make, sizeof d->make, "%s", makes[(data[0] & 0x7f) % 6]);
    d->is_raw = 1;
    d->data_offset = std::int64_t(note.size());
    const std::uint16_t order = d->order;
    try {
        d->parse_makernote(0);
    } catch (const raw::failure&) {
    }
    if (d->order != order || d->nest_depth != 0) __builtin_trap();
    return 0;
}
