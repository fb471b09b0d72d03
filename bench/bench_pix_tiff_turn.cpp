// One 9000 x 6000 TIFF page read at full size, stored upright (Orientation 1) and on its side
// (Orientation 6), in strips of 64 rows and in tiles of 256 x 256: the processor time of pix's
// reader against vipsthumbnail's on the same four files, in one run. A turned page should cost
// about what an upright one does; vipsthumbnail is the yardstick for the reading itself.
//
//   bench_pix_tiff_turn FOLDER [ROUNDS, default 3] [deflate|none]
//                              times the four files, made in FOLDER when missing
//   bench_pix_tiff_turn --read FILE    reads FILE once at full size (for callgrind)
//
// The pages are 8-bit RGB, smooth colour fields with grain, the same pixels in all four files,
// deflate-compressed or (with "none") uncompressed, where the reading around the turn costs
// least and the turn shows most. pix reads in this process (CPU time of the read); vipsthumbnail runs as a
// child asked for the whole page upright, written as a .v file into FOLDER (CPU time of the
// child, user and system, all its threads). The medians of the rounds are printed, a line a
// file, then the ratios: turned / upright for pix and for vips, and pix / vips for each file; and
// for pix's user time, the median of each round's own turned / upright ratio, whose two reads
// ran moments apart and so under much the same load.
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pix/picture.h"
#include "pix/tiff.h"

extern char** environ;

namespace {

constexpr std::uint32_t page_width = 9000, page_height = 6000, tile_side = 256, strip_rows = 64;

struct page_file {
    const char* layout;
    bool tiled;
    int orientation;
};
constexpr page_file files[] = {
    {"strips_1", false, 1},
    {"strips_6", false, 6},
    {"tiles_1", true, 1},
    {"tiles_6", true, 6},
};

bool generate(const std::string& path, bool tiled, int orientation, bool compressed) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page_width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page_height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compressed ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    if (compressed) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_side);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip_rows);
    }
    // The same grain in every file: the noise starts afresh for each.
    std::mt19937 noise(7);
    const std::size_t line = std::size_t(page_width) * 3;
    const std::uint32_t band_rows = tiled ? tile_side : strip_rows;
    std::vector<std::uint8_t> band(line * band_rows), piece(std::size_t(tile_side) * tile_side * 3);
    bool ok = true;
    for (std::uint32_t y = 0; y < page_height && ok; y += band_rows) {
        const std::uint32_t rows = std::min(band_rows, page_height - y);
        std::fill(band.begin(), band.end(), 0);
        for (std::uint32_t i = 0; i < rows; ++i)
            for (std::uint32_t x = 0; x < page_width; ++x) {
                const std::uint32_t grain = noise() % 24, v = y + i;
                std::uint8_t* p = &band[i * line + x * 3];
                p[0] = std::uint8_t((x * 255 / page_width + grain) & 255);
                p[1] = std::uint8_t((v * 255 / page_height + grain) & 255);
                p[2] = std::uint8_t(((x + v) * 128 / (page_width + page_height) + 64 + grain) & 255);
            }
        if (!tiled) {
            ok = TIFFWriteEncodedStrip(tif, y / strip_rows, band.data(), tmsize_t(line * rows)) >= 0;
            continue;
        }
        for (std::uint32_t x = 0; x < page_width && ok; x += tile_side) {
            std::fill(piece.begin(), piece.end(), 0);
            const std::uint32_t columns = std::min(tile_side, page_width - x);
            for (std::uint32_t i = 0; i < tile_side; ++i)
                std::copy_n(&band[i * line + x * 3], columns * 3, &piece[std::size_t(i) * tile_side * 3]);
            ok = TIFFWriteTile(tif, piece.data(), x, y, 0, 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

struct cpu_time {
    double total = -1, user = -1;  // user and system; user alone
};

// pix's full-size read of the page; the processor time it took (total -1 when it failed). The
// system's part is mostly the kernel's clearing of the picture's fresh pages, the same whatever
// the orientation and on some virtual machines most of the total: the user time shows the
// reading and turning themselves.
cpu_time pix_read(const std::string& path) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    pix::read_image_options o;
    o.requested_size = 0;
    o.colour_manage = false;
    if (!pix::read_tiff(path, o) || o.bitmap.empty()) return {};
    getrusage(RUSAGE_SELF, &after);
    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    return {user + seconds(after.ru_stime) - seconds(before.ru_stime), user};
}

// vipsthumbnail's read of the whole page, turned upright: the processor time of the child, or -1.
double vips_read(const std::string& path, const std::string& out) {
    const std::string size = std::to_string(page_width) + "x" + std::to_string(page_width);
    std::vector<std::string> argv = {"vipsthumbnail", path, "--size", size, "-o", out};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "can't start vipsthumbnail\n");
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::filesystem::remove(out);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--read") {
        const cpu_time t = pix_read(argv[2]);
        std::printf("%s cpu %.3f s user %.3f s\n", argv[2], t.total, t.user);
        return t.total < 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS [deflate|none]] | --read FILE\n", argv[0]);
        return 2;
    }
    // vipsthumbnail takes a relative output path as one in the input's folder.
    const std::string folder = std::filesystem::absolute(argv[1]).lexically_normal().string();
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::string compression = argc > 3 ? argv[3] : "deflate";
    if (compression != "deflate" && compression != "none") {
        std::fprintf(stderr, "compression %s: deflate or none\n", compression.c_str());
        return 2;
    }
    std::filesystem::create_directories(folder);
    constexpr std::size_t count = std::size(files);
    std::string paths[count], names[count];
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = std::string(files[i].layout) + "_" + compression + ".tif";
        paths[i] = folder + "/" + names[i];
    }
    for (std::size_t i = 0; i < count; ++i) {
        const page_file& f = files[i];
        const std::string& path = paths[i];
        if (std::filesystem::exists(path)) continue;
        std::fprintf(stderr, "making %s\n", path.c_str());
        if (!generate(path, f.tiled, f.orientation, compression == "deflate")) {
            std::filesystem::remove(path);
            std::fprintf(stderr, "can't write %s\n", path.c_str());
            return 1;
        }
    }
    // The files into the page cache, so that neither side pays for the disk.
    for (const std::string& path : paths) pix_read(path);

    // Interleaved file by file and round by round, so that a busy spell falls on both sides.
    std::vector<double> pix_times[count], pix_user[count], vips_times[count];
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < count; ++i) {
            const cpu_time p = pix_read(paths[i]);
            const double v = vips_read(paths[i], folder + "/vips_out.v");
            if (p.total < 0 || v < 0) {
                std::fprintf(stderr, "%s: %s failed\n", names[i].c_str(), p.total < 0 ? "pix" : "vipsthumbnail");
                return 1;
            }
            pix_times[i].push_back(p.total);
            pix_user[i].push_back(p.user);
            vips_times[i].push_back(v);
        }
    double pix[count], user[count], vips[count];
    std::printf("%-22s %9s %9s %9s %9s   (CPU seconds, median of %d)\n", "file", "pix", "pix user", "vips",
                "pix/vips", rounds);
    for (std::size_t i = 0; i < count; ++i) {
        pix[i] = median(pix_times[i]);
        user[i] = median(pix_user[i]);
        vips[i] = median(vips_times[i]);
        std::printf("%-22s %9.3f %9.3f %9.3f %9.2f\n", names[i].c_str(), pix[i], user[i], vips[i], pix[i] / vips[i]);
    }
    std::printf("turned/upright: strips pix %.2f (user %.2f) vips %.2f, tiles pix %.2f (user %.2f) vips %.2f\n",
                pix[1] / pix[0], user[1] / user[0], vips[1] / vips[0], pix[3] / pix[2], user[3] / user[2],
                vips[3] / vips[2]);
    std::vector<double> strips_paired, tiles_paired;
    for (int r = 0; r < rounds; ++r) {
        strips_paired.push_back(pix_user[1][std::size_t(r)] / pix_user[0][std::size_t(r)]);
        tiles_paired.push_back(pix_user[3][std::size_t(r)] / pix_user[2][std::size_t(r)]);
    }
    std::printf("turned/upright pix user, median of each round's ratio: strips %.2f, tiles %.2f\n",
                median(strips_paired), median(tiles_paired));
    std::printf("tiles/strips at orientation 1: pix %.2f (user %.2f) vips %.2f\n", pix[2] / pix[0], user[2] / user[0],
                vips[2] / vips[0]);
    return 0;
}
