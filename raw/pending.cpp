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

void raw_decoder::canon_compressed_load_raw() { unavailable(*this, "canon_compressed_load_raw"); }
void raw_decoder::packed_load_raw() { unavailable(*this, "packed_load_raw"); }
void raw_decoder::unpacked_load_raw() { unavailable(*this, "unpacked_load_raw"); }
void raw_decoder::eight_bit_load_raw() { unavailable(*this, "eight_bit_load_raw"); }
void raw_decoder::nikon_compressed_load_raw() { unavailable(*this, "nikon_compressed_load_raw"); }
void raw_decoder::panasonic_load_raw() { unavailable(*this, "panasonic_load_raw"); }
void raw_decoder::sinar_4shot_load_raw() { unavailable(*this, "sinar_4shot_load_raw"); }
void raw_decoder::sony_arw_load_raw() { unavailable(*this, "sony_arw_load_raw"); }
void raw_decoder::sony_arw2_load_raw() { unavailable(*this, "sony_arw2_load_raw"); }
void raw_decoder::kodak_262_load_raw() { unavailable(*this, "kodak_262_load_raw"); }
void raw_decoder::kodak_65000_load_raw() { unavailable(*this, "kodak_65000_load_raw"); }
void raw_decoder::kodak_rgb_load_raw() { unavailable(*this, "kodak_rgb_load_raw"); }
void raw_decoder::kodak_ycbcr_load_raw() { unavailable(*this, "kodak_ycbcr_load_raw"); }
void raw_decoder::kodak_thumb_load_raw() { unavailable(*this, "kodak_thumb_load_raw"); }
void raw_decoder::kodak_radc_load_raw() { unavailable(*this, "kodak_radc_load_raw"); }
void raw_decoder::pentax_k10_load_raw() { unavailable(*this, "pentax_k10_load_raw"); }
void raw_decoder::imacon_full_load_raw() { unavailable(*this, "imacon_full_load_raw"); }
void raw_decoder::nokia_load_raw() { unavailable(*this, "nokia_load_raw"); }
void raw_decoder::quicktake_100_load_raw() { unavailable(*this, "quicktake_100_load_raw"); }
void raw_decoder::foveon_load_raw() { unavailable(*this, "foveon_load_raw"); }
void raw_decoder::hasselblad_load_raw() { unavailable(*this, "hasselblad_load_raw"); }

// Layout test: until the Nikon loaders exist every NEF counts as compressed.
int raw_decoder::nikon_is_compressed() { return 1; }

void raw_decoder::parse_ciff(std::int64_t, std::int64_t) {}
void raw_decoder::parse_phase_one(std::int64_t) {}
void raw_decoder::parse_fuji(std::int64_t) {}
void raw_decoder::parse_riff() {}
void raw_decoder::parse_rollei() {}
void raw_decoder::parse_sinar_ia() {}
void raw_decoder::parse_minolta(std::int64_t) {}
void raw_decoder::parse_foveon() {}
void raw_decoder::parse_cine() {}
void raw_decoder::parse_smal(std::int64_t, std::int64_t) {}
void raw_decoder::parse_jpeg(std::int64_t) {}
void raw_decoder::parse_makernote(std::int64_t) {}
// Receives the block as numbers (already in machine order); the caller writes them back in the
// file's order. Until it exists the block is skipped.
void raw_decoder::sony_decrypt(std::uint32_t*, std::int64_t, bool, std::uint32_t) { throw failure("sony_decrypt"); }


void raw_decoder::rollei_thumb() {
    if (request.output) request.output->release();
}
void raw_decoder::foveon_thumb() {
    if (request.output) request.output->release();
}

void raw_decoder::foveon_interpolate() { unavailable(*this, "foveon_interpolate"); }


}  // namespace raw
