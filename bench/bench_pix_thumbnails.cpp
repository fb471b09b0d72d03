// Thumbnail and full-decode speed of the JPEG reader against vipsthumbnail and djpeg on the same
// files, printed as ratios (below 1.0 means we are faster).
//
//   bench_pix_thumbnails --generate FOLDER COUNT   writes COUNT 6000 x 4000 photo-like JPEGs
//   bench_pix_thumbnails FOLDER                    measures every .jpg of FOLDER
//
// Each measurement runs over all files; the best of `rounds` runs counts.
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 3;
constexpr int thumbnail_side = 256;

using clock_type = std::chrono::steady_clock;

double best_seconds(const std::function<bool()>& run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = clock_type::now();
        if (!run()) return -1;
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
    }
    return best;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.append("'\\''");
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Smooth gradients with fine noise and some edges: compresses and decodes like a photo, unlike a
// flat or purely random picture.
bool generate(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    std::mt19937 rng(7);
    for (int n = 0; n < count; ++n) {
        pix::write_image_options w;
        const int width = 6000, height = 4000;
        if (!w.bitmap.allocate(width, pix::format_rgb8, height)) return false;
        const double fx = 0.002 + 0.001 * n, fy = 0.003;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = w.bitmap.row(y);
            for (int x = 0; x < width; ++x, p += 3) {
                const int noise = int(rng() % 13) - 6;
                const bool edge = ((x / 300) + (y / 250)) % 7 == 0;
                const double base = 110 + 80 * std::sin(x * fx) * std::cos(y * fy);
                p[0] = std::uint8_t(std::clamp(int(base) + noise + (edge ? 60 : 0), 0, 255));
                p[1] = std::uint8_t(std::clamp(int(base * 0.8 + y * 0.02) + noise, 0, 255));
                p[2] = std::uint8_t(std::clamp(int(200 - base * 0.5 + x * 0.01) + noise, 0, 255));
            }
        }
        w.jpeg_quality = 90;
        char name[64];
        std::snprintf(name, sizeof name, "/photo_%02d.jpg", n);
        if (!pix::write_jpeg(w, folder + name)) return false;
        std::printf("wrote %s%s\n", folder.c_str(), name);
    }
    return true;
}

// What the loader does for a 256-pixel thumbnail, plus writing it as a JPEG as vipsthumbnail does.
bool our_thumbnail(const std::string& path, const std::string& out) {
    pix::read_image_options o;
    o.requested_size = thumbnail_side;
    if (!pix::read_jpeg(path, o)) return false;
    const pix::bitmap& b = o.bitmap;
    const double f = double(thumbnail_side) / std::max(b.width, b.height);
    pix::write_image_options w;
    const int tw = std::max(1, int(b.width * f)), th = std::max(1, int(b.height * f));
    if (!w.bitmap.allocate(tw, b.format, th)) return false;
    pix::resample_bilinear(b, 0, 0, b.width, b.height, w.bitmap, 0, 0, tw, th);
    return pix::write_jpeg(w, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--generate") return generate(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER | --generate FOLDER COUNT\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no .jpg files in %s\n", argv[1]);
        return 2;
    }
    const std::string out_dir = (std::filesystem::temp_directory_path() / "tamor_bench_thumbs").string();
    std::filesystem::create_directories(out_dir);
    std::string all;
    for (const auto& f : files) {
        all += ' ';
        all += quoted(f);
    }

    const double ours_thumb = best_seconds([&] {
        for (const auto& f : files)
            if (!our_thumbnail(f, out_dir + "/ours_" + std::filesystem::path(f).filename().string())) return false;
        return true;
    });
    const double ours_full = best_seconds([&] {
        for (const auto& f : files) {
            pix::read_image_options o;
            o.requested_size = 0;
            if (!pix::read_jpeg(f, o)) return false;
        }
        return true;
    });
    const std::string vips = "vipsthumbnail -s " + std::to_string(thumbnail_side) + " -o " + quoted(out_dir + "/tn_%s.jpg") + all;
    const double vips_thumb = best_seconds([&] { return shell(vips); });
    const double vips_thumb_1 = best_seconds([&] { return shell("VIPS_CONCURRENCY=1 " + vips); });
    const double djpeg_eighth = best_seconds([&] {
        for (const auto& f : files)
            if (!shell("djpeg -scale 1/8 " + quoted(f) + " > /dev/null")) return false;
        return true;
    });
    const double djpeg_full = best_seconds([&] {
        for (const auto& f : files)
            if (!shell("djpeg " + quoted(f) + " > /dev/null")) return false;
        return true;
    });

    const double n = double(files.size());
    std::printf("%zu files, best of %d rounds, milliseconds per file\n\n", files.size(), rounds);
    std::printf("%-42s %10s\n", "", "ms/file");
    auto line = [&](const char* what, double s) { std::printf("%-42s %10.1f\n", what, s < 0 ? -1.0 : 1000 * s / n); };
    line("ours: 256 thumbnail (decode+scale+write)", ours_thumb);
    line("vipsthumbnail -s 256", vips_thumb);
    line("vipsthumbnail -s 256, one thread", vips_thumb_1);
    line("djpeg -scale 1/8", djpeg_eighth);
    line("ours: full decode", ours_full);
    line("djpeg (full)", djpeg_full);
    std::printf("\nratios (ours / theirs, below 1.0 = faster)\n");
    std::printf("  thumbnail / vipsthumbnail           %6.2f\n", ours_thumb / vips_thumb);
    std::printf("  thumbnail / vipsthumbnail one thread %5.2f\n", ours_thumb / vips_thumb_1);
    std::printf("  thumbnail / djpeg -scale 1/8        %6.2f\n", ours_thumb / djpeg_eighth);
    std::printf("  full decode / djpeg                 %6.2f\n", ours_full / djpeg_full);
    std::filesystem::remove_all(out_dir);
    return 0;
}
