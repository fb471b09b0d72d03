// Embedded-preview extraction from raw files against decoding the same previews as plain JPEG
// files with the project's JPEG codec, in the same run. Printed as ratios: raw time / JPEG time
// (the aim is at most 1.2).
//
//   bench_raw_preview [FOLDER]   builds 1- and 2-megapixel previews into raw files in FOLDER
//                                 (a temporary folder when absent) and measures both roads
//
// Each road reads every file `reads` times; the best of `rounds` runs counts.
#include "bench/best_of.h"
#include "pix/jpeg.h"
#include "pix/raw.h"
#include "raw/raw.h"
#include "tests/raw/raw_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr int reads = 4;

// A photo-like JPEG: smooth gradients, fine noise, a few edges.
raw_test::bytes photo_jpeg(int width, int height, unsigned seed) {
    pix::write_image_options w;
    w.bitmap.allocate(width, pix::format_rgb8, height);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = w.bitmap.row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const int noise = int(rng() % 13) - 6;
            const double base = 110 + 80 * std::sin(x * 0.004) * std::cos(y * 0.003);
            const bool edge = ((x / 150) + (y / 120)) % 7 == 0;
            p[0] = std::uint8_t(std::clamp(int(base) + noise + (edge ? 60 : 0), 0, 255));
            p[1] = std::uint8_t(std::clamp(int(base * 0.8 + y * 0.02) + noise, 0, 255));
            p[2] = std::uint8_t(std::clamp(int(200 - base * 0.5 + x * 0.01) + noise, 0, 255));
        }
    }
    w.jpeg_quality = 90;
    const std::string path = std::filesystem::temp_directory_path() / "tamor_bench_raw_preview.jpg";
    pix::write_jpeg(w, path);
    raw_test::bytes out = raw_test::read_file(path);
    std::filesystem::remove(path);
    return out;
}

// A CR2-like raw file whose first directory holds the preview (the decoder's thumbnail) and whose
// raw directory holds a small lossless JPEG.
raw_test::bytes raw_with_preview(const raw_test::bytes& preview, int width, int height) {
    raw_test::tiff_writer t(false);
    const int ifd0 = t.directory(), raw = t.directory();
    t.next(ifd0, raw);
    const int blob = t.blob(preview);
    t.longs(ifd0, 256, {std::uint32_t(width)});
    t.longs(ifd0, 257, {std::uint32_t(height)});
    t.shorts(ifd0, 258, {8, 8, 8});
    t.shorts(ifd0, 259, {6});
    t.ascii(ifd0, 271, "Canon");
    t.ascii(ifd0, 272, "Canon EOS 7D");
    t.blob_pointer(ifd0, 273, blob);
    t.longs(ifd0, 279, {std::uint32_t(preview.size())});
    raw_test::ljpeg_options o;
    o.components = 2;
    const int data = t.blob(raw_test::encode_ljpeg(raw_test::pattern_samples(64 * 48 * 2, 12, 1), 64, 48, o));
    t.shorts(raw, 259, {6});
    t.blob_pointer(raw, 273, data);
    t.longs(raw, 279, {std::uint32_t(t.blobs_size(data))});
    return t.build();
}

}  // namespace

int main(int argc, char** argv) {
    raw::install();
    std::unique_ptr<raw_test::temp_dir> temporary;
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
        std::filesystem::create_directories(folder);
    } else {
        temporary = std::make_unique<raw_test::temp_dir>("bench_raw");
        folder = temporary->file("");
    }
    struct size_case {
        const char* name;
        int width, height;
    };
    const size_case sizes[] = {{"1 MP", 1224, 816}, {"2 MP", 1728, 1152}};
    std::printf("%-6s %12s %12s %8s\n", "size", "raw ms", "jpeg ms", "ratio");
    bool within = true;
    for (const auto& s : sizes) {
        const raw_test::bytes preview = photo_jpeg(s.width, s.height, unsigned(s.width));
        const std::string jpeg_path = folder + "/preview_" + std::to_string(s.width) + ".jpg";
        const std::string raw_path = folder + "/photo_" + std::to_string(s.width) + ".DNG";
        raw_test::write_file(jpeg_path, preview);
        raw_test::write_file(raw_path, raw_with_preview(preview, s.width, s.height));
        // Both roads decode the whole preview at its own size.
        const double raw_time = bench_timing::best_seconds(rounds, [&] {
            for (int i = 0; i < reads; ++i) {
                pix::read_image_options o;
                o.mode = 1;
                o.requested_size = 0;
                pix::read_raw(raw_path, o);
                if (o.bitmap.width != s.width || o.bitmap.height != s.height) return false;
            }
            return true;
        });
        const double jpeg_time = bench_timing::best_seconds(rounds, [&] {
            for (int i = 0; i < reads; ++i) {
                pix::read_image_options o;
                o.mode = 1;
                o.requested_size = 0;
                if (!pix::read_jpeg(jpeg_path, o) || o.bitmap.width != s.width) return false;
            }
            return true;
        });
        if (raw_time < 0 || jpeg_time < 0) {
            std::printf("%-6s a read failed\n", s.name);
            return 1;
        }
        const double ratio = raw_time / jpeg_time;
        within = within && ratio <= 1.2;
        std::printf("%-6s %12.2f %12.2f %8.2f\n", s.name, raw_time * 1000 / reads, jpeg_time * 1000 / reads, ratio);
    }
    std::printf(within ? "within 1.2 times of the JPEG codec\n" : "SLOWER than 1.2 times the JPEG codec\n");
    return 0;
}
