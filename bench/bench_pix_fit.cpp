// Decode + fit to a screen-sized box (the flow view's picture, 1600 x 1000 by default) against
// libjpeg-turbo decoding the same file at the reduced scale that covers the fitted size, like with
// like in two forms side by side:
// - in this process: the reader against libjpeg-turbo called here at that scale, in the same
//   pixel format (the floor of any decode built on the library; aim: within 1.1x);
// - as whole processes: this program started for one file in its one-file mode (RGBA, as the
//   loader asks) against djpeg at the covering scale, both started directly (no shell).
// "before" is the road the program took until fitting had its own: a full decode, then the
// resampler over the whole picture, against the library's full decode. Copies carrying Exif
// orientation 6 show the turned case. Each pair runs interleaved, file by file, the order swapped
// every other round; the medians of the rounds count.
//
//   bench_pix_fit FOLDER [BOX_WIDTH BOX_HEIGHT]   measures every .jpg of FOLDER
//   bench_pix_fit --fit FILE BOX_WIDTH BOX_HEIGHT one file as the loader fits it
//   bench_pix_fit --fits N FILE BOX_WIDTH BOX_HEIGHT the same N times in one process
//
// (bench/pix_fit.sh makes 24-megapixel photo-like JPEGs with bench_pix_thumbnails --generate.)
#include "bench/peer_timing.h"
#include "bench/pix_libjpeg_peer.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "pix/pixel_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 5;          // in this process
constexpr int process_rounds = 7;  // whole processes, each file started anew every round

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

void print_row(const std::string& what, const bench_peer::medians& m, double n, const char* aim) {
    std::printf("  %-58s %8.1f %8.1f %7.2f   %s\n", what.c_str(), 1000 * m.ours / n, 1000 * m.theirs / n, m.ratio(), aim);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fit")
        return ours({argv[2]}, std::atoi(argv[3]), std::atoi(argv[4]), 5) ? 0 : 1;
    // N fits of one file in one process, as the loader fits it: for counting what each costs
    // in system calls (strace -f -c), thread starts above all.
    if (argc == 6 && std::string(argv[1]) == "--fits")
        return ours(std::vector<std::string>(std::size_t(std::max(1, std::atoi(argv[2]))), argv[3]), std::atoi(argv[4]),
                    std::atoi(argv[5]), 5)
                   ? 0
                   : 1;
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

    const std::size_t count = files.size();
    using bench_peer::interleaved;
    auto library = [](const std::vector<std::string>& list, int eighths, bool rgba) {
        return [&list, eighths, rgba](std::size_t i) { return bench_peer::libjpeg_decode(list[i], eighths, rgba); };
    };
    const auto rgb = interleaved(rounds, count, [&](std::size_t i) { return ours({files[i]}, bw, bh, 3); },
                                 library(files, m, false));
    const auto rgba = interleaved(rounds, count, [&](std::size_t i) { return ours({files[i]}, bw, bh, 5); },
                                  library(files, m, true));
    const auto rgba_turned = interleaved(rounds, count, [&](std::size_t i) { return ours({turned[i]}, bw, bh, 5); },
                                         library(turned, mt, true));
    const auto before_full = interleaved(rounds, count, [&](std::size_t i) { return before({files[i]}, bw, bh, 5); },
                                         library(files, 8, true));
    const std::string self = bench_peer::self(), box_w = std::to_string(bw), box_h = std::to_string(bh);
    const auto process = interleaved(
        process_rounds, count, [&](std::size_t i) { return bench_peer::run({self, "--fit", files[i], box_w, box_h}); },
        [&](std::size_t i) { return bench_peer::run({"djpeg", "-scale", std::to_string(m) + "/8", files[i]}); });
    const auto process_turned = interleaved(
        process_rounds, count, [&](std::size_t i) { return bench_peer::run({self, "--fit", turned[i], box_w, box_h}); },
        [&](std::size_t i) { return bench_peer::run({"djpeg", "-scale", std::to_string(mt) + "/8", turned[i]}); });
    // What starting the programs costs alone: both on a 16 x 16 picture.
    const std::string tiny = out_dir + "/tiny.jpg";
    if (!bench_peer::write_tiny_jpeg(tiny)) return 1;
    const auto process_start = interleaved(
        3 * process_rounds, count, [&](std::size_t) { return bench_peer::run({self, "--fit", tiny, box_w, box_h}); },
        [&](std::size_t) { return bench_peer::run({"djpeg", tiny}); });
    std::filesystem::remove_all(out_dir);
    for (const auto* r : {&process_start, &rgb, &rgba, &rgba_turned, &before_full, &process, &process_turned})
        if (r->ours < 0 || r->theirs < 0) {
            std::fprintf(stderr, "a run failed: no figures\n");
            return 1;
        }

    const double n = double(count);
    std::printf("%zu files of %d x %d, fitted into %d x %d (%d x %d), ms per file, medians of %d rounds (whole\n"
                "processes: %d), pairs interleaved file by file; ratio = ours / theirs, below 1.0 = faster\n\n",
                count, info.width, info.height, bw, bh, plain_fit.width, plain_fit.height, rounds, process_rounds);
    const std::string sm = std::to_string(m) + "/8", smt = std::to_string(mt) + "/8";
    std::printf("  %-58s %8s %8s %7s\n", "in this process: ours against libjpeg-turbo", "ours", "libjpeg", "ratio");
    print_row("decode + fit, RGB  /  RGB at " + sm, rgb, n, "aim <= 1.10");
    print_row("decode + fit, RGBA (as the loader asks)  /  RGBA at " + sm, rgba, n, "aim <= 1.10");
    print_row("decode + fit, RGBA, turned  /  RGBA at " + smt, rgba_turned, n, "aim <= 1.10");
    print_row("before: full decode + resample, RGBA  /  RGBA full", before_full, n, "");
    std::printf("\n  %-58s %8s %8s %7s\n", "whole processes, started directly, no shell", "ours", "djpeg", "ratio");
    print_row("--fit FILE (RGBA)  /  djpeg -scale " + sm, process, n, "");
    print_row("--fit FILE, turned  /  djpeg -scale " + smt, process_turned, n, "");
    print_row("start and exit alone: both on a 16 x 16 JPEG", process_start, n, "");
    return 0;
}
