// Thumbnail and full-decode speed of the JPEG reader against vipsthumbnail and djpeg on the same
// files, printed as ratios (below 1.0 means we are faster). The full decode is also measured on
// copies that carry a wide-gamut ICC profile (decoded with colour management into the display
// profile, sRGB here) and an Exif orientation of 6 (turned upright while decoding); djpeg on the
// originals stays the yardstick, since it neither converts nor turns.
//
//   bench_pix_thumbnails --generate FOLDER COUNT   writes COUNT 6000 x 4000 photo-like JPEGs
//   bench_pix_thumbnails FOLDER                    measures every .jpg of FOLDER
//
// Each measurement runs over all files; the best of `rounds` runs counts.
#include "bench/best_of.h"
#include "pix/bands.h"
#include "pix/colour.h"
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

#include <algorithm>
#include <chrono>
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

constexpr int rounds = 3;
constexpr int thumbnail_side = 256;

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

bool full_decodes(const std::vector<std::string>& files, bool colour_manage) {
    for (const auto& f : files) {
        pix::read_image_options o;
        o.requested_size = 0;
        o.colour_manage = colour_manage;
        if (!pix::read_jpeg(f, o)) return false;
    }
    return true;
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
        all += bench_timing::quoted(f);
    }

    const double ours_thumb = bench_timing::best_seconds(rounds, [&] {
        for (const auto& f : files)
            if (!our_thumbnail(f, out_dir + "/ours_" + std::filesystem::path(f).filename().string())) return false;
        return true;
    });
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
    }
    const double ours_full = bench_timing::best_seconds(rounds, [&] { return full_decodes(files, false); });
    const double ours_managed = bench_timing::best_seconds(rounds, [&] { return full_decodes(managed, true); });
    const double ours_turned = bench_timing::best_seconds(rounds, [&] { return full_decodes(turned, false); });
    const double ours_turned_managed = bench_timing::best_seconds(rounds, [&] { return full_decodes(turned_managed, true); });
    const std::string vips = "vipsthumbnail -s " + std::to_string(thumbnail_side) + " -o " + bench_timing::quoted(out_dir + "/tn_%s.jpg") + all;
    const double vips_thumb = bench_timing::best_seconds(rounds, [&] { return shell(vips); });
    const double vips_thumb_1 = bench_timing::best_seconds(rounds, [&] { return shell("VIPS_CONCURRENCY=1 " + vips); });
    const double djpeg_eighth = bench_timing::best_seconds(rounds, [&] {
        for (const auto& f : files)
            if (!shell("djpeg -scale 1/8 " + bench_timing::quoted(f) + " > /dev/null")) return false;
        return true;
    });
    const double djpeg_full = bench_timing::best_seconds(rounds, [&] {
        for (const auto& f : files)
            if (!shell("djpeg " + bench_timing::quoted(f) + " > /dev/null")) return false;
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
    line("ours: full decode, colour-managed", ours_managed);
    line("ours: full decode, turned (orientation 6)", ours_turned);
    line("ours: full decode, turned, colour-managed", ours_turned_managed);
    line("djpeg (full)", djpeg_full);
    std::printf("\nratios (ours / theirs, below 1.0 = faster)\n");
    std::printf("  thumbnail / vipsthumbnail           %6.2f\n", ours_thumb / vips_thumb);
    std::printf("  thumbnail / vipsthumbnail one thread %5.2f\n", ours_thumb / vips_thumb_1);
    std::printf("  thumbnail / djpeg -scale 1/8        %6.2f\n", ours_thumb / djpeg_eighth);
    std::printf("  full decode / djpeg                 %6.2f\n", ours_full / djpeg_full);
    std::printf("  colour-managed / djpeg              %6.2f\n", ours_managed / djpeg_full);
    std::printf("  turned / djpeg                      %6.2f\n", ours_turned / djpeg_full);
    std::printf("  turned, colour-managed / djpeg      %6.2f\n", ours_turned_managed / djpeg_full);
    std::printf("  (colour and turning run band by band on %d helper threads beside the decoder)\n",
                pix::band_pipeline::helpers_for_machine(4));
    std::filesystem::remove_all(out_dir);
    return 0;
}
