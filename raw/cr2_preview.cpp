// The small-CR2 preview: a TIFF 6.0 walk of the first two directories of a Canon CR2 file to the
// JPEG the second one points to, decoded, cropped to the full picture's aspect and turned upright
// when asked. A unit of its own, apart from the raw decoder.
#include "raw/raw.h"

#include "framework/file_system.h"
#include "framework/told_once.h"
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace raw {

namespace {

// Gets the embedded preview of a CR2 file by walking its directories into one `TiffInfo`.
// TiffReadHeader must run first, since it sets the byte order that the later reads in `TiffFile`
// rely on. TiffParseIFD then takes in a directory and branches by offset into Exif, the Canon
// maker note and XMP. TiffReadCR2Preview does this for the first directory and the one linked
// behind it, so values from the second replace those of the first and fields it lacks keep theirs.
// What the walk found about the JPEG, size and orientation then steers the decoding, cropping and
// turning.
struct TiffInfo {
    char make[64], model[64], firmware[64], date_time[64], serial_number[64], lens[64];
    std::uint32_t image_width, image_length, pixel_x_dimension, pixel_y_dimension;
    double exposure_time, f_number, focal_length, sensor_x_resolution, sensor_y_resolution;
    std::uint16_t sensor_resolution_unit;
    std::uint32_t iso_speed, orientation;
    std::uint16_t bits_per_sample;
    std::uint32_t strip_count, rows_per_strip, jpeg_offset, jpeg_length;
};

// Wraps an open file with its size, byte order and the directories being parsed. It borrows both
// the handle and the path: it closes nothing, and both must outlive it.
class TiffFile {
public:
    TiffFile(std::FILE* f, const std::string& name) : file(f), path(name) {
        std::fseek(file, 0, SEEK_END);
        size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
    }

    // Reads an unsigned number of 2, 4 or 8 bytes, lowest byte first after reordering. In a
    // big-endian file the bytes 00 2a give b[1] = 0x2a, then b[0] << 8 = 0, so 42. A short read is
    // reported and leaves `value` unchanged.
    bool get(int bytes, std::uint64_t& value) {
        std::uint8_t b[8];
        if (std::fread(b, 1, std::size_t(bytes), file) != std::size_t(bytes)) {
            static const char* const names[2][3] = {{"can't Get2F()", "can't Get4F()", "can't Get8F()"},
                                                    {"can't Get2R()", "can't Get4R()", "can't Get8R()"}};
            kiv::tell_about_file(path, names[big ? 1 : 0][bytes == 2 ? 0 : bytes == 4 ? 1 : 2]);
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) value |= std::uint64_t(b[big ? bytes - 1 - i : i]) << (8 * i);
        return true;
    }
    bool get2(std::uint32_t& v) {
        std::uint64_t x;
        if (!get(2, x)) return false;
        v = std::uint32_t(x);
        return true;
    }
    bool get4(std::uint32_t& v) {
        std::uint64_t x;
        if (!get(4, x)) return false;
        v = std::uint32_t(x);
        return true;
    }
    // An offset equal to the size is accepted; the next read then fails and reports it.
    bool seek(std::int64_t offset) { return offset >= 0 && offset <= size && std::fseek(file, long(offset), SEEK_SET) == 0; }
    std::int64_t tell() { return std::ftell(file); }

    std::FILE* file;
    const std::string& path;  // named in complaints about the file
    std::int64_t size = 0;
    bool big = false;
    // Offsets of the directories on the current call path, not of all those seen.
    std::set<std::int64_t> open_directories;
};

// Reads min(count, maximum) values of a tag; each overwrites the destination (the last wins).
// Texts (byte types) are copied as a block and always terminated.
bool TiffReadTagValues(TiffFile& t, std::int64_t position, unsigned type, unsigned maximum, std::uint32_t count,
                       double* number, char* text) {
    // Caps the work, so a damaged count cannot cause a long loop; the full count still decides
    // below where the values lie.
    const std::uint32_t n = std::min<std::uint32_t>(count, maximum);
    static const int sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    if (type < 1 || type > 12) return false;
    std::int64_t at = position;
    // Values of up to four bytes sit in the entry itself, longer ones behind an offset: two shorts
    // (4 bytes) are inline, three (6 bytes) are not. The product is taken in 64 bits so that a
    // huge count cannot wrap to a small one.
    const bool inline_value = type != 5 && type != 10 && type != 12 && std::int64_t(count) * sizes[type] <= 4;
    if (!inline_value) {
        std::uint32_t offset;
        if (!t.seek(position) || !t.get4(offset)) return false;
        at = offset;
    }
    if (!t.seek(at)) return false;
    if (type == 1 || type == 2 || type == 6 || type == 7) {
        // A byte type read without a text destination succeeds and leaves the number alone, so the
        // caller keeps its initial 0.
        if (!text) return true;
        // Destinations must have 64 bytes; the last one stays zero as terminator.
        const std::uint32_t bytes = std::min<std::uint32_t>(n, 63);
        std::memset(text, 0, 64);
        return std::fread(text, 1, bytes, t.file) == bytes;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t a, b;
        switch (type) {
        case 3:
        case 8:
            if (!t.get2(a)) return false;
            if (number) *number = type == 8 ? double(std::int16_t(a)) : double(a);
            break;
        case 4:
        case 9:
        case 11:
        case 12:
            if (!t.get4(a)) return false;
            if (number) *number = type == 9 ? double(std::int32_t(a)) : double(a);
            break;
        case 5:
        case 10:
            // A zero denominator counts as damage, not as infinity.
            if (!t.get4(a) || !t.get4(b) || b == 0) return false;
            if (number) *number = type == 10 ? double(std::int32_t(a)) / std::int32_t(b) : double(a) / b;
            break;
        }
    }
    return true;
}

// Copies the text of a plain element without attributes into a 64-byte field. The closing bracket
// in the search text keeps "aux:Lens" from matching a longer name. When nothing is found the field
// keeps its content.
void TiffFindXMPText(const std::string& packet, const char* element, char* destination) {
    const std::string open = std::string("<") + element + ">";
    const std::size_t start = packet.find(open);
    if (start == std::string::npos) return;
    const std::size_t value = start + open.size();
    const std::size_t end = packet.find('<', value);
    // The value must run straight to its own closing tag, which is one character longer than the
    // opening one; nested markup is refused.
    if (end == std::string::npos || packet.compare(end, open.size() + 1, std::string("</") + element + ">")) return;
    std::memset(destination, 0, 64);
    packet.copy(destination, std::min<std::size_t>(end - value, 63), value);
}

// Reads the whole packet and picks three texts from it. A count below five cannot point to a
// packet and passes as nothing to do.
bool TiffParseXMP(TiffFile& t, std::uint32_t count, std::uint32_t offset, TiffInfo& info) {
    if (count < 5) return true;
    // Checked before the buffer is allocated, so its size is bounded by that of the file.
    if (std::int64_t(offset) + count > t.size || !t.seek(offset)) return false;
    std::string packet(count, '\0');
    packet.resize(std::fread(packet.data(), 1, count, t.file));
    if (packet.empty()) return false;
    TiffFindXMPText(packet, "aux:SerialNumber", info.serial_number);
    TiffFindXMPText(packet, "aux:Lens", info.lens);
    TiffFindXMPText(packet, "aux:Firmware", info.firmware);
    return true;
}

// The maker note is laid out like a directory: a count, then entries of 12 bytes. It returns
// nothing, so damage in it ends this walk but keeps what was gathered and does not fail the file.
void TiffParseCanonMakerNote(TiffFile& t, std::uint32_t offset, TiffInfo& info) {
    std::uint32_t n;
    if (!t.seek(offset) || !t.get2(n)) return;
    // Limits the count to the entries that fit before the end of the file.
    n = std::uint32_t(std::min<std::int64_t>(n, (t.size - t.tell()) / 12));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t tag, type, count;
        if (!t.get2(tag) || !t.get2(type) || !t.get4(count)) return;
        const std::int64_t p = t.tell();
        double number = 0;
        // The entry's own type is ignored and text is assumed.
        if (tag == 7) TiffReadTagValues(t, p, 2, 64, count, nullptr, info.firmware);
        if (tag == 12 && TiffReadTagValues(t, p, 4, 1, 1, &number, nullptr))
            std::snprintf(info.serial_number, 64, "%d", int(std::int32_t(std::uint32_t(number))));
        if (tag == 149) TiffReadTagValues(t, p, 2, 64, count, nullptr, info.lens);
        if (!t.seek(p + 4)) return;
    }
}

// Parses one directory and what it refers to. A failing known tag fails the whole call, while
// unknown tags are passed over.
bool TiffParseIFD(TiffFile& t, std::int64_t offset, TiffInfo& info) {
    // An Exif directory that leads back into one being parsed ends the walk.
    if (!t.open_directories.insert(offset).second || t.open_directories.size() > 8) return false;
    // Takes the offset out again on each way out, so one directory may be reached twice in
    // sequence but not from inside itself. It is built after the insertion, so a refused repeat
    // does not remove the outer call's entry.
    struct closer {
        TiffFile& t;
        std::int64_t o;
        ~closer() { t.open_directories.erase(o); }
    } close_on_return{t, offset};
    std::uint32_t n;
    if (!t.seek(offset) || !t.get2(n)) return false;
    std::uint32_t strip_offsets_count = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t tag, type, count;
        if (!t.get2(tag) || !t.get2(type) || !t.get4(count)) return false;
        const std::int64_t p = t.tell();
        double v = 0;
        bool ok = true, handled = true;
        // Reads a number into `v`, which is fresh for each entry. The assignments after it run
        // even when the read failed; the check below then ends the parse.
        auto number = [&](unsigned max) { return TiffReadTagValues(t, p, type, max, count, &v, nullptr); };
        switch (tag) {
        case 0x010f: ok = TiffReadTagValues(t, p, type, 64, count, &v, info.make); break;
        case 0x0110: ok = TiffReadTagValues(t, p, type, 64, count, &v, info.model); break;
        case 0x0132: ok = TiffReadTagValues(t, p, type, 64, count, &v, info.date_time); break;
        case 0x0100: ok = number(1), info.image_width = std::uint32_t(v); break;
        case 0x0101: ok = number(1), info.image_length = std::uint32_t(v); break;
        case 0xa002: ok = number(1), info.pixel_x_dimension = std::uint32_t(v); break;
        case 0xa003: ok = number(1), info.pixel_y_dimension = std::uint32_t(v); break;
        case 0x829a: ok = number(1), info.exposure_time = v; break;
        case 0x829d: ok = number(1), info.f_number = v; break;
        case 0x920a: ok = number(1), info.focal_length = v; break;
        case 0xa20e: ok = number(1), info.sensor_x_resolution = v; break;
        case 0xa20f: ok = number(1), info.sensor_y_resolution = v; break;
        case 0xa210: ok = number(1), info.sensor_resolution_unit = std::uint16_t(v); break;
        case 0x8827: ok = number(1), info.iso_speed = std::uint32_t(v); break;
        case 0x0112: ok = number(1), info.orientation = std::uint32_t(v); break;
        // Up to three values are read and the last one stays.
        case 0x0102: ok = number(3), info.bits_per_sample = std::uint16_t(v); break;
        case 0x0111:
            ok = type >= 1 && type <= 12;
            strip_offsets_count = count;
            info.strip_count = count;
            break;
        case 0x0116: ok = number(1), info.rows_per_strip = std::uint32_t(v); break;
        case 0x0117:
            ok = type >= 1 && type <= 12;
            // Compares with the count of tag 0x0111, which must come earlier in the same
            // directory, as TIFF's ascending tag order ensures; otherwise it is compared with 0.
            if (ok && count != strip_offsets_count) {
                kiv::tell_about_file(t.path, "conflict in # strip counts");
                ok = false;
            }
            break;
        case 0x0201: ok = number(1), info.jpeg_offset = std::uint32_t(v); break;
        case 0x0202: ok = number(1), info.jpeg_length = std::uint32_t(v); break;
        case 0x8769: {
            std::uint32_t sub;
            // The nested parse moves the file position; the seek at the end of the loop restores
            // it.
            ok = type >= 1 && type <= 12 && t.seek(p) && t.get4(sub) && TiffParseIFD(t, sub, info);
            break;
        }
        case 0x927c: {
            std::uint32_t note;
            ok = type >= 1 && type <= 12 && t.seek(p) && t.get4(note);
            // Needs the make to have been read already, as the layout is known just for Canon.
            if (ok && !std::strcmp(info.make, "Canon")) TiffParseCanonMakerNote(t, note, info);
            break;
        }
        case 0x02bc: {
            std::uint32_t at;
            ok = type >= 1 && type <= 12 && t.seek(p) && t.get4(at) && TiffParseXMP(t, count, at, info);
            break;
        }
        default: handled = false;
        }
        if (handled && !ok) {
            kiv::tell_about_file_formatted(t.path, "corrupt IFD, TagID=0x%04X", tag);
            return false;
        }
        // p lies behind the tag, type and count; four bytes on, past the value field, the next
        // entry begins.
        if (!t.seek(p + 4)) return false;
    }
    return true;
}

// Returns the offset of the first directory, or 0 for a bad signature or a zero offset; both are
// reported alike.
std::uint32_t TiffReadHeader(TiffFile& t) {
    char order[2] = {};
    std::uint32_t magic = 0, first = 0;
    if (std::fread(order, 1, 2, t.file) == 2 && (!std::memcmp(order, "II", 2) || !std::memcmp(order, "MM", 2))) {
        // Set before the magic number is read, since that already depends on the byte order.
        t.big = order[0] == 'M';
        if (t.get2(magic) && magic == 42 && t.get4(first)) return first;
    }
    kiv::tell_about_file(t.path, "TIFF signature not found");
    return 0;
}

}  // namespace

// Returns 1 on failure. A readable file without a preview gives 0 and leaves the bitmap in
// `options` as it was, so callers must look at the bitmap too.
int TiffReadCR2Preview(const std::string& path, pix::read_image_options& options) {
    std::FILE* file = kiv::open_file(path, "rb");
    if (!file) {
        kiv::tell_file_error_once();
        return 1;
    }
    struct file_closer {
        std::FILE* f;
        ~file_closer() { std::fclose(f); }
    } closer{file};
    TiffFile t(file, path);
    TiffInfo info{};
    const std::uint32_t first = TiffReadHeader(t);
    if (!first || !TiffParseIFD(t, first, info)) return 1;
    std::uint32_t entries, second = 0;
    // The link to the next directory follows the entries: a directory at 16 with 10 entries has it
    // at 16 + 2 + 120 = 138.
    if (!t.seek(first) || !t.get2(entries) || !t.seek(std::int64_t(first) + 2 + 12 * std::int64_t(entries)) ||
        !t.get4(second))
        return 1;
    if (!second) {
        kiv::tell_about_file(path, "can't find Lossless JPG IFD segment");
        return 1;
    }
    if (!TiffParseIFD(t, second, info)) return 1;
    if (!info.jpeg_offset || !info.jpeg_length) return 0;
    // At least two bytes are needed because the copy below drops the first two; the sum is taken
    // in 64 bits so that it cannot wrap.
    if (info.jpeg_length < 2 || std::int64_t(info.jpeg_offset) + info.jpeg_length > t.size) return 1;

    static const std::uint8_t jfif[20] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46,
                                          0x00, 0x01, 0x02, 0x01, 0x01, 0x2c, 0x01, 0x2c, 0x00, 0x00};
    // A new 20-byte head replaces the two-byte start marker of the stored JPEG, so 1000 bytes
    // become 1000 - 2 + 20 = 1018.
    std::vector<std::uint8_t> jpeg(std::size_t(info.jpeg_length) + 18);
    std::memcpy(jpeg.data(), jfif, 20);
    if (!t.seek(std::int64_t(info.jpeg_offset) + 2) ||
        std::fread(jpeg.data() + 20, 1, info.jpeg_length - 2, file) != info.jpeg_length - 2)
        return 1;
    // A separate set of options, so the caller's own change just once the picture is complete.
    pix::read_image_options decoded;
    decoded.mode = options.mode;
    decoded.requested_size = options.requested_size;
    if (!pix::read_jpeg_memory(jpeg.data(), jpeg.size(), decoded, path) || decoded.bitmap.empty()) return 1;
    pix::bitmap& picture = decoded.bitmap;
    const std::uint32_t w = info.image_width, l = info.image_length;
    if (w && l) {
        // For a 6000 x 4000 image and a preview that is wider than high, the ratio is 4000 / 6000,
        // about 0.67.
        const float ratio = w > l && picture.width > picture.height ? float(l) / float(w) : float(w) / float(l);
        pix::crop_to_aspect(picture, ratio);
    }
    // The orientation found is reported as the decoder's thumbnail run reports it: the image cache
    // stores copies with it undone and applies the photo's orientation when it reads them back, so
    // an upright preview reported as 1 would be turned a second time from the cache.
    if (info.orientation >= 1 && info.orientation <= 8) options.orientation = int(info.orientation);
    if (options.apply_orientation && info.orientation >= 2 && info.orientation <= 8) {
        pix::bitmap turned;
        // If turning fails, the picture is delivered as decoded.
        if (pix::apply_orientation(turned, picture, int(info.orientation))) picture = std::move(turned);
    }
    options.bitmap = std::move(picture);
    return 0;
}

}  // namespace raw
