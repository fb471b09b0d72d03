#include "pix/pixel_ops.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/processor.h"

#include "framework/x86_vectors.h"
#ifdef TAMOR_X86_VECTORS
#define PIX_VECTOR_FIT 1
#endif

namespace pix {

namespace {

// Rows: the orientation 1 ... 8; columns: rotate left, rotate right, flip horizontal, flip vertical.
constexpr int orientation_table[8][4] = {
    {8, 6, 2, 4}, {5, 7, 1, 3}, {6, 8, 4, 2}, {7, 5, 3, 1},
    {4, 2, 6, 8}, {1, 3, 5, 7}, {2, 4, 8, 6}, {3, 1, 7, 5},
};

int orientation_step(int o, int column) {
    if (o == 0) o = 1;
    if (o < 1 || o > 8) return o;
    return orientation_table[o - 1][column];
}

// Every orientation transform sends source pixel (x, y) to a target byte offset that is affine in
// x and y: base + x * dx + y * dy.
struct orientation_plan {
    bool swap_sides = false;
    std::int64_t base = 0, dx = 0, dy = 0;
};

bool plan_orientation(int orientation, int w, int h, int bpp, orientation_plan& p) {
    const std::int64_t b = bpp;
    p.swap_sides = orientation >= 5 && orientation <= 8;
    const std::int64_t ts = std::int64_t(p.swap_sides ? h : w) * b;  // target stride
    switch (orientation) {
        case 2: p = {false, (w - 1) * b, -b, ts}; return true;                // (w-1-x, y)
        case 3: p = {false, (h - 1) * ts + (w - 1) * b, -b, -ts}; return true;  // (w-1-x, h-1-y)
        case 4: p = {false, (h - 1) * ts, b, -ts}; return true;               // (x, h-1-y)
        case 5: p = {true, 0, ts, b}; return true;                            // (y, x)
        case 6: p = {true, (h - 1) * b, ts, -b}; return true;                 // (h-1-y, x)
        case 7: p = {true, (w - 1) * ts + (h - 1) * b, -ts, -b}; return true;  // (h-1-y, w-1-x)
        case 8: p = {true, (w - 1) * ts, -ts, b}; return true;                // (y, w-1-x)
        default: return false;
    }
}

// Turned transforms write each source row down a target column. They go a block of source
// columns at a time, every row of the band through it: the block's target rows then fill from
// one end as the rows come, in a few cache lines and pages each. Pixels of four bytes are moved
// four rows by four columns at a time, turned in vector registers, so that each store writes four
// target pixels rather than one.
constexpr int turn_block = 16;

// Source pixels (x0 ... x0 + 3, y ... y + 3), `in` pointing at (x0, y) in rows `stride` bytes
// apart, to their places: target rows `out` + k * dx for column x0 + k, each holding its four
// pixels from `out` + k * dx on in the order of y (dy > 0) or against it.
template <int N>
bool turn_four(const std::uint8_t* in, std::int64_t stride, std::uint8_t* out, std::int64_t dx, std::int64_t dy) {
#ifdef PIX_VECTOR_FIT
    if constexpr (N == 4) {
        auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * stride)); };
        const __m128i a0 = load(0), a1 = load(1), a2 = load(2), a3 = load(3);
        const __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
        const __m128i t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
        // Column k of the four rows, top row first.
        __m128i columns[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                              _mm_unpackhi_epi64(t2, t3)};
        const std::int64_t first = dy > 0 ? 0 : 3 * dy;
        for (int k = 0; k < 4; ++k) {
            const __m128i c = dy > 0 ? columns[k] : _mm_shuffle_epi32(columns[k], _MM_SHUFFLE(0, 1, 2, 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * dx + first), c);
        }
        return true;
    }
#endif
    (void)in, (void)stride, (void)out, (void)dx, (void)dy;
    return false;
}

// A turned picture larger than this is written past the caches where it can be (`turn_lines`):
// it is far larger than they are, and each of its cache lines is written once, whole, so reading
// it in first, as an ordinary store does, only doubles the memory traffic. A smaller one stays
// cached for whatever reads it next.
constexpr std::int64_t streamed_turn_from = std::int64_t(16) << 20;
constexpr std::int64_t cache_line = 64;

#ifdef PIX_VECTOR_FIT
constexpr bool streamed_turns = true;
// Four rows of four pixels, `a`, made the group `g` of four columns.
inline void transpose_four(const __m128i (&a)[4], __m128i (&columns)[4][4], int g) {
    const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpacklo_epi32(a[2], a[3]);
    const __m128i t2 = _mm_unpackhi_epi32(a[0], a[1]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
    columns[0][g] = _mm_unpacklo_epi64(t0, t1);
    columns[1][g] = _mm_unpackhi_epi64(t0, t1);
    columns[2][g] = _mm_unpacklo_epi64(t2, t3);
    columns[3][g] = _mm_unpackhi_epi64(t2, t3);
}

// Each column's sixteen pixels written as one whole cache line of its target row, past the caches.
inline void stream_columns(const __m128i (&columns)[4][4], std::uint8_t* line, std::int64_t dx) {
    for (int k = 0; k < 4; ++k) {
        auto* out = reinterpret_cast<__m128i*>(line + k * dx);
        for (int g = 0; g < 4; ++g) _mm_stream_si128(out + g, columns[k][g]);
    }
}

// Sixteen source rows by four columns of four-byte pixels, `in` pointing at the first row's
// leftmost one in rows `stride` bytes apart, to their target rows `line` + k * dx for column k:
// sixteen pixels each, one whole aligned cache line, in the order the rows are met, written past
// the caches. A target that holds the rows bottom up is filled by meeting them bottom up (a
// negative stride), so no pixel is moved twice.
void turn_lines(const std::uint8_t* in, std::int64_t stride, std::uint8_t* line, std::int64_t dx) {
    __m128i columns[4][4];  // [column][g]: the column's pixels of rows 4g ... 4g + 3 as met
    for (int g = 0; g < 4; ++g) {
        const std::uint8_t* at = in + 4 * g * stride;
        __m128i a[4];
        for (int k = 0; k < 4; ++k) a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k * stride));
        transpose_four(a, columns, g);
    }
    stream_columns(columns, line, dx);
}

// The same for rows of three-byte RGB pixels, each made a four-byte opaque one as it is loaded:
// a row's four pixels are its next twelve bytes, taken from a sixteen-byte load that starts at
// them or, for the `last` four columns of a block (whose load must not pass the end of their
// row), four bytes before them. The byte shuffle is in every processor with AVX2.
template <bool last>
__attribute__((target("avx2"))) void turn_rgb_lines(const std::uint8_t* in, std::int64_t stride, std::uint8_t* line,
                                                   std::int64_t dx) {
    const __m128i order = last ? _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1)
                               : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const std::uint8_t* const from = last ? in - 4 : in;
    __m128i columns[4][4];
    for (int g = 0; g < 4; ++g) {
        const std::uint8_t* at = from + 4 * g * stride;
        __m128i a[4];
        for (int k = 0; k < 4; ++k)
            a[k] = _mm_or_si128(
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k * stride)), order), opaque);
        transpose_four(a, columns, g);
    }
    stream_columns(columns, line, dx);
}
#else
constexpr bool streamed_turns = false;
void turn_lines(const std::uint8_t*, std::int64_t, std::uint8_t*, std::int64_t) {}
#endif

// Places rows [first, end) of the picture; `rows` holds them from picture row `band_top` on, and
// picture columns `left` ... `left` + rows.width - 1. `streamed`: the target is large enough to be
// written past the caches (`streamed_turn_from`).
template <int N>
void place_rows(std::uint8_t* target, const bitmap& rows, int left, int band_top, const orientation_plan& p, int first,
                int end, bool streamed) {
    auto out_at = [&](int x, int y) { return target + p.base + std::int64_t(left + x) * p.dx + std::int64_t(y) * p.dy; };
    if (!p.swap_sides) {
        for (int y = first; y < end; ++y) {
            const std::uint8_t* in = rows.row(y - band_top);
            std::uint8_t* out = out_at(0, y);
            if (p.dx == N) {
                std::memcpy(out, in, std::size_t(rows.width) * N);
                continue;
            }
            for (int x = 0; x < rows.width; ++x, in += N, out += p.dx) std::memcpy(out, in, N);
        }
        return;
    }
    // Columns [x0, x1) of rows [y, y_end).
    auto place_cached = [&](int x0, int x1, int y, int y_end) {
        for (; y + 4 <= y_end; y += 4) {
            const std::uint8_t* in = rows.row(y - band_top);
            int x = x0;
            for (; x + 4 <= x1; x += 4)
                if (!turn_four<N>(in + std::int64_t(x) * N, rows.stride, out_at(x, y), p.dx, p.dy)) break;
            for (; x < x1; ++x)
                for (int k = 0; k < 4; ++k) std::memcpy(out_at(x, y + k), in + k * rows.stride + std::int64_t(x) * N, N);
        }
        for (; y < y_end; ++y) {
            const std::uint8_t* in = rows.row(y - band_top) + std::int64_t(x0) * N;
            std::uint8_t* out = out_at(x0, y);
            for (int x = x0; x < x1; ++x, in += N, out += p.dx) std::memcpy(out, in, N);
        }
    };
    // Streamed, each target row takes whole cache lines of sixteen rows: those rows begin where
    // the row's bytes meet a line, the same row for every target row when the target's rows are
    // whole lines. The rows before the first such line and after the last are placed as cached.
    int lines_from = end, lines_end = end;
    if (N == 4 && streamed_turns && streamed && (p.dx % cache_line) == 0 && (p.dy == 4 || p.dy == -4) &&
        reinterpret_cast<std::uintptr_t>(target) % 4 == 0) {
        // The byte offset within its line of the first row's pixel (ascending), or of the
        // sixteenth's (descending), in any target row; each row further moves it by 4.
        const bool ascending = p.dy > 0;
        const std::int64_t offset = p.base + std::int64_t(left) * p.dx + std::int64_t(first + (ascending ? 0 : 15)) * p.dy;
        const auto phase = std::int64_t((reinterpret_cast<std::uintptr_t>(target) + std::uintptr_t(offset)) % cache_line);
        lines_from = first + int(ascending ? (cache_line - phase) % cache_line : phase) / 4;
        lines_end = lines_from + std::max(0, end - lines_from) / 16 * 16;
        if (lines_end <= lines_from) lines_from = lines_end = end;
    }
    for (int x0 = 0; x0 < rows.width; x0 += turn_block) {
        const int x1 = std::min(rows.width, x0 + turn_block);
        place_cached(x0, x1, first, lines_from);
        for (int y = lines_from; y < lines_end; y += 16) {
            const std::uint8_t* in = rows.row(y - band_top);
            int x = x0;
            for (; x + 4 <= x1; x += 4) {
                if (p.dy > 0)
                    turn_lines(in + std::int64_t(x) * N, rows.stride, out_at(x, y), p.dx);
                else
                    turn_lines(in + 15 * rows.stride + std::int64_t(x) * N, -rows.stride, out_at(x, y + 15), p.dx);
            }
            if (x < x1) place_cached(x, x1, y, y + 16);
        }
        place_cached(x0, x1, lines_end, end);
    }
#ifdef PIX_VECTOR_FIT
    // Streamed stores are ordered only by a fence: whoever reads the picture next, on this thread
    // or another, sees them all.
    if (lines_end > lines_from) _mm_sfence();
#endif
}

// Whether the target holds the transform of a w x h picture in `format`.
bool plan_fits(const bitmap& target, int w, int h, int format, int orientation) {
    orientation_plan p;
    if (!plan_orientation(orientation, w, h, bytes_per_pixel(format), p) || bytes_per_pixel(format) == 0) return false;
    return target.data != nullptr && target.format == format && target.width == (p.swap_sides ? h : w) &&
           target.height == (p.swap_sides ? w : h);
}

// `rows` holds picture columns `left` ... of a picture_width x picture_height picture.
bool orient_band(bitmap& target, const bitmap& rows, int left, int band_top, int orientation, int picture_width,
                 int picture_height, int first, int end) {
    if (!plan_fits(target, picture_width, picture_height, rows.format, orientation)) return false;
    orientation_plan p;
    plan_orientation(orientation, picture_width, picture_height, rows.pixel_bytes, p);
    const bool streamed = target.size > streamed_turn_from;
    switch (rows.pixel_bytes) {
        case 1: place_rows<1>(target.data, rows, left, band_top, p, first, end, streamed); return true;
        case 2: place_rows<2>(target.data, rows, left, band_top, p, first, end, streamed); return true;
        case 3: place_rows<3>(target.data, rows, left, band_top, p, first, end, streamed); return true;
        case 4: place_rows<4>(target.data, rows, left, band_top, p, first, end, streamed); return true;
        case 6: place_rows<6>(target.data, rows, left, band_top, p, first, end, streamed); return true;
        default: return false;
    }
}

bool orient(const bitmap& s, bitmap& t, int orientation) {
    if (s.empty() || s.pixel_bytes == 0) return false;
    orientation_plan p;
    if (!plan_orientation(orientation, s.width, s.height, s.pixel_bytes, p)) return false;
    if (!t.allocate(p.swap_sides ? s.height : s.width, s.format, p.swap_sides ? s.width : s.height)) return false;
    return apply_orientation_rows(t, s, orientation, 0, s.height);
}

int mirror_coordinate(int c, int n) {
    if (c < 0) c = -c;
    else if (c >= n) c = 2 * n - c - 1;
    return std::clamp(c, 0, n - 1);
}

}  // namespace

int orientation_rotate_left(int o) { return orientation_step(o, 0); }
int orientation_rotate_right(int o) { return orientation_step(o, 1); }
int orientation_flip_horizontal(int o) { return orientation_step(o, 2); }
int orientation_flip_vertical(int o) { return orientation_step(o, 3); }

int orientation_inverse(int o) {
    if (o == 6) return 8;
    if (o == 8) return 6;
    return o;
}

bool mirror_horizontal(const bitmap& s, bitmap& t) { return orient(s, t, 2); }
bool rotate_180(const bitmap& s, bitmap& t) { return orient(s, t, 3); }
bool mirror_vertical(const bitmap& s, bitmap& t) { return orient(s, t, 4); }
bool transpose(const bitmap& s, bitmap& t) { return orient(s, t, 5); }
bool rotate_90_cw(const bitmap& s, bitmap& t) { return orient(s, t, 6); }
bool transverse(const bitmap& s, bitmap& t) { return orient(s, t, 7); }
bool rotate_90_ccw(const bitmap& s, bitmap& t) { return orient(s, t, 8); }

bool apply_orientation(bitmap& target, const bitmap& source, int orientation) {
    return orient(source, target, orientation);
}

bool apply_orientation_rows(bitmap& target, const bitmap& s, int orientation, int first_row, int end_row) {
    if (s.empty()) return false;
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, s.height);
    if (first_row >= end_row) return plan_fits(target, s.width, s.height, s.format, orientation);
    return orient_band(target, s, 0, 0, orientation, s.width, s.height, first_row, end_row);
}

bool apply_orientation_band(bitmap& target, const bitmap& band, int band_top, int orientation, int picture_height) {
    if (band.empty() || band_top < 0 || band_top > picture_height - band.height) return false;
    return orient_band(target, band, 0, band_top, orientation, band.width, picture_height, band_top,
                       band_top + band.height);
}

bool apply_orientation_block(bitmap& target, const bitmap& block, int left, int top, int orientation,
                             int picture_width, int picture_height) {
    if (block.empty() || left < 0 || left > picture_width - block.width || top < 0 ||
        top > picture_height - block.height)
        return false;
    return orient_band(target, block, left, top, orientation, picture_width, picture_height, top, top + block.height);
}

bool apply_orientation_block_rgb(bitmap& target, const std::uint8_t* rgb, std::int64_t stride, int columns, int rows,
                                 int left, int top, int orientation, int picture_width, int picture_height) {
#ifdef PIX_VECTOR_FIT
    if (!streamed_turns || !kiv::processor_has_avx2() || !rgb || columns < 8 || columns % 4 != 0 || rows < 16 ||
        rows % 16 != 0 || left < 0 || left > picture_width - columns || top < 0 || top > picture_height - rows ||
        !plan_fits(target, picture_width, picture_height, format_rgba8, orientation))
        return false;
    orientation_plan p;
    plan_orientation(orientation, picture_width, picture_height, 4, p);
    if (!p.swap_sides || target.size <= streamed_turn_from || p.dx % cache_line != 0) return false;
    const bool ascending = p.dy > 0;
    auto out_at = [&](int x, int y) { return target.data + p.base + std::int64_t(left + x) * p.dx + std::int64_t(y) * p.dy; };
    // Every target row's run then starts a line, and every sixteen rows fill one.
    if (reinterpret_cast<std::uintptr_t>(out_at(0, ascending ? top : top + 15)) % cache_line != 0) return false;
    // In the order `place_rows` streams: a few target rows at a time, each filled along.
    for (int x0 = 0; x0 < columns; x0 += turn_block) {
        const int x1 = std::min(columns, x0 + turn_block);
        for (int y = 0; y < rows; y += 16) {
            // Met bottom up where the target holds the rows so.
            const std::uint8_t* in = rgb + std::int64_t(ascending ? y : y + 15) * stride;
            const std::int64_t step = ascending ? stride : -stride;
            std::uint8_t* const line = out_at(0, top + (ascending ? y : y + 15));
            for (int x = x0; x < x1; x += 4) {
                if (x + 4 < columns)
                    turn_rgb_lines<false>(in + std::int64_t(x) * 3, step, line + std::int64_t(x) * p.dx, p.dx);
                else
                    turn_rgb_lines<true>(in + std::int64_t(x) * 3, step, line + std::int64_t(x) * p.dx, p.dx);
            }
        }
    }
    _mm_sfence();
    return true;
#else
    (void)target, (void)rgb, (void)stride, (void)columns, (void)rows, (void)left, (void)top, (void)orientation,
        (void)picture_width, (void)picture_height;
    return false;
#endif
}

const std::uint8_t* mirrored_pixel_at(const bitmap& b, int x, int y) {
    x = mirror_coordinate(x, b.width);
    y = mirror_coordinate(y, b.height);
    return b.data + std::int64_t(y) * b.stride + std::int64_t(x) * b.pixel_bytes;
}

float bilinear_mix(float tl, float tr, float br, float bl, float p, float q) {
    return (1 - q) * ((1 - p) * tl + p * tr) + q * ((1 - p) * bl + p * br);
}

void resample_bilinear(const bitmap& s, int sx, int sy, int sw, int sh, bitmap& t, int tx, int ty, int tw,
                       int th) {
    if (s.empty() || t.data == nullptr || (s.format != 3 && s.format != 5) || t.format != s.format) return;
    if (sw < 1 || sh < 1 || tx < 0 || ty < 0) return;
    tw = std::max(0, std::min(tw, t.width - tx));
    th = std::max(0, std::min(th, t.height - ty));
    if (tw == 0 || th == 0) return;
    const int bpp = s.pixel_bytes;
    // The step is kept as the ratio the caller asked for, not the one cut to the target.
    const float xstep = float(tw) / float(sw);
    const float ystep = float(th) / float(sh);
    static constexpr std::uint8_t outside3[3] = {255, 255, 255};
    static constexpr std::uint8_t outside5[4] = {100, 100, 100, 40};
    const std::uint8_t* outside = bpp == 3 ? outside3 : outside5;

    // The source positions and weights of every column and row, worked out once from the same
    // float positions as a per-pixel computation would use; the mix itself is integer, with
    // weights in 1/65536, which rounds like the float mix but for ties a millionth apart.
    struct tap {
        std::int64_t first, second;  // byte offsets (columns) or row indices (rows)
        std::uint32_t weight;        // of the second, in 1/65536
        bool inside;
    };
    auto taps = [](int n, int origin, float step, int size, bool columns, int bpp) {
        std::vector<tap> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const float f = float(origin) + float(i) / step;
            tap& k = out[static_cast<std::size_t>(i)];
            k.inside = !(f < 0 || f >= float(size));
            if (!k.inside) continue;
            const int a = int(std::floor(f)), b = int(std::ceil(f));
            const int ma = mirror_coordinate(a, size), mb = mirror_coordinate(b, size);
            k.first = columns ? std::int64_t(ma) * bpp : ma;
            k.second = columns ? std::int64_t(mb) * bpp : mb;
            k.weight = std::uint32_t(std::lround(double(f - std::trunc(f)) * 65536.0));
        }
        return out;
    };
    const std::vector<tap> xs = taps(tw, sx, xstep, s.width, true, bpp);
    const std::vector<tap> ys = taps(th, sy, ystep, s.height, false, bpp);
    for (int j = 0; j < th; ++j) {
        const tap& y = ys[static_cast<std::size_t>(j)];
        std::uint8_t* out = t.row(ty + j) + std::int64_t(tx) * bpp;
        if (!y.inside) {
            for (int i = 0; i < tw; ++i, out += bpp) std::memcpy(out, outside, static_cast<std::size_t>(bpp));
            continue;
        }
        const std::uint8_t* top = s.data + y.first * s.stride;
        const std::uint8_t* bottom = s.data + y.second * s.stride;
        const std::uint64_t q = y.weight, nq = 65536 - q;
        for (int i = 0; i < tw; ++i, out += bpp) {
            const tap& x = xs[static_cast<std::size_t>(i)];
            if (!x.inside) {
                std::memcpy(out, outside, static_cast<std::size_t>(bpp));
                continue;
            }
            const std::uint8_t* tl = top + x.first;
            const std::uint8_t* tr = top + x.second;
            const std::uint8_t* bl = bottom + x.first;
            const std::uint8_t* br = bottom + x.second;
            const std::uint32_t p = x.weight, np = 65536 - p;
            for (int c = 0; c < 3; ++c) {
                const std::uint64_t upper = std::uint64_t(tl[c]) * np + std::uint64_t(tr[c]) * p;
                const std::uint64_t lower = std::uint64_t(bl[c]) * np + std::uint64_t(br[c]) * p;
                out[c] = std::uint8_t(std::min<std::uint64_t>((upper * nq + lower * q + (std::uint64_t(1) << 31)) >> 32, 255));
            }
            if (bpp == 4) out[3] = tl[3];
        }
    }
}

// A thumbnail cut by the camera to nearly the main picture's frame can ask for a row or a column
// more than it has (floor(width x ratio) = height + 1 rounds its offset up to 0); the crop then
// keeps the picture as it is rather than copying past its last row or column.
void fit_into_square(std::int64_t w, std::int64_t h, int box, int& fitted_width, int& fitted_height) {
    if (box < 1) box = 1;
    if (w <= 0 || h <= 0) {
        fitted_width = fitted_height = box;
        return;
    }
    double pw, ph;
    if (h < w) {
        pw = box;
        ph = box / (double(w) / double(h));
    } else {
        pw = box / (double(h) / double(w));
        ph = box;
    }
    // A very long panorama would round its short side to nothing; one pixel still shows it and
    // keeps every later division by the picture's size defined.
    fitted_width = std::max(1, int(pw));
    fitted_height = std::max(1, int(ph));
}

bool stretch_nearest(const bitmap& source, bitmap& target) {
    if (source.empty() || target.empty() || source.format != format_rgba8 || target.format != format_rgba8)
        return false;
    const std::int64_t sw = source.width, sh = source.height, tw = target.width, th = target.height;
    std::vector<std::int64_t> columns(static_cast<std::size_t>(tw));
    for (std::int64_t x = 0; x < tw; ++x) columns[std::size_t(x)] = x * sw / tw * 4;
    for (std::int64_t y = 0; y < th; ++y) {
        const std::uint8_t* from = source.row(int(y * sh / th));
        std::uint8_t* to = target.row(int(y));
        for (std::int64_t x = 0; x < tw; ++x, to += 4) std::memcpy(to, from + columns[std::size_t(x)], 4);
    }
    return true;
}

bool shrink_nearest_in_place(bitmap& picture, int width, int height) {
    if (picture.empty() || picture.format != format_rgba8 || !picture.owns_data || width < 1 || height < 1 ||
        width > picture.width || height > picture.height || picture.stride != std::int64_t{picture.width} * 4)
        return false;
    const std::int64_t sw = picture.width, sh = picture.height, tw = width, th = height;
    std::vector<std::int64_t> columns(static_cast<std::size_t>(tw));
    for (std::int64_t x = 0; x < tw; ++x) columns[std::size_t(x)] = x * sw / tw * 4;
    // Target pixel (x, y) lies at y * tw + x and is source pixel (x * sw / tw, y * sh / th), at
    // or after it: written from the start, nothing is read after it has been overwritten.
    std::uint8_t* base = picture.data;
    for (std::int64_t y = 0; y < th; ++y) {
        const std::uint8_t* from = base + y * sh / th * sw * 4;
        std::uint8_t* to = base + y * tw * 4;
        for (std::int64_t x = 0; x < tw; ++x, to += 4) std::memmove(to, from + columns[std::size_t(x)], 4);
    }
    picture.data = nullptr;
    picture.owns_data = false;
    const auto bytes = static_cast<std::size_t>(tw * th * 4);
    if (auto* kept = static_cast<std::uint8_t*>(std::realloc(base, bytes))) base = kept;
    picture.attach(format_rgba8, width, height, base, true);
    return true;
}

namespace {
// One axis of a reflection at the edges: -1 reads 1 and `size` reads size - 1.
int mirrored(int v, int size) {
    if (v < 0) v = -v;
    if (v >= size) v = 2 * size - v - 1;
    return std::clamp(v, 0, size - 1);
}

// A target column of the smooth stretch: its two source pixels and the fraction between them.
struct smooth_column {
    std::int64_t left, right;  // byte offsets within a source row
    double ax;
};

// Whether every pixel of a row has alpha 255, read while the row just written is in the cache.
bool row_opaque(const std::uint8_t* row, std::int64_t n) {
    std::int64_t j = 0;
#ifdef PIX_VECTOR_FIT
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto at = [row](std::int64_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * k)); };
    // Four chains of sixteen pixels, so that the loads need not wait for one another's sums.
    __m128i all[4] = {alpha, alpha, alpha, alpha};
    for (; j + 16 <= n; j += 16)
        for (int k = 0; k < 4; ++k) all[k] = _mm_and_si128(all[k], at(j + 4 * k));
    for (; j + 4 <= n; j += 4) all[0] = _mm_and_si128(all[0], at(j));
    const __m128i both = _mm_and_si128(_mm_and_si128(all[0], all[1]), _mm_and_si128(all[2], all[3]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(both, alpha), alpha)) != 0xFFFF) return false;
#endif
    for (; j < n; ++j)
        if (row[4 * j + 3] != 255) return false;
    return true;
}

// Hands the fitted pixels back to the picture.
bool finish_in_place(bitmap& picture, std::uint8_t* base, int width, int height, bool shrunk) {
    if (shrunk) {
        // Shrinking keeps the address on every allocator in practice; a moved block is as good.
        const auto bytes = static_cast<std::size_t>(std::int64_t{width} * height * 4);
        if (auto* kept = static_cast<std::uint8_t*>(std::realloc(base, bytes))) base = kept;
    }
    picture.attach(format_rgba8, width, height, base, true);
    return true;
}

std::atomic<bool> vector_fit_allowed{true};
std::atomic<bool> widest_fit_allowed{true};

#ifdef PIX_VECTOR_FIT
// The vector form of `blend_four`, split in its two steps. Every lane does the same double
// operations in the same order as the plain code, a product rounded on its own and then a sum, so
// the bytes are the same. Where a build enables fused multiply-add, the compiler may join a
// product and a sum into one instruction that rounds once and so changes some bytes: each product
// passes through an empty asm statement, which the compiler cannot see into.
//
// One source row mixed across: per target column the left pixel's channels plus their difference
// to the right pixel's times the column's fraction, which is `blend_four`'s upper (or lower)
// value. The alpha lane's difference is zeroed, so it keeps the left pixel's alpha exactly.
// `next`, the source row likely mixed after this one (or null), is asked into the cache on the
// way: the decoded picture has left it by the time it is fitted, and the rows are read from the
// bottom up when growing, where the processor's own guess of what comes next fails at every row.
__attribute__((target("avx2"))) void mix_across(const std::uint8_t* row, const smooth_column* columns,
                                                std::int64_t n, double* out, const std::uint8_t* next) {
    const __m128i colour_only = _mm_setr_epi32(-1, -1, -1, 0);
    for (std::int64_t j = 0; j < n; ++j, out += 4) {
        const smooth_column& c = columns[j];
        // One 64-byte line of the next row per 16 target pixels: the whole row when growing, where
        // 16 target pixels span fewer than 16 source pixels.
        if (next && (j & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(next + c.left), _MM_HINT_T0);
        std::int32_t left, right;
        std::memcpy(&left, row + c.left, 4);
        std::memcpy(&right, row + c.right, 4);
        const __m128i a = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(left));
        const __m128i b = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(right));
        const __m128i d = _mm_and_si128(_mm_sub_epi32(b, a), colour_only);
        __m256d step = _mm256_mul_pd(_mm256_cvtepi32_pd(d), _mm256_set1_pd(c.ax));
        asm("" : "+x"(step));
        _mm256_storeu_pd(out, _mm256_add_pd(_mm256_cvtepi32_pd(a), step));
    }
}

// Two mixed rows mixed down by `ay` and cut to bytes (truncated, as the conversion to a byte
// does). The alpha lane goes down by nothing, so it stays the upper left pixel's.
__attribute__((target("avx2"))) __m128i mix_down_pixel(const double* upper, const double* lower, __m256d down) {
    const __m256d top = _mm256_loadu_pd(upper);
    __m256d step = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(lower), top), down);
    asm("" : "+x"(step));
    return _mm256_cvttpd_epi32(_mm256_add_pd(top, step));
}

// Returns the AND of every pixel written, taken from the registers on the way: its alpha byte
// tells whether the whole row is opaque, without reading the row again.
__attribute__((target("avx2"))) std::uint32_t mix_down(const double* upper, const double* lower, double ay,
                                                       std::int64_t n, std::uint8_t* out) {
    const __m256d down = _mm256_setr_pd(ay, ay, ay, 0.0);
    __m128i all = _mm_set1_epi32(-1);
    std::int64_t j = 0;
    // Every value lies within 0 ... 255 (a mix of bytes), so the saturating packs only narrow it.
    for (; j + 4 <= n; j += 4) {
        const __m128i p0 = mix_down_pixel(upper + 4 * j, lower + 4 * j, down);
        const __m128i p1 = mix_down_pixel(upper + 4 * j + 4, lower + 4 * j + 4, down);
        const __m128i p2 = mix_down_pixel(upper + 4 * j + 8, lower + 4 * j + 8, down);
        const __m128i p3 = mix_down_pixel(upper + 4 * j + 12, lower + 4 * j + 12, down);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(p0, p1), _mm_packus_epi32(p2, p3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), bytes);
        all = _mm_and_si128(all, bytes);
    }
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0x4E));
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0xB1));
    auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(all));
    for (; j < n; ++j) {
        const __m128i p = mix_down_pixel(upper + 4 * j, lower + 4 * j, down);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(p, p), p));
        std::memcpy(out + 4 * j, &bytes, 4);
        word &= static_cast<std::uint32_t>(bytes);
    }
    return word;
}

// The same two steps two pixels at a time, on 512-bit registers where the processor has them:
// each lane still does the plain code's operations in its order, each product kept apart from
// its sum as above. The last odd pixel takes the steps above.
__attribute__((target("avx512f"))) void mix_across_wide(const std::uint8_t* row, const smooth_column* columns,
                                                       std::int64_t n, double* out, const std::uint8_t* next) {
    const __m256i colour_only = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
    std::int64_t j = 0;
    for (; j + 2 <= n; j += 2, out += 8) {
        const smooth_column& c0 = columns[j];
        const smooth_column& c1 = columns[j + 1];
        if (next && (j & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(next + c0.left), _MM_HINT_T0);
        std::int32_t left0, left1, right0, right1;
        std::memcpy(&left0, row + c0.left, 4);
        std::memcpy(&left1, row + c1.left, 4);
        std::memcpy(&right0, row + c0.right, 4);
        std::memcpy(&right1, row + c1.right, 4);
        const __m256i a = _mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(left0), left1, 1));
        const __m256i b = _mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(right0), right1, 1));
        const __m256i d = _mm256_and_si256(_mm256_sub_epi32(b, a), colour_only);
        const __m512d ax = _mm512_insertf64x4(_mm512_set1_pd(c0.ax), _mm256_set1_pd(c1.ax), 1);
        __m512d step = _mm512_mul_pd(_mm512_cvtepi32_pd(d), ax);
        asm("" : "+v"(step));
        _mm512_storeu_pd(out, _mm512_add_pd(_mm512_cvtepi32_pd(a), step));
    }
    if (j < n) mix_across(row, columns + j, n - j, out, nullptr);
}

// Eight target columns whose left and right source pixels all lie within sixteen pixels of a row:
// one load of those sixteen, and the sixteen pixels wanted picked out of it in a register, in
// place of sixteen loads at addresses read from the column table. Nearly every run of a fit
// between half and twice the size is such a window.
struct column_window {
    std::int32_t first = -1;  // the source pixel the load starts at; -1: not a window
    std::uint16_t within = 0;  // the pixels of the load that lie within the row
    std::uint8_t pick[16] = {};  // the eight left pixels, then the eight right ones, from `first`
};

// The windows of the columns, one per whole run of eight; empty when the picture is narrower
// than a window.
std::vector<column_window> column_windows(const std::vector<smooth_column>& columns, int source_width) {
    std::vector<column_window> windows;
    if (source_width < 16) return windows;
    windows.resize(columns.size() / 8);
    for (std::size_t g = 0; g < windows.size(); ++g) {
        std::int64_t low = source_width, high = -1;
        for (std::size_t k = 0; k < 8; ++k) {
            const smooth_column& c = columns[8 * g + k];
            low = std::min({low, c.left / 4, c.right / 4});
            high = std::max({high, c.left / 4, c.right / 4});
        }
        if (high - low >= 16) continue;
        column_window& w = windows[g];
        w.first = static_cast<std::int32_t>(low);
        const std::int64_t inside = std::min<std::int64_t>(16, source_width - low);
        w.within = static_cast<std::uint16_t>((1u << inside) - 1);
        for (std::size_t k = 0; k < 8; ++k) {
            w.pick[k] = static_cast<std::uint8_t>(columns[8 * g + k].left / 4 - low);
            w.pick[8 + k] = static_cast<std::uint8_t>(columns[8 * g + k].right / 4 - low);
        }
    }
    return windows;
}

// Two pixels mixed across: the left pixels' channels `a`, their differences `d` to the right ones
// and the fractions, four lanes a pixel.
__attribute__((target("avx512f"), always_inline)) inline void mix_window_pair(__m256i a, __m256i d, __m512d f,
                                                                              double* out) {
    __m512d step = _mm512_mul_pd(_mm512_cvtepi32_pd(d), f);
    asm("" : "+v"(step));
    _mm512_storeu_pd(out, _mm512_add_pd(_mm512_cvtepi32_pd(a), step));
}

// `mix_across_wide` over windows of eight columns: each lane does the same two operations as
// there, a product kept apart from its sum. The alpha lanes multiply by a fraction of zero
// instead of a difference of zero, which adds a zero of either sign to the left pixel's alpha
// and so leaves it exact as well.
__attribute__((target("avx512f"))) void mix_across_windows(const std::uint8_t* row, const smooth_column* columns,
                                                          const column_window* windows, std::int64_t n,
                                                          double* out, const std::uint8_t* next) {
    // For pixel pair k of a run: lanes of the run's eight fractions, the alpha lanes zeroed.
    const __m512i pair_lanes[4] = {_mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1), _mm512_setr_epi64(2, 2, 2, 2, 3, 3, 3, 3),
                                   _mm512_setr_epi64(4, 4, 4, 4, 5, 5, 5, 5), _mm512_setr_epi64(6, 6, 6, 6, 7, 7, 7, 7)};
    const __mmask8 colour_lanes = 0x77;
    std::int64_t j = 0;
    for (; j + 8 <= n; j += 8, out += 32) {
        const column_window& w = windows[j / 8];
        if (next && (j & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(next + columns[j].left), _MM_HINT_T0);
        if (w.first < 0) {
            mix_across_wide(row, columns + j, 8, out, nullptr);
            continue;
        }
        const __m512i pixels = _mm512_maskz_loadu_epi32(w.within, row + std::int64_t{w.first} * 4);
        const __m512i pick = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.pick)));
        const __m512i picked = _mm512_permutexvar_epi32(pick, pixels);
        // Pixels 0-3 and 4-7 of the run, left and right, a channel a lane.
        const __m512i a_low = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(picked));
        const __m512i a_high = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(picked, 1));
        const __m512i d_low = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(picked, 2)), a_low);
        const __m512i d_high = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(picked, 3)), a_high);
        const __m512d fractions = _mm512_setr_pd(columns[j].ax, columns[j + 1].ax, columns[j + 2].ax,
                                                 columns[j + 3].ax, columns[j + 4].ax, columns[j + 5].ax,
                                                 columns[j + 6].ax, columns[j + 7].ax);
        const __m512d pair_fractions[4] = {_mm512_maskz_permutexvar_pd(colour_lanes, pair_lanes[0], fractions),
                                           _mm512_maskz_permutexvar_pd(colour_lanes, pair_lanes[1], fractions),
                                           _mm512_maskz_permutexvar_pd(colour_lanes, pair_lanes[2], fractions),
                                           _mm512_maskz_permutexvar_pd(colour_lanes, pair_lanes[3], fractions)};
        mix_window_pair(_mm512_castsi512_si256(a_low), _mm512_castsi512_si256(d_low), pair_fractions[0], out);
        mix_window_pair(_mm512_extracti64x4_epi64(a_low, 1), _mm512_extracti64x4_epi64(d_low, 1), pair_fractions[1],
                        out + 8);
        mix_window_pair(_mm512_castsi512_si256(a_high), _mm512_castsi512_si256(d_high), pair_fractions[2], out + 16);
        mix_window_pair(_mm512_extracti64x4_epi64(a_high, 1), _mm512_extracti64x4_epi64(d_high, 1),
                        pair_fractions[3], out + 24);
    }
    if (j < n) mix_across_wide(row, columns + j, n - j, out, nullptr);
}

__attribute__((target("avx512f"))) __m256i mix_down_pair(const double* upper, const double* lower, __m512d down) {
    const __m512d top = _mm512_loadu_pd(upper);
    __m512d step = _mm512_mul_pd(_mm512_sub_pd(_mm512_loadu_pd(lower), top), down);
    asm("" : "+v"(step));
    return _mm512_cvttpd_epi32(_mm512_add_pd(top, step));
}

__attribute__((target("avx512f"))) std::uint32_t mix_down_wide(const double* upper, const double* lower, double ay,
                                                              std::int64_t n, std::uint8_t* out) {
    const __m512d down = _mm512_setr_pd(ay, ay, ay, 0.0, ay, ay, ay, 0.0);
    __m128i all = _mm_set1_epi32(-1);
    std::int64_t j = 0;
    // Values within 0 ... 255: the saturating narrowing to bytes only narrows.
    for (; j + 4 <= n; j += 4) {
        const __m256i p01 = mix_down_pair(upper + 4 * j, lower + 4 * j, down);
        const __m256i p23 = mix_down_pair(upper + 4 * j + 8, lower + 4 * j + 8, down);
        const __m512i four = _mm512_inserti64x4(_mm512_castsi256_si512(p01), p23, 1);
        const __m128i bytes = _mm512_cvtusepi32_epi8(four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), bytes);
        all = _mm_and_si128(all, bytes);
    }
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0x4E));
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0xB1));
    auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(all));
    if (j < n) word &= mix_down(upper + 4 * j, lower + 4 * j, ay, n - j, out + 4 * j);
    return word;
}

bool widest_fit() { return kiv::processor_has_avx512f() && widest_fit_allowed.load(std::memory_order_relaxed); }

bool vector_fit() { return kiv::processor_has_avx2() && vector_fit_allowed.load(std::memory_order_relaxed); }
#else
bool vector_fit() {
    return false;
}
#endif
}  // namespace

void allow_vector_fit(bool allowed) { vector_fit_allowed.store(allowed, std::memory_order_relaxed); }
void allow_widest_fit(bool allowed) { widest_fit_allowed.store(allowed, std::memory_order_relaxed); }

bool stretch_smooth_in_place(bitmap& picture, int width, int height, bool* opaque) {
    if (picture.empty() || picture.format != format_rgba8 || !picture.owns_data || width < 1 || height < 1 ||
        picture.stride != std::int64_t{picture.width} * 4)
        return false;
    const bool shrink = width <= picture.width && height <= picture.height;
    const bool grow = width >= picture.width && height >= picture.height;
    if (!shrink && !grow) return false;
    const int source_width = picture.width, source_height = picture.height;
    const std::int64_t bytes = std::int64_t{width} * height * 4;
    const double sw = source_width, sh = source_height;
    const std::int64_t n = width, m = height;
    // The working memory is made before the picture's buffer is touched, so running out of it
    // leaves the picture whole.
    std::vector<smooth_column> columns(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        const double fx = double(j) * sw / double(n);
        const int x0 = int(std::floor(fx)), x1 = int(std::ceil(fx));
        smooth_column& c = columns[std::size_t(j)];
        c.left = std::int64_t{mirrored(x0, source_width)} * 4;
        c.right = std::int64_t{mirrored(x1, source_width)} * 4;
        c.ax = fx - x0;
    }
    const bool vector = vector_fit();
    // Two source rows mixed across (below), four doubles a pixel.
    std::vector<double> kept(vector ? static_cast<std::size_t>(n) * 8 : 0);
    std::uint8_t* base = picture.data;
    if (!shrink) {
        // Made large enough first; growing keeps the pixels (and mostly the pages) as they are.
        auto* grown = static_cast<std::uint8_t*>(std::realloc(base, static_cast<std::size_t>(bytes)));
        if (!grown) return false;
        base = grown;
    }
    picture.data = nullptr;
    picture.owns_data = false;
    // Target pixel (j, i) lies at i * width + j. Shrinking, it reads source pixels at or after
    // i * source_width + j, which is no earlier: written from the start. Growing, it reads at or
    // before it: written from the end. Either way nothing is read after it has been overwritten;
    // a pixel's channels each read their own byte before writing it.
    const std::int64_t source_row = std::int64_t{source_width} * 4, target_row = n * 4;
    bool all_opaque = true;
#ifdef PIX_VECTOR_FIT
    if (vector) {
        // A source row mixed across serves as the lower row of one target row and the upper of the
        // next: each is mixed once, into one of two kept rows. A whole target row's sources are
        // read before it is written, earlier than the order above needs.
        const bool wide = widest_fit();
        const std::vector<column_window> windows = wide ? column_windows(columns, source_width) : std::vector<column_window>();
        std::uint32_t every = 0xFFFFFFFFu;  // the AND of every pixel written
        double* slots[2] = {kept.data(), kept.data() + n * 4};
        std::int64_t held[2] = {-1, -1};
        auto mixed = [&](std::int64_t r, std::int64_t keep) -> const double* {
            for (int s = 0; s < 2; ++s)
                if (held[s] == r) return slots[s];
            const int s = held[0] == keep ? 1 : 0;
            const std::int64_t next = shrink ? r + 1 : r - 1;
            const std::uint8_t* ahead = next >= 0 && next < source_height ? base + next * source_row : nullptr;
            if (!windows.empty())
                mix_across_windows(base + r * source_row, columns.data(), windows.data(), n, slots[s], ahead);
            else
                (wide ? mix_across_wide : mix_across)(base + r * source_row, columns.data(), n, slots[s], ahead);
            held[s] = r;
            return slots[s];
        };
        for (std::int64_t step = 0; step < m; ++step) {
            const std::int64_t i = shrink ? step : m - 1 - step;
            const double fy = double(i) * sh / double(m);
            const int y0 = int(std::floor(fy)), y1 = int(std::ceil(fy));
            const std::int64_t upper = mirrored(y0, source_height), lower = mirrored(y1, source_height);
            const double* up = mixed(upper, lower);
            const double* down = mixed(lower, upper);
            every &= (wide ? mix_down_wide : mix_down)(up, down, fy - y0, n, base + i * target_row);
        }
        if (opaque) *opaque = (every >> 24) == 255;
        return finish_in_place(picture, base, width, height, shrink);
    }
#endif
    auto one_pixel = [](const smooth_column& c, const std::uint8_t* upper, const std::uint8_t* lower, double ay,
                        std::uint8_t* dp) {
        const std::uint8_t* p00 = upper + c.left;
        const std::uint8_t* p10 = upper + c.right;
        const std::uint8_t* p01 = lower + c.left;
        const std::uint8_t* p11 = lower + c.right;
        blend_four(p00, p10, p01, p11, c.ax, ay, dp);
    };
    for (std::int64_t step = 0; step < m; ++step) {
        const std::int64_t i = shrink ? step : m - 1 - step;
        const double fy = double(i) * sh / double(m);
        const int y0 = int(std::floor(fy)), y1 = int(std::ceil(fy));
        const double ay = fy - y0;
        const std::uint8_t* upper = base + std::int64_t{mirrored(y0, source_height)} * source_row;
        const std::uint8_t* lower = base + std::int64_t{mirrored(y1, source_height)} * source_row;
        std::uint8_t* row = base + i * target_row;
        if (shrink)
            for (std::int64_t j = 0; j < n; ++j) one_pixel(columns[std::size_t(j)], upper, lower, ay, row + j * 4);
        else
            for (std::int64_t j = n - 1; j >= 0; --j) one_pixel(columns[std::size_t(j)], upper, lower, ay, row + j * 4);
        if (opaque && all_opaque) all_opaque = row_opaque(row, n);
    }
    if (opaque) *opaque = all_opaque;
    return finish_in_place(picture, base, width, height, shrink);
}

void crop_to_aspect(bitmap& b, double ratio) {
    if (b.empty() || !(ratio > 0)) return;
    const double now = double(b.height) / double(b.width);
    const double rows = std::floor(double(b.width) * ratio);
    if (std::fabs(ratio - now) <= 0.00003 || rows < 1 || rows > double(b.height)) return;
    const int new_height = int(rows);
    const int top = int(std::ceil(double(b.height - new_height) / 2.0));
    bitmap cropped;
    if (!cropped.allocate(b.width, b.format, new_height)) return;
    std::memcpy(cropped.data, b.row(top), static_cast<std::size_t>(cropped.size));
    b.take(cropped);
}

void crop_to_aspect_width(bitmap& b, double ratio) {
    if (b.empty() || !(ratio > 0)) return;
    const double now = double(b.height) / double(b.width);
    const double columns = std::floor(double(b.height) / ratio);
    if (std::fabs(ratio - now) <= 0.00003 || columns < 1 || columns > double(b.width)) return;
    const int new_width = int(columns);
    const std::int64_t left = std::int64_t(std::ceil(double(b.width - new_width) / 2.0));
    bitmap cropped;
    if (!cropped.allocate(new_width, b.format, b.height)) return;
    for (int y = 0; y < b.height; ++y)
        std::memcpy(cropped.row(y), b.row(y) + left * b.pixel_bytes, static_cast<std::size_t>(cropped.stride));
    b.take(cropped);
}

bool scaled_copy_to_height(bitmap& target, const bitmap& source, int height) {
    if (source.empty() || height < 1) return false;
    // The resampler writes in its source's pixel size, so a format-5 source is first made format
    // 3; resampling it straight into a format-3 target would overrun the target's rows.
    bitmap rgb;
    const bitmap* from = &source;
    if (source.format != 3) {
        if (!rgb.allocate(source.width, 3, source.height)) return false;
        convert_bitmap(source, rgb);
        from = &rgb;
    }
    const float f = float(height) / float(source.height);
    const int w = int(float(source.width) * f);
    const int h = int(float(source.height) * f);
    if (!target.allocate(w, 3, h)) return false;
    resample_bilinear(*from, 0, 0, from->width, from->height, target, 0, 0, w, h);
    return true;
}

void mark_clipped_pixels(bitmap& b, bool mark_highlights, bool mark_shadows) {
    if (b.empty() || b.format != 5) return;
    const std::int64_t n = std::int64_t(b.width) * b.height;
    std::uint8_t* p = b.data;
    for (std::int64_t i = 0; i < n; ++i, p += 4) {
        if (mark_highlights && p[0] == 255 && p[1] == 255 && p[2] == 255) {
            p[1] = 0;
            p[2] = 0;
        } else if (mark_shadows && p[0] == 0 && p[1] == 0 && p[2] == 0) {
            p[2] = 255;
        }
    }
}

void classify_tone(histogram_set& set, int v) {
    if (v >= 255 - set.highlight_threshold) ++set.highlight_count;
    else if (v <= set.shadow_threshold) ++set.shadow_count;
    else if (v >= 128 - set.midtone_half_width && v <= 128 + set.midtone_half_width) ++set.midtone_count;
    ++set.total;
    set.shadow_share = 100.0f * float(set.shadow_count) / float(set.total);
    set.highlight_share = 100.0f * float(set.highlight_count) / float(set.total);
    set.midtone_share = 100.0f * float(set.midtone_count) / float(set.total);
}

void update_histogram_stats(channel_histogram& h) {
    std::int64_t least = h.total, most = 0, sum = 0;
    h.least_bin = h.most_bin = 0;
    const int n = std::clamp(h.bin_count, 0, 256);
    for (int i = 0; i < n; ++i) {
        if (std::int64_t(h.bins[i]) < least) {
            least = h.bins[i];
            h.least_bin = i;
        }
        if (std::int64_t(h.bins[i]) > most) {
            most = h.bins[i];
            h.most_bin = i;
        }
        sum += h.bins[i];
    }
    h.mean = h.total > 0 ? std::int32_t(sum / h.total) : 0;
}

void compute_histograms(int width, histogram_set& set, const bitmap& b, int height, float scale) {
    set.total = set.shadow_count = set.highlight_count = set.midtone_count = 0;
    set.shadow_share = set.highlight_share = set.midtone_share = 0;
    for (auto& c : set.channels) std::memset(c.bins, 0, sizeof c.bins);
    std::uint32_t samples = 0;
    if (!b.empty() && (b.format == 3 || b.format == 5) && scale > 0) {
        pixel_view_iterator view;
        view.init_uniform(b, 0, 0, std::min(width, b.width), std::min(height, b.height), scale);
        for (int j = 0; j < view.rows; ++j) {
            for (int i = 0; i < view.columns; ++i) {
                const std::uint8_t* p = view.row_addresses[j] + view.column_offsets[i];
                const int grey = (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
                ++set.channels[hist_red].bins[p[0]];
                ++set.channels[hist_green].bins[p[1]];
                ++set.channels[hist_blue].bins[p[2]];
                ++set.channels[hist_grey].bins[grey];
                classify_tone(set, grey);
                ++samples;
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) set.channels[hist_red_reversed + c].bins[i] = set.channels[c].bins[255 - i];
    for (auto& c : set.channels) {
        c.bin_count = 256;
        c.total = std::int32_t(samples);
        update_histogram_stats(c);
    }
}

int histogram_low_cut(const channel_histogram& h, double fraction) {
    const std::int64_t limit = std::int64_t(fraction * h.total);
    std::int64_t sum = 0;
    const int n = std::clamp(h.bin_count, 0, 256);
    for (int i = 0; i < n; ++i) {
        sum += h.bins[i];
        if (sum > limit) return i;
    }
    return 0;
}

int histogram_high_cut(const channel_histogram& h, double fraction) {
    const std::int64_t limit = std::int64_t(fraction * h.total);
    std::int64_t sum = 0;
    int i = std::clamp(h.bin_count, 1, 256) - 1;
    for (; i > 0; --i) {
        sum += h.bins[i];
        if (sum > limit) return i;
    }
    return 0;
}

rgba blend_pixels(int width, rgba left, rgba right, int column) {
    rgba out{};
    if (width < 2) return left;
    // The last column gets the right-hand colour itself, so the steps divide by width - 1.
    for (int c = 0; c < 4; ++c) {
        const int v = left[c] + int(std::int64_t(column) * (right[c] - left[c]) / (width - 1));
        out[c] = std::uint8_t(std::clamp(v, 0, 255));
    }
    return out;
}

void draw_histogram(bitmap& target, const channel_histogram& h, rgba left, rgba right) {
    const int n = std::clamp(h.bin_count, 0, 256);
    if (target.empty() || target.format != 5 || n == 0) return;
    std::uint32_t largest = 0;
    for (int i = 5; i <= n - 6; ++i) largest = std::max(largest, h.bins[i]);
    const int th = target.height;
    for (int x = 0; x < target.width; ++x) {
        const rgba colour = blend_pixels(target.width, left, right, x);
        const std::uint32_t count = h.bins[std::int64_t(x) * n / target.width];
        int bar = 0;
        if (largest == 0) {
            bar = count ? th - 1 : 0;
        } else {
            bar = int(std::min<std::int64_t>(std::int64_t(count) * th / largest, th - 1));
            if (bar == 0 && count) bar = 1;
        }
        for (int k = 0; k < bar; ++k) std::memcpy(target.row(th - 1 - k) + std::int64_t(x) * 4, colour.data(), 4);
    }
}

}  // namespace pix
