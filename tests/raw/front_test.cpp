// The codec front end: routing between the small-CR2 preview and the decoder, the preview's crop,
// turn and enlargement, and the embedded thumbnails of every kind the decoder writes.
#include "raw/decoder.h"
#include "raw/raw.h"
#include "raw_fixture.h"

#include "pix/raw.h"

#include <gtest/gtest.h>

namespace {

using raw_test::bytes;

void set_request(pix::read_image_options& o, int mode, int size, bool turn = true) {
    o.mode = mode;
    o.requested_size = size;
    o.apply_orientation = turn;
}

struct routed {
    int width, height;
};

routed read(const std::string& path, int mode, int size, bool turn = true) {
    pix::read_image_options o;
        set_request(o, mode, size, turn);
    pix::read_raw(path, o);
    return {o.bitmap.width * !o.bitmap.empty(), o.bitmap.height * !o.bitmap.empty()};
}

// Small reads of a CR2 take its second directory's 160 x 120 JPEG, cropped to the aspect of the
// 5184 x 3456 picture (160 x 106) and enlarged to the size asked for; other reads run the
// decoder, whose thumbnail run decodes the first directory's 96 x 64 JPEG (at twice its size for
// requests above it).
TEST(raw_front, routing_and_enlargement) {
    raw_test::temp_dir dir;
    const bytes file = raw_test::make_cr2({}).data;
    raw_test::cr2_spec plain;
    plain.declared_width = plain.declared_height = 0;  // no crop
    const std::string upper = dir.write("IMG_0001.CR2", file), lower = dir.write("img_0001.cr2", file),
                      mixed = dir.write("IMG_0001.Cr2", file),
                      uncropped = dir.write("IMG_0002.CR2", raw_test::make_cr2(plain).data);
    struct case_t {
        const std::string* path;
        int mode, size;
        int width, height;
    };
    const case_t cases[] = {
        {&uncropped, 1, 256, 341, 256},  // truncate(256 / 120 x 160)
        {&uncropped, 1, 124, 160, 120},  // 120 is not below 124 - 6
        {&uncropped, 1, 126, 160, 120},  // nor below 126 - 6
        {&uncropped, 1, 127, 169, 127},
        {&upper, 1, 256, 386, 256},
        {&upper, 1, 120, 181, 120},
        {&upper, 1, 112, 160, 106},
        {&upper, 1, -5, 160, 106},  // a negative size counts as small and never enlarges
        {&upper, 1, 512, 192, 128},  // the decoder's thumbnail run
        {&upper, 1, 0, 96, 64},
        {&lower, 1, 256, 386, 256},
        {&lower, 1, 0, 96, 64},    // a full-size read of a lower-case name goes to the decoder too
        {&mixed, 1, 200, 192, 128},
        {&upper, 0, 0, 64, 24},      // a full decode of the visible picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << *c.path << " mode " << c.mode << " size " << c.size);
        const routed r = read(*c.path, c.mode, c.size);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
    EXPECT_FALSE(pix::is_raw_file(mixed));
}

TEST(raw_front, cr2_preview_crop_turn_and_failures) {
    raw_test::temp_dir dir;
    struct case_t {
        const char* name;
        bool big;
        int orientation;
        bool turn;
        int width, height;  // 0: failed
    };
    const case_t cases[] = {
        {"cropped", false, 1, true, 160, 106},   // 5184 x 3456: ratio 0.6666667
        {"turned", false, 6, true, 106, 160},
        {"not turned", false, 6, false, 160, 106},
        {"big-endian", true, 8, true, 106, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw_test::cr2_spec s;
        s.big = c.big;
        s.orientation = c.orientation;
        const std::string path = dir.write("p.CR2", raw_test::make_cr2(s).data);
        pix::read_image_options o;
        set_request(o, 1, 0, c.turn);
        o.orientation = 0;
        EXPECT_EQ(raw::TiffReadCR2Preview(path, o), 0);
        EXPECT_EQ(o.bitmap.width, c.width);
        EXPECT_EQ(o.bitmap.height, c.height);
        EXPECT_EQ(o.orientation, c.orientation) << "reported whether turned or not";
    }

    // Damaged files: every one fails with an empty bitmap, or succeeds with none.
    raw_test::cr2_spec s;
    bytes good = raw_test::make_cr2(s).data;
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> v) {
        bytes b = good;
        std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    struct bad_t {
        const char* name;
        bytes data;
        int status;
    };
    raw_test::cr2_spec no_preview;
    no_preview.with_preview = false;
    raw_test::cr2_spec zero_exposure;
    zero_exposure.exposure[1] = 0;
    raw_test::tiff_writer loop(false);
    {
        const int ifd0 = loop.directory(), exif = loop.directory(), ifd1 = loop.directory();
        loop.next(ifd0, ifd1);
        loop.pointer(ifd0, 0x8769, exif);
        loop.pointer(exif, 0x8769, ifd0);  // leads back into the directory being parsed
        loop.longs(ifd1, 0x202, {10});
    }
    const bad_t bad[] = {
        {"not TIFF", with(0, {'X', 'X'}), 1},
        {"wrong magic", with(2, {43}), 1},
        {"no second directory", [&] {
             raw_test::tiff_writer t(false);
             t.longs(t.directory(), 256, {10});
             return t.build();
         }(), 1},
        {"zero exposure denominator", raw_test::make_cr2(zero_exposure).data, 1},
        {"Exif loop", loop.build(), 1},
        {"no preview tags", raw_test::make_cr2(no_preview).data, 0},
        {"truncated", bytes(good.begin(), good.begin() + 300), 1},
        {"empty", bytes{}, 1},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = dir.write("bad.CR2", b.data);
        pix::read_image_options o;
        set_request(o, 1, 200);
        EXPECT_EQ(raw::TiffReadCR2Preview(path, o), b.status);
        EXPECT_TRUE(o.bitmap.empty());
    }
    pix::read_image_options o;
        set_request(o, 1, 200);
    EXPECT_EQ(raw::TiffReadCR2Preview(dir.file("missing.CR2"), o), 1);
}

// A TIFF raw file with a thumbnail directory of the given compression, samples and data.
bytes tiff_with_thumbnail(int compression, int samples, const bytes& pixels, int w, int h, int orientation) {
    raw_test::tiff_writer t(false);
    const int ifd0 = t.directory(), raw = t.directory();
    t.longs(ifd0, 256, {std::uint32_t(w)});
    t.longs(ifd0, 257, {std::uint32_t(h)});
    std::vector<std::uint16_t> bps(std::size_t(samples), 8);
    t.shorts(ifd0, 258, bps);
    t.shorts(ifd0, 259, {std::uint16_t(compression)});
    t.ascii(ifd0, 271, "NIKON CORPORATION");
    t.ascii(ifd0, 272, "NIKON D3");
    const int data = t.blob(pixels);
    t.blob_pointer(ifd0, 273, data);
    t.shorts(ifd0, 274, {std::uint16_t(orientation)});
    t.shorts(ifd0, 277, {std::uint16_t(samples)});
    t.longs(ifd0, 279, {std::uint32_t(pixels.size())});
    t.pointers(ifd0, 330, {raw});
    t.longs(raw, 256, {200});
    t.longs(raw, 257, {100});
    t.shorts(raw, 258, {12});
    t.shorts(raw, 259, {1});
    t.longs(raw, 273, {8});
    t.longs(raw, 279, {30000});
    return t.build();
}

TEST(raw_front, thumbnails_of_every_kind_into_the_bitmap) {
    raw_test::temp_dir dir;
    const int w = 6, h = 4;
    bytes rgb, layers(std::size_t(w * h * 3)), grey;
    for (int i = 0; i < w * h; ++i) {
        rgb.insert(rgb.end(), {std::uint8_t(i), std::uint8_t(100 + i), std::uint8_t(200 + i)});
        layers[std::size_t(i)] = std::uint8_t(i);
        layers[std::size_t(w * h + i)] = std::uint8_t(100 + i);
        layers[std::size_t(2 * w * h + i)] = std::uint8_t(200 + i);
        grey.push_back(std::uint8_t(3 * i));
    }
    struct case_t {
        const char* name;
        int compression, samples;
        bytes data;
        int orientation;
        bool ok;
        bool grey;
        bool cut = false;  // the directory claims the whole picture, the file ends early
    };
    const case_t cases[] = {
        {"interleaved RGB", 1, 3, rgb, 1, true, false},
        {"layered RGB", 0, 3, layers, 1, true, false},
        {"layered grey", 0, 1, grey, 1, true, true},
        {"turned RGB", 1, 3, rgb, 6, true, false},
        {"short read", 1, 3, rgb, 1, false, false, true},
        {"short layers", 0, 3, layers, 1, false, false, true},
        {"two layers", 0, 2, bytes(layers.begin(), layers.begin() + w * h * 2), 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes file = tiff_with_thumbnail(c.compression, c.samples, c.data, w, h, c.orientation);
        const std::string path = dir.write("t.NEF", c.cut ? bytes(file.begin(), file.end() - 40) : file);
        pix::read_image_options o;
        set_request(o, 1, 512);
        o.orientation = 0;
        pix::read_raw(path, o);
        if (!c.ok) {
            EXPECT_TRUE(o.bitmap.empty());
            continue;
        }
        ASSERT_FALSE(o.bitmap.empty());
        EXPECT_EQ(o.bitmap.format, pix::format_rgb8);
        const bool turned = c.orientation == 6;
        EXPECT_EQ(o.orientation, c.orientation);
        ASSERT_EQ(o.bitmap.width, turned ? h : w);
        ASSERT_EQ(o.bitmap.height, turned ? w : h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Turned clockwise: source (x, y) lands at (h - 1 - y, x).
                const std::uint8_t* p = turned ? o.bitmap.row(x) + (h - 1 - y) * 3 : o.bitmap.row(y) + x * 3;
                const int i = y * w + x;
                if (c.grey) {
                    EXPECT_EQ(p[0], 3 * i);
                    EXPECT_EQ(p[2], 3 * i);
                } else {
                    EXPECT_EQ(p[0], i);
                    EXPECT_EQ(p[1], 100 + i);
                    EXPECT_EQ(p[2], 200 + i);
                }
            }
    }

    // A raw file without a thumbnail gives an empty bitmap.
    raw_test::dng_spec s;
    pix::read_image_options o;
        set_request(o, 1, 256);
    pix::read_raw(dir.write("none.DNG", raw_test::make_dng(s).data), o);
    EXPECT_TRUE(o.bitmap.empty());
}

// The decoder's option parser and the orientation it reports.
TEST(raw_front, option_parser) {
    raw_test::temp_dir dir;
    const std::string path = dir.write("x.CR2", raw_test::make_cr2({}).data);
    struct case_t {
        std::vector<const char*> args;
        int status;
        int camera_matrix;
    };
    const case_t cases[] = {
        {{"p", "-v", "-w"}, 1, 1},                  // no file
        {{"p", "-q", "x", path.c_str()}, 1, -1},    // non-numeric
        {{"p", "-Q", path.c_str()}, 1, -1},         // unknown
        {{"p", "-r", "1", "1", "1", path.c_str()}, 1, -1},  // one number short
        {{"p", "-w", "-i", path.c_str()}, 0, 1},
        {{"p", "-i", path.c_str()}, 0, 0},
        {{"p", "-w", "-M", "-i", path.c_str()}, 0, 0},
        {{"p", "-c", path.c_str()}, 1, 0},          // never writes to the terminal
    };
    for (const auto& c : cases) {
        auto d = std::make_unique<raw::raw_decoder>();
        d->reset();
        EXPECT_EQ(d->run(int(c.args.size()), c.args.data()), c.status) << c.args[1];
        if (c.camera_matrix >= 0) {
            EXPECT_EQ(d->use_camera_matrix, c.camera_matrix) << c.args[1];
        }
    }
}

}  // namespace
