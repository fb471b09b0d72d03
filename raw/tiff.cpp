// TIFF 6.0, TIFF/EP, EXIF and DNG directories: which directory holds the raw picture and how it is
// coded, sizes, levels, white balance, colour matrices, the embedded thumbnail and the shot values.
#include "raw/decoder.h"
#include "framework/file_system.h"
#include "framework/told_once.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace raw {

// Reads directories of tagged entries into decoder state, then decides from them how the picture
// is decoded. `parse_tiff` follows the chain of directories, and `parse_tiff_ifd` fills one record
// for each and descends into nested directories, EXIF values and maker blocks. The parsers share
// one file position and one byte order, so a detour has to put back what it changed. Some entries
// rely on values set by earlier ones, so they are handled in file order. Once the chain is read,
// the largest suitable record becomes the raw picture, its compression selects a loader unless a
// tag already did, and another record may supply the thumbnail.
std::int64_t seconds_from_civil(int y, int mo, int d, int h, int mi, int s);

namespace {
// White of D65 in XYZ with Y = 1. Dividing a white point by it gives equal factors for D65 itself:
// x 0.3127 and y 0.3290 yield about 0.329 three times.
constexpr double d65_white[3] = {0.950456, 1, 1.088754};

// Bytes per value of TIFF types 0..13 (TIFF 6.0 section 2, with the IFD type 13).
int type_size(unsigned type) { return type > 13 ? 1 : "11124811248488"[type] - '0'; }

// Divisions by values read from the file: a zero divisor leaves the target as it was.
bool divide(float& target, double num, double den) {
    if (den == 0 || !std::isfinite(num / den)) return false;
    target = float(num / den);
    return true;
}
}  // namespace

// Reads one 12-byte entry and leaves the file at its value, whether that is held inline or
// elsewhere. `save` is the position of the next entry, and the caller must seek there when done.
// Three 16-bit values take 6 bytes and so lie at an offset from `base`; two fit inline.
void raw_decoder::read_tiff_entry(std::int64_t base, unsigned& tag, unsigned& type, unsigned& count,
                                  std::int64_t& save) {
    tag = read_u16();
    type = read_u16();
    count = read_u32();
    save = tell() + 4;
    // The count is widened before multiplying: 0x40000000 values of 4 bytes would wrap to 0 in 32
    // bits and pass for an inline value.
    if (std::int64_t(count) * type_size(type) > 4) seek(base + std::int64_t(read_u32()));
}

// Takes 19 characters of date text, stored back to front if `reversed`. Unless all six numbers are
// found and in range, the earlier timestamp stays.
void raw_decoder::read_timestamp(bool reversed) {
    char text[20] = {};
    if (reversed)
        for (int i = 19; i--;) text[i] = char(read_byte());
    else if (input_file)
        (void)std::fread(text, 1, 19, input_file);
    text[19] = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text, "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 6) return;
    // Out-of-range fields are carried over as a calendar would; absurd ones are ignored.
    if (y < 0 || y > 9999 || mo < 0 || mo > 99 || d < 0 || d > 99 || h < 0 || h > 99 || mi < 0 || mi > 99 || s < 0 ||
        s > 99)
        return;
    // Carries months into years before the calendar call. Month 14 becomes February of the next
    // year, and month 0 becomes December of the year before. Days and times are added as seconds,
    // so they carry by themselves.
    const int months = mo - 1;
    const int year = y + (months < 0 ? -1 : months / 12);
    const int month = (months % 12 + 12) % 12 + 1;
    const std::int64_t t = seconds_from_civil(year, month, 1, 0, 0, 0) + std::int64_t(d - 1) * 86400 +
                           std::int64_t(h) * 3600 + std::int64_t(mi) * 60 + s;
    // Zero means no time is known, as `parse_external_jpeg` tests it, so results at or below zero
    // are not stored.
    if (t > 0) timestamp = t;
}

void raw_decoder::read_linearisation_table(unsigned count) {
    // A table of 0 entries has no last value to repeat; it leaves the curve as it is.
    if (count == 0) return;
    if (count > 4096) count = 4096;
    // A short file lowers the count to the values that are really there, so the repeated last
    // entry below comes from data that was read.
    count = unsigned(std::min<std::int64_t>(count, bytes_left() / 2));
    if (count == 0) return;
    read_u16_array(curve.data(), count);
    // Extends the table to all 4096 entries with its last value, so 12-bit samples beyond a short
    // table map to its top, which also becomes the white level.
    for (unsigned i = count; i < 0x1000; ++i) curve[i] = curve[i - 1];
    maximum = curve[0xfff];
}

// Turns a pattern of colour codes into the packed `filters` word and sets `colors`.
// `plane_colours` says which code belongs to which channel, and it may be reordered here. It runs
// again when a later tag changes the plane order, so it depends only on its arguments.
void raw_decoder::apply_cfa_pattern(const std::uint8_t* pattern, unsigned length, int plane_colours[4]) {
    if (length == 0) return;  // no positions to repeat
    unsigned set = 0;
    int distinct = 0;
    for (unsigned i = 0; i < length; ++i) {
        // The mask keeps the shift within 32 bits; codes that differ only above bit 4 count as one
        // colour.
        const unsigned bit = 1u << (pattern[i] & 31);
        distinct += !(set & bit);
        set |= bit;
    }
    // The colour arrays hold four entries; a pattern of more colours cannot be represented.
    if (distinct > 4) corrupt("colour-filter pattern of more than four colours");
    colors = distinct;
    // The sets are octal masks of colour codes: 070 holds codes 3, 4 and 5, and 072 adds code 1.
    // Both get a fixed channel order whatever the caller passed.
    if (set == 070) plane_colours[0] = 3, plane_colours[1] = 4, plane_colours[2] = 5;
    if (set == 072) plane_colours[0] = 5, plane_colours[1] = 3, plane_colours[2] = 4, plane_colours[3] = 1;
    unsigned index_of[32] = {};
    for (int c = 0; c < colors; ++c) index_of[plane_colours[c] & 31] = unsigned(c);
    if (colors >= 0 && colors < 8) colour_letters[colors] = 0;
    filters = 0;
    // Packs sixteen 2-bit channel numbers, with position 0 ending in the lowest bits. Codes 0, 1,
    // 1, 2 with planes 0, 1, 2 give 0x94 for four positions and 0x94949494 in all.
    for (int i = 16; i--;) filters = filters << 2 | index_of[pattern[unsigned(i) % length] & 31];
}

// Records only the first bad offset and does not stop the parse. `parse_tiff` uses the text when
// it refuses a file, to report damage instead of a finished picture.
void raw_decoder::note_directory_offset(std::int64_t offset) {
    // A directory needs at least its two-byte entry count (TIFF 6.0, section 2).
    if (damage.empty() && file_size > 0 && (offset < 0 || offset + 2 > file_size))
        damage = "directory offset " + std::to_string(offset) + " beyond the end of the file (" +
                 std::to_string(file_size) + " bytes)";
}

// Parses the directory at the current file position into the next free record and returns 1 when
// the caller should stop following directories. Colour values are gathered in locals and combined
// after the loop, because calibration, balance and matrix come in separate entries. Nested calls
// take further records from the same ten.
int raw_decoder::parse_tiff_ifd(std::int64_t base) {
    nest_guard guard(*this, tell());
    if (!guard.ok) return 1;
    if (tiff_directory_count >= 10) return 1;
    int ifd = tiff_directory_count++;
    bool ignore_rest = false;  // the Sony A100 rule ran out of records
    // Neutral starting values: an identity calibration, and balances and white factors of 1, so an
    // absent tag leaves the products below unchanged.
    double cc[4][4] = {}, cm[4][3] = {}, ab[4] = {1, 1, 1, 1}, asn[4] = {}, xyz[3] = {1, 1, 1};
    for (int i = 0; i < 4; ++i) cc[i][i] = 1;
    bool use_cm = false;
    std::uint8_t cfa_pattern[16] = {};
    unsigned cfa_length = 16;
    int plane_colours[4] = {0, 1, 2, 3};
    std::int64_t sony_offset = 0, sony_length = 0;
    std::uint32_t sony_key = 0;
    std::int64_t imacon_length = 0;

    unsigned entries = read_u16();
    if (entries > 512) return 1;
    // Each entry takes 12 bytes, so a cut-off file cannot make the loop run past what it holds.
    entries = unsigned(std::min<std::int64_t>(entries, bytes_left() / 12));
    while (entries--) {
        unsigned tag, type, count;
        std::int64_t save;
        read_tiff_entry(base, tag, type, count, save);
        if (ignore_rest) {
            seek(save);
            continue;
        }
        // Looked up again for each entry because the DSLR-A100 rule below can move `ifd` to a new
        // record halfway through a directory.
        tiff_directory& rec = tiff_directories[ifd];
        // Counts that drive loops are bounded by the bytes that could hold them.
        const unsigned avail = unsigned(std::min<std::int64_t>(count, bytes_left() / type_size(type)));
        switch (tag) {
        // TIFF 6.0 NewSubfileType: bit 0 marks a reduced-resolution picture (TIFF/EP's IFD0
        // preview), whose full picture lies in another directory.
        case 254: rec.reduced = (read_int(int(type)) & 1) != 0; break;
        case 2:
        case 256: rec.width = int(read_int(int(type))); break;
        case 3:
        case 257: rec.height = int(read_int(int(type))); break;
        // Tags 17 and 18 land on channels 0 and 2, stored as 256ths: a value of 512 becomes 2.0.
        case 17:
        case 18:
            if (type == 3 && count == 1) camera_multipliers[(tag - 17) * 2] = read_u16() / 256.0f;
            break;
        case 23:
            if (type == 3) iso_speed = read_u16();
            break;
        case 36:
        case 37:
        case 38: camera_multipliers[tag - 36] = read_u16(); break;
        case 39:
            // Fills the multipliers only if nothing set them before, so an earlier tag wins.
            if (count >= 50 && camera_multipliers[0] == 0) {
                skip(12);
                for (int c = 0; c < 3; ++c) camera_multipliers[c] = read_u16();
            }
            break;
        case 46:
            // Accepts the data as a thumbnail only if it starts with the JPEG marker 0xff 0xd8.
            // The two bytes are already consumed, hence the offset two back.
            if (type == 7 && read_byte() == 0xff && read_byte() == 0xd8) {
                thumb_offset = tell() - 2;
                thumb_length = count;
            }
            break;
        case 258:
            rec.samples = int(count & 7);
            rec.bps = read_u16();
            break;
        case 259: rec.comp = read_u16(); break;
        case 262: rec.photometric_hint = read_u16(); break;
        case 271: read_text(make, 64, 64), make[std::strcspn(make, "\n")] = 0; break;
        case 272: read_text(model, 64, 64), model[std::strcspn(model, "\n")] = 0; break;
        // With type 4 this value is also the picture's offset, so the case falls through after
        // choosing the loader.
        case 280:
            if (type != 4) break;
            raw_loader = &raw_decoder::panasonic_load_raw;
            loader_flags = 0x2008;
            [[fallthrough]];
        case 273:
        case 513: {
            rec.offset = std::int64_t(read_u32()) + base;
            // No depth seen so far suggests the sizes may be held only in the data itself, so the
            // lossless JPEG header there is asked for them. The position is free to move because
            // the loop seeks back to `save`.
            if (!rec.bps) {
                seek(rec.offset);
                ljpeg_header jh;
                if (ljpeg_start(jh, true)) {
                    rec.comp = 6;
                    // A frame of two components holds two sensor columns per JPEG column: 2000
                    // wide becomes 4000.
                    rec.width = jh.wide << (jh.component_count == 2);
                    rec.height = jh.high;
                    rec.bps = jh.bits;
                    rec.samples = jh.component_count;
                }
            }
            break;
        }
        // Maps the TIFF orientation to the decoder's own flip code. Orientation 1 gives 0, 6 gives
        // 6, and 8 is masked to slot 0 and gives 5.
        case 274: rec.flip = "50132467"[read_u16() & 7] - '0'; break;
        case 277: rec.samples = int(read_int(int(type)) & 7); break;
        case 279:
        case 514: rec.bytes = read_u32(); break;
        case 291:
        case 50712: read_linearisation_table(count); break;
        case 11:
        case 305: {
            char software[64];
            read_text(software, count, sizeof software);
            if (!std::strncmp(software, "Adobe", 5) || !std::strncmp(software, "dcraw", 5) ||
                !std::strncmp(software, "UFRaw", 5) || !std::strncmp(software, "Bibble", 6) ||
                !std::strncmp(software, "Nikon Scan", 10) || !std::strcmp(software, "Digital Photo Professional"))
                refuse("written by a converter, not by a camera");
            break;
        }
        case 306: read_timestamp(false); break;
        case 322: tile_width = int(read_int(int(type))); break;
        case 323: tile_length = int(read_int(int(type))); break;
        case 324:
            // With several tiles the record points at the table of tile offsets, not at the data;
            // a single tile gives its offset directly.
            rec.offset = count > 1 ? tell() : std::int64_t(read_u32());
            if (count == 4) {
                raw_loader = &raw_decoder::sinar_4shot_load_raw;
                is_raw = 5;
            }
            break;
        case 330:
            // Here the tag leads straight to raw data, not to a directory. The remaining entries
            // go into a fresh record so that they do not overwrite this one; with no record left
            // they are skipped.
            if (!std::strcmp(model, "DSLR-A100") && rec.width == 3872) {
                raw_loader = &raw_decoder::sony_arw_load_raw;
                data_offset = std::int64_t(read_u32()) + base;
                if (tiff_directory_count < 10)
                    ifd = tiff_directory_count++;
                else
                    ignore_rest = true;
                break;
            }
            for (unsigned i = 0; i < avail; ++i) {
                const std::int64_t next = std::int64_t(read_u32()) + base;
                note_directory_offset(next);
                // The nested directory moves the file position, so the place in the offset list is
                // kept and restored for the next offset.
                const std::int64_t here = tell();
                seek(next);
                const int stop = parse_tiff_ifd(base);
                seek(here);
                if (stop) break;
            }
            break;
        case 400:
            std::strcpy(make, "Sarnoff");
            maximum = 0xfff;
            break;
        case 28688: {
            // Five straight pieces with slopes 1, 2, 4, 8 and 16, each starting where the last one
            // ended. With points at 1000 and 1500, the curve rises by 1000 over the first piece
            // and by 2 * 500 = 1000 over the second. A point below its predecessor simply adds no
            // piece.
            unsigned points[6] = {0, 0, 0, 0, 0, 4095};
            for (int i = 1; i < 5; ++i) points[i] = (read_u16() >> 2) & 0xfff;
            for (int i = 0; i < 5; ++i)
                for (unsigned j = points[i] + 1; j <= points[i + 1] && j < curve.size(); ++j)
                    curve[j] = std::uint16_t(curve[j - 1] + (1 << i));
            break;
        }
        case 29184: sony_offset = read_u32(); break;
        case 29185: sony_length = read_u32(); break;
        case 29217: sony_key = read_u32(); break;
        case 29264:
            parse_minolta(tell());
            // `parse_tiff` takes a directory only if its area exceeds the current raw size, so a
            // width of zero lets the directories compete again.
            raw_width = 0;
            break;
        case 29443:
            // The four values go to channels 1, 0, 2 and 3 in that order.
            for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c < 2)] = read_u16();
            break;
        case 29459:
            // The four values go to channels 0, 1, 3 and 2 in that order.
            for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1)] = read_u16();
            break;
        case 33405: read_text(model_extra, 64, 64), model_extra[std::strcspn(model_extra, "\n")] = 0; break;
        case 33422:
        case 64777:
            // The pattern buffer holds 16 entries. Pattern and length outlive this case because
            // tag 50710 applies them again with its own plane order.
            cfa_length = std::min(count, 16u);
            if (cfa_length == 0 || std::int64_t(cfa_length) > bytes_left()) break;
            for (unsigned i = 0; i < cfa_length; ++i) cfa_pattern[i] = std::uint8_t(read_byte());
            apply_cfa_pattern(cfa_pattern, cfa_length, plane_colours);
            break;
        case 33424:
        case 65024: {
            const std::int64_t at = std::int64_t(read_u32()) + base;
            seek(at);
            parse_kodak_ifd(base);
            break;
        }
        case 65026:
            if (type == 2) read_text(model_extra, 64, 64), model_extra[std::strcspn(model_extra, "\n")] = 0;
            break;
        case 33434: shutter = float(read_real(int(type))); break;
        case 33437: aperture = float(read_real(int(type))); break;
        case 34303: std::strcpy(make, "Leaf"); break;
        case 34306:
            for (int c = 0; c < 4; ++c) {
                // Values go to channels 1, 0, 3 and 2 as reciprocals of 4096ths: 2048 becomes a
                // multiplier of 2. A zero leaves its channel alone.
                const unsigned v = read_u16();
                if (v) camera_multipliers[c ^ 1] = 4096.0f / float(v);
            }
            break;
        case 34307: {
            char head[8] = {};
            if (input_file) (void)std::fread(head, 1, 7, input_file);
            if (std::strncmp(head, "MATRIX", 6)) break;
            colors = 4;
            raw_color = 0;
            for (int i = 0; i < 3; ++i) {
                float sum = 0;
                for (int c = 0; c < 4; ++c) {
                    float v = 0;
                    if (input_file && std::fscanf(input_file, "%f", &v) != 1) v = 0;
                    camera_to_rgb[i][c ^ 1] = std::isfinite(v) ? v : 0;
                    sum += camera_to_rgb[i][c ^ 1];
                }
                // With camera white balance each row is scaled to sum to 1, so equal inputs give
                // equal outputs. A sum of zero cannot be scaled and the row stays.
                if (use_camera_wb && sum != 0)
                    for (int c = 0; c < 4; ++c) camera_to_rgb[i][c] /= sum;
            }
            break;
        }
        case 34310:
            parse_mos(tell());
            std::strcpy(make, "Leaf");
            break;
        case 34665: {
            const std::int64_t at = std::int64_t(read_u32()) + base;
            seek(at);
            parse_exif(base);
            break;
        }
        case 34675:
        case 50831:
            profile_offset = tell();
            profile_length = count;
            break;
        case 37122: kodak_code_bits = int(read_u32()); break;
        case 37386: focal_len = float(read_real(int(type))); break;
        case 37393: shot_order = int(read_int(int(type))); break;
        case 37400:
            raw_color = 0;
            for (int i = 0; i < 3; ++i) {
                // Each row of three is preceded by one value that is read and dropped.
                read_real(int(type));
                for (int c = 0; c < 3; ++c) camera_to_rgb[i][c] = float(read_real(int(type)));
            }
            break;
        case 46275:
            std::strcpy(make, "Imacon");
            data_offset = tell();
            imacon_length = count;
            break;
        case 46279: {
            // Needs the data length from tag 46275, so that entry must come first; without it the
            // geometry here is skipped.
            if (!imacon_length) break;
            skip(78);
            raw_width = std::uint16_t(read_u32());
            raw_height = std::uint16_t(read_u32());
            left_margin = std::uint16_t(read_u32() & 7);
            width = std::uint16_t(raw_width - left_margin - (read_u32() & 7));
            top_margin = std::uint16_t(read_u32() & 7);
            height = std::uint16_t(raw_height - top_margin - (read_u32() & 7));
            if (raw_width == 7262) height = 5444, width = 7244, left_margin = 7;
            skip(52);
            for (int c = 0; c < 3; ++c) camera_multipliers[c] = float(read_real(11));
            skip(114);
            flip = (read_u16() >> 7) * 90;
            // Three 16-bit samples per pixel take 6 bytes. If that fills the data exactly, every
            // pixel has full colour and no filter pattern applies. A quarter turn then swaps the
            // sides, and the flip is cleared because it has been accounted for.
            if (std::int64_t(width) * height * 6 == imacon_length) {
                if (flip % 180 == 90) std::swap(width, height);
                flip = 0;
                filters = 0;
            }
            std::snprintf(model, sizeof model, "Ixpress %d-Mp", int(std::int64_t(width) * height / 1000000));
            raw_loader = &raw_decoder::imacon_full_load_raw;
            if (filters) {
                // An odd left margin moves the visible picture by one column against the filter
                // pattern, so the pattern word changes with it.
                if (left_margin & 1) filters = 0x61616161;
                raw_loader = &raw_decoder::unpacked_load_raw;
            }
            maximum = 0xffff;
            break;
        }
        case 50454:
        case 50455: {
            // Lines are searched only inside the tag's own bytes.
            const unsigned n = std::min(avail, 1u << 20);
            std::string text(n, '\0');
            if (n && input_file) text.resize(std::fread(text.data(), 1, n, input_file));
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                const std::string line = text.substr(at, end - at);
                if (!line.compare(0, 8, "Neutral ")) {
                    float v[3];
                    if (std::sscanf(line.c_str() + 8, "%f %f %f", &v[0], &v[1], &v[2]) == 3)
                        for (int c = 0; c < 3; ++c) camera_multipliers[c] = std::isfinite(v[c]) ? v[c] : 0;
                }
                at = end + 1;
            }
            break;
        }
        case 50458:
            if (!make[0]) std::strcpy(make, "Hasselblad");
            break;
        case 50459: {
            const std::int64_t start = tell();
            // The block has its own byte order and its offsets count from its own start. Order and
            // record count are put back afterwards, so its directories do not compete as pictures,
            // while values such as multipliers remain.
            const std::uint16_t saved_order = order;
            const int saved_count = tiff_directory_count;
            order = read_u16();
            skip(2);
            seek(start + std::int64_t(read_u32()));
            parse_tiff_ifd(start);
            maximum = 0xffff;
            tiff_directory_count = saved_count;
            order = saved_order;
            break;
        }
        case 50706: {
            dng_version = 0;
            // Packs four bytes with the first on top: 1, 4, 0, 0 become 0x01040000. A non-zero
            // result marks the file as DNG in later tests.
            for (int c = 0; c < 4; ++c) dng_version = dng_version << 8 | std::uint8_t(read_byte());
            if (!make[0]) std::strcpy(make, "DNG");
            is_raw = 1;
            break;
        }
        case 50710: {
            const unsigned n = std::min(avail, 4u);
            if (n == 0) break;
            colors = int(n);
            for (unsigned c = 0; c < n; ++c) plane_colours[c] = read_byte();
            // The filter pattern may have been packed with the default plane order, so it is
            // packed again with the order just read.
            apply_cfa_pattern(cfa_pattern, cfa_length, plane_colours);
            break;
        }
        case 50711:
            if (read_int(int(type)) == 2) {
                fuji_diagonal_width = 1;
                filters = 0x49494949;
            }
            break;
        case 50714:
        case 50715:
        case 50716: {
            if (avail == 0) break;
            double sum = 0;
            for (unsigned i = 0; i < avail; ++i) sum += read_real(int(type));
            // Each of the three tags adds the mean of its values, rounded, to the level so far.
            // Values 500, 502, 504 and 506 raise 0 to 503, and a later mean of 1.25 then gives
            // 504. The clamp keeps negative sums from wrapping in the unsigned level.
            const double level = black + sum / avail + 0.5;
            black = std::isfinite(level) ? unsigned(std::clamp(level, 0.0, 65535.0)) : black;
            break;
        }
        case 50717: maximum = read_int(int(type)); break;
        case 50718: {
            const double num = read_real(int(type));
            const double den = read_real(int(type));
            if (den != 0 && std::isfinite(num / den) && num / den > 0) pixel_aspect = num / den;
            break;
        }
        case 50721:
        case 50722:
            // The number of values read follows `colors`, so the plane count has to be known by
            // now. The two tags share one matrix, and the later one replaces the earlier.
            for (int c = 0; c < colors && c < 4; ++c)
                for (int j = 0; j < 3; ++j) cm[c][j] = read_real(int(type));
            use_cm = true;
            break;
        case 50723:
        case 50724:
            for (int i = 0; i < colors && i < 4; ++i)
                for (int c = 0; c < colors && c < 4; ++c) cc[i][c] = read_real(int(type));
            break;
        case 50727:
            for (int c = 0; c < colors && c < 4; ++c) ab[c] = read_real(int(type));
            break;
        case 50728:
            for (int c = 0; c < colors && c < 4; ++c) asn[c] = read_real(int(type));
            break;
        case 50729: {
            const double x = read_real(int(type)), y = read_real(int(type));
            // Turns the white's x and y into one scale per XYZ axis relative to D65; z is what
            // remains of 1.
            xyz[0] = x / d65_white[0];
            xyz[1] = y / d65_white[1];
            xyz[2] = (1 - x - y) / d65_white[2];
            break;
        }
        case 50740:
            // In a DNG file this private block is left alone. Elsewhere it is read first in the
            // Minolta layout and then as a directory whose offsets count from its own start.
            if (dng_version) break;
            {
                const std::int64_t p = std::int64_t(read_u32()) + base;
                parse_minolta(p);
                seek(p);
                parse_tiff_ifd(p);
            }
            break;
        case 50752:
            for (auto& s : cr2_slices) s = read_u16();
            break;
        case 50829: {
            // The values come as top, left, bottom, right. With 8, 16, 3016 and 4016 the height is
            // 3008 and the width 4000, so the margins must be read first.
            top_margin = std::uint16_t(read_int(int(type)));
            left_margin = std::uint16_t(read_int(int(type)));
            height = std::uint16_t(read_int(int(type)) - top_margin);
            width = std::uint16_t(read_int(int(type)) - left_margin);
            break;
        }
        case 64772:
            if (count < 13) break;
            skip(16);
            data_offset = read_u32();
            skip(28);
            data_offset += read_u32();
            raw_loader = &raw_decoder::packed_load_raw;
            break;
        default: break;
        }
        // A value may lie anywhere in the file, so each entry ends by returning to the next one.
        // After the last entry this is the link to the following directory, which `parse_tiff`
        // reads.
        seek(save);
    }

    // The descrambled Sony block is parsed from memory with the same offsets as in the file.
    if (sony_length > 0 && sony_offset > 0 && sony_offset + sony_length <= file_size && sony_length < (1 << 24)) {
        // One extra word holds the tail when the length is not a multiple of four.
        std::vector<std::uint32_t> block(std::size_t(sony_length / 4) + 1);
        seek(sony_offset);
        if (input_file && std::fread(block.data(), 1, std::size_t(sony_length), input_file) == std::size_t(sony_length)) {
            try {
                for (auto& w : block) w = peek_u32(reinterpret_cast<const std::uint8_t*>(&w));
                sony_decrypt(block.data(), sony_length / 4, true, sony_key);
                // Back to the file's byte order, as the parser reads bytes.
                for (auto& w : block) {
                    std::uint8_t b[4];
                    if (order == 0x4949)
                        b[0] = std::uint8_t(w), b[1] = std::uint8_t(w >> 8), b[2] = std::uint8_t(w >> 16),
                        b[3] = std::uint8_t(w >> 24);
                    else
                        b[0] = std::uint8_t(w >> 24), b[1] = std::uint8_t(w >> 16), b[2] = std::uint8_t(w >> 8),
                        b[3] = std::uint8_t(w);
                    std::memcpy(&w, b, 4);
                }
                std::FILE* memory = ::fmemopen(block.data(), std::size_t(sony_length), "rb");
                if (memory) {
                    std::FILE* saved_file = input_file;
                    const std::int64_t saved_size = file_size;
                    // Positions in the memory block start at 0 and would clash with file positions
                    // already noted as visited, so the block gets an empty set of its own.
                    std::set<std::int64_t> saved_visited;
                    saved_visited.swap(visited_offsets);
                    input_file = memory, file_size = sony_length;
                    try {
                        // Offsets inside the block count from the start of the file, so the
                        // negative base turns them into positions in memory: with the block at
                        // 40000, an offset of 40100 is read at 100.
                        parse_tiff_ifd(-sony_offset);
                    } catch (...) {
                        // The file, its size and the visited set must be restored before the
                        // exception leaves, or later reads would use the closed memory stream.
                        std::fclose(memory);
                        input_file = saved_file, file_size = saved_size;
                        visited_offsets.swap(saved_visited);
                        throw;
                    }
                    std::fclose(memory);
                    input_file = saved_file, file_size = saved_size;
                    visited_offsets.swap(saved_visited);
                }
            } catch (const failure&) {
                // Without the descrambler the block is skipped, as when memory is short.
            }
        }
    }

    // Scales each row of the calibration by its channel's balance; this must come before both uses
    // of `cc` below.
    for (int i = 0; i < colors && i < 4; ++i)
        for (int c = 0; c < colors && c < 4; ++c) cc[i][c] *= ab[i];
    if (use_cm) {
        double cam_xyz[4][3] = {};
        for (int c = 0; c < colors && c < 4; ++c)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < colors && j < 4 && j < 3; ++j) cam_xyz[c][i] += cc[c][j] * cm[j][i] * xyz[i];
        // A copy is kept before the matrix is handed on to `cam_xyz_coeff`.
        std::memcpy(dng_cam_xyz, cam_xyz, sizeof cam_xyz);
        cam_xyz_coeff(cam_xyz);
    }
    // The neutral is how the camera sees white, so its reciprocals are the multipliers: 0.5
    // becomes 2. A zero component leaves its multiplier as it was.
    if (asn[0] != 0) {
        camera_multipliers[3] = 0;
        for (int c = 0; c < colors && c < 4; ++c) divide(camera_multipliers[c], 1, asn[c]);
    }
    // Without a colour matrix the calibration has no other way to take effect, so its diagonal is
    // divided out of the applied multipliers.
    if (!use_cm)
        for (int c = 0; c < colors && c < 4; ++c) divide(applied_multipliers[c], applied_multipliers[c], cc[c][c]);
    return 0;
}

// Reads the header at `base`, then all directories, and only then chooses picture, loader and
// thumbnail, because the choice compares records. A byte-order mark other than the two TIFF ones
// returns before any record is cleared.
void raw_decoder::parse_tiff(std::int64_t base) {
    seek(base);
    order = read_u16();
    if (order != 0x4949 && order != 0x4d4d) return;
    read_u16();
    for (auto& d : tiff_directories) d = tiff_directory{};
    tiff_directory_count = 0;
    // A zero link ends the chain, as does a directory that returns 1.
    while (std::uint32_t offset = read_u32()) {
        note_directory_offset(base + std::int64_t(offset));
        seek(base + std::int64_t(offset));
        if (parse_tiff_ifd(base)) break;
    }

    thumb_bits_info = 16;
    if (thumb_offset) {
        // A thumbnail offset found in a tag carries no size, so the JPEG header at that place
        // supplies it for the comparison further down.
        seek(thumb_offset);
        ljpeg_header jh;
        if (ljpeg_start(jh, true)) {
            thumb_bits_info = unsigned(jh.bits);
            thumb_width = jh.wide;
            thumb_height = jh.high;
        }
    }
    int raw = -1, max_samp = 0;
    for (int i = 0; i < tiff_directory_count; ++i) {
        const tiff_directory& d = tiff_directories[i];
        max_samp = std::min(std::max(max_samp, d.samples), 3);
        // Three-component JPEG is passed over as an ordinary picture. Joining width and height
        // checks both against 16 bits at once, and a negative size fails as a huge unsigned
        // number. On equal areas the first directory stays.
        if ((d.comp != 6 || d.samples != 3) && unsigned(d.width | d.height) < 0x10000 &&
            std::int64_t(d.width) * d.height > std::int64_t(raw_width) * raw_height) {
            raw_width = std::uint16_t(d.width);
            raw_height = std::uint16_t(d.height);
            tiff_bps = d.bps;
            tiff_compress = d.comp;
            data_offset = d.offset;
            ifd_orientation = d.flip;
            tiff_samples = d.samples;
            raw = i;
        }
    }
    // The field is 0 or the flag 1 until here, so the product is either 0 or half the raw width
    // rounded up: 4301 gives 2151.
    fuji_diagonal_width = std::uint16_t(fuji_diagonal_width * ((raw_width + 1) / 2));
    // The first directory's orientation, if it has one, overrides that of the chosen directory.
    if (tiff_directory_count && tiff_directories[0].flip) ifd_orientation = tiff_directories[0].flip;
    // A loader already chosen by a tag is kept; the compression decides only when none was.
    if (raw >= 0 && !raw_loader) {
        const tiff_directory& d = tiff_directories[raw];
        switch (tiff_compress) {
        case 0:
        case 1:
            switch (tiff_bps) {
            case 8: raw_loader = &raw_decoder::eight_bit_load_raw; break;
            case 12:
                raw_loader = &raw_decoder::packed_load_raw;
                if (d.photometric_hint == 2) loader_flags = 6;
                if (!std::strncmp(make, "PENTAX", 6)) raw_loader = &raw_decoder::unpacked_load_raw;
                break;
            case 14:
            case 16: raw_loader = &raw_decoder::unpacked_load_raw; break;
            }
            // Ten 12-bit samples in 16 bytes make 8/5 byte per pixel: 4000 x 3000 gives 19,200,000
            // bytes. This size overrides whatever loader the recorded depth selected above.
            if (d.bytes * 5 == std::int64_t(raw_width) * raw_height * 8) {
                tiff_bps = 12;
                maximum = 0xffff;
                raw_loader = &raw_decoder::packed_load_raw;
                loader_flags = 273;
            }
            break;
        case 6:
        case 7:
        case 99: raw_loader = &raw_decoder::lossless_jpeg_load_raw; break;
        case 262: raw_loader = &raw_decoder::kodak_262_load_raw; break;
        case 32767:
            // One compression number covers several layouts, so the byte count decides. One byte
            // per pixel is the block form, a size that does not match the depth is the Huffman
            // form with 8 more rows, and an exact match is plain packing.
            if (d.bytes == std::int64_t(raw_width) * raw_height) {
                tiff_bps = 12;
                raw_loader = &raw_decoder::sony_arw2_load_raw;
                break;
            }
            if (d.bytes * 8 != std::int64_t(raw_width) * raw_height * tiff_bps) {
                raw_height = std::uint16_t(raw_height + 8);
                raw_loader = &raw_decoder::sony_arw_load_raw;
                break;
            }
            loader_flags = 79;
            [[fallthrough]];
        case 32769:
            // Arriving from the case above the flags become 80; otherwise 1 is added to what was
            // there.
            loader_flags += 1;
            raw_loader = &raw_decoder::packed_load_raw;
            break;
        case 32773: raw_loader = &raw_decoder::packed_load_raw; break;
        case 32867: break;
        case 34713: raw_loader = &raw_decoder::nikon_compressed_load_raw; break;
        case 65535: raw_loader = &raw_decoder::pentax_k10_load_raw; break;
        case 65000:
            switch (d.photometric_hint) {
            case 2: raw_loader = &raw_decoder::kodak_rgb_load_raw, filters = 0; break;
            case 6: raw_loader = &raw_decoder::kodak_ycbcr_load_raw, filters = 0; break;
            case 32803: raw_loader = &raw_decoder::kodak_65000_load_raw; break;
            }
            break;
        default: refuse("compression " + std::to_string(tiff_compress) + " not supported");
        }
    }
    // Outside DNG, three samples per pixel or plain 8-bit data points to a processed picture. The
    // exceptions in the test let through depths and makers whose raw files look alike.
    if (!dng_version &&
        ((tiff_samples == 3 && raw >= 0 && tiff_directories[raw].bytes && tiff_bps != 14 && tiff_bps != 2048) ||
         (tiff_bps == 8 && !std::strstr(make, "KODAK") && !std::strstr(make, "Kodak") &&
          !std::strstr(model_extra, "DEBUG RAW")))) {
        // What is left of a damaged file may be its preview alone (TIFF/EP keeps the full
        // picture in a SubIFD): that is damage, not a finished picture.
        if (damage.empty() && raw >= 0 && tiff_directories[raw].reduced)
            damage = "only a reduced-resolution picture, no full picture";
        refuse(damage.empty() ? "a finished picture, not raw sensor data" : "damaged file: " + damage);
    }
    for (int i = 0; i < tiff_directory_count; ++i) {
        const tiff_directory& d = tiff_directories[i];
        // The raw picture cannot be its own thumbnail, and directories with fewer samples than the
        // best seen, capped at 3, are passed over.
        if (i == raw || d.samples != max_samp) continue;
        // Weighs area against depth: 160 x 120 at 8 bits scores 19200 / 81 = 237, while 16 bits
        // would bring it down to 66.
        const double mine = double(d.width) * d.height / ((d.bps + 1.0) * (d.bps + 1.0));
        const double best = double(thumb_width) * thumb_height / ((thumb_bits_info + 1.0) * (thumb_bits_info + 1.0));
        if (mine > best) {
            thumb_width = d.width;
            thumb_height = d.height;
            thumb_offset = d.offset;
            thumb_length = d.bytes;
            // Packs the depth into the low bits and the samples from bit 5 up: 8 bits and 3
            // samples give 104. `layer_thumb` takes the samples out of the same bits.
            thumb_bits_info = unsigned(d.bps) | unsigned(d.samples) << 5;
            // JPEG is assumed first. The compression then replaces the writer, or sets a loader
            // for thumbnails that need raw decoding.
            thumb_writer = &raw_decoder::write_jpeg_thumbnail;
            thumb_loader = nullptr;
            switch (d.comp) {
            case 0: thumb_writer = &raw_decoder::layer_thumb; break;
            case 1:
                if (d.bps <= 8)
                    thumb_writer = &raw_decoder::ppm_thumb;
                else
                    thumb_loader = &raw_decoder::kodak_thumb_load_raw;
                break;
            case 65000:
                thumb_loader = d.photometric_hint == 6 ? &raw_decoder::kodak_ycbcr_load_raw
                                                       : &raw_decoder::kodak_rgb_load_raw;
                break;
            }
        }
    }
}

// Reads shot values and hands maker data on. It takes no picture record, so it can run while
// `parse_tiff_ifd` is filling one, and that caller returns to its own next entry afterwards.
void raw_decoder::parse_exif(std::int64_t base) {
    nest_guard guard(*this, tell());
    if (!guard.ok) return;
    unsigned entries = read_u16();
    entries = unsigned(std::min<std::int64_t>(entries, bytes_left() / 12));
    while (entries--) {
        unsigned tag, type, count;
        std::int64_t save;
        read_tiff_entry(base, tag, type, count, save);
        switch (tag) {
        case 33434: shutter = float(read_real(int(type))); break;
        case 33437: aperture = float(read_real(int(type))); break;
        case 34855: iso_speed = read_u16(); break;
        case 36867:
        case 36868: read_timestamp(false); break;
        case 37377: {
            // APEX shutter speed (Exif 2.3 section 4.6.5): exposure time = 2^-value.
            const double e = -read_real(int(type));
            // From 2^128 on, a float would overflow, so such times are ignored; very short ones
            // are held at 2^-128. A stored value of 7 gives 1/128 second.
            if (std::isfinite(e) && e < 128) shutter = float(std::pow(2.0, std::max(e, -128.0)));
            break;
        }
        case 37378: {
            const double v = read_real(int(type));
            // The f-number is 2 to half the stored value, so 6 gives f/8. The clamp keeps the
            // power finite.
            if (std::isfinite(v)) aperture = float(std::pow(2.0, std::clamp(v, -256.0, 256.0) / 2));
            break;
        }
        case 37386: focal_len = float(read_real(int(type))); break;
        case 37500: parse_makernote(base); break;
        case 40962:
            if (!std::strncmp(make, "EASTMAN", 7)) raw_width = std::uint16_t(read_u32());
            break;
        case 40963:
            if (!std::strncmp(make, "EASTMAN", 7)) raw_height = std::uint16_t(read_u32());
            break;
        case 41730:
            // The word holds two 16-bit twos and reads the same in either byte order; only this 2
            // x 2 pattern is taken.
            if (read_u32() == 0x20002) {
                exif_cfa_pattern = 0;
                // Each code takes two bits, and the multiplication repeats it in all four bytes.
                // Codes 0, 1, 1, 2 give 0x94949494.
                for (int c = 0; c < 8; c += 2) exif_cfa_pattern |= std::uint32_t(read_byte() & 0xff) * 0x01010101u << c;
            }
            break;
        }
        seek(save);
    }
}

// Reads Kodak's private directory. `wbi` is set by one entry and decides which of the later ones
// hold the multipliers in force, so the result depends on the order of entries.
void raw_decoder::parse_kodak_ifd(std::int64_t base) {
    nest_guard guard(*this, tell());
    if (!guard.ok) return;
    unsigned entries = read_u16();
    if (entries > 1024) return;
    entries = unsigned(std::min<std::int64_t>(entries, bytes_left() / 12));
    int wbi = -2;
    double temperature = 6500;
    double mul[3] = {1, 1, 1};
    // Indexed by `wbi` from 0 to 6. The -1 slots have no tag, and a 16-bit tag number can never
    // equal them.
    static const int wb_tags[7] = {64037, 64040, 64039, 64041, -1, -1, 64042};
    while (entries--) {
        unsigned tag, type, count;
        std::int64_t save;
        read_tiff_entry(base, tag, type, count, save);
        if (tag == 1020) wbi = int(read_int(int(type)));
        if (tag == 1021 && count == 72) {
            skip(40);
            for (int c = 0; c < 3; ++c) {
                const unsigned v = read_u16();
                if (v) camera_multipliers[c] = 2048.0f / float(v);
            }
            // These multipliers are final, so the index goes back to its starting value. Later
            // preset tables are then ignored unless another entry sets it again.
            wbi = -2;
        }
        if (tag == 2118) temperature = read_int(int(type));
        if (wbi >= -2 && int(tag) == 2130 + wbi)
            for (double& m : mul) m = read_real(int(type));
        if (wbi >= 0 && int(tag) == 2140 + wbi)
            for (int c = 0; c < 3; ++c) {
                // A cubic in a hundredth of the colour temperature: at 6500 the four coefficients
                // are weighted by 1, 65, 4225 and 274625. The multiplier is 2048 over the sum
                // times `mul`, and a zero product leaves it unchanged.
                double num = 0;
                for (int i = 0; i < 4; ++i) num += read_real(int(type)) * std::pow(temperature / 100, i);
                divide(camera_multipliers[c], 2048, num * mul[c]);
            }
        if (tag == 2317) read_linearisation_table(count);
        if (tag == 6020) iso_speed = float(read_int(int(type)));
        if (tag == 64013) wbi = read_byte();
        if (wbi >= 0 && wbi < 7 && int(tag) == wb_tags[wbi])
            for (int c = 0; c < 3; ++c) camera_multipliers[c] = float(read_u32());
        seek(save);
    }
}

// Multiplies a fixed matrix by the one from the file. Products that are not finite become 0, so
// later colour arithmetic starts from finite entries.
void raw_decoder::romm_to_camera_matrix(const float romm_cam[3][3]) {
    static const float rimm[3][3] = {{2.034193f, -0.727420f, -0.306766f},
                                     {-0.228811f, 1.231729f, -0.002922f},
                                     {-0.008565f, -0.153273f, 1.161839f}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += rimm[i][k] * romm_cam[k][j];
            recorded_matrix[i][j] = std::isfinite(sum) ? sum : 0;
        }
}

// Walks named records: a mark, four skipped bytes, a 40-byte name, a 32-bit size and the contents.
// Some contents are themselves lists of records, so each is also parsed as one; a missing mark
// ends that call at once.
void raw_decoder::parse_mos(std::int64_t offset) {
    nest_guard guard(*this, offset);
    if (!guard.ok) return;
    static const char* const backs[21] = {"",          "DCB2",      "Volare",   "Cantare",   "CMost",   "Valeo 6",
                                          "Valeo 11",  "Valeo 22",  "Valeo 11p", "Valeo 17", "",        "Aptus 17",
                                          "Aptus 22",  "Aptus 75",  "Aptus 65", "Aptus 54S", "Aptus 65S", "Aptus 75S",
                                          "AFi 5",     "AFi 6",     "AFi 7"};
    int planes = 0, frot = 0;
    seek(offset);
    while (read_u32() == 0x504b5453) {
        skip(4);
        char name[41] = {};
        if (input_file) (void)std::fread(name, 1, 40, input_file);
        const std::int64_t size = read_u32();
        const std::int64_t start = tell();
        // A size that reaches past the end of the file ends the walk, since no next record could
        // be found behind it.
        if (size < 0 || size > file_size - start) break;
        // Reads the contents as text from the current position, at most 4096 bytes. It moves the
        // file on, so each record's text can be taken only once.
        auto text = [&] {
            std::string t(std::size_t(std::min<std::int64_t>(size, 4096)), '\0');
            if (input_file && !t.empty()) t.resize(std::fread(t.data(), 1, t.size(), input_file));
            return t;
        };
        if (!std::strcmp(name, "JPEG_preview_data")) thumb_offset = start, thumb_length = size;
        if (!std::strcmp(name, "icc_camera_profile")) profile_offset = start, profile_length = size;
        if (!std::strcmp(name, "ShootObj_back_type")) {
            const int i = std::atoi(text().c_str());
            // The number indexes the table of names, so values outside 0 to 20 leave the model as
            // it was.
            if (i >= 0 && i < 21) std::strcpy(model, backs[i]);
        }
        if (!std::strcmp(name, "icc_camera_to_tone_matrix")) {
            float romm[3][3];
            for (int i = 0; i < 9; ++i) {
                const std::uint32_t bits = read_u32();
                float f;
                std::memcpy(&f, &bits, 4);
                romm[i / 3][i % 3] = std::isfinite(f) ? f : 0;
            }
            romm_to_camera_matrix(romm);
        }
        if (!std::strcmp(name, "CaptProf_color_matrix")) {
            float romm[3][3] = {};
            const std::string t = text();
            std::sscanf(t.c_str(), "%f %f %f %f %f %f %f %f %f", &romm[0][0], &romm[0][1], &romm[0][2], &romm[1][0],
                        &romm[1][1], &romm[1][2], &romm[2][0], &romm[2][1], &romm[2][2]);
            for (auto& row : romm)
                for (float& v : row)
                    if (!std::isfinite(v)) v = 0;
            romm_to_camera_matrix(romm);
        }
        if (!std::strcmp(name, "CaptProf_number_of_planes")) planes = std::atoi(text().c_str());
        if (!std::strcmp(name, "CaptProf_raw_data_rotation")) flip = std::atoi(text().c_str());
        if (!std::strcmp(name, "CaptProf_mosaic_pattern")) {
            int v[4] = {};
            const std::string t = text();
            std::sscanf(t.c_str(), "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
            // Positions 0, 1, 2, 3 become 0, 1, 3, 2: reading order turned into order around the 2
            // x 2 square, so that a quarter turn is a step of one.
            for (int i = 0; i < 4; ++i)
                if (v[i] == 1) frot = i ^ (i >> 1);
        }
        // Subtracts the rotation stored so far from the new angle, so the raw data's rotation has
        // to be read before this record.
        if (!std::strcmp(name, "ImgProf_rotation_angle")) flip = std::atoi(text().c_str()) - flip;
        if (!std::strcmp(name, "NeutObj_neutrals") && camera_multipliers[0] == 0) {
            int n[4] = {};
            const std::string t = text();
            std::sscanf(t.c_str(), "%d %d %d %d", &n[0], &n[1], &n[2], &n[3]);
            // Multipliers relative to the first number: 1000, 500, 1000, 800 give 2, 1 and 1.25. A
            // zero divisor leaves its channel unset.
            for (int c = 0; c < 3; ++c) divide(camera_multipliers[c], n[0], n[c + 1]);
        }
        // The nested call has its own `planes` and `frot`, so each level derives a pattern only
        // from records it holds itself.
        parse_mos(start);
        seek(start + size);
    }
    if (planes) {
        static const std::uint8_t patterns[4] = {148, 97, 22, 73};
        // One plane means a filter mosaic, and any other count gives 0. The double remainder keeps
        // the index in 0 to 3 for negative turns: a flip of -90 with `frot` 0 gives 3.
        filters = (planes == 1) * 0x01010101u * patterns[((flip / 90 + frot) % 4 + 4) % 4];
    }
}

// Looks for a JPEG written beside the raw file and reads its metadata as if it belonged to this
// one. Only names of eight characters with a three-letter extension are considered.
void raw_decoder::parse_external_jpeg() {
    const std::string& path = input_path;
    const std::size_t slash = path.rfind('/');
    const std::size_t file_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < file_start || path.size() - dot != 4 || dot - file_start != 8) return;
    std::string jname = path;
    const std::string ext = path.substr(dot);
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower((unsigned char)c));
        return s;
    };
    if (lower(ext) != ".jpg") {
        // The new extension follows the case of the old one. If the name starts with a digit its
        // halves are also swapped: 12345678 becomes 56781234.
        jname.replace(dot, 4, std::isupper((unsigned char)ext[1]) ? ".JPG" : ".jpg");
        if (std::isdigit((unsigned char)jname[file_start])) {
            const std::string first = jname.substr(file_start, 4), second = jname.substr(file_start + 4, 4);
            jname.replace(file_start, 8, second + first);
        }
    } else {
        // For a file that already ends in .jpg the companion has the next number. Trailing nines
        // turn to 0 and carry left, so IMG_0099 becomes IMG_0100.
        for (std::size_t i = dot; i-- > file_start;) {
            if (!std::isdigit((unsigned char)jname[i])) break;
            if (jname[i] != '9') {
                ++jname[i];
                break;
            }
            jname[i] = '0';
        }
    }
    // A name that did not change would open the same file again, for instance when no digit
    // precedes the extension.
    if (jname == path) return;
    std::FILE* companion = kiv::open_file(jname, "rb");
    if (!companion) {
        if (!timestamp) kiv::tell_once(stderr, "Failed to read metadata from " + jname + "\n");
        return;
    }
    if (verbose) std::fprintf(stderr, "Reading metadata from %s ...\n", jname.c_str());
    std::FILE* saved_file = input_file;
    const std::int64_t saved_size = file_size;
    // Offsets visited in the raw file mean nothing in the companion, so it starts with an empty
    // set; `restore` puts file, size and set back together.
    std::set<std::int64_t> saved_visited;
    saved_visited.swap(visited_offsets);
    input_file = companion;
    std::fseek(companion, 0, SEEK_END);
    file_size = std::ftell(companion);
    auto restore = [&] {
        std::fclose(companion);
        input_file = saved_file;
        file_size = saved_size;
        visited_offsets.swap(saved_visited);
    };
    try {
        // The TIFF header of an Exif JPEG starts at byte 12, after the start marker, the segment
        // marker and length, and the six-byte Exif label.
        parse_tiff(12);
    } catch (...) {
        // Restores before rethrowing, so whoever catches the failure finds the raw file open
        // again.
        restore();
        throw;
    }
    restore();
    // An offset found in the companion would point to the wrong place in the raw file.
    thumb_offset = 0;
    is_raw = 1;
    if (!timestamp) kiv::tell_once(stderr, "Failed to read metadata from " + jname + "\n");
}

}  // namespace raw
