/*
 * Does the pixel work on layer buffers, which hold four bytes a pixel in the order red, green,
 * blue, alpha. Copies and blends first clip their rectangles to both buffers, then walk rows
 * through raw pointers without further checks. Blending at full opacity goes through row functions
 * that exist in several register widths with equal results, each handing its leftover pixels to
 * the next narrower one. Scaling, tiling and the skin slices are built on the copies. Buffers come
 * from a pool that recycles them by exact size and is shared, without a lock, by its callers.
 */
#include "ui/draw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "framework/processor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "framework/x86_vectors.h"
#ifdef TAMOR_X86_VECTORS
// Guards the 256-bit and 512-bit row functions and the run-time choice between them. Without it
// each row goes straight to the narrow version, whose own register loop depends only on
// `__SSE2__`.
#define UI_VECTOR_BLEND 1
#endif

#include "pix/pixel_ops.h"

namespace kiv {

namespace {

// The copy area of a two-layer operation: `w` x `h` pixels from (sx, sy) of the source to
// (tx, ty) of the target, both inside their buffers. A cut on either side's left or top moves
// both origins, so source and target pixels stay paired.
struct span2 {
    int tx, ty, sx, sy, w, h;
};

// Returns false and leaves `out` untouched when nothing is left to copy. The sums are 64-bit so
// that large coordinates cannot overflow; the results fit an int again because they lie inside the
// buffers.
bool clip_pair(const rect& t, int tw, int th, const rect& u, int sw, int sh, span2& out) {
    std::int64_t tx = t.x, ty = t.y, sx = u.x, sy = u.y;
    std::int64_t w = std::min<std::int64_t>(t.width, u.width);
    std::int64_t h = std::min<std::int64_t>(t.height, u.height);
    // The larger overhang of the two sides is cut from both. Target x -5 with source x 2 and width
    // 20 gives a cut of 5: target 0, source 7, width 15.
    std::int64_t cut = std::max<std::int64_t>({0, -tx, -sx});
    tx += cut, sx += cut, w -= cut;
    cut = std::max<std::int64_t>({0, -ty, -sy});
    ty += cut, sy += cut, h -= cut;
    // The origins are final here, so the right and bottom edges only shorten the size. A start
    // beyond either buffer's end makes it zero or negative, which the next test catches.
    w = std::min({w, std::int64_t{tw} - tx, std::int64_t{sw} - sx});
    h = std::min({h, std::int64_t{th} - ty, std::int64_t{sh} - sy});
    if (w <= 0 || h <= 0) return false;
    out = span2{int(tx), int(ty), int(sx), int(sy), int(w), int(h)};
    return true;
}

// A rectangle clipped to a w x h buffer.
bool clip_one(const rect& r, int w, int h, rect& out) {
    // Works on corners instead of sizes, so a rectangle of zero or negative size ends with its
    // right edge at or before its left one and is refused. `out` is written only on success.
    std::int64_t x0 = std::max<std::int64_t>(r.x, 0), y0 = std::max<std::int64_t>(r.y, 0);
    std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width, w);
    std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height, h);
    if (x1 <= x0 || y1 <= y0) return false;
    out = rect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    return true;
}

// The guard that goes before `row_at`: a null layer, a layer without a buffer and an empty buffer
// all count as nothing to read or write.
bool usable(layer* l) {
    return l && l->pixels && l->buffer_width > 0 && l->buffer_height > 0;
}

// Rows follow each other without padding, so in a buffer 100 pixels wide the pixel (3, 2) starts
// at byte (2 * 100 + 3) * 4 = 812. Nothing is checked here; the coordinates must already be
// clipped.
std::uint8_t* row_at(layer* l, int x, int y) {
    return l->pixels + (std::int64_t{y} * l->buffer_width + x) * 4;
}

// Entry i holds i, so an alpha looked up here comes back unchanged. The macro writes sixteen
// consecutive entries at a time.
const std::uint8_t identity_table_bytes[256] = {
#define R16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
};

// Read again for each row. Relaxed order is enough: all widths give the same bytes, so a thread
// that sees a change late merely takes another road to the same picture.
std::atomic<bool> vector_blend_allowed{true};
std::atomic<bool> widest_blend_allowed{true};

}  // namespace

bool clip_rect(const rect& r, const rect& area, rect& out) {
    // Empty rectangles are refused on both sides first. Right and bottom edges are exclusive, so
    // rectangles that only touch share nothing: x 0 with width 10 against x 10 gives x0 = x1 = 10
    // and false.
    if (r.width < 1 || r.height < 1 || area.width < 1 || area.height < 1) return false;
    const std::int64_t x0 = std::max<std::int64_t>(r.x, area.x), y0 = std::max<std::int64_t>(r.y, area.y);
    const std::int64_t x1 = std::min(std::int64_t{r.x} + r.width, std::int64_t{area.x} + area.width);
    const std::int64_t y1 = std::min(std::int64_t{r.y} + r.height, std::int64_t{area.y} + area.height);
    if (x1 <= x0 || y1 <= y0) return false;
    out = rect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    return true;
}

// Switching this off shuts out the 512-bit road as well, because `widest_blend` is asked only
// after `vector_blend` has said yes.
void allow_vector_blend(bool allowed) {
    vector_blend_allowed.store(allowed, std::memory_order_relaxed);
}

// With only this one off, rows still go through the 256-bit functions where the processor has
// them.
void allow_widest_blend(bool allowed) {
    widest_blend_allowed.store(allowed, std::memory_order_relaxed);
}

const std::uint8_t* identity_alpha_table() {
    return identity_table_bytes;
}

// ---- Buffers -----------------------------------------------------------------------------------

namespace {
// A pixel count above which both allocators return null. A negative value, as at the start, means
// no limit.
std::int64_t allocation_failure_limit = -1;
}

// Limits new allocations only: `buffer_pool::take` still lends a pooled buffer of the right size,
// since it asks the allocators just when no record fits.
void fail_layer_allocations_above(std::int64_t pixels) {
    allocation_failure_limit = pixels;
}

std::uint8_t* allocate_layer_buffer(std::int64_t pixel_count) {
    // The cap of 2^40 pixels keeps the byte count, four times as large, well inside 64 bits, so
    // the multiplication cannot wrap into a small allocation.
    if (pixel_count < 1 || pixel_count > (std::int64_t(1) << 40)) return nullptr;
    if (allocation_failure_limit >= 0 && pixel_count > allocation_failure_limit) return nullptr;
    // calloc, not new[] and a clear: fresh pages come zeroed from the kernel and are only touched
    // when drawn, and a buffer never drawn (a hidden panel) costs no time at all.
    return static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(pixel_count), 4));
}

void free_layer_buffer(std::uint8_t* buffer) {
    // Both allocators take their memory from the C heap, so this one release fits cleared and
    // uncleared buffers alike.
    std::free(buffer);
}

namespace {
// For a buffer its taker clears or fills in full anyway: calloc would clear it a second time
// whenever the allocator reuses freed memory rather than fresh pages.
std::uint8_t* allocate_uncleared(std::int64_t pixel_count) {
    if (pixel_count < 1 || pixel_count > (std::int64_t(1) << 40)) return nullptr;
    if (allocation_failure_limit >= 0 && pixel_count > allocation_failure_limit) return nullptr;
    return static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(pixel_count) * 4));
}
}  // namespace

namespace {
struct pool_state {
    // Each record pairs a buffer with its size in pixels, while `held` and `limit` count bytes;
    // hence the factor 4 wherever the two meet.
    std::deque<std::pair<std::int64_t, std::uint8_t*>> records;  // oldest first
    std::int64_t held = 0;
    // 64 MiB, or 67108864 bytes. A 1920 x 1080 buffer takes 8294400 bytes, so eight of them fit
    // and a ninth pushes the oldest out.
    std::int64_t limit = std::int64_t(64) << 20;
    ~pool_state() {
        for (auto& r : records) free_layer_buffer(r.second);
    }
};
pool_state& pool() {
    // Built on first use, and the buffers still held are freed at program end. No lock guards the
    // state, so two threads must not be in the pool at once.
    static pool_state p;
    return p;
}
void trim_pool() {
    pool_state& p = pool();
    // Drops the buffers that have waited longest until the total fits. One buffer larger than the
    // whole limit goes as well, after all those before it.
    while (p.held > p.limit && !p.records.empty()) {
        p.held -= p.records.front().first * 4;
        free_layer_buffer(p.records.front().second);
        p.records.pop_front();
    }
}
}  // namespace

std::uint8_t* buffer_pool::take(std::int64_t pixel_count, bool zeroed) {
    if (pixel_count < 1) return nullptr;
    // Sizes from the huge mark up are refused before the pool or the heap is asked. Null is the
    // answer to every failure here, so a caller has to test for it.
    if (pixel_count >= huge_buffer_pixels) {
        std::printf("error 10567: not enough memory\n");
        return nullptr;
    }
    pool_state& p = pool();
    for (auto it = p.records.begin(); it != p.records.end(); ++it) {
        // Only an equal pixel count matches, whatever the shape: a returned 100 x 20 buffer can
        // serve a 50 x 40 request, but a larger buffer is not lent for a smaller size.
        if (it->first == pixel_count) {
            std::uint8_t* b = it->second;
            // The bytes leave the account together with the record. A lent buffer belongs to its
            // taker, and the pool keeps no trace of it until it is given back.
            p.held -= pixel_count * 4;
            p.records.erase(it);
            // A lent buffer never shows the picture of the layer that gave it back.
            if (zeroed) std::memset(b, 0, static_cast<std::size_t>(pixel_count) * 4);
            return b;
        }
    }
    // With `zeroed` false the bytes are whatever the memory held before, from the pool or from the
    // heap, so the taker must write a pixel before reading it.
    std::uint8_t* b = zeroed ? allocate_layer_buffer(pixel_count) : allocate_uncleared(pixel_count);
    if (!b) std::printf("error 10567: not enough memory\n");
    return b;
}

void buffer_pool::keep_warm(std::int64_t pixel_count, int count) {
    if (pixel_count < 1 || pixel_count >= huge_buffer_pixels || count < 1) return;
    pool_state& p = pool();
    int held = 0;
    // Counts the buffers of this size already waiting, so repeated calls top the pool up to
    // `count` instead of adding that many each time.
    for (const auto& r : p.records) held += r.first == pixel_count;
    // The room is tested before the allocation, so warming stops short of the limit and pushes no
    // other buffer out.
    while (held < count && p.held + pixel_count * 4 <= p.limit) {
        std::uint8_t* b = allocate_uncleared(pixel_count);
        if (!b) return;
        // Writing every page now is the point: the kernel hands out a fresh page on its first
        // write, and that first write is many times slower than writing memory in use.
        std::memset(b, 0, static_cast<std::size_t>(pixel_count) * 4);
        p.records.emplace_back(pixel_count, b);
        p.held += pixel_count * 4;
        ++held;
    }
}

void buffer_pool::give_back(std::int64_t pixel_count, std::uint8_t* buffer) {
    // The pool takes ownership here. The count has to be the one the buffer was allocated with:
    // the account is charged by it, and the next taker relies on that many pixels being there.
    if (!buffer) return;
    // Without a valid size the buffer could neither be counted nor matched to a later request, so
    // it is freed at once.
    if (pixel_count < 1) {
        free_layer_buffer(buffer);
        return;
    }
    pool_state& p = pool();
    p.records.emplace_back(pixel_count, buffer);
    p.held += pixel_count * 4;
    // Trimming follows the insertion at the back, so the buffer just returned is the last one to
    // be dropped.
    trim_pool();
}

void buffer_pool::clear() {
    // Only waiting buffers are freed. Those on loan are not among the records, so they stay valid
    // and may still be given back later.
    pool_state& p = pool();
    for (auto& r : p.records) free_layer_buffer(r.second);
    p.records.clear();
    p.held = 0;
}

std::int64_t buffer_pool::held_bytes() { return pool().held; }
std::size_t buffer_pool::held_count() { return pool().records.size(); }
std::int64_t buffer_pool::byte_limit() { return pool().limit; }
void buffer_pool::set_byte_limit(std::int64_t bytes) {
    // A negative limit becomes 0. That frees everything held and makes each later return free its
    // buffer straight away.
    pool().limit = std::max<std::int64_t>(bytes, 0);
    trim_pool();
}

// ---- Two-layer operations ----------------------------------------------------------------------

namespace {
// One row of the blend at full opacity, where the opacity table is the identity. Written without
// branches so the compiler can process several pixels per instruction; the result is the same
// per-pixel rule: a transparent source keeps the target, a transparent target takes the source,
// otherwise colour (s * A + d * (255 - A)) >> 8 and alpha min(B + A, 255).
void blend_pixel_opaque(const std::uint8_t* sp, std::uint8_t* dp) {
    // The shift divides by 256, not 255, so results come out slightly dark: 200 at alpha 128 over
    // 100 gives (25600 + 12700) >> 8 = 149, and opaque white over opaque white gives 254. Every
    // further blend therefore changes bytes, and the combined row functions below must repeat the
    // steps in order rather than merge them into one formula.
    const std::uint32_t A = sp[3], B = dp[3];
    // Has to come before the test on B: when both pixels are transparent the target keeps its own
    // colour bytes.
    if (A == 0) return;
    if (B == 0) {
        std::memcpy(dp, sp, 4);
        return;
    }
    const std::uint32_t na = 255 - A;
    for (int c = 0; c < 3; ++c) dp[c] = std::uint8_t((sp[c] * A + dp[c] * na) >> 8);
    dp[3] = std::uint8_t(std::min<std::uint32_t>(B + A, 255));
}

#if defined(__SSE2__)
// Four pixels of the rule above; every lane computes exactly the scalar rule. The colour sums
// s * A + d * (255 - A) stay below 65536, so 16-bit lanes hold them.
inline __m128i blend4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i s_alpha = _mm_and_si128(s, alpha_bytes);
    const __m128i keep = _mm_cmpeq_epi32(s_alpha, zero);                           // A == 0
    const __m128i take = _mm_cmpeq_epi32(_mm_and_si128(d, alpha_bytes), zero);  // B == 0
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s_alpha, alpha_bytes)) == 0xFFFF) {
        // Four opaque source pixels: (s * 255) >> 8 is s - 1 for s >= 1 and 0 for 0, and the
        // alpha sum saturates at 255.
        const __m128i darker = _mm_subs_epu8(s, _mm_set1_epi32(0x00010101));
        // The constant subtracts nothing from the alpha byte, which stays 255. Pixels over a
        // transparent target take the source without darkening, like the plain copy in
        // `blend_pixel_opaque`.
        return _mm_or_si128(_mm_and_si128(take, s), _mm_andnot_si128(take, darker));
    }
    const __m128i all_255 = _mm_set1_epi16(255);
    const __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
    const __m128i d_lo = _mm_unpacklo_epi8(d, zero), d_hi = _mm_unpackhi_epi8(d, zero);
    // Each byte has become a 16-bit word, two pixels to a register. Shuffle control 0xFF repeats
    // word 3 of a pixel, its alpha, over all four words, so that one multiplication weights the
    // whole pixel.
    const __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    const __m128i m_lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(s_lo, a_lo), _mm_mullo_epi16(d_lo, _mm_sub_epi16(all_255, a_lo))), 8);
    const __m128i m_hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(s_hi, a_hi), _mm_mullo_epi16(d_hi, _mm_sub_epi16(all_255, a_hi))), 8);
    const __m128i mixed = _mm_packus_epi16(m_lo, m_hi);
    const __m128i alpha = _mm_and_si128(_mm_adds_epu8(s, d), alpha_bytes);  // min(A + B, 255)
    // The alpha byte went through the colour formula along with the others and is wrong there; it
    // is masked out and replaced by the saturated sum.
    const __m128i both = _mm_or_si128(_mm_andnot_si128(alpha_bytes, mixed), alpha);
    const __m128i chosen = _mm_or_si128(_mm_and_si128(take, s), _mm_andnot_si128(take, both));
    // `keep` is applied last so that it wins over `take` when both alphas are 0, the same order as
    // the tests in the single-pixel rule.
    return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, chosen));
}

// Looks only at the alpha bytes: the mask has one bit per byte, and 0xFFFF means that all sixteen
// compared equal. It lets a row loop pass four empty pixels without touching the target.
bool all_transparent(__m128i s) {
    const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha_bytes), _mm_setzero_si128())) == 0xFFFF;
}
#endif

void blend_row_opaque_narrow(const std::uint8_t* sp, std::uint8_t* dp, int n) {
    int j = 0;
#if defined(__SSE2__)
    // Whole groups of four go through registers and the rest singly, so 11 pixels are two groups
    // and three single ones. Loads and stores are the unaligned kind because a clipped row can
    // start at any pixel.
    for (; j + 4 <= n; j += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 4 * j));
        if (all_transparent(s)) continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 4 * j), blend4(s, d));
    }
#endif
    for (; j < n; ++j) blend_pixel_opaque(sp + 4 * j, dp + 4 * j);
}

// The same rule over a target row that holds `under` in every pixel, written without reading
// the target: a fill followed by a blend, in one pass.
void blend_row_over_colour_narrow(const std::uint8_t* sp, std::uint8_t* dp, int n, const std::uint8_t (&under)[4]) {
    int j = 0;
#if defined(__SSE2__)
    std::uint32_t packed;
    // Copying the four bytes as they stand keeps their order, so each pixel of the register is
    // laid out like a pixel of a row.
    std::memcpy(&packed, under, 4);
    const __m128i d = _mm_set1_epi32(static_cast<int>(packed));
    if (under[3] == 0) {
        // Over a transparent fill a pixel is either the source's or, where the source is
        // transparent, the fill.
        for (; j + 4 <= n; j += 4) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 4 * j));
            const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(s, _mm_set1_epi32(static_cast<int>(0xFF000000u))),
                                                 _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 4 * j),
                             _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, s)));
        }
    } else {
        for (; j + 4 <= n; j += 4) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 4 * j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 4 * j), blend4(s, d));
        }
    }
#endif
    // The leftover pixels get the fill written first, which gives the single-pixel rule a target
    // to read and makes them match the groups above.
    for (; j < n; ++j) {
        std::memcpy(dp + 4 * j, under, 4);
        blend_pixel_opaque(sp + 4 * j, dp + 4 * j);
    }
}

// A source row blended over a fill of `under`, and that blended into the target row: the two row
// blends at full opacity with the filled row held in registers.
void blend_row_twice_narrow(const std::uint8_t* sp, std::uint8_t* dp, int n, const std::uint8_t (&under)[4]) {
    int j = 0;
#if defined(__SSE2__)
    std::uint32_t packed;
    std::memcpy(&packed, under, 4);
    const __m128i fill = _mm_set1_epi32(static_cast<int>(packed));
    // The inner blend makes the pixel of the filled row, the outer one lays it on the target.
    // Where the source is transparent the fill itself reaches the target, so a translucent `under`
    // still colours it there.
    for (; j + 4 <= n; j += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 4 * j));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 4 * j), blend4(blend4(s, fill), d));
    }
#endif
    for (; j < n; ++j) {
        // `mid` stands for one pixel of the filled row, which is not stored in any buffer.
        std::uint8_t mid[4];
        std::memcpy(mid, under, 4);
        blend_pixel_opaque(sp + 4 * j, mid);
        blend_pixel_opaque(mid, dp + 4 * j);
    }
}

// The same over a target row that holds `below` in every pixel, written without reading it: the
// picture on a veil over a window area whose pixels are known to be one colour.
void blend_row_thrice_narrow(const std::uint8_t* sp, std::uint8_t* dp, int n, const std::uint8_t (&under)[4],
                             const std::uint8_t (&below)[4]) {
    int j = 0;
#if defined(__SSE2__)
    // Both colours are the same across the row, so the source is the only memory that the register
    // loop reads.
    std::uint32_t packed_under, packed_below;
    std::memcpy(&packed_under, under, 4);
    std::memcpy(&packed_below, below, 4);
    const __m128i fill = _mm_set1_epi32(static_cast<int>(packed_under));
    const __m128i d = _mm_set1_epi32(static_cast<int>(packed_below));
    for (; j + 4 <= n; j += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 4 * j), blend4(blend4(s, fill), d));
    }
#endif
    for (; j < n; ++j) {
        std::uint8_t mid[4];
        std::memcpy(mid, under, 4);
        blend_pixel_opaque(sp + 4 * j, mid);
        // The ground colour must be in place before the second blend, which reads its target;
        // whatever the row held before is lost.
        std::memcpy(dp + 4 * j, below, 4);
        blend_pixel_opaque(mid, dp + 4 * j);
    }
}

#ifdef UI_VECTOR_BLEND
// Eight pixels of the row rule on 256-bit registers: the same integer steps as `blend4`, lane for
// lane (unpacking and packing stay within each 128-bit half, so pixels keep their places).
__attribute__((target("avx2"))) inline __m256i blend8(__m256i s, __m256i d) {
    // The `target` attribute builds this for AVX2 whatever the flags of the rest, so it may run
    // only after `processor_has_avx2` has said yes. On a processor without AVX2 it would stop the
    // program with an illegal instruction.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha_bytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i s_alpha = _mm256_and_si256(s, alpha_bytes);
    const __m256i keep = _mm256_cmpeq_epi32(s_alpha, zero);
    const __m256i take = _mm256_cmpeq_epi32(_mm256_and_si256(d, alpha_bytes), zero);
    // The mask has 32 bits, one for each byte, so -1 means that all eight source alphas are 255.
    // The multiplications are then skipped, since the target's weight 255 - A is 0 throughout.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(s_alpha, alpha_bytes)) == -1) {
        const __m256i darker = _mm256_subs_epu8(s, _mm256_set1_epi32(0x00010101));
        return _mm256_or_si256(_mm256_and_si256(take, s), _mm256_andnot_si256(take, darker));
    }
    const __m256i all_255 = _mm256_set1_epi16(255);
    const __m256i s_lo = _mm256_unpacklo_epi8(s, zero), s_hi = _mm256_unpackhi_epi8(s, zero);
    const __m256i d_lo = _mm256_unpacklo_epi8(d, zero), d_hi = _mm256_unpackhi_epi8(d, zero);
    const __m256i a_lo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m256i a_hi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    const __m256i m_lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(s_lo, a_lo), _mm256_mullo_epi16(d_lo, _mm256_sub_epi16(all_255, a_lo))),
        8);
    const __m256i m_hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(s_hi, a_hi), _mm256_mullo_epi16(d_hi, _mm256_sub_epi16(all_255, a_hi))),
        8);
    const __m256i mixed = _mm256_packus_epi16(m_lo, m_hi);
    const __m256i alpha = _mm256_and_si256(_mm256_adds_epu8(s, d), alpha_bytes);
    const __m256i both = _mm256_or_si256(_mm256_andnot_si256(alpha_bytes, mixed), alpha);
    const __m256i chosen = _mm256_or_si256(_mm256_and_si256(take, s), _mm256_andnot_si256(take, both));
    return _mm256_or_si256(_mm256_and_si256(keep, d), _mm256_andnot_si256(keep, chosen));
}

__attribute__((target("avx2"))) void blend_row_opaque_wide(const std::uint8_t* sp, std::uint8_t* dp, int n) {
    const __m256i alpha_bytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp + 4 * j));
        if (_mm256_testz_si256(s, alpha_bytes)) continue;  // all eight transparent
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp + 4 * j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 4 * j), blend8(s, d));
    }
    // At most seven pixels are left for the narrow version: a row of 29 is 24 pixels here, four in
    // its register loop and one on its own.
    blend_row_opaque_narrow(sp + 4 * j, dp + 4 * j, n - j);
}

__attribute__((target("avx2"))) void blend_row_over_colour_wide(const std::uint8_t* sp, std::uint8_t* dp, int n,
                                                                const std::uint8_t (&under)[4]) {
    std::uint32_t packed;
    std::memcpy(&packed, under, 4);
    const __m256i d = _mm256_set1_epi32(static_cast<int>(packed));
    const __m256i alpha_bytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int j = 0;
    if (under[3] == 0) {
        for (; j + 8 <= n; j += 8) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp + 4 * j));
            const __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(s, alpha_bytes), _mm256_setzero_si256());
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 4 * j),
                                _mm256_or_si256(_mm256_and_si256(keep, d), _mm256_andnot_si256(keep, s)));
        }
    } else {
        for (; j + 8 <= n; j += 8) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp + 4 * j));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 4 * j), blend8(s, d));
        }
    }
    // The pointers move on by the pixels already done, while the fill colour is the same for the
    // rest of the row.
    blend_row_over_colour_narrow(sp + 4 * j, dp + 4 * j, n - j, under);
}

__attribute__((target("avx2"))) void blend_row_twice_wide(const std::uint8_t* sp, std::uint8_t* dp, int n,
                                                          const std::uint8_t (&under)[4]) {
    std::uint32_t packed;
    std::memcpy(&packed, under, 4);
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(packed));
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp + 4 * j));
        // The target is loaded here because its pixels lie at the bottom of the stack; the
        // over-colour and thrice versions know them in advance.
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp + 4 * j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 4 * j), blend8(blend8(s, fill), d));
    }
    blend_row_twice_narrow(sp + 4 * j, dp + 4 * j, n - j, under);
}

__attribute__((target("avx2"))) void blend_row_thrice_wide(const std::uint8_t* sp, std::uint8_t* dp, int n,
                                                           const std::uint8_t (&under)[4],
                                                           const std::uint8_t (&below)[4]) {
    std::uint32_t packed_under, packed_below;
    std::memcpy(&packed_under, under, 4);
    std::memcpy(&packed_below, below, 4);
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(packed_under));
    const __m256i d = _mm256_set1_epi32(static_cast<int>(packed_below));
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp + 4 * j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 4 * j), blend8(blend8(s, fill), d));
    }
    blend_row_thrice_narrow(sp + 4 * j, dp + 4 * j, n - j, under, below);
}

// Both the processor and the switch have to agree. The row dispatchers ask again for each row, so
// a switched setting takes effect from the next row on.
bool vector_blend() { return processor_has_avx2() && vector_blend_allowed.load(std::memory_order_relaxed); }

// Sixteen pixels of the row rule on 512-bit registers: the same integer steps as `blend8`, lane
// for lane (unpacking and packing stay within each 128-bit quarter, so pixels keep their places),
// with the per-pixel choices made through masks.
__attribute__((target("avx512f,avx512bw"))) inline __m512i blend16(__m512i s, __m512i d) {
    const __m512i alpha_bytes = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    const __m512i s_alpha = _mm512_and_si512(s, alpha_bytes);
    // `testn` sets a pixel's bit where its alpha bits are all zero, and `mask_blend` takes its
    // last argument where the bit is set. That is why the source stands last for `take` and the
    // target last for `keep`.
    const __mmask16 keep = _mm512_testn_epi32_mask(s, alpha_bytes);  // A == 0
    const __mmask16 take = _mm512_testn_epi32_mask(d, alpha_bytes);  // B == 0
    if (_mm512_cmpeq_epi32_mask(s_alpha, alpha_bytes) == 0xFFFF) {
        const __m512i darker = _mm512_subs_epu8(s, _mm512_set1_epi32(0x00010101));
        return _mm512_mask_blend_epi32(take, darker, s);
    }
    const __m512i zero = _mm512_setzero_si512();
    const __m512i all_255 = _mm512_set1_epi16(255);
    const __m512i s_lo = _mm512_unpacklo_epi8(s, zero), s_hi = _mm512_unpackhi_epi8(s, zero);
    const __m512i d_lo = _mm512_unpacklo_epi8(d, zero), d_hi = _mm512_unpackhi_epi8(d, zero);
    const __m512i a_lo = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m512i a_hi = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    const __m512i m_lo = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(s_lo, a_lo), _mm512_mullo_epi16(d_lo, _mm512_sub_epi16(all_255, a_lo))),
        8);
    const __m512i m_hi = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(s_hi, a_hi), _mm512_mullo_epi16(d_hi, _mm512_sub_epi16(all_255, a_hi))),
        8);
    const __m512i mixed = _mm512_packus_epi16(m_lo, m_hi);
    const __m512i alpha = _mm512_and_si512(_mm512_adds_epu8(s, d), alpha_bytes);
    const __m512i both = _mm512_or_si512(_mm512_andnot_si512(alpha_bytes, mixed), alpha);
    const __m512i chosen = _mm512_mask_blend_epi32(take, both, s);
    // As in the narrower versions the choice for a transparent source comes last and overrides the
    // one for a transparent target.
    return _mm512_mask_blend_epi32(keep, chosen, d);
}

__attribute__((target("avx512f,avx512bw"))) void blend_row_opaque_widest(const std::uint8_t* sp, std::uint8_t* dp,
                                                                         int n) {
    const __m512i alpha_bytes = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m512i s = _mm512_loadu_si512(sp + 4 * j);
        if (_mm512_test_epi32_mask(s, alpha_bytes) == 0) continue;  // all sixteen transparent
        const __m512i d = _mm512_loadu_si512(dp + 4 * j);
        _mm512_storeu_si512(dp + 4 * j, blend16(s, d));
    }
    // Up to fifteen pixels go down the ladder: a row of 29 is 16 pixels here, then 8, 4 and 1 in
    // the narrower versions.
    blend_row_opaque_wide(sp + 4 * j, dp + 4 * j, n - j);
}

__attribute__((target("avx512f,avx512bw"))) void blend_row_over_colour_widest(const std::uint8_t* sp,
                                                                              std::uint8_t* dp, int n,
                                                                              const std::uint8_t (&under)[4]) {
    std::uint32_t packed;
    std::memcpy(&packed, under, 4);
    const __m512i d = _mm512_set1_epi32(static_cast<int>(packed));
    const __m512i alpha_bytes = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    int j = 0;
    if (under[3] == 0) {
        for (; j + 16 <= n; j += 16) {
            const __m512i s = _mm512_loadu_si512(sp + 4 * j);
            // Takes the fill where the source pixel is transparent and the source pixel elsewhere;
            // no multiplication is needed over a transparent fill.
            _mm512_storeu_si512(dp + 4 * j, _mm512_mask_blend_epi32(_mm512_testn_epi32_mask(s, alpha_bytes), s, d));
        }
    } else {
        for (; j + 16 <= n; j += 16) _mm512_storeu_si512(dp + 4 * j, blend16(_mm512_loadu_si512(sp + 4 * j), d));
    }
    blend_row_over_colour_wide(sp + 4 * j, dp + 4 * j, n - j, under);
}

__attribute__((target("avx512f,avx512bw"))) void blend_row_twice_widest(const std::uint8_t* sp, std::uint8_t* dp,
                                                                        int n, const std::uint8_t (&under)[4]) {
    std::uint32_t packed;
    std::memcpy(&packed, under, 4);
    const __m512i fill = _mm512_set1_epi32(static_cast<int>(packed));
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m512i s = _mm512_loadu_si512(sp + 4 * j);
        const __m512i d = _mm512_loadu_si512(dp + 4 * j);
        _mm512_storeu_si512(dp + 4 * j, blend16(blend16(s, fill), d));
    }
    blend_row_twice_wide(sp + 4 * j, dp + 4 * j, n - j, under);
}

__attribute__((target("avx512f,avx512bw"))) void blend_row_thrice_widest(const std::uint8_t* sp, std::uint8_t* dp,
                                                                         int n, const std::uint8_t (&under)[4],
                                                                         const std::uint8_t (&below)[4]) {
    std::uint32_t packed_under, packed_below;
    std::memcpy(&packed_under, under, 4);
    std::memcpy(&packed_below, below, 4);
    const __m512i fill = _mm512_set1_epi32(static_cast<int>(packed_under));
    const __m512i d = _mm512_set1_epi32(static_cast<int>(packed_below));
    int j = 0;
    for (; j + 16 <= n; j += 16)
        _mm512_storeu_si512(dp + 4 * j, blend16(blend16(_mm512_loadu_si512(sp + 4 * j), fill), d));
    blend_row_thrice_wide(sp + 4 * j, dp + 4 * j, n - j, under, below);
}

// The 512-bit road wants byte and word lanes besides the foundation.
bool widest_blend() {
    // Asked only after a yes from `vector_blend`, and it has to stay so: the widest functions
    // finish their rows in the AVX2 ones.
    return processor_has_avx512bw() && widest_blend_allowed.load(std::memory_order_relaxed);
}
#endif

// The row blends by the widest road the processor offers; every road gives the same bytes.
void blend_row_opaque(const std::uint8_t* sp, std::uint8_t* dp, int n) {
#ifdef UI_VECTOR_BLEND
    if (vector_blend()) {
        if (widest_blend())
            blend_row_opaque_widest(sp, dp, n);
        else
            blend_row_opaque_wide(sp, dp, n);
        return;
    }
#endif
    blend_row_opaque_narrow(sp, dp, n);
}

void blend_row_over_colour(const std::uint8_t* sp, std::uint8_t* dp, int n, const std::uint8_t (&under)[4]) {
#ifdef UI_VECTOR_BLEND
    if (vector_blend()) {
        if (widest_blend())
            blend_row_over_colour_widest(sp, dp, n, under);
        else
            blend_row_over_colour_wide(sp, dp, n, under);
        return;
    }
#endif
    blend_row_over_colour_narrow(sp, dp, n, under);
}

void blend_row_twice(const std::uint8_t* sp, std::uint8_t* dp, int n, const std::uint8_t (&under)[4]) {
#ifdef UI_VECTOR_BLEND
    if (vector_blend()) {
        if (widest_blend())
            blend_row_twice_widest(sp, dp, n, under);
        else
            blend_row_twice_wide(sp, dp, n, under);
        return;
    }
#endif
    blend_row_twice_narrow(sp, dp, n, under);
}

void blend_row_thrice(const std::uint8_t* sp, std::uint8_t* dp, int n, const std::uint8_t (&under)[4],
                      const std::uint8_t (&below)[4]) {
#ifdef UI_VECTOR_BLEND
    if (vector_blend()) {
        if (widest_blend())
            blend_row_thrice_widest(sp, dp, n, under, below);
        else
            blend_row_thrice_wide(sp, dp, n, under, below);
        return;
    }
#endif
    blend_row_thrice_narrow(sp, dp, n, under, below);
}

// A count of 0 writes nothing, which the callers rely on when a picture reaches the edge of the
// area being filled.
void fill_row(std::uint8_t* dp, int n, const std::uint8_t (&px)[4]) {
    for (int j = 0; j < n; ++j) std::memcpy(dp + 4 * j, px, 4);
}

}  // namespace

// Rectangles of different size are cut to their common part, not scaled. The two origins stay
// paired, so the top left pixel of one falls on that of the other.
void blend_layer_into(const rect& target_rect, layer* source, const rect& source_rect, layer* target) {
    if (!usable(source) || !usable(target)) return;
    const std::uint8_t* table = source->alpha_lookup();
    span2 s;
    if (!clip_pair(target_rect, target->buffer_width, target->buffer_height, source_rect, source->buffer_width,
                   source->buffer_height, s))
        return;
    const bool full = source->opacity.value >= 100.0f;
    // The row functions use raw alpha and so fit only a layer that dims nothing. Entry 255 of the
    // table is taken as the sign that the whole table is the identity.
    if (full && table[255] == 255) {
        for (int i = 0; i < s.h; ++i) blend_row_opaque(row_at(source, s.sx, s.sy + i), row_at(target, s.tx, s.ty + i), s.w);
        return;
    }
    for (int i = 0; i < s.h; ++i) {
        const std::uint8_t* sp = row_at(source, s.sx, s.sy + i);
        std::uint8_t* dp = row_at(target, s.tx, s.ty + i);
        for (int j = 0; j < s.w; ++j, sp += 4, dp += 4) {
            const unsigned A = sp[3];
            if (A == 0) continue;
            const unsigned B = dp[3];
            // `a` is the pixel's alpha passed through the layer's table, so the layer's opacity
            // weakens its colours here without its own pixels being changed.
            const unsigned a = table[A];
            if (B == 0) {
                if (full) {
                    std::memcpy(dp, sp, 4);
                } else {
                    dp[0] = std::uint8_t((sp[0] * a) >> 8);
                    dp[1] = std::uint8_t((sp[1] * a) >> 8);
                    dp[2] = std::uint8_t((sp[2] * a) >> 8);
                    dp[3] = std::uint8_t((a * A) >> 8);
                }
            } else {
                const unsigned na = 255 - a;
                dp[0] = std::uint8_t((sp[0] * a + dp[0] * na) >> 8);
                dp[1] = std::uint8_t((sp[1] * a + dp[1] * na) >> 8);
                dp[2] = std::uint8_t((sp[2] * a + dp[2] * na) >> 8);
                dp[3] = std::uint8_t(std::min(B + A, 255u));
            }
        }
    }
}

// Draws one colour through a mask of one byte per pixel. The mask byte becomes the alpha of the
// drawn pixel and `c.a` is not read, so any translucency has to be in the mask already.
void blend_colour_by_coverage(const rect& target_rect, const std::uint8_t* coverage, int coverage_width,
                              int coverage_height, std::ptrdiff_t stride, const rect& source_rect, colour c,
                              layer* target) {
    if (!coverage || coverage_width < 1 || coverage_height < 1 || !usable(target)) return;
    span2 s;
    if (!clip_pair(target_rect, target->buffer_width, target->buffer_height, source_rect, coverage_width,
                   coverage_height, s))
        return;
    // One row of the source the coverage stands for at a time, through the same row blend.
    static thread_local std::vector<std::uint8_t> row;
    // The scratch row is kept for each thread and grows to the widest row needed, which saves an
    // allocation per call. Old contents do no harm, because each pixel is written before the blend
    // reads it.
    row.resize(std::size_t(s.w) * 4);
    for (int i = 0; i < s.h; ++i) {
        // `stride` is the distance in bytes from one mask row to the next and may be larger than
        // the width. The product is signed, so a mask whose rows run upwards in memory works with
        // a negative stride.
        const std::uint8_t* m = coverage + std::ptrdiff_t(s.sy + i) * stride + s.sx;
        for (int j = 0; j < s.w; ++j) {
            std::uint8_t* p = row.data() + std::size_t(j) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = m[j];
        }
        blend_row_opaque(row.data(), row_at(target, s.tx, s.ty + i), s.w);
    }
}

// The result is that of filling the rectangle with `under` and then blending the source onto it.
// When the source is fully opaque as a layer, both happen in one pass over the rows.
void blend_layer_over_colour(const rect& target_rect, layer* source, const rect& source_rect, colour under,
                             layer* target) {
    if (!usable(target)) return;
    rect area;
    if (!clip_one(target_rect, target->buffer_width, target->buffer_height, area)) return;
    const std::uint8_t px[4] = {under.r, under.g, under.b, under.a};
    span2 s{};
    // `usable` has to be tested first, since the other arguments read the source's size. `s` means
    // something only while `any` is true.
    const bool any = usable(source) && clip_pair(target_rect, target->buffer_width, target->buffer_height,
                                                 source_rect, source->buffer_width, source->buffer_height, s);
    const bool fused = any && source->opacity.value >= 100.0f && source->alpha_lookup()[255] == 255;
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::uint8_t* row = row_at(target, 0, y);
        // Rows that the picture does not reach are plain fill. When the one-pass road is closed
        // all rows are, and the blend after the loop then finds the complete fill in the target.
        if (!fused || y < s.ty || y >= s.ty + s.h) {
            fill_row(row + std::int64_t{area.x} * 4, area.width, px);
            continue;
        }
        // The span lies inside the area: both are target_rect clipped to the target's buffer.
        fill_row(row + std::int64_t{area.x} * 4, s.tx - area.x, px);
        blend_row_over_colour(row_at(source, s.sx, s.sy + (y - s.ty)), row + std::int64_t{s.tx} * 4, s.w, px);
        // With an area of x 10 and width 100 and a source rectangle of x -5 and width 40, the span
        // is x 15 with width 35: 5 pixels of fill on the left, then the picture, then 110 - 50 =
        // 60 on the right.
        const int end = s.tx + s.w;
        fill_row(row + std::int64_t{end} * 4, area.x + area.width - end, px);
    }
    if (any && !fused) blend_layer_into(target_rect, source, source_rect, target);
}

// Gives the target what it would get from a carrier layer filled with `under` with the source
// drawn on it, without building that layer. False means that nothing was drawn and the caller must
// take the separate steps; true means done, even when clipping left nothing to draw.
bool blend_layer_over_colour_into(const rect& target_rect, layer* source, const rect& source_rect, colour under,
                                  layer* carrier, layer* target) {
    // The null tests stand first because the opacity and the table are read before any `usable`
    // check. The carrier is asked only for these two, and its buffer is neither read nor written.
    if (!source || !carrier || !(source->opacity.value >= 100.0f) || source->alpha_lookup()[255] != 255 ||
        !(carrier->opacity.value >= 100.0f) || carrier->alpha_lookup()[255] != 255)
        return false;
    if (!usable(source) || !usable(target)) return true;
    span2 s;
    if (!clip_pair(target_rect, target->buffer_width, target->buffer_height, source_rect, source->buffer_width,
                   source->buffer_height, s))
        return true;
    const std::uint8_t px[4] = {under.r, under.g, under.b, under.a};
    // Only pixels under the source's picture are touched. The rest of `target_rect` does not even
    // get the fill.
    for (int i = 0; i < s.h; ++i)
        blend_row_twice(row_at(source, s.sx, s.sy + i), row_at(target, s.tx, s.ty + i), s.w, px);
    return true;
}

// Like the function above, for a target whose pixels in the rectangle are known to be `below`.
// They are written without being read, so what really stood there is replaced.
bool blend_layer_over_colour_onto(const rect& target_rect, layer* source, const rect& source_rect, colour under,
                                  layer* carrier, colour below, layer* target) {
    if (!source || !carrier || !(source->opacity.value >= 100.0f) || source->alpha_lookup()[255] != 255 ||
        !(carrier->opacity.value >= 100.0f) || carrier->alpha_lookup()[255] != 255)
        return false;
    if (!usable(target)) return true;
    rect area;
    if (!clip_one(target_rect, target->buffer_width, target->buffer_height, area)) return true;
    const std::uint8_t px[4] = {under.r, under.g, under.b, under.a};
    const std::uint8_t ground[4] = {below.r, below.g, below.b, below.a};
    span2 s{};
    // An unusable source is no reason to stop here, unlike above: the whole rectangle still has to
    // get `below`.
    const bool any = usable(source) && clip_pair(target_rect, target->buffer_width, target->buffer_height,
                                                 source_rect, source->buffer_width, source->buffer_height, s);
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::uint8_t* row = row_at(target, 0, y);
        // Where no picture falls the row gets `below` alone; `under` is laid only beneath the
        // source's pixels.
        if (!any || y < s.ty || y >= s.ty + s.h) {
            fill_row(row + std::int64_t{area.x} * 4, area.width, ground);
            continue;
        }
        // The span lies inside the area: both are target_rect clipped to the target's buffer.
        fill_row(row + std::int64_t{area.x} * 4, s.tx - area.x, ground);
        blend_row_thrice(row_at(source, s.sx, s.sy + (y - s.ty)), row + std::int64_t{s.tx} * 4, s.w, px, ground);
        const int end = s.tx + s.w;
        fill_row(row + std::int64_t{end} * 4, area.x + area.width - end, ground);
    }
    return true;
}

void copy_pixels(const rect& target_rect, layer* source, const rect& source_rect, layer* target) {
    if (!usable(source) || !usable(target)) return;
    span2 s;
    if (!clip_pair(target_rect, target->buffer_width, target->buffer_height, source_rect, source->buffer_width,
                   source->buffer_height, s))
        return;
    // Alpha is copied with the colour and nothing is blended. `memmove` allows the two stretches
    // of a row to overlap, but the rows always go from top to bottom; `shift_pixels` is the
    // function that chooses their order.
    for (int i = 0; i < s.h; ++i)
        std::memmove(row_at(target, s.tx, s.ty + i), row_at(source, s.sx, s.sy + i), std::size_t(s.w) * 4);
}

void copy_rgb_where_opaque(const rect& target_rect, layer* source, const rect& source_rect, layer* target) {
    if (!usable(source) || !usable(target)) return;
    span2 s;
    if (!clip_pair(target_rect, target->buffer_width, target->buffer_height, source_rect, source->buffer_width,
                   source->buffer_height, s))
        return;
    for (int i = 0; i < s.h; ++i) {
        const std::uint8_t* sp = row_at(source, s.sx, s.sy + i);
        std::uint8_t* dp = row_at(target, s.tx, s.ty + i);
        // Any alpha above 0 passes the test, not just 255. Three bytes are copied, so the target
        // keeps its own alpha and thereby its shape.
        for (int j = 0; j < s.w; ++j, sp += 4, dp += 4)
            if (dp[3] != 0) std::memcpy(dp, sp, 3);
    }
}

void alpha_from_inverted_mask(const rect& target_rect, layer* mask, const rect& source_rect, layer* target) {
    if (!usable(mask) || !usable(target)) return;
    span2 s;
    if (!clip_pair(target_rect, target->buffer_width, target->buffer_height, source_rect, mask->buffer_width,
                   mask->buffer_height, s))
        return;
    for (int i = 0; i < s.h; ++i) {
        const std::uint8_t* sp = row_at(mask, s.sx, s.sy + i);
        std::uint8_t* dp = row_at(target, s.tx, s.ty + i);
        // The mask is read from the red channel: 0 gives alpha 255 and 200 gives 55. Where the
        // mask pixel is itself transparent the target's alpha stays as it was.
        for (int j = 0; j < s.w; ++j, sp += 4, dp += 4)
            if (sp[3] != 0) dp[3] = std::uint8_t(255 - sp[0]);
    }
}

void shift_pixels(layer* l, const rect& area, point d) {
    if (!usable(l)) return;
    rect a;
    if (!clip_one(area, l->buffer_width, l->buffer_height, a)) return;
    // The destination: the area and its copy moved by `d`, in common.
    rect to;
    // Nothing outside the area is read or written. A shift of 30 to the right in columns 0 to 99
    // fills columns 30 to 99 from 0 to 69; the uncovered columns 0 to 29 keep their old pixels and
    // are the caller's to redraw.
    if (!clip_rect(a, rect{a.x + d.x, a.y + d.y, a.width, a.height}, to)) return;
    const std::size_t bytes = std::size_t(to.width) * 4;
    // Rows in the order that reads each source row before it is overwritten.
    const bool upward = d.y > 0;
    // With d.y = 3 in rows 0 to 9, row 9 is written from row 6 first, then row 8 from row 5.
    // Starting at the top would overwrite row 6 before row 9 had read it. For a purely sideways
    // shift the order is free, as `memmove` handles overlap within a row.
    for (int i = 0; i < to.height; ++i) {
        const int y = upward ? to.y + to.height - 1 - i : to.y + i;
        std::memmove(row_at(l, to.x, y), row_at(l, to.x - d.x, y - d.y), bytes);
    }
}

void copy_whole_into(const rect& position, layer* source, layer* target) {
    if (!usable(source) || !usable(target)) return;
    // The smaller of the source's picture and the given rectangle; both are clipped again below.
    const int w = std::min(std::min(source->frame.width, source->bounds.width), source->buffer_width);
    const int h = std::min(std::min(source->frame.height, source->bounds.height), source->buffer_height);
    // The picture is not scaled: a position larger than it gets the picture in its top left corner
    // and keeps its other pixels.
    rect t{position.x, position.y, std::min(position.width, w), std::min(position.height, h)};
    copy_pixels(t, source, rect{0, 0, w, h}, target);
}

void tint_with(colour k, layer* l, const rect& r) {
    if (!usable(l)) return;
    rect c;
    if (!clip_one(r, l->buffer_width, l->buffer_height, c)) return;
    const std::uint8_t* table = l->alpha_lookup();
    // The colour is constant, so one weight serves all pixels: its alpha passed through the
    // layer's own table.
    const unsigned a = table[k.a];
    const bool full = l->opacity.value >= 100.0f;
    for (int i = 0; i < c.height; ++i) {
        std::uint8_t* p = row_at(l, c.x, c.y + i);
        for (int j = 0; j < c.width; ++j, p += 4) {
            if (p[3] != 0) {
                // Alphas add up and stop at 255, so 200 with a tint of 100 gives 255, while the
                // colour bytes are mixed by the weight `a`.
                p[3] = std::uint8_t(std::min(unsigned(p[3]) + k.a, 255u));
                p[0] = std::uint8_t((p[0] * (255 - a) + k.r * a) >> 8);
                p[1] = std::uint8_t((p[1] * (255 - a) + k.g * a) >> 8);
                p[2] = std::uint8_t((p[2] * (255 - a) + k.b * a) >> 8);
            } else if (!full) {
                const unsigned h = a;
                p[3] = std::uint8_t((h * k.a) / 255);
                p[0] = std::uint8_t((k.r * h) >> 8);
                p[1] = std::uint8_t((k.g * h) >> 8);
                p[2] = std::uint8_t((k.b * h) >> 8);
            } else {
                // An empty pixel of a fully opaque layer takes the colour unmixed, alpha included;
                // mixing would bring in colour bytes that were invisible until now.
                p[0] = k.r, p[1] = k.g, p[2] = k.b, p[3] = k.a;
            }
        }
    }
}

// ---- Scaling and tiling ------------------------------------------------------------------------

void stretch_copy(layer* target, layer* source, const rect& r) {
    if (!usable(target)) return;
    // The fill stands before the source test, so it happens for an unusable source too.
    layer::fill_rect(r, target);
    if (!usable(source)) return;
    // The size that sets the scale is cut at the target's right edge but not at its left. At x 50
    // with width 100 in a buffer 120 wide the whole source is squeezed into 70 columns; at x -20
    // the scale stays and drawing starts at column 20 of the rectangle.
    const std::int64_t n = std::min<std::int64_t>(r.width, std::int64_t{target->buffer_width} - r.x);
    const std::int64_t m = std::min<std::int64_t>(r.height, std::int64_t{target->buffer_height} - r.y);
    if (n <= 0 || m <= 0) return;
    const std::int64_t sw = source->buffer_width, sh = source->buffer_height;
    const colour bg = source->background_color;
    const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t{r.x});
    const std::int64_t i0 = std::max<std::int64_t>(0, -std::int64_t{r.y});
    for (std::int64_t i = i0; i < m; ++i) {
        // Integer division picks the nearest source row at or before the exact place. Four source
        // rows over ten target rows are read as 0, 0, 0, 1, 1, 2, 2, 2, 3, 3.
        const std::int64_t sy = i * sh / m;
        std::uint8_t* dp = row_at(target, int(r.x + j0), int(r.y + i));
        for (std::int64_t j = j0; j < n; ++j, dp += 4) {
            const std::int64_t sx = j * sw / n;
            if (sx < sw && sy < sh)
                std::memcpy(dp, row_at(source, int(sx), int(sy)), 4);
            else
                dp[0] = bg.r, dp[1] = bg.g, dp[2] = bg.b, dp[3] = bg.a;
        }
    }
}

namespace {
// One axis of a reflection at the edges: -1 reads 1 and `size` reads size - 1.
int mirrored_index(int v, int size) {
    // The two edges differ: the low side reflects around pixel 0 without repeating it, while the
    // high side repeats the last pixel. With a size of 4, index 4 reads 3 and 5 reads 2.
    if (v < 0) v = -v;
    if (v >= size) v = 2 * size - v - 1;
    // A step beyond a one-pixel-wide picture could still leave it: hold it at the edge.
    return std::clamp(v, 0, size - 1);
}
}  // namespace

std::uint8_t* pixel_mirrored(int x, int y, layer* l) {
    // Neither the layer nor its buffer is checked, so the layer has to have pixels. The result
    // points into the layer's own buffer and is valid only as long as that buffer is.
    return row_at(l, mirrored_index(x, l->buffer_width), mirrored_index(y, l->buffer_height));
}

void stretch_copy_smooth(layer* source, layer* target, const rect& r) {
    // Giving the rectangle as its own part means that the part cuts nothing off.
    stretch_copy_smooth(source, target, r, r);
}

void stretch_copy_smooth(layer* source, layer* target, const rect& r, const rect& part) {
    if (!usable(target)) return;
    if (!usable(source)) {
        rect cut;
        if (clip_rect(r, part, cut)) layer::fill_rect(cut, target);
        return;
    }
    // Every pixel of `r` inside the buffer and `part` is written below: no fill first.
    // The scale follows the rectangle within the buffer; `part` only limits what is written.
    const std::int64_t n = std::min<std::int64_t>(r.width, std::int64_t{target->buffer_width} - r.x);
    const std::int64_t m = std::min<std::int64_t>(r.height, std::int64_t{target->buffer_height} - r.y);
    if (n <= 0 || m <= 0) return;
    // `n` and `m` set the scale, while these ends only say where to stop. A rectangle drawn in
    // several parts therefore gets the same pixels as one drawn whole.
    const std::int64_t n_end = std::min<std::int64_t>(n, std::int64_t{part.x} + part.width - r.x);
    const std::int64_t m_end = std::min<std::int64_t>(m, std::int64_t{part.y} + part.height - r.y);
    const double sw = source->buffer_width, sh = source->buffer_height;
    const colour bg = source->background_color;
    const std::int64_t j0 = std::max<std::int64_t>({0, -std::int64_t{r.x}, std::int64_t{part.x} - r.x});
    const std::int64_t i0 = std::max<std::int64_t>({0, -std::int64_t{r.y}, std::int64_t{part.y} - r.y});
    // Must come before the column table is sized: a negative difference converted to an unsigned
    // size would ask for an enormous vector.
    if (j0 >= n_end || i0 >= m_end) return;
    // Each column's two source columns and weight, worked out once instead of once per row: the
    // same expressions as per pixel, so every pixel comes out the same.
    struct column {
        std::int64_t left, right;  // byte offsets within a source row
        double ax;
        bool inside;
    };
    std::vector<column> columns(static_cast<std::size_t>(n_end - j0));
    for (std::int64_t j = j0; j < n_end; ++j) {
        const double fx = double(j) * sw / double(n);
        column& c = columns[std::size_t(j - j0)];
        c.inside = fx < sw;
        if (!c.inside) continue;
        // Four source columns over ten: column 3 falls at 1.2 and mixes source columns 1 and 2
        // with `ax` = 0.2. Column 9 falls at 3.6, and its right neighbour 4 is outside the
        // picture, so it is mirrored back to 3.
        const int x0 = int(std::floor(fx)), x1 = int(std::ceil(fx));
        c.left = std::int64_t{mirrored_index(x0, source->buffer_width)} * 4;
        c.right = std::int64_t{mirrored_index(x1, source->buffer_width)} * 4;
        c.ax = fx - x0;
    }
    for (std::int64_t i = i0; i < m_end; ++i) {
        const double fy = double(i) * sh / double(m);
        std::uint8_t* dp = row_at(target, int(r.x + j0), int(r.y + i));
        if (fy >= sh) {
            for (std::int64_t j = j0; j < n_end; ++j, dp += 4) dp[0] = bg.r, dp[1] = bg.g, dp[2] = bg.b, dp[3] = bg.a;
            continue;
        }
        // On a whole-numbered position floor and ceil agree and the fraction is 0, so both row
        // pointers name the same source row.
        const int y0 = int(std::floor(fy)), y1 = int(std::ceil(fy));
        const double ay = fy - y0;
        const std::uint8_t* upper = row_at(source, 0, mirrored_index(y0, source->buffer_height));
        const std::uint8_t* lower = row_at(source, 0, mirrored_index(y1, source->buffer_height));
        for (const column& c : columns) {
            // The offsets and the weight were left unset for an outside column, so this test has
            // to come before they are read.
            if (!c.inside) {
                dp[0] = bg.r, dp[1] = bg.g, dp[2] = bg.b, dp[3] = bg.a;
                dp += 4;
                continue;
            }
            // In the names the first digit is the column and the second the row: `p10` is the
            // right neighbour in the upper row.
            const std::uint8_t* p00 = upper + c.left;
            const std::uint8_t* p10 = upper + c.right;
            const std::uint8_t* p01 = lower + c.left;
            const std::uint8_t* p11 = lower + c.right;
            pix::blend_four(p00, p10, p01, p11, c.ax, ay, dp);
            dp += 4;
        }
    }
}

void tile_into(const rect& r, layer* source, layer* target) {
    if (!usable(source) || !usable(target)) return;
    const std::int64_t sw = source->buffer_width, sh = source->buffer_height;
    // `usable` has made sure that the step is at least 1, without which the loop would not end.
    // The position is 64-bit, so stepping past a far edge cannot wrap around.
    for (std::int64_t y = r.y; y < std::int64_t{r.y} + r.height && y < target->buffer_height; y += sh) {
        // Tiles wholly above the buffer are skipped instead of moving the start, so the pattern
        // stays tied to the rectangle's corner when that lies outside the buffer.
        if (y + sh <= 0) continue;
        for (std::int64_t x = r.x; x < std::int64_t{r.x} + r.width && x < target->buffer_width; x += sw) {
            if (x + sw <= 0) continue;
            // A tile that starts inside `r` is not cut at the right or bottom edge of `r`, only at
            // the target's buffer. Callers have to draw over the overrun, as the slice functions
            // do with their end pieces.
            copy_whole_into(rect{int(x), int(y), int(sw), int(sh)}, source, target);
        }
    }
}

namespace {
// A missing piece counts as size 0, so the slice arithmetic below works for a skin that lacks some
// pieces.
int piece_width(layer* p) { return p ? p->buffer_width : 0; }
int piece_height(layer* p) { return p ? p->buffer_height : 0; }
}  // namespace

void draw_three_slice(layer* middle, const rect& a, layer* target, layer* first, layer* last, bool tile,
                      bool horizontal) {
    // The middle gets what the end pieces leave. With a width of 100 and ends of 10 and 15 it
    // starts 10 pixels in and is 75 wide; when the ends take up everything its size is not
    // positive and it is not drawn.
    rect m = a;
    if (horizontal) {
        m.x = a.x + piece_width(first);
        m.width = a.width - piece_width(first) - piece_width(last);
    } else {
        m.y = a.y + piece_height(first);
        m.height = a.height - piece_height(first) - piece_height(last);
    }
    // Drawn before the ends so that they cover any tile that runs past the middle's far edge.
    if (middle && m.width > 0 && m.height > 0) {
        if (tile)
            tile_into(m, middle, target);
        else
            stretch_copy(target, middle, m);
    }
    auto place = [&](layer* piece, int x, int y) {
        if (!usable(piece)) return;
        // In tile mode an end piece keeps its own size both ways. Otherwise it keeps its size
        // along the strip and is stretched across it to the full thickness of `a`.
        if (tile) {
            copy_whole_into(rect{x, y, piece->buffer_width, piece->buffer_height}, piece, target);
        } else if (horizontal) {
            stretch_copy(target, piece, rect{x, y, piece->frame.width, a.height});
        } else {
            stretch_copy(target, piece, rect{x, y, a.width, piece->frame.height});
        }
    };
    place(first, a.x, a.y);
    if (horizontal)
        place(last, a.x + a.width - piece_width(last), a.y);
    else
        place(last, a.x, a.y + a.height - piece_height(last));
}

void draw_nine_slice(skin_desc& s, const rect& a, layer* target) {
    layer* tl = s.top_left.get();
    layer* tc = s.top_center.get();
    layer* tr = s.top_right.get();
    layer* ml = s.middle_left.get();
    layer* c = s.center.get();
    layer* mr = s.middle_right.get();
    layer* bl = s.bottom_left.get();
    layer* bc = s.bottom_center.get();
    layer* br = s.bottom_right.get();
    rect centre{a.x + piece_width(ml), a.y + piece_height(tl), a.width - piece_width(ml) - piece_width(mr),
                a.height - piece_height(bc) - piece_height(tc)};
    // The centre goes first because its tiles may run past its right and bottom edges; the strips
    // drawn afterwards lie over that.
    if (c && centre.width > 0 && centre.height > 0) {
        if (s.middle_tile)
            tile_into(centre, c, target);
        else
            stretch_copy(target, c, centre);
    }
    // Each corner belongs to a row and to a column and is drawn by both, and the later drawing
    // wins. The top corners end as the side columns draw them, with `middle_tile`, and the bottom
    // corners as the bottom row draws them, with `bottom_tile`.
    draw_three_slice(tc, rect{a.x, a.y, a.width, piece_height(tc)}, target, tl, tr, s.top_tile, true);
    draw_three_slice(ml, rect{a.x, a.y, piece_width(ml), a.height}, target, tl, bl, s.middle_tile, false);
    draw_three_slice(mr, rect{a.x + a.width - piece_width(mr), a.y, piece_width(mr), a.height}, target, tr, br,
                     s.middle_tile, false);
    draw_three_slice(bc, rect{a.x, a.y + a.height - piece_height(bc), a.width, piece_height(bc)}, target, bl, br,
                     s.bottom_tile, true);
}

// ---- Single-layer operations -------------------------------------------------------------------

bool alpha_at(layer* l, point p) {
    // A layer that does not test alpha, or has no buffer to test, counts as hit at every point
    // given. The layer itself must not be null.
    if (!l->alpha_hit_test.value || !l->pixels) return true;
    const std::int64_t x = std::int64_t{p.x} + l->bounds.x, y = std::int64_t{p.y} + l->bounds.y;
    if (x < l->bounds.x || y < l->bounds.y || x > l->bounds.right() || y > l->bounds.bottom()) return false;
    // The bounds can reach beyond the buffer. Points there count as missed, and the check keeps
    // `row_at` inside the memory.
    if (x < 0 || y < 0 || x >= l->buffer_width || y >= l->buffer_height) return false;
    // Any alpha above 0 is a hit, however faint the pixel.
    return row_at(l, int(x), int(y))[3] != 0;
}

// Steps from `start` to `end` in whole pixels, both ends included; note that the end comes first
// among the parameters. The colour replaces the pixels, alpha included, and is not blended.
void draw_line(layer* l, point end, point start, colour c) {
    if (!usable(l)) return;
    std::int64_t x0 = start.x, y0 = start.y;
    const std::int64_t x1 = end.x, y1 = end.y;
    const std::int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int stepx = x0 < x1 ? 1 : -1, stepy = y0 < y1 ? 1 : -1;
    std::int64_t err = dx + dy;
    const std::int64_t w = std::min<std::int64_t>(l->bounds.width, l->buffer_width);
    const std::int64_t h = std::min<std::int64_t>(l->bounds.height, l->buffer_height);
    for (;;) {
        // Points outside the layer are stepped over rather than cut off beforehand, so the visible
        // part of a slanted line has the same pixels as in the complete line.
        if (x0 >= 0 && x0 < w && y0 >= 0 && y0 < h) {
            std::uint8_t* p = row_at(l, int(x0), int(y0));
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
        if (x0 == x1 && y0 == y1) break;
        // Both tests use the same `e2`, so one step can move in x and y together. From (0, 0) to
        // (4, 2) `err` starts at 4 - 2 = 2, and the pixels are (0, 0), (1, 1), (2, 1), (3, 2), (4,
        // 2).
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += stepx;
        if (e2 <= dx) err += dx, y0 += stepy;
    }
}

void draw_frame(const rect& r, int n, layer* l, colour c) {
    // Each round draws an outline one pixel further in, so the frame grows inwards and `r` stays
    // its outer edge. A thickness of 0 or less draws nothing.
    for (int k = 0; k < n; ++k) {
        const int left = r.x + k, top = r.y + k;
        const int right = int(r.right()) - k, bottom = int(r.bottom()) - k;
        draw_line(l, point{left, bottom}, point{left, top}, c);
        draw_line(l, point{right, top}, point{left, top}, c);
        draw_line(l, point{right, bottom}, point{right, top}, c);
        draw_line(l, point{left, bottom}, point{right, bottom}, c);
    }
}

void draw_drop_shadow(layer* l, const rect& r) {
    const colour shadow{0, 0, 0, 128};
    const int right = int(r.right()), bottom = int(r.bottom());
    // Four columns from `right` on and four rows from `bottom` on, starting 4 pixels in from the
    // top and the left. With x 10, y 5, right 50 and bottom 30 the columns 50 to 53 cover rows 9
    // to 33, and the rows 30 to 33 cover columns 14 to 50. `draw_line` replaces pixels, so
    // overlapping lines do not darken each other.
    for (int i = 0; i <= 3; ++i) {
        draw_line(l, point{right + i, bottom + 3}, point{right + i, r.y + 4}, shadow);
        draw_line(l, point{right, bottom + i}, point{r.x + 4, bottom + i}, shadow);
    }
}

// ---- Tint --------------------------------------------------------------------------------------

float wrap_hue(float h) {
    while (h < 0) h += 360;
    while (h > 360) h -= 360;
    // -30 comes back as 330 and 750 as 30. Exactly 360 stays 360, which `hsl_to_rgb` turns into
    // the same red as 0.
    return h;
}

void rgb_to_hsl(float r, float g, float b, float& h, float& s, float& l) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    const float d = mx - mn;
    // Pure black and pure white leave the formula here, since the divisor would be 0 for them.
    if (l <= 0 || l >= 1)
        s = 0;
    else
        s = l < 0.5f ? d / (2 * l) : d / (2 - 2 * l);
    if (d <= 0)
        h = 0;
    else if (mx == r)
        h = 60 * ((g - b) / d);
    else if (mx == g)
        h = 60 * ((b - r) / d + 2);
    else
        h = 60 * ((r - g) / d + 4);
    // A red maximum with more blue than green gives a negative hue, such as -30 for (1, 0, 0.5),
    // which is brought to 330 here.
    h = wrap_hue(h);
}

void hsl_to_rgb(float h, float s, float l, float& r, float& g, float& b) {
    h = wrap_hue(h);
    s = std::clamp(s, 0.0f, 1.0f);
    l = std::clamp(l, 0.0f, 1.0f);
    float c[3];
    // Each third of the circle fades one primary into the next, with values up to 2 that are cut
    // to 1 below. Hue 30 gives 1.5, 0.5, 0 and, after the cut, 1, 0.5, 0.
    if (h < 120) {
        c[0] = (120 - h) / 60, c[1] = h / 60, c[2] = 0;
    } else if (h < 240) {
        c[0] = 0, c[1] = (240 - h) / 60, c[2] = (h - 120) / 60;
    } else {
        c[0] = (h - 240) / 60, c[1] = 0, c[2] = (360 - h) / 60;
    }
    for (float& v : c) {
        v = std::min(v, 1.0f);
        // Saturation pulls the channels towards 1, and lightness then scales them towards black or
        // white. For hue 30, saturation 1 and lightness 0.5 they become 2, 1, 0 and then 1, 0.5,
        // 0, the orange that `rgb_to_hsl` started from.
        v = 2 * s * v + (1 - s);
        v = l < 0.5f ? v * l : (1 - l) * v + 2 * l - 1;
    }
    r = c[0], g = c[1], b = c[2];
}

void tint_pixels(colour k, layer* l) {
    if (!usable(l)) return;
    float h, s, lightness;
    // Only the hue and the saturation of `k` are used; its lightness is worked out but gives way
    // to that of each pixel.
    rgb_to_hsl(k.r / 255.0f, k.g / 255.0f, k.b / 255.0f, h, s, lightness);
    std::uint8_t table[256][3];
    // One entry for each possible lightness byte, so the floating-point conversion runs 256 times
    // however many pixels the layer has.
    for (int i = 0; i < 256; ++i) {
        float r, g, b;
        hsl_to_rgb(h, s, i / 255.0f, r, g, b);
        table[i][0] = std::uint8_t(std::clamp(r, 0.0f, 1.0f) * 255);
        table[i][1] = std::uint8_t(std::clamp(g, 0.0f, 1.0f) * 255);
        table[i][2] = std::uint8_t(std::clamp(b, 0.0f, 1.0f) * 255);
    }
    const std::int64_t count = std::int64_t{l->buffer_width} * l->buffer_height;
    std::uint8_t* p = l->pixels;
    for (std::int64_t i = 0; i < count; ++i, p += 4) {
        // The red byte alone is taken as the pixel's lightness, which suits a grey picture where
        // the three channels are equal. Alpha stays unchanged, and transparent pixels are
        // recoloured as well.
        const std::uint8_t* e = table[p[0]];
        p[0] = e[0], p[1] = e[1], p[2] = e[2];
    }
}

}  // namespace kiv
