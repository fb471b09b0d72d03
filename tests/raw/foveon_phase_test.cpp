// Phase One headers and their undecodable kinds, Foveon X3F sections with an embedded JPEG
// preview, and the Rollei and Foveon thumbnail writers.
#include "decoder_harness.h"

#include "pix/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using raw_test::bytes;
using raw_test::opened_decoder;

// Appends at the end, so the order of calls is the file layout. The least significant byte goes
// first whatever the host's byte order.
void le32(bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Overwrites four bytes in place, so `at + 4` must not exceed the size; nothing here grows the
// buffer.
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Builds a 600-byte file: three header words padded to 16, the directory at 16, the optional model
// text at 300 and the data position 400. With the model, the directory ends at 16 + 8 + 8 x 16 =
// 152, well short of the text. A null `model` leaves the name out, so the parser must find it
// another way.
bytes phase_one(std::uint32_t format, std::uint32_t raw_height, const char* model) {
    bytes f;
    le32(f, 0x4949);
    le32(f, 0x52617700);
    le32(f, 16);
    f.resize(16, 0);
    const std::vector<std::array<std::uint32_t, 2>> tags = {
        {0x100, 1}, {0x108, 64}, {0x109, raw_height}, {0x10c, 60}, {0x10d, raw_height - 4}, {0x10e, format}, {0x10f, 400}};
    // The count has to include the model's entry, which is appended after the loop; with the bare
    // table size the last entry would lie outside the directory.
    le32(f, std::uint32_t(tags.size() + (model ? 1 : 0)));
    le32(f, 0);
    for (const auto& t : tags) {
        le32(f, t[0]), le32(f, 1), le32(f, 4), le32(f, t[1]);
    }
    // Here the last word is the text's position, not a value, so it must agree with the resize to
    // 300 below.
    if (model) le32(f, 0x301), le32(f, 2), le32(f, 64), le32(f, 300);
    f.resize(300, 0);
    if (model) f.insert(f.end(), model, model + std::strlen(model) + 1);
    f.resize(600, 0);
    return f;
}

TEST(raw_phase_one, header_and_undecodable_kinds) {
    // Without a model text the name has to follow from the raw height (4128 or 5488). With one,
    // the text itself is used and " camera back" is cut off.
    const struct {
        std::uint32_t format, raw_height;
        const char* model;
        const char* expected_model;
    } cases[] = {{2, 4128, nullptr, "H 20"}, {1, 5488, nullptr, "H 25"}, {5, 2060, "P 45+ camera back", "P 45+"}};
    for (const auto& c : cases) {
        opened_decoder d(phase_one(c.format, c.raw_height, c.model));
        d->parse_phase_one(0);
        EXPECT_STREQ(d->make, "Phase One");
        EXPECT_STREQ(d->model, c.expected_model);
        EXPECT_EQ(d->raw_width, 64);
        EXPECT_EQ(d->raw_height, c.raw_height);
        // No word of the header holds 6, so the flip is not a plain copy of a stored value.
        EXPECT_EQ(d->flip, 6);
        EXPECT_EQ(d->data_offset, 400);
        EXPECT_EQ(d->maximum, 0xffffu);
        // From format 3 on, only the choice of loader is checked: the file has nothing but zeros
        // at 400, no coded rows to run it on.
        if (c.format >= 3) {
            EXPECT_TRUE(d->raw_loader == &raw::raw_decoder::phase_one_load_raw_c);
            continue;
        }
        // Below format 3 the data does not decode here: the decode ends with its reason.
        ASSERT_TRUE(d->raw_loader == &raw::raw_decoder::phase_one_load_raw);
        // `->*` is applied to the raw pointer because smart pointers do not provide that operator.
        EXPECT_THROW((d.d.get()->*(d->raw_loader))(), raw::failure) << c.format;
    }
    // Only the top byte of the second header word changes, 0x52 to 0x41. The parser must then
    // leave the decoder untouched, which shows as an empty make.
    bytes other = phase_one(3, 100, nullptr);
    put32(other, 4, 0x41617700);
    opened_decoder d(other);
    d->parse_phase_one(0);
    EXPECT_EQ(d->make[0], 0);
}

// --- Foveon ---------------------------------------------------------------------------------------

void utf16(bytes& b, const char* s) {
    // A zero high byte after each character is correct UTF-16 for ASCII text only.
    for (; *s; ++s) b.insert(b.end(), {std::uint8_t(*s), 0});
    b.insert(b.end(), {0, 0});
}

// Lays out a 40-byte header, the picture section, the preview section, the properties, the
// directory and a last word giving the directory's position. Each position is taken from the
// buffer's size just before its section is written, so sections can change length without other
// edits. `mark_broken` spoils the properties' mark but leaves the directory entry pointing at it.
bytes x3f(bool mark_broken) {
    bytes f(40, 0);
    std::memcpy(f.data(), "FOVb", 4);
    put32(f, 36, 3);
    // The full picture's section, then a second one holding a JPEG preview.
    const std::uint32_t image_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'i'});
    f.resize(f.size() + 12, 0);
    le32(f, 640), le32(f, 480);
    f.resize(f.size() + 40, 0);
    const std::uint32_t image_len = std::uint32_t(f.size()) - image_at;
    const std::uint32_t preview_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'i'});
    f.resize(f.size() + 12, 0);
    le32(f, 64), le32(f, 48);
    // These four bytes bring the section header to 4 + 12 + 8 + 4 = 28 bytes, after which the JPEG
    // starts. The test reads 0xff 0xd8 at `thumb_offset`, so this padding must stay in step with
    // the parser.
    f.resize(f.size() + 4, 0);
    const bytes jpeg = raw_test::jpeg_bytes(64, 48);
    f.insert(f.end(), jpeg.begin(), jpeg.end());
    const std::uint32_t preview_len = std::uint32_t(f.size()) - preview_at;
    // Properties: name and value offsets in characters from the start of the text area.
    const std::uint32_t prop_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'p'});
    f.resize(f.size() + 4, 0);
    // Counts name and value pairs, not strings: six texts make three properties.
    le32(f, 3);
    f.resize(f.size() + 12, 0);
    bytes texts;
    std::vector<std::uint32_t> offsets;
    for (const char* s : {"CAMMANUF", "SIGMA", "CAMMODEL", "SD9", "ISO", "100"}) {
        // Two bytes per character, hence the halving. "CAMMANUF" and its terminator take 9
        // characters, so "SIGMA" is at 9 and "CAMMODEL" at 9 + 6 = 15.
        offsets.push_back(std::uint32_t(texts.size() / 2));
        utf16(texts, s);
    }
    for (std::uint32_t o : offsets) le32(f, o);
    f.insert(f.end(), texts.begin(), texts.end());
    const std::uint32_t prop_len = std::uint32_t(f.size()) - prop_at;
    if (mark_broken) f[prop_at + 3] = 'X';
    const std::uint32_t dir_at = std::uint32_t(f.size());
    f.insert(f.end(), {'S', 'E', 'C', 'd'});
    le32(f, 0), le32(f, 3);
    // Both picture sections carry the same tag, so the parser can tell picture from preview only
    // by what the sections contain.
    le32(f, image_at), le32(f, image_len), le32(f, 0x47414d49);
    le32(f, preview_at), le32(f, preview_len), le32(f, 0x47414d49);
    le32(f, prop_at), le32(f, prop_len), le32(f, 0x504f5250);
    le32(f, dir_at);
    return f;
}

TEST(raw_foveon, sections_with_a_jpeg_preview) {
    // The properties are the last directory entry, so size, flip and preview must come out the
    // same in both runs. Only the values that depend on the properties change.
    for (const bool broken : {false, true}) {
        opened_decoder d(x3f(broken));
        d->parse_foveon();
        EXPECT_EQ(d->raw_width, 640);
        EXPECT_EQ(d->raw_height, 480);
        EXPECT_EQ(d->flip, 3);
        EXPECT_GT(d->thumb_length, 0);
        EXPECT_TRUE(d->thumb_writer == &raw::raw_decoder::write_jpeg_thumbnail);
        d->seek(d->thumb_offset);
        EXPECT_EQ(d->read_byte(), 0xff);
        EXPECT_EQ(d->read_byte(), 0xd8);
        // A section without its mark ends the walk there.
        EXPECT_STREQ(d->make, broken ? "" : "SIGMA");
        EXPECT_STREQ(d->model, broken ? "" : "SD9");
        EXPECT_EQ(d->iso_speed, broken ? 0 : 100);
        EXPECT_EQ(d->is_foveon, broken ? 0 : 1);
    }
}

// --- Thumbnail writers -------------------------------------------------------------------------------

TEST(raw_thumbnail_writers, rollei_and_foveon_rows) {
    {
        bytes f = {0x34, 0x12, 0xff, 0xff};
        opened_decoder d(f);
        pix::bitmap out;
        d->request.output = &out;
        d->thumb_width = 2, d->thumb_height = 1;
        d->rollei_thumb();
        ASSERT_EQ(out.width, 2);
        // The lowest five bits become the first byte, the next six the second and the top five the
        // third, each moved to the top of its byte. 0x1234 gives 0xa0, 0x44, 0x10; 0xffff shows
        // the low bits stay zero.
        const std::uint8_t expected[6] = {std::uint8_t(0x1234 << 3), std::uint8_t((0x1234 >> 5) << 2),
                                          std::uint8_t((0x1234 >> 8) & 0xf8), 0xf8, 0xfc, 0xf8};
        EXPECT_EQ(std::memcmp(out.data, expected, 6), 0);
    }
    // A row of two pixels needs 6 bytes. With 9 there are three bytes of padding, so the second
    // row starts at value 9 and its last sample is 14. With 5 the row cannot hold the pixels and
    // no bitmap may appear.
    const struct {
        std::uint32_t row_bytes;
        bool picture;
    } cases[] = {{9, true}, {5, false}};  // tree-coded rows: foveon_decode_test
    for (const auto& c : cases) {
        bytes f;
        le32(f, c.row_bytes);
        for (int i = 0; i < 18; ++i) f.push_back(std::uint8_t(i));
        opened_decoder d(f);
        pix::bitmap out;
        d->request.output = &out;
        d->thumb_width = 2, d->thumb_height = 2;
        d->foveon_thumb();
        ASSERT_EQ(out.data != nullptr, c.picture) << c.row_bytes;
        if (c.picture) {
            EXPECT_EQ(out.row(1)[0], 9);
            EXPECT_EQ(out.row(1)[5], 14);
        }
    }
}

}  // namespace

namespace {

// Bits most significant first, emitted as 32-bit little-endian words (the reader's unit).
struct word_writer {
    bytes out;
    std::uint32_t word = 0;
    int filled = 0;
    // Writes the low `n` bits of `v`, highest first; bits above them are ignored and `n` = 0
    // writes nothing.
    void put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            word = word << 1 | (v >> i & 1);
            if (++filled == 32) flush();
        }
    }
    void flush() {
        if (!filled) return;
        // Moves a partial word's bits to the top and pads with zeros below. The early return
        // matters: with `filled` at 0 this would shift by 32, which is undefined. A full word
        // shifts by 0.
        word <<= 32 - filled;
        le32(out, word);
        word = 0, filled = 0;
    }
};

// Per row: groups of eight columns choose a code length for each column parity (zeros then a one
// and a bit; five zeros and a bit for the last pair), values as steps from the parity's predictor;
// columns after the last whole group are 16-bit literals.
bytes encode_phase_one_row(const std::vector<int>& v) {
    // The position in the table is what gets coded: half of it sets the number of zeros, its
    // lowest bit is the bit that follows. The order must match the decoder's table.
    static const int lengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
    word_writer w;
    int pred[2] = {}, len[2] = {14, 14};
    const int whole = int(v.size()) & ~7;
    for (int col = 0; col < int(v.size()); ++col) {
        if (col >= whole) {
            w.put(std::uint32_t(v[std::size_t(col)]), 16);
            pred[col & 1] = v[std::size_t(col)];
            continue;
        }
        if ((col & 7) == 0)
            for (int p = 0; p < 2; ++p) {
                // The shortest length that holds every step of this parity in the group.
                int best = 8;  // index of 14: literals
                for (int k = 0; k < 10; ++k) {
                    const int n = lengths[k];
                    // The table is not sorted, so a candidate is skipped when the length already
                    // chosen is no longer than it. 14 is never tried, since it stands for literals
                    // and remains when nothing fits.
                    if (n == 14 || (best != 8 && lengths[best] <= n)) continue;
                    int q = pred[p];
                    bool fits = true;
                    for (int c = col + p; c < col + 8; c += 2) {
                        // Tests the number that would be written. Length 5 covers steps from -15
                        // (stored as 0) to 16 (stored as 31), one more upwards than downwards.
                        const int x = v[std::size_t(c)] - q - 1 + (1 << (n - 1));
                        fits = fits && x >= 0 && x < (1 << n);
                        q = v[std::size_t(c)];
                    }
                    if (fits) best = k;
                }
                // Position 5 (length 10) gives three zeros, a one, then 1. Position 8 gives five
                // zeros and 0, with no one between: five zeros already end the run, so a one would
                // be taken for the choosing bit. Both parities' codes precede the group's first
                // value.
                const int j = best / 2 + 1;
                for (int z = 0; z < j; ++z) w.put(0, 1);
                if (j < 5) w.put(1, 1);
                w.put(std::uint32_t(best & 1), 1);
                len[p] = lengths[best];
            }
        const int n = len[col & 1];
        if (n == 14)
            w.put(std::uint32_t(v[std::size_t(col)]), 16);
        else
            w.put(std::uint32_t(v[std::size_t(col)] - pred[col & 1] - 1 + (1 << (n - 1))), n);
        pred[col & 1] = v[std::size_t(col)];
    }
    // Pads each row to a whole word, so every row can be located by its own byte offset.
    w.flush();
    return w.out;
}

}  // namespace

TEST(raw_phase_one, compressed_rows_with_black_and_curve) {
    // 21 columns are two groups of eight and five literals. The visible picture starts one column
    // and one row in, so a margin mistake shifts every compared value.
    const int raw_width = 21, raw_height = 4, width = 18, height = 3, left = 1, top = 1, split = 9, black = 40;
    std::vector<std::vector<int>> v(raw_height, std::vector<int>(raw_width));
    unsigned seed = 7;
    for (int r = 0; r < raw_height; ++r)
        for (int c = 0; c < raw_width; ++c) {
            seed = seed * 1103515245 + 12345;
            // Smooth runs with the odd jump, and some values low enough for the format-5 curve.
            v[std::size_t(r)][std::size_t(c)] = c % 5 == 4 ? int(seed >> 16) % 200 : 3000 + int(seed >> 20) % 64 + r * 500;
        }
    bytes file(64, 0);
    std::vector<std::uint32_t> offsets;
    const std::size_t data = file.size();
    for (const auto& row : v) {
        // Relative to the start of the data, whereas `strip_offset` and the black table's position
        // are set from the start of the file. The 64 leading bytes keep the two from coinciding.
        offsets.push_back(std::uint32_t(file.size() - data));
        const bytes b = encode_phase_one_row(row);
        file.insert(file.end(), b.begin(), b.end());
    }
    const std::size_t strips = file.size();
    for (std::uint32_t o : offsets) le32(file, o);
    const std::size_t blacks = file.size();
    // One pair per raw row: the first correction applies left of the split column, the second from
    // it on. Row 0 lies in the top margin, so its pair does not reach the comparison. Negative
    // values are stored as 16-bit two's complement, -7 as 0xf9 0xff.
    const std::int16_t pairs[raw_height][2] = {{0, 0}, {5, -7}, {-3, 2}, {1, 1}};
    for (const auto& p : pairs)
        for (std::int16_t b : p) file.insert(file.end(), {std::uint8_t(b), std::uint8_t(std::uint16_t(b) >> 8)});
    opened_decoder d(file);
    d->raw_width = raw_width, d->raw_height = raw_height, d->width = width, d->height = height;
    d->left_margin = left, d->top_margin = top;
    d->shrunk_width = width, d->shrunk_height = height;
    d->filters = 0;
    d->image.assign(std::size_t(width) * height, {});
    d->data_offset = std::int64_t(data);
    d->strip_offset = std::int64_t(strips);
    d->phase_one_info[0] = 5;  // format
    d->phase_one_info[3] = black;
    d->phase_one_info[4] = split;
    d->phase_one_info[5] = int(blacks);
    d->phase_one_load_raw_c();
    EXPECT_EQ(d->data_error_count, 0);
    EXPECT_EQ(d->maximum, 0xfffcu - black);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            int value = v[std::size_t(r + top)][std::size_t(c + left)];
            // For example 100 becomes 2520, then 2520 x 4 - 40 = 10040. In raw row 1 that ends as
            // 10045 left of the split and 10033 right of it. Results below zero are expected as 0.
            if (value < 256) value = int(value * value / 3.969 + 0.5);
            const int expected = value * 4 - black + pairs[r + top][c >= split ? 1 : 0];
            ASSERT_EQ(d->image[std::size_t(r * width + c)][0], expected > 0 ? expected : 0) << r << "," << c;
        }
}

TEST(raw_vendor_loaders, imacon_full_colour) {
    bytes f;
    // Sample i has i as its high byte and i x 11 as its low one, so a swapped byte order or a
    // misplaced channel shows. Pixel 1, channel 2 is sample 5, 0x0537.
    for (int i = 0; i < 2 * 3 * 3; ++i) f.insert(f.end(), {std::uint8_t(i * 11), std::uint8_t(i)});
    opened_decoder d(f);
    d->width = 3, d->height = 2, d->shrunk_width = 3, d->shrunk_height = 2;
    d->image.assign(6, {});
    d->imacon_full_load_raw();
    EXPECT_EQ(d->data_error_count, 0);
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(d->image[std::size_t(i)][std::size_t(c)], (i * 3 + c) << 8 | std::uint8_t((i * 3 + c) * 11));
}

// Hasselblad: a lossless-JPEG header for the table, then pairs of code lengths and differences in
// 32-bit little-endian words; predictors start at 0x8000 on every row.
TEST(raw_vendor_loaders, hasselblad_pairs) {
    raw_test::ljpeg_options o;
    o.precision = 16;
    o.canon_frame_padding = true;  // the byte the header reader skips after a 9-byte frame header
    bytes stream = raw_test::encode_ljpeg({1}, 1, 1, o);
    // Keep the header up to the end of the scan header.
    std::size_t end = 2;
    while (end + 4 <= stream.size()) {
        if (stream[end] != 0xff) ++end;  // the padding byte
        const unsigned marker = unsigned(stream[end + 1]), len = unsigned(stream[end + 2] << 8 | stream[end + 3]);
        end += 2 + len;
        if (marker == 0xda) break;
    }
    // Drops the coded sample, so the pairs written below follow the scan header directly.
    stream.resize(end);
    int lengths[17];
    raw_test::category_code_lengths(0, lengths);
    std::pair<std::uint32_t, int> codes[17];
    std::uint32_t code = 0;
    // Assigns canonical codes: shorter ones first, in symbol order within a length, doubling at
    // each longer length. Lengths 2, 2, 3 would give 00, 01, 100. They have to agree with the
    // table left in the header, or the decoder reads other categories.
    for (int len = 1; len <= 16; ++len) {
        for (int s = 0; s < 17; ++s)
            if (lengths[s] == len) codes[s] = {code++, len};
        code <<= 1;
    }
    const int raw_width = 6, width = 5, height = 2, top = 1;
    std::vector<std::vector<int>> v(height + top, std::vector<int>(raw_width));
    for (int r = 0; r < height + top; ++r)
        for (int c = 0; c < raw_width; ++c) v[std::size_t(r)][std::size_t(c)] = (r * 9000 + c * 7919 + 123) % 65536;
    word_writer w;
    for (const auto& row : v) {
        // Each column of a pair has its own predictor, so a sample is predicted from the one two
        // columns to its left.
        int pred[2] = {0x8000, 0x8000};
        for (int col = 0; col < raw_width; col += 2) {
            int diff[2], n[2];
            for (int c = 0; c < 2; ++c) {
                diff[c] = row[std::size_t(col + c)] - pred[c];
                pred[c] = row[std::size_t(col + c)];
                n[c] = 0;
                for (int a = std::abs(diff[c]); a; a >>= 1) ++n[c];
            }
            // Both codes come before both differences; interleaving code and difference would not
            // match the format being tested.
            for (int c = 0; c < 2; ++c) w.put(codes[n[c]].first, codes[n[c]].second);
            for (int c = 0; c < 2; ++c)
                if (n[c]) w.put(std::uint32_t(diff[c] < 0 ? diff[c] + (1 << n[c]) - 1 : diff[c]), n[c]);
        }
    }
    // Flushed once for the whole picture: unlike the Phase One rows, these follow each other
    // without padding.
    w.flush();
    stream.insert(stream.end(), w.out.begin(), w.out.end());
    // The decoder is opened big-endian although the words are little-endian, so the loader must
    // not rely on the file's byte order for them.
    opened_decoder d(stream, 0x4d4d);
    d->raw_width = raw_width, d->raw_height = height + top, d->width = width, d->height = height, d->top_margin = top;
    d->shrunk_width = width, d->shrunk_height = height;
    d->image.assign(std::size_t(width) * height, {});
    d->hasselblad_load_raw();
    EXPECT_EQ(d->maximum, 0xffffu);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            ASSERT_EQ(d->image[std::size_t(r * width + c)][0], v[std::size_t(r + top)][std::size_t(c)]) << r << "," << c;

    // Without its Huffman table the stream is a corrupt file.
    bytes no_table = {0xff, 0xd8, 0xff, 0xc3, 0, 11, 16, 0, 1, 0, 1, 1, 1, 0x11, 0, 0, 0xff, 0xda, 0, 8, 1, 1, 0, 1, 0, 0};
    // The frame and scan headers are complete and the picture has a size, which leaves the absent
    // table as the reason to throw.
    opened_decoder e(no_table);
    e->raw_width = 2, e->raw_height = 1, e->width = 2, e->height = 1, e->shrunk_width = 2, e->shrunk_height = 1;
    e->image.assign(2, {});
    EXPECT_THROW(e->hasselblad_load_raw(), raw::failure);
}
