// Foveon X3F pictures: three full samples per pixel coded as differences through a code tree, and
// the interpolation that turns them into colour with the calibration of the file's CAMF section.
//
// The CAMF section is scrambled with a generator the format keeps to itself, which is not carried
// here: the section stays unread, every lookup finds nothing, and the interpolation ends at its
// white-balance step with the picture as loaded (negative samples clipped to 0). The lookups and
// every later step work on a section given in the clear.
#include "raw/decoder.h"

#include "framework/told_once.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace raw {

void raw_decoder::foveon_decoder(unsigned size, std::uint32_t code) {
    if (!code) {
        size = std::min(size, 1024u);
        foveon_codes.assign(size, 0);
        for (auto& c : foveon_codes) c = read_u32();
        foveon_nodes.assign(2048, foveon_node{{0, 0}, 0});
        foveon_free_node = 0;
    }
    const int current = foveon_free_node++;
    if (foveon_free_node > 2048) {
        kiv::tell_about_file(input_path, "decoder table overflow");
        throw failure("foveon_decoder");
    }
    if (code)
        for (unsigned i = 0; i < foveon_codes.size(); ++i)
            if (foveon_codes[i] == code) {
                foveon_nodes[std::size_t(current)].leaf = int(i);
                return;
            }
    const std::uint32_t length = code >> 27;
    if (length > 26) return;
    const std::uint32_t child = ((code << 1) & 0x7ffffff) | ((length + 1) << 27);
    foveon_nodes[std::size_t(current)].branch[0] = foveon_free_node;
    foveon_decoder(size, child);
    foveon_nodes[std::size_t(current)].branch[1] = foveon_free_node;
    foveon_decoder(size, child + 1);
}

void raw_decoder::foveon_load_raw() {
    const std::uint32_t fixed = read_u32();
    std::int16_t diff[1024];
    read_u16_array(reinterpret_cast<std::uint16_t*>(diff), 1024);
    if (!fixed) foveon_decoder(1024, 0);
    const bool skip_word = std::atoi(model + 2) < 14;
    std::uint32_t bits = 0;
    int bit = -1;  // bits of `bits` not yet taken: bit + 1 of them
    auto next_word = [&] {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | std::uint32_t(std::max(read_byte(), 0));
        return w;
    };
    for (int row = 0; row < height; ++row) {
        int pred[3] = {};
        if (row && !fixed && bit == -1 && skip_word) (void)read_u32();
        for (int col = 0; col < width; ++col) {
            if (fixed) {
                const std::uint32_t w = read_u32();
                pred[2] += diff[w & 0x3ff];
                pred[1] += diff[(w >> 10) & 0x3ff];
                pred[0] += diff[(w >> 20) & 0x3ff];
            } else {
                for (int& p : pred) {
                    int node = 0;
                    while (foveon_nodes[std::size_t(node)].branch[0]) {
                        if (bit < 0) bits = next_word(), bit = 31;
                        node = foveon_nodes[std::size_t(node)].branch[(bits >> bit--) & 1];
                    }
                    p += diff[foveon_nodes[std::size_t(node)].leaf & 1023];
                }
            }
            auto& cell = image[std::size_t(row) * shrunk_width + std::size_t(col)];
            for (int c = 0; c < 3; ++c) {
                if (pred[c] < -65536 || pred[c] > 65535) data_error();
                cell[std::size_t(c)] = std::uint16_t(pred[c]);
            }
        }
    }
    if (document_mode)
        for (auto& cell : image)
            for (auto& v : cell)
                if (std::int16_t(v) < 0) v = 0;
    foveon_load_camf();
}

void raw_decoder::foveon_load_camf() {
    // The section's unscrambling is not carried: it stays unread, so no lookup finds a block.
    meta_data.clear();
}

namespace {

// The block at `at` of the CAMF section when it is whole: its name, its data header offset and
// its length; nullptr otherwise.
struct camf_block {
    const std::uint8_t* start;
    std::uint32_t length;
    const char* name;
    std::uint32_t data;
};

// A text of the section at `at`, or nullptr when it is not terminated inside the section.
const char* camf_text(const std::vector<std::uint8_t>& m, std::uint64_t at) {
    if (at >= m.size()) return nullptr;
    const void* end = std::memchr(m.data() + at, 0, m.size() - std::size_t(at));
    return end ? reinterpret_cast<const char*>(m.data() + at) : nullptr;
}

}  // namespace

const char* raw_decoder::foveon_camf_param(const char* block, const char* param) {
    const auto& m = meta_data;
    const std::uint64_t size = m.size();
    for (std::uint64_t at = 0; at + 20 <= size;) {
        const std::uint8_t* pos = m.data() + at;
        if (std::memcmp(pos, "CMb", 3)) break;
        const std::uint32_t length = peek_u32(pos + 8);
        // A block shorter than its own header would never move the walk on.
        if (length < 20) break;
        if (pos[3] == 'P') {
            const char* name = camf_text(m, at + peek_u32(pos + 12));
            const std::uint64_t header = at + peek_u32(pos + 16);
            if (name && !std::strcmp(name, block) && header + 8 <= size) {
                std::uint32_t count = peek_u32(m.data() + header);
                const std::uint64_t texts = at + peek_u32(m.data() + header + 4);
                for (std::uint64_t pair = header + 8; count-- && pair + 8 <= size; pair += 8) {
                    const char* key = camf_text(m, texts + peek_u32(m.data() + pair));
                    if (key && !std::strcmp(key, param)) return camf_text(m, texts + peek_u32(m.data() + pair + 4));
                }
            }
        }
        at += length;
    }
    return nullptr;
}

std::vector<std::uint32_t> raw_decoder::foveon_camf_matrix(unsigned dim[3], const char* name) {
    const auto& m = meta_data;
    const std::uint64_t size = m.size();
    for (std::uint64_t at = 0; name && at + 20 <= size;) {
        const std::uint8_t* pos = m.data() + at;
        if (std::memcmp(pos, "CMb", 3)) break;
        const std::uint32_t length = peek_u32(pos + 8);
        if (length < 20) break;
        const char* block = pos[3] == 'M' ? camf_text(m, at + peek_u32(pos + 12)) : nullptr;
        if (block && !std::strcmp(block, name)) {
            const std::uint64_t header = at + peek_u32(pos + 16);
            if (header + 12 > size) break;
            const std::uint32_t type = peek_u32(m.data() + header), count = peek_u32(m.data() + header + 4);
            const std::uint64_t data = at + peek_u32(m.data() + header + 8);
            if (count > 3 || header + 12 + 12 * std::uint64_t(count) > size) break;
            dim[0] = dim[1] = dim[2] = 1;
            for (unsigned i = count, k = 0; i--; ++k) dim[i] = peek_u32(m.data() + header + 12 + 12 * k);
            const std::uint64_t total = std::uint64_t(dim[0]) * dim[1] * dim[2];
            if (total > size / 4) break;
            const bool small = type == 0 || type == 6;
            if (data + total * (small ? 2 : 4) + (small ? 2 : 0) > size) break;
            std::vector<std::uint32_t> values(checked_count(std::int64_t(total), 4, "foveon_camf_matrix()"));
            for (std::uint64_t i = 0; i < total; ++i)
                values[std::size_t(i)] = small ? peek_u32(m.data() + data + 2 * i) & 0xffff : peek_u32(m.data() + data + 4 * i);
            return values;
        }
        at += length;
    }
    kiv::tell_about_file_formatted(input_path, "\"%s\" matrix not found!", name ? name : "");
    return {};
}

int raw_decoder::foveon_read_fixed(void* destination, unsigned count, const char* name) {
    unsigned dim[3];
    const std::vector<std::uint32_t> values = foveon_camf_matrix(dim, name);
    if (values.empty()) return 0;
    std::memcpy(destination, values.data(), std::min<std::size_t>(count, values.size()) * 4);
    return 1;
}

float raw_decoder::foveon_avg(const std::int16_t* pix, const int range[2], float column_filter) {
    if (range[1] < range[0]) return 0;
    float sum = 0, min = FLT_MAX, max = -FLT_MAX;
    for (int i = range[0]; i <= range[1]; ++i) {
        // Column 0 has no left neighbour: it counts as its own.
        const float v = pix[i * 4] + (pix[i * 4] - pix[(i ? i - 1 : i) * 4]) * column_filter;
        sum += v;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    if (range[1] - range[0] == 1) return sum / 2;
    return (sum - min - max) / float(range[1] - range[0] - 1);
}

std::vector<std::int16_t> raw_decoder::foveon_make_curve(double max, double mul, double filter) {
    if (!filter) filter = 0.8;
    double steps = 4 * M_PI * max / filter;
    if (!(steps >= 0)) steps = 0;
    if (steps > 0x7fffffff) out_of_memory("foveon_make_curve()");
    const unsigned size = unsigned(steps);
    std::vector<std::int16_t> curve(checked_count(std::int64_t(size) + 1, 2, "foveon_make_curve()"), 0);
    curve[0] = std::int16_t(size);
    for (unsigned i = 0; i < size; ++i) {
        const double x = i * filter / max / 4;
        const double v = (std::cos(x) + 1) / 2 * std::tanh(i * filter / mul) * mul + 0.5;
        curve[i + 1] = std::isfinite(v) ? std::int16_t(int(std::clamp(v, -32768.0, 32767.0))) : 0;
    }
    return curve;
}

void raw_decoder::foveon_make_curves(std::vector<std::int16_t> curves[3], const float dq[3], const float div[3],
                                     float filter) {
    double mul[3], max = 0;
    for (int c = 0; c < 3; ++c) {
        mul[c] = dq[c] / div[c];
        if (mul[c] > max) max = mul[c];
    }
    for (int c = 0; c < 3; ++c) curves[c] = foveon_make_curve(max, mul[c], filter);
}

int raw_decoder::foveon_apply_curve(const std::vector<std::int16_t>& curve, int value) {
    if (curve.empty()) return 0;
    const int steps = std::uint16_t(curve[0]);
    if (std::abs(value) >= steps || std::size_t(std::abs(value)) + 1 >= curve.size()) return 0;
    return value < 0 ? -curve[std::size_t(1 - value)] : curve[std::size_t(1 + value)];
}

namespace {

std::int16_t clip16(std::int64_t v, std::int64_t high = 32767) { return std::int16_t(std::clamp<std::int64_t>(v, -32768, high)); }

}  // namespace

void raw_decoder::foveon_interpolate() {
    if (verbose) std::fprintf(stderr, "Foveon interpolation...\n");
    const int h = height, w = width;
    std::int16_t* const pixels = reinterpret_cast<std::int16_t*>(image.data());
    auto pix = [&](int row, int col) { return pixels + (std::size_t(row) * w + std::size_t(col)) * 4; };
    // Without calibration the samples stay as loaded; below-zero noise is no light at all.
    auto uncalibrated = [&] {
        for (auto& cell : image)
            for (auto& v : cell)
                if (std::int16_t(v) < 0) v = 0;
    };
    if (image.size() < std::size_t(h) * w || shrunk_width != w) return uncalibrated();
    // Without a readable section every lookup below would fail: only the white balance is named.
    if (meta_data.empty()) {
        kiv::tell_about_file_formatted(input_path, "Invalid white balance \"%s\"", model_extra);
        return uncalibrated();
    }

    int dscr[2][2] = {}, satlev[3] = {}, keep[4] = {}, active[4] = {}, dstb[4] = {};
    float ppm[3][3][3] = {}, chroma_dq[3] = {}, color_dq[3] = {}, cfilt = 0, ddft[2][3][2] = {};
    float cam_xyz[3][3] = {}, correct[3][3] = {}, last[3][3] = {}, trans[3][3] = {}, div[3] = {};
    foveon_read_fixed(dscr, 4, "DarkShieldColRange");
    foveon_read_fixed(ppm, 27, "PostPolyMatrix");
    foveon_read_fixed(satlev, 3, "SaturationLevel");
    foveon_read_fixed(keep, 4, "KeepImageArea");
    foveon_read_fixed(active, 4, "ActiveImageArea");
    foveon_read_fixed(chroma_dq, 3, "ChromaDQ");
    foveon_read_fixed(color_dq, 3, foveon_camf_param("IncludeBlocks", "ColorDQ") ? "ColorDQ" : "ColorDQCamRGB");
    if (foveon_camf_param("IncludeBlocks", "ColumnFilter")) foveon_read_fixed(&cfilt, 1, "ColumnFilter");

    // Dark drift: per set (top, bottom) and channel a slope and an offset.
    if (!foveon_camf_param("IncludeBlocks", "DarkDrift") || !foveon_read_fixed(ddft, 12, "DarkDrift"))
        for (int set = 0; set < 2; ++set) {
            foveon_read_fixed(dstb, 4, set ? "DarkShieldBottom" : "DarkShieldTop");
            const int left = std::max(dstb[0], 0), top = std::max(dstb[1], 0);
            const int right = std::min(dstb[2], w - 1), bottom = std::min(dstb[3], h - 1);
            if (left > right || top > bottom) continue;
            for (int c = 0; c < 3; ++c) {
                double total = 0;
                for (int row = top; row <= bottom; ++row)
                    for (int col = left; col <= right; ++col) total += pix(row, col)[c];
                ddft[set][c][1] = float(total / (double(bottom - top + 1) * (right - left + 1)));
            }
        }

    const char* illuminant = foveon_camf_param("WhiteBalanceIlluminants", model_extra);
    if (!illuminant) {
        kiv::tell_about_file_formatted(input_path, "Invalid white balance \"%s\"", model_extra);
        return uncalibrated();
    }
    foveon_read_fixed(cam_xyz, 9, illuminant);
    foveon_read_fixed(correct, 9, foveon_camf_param("WhiteBalanceCorrections", model_extra));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) last[i][j] += correct[i][k] * cam_xyz[k][j];
    for (int c = 0; c < 3; ++c) {
        float diag[3];
        for (int i = 0; i < 3; ++i)
            diag[i] = last[(i + 1) % 3][(c + 1) % 3] * last[(i + 2) % 3][(c + 2) % 3] -
                      last[(i + 1) % 3][(c + 2) % 3] * last[(i + 2) % 3][(c + 1) % 3];
        div[c] = diag[0] * 0.3127f + diag[1] * 0.329f + diag[2] * 0.3583f;
    }
    char neutral[128];
    std::snprintf(neutral, sizeof neutral, "%sRGBNeutral", model_extra);
    if (foveon_camf_param("IncludeBlocks", neutral)) foveon_read_fixed(div, 3, neutral);
    const float largest = std::max({div[0], div[1], div[2]});
    // A white balance with no positive channel cannot be normalised: the calibration is unusable.
    if (!(largest > 0) || !std::isfinite(largest)) return uncalibrated();
    for (float& d : div) d = d / largest > 0 ? d / largest : 1;

    double t[3] = {}, dsum;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += camera_to_rgb[i][k] * last[k][j];
            trans[i][j] = float(v * div[j]);
            t[i] += trans[i][j];
        }
    dsum = (6 * t[0] + 11 * t[1] + 3 * t[2]) / 20;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) last[i][c] = t[i] != 0 ? float(trans[i][c] * dsum / t[i]) : 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float v = 0;
            for (int c = 0; c < 3; ++c) v += (i == c ? 32 : -1) * last[c][j] / 30;
            trans[i][j] = v;
        }

    std::vector<std::int16_t> curves[8];
    foveon_make_curves(curves, color_dq, div, cfilt);
    for (float& q : chroma_dq) q /= 3;
    foveon_make_curves(curves + 3, chroma_dq, div, cfilt);
    for (int c = 0; c < 3; ++c) dsum += chroma_dq[c] / div[c];
    curves[6] = foveon_make_curve(dsum, dsum, cfilt);
    curves[7] = foveon_make_curve(dsum * 2, dsum * 2, cfilt);

    unsigned dim[3] = {};
    const std::vector<std::uint32_t> gain_bits = foveon_camf_matrix(dim, "SpatialGain");
    // The steps below read rows 8 to 15 and the last 22 rows, and a grid of at least 2 x 2 points.
    if (gain_bits.empty() || dim[0] != 3 || dim[1] < 2 || dim[2] < 2 || h < 22 || w < 5) return uncalibrated();
    std::vector<float> sgain(gain_bits.size());
    std::memcpy(sgain.data(), gain_bits.data(), gain_bits.size() * 4);
    const int d1 = int(dim[1]), d2 = int(dim[2]);
    const int sgx = (w + d1 - 2) / (d1 - 1);

    // Black per row.
    std::vector<std::array<float, 3>> black(checked_count(h, 12, "foveon_interpolate()"));
    for (auto& range : dscr) {
        range[0] = std::clamp(range[0], 0, w - 1);
        range[1] = std::clamp(range[1], 0, w - 1);
    }
    auto drift = [&](int row, int c, int term) {
        const float f = float(row) / float(h - 1);
        return ddft[0][c][term] * (1 - f) + ddft[1][c][term] * f;
    };
    for (int row = 0; row < h; ++row)
        for (int c = 0; c < 3; ++c)
            black[std::size_t(row)][std::size_t(c)] =
                (foveon_avg(pix(row, 0) + c, dscr[0], cfilt) + 3 * foveon_avg(pix(row, 0) + c, dscr[1], cfilt) -
                 drift(row, c, 0)) / 4 -
                drift(row, c, 1);
    std::copy(black.begin() + 8, black.begin() + 16, black.begin());
    std::copy(black.begin() + (h - 22), black.begin() + (h - 11), black.begin() + (h - 11));
    {
        const auto before = black;
        for (int row = 1; row < h - 1; ++row)
            for (int c = 0; c < 3; ++c) {
                const float up = before[std::size_t(row - 1)][std::size_t(c)],
                            down = before[std::size_t(row + 1)][std::size_t(c)],
                            v = before[std::size_t(row)][std::size_t(c)];
                if (v > up && v > down) black[std::size_t(row)][std::size_t(c)] = std::max(up, down);
                if (v < up && v < down) black[std::size_t(row)][std::size_t(c)] = std::min(up, down);
            }
        for (int c = 0; c < 3; ++c) {
            black[std::size_t(h - 1)][std::size_t(c)] =
                (before[std::size_t(h - 1)][std::size_t(c)] + before[std::size_t(h - 2)][std::size_t(c)]) / 2;
            black[0][std::size_t(c)] = (before[1][std::size_t(c)] + before[3][std::size_t(c)]) / 2;
        }
    }
    const float weight = float(1 - std::exp(-1.0 / 24));
    float fsum[3] = {};
    for (int c = 0; c < 3; ++c) {
        for (int row = 1; row < h; ++row) {
            float& b = black[std::size_t(row)][std::size_t(c)];
            const float prev = black[std::size_t(row - 1)][std::size_t(c)];
            b = (b - prev) * weight + prev;
        }
        for (int row = 0; row < h; ++row) fsum[c] += black[std::size_t(row)][std::size_t(c)];
        fsum[c] /= float(h);
        float l = black[std::size_t(h - 1)][std::size_t(c)];
        for (int row = h - 1; row >= 0; --row) {
            float& b = black[std::size_t(row)][std::size_t(c)];
            b = (b - fsum[c] - l) * weight + l;
            l = b;
        }
    }
    {
        double total[3] = {};
        int count = 0;
        for (int row = 2; row < h; row += 4)
            for (int col = 2; col < w; col += 4, ++count)
                for (int c = 0; c < 3; ++c) total[c] += pix(row, col)[c];
        for (auto& b : black)
            for (int c = 0; c < 3; ++c) b[std::size_t(c)] += fsum[c] / 2 + float(total[c] / (count * 100.0));
    }

    // Per pixel: dark drift, column filter, the polynomial and the spatial gain.
    std::vector<float> sgrow(std::size_t(d1) * 3);
    for (int row = 0; row < h; ++row) {
        const float num = float(row) / float(h - 1) * float(d2 - 1);
        const int f = std::min(int(num), d2 - 2);
        const float frac = num - float(f);
        for (int j = 0; j < d1 * 3; ++j)
            sgrow[std::size_t(j)] = sgain[std::size_t(f * d1 * 3 + j)] * (1 - frac) + sgain[std::size_t((f + 1) * d1 * 3 + j)] * frac;
        std::int16_t prev[3];
        for (int c = 0; c < 3; ++c) prev[c] = pix(row, 0)[c];
        for (int col = 0; col < w; ++col) {
            std::int16_t* p = pix(row, col);
            std::int64_t ipix[3];
            for (int c = 0; c < 3; ++c) {
                const std::int64_t diff = p[c] - prev[c];
                prev[c] = p[c];
                ipix[c] = p[c] + std::int64_t(std::floor(double(diff + (diff * diff >> 14)) * cfilt - drift(row, c, 1) -
                                                          drift(row, c, 0) * (float(col) / float(w) - 0.5f) -
                                                          black[std::size_t(row)][std::size_t(c)]));
            }
            std::int64_t work[3][3];
            for (int c = 0; c < 3; ++c) {
                work[0][c] = ipix[c] * ipix[c] >> 14;
                work[1][c] = ipix[c] * work[0][c] >> 14;
                work[2][2 - c] = ipix[(c + 1) % 3] * ipix[(c + 2) % 3] >> 14;
            }
            const int g = col / sgx, g1 = std::min(g + 1, d1 - 1), m = col % sgx;
            for (int c = 0; c < 3; ++c) {
                double val = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) val += double(ppm[c][i][j]) * double(work[i][j]);
                const double gain =
                    (sgrow[std::size_t(std::min(g, d1 - 1) * 3 + c)] * float(sgx - m) + sgrow[std::size_t(g1 * 3 + c)] * float(m)) /
                    float(sgx) / div[c];
                const double v = std::floor(double(ipix[c] + std::int64_t(std::floor(val))) * gain);
                p[c] = clip16(std::isfinite(v) ? std::int64_t(std::clamp(v, -1e9, 1e9)) : 0, 32000);
            }
        }
    }

    // Bad pixels: the mean of the neighbours each entry names.
    {
        static const int hood[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
        unsigned bad_dim[3];
        for (const std::uint32_t entry : foveon_camf_matrix(bad_dim, "BadPixels")) {
            const int col = int((entry >> 8) & 0xfff) - keep[0], row = int(entry >> 20) - keep[1];
            if (row < 1 || row > h - 2 || col < 1 || col > w - 2) continue;
            for (int c = 0; c < 3; ++c) {
                int sum = 0, n = 0;
                for (int i = 0; i < 8; ++i)
                    if (entry & (1u << i)) sum += pix(row + hood[i][0], col + hood[i][1])[c], ++n;
                if (n) pix(row, col)[c] = std::int16_t(sum / n);
            }
        }
    }

    // Red sharpening against a 5 x 5 smoothed red.
    {
        std::vector<int> hsm(checked_count(std::int64_t(h) * w, 4, "foveon_interpolate()"), 0);
        for (int row = 0; row < h; ++row)
            for (int col = 2; col < w - 2; ++col) {
                const auto r = [&](int k) { return int(pix(row, col + k)[0]); };
                hsm[std::size_t(row) * w + std::size_t(col)] = (6 * r(0) + 4 * (r(-1) + r(1)) + r(-2) + r(2) + 8) >> 4;
            }
        for (int row = 2; row < h - 2; ++row) {
            int smred_prev = 0;
            for (int col = 2; col < w - 2; ++col) {
                const auto s = [&](int k) { return hsm[std::size_t(row + k) * w + std::size_t(col)]; };
                const int smred = (6 * s(0) + 4 * (s(-1) + s(1)) + s(-2) + s(2) + 8) >> 4;
                if (col == 2) smred_prev = smred;
                std::int16_t& red = pix(row, col)[0];
                red = clip16(red + ((red - ((7 * smred + smred_prev) >> 3)) >> 3), 32000);
                smred_prev = smred;
            }
        }
    }

    // Highlights.
    {
        int limit = 65535;
        for (int c = 0; c < 3; ++c) {
            const double v = satlev[c] / div[c];
            if (std::isfinite(v) && v < limit) limit = int(v);
        }
        limit = limit * 9 >> 4;
        if (limit > 0)
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    std::int16_t* p = pix(row, col);
                    if (p[0] <= limit || p[1] <= limit || p[2] <= limit) continue;
                    const int min = std::min({p[0], p[1], p[2]}), max = std::max({p[0], p[1], p[2]});
                    if (min >= 2 * limit) {
                        p[0] = p[1] = p[2] = std::int16_t(max);
                    } else {
                        std::int64_t i = 0x4000 - (std::int64_t(min - limit) << 14) / limit;
                        i = 0x4000 - (i * i >> 14);
                        i = i * i >> 14;
                        for (int c = 0; c < 3; ++c) p[c] = clip16(p[c] + ((max - p[c]) * i >> 14));
                    }
                }
    }

    // Hue smoothing, then luminance smoothing, each from smoothed rows of the values before it.
    std::vector<std::array<int, 3>> smooth(checked_count(std::int64_t(h) * w, 12, "foveon_interpolate()"));
    auto sm = [&](int row, int col) -> std::array<int, 3>& { return smooth[std::size_t(row) * w + std::size_t(col)]; };
    for (int row = 0; row < h; ++row)
        for (int col = 1; col < w - 1; ++col)
            for (int c = 0; c < 3; ++c)
                sm(row, col)[std::size_t(c)] = (pix(row, col - 1)[c] + 2 * pix(row, col)[c] + pix(row, col + 1)[c] + 2) >> 2;
    for (int row = 1; row < h - 1; ++row)
        for (int col = 1; col < w - 1; ++col) {
            std::int16_t* p = pix(row, col);
            int dev[3], sum = 0;
            for (int c = 0; c < 3; ++c) {
                const int v = (sm(row - 1, col)[std::size_t(c)] + 2 * sm(row, col)[std::size_t(c)] +
                               sm(row + 1, col)[std::size_t(c)]) >> 2;
                sum += dev[c] = -foveon_apply_curve(curves[7], p[c] - v);
            }
            sum >>= 3;
            for (int c = 0; c < 3; ++c) p[c] = clip16(p[c] + dev[c] - sum);
        }
    for (int row = 0; row < h; ++row)
        for (int col = 2; col < w - 2; ++col)
            for (int c = 0; c < 3; ++c) {
                int s = 2;
                for (int k = -2; k <= 2; ++k) s += pix(row, col + k)[c];
                sm(row, col)[std::size_t(c)] = s >> 2;
            }
    for (int row = 2; row < h - 2; ++row)
        for (int col = 2; col < w - 2; ++col) {
            std::int16_t* p = pix(row, col);
            std::int64_t total[3] = {}, grand = 375, sum = 60;
            for (int c = 0; c < 3; ++c) {
                for (int k = -2; k <= 2; ++k) total[c] += sm(row + k, col)[std::size_t(c)];
                if (total[c] < 0) total[c] = 0;
                grand += total[c];
                sum += p[c];
            }
            if (sum < 0) sum = 0;
            const std::int64_t j = grand > 375 ? (sum << 16) / grand : sum * 174;
            for (int c = 0; c < 3; ++c)
                p[c] = clip16(p[c] + foveon_apply_curve(curves[6], int(clip16(((j * total[c] + 0x8000) >> 16) - p[c]))));
        }

    // Colour.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            std::int16_t* p = pix(row, col);
            int v[3];
            for (int c = 0; c < 3; ++c) v[c] = p[c] - foveon_apply_curve(curves[c], p[c]);
            const int s = (v[0] + 2 * v[1] + v[2]) >> 2;
            for (int c = 0; c < 3; ++c) v[c] -= foveon_apply_curve(curves[c], v[c] - s);
            for (int c = 0; c < 3; ++c) {
                const double x = double(trans[c][0]) * v[0] + double(trans[c][1]) * v[1] + double(trans[c][2]) * v[2];
                p[c] = std::int16_t(std::isfinite(x) ? std::clamp(x, 0.0, 24000.0) + 0.5 : 0);
            }
        }

    // Chroma smoothing through a quarter-size picture.
    {
        const int qh = h / 4, qw = w / 4, wide = qw * 4;
        std::vector<std::array<int, 3>> quarter(checked_count(std::int64_t(qh) * qw, 12, "foveon_interpolate()"));
        auto q = [&](int r, int c) -> std::array<int, 3>& { return quarter[std::size_t(r) * qw + std::size_t(c)]; };
        for (int r = qh - 1; r >= 0; --r)
            for (int c4 = 0; c4 < qw; ++c4)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x) sum += pix(r * 4 + y, c4 * 4 + x)[c];
                    q(r, c4)[std::size_t(c)] = r == qh - 1 ? sum >> 4 : (q(r + 1, c4)[std::size_t(c)] * 1840 + sum * 141 + 2048) >> 12;
                }
        std::vector<std::array<int, 3>> rtl(std::size_t(std::max(wide, 1))), ltr(rtl.size()), ttb(rtl.size());
        for (int row = 0; row < qh * 4; ++row) {
            if (row % 4 == 0) {
                int running[3] = {};
                for (int col = wide - 1; col >= 0; --col)
                    for (int c = 0; c < 3; ++c)
                        rtl[std::size_t(col)][std::size_t(c)] = running[c] =
                            (q(row / 4, col / 4)[std::size_t(c)] * 1485 + running[c] * 6707 + 4096) >> 13;
            }
            int running[3] = {};
            for (int col = 0; col < wide; ++col)
                for (int c = 0; c < 3; ++c)
                    ltr[std::size_t(col)][std::size_t(c)] = running[c] =
                        (rtl[std::size_t(col)][std::size_t(c)] * 1485 + running[c] * 6707 + 4096) >> 13;
            for (int col = 0; col < wide; ++col)
                for (int c = 0; c < 3; ++c)
                    ttb[std::size_t(col)][std::size_t(c)] =
                        row ? (ttb[std::size_t(col)][std::size_t(c)] * 6707 + ltr[std::size_t(col)][std::size_t(c)] * 1485 + 4096) >> 13
                            : ltr[std::size_t(col)][std::size_t(c)];
            for (int col = 0; col < wide; ++col) {
                std::int16_t* p = pix(row, col);
                const auto& s = ttb[std::size_t(col)];
                const std::int64_t i = 30 + std::int64_t(s[0]) + s[1] + s[2];
                if (i <= 0) continue;
                const std::int64_t j = ((30 + std::int64_t(p[0]) + p[1] + p[2]) << 16) / i;
                int ipix[3], sum = 0;
                for (int c = 0; c < 3; ++c)
                    sum += ipix[c] = foveon_apply_curve(curves[3 + c],
                                                        int(clip16(((s[std::size_t(c)] * j + 0x8000) >> 16) - p[c])));
                sum >>= 3;
                for (int c = 0; c < 3; ++c) p[c] = clip16(std::max(p[c] + ipix[c] - sum, 0));
            }
        }
    }

    // Trim to the active area.
    const int new_width = active[2] - active[0], first = active[1] - keep[1];
    const int rows = active[3] - 2 - first;
    if (new_width > 0 && active[0] >= 0 && active[0] + new_width <= w && first >= 0 && rows > 0 && first + rows <= h) {
        for (int m = 0; m < rows; ++m)
            std::memmove(&image[std::size_t(m) * new_width], &image[std::size_t(first + m) * w + std::size_t(active[0])],
                         std::size_t(new_width) * sizeof image[0]);
        image.resize(std::size_t(rows) * new_width);
        width = shrunk_width = std::uint16_t(new_width);
        height = shrunk_height = std::uint16_t(rows);
    }
    uncalibrated();
}

}  // namespace raw
