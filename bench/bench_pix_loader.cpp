// Thumbnails through the picture loader: every photo of a folder asked for at 256 pixels, as the
// grid view asks, served by the job dispatcher's workers and handed to this program's main
// thread, which plays the interface thread.
//
//   bench_pix_loader --generate FOLDER COUNT [WIDTH HEIGHT]   makes COUNT synthetic JPEGs
//   bench_pix_loader FOLDER WORKERS                           times a cold and a warm pass
//
// Cold: the image cache is empty and every decode counts as slow, so the pass decodes every
// source and writes its cache copies, as a first look at a folder of camera raw files does.
// Warm: the same requests again, now served from the copies. The operating system's page cache
// is not dropped (that would disturb everyone else on the machine); the script runs a reading
// pass first so that both sides start with the sources in memory.
// Output: one line "loader workers=N photos=M cold=S warm=S" (seconds).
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
#include "pix/image_cache.h"
#include "pix/jpeg.h"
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
    }
    int* count;
    static inline int failures = 0;
};

double everything_is_slow(const std::string&, double) { return 1e9; }

double pass(bench_channel& channel, const std::vector<std::string>& photos) {
    const auto start = std::chrono::steady_clock::now();
    int delivered = 0;
    for (const auto& p : photos) kiv::load_photo_image(kiv::open_option(kiv::path_to_url(p), "", ""), new counting_request(&delivered));
    while (delivered < int(photos.size())) channel.deliver_one();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int generate(const std::string& folder, int count, int width, int height) {
    std::filesystem::create_directories(folder);
    std::mt19937 noise(7);
    for (int n = 0; n < count; ++n) {
        pix::write_image_options o;
        if (!o.bitmap.allocate(width, pix::format_rgb8, height)) return 1;
        // Smooth colour fields with grain: compresses and decodes like a real photograph, not
        // like a flat test card.
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = o.bitmap.row(y);
            for (int x = 0; x < width; ++x) {
                const int grain = int(noise() % 24);
                row[3 * x] = std::uint8_t((x * 255 / width + n * 13 + grain) & 255);
                row[3 * x + 1] = std::uint8_t((y * 255 / height + grain) & 255);
                row[3 * x + 2] = std::uint8_t(((x + y) * 128 / (width + height) + 64 + grain) & 255);
            }
        }
        o.jpeg_quality = 90;
        char name[64];
        std::snprintf(name, sizeof name, "/photo_%04d.jpg", n);
        if (!pix::write_jpeg(o, folder + name)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--generate")
        return generate(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 6000,
                        argc > 5 ? std::atoi(argv[5]) : 4000);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER WORKERS | --generate FOLDER COUNT [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> photos;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.path().extension() == ".jpg") photos.push_back(e.path().string());
    std::sort(photos.begin(), photos.end());
    static int workers = std::max(1, std::atoi(argv[2]));
    kiv::set_image_processor_number_source([] { return double(workers); });

    bench_channel channel;
    kiv::set_hand_off(&channel);
    kiv::clear_image_cache();
    kiv::set_decode_time_source(&everything_is_slow);
    const double cold = pass(channel, photos);
    kiv::set_decode_time_source(nullptr);
    const double warm = pass(channel, photos);
    std::printf("loader workers=%d photos=%zu cold=%.3f warm=%.3f failures=%d\n", workers, photos.size(), cold, warm,
                counting_request::failures);
    // The workers are never joined; the process ends with them idle.
    std::fflush(stdout);
    std::_Exit(counting_request::failures ? 1 : 0);
}
