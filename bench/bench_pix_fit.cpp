// Decode + fit to a screen-sized box (the flow view's picture, 1600 x 1000 by default) against
// djpeg decoding the same file at the reduced scale that covers the fitted size, in the same run.
// "before" is the road the program took until fitting had its own: a full decode, then the
// resampler over the whole picture. Copies carrying Exif orientation 6 show the turned case.
//
//   bench_pix_fit FOLDER [BOX_WIDTH BOX_HEIGHT]   measures every .jpg of FOLDER
//
// (bench/pix_fit.sh makes 24-megapixel photo-like JPEGs with bench_pix_thumbnails --generate.)
// Each measurement runs over all files; the best of `rounds` runs counts. Aim: ours within 1.1x
// of djpeg at the covering scale.
#include "bench/best_of.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "pix/pixel_ops.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 5;

using bytes = std::vector<std::uint8_t>;

bool copy_turned(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 2) return false;
    const bytes exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                        1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    bytes out(data.begin(), data.begin() + 2);
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), data.begin() + 2, data.end());
    std::ofstream o(to, std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(o);
}

struct fitted {
    int width = 0, height = 0;
};

bool ours(const std::vector<std::string>& files, int bw, int bh, int format, fitted* last = nullptr) {
    for (const auto& f : files) {
        pix::read_image_options o;
        o.pixel_format = format;
        o.decode_in_pixel_format = true;
        if (!pix::read_image_fit(f, bw, bh, o)) return false;
        if (last) *last = {o.bitmap.width, o.bitmap.height};
    }
    return true;
}

bool before(const std::vector<std::string>& files, int bw, int bh, int format) {
    for (const auto& f : files) {
        pix::read_image_options o;
        o.requested_size = 0;
        o.pixel_format = format;
        o.decode_in_pixel_format = true;
        if (!pix::read_jpeg(f, o)) return false;
        const pix::bitmap& b = o.bitmap;
        const double s = std::min(double(bw) / b.width, double(bh) / b.height);
        pix::bitmap out;
        const int tw = std::max(1, int(b.width * s + 0.5)), th = std::max(1, int(b.height * s + 0.5));
        if (!out.allocate(tw, b.format, th)) return false;
        pix::resample_bilinear(b, 0, 0, b.width, b.height, out, 0, 0, tw, th);
    }
    return true;
}

// The M of the smallest M/8 whose output covers the fitted size (what the reader picks).
int covering_eighths(int stored_w, int stored_h, bool turned, const fitted& target) {
    const int w = turned ? stored_h : stored_w, h = turned ? stored_w : stored_h;
    for (int m = 1; m < 8; ++m)
        if ((w * m + 7) / 8 >= target.width && (h * m + 7) / 8 >= target.height) return m;
    return 8;
}

double djpeg(const std::vector<std::string>& files, int m) {
    return bench_timing::best_seconds(rounds, [&] {
        for (const auto& f : files) {
            const std::string command = "djpeg -scale " + std::to_string(m) + "/8 " + bench_timing::quoted(f) + " > /dev/null";
            if (std::system(command.c_str()) != 0) return false;
        }
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER [BOX_WIDTH BOX_HEIGHT]\n", argv[0]);
        return 2;
    }
    const int bw = argc == 4 ? std::atoi(argv[2]) : 1600, bh = argc == 4 ? std::atoi(argv[3]) : 1000;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty() || bw < 1 || bh < 1) {
        std::fprintf(stderr, "no .jpg files in %s, or an empty box\n", argv[1]);
        return 2;
    }
    const std::string out_dir = (std::filesystem::temp_directory_path() / "tamor_bench_fit").string();
    std::filesystem::create_directories(out_dir);
    std::vector<std::string> turned;
    for (const auto& f : files) {
        turned.push_back(out_dir + "/turned_" + std::filesystem::path(f).filename().string());
        if (!copy_turned(f, turned.back())) return 1;
    }
    pix::image_info info;
    if (!pix::read_image_info(files[0], info)) return 1;
    fitted plain_fit, turned_fit;
    if (!ours({files[0]}, bw, bh, 3, &plain_fit) || !ours({turned[0]}, bw, bh, 3, &turned_fit)) return 1;
    const int m = covering_eighths(info.width, info.height, false, plain_fit);
    const int mt = covering_eighths(info.width, info.height, true, turned_fit);

    const double ours3 = bench_timing::best_seconds(rounds, [&] { return ours(files, bw, bh, 3); });
    const double ours5 = bench_timing::best_seconds(rounds, [&] { return ours(files, bw, bh, 5); });
    const double ours_turned = bench_timing::best_seconds(rounds, [&] { return ours(turned, bw, bh, 5); });
    const double before5 = bench_timing::best_seconds(rounds, [&] { return before(files, bw, bh, 5); });
    const double dj = djpeg(files, m);
    const double dj_turned = djpeg(files, mt);
    const double dj_full = djpeg(files, 8);

    const double n = double(files.size());
    std::printf("%zu files of %d x %d, fitted into %d x %d, best of %d rounds, ms per file\n", files.size(), info.width,
                info.height, bw, bh, rounds);
    auto line = [&](const char* what, double s) { std::printf("  %-48s %8.1f\n", what, s < 0 ? -1.0 : 1000 * s / n); };
    line("ours: decode + fit, RGB", ours3);
    line("ours: decode + fit, RGBA (as the loader asks)", ours5);
    line("ours: decode + fit, RGBA, turned (orientation 6)", ours_turned);
    line("before: full decode + resample, RGBA", before5);
    std::printf("  %-48s %8.1f\n", ("djpeg -scale " + std::to_string(m) + "/8").c_str(), 1000 * dj / n);
    std::printf("  %-48s %8.1f\n", ("djpeg -scale " + std::to_string(mt) + "/8 (turned's scale)").c_str(),
                1000 * dj_turned / n);
    line("djpeg (full)", dj_full);
    std::printf("ratios (below 1.0 = faster)\n");
    std::printf("  ours RGB  / djpeg -scale %d/8      %6.2f   aim <= 1.10\n", m, ours3 / dj);
    std::printf("  ours RGBA / djpeg -scale %d/8      %6.2f   aim <= 1.10\n", m, ours5 / dj);
    std::printf("  ours turned / djpeg -scale %d/8    %6.2f   aim <= 1.10\n", mt, ours_turned / dj_turned);
    std::printf("  before / djpeg (full)             %6.2f\n", before5 / dj_full);
    std::printf("  before / djpeg -scale %d/8         %6.2f\n", m, before5 / dj);
    std::filesystem::remove_all(out_dir);
    return 0;
}
