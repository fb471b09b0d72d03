// A grid of large TIFFs through the picture loader: every photo of a folder asked for at 256
// pixels, as the grid view asks, served by the job dispatcher's image workers and handed to this
// program's main thread, which plays the interface thread. The picture cache is the program's
// own (its folder is the caller's XDG_CACHE_HOME) and its threshold the default one.
//
//   bench_pix_tiff_grid --generate FOLDER COUNT [WIDTH HEIGHT [one-strip|one-row-strip]]
//                                                  makes COUNT synthetic TIFFs
//   bench_pix_tiff_grid FOLDER WORKERS             times one pass
//
// The photos are 8-bit RGB, deflate-compressed, alternately in strips of 64 rows and in tiles of
// 256 x 256, as image editors and scanners save them; with "one-strip", each page in one strip,
// as other programs save them; with "one-row-strip", each page in one uncompressed strip, which
// libtiff hands over as strips of one row.
// Output: one line "tiff workers=N photos=M seconds=S peak_mb=P largest=WxH failures=F", where
// peak_mb is the process's peak resident memory and largest the largest picture the loader
// delivered.
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "framework/process.h"
#include "framework/text.h"
#include "pix/loader.h"

#include "bench/bench_channel.h"

namespace {

using bench_loader::bench_channel;

struct counting_request : kiv::read_options {
    explicit counting_request(int* count) : count(count) {
        delivered.add(kiv::funct<counting_request>(this, &counting_request::on_delivered));
        requested_size = 256;
        read_rating_and_label.value = false;
    }
    void on_delivered() {
        ++*count;
        if (bitmap.empty()) ++failures;
        if (std::int64_t(bitmap.width) * bitmap.height > std::int64_t(largest_width) * largest_height) {
            largest_width = bitmap.width;
            largest_height = bitmap.height;
        }
    }
    int* count;
    static inline int failures = 0, largest_width = 0, largest_height = 0;
};

double pass(bench_channel& channel, const std::vector<std::string>& photos) {
    const auto start = std::chrono::steady_clock::now();
    int delivered = 0;
    for (const auto& p : photos) kiv::load_photo_image(kiv::open_option(kiv::path_to_url(p), "", ""), new counting_request(&delivered));
    while (delivered < int(photos.size())) channel.deliver_one();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int generate(const std::string& folder, int count, std::uint32_t width, std::uint32_t height, const std::string& layout) {
    const bool one_strip = layout == "one-strip" || layout == "one-row-strip";
    std::filesystem::create_directories(folder);
    std::mt19937 noise(7);
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (int n = 0; n < count; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/photo_%04d.tif", n);
        TIFF* tif = TIFFOpen((folder + name).c_str(), "w");
        if (!tif) return 1;
        const bool tiled = !one_strip && n % 2 == 1;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (layout == "one-row-strip") {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        } else {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
        }
        const std::uint32_t tile = 256;
        if (tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, one_strip ? height : 64);
        }
        // Smooth colour fields with grain: compresses and decodes like a real photograph, not
        // like a flat test card.
        auto fill_row = [&](std::uint32_t y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t grain = noise() % 24;
                row[3 * x] = std::uint8_t((x * 255 / width + std::uint32_t(n) * 13 + grain) & 255);
                row[3 * x + 1] = std::uint8_t((y * 255 / height + grain) & 255);
                row[3 * x + 2] = std::uint8_t(((x + y) * 128 / (width + height) + 64 + grain) & 255);
            }
        };
        bool ok = true;
        if (!tiled) {
            for (std::uint32_t y = 0; y < height && ok; ++y) {
                fill_row(y);
                ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
            }
        } else {
            std::vector<std::uint8_t> band(std::size_t(width) * 3 * tile), piece(std::size_t(tile) * tile * 3);
            for (std::uint32_t y = 0; y < height && ok; y += tile) {
                std::fill(band.begin(), band.end(), 0);
                for (std::uint32_t i = 0; i < tile && y + i < height; ++i) {
                    fill_row(y + i);
                    std::copy(row.begin(), row.end(), band.begin() + std::ptrdiff_t(std::size_t(i) * width * 3));
                }
                for (std::uint32_t x = 0; x < width && ok; x += tile) {
                    std::fill(piece.begin(), piece.end(), 0);
                    for (std::uint32_t i = 0; i < tile; ++i)
                        for (std::uint32_t j = 0; j < tile && x + j < width; ++j)
                            for (int c = 0; c < 3; ++c)
                                piece[(std::size_t(i) * tile + j) * 3 + std::size_t(c)] =
                                    band[(std::size_t(i) * width + x + j) * 3 + std::size_t(c)];
                    ok = TIFFWriteTile(tif, piece.data(), x, y, 0, 0) >= 0;
                }
            }
        }
        TIFFClose(tif);
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--generate")
        return generate(argv[2], std::atoi(argv[3]), std::uint32_t(argc > 4 ? std::atoi(argv[4]) : 9000),
                        std::uint32_t(argc > 5 ? std::atoi(argv[5]) : 6000),
                        argc > 6 ? argv[6] : "mixed");
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER WORKERS | --generate FOLDER COUNT [WIDTH HEIGHT [one-strip|one-row-strip]]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> photos;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.path().extension() == ".tif") photos.push_back(e.path().string());
    std::sort(photos.begin(), photos.end());
    static int workers = std::max(1, std::atoi(argv[2]));
    kiv::set_image_processor_number_source([] { return double(workers); });

    bench_channel channel;
    kiv::set_hand_off(&channel);
    const double seconds = pass(channel, photos);
    std::printf("tiff workers=%d photos=%zu seconds=%.3f peak_mb=%.0f largest=%dx%d failures=%d\n", workers,
                photos.size(), seconds, peak_mb(), counting_request::largest_width, counting_request::largest_height,
                counting_request::failures);
    // The workers are never joined; the process ends with them idle.
    std::fflush(stdout);
    std::_Exit(counting_request::failures ? 1 : 0);
}
