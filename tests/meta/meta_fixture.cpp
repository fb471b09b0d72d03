/*
 * Builds test input for the metadata tests, as byte blocks in memory and as files in folders of
 * their own, and starts the XMP toolkit for the whole program. tiff_builder only collects
 * directories and entries; build() fixes the offsets and writes the bytes. The result is wrapped
 * by exif_app1 and put into a JPEG by jpeg_file or splice_after_soi, next to XMP, Photoshop and
 * IIM blocks made the same way. Declared counts, types and offsets are written as given, so a test
 * can also build blocks that contradict themselves.
 */
#include "meta_fixture.h"
#include "tests/framework/file_contents.h"

#include "meta/reader.h"

#include "framework/swap_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace meta_test {

namespace {
// The XMP toolkit is initialised once for the whole test program, as the application does.
// The records of the swaps in progress go to a folder of the test process's own, so that no
// other test process sweeps what its tests leave, nor the user's own folder gets any.
struct toolkit_environment : ::testing::Environment {
    // A failed init ends SetUp here through the ASSERT, before the record folder is redirected.
    void SetUp() override {
        ASSERT_TRUE(meta::init());
        kiv::set_swap_record_folder(records.string());
    }
    void TearDown() override {
        meta::terminate();
        kiv::set_swap_record_folder({});
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing.
        std::filesystem::remove_all(records, ec);
    }
    const std::filesystem::path records =
        std::filesystem::temp_directory_path() / ("tamor-meta-swaps-" + std::to_string(::getpid()));
};
// Registration happens during static initialisation, before main runs the tests. GoogleTest takes
// ownership of the environment, so nothing here deletes it; the variable exists only for its
// initialiser.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new toolkit_environment);
}  // namespace

std::string data_path(const std::string& name) { return std::string(TAMOR_TEST_DATA) + "/" + name; }

bytes read_file(const std::string& path) { return tamor_test::read_file_bytes(path); }

// An existing file is truncated, so a test may write the same name again with other content.
void write_file(const std::string& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// The process id keeps parallel test processes apart and the counter keeps folders within one
// process apart: process 4711 gets tamor-meta-4711-0, then tamor-meta-4711-1.
temp_folder::temp_folder() {
    static std::atomic<int> counter{0};
    root = std::filesystem::temp_directory_path() /
           ("tamor-meta-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(root);
}

temp_folder::~temp_folder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Directories are only appended, so an index stays valid: the first call gives 0, the second 1.
int tiff_builder::directory() {
    dirs.emplace_back();
    return static_cast<int>(dirs.size()) - 1;
}

// The count is stored as given and not compared with the size of the value.
void tiff_builder::entry(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         bytes value) {
    dirs[dir].items.push_back({tag, type, count, std::move(value), std::nullopt, -1});
}

// The value stays empty, so the layout reserves no space behind the directory for this entry.
void tiff_builder::entry_raw(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                             std::uint32_t offset_field) {
    dirs[dir].items.push_back({tag, type, count, {}, offset_field, -1});
}

// Only the index is kept, because offsets are unknown until build(). The target may be added
// later, but it must exist by then.
void tiff_builder::pointer(int dir, std::uint16_t tag, int target_dir) {
    dirs[dir].items.push_back({tag, 4, 1, {}, std::nullopt, target_dir});
}

// The number 0x0112 becomes 01 12 in a big-endian block and 12 01 in a little-endian one.
bytes tiff_builder::u16(std::uint16_t v) const {
    return big ? bytes{std::uint8_t(v >> 8), std::uint8_t(v)} : bytes{std::uint8_t(v), std::uint8_t(v >> 8)};
}

bytes tiff_builder::u32(std::uint32_t v) const {
    bytes b = big ? bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}
                  : bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    return b;
}

// The count includes the closing zero: "Cam" gives count 4 and just fits into the entry itself.
void tiff_builder::ascii(int dir, std::uint16_t tag, const std::string& text) {
    bytes v = text_bytes(text);
    v.push_back(0);
    const auto n = static_cast<std::uint32_t>(v.size());
    entry(dir, tag, 2, n, std::move(v));
}

// The count is in values, not bytes: three shorts give count 3 and six bytes, which go behind the
// directory.
void tiff_builder::shorts(int dir, std::uint16_t tag, std::vector<std::uint16_t> v,
                          std::uint16_t type) {
    bytes b;
    for (auto x : v) {
        const bytes e = u16(x);
        b.insert(b.end(), e.begin(), e.end());
    }
    entry(dir, tag, type, static_cast<std::uint32_t>(v.size()), std::move(b));
}

void tiff_builder::longs(int dir, std::uint16_t tag, std::vector<std::uint32_t> v,
                         std::uint16_t type) {
    bytes b;
    for (auto x : v) {
        const bytes e = u32(x);
        b.insert(b.end(), e.begin(), e.end());
    }
    entry(dir, tag, type, static_cast<std::uint32_t>(v.size()), std::move(b));
}

// The parts are numerators and denominators in turn, so their number should be even: {37, 2} is
// one rational of eight bytes.
void tiff_builder::rationals(int dir, std::uint16_t tag, std::vector<std::uint32_t> parts,
                             std::uint16_t type) {
    bytes b;
    for (auto x : parts) {
        const bytes e = u32(x);
        b.insert(b.end(), e.begin(), e.end());
    }
    entry(dir, tag, type, static_cast<std::uint32_t>(parts.size() / 2), std::move(b));
}

// Needs a build() first; before that the offsets are empty and at() throws.
std::uint32_t tiff_builder::offset_of(int dir) const { return offsets.at(dir); }

// Two passes: the first fixes the offset of each directory, so that the second can write pointers
// and next links to directories further on.
bytes tiff_builder::build() const {
    // Lay out: header, then per directory its entries, next pointer and out-of-line values.
    offsets.assign(dirs.size(), 0);
    // The header takes 8 bytes: byte order mark, the number 42 and the offset of the first
    // directory.
    std::uint32_t at = 8;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        offsets[d] = at;
        // Two bytes of entry count, 12 per entry and 4 for the next link. With one inline entry
        // the first directory spans 8 to 25 and the second starts at 26.
        at += 2 + 12 * static_cast<std::uint32_t>(dirs[d].items.size()) + 4;
        for (const item& i : dirs[d].items)
            if (i.value.size() > 4) at += static_cast<std::uint32_t>((i.value.size() + 1) & ~std::size_t{1});
    }
    bytes out = big ? bytes{'M', 'M', 0, 0x2A} : bytes{'I', 'I', 0x2A, 0};
    const bytes first = u32(dirs.empty() ? 0 : offsets[0]);
    out.insert(out.end(), first.begin(), first.end());
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        const dir_t& dir = dirs[d];
        bytes extra;
        // The first byte behind the next link, where this directory's long values start.
        std::uint32_t extra_at = offsets[d] + 2 + 12 * static_cast<std::uint32_t>(dir.items.size()) + 4;
        bytes head = u16(static_cast<std::uint16_t>(dir.items.size()));
        out.insert(out.end(), head.begin(), head.end());
        for (const item& i : dir.items) {
            bytes e = u16(i.tag);
            const bytes t = u16(i.type), c = u32(i.count);
            e.insert(e.end(), t.begin(), t.end());
            e.insert(e.end(), c.begin(), c.end());
            bytes field;
            // A raw number wins over all else, then a directory pointer; only then does the size
            // of the value decide where it goes.
            if (i.raw_field) {
                field = u32(*i.raw_field);
            } else if (i.target >= 0) {
                field = u32(offsets.at(i.target));
            } else if (i.value.size() <= 4) {
                // Short values sit at the left of the field in both byte orders: a big-endian
                // short 1 is written as 00 01 00 00.
                field = i.value;
                field.resize(4, 0);
            } else {
                field = u32(extra_at + static_cast<std::uint32_t>(extra.size()));
                extra.insert(extra.end(), i.value.begin(), i.value.end());
                // Must pad exactly as the first pass counted, or the following directories would
                // not lie at their offsets.
                if (extra.size() & 1) extra.push_back(0);
            }
            e.insert(e.end(), field.begin(), field.end());
            out.insert(out.end(), e.begin(), e.end());
        }
        // A raw link wins over a directory index; 0 ends the chain.
        const std::uint32_t next =
            dir.next_raw ? *dir.next_raw : (dir.next_dir >= 0 ? offsets.at(dir.next_dir) : 0);
        const bytes n = u32(next);
        out.insert(out.end(), n.begin(), n.end());
        out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
}

// The length counts its own two bytes but not the marker: a payload of 6 bytes gives 00 08. The
// payload may have at most 65533 bytes, or the 16-bit length wraps.
bytes jpeg_segment(std::uint8_t marker, const bytes& payload) {
    const std::size_t n = payload.size() + 2;
    bytes s{0xFF, marker, std::uint8_t(n >> 8), std::uint8_t(n)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Offsets inside the TIFF block count from its own first byte, behind this six-byte identifier.
bytes exif_app1(const bytes& tiff) {
    bytes p{'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), tiff.begin(), tiff.end());
    return jpeg_segment(0xE1, p);
}

// The zero byte ends the signature; the packet follows without a terminator of its own.
bytes xmp_app1(const std::string& packet_text) {
    bytes p = text_bytes(meta::xmp_jpeg_signature);
    p.push_back(0);
    p.insert(p.end(), packet_text.begin(), packet_text.end());
    return jpeg_segment(0xE1, p);
}

bytes photoshop_app13(const bytes& resources) {
    bytes p = text_bytes("Photoshop 3.0");
    p.push_back(0);
    p.insert(p.end(), resources.begin(), resources.end());
    return jpeg_segment(0xED, p);
}

bytes jpeg_file(const std::vector<bytes>& segments) {
    bytes f{0xFF, 0xD8};
    for (const bytes& s : segments) f.insert(f.end(), s.begin(), s.end());
    const bytes sos = jpeg_segment(0xDA, {1, 1, 0, 0, 0x3F, 0});
    f.insert(f.end(), sos.begin(), sos.end());
    // FF 00 is a stuffed data byte and FF D0 a restart marker; a walker must pass both without
    // taking them for the end of the scan. There is no frame header or table, so the file can be
    // walked but not decoded.
    const bytes scan{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0x00};
    f.insert(f.end(), scan.begin(), scan.end());
    f.push_back(0xFF);
    f.push_back(0xD9);
    return f;
}

// The JPEG must have at least its two SOI bytes. The new segments keep their order and come before
// the file's own.
bytes splice_after_soi(const bytes& jpeg, const std::vector<bytes>& segments) {
    bytes f(jpeg.begin(), jpeg.begin() + 2);
    for (const bytes& s : segments) f.insert(f.end(), s.begin(), s.end());
    f.insert(f.end(), jpeg.begin() + 2, jpeg.end());
    return f;
}

// The type must have at least four characters, and the name at most 255, as its length is one
// byte.
bytes photoshop_resource(std::uint16_t id, const bytes& data, const std::string& name,
                         const char* type) {
    bytes r(type, type + 4);
    r.push_back(std::uint8_t(id >> 8));
    r.push_back(std::uint8_t(id));
    r.push_back(static_cast<std::uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    // The length byte counts towards the even size: an empty name takes two zero bytes, "a" needs
    // no padding, "ab" needs one byte.
    if ((name.size() + 1) & 1) r.push_back(0);
    const auto n = static_cast<std::uint32_t>(data.size());
    r.insert(r.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    r.insert(r.end(), data.begin(), data.end());
    // The padding is not part of the size field: 5 data bytes are declared as 5 and take 6.
    if (data.size() & 1) r.push_back(0);
    return r;
}

// The length is the standard two-byte form, whose top bit IIM keeps for extended lengths, so the
// data may have at most 32767 bytes.
bytes iim_dataset(std::uint8_t record, std::uint8_t dataset, const bytes& data) {
    bytes d{0x1C, record, dataset, std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// Both texts go in unescaped. Only the xmp and dc prefixes are declared for properties; others
// need their xmlns among the attributes.
std::string packet(const std::string& body, const std::string& attributes) {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/' " +
           attributes + ">" + body +
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// Order is kept, so comparing rows also compares the order of tags. Type and id are left out and
// need checks of their own.
std::vector<std::string> rows(const meta::tag_list& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.group + "|" + t.name + "|" + t.value);
    return out;
}

}  // namespace meta_test
