// Reading the input file: byte-order readers, typed TIFF values, the bit reader, the colour-filter
// rule, the failure reporters and the Canon black-level and zero-photosite repairs.
#include "raw/decoder.h"

#include "framework/told_once.h"

#include <cstring>
#include <utility>
#include <sys/mman.h>

namespace raw {

namespace {
constexpr bool machine_is_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The 16 x 16 colour table of Leaf backs.
constexpr std::uint8_t leaf_colours[16][16] = {
    {2, 1, 1, 3, 2, 3, 2, 0, 3, 2, 3, 0, 1, 2, 1, 0}, {0, 3, 0, 2, 0, 1, 3, 1, 0, 1, 1, 2, 0, 3, 3, 2},
    {2, 3, 3, 2, 3, 1, 1, 3, 3, 1, 2, 1, 2, 0, 0, 3}, {0, 1, 0, 1, 0, 2, 0, 2, 2, 0, 3, 0, 1, 3, 2, 1},
    {3, 1, 1, 2, 0, 1, 0, 2, 1, 3, 1, 3, 0, 1, 3, 0}, {2, 0, 0, 3, 3, 2, 3, 1, 2, 0, 2, 0, 3, 2, 2, 1},
    {2, 3, 3, 1, 2, 1, 2, 1, 2, 1, 1, 2, 3, 0, 0, 1}, {1, 0, 0, 2, 3, 0, 0, 3, 0, 3, 0, 3, 2, 1, 2, 3},
    {2, 3, 3, 1, 1, 2, 1, 0, 3, 2, 3, 0, 2, 3, 1, 3}, {1, 0, 2, 0, 3, 0, 3, 2, 0, 1, 1, 2, 0, 1, 0, 2},
    {0, 1, 1, 3, 3, 2, 2, 1, 1, 3, 3, 0, 2, 1, 3, 2}, {2, 3, 2, 0, 0, 1, 3, 0, 2, 0, 1, 2, 3, 0, 1, 0},
    {1, 3, 1, 2, 3, 2, 3, 2, 0, 2, 0, 1, 1, 0, 3, 0}, {0, 2, 0, 3, 1, 0, 0, 1, 1, 3, 3, 2, 3, 2, 2, 1},
    {2, 1, 3, 2, 3, 1, 2, 1, 0, 3, 0, 2, 0, 2, 0, 2}, {0, 3, 1, 0, 0, 2, 0, 3, 2, 1, 3, 1, 1, 3, 1, 3},
};
}  // namespace

void* allocate_zeroed(std::size_t bytes) {
    void* p = std::calloc(bytes, 1);
    // Only whole huge pages inside the block, and only advice: where the system gives none,
    // small pages serve as before. calloc hands out fresh mappings for blocks this large
    // without writing them, so the advice comes before the first touch.
    constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
    if (p && bytes >= 4 * huge) {
        const std::uintptr_t first = (std::uintptr_t(p) + huge - 1) & ~(huge - 1);
        const std::uintptr_t end = (std::uintptr_t(p) + bytes) & ~(huge - 1);
        if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
    return p;
}

// The stream is this decoder's own and read by one thread only: no lock per byte.
int raw_decoder::read_byte() { return input_file ? getc_unlocked(input_file) : -1; }

std::int64_t raw_decoder::tell() { return input_file ? std::int64_t(::ftello(input_file)) : 0; }

void raw_decoder::seek(std::int64_t offset) {
    // An offset outside the file reads as the end of the file, never as another place in it.
    if (!input_file) return;
    if (offset < 0 || offset > file_size) offset = file_size;
    ::fseeko(input_file, off_t(offset), SEEK_SET);
}

std::uint16_t raw_decoder::peek_u16(const std::uint8_t* s) const {
    return order == 0x4949 ? std::uint16_t(s[0] | s[1] << 8) : std::uint16_t(s[0] << 8 | s[1]);
}

std::uint32_t raw_decoder::peek_u32(const std::uint8_t* s) const {
    return order == 0x4949 ? std::uint32_t(s[0]) | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16 |
                                 std::uint32_t(s[3]) << 24
                           : std::uint32_t(s[0]) << 24 | std::uint32_t(s[1]) << 16 | std::uint32_t(s[2]) << 8 |
                                 std::uint32_t(s[3]);
}

std::uint16_t raw_decoder::read_u16() {
    std::uint8_t s[2] = {0xff, 0xff};
    if (input_file) (void)std::fread(s, 1, 2, input_file);
    return peek_u16(s);
}

std::uint32_t raw_decoder::read_u32() {
    std::uint8_t s[4] = {0xff, 0xff, 0xff, 0xff};
    if (input_file) (void)std::fread(s, 1, 4, input_file);
    return peek_u32(s);
}

std::uint32_t raw_decoder::read_int(int type) { return type == 3 ? read_u16() : read_u32(); }

double raw_decoder::read_real(int type) {
    switch (type) {
    case 3: return read_u16();
    case 4: return read_u32();
    case 5: {
        const double num = read_u32();
        return num / read_u32();
    }
    case 8: return std::int16_t(read_u16());
    case 9: return std::int32_t(read_u32());
    case 10: {
        const double num = std::int32_t(read_u32());
        return num / std::int32_t(read_u32());
    }
    case 11: {
        const std::uint32_t bits = read_u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case 12: {
        std::uint8_t b[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        if (input_file) (void)std::fread(b, 1, 8, input_file);
        if ((order == 0x4949) != machine_is_little)
            for (int i = 0; i < 4; ++i) std::swap(b[i], b[7 - i]);
        double d;
        std::memcpy(&d, b, 8);
        return d;
    }
    default: return read_byte();
    }
}

void raw_decoder::read_u16_array(std::uint16_t* destination, std::int64_t count) {
    if (count <= 0) return;
    const std::size_t got = input_file ? std::fread(destination, 2, std::size_t(count), input_file) : 0;
    if (std::int64_t(got) < count) {
        data_error();
        std::fill(destination + got, destination + count, std::uint16_t(0));
    }
    if ((order == 0x4949) != machine_is_little)
        for (std::int64_t i = 0; i < count; ++i)
            destination[i] = std::uint16_t(destination[i] << 8 | destination[i] >> 8);
}

void raw_decoder::read_text(char* destination, std::int64_t count, std::size_t size) {
    std::memset(destination, 0, size);
    const std::int64_t n = std::min<std::int64_t>(std::max<std::int64_t>(count, 0), std::int64_t(size) - 1);
    if (input_file && n > 0) (void)std::fread(destination, 1, std::size_t(n), input_file);
    destination[size - 1] = 0;
}

int raw_decoder::find_bytes(const std::uint8_t* head, const char* pattern) {
    for (int i = 0; i <= 28; ++i)
        if (!std::memcmp(head + i, pattern, 4)) return i;
    return -1;
}

int raw_decoder::filter_color(int row, int col) const {
    if (filters == 1) return leaf_colours[(row + top_margin) & 15][(col + left_margin) & 15];
    return int(filters >> ((((row << 1) & 14) + (col & 1)) << 1) & 3);
}

unsigned raw_decoder::read_bits(int n, const std::uint16_t* table) {
    if (n <= 0 || bit_count < 0) return 0;
    if (n > 25) corrupt("bit field wider than 25 bits");
    while (!bit_marker && bit_count < n) {
        int c = read_byte();
        if (c == EOF) break;
        if (ff_stuffing && c == 0xff) {
            const int next = read_byte();
            if (next != 0) {
                bit_marker = 1;
                break;
            }
        }
        bit_buffer = (bit_buffer << 8) + std::uint8_t(c);
        bit_count += 8;
    }
    // The held bits sit at the bottom of the buffer; take the top n of them (missing ones are 0).
    const std::uint32_t aligned = bit_count > 0 ? std::uint32_t(std::uint64_t(bit_buffer) << (32 - bit_count)) : 0;
    const unsigned c = aligned >> (32 - n);
    unsigned result;
    if (table) {
        bit_count -= table[c] >> 8;
        result = table[c] & 0xff;
    } else {
        bit_count -= n;
        result = c;
    }
    if (bit_count < 0) data_error();
    return result;
}

void raw_decoder::out_of_memory(const char* where) {
    kiv::tell_about_file_formatted(input_path, "Out of memory in %s", where);
    throw failure(where);
}

void raw_decoder::corrupt(const char* what) {
    kiv::tell_about_file_formatted(input_path, "corrupt file: %s", what);
    throw failure(what);
}

// Damaged data decodes as far as it goes, but a file that holds (almost) nothing of its picture
// would cost the whole frame's memory and time to produce a flat picture: a header without its
// data, or data cut to a sliver. Compressed raw data stays well above a sixty-fourth of the
// plain size (lossless coding of camera data saves at most about three quarters), so that
// bound refuses only files that cannot hold their picture. The whole file is measured, not what
// follows `data_offset`: for tiled files that is the tile table, which may lie after the tiles.
void raw_decoder::check_data_room() {
    if (!input_file || file_size <= 0) return;
    if (data_offset < 0 || data_offset >= file_size) corrupt("the pixel data starts beyond the end of the file");
    const std::int64_t bits = tiff_bps > 0 ? tiff_bps : 8;
    const std::int64_t plain = std::int64_t(raw_width) * raw_height * bits / 8;
    if (file_size * 64 < plain) corrupt("far too little pixel data for the picture's size");
}

void raw_decoder::refuse(std::string why) {
    is_raw = 0;
    refusal = std::move(why);
}

void raw_decoder::data_error() {
    if (!data_error_count) {
        if (input_file && std::feof(input_file))
            kiv::tell_about_file(input_path, "Unexpected end of file");
        else
            kiv::tell_about_file_formatted(input_path, "Corrupt data near 0x%llx", (unsigned long long)tell());
    }
    ++data_error_count;
}

std::size_t raw_decoder::checked_count(std::int64_t count, std::int64_t unit, const char* where) {
    if (count < 0 || unit <= 0 || count > (std::int64_t(1) << 40) / unit) out_of_memory(where);
    const std::int64_t bytes = count * unit;
    if (bytes > memory_budget - memory_used) out_of_memory(where);
    memory_used += bytes;
    return std::size_t(count);
}

void raw_decoder::store_raw(unsigned row, unsigned col, std::uint16_t value) {
    const unsigned r = row - top_margin, c = col - left_margin;
    if (r < height && c < width) photosite(int(r), int(c)) = value;
}

void raw_decoder::canon_black(double dark[2], int count) {
    if (count < 2) return;  // one sample halves to 0: nothing to average
    for (int c = 0; c < 2; ++c) dark[c] /= count >> 1;
    const int diff = int(dark[0] - dark[1]);
    if (diff)
        for (int row = 0; row < height; ++row)
            for (int col = 1; col < width; col += 2) {
                std::uint16_t& v = photosite(row, col);
                v = std::uint16_t(v + diff);
            }
    dark[1] += diff;
    black = unsigned((dark[0] + dark[1] + 1) / 2);
}

void raw_decoder::remove_zeroes() {
    for (unsigned row = 0; row < height; ++row)
        for (unsigned col = 0; col < width; ++col) {
            if (photosite(int(row), int(col))) continue;
            unsigned tot = 0, n = 0;
            for (unsigned r = row - 2; r <= row + 2; ++r)
                for (unsigned c = col - 2; c <= col + 2; ++c)
                    if (r < height && c < width && filter_color(int(r), int(c)) == filter_color(int(row), int(col)) &&
                        photosite(int(r), int(c)))
                        tot += (++n, photosite(int(r), int(c)));
            if (n) photosite(int(row), int(col)) = std::uint16_t(tot / n);
        }
}

int raw_decoder::canon_s2is() {
    for (int k = 0; k < 100; ++k) {
        seek(3284 + std::int64_t(k) * 3340);
        if (read_byte() > 15) return 1;
    }
    return 0;
}

}  // namespace raw
