// Full decode of a 24-megapixel lossless DNG to 16-bit sRGB with each demosaicer, on one thread
// and with one decode per core, beside the full decode of a 24-megapixel JPEG by the project's JPEG
// codec in the same run. Prints megapixels per second and the ratio of raw to JPEG decode time.
//
//   bench_raw_decode --generate FOLDER   writes FOLDER/bench.dng and FOLDER/bench.jpg (6000 x 4000)
//   bench_raw_decode FOLDER              measures them (BENCH_CORES=n: at most n at once)
#include "bench/best_of.h"
#include "pix/jpeg.h"
#include "raw/decoder.h"
#include "tests/raw/raw_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int rounds = 2;
constexpr int width = 6000, height = 4000;

bool generate(const std::string& folder) {
    std::filesystem::create_directories(folder);
    raw_test::dng_spec s;
    s.raw_width = width, s.raw_height = height, s.bps = 12;
    s.compression = 7, s.tile_width = 256, s.tile_length = 256;
    s.white = 4095;
    s.colour_matrices = {{6844, -996, -856, -3876, 11761, 2396, -593, 1772, 6198}};
    raw_test::write_file(folder + "/bench.dng", raw_test::make_dng(s).data);
    pix::write_image_options w;
    if (!w.bitmap.allocate(width, pix::format_rgb8, height)) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = w.bitmap.row(y) + x * 3;
            p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.003 + y * 0.001));
            p[1] = std::uint8_t(128 + 100 * std::cos(y * 0.004) * std::sin(x * 0.0007));
            p[2] = std::uint8_t((x ^ y) & 63) + 96;
        }
    w.jpeg_quality = 90;
    return pix::write_jpeg(w, folder + "/bench.jpg");
}

bool decode_raw(const std::string& path, int quality) {
    pix::bitmap out;
    auto d = std::make_unique<raw::raw_decoder>();
    d->reset();
    d->request.output = &out;
    const std::string q = std::to_string(quality);
    const char* argv[9] = {"bench", "-o", "1", "-6", "-q", q.c_str(), "-w", "-T", path.c_str()};
    return d->run(9, argv) == 0 && !out.empty();
}

bool decode_jpeg(const std::string& path) {
    pix::read_image_options o;
    o.requested_size = 0;
    return pix::read_jpeg(path, o) && !o.bitmap.empty();
}

// Wall time for one decode per core, all at once.
double parallel_seconds(unsigned cores, const std::function<bool()>& run) {
    return bench_timing::best_seconds(rounds, [&] {
        std::vector<std::thread> threads;
        std::vector<char> ok(cores, 0);
        for (unsigned i = 0; i < cores; ++i) threads.emplace_back([&, i] { ok[i] = run(); });
        for (auto& t : threads) t.join();
        return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--generate") return generate(argv[2]) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--generate] FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dng = std::string(argv[1]) + "/bench.dng", jpg = std::string(argv[1]) + "/bench.jpg";
    const double mp = width * double(height) / 1e6;
    // BENCH_CORES caps the parallel decodes on a shared machine (each holds about 400 MB).
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (const char* cap = std::getenv("BENCH_CORES")) cores = std::clamp(unsigned(std::atoi(cap)), 1u, cores);
    const double jpeg = bench_timing::best_seconds(rounds, [&] { return decode_jpeg(jpg); });
    const double jpeg_all = parallel_seconds(cores, [&] { return decode_jpeg(jpg); });
    if (jpeg <= 0 || jpeg_all <= 0) {
        std::fprintf(stderr, "JPEG decode failed\n");
        return 1;
    }
    std::printf("JPEG 24 MP: one thread %.1f MP/s, %u cores %.1f MP/s\n", mp / jpeg, cores, cores * mp / jpeg_all);
    const char* names[4] = {"bilinear", "VNG", "PPG", "AHD"};
    // BENCH_QUALITIES picks demosaicers by number ("0" bilinear only, "03" bilinear and AHD).
    const std::string picked = std::getenv("BENCH_QUALITIES") ? std::getenv("BENCH_QUALITIES") : "0123";
    for (int q = 0; q < 4; ++q) {
        if (picked.find(char('0' + q)) == std::string::npos) continue;
        const double one = bench_timing::best_seconds(rounds, [&] { return decode_raw(dng, q); });
        const double all = parallel_seconds(cores, [&] { return decode_raw(dng, q); });
        if (one <= 0 || all <= 0) {
            std::fprintf(stderr, "raw decode with %s failed\n", names[q]);
            return 1;
        }
        std::printf("DNG %-8s one thread %6.2f MP/s (%.2fx JPEG time), %u cores %6.2f MP/s (%.2fx JPEG time)\n",
                    names[q], mp / one, one / jpeg, cores, cores * mp / all, all / jpeg_all);
        if (q == 0) std::printf("DNG bilinear one thread %.2f s per 24 MP photo (aim: under 1 s)\n", one);
    }
    return 0;
}
