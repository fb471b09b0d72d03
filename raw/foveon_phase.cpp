// Phase One and Foveon X3F headers, and the Rollei and Foveon thumbnail writers.
//
// Phase One data below format 3 stays undecodable here: its pairs are scrambled with masks the
// format does not publish, and the decode ends with a message naming that. Compressed data (format
// 3 and later) is decoded and then corrected with what the file carries. A Foveon file shows its
// embedded JPEG preview, or its own RGB thumbnail, as thumbnail.
#include "raw/decoder.h"

#include "framework/told_once.h"
#include "pix/bitmap.h"

#include <algorithm>
#include <cstring>

namespace raw {

// Every offset in this header counts from base, not from the start of the file. The directory
// fills in sizes, margins and data positions, and the decode loaders use them later. Both early
// returns leave the raw loader, maker and model untouched.
void raw_decoder::parse_phase_one(std::int64_t base) {
    nest_guard guard(*this, base);
    if (!guard.ok) return;
    // Clearing first makes an absent tag read as zero: no black-level table, no split column, and
    // a format below 3.
    std::memset(phase_one_info, 0, sizeof phase_one_info);
    phase_one_tag210 = 0;
    seek(base);
    // The header opens with one letter four times, IIII or MMMM, so the word reads the same in
    // either byte order and its low half gives 0x4949 or 0x4d4d for the reads that follow.
    order = std::uint16_t(read_u32());
    if ((read_u32() & ~0xffu) != 0x52617700) return;
    seek(base + std::int64_t(read_u32()));
    const std::int64_t declared = read_u32();
    skip(4);
    // An entry takes four 32-bit words. Capping the declared count at what the file can hold
    // bounds the loop: with 160 bytes left at most 10 entries are walked.
    const std::int64_t entries = std::min<std::int64_t>(declared, bytes_left() / 16);
    for (std::int64_t e = 0; e < entries; ++e) {
        const std::uint32_t tag = read_u32(), type = read_u32(), len = read_u32(), data = read_u32();
        (void)type;
        // The last word is a plain value for some tags and an offset for others. The seek is made
        // for both, so the position after the entry is kept and restored before the next one.
        const std::int64_t save = tell();
        seek(base + std::int64_t(data));
        switch (tag) {
        // The two low bits pick a digit from the string: 0 gives 0, 1 gives 6, 2 gives 5 and 3
        // gives 3.
        case 0x100: flip = "0653"[data & 3] - '0'; break;
        case 0x106: {
            float romm[3][3];
            for (auto& row : romm)
                for (float& v : row) v = float(read_real(11));
            romm_to_camera_matrix(romm);
            break;
        }
        case 0x107:
            for (int c = 0; c < 3; ++c) camera_multipliers[c] = float(read_real(11));
            break;
        case 0x108: raw_width = std::uint16_t(data); break;
        case 0x109: raw_height = std::uint16_t(data); break;
        case 0x10a: left_margin = std::uint16_t(data); break;
        case 0x10b: top_margin = std::uint16_t(data); break;
        case 0x10c: width = std::uint16_t(data); break;
        case 0x10d: height = std::uint16_t(data); break;
        case 0x10e: phase_one_info[p1_format] = int(data); break;
        case 0x10f: data_offset = std::int64_t(data) + base; break;
        case 0x110:
            meta_offset = std::int64_t(data) + base;
            meta_length = len;
            break;
        // This keeps the file position of the entry's own last word, not the value in it.
        case 0x112: phase_one_info[p1_key_offset] = int(save - 4); break;
        case 0x210: std::memcpy(&phase_one_tag210, &data, 4); break;
        case 0x21a: phase_one_info[p1_tag21a] = int(data); break;
        case 0x21c: strip_offset = std::int64_t(data) + base; break;
        case 0x21d: phase_one_info[p1_black] = int(data); break;
        // The split is turned into a column of the visible picture, because the loader compares it
        // with columns that start after the left margin. The margin used is the one read so far.
        case 0x222: phase_one_info[p1_split_column] = int(data) - left_margin; break;
        case 0x223: phase_one_info[p1_black_offset] = int(data) + int(base); break;
        case 0x301: {
            read_text(model, 63, sizeof model);
            if (char* cut = std::strstr(model, " camera")) *cut = 0;
            break;
        }
        }
        seek(save);
    }
    // An absent format counts as 0 and so selects the loader that refuses.
    raw_loader = phase_one_info[p1_format] < 3 ? &raw_decoder::phase_one_load_raw : &raw_decoder::phase_one_load_raw_c;
    maximum = 0xffff;
    std::strcpy(make, "Phase One");
    // Only a header without model text is named by its height. With another height the model stays
    // empty, and identification then makes a name from the picture size.
    if (!model[0]) switch (raw_height) {
        case 2060: std::strcpy(model, "LightPhase"); break;
        case 2682: std::strcpy(model, "H 10"); break;
        case 4128: std::strcpy(model, "H 20"); break;
        case 5488: std::strcpy(model, "H 25"); break;
        }
}

void raw_decoder::phase_one_load_raw() {
    kiv::tell_about_file(input_path, "cannot decode: Phase One data below format 3 is scrambled with masks not carried here");
    throw failure("phase_one_load_raw");
}

namespace {
// Phase One's bit reader: 32-bit words in file order, bits taken from the top of what is held.
struct phase_one_bits {
    raw_decoder& d;
    // The unread bits are the lowest ones held, with the newest word at the bottom. A refill
    // happens with at most 31 bits left, so 63 bits are the most in use.
    std::uint64_t buffer = 0;
    int held = 0;
    unsigned get(int n) {
        if (n <= 0) return 0;
        // One refill adds 32 bits, so n must not exceed 32. With 4 bits held and 10 wanted, held
        // becomes 36; shifting left by 28 drops the used bits, shifting right by 54 leaves the 10
        // wanted, and 26 remain.
        if (held < n) {
            buffer = buffer << 32 | d.read_u32();
            held += 32;
        }
        const unsigned c = unsigned(buffer << (64 - held) >> (64 - n));
        held -= n;
        return c;
    }
    // A symbol of a lossless-JPEG table: its longest code's bits are looked at, its own consumed.
    unsigned symbol(const std::uint16_t* table) {
        // Slot 0 holds the longest code length and the entries start at slot 1. An entry has the
        // code's length in its high byte and the symbol in its low byte: 0x0305 consumes 3 bits
        // and returns 5.
        const int n = table[0];
        if (held < n) {
            buffer = buffer << 32 | d.read_u32();
            held += 32;
        }
        const unsigned c = unsigned(buffer << (64 - held) >> (64 - n));
        held -= table[c + 1] >> 8;
        return table[c + 1] & 0xff;
    }
};
}  // namespace

// Each row has its own start in the offset table at strip_offset, so rows decode independently. A
// row is unpacked whole into pixel, then its visible part is scaled, black-corrected and stored.
// The corrections run once all rows are in place.
void raw_decoder::phase_one_load_raw_c() {
    static const int lengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
    std::vector<std::uint16_t> pixel(checked_count(raw_width, 2, "phase_one_load_raw_c()"));
    std::vector<std::uint32_t> offsets(checked_count(raw_height, 4, "phase_one_load_raw_c()"));
    // There are two levels for a row, one for each side of the split column. The zero fill makes a
    // file without this table add nothing.
    std::vector<std::int16_t> row_black(checked_count(std::int64_t(raw_height) * 2, 2, "phase_one_load_raw_c()"), 0);
    seek(strip_offset);
    for (auto& o : offsets) o = read_u32();
    if (phase_one_info[p1_black_offset]) {
        seek(phase_one_info[p1_black_offset]);
        read_u16_array(reinterpret_cast<std::uint16_t*>(row_black.data()), std::int64_t(row_black.size()));
    }
    // This overwrites the first 256 curve entries with a square law: 255 becomes 16383. Only
    // format 5 looks values up here.
    for (int i = 0; i < 256; ++i) curve[std::size_t(i)] = std::uint16_t(i * i / 3.969 + 0.5);
    // Columns past the last full group of eight are stored as 16-bit literals. A raw width of 7230
    // gives 7224, so the last six are literal.
    const int literal_from = raw_width & ~7;
    for (int row = 0; row < raw_height; ++row) {
        seek(data_offset + offsets[std::size_t(row)]);
        phase_one_bits in{*this};
        // Even and odd columns keep separate predictors and code lengths, as neighbours in a row
        // have different colours. Length 14 marks a literal, not a 14-bit difference.
        int pred[2] = {}, len[2] = {14, 14};
        for (int col = 0; col < raw_width; ++col) {
            if (col >= literal_from)
                len[0] = len[1] = 14;
            else if ((col & 7) == 0)
                for (int& n : len) {
                    // A leading 1 keeps the previous length. Otherwise the zeros, up to five,
                    // choose a pair and one more bit chooses within it: the bits 0, 1, 1 give
                    // index 1, a length of 7. After five zeros no closing 1 is read.
                    int j = 0;
                    while (j < 5 && !in.get(1)) ++j;
                    if (j) n = lengths[(j - 1) * 2 + int(in.get(1))];
                }
            const int n = len[col & 1];
            // A literal replaces the predictor; a difference is added to it after centring. Five
            // bits hold 0 to 31, which becomes -15 to 16.
            if (n == 14)
                pred[col & 1] = int(in.get(16));
            else
                pred[col & 1] += int(in.get(n)) + 1 - (1 << (n - 1));
            // The shift is nonzero for a negative prediction as well as for one above 65535, so
            // both are reported.
            if (pred[col & 1] >> 16) data_error();
            int value = std::uint16_t(pred[col & 1]);
            if (phase_one_info[p1_format] == 5 && value < 256) value = curve[std::size_t(value)];
            pixel[std::size_t(col)] = std::uint16_t(value);
        }
        const int irow = row - top_margin;
        if (irow < 0 || irow >= height) continue;
        for (int col = 0; col < width; ++col) {
            // The black levels are on the scale of the multiplied value: a pixel of 1000 with
            // black 100 and row level 4 gives 3904.
            const int v = pixel[std::size_t(col + left_margin)] * 4 - phase_one_info[p1_black] +
                          row_black[std::size_t(row) * 2 + (col >= phase_one_info[p1_split_column])];
            // Four times a 16-bit value does not fit the photosite: the brightest ones saturate.
            if (v > 0) photosite(irow, col) = std::uint16_t(std::min(v, 0xffff));
        }
    }
    phase_one_correct();
    // 0xfffc is four times 16383. The floor at zero keeps a large black level from wrapping in the
    // unsigned conversion.
    maximum = unsigned(std::max(0xfffc - phase_one_info[p1_black], 0));
}

void raw_decoder::hasselblad_load_raw() {
    ljpeg_header jh;
    // A stream without its header leaves the picture empty; one without its table is corrupt
    // (the header reader refuses it).
    if (!ljpeg_start(jh, false)) return;
    // The order is set after the JPEG header has been read, because the bit reader takes its
    // 32-bit words in this order.
    order = 0x4949;
    phase_one_bits in{*this};
    // Margin rows and columns have negative positions. They are decoded too, since skipping them
    // would lose the place in the bit stream and the running predictors.
    for (int row = -top_margin; row < height; ++row) {
        int pred[2] = {0x8000, 0x8000};
        for (int col = -left_margin; col < raw_width - left_margin; col += 2) {
            int len[2];
            // Both lengths of a pair come before both differences, so they cannot be read in one
            // loop.
            for (int& n : len) n = int(in.symbol(jh.huffman_tables[0]));
            for (int c = 0; c < 2; ++c) {
                const int n = std::min(len[c], 16);
                int diff = int(in.get(n));
                // A clear top bit means a negative difference, as in lossless JPEG: three bits 010
                // read as 2 and become 2 - 7 = -5.
                if (n && (diff & (1 << (n - 1))) == 0) diff -= (1 << n) - 1;
                if (diff == 65535) diff = -32768;
                pred[c] += diff;
                if (row >= 0 && col + c >= 0 && col + c < width) photosite(row, col + c) = std::uint16_t(pred[c]);
            }
        }
    }
    ljpeg_end(jh);
    maximum = 0xffff;
}

// Characters are 16 bits wide and only the low byte is kept. At most size - 1 are stored, so the
// closing zero fits.
void raw_decoder::foveon_read_text(std::int64_t offset, char* buffer, int size) {
    seek(offset);
    int i = 0;
    for (; i < size - 1; ++i) {
        const int c = read_u16() & 0xff;
        if (!c || bytes_left() == 0) break;
        buffer[i] = char(c);
    }
    buffer[i] = 0;
}

void raw_decoder::parse_foveon() {
    order = 0x4949;
    seek(36);
    flip = int(read_u32());
    // The last four bytes of the file hold the position of the section directory, which is why
    // reading starts from the end.
    seek(file_size - 4);
    seek(read_u32());
    if (read_u32() != 0x64434553) return;  // "SECd"
    skip(4);
    const std::int64_t entries = std::min<std::int64_t>(read_u32(), bytes_left() / 12);
    int image = 0;
    for (std::int64_t e = 0; e < entries; ++e) {
        const std::int64_t off = read_u32(), len = read_u32();
        const std::uint32_t tag = read_u32();
        const std::int64_t save = tell();
        seek(off);
        // A section opens with SEC and the first letter of its tag in lower case, so IMAG must
        // point at SECi. A mismatch leaves before is_foveon is set.
        if (read_u32() != (0x20434553u | tag << 24)) return;
        switch (tag) {
        case 0x47414d49:    // IMAG
        case 0x32414d49: {  // IMA2
            skip(8);
            skip(4);
            const std::uint32_t wide = read_u32(), high = read_u32();
            // The raw picture is the section larger in both directions than those accepted before.
            // The upper limit keeps the sizes within 16 bits.
            if (wide > raw_width && high > raw_height && wide <= 0xffff && high <= 0xffff) {
                raw_width = std::uint16_t(wide);
                raw_height = std::uint16_t(high);
                data_offset = off + 24;
            }
            seek(off + 28);
            if (read_byte() == 0xff && read_byte() == 0xd8 && len - 28 > thumb_length) {
                thumb_offset = off + 28;
                thumb_length = len - 28;
                thumb_writer = &raw_decoder::write_jpeg_thumbnail;
            }
            // Without a JPEG so far, the second image section serves as thumbnail. Its
            // thumb_length stays zero, so a JPEG in a later section still replaces it.
            if (++image == 2 && !thumb_length) {
                thumb_offset = off + 24;
                thumb_width = int(std::min<std::uint32_t>(wide, 0xffff));
                thumb_height = int(std::min<std::uint32_t>(high, 0xffff));
                thumb_writer = &raw_decoder::foveon_thumb;
            }
            break;
        }
        case 0x464d4143:  // CAMF
            meta_offset = off + 24;
            meta_length = std::clamp<std::int64_t>(len - 28, 0, 0x20000);
            break;
        case 0x504f5250: {  // PROP
            skip(4);
            const std::uint32_t n = read_u32();
            skip(12);
            // The strings follow the whole table of n pairs, so their start uses the full count
            // although at most 256 pairs are read.
            const std::int64_t strings = off + 24 + 8 * std::int64_t(n);
            const std::uint32_t pairs = std::min<std::uint32_t>(n, 256);
            std::vector<std::uint32_t> at(2 * pairs);
            for (auto& a : at) a = read_u32();
            for (std::uint32_t i = 0; i < pairs; ++i) {
                char name[64], value[64];
                // Table positions count 16-bit characters, hence the doubling: position 10 lies 20
                // bytes in.
                foveon_read_text(strings + 2 * std::int64_t(at[2 * i]), name, 64);
                foveon_read_text(strings + 2 * std::int64_t(at[2 * i + 1]), value, 64);
                if (!std::strcmp(name, "ISO")) iso_speed = float(std::atoi(value));
                if (!std::strcmp(name, "CAMMANUF")) std::strcpy(make, value);
                if (!std::strcmp(name, "CAMMODEL")) std::strcpy(model, value);
                if (!std::strcmp(name, "WB_DESC")) std::strcpy(model_extra, value);
                if (!std::strcmp(name, "TIME")) timestamp = std::atoll(value);
                if (!std::strcmp(name, "EXPTIME")) shutter = float(std::atoi(value) / 1e6);
                if (!std::strcmp(name, "APERTURE")) aperture = float(std::atof(value));
                if (!std::strcmp(name, "FLENGTH")) focal_len = float(std::atof(value));
            }
            break;
        }
        }
        seek(save);
    }
    is_foveon = 1;
}

void raw_decoder::rollei_thumb() {
    if (!request.output) return;
    pix::bitmap& out = *request.output;
    out.release();
    if (thumb_width <= 0 || thumb_height <= 0) return;
    thumb_length = std::int64_t(thumb_width) * thumb_height;
    // The zero fill leaves the end of the picture black when the file is short.
    std::vector<std::uint16_t> values(checked_count(thumb_length, 2, "rollei_thumb()"), 0);
    if (input_file) (void)std::fread(values.data(), 2, values.size(), input_file);
    if (!out.allocate(thumb_width, pix::format_rgb8, thumb_height)) out_of_memory("rollei_thumb()");
    std::uint8_t* p = out.data;
    for (std::uint16_t v : values) {
        // The word is put into file order, then split 5-6-5 with red lowest: 0x07e0 gives 0, 252,
        // 0.
        v = peek_u16(reinterpret_cast<const std::uint8_t*>(&v));
        *p++ = std::uint8_t(v << 3);
        *p++ = std::uint8_t((v >> 5) << 2);
        *p++ = std::uint8_t((v >> 8) & 0xf8);
    }
}

void raw_decoder::foveon_thumb() {
    if (!request.output) return;
    pix::bitmap& out = *request.output;
    out.release();
    // The first word chooses the storage: nonzero is the length of a plain row, zero means coded
    // differences. A plain row shorter than its pixels is refused.
    const std::uint32_t row_bytes = read_u32();
    const std::int64_t wide = std::int64_t(thumb_width) * 3;
    if (thumb_width <= 0 || thumb_height <= 0 || (row_bytes && row_bytes < wide)) return;
    if (row_bytes) {
        if (std::int64_t(row_bytes) * thumb_height > bytes_left()) return;
        std::vector<std::uint8_t> row(checked_count(row_bytes, 1, "foveon_thumb()"));
        if (!out.allocate(thumb_width, pix::format_rgb8, thumb_height)) out_of_memory("foveon_thumb()");
        for (int r = 0; r < thumb_height; ++r) {
            if (std::fread(row.data(), 1, row_bytes, input_file) != row_bytes) break;
            // Padding is dropped: a width of 100 with 304-byte rows copies 300 bytes.
            std::memcpy(out.row(r), row.data(), std::size_t(wide));
        }
        return;
    }
    // Differences coded with the code tree of 256 codes that follows.
    foveon_decoder(256, 0);
    if (!out.allocate(thumb_width, pix::format_rgb8, thumb_height)) out_of_memory("foveon_thumb()");
    std::uint32_t bits = 0;
    int bit = -1;
    for (int r = 0; r < thumb_height; ++r) {
        // When a row ends exactly on a word boundary, one further word is passed over before the
        // next row starts.
        if (r && bit == -1) (void)read_u32();
        int pred[3] = {};
        std::uint8_t* p = out.row(r);
        for (int col = 0; col < thumb_width; ++col)
            for (int& v : pred) {
                int node = 0;
                // A node without a first branch is a leaf. Bits are taken from the top of a
                // big-endian word, and bytes past the end of the file count as zero.
                while (foveon_nodes[std::size_t(node)].branch[0]) {
                    if (bit < 0) {
                        bits = 0;
                        for (int i = 0; i < 4; ++i) bits = bits << 8 | std::uint32_t(std::max(read_byte(), 0));
                        bit = 31;
                    }
                    node = foveon_nodes[std::size_t(node)].branch[(bits >> bit--) & 1];
                }
                v += foveon_nodes[std::size_t(node)].leaf;
                *p++ = std::uint8_t(v);
            }
    }
}

}  // namespace raw
