// The JPEG reader's speed against libjpeg-turbo itself, like with like, in two forms side by side:
// - in this process: the reader against libjpeg-turbo called here at the same scale (the floor
//   of any decode built on the library; aim: within 1.1x), for the thumbnail's scale (1/8 for a
//   256 thumbnail of a 24-megapixel photo) and the full decode; the full decode also on copies
//   that carry a wide-gamut ICC profile (decoded with colour management into the display profile,
//   sRGB here) and an Exif orientation of 6 (turned upright while decoding), against the plain
//   library decode, since the library neither converts nor turns;
// - as whole processes: this program started for one file in its one-file mode against djpeg on
//   the same file, both started directly (no shell), and the 256 thumbnails of every file against
//   vipsthumbnail.
// Ratios below 1.0 mean we are faster. Each pair runs interleaved, file by file, the order swapped
// every other round; the medians of the rounds count.
//
//   bench_pix_thumbnails --generate FOLDER COUNT   writes COUNT 6000 x 4000 photo-like JPEGs
//   bench_pix_thumbnails FOLDER                    measures every .jpg of FOLDER
//   bench_pix_thumbnails --decode FILE SIZE        one file as the loader reads it (SIZE 0: whole)
//   bench_pix_thumbnails --thumbnails OUT FILE...  256 thumbnails written into OUT
#include "bench/peer_timing.h"
#include "bench/pix_libjpeg_peer.h"
#include "pix/bands.h"
#include "pix/colour.h"
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 5;          // in this process
constexpr int process_rounds = 7;  // whole processes, each file started anew every round
constexpr int thumbnail_side = 256;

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

using bytes = std::vector<std::uint8_t>;

// Adobe RGB (1998)-like primaries with a 2.2 gamma: far enough from sRGB that every pixel moves.
bytes wide_gamut_profile() {
    const double white[2] = {0.3127, 0.3290};
    const double primaries[3][2] = {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}};
    std::vector<std::uint16_t> curve(256);
    for (int i = 0; i < 256; ++i) curve[std::size_t(i)] = std::uint16_t(std::lround(65535 * std::pow(i / 255.0, 2.2)));
    const std::uint16_t* curves[3] = {curve.data(), curve.data(), curve.data()};
    pix::colour_profile p = pix::build_rgb_profile(white, primaries, curves);
    bytes out = pix::save_profile(p);
    pix::close_profile(p);
    return out;
}

// An APP2 ICC profile segment (one chunk) or an Exif APP1 segment whose IFD0 holds only the
// orientation, for placing right after the start-of-image marker.
bytes icc_segment(const bytes& icc) {
    // The marker, its length (filled in below), "ICC_PROFILE" with its zero, chunk 1 of 1.
    const std::uint8_t head[] = {0xFF, 0xE2, 0, 0, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    bytes seg(sizeof head + icc.size());
    std::copy(std::begin(head), std::end(head), seg.begin());
    std::copy(icc.begin(), icc.end(), seg.begin() + std::ptrdiff_t(sizeof head));
    const std::size_t length = seg.size() - 2;
    seg[2] = std::uint8_t(length >> 8);
    seg[3] = std::uint8_t(length);
    return seg;
}

bytes orientation_segment(int orientation) {
    return {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // TIFF header
            1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,  // one entry
            0, 0, 0, 0};                                                         // no next IFD
}

// A copy of `from` with `segments` right after its start-of-image marker.
bool copy_with_segments(const std::string& from, const std::string& to, const std::vector<bytes>& segments) {
    std::ifstream in(from, std::ios::binary);
    bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 2) return false;
    bytes out(data.begin(), data.begin() + 2);
    for (const bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), data.begin() + 2, data.end());
    std::ofstream o(to, std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(o);
}

// What the loader does for one file at `size` (0: the whole picture), without colour management.
bool our_decode(const std::string& path, int size, bool colour_manage = false, int* width = nullptr) {
    pix::read_image_options o;
    o.requested_size = size;
    o.colour_manage = colour_manage;
    if (!pix::read_jpeg(path, o)) return false;
    if (width) *width = o.bitmap.width;
    return true;
}

void print_row(const char* what, const bench_peer::medians& m, double n, const char* aim) {
    std::printf("  %-56s %8.1f %8.1f %7.2f   %s\n", what, 1000 * m.ours / n, 1000 * m.theirs / n, m.ratio(), aim);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--generate") return generate(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc == 4 && std::string(argv[1]) == "--decode") return our_decode(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc >= 4 && std::string(argv[1]) == "--thumbnails") {
        for (int i = 3; i < argc; ++i)
            if (!our_thumbnail(argv[i], std::string(argv[2]) + "/ours_" + std::filesystem::path(argv[i]).filename().string()))
                return 1;
        return 0;
    }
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
    const bytes icc = wide_gamut_profile();
    if (icc.empty() || icc.size() > 65519) {
        std::fprintf(stderr, "can't build the wide-gamut profile\n");
        return 1;
    }
    std::vector<std::string> managed, turned, turned_managed;
    for (const auto& f : files) {
        const std::string name = std::filesystem::path(f).filename().string();
        managed.push_back(out_dir + "/icc_" + name);
        turned.push_back(out_dir + "/turned_" + name);
        turned_managed.push_back(out_dir + "/turned_icc_" + name);
        if (!copy_with_segments(f, managed.back(), {icc_segment(icc)}) ||
            !copy_with_segments(f, turned.back(), {orientation_segment(6)}) ||
            !copy_with_segments(f, turned_managed.back(), {orientation_segment(6), icc_segment(icc)})) {
            std::fprintf(stderr, "can't write copies into %s\n", out_dir.c_str());
            return 1;
        }
    }
    pix::image_info info;
    if (!pix::read_image_info(files[0], info)) {
        std::fprintf(stderr, "can't read %s\n", files[0].c_str());
        return 1;
    }
    {
        // The conversion must really happen, or the colour-managed times measure nothing.
        pix::read_image_options plain, converted;
        plain.requested_size = converted.requested_size = 0;
        converted.colour_manage = true;
        if (!pix::read_jpeg(managed[0], plain) || !pix::read_jpeg(managed[0], converted) ||
            std::equal(plain.bitmap.data, plain.bitmap.data + plain.bitmap.size, converted.bitmap.data)) {
            std::fprintf(stderr, "the embedded profile did not change the pixels\n");
            return 1;
        }
        // Both sides of the thumbnail pair must decode at the same scale.
        int width = 0;
        if (!our_decode(files[0], thumbnail_side, false, &width) || width != (info.width + 7) / 8) {
            std::fprintf(stderr, "the reader did not decode a %d-pixel thumbnail at 1/8 (%d wide)\n", thumbnail_side,
                         width);
            return 1;
        }
    }
    const std::size_t count = files.size();
    using bench_peer::interleaved;
    auto plain = [&](int eighths) { return [&files, eighths](std::size_t i) { return bench_peer::libjpeg_decode(files[i], eighths, false); }; };
    const auto eighth = interleaved(rounds, count, [&](std::size_t i) { return our_decode(files[i], thumbnail_side); }, plain(1));
    const auto full = interleaved(rounds, count, [&](std::size_t i) { return our_decode(files[i], 0); }, plain(8));
    const auto full_managed = interleaved(rounds, count, [&](std::size_t i) { return our_decode(managed[i], 0, true); }, plain(8));
    const auto full_turned = interleaved(rounds, count, [&](std::size_t i) { return our_decode(turned[i], 0); }, plain(8));
    const auto full_turned_managed =
        interleaved(rounds, count, [&](std::size_t i) { return our_decode(turned_managed[i], 0, true); }, plain(8));
    const auto thumbnail = interleaved(
        rounds, count,
        [&](std::size_t i) {
            return our_thumbnail(files[i], out_dir + "/ours_" + std::filesystem::path(files[i]).filename().string());
        },
        plain(1));

    const std::string self = bench_peer::self();
    const auto process_eighth = interleaved(
        process_rounds, count,
        [&](std::size_t i) { return bench_peer::run({self, "--decode", files[i], std::to_string(thumbnail_side)}); },
        [&](std::size_t i) { return bench_peer::run({"djpeg", "-scale", "1/8", files[i]}); });
    const auto process_full = interleaved(
        process_rounds, count, [&](std::size_t i) { return bench_peer::run({self, "--decode", files[i], "0"}); },
        [&](std::size_t i) { return bench_peer::run({"djpeg", files[i]}); });
    std::vector<std::string> ours_all = {self, "--thumbnails", out_dir}, vips_all = {
        "vipsthumbnail", "-s", std::to_string(thumbnail_side), "-o", out_dir + "/tn_%s.jpg"};
    ours_all.insert(ours_all.end(), files.begin(), files.end());
    vips_all.insert(vips_all.end(), files.begin(), files.end());
    const auto process_vips = interleaved(process_rounds, 1, [&](std::size_t) { return bench_peer::run(ours_all); },
                                          [&](std::size_t) { return bench_peer::run(vips_all); });
    const auto process_vips_1 =
        interleaved(process_rounds, 1, [&](std::size_t) { return bench_peer::run(ours_all); },
                    [&](std::size_t) { return bench_peer::run(vips_all, {"VIPS_CONCURRENCY=1"}); });
    // What starting the programs costs alone: both on a 16 x 16 picture.
    const std::string tiny = out_dir + "/tiny.jpg";
    if (!bench_peer::write_tiny_jpeg(tiny)) return 1;
    const auto process_start = interleaved(
        3 * process_rounds, count, [&](std::size_t) { return bench_peer::run({self, "--decode", tiny, "0"}); },
        [&](std::size_t) { return bench_peer::run({"djpeg", tiny}); });
    std::filesystem::remove_all(out_dir);
    for (const auto* m : {&process_start, &eighth, &full, &full_managed, &full_turned, &full_turned_managed, &thumbnail, &process_eighth,
                          &process_full, &process_vips, &process_vips_1})
        if (m->ours < 0 || m->theirs < 0) {
            std::fprintf(stderr, "a run failed: no figures\n");
            return 1;
        }

    const double n = double(count);
    std::printf("%zu files of %d x %d; ms per file, medians of %d rounds (whole processes: %d), pairs interleaved file by file\n",
                count, info.width, info.height, rounds, process_rounds);
    std::printf("ratio = ours / theirs, below 1.0 = faster\n\n");
    std::printf("  %-56s %8s %8s %7s\n", "in this process: ours against libjpeg-turbo", "ours", "libjpeg", "ratio");
    print_row("decode at 1/8, what a 256 thumbnail reads", eighth, n, "aim <= 1.10");
    print_row("full decode", full, n, "aim <= 1.10");
    print_row("full decode, colour-managed (libjpeg: plain)", full_managed, n, "");
    print_row("full decode, turned (orientation 6) (libjpeg: plain)", full_turned, n, "");
    print_row("full decode, turned, colour-managed (libjpeg: plain)", full_turned_managed, n, "");
    print_row("256 thumbnail: decode + scale + write (libjpeg: 1/8)", thumbnail, n, "");
    std::printf("\n  %-56s %8s %8s %7s\n", "whole processes, started directly, no shell", "ours", "theirs", "ratio");
    print_row("--decode FILE 256  against  djpeg -scale 1/8 FILE", process_eighth, n, "");
    print_row("--decode FILE 0  against  djpeg FILE", process_full, n, "");
    print_row("start and exit alone: both on a 16 x 16 JPEG", process_start, n, "");
    print_row("--thumbnails (all files)  against  vipsthumbnail -s 256", process_vips, n, "");
    print_row("--thumbnails  against  vipsthumbnail, one thread", process_vips_1, n, "");
    std::printf("  (colour and turning run band by band on %d helper threads beside the decoder)\n",
                pix::band_pipeline::helpers_for_machine(4));
    return 0;
}
