// Damaged and hostile files: every entry point ends cleanly (an empty picture, no tags or an
// untouched record) and never reads or writes outside what it owns. The sanitizer builds run
// these too.
#include "raw/decoder.h"
#include "raw/raw.h"
#include "decoder_harness.h"
#include "raw_fixture.h"
#include "vendor_fixture.h"

#include "pix/raw.h"

#include <gtest/gtest.h>

namespace {

using raw_test::bytes;
using raw_test::tiff_writer;

// Runs every entry point on the file (the full decode as far as the loaders, through the seam).
void read_everything(const std::string& path) {
    {
        pix::read_image_options o;
        o.mode = 1;
        o.requested_size = 512;
        pix::read_raw(path, o);
        // Either outcome is accepted: no picture, or one with positive sides. What matters is that
        // the call returns and the sanitizers stay quiet.
        if (!o.bitmap.empty()) {
            EXPECT_GT(o.bitmap.width, 0);
            EXPECT_GT(o.bitmap.height, 0);
        }
    }
    pix::read_image_options small;
    small.requested_size = 100;
    pix::read_raw(path, small);
    pix::image_info info;
    pix::read_raw_info(path, info);
    meta::tag_list tags;
    raw::read_raw_metadata(path, tags);
    // The metadata reader is held to nine tags, whatever directories the file claims to have.
    EXPECT_LE(tags.size(), 9u);
    // The result is dropped: a null one is as acceptable as a decoded frame.
    raw::load_raw_values(path);
}

bytes one_directory(const std::function<void(tiff_writer&, int)>& fill, bool big = false) {
    tiff_writer t(big);
    const int d = t.directory();
    fill(t, d);
    return t.build();
}

TEST(raw_damage, hostile_structures) {
    raw_test::temp_dir dir;
    struct case_t {
        const char* name;
        bytes data;
    };
    std::vector<case_t> cases;
    // Directories that lead back to themselves by every road.
    cases.push_back({"self chain", [] {
                         tiff_writer t(false);
                         const int a = t.directory();
                         t.ascii(a, 271, "Canon");
                         // The link to the next directory names the directory itself, so a walk
                         // that keeps no count or record of visits would not end.
                         t.next(a, a);
                         return t.build();
                     }()});
    cases.push_back({"sub-directory loop", [] {
                         tiff_writer t(false);
                         const int a = t.directory(), b = t.directory();
                         // Directory a lists b twice and itself, and b leads back to a both as
                         // sub-directory and as exif directory, so the number of paths grows with
                         // each level unless the walk is bounded.
                         t.pointers(a, 330, {b, b, a});
                         t.pointers(b, 330, {a});
                         t.pointer(b, 34665, a);
                         return t.build();
                     }()});
    cases.push_back({"exif and kodak loops", [] {
                         tiff_writer t(true);
                         const int a = t.directory(), e = t.directory();
                         t.pointer(a, 34665, e);
                         t.pointer(e, 34665, e);
                         t.pointer(a, 33424, a);
                         t.pointer(a, 65024, e);
                         return t.build();
                     }()});
    cases.push_back({"hasselblad nest", one_directory([](tiff_writer& t, int d) {
                         t.entry(d, 50459, 7, 8, {'I', 'I', 42, 0, 0, 0, 0, 0});  // points at itself
                     })});
    cases.push_back({"leaf packets", one_directory([](tiff_writer& t, int d) {
                         // One packet: four letters, four bytes, a 40-byte name and a big-endian
                         // length of 8 for the text "0 0 0 0" with its terminator. Four zero
                         // neutrals leave 0 / 0 for a ratio between them.
                         bytes p = {'P', 'K', 'T', 'S', 0, 0, 0, 0};
                         bytes name(40, 0);
                         std::memcpy(name.data(), "NeutObj_neutrals", 16);
                         p.insert(p.end(), name.begin(), name.end());
                         p.insert(p.end(), {0, 0, 0, 8});
                         p.insert(p.end(), {'0', ' ', '0', ' ', '0', ' ', '0', 0});
                         t.entry(d, 34310, 7, std::uint32_t(p.size()), p);
                     }, true)});
    cases.push_back({"offsets beyond the file", one_directory([](tiff_writer& t, int d) {
                         // These entries give a count and an offset with no data behind them. Here
                         // 0xfffffff0 + 100 wraps to 84 in 32 bits, and in the sub-directory entry
                         // 0x40000000 offsets of four bytes make a size that wraps to 0.
                         t.entry_raw(d, 271, 2, 100, 0xfffffff0u);
                         t.entry_raw(d, 34665, 4, 1, 0x7fffffffu);
                         t.entry_raw(d, 330, 4, 0x40000000u, 0xfffffff0u);
                         t.entry_raw(d, 273, 4, 1, 0xffffff00u);
                         t.entry_raw(d, 50712, 3, 0x10000000u, 0xfffffff0u);
                     })});
    cases.push_back({"zero divisors", one_directory([](tiff_writer& t, int d) {
                         t.longs(d, 256, {64});
                         t.longs(d, 257, {48});
                         t.shorts(d, 258, {16});
                         t.shorts(d, 259, {1});
                         t.ascii(d, 271, "Leaf");
                         // Zeros wherever a value may be divided by or indexed into: four zero
                         // neutrals, the fractions 1/0 and 0/0, and a black level, colour pattern
                         // and linearization table with no elements.
                         t.shorts(d, 34306, {0, 0, 0, 0});
                         t.raw_bytes(d, 50706, {1, 1, 0, 0});
                         t.entry(d, 50714, 5, 0, {});
                         t.rationals(d, 50718, {1, 0, 1, 0});
                         t.rationals(d, 50728, {0, 1, 0, 0, 0, 0});
                         t.entry(d, 33422, 1, 0, {});
                         t.entry(d, 50712, 3, 0, {});
                         t.longs(d, 273, {8});
                         t.longs(d, 279, {64 * 48 * 2});
                     })});
    cases.push_back({"many colours", one_directory([](tiff_writer& t, int d) {
                         t.raw_bytes(d, 33422, {0, 1, 2, 3, 4, 5, 6, 7});
                         t.raw_bytes(d, 50706, {1, 1, 0, 0});
                     })});
    cases.push_back({"absurd sizes", one_directory([](tiff_writer& t, int d) {
                         // 65535 * 65535 samples of two bytes are 8589672450 bytes, past what 32
                         // bits can count, claimed by a file without pixel data.
                         t.longs(d, 256, {65535});
                         t.longs(d, 257, {65535});
                         t.shorts(d, 258, {16});
                         t.shorts(d, 259, {1});
                         t.raw_bytes(d, 50706, {1, 1, 0, 0});
                         t.raw_bytes(d, 33422, {0, 1, 1, 2});
                         t.longs(d, 273, {8});
                         // Active area as top, left, bottom, right: the bottom at 10 lies above
                         // the top at 65000, so the height comes out as -64990.
                         t.shorts(d, 50829, {65000, 65000, 10, 10});
                     })});
    cases.push_back({"tiles of size zero", one_directory([](tiff_writer& t, int d) {
                         t.longs(d, 256, {64});
                         t.longs(d, 257, {48});
                         t.shorts(d, 258, {12});
                         t.shorts(d, 259, {7});
                         t.raw_bytes(d, 50706, {1, 1, 0, 0});
                         t.raw_bytes(d, 33422, {0, 1, 1, 2});
                         // A loop that steps by the tile size would stand still, and a division
                         // for the tile count would have a zero divisor.
                         t.longs(d, 322, {0});
                         t.longs(d, 323, {0});
                         t.longs(d, 324, {8, 8});
                     })});
    cases.push_back({"bits per sample 40", one_directory([](tiff_writer& t, int d) {
                         t.longs(d, 256, {64});
                         t.longs(d, 257, {48});
                         t.shorts(d, 258, {40});
                         t.shorts(d, 259, {1});
                         t.raw_bytes(d, 50706, {1, 1, 0, 0});
                         t.raw_bytes(d, 33422, {0, 1, 1, 2});
                         t.longs(d, 273, {8});
                     })});
    {
        raw_test::cr2_spec s;
        s.slices[0] = 2;  // slices of no width
        cases.push_back({"slices of width 0", raw_test::make_cr2(s).data});
    }
    cases.push_back({"empty", {}});
    // The segment length 8 covers itself and "Exif" with two zeros; the TIFF header that would
    // come next is cut off.
    cases.push_back({"jpeg head only", {0xff, 0xd8, 0xff, 0xe1, 0, 8, 'E', 'x', 'i', 'f', 0, 0}});
    cases.push_back({"fujifilm head", [] {
                         bytes b(200, 0xff);
                         std::memcpy(b.data(), "FUJIFILM", 8);
                         return b;
                     }()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files all end in .DNG, whatever they hold, so the extension does not give the format
        // away.
        read_everything(dir.write(std::string(c.name) + ".DNG", c.data));
    }
}

// A plain 16-bit raw directory whose pixel data is said to start at byte 4096, followed by
// `data` bytes there (none: the file ends before it).
bytes big_frame_file(int w, int h, std::size_t data) {
    tiff_writer t(false);
    const int ifd = t.directory();
    t.longs(ifd, 256, {std::uint32_t(w)});
    t.longs(ifd, 257, {std::uint32_t(h)});
    t.shorts(ifd, 258, {16});
    t.shorts(ifd, 259, {1});
    t.ascii(ifd, 271, "Tamor");
    t.ascii(ifd, 272, "Test Camera");
    // Fixed ahead of the build: the directory has to end before byte 4096, or the pixel data would
    // overlap it.
    t.longs(ifd, 273, {4096});
    t.longs(ifd, 279, {std::uint32_t(w * h * 2)});
    bytes file = t.build();
    // Fills the gap after the directory as well as the data with 0x40, so a 16-bit sample there
    // reads 0x4040 whatever the byte order.
    if (data) file.resize(4096 + data, 0x40);
    return file;
}

// A header without its pixel data, or with a sliver of it, is refused with a message before the
// frame is allocated; data cut to a part that could still hold a picture decodes as far as it
// goes.
TEST(raw_damage, files_far_too_short_for_their_frame) {
    struct row {
        const char* name;
        int w, h;
        std::size_t data;
        const char* message;  // empty: decoded
    };
    // The full 400 by 300 frame is 240000 bytes at 800 a row: a thirtieth is 8000 bytes or 10
    // rows, half is 150 rows. The 7320 by 5484 frame is 80285760 bytes, of which the sliver holds
    // 802857.
    const row rows[] = {
        {"header only", 7320, 5484, 0, "the pixel data starts beyond the end of the file"},
        {"a sliver of the data", 7320, 5484, 7320 * 5484 * 2 / 100, "far too little pixel data"},
        {"a thirtieth of the data", 400, 300, 400 * 300 * 2 / 30, ""},
        {"half the data", 400, 300, 400 * 300, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raw_test::opened_decoder d(big_frame_file(r.w, r.h, r.data));
        d->identify_camera();
        ASSERT_TRUE(d->is_raw);
        ASSERT_EQ(d->raw_width, r.w);
        // load_raw is called directly here, so the test itself sets the size at which the frame is
        // to be stored, in this case without shrinking.
        d->shrunk_height = d->height, d->shrunk_width = d->width;
        ::testing::internal::CaptureStderr();
        bool refused = false;
        try {
            d->load_raw();
        } catch (const raw::failure&) {
            refused = true;
        }
        // Fetched after the catch so that the capture ends on both paths; GoogleTest allows one
        // stderr capture at a time.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, *r.message != 0) << said;
        if (*r.message) {
            EXPECT_NE(said.find(r.message), std::string::npos) << said;
            EXPECT_TRUE(d->image.empty());
            EXPECT_EQ(d->memory_used, 0) << "nothing allocated for the frame";
        } else {
            EXPECT_EQ(d->image.size(), std::size_t(r.w) * r.h);
        }
    }
    // Through the codec: an empty picture, quickly, whatever the frame's claimed size.
    raw_test::temp_dir dir;
    pix::read_image_options o;
    pix::read_raw(dir.write("header.DNG", big_frame_file(7320, 5484, 0)), o);
    EXPECT_TRUE(o.bitmap.empty());
}

// An uncompressed DNG cut short decodes the rows its data still holds, the rest left black and
// the short read counted as a data error, as a cut NEF does; only a sliver is refused.
TEST(raw_damage, cut_uncompressed_dng_decodes_the_rows_present) {
    raw_test::temp_dir dir;
    for (int bps : {16, 12}) {
        raw_test::dng_spec s;
        s.bps = bps;
        s.raw_width = 400, s.raw_height = 300;
        const raw_test::built_file built = raw_test::make_dng(s);
        // Rounded up to whole bytes: 400 samples take 800 bytes at 16 bits and 600 at 12.
        const std::size_t row_bytes = (std::size_t(s.raw_width) * bps + 7) / 8;
        // Counted back from the end, which relies on make_dng writing the pixel rows last and
        // uncompressed.
        const std::size_t data_start = built.data.size() - row_bytes * std::size_t(s.raw_height);
        for (int percent : {99, 90, 50, 10, 3}) {
            SCOPED_TRACE(::testing::Message() << bps << " bits, cut at " << percent << " %");
            // The percentage is of the whole file, header included, so the rows kept are slightly
            // fewer than it suggests: at 50 % fewer than 150 of the 300.
            const std::size_t cut = built.data.size() * std::size_t(percent) / 100;
            // Guards the unsigned subtraction below: a cut inside the header would make cut -
            // data_start wrap to a huge count of rows.
            ASSERT_GT(cut, data_start);
            // A name of its own for each: what is said about a file is said once for its path.
            const std::string path = dir.write("cut " + std::to_string(bps) + " " + std::to_string(percent) + ".DNG",
                                               bytes(built.data.begin(), built.data.begin() + std::ptrdiff_t(cut)));
            ::testing::internal::CaptureStderr();
            const auto d = raw::load_raw_values(path);
            const std::string said = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(d) << said;
            EXPECT_GT(d->data_error_count, 0);
            EXPECT_NE(said.find("Unexpected end of file"), std::string::npos) << said;
            ASSERT_EQ(d->image.size(), std::size_t(s.raw_width) * s.raw_height);
            const int whole_rows = int((cut - data_start) / row_bytes);
            int wrong = 0, lit_beyond = 0;
            for (int r = 0; r < s.raw_height; ++r)
                for (int c = 0; c < s.raw_width; ++c) {
                    const std::uint16_t got = d->image[std::size_t(r) * s.raw_width + c][d->filter_color(r, c)];
                    const std::uint16_t want = built.samples[std::size_t(r) * s.raw_width + c];
                    // Row whole_rows may be partly present, so neither condition covers it. The
                    // expected value passes samples below 0x1000 through the decoder's curve and
                    // takes larger ones as they are.
                    if (r < whole_rows && got != (want < 0x1000 ? d->curve[want] : want)) ++wrong;
                    if (r > whole_rows && got != 0) ++lit_beyond;
                }
            EXPECT_EQ(wrong, 0) << "of the " << whole_rows << " rows present";
            EXPECT_EQ(lit_beyond, 0) << "rows past the end of the data stay black";
        }
        // A sliver of the data still costs a whole frame for nothing: refused.
        SCOPED_TRACE(::testing::Message() << bps << " bits, a sliver");
        // One row of 300, a third of a percent, is refused, while the 3 % cut above still decodes;
        // the limit lies between the two.
        const std::string sliver = dir.write("sliver " + std::to_string(bps) + ".DNG",
                                             bytes(built.data.begin(), built.data.begin() + std::ptrdiff_t(data_start + row_bytes)));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(raw::load_raw_values(sliver));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("far too little pixel data"), std::string::npos) << said;
    }
}

// Every prefix of a CR2, a tiled DNG, a SMaL and an X3F file, and each byte of their structures
// set to 0xFF.
TEST(raw_damage, truncated_and_flipped_files) {
    raw_test::temp_dir dir;
    raw_test::cr2_spec cr2;
    cr2.preview_width = 32, cr2.preview_height = 24;
    cr2.big_width = 48, cr2.big_height = 32;
    raw_test::dng_spec dng;
    dng.compression = 7;
    dng.bps = 12;
    dng.raw_width = 32, dng.raw_height = 24;
    const bytes files[4] = {raw_test::make_cr2(cr2).data, raw_test::make_dng(dng).data,
                            raw_test::vendor::smal_file(), raw_test::vendor::x3f_file()};
    const char* names[4] = {"cut.CR2", "cut.DNG", "cut.RAW", "cut.X3F"};
    for (int f = 0; f < 4; ++f) {
        const bytes& whole = files[f];
        // Cuts are sampled, not taken at each length: a 3100-byte file gives step 100 and 31 cuts
        // from 0 to 3000, and a file under 62 bytes gets step 1. Length 0, the empty file, is the
        // first.
        const std::size_t step = std::max<std::size_t>(1, whole.size() / 31);
        for (std::size_t n = 0; n < whole.size(); n += step) {
            SCOPED_TRACE(::testing::Message() << names[f] << " cut at " << n);
            read_everything(dir.write(names[f], bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n))));
        }
        // At most 28 positions, 0 to 297 in steps of 11, which covers the start of the file, where
        // headers and directories usually lie.
        for (std::size_t i = 0; i < std::min<std::size_t>(whole.size(), 300); i += 11) {
            SCOPED_TRACE(::testing::Message() << names[f] << " byte " << i);
            // A fresh copy each time, so that one byte is damaged and earlier changes do not add
            // up.
            bytes flipped = whole;
            flipped[i] = 0xff;
            read_everything(dir.write(names[f], flipped));
        }
    }
}

}  // namespace
