// Foveon X3F pictures: tree-coded and fixed-coded samples written by encoders made from the
// format's description decode to the values encoded; a code list that never matches overflows the
// tree and ends the decode; without calibration the interpolation keeps the picture as loaded
// (below-zero samples clipped); with a CAMF section given in the clear the lookups find their
// blocks and the interpolation runs to its trimmed picture; the tree-coded thumbnail.
#include "decoder_harness.h"

#include "pix/bitmap.h"
#include "pix/raw.h"
#include "pix/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

// Low byte first. The casts keep 16 bits, so higher bits of v are dropped; negative table entries
// arrive here as two's complement.
void le16(bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(bytes& b, std::uint32_t v) {
    le16(b, v & 0xffff);
    le16(b, v >> 16);
}
// Bits most significant first in 32-bit words whose first byte is the most significant.
struct word_bits {
    bytes out;
    // Counts the bits put since the start and is not reset when a word is written out; the
    // multiples of 32 are what mark word boundaries.
    std::uint64_t held = 0;
    std::uint32_t word = 0;
    // Takes the low n bits of v, highest first, so a code may straddle two words. Bytes reach out
    // only when a word is full, which is why a stream must be flushed before out is copied.
    void put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            word = word << 1 | (v >> i & 1);
            if (++held % 32 == 0) out.insert(out.end(), {std::uint8_t(word >> 24), std::uint8_t(word >> 16), std::uint8_t(word >> 8), std::uint8_t(word)}), word = 0;
        }
    }
    // Also true before the first bit is put, so callers that add a word between rows test the row
    // number as well.
    bool at_boundary() const { return held % 32 == 0; }
    // Pads the last word with zero bits; on a boundary it adds nothing.
    void flush() {
        while (!at_boundary()) put(0, 1);
    }
};

// Stands in for the header parsing that would set the sizes. With filters at 0 there is no mosaic,
// as a pixel carries all three colours, and the shrunk size equals the full one.
void prepare(opened_decoder& d, int width, int height) {
    d->raw_width = d->width = std::uint16_t(width);
    d->raw_height = d->height = std::uint16_t(height);
    d->shrunk_width = d->width, d->shrunk_height = d->height;
    d->filters = 0;
    d->image.assign(std::size_t(width) * height, {});
}

// Steps run from -500 to 500, inside the -512 to 511 that the difference table of foveon_stream
// can express. The generator and its seed are fixed, so a failure repeats.
std::vector<int> walk(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int> v(n);
    for (int& x : v) x = int(rng() % 1001) - 500;
    return v;
}

// Differences d[i] = i - 512 and codes of length 10 for all 1,024 of them: a complete tree.
bytes foveon_stream(int width, int height, const std::vector<int>& steps, bool skip_words) {
    bytes f;
    // A first word of 0 selects tree codes; the fixed-code test below starts with 1.
    le32(f, 0);
    for (int i = 0; i < 1024; ++i) le16(f, unsigned(i - 512) & 0xffff);
    // A list entry holds the code's length in its top five bits and the code itself in the low
    // bits. Code i leads to table entry i, so a step of -500 is written as code 12, whose
    // difference is 12 - 512 = -500.
    for (std::uint32_t i = 0; i < 1024; ++i) le32(f, 10u << 27 | i);
    word_bits w;
    std::size_t k = 0;
    for (int row = 0; row < height; ++row) {
        // Rows are not padded: the next one goes on in the same word unless the last ended exactly
        // on a boundary. Only then does the extra word appear, with a value other than zero so
        // that a decoder reading it as codes gets wrong samples.
        if (row && skip_words && w.at_boundary()) w.put(0xdeadbeef, 32);
        for (int col = 0; col < width * 3; ++col) w.put(std::uint32_t(steps[k++] + 512), 10);
    }
    w.flush();
    f.insert(f.end(), w.out.begin(), w.out.end());
    return f;
}

// Sixteen columns make 48 codes of 10 bits, 480 bits or 15 words, so each row ends on a boundary
// and the model decides whether a word is skipped. Five columns make 150 bits, and 150, 300 and
// 450 are not multiples of 32, so no extra word is written there even for a model that skips.
TEST(raw_foveon_decode, tree_coded_rows_with_and_without_the_row_word) {
    const struct {
        int width;
        const char* model;
        bool skip;
        int document_mode;
    } cases[] = {{16, "SD9", true, 0}, {16, "SD14", false, 0}, {5, "SD10", true, 0}, {16, "SD9", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.model);
        const int height = 4;
        const auto steps = walk(std::size_t(c.width) * height * 3, unsigned(c.width));
        opened_decoder d(foveon_stream(c.width, height, steps, c.skip));
        prepare(d, c.width, height);
        std::strcpy(d->model, c.model);
        d->document_mode = c.document_mode;
        d->foveon_load_raw();
        EXPECT_EQ(d->data_error_count, 0);
        std::size_t k = 0;
        for (int row = 0; row < height; ++row) {
            // Each channel sums its own differences and starts again from 0 on a new row.
            int pred[3] = {};
            for (int col = 0; col < c.width; ++col)
                for (int ch = 0; ch < 3; ++ch) {
                    pred[ch] += steps[k++];
                    // Document mode clips only the stored sample; the running sum stays negative,
                    // so later samples still build on it. Otherwise a negative sum is stored
                    // modulo 65536, -3 as 65533.
                    const int expected = c.document_mode && pred[ch] < 0 ? 0 : pred[ch];
                    ASSERT_EQ(d->image[std::size_t(row) * c.width + std::size_t(col)][std::size_t(ch)], std::uint16_t(expected))
                        << row << "," << col << "," << ch;
                }
        }
    }
}

TEST(raw_foveon_decode, fixed_codes_and_an_overflowing_tree) {
    const int width = 3, height = 2;
    bytes f;
    le32(f, 1);
    for (int i = 0; i < 1024; ++i) le16(f, unsigned(i * 3));
    // One word per pixel holds three 10-bit table indices, the first channel in the highest ones.
    // The indices p, p + 1 and p + 2 differ, so swapped channels would show.
    for (int p = 0; p < width * height; ++p) le32(f, std::uint32_t(p) << 20 | std::uint32_t(p + 1) << 10 | std::uint32_t(p + 2));
    opened_decoder d(f);
    prepare(d, width, height);
    d->foveon_load_raw();
    for (int row = 0; row < height; ++row) {
        int pred[3] = {};
        for (int col = 0; col < width; ++col) {
            const int p = row * width + col;
            for (int ch = 0; ch < 3; ++ch) {
                // Table entry i is 3i. In row 1, pixels 3 and 4 use indices 5 and 6 for the last
                // channel, giving sums of 15 and then 33.
                pred[ch] += (p + ch) * 3;
                ASSERT_EQ(d->image[std::size_t(p)][std::size_t(ch)], pred[ch]);
            }
        }
    }
    // Codes that never match a branch grow every branch to 26 bits: far more than 2,048 nodes.
    bytes none;
    le32(none, 0);
    // Room for the 1,024 two-byte differences and 1,024 four-byte codes, all zero, with no picture
    // bits after them.
    none.resize(4 + 2048 + 4096, 0);
    opened_decoder o(none);
    prepare(o, 4, 2);
    EXPECT_THROW(o->foveon_load_raw(), raw::failure);
}

TEST(raw_foveon_decode, without_calibration_the_picture_stays_as_loaded) {
    opened_decoder d(bytes(1, 0));
    prepare(d, 4, 3);
    // Pixels 0 to 2 start below zero and wrap in the unsigned cell, pixel 3 holds 0, 1, 2 and the
    // rest are positive, so both sides of the clip are covered.
    for (std::size_t i = 0; i < d->image.size(); ++i)
        for (int c = 0; c < 3; ++c) d->image[i][std::size_t(c)] = std::uint16_t(int(i * 100) - 300 + c);
    d->foveon_load_camf();
    d->foveon_interpolate();
    EXPECT_EQ(d->width, 4);
    for (std::size_t i = 0; i < d->image.size(); ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(d->image[i][std::size_t(c)], std::max(int(i * 100) - 300 + c, 0));
}

TEST(raw_foveon_decode, column_averages) {
    // Four values per pixel; only the first of each is averaged: 10, 20, 60, 30, 100.
    const std::int16_t row[] = {10, 0, 0, 0, 20, 0, 0, 0, 60, 0, 0, 0, 30, 0, 0, 0, 100, 0, 0, 0};
    // Ranges include both ends. Two pixels give a plain mean, (20 + 60) / 2 = 40; five drop the
    // smallest and largest, leaving 20, 60 and 30; a reversed range gives 0. The filter adds that
    // share of the rise from the left neighbour: at 0.5, 20 becomes 25 and 60 becomes 80.
    const struct {
        int a, b;
        float filter, expected;
    } cases[] = {{1, 2, 0, 40}, {0, 4, 0, (20 + 60 + 30) / 3.0f}, {0, 0, 1, 10}, {2, 1, 0, 0}, {1, 2, 0.5f, (25 + 80) / 2.0f}};
    for (const auto& c : cases) {
        const int range[2] = {c.a, c.b};
        EXPECT_FLOAT_EQ(raw::raw_decoder::foveon_avg(row, range, c.filter), c.expected) << c.a << "-" << c.b;
    }
}

// --- CAMF in the clear -------------------------------------------------------------------------------

struct camf_writer {
    bytes data;
    // The block opens with 20 bytes: the tag with its kind, a zero word, the length, the name's
    // offset (20) and the offset of the body header. Length and header offset are known only once
    // the body is in place, so they start as zeros and are patched at bytes 8 and 16.
    void block(char kind, const char* name, const bytes& body, std::uint32_t body_header) {
        bytes b = {'C', 'M', 'b', std::uint8_t(kind)};
        le32(b, 0);
        const std::size_t length_at = b.size();
        le32(b, 0), le32(b, 20), le32(b, 0);
        b.insert(b.end(), name, name + std::strlen(name) + 1);
        while (b.size() % 4) b.push_back(0);
        const std::uint32_t body_at = std::uint32_t(b.size());
        b.insert(b.end(), body.begin(), body.end());
        // The length covers the whole block, opening bytes included, because a reader adds it to
        // the block's start to reach the next one.
        const std::uint32_t length = std::uint32_t(b.size()), header = body_at + body_header;
        std::memcpy(&b[length_at], &length, 4);
        std::memcpy(&b[16], &header, 4);
        data.insert(data.end(), b.begin(), b.end());
    }
    // Offsets inside a block body are relative to the block's start: 20 + the name's padded size.
    static std::uint32_t body_start(const char* name) { return std::uint32_t(20 + ((std::strlen(name) + 1 + 3) & ~std::size_t(3))); }
    // The body is a pair count, the offset of the texts, two offsets per pair, then the
    // zero-terminated texts. The pair offsets count from the first text, whereas the texts' own
    // offset counts from the block's start.
    void params(const char* name, const std::vector<std::pair<const char*, const char*>>& pairs) {
        bytes texts;
        std::vector<std::uint32_t> offsets;
        for (const auto& [k, v] : pairs) {
            offsets.push_back(std::uint32_t(texts.size()));
            texts.insert(texts.end(), k, k + std::strlen(k) + 1);
            offsets.push_back(std::uint32_t(texts.size()));
            texts.insert(texts.end(), v, v + std::strlen(v) + 1);
        }
        bytes body;
        le32(body, std::uint32_t(pairs.size()));
        // Two words plus two per pair precede the texts. For IncludeBlocks with its one pair that
        // is 36 + 8 + 8 = 52.
        le32(body, body_start(name) + 8 + 8 * std::uint32_t(pairs.size()));
        for (std::uint32_t o : offsets) le32(body, o);
        body.insert(body.end(), texts.begin(), texts.end());
        block('P', name, body, 0);
    }
    void matrix(const char* name, std::uint32_t type, const std::vector<std::uint32_t>& dims, const std::vector<std::uint32_t>& values) {
        bytes body;
        le32(body, type), le32(body, std::uint32_t(dims.size()));
        le32(body, body_start(name) + 12 + 12 * std::uint32_t(dims.size()));
        // Dimensions are stored last first, three words apiece with the size leading: {3, 2, 2}
        // goes out as 2, 2, 3, and the lookup hands it back as 3, 2, 2.
        for (std::size_t i = dims.size(); i--;) le32(body, dims[i]), le32(body, 0), le32(body, 0);
        for (std::uint32_t v : values) le32(body, v);
        block('M', name, body, 0);
    }
    // Keeps the bit patterns of the floats, since matrix writes plain 32-bit words whatever the
    // type.
    void floats(const char* name, const std::vector<std::uint32_t>& dims, const std::vector<float>& values) {
        std::vector<std::uint32_t> bits;
        for (float f : values) {
            std::uint32_t v;
            std::memcpy(&v, &f, 4);
            bits.push_back(v);
        }
        matrix(name, 3, dims, bits);
    }
};

bytes calibration() {
    camf_writer w;
    // Cloudy comes first so that finding Sunlight means passing over a pair that does not match.
    w.params("WhiteBalanceIlluminants", {{"Cloudy", "IllumCloud"}, {"Sunlight", "IllumSun"}});
    w.params("WhiteBalanceCorrections", {{"Sunlight", "CorrSun"}});
    w.params("IncludeBlocks", {{"ColumnFilter", "1"}});
    // Identity matrices here, and gains of 1 below, keep the calibration from tinting or shading
    // the picture.
    w.floats("IllumSun", {3, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    w.floats("CorrSun", {3, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    w.floats("SpatialGain", {3, 2, 2}, std::vector<float>(12, 1.0f));
    w.floats("ColorDQCamRGB", {3}, {10, 10, 10});
    w.floats("ChromaDQ", {3}, {30, 30, 30});
    w.floats("ColumnFilter", {1}, {0.25f});
    w.matrix("SaturationLevel", 1, {3}, {4000, 4000, 4000});
    w.matrix("KeepImageArea", 1, {4}, {0, 0, 24, 24});
    w.matrix("ActiveImageArea", 1, {4}, {2, 2, 22, 22});
    w.matrix("DarkShieldColRange", 1, {4}, {0, 1, 22, 23});
    w.matrix("DarkShieldTop", 1, {4}, {0, 0, 23, 0});
    w.matrix("DarkShieldBottom", 1, {4}, {0, 23, 40, 30});  // reaching outside: cut to the picture
    w.matrix("BadPixels", 1, {1}, {std::uint32_t(5) << 20 | 6u << 8 | 0x18});
    // Two 16-bit values per word, low half first: 0x00020001 gives 1, 2. The closing 0 lies beyond
    // the 2 by 2 values and must not turn up in the result.
    w.matrix("Shorts", 6, {2, 2}, {0x00020001, 0x00040003, 0});
    return w.data;
}

TEST(raw_foveon_decode, camf_lookups) {
    opened_decoder d(bytes(1, 0));
    d->meta_data = calibration();
    EXPECT_STREQ(d->foveon_camf_param("WhiteBalanceIlluminants", "Sunlight"), "IllumSun");
    EXPECT_STREQ(d->foveon_camf_param("WhiteBalanceIlluminants", "Cloudy"), "IllumCloud");
    EXPECT_EQ(d->foveon_camf_param("WhiteBalanceIlluminants", "Tungsten"), nullptr);
    EXPECT_EQ(d->foveon_camf_param("NoSuchBlock", "Sunlight"), nullptr);
    unsigned dim[3];
    const auto gain = d->foveon_camf_matrix(dim, "SpatialGain");
    EXPECT_EQ(gain.size(), 12u);
    EXPECT_EQ(dim[0], 3u);
    EXPECT_EQ(dim[1], 2u);
    EXPECT_EQ(dim[2], 2u);
    EXPECT_EQ(d->foveon_camf_matrix(dim, "Shorts"), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(d->foveon_camf_matrix(dim, "Missing").empty());
    // A block whose length could not move the walk on ends it; so does an unterminated name.
    bytes broken = d->meta_data;
    // Bytes 8 to 11 are the length of the first block, the very one looked up next.
    broken[8] = broken[9] = broken[10] = broken[11] = 0;
    d->meta_data = broken;
    EXPECT_EQ(d->foveon_camf_param("WhiteBalanceIlluminants", "Sunlight"), nullptr);
    d->meta_data = calibration();
    // The first name begins at byte 20 and has 23 letters, so cutting at 30 leaves ten of them and
    // no terminator.
    d->meta_data.resize(30);
    EXPECT_EQ(d->foveon_camf_param("WhiteBalanceIlluminants", "Sunlight"), nullptr);
}

TEST(raw_foveon_decode, calibrated_interpolation_trims_to_the_active_area) {
    const int side = 24;
    opened_decoder d(bytes(1, 0));
    prepare(d, side, side);
    std::mt19937 rng(3);
    // Samples lie between 800 and 1199, well under the saturation level of 4000.
    for (auto& cell : d->image)
        for (int c = 0; c < 3; ++c) cell[std::size_t(c)] = std::uint16_t(800 + c * 100 + int(rng() % 200));
    d->meta_data = calibration();
    // Names the white balance to look up; it has to match a key in both WhiteBalance blocks of the
    // calibration.
    std::strcpy(d->model_extra, "Sunlight");
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) d->camera_to_rgb[i][j] = i == j;
    d->foveon_interpolate();
    // The active area runs from 2 to 22, hence 20 columns; the height comes out two rows smaller
    // still, at 18.
    EXPECT_EQ(d->width, 20);
    EXPECT_EQ(d->height, 22 - 2 - 2);
    ASSERT_EQ(d->image.size(), std::size_t(d->width) * d->height);
    // A negative result kept in an unsigned 16-bit cell would read as 32768 or more.
    for (const auto& cell : d->image)
        for (int c = 0; c < 3; ++c) ASSERT_LT(cell[std::size_t(c)], 32768);  // nothing below 0
}

// --- Thumbnail ---------------------------------------------------------------------------------------

TEST(raw_foveon_decode, tree_coded_thumbnail) {
    const int width = 4, height = 3;
    bytes f;
    le32(f, 0);  // no row length: coded rows follow
    // All 256 codes of eight bits, so the tree is complete and a code is itself the difference,
    // modulo 256.
    for (std::uint32_t i = 0; i < 256; ++i) le32(f, 8u << 27 | i);
    std::mt19937 rng(8);
    std::vector<std::uint8_t> expected;
    word_bits w;
    for (int row = 0; row < height; ++row) {
        // Twelve codes of 8 bits fill three words exactly, so the extra word comes before rows 1
        // and 2.
        if (row && w.at_boundary()) w.put(0, 32);
        std::uint8_t pred[3] = {};
        for (int col = 0; col < width; ++col)
            for (auto& p : pred) {
                const std::uint8_t target = std::uint8_t(rng());
                // The difference wraps in a byte: going from 250 to 10 is written as 16, and 250 +
                // 16 = 266 comes back as 10.
                w.put(std::uint8_t(target - p), 8);
                p = target;
                expected.push_back(target);
            }
    }
    w.flush();
    f.insert(f.end(), w.out.begin(), w.out.end());
    opened_decoder d(f);
    pix::bitmap out;
    d->request.output = &out;
    d->thumb_width = width, d->thumb_height = height;
    d->foveon_thumb();
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    for (int row = 0; row < height; ++row)
        for (int i = 0; i < width * 3; ++i) ASSERT_EQ(out.row(row)[i], expected[std::size_t(row * width * 3 + i)]) << row << "," << i;
}

}  // namespace

namespace {

// Overwrites four existing bytes, low byte first; b must already reach past at + 3.
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Widens each character with a zero high byte, which is right for ASCII only, and ends the text
// with a 16-bit zero.
void utf16(bytes& b, const char* s) {
    for (; *s; ++s) b.insert(b.end(), {std::uint8_t(*s), 0});
    b.insert(b.end(), {0, 0});
}

// An X3F file: a fixed-coded picture, a CAMF section (scrambled: random here) and properties.
bytes x3f_file(int width, int height) {
    bytes f(40, 0);
    std::memcpy(f.data(), "FOVb", 4);
    const std::uint32_t image_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'i'});
    f.resize(f.size() + 12, 0);
    le32(f, std::uint32_t(width)), le32(f, std::uint32_t(height));
    // From here the data follows the layout of the fixed-code test: the word 1, the table, then
    // one word per pixel. The table maps i to i and the indices used are all positive, so samples
    // grow along a row.
    le32(f, 1);
    for (int i = 0; i < 1024; ++i) le16(f, unsigned(i));
    for (int p = 0; p < width * height; ++p) le32(f, std::uint32_t(20 + p % 3) << 20 | std::uint32_t(25) << 10 | std::uint32_t(30 - p % 5));
    const std::uint32_t image_len = std::uint32_t(f.size()) - image_at;
    const std::uint32_t camf_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'c'});
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) f.push_back(std::uint8_t(rng()));
    const std::uint32_t camf_len = std::uint32_t(f.size()) - camf_at;
    const std::uint32_t prop_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'p'});
    f.resize(f.size() + 4, 0);
    le32(f, 3);
    f.resize(f.size() + 12, 0);
    bytes texts;
    std::vector<std::uint32_t> offsets;
    for (const char* s : {"CAMMANUF", "SIGMA", "CAMMODEL", "SD9", "WB_DESC", "Sunlight"}) {
        // Property offsets count 16-bit characters, not bytes: after CAMMANUF and its terminator
        // the second text is at 9.
        offsets.push_back(std::uint32_t(texts.size() / 2));
        utf16(texts, s);
    }
    for (std::uint32_t o : offsets) le32(f, o);
    f.insert(f.end(), texts.begin(), texts.end());
    const std::uint32_t prop_len = std::uint32_t(f.size()) - prop_at;
    const std::uint32_t dir_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'd'});
    le32(f, 0), le32(f, 3);
    le32(f, image_at), le32(f, image_len), le32(f, 0x47414d49);
    le32(f, camf_at), le32(f, camf_len), le32(f, 0x464d4143);
    le32(f, prop_at), le32(f, prop_len), le32(f, 0x504f5250);
    // The directory's offset must be the last word of the file, since that is where a reader looks
    // for it; nothing may be appended after it.
    le32(f, dir_at);
    put32(f, 36, 0);
    return f;
}

TEST(raw_foveon_decode, a_whole_file_gives_its_uncalibrated_picture) {
    raw_test::temp_dir dir;
    const std::string path = dir.write("picture.x3f", x3f_file(32, 24));
    pix::read_image_options o;
    o.mode = 0;
    ASSERT_TRUE(pix::read_raw(path, o));
    ASSERT_EQ(o.bitmap.width, 32);
    ASSERT_EQ(o.bitmap.height, 24);
    int lit = 0;
    for (int row = 0; row < 24; ++row)
        for (int i = 0; i < 32 * 3; ++i) lit += o.bitmap.row(row)[i] != 0;
    // Of the 2,304 bytes more than 768 must be non-zero, which a picture with a single lit channel
    // could not reach.
    EXPECT_GT(lit, 32 * 24);
}

}  // namespace
