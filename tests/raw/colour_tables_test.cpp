// The camera colour table, the fixed matrices, the small makers' model rules in their order, and
// the byte-order and green-layout guesses.
#include "decoder_harness.h"
#include "processing_harness.h"
#include "raw/raw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using raw_test::picture;

TEST(raw_colour_tables, lookup_by_prefix) {
    struct case_t {
        const char *make, *model;
        int colors;
        unsigned black, maximum;
        bool matrix;
    };
    const case_t cases[] = {
        {"Canon", "EOS 7D", 3, 7, 13584, true},
        {"Canon", "EOS 7D Mark II", 3, 7, 13584, true},  // the prefix decides
        {"Canon", "PowerShot A530", 3, 7, 99, false},    // the empty row stops the search
        {"Canon", "PowerShot Pro70", 4, 34, 99, true},
        {"NIKON", "E950", 4, 7, 989, true},
        {"Panasonic", "DMC-FZ35", 3, 147, 4095, true},
        {"SONY", "DSLR-A850", 3, 256, 8190, true},
        {"SONY", "DSC-F828", 4, 491, 99, true},
        {"Canon", "EOS 5D", 3, 7, 99, false},  // no values documented: unchanged
        {"Tamor", "Test", 3, 7, 99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.make << " " << c.model);
        auto d = picture(2, 2, raw_test::rggb, c.colors);
        d->black = 7, d->maximum = 99;
        d->lookup_camera_matrix(c.make, c.model);
        EXPECT_EQ(d->black, c.black);
        EXPECT_EQ(d->maximum, c.maximum);
        EXPECT_EQ(d->raw_color, c.matrix ? 0 : 1);
        if (!c.matrix) continue;
        // Rows normalised to white: the matrix takes the camera's white back to (1, 1, 1).
        for (int i = 0; i < 3; ++i) {
            float sum = 0;
            for (int j = 0; j < c.colors; ++j) sum += d->camera_to_rgb[i][j];
            EXPECT_NEAR(sum, 1, 1e-4) << i;
        }
        for (int j = 0; j < c.colors; ++j) EXPECT_TRUE(std::isfinite(d->applied_multipliers[j]) && d->applied_multipliers[j] > 0);
    }
    // The EOS 7D's daylight multipliers follow from its matrix: 1 / row sum of cam_xyz x xyz_rgb.
    auto d = picture(2, 2, raw_test::rggb);
    d->lookup_camera_matrix("Canon", "EOS 7D");
    const double m[3][3] = {{0.6844, -0.0996, -0.0856}, {-0.3876, 1.1761, 0.2396}, {-0.0593, 0.1772, 0.6198}};
    const double white[3] = {0.950456, 1.0, 1.088754};  // XYZ of sRGB white
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += m[i][k] * white[k];
        EXPECT_NEAR(d->applied_multipliers[i], 1 / s, 2e-4) << i;
    }
}

TEST(raw_colour_tables, simple_matrices) {
    struct case_t {
        int index, colors, row, col;
        float value;
    };
    const case_t cases[] = {
        {0, 3, 0, 0, 1.4032f}, {0, 3, 2, 2, 0.9113f}, {1, 4, 0, 3, -0.25f},
        {1, 4, 2, 3, 2.25f},   {2, 3, 1, 2, -0.278f}, {3, 4, 2, 3, -1.818705f},
    };
    for (const auto& c : cases) {
        auto d = picture(2, 2, 0, c.colors);
        d->set_simple_matrix(c.index);
        EXPECT_FLOAT_EQ(d->camera_to_rgb[c.row][c.col], c.value) << c.index;
        EXPECT_EQ(d->raw_color, 0);
    }
}

std::unique_ptr<raw_test::opened_decoder> model(const char* make, const char* name, std::size_t size) {
    // Only the size of the file matters to these rules.
    auto d = std::make_unique<raw_test::opened_decoder>(raw_test::bytes(16, 0));
    (*d)->file_size = std::int64_t(size);
    std::strcpy((*d)->make, make);
    std::strcpy((*d)->model, name);
    (*d)->raw_height = 1000, (*d)->raw_width = 4090, (*d)->height = 1000, (*d)->width = 4000;
    return d;
}

TEST(raw_colour_tables, model_rules_in_order) {
    using loader = raw::raw_decoder::routine;
    const loader eight = &raw::raw_decoder::eight_bit_load_raw, unpacked = &raw::raw_decoder::unpacked_load_raw;
    struct case_t {
        const char *make, *model;
        std::size_t file_size;
        int height, width;
        loader expect_loader;
        unsigned maximum;
    };
    const case_t cases[] = {
        {"AgfaPhoto", "DC-833m", 100, 2448, 3264, unpacked, 0xfc00},
        {"SAMSUNG", "S85xyz", 4896 * 3, 2448, 3264, unpacked, 0xffff},
        {"", "STV680 VGA", 100, 484, 644, eight, 0},
        {"NOKIA", "N95", 100, 998, 4000, nullptr, 0},
        {"", "F-510C", 7499999, 1958, 2588, eight, 0xfff0},
        {"", "F-510C", 7500000, 1958, 2588, unpacked, 0xfff0},
        {"SONY", "XCD-SX910CR", 1999999, 1024, 1375, eight, 0x3ff},
        {"SONY", "XCD-SX910CR", 2000000, 1024, 1375, unpacked, 0x3ff},
        {"", "A782", 10000000, 3000, 2208, unpacked, 0xffc0},
        {"Hasselblad", "Any", 100, 994, 3990, nullptr, 0},
        {"Other", "Model", 100, 1000, 4000, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.model << " " << c.file_size);
        auto d = model(c.make, c.model, c.file_size);
        (*d)->identify_more_models();
        EXPECT_EQ((*d)->height, c.height);
        EXPECT_EQ((*d)->width, c.width);
        EXPECT_TRUE((*d)->raw_loader == c.expect_loader);
        EXPECT_EQ((*d)->maximum, c.maximum);
    }
    auto s85 = model("SAMSUNG", "S85", 4896 * 3);
    (*s85)->identify_more_models();
    EXPECT_EQ((*s85)->raw_width, 3);
    EXPECT_EQ((*s85)->order, 0x4d4d);
    auto v96 = model("Hasselblad", "H", 100);
    (*v96)->identify_more_models();
    EXPECT_STREQ((*v96)->model, "V96C");
    EXPECT_EQ((*v96)->top_margin, 6);
    EXPECT_EQ((*v96)->left_margin, 3);
    EXPECT_EQ((*v96)->filters, 0x61616161u);
}

// Samples of a smooth ramp, written in one byte order.
raw_test::bytes ramp(std::size_t words, bool big, std::size_t lead = 0) {
    raw_test::bytes out(lead, 0);
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint16_t v = std::uint16_t(1000 + 3 * i + (i & 1) * 40);
        if (big)
            out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else
            out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    }
    return out;
}

TEST(raw_colour_tables, byte_order_guess) {
    for (bool big : {false, true}) {
        raw_test::opened_decoder d(ramp(500, big));
        d->seek(0);
        EXPECT_EQ(d->guess_byte_order(500), big ? 0x4d4d : 0x4949);
    }
    // The 3320AF rule reads the samples at 3 MB; big-endian ones select the ISG layout.
    for (bool big : {false, true}) {
        raw_test::opened_decoder d(ramp(0x10000, big, 0x300000));
        std::strcpy(d->model, "3320AF");
        d->identify_more_models();
        EXPECT_EQ(d->order, big ? 0x4d4d : 0x4949);
        EXPECT_STREQ(d->make, big ? "ISG" : "");
        EXPECT_EQ(d->height, big ? 1520 : 1536);
        EXPECT_EQ(d->maximum, big ? 0xf5c0u : 0x3ffu);
    }
}

TEST(raw_colour_tables, green_layout_score) {
    // Two rows of 8-bit samples: row b is row a shifted by one, so a[col] matches b[col + 1].
    raw_test::bytes data;
    const int w = 40;
    for (int i = 0; i < w; ++i) data.push_back(std::uint8_t(10 * (i % 7)));
    for (int i = 0; i < w; ++i) data.push_back(std::uint8_t(10 * ((i + 6) % 7)));
    raw_test::opened_decoder d(data);
    d->width = w;
    const float score = d->find_green(8, 8, 0, w);
    EXPECT_TRUE(std::isfinite(score));
    // Identical rows give no evidence; a width past the limit is cut to it, never overrun.
    raw_test::bytes same(2 * w, 9);
    raw_test::opened_decoder e(same);
    e->width = w;
    EXPECT_EQ(e->find_green(8, 8, 0, w), 0.0f);
    raw_test::opened_decoder wide(raw_test::bytes(9000, 1));
    wide->width = 5000;
    EXPECT_TRUE(std::isfinite(wide->find_green(12, 16, 0, 4000)));
}

}  // namespace

namespace {

// Identification of a built EOS 7D CR2 reaches the table: its saturation and its matrix, so the
// decode comes out in colour rather than in the camera's own.
TEST(raw_colour_tables, eos_7d_file_takes_its_row) {
    raw_test::temp_dir dir;
    const std::string path = dir.write("IMG_0007.CR2", raw_test::make_cr2({}).data);
    auto d = raw::load_raw_values(path);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->model, "EOS 7D");
    EXPECT_EQ(d->maximum, 13584u);
    EXPECT_EQ(d->raw_color, 0);
    float sum = 0;
    for (int j = 0; j < 3; ++j) sum += d->camera_to_rgb[0][j];
    EXPECT_NEAR(sum, 1, 1e-4);
    EXPECT_GT(d->camera_to_rgb[0][0], 1.0f);  // a real matrix, not the identity
}

}  // namespace
