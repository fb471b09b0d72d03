// Camera colour tables and the model rules of small makers and industrial cameras: the camera
// matrix lookup, the four fixed matrices, the extra model rules, and the byte-order and
// green-layout guesses.
//
// The camera table holds only rows whose values are documented for this decoder; a camera
// without a row keeps what identification found (its own colours, or its file's matrix).
#include "raw/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace raw {

namespace {

// A zero black or maximum means "leave the current value", and a zero first matrix entry means "no
// matrix". Three-colour cameras give nine values and the last row stays zero.
struct camera_row {
    const char* prefix;
    std::uint16_t black, maximum;
    std::int16_t matrix[12];  // camera from XYZ x 10000, three columns per row
};

// In table order: the first row whose prefix begins "make model" wins, so a longer prefix stands
// before a shorter one it would otherwise hide.
const camera_row camera_rows[] = {
    {"Canon EOS 7D", 0, 13584, {6844, -996, -856, -3876, 11761, 2396, -593, 1772, 6198}},
    // An empty row: it stops the search before a shorter prefix of the same family.
    {"Canon PowerShot A530", 0, 0, {}},
    {"Canon PowerShot Pro70", 34, 0, {-4155, 9818, 1529, 3939, -25, 4522, -5521, 9870, 6610, -2238, 10873, 1342}},
    {"NIKON E950", 0, 989, {-3746, 10611, 1665, 9621, -1734, 2114, -2389, 7082, 3064, 3406, 6116, -244}},
    {"Panasonic DMC-FZ35", 147, 4095, {9938, -2780, -890, -4604, 12393, 2480, -1117, 2304, 4620}},
    {"SONY DSC-F828", 491, 0, {7924, -1910, -777, -8226, 15459, 2998, -1517, 2199, 6818, -7242, 11401, 3481}},
    {"SONY DSLR-A850", 256, 8190, {5413, -1162, -365, -5665, 13098, 2866, -608, 1179, 8440}},
};

// Camera to sRGB, read as i x colors + c from the twelve values.
const float simple_matrices[4][12] = {
    {1.4032f, -0.2231f, -0.1016f, -0.5263f, 1.4816f, 0.017f, -0.0112f, 0.0183f, 0.9113f},
    {2.25f, 0.75f, -1.75f, -0.25f, -0.25f, 0.75f, 0.75f, -0.25f, -0.25f, -1.75f, 0.75f, 2.25f},
    {1.893f, -0.418f, -0.476f, -0.495f, 1.773f, -0.278f, -1.017f, -0.655f, 2.672f},
    {-1.936280f, 1.800443f, -1.448486f, 2.584324f, 1.405365f, -0.524955f, -0.289090f, 0.408680f, -1.204965f,
     1.082304f, 2.941367f, -1.818705f},
};

}  // namespace

// Applies the first table row whose prefix begins "maker model". Without a match nothing changes.
void raw_decoder::lookup_camera_matrix(const char* maker, const char* model_name) {
    char name[160];
    std::snprintf(name, sizeof name, "%s %s", maker, model_name);
    for (const camera_row& row : camera_rows) {
        if (std::strncmp(name, row.prefix, std::strlen(row.prefix))) continue;
        if (row.black) black = row.black;
        if (row.maximum) maximum = row.maximum;
        if (row.matrix[0]) {
            double cam_xyz[4][3];
            // Unpacks row by row: for the EOS 7D, j = 4 lands in [1][1] as 11761 / 10000 = 1.1761.
            for (int j = 0; j < 12; ++j) cam_xyz[j / 3][j % 3] = row.matrix[j] / 10000.0;
            cam_xyz_coeff(cam_xyz);
        }
        // Leaves on the first match even if the row set nothing; that is how an empty row shields
        // a model from shorter prefixes.
        return;
    }
}

// Installs one of the fixed matrices and clears raw_color so that the conversion uses it. An index
// outside 0 to 3 changes nothing.
void raw_decoder::set_simple_matrix(int index) {
    if (index < 0 || index > 3) return;
    const int n = std::clamp(colors, 1, 4);
    std::memset(camera_to_rgb, 0, sizeof camera_to_rgb);
    // The row length follows the channel count: the second row starts at value 3 with three
    // colours and at value 4 with four.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < n && i * n + c < 12; ++c) camera_to_rgb[i][c] = simple_matrices[index][i * n + c];
    raw_color = 0;
}

// Fills in geometry, filter pattern, loader and white level for cameras known by name. Only the
// first matching branch runs, and the model tests come before the maker tests, so the order of the
// chain matters.
void raw_decoder::identify_more_models() {
    const std::int64_t fsize = file_size;
    auto is = [&](const char* m) { return !std::strcmp(model, m); };
    if (is("DC-833m")) {
        height = 2448, width = 3264, order = 0x4949, filters = 0x61616161;
        raw_loader = &raw_decoder::unpacked_load_raw, maximum = 0xfc00;
    } else if (!std::strncmp(model, "S85", 3)) {
        // 2448 rows of two-byte samples take 4896 bytes per column, so the quotient is the row
        // length: 15980544 / 4896 = 3264. The cap keeps it within 16 bits.
        height = 2448, width = 3264, raw_width = std::uint16_t(std::min<std::int64_t>(fsize / 4896, 0xffff));
        order = 0x4d4d, raw_loader = &raw_decoder::unpacked_load_raw, maximum = 0xffff;
    } else if (is("STV680 VGA")) {
        height = 484, width = 644, raw_loader = &raw_decoder::eight_bit_load_raw;
        flip = 2, filters = 0x16161616, black = 16;
    } else if (is("N95")) {
        top_margin = 2;
        height = std::uint16_t(raw_height >= 2 ? raw_height - 2 : 0);
    } else if (is("531C")) {
        height = 1200, width = 1600, raw_loader = &raw_decoder::unpacked_load_raw, filters = 0x49494949;
    } else if (is("F-080C")) {
        height = 768, width = 1024, raw_loader = &raw_decoder::eight_bit_load_raw;
    } else if (is("F-145C")) {
        height = 1040, width = 1392, raw_loader = &raw_decoder::eight_bit_load_raw;
    } else if (is("F-201C")) {
        height = 1200, width = 1600, raw_loader = &raw_decoder::eight_bit_load_raw;
    } else if (is("F-510C")) {
        height = 1958, width = 2588;
        // The file size tells the sample width: 2588 * 1958 is about 5.07 million samples, so one
        // byte each stays below the limit and two bytes each exceed it.
        raw_loader = fsize < 7500000 ? &raw_decoder::eight_bit_load_raw : &raw_decoder::unpacked_load_raw;
        maximum = 0xfff0;
    } else if (is("F-810C")) {
        height = 2469, width = 3272, raw_loader = &raw_decoder::unpacked_load_raw, maximum = 0xfff0;
    } else if (is("XCD-SX910CR")) {
        raw_width = 1376, height = 1024, width = 1375, filters = 0x49494949, maximum = 0x3ff;
        raw_loader = fsize < 2000000 ? &raw_decoder::eight_bit_load_raw : &raw_decoder::unpacked_load_raw;
    } else if (is("2010")) {
        order = 0x4949, height = 1207, width = 1608, filters = 0x16161616, data_offset = 3212, maximum = 0x3ff;
        raw_loader = &raw_decoder::unpacked_load_raw;
    } else if (is("A782")) {
        height = 3000, width = 2208, filters = 0x61616161;
        raw_loader = fsize < 10000000 ? &raw_decoder::eight_bit_load_raw : &raw_decoder::unpacked_load_raw;
        maximum = 0xffc0;
    } else if (is("3320AF")) {
        height = 1536, raw_width = width = 2048, filters = 0x61616161;
        raw_loader = &raw_decoder::unpacked_load_raw, maximum = 0x3ff;
        // guess_byte_order reads from the current position, so the file must first be moved to
        // where samples lie.
        seek(0x300000);
        order = guess_byte_order(0x10000);
        // Big-endian files also carry margins: the visible area becomes 2020 by 1520 while
        // raw_width stays 2048.
        if (order == 0x4d4d) {
            top_margin = 16, height -= 16, left_margin = 28, width -= 28, maximum = 0xf5c0;
            std::strcpy(make, "ISG");
            model[0] = 0;
        }
    } else if (!std::strcmp(make, "Hasselblad")) {
        // Only the general lossless JPEG loader is replaced; a different loader chosen earlier
        // stays.
        if (raw_loader == &raw_decoder::lossless_jpeg_load_raw) raw_loader = &raw_decoder::hasselblad_load_raw;
        if (raw_width == 7262) {
            height = 5444, width = 7248, top_margin = 4, left_margin = 7, filters = 0x61616161;
        } else if (raw_width == 4090) {
            std::strcpy(model, "V96C");
            top_margin = 6, height = std::uint16_t(height >= 6 ? height - 6 : 0);
            left_margin = 3, width = std::uint16_t(width >= 10 ? width - 10 : 0), filters = 0x61616161;
        }
    } else if (!std::strcmp(make, "Rollei") && !raw_loader) {
        raw_loader = &raw_decoder::rollei_load_raw;
    }
}

// Reads samples both ways round and picks the order in which they vary less. Samples 01 00 and 01
// 05 read as 256 and 261 big-endian but 1 and 1281 little-endian, so big-endian wins. It moves the
// file position, and words must be at least 2.
std::uint16_t raw_decoder::guess_byte_order(int words) {
    std::uint8_t test[4][2] = {};
    int t = 2;
    double diff[2] = {0, 0};
    if (std::fread(test[0], 2, 2, input_file) != 2) return order ? order : 0x4949;
    for (words -= 2; words--;) {
        if (std::fread(test[t], 2, 1, input_file) != 1) break;
        for (int msb = 0; msb < 2; ++msb) {
            // The four slots form a ring and t ^ 2 is the sample two back, which has the same
            // colour in a two-column filter pattern. With msb = 0 the first byte is the high one,
            // so diff[0] scores big-endian.
            const double a = double(test[t ^ 2][msb] << 8 | test[t ^ 2][!msb]);
            const double b = double(test[t][msb] << 8 | test[t][!msb]);
            diff[msb] += (b - a) * (b - a);
        }
        t = (t + 1) & 3;
    }
    return diff[0] < diff[1] ? 0x4d4d : 0x4949;
}

// Scores where green lies in two rows of packed samples by comparing diagonal neighbours, which
// are alike when both are green. Negative means row 0 has it in even columns and row 1 in odd
// ones; positive means the reverse. Unusable parameters return the neutral 0.
float raw_decoder::find_green(int bps, int bite, std::int64_t off0, std::int64_t off1) {
    // Rows longer than this are not compared: the score would say nothing more.
    constexpr int max_samples = 2064;
    const int n = std::min<int>(width, max_samples);
    if (n < 2 || bps <= 0 || bps > 16 || bite < 8 || bite > 32 || bite % 8) return 0;
    std::uint16_t rows[2][max_samples];
    const std::int64_t offsets[2] = {off0, off1};
    for (int c = 0; c < 2; ++c) {
        seek(offsets[c]);
        std::uint64_t bitbuf = 0;
        int vbits = 0;
        for (int col = 0; col < n; ++col) {
            while (vbits < bps) {
                std::uint64_t group = 0;
                // Bytes within a group go lowest first, while groups are appended at the low end
                // of bitbuf. A read past the end counts as zero.
                for (int i = 0; i < bite; i += 8) {
                    const int b = read_byte();
                    group |= std::uint64_t(b < 0 ? 0 : b) << i;
                }
                bitbuf = (bitbuf << bite) | group;
                vbits += bite;
            }
            // With bps 12 and bite 8, bytes AB CD give 16 bits; the sample is ABC and four bits
            // wait for the next. At most 15 + 32 = 47 bits are pending, so 64 suffice.
            vbits -= bps;
            rows[c][col] = std::uint16_t(bitbuf >> vbits & ((1u << bps) - 1));
        }
    }
    double sum[2] = {0, 0};
    for (int col = 0; col + 1 < n; ++col) {
        // sum[0] collects even columns of row 0 against odd columns of row 1, and sum[1] the
        // opposite diagonal.
        sum[col & 1] += std::abs(int(rows[0][col]) - int(rows[1][col + 1]));
        sum[~col & 1] += std::abs(int(rows[1][col]) - int(rows[0][col + 1]));
    }
    // Identical rows give no evidence either way: the score sits on the neutral side.
    if (!(sum[0] > 0) || !(sum[1] > 0)) return sum[0] == sum[1] ? 0.0f : sum[0] > 0 ? 1000.0f : -1000.0f;
    // The logarithm makes the score symmetric: half the difference gives about -69, double gives
    // +69.
    return float(100 * std::log(sum[0] / sum[1]));
}

}  // namespace raw
