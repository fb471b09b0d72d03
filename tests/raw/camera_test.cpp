// Whole raw files built by the tests: the values the loaders leave, identification, the metadata
// tags and the information record.
#include "decoder_harness.h"
#include "meta/read_request.h"
#include "raw/raw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using raw_test::bytes;

// Compares every visible photosite with the raster of raw values, margins applied.
void expect_loaded(const raw::raw_decoder& d, const std::vector<std::uint16_t>& raster, int raster_width,
                   const std::vector<std::uint16_t>& curve = {}) {
    ASSERT_EQ(d.image.size(), std::size_t(d.height) * d.width);
    int wrong = 0;
    for (int r = 0; r < d.height; ++r)
        for (int c = 0; c < d.width; ++c) {
            std::uint16_t want = raster[std::size_t(r + d.top_margin) * raster_width + c + d.left_margin];
            if (!curve.empty() && want < 0x1000) want = curve[want];
            const std::uint16_t got = d.image[std::size_t(r) * d.width + c][d.filter_color(r, c)];
            if (got != want && wrong++ < 5) ADD_FAILURE() << "photosite " << r << "," << c << ": " << got << " != " << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(camera_files, cr2_values_in_both_byte_orders_and_with_slices) {
    raw_test::temp_dir dir;
    for (bool big : {false, true})
        for (bool sliced : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (big ? "MM" : "II") << (sliced ? " sliced" : ""));
            raw_test::cr2_spec s;
            s.big = big;
            // The raster, 24 rows of 64 columns; sliced files store it as a 40-column slice
            // followed by a 24-column one.
            const int rows = s.high, cols = s.wide * s.components;
            const auto raster = raw_test::pattern_samples(std::size_t(rows) * cols, 12, big ? 3 : 4);
            if (sliced) {
                s.slices[0] = 1, s.slices[1] = 40, s.slices[2] = 24;
                for (int first : {0, 40})
                    for (int r = 0; r < rows; ++r)
                        for (int c = first; c < (first ? cols : 40); ++c)
                            s.stream.push_back(raster[std::size_t(r) * cols + c]);
            } else {
                s.stream = raster;
            }
            const std::string path = dir.write(big ? "IMG_MM.CR2" : "IMG_II.CR2", raw_test::make_cr2(s).data);
            auto d = raw::load_raw_values(path);
            ASSERT_TRUE(d);
            EXPECT_STREQ(d->make, "Canon");
            EXPECT_STREQ(d->model, "EOS 7D");
            EXPECT_EQ(d->raw_width, 64);
            EXPECT_EQ(d->raw_height, 24);
            expect_loaded(*d, raster, cols);
            EXPECT_EQ(d->data_error_count, 0);
        }
}

TEST(camera_files, dng_values_lossless_tiles_and_uncompressed) {
    raw_test::temp_dir dir;
    struct dng_case {
        const char* name;
        bool big;
        int compression, bps, tile_components;
    };
    const dng_case cases[] = {
        {"tiles, one component", false, 7, 12, 1},   {"tiles, two components", true, 7, 14, 2},
        {"uncompressed 16-bit", false, 1, 16, 1},    {"uncompressed 16-bit MM", true, 1, 16, 1},
        {"uncompressed 12-bit packed", false, 1, 12, 1}, {"uncompressed 10-bit MM", true, 1, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw_test::dng_spec s;
        s.big = c.big;
        s.compression = c.compression;
        s.bps = c.bps;
        s.tile_components = c.tile_components;
        s.raw_width = 40;  // tiles of 16 columns: the last one reaches past the frame
        s.raw_height = 30;
        const auto built = raw_test::make_dng(s);
        const std::string path = dir.write("test.DNG", built.data);
        auto d = raw::load_raw_values(path);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, 40);
        EXPECT_EQ(d->height, 30);
        EXPECT_EQ(d->filters, 0xb4b4b4b4u) << std::hex << d->filters;
        expect_loaded(*d, built.samples, 40);
        EXPECT_EQ(d->data_error_count, 0);
    }
}

// The DNG reading of levels and colour: a linearisation table of at most 4,096 entries, black
// levels averaged, the active area as margins, the last colour matrix.
TEST(camera_files, dng_levels_area_and_matrix) {
    raw_test::temp_dir dir;
    raw_test::dng_spec s;
    s.bps = 12;
    s.compression = 7;
    for (int i = 0; i < 256; ++i) s.linearisation.push_back(std::uint16_t(i * 3 + 7));
    s.black_levels = {60, 1, 62, 1, 64, 1, 67, 1};
    s.active_area = {2, 4, 30, 44};
    s.colour_matrices = {{10000, 0, 0, 0, 10000, 0, 0, 0, 10000}, {8000, -1000, -500, -3000, 11000, 2000, 500, -1500, 9000}};
    const auto built = raw_test::make_dng(s);
    const std::string path = dir.write("levels.dng", built.data);
    auto d = raw::load_raw_values(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->black, 63u) << "(60 + 62 + 64 + 67) / 4 + 0.5, truncated";
    EXPECT_EQ(d->maximum, 255u * 3 + 7) << "the table's last value";
    EXPECT_EQ(d->curve[300], 255 * 3 + 7);
    EXPECT_EQ(d->top_margin, 2);
    EXPECT_EQ(d->left_margin, 4);
    EXPECT_EQ(d->height, 28);
    EXPECT_EQ(d->width, 40);
    std::vector<std::uint16_t> curve(d->curve.begin(), d->curve.begin() + 0x1000);
    expect_loaded(*d, built.samples, s.raw_width, curve);
    const double second[3][3] = {{0.8, -0.1, -0.05}, {-0.3, 1.1, 0.2}, {0.05, -0.15, 0.9}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(d->dng_cam_xyz[i][j], second[i][j], 1e-9) << i << "," << j;

    // An active area beyond the frame is refused before the loader runs.
    s.active_area = {2, 4, 40, 44};
    EXPECT_FALSE(raw::load_raw_values(dir.write("beyond.dng", raw_test::make_dng(s).data)));
}

struct identity {
    const char* make;
    const char* model;
    int raw_width, raw_height, width, height, top, left;
    std::uint32_t filters;
    int flip;
    bool decodable;
};

void expect_identity(const std::string& path, const identity& want) {
    raw_test::bytes data = raw_test::read_file(path);
    raw_test::opened_decoder d(data);
    d->input_path = path;
    d->identify_camera();
    EXPECT_STREQ(d->make, want.make);
    EXPECT_STREQ(d->model, want.model);
    EXPECT_EQ(d->is_raw != 0, want.decodable);
    if (!want.decodable) return;
    EXPECT_EQ(d->raw_width, want.raw_width);
    EXPECT_EQ(d->raw_height, want.raw_height);
    EXPECT_EQ(d->width, want.width);
    EXPECT_EQ(d->height, want.height);
    EXPECT_EQ(d->top_margin, want.top);
    EXPECT_EQ(d->left_margin, want.left);
    EXPECT_EQ(d->filters, want.filters) << std::hex << d->filters;
    EXPECT_EQ(d->flip, want.flip);
}

// A lossless JPEG header alone: identification reads sizes from it, never the data.
bytes ljpeg_header_only(int wide, int high, int components) {
    raw_test::ljpeg_options o;
    o.components = components;
    bytes stream = raw_test::encode_ljpeg(std::vector<std::uint16_t>(std::size_t(components) * 2), 1, 2, o);
    stream[7] = std::uint8_t(high >> 8), stream[8] = std::uint8_t(high);
    stream[9] = std::uint8_t(wide >> 8), stream[10] = std::uint8_t(wide);
    return stream;
}

bytes canon_header_file(int wide, int high, std::uint32_t unique_id = 0) {
    raw_test::tiff_writer t(false);
    const int ifd0 = t.directory(), raw = t.directory();
    t.next(ifd0, raw);
    t.ascii(ifd0, 271, "Canon");
    t.ascii(ifd0, 272, "Canon EOS 20D");
    const int b = t.blob(ljpeg_header_only(wide, high, 2));
    t.shorts(raw, 259, {6});
    t.blob_pointer(raw, 273, b);
    t.longs(raw, 279, {100});
    (void)unique_id;
    return t.build();
}

bytes tiff_raw_file(const std::string& make, const std::string& model, int w, int h, int bps,
                    const std::string& software = "", int orientation = 0) {
    raw_test::tiff_writer t(true);
    const int ifd = t.directory();
    t.longs(ifd, 256, {std::uint32_t(w)});
    t.longs(ifd, 257, {std::uint32_t(h)});
    t.shorts(ifd, 258, {std::uint16_t(bps)});
    t.shorts(ifd, 259, {1});
    t.ascii(ifd, 271, make);
    t.ascii(ifd, 272, model);
    t.longs(ifd, 273, {4096});
    if (orientation) t.shorts(ifd, 274, {std::uint16_t(orientation)});
    t.longs(ifd, 279, {std::uint32_t(w * h * 2)});
    if (!software.empty()) t.ascii(ifd, 305, software);
    return t.build();
}

TEST(camera_files, identification_table) {
    raw_test::temp_dir dir;
    raw_test::cr2_spec rotated;
    rotated.orientation = 6;
    raw_test::cr2_spec big_endian;
    big_endian.big = true;
    big_endian.orientation = 8;
    bytes kodak(62464, 0);
    struct row {
        const char* name;
        bytes data;
        identity want;
    };
    const row rows[] = {
        {"cr2.CR2", raw_test::make_cr2(rotated).data, {"Canon", "EOS 7D", 64, 24, 64, 24, 0, 0, 0xb4b4b4b4, 6, true}},
        {"mm.CR2", raw_test::make_cr2(big_endian).data, {"Canon", "EOS 7D", 64, 24, 64, 24, 0, 0, 0xb4b4b4b4, 5, true}},
        // Canon rows by raw width: one with fixed sizes, one that keeps the file's sizes less margins.
        {"3152.CR2", canon_header_file(1576, 2100), {"Canon", "EOS 20D", 3152, 2100, 3088, 2056, 12, 64, 0xb4b4b4b4, 0, true}},
        {"3516.CR2", canon_header_file(1758, 2328), {"Canon", "EOS 20D", 3516, 2328, 3474, 2314, 14, 42, 0xb4b4b4b4, 0, true}},
        {"5712.CR2", canon_header_file(2856, 3804), {"Canon", "EOS 20D", 5712, 3804, 5640, 3752, 20, 62, 0xb4b4b4b4, 0, true}},
        // Makers' names are normalised and the model loses the maker's prefix.
        {"d3.NEF", tiff_raw_file("NIKON CORPORATION", "NIKON D3", 100, 60, 12, "", 3), {"NIKON", "D3", 100, 60, 96, 60, 0, 2, 0xb4b4b4b4, 3, true}},
        {"d90.NEF", tiff_raw_file("NIKON CORPORATION", "NIKON D90", 100, 60, 12), {"NIKON", "D90", 100, 60, 58, 60, 0, 0, 0xb4b4b4b4, 0, true}},
        {"both.RAW", tiff_raw_file("EASTMAN KODAK / Kodak", "X  ", 100, 60, 16), {"Kodak", "X", 100, 60, 100, 60, 0, 0, 0xb4b4b4b4, 0, true}},
        // A converter's output is not a raw file; nor is an 8-bit TIFF of another maker.
        {"converted.NEF", tiff_raw_file("NIKON", "D3", 100, 60, 12, "Adobe Photoshop"), {"NIKON", "D3", 0, 0, 0, 0, 0, 0, 0, 0, false}},
        {"eight.NEF", tiff_raw_file("NIKON", "D3", 100, 60, 8), {"NIKON", "D3", 0, 0, 0, 0, 0, 0, 0, 0, false}},
        {"short.NEF", tiff_raw_file("NIKON", "D2X", 100, 20, 12), {"NIKON", "D2X", 0, 0, 0, 0, 0, 0, 0, 0, false}},
        // Early Kodak DC cameras other than the DC20 family have no row: refused, however their
        // maker name is written, rather than decoded by the general rules.
        {"dc120.KDC", tiff_raw_file("Eastman Kodak Company", "KODAK DC120 ZOOM DIGITAL CAMERA", 848, 976, 8),
         {"Kodak", "DC120 ZOOM DIGITAL CAMERA", 0, 0, 0, 0, 0, 0, 0, 0, false}},
        {"dc120 upper.KDC", tiff_raw_file("EASTMAN KODAK COMPANY", "KODAK DC120 ZOOM DIGITAL CAMERA", 848, 976, 16),
         {"KODAK", "DC120 ZOOM", 0, 0, 0, 0, 0, 0, 0, 0, false}},
        {"dc50.KDC", tiff_raw_file("Eastman Kodak Company", "KODAK DC50 ZOOM DIGITAL CAMERA", 768, 512, 12),
         {"Kodak", "DC50 ZOOM DIGITAL CAMERA", 0, 0, 0, 0, 0, 0, 0, 0, false}},
        {"dcs.RAW", tiff_raw_file("Kodak", "DCS Pro 14N", 100, 60, 16), {"Kodak", "DCS Pro 14N", 100, 60, 100, 60, 0, 0, 0xb4b4b4b4, 0, true}},
        // Named by size alone.
        {"dc20.RAW", kodak, {"Kodak", "DC20", 256, 242, 249, 242, 0, 0, 0x8d8d8d8d, 0, true}},
        {"unknown.RAW", bytes(62465, 0), {"", "", 0, 0, 0, 0, 0, 0, 0, 0, false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_identity(dir.write(r.name, r.data), r.want);
    }
}

// A Nikon D1 file as TIFF/EP lays one out, up to its full picture: IFD0 the reduced-resolution
// preview (160 x 120 RGB, 8 bits, NewSubfileType 1) with its strip, and a SubIFDs entry whose
// offset is given, where the full picture's directory would be. `size` cuts or pads the file.
bytes d1_preview_file(std::uint32_t sub_ifd, std::size_t size) {
    raw_test::tiff_writer t(false);
    const int ifd = t.directory();
    const int preview = t.blob(bytes(160 * 120 * 3, 0));
    t.longs(ifd, 254, {1});
    t.longs(ifd, 256, {160});
    t.longs(ifd, 257, {120});
    t.shorts(ifd, 258, {8, 8, 8});
    t.shorts(ifd, 259, {1});
    t.shorts(ifd, 262, {2});
    t.ascii(ifd, 271, "NIKON CORPORATION");
    t.ascii(ifd, 272, "NIKON D1");
    t.blob_pointer(ifd, 273, preview);
    t.shorts(ifd, 277, {3});
    t.longs(ifd, 279, {160 * 120 * 3});
    t.entry_raw(ifd, 330, 4, 1, sub_ifd);
    bytes out = t.build();
    out.resize(size, 0);
    return out;
}

// A recognised file that is not decoded says why after "Cannot decode file", and only that: the
// person sees whether the camera is missing here, the file uses an encoding that is not read, or
// the file is damaged.
TEST(camera_files, refusals_name_their_reason) {
    raw_test::temp_dir dir;
    bytes quicktake(4096, 0);
    std::memcpy(quicktake.data(), "qktk", 4);
    raw_test::dng_spec gpr;
    gpr.make = "GoPro", gpr.model = "HERO6 Black";
    gpr.compression = 9;  // VC-5, which no loader reads
    gpr.bps = 12;
    // A stub whose colour matrix has no inverse (every row the same).
    raw_test::dng_spec gpr_stub = gpr;
    gpr_stub.colour_matrices = {{5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}};
    const struct {
        const char* name;
        bytes data;
        const char* reason;
    } rows[] = {
        {"dc120.KDC", tiff_raw_file("Eastman Kodak Company", "KODAK DC120 ZOOM DIGITAL CAMERA", 848, 976, 8),
         "camera settings not included"},
        {"dc50.KDC", tiff_raw_file("Eastman Kodak Company", "KODAK DC50 ZOOM DIGITAL CAMERA", 768, 512, 12),
         "camera settings not included"},
        {"quicktake.QTK", quicktake, "camera settings not included"},
        {"c330.RAW", bytes(4159302, 0), "camera settings not included"},
        {"gopro.GPR", raw_test::make_dng(gpr).data, "compression 9 not supported"},
        {"gopro stub.GPR", raw_test::make_dng(gpr_stub).data, "compression 9 not supported"},
        {"converted.NEF", tiff_raw_file("NIKON", "D3", 100, 60, 12, "Adobe Photoshop"),
         "written by a converter, not by a camera"},
        {"unknown.RAW", bytes(62465, 0), "no camera raw format recognised"},
        {"eight.NEF", tiff_raw_file("NIKON", "D3", 100, 60, 8), "a finished picture, not raw sensor data"},
        // Cut to 3 KB: the full picture's directory lay beyond.
        {"d1 cut.NEF", d1_preview_file(60000, 3072),
         "damaged file: directory offset 60000 beyond the end of the file (3072 bytes)"},
        // Damaged offsets: far beyond the end, and into the preview's own pixels.
        {"d1 far.NEF", d1_preview_file(0xfffff000u, 70000),
         "damaged file: directory offset 4294963200 beyond the end of the file (70000 bytes)"},
        {"d1 inside.NEF", d1_preview_file(2000, 70000),
         "damaged file: only a reduced-resolution picture, no full picture"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.write(r.name, r.data);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(raw::load_raw_values(path));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "Cannot decode file " + path + ": " + r.reason + "\n");
    }
}

TEST(camera_files, dc20_by_size_takes_its_row) {
    raw_test::temp_dir dir;
    raw_test::opened_decoder d(bytes(62464, 0));
    d->identify_camera();
    EXPECT_DOUBLE_EQ(d->pixel_aspect, 1.2958500669344042);
    EXPECT_EQ(d->colors, 4);
    EXPECT_EQ(d->data_offset, 257);
    EXPECT_STREQ(d->colour_letters, "GMCY");
    EXPECT_FLOAT_EQ(d->applied_multipliers[1], 1.179f);
}

std::vector<std::string> tag_rows(const meta::tag_list& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags)
        out.push_back(t.id + " " + t.name + " " + t.type + " " + t.value + " " + std::to_string(t.added) +
                      std::to_string(t.mark));
    return out;
}

TEST(camera_files, nine_metadata_tags_and_the_information_record) {
    raw_test::temp_dir dir;
    raw_test::cr2_spec s;
    s.orientation = 6;
    const std::string path = dir.write("IMG_0001.CR2", raw_test::make_cr2(s).data);
    meta::tag_list tags;
    raw::read_raw_metadata(path, tags);
    const std::vector<std::string> want = {
        "0xa002 PixelXDimension SHORT 64 10",
        "0xa003 PixelYDimension SHORT 24 10",
        "0x132 DateTimeOriginal ASCII 2009:12:24 18:30:00 11",
        "0x10f Make ASCII Canon 10",
        "0x110 Model ASCII EOS 7D 10",
        "0x829d FNumber RATIONAL 55/10 10",  // the float nearest 5.6, times 10, truncated
        "0x829a ExposureTime RATIONAL 1/249sec 10",  // the float reciprocal of 0.004 is 249.99998
        "0x8827 ISOSpeedRatings SHORT 400 10",
        "0x920a FocalLength RATIONAL 50/1 10",
    };
    EXPECT_EQ(tag_rows(tags), want);

    // Through the metadata reader's hooks, as the read-metadata request uses them.
    const meta::raw_metadata_hooks hooks = meta::current_raw_metadata_hooks();
    ASSERT_TRUE(hooks.is_raw_file && hooks.read_raw_metadata);
    EXPECT_TRUE(hooks.is_raw_file(path));
    meta::tag_list again;
    hooks.read_raw_metadata(path, again);
    EXPECT_EQ(tag_rows(again), want);

    pix::image_info info;
    ASSERT_TRUE(pix::read_raw_info(path, info));
    EXPECT_EQ(info.width, 24) << "turned by 90 degrees";
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.colour_temperature, 5000.0);

    // Unknown files give nothing and leave the record as it was.
    const std::string junk = dir.write("junk.CR2", bytes(100, 7));
    meta::tag_list none;
    raw::read_raw_metadata(junk, none);
    EXPECT_TRUE(none.empty());
    pix::image_info untouched;
    ASSERT_TRUE(pix::read_raw_info(junk, untouched));
    EXPECT_EQ(untouched.width, -1);
    EXPECT_EQ(untouched.orientation, 1);
}

// Exposure texts the shot values can give, long exposures and unknown ones included.
TEST(camera_files, exposure_and_aperture_texts) {
    raw_test::temp_dir dir;
    struct case_t {
        std::uint32_t exposure[2], fnumber[2];
        const char* exposure_text;  // nullptr: no tag
        const char* fnumber_text;
    };
    const case_t cases[] = {
        {{1, 2}, {8, 1}, "1/2sec", "8/1"},
        {{30, 1}, {11, 1}, "30/1sec", "11/1"},
        {{0, 1}, {0, 1}, nullptr, "0/1"},
        {{1, 0}, {1, 0}, nullptr, "0/1"},  // 1/0 reads as infinity: unknown, never undefined
    };
    for (const auto& c : cases) {
        raw_test::cr2_spec s;
        s.exposure[0] = c.exposure[0], s.exposure[1] = c.exposure[1];
        s.fnumber[0] = c.fnumber[0], s.fnumber[1] = c.fnumber[1];
        const std::string path = dir.write("x.CR2", raw_test::make_cr2(s).data);
        meta::tag_list tags;
        raw::read_raw_metadata(path, tags);
        const meta::tag* e = meta::find_tag(tags, "exif", "ExposureTime");
        if (c.exposure_text) {
            ASSERT_TRUE(e) << c.exposure_text;
            EXPECT_EQ(e->value, c.exposure_text);
        } else {
            EXPECT_FALSE(e);
        }
        const meta::tag* f = meta::find_tag(tags, "exif", "FNumber");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->value, c.fnumber_text);
    }
}

}  // namespace

namespace {

// A JPEG whose Exif block carries the shot's metadata.
bytes companion_jpeg(const std::string& date) {
    raw_test::tiff_writer t(false);
    const int ifd0 = t.directory(), exif = t.directory();
    t.ascii(ifd0, 271, "NIKON");
    t.ascii(ifd0, 272, "E900");
    t.pointer(ifd0, 34665, exif);
    t.ascii(exif, 36867, date);
    t.rationals(exif, 33437, {28, 10});
    const bytes tiff = t.build();
    bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    bytes out = {0xff, 0xd8, 0xff, 0xe1, std::uint8_t((app1.size() + 2) >> 8), std::uint8_t(app1.size() + 2)};
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

// Files named by size whose metadata lies in a companion JPEG: the companion's name follows the
// raw file's, and its date and shot values are read.
TEST(camera_files, companion_jpeg_of_a_file_named_by_size) {
    raw_test::temp_dir dir;
    const bytes raw(1581060, 0);  // NIKON E900
    struct case_t {
        const char* raw_name;
        const char* companion;
    };
    const case_t cases[] = {
        {"DSCN0001.NEF", "DSCN0001.JPG"},
        {"dscn0002.nef", "dscn0002.jpg"},
        {"0003DSCN.NEF", "DSCN0003.JPG"},  // a name starting with a digit has its halves swapped
        {"DSCN0099.jpg", "DSCN0100.jpg"},  // a raw file named .jpg: the number counts up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw_name);
        const std::string path = dir.write(c.raw_name, raw);
        dir.write(c.companion, companion_jpeg("2004:05:06 07:08:09"));
        meta::tag_list tags;
        raw::read_raw_metadata(path, tags);
        const meta::tag* date = meta::find_tag(tags, "exif", "DateTimeOriginal");
        ASSERT_TRUE(date);
        EXPECT_EQ(date->value, "2004:05:06 07:08:09");
        const meta::tag* model = meta::find_tag(tags, "exif", "Model");
        ASSERT_TRUE(model);
        EXPECT_EQ(model->value, "E900");
        const meta::tag* f = meta::find_tag(tags, "exif", "FNumber");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->value, "27/10") << "the float nearest 2.8, times 10, truncated";
        std::filesystem::remove(dir.file(c.companion));
    }
    // Without a companion the file is still named by its size, with no date.
    meta::tag_list tags;
    raw::read_raw_metadata(dir.write("DSCN0004.NEF", raw), tags);
    const meta::tag* date = meta::find_tag(tags, "exif", "DateTimeOriginal");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->value, "1970:01:01 00:00:00");
}

}  // namespace

namespace {

// The lossless loader's camera details: the 3,984-column Canon frame stored two columns late, its
// masked columns giving the black level (sliced, as the camera writes it, and without slices); a
// KODAK file's black is its smallest visible value.
TEST(camera_files, lossless_loader_details) {
    raw_test::temp_dir dir;
    for (bool sliced : {true, false}) {
        SCOPED_TRACE(sliced ? "sliced" : "one slice");
        const int cols = 3984, rows = 46;
        std::vector<std::uint16_t> stream(std::size_t(cols) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                stream[std::size_t(r) * cols + c] = std::uint16_t(c < 78 ? 100 : 200 + (r * 7 + c * 3) % 3000);
        // Two slices of 1,992 columns, as the camera writes them.
        raw_test::cr2_spec s;
        s.wide = cols / 2, s.high = rows, s.components = 2;
        if (sliced) {
            s.slices[0] = 1, s.slices[1] = cols / 2, s.slices[2] = cols / 2;
            for (int first : {0, cols / 2})
                for (int r = 0; r < rows; ++r)
                    for (int c = first; c < first + cols / 2; ++c) s.stream.push_back(stream[std::size_t(r) * cols + c]);
        } else {
            s.stream = stream;
        }
        auto d = raw::load_raw_values(dir.write("wide.CR2", raw_test::make_cr2(s).data));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->top_margin, 20);
        EXPECT_EQ(d->left_margin, 76);
        EXPECT_EQ(d->width, cols - 76);
        EXPECT_EQ(d->height, rows - 2 - 20);
        EXPECT_EQ(d->black, 100u);
        // Stored two columns to the left; a row's first two values end the row above.
        auto stored = [&](int r, int c) {
            return c < cols - 2 ? stream[std::size_t(r) * cols + c + 2] : stream[std::size_t(r + 1) * cols + c - (cols - 2)];
        };
        int wrong = 0;
        for (int r = 0; r < d->height; ++r)
            for (int c = 0; c < d->width; ++c)
                if (d->image[std::size_t(r) * d->width + c][d->filter_color(r, c)] != stored(r + 20, c + 76)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    {
        raw_test::tiff_writer t(false);
        const int ifd = t.directory();
        const auto samples = raw_test::pattern_samples(40 * 30, 12, 9);
        raw_test::ljpeg_options o;
        o.canon_frame_padding = true;
        const int blob = t.blob(raw_test::encode_ljpeg(samples, 40, 30, o));
        t.longs(ifd, 256, {40});
        t.longs(ifd, 257, {30});
        t.shorts(ifd, 258, {12});
        t.shorts(ifd, 259, {7});
        t.ascii(ifd, 271, "EASTMAN KODAK COMPANY");
        t.ascii(ifd, 272, "KODAK DCS Pro 14N DIGITAL CAMERA");
        t.blob_pointer(ifd, 273, blob);
        t.longs(ifd, 279, {std::uint32_t(t.blobs_size(blob))});
        auto d = raw::load_raw_values(dir.write("kodak.DCR.RAW", t.build()));
        ASSERT_TRUE(d);
        EXPECT_STREQ(d->make, "KODAK");
        EXPECT_STREQ(d->model, "DCS Pro 14N") << "maker prefix and camera suffix removed";
        EXPECT_EQ(d->black, *std::min_element(samples.begin(), samples.end()));
    }
}

}  // namespace
