// The Canon PowerShot 600: its 10-bit packed rows stored even rows first, the black level from the
// masked columns, the fixed per-position gains, and its own white balance and colour matrices.
#include "raw/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace raw {

namespace {
// Colour temperature and four gains.
constexpr short fixed_wb_table[4][5] = {
    {667, 358, 397, 565, 452}, {731, 390, 367, 499, 517}, {1119, 396, 348, 448, 537}, {1399, 485, 431, 508, 688}};
// Gains by (row mod 4, column mod 2).
constexpr short position_gain[4][2] = {{1141, 1145}, {1128, 1109}, {1178, 1149}, {1128, 1109}};
// Camera-to-RGB matrices in 1/1024.
constexpr short matrices[6][12] = {
    {-190, 702, -1878, 2390, 1861, -1349, 905, -393, -432, 944, 2617, -2105},
    {-1203, 1715, -1136, 1648, 1388, -876, 267, 245, -1641, 2153, 3921, -3409},
    {-615, 1127, -1563, 2075, 1437, -925, 509, 3, -756, 1268, 2519, -2007},
    {-190, 702, -1886, 2398, 2153, -1641, 763, -251, -452, 964, 3040, -2528},
    {-190, 702, -1878, 2390, 1861, -1349, 905, -393, -432, 944, 2617, -2105},
    {-807, 1319, -1785, 2297, 1388, -876, 769, -257, -230, 742, 2067, -1555},
};
}  // namespace

// Reads the picture, takes the black level from the columns right of the visible width, scales
// each photosite, and only then sets white balance and matrix. A row is 896 * 5 / 4 = 1120 bytes,
// or 112 groups of ten.
void raw_decoder::canon_600_load_raw() {
    // The second test keeps raw_width - width from going negative and keeps col inside line when
    // the visible columns are copied.
    if (raw_width != 896 || width > raw_width) corrupt("PowerShot 600 rows are 896 photosites");
    const std::size_t row_bytes = std::size_t(raw_width) * 5 / 4;
    std::vector<std::uint8_t> data(row_bytes);
    std::vector<std::uint16_t> line(raw_width);
    std::int64_t masked_sum = 0;
    unsigned irow = 0;
    for (unsigned row = 0; row < height; ++row) {
        if (std::fread(data.data(), 1, row_bytes, input_file) < row_bytes) data_error();
        // Ten bytes hold eight samples: four high bytes, a byte of four low pairs, four more high
        // bytes and a byte of their low pairs in the other order.
        for (std::size_t g = 0; g < row_bytes / 10; ++g) {
            const std::uint8_t* b = &data[g * 10];
            std::uint16_t* s = &line[g * 8];
            // The byte gives the upper eight bits and the pair the lower two: b[0] = 200 with top
            // pair 3 gives 200 * 4 + 3 = 803.
            s[0] = std::uint16_t(b[0] << 2 | (b[1] >> 6 & 3));
            s[1] = std::uint16_t(b[2] << 2 | (b[1] >> 4 & 3));
            s[2] = std::uint16_t(b[3] << 2 | (b[1] >> 2 & 3));
            s[3] = std::uint16_t(b[4] << 2 | (b[1] & 3));
            s[4] = std::uint16_t(b[5] << 2 | (b[9] & 3));
            s[5] = std::uint16_t(b[6] << 2 | (b[9] >> 2 & 3));
            s[6] = std::uint16_t(b[7] << 2 | (b[9] >> 4 & 3));
            s[7] = std::uint16_t(b[8] << 2 | (b[9] >> 6 & 3));
        }
        for (unsigned col = 0; col < width; ++col) photosite(int(irow), int(col)) = line[col];
        for (unsigned col = width; col < raw_width; ++col) masked_sum += line[col];
        // The file holds rows 0, 2, 4 and so on, then 1, 3, 5. With a height of 5 the targets run
        // 0, 2, 4, 1, 3.
        if ((irow += 2) >= height) irow = 1;
    }
    const std::int64_t masked = std::int64_t(height) * (raw_width - width);
    // Without masked columns there is nothing to average, so the level is 0 and the division is
    // skipped. Otherwise it is the mean less 4, held at 0 or above.
    const std::int64_t level = masked ? masked_sum / masked - 4 : 0;
    black = unsigned(level > 0 ? level : 0);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            std::uint16_t& v = photosite(row, col);
            const int value = std::max(int(v) - int(black), 0);
            // Gains are in 1/512: a value of 100 at row 0, column 0 becomes 100 * 1141 >> 9 = 222.
            // The largest case, 1023 * 1178 >> 9 = 2353, still fits 16 bits.
            v = std::uint16_t(value * position_gain[row & 3][col & 1] >> 9);
        }
    // The order matters: the fixed balance is the fallback, the automatic one replaces it if it
    // finds usable blocks, and the matrix choice reads whichever multipliers result.
    canon_600_fixed_wb(1311);
    canon_600_auto_wb();
    canon_600_coeff();
    // Uses the smallest gain, 1109, so every position can reach this white level. With a black
    // level of 0 it is 1023 * 1109 >> 9 = 2215.
    maximum = unsigned(std::max(0, (1023 - int(black)) * 1109 >> 9));
    // The level has already been subtracted from the samples, so leaving it set would have it
    // counted twice.
    black = 0;
}

// Interpolates the gains between the two table rows around the temperature and stores their
// reciprocals. For 1311 the rows are 1119 and 1399, frac is 192 / 280 = 0.686, and the first gain
// is about 457. Outside the table, or on an exact match, lo equals hi and that row is used alone.
void raw_decoder::canon_600_fixed_wb(int temperature) {
    int lo = 3, hi = 0;
    while (lo > 0 && fixed_wb_table[lo][0] > temperature) --lo;
    while (hi < 3 && fixed_wb_table[hi][0] < temperature) ++hi;
    const double frac = lo == hi ? 0
                                 : double(temperature - fixed_wb_table[lo][0]) /
                                       (fixed_wb_table[hi][0] - fixed_wb_table[lo][0]);
    for (int i = 0; i < 4; ++i)
        applied_multipliers[i] =
            float(1.0 / (frac * fixed_wb_table[hi][i + 1] + (1 - frac) * fixed_wb_table[lo][i + 1]));
}

// Judges a pair of colour ratios, in 1/1024, against a line of expected greys. Returns 0 if it
// fits as it stands, 1 if ratio was changed in place to fit, and 2 if it is too far off to use.
int raw_decoder::canon_600_color(int ratio[2], int margin) {
    bool clamped = false;
    if (!flash_used) {
        if (ratio[1] < -264 || ratio[1] > 461) return 2;
        if (ratio[1] < -50) ratio[1] = -50, clamped = true;
        if (ratio[1] > 307) ratio[1] = 307, clamped = true;
    } else {
        if (ratio[1] < -104) ratio[1] = -104, clamped = true;
        if (ratio[1] > 12) ratio[1] = 12, clamped = true;
    }
    // ratio[1] selects the expected ratio[0]. The two slopes meet: 196 gives -76 - 38 = -114 on
    // one, and 197 gives 9 - 123 = -114 on the other.
    const int target = !flash_used && ratio[1] >= 197 ? (ratio[1] * 48 >> 10) - 123 : -(ratio[1] * 398 >> 10) - 38;
    // With ratio[1] = 100 and no flash the target is -76, so a margin of 20 accepts -96 to -56. A
    // clamped ratio[1] cannot return 0, because the caller must then apply the changed pair.
    if (ratio[0] >= target - margin && ratio[0] <= target + 20 && !clamped) return 0;
    if (std::abs(target - ratio[0]) >= 4 * margin) return 2;
    // Moves ratio[0] to the nearer edge of the accepted band: for target -76 and margin 20, -120
    // becomes -96 and -40 becomes -56.
    ratio[0] = target - std::min(margin, std::max(target - ratio[0], -20));
    return 1;
}

// Sums near-grey blocks of four rows by two columns and sets the multipliers to the reciprocals of
// the sums. If no block qualifies, the multipliers set earlier stay.
void raw_decoder::canon_600_auto_wb() {
    // The finite test and the clamp keep lround within the range of long.
    const long ev = std::isfinite(canon_exposure_value) ? std::lround(std::clamp(canon_exposure_value, -1e6f, 1e6f)) : 0;
    // The margin narrows as the exposure value rises: 150 below 10, then 80, 60 and 40 at 10, 11
    // and 12, and 20 above. Flash overrides it with 80.
    int margin = ev < 10 ? 150 : ev > 12 ? 20 : int(280 - 20 * ev);
    if (flash_used) margin = 80;
    double total[2][8] = {};
    int count[2] = {};
    for (int row = 14; row < int(height) - 14; row += 4)
        for (int col = 10; col < width; col += 2) {
            // Two sets of four: the block's first two rows and its last two, by filter colour.
            int test[8] = {};
            for (int i = 0; i < 8; ++i) {
                const int r = row + (i >> 1), c = col + (i & 1);
                if (c >= width || r >= height) goto next;
                test[(i & 4) + filter_color(r, c)] = photosite(r, c);
            }
            // Drops dark and near-saturated blocks. A colour that did not occur in a set left a
            // zero, which fails here too, so the divisions below never see a zero.
            for (int v : test)
                if (v < 150 || v > 1500) goto next;
            for (int i = 0; i < 4; ++i)
                if (std::abs(test[i] - test[i + 4]) > 50) goto next;
            {
                int ratio[2][2], result[2];
                for (int s = 0; s < 2; ++s) {
                    // Relates colour 1 to colour 0 and colour 3 to colour 2, as an offset in
                    // 1/1024: 550 against 500 gives 50 * 1024 / 500 = 102.
                    for (int k = 0; k < 2; ++k)
                        ratio[s][k] = (test[s * 4 + k * 2 + 1] - test[s * 4 + k * 2]) * 1024 / test[s * 4 + k * 2];
                    result[s] = canon_600_color(ratio[s], margin);
                }
                // Combines both verdicts: 0 means both sets fit, 1 means at least one was
                // adjusted, and a 2 in either makes the value exceed 1 and rejects the block.
                const int st = result[0] | result[1];
                if (st > 1) goto next;
                for (int s = 0; s < 2; ++s)
                    if (result[s])
                        for (int k = 0; k < 2; ++k)
                            test[s * 4 + k * 2 + 1] = test[s * 4 + k * 2] * (1024 + ratio[s][k]) >> 10;
                for (int i = 0; i < 8; ++i) total[st][i] += test[i];
                ++count[st];
            }
        next:;
        }
    if (count[0] | count[1]) {
        // Adjusted blocks are used only when they outnumber the untouched ones by more than 200 to
        // 1: with 3 untouched, it takes 601. With no untouched block a single adjusted one is
        // enough.
        const int st = count[0] * 200 < count[1];
        for (int i = 0; i < 4; ++i)
            if (total[st][i] + total[st][i + 4] > 0) applied_multipliers[i] = float(1.0 / (total[st][i] + total[st][i + 4]));
    }
}

// Picks a matrix from the balance of colours 1 and 3 against colour 2, so it must run after the
// multipliers are final. The fixed balance for 1311 gives mc of about 1.21 and yc of about 0.76,
// hence matrix 1. Combinations outside the tested ranges keep matrix 0, and flash always takes 5.
void raw_decoder::canon_600_coeff() {
    const double mc = applied_multipliers[1] / applied_multipliers[2];
    const double yc = applied_multipliers[3] / applied_multipliers[2];
    int t = 0;
    if (mc > 1 && mc <= 1.28 && yc < 0.8789) t = 1;
    if (mc > 1.28 && mc <= 2) {
        if (yc < 0.8789)
            t = 3;
        else if (yc <= 2)
            t = 4;
    }
    if (flash_used) t = 5;
    raw_color = 0;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < colors && c < 4; ++c) camera_to_rgb[i][c] = matrices[t][i * 4 + c] / 1024.0f;
}

}  // namespace raw
