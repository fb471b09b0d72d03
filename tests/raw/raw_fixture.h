// Raw files the raw tests (and the raw fuzz targets' seeds) build for themselves: a byte-level
// TIFF/EXIF writer (TIFF 6.0 section 2), a lossless JPEG encoder (ITU T.81 annex H, process 14),
// and the camera files made from them. Header-only and free of the test framework.
#pragma once

#include "tests/framework/file_contents.h"
#include "pix/jpeg.h"
#include "pix/picture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace raw_test {

using bytes = std::vector<std::uint8_t>;

inline void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline bytes read_file(const std::string& path) { return tamor_test::read_file_bytes(path); }

// A fresh folder under the system temporary folder, removed with the object.
class temp_dir {
public:
    explicit temp_dir(const std::string& name = "raw") {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("tamor_" + name + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const bytes& data) const {
        write_file(file(name), data);
        return file(name);
    }

private:
    std::filesystem::path path_;
};

// --- TIFF ---------------------------------------------------------------------------------------

// Emits a TIFF block: the 8-byte header, each directory followed by the values that do not fit
// their entries, then the data blobs. Directories and blobs are named by index and resolved when
// the block is built; raw value fields let a test point anywhere (broken offsets).
class tiff_writer {
public:
    explicit tiff_writer(bool big_endian) : big(big_endian) {}

    int directory() {
        dirs.emplace_back();
        return int(dirs.size()) - 1;
    }
    int blob(bytes data) {
        blobs.push_back(std::move(data));
        return int(blobs.size()) - 1;
    }
    void next(int dir, int next_dir) { dirs[std::size_t(dir)].next_dir = next_dir; }
    void first(int dir) { first_dir = dir; }
    void first_raw(std::uint32_t offset) { first_raw_offset = offset; }

    bytes u16(std::uint16_t v) const {
        return big ? bytes{std::uint8_t(v >> 8), std::uint8_t(v)} : bytes{std::uint8_t(v), std::uint8_t(v >> 8)};
    }
    bytes u32(std::uint32_t v) const {
        return big ? bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}
                   : bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }

    // Value bytes already in the block's byte order.
    void entry(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, bytes value) {
        item it;
        it.tag = tag, it.type = type, it.count = count, it.value = std::move(value);
        dirs[std::size_t(dir)].items.push_back(std::move(it));
    }
    void entry_raw(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
        item it;
        it.tag = tag, it.type = type, it.count = count;
        it.raw_field = field;
        dirs[std::size_t(dir)].items.push_back(std::move(it));
    }
    // A LONG holding the offset of a directory or a blob.
    void pointer(int dir, std::uint16_t tag, int target_dir) {
        item it;
        it.tag = tag, it.type = 4, it.count = 1;
        it.target_dir = target_dir;
        dirs[std::size_t(dir)].items.push_back(std::move(it));
    }
    void blob_pointer(int dir, std::uint16_t tag, int target_blob, std::uint16_t type = 4) {
        item it;
        it.tag = tag, it.type = type, it.count = 1;
        it.target_blob = target_blob;
        dirs[std::size_t(dir)].items.push_back(std::move(it));
    }
    // Several directory offsets in one entry (SubIFDs).
    void pointers(int dir, std::uint16_t tag, std::vector<int> targets) {
        item it;
        it.tag = tag, it.type = 4, it.count = std::uint32_t(targets.size());
        it.target_dirs = std::move(targets);
        dirs[std::size_t(dir)].items.push_back(std::move(it));
    }
    void ascii(int dir, std::uint16_t tag, const std::string& text) {
        bytes v(text.begin(), text.end());
        v.push_back(0);
        entry(dir, tag, 2, std::uint32_t(v.size()), v);
    }
    void shorts(int dir, std::uint16_t tag, const std::vector<std::uint16_t>& v, std::uint16_t type = 3) {
        bytes out;
        for (auto x : v) append(out, u16(x));
        entry(dir, tag, type, std::uint32_t(v.size()), out);
    }
    void longs(int dir, std::uint16_t tag, const std::vector<std::uint32_t>& v, std::uint16_t type = 4) {
        bytes out;
        for (auto x : v) append(out, u32(x));
        entry(dir, tag, type, std::uint32_t(v.size()), out);
    }
    // Pairs of numerator and denominator.
    void rationals(int dir, std::uint16_t tag, const std::vector<std::uint32_t>& parts, std::uint16_t type = 5) {
        bytes out;
        for (auto x : parts) append(out, u32(x));
        entry(dir, tag, type, std::uint32_t(parts.size() / 2), out);
    }
    void raw_bytes(int dir, std::uint16_t tag, const bytes& v, std::uint16_t type = 1) {
        entry(dir, tag, type, std::uint32_t(v.size()), v);
    }

    // `base` is where the block will sit in its file; offsets stay relative to the block.
    bytes build() const {
        layout();
        bytes out;
        append(out, big ? bytes{'M', 'M'} : bytes{'I', 'I'});
        append(out, u16(42));
        append(out, u32(first_raw_offset ? *first_raw_offset
                                         : first_dir >= 0 ? dir_offsets[std::size_t(first_dir)] : 0));
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            out.resize(dir_offsets[d]);
            const auto& items = dirs[d].items;
            append(out, u16(std::uint16_t(items.size())));
            for (std::size_t i = 0; i < items.size(); ++i) {
                const item& it = items[i];
                append(out, u16(it.tag));
                append(out, u16(it.type));
                append(out, u32(it.count));
                bytes value = resolved(it);
                if (it.raw_field)
                    append(out, u32(*it.raw_field));
                else if (value.size() <= 4) {
                    value.resize(4, 0);
                    append(out, value);
                } else
                    append(out, u32(value_offsets[d][i]));
            }
            const int nd = dirs[d].next_dir;
            append(out, u32(nd >= 0 ? dir_offsets[std::size_t(nd)] : 0));
            for (std::size_t i = 0; i < items.size(); ++i) {
                const bytes value = resolved(items[i]);
                if (!items[i].raw_field && value.size() > 4) {
                    out.resize(value_offsets[d][i]);
                    append(out, value);
                }
            }
        }
        for (std::size_t b = 0; b < blobs.size(); ++b) {
            out.resize(blob_offsets[b]);
            append(out, blobs[b]);
        }
        return out;
    }
    std::uint32_t blob_offset(int b) const {
        layout();
        return blob_offsets[std::size_t(b)];
    }
    std::size_t blobs_size(int b) const { return blobs[std::size_t(b)].size(); }
    // Rewrites the values of a LONG entry (same count), for offsets known only after a layout.
    void replace_longs(int dir, std::uint16_t tag, const std::vector<std::uint32_t>& v) {
        for (item& it : dirs[std::size_t(dir)].items)
            if (it.tag == tag) {
                it.value.clear();
                for (auto x : v) append(it.value, u32(x));
            }
    }
    std::uint32_t dir_offset(int d) const {
        layout();
        return dir_offsets[std::size_t(d)];
    }

    bool big;

private:
    struct item {
        std::uint16_t tag = 0, type = 0;
        std::uint32_t count = 0;
        bytes value;
        std::optional<std::uint32_t> raw_field;
        int target_dir = -1, target_blob = -1;
        std::vector<int> target_dirs;
    };
    struct dir_t {
        std::vector<item> items;
        int next_dir = -1;
    };
    static void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

    bytes resolved(const item& it) const {
        if (it.target_dir >= 0) return u32(dir_offsets[std::size_t(it.target_dir)]);
        if (it.target_blob >= 0) return u32(blob_offsets[std::size_t(it.target_blob)]);
        if (!it.target_dirs.empty()) {
            bytes out;
            for (int t : it.target_dirs) append(out, u32(dir_offsets[std::size_t(t)]));
            return out;
        }
        return it.value;
    }
    static std::size_t value_size(const item& it) {
        if (it.target_dir >= 0 || it.target_blob >= 0) return 4;
        if (!it.target_dirs.empty()) return 4 * it.target_dirs.size();
        return it.value.size();
    }
    void layout() const {
        dir_offsets.assign(dirs.size(), 0);
        value_offsets.assign(dirs.size(), {});
        std::uint32_t pos = 8;
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            dir_offsets[d] = pos;
            pos += std::uint32_t(2 + 12 * dirs[d].items.size() + 4);
            for (const item& it : dirs[d].items) {
                const std::size_t n = value_size(it);
                value_offsets[d].push_back(pos);
                if (!it.raw_field && n > 4) pos += std::uint32_t((n + 1) & ~std::size_t(1));
            }
        }
        blob_offsets.clear();
        for (const bytes& b : blobs) {
            blob_offsets.push_back(pos);
            pos += std::uint32_t((b.size() + 1) & ~std::size_t(1));
        }
    }

    std::vector<dir_t> dirs;
    std::vector<bytes> blobs;
    int first_dir = 0;
    std::optional<std::uint32_t> first_raw_offset;
    mutable std::vector<std::uint32_t> dir_offsets, blob_offsets;
    mutable std::vector<std::vector<std::uint32_t>> value_offsets;
};

// --- Lossless JPEG (ITU T.81 annex H) --------------------------------------------------------------

struct ljpeg_options {
    int precision = 12;        // P, 2..16
    int predictor = 1;         // selection value 1..7 (table H.1)
    int point_transform = 0;   // Pt; samples are given already shifted
    int restart_rows = 0;      // restart interval in whole lines; 0: none
    int components = 1;
    bool canon_frame_padding = false;  // one byte after a 9-byte frame header, as Canon writes
    // Canon sRAW: the first `sraw` + 1 samples of each group are luma of a first component
    // sub-sampled horizontally by sraw + 1; `components` counts every sample of a group.
    int sraw = 0;
    bool long_codes = false;  // see `category_code_lengths`
};

// Huffman code lengths for the difference categories 0..16 (T.81 table H.2), one set per table
// identifier so that components really use their own table. Each set satisfies Kraft's inequality
// and leaves the all-ones code unused. `long_codes` gives the small (common) categories codes of
// 11 to 16 bits and the large ones short codes.
inline void category_code_lengths(int table, int lengths[17], bool long_codes = false) {
    static const int base[17] = {2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 8, 8, 8, 9, 10, 10};
    static const int longer[17] = {16, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 2};
    for (int s = 0; s < 17; ++s) lengths[(s + table * 3) % 17] = long_codes ? longer[s] : base[s];
}

class bit_writer {
public:
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            current = std::uint8_t(current << 1 | ((value >> i) & 1));
            if (++filled == 8) flush_byte();
        }
    }
    void pad() {
        while (filled) put(1, 1);
    }
    bytes out;

private:
    void flush_byte() {
        out.push_back(current);
        if (current == 0xff) out.push_back(0);  // byte stuffing (T.81 F.1.2.3)
        current = 0, filled = 0;
    }
    std::uint8_t current = 0;
    int filled = 0;
};

// Encodes `samples` (high lines of wide pixels of `components` interleaved samples). The
// prediction is the one the decoder applies: T.81's predictors, with the first column predicted
// from the sample above (or the midpoint after a restart) and the selected predictor used on
// every line after the first.
inline bytes encode_ljpeg(const std::vector<std::uint16_t>& samples, int wide, int high, const ljpeg_options& o) {
    const int cc = o.components;
    const int tables = o.sraw ? 2 : std::min(cc, 4);
    auto table_of = [&](int c) { return o.sraw ? (c <= o.sraw ? 0 : 1) : std::min(c, tables - 1); };
    bytes out = {0xff, 0xd8};
    auto segment = [&](std::uint8_t marker, const bytes& payload) {
        out.push_back(0xff);
        out.push_back(marker);
        const std::size_t len = payload.size() + 2;
        out.push_back(std::uint8_t(len >> 8));
        out.push_back(std::uint8_t(len));
        out.insert(out.end(), payload.begin(), payload.end());
    };
    // Frame header SOF3 (B.2.2).
    const int frame_components = cc - o.sraw;
    const int frame_wide = o.sraw ? wide * (o.sraw + 1) : wide;
    bytes sof = {std::uint8_t(o.precision), std::uint8_t(high >> 8), std::uint8_t(high),
                 std::uint8_t(frame_wide >> 8), std::uint8_t(frame_wide), std::uint8_t(frame_components)};
    for (int c = 0; c < frame_components; ++c)
        sof.insert(sof.end(), {std::uint8_t(c + 1), std::uint8_t(c == 0 ? (o.sraw + 1) << 4 | 1 : 0x11), 0});
    segment(0xc3, sof);
    if (o.canon_frame_padding && sof.size() == 9) out.push_back(0);
    // Huffman tables (B.2.4.2), canonical codes (annex C).
    std::vector<std::vector<std::pair<std::uint32_t, int>>> codes(static_cast<std::size_t>(tables));
    bytes dht;
    for (int t = 0; t < tables; ++t) {
        int lengths[17];
        category_code_lengths(t, lengths, o.long_codes);
        std::uint8_t counts[16] = {};
        for (int s = 0; s < 17; ++s) ++counts[lengths[s] - 1];
        dht.push_back(std::uint8_t(t));
        dht.insert(dht.end(), counts, counts + 16);
        codes[std::size_t(t)].assign(17, {0, 0});
        std::uint32_t code = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int s = 0; s < 17; ++s)
                if (lengths[s] == len) {
                    dht.push_back(std::uint8_t(s));
                    codes[std::size_t(t)][std::size_t(s)] = {code++, len};
                }
            code <<= 1;
        }
    }
    segment(0xc4, dht);
    const int restart = o.restart_rows ? o.restart_rows * wide : 0;
    if (restart) segment(0xdd, {std::uint8_t(restart >> 8), std::uint8_t(restart)});
    // Scan header (B.2.3): Ss carries the predictor, Al the point transform.
    bytes sos = {std::uint8_t(frame_components)};
    for (int c = 0; c < frame_components; ++c)
        sos.insert(sos.end(), {std::uint8_t(c + 1), std::uint8_t(std::min(c, 3) << 4)});
    sos.insert(sos.end(), {std::uint8_t(o.predictor), 0, std::uint8_t(o.point_transform)});
    segment(0xda, sos);

    const int bits = o.precision - o.point_transform;
    bit_writer w;
    int vpred[6] = {};
    int marker = 0;
    auto at = [&](int line, int col, int c) { return int(samples[(std::size_t(line) * wide + col) * cc + c]); };
    for (int line = 0; line < high; ++line) {
        if (restart ? std::int64_t(line) * wide % restart == 0 : line == 0) {
            if (line) {
                w.pad();
                w.out.push_back(0xff);
                w.out.push_back(std::uint8_t(0xd0 + (marker++ & 7)));
            }
            for (int& v : vpred) v = 1 << (bits - 1);
        }
        int sraw_pred = 0;
        for (int col = 0; col < wide; ++col)
            for (int c = 0; c < cc; ++c) {
                int pred;
                if (o.sraw && c <= o.sraw && (col | c))
                    pred = sraw_pred;  // the luma samples follow each other
                else if (col)
                    pred = at(line, col - 1, c);
                else
                    pred = vpred[c], vpred[c] = at(line, 0, c);
                if (line && col) {
                    const int a = at(line - 1, col, c), b = at(line - 1, col - 1, c);
                    switch (o.predictor) {
                    case 2: pred = a; break;
                    case 3: pred = b; break;
                    case 4: pred = pred + a - b; break;
                    case 5: pred = pred + ((a - b) >> 1); break;
                    case 6: pred = a + ((pred - b) >> 1); break;
                    case 7: pred = (pred + a) >> 1; break;
                    }
                }
                if (c <= o.sraw) sraw_pred = at(line, col, c);
                int diff = (at(line, col, c) - pred) & 0xffff;
                if (diff >= 0x8000) diff -= 0x10000;
                int category = 0;
                for (int m = diff < 0 ? -diff : diff; m; m >>= 1) ++category;
                const auto& code = codes[std::size_t(table_of(c))][std::size_t(category)];
                w.put(code.first, code.second);
                if (category && category < 16) w.put(std::uint32_t(diff > 0 ? diff : diff + (1 << category) - 1), category);
            }
    }
    w.pad();
    out.insert(out.end(), w.out.begin(), w.out.end());
    out.push_back(0xff);
    out.push_back(0xd9);
    return out;
}

// Deterministic test samples below 2^bits.
inline std::vector<std::uint16_t> pattern_samples(std::size_t n, int bits, unsigned seed) {
    std::vector<std::uint16_t> v(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        // A smooth ramp with noise, so predictions matter, plus the odd extreme value.
        const std::uint32_t ramp = std::uint32_t(i * 37) & ((1u << bits) - 1);
        const std::uint32_t noise = (x >> 16) & ((1u << std::min(bits, 6)) - 1);
        v[i] = std::uint16_t(i % 97 == 5 ? (1u << bits) - 1 : (ramp + noise) & ((1u << bits) - 1));
    }
    return v;
}

// --- Pictures ------------------------------------------------------------------------------------

// A JPEG made by the project's own writer: a horizontal red ramp over green rows.
inline bytes jpeg_bytes(int width, int height, int quality = 85) {
    pix::write_image_options o;
    o.bitmap.allocate(width, pix::format_rgb8, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = o.bitmap.row(y) + x * 3;
            p[0] = std::uint8_t(x * 255 / std::max(width - 1, 1));
            p[1] = std::uint8_t(y * 255 / std::max(height - 1, 1));
            p[2] = 64;
        }
    o.jpeg_quality = float(quality);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tamor_raw_jpeg_" + std::to_string(::getpid()) + ".jpg"))
                                 .string();
    pix::write_jpeg(o, path);
    bytes out = read_file(path);
    std::remove(path.c_str());
    return out;
}

// --- Camera files ---------------------------------------------------------------------------------

struct cr2_spec {
    bool big = false;
    std::string make = "Canon";
    std::string model = "Canon EOS 7D";
    int preview_width = 160, preview_height = 120;  // the small JPEG of the second directory
    int big_width = 96, big_height = 64;            // the large JPEG of the first directory
    std::uint32_t declared_width = 5184, declared_height = 3456;
    int orientation = 1;
    // Raw data: `wide` x `high` samples in `components` interleaved lines.
    int wide = 32, high = 24, components = 2, precision = 12;
    std::uint16_t slices[3] = {0, 0, 0};
    unsigned seed = 1;
    bool with_raw = true;
    std::vector<std::uint16_t> stream;  // the samples in stream order; made from `seed` when empty
    bool with_preview = true;
    std::string date = "2009:12:24 18:30:00";
    std::uint32_t exposure[2] = {1, 250}, fnumber[2] = {56, 10}, focal[2] = {50, 1};
    std::uint16_t iso = 400;
};

struct built_file {
    bytes data;
    std::vector<std::uint16_t> samples;  // the raw samples as encoded, line by line
};

inline built_file make_cr2(const cr2_spec& s) {
    tiff_writer t(s.big);
    const int ifd0 = t.directory(), exif = t.directory(), ifd1 = t.directory(), ifd3 = t.directory();
    t.next(ifd0, ifd1);
    if (s.with_raw) t.next(ifd1, ifd3);
    const int big = t.blob(jpeg_bytes(s.big_width, s.big_height));
    t.longs(ifd0, 256, {s.declared_width});
    t.longs(ifd0, 257, {s.declared_height});
    t.shorts(ifd0, 258, {8, 8, 8});
    t.shorts(ifd0, 259, {6});
    t.ascii(ifd0, 271, s.make);
    t.ascii(ifd0, 272, s.model);
    t.blob_pointer(ifd0, 273, big);
    t.shorts(ifd0, 274, {std::uint16_t(s.orientation)});
    t.longs(ifd0, 279, {std::uint32_t(t.blobs_size(big))});
    t.ascii(ifd0, 306, s.date);
    t.pointer(ifd0, 34665, exif);
    t.rationals(exif, 33434, {s.exposure[0], s.exposure[1]});
    t.rationals(exif, 33437, {s.fnumber[0], s.fnumber[1]});
    t.shorts(exif, 34855, {s.iso});
    t.ascii(exif, 36867, s.date);
    t.rationals(exif, 37386, {s.focal[0], s.focal[1]});
    if (s.with_preview) {
        const int small = t.blob(jpeg_bytes(s.preview_width, s.preview_height));
        t.blob_pointer(ifd1, 0x201, small);
        t.longs(ifd1, 0x202, {std::uint32_t(t.blobs_size(small))});
    } else {
        t.shorts(ifd1, 259, {6});
    }
    built_file out;
    if (s.with_raw) {
        out.samples = !s.stream.empty() ? s.stream
                                        : pattern_samples(std::size_t(s.wide) * s.high * s.components, s.precision, s.seed);
        ljpeg_options o;
        o.components = s.components;
        o.precision = s.precision;
        o.canon_frame_padding = true;
        const int raw = t.blob(encode_ljpeg(out.samples, s.wide, s.high, o));
        t.shorts(ifd3, 259, {6});
        t.blob_pointer(ifd3, 273, raw);
        t.longs(ifd3, 279, {std::uint32_t(t.blobs_size(raw))});
        if (s.slices[0] || s.slices[1] || s.slices[2]) t.shorts(ifd3, 50752, {s.slices[0], s.slices[1], s.slices[2]});
    }
    out.data = t.build();
    return out;
}

struct dng_spec {
    bool big = false;
    int raw_width = 48, raw_height = 32, bps = 16;
    int compression = 1;       // 1 uncompressed, 7 lossless JPEG tiles
    int tile_width = 16, tile_length = 16, tile_components = 1;
    std::vector<std::uint8_t> cfa = {0, 1, 1, 2};  // 2 x 2, row by row
    std::vector<std::uint16_t> active_area;        // top, left, bottom, right
    std::vector<std::uint16_t> linearisation;
    std::vector<std::uint32_t> black_levels;       // rationals: pairs
    std::uint32_t white = 0;
    std::vector<std::vector<std::int32_t>> colour_matrices;  // 9 values each, over 10000
    std::string make = "Tamor", model = "Test Camera";
    std::uint8_t version[4] = {1, 3, 0, 0};
    int orientation = 1;
    unsigned seed = 7;
};

inline built_file make_dng(const dng_spec& s) {
    tiff_writer t(s.big);
    const int ifd = t.directory();
    built_file out;
    const int sample_bits = s.bps;
    out.samples = pattern_samples(std::size_t(s.raw_width) * s.raw_height, std::min(sample_bits, 16), s.seed);
    t.longs(ifd, 254, {0});
    t.longs(ifd, 256, {std::uint32_t(s.raw_width)});
    t.longs(ifd, 257, {std::uint32_t(s.raw_height)});
    t.shorts(ifd, 258, {std::uint16_t(s.bps)});
    t.shorts(ifd, 259, {std::uint16_t(s.compression)});
    t.shorts(ifd, 262, {32803});
    t.ascii(ifd, 271, s.make);
    t.ascii(ifd, 272, s.model);
    t.shorts(ifd, 274, {std::uint16_t(s.orientation)});
    t.shorts(ifd, 277, {1});
    t.shorts(ifd, 33421, {2, 2});
    t.raw_bytes(ifd, 33422, s.cfa);
    t.raw_bytes(ifd, 50706, bytes(s.version, s.version + 4));
    if (!s.linearisation.empty()) t.shorts(ifd, 50712, s.linearisation);
    if (!s.black_levels.empty()) t.rationals(ifd, 50714, s.black_levels);
    if (s.white) t.longs(ifd, 50717, {s.white});
    for (const auto& m : s.colour_matrices) {
        std::vector<std::uint32_t> parts;
        for (std::int32_t v : m) parts.insert(parts.end(), {std::uint32_t(v), 10000u});
        t.rationals(ifd, std::uint16_t(&m == &s.colour_matrices.front() ? 50721 : 50722), parts, 10);
    }
    if (!s.active_area.empty()) t.shorts(ifd, 50829, s.active_area);
    if (s.compression == 1) {
        bytes data;
        if (s.bps == 16) {
            for (auto v : out.samples) {
                const bytes b = t.u16(v);
                data.insert(data.end(), b.begin(), b.end());
            }
        } else {
            // Rows packed most significant bit first, each row starting on a byte.
            for (int r = 0; r < s.raw_height; ++r) {
                bit_writer w;
                for (int c = 0; c < s.raw_width; ++c)
                    w.put(out.samples[std::size_t(r) * s.raw_width + c], s.bps);
                while (w.out.size() * 8 < std::size_t(s.raw_width) * s.bps) w.put(0, 1);
                // bit_writer stuffs after 0xFF: undo it, plain data has no markers.
                bytes row;
                for (std::size_t i = 0; i < w.out.size(); ++i) {
                    row.push_back(w.out[i]);
                    if (w.out[i] == 0xff) ++i;
                }
                row.resize((std::size_t(s.raw_width) * s.bps + 7) / 8);
                data.insert(data.end(), row.begin(), row.end());
            }
        }
        const int b = t.blob(data);
        t.blob_pointer(ifd, 273, b);
        t.longs(ifd, 278, {std::uint32_t(s.raw_height)});
        t.longs(ifd, 279, {std::uint32_t(data.size())});
    } else {
        std::vector<int> tiles;
        std::vector<std::uint32_t> sizes;
        for (int ty = 0; ty < s.raw_height; ty += s.tile_length)
            for (int tx = 0; tx < s.raw_width; tx += s.tile_width) {
                // A whole tile, padded past the frame by repeating the last sample.
                const int cc = s.tile_components;
                std::vector<std::uint16_t> tile;
                for (int r = 0; r < s.tile_length; ++r)
                    for (int c = 0; c < s.tile_width; ++c) {
                        const int y = std::min(ty + r, s.raw_height - 1), x = std::min(tx + c, s.raw_width - 1);
                        tile.push_back(out.samples[std::size_t(y) * s.raw_width + x]);
                    }
                ljpeg_options o;
                o.precision = s.bps;
                o.components = cc;
                o.predictor = 1 + (tx / s.tile_width) % 7;
                tiles.push_back(t.blob(encode_ljpeg(tile, s.tile_width / cc, s.tile_length, o)));
                sizes.push_back(std::uint32_t(t.blobs_size(tiles.back())));
            }
        t.longs(ifd, 322, {std::uint32_t(s.tile_width)});
        t.longs(ifd, 323, {std::uint32_t(s.tile_length)});
        // Tile offsets: a list of blob pointers, resolved by building twice.
        t.longs(ifd, 324, std::vector<std::uint32_t>(tiles.size(), 0));
        t.longs(ifd, 325, sizes);
        bytes first = t.build();
        std::vector<std::uint32_t> offsets;
        for (int b : tiles) offsets.push_back(t.blob_offset(b));
        tiff_writer again = t;
        again.replace_longs(ifd, 324, offsets);
        out.data = again.build();
        return out;
    }
    out.data = t.build();
    return out;
}

}  // namespace raw_test
