// Loaders of single formats: Leaf strips with a frame per sample, the Minolta RD175's strips from
// three sensors, Rollei 10-bit groups; and the small file tests that tell models of one file
// size apart.
#include "raw/decoder.h"

#include <algorithm>
#include <cstring>

namespace raw {

// Reads one plane per sample, finding each strip through a table of 32-bit offsets at data_offset.
// With a filter pattern only plane shot_index is kept; without one, planes 0 to 3 become the
// channels of image.
void raw_decoder::leaf_hdr_load_raw() {
    // Rows come in strips of `tile_length`: a strip of no rows has no place to start.
    if (tile_length <= 0) corrupt("Leaf strips of no rows");
    std::vector<std::uint16_t> pixel(checked_count(raw_width, 2, "leaf_hdr_load_raw()"));
    // The count runs on from one sample to the next: with 250 rows in strips of 100, sample 0 uses
    // table entries 0 to 2 and sample 1 starts at entry 3.
    std::int64_t strip = 0;
    // A cell holds four channels; further samples are read past.
    const int samples = tiff_samples;
    for (int c = 0; c < samples; ++c)
        for (int r = 0; r < raw_height; ++r) {
            if (r % tile_length == 0) {
                seek(data_offset + 4 * strip++);
                // Starting left_margin values into the strip puts the first visible column at
                // pixel[0], and full-width reads keep that alignment in the rows that follow.
                seek(std::int64_t(read_u32()) + 2 * std::int64_t(left_margin));
            }
            // This test stands after the seek so that samples passed over still advance the strip
            // count.
            if (filters && c != shot_index) continue;
            read_u16_array(pixel.data(), raw_width);
            const int row = r - top_margin;
            if (row < 0 || row >= height) continue;
            for (int col = 0; col < width; ++col) {
                if (filters)
                    photosite(row, col) = pixel[std::size_t(col)];
                else if (c < 4)
                    image[std::size_t(row) * shrunk_width + std::size_t(col)][std::size_t(c)] = pixel[std::size_t(col)];
            }
        }
    if (!filters) {
        maximum = 0xffff;
        raw_color = 1;
    }
}

// Strips 0 to 1475 form 18 boxes of 82. Boxes 12 to 17 fill the even columns of even rows, the
// even boxes below 12 the odd columns of odd rows, and the odd boxes below 12 the other half of
// both rows.
void raw_decoder::minolta_rd175_load_raw() {
    std::uint8_t pixel[768];
    for (int strip = 0; strip < 1481; ++strip) {
        // The read comes before the switch, so a strip skipped there still moves the file position
        // on.
        const std::size_t got = input_file ? std::fread(pixel, 1, sizeof pixel, input_file) : 0;
        if (got < sizeof pixel) {
            data_error();
            std::fill(pixel + got, pixel + sizeof pixel, std::uint8_t(0));
        }
        int box = strip / 82;
        // Strip 100 is number 18 of box 1, giving row 18 * 12 + 1 = 217; strip 1000 is number 16
        // of box 12, giving row 192.
        int row = strip % 82 * 12 + (box < 12 ? box | 1 : (box - 12) * 2);
        switch (strip) {
        case 1477:
        case 1479: continue;
        case 1476: row = 984; break;
        case 1480: row = 985; break;
        case 1478: row = 985, box = 1; break;
        }
        if (box < 12 && (box & 1)) {
            // Flipping the low bit of row zigzags between two rows: from 217, even columns land in
            // 217 and odd ones in 216. Column 5 takes pixel[1] + pixel[3], the same scale as a
            // doubled sample; column 1 would need pixel[-1], so it is set afterwards.
            for (int col = 0; col < 1533; ++col, row ^= 1)
                if (col != 1)
                    set_bayer(row, col,
                              ((col + 1) & 2) ? pixel[col / 2 - 1] + pixel[col / 2 + 1] : pixel[col / 2] << 1);
            // After 1533 flips row is the even one of the pair, where the odd columns 1 and 1533
            // belong.
            set_bayer(row, 1, pixel[1] << 1);
            set_bayer(row, 1533, pixel[765] << 1);
        } else {
            for (int col = row & 1; col < 1534; col += 2) set_bayer(row, col, pixel[col / 2] << 1);
        }
    }
    maximum = 0xff << 1;
}

// Ten bytes hold eight 10-bit samples: five in the low bits of big-endian 16-bit words, three
// joined from the six high bits of each word.
void raw_decoder::rollei_load_raw() {
    std::uint8_t pixel[10];
    // The five direct samples fill the raster from its start, the three joined ones from five
    // eighths on: at 1000 by 800, k6 starts at 500000, which is row 500.
    std::int64_t k10 = 0, k6 = std::int64_t(raw_width) * raw_height * 5 / 8;
    std::uint32_t buffer = 0;
    while (input_file && std::fread(pixel, 1, 10, input_file) == 10) {
        std::int64_t todo[16];
        int i = 0;
        for (; i < 10; i += 2) {
            todo[i] = k10++;
            todo[i + 1] = pixel[i] << 8 | pixel[i + 1];
            buffer = pixel[i] >> 2 | buffer << 6;
        }
        for (; i < 16; i += 2) {
            todo[i] = k6++;
            // Shifts of 20, 10 and 0 split the 30 gathered bits; bits left from earlier groups are
            // cut by the 0x3ff mask below.
            todo[i + 1] = buffer >> (14 - i) * 5;
        }
        for (i = 0; i < 16; i += 2) {
            if (!raw_width) break;
            // Inside the margins the position turns negative. The loop runs to the end of the
            // file, so the row is capped to fit an int.
            set_bayer(int(std::min<std::int64_t>(todo[i] / raw_width - top_margin, 0x7fffffff)),
                      int(todo[i] % raw_width - left_margin), int(todo[i + 1] & 0x3ff));
        }
    }
    maximum = 0x3ff;
}

namespace {
// Up to `count` bytes ending at the end of the file (all of a shorter file).
std::vector<std::uint8_t> tail(raw_decoder& d, std::int64_t count) {
    const std::int64_t n = std::min(count, d.file_size);
    std::vector<std::uint8_t> bytes(std::size_t(std::max<std::int64_t>(n, 0)), 0);
    d.seek(d.file_size - n);
    const std::size_t got = d.input_file && n > 0 ? std::fread(bytes.data(), 1, bytes.size(), d.input_file) : 0;
    // After a short read only the bytes really read remain, so the callers never count padding
    // zeros.
    bytes.resize(got);
    return bytes;
}
}  // namespace

bool raw_decoder::is_nikon_e995() {
    int histogram[256] = {};
    for (const std::uint8_t b : tail(*this, 2000)) ++histogram[b];
    // The four counts need at least 800 bytes between them, so a shorter file cannot match.
    return histogram[0x00] >= 200 && histogram[0x55] >= 200 && histogram[0xaa] >= 200 && histogram[0xff] >= 200;
}

bool raw_decoder::is_nikon_e2100() {
    seek(0);
    std::uint8_t t[12];
    for (int i = 0; i < 1024; ++i) {
        // Only whole groups are tested: the end of the file is not data.
        if (!input_file || std::fread(t, 1, 12, input_file) != 12) break;
        // Bits 4 and 5 of four bytes and bits 0 and 1 of four others must all be set; one group
        // that fails settles the answer.
        if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
    }
    return true;
}

void raw_decoder::nikon_3700_variant() {
    static const struct {
        int bits;
        const char *make, *model;
    } variants[] = {{0x00, "PENTAX", "Optio 33WR"}, {0x03, "NIKON", "E3200"}, {0x32, "NIKON", "E3700"},
                    {0x33, "OLYMPUS", "C740UZ"}};
    std::uint8_t dp[24] = {};
    seek(3072);
    if (input_file) (void)std::fread(dp, 1, sizeof dp, input_file);
    // The low two bits of each byte become one hex digit: 3 in dp[8] and 2 in dp[20] give 0x32,
    // the E3700. Without a match make and model stay as they were.
    const int bits = (dp[8] & 3) << 4 | (dp[20] & 3);
    for (const auto& v : variants)
        if (v.bits == bits) {
            std::snprintf(make, sizeof make, "%s", v.make);
            std::snprintf(model, sizeof model, "%s", v.model);
        }
}

bool raw_decoder::is_minolta_z2() {
    int nonzero = 0;
    for (const std::uint8_t b : tail(*this, 424)) nonzero += b != 0;
    return nonzero > 20;
}

}  // namespace raw
