// The file side of the writer: loading a photo's blocks into the write context and writing them
// back, into the photo through the safe swap or into the sidecar. It runs off the interface
// thread, so it raises no `blocked` flag of the file notices (framework/notices.h): the shell
// layer knows its swaps by the files they put there.
#include "meta/write_context.h"

#include "meta/md5.h"
#include "meta/reader.h"
#include "meta/swap_leftovers.h"
#include "meta/xmp_packaging.h"

#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/replace_file.h"

#include <exempi/xmpconsts.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace meta {

namespace {

constexpr std::uint8_t exif_signature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char photoshop_signature[] = "Photoshop 3.0";  // and its NUL: 14 bytes
constexpr std::size_t xmp_signature_length = sizeof xmp_jpeg_signature;  // 29, NUL included

struct parse_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// An AFCP trailer (AXS File Concatenation Protocol) behind the picture: a 12-byte header ("AXS!"
// for big-endian numbers, "AXS*" for little-endian, a version, the entry count, a checksum), the
// entries (tag, size, absolute file offset, 12 bytes each), their values, and last a 12-byte end
// record (the header's signature, the header's absolute offset, a checksum). Its offsets count
// from the start of the file, so when a rewrite moves the tail of the file by `shift` bytes they
// must move with it, or readers find the entries at the old places. `old_file` is the photo as it
// was read, `copied_from` the offset from which its tail was copied unchanged to the end of
// `out`. A trailer whose offsets did not hold in the old file is copied as it stood.
void move_afcp_offsets(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& old_file,
                       std::size_t copied_from) {
    constexpr std::size_t record = 12;
    const std::size_t size = old_file.size();
    if (size < copied_from + 2 * record) return;
    const std::uint8_t* end_record = old_file.data() + size - record;
    if (std::memcmp(end_record, "AXS", 3) != 0 || (end_record[3] != '!' && end_record[3] != '*')) return;
    const bool big = end_record[3] == '!';
    auto get32 = [big](const std::uint8_t* p) -> std::uint64_t {
        return big ? std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3]
                   : std::uint64_t{p[3]} << 24 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[1]} << 8 | p[0];
    };
    auto get16 = [big](const std::uint8_t* p) -> std::size_t { return big ? std::size_t{p[0]} << 8 | p[1] : std::size_t{p[1]} << 8 | p[0]; };
    const std::uint64_t start = get32(end_record + 4);
    if (start < copied_from || start > size - 2 * record) return;
    const std::uint8_t* header = old_file.data() + start;
    if (std::memcmp(header, end_record, 4) != 0) return;
    const std::size_t entries = get16(header + 6);
    if (entries > (size - record - start - record) / record) return;
    // Every byte from `copied_from` on stands at the same distance from the end in both files.
    const std::int64_t shift = static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(size);
    if (shift == 0) return;
    auto moved = [&](std::uint64_t offset) -> std::uint64_t {
        const std::int64_t to = static_cast<std::int64_t>(offset) + shift;
        return to < 0 || to > 0xFFFFFFFF ? offset : static_cast<std::uint64_t>(to);
    };
    auto put32 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
    };
    if (moved(start) == start) return;
    const std::size_t new_start = static_cast<std::size_t>(moved(start));
    put32(out.size() - record + 4, new_start);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = start + record + i * record;
        const std::uint64_t offset = get32(old_file.data() + entry + 8);
        // An entry that points before the copied tail points into blocks this write rebuilt:
        // there is no new place to give it.
        if (offset >= copied_from) put32(new_start + record + i * record + 8, moved(offset));
    }
}

void put_segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const void* signature,
                 std::size_t signature_length, const std::uint8_t* data, std::size_t length) {
    const std::size_t total = 2 + signature_length + length;
    out.insert(out.end(), {0xFF, marker, std::uint8_t(total >> 8), std::uint8_t(total)});
    const auto* s = static_cast<const std::uint8_t*>(signature);
    out.insert(out.end(), s, s + signature_length);
    out.insert(out.end(), data, data + length);
}

// Asks the TIFF block for its stream: in place when every change fits where its old value
// stands (nothing moves and the block keeps its size), else compact unless a maker note must
// stay where it is, and append when compact can't.
bool update_tiff(const tiff_block& tiff, std::vector<std::uint8_t>& stream, bool quiet = false) {
    std::string why;
    if (tiff.update(tiff_update::in_place, stream, why)) return true;
    if (!tiff.has_tag(tiff_dir::exif, tiff_tags::maker_note)) {
        if (tiff.update(tiff_update::compact, stream, why)) return true;
    }
    if (!quiet) std::printf("  -- Updating TIFF by append.\n");
    if (tiff.update(tiff_update::append, stream, why)) return true;
    if (!quiet) {
        std::printf("  ** TIFF update failed: %s\n", why.c_str());
        note_failure("the Exif data can't be written: " + why);
    }
    return false;
}

// A JPEG segment's length field counts itself and holds at most 65535: the Exif APP1 carries
// its marker's length (2), the signature (6) and the TIFF stream.
constexpr std::size_t exif_stream_limit = 65535 - 8;

const char* directory_title(tiff_dir d) {
    switch (d) {
        case tiff_dir::ifd0: return "IFD0";
        case tiff_dir::exif: return "Exif";
        case tiff_dir::gps: return "GPS";
        case tiff_dir::interop: return "Interoperability";
        case tiff_dir::ifd1: return "IFD1";
    }
    return "";
}

// The updated Exif stream for a JPEG, within the segment limit. When the changes grow the block
// past it (a camera's Exif segment is often nearly full, its maker note keeping the writer in
// append mode), the changes of whole directories that can't be written in place are taken back,
// the directory costing the most room first, until the rest fits; each one taken back is said
// and counted as refused, and the other segments are still written. The old block fitted its
// segment, so in place the taken-back block fits too.
bool update_exif_for_segment(tiff_block& tiff, std::vector<std::uint8_t>& stream) {
    if (!update_tiff(tiff, stream)) return false;
    if (stream.size() <= exif_stream_limit) return true;
    const std::size_t wanted = stream.size() + 8;
    std::printf("  ** Exif too large, %d.\n", static_cast<int>(wanted));
    while (stream.size() > exif_stream_limit) {
        const std::vector<tiff_dir> grown = tiff.grown_directories();
        if (grown.empty()) break;
        std::size_t best = 0, best_size = 0;
        for (std::size_t k = 0; k < grown.size(); ++k) {
            tiff_block trial = tiff;
            trial.keep_only_in_place_changes(grown[k]);
            std::vector<std::uint8_t> s;
            if (!update_tiff(trial, s, true)) continue;
            if (best_size == 0 || s.size() < best_size) {
                best = k;
                best_size = s.size();
            }
        }
        if (best_size == 0) break;
        std::string tags;
        for (std::uint16_t t : tiff.grown_tags(grown[best]))
            tags += (tags.empty() ? "" : ", ") + std::to_string(t);
        std::printf("  ** The %s directory's changes (tags %s) were not written: with them the Exif "
                    "segment would hold %d bytes, over the 65535 a JPEG segment can hold.\n",
                    directory_title(grown[best]), tags.c_str(), static_cast<int>(wanted));
        note_failure(std::string("the changes of the ") + directory_title(grown[best]) +
                     " directory don't fit in the photo's Exif segment");
        ++context().refused;
        tiff.keep_only_in_place_changes(grown[best]);
        if (!update_tiff(tiff, stream, true)) return false;
    }
    return stream.size() <= exif_stream_limit;
}

// The picture's size from its frame header (ITU T.81 section B.2.2), or zeros.
void frame_size(const std::vector<std::uint8_t>& f, std::size_t pos, std::uint32_t& width,
                std::uint32_t& height) {
    width = height = 0;
    while (pos + 9 <= f.size() && f[pos] == 0xFF) {
        const std::uint8_t m = f[pos + 1];
        const std::size_t length = be16(&f[pos + 2]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            height = be16(&f[pos + 5]);
            width = be16(&f[pos + 7]);
            return;
        }
        if (m == 0xDA || length < 2) return;
        pos += 2 + length;
    }
}

// A TIFF structure made from nothing for a JPEG gets the entries Exif 2.3 (section 4.6.8,
// table 17) requires of the directories it has, so readers find a complete block: the
// resolution (from JFIF's density when there is one), the chroma position, and in the Exif
// directory the versions, the component layout, an uncalibrated colour space and the size.
void complete_new_exif(tiff_block& t) {
    write_context& c = context();
    const std::uint8_t* b = c.file_buffer.data();
    std::uint16_t unit = 2;
    std::uint32_t x = 72, y = 72;
    for (const auto& [at, length] : c.kept_segments)
        if (b[at + 1] == 0xE0 && length >= 16 && std::memcmp(b + at + 4, "JFIF", 5) == 0) {
            const std::uint8_t units = b[at + 11];
            const std::uint32_t dx = be16(b + at + 12), dy = be16(b + at + 14);
            if (units != 0 && dx && dy) {
                unit = units == 2 ? 3 : 2;
                x = dx;
                y = dy;
            }
            break;
        }
    auto put_short = [&](tiff_dir dir, std::uint16_t tag, std::uint16_t v) {
        if (t.has_tag(dir, tag)) return;
        std::vector<std::uint8_t> bytes;
        t.put16(bytes, v);
        t.set_tag(dir, tag, 3, 1, std::move(bytes));
    };
    auto put_rational = [&](std::uint16_t tag, std::uint32_t v) {
        if (t.has_tag(tiff_dir::ifd0, tag)) return;
        std::vector<std::uint8_t> bytes;
        t.put32(bytes, v);
        t.put32(bytes, 1);
        t.set_tag(tiff_dir::ifd0, tag, 5, 1, std::move(bytes));
    };
    put_rational(282, x);
    put_rational(283, y);
    put_short(tiff_dir::ifd0, 296, unit);
    put_short(tiff_dir::ifd0, 531, 1);
    if (!t.has_directory(tiff_dir::exif)) return;
    auto put_undefined = [&](std::uint16_t tag, std::vector<std::uint8_t> v) {
        if (t.has_tag(tiff_dir::exif, tag)) return;
        const auto n = static_cast<std::uint32_t>(v.size());
        t.set_tag(tiff_dir::exif, tag, 7, n, std::move(v));
    };
    put_undefined(36864, {'0', '2', '3', '2'});
    put_undefined(37121, {1, 2, 3, 0});
    put_undefined(40960, {'0', '1', '0', '0'});
    put_short(tiff_dir::exif, 40961, 0xFFFF);
    std::uint32_t width = 0, height = 0;
    frame_size(c.file_buffer, 2, width, height);
    for (auto [tag, v] : {std::pair<std::uint16_t, std::uint32_t>{40962, width}, {40963, height}}) {
        if (t.has_tag(tiff_dir::exif, tag) || v == 0) continue;
        std::vector<std::uint8_t> bytes;
        t.put32(bytes, v);
        t.set_tag(tiff_dir::exif, tag, 4, 1, std::move(bytes));
    }
}

// Stores a block in an IFD0 tag of a TIFF file in the type readers expect of it (BYTE for the
// XMP packet and the image resources, LONG for the IIM datasets, which are then padded to
// whole LONGs), or in the type the file already used.
// The bytes are padded in place, so a digest of them is a digest of what is stored.
void set_block_tag(tiff_block& t, std::uint16_t tag, std::uint16_t usual_type,
                   std::vector<std::uint8_t>& bytes) {
    std::uint16_t type = usual_type;
    tiff_block::value_view old;
    if (t.get_tag(tiff_dir::ifd0, tag, old) && (old.type == 1 || old.type == 4 || old.type == 7))
        type = old.type;
    if (type == 4) bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    const auto count = static_cast<std::uint32_t>(type == 4 ? bytes.size() / 4 : bytes.size());
    t.set_tag(tiff_dir::ifd0, tag, type, count, bytes);
}

void parse_xmp_into(xmp::packet& into, const std::uint8_t* data, std::size_t length) {
    into = xmp::parse(reinterpret_cast<const char*>(data), length);
}

// A descriptor read from, closed when it goes.
struct descriptor {
    int fd;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void write_context::reset() {
    kind = 0;
    file_length = 0;
    file_buffer.clear();
    file_buffer.shrink_to_fit();
    read_as = {};
    sidecar_read_as = {};
    tiff.reset();
    tiff_made = false;
    resources.reset();
    iim.reset();
    xmp.reset();
    sidecar_xmp.reset();
    rest_offset = 0;
    first_made_segment = 0;
    first_table = 0;
    kept_segments.clear();
}

tiff_block& write_context::tiff_for_write() {
    if (!tiff) {
        tiff = std::make_unique<tiff_block>();
        tiff_made = true;
    }
    return *tiff;
}

iim_block& write_context::iim_for_write() {
    if (!iim) iim = std::make_unique<iim_block>();
    return *iim;
}

std::vector<_Xmp*> write_context::xmp_targets() {
    std::vector<_Xmp*> out;
    if (rewrite_file && kind != 0) {
        if (!xmp) xmp = xmp::make_empty();
        out.push_back(xmp.get());
    }
    if (sidecar_xmp) out.push_back(sidecar_xmp.get());
    if (out.empty()) {
        // Only a sidecar can take the packet now (a file of another format).
        sidecar_xmp = xmp::make_empty();
        out.push_back(sidecar_xmp.get());
    }
    return out;
}

write_context& context() {
    static write_context instance;
    return instance;
}

void note_failure(const std::string& reason) {
    std::string& failure = context().failure;
    if (failure.empty()) failure = reason;
}

void load_sidecar_xmp(const std::string& path) {
    write_context& c = context();
    const std::string sidecar = sidecar_path(path);
    // Read through one descriptor, whose status is the sidecar as read: the swap puts the new
    // sidecar over it only while it still is, or while it is still missing.
    struct stat opened;
    const descriptor file{kiv::open_regular_file(sidecar, false, nullptr, &opened)};
    if (file.fd < 0) {
        if (errno == ENOENT) {
            c.sidecar_xmp = xmp::make_empty();
            return;
        }
        std::printf("## Can't open \"%s\"\n\n", sidecar.c_str());
        note_failure(kiv::last_file_error());
        return;
    }
    c.sidecar_read_as = kiv::identity_of(opened);
    std::vector<std::uint8_t> content;
    try {
        content.resize(static_cast<std::size_t>(opened.st_size));
    } catch (const std::bad_alloc&) {
        std::printf("## buffer allocation error for \"%s\"\n\n", sidecar.c_str());
        note_failure("not enough memory to read " + sidecar);
        return;
    }
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::pread(file.fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::printf("## Reading error for \"%s\"\n\n", sidecar.c_str());
            note_failure("can't read " + sidecar);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    try {
        parse_xmp_into(c.sidecar_xmp, content.data(), content.size());
    } catch (const xmp::failure& e) {
        std::printf("  ** Parse failure\n");
        std::printf("  ** %s: %s\n", sidecar.c_str(), e.what());
        note_failure(sidecar + " can't be read: " + e.what());
        c.reset();
    }
}

// Walks every marker segment up to the first scan (ITU T.81 section B.2): the Exif APP1, the XMP
// APP1 and the Photoshop APP13 are taken wherever they stand, since editors put comments and
// other segments between them, and each is written back once; every other segment (JFIF, COM,
// ICC profiles, Adobe, the tables and the frame header) is kept in its order.
void parse_jpeg_segments() {
    write_context& c = context();
    const std::uint8_t* b = c.file_buffer.data();
    const std::size_t n = c.file_buffer.size();
    std::vector<std::uint8_t> resource_bytes;
    bool has_resources = false;
    std::size_t pos = 2;
    while (pos + 4 <= n && b[pos] == 0xFF) {
        const std::uint8_t marker = b[pos + 1];
        if (marker == 0xFF) {  // a fill byte before a marker (section B.1.1.2)
            ++pos;
            continue;
        }
        // The scan, and markers that stand alone (TEM, RSTn, SOI, EOI), end the walk.
        if (marker == 0xDA || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) break;
        const bool app = marker >= 0xE0 && marker <= 0xEF;
        const std::size_t length = be16(b + pos + 2);
        if (length < 2 || length > n - pos - 2) {
            if (app)
                throw parse_failure("segment at " + std::to_string(pos) + " runs past the end");
            break;  // damaged tables: the rest is copied as it stands
        }
        const std::uint8_t* payload = b + pos + 4;
        const std::size_t payload_length = length - 2;
        bool made = true;
        if (marker == 0xE1 && payload_length >= 6 && std::memcmp(payload, exif_signature, 6) == 0) {
            c.tiff = std::make_unique<tiff_block>();
            c.tiff->parse(payload + 6, payload_length - 6);
        } else if (marker == 0xE1 && payload_length >= xmp_signature_length &&
                   std::memcmp(payload, xmp_jpeg_signature, xmp_signature_length) == 0) {
            parse_xmp_into(c.xmp, payload + xmp_signature_length,
                           payload_length - xmp_signature_length);
        } else if (marker == 0xED && payload_length >= sizeof photoshop_signature &&
                   std::memcmp(payload, photoshop_signature, sizeof photoshop_signature) == 0) {
            // Photoshop splits a long resource list over several APP13 segments: together
            // they are one list, and all of it is rewritten.
            resource_bytes.insert(resource_bytes.end(), payload + sizeof photoshop_signature,
                                  payload + payload_length);
            has_resources = true;
        } else {
            made = false;
            c.kept_segments.emplace_back(static_cast<std::uint32_t>(pos),
                                         static_cast<std::uint32_t>(length + 2));
            // Metadata segments go before the tables and the frame header, never among them.
            if (!app && marker != 0xFE && c.first_table == 0)
                c.first_table = static_cast<std::uint32_t>(pos);
        }
        if (made && c.first_made_segment == 0) c.first_made_segment = static_cast<std::uint32_t>(pos);
        pos += length + 2;
    }
    pos = std::min(pos, n);
    if (c.first_made_segment == 0) c.first_made_segment = static_cast<std::uint32_t>(pos);
    if (c.first_table == 0) c.first_table = static_cast<std::uint32_t>(pos);
    if (has_resources) {
        c.resources = std::make_unique<image_resources>();
        c.resources->parse(resource_bytes.data(), resource_bytes.size());
        // Two APP13 segments may each hold the datasets (a file rewritten by a writer that
        // stopped at the first comment): as with the other blocks, the later one is taken.
        c.resources->keep_last(resource_ids::iptc);
        c.resources->keep_last(resource_ids::iptc_digest);
        if (const auto* r = c.resources->get(resource_ids::iptc)) {
            c.iim = std::make_unique<iim_block>();
            c.iim->parse(r->data.data(), r->data.size());
        }
    }
    c.rest_offset = static_cast<std::uint32_t>(pos);
}

void parse_tiff_blocks() {
    write_context& c = context();
    c.tiff = std::make_unique<tiff_block>();
    try {
        c.tiff->parse(c.file_buffer.data(), c.file_buffer.size());
    } catch (const tiff_error&) {
        std::printf("  ** Can't create tiffManager.\n");
        throw;
    }
    tiff_block::value_view v;
    if (c.tiff->get_tag(tiff_dir::ifd0, 33723, v)) {
        if (!v.data) throw parse_failure("IPTC data lies outside the file");
        c.iim = std::make_unique<iim_block>();
        c.iim->parse(v.data, v.size);
    }
    if (c.tiff->get_tag(tiff_dir::ifd0, 34377, v)) {
        if (!v.data) throw parse_failure("image resources lie outside the file");
        c.resources = std::make_unique<image_resources>();
        c.resources->parse(v.data, v.size);
    }
    if (c.tiff->get_tag(tiff_dir::ifd0, 700, v)) {
        if (!v.data) throw parse_failure("XMP packet lies outside the file");
        parse_xmp_into(c.xmp, v.data, v.size);
    }
}

namespace {

// The reader takes the XMP packet of a photo named as a JPEG through libjpeg and of one named as
// a TIFF through libtiff, and never looks at the sidecar of either: a photo whose content is not
// what its name says would be "written" into a file or sidecar that is never read back, so the
// person's rating would be gone at the next look. Why it is refused; empty for a photo whose
// content is what its name says, or whose name says neither.
std::string named_kind_mismatch(const std::string& path, std::uint8_t kind, std::uint32_t magic) {
    const bool jpeg_name = kiv::path_matches_extensions(path, ".JPG;.JPEG");
    const bool tiff_name = !jpeg_name && kiv::path_matches_extensions(path, ".TIF;.TIFF;.DGN");
    if ((jpeg_name && kind == 1) || (tiff_name && kind == 2) || (!jpeg_name && !tiff_name)) return {};
    const bool big_tiff = magic == 0x49492B00 || magic == 0x4D4D002B;
    const char* named = jpeg_name ? "a JPEG" : "a TIFF";
    if (kind == 1) return std::string("it is a JPEG named as ") + named;
    if (kind == 2) return std::string("it is a TIFF named as ") + named;
    if (big_tiff) return jpeg_name ? "it is a BigTIFF named as a JPEG" : "a BigTIFF's metadata is read but not written";
    if ((magic >> 16) == 0xFFD8) return "no marker follows its start of image";
    return std::string("it is not ") + named;
}

}  // namespace

void load_for_writing(const std::string& path) {
    write_context& c = context();
    c.reset();
    if (c.read_sidecar) load_sidecar_xmp(path);
    if (!c.parse_file) return;
    // A folder opens for reading and then reads nothing, and a pipe waits for a writer: neither
    // is a photo, and saying so beats "too short" or a wait without end. The open never waits and
    // takes only a regular file; what stands there instead is named once it was refused.
    // What the photo is as it is read: the swap puts the new content over it only while it still
    // is (kiv::file_identity), as a write made since would be undone.
    struct stat opened;
    const descriptor file{kiv::open_regular_file(path, false, nullptr, &opened)};
    if (file.fd < 0) {
        struct stat st;
        std::printf("  ** Can't open file.\n");
        note_failure(kiv::last_file_error());
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            std::printf("  ** %s %s\n", path.c_str(), S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file");
        return;
    }
    c.read_as = kiv::identity_of(opened);
    const off_t size = opened.st_size;
    // The whole of [at, at + length) or false.
    auto read_at = [&](std::uint8_t* into, std::size_t length, off_t at) {
        for (std::size_t done = 0; done < length;) {
            const ssize_t n = ::pread(file.fd, into + done, length - done, at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::uint8_t head[4] = {};
    if (size < 4 || !read_at(head, 4, 0)) {
        std::printf("  ** File too short.\n");
        note_failure(path + " is too short to be a photo");
        return;
    }
    const std::uint32_t magic = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                (std::uint32_t{head[2]} << 8) | head[3];
    std::uint8_t kind = 0;
    if ((magic >> 8) == 0xFFD8FF) kind = 1;
    else if (magic == 0x4D4D002A || magic == 0x49492A00) kind = 2;
    if (const std::string wrong = c.read_sidecar ? std::string() : named_kind_mismatch(path, kind, magic);
        !wrong.empty()) {
        std::printf("  ** Parse failure\n");
        std::printf("  ** %s: %s\n", path.c_str(), wrong.c_str());
        note_failure(path + " can't be read: " + wrong);
        return;
    }
    if (kind == 0) {
        if (!c.read_sidecar) load_sidecar_xmp(path);
        return;
    }
    if (static_cast<unsigned long long>(size) > std::numeric_limits<std::uint32_t>::max()) {
        std::printf("  ** Can't allocate file buffer.\n");
        note_failure("not enough memory to read " + path);
        return;
    }
    try {
        c.file_buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        std::printf("  ** Can't allocate file buffer.\n");
        note_failure("not enough memory to read " + path);
        return;
    }
    if (!read_at(c.file_buffer.data(), c.file_buffer.size(), 0)) {
        std::printf("  ** Can't open file.\n");
        note_failure("can't read " + path + " whole");
        c.reset();
        return;
    }
    c.kind = kind;
    c.file_length = static_cast<std::uint32_t>(size);
    try {
        if (kind == 1) parse_jpeg_segments();
        else parse_tiff_blocks();
    } catch (const std::exception& e) {
        std::printf("  ** Parse failure\n");
        std::printf("  ** %s: %s\n", path.c_str(), e.what());
        note_failure(path + " can't be read: " + e.what());
        c.reset();
    }
}

bool write_jpeg_blocks(std::vector<std::uint8_t>& out) {
    write_context& c = context();
    const std::uint8_t* b = c.file_buffer.data();
    out.clear();
    out.reserve(c.file_buffer.size() + 4096);
    out.push_back(0xFF);  // SOI
    out.push_back(0xD8);
    // Kept segments keep their order. Those that stood before every block this writer makes
    // (JFIF's APP0, which JFIF wants right behind SOI) stay in front of them; the blocks never
    // go behind a table or the frame header.
    const std::uint32_t first_made = std::min(c.first_made_segment, c.first_table);
    std::size_t kept = 0;
    for (; kept < c.kept_segments.size() && c.kept_segments[kept].first < first_made; ++kept)
        out.insert(out.end(), b + c.kept_segments[kept].first,
                   b + c.kept_segments[kept].first + c.kept_segments[kept].second);
    if (c.tiff && c.tiff_made) complete_new_exif(*c.tiff);
    if (c.tiff) {
        std::vector<std::uint8_t> stream;
        if (!update_exif_for_segment(*c.tiff, stream)) return false;
        put_segment(out, 0xE1, exif_signature, 6, stream.data(), stream.size());
    }
    if (c.xmp) {
        const jpeg_xmp_package package = package_for_jpeg(c.xmp.get());
        if (package.needs_extended) {
            std::printf("  ** Extended XMP not supported yet.\n");
            note_failure("the XMP packet is too large for a JPEG segment");
            return false;
        }
        if (package.standard.size() + 31 > 65535) {
            std::printf("  ** XMP too large, %d.\n", static_cast<int>(package.standard.size() + 31));
            note_failure("the XMP packet is too large for a JPEG segment");
            return false;
        }
        xmp::check_reads_back(package.standard);
        put_segment(out, 0xE1, xmp_jpeg_signature, xmp_signature_length,
                    reinterpret_cast<const std::uint8_t*>(package.standard.data()),
                    package.standard.size());
    }
    if (c.iim) {
        std::vector<std::uint8_t> datasets = c.iim->update();
        const auto digest = md5(datasets.data(), datasets.size());
        if (!c.resources) c.resources = std::make_unique<image_resources>();
        c.resources->set(resource_ids::iptc, std::move(datasets));
        c.resources->set(resource_ids::iptc_digest, {digest.begin(), digest.end()});
    } else if (c.resources) {
        c.resources->remove(resource_ids::iptc);
        c.resources->remove(resource_ids::iptc_digest);
    }
    if (c.resources && !c.resources->empty()) {
        const std::vector<std::uint8_t> bytes = c.resources->update();
        if (bytes.size() + 16 > 65535) {
            std::printf("  ** PSIR too large, %d.\n", static_cast<int>(bytes.size() + 16));
            note_failure("the IPTC data is too large for a JPEG segment");
            return false;
        }
        put_segment(out, 0xED, photoshop_signature, sizeof photoshop_signature, bytes.data(),
                    bytes.size());
    }
    // ICC profiles (APP2), Adobe's APP14, extended XMP, comments, the tables, the frame header.
    for (; kept < c.kept_segments.size(); ++kept)
        out.insert(out.end(), b + c.kept_segments[kept].first,
                   b + c.kept_segments[kept].first + c.kept_segments[kept].second);
    out.insert(out.end(), b + c.rest_offset, b + c.file_buffer.size());
    move_afcp_offsets(out, c.file_buffer, c.rest_offset);
    return true;
}

bool write_tiff_blocks(std::vector<std::uint8_t>& out) {
    write_context& c = context();
    tiff_block& tiff = *c.tiff;
    constexpr std::uint16_t byte = 1, long_type = 4;
    if (c.xmp) {
        const std::string packet = xmp::serialize(c.xmp.get(), XMP_SERIAL_USECOMPACTFORMAT, 0);
        xmp::check_reads_back(packet);
        std::vector<std::uint8_t> bytes(packet.begin(), packet.end());
        set_block_tag(tiff, 700, byte, bytes);
    } else {
        tiff.delete_tag(tiff_dir::ifd0, 700);
    }
    if (c.iim) {
        std::vector<std::uint8_t> datasets = c.iim->update();
        set_block_tag(tiff, 33723, long_type, datasets);
        const auto digest = md5(datasets.data(), datasets.size());
        if (!c.resources) c.resources = std::make_unique<image_resources>();
        c.resources->set(resource_ids::iptc_digest, {digest.begin(), digest.end()});
    } else {
        tiff.delete_tag(tiff_dir::ifd0, 33723);
        if (c.resources) c.resources->remove(resource_ids::iptc_digest);
    }
    if (c.resources) {
        std::vector<std::uint8_t> bytes = c.resources->update();
        set_block_tag(tiff, 34377, byte, bytes);
    } else {
        tiff.delete_tag(tiff_dir::ifd0, 34377);
    }
    return update_tiff(tiff, out);
}

namespace {

// What the swap said of a target it left as it was. A new file that could not be made beside it
// (a read-only mount, a folder the user may not write) is said by its reason alone: the photo
// itself was opened, so no line may say it could not be.
void print_swap_failure(const std::string& note) {
    if (note.rfind("can't make the new file", 0) != 0) std::printf("  ** Write failure\n");
    std::printf("  ** %s\n", note.c_str());
}

// Swaps `data` in over `target`, which the caller read as `read_as`; the save's result, with the
// reason noted when it did not land.
save_result swap_one(const std::string& target, const void* data, std::size_t length,
                     const kiv::file_identity& read_as, const kiv::replace_options& swap) {
    std::vector<kiv::replacement> one(1);
    one[0].path = target;
    one[0].data = data;
    one[0].length = length;
    one[0].read_as = &read_as;
    kiv::replace_files_atomically(one, swap);
    const std::string& note = one[0].note;
    if (one[0].changed) {
        note_failure(note);
        return save_result::changed;
    }
    if (!one[0].replaced) {
        print_swap_failure(note);
        note_failure(note);
        return save_result::failed;
    }
    if (!note.empty()) std::printf("  -- %s\n", note.c_str());
    return save_result::written;
}

}  // namespace

save_result write_xmp_sidecar(const std::string& path, kiv::swap_record* turn) {
    write_context& c = context();
    if (!c.sidecar_xmp) return save_result::written;
    const std::string sidecar = sidecar_path(path);
    // A sidecar that can't be written fails the call like one that can't be replaced: a photo
    // whose own blocks are written too still gets them.
    std::string packet;
    try {
        packet = xmp::serialize(c.sidecar_xmp.get(), XMP_SERIAL_USECOMPACTFORMAT, 0);
        xmp::check_reads_back(packet);
    } catch (const xmp::failure& e) {
        std::printf("  ** Write failure\n");
        std::printf("  ** %s: %s\n", sidecar.c_str(), e.what());
        note_failure(sidecar + " can't be written: " + e.what());
        return save_result::failed;
    }
    kiv::replace_options swap;
    swap.turn = turn;
    return swap_one(sidecar, packet.data(), packet.size(), c.sidecar_read_as, swap);
}

save_result save_with_swap(const std::string& path, kiv::swap_record* turn) {
    write_context& c = context();
    save_result result = save_result::written;
    bool sidecar_written = false;
    try {
        if (c.write_sidecar) {
            result = write_xmp_sidecar(path, turn);
            if (result == save_result::changed) return result;
            sidecar_written = true;
        }
        if (!c.rewrite_file) return result;
        if (c.file_buffer.empty()) return sidecar_written ? result : write_xmp_sidecar(path, turn);
        std::vector<std::uint8_t> content;
        const bool built = c.kind == 1 ? write_jpeg_blocks(content) : write_tiff_blocks(content);
        if (!built) {
            std::printf("  ** Write failure\n");
            note_failure(path + " can't be written");
            return save_result::failed;
        }
        if (c.swaps) {
            c.swaps->bytes += content.size();
            c.swaps->contents.push_back(std::move(content));
            c.swaps->paths.push_back(path);
            c.swaps->calls.push_back(c.current_call);
            c.swaps->read_as.push_back(c.read_as);
            return result;
        }
        kiv::replace_options swap;
        swap.temporary_suffix = swap_new_suffix;
        swap.backup_suffix = swap_backup_suffix;
        swap.target_must_exist = true;
        swap.leftovers_may_be_copies = true;
        swap.turn = turn;
        const save_result saved = swap_one(path, content.data(), content.size(), c.read_as, swap);
        return saved == save_result::written ? result : saved;
    } catch (const xmp::failure& e) {
        std::printf("  ** Write failure\n");
        std::printf("  ** %s\n", e.what());
        note_failure(path + " can't be written: " + e.what());
        return save_result::failed;
    }
}

void swap_group(pending_swaps& group, std::vector<bool>& ok, std::vector<std::string>& failures,
                std::vector<std::size_t>& changed) {
    if (group.paths.empty()) return;
    std::vector<kiv::replacement> files(group.paths.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].path = group.paths[i];
        files[i].data = group.contents[i].data();
        files[i].length = group.contents[i].size();
        files[i].read_as = &group.read_as[i];
    }
    kiv::replace_options swap;
    swap.temporary_suffix = swap_new_suffix;
    swap.backup_suffix = swap_backup_suffix;
    swap.target_must_exist = true;
    swap.leftovers_may_be_copies = true;
    kiv::replace_files_atomically(files, swap);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& note = files[i].note;
        if (files[i].changed) {
            changed.push_back(group.calls[i]);
        } else if (!files[i].replaced) {
            print_swap_failure(note);
            ok[group.calls[i]] = false;
            if (failures[group.calls[i]].empty()) failures[group.calls[i]] = note;
        } else if (!note.empty()) {
            std::printf("  -- %s\n", note.c_str());
        }
    }
    group = pending_swaps{};
}

}  // namespace meta
