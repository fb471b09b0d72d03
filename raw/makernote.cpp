// The private maker note of the EXIF block: each vendor's header picks the byte order and the
// base its offsets count from; the directory then carries white balance, black level, exposure,
// thumbnail position and raw-layout hints. The byte order of the surrounding directory is restored
// on every way out, and each note (and sub-directory) is visited once.
#include "raw/decoder.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace raw {

namespace {
// Puts the byte order back however the note ends.
struct order_keeper {
    raw_decoder& d;
    std::uint16_t saved;
    // The order is captured at construction, so the object has to exist before the first
    // assignment to order; the destructor then covers early returns and exceptions alike.
    explicit order_keeper(raw_decoder& decoder) : d(decoder), saved(decoder.order) {}
    ~order_keeper() { d.order = saved; }
};
}  // namespace

// An uptag of 0 leaves tags as they are read; only a nested call passes a parent tag to be put
// into the upper 16 bits.
void raw_decoder::parse_makernote(std::int64_t base) { parse_makernote(base, 0); }

void raw_decoder::parse_thumb_note(std::int64_t base, unsigned offset_tag, unsigned length_tag) {
    nest_guard guard(*this, tell());
    if (!guard.ok) return;
    // A directory entry takes 12 bytes, so the count is cut to what the rest of the file can hold
    // and a damaged count of 65535 can't keep the loop running past the end.
    const std::int64_t entries = std::min<std::int64_t>(read_u16(), bytes_left() / 12);
    for (std::int64_t e = 0; e < entries; ++e) {
        unsigned tag, type, count;
        std::int64_t save;
        read_tiff_entry(base, tag, type, count, save);
        if (tag == offset_tag) thumb_offset = std::int64_t(read_u32()) + base;
        if (tag == length_tag) thumb_length = read_u32();
        seek(save);
    }
}

void raw_decoder::parse_makernote(std::int64_t base, unsigned uptag) {
    nest_guard guard(*this, tell());
    if (!guard.ok) return;
    order_keeper keep(*this);
    // Taken before the header is read, because the branches below place the directory relative to
    // the first byte of the note.
    const std::int64_t start = tell();
    // At most 10 bytes go into 11 zeroed ones, so head stays terminated even after a short read
    // and strcmp and strncmp can't run past it.
    char head[11] = {};
    if (input_file) (void)std::fread(head, 1, 10, input_file);
    if (!std::strncmp(head, "KDK", 3) || !std::strncmp(head, "VER", 3) || !std::strncmp(head, "IIII", 4) ||
        !std::strncmp(head, "MMMM", 4))
        return;
    if (!std::strncmp(head, "KC", 2) || !std::strncmp(head, "MLY", 3)) {
        // Konica and Minolta keep their gains as two values of 256 between the red and blue ones.
        order = 0x4d4d;
        unsigned w[4] = {};
        // The moves keep the last four values, oldest to newest in w[0], w[2], w[1], w[3]. The
        // file sequence 400, 300, 256, 256 therefore matches with red 400 and blue 300. The scan
        // goes on after a match, so a later one replaces it.
        for (std::int64_t at; (at = tell()) < data_offset && at < 16384 && at + 2 <= file_size;) {
            w[0] = w[2], w[2] = w[1], w[1] = w[3], w[3] = read_u16();
            if (w[1] == 256 && w[3] == 256 && w[0] > 256 && w[0] < 640 && w[2] > 256 && w[2] < 640) {
                camera_multipliers[0] = float(w[0]), camera_multipliers[1] = 256;
                camera_multipliers[2] = float(w[2]), camera_multipliers[3] = 256;
            }
        }
        return;
    }
    if (!std::strcmp(head, "Nikon")) {
        // This note embeds a TIFF header of its own, and offsets count from there. Eight bytes of
        // it are consumed by the time of the skip, so a stored directory offset of 8 skips
        // nothing.
        base = tell();
        order = read_u16();
        if (read_u16() != 42) return;
        skip(std::int64_t(read_u32()) - 8);
    } else if (!std::strncmp(head, "OLYMPUS", 7)) {
        // Offsets count from the start of the note; the byte-order mark sits at byte 8 and the
        // directory follows at byte 12.
        base = start;
        seek(start + 8);
        order = read_u16();
        skip(2);
    } else if (!std::strncmp(head, "FUJIFILM", 8) || !std::strncmp(head, "SONY", 4) || !std::strcmp(head, "Panasonic")) {
        order = 0x4949;
        seek(start + 12);
    } else if (!std::strcmp(head, "OLYMP") || !std::strcmp(head, "LEICA") || !std::strcmp(head, "Ricoh") ||
               !std::strcmp(head, "EPSON")) {
        seek(start + 8);
    } else if (!std::strcmp(head, "AOC") || !std::strcmp(head, "QVC")) {
        seek(start + 6);
    } else {
        // Without a known header the bytes just read already belong to the directory, so go back
        // to them. The nested call for tag 0x2040 relies on this when its directory begins with
        // its entry count.
        seek(start);
    }
    const unsigned declared = read_u16();
    if (declared > 1000) return;
    const std::int64_t entries = std::min<std::int64_t>(declared, bytes_left() / 12);

    // Set by tag 4 and used by tags 0x29 and 0xa4 as the index of the white-balance record, so it
    // only has an effect when tag 4 comes earlier in the directory; until then record 0 is used.
    int wbi = 0;
    unsigned version = 0;
    std::uint32_t serial = 0;
    std::uint8_t colour_balance[324] = {};
    (void)serial, (void)colour_balance;

    // The gains are fixed point with 8 fraction bits: 0x0180 becomes 1.5. The caller must already
    // stand on the red value, with blue right after it.
    auto big_endian_pair = [&] {
        order = 0x4d4d;
        camera_multipliers[0] = read_u16() / 256.0f;
        camera_multipliers[2] = read_u16() / 256.0f;
    };
    // c ^ (c >> 1) turns 0, 1, 2, 3 into 0, 1, 3, 2, so values stored as red, green, green, blue
    // land in slots where blue is 2 and the second green is 3.
    auto rggb_quadruple = [&] {
        for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1)] = read_u16();
        skip(22);
        for (int c = 0; c < 4; ++c) sraw_multipliers[c ^ (c >> 1)] = read_u16();
    };

    for (std::int64_t e = 0; e < entries; ++e) {
        unsigned tag, type, len;
        std::int64_t save;
        read_tiff_entry(base, tag, type, len, save);
        // Under parent 0x2040, tag 0x100 becomes 0x20400100, which keeps nested tags from matching
        // the tests for plain ones.
        tag |= uptag << 16;
        if (tag == 2 && std::strstr(make, "NIKON")) {
            (void)read_u16();
            iso_speed = read_u16();
        }
        if (tag == 4 && len > 26 && len < 35) {
            skip(4);
            unsigned i = read_u16();
            // 0x7fff marks a missing value, and a speed already known is kept. The scale is
            // logarithmic with 32 steps per doubling: 160 gives 50 * 2^(5 - 4) = 100.
            if (i != 0x7fff && !iso_speed) iso_speed = float(50 * std::pow(2.0, i / 32.0 - 4));
            skip(2);
            i = read_u16();
            if (i != 0x7fff && !aperture) aperture = float(std::pow(2.0, i / 64.0));
            i = read_u16();
            // The cast makes the exponent signed: 160 gives 2^-5, or 1/32 s, while 0xffe0 is -32
            // and gives 2 s.
            if (i != 0xffff && !shutter) shutter = float(std::pow(2.0, std::int16_t(i) / -32.0));
            skip(2);
            wbi = read_u16();
            skip(2);
            shot_order = read_u16();
        }
        if ((tag == 4 || tag == 0x114) && !std::strncmp(make, "KONICA", 6)) {
            skip(tag == 4 ? 140 : 160);
            switch (read_u16()) {
            case 72: flip = 0; break;
            case 76: flip = 6; break;
            case 82: flip = 5; break;
            }
        }
        if (tag == 7 && type == 2 && len > 20) read_text(model_extra, len, sizeof model_extra);
        if (tag == 8 && type == 4) shot_order = int(read_u32());
        // Of the four values only the first two, red and blue, are taken; the green multipliers
        // keep what they had.
        if (tag == 0xc && len == 4) {
            camera_multipliers[0] = float(read_real(int(type)));
            camera_multipliers[2] = float(read_real(int(type)));
        }
        if (tag == 0x10 && type == 4) unique_id = read_u32();
        if (tag == 0x11 && is_raw && !std::strncmp(make, "NIKON", 5)) {
            seek(base + std::int64_t(read_u32()));
            parse_tiff_ifd(base);
        }
        if (tag == 0x14 && type == 7 && len == 2560) {
            skip(1248);
            big_endian_pair();
        }
        if (tag == 0x15 && type == 2 && is_raw) read_text(model, 64, sizeof model);
        // Renaming sends these tags through the red and blue branches for 0x1017 and 0x1018, so it
        // has to come before those tests.
        if (std::strstr(make, "PENTAX")) {
            if (tag == 0x1b) tag = 0x1018;
            if (tag == 0x1c) tag = 0x1017;
        }
        if (tag == 0x1d) {
            // The serial number keys the colour-balance descrambling, whose tables are not carried.
            for (int c; (c = read_byte()) > 0;) serial = serial * 10 + unsigned(std::isdigit(c) ? c - '0' : c % 10);
        }
        if (tag == 0x29 && type == 1) {
            // The string maps wbi to a record number, and an index beyond its 18 characters falls
            // back to record 0. A wbi of 5 picks '7', so 8 + 7 * 32 = 232 bytes are skipped.
            const int c = wbi < 18 ? "012347800000005896"[wbi] - '0' : 0;
            skip(8 + c * 32);
            // The index runs 1, 0, 2, 3, as the file order here is green, red, blue, green.
            for (int k = 0; k < 4; ++k) camera_multipliers[k ^ (k >> 1) ^ 1] = float(read_u32());
        }
        if (tag == 0x81 && type == 4) {
            data_offset = read_u32();
            seek(data_offset + 41);
            raw_height = std::uint16_t(read_u16() * 2);
            raw_width = read_u16();
            filters = 0x61616161;
        }
        if ((tag == 0x81 && type == 7) || (tag == 0x100 && type == 7) || (tag == 0x280 && type == 1)) {
            thumb_offset = tell();
            thumb_length = len;
        }
        if (tag == 0x88 && type == 4) {
            thumb_offset = read_u32();
            // Zero is left without the base, so that it can still be told apart from a real
            // offset.
            if (thumb_offset) thumb_offset += base;
        }
        if (tag == 0x89 && type == 4) thumb_length = read_u32();
        // Only the position is noted here; nikon_compressed_load_raw and pentax_k10_load_raw seek
        // to meta_offset later to read their tables.
        if (tag == 0x8c || tag == 0x96) meta_offset = tell();
        if (tag == 0x97) {
            version = 0;
            // The version is four ASCII digits: "0102" becomes 102. It selects the layout of what
            // follows.
            for (int i = 0; i < 4; ++i) version = version * 10 + unsigned(read_byte() - '0');
            switch (version) {
            case 100:
                skip(68);
                // The index runs 0, 2, 1, 3, which fits a file order of red, blue, green, green.
                for (int c = 0; c < 4; ++c) camera_multipliers[(c >> 1) | ((c & 1) << 1)] = read_u16();
                break;
            case 102:
                skip(6);
                rggb_quadruple();
                break;
            case 103:
                skip(16);
                for (float& m : camera_multipliers) m = read_u16();
                break;
            }
            if (version >= 200) {
                if (version != 205) skip(280);
                if (input_file) (void)std::fread(colour_balance, 1, sizeof colour_balance, input_file);
            }
        }
        // Tag 0xa7 (colour-balance versions 200 to 211) needs the vendor's descrambling tables;
        // without them the multipliers of the other tags, or the daylight defaults, stand.
        if (tag == 0xa4 && type == 3) {
            skip(std::int64_t(wbi) * 48);
            for (int c = 0; c < 3; ++c) camera_multipliers[c] = read_u16();
        }
        if (tag == 0x200 && len == 3) {
            (void)read_u32();
            shot_order = int(read_u32());
        }
        if (tag == 0x200 && len == 4) {
            unsigned sum = 0;
            for (int c = 0; c < 4; ++c) sum += read_u16();
            black = sum / 4;
        }
        if (tag == 0x201 && len == 4) rggb_quadruple();
        if (tag == 0x220 && len == 53) meta_offset = tell() + 14;
        if (tag == 0x401 && type == 4 && len == 4) {
            // Four 32-bit values can exceed 32 bits, hence the 64-bit sum before the average is
            // taken.
            std::uint64_t sum = 0;
            for (int c = 0; c < 4; ++c) sum += read_u32();
            black = unsigned(sum / 4);
        }
        if (tag == 0xe01) {
            // Nikon Capture's own records, always little-endian; the walk only moves forward and
            // stops at the end of the file.
            const std::uint16_t outer = order;
            order = 0x4949;
            skip(22);
            // The stored size counts its own 4 bytes, so a skipped record takes 22 + size - 4, or
            // size + 18, bytes. A size of 100 moves both the file and offset by 118.
            for (std::int64_t offset = 22; offset + 22 < std::int64_t(len) && bytes_left() > 0;) {
                const std::uint32_t record = read_u32();
                skip(14);
                const std::uint32_t size = read_u32();
                if (record == 0x76a43207)
                    flip = read_u16();
                else
                    skip(std::int64_t(size) - 4);
                offset += std::int64_t(size) + 18;
            }
            order = outer;
        }
        if (tag == 0xe80 && len == 256 && type == 7) {
            skip(48);
            camera_multipliers[0] = float(read_u16() * 508 * 1.078 / 65536);
            camera_multipliers[2] = float(read_u16() * 382 * 1.173 / 65536);
        }
        if (tag == 0xf00 && type == 7) {
            if (len == 614 || len == 734 || len == 1502) {
                skip(len == 614 ? 176 : 148);
                big_endian_pair();
            }
        }
        if ((tag == 0x1011 && len == 9) || tag == 0x20400200)
            for (auto& row : recorded_matrix)
                for (int c = 0; c < 3; ++c) row[c] = std::int16_t(read_u16()) / 256.0f;
        if ((tag == 0x1012 || tag == 0x20400600) && len == 4) {
            unsigned sum = 0;
            for (int c = 0; c < 4; ++c) sum += unsigned(read_u16()) << 2;
            black = sum;
        }
        if (tag == 0x1017 || tag == 0x20400100) camera_multipliers[0] = read_u16() / 256.0f;
        // Tag 0x20400100 passes both this test and the one above, reading red and then blue from
        // consecutive values, so the two lines must keep their order.
        if (tag == 0x1018 || tag == 0x20400100) camera_multipliers[2] = read_u16() / 256.0f;
        if (tag == 0x2011 && len == 2) big_endian_pair();
        // The mask accepts 0x2000, 0x2010 and so on up to 0x2070. With type 4 the value is an
        // offset to the sub-directory, so the seek must precede the parsers below, which start at
        // the current position.
        if ((tag | 0x70) == 0x2070 && type == 4) seek(base + std::int64_t(read_u32()));
        if (tag == 0x2010 && type != 7) raw_loader = &raw_decoder::olympus_load_raw;
        if (tag == 0x2020) parse_thumb_note(base, 257, 258);
        if (tag == 0x2040) parse_makernote(base, 0x2040);
        if (tag == 0xb028) {
            // This offset is used without the base, whereas parse_thumb_note adds the base to the
            // thumbnail offset it finds.
            seek(read_u32());
            parse_thumb_note(base, 136, 137);
        }
        if (tag == 0x4001 && len > 500) {
            skip(len == 582 ? 50 : len == 653 ? 68 : len == 5120 ? 142 : 126);
            rggb_quadruple();
        }
        // Returning to the saved position lets the branches above read, skip or recurse freely
        // without losing the next entry.
        seek(save);
    }
}

}  // namespace raw
