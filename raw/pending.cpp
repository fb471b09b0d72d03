// Members of the loader, container, maker-note, colour-table and processing families that this
// library declares but does not carry yet. Each fails cleanly: a loader or processing step ends the
// decode (the bitmap stays empty), a parser or table lookup leaves the state as identification
// found it. Replace a routine here by its real body in the file of its family.
#include "raw/decoder.h"

namespace raw {

namespace {
[[noreturn]] void unavailable(raw_decoder& d, const char* routine) {
    std::fprintf(stderr, "%s: cannot decode: %s is not available\n", d.input_path.c_str(), routine);
    throw failure(routine);
}
}  // namespace

void raw_decoder::kodak_262_load_raw() { unavailable(*this, "kodak_262_load_raw"); }
void raw_decoder::kodak_65000_load_raw() { unavailable(*this, "kodak_65000_load_raw"); }
void raw_decoder::kodak_rgb_load_raw() { unavailable(*this, "kodak_rgb_load_raw"); }
void raw_decoder::kodak_ycbcr_load_raw() { unavailable(*this, "kodak_ycbcr_load_raw"); }
void raw_decoder::kodak_thumb_load_raw() { unavailable(*this, "kodak_thumb_load_raw"); }
void raw_decoder::kodak_radc_load_raw() { unavailable(*this, "kodak_radc_load_raw"); }
void raw_decoder::quicktake_100_load_raw() { unavailable(*this, "quicktake_100_load_raw"); }
void raw_decoder::foveon_load_raw() { unavailable(*this, "foveon_load_raw"); }

void raw_decoder::parse_smal(std::int64_t, std::int64_t) {}
// Receives the block as numbers (already in machine order); the caller writes them back in the
// file's order. Until it exists the block is skipped.
void raw_decoder::sony_decrypt(std::uint32_t*, std::int64_t, bool, std::uint32_t) { throw failure("sony_decrypt"); }



void raw_decoder::foveon_interpolate() { unavailable(*this, "foveon_interpolate"); }


}  // namespace raw
