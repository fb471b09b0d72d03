// Seeds of the raw fuzz targets: the raw tests' own built files. A target started with
// TAMOR_RAW_SEEDS=<folder> writes them there and ends; tools/run-fuzz.sh does that once.
#pragma once

#include "fuzz_input.h"
#include "raw/raw.h"
#include "../raw/raw_fixture.h"
#include "../raw/vendor_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace fuzz {

// Builds small sample files of many raw formats and writes them to a folder, with maker notes in a
// second one. The raw targets reach this through start_raw_target, which goes on to install the
// raw reader only when no seeds were asked for.
inline void write_raw_seeds(const std::string& folder) {
    std::filesystem::create_directories(folder);
    auto put = [&](const std::string& name, const raw_test::bytes& data) {
        // Larger samples are dropped without a message. The 62464 zero bytes of kodak.raw still
        // fit.
        if (data.size() <= 65536) raw_test::write_file(folder + "/" + name, data);
    };
    raw_test::cr2_spec cr2;
    cr2.preview_width = 40, cr2.preview_height = 30;
    cr2.big_width = 48, cr2.big_height = 32;
    cr2.wide = 16, cr2.high = 24;
    put("ii.cr2", raw_test::make_cr2(cr2).data);
    // The spec is reused, so the sizes set for ii.cr2 carry over. The DNG specs below build on
    // each other in the same way.
    cr2.big = true;
    cr2.orientation = 6;
    cr2.slices[0] = 1, cr2.slices[1] = 20, cr2.slices[2] = 12;
    put("mm.cr2", raw_test::make_cr2(cr2).data);
    raw_test::dng_spec dng;
    dng.raw_width = 40, dng.raw_height = 30;
    put("plain.dng", raw_test::make_dng(dng).data);
    dng.bps = 12;
    dng.big = true;
    // Top, left, bottom and right, as in the DNG tag: 26 rows of 36 columns out of 30 by 40.
    dng.active_area = {2, 2, 28, 38};
    put("packed.dng", raw_test::make_dng(dng).data);
    dng.compression = 7;
    dng.tile_components = 2;
    dng.linearisation = {0, 10, 20, 40, 80, 160};
    dng.black_levels = {10, 1, 12, 1};
    dng.colour_matrices = {{10000, 0, 0, 0, 10000, 0, 0, 0, 10000}};
    put("tiles.dng", raw_test::make_dng(dng).data);
    put("kodak.raw", raw_test::bytes(62464, 0));
    put("ciff.crw", raw_test::vendor::ciff_file());
    put("blocks.mrw", raw_test::vendor::mrw_file());
    put("movie.avi", raw_test::vendor::riff_file());
    put("header.cine", raw_test::vendor::cine_file());
    put("segments.smal", raw_test::vendor::smal_file());
    put("picture.x3f", raw_test::vendor::x3f_file());
    // Maker notes go to a folder of their own next to the files.
    const std::string notes = folder + "/../raw_notes";
    // The path goes through "..", so the seed folder has to exist before this.
    std::filesystem::create_directories(notes);
    int n = 0;
    for (const auto& note : raw_test::vendor::maker_notes())
        raw_test::write_file(notes + "/note" + std::to_string(n++), note);
}

inline void seeds_if_asked() {
    if (const char* folder = std::getenv("TAMOR_RAW_SEEDS")) {
        write_raw_seeds(folder);
        // Ends the process during startup, before a fuzzing run begins.
        std::exit(0);
    }
}

inline void start_raw_target() {
    limit_pictures();
    seeds_if_asked();
    raw::install();
}

}  // namespace fuzz
