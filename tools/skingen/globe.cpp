// The globe: shorelines read from the GSHHG binned netCDF file, drawn as one-pixel lines on a
// land mask twice the largest picture asked for, the sea flood-filled from known open-water
// points (wrapping round at longitude 180), then box-filtered down to each picture.
//
// The binned file splits the world into square bins (Bin_size_in_minutes), numbered row by row
// from the north-west corner; each bin holds shoreline segments whose points are unsigned 16-bit
// offsets from the bin's south-west corner, 65535 being the bin's whole side. Segments of
// neighbouring bins meet on the bin edges, so drawn together they are continuous shorelines.
#include "globe.h"

#include <jpeglib.h>
#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace skingen {

namespace {

// Rasterises binned shorelines onto one large mask, floods the sea and averages blocks of mask
// cells into a JPEG. write_globe is the entry: it asks land_mask for the mask, which on first use
// runs read_shorelines, draw_shorelines and fill_sea in that order. The order matters, because the
// fill stops at shore cells and would spill over the continents if the shorelines came after it.
// Cells that no fill reaches stay unknown, and write_globe paints those as land. Finished masks
// are kept until the program ends, so pictures from the same source share one reading of the file.
struct shoreline_data {
    int bin_minutes = 0, bins_across = 0, bins_down = 0;
    std::vector<int> first_segment, first_point;
    std::vector<short> segments_in_bin;
    std::vector<std::uint16_t> dx, dy;
};

// n must be the variable's full length, since nc_get_var_int copies the whole variable into out
// whatever n says.
bool read_int(int file, const char* name, std::vector<int>& out, std::size_t n) {
    int id = 0;
    out.assign(n, 0);
    return nc_inq_varid(file, name, &id) == NC_NOERR && nc_get_var_int(file, id, out.data()) == NC_NOERR;
}

bool read_short(int file, const char* name, std::vector<short>& out, std::size_t n) {
    int id = 0;
    out.assign(n, 0);
    return nc_inq_varid(file, name, &id) == NC_NOERR && nc_get_var_short(file, id, out.data()) == NC_NOERR;
}

bool var_length(int file, const char* name, std::size_t& n) {
    int id = 0, dim = 0, dims = 0;
    if (nc_inq_varid(file, name, &id) != NC_NOERR || nc_inq_varndims(file, id, &dims) != NC_NOERR || dims != 1)
        return false;
    return nc_inq_vardimid(file, id, &dim) == NC_NOERR && nc_inq_dimlen(file, dim, &n) == NC_NOERR;
}

bool read_shorelines(const std::string& path, shoreline_data& d) {
    int file = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR) {
        std::fprintf(stderr, "skingen: cannot open the shorelines %s (install gmt-gshhg-low)\n", path.c_str());
        return false;
    }
    std::vector<int> scalar;
    std::size_t bins = 0, segments = 0, points = 0;
    // Once ok turns false the remaining reads are skipped, yet control still reaches nc_close and
    // the one error message below it.
    bool ok = read_int(file, "Bin_size_in_minutes", scalar, 1);
    if (ok) d.bin_minutes = scalar[0];
    ok = ok && read_int(file, "N_bins_in_360_longitude_range", scalar, 1);
    if (ok) d.bins_across = scalar[0];
    ok = ok && read_int(file, "N_bins_in_180_degree_latitude_range", scalar, 1);
    if (ok) d.bins_down = scalar[0];
    ok = ok && var_length(file, "Id_of_first_segment_in_a_bin", bins) &&
         var_length(file, "Id_of_first_point_in_a_segment", segments) &&
         var_length(file, "Relative_longitude_from_SW_corner_of_bin", points);
    ok = ok && read_int(file, "Id_of_first_segment_in_a_bin", d.first_segment, bins) &&
         read_short(file, "N_segments_in_a_bin", d.segments_in_bin, bins) &&
         read_int(file, "Id_of_first_point_in_a_segment", d.first_point, segments);
    std::vector<short> sx, sy;
    ok = ok && read_short(file, "Relative_longitude_from_SW_corner_of_bin", sx, points) &&
         read_short(file, "Relative_latitude_from_SW_corner_of_bin", sy, points);
    nc_close(file);
    // The product test ties the grid to the tables: draw_shorelines walks bins_across * bins_down
    // bins and indexes first_segment by bin without a further check.
    if (!ok || d.bin_minutes <= 0 || d.bins_across <= 0 || d.bins_down <= 0 ||
        std::size_t(d.bins_across) * std::size_t(d.bins_down) != bins) {
        std::fprintf(stderr, "skingen: %s is not a GSHHG binned shoreline file\n", path.c_str());
        return false;
    }
    d.dx.assign(sx.begin(), sx.end());
    d.dy.assign(sy.begin(), sy.end());
    for (std::size_t i = 0; i < sx.size(); ++i) {
        // Offsets above 32767 arrive as negative shorts, and conversion modulo 65536 restores
        // them: -1 becomes 65535, the far side of the bin.
        d.dx[i] = std::uint16_t(sx[i]);
        d.dy[i] = std::uint16_t(sy[i]);
    }
    return true;
}

// unknown has to be 0, because land_mask creates its cells zero-filled and the fill takes that
// value as not yet visited.
enum : std::uint8_t { unknown = 0, shore = 1, sea = 2 };

struct mask {
    int width, height;
    std::vector<std::uint8_t> cells;
    std::uint8_t& at(int x, int y) { return cells[std::size_t(y) * width + x]; }
};

// Both end points are drawn, and points off the mask are skipped. From (0, 0) to (3, 1) err starts
// at 3 - 1 = 2 and the cells marked are (0, 0), (1, 0), (2, 1) and (3, 1).
void line(mask& m, int x0, int y0, int x1, int y1) {
    // Bresenham: an 8-connected line, which a 4-connected fill can't cross.
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        if (x0 >= 0 && x0 < m.width && y0 >= 0 && y0 < m.height) m.at(x0, y0) = shore;
        if (x0 == x1 && y0 == y1) break;
        // Taken once so that both tests see the same error; when both hold, the step is diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// Turns each point into degrees from its bin's south-west corner, then into a mask cell. With
// 10-degree bins, 36 across, bin 40 is row 1, column 4, so its corner is at longitude 40, latitude
// 70.
void draw_shorelines(mask& m, const shoreline_data& d) {
    const double bin_degrees = d.bin_minutes / 60.0;
    const int bins = d.bins_across * d.bins_down;
    const int total_segments = int(d.first_point.size());
    const int total_points = int(d.dx.size());
    for (int b = 0; b < bins; ++b) {
        const int row = b / d.bins_across, col = b % d.bins_across;
        double west = col * bin_degrees;
        // Column 0 starts at longitude 0, while the mask starts at -180, so the bins from 180
        // eastwards move to the left half.
        if (west >= 180) west -= 360;
        const double south = 90 - (row + 1) * bin_degrees;
        for (int s = d.first_segment[b]; s < d.first_segment[b] + d.segments_in_bin[b]; ++s) {
            if (s < 0 || s >= total_segments) continue;
            const int first = d.first_point[s];
            const int end = s + 1 < total_segments ? d.first_point[s + 1] : total_points;
            int px = 0, py = 0;
            for (int p = first; p < end && p < total_points; ++p) {
                const double lon = west + d.dx[p] / 65535.0 * bin_degrees;
                const double lat = south + d.dy[p] / 65535.0 * bin_degrees;
                // Longitude 180 would give x = width and latitude -90 y = height, one past the
                // end; both are pulled back to the last cell.
                const int x = std::min(m.width - 1, int((lon + 180) / 360 * m.width));
                const int y = std::min(m.height - 1, int((90 - lat) / 180 * m.height));
                if (p > first) line(m, px, py, x, y);
                px = x, py = y;
            }
        }
    }
}

// Spreads from one seed over 4-connected unknown cells. A cell is marked when it is pushed, not
// when popped, so it enters the stack once. The explicit stack replaces recursion, which could go
// millions of calls deep on this mask. A seed on a shore or in water already filled does nothing.
// Latitude 0, longitude -150 starts at cell (682, 2048).
void fill_sea(mask& m, double lat, double lon) {
    const int x0 = int((lon + 180) / 360 * m.width), y0 = int((90 - lat) / 180 * m.height);
    if (m.at(x0, y0) != unknown) return;
    std::vector<std::pair<int, int>> stack{{x0, y0}};
    m.at(x0, y0) = sea;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        // Adding width - 1 instead of subtracting 1 keeps the left neighbour of column 0 from
        // going negative; rows don't wrap and are tested below.
        const std::pair<int, int> next[4] = {
            {(x + 1) % m.width, y}, {(x + m.width - 1) % m.width, y}, {x, y - 1}, {x, y + 1}};
        for (auto [nx, ny] : next) {
            if (ny < 0 || ny >= m.height || m.at(nx, ny) != unknown) continue;
            m.at(nx, ny) = sea;
            stack.emplace_back(nx, ny);
        }
    }
}

// Open water of every ocean and of the seas that narrow straits may close off at this scale.
constexpr double sea_points[][2] = {
    {0, -150}, {0, -25},  {-20, 75},  {-55, 0},  {85, 0},   {35, 18},  {43, 34},  {58, 20}, {20, 38.5},
    {27, 51.5}, {60, -86}, {25, -90}, {15, -75}, {40, 135}, {56, 3},   {42, 50.5}, {-60, -120}, {45, -40},
};

// The returned mask belongs to the static map and keeps its address as the map grows, so callers
// must not free it. A failed read stores nothing, and the next call tries again.
const mask* land_mask(const std::string& shorelines, int width, int height) {
    static std::map<std::string, std::unique_ptr<mask>> made;
    const std::string key = shorelines + "@" + std::to_string(width) + "x" + std::to_string(height);
    if (auto it = made.find(key); it != made.end()) return it->second.get();
    shoreline_data d;
    if (!read_shorelines(shorelines, d)) return nullptr;
    auto m = std::make_unique<mask>(mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)});
    draw_shorelines(*m, d);
    for (const auto& p : sea_points) fill_sea(*m, p[0], p[1]);
    return made.emplace(key, std::move(m)).first->second.get();
}

bool write_jpeg(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // jpeg_set_defaults chooses its settings from in_color_space, so the input format has to be
    // set before it and the quality after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 88, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(c.next_scanline) * width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

}  // namespace

bool write_globe(const std::string& shorelines, const std::string& path, int width, int height) {
    if (width < 2 || height < 1 || width > 8192 || height > 4096) {
        std::fprintf(stderr, "skingen: globe %s: size %d x %d out of range\n", path.c_str(), width, height);
        return false;
    }
    // One mask for every picture: 8192 x 4096, about 5 km a pixel at the equator, keeps straits
    // such as Gibraltar open.
    const int mw = 8192, mh = 4096;
    const mask* m = land_mask(shorelines, mw, mh);
    if (!m) return false;
    // The size limits above keep both factors at 1 or more, so n below can't be zero. A 1024 x 512
    // picture gets 8 x 8 blocks, 64 mask cells to a pixel.
    const int fx = mw / width, fy = mh / height;
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const double lat = 90 - (y + 0.5) * 180.0 / height;
        for (int x = 0; x < width; ++x) {
            const double lon = -180 + (x + 0.5) * 360.0 / width;
            // Whatever is neither land nor coast is sea. Near the equator, 16 sea, 32 land and 16
            // coast cells give red (18 * 16 + 96 * 32 + 200 * 16) / 64 = 102.5.
            int land = 0, coast = 0, n = 0;
            for (int j = 0; j < fy; ++j)
                for (int i = 0; i < fx; ++i) {
                    const std::uint8_t v = m->cells[std::size_t(y * fy + j) * mw + x * fx + i];
                    land += v == unknown;
                    coast += v == shore;
                    ++n;
                }
            // Sea darkens towards the poles; land runs from green to sand with latitude.
            const double polar = std::abs(lat) / 90;
            const double sea_r = 18 + 10 * polar, sea_g = 48 + 20 * polar, sea_b = 92 + 20 * polar;
            const double land_r = 96 + 90 * polar, land_g = 128 + 50 * polar, land_b = 72 + 110 * polar;
            const double coast_r = 200, coast_g = 210, coast_b = 190;
            double r = (sea_r * (n - land - coast) + land_r * land + coast_r * coast) / n;
            double g = (sea_g * (n - land - coast) + land_g * land + coast_g * coast) / n;
            double b = (sea_b * (n - land - coast) + land_b * land + coast_b * coast) / n;
            // A faint graticule every 30 degrees.
            const double step_x = 360.0 / width, step_y = 180.0 / height;
            // Adding half a step moves from the pixel's centre to its edge, and the remainder is
            // below one step just where that edge reaches or has just passed a multiple of 30. At
            // width 1024 a step is 0.35 degrees, so column 85, whose right edge lies 30.23 degrees
            // from the left side, carries the first line.
            if (std::fmod(lon + 180 + step_x / 2, 30.0) < step_x || std::fmod(lat + 90 + step_y / 2, 30.0) < step_y) {
                r = r * 0.8 + 255 * 0.2;
                g = g * 0.8 + 255 * 0.2;
                b = b * 0.8 + 255 * 0.2;
            }
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint8_t(std::lround(std::min(255.0, r)));
            p[1] = std::uint8_t(std::lround(std::min(255.0, g)));
            p[2] = std::uint8_t(std::lround(std::min(255.0, b)));
        }
    }
    if (!write_jpeg(path, rgb, width, height)) {
        std::fprintf(stderr, "skingen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace skingen
