// Raw containers that are not plain TIFF files: Canon CIFF heaps, Minolta MRW blocks, JPEG files
// carrying metadata, Rollei text headers, Sinar IA directories, Fuji RAF directories, RIFF chunks
// and Phantom CINE headers. Every walk bounds its counts by the bytes left, only moves forward,
// and follows nested structures through `nest_guard` (bounded depth, each offset once).
#include "raw/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace raw {

// Reads the headers of several camera containers and leaves the results in the fields of one
// `raw_decoder`: picture sizes, data and thumbnail offsets, white balance, time and the loader to
// run later. The parsers share the file position and the byte `order`, so a nested read is
// followed by a seek to a position worked out beforehand. parse_jpeg passes embedded data on to
// parse_ciff and parse_tiff, parse_minolta passes it to parse_tiff, and parse_ciff and parse_riff
// call themselves. fuji_load_raw places samples instead of reading headers, and depends on the
// `fuji_layout` that parse_fuji found.
std::int64_t seconds_from_civil(int y, int mo, int d, int h, int mi, int s);

namespace {

// A civil time to seconds, months past December carried into the next year; 0 for absurd fields.
std::int64_t civil_time(int year, int month_index, int day, int hour, int minute, int second) {
    if (year < 1 || year > 9999 || month_index < 0 || month_index > 99 || day < 0 || day > 99 || hour < 0 ||
        hour > 99 || minute < 0 || minute > 99 || second < 0 || second > 99)
        return 0;
    // Month index 14 in 2003 gives year 2003 + 1 and month 14 % 12 + 1 = 3, so March 2004.
    const int y = year + month_index / 12, m = month_index % 12 + 1;
    // The calendar function sees just the first of the month; the rest is added as plain seconds,
    // so 31 April comes out as 1 May instead of being rejected.
    return seconds_from_civil(y, m, 1, 0, 0, 0) + std::int64_t(day - 1) * 86400 + std::int64_t(hour) * 3600 +
           std::int64_t(minute) * 60 + second;
}

// Red, green, blue, second green as the unmasked white-balance block gives them: usable when
// no gain is 0 and the greens agree within an eighth.
bool plain_crw_gains(const float g[4]) {
    if (g[0] <= 0 || g[1] <= 0 || g[2] <= 0 || g[3] <= 0) return false;
    // Greens of 1000 and 900 pass, as 100 * 8 = 800 is within 1000; 1000 and 800 fail with 1600.
    return std::fabs(g[1] - g[3]) * 8 <= std::fmax(g[1], g[3]);
}

// Reinterprets the bits rather than converting the number: 0x3f800000 becomes 1.0. Copying the
// bytes avoids the undefined behaviour of reading an integer through a float pointer.
float float_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// 2^e, or 0 when e is not a usable exponent.
float power_of_two(double e) { return std::isfinite(e) && std::fabs(e) < 126 ? float(std::pow(2.0, e)) : 0.0f; }

}  // namespace

// Walks one heap. Its last four bytes give the position of the record table, counted from the
// heap's start; the table is a 16-bit count followed by records of ten bytes.
void raw_decoder::parse_ciff(std::int64_t offset, std::int64_t length) {
    nest_guard guard(*this, offset);
    if (!guard.ok || length < 4) return;
    seek(offset + length - 4);
    seek(offset + std::int64_t(read_u32()));
    const unsigned declared = read_u16();
    if (declared > 100) return;
    const std::int64_t records = std::min<std::int64_t>(declared, bytes_left() / 10);
    // Carries the white-balance index from record 0x102a to the gain records 0x0032 and 0x10a9, so
    // it has to come earlier in the same table to have an effect on them; until then it is 0.
    int wbi = 0;
    for (std::int64_t r = 0; r < records; ++r) {
        const unsigned type = read_u16();
        const std::uint32_t len = read_u32();
        const std::int64_t data = offset + std::int64_t(read_u32());
        // The next record's place in the table. The cases below may leave the file position
        // anywhere, because the loop body ends by returning here.
        const std::int64_t save = tell();
        seek(data);
        // True for the high bytes 0x28 and 0x30, which mark a nested heap: 0x28 + 8 = 0x30, and
        // or-ing in 8 gives 0x38; 0x30 + 8 is 0x38 already.
        if ((((type >> 8) + 8) | 8) == 0x38) {
            parse_ciff(data, len);
            seek(data);
        }
        switch (type) {
        case 0x080a: {
            read_text(make, 64, sizeof make);
            // The model text starts one byte past the make's terminator, so its place is worked
            // out from the string and not from where read_text stopped.
            seek(data + std::int64_t(std::strlen(make)) + 1);
            read_text(model, 64, sizeof model);
            break;
        }
        case 0x1810:
            skip(12);
            flip = int(read_u32());
            break;
        case 0x1835: tiff_compress = int(read_u32()); break;
        case 0x2007:
            thumb_offset = data;
            thumb_length = len;
            break;
        case 0x1818: {
            skip(4);
            // Both values are stored as base-2 logarithms: 7 gives 2^-7 = 1/128 s, and 6 gives 2^3
            // = f/8. A float that is not finite yields 0.
            shutter = power_of_two(-float_bits(read_u32()));
            aperture = power_of_two(float_bits(read_u32()) / 2);
            break;
        }
        case 0x102a: {
            skip(4);
            // A stored 160 gives 160 / 32 - 4 = 1, hence ISO 100.
            iso_speed = float(50 * std::pow(2.0, read_u16() / 32.0 - 4));
            skip(2);
            // Signed, in steps of 1/64 here and 1/32 for the shutter: 192 is f/8, and a shutter
            // value of -32 is a 2 s exposure.
            aperture = float(std::pow(2.0, std::int16_t(read_u16()) / 64.0));
            shutter = float(std::pow(2.0, -std::int16_t(read_u16()) / 32.0));
            skip(2);
            wbi = read_u16();
            // 17 is the last index into the 18-digit string used under 0x0032.
            if (wbi > 17) wbi = 0;
            skip(32);
            // An absurdly long exposure means the logarithm is unusable; the time is then taken
            // from a word in tenths of a second, 25 being 2.5 s.
            if (shutter > 1e6f) shutter = read_u16() / 10.0f;
            break;
        }
        case 0x102c:
            // The first word tells two layouts apart, each with its own channel order: c ^ 2 fills
            // slots 2, 3, 0, 1, and the other expression fills slots 1, 0, 2, 3.
            if (read_u16() > 512) {
                skip(118);
                for (int c = 0; c < 4; ++c) camera_multipliers[c ^ 2] = read_u16();
            } else {
                skip(98);
                for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1) ^ 1] = read_u16();
            }
            break;
        case 0x0032:
            if (len == 768) {
                skip(72);
                for (int c = 0; c < 4; ++c) {
                    // A zero gain has no inverse: that channel keeps what it had.
                    const unsigned v = read_u16();
                    // Fills slots 0, 1, 3, 2 in turn. The stored value is the inverse of the gain:
                    // 512 becomes 2.0.
                    if (v) camera_multipliers[c ^ (c >> 1)] = 1024.0f / float(v);
                }
                // Has to follow the loop, which writes slot 0 as well. Being non-zero, the -1 also
                // keeps a later 0x0032 record of another length from being read.
                if (!wbi) camera_multipliers[0] = -1;
            } else if (camera_multipliers[0] == 0) {
                // The masked layout needs the format's mask words, which are not carried, so it
                // is told apart by what the masking does to the gains: the two green gains, which
                // a camera records equal or nearly so, are masked with different words. A block
                // whose greens disagree (or with a zero gain) is not read; the multipliers of
                // other records, or the daylight defaults, stay.
                (void)read_u16();
                // Maps the index to a slot of eight bytes: wbi 5 picks the digit 7, so 78 + 56 =
                // 134 bytes are skipped.
                const int c = "023457000000006000"[wbi] - '0';
                skip(78 + 8 * c);
                // Read into a local array first, so that a rejected block leaves the multipliers
                // untouched.
                float gains[4] = {};
                for (int k = 0; k < 4; ++k) gains[k ^ (k >> 1) ^ 1] = read_u16();
                if (plain_crw_gains(gains)) {
                    std::copy(gains, gains + 4, camera_multipliers);
                    if (!wbi) camera_multipliers[0] = -1;
                }
            }
            break;
        case 0x10a9: {
            // The remapping table has ten entries; an index past it counts as the first.
            if (len > 66) wbi = wbi < 10 ? "0134567028"[wbi] - '0' : 0;
            // Each set of four gains takes eight bytes: wbi 4 in a long record is remapped to 5,
            // and 42 bytes are skipped. The remapped index stays in force for the records that
            // follow.
            skip(2 + 8 * std::int64_t(wbi));
            for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1)] = read_u16();
            break;
        }
        // 0x1030 (the grey sample of wbi 6, 15 and 16) is masked with the same missing words: the
        // sample stays as it is.
        case 0x1031:
            skip(2);
            raw_width = read_u16();
            raw_height = read_u16();
            break;
        case 0x5029:
            // Here and in the 0x58 types below, the record's length field is itself the value and
            // nothing is read from the heap. The focal length is the high half, in 1/32 units when
            // the low half is 2: 1600 is then 50.
            focal_len = float(len >> 16);
            if ((len & 0xffff) == 2) focal_len /= 32;
            break;
        case 0x5817: shot_order = int(len); break;
        case 0x5834: unique_id = len; break;
        case 0x580e: timestamp = len; break;
        case 0x180e: timestamp = read_u32(); break;
        }
        seek(save);
    }
}

void raw_decoder::parse_minolta(std::int64_t base) {
    nest_guard guard(*this, base);
    if (!guard.ok) return;
    seek(base);
    if (read_byte() || read_byte() != 'M' || read_byte() != 'R') return;
    const std::uint16_t saved = order;
    // The header's fourth byte doubled is the order word: 'M' gives 0x4d4d, 'I' gives 0x4949.
    order = std::uint16_t(read_byte() * 0x101);
    // The stored length leaves out the eight bytes of the header itself.
    const std::int64_t end = base + std::int64_t(read_u32()) + 8;
    int high = 0, wide = 0;
    for (std::int64_t at; (at = tell()) < end && at + 8 <= file_size;) {
        std::uint32_t tag = 0;
        // Built byte by byte so that the tag reads the same under either byte order; a failed read
        // counts as 0.
        for (int i = 0; i < 4; ++i) tag = tag << 8 | std::uint32_t(std::max(read_byte(), 0));
        const std::uint32_t len = read_u32();
        switch (tag) {
        case 0x505244:  // PRD
            skip(8);
            high = read_u16();
            wide = read_u16();
            break;
        case 0x574247: {  // WBG
            (void)read_u32();
            // This model stores its gains for slots 3, 2, 0, 1 instead of 0, 1, 3, 2. The model
            // name must be known before this block is reached, or the usual order applies.
            const int i = std::strcmp(model, "DiMAGE A200") ? 0 : 3;
            for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1) ^ i] = read_u16();
            break;
        }
        case 0x545457:  // TTW
            parse_tiff(tell());
            // Set after parse_tiff so that the end of the header wins over an offset found in
            // there.
            data_offset = end;
            break;
        }
        // Works from the block's start, so whatever the case consumed does not matter, and moves
        // at least eight bytes even when the length is 0.
        seek(at + std::int64_t(len) + 8);
    }
    // Stored after the walk so that sizes met inside the TTW block cannot replace them. Without a
    // PRD block both become 0.
    raw_height = std::uint16_t(high);
    raw_width = std::uint16_t(wide);
    order = saved;
}

void raw_decoder::parse_jpeg(std::int64_t offset) {
    nest_guard guard(*this, offset);
    if (!guard.ok) return;
    seek(offset);
    if (read_byte() != 0xff || read_byte() != 0xd8) return;
    int mark;
    while (read_byte() == 0xff && (mark = read_byte()) != 0xda && mark >= 0) {
        // Segment lengths are big-endian, while the payload below may switch `order`, so it is set
        // again for each segment.
        order = 0x4d4d;
        const int len = read_u16() - 2;
        if (len < 0) break;  // a length under 2 cannot hold itself
        const std::int64_t save = tell();
        if (mark == 0xc0 || mark == 0xc3) {
            skip(1);
            raw_height = read_u16();
            raw_width = read_u16();
        }
        // Tries the payload as a heap header: order word, header length, signature. In other kinds
        // of segment these are arbitrary bytes, and the signature test then fails.
        order = read_u16();
        const std::uint32_t hlen = read_u32();
        // With a 100-byte payload and a header of 14, the heap is the remaining 86 bytes; the
        // length check keeps that remainder from going negative.
        if (read_u32() == 0x48454150 && hlen <= std::uint32_t(len)) parse_ciff(save + hlen, len - std::int64_t(hlen));
        // Six bytes in is where a TIFF header lies after the Exif identifier.
        parse_tiff(save + 6);
        seek(save + len);
    }
}

void raw_decoder::parse_rollei() {
    seek(0);
    char line[128];
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    while (input_file && std::fgets(line, sizeof line, input_file)) {
        // The text header ends here; what follows is binary.
        if (!std::strncmp(line, "EOHD", 4)) break;
        line[std::strcspn(line, "\r\n")] = 0;
        char* value = std::strchr(line, '=');
        if (value)
            *value++ = 0;
        else
            value = line + std::strlen(line);
        if (!std::strcmp(line, "DAT")) std::sscanf(value, "%d.%d.%d", &day, &month, &year);
        if (!std::strcmp(line, "TIM")) std::sscanf(value, "%d:%d:%d", &hour, &minute, &second);
        if (!std::strcmp(line, "HDR")) thumb_offset = std::atoi(value);
        // Keys are three characters wide, so the padding blanks belong to the comparison.
        if (!std::strcmp(line, "X  ")) raw_width = std::uint16_t(std::atoi(value));
        if (!std::strcmp(line, "Y  ")) raw_height = std::uint16_t(std::atoi(value));
        if (!std::strcmp(line, "TX ")) thumb_width = std::atoi(value);
        if (!std::strcmp(line, "TY ")) thumb_height = std::atoi(value);
    }
    // The picture follows the thumbnail, which takes two bytes per pixel: offset 1000 with 160 x
    // 120 gives 39400.
    data_offset = thumb_offset + std::int64_t(thumb_width) * thumb_height * 2;
    const std::int64_t t = civil_time(year, month - 1, day, hour, minute, second);
    // Without a DAT line the year is still 0, civil_time returns 0 and the earlier timestamp
    // stays.
    if (t > 0) timestamp = t;
    std::strcpy(make, "Rollei");
    std::strcpy(model, "d530flex");
    thumb_writer = &raw_decoder::rollei_thumb;
}

void raw_decoder::parse_sinar_ia() {
    order = 0x4949;
    seek(4);
    const std::int64_t entries = read_u32();
    seek(read_u32());
    for (std::int64_t e = 0, n = std::min<std::int64_t>(entries, bytes_left() / 16); e < n; ++e) {
        const std::uint32_t off = read_u32();
        skip(4);
        // The ninth byte keeps a name that fills all eight characters terminated.
        char name[9] = {};
        if (input_file) (void)std::fread(name, 1, 8, input_file);
        if (!std::strcmp(name, "META")) meta_offset = off;
        if (!std::strcmp(name, "THUMB")) thumb_offset = off;
        if (!std::strcmp(name, "RAW0")) data_offset = off;
    }
    seek(meta_offset + 20);
    std::memset(make, 0, sizeof make);
    // Has to consume exactly 64 bytes, since the picture sizes are read from right behind the
    // text.
    if (input_file) (void)std::fread(make, 1, 64, input_file);
    make[63] = 0;
    // The text holds make and model together, split at the first blank.
    if (char* blank = std::strchr(make, ' ')) {
        std::snprintf(model, sizeof model, "%s", blank + 1);
        *blank = 0;
    }
    raw_width = read_u16();
    raw_height = read_u16();
    skip(4);
    thumb_width = read_u16();
    thumb_height = read_u16();
    raw_loader = &raw_decoder::unpacked_load_raw;
    thumb_writer = &raw_decoder::ppm_thumb;
    maximum = 0x3fff;
}

void raw_decoder::parse_fuji(std::int64_t offset) {
    seek(offset);
    const std::uint32_t declared = read_u32();
    if (declared > 255) return;
    for (std::uint32_t e = 0; e < declared && bytes_left() >= 4; ++e) {
        const unsigned tag = read_u16(), len = read_u16();
        const std::int64_t save = tell();
        if (tag == 0x100) {
            raw_height = read_u16();
            raw_width = read_u16();
        } else if (tag == 0x121) {
            height = read_u16();
            if ((width = read_u16()) == 4284) width = 4287;
        } else if (tag == 0x130) {
            // The top bit gives 0 or 1. A failed read is raised to 0 first, as a negative layout
            // would make the shifts below undefined.
            fuji_layout = std::max(read_byte(), 0) >> 7;
            raw_loader = (std::max(read_byte(), 0) & 8) ? &raw_decoder::unpacked_load_raw : &raw_decoder::fuji_load_raw;
        } else if (tag == 0x2ff0) {
            for (int c = 0; c < 4; ++c) camera_multipliers[c ^ 1] = read_u16();
        }
        seek(save + len);
    }
    // Done after the walk because the size and layout tags may come in either order. Layout 1
    // doubles the height and halves the width: 4287 becomes 2143.
    height = std::uint16_t(height << fuji_layout);
    width = std::uint16_t(width >> fuji_layout);
}

void raw_decoder::fuji_load_raw() {
    const int wide = fuji_layout ? fuji_diagonal_width : fuji_diagonal_width * 2;
    std::vector<std::uint16_t> line(checked_count(std::max<int>(wide, raw_width), 2, "fuji_load_raw()"));
    skip((std::int64_t(top_margin) * raw_width + left_margin) * 2);
    for (int row = 0; row < raw_height; ++row) {
        read_u16_array(line.data(), wide);
        // Together with the samples just read this advances one full raw row, so the left margin
        // skipped at the start holds for the later rows too.
        skip(std::int64_t(raw_width - wide) * 2);
        for (int col = 0; col < wide; ++col) {
            int r, c;
            if (fuji_layout) {
                // Sensor rows run diagonally across the picture. With a diagonal width of 100, row
                // 4 and column 10 land on r = 99 - 10 + 2 = 91, c = 10 + 2 = 12; the other layout
                // gives r = 103 - 5 = 98, c = 4 + 5 = 9.
                r = fuji_diagonal_width - 1 - col + (row >> 1);
                c = col + ((row + 1) >> 1);
            } else {
                r = fuji_diagonal_width - 1 + row - (col >> 1);
                c = row + ((col + 1) >> 1);
            }
            // Samples whose turned position falls outside the picture are dropped.
            if (r >= 0 && r < height && c >= 0 && c < width) photosite(r, c) = line[std::size_t(col)];
        }
    }
}

void raw_decoder::parse_riff() {
    const std::int64_t start = tell();
    nest_guard guard(*this, start);
    if (!guard.ok) return;
    order = 0x4949;
    char tag[5] = {};
    if (input_file) (void)std::fread(tag, 1, 4, input_file);
    const std::uint32_t size = read_u32();
    const std::int64_t end = tell() + size;
    if (!std::memcmp(tag, "RIFF", 4) || !std::memcmp(tag, "LIST", 4)) {
        // A list starts with a four-byte type, then its chunks, each read by a nested call from
        // its own header on.
        skip(4);
        while (tell() + 7 < end && tell() + 8 <= file_size) {
            const std::int64_t before = tell();
            parse_riff();
            if (tell() <= before) break;  // a refused or empty chunk: nothing more to walk
        }
    } else if (!std::memcmp(tag, "nctg", 4)) {
        while (tell() + 7 < end && tell() + 4 <= file_size) {
            const unsigned id = read_u16(), entry_size = read_u16();
            // Holds for ids 19 and 20: 20 >> 1 and 21 >> 1 are both 10.
            if ((id + 1) >> 1 == 10 && entry_size == 20)
                read_timestamp(false);
            else
                skip(entry_size);
        }
    } else if (!std::memcmp(tag, "IDIT", 4) && size < 64) {
        char date[65] = {};
        if (input_file) (void)std::fread(date, 1, 64, input_file);
        // The size test above keeps this index inside the buffer and cuts off bytes read from
        // beyond the chunk.
        date[size] = 0;
        char month[10] = {};
        int day, hour, minute, second, year;
        // Matches text such as "Mon Mar 10 15:04:43 2003"; the weekday is skipped and not counted,
        // hence six fields.
        if (std::sscanf(date, "%*s %9s %d %d:%d:%d %d", month, &day, &hour, &minute, &second, &year) == 6) {
            static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            int m = 0;
            while (m < 12 && strncasecmp(names[m], month, 3)) ++m;
            const std::int64_t t = civil_time(year, m, day, hour, minute, second);
            if (t > 0) timestamp = t;
        }
        seek(end);
    } else {
        seek(end);
    }
}

void raw_decoder::parse_cine() {
    order = 0x4949;
    seek(4);
    // 1 or 0, so that any other value of the word makes the product below 0 and the file is
    // refused.
    std::int64_t pictures = read_u16() == 2;
    skip(14);
    pictures *= read_u32();
    is_raw = int(std::min<std::int64_t>(pictures, 0x7fffffff));
    const std::int64_t header_offset = read_u32(), setup_offset = read_u32(), image_offset = read_u32();
    timestamp = read_u32();
    if (const std::uint32_t t = read_u32()) timestamp = t;
    seek(header_offset + 4);
    const std::uint32_t wide = read_u32(), high = read_u32();
    // Sizes beyond the decoder's 16-bit geometry cannot describe a picture it can hold.
    if (!is_raw) refuse("no pictures in the file");
    if (wide > 0xffff || high > 0xffff) refuse("picture sides beyond 65535");
    raw_width = std::uint16_t(wide <= 0xffff ? wide : 0);
    raw_height = std::uint16_t(high <= 0xffff ? high : 0);
    skip(2);
    switch (read_u16()) {
    case 8: raw_loader = &raw_decoder::eight_bit_load_raw; break;
    case 16: raw_loader = &raw_decoder::unpacked_load_raw; break;
    }
    seek(setup_offset + 792);
    std::strcpy(make, "CINE");
    std::snprintf(model, sizeof model, "%u", read_u32());
    skip(12);
    switch (read_u32() & 0xffffff) {
    case 3: filters = 0x94949494; break;
    case 4: filters = 0x49494949; break;
    default: refuse("colour pattern not supported");
    }
    skip(72);
    // A negative angle arrives as a large unsigned number: for -90 the sum wraps to 3510, and 3510
    // % 360 = 270.
    switch ((read_u32() + 3600) % 360) {
    case 270: flip = 4; break;
    case 180: flip = 1; break;
    case 90: flip = 7; break;
    case 0: flip = 2; break;
    }
    camera_multipliers[0] = float_bits(read_u32());
    camera_multipliers[2] = float_bits(read_u32());
    // The white level's bit count becomes a shift: only counts a sample can hold are taken.
    const std::uint32_t bits = read_u32();
    if (bits >= 1 && bits <= 16) maximum = (1u << bits) - 1;
    skip(668);
    shutter = float(read_u32() / 1e9);
    seek(image_offset);
    // The table has one eight-byte entry per picture; an index past the last picture uses the
    // first entry.
    if (shot_index < is_raw) skip(std::int64_t(shot_index) * 8);
    data_offset = std::int64_t(read_u32()) + 8;
}

}  // namespace raw
