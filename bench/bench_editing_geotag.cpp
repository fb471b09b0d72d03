// Geotagging a day of photos: COUNT small generated JPEGs whose Exif capture times are spread over
// 24 hours, and a GPX track of 86,400 points (one a second) over the same day. Measured through
// the geotagging dialog on a headless window, with the search index configured:
//   matching alone: placing every photo on the track, the capture times already read (best of
//                   the rounds; aim under 50 ms)
//   load:           the dialog reading the track and the photos' dates and matching them
//   OK:             writing every position into its file and re-indexing it
// beside `exiftool -geotag` with the same track on copies of the same files in the same run, and
// the ratios (aim: OK, and load + OK, below exiftool's time).
//
//   bench_editing_geotag FOLDER SKIN_FOLDER [COUNT]    (COUNT 10000 by default)
//
// Capture times are written as local time and track times are UTC: the program runs in UTC so
// that both sides, and exiftool, agree without a shift.
#include "bench/skin_folder.h"
#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/stack.h"
#include "editing/gpx_geotag.h"
#include "meta/gpx.h"
#include "meta/reader.h"
#include "pix/picture.h"
#include "platform/headless/headless_backend.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// 2026-06-01 00:00:00 UTC, the start of the track.
constexpr long long day_start = 1780272000;

std::string exif_date(long long t) {
    const std::time_t s = static_cast<std::time_t>(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return text;
}

std::string gpx_date(long long t) {
    const std::time_t s = static_cast<std::time_t>(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// An APP1 Exif segment holding only IFD0 -> Exif IFD -> DateTimeOriginal, little-endian.
std::string exif_segment(const std::string& date) {
    std::string tiff;
    auto u16 = [&](unsigned v) { tiff += char(v & 255), tiff += char((v >> 8) & 255); };
    auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
    tiff += "II";
    u16(42);
    u32(8);
    // IFD0 at 8: one entry, the Exif IFD at 26.
    u16(1);
    u16(0x8769), u16(4), u32(1), u32(26);
    u32(0);
    // Exif IFD at 26: DateTimeOriginal, 20 bytes at 44.
    u16(1);
    u16(0x9003), u16(2), u32(20), u32(44);
    u32(0);
    tiff += date;
    tiff += '\0';
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    std::string segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 255);
    segment += body;
    return segment;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 160 x 120 picture, different for each seed.
std::string small_jpeg(const std::string& scratch, int seed) {
    pix::write_image_options o;
    o.jpeg_quality = 85;
    constexpr int w = 160, h = 120;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            q[0] = std::uint8_t((x * 255 / w + seed * 31) & 255);
            q[1] = std::uint8_t((y * 255 / h + seed * 17) & 255);
            q[2] = std::uint8_t(((x ^ y) + seed * 7) & 255);
        }
    pix::write_image(o, scratch);
    return read_file(scratch);
}

std::string track_text() {
    std::string gpx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "<trk><name>day</name><trkseg>\n";
    gpx.reserve(8u << 20);
    char line[160];
    for (int s = 0; s < 86400; ++s) {
        // A slow loop around a point, so that interpolated positions differ.
        const double lat = 45.0 + 0.5 * s / 86400.0 + 0.001 * (s % 600) / 600.0;
        const double lon = 6.0 + 1.0 * s / 86400.0;
        std::snprintf(line, sizeof line, "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele><time>%s</time></trkpt>\n",
                      lat, lon, 400.0 + (s % 3600) / 10.0, gpx_date(day_start + s).c_str());
        gpx += line;
    }
    gpx += "</trkseg></trk></gpx>\n";
    return gpx;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SKIN_FOLDER [COUNT]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1], skin = argv[2];
    if (!bench_skin::complete(skin)) return 1;
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10000;
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    // Fresh photos for each run: both sides start from files without a position.
    fs::remove_all(folder);
    const std::string ours = folder + "/ours", theirs = folder + "/exiftool";
    fs::create_directories(ours);
    fs::create_directories(theirs);
    constexpr int distinct = 16;
    std::vector<std::string> pictures;
    for (int i = 0; i < distinct; ++i) pictures.push_back(small_jpeg(folder + "/scratch.jpg", i));
    fs::remove(folder + "/scratch.jpg");
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        // Spread over the day, a little inside both ends of the track.
        const long long t = day_start + 30 + (86340LL * i) / count;
        const std::string& jpeg = pictures[std::size_t(i % distinct)];
        std::string bytes = jpeg.substr(0, 2);
        bytes += exif_segment(exif_date(t));
        bytes.append(jpeg, 2);
        const std::string name = "/photo" + std::to_string(i) + ".jpg";
        write_file(ours + name, bytes);
        write_file(theirs + name, bytes);
        paths.push_back(ours + name);
    }
    const std::string gpx = folder + "/day.gpx";
    write_file(gpx, track_text());

    kiv::search_index_path = folder + "/index.db";
    meta::init();
    kiv::headless_backend backend;
    kiv::backend* previous = kiv::install_backend(&backend);
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::init_application_clock(15);
    int status = 0;
    {
        kiv::viewport v;
        v.uses_root_layer.set(true);
        v.create(1280, 1000, "TAMOR");
        v.drawing_suspended.set(false);

        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("day");
        cat.add_stack(stack);
        kiv::open_option_list options;
        for (const std::string& p : paths) options.emplace_back(kiv::path_to_url(p), "", "");
        stack->add_photos(options, true);
        cat.set_current_stack(stack);
        for (kiv::stack_item_desc* e : stack->photos) e->selected = true;

        kiv::gps_merge_stack_view view;
        view.catalog = &cat;
        kiv::show_gps_merge_stack_view(view, v.root_layer(), skin);
        view.visible.set(false);
        view.show_centered(false);

        auto t = clock_type::now();
        const bool loaded = view.load_track_file(gpx);
        const double load = ms_since(t);
        int matched = 0;
        for (const kiv::photo_track_match& r : view.matches) matched += r.matched && r.matched_too;

        // The matching alone, on the records with their capture times already read.
        const int tolerance = view.advanced.tolerance();
        std::vector<kiv::photo_track_match> records = view.matches;
        double match = 1e30;
        for (int round = 0; round < 10; ++round) {
            for (kiv::photo_track_match& r : records) r.matched = r.matched_too = 0;
            t = clock_type::now();
            kiv::match_photos_to_track(records, view.track, tolerance);
            match = std::min(match, ms_since(t));
        }

        t = clock_type::now();
        view.on_ok();
        const double ok = ms_since(t);

        t = clock_type::now();
        const std::string command = "exiftool -q -q -overwrite_original -geotag '" + gpx + "' '" + theirs + "'";
        const int exiftool_status = std::system(command.c_str());
        const double exiftool = ms_since(t);

        std::printf("photos=%d track points=%zu loaded=%s matched=%d written-failures=%s exiftool-status=%d\n", count,
                    view.track.points.size(), loaded ? "yes" : "NO", matched,
                    view.last_message.empty() ? "none" : view.last_message.c_str(), exiftool_status);
        std::printf("matching alone           %10.2f ms (aim < 50)\n", match);
        std::printf("load (track, dates, match)%10.1f ms\n", load);
        std::printf("OK (writes, re-indexing) %10.1f ms\n", ok);
        std::printf("exiftool -geotag         %10.1f ms\n", exiftool);
        std::printf("OK / exiftool: %.2f   (load + OK) / exiftool: %.2f   (aim < 1)\n", ok / exiftool,
                    (load + ok) / exiftool);
        if (!loaded || matched != count || exiftool_status != 0) status = 1;
        view.teardown();
        v.close();
    }
    kiv::install_backend(previous);
    meta::terminate();
    return status;
}
