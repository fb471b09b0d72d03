// The histogram panel's refresh for the next photo: the 64-pixel preview from a warm image cache,
// the histograms, the drawing of the four bar pictures, compose and present, timed for each
// photo of a folder in turn, beside the loader's own warm time for that preview alone.
//
//   bench_views_histogram SKIN_FOLDER [COUNT]
//
// The photos (COUNT, 20 by default, 4000 x 3000 JPEGs) are made in a temporary folder; the image
// cache is a temporary folder of its own (XDG_CACHE_HOME), filled by a first pass that counts
// every decode as slow, as a first look at a folder of raw files does.
#include "bench/skin_folder.h"
#include "catalog/catalog.h"
#include "framework/date.h"
#include "framework/text.h"
#include "pix/bitmap.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "views/histogram_view.h"
#include "views/photo_loading.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The loader's header and the stack model's share names with different types; this program needs
// one declaration of the loader's.
namespace kiv {
void set_decode_time_source(double (*source)(const std::string& path, double measured_seconds));
}

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

double everything_is_slow(const std::string&, double) { return 1e9; }

bool make_photo(const std::string& path, int n) {
    pix::write_image_options o;
    const int w = 4000, h = 3000;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    if (!p) return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            q[0] = std::uint8_t(x * 255 / w + n * 7);
            q[1] = std::uint8_t(y * 255 / h);
            q[2] = std::uint8_t((x + y + n * 31) & 255);
        }
    o.jpeg_quality = 90;
    return pix::write_jpeg(o, path);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SKIN_FOLDER [COUNT]\n", argv[0]);
        return 2;
    }
    if (!bench_skin::complete(argv[1])) return 1;
    const int count = std::max(2, argc > 2 ? std::atoi(argv[2]) : 20);
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tamor_bench_histogram_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    std::vector<kiv::open_option> photos;
    for (int i = 0; i < count; ++i) {
        const std::string path = (work / ("photo_" + std::to_string(i) + ".jpg")).string();
        if (!make_photo(path, i)) return 1;
        photos.emplace_back(kiv::path_to_url(path), "", "");
    }
    // Warm the cache: every decode counts as slow, so each preview leaves its copies.
    kiv::set_decode_time_source(&everything_is_slow);
    for (const auto& p : photos) {
        pix::bitmap b;
        kiv::load_photo_preview(p, b);
    }
    kiv::set_decode_time_source(nullptr);

    kiv::headless_backend backend;
    kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::init_application_clock(15);
    std::vector<double> panel_ms, loader_ms;
    {
        kiv::viewport v;
        v.uses_root_layer.set(true);
        v.create(800, 600, "TAMOR");
        v.drawing_suspended.set(false);
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("bench");
        cat.add_stack(stack);
        stack->add_photos(photos, true);
        kiv::histogram_view panel;
        panel.create(v.root_layer(), 2, 2, 296, 140, "histogram", false, argv[1]);
        panel.catalog = &cat;
        panel.current_stack = stack;
        meta::tag_list tags;
        tags.emplace_back("exif", "MeteringMode", "5", "SHORT", "");
        tags.emplace_back("exif", "Flash", "16", "SHORT", "");
        panel.photo_tags = &tags;
        for (int round = 0; round < 5; ++round)
            for (std::size_t i = 0; i < photos.size(); ++i) {
                auto t0 = std::chrono::steady_clock::now();
                pix::bitmap b;
                kiv::load_photo_preview(photos[i], b);
                loader_ms.push_back(ms_since(t0));
                panel.photo = stack->photos[i];
                panel.photo_file = photos[i];
                t0 = std::chrono::steady_clock::now();
                panel.refresh();
                panel_ms.push_back(ms_since(t0));
            }
        panel.teardown();
    }
    kiv::install_backend(nullptr);
    const double p50 = percentile(panel_ms, 0.5), p99 = percentile(panel_ms, 0.99);
    const double l50 = percentile(loader_ms, 0.5), l99 = percentile(loader_ms, 0.99);
    std::printf("histogram refresh, next photo (%d photos, %zu refreshes): p50 %7.3f ms  p99 %7.3f ms (limit 16: %s)\n",
                count, panel_ms.size(), p50, p99, p99 <= 16 ? "met" : "MISSED");
    std::printf("loader warm 64-pixel preview alone:                  p50 %7.3f ms  p99 %7.3f ms\n", l50, l99);
    std::printf("ratio panel / loader: p50 %.2f  p99 %.2f\n", l50 > 0 ? p50 / l50 : 0.0, l99 > 0 ? p99 / l99 : 0.0);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
