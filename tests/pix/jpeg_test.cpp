#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

using fixtures::bytes;

TEST(jpeg, scale_choice) {
    struct row { int requested, height, denominator; };
    const row table[] = {
        {512, 3000, 8},   // 375 is nearer than 750
        {1024, 3000, 4},  // 750 is nearer than 1500
        {1200, 3000, 2},
        {0, 3000, 1},
        {3000, 3000, 1},
        {160, 100, 0},    // 200 is nearer than 100: twice the stored size
        {130, 100, 1},
        {150, 100, 0},    // a tie goes to the larger
        {256, 4000, 16},  // 250 beats 500; the library clamps 1/16 to 1/8
        {100000, 3, 0},
        {5, 0, 1},
    };
    for (const row& r : table) {
        auto [num, den] = pix::jpeg_scale_denominator(r.requested, r.height);
        EXPECT_EQ(num, 1);
        EXPECT_EQ(den, r.denominator) << "requested " << r.requested << " of " << r.height;
    }
}

class jpeg_files : public fixtures::file_test {};

TEST_F(jpeg_files, scaled_decode_at_requested_sizes) {
    // Requests above 256 skip the thumbnail road and show the plain scale choice.
    const std::string big = write("big.jpg", fixtures::encode_jpeg(4000, 3000, fixtures::solid_rgb(4000, 3000, 90, 120, 150), 50));
    const std::string small = write("small.JPG", fixtures::encode_jpeg(800, 600, fixtures::solid_rgb(800, 600, 90, 120, 150)));
    struct row { const std::string* path; int requested, width, height; };
    const row table[] = {
        {&big, 512, 500, 375},  {&big, 1024, 1000, 750}, {&big, 1200, 2000, 1500}, {&small, 0, 800, 600},
        {&small, 300, 400, 300}, {&small, 1000, 1600, 1200}, {&small, 80, 100, 75},  {&small, 140, 200, 150},
    };
    for (const row& r : table) {
        pix::read_image_options o;
        o.requested_size = r.requested;
        ASSERT_TRUE(pix::read_jpeg(*r.path, o)) << r.requested;
        EXPECT_EQ(o.bitmap.format, 3);
        EXPECT_EQ(o.bitmap.width, r.width) << *r.path << " at " << r.requested;
        EXPECT_EQ(o.bitmap.height, r.height) << *r.path << " at " << r.requested;
        EXPECT_NEAR(o.bitmap.data[0], 90, 3);
        EXPECT_NEAR(o.bitmap.data[o.bitmap.size - 1], 150, 3);
        EXPECT_EQ(o.orientation, 0) << "no Exif segment";
    }
}

// The thumbnail road: a red thumbnail inside a blue photo shows which one was decoded.
TEST_F(jpeg_files, exif_thumbnail_road) {
    const bytes thumb = fixtures::encode_jpeg(160, 120, fixtures::solid_rgb(160, 120, 250, 0, 0));
    const bytes main = fixtures::encode_jpeg(300, 200, fixtures::solid_rgb(300, 200, 0, 0, 250));
    struct row { int orientation; bool little; int requested; int width, height; bool red; };
    const row table[] = {
        {1, true, 160, 241, 160, true},   // cropped to 160 x 106, lower than 154: enlarged
        {6, false, 160, 106, 160, true},  // the same crop turned upright, high enough
        {1, true, 256, 386, 256, true},
        {6, true, 256, 106 * 256 / 160, 256, true},
        {1, true, 257, 300, 200, false},  // above 256 the photo itself is decoded
        {8, true, 300, 400, 600, false},  // 200 high at 300: twice the stored size
    };
    for (const row& r : table) {
        const std::string path =
            write("thumb.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(r.orientation, thumb, r.little)));
        pix::read_image_options o;
        o.requested_size = r.requested;
        ASSERT_TRUE(pix::read_jpeg(path, o));
        EXPECT_EQ(o.orientation, r.orientation);
        EXPECT_EQ(o.bitmap.width, r.width) << "orientation " << r.orientation << " at " << r.requested;
        EXPECT_EQ(o.bitmap.height, r.height) << "orientation " << r.orientation << " at " << r.requested;
        EXPECT_EQ(o.bitmap.data[0] > 200, r.red) << "orientation " << r.orientation << " at " << r.requested;

        std::vector<std::uint8_t> extracted;
        ASSERT_TRUE(pix::read_exif_thumbnail(path, extracted));
        EXPECT_EQ(extracted, thumb);
    }
}

// A decode asked for room makes the picture's buffer at least that large, upright or turned, with
// the same pixels as without it, so a fit that grows the picture within its buffer need not move
// it; room below the picture's own size changes nothing.
TEST_F(jpeg_files, room_asked_for_is_in_the_decoded_buffer) {
    const bytes thumb = fixtures::encode_jpeg(16, 12, fixtures::solid_rgb(16, 12, 250, 0, 0));
    bytes rgb(std::size_t(320) * 240 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7 / 5);
    const bytes main = fixtures::encode_jpeg(320, 240, rgb);
    struct row { int orientation; std::int64_t room; };
    const row table[] = {{1, 0}, {1, 100}, {1, 400 * 300 * 4}, {6, 400 * 300 * 4}, {1, 320 * 240 * 4 + 1}};
    for (const row& r : table) {
        SCOPED_TRACE("orientation " + std::to_string(r.orientation) + " room " + std::to_string(r.room));
        const std::string path =
            write("room.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(r.orientation, thumb, true)));
        pix::read_image_options plain, roomy;
        for (pix::read_image_options* o : {&plain, &roomy}) {
            o->requested_size = 0;
            o->pixel_format = pix::format_rgba8;
            o->decode_in_pixel_format = true;
        }
        roomy.room = r.room;
        ASSERT_TRUE(pix::read_jpeg(path, plain));
        ASSERT_TRUE(pix::read_jpeg(path, roomy));
        ASSERT_EQ(roomy.bitmap.width, r.orientation == 6 ? 240 : 320);
        ASSERT_EQ(roomy.bitmap.size, plain.bitmap.size);
        EXPECT_EQ(0, std::memcmp(roomy.bitmap.data, plain.bitmap.data, std::size_t(plain.bitmap.size)));
        EXPECT_GE(std::int64_t(malloc_usable_size(roomy.bitmap.data)), std::max(r.room, roomy.bitmap.size));
    }
}

// Cameras cut their thumbnails to nearly the photo's frame, so the crop to the photo's aspect can
// ask for one row or column more than the thumbnail has. Each row: the thumbnail, the photo as
// stored with its orientation, the request (the thumbnail's own height decodes it at full scale;
// 256 decodes 504-pixel-wide thumbnails at half scale) and the picture delivered.
TEST_F(jpeg_files, thumbnail_crop_around_the_rounding_edges) {
    struct row { int tw, th, pw, ph, orientation, requested, want_w, want_h; };
    const row table[] = {
        {160, 105, 300, 200, 1, 105, 160, 105},  // 106 rows asked of 105: kept as it is
        {160, 106, 300, 200, 1, 106, 160, 106},
        {160, 107, 300, 200, 1, 107, 160, 106},  // one row spare
        {196, 130, 300, 200, 1, 130, 196, 130},  // 130.67 rounds down to the rows it has
        {260, 168, 400, 261, 1, 168, 260, 168},  // 169 rows asked of 168
        {504, 376, 400, 300, 6, 256, 188, 252},  // decoded 252 x 188, 189 rows asked, then turned
        {504, 377, 400, 300, 6, 256, 189, 252},  // decoded 252 x 189: exactly the rows it has
        {504, 379, 400, 300, 8, 256, 189, 252},  // decoded 252 x 190: one row spare
        {105, 160, 200, 300, 1, 160, 105, 160},  // upright thumbnail of an upright photo: 106 columns asked
        {107, 160, 200, 300, 1, 160, 106, 160},
        {160, 120, 300, 300, 1, 120, 160, 120},  // square photo, 160 rows asked of 120
        {125, 130, 300, 300, 1, 130, 125, 125},
        {160, 105, 200, 300, 6, 105, 105, 160},  // stored upright, turned: 106 rows asked of 105
    };
    for (const row& r : table) {
        const bytes thumb = fixtures::encode_jpeg(r.tw, r.th, fixtures::solid_rgb(r.tw, r.th, 250, 0, 0));
        const bytes main = fixtures::encode_jpeg(r.pw, r.ph, fixtures::solid_rgb(r.pw, r.ph, 0, 0, 250), 50);
        const std::string path = write("edge.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(r.orientation, thumb)));
        pix::read_image_options o;
        o.requested_size = r.requested;
        const std::string where = std::to_string(r.tw) + "x" + std::to_string(r.th) + " in " + std::to_string(r.pw) + "x" +
                                  std::to_string(r.ph) + " orientation " + std::to_string(r.orientation);
        ASSERT_TRUE(pix::read_jpeg(path, o)) << where;
        EXPECT_EQ(o.bitmap.width, r.want_w) << where;
        EXPECT_EQ(o.bitmap.height, r.want_h) << where;
        EXPECT_GT(o.bitmap.data[0], 200) << where << ": the thumbnail was decoded";
    }
}

TEST_F(jpeg_files, damaged_thumbnail_falls_back_to_the_photo) {
    const bytes thumb = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03};
    const bytes main = fixtures::encode_jpeg(300, 200, fixtures::solid_rgb(300, 200, 0, 0, 250));
    const std::string path = write("broken_thumb.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(1, thumb)));
    pix::read_image_options o;
    o.requested_size = 160;
    ASSERT_TRUE(pix::read_jpeg(path, o));
    EXPECT_EQ(o.bitmap.height, 200) << "the photo decoded at full scale (200 beats 100 for 160)";
    EXPECT_GT(o.bitmap.data[2], 200);
}

// Print-workflow CMYK files, with the inverted inks of Adobe writers, arrive as RGB.
TEST_F(jpeg_files, cmyk_arrives_as_rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    c.write_Adobe_marker = TRUE;
    jpeg_start_compress(&c, TRUE);
    // Inverted inks: cyan full (0), no magenta, no yellow, no black (255 each) -> (0, 255, 255).
    std::vector<JSAMPLE> row(16 * 4);
    for (int x = 0; x < 16; ++x) {
        row[std::size_t(x) * 4] = 0;
        row[std::size_t(x) * 4 + 1] = row[std::size_t(x) * 4 + 2] = row[std::size_t(x) * 4 + 3] = 255;
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const std::string path = write("cmyk.jpg", bytes(out, out + size));
    std::free(out);
    pix::read_image_options o;
    o.requested_size = 0;
    ASSERT_TRUE(pix::read_jpeg(path, o));
    EXPECT_EQ(o.bitmap.format, 3);
    EXPECT_LE(o.bitmap.data[0], 4);
    EXPECT_GE(o.bitmap.data[1], 250);
    EXPECT_GE(o.bitmap.data[2], 250);
}

TEST_F(jpeg_files, orientation_is_applied_after_decoding) {
    // Top-left quarter white, the rest black: each orientation moves the white corner.
    const bytes corner = fixtures::make_rgb(64, 32, [](int x, int y, int) { return x < 16 && y < 16 ? 255 : 0; });
    const bytes main = fixtures::encode_jpeg(64, 32, corner);
    struct row { int orientation, width; int white_x, white_y; };
    const row table[] = {{1, 64, 0, 0},  {2, 64, 63, 0},  {3, 64, 63, 31}, {4, 64, 0, 31},
                         {5, 32, 0, 0},  {6, 32, 31, 0},  {7, 32, 31, 63}, {8, 32, 0, 63}, {9, 64, 0, 0}};
    for (const row& r : table) {
        const std::string path = write("o.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(r.orientation, {})));
        pix::read_image_options o;
        o.requested_size = 0;
        ASSERT_TRUE(pix::read_jpeg(path, o));
        EXPECT_EQ(o.orientation, r.orientation);
        EXPECT_EQ(o.bitmap.width, r.width) << "orientation " << r.orientation;
        EXPECT_GT(o.bitmap.row(r.white_y)[r.white_x * 3], 200) << "orientation " << r.orientation;
        pix::image_info info;
        ASSERT_TRUE(pix::read_jpeg_info(path, info));
        EXPECT_EQ(info.width, r.width);
        EXPECT_EQ(info.orientation, r.orientation);
        EXPECT_EQ(info.pixel_format, 3);
    }
}

// A cover size picks the smallest M/8 scale whose upright picture covers it, ignoring the
// requested size (which here would take the thumbnail road and enlarge small results).
TEST_F(jpeg_files, cover_size_picks_the_smallest_covering_scale) {
    const bytes main = fixtures::encode_jpeg(800, 600, fixtures::solid_rgb(800, 600, 90, 120, 150), 60);
    struct row { int orientation, cover_width, cover_height, width, height; };
    const row table[] = {
        {1, 200, 150, 200, 150},  // 2/8 exactly
        {1, 201, 0, 300, 225},    // one pixel more takes 3/8
        {1, 0, 151, 300, 225},
        {1, 700, 500, 700, 525},  // 7/8: 6/8 is 450 high
        {1, 100, 10, 100, 75},    // 1/8, not enlarged to the requested 100
        {1, 801, 0, 800, 600},    // nothing covers: full size, never more
        {6, 150, 200, 150, 200},  // turned: the stored height becomes the width
        {6, 200, 0, 225, 300},
        {8, 0, 201, 225, 300},
    };
    for (const row& r : table) {
        const bytes file = r.orientation == 1 ? main : fixtures::insert_after_soi(main, fixtures::exif_segment(r.orientation, {}));
        const std::string path = write("cover.jpg", file);
        pix::read_image_options o;
        o.requested_size = 100;
        o.cover_width = r.cover_width;
        o.cover_height = r.cover_height;
        ASSERT_TRUE(pix::read_jpeg(path, o));
        EXPECT_EQ(o.bitmap.width, r.width) << r.orientation << ": " << r.cover_width << " x " << r.cover_height;
        EXPECT_EQ(o.bitmap.height, r.height) << r.orientation << ": " << r.cover_width << " x " << r.cover_height;
        EXPECT_NEAR(o.bitmap.data[0], 90, 3);
        EXPECT_NEAR(o.bitmap.data[o.bitmap.size - 1], 150, 3);
    }
}

TEST_F(jpeg_files, orientation_read_wherever_the_exif_segment_stands) {
    const bytes main = fixtures::encode_jpeg(16, 8, fixtures::solid_rgb(16, 8, 1, 2, 3));
    for (bool little : {true, false})
        for (int orientation : {3, 8}) {
            const std::string path =
                write("w.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(orientation, {}, little)));
            int value = -1;
            ASSERT_TRUE(pix::read_exif_orientation(path, value));
            EXPECT_EQ(value, orientation) << (little ? "II" : "MM");
        }
    // No tag: none.
    const std::string bare = write("bare.jpg", fixtures::insert_after_soi(main, fixtures::exif_segment(0, {})));
    int none = 5;
    ASSERT_TRUE(pix::read_exif_orientation(bare, none));
    EXPECT_EQ(none, 0);
    // The Exif segment behind others (libjpeg's JFIF, a comment, a fill byte) is found.
    const std::size_t app0_end = 4 + (std::size_t(main[4]) << 8 | main[5]);
    const bytes comment = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c', 0xFF};
    for (bool little : {true, false}) {
        const bytes seg = fixtures::exif_segment(6, {}, little);
        bytes file(main.begin(), main.begin() + std::ptrdiff_t(app0_end));
        file.insert(file.end(), comment.begin(), comment.end());
        file.insert(file.end(), seg.begin(), seg.end());
        file.insert(file.end(), main.begin() + std::ptrdiff_t(app0_end), main.end());
        const std::string jfif = write("jfif.jpg", file);
        int value = 5;
        ASSERT_TRUE(pix::read_exif_orientation(jfif, value));
        EXPECT_EQ(value, 6) << (little ? "II" : "MM");
    }
    int value = 5;
    EXPECT_FALSE(pix::read_exif_orientation(dir.file("missing.jpg"), value));
    EXPECT_EQ(value, 5) << "a file that does not open leaves the value alone";
}

TEST_F(jpeg_files, embedded_profile_applied_only_when_asked) {
    const bytes grey = fixtures::solid_rgb(32, 32, 128, 128, 128);
    const std::string path = write("icc.jpg", fixtures::encode_jpeg(32, 32, grey, 95, fixtures::linear_rgb_profile()));
    const std::string plain = write("plain.jpg", fixtures::encode_jpeg(32, 32, grey, 95));
    struct row { const std::string* path; bool manage; int low, high; };
    const row table[] = {{&path, false, 126, 130}, {&path, true, 185, 191}, {&plain, true, 126, 130}};
    for (const row& r : table) {
        pix::read_image_options o;
        o.requested_size = 0;
        o.colour_manage = r.manage;
        ASSERT_TRUE(pix::read_jpeg(*r.path, o));
        EXPECT_GE(o.bitmap.data[0], r.low) << *r.path << " managed " << r.manage;
        EXPECT_LE(o.bitmap.data[0], r.high) << *r.path << " managed " << r.manage;
    }
}

// A photo-like picture: smooth gradients, fine noise, hard edges and a one-pixel checker corner,
// so the DCT's high frequencies are exercised as well as its low ones.
bytes photo_like(int width, int height, unsigned seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    return fixtures::make_rgb(width, height, [&](int x, int y, int c) {
        state = state * 1664525u + 1013904223u;
        const int noise = int(state >> 28) - 8;
        const bool edge = ((x / 23) + (y / 17)) % 5 == 0;
        const bool checker = x < width / 4 && y < height / 4 && (x + y) % 2 == 0;
        const double base = 120 + 90 * std::sin(x * 0.05 + c) * std::cos(y * 0.07 - c);
        return std::clamp(int(base) + noise + (edge ? 70 : 0) + (checker ? 90 : 0), 0, 255);
    });
}

// Encodes with a chosen quality, chroma subsampling and progression.
bytes encode_with(int width, int height, const bytes& rgb, int quality, int h_sampling, int v_sampling, bool progressive,
                  bool grey = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = h_sampling;
    c.comp_info[0].v_samp_factor = v_sampling;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    bytes grey_rows;
    if (grey)
        for (std::size_t i = 0; i < rgb.size(); i += 3) grey_rows.push_back(rgb[i + 1]);
    const bytes& rows = grey ? grey_rows : rgb;
    const std::size_t row_bytes = std::size_t(width) * (grey ? 1 : 3);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rows[std::size_t(c.next_scanline) * row_bytes]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes result(out, out + size);
    std::free(out);
    return result;
}

// A decode with the reader's settings but the given DCT and output colour space.
bytes decode_with(const bytes& jpeg, J_DCT_METHOD method, J_COLOR_SPACE space) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = space;
    d.dct_method = method;
    d.do_fancy_upsampling = TRUE;
    d.do_block_smoothing = TRUE;
    jpeg_start_decompress(&d);
    const std::size_t row_bytes = std::size_t(d.output_width) * std::size_t(d.output_components);
    bytes out(row_bytes * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[std::size_t(d.output_scanline) * row_bytes];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

int worst_difference(const std::uint8_t* a, const bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The reader decodes with the integer DCT. Across qualities, subsamplings, progressive and grey
// files, what the inverse DCT delivers (the Y, Cb and Cr samples) lies within one level of the
// floating-point decode everywhere. The RGB the reader returns is that plus the colour
// conversion, which turns one level of Cr into up to 1.4 levels of red and one of Cb into up to
// 1.8 of blue: at most 3 levels on a rare sample, and grey photos stay within one.
TEST_F(jpeg_files, integer_dct_within_one_level_of_floating_point) {
    struct row { int width, height, quality, h, v; bool progressive, grey; };
    const row table[] = {
        {160, 120, 50, 2, 2, false, false},  {160, 120, 75, 2, 2, false, false}, {160, 120, 90, 2, 2, false, false},
        {160, 120, 100, 2, 2, false, false}, {160, 120, 95, 1, 1, false, false}, {160, 120, 100, 1, 1, false, false},
        {160, 120, 85, 2, 1, false, false},  {161, 119, 92, 2, 2, false, false}, {160, 120, 90, 2, 2, true, false},
        {160, 120, 100, 1, 1, true, false},  {97, 203, 80, 1, 2, true, false},   {160, 120, 90, 1, 1, false, true},
        {161, 119, 100, 1, 1, true, true},
    };
    unsigned seed = 1;
    for (const row& r : table) {
        const bytes jpeg =
            encode_with(r.width, r.height, photo_like(r.width, r.height, seed++), r.quality, r.h, r.v, r.progressive, r.grey);
        const std::string where = std::to_string(r.width) + "x" + std::to_string(r.height) + " quality " +
                                  std::to_string(r.quality) + " sampling " + std::to_string(r.h) + "x" +
                                  std::to_string(r.v) + (r.progressive ? " progressive" : "") + (r.grey ? " grey" : "");
        const J_COLOR_SPACE components = r.grey ? JCS_GRAYSCALE : JCS_YCbCr;
        const bytes integer_samples = decode_with(jpeg, JDCT_ISLOW, components);
        EXPECT_LE(worst_difference(integer_samples.data(), decode_with(jpeg, JDCT_FLOAT, components)), 1) << where;

        const bytes float_rgb = decode_with(jpeg, JDCT_FLOAT, JCS_RGB);
        pix::read_image_options o;
        o.requested_size = 0;
        ASSERT_TRUE(pix::read_jpeg(write("dct.jpg", jpeg), o));
        ASSERT_EQ(std::size_t(o.bitmap.size), float_rgb.size());
        EXPECT_EQ(worst_difference(o.bitmap.data, decode_with(jpeg, JDCT_ISLOW, JCS_RGB)), 0) << where << ": integer DCT";
        EXPECT_LE(worst_difference(o.bitmap.data, float_rgb), r.grey ? 1 : 3) << where;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < float_rgb.size(); ++i) total += std::abs(int(o.bitmap.data[i]) - int(float_rgb[i]));
        EXPECT_LT(double(total) / double(float_rgb.size()), 0.1) << where << ": differences are rare";
    }
}

// A large photo is colour-managed and turned band by band on helper threads while it decodes;
// the result must be exactly the decode converted and turned afterwards, in either pixel format.
TEST_F(jpeg_files, banded_colour_and_orientation_match_the_whole_picture_steps) {
    const int w = 1100, h = 960;  // over a million pixels: helpers take part
    const bytes rgb = photo_like(w, h, 99);
    const bytes plain = encode_with(w, h, rgb, 90, 2, 2, false);
    const bytes icc = fixtures::linear_rgb_profile();
    const bytes with_icc = encode_with(w, h, rgb, 90, 2, 2, false);
    // The ICC profile in an APP2 marker right after the start of image, as writers place it.
    bytes icc_segment = {0xFF, 0xE2, 0, 0, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    icc_segment.insert(icc_segment.end(), icc.begin(), icc.end());
    icc_segment[2] = std::uint8_t((icc_segment.size() - 2) >> 8);
    icc_segment[3] = std::uint8_t(icc_segment.size() - 2);

    // The reference: the upright decode, converted whole, then turned whole.
    pix::read_image_options ref;
    ref.requested_size = 0;
    ASSERT_TRUE(pix::read_jpeg(write("plain.jpg", plain), ref));
    pix::bitmap converted;
    ASSERT_NE(converted.allocate(w, 3, h), nullptr);
    pix::colour_profile in = pix::open_profile_from_memory(icc.data(), icc.size());
    pix::colour_profile out = kiv::open_display_profile();
    ASSERT_TRUE(pix::transform_pixels(in, out, ref.bitmap, converted, pix::intent_perceptual));
    pix::close_profile(in);
    pix::close_profile(out);

    struct row { int orientation; bool manage; int format; };
    const row table[] = {{1, true, 3}, {6, true, 3}, {3, true, 5}, {8, false, 5}, {1, false, 5}};
    for (const row& r : table) {
        bytes file = fixtures::insert_after_soi(with_icc, icc_segment);
        if (r.orientation != 1) file = fixtures::insert_after_soi(file, fixtures::exif_segment(r.orientation, {}));
        pix::read_image_options o;
        o.requested_size = 0;
        o.colour_manage = r.manage;
        o.pixel_format = r.format;
        o.decode_in_pixel_format = true;
        ASSERT_TRUE(pix::read_jpeg(write("banded.jpg", file), o));
        ASSERT_EQ(o.bitmap.format, r.format);
        EXPECT_EQ(o.orientation, r.orientation == 1 ? 0 : r.orientation);

        const pix::bitmap& upright = r.manage ? converted : ref.bitmap;
        pix::bitmap expected_rgb;
        if (r.orientation == 1) {
            ASSERT_NE(expected_rgb.allocate(w, 3, h), nullptr);
            std::memcpy(expected_rgb.data, upright.data, std::size_t(upright.size));
        } else {
            ASSERT_TRUE(pix::apply_orientation(expected_rgb, upright, r.orientation));
        }
        pix::bitmap expected;
        if (r.format == 3) {
            expected.take(expected_rgb);
        } else {
            ASSERT_NE(expected.allocate(expected_rgb.width, 5, expected_rgb.height), nullptr);
            pix::convert_bitmap(expected_rgb, expected);
        }
        ASSERT_EQ(o.bitmap.width, expected.width);
        ASSERT_EQ(o.bitmap.height, expected.height);
        // RGBA goes through the RGBA transform, whose rounding may differ by a level from RGB's.
        int worst = 0;
        for (std::int64_t i = 0; i < expected.size; ++i)
            worst = std::max(worst, std::abs(int(o.bitmap.data[i]) - int(expected.data[i])));
        EXPECT_LE(worst, r.format == 5 && r.manage ? 1 : 0)
            << "orientation " << r.orientation << " managed " << r.manage << " format " << r.format;
    }
}

TEST_F(jpeg_files, write_and_read_back) {
    pix::write_image_options w;
    w.bitmap.allocate(40, 5, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            std::uint8_t* p = w.bitmap.row(y) + x * 4;
            p[0] = std::uint8_t(x * 6);
            p[1] = std::uint8_t(y * 8);
            p[2] = 100;
            p[3] = 7;
        }
    w.jpeg_quality = 95.9f;
    w.resolution_unit = 1;
    w.resolution = 300;
    pix::colour_profile srgb = pix::open_srgb_profile();
    w.profile = srgb;
    const std::string path = dir.file("out.jpg");
    ASSERT_TRUE(pix::write_jpeg(w, path));
    w.profile = nullptr;
    pix::close_profile(srgb);

    pix::read_image_options r;
    r.requested_size = 0;
    ASSERT_TRUE(pix::read_jpeg(path, r));
    ASSERT_EQ(r.bitmap.width, 40);
    ASSERT_EQ(r.bitmap.height, 30);
    int worst = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(r.bitmap.row(y)[x * 3 + c]) - int(w.bitmap.row(y)[x * 4 + c])));
    EXPECT_LE(worst, 8) << "alpha dropped, colours kept within JPEG's loss";

    const bytes file = fixtures::read_file(path);
    EXPECT_NE(std::search(file.begin(), file.end(), std::begin("ICC_PROFILE"), std::end("ICC_PROFILE") - 1), file.end());
    // JFIF APP0: units at byte 13, X density at 14-15.
    EXPECT_EQ(file[13], 1);
    EXPECT_EQ(file[14] << 8 | file[15], 300);

    EXPECT_FALSE(pix::write_jpeg(w, dir.file("no/such/folder/out.jpg"))) << "a file that cannot be created";
    pix::write_image_options grey;
    grey.bitmap.allocate(2, 2, 2);
    EXPECT_FALSE(pix::write_jpeg(grey, dir.file("grey.jpg")));
}

TEST_F(jpeg_files, memory_and_stream_decoders) {
    const bytes thumb = fixtures::encode_jpeg(64, 48, fixtures::solid_rgb(64, 48, 250, 0, 0));
    const bytes main = fixtures::encode_jpeg(640, 480, fixtures::solid_rgb(640, 480, 0, 0, 250));
    const bytes file = fixtures::insert_after_soi(main, fixtures::exif_segment(6, thumb));

    pix::read_image_options m;
    m.requested_size = 120;
    ASSERT_TRUE(pix::read_jpeg_memory(file.data(), file.size(), m));
    EXPECT_EQ(m.bitmap.width, 160) << "no thumbnail, no orientation from memory";
    EXPECT_EQ(m.bitmap.height, 120);
    EXPECT_FALSE(pix::read_jpeg_memory(file.data(), 0, m));

    // The stream decoder starts where the caller left the file, e.g. inside a raw container.
    bytes container(100, 0x55);
    container.insert(container.end(), file.begin(), file.end());
    const std::string path = write("container.raw", container);
    for (int requested : {120, 400}) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 100, SEEK_SET);
        pix::read_image_options s;
        s.requested_size = requested;
        ASSERT_TRUE(pix::read_jpeg_stream(f, s));
        std::fclose(f);
        // The 48-high thumbnail at 120 decodes at twice its size (96 and 192 tie; the larger wins).
        EXPECT_EQ(s.bitmap.width, requested == 120 ? 128 : 640) << requested;
        EXPECT_EQ(s.bitmap.data[0] > 200, requested == 120) << requested;
    }
}

// Damaged files end in a clean false or a partial picture, never in the end of the process.
TEST_F(jpeg_files, damaged_files) {
    // Solid green on top, noise below, so most of the scan data lies in the lower half.
    const bytes good = fixtures::encode_jpeg(64, 64, fixtures::make_rgb(64, 64, [](int x, int y, int c) {
        return y < 16 ? (c == 1 ? 200 : 10) : (x * 7919 + y * 104729 + c * 31) % 251;
    }));
    bytes truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    bytes loop_exif = fixtures::exif_segment(1, {});
    // IFD0's next-IFD pointer back at itself.
    loop_exif[10 + 8 + 2 + 12] = 8;
    bytes huge = good;
    // SOF0 height and width set to 65000 x 65000.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFD;
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    struct row { const char* name; bytes data; bool decodes; };
    const row table[] = {
        {"empty", {}, false},
        {"garbage", bytes(300, 0x41), false},
        {"soi only", {0xFF, 0xD8}, false},
        {"truncated half way", truncated, true},
        {"exif ifd loop", fixtures::insert_after_soi(good, loop_exif), true},
        {"65000 x 65000 header", huge, false},
    };
    for (const row& r : table) {
        const std::string path = write("bad.jpg", r.data);
        for (int requested : {0, 100}) {
            pix::read_image_options o;
            o.requested_size = requested;
            EXPECT_EQ(pix::read_jpeg(path, o), r.decodes) << r.name << " at " << requested;
            pix::read_image_options m;
            m.requested_size = requested;
            pix::read_jpeg_memory(r.data.data(), r.data.size(), m);
        }
        pix::image_info info;
        pix::read_jpeg_info(path, info);
    }
    pix::read_image_options o;
    o.requested_size = 0;
    ASSERT_TRUE(pix::read_jpeg(write("t.jpg", truncated), o));
    EXPECT_EQ(o.bitmap.height, 64);
    EXPECT_NEAR(o.bitmap.row(0)[1], 200, 3) << "the rows before the cut are decoded";
    EXPECT_FALSE(pix::read_jpeg(dir.file("missing.jpg"), o));
}

}  // namespace
