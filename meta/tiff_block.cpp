/*
 * Reads a TIFF block into a table of directories, lets tags be read, set and deleted there, and
 * writes the outcome as a new byte stream. Slots 0 to 3 hold IFD0, Exif, GPS and Interoperability;
 * the chained directories follow from slot 4. `parse` also keeps a copy of the table as read and a
 * list of the byte ranges in use, and the edits are later judged against both. `update` returns an
 * unchanged block as it was, or else patches values where they stand, appends new directories
 * behind the old bytes, or lays out the stream afresh. Unchanged values stay in the caller's
 * buffer, which must therefore outlive the reads and updates.
 */
#include "meta/tiff_block.h"

#include <algorithm>
#include <array>
#include <set>

namespace meta {

namespace {

constexpr std::size_t chain_start = 4;  // index of IFD1 in dirs_
// Counts the four fixed slots too, so `parse` follows at most 252 chained directories.
constexpr std::size_t max_directories = 256;

// Tags whose values hold offsets into the stream that the compact layout can't move (TIFF 6.0
// sections 8 and 22, TIFF Technical Note 1, DNG 1.4): SubIFDs, FreeOffsets/FreeByteCounts,
// old-style JPEG tables, the DNG private data, the maker note (Exif 2.3 section 4.6.5: its
// inner offsets are counted from the TIFF header by most makers).
constexpr std::array<std::uint16_t, 9> unmovable_tags = {330, 288, 289, 519, 520, 521,
                                                          50740, tiff_tags::maker_note, 400};

// Offset runs the compact layout moves: offsets tag, lengths tag.
struct run_pair {
    std::uint16_t offsets, lengths;
};
constexpr std::array<run_pair, 3> run_pairs = {{{273, 279}, {324, 325}, {513, 514}}};

// The sub-directory a pointer tag leads to from a directory, or -1.
int child_of(std::size_t dir, std::uint16_t tag) {
    // The answer depends on the directory as well as the tag: a GPS pointer gives 2 in IFD0 but -1
    // in IFD1. `write_compact` refuses such a misplaced pointer, while `write_append` carries it
    // over as an ordinary field.
    if (dir == 0 && tag == tiff_tags::exif_ifd) return 1;
    if (dir == 0 && tag == tiff_tags::gps_ifd) return 2;
    if (dir == 1 && tag == tiff_tags::interop_ifd) return 3;
    return -1;
}

// Asks about the tag alone, whatever directory it stands in; together with a -1 from `child_of` it
// marks a misplaced pointer.
bool is_pointer_tag(std::uint16_t tag) {
    return tag == tiff_tags::exif_ifd || tag == tiff_tags::gps_ifd || tag == tiff_tags::interop_ifd;
}

// Overwrites bytes that already exist in `out` and never grows it, so the caller sizes the vector
// first. It goes through the vector reference on each write and so keeps working after the vector
// reallocates.
struct writer {
    const byte_order& order;
    std::vector<std::uint8_t>& out;
    void u16(std::size_t at, std::uint16_t v) {
        if (order.big_endian) {
            out[at] = std::uint8_t(v >> 8);
            out[at + 1] = std::uint8_t(v);
        } else {
            out[at] = std::uint8_t(v);
            out[at + 1] = std::uint8_t(v >> 8);
        }
    }
    void u32(std::size_t at, std::uint32_t v) {
        if (order.big_endian) {
            u16(at, std::uint16_t(v >> 16));
            u16(at + 2, std::uint16_t(v));
        } else {
            u16(at, std::uint16_t(v));
            u16(at + 2, std::uint16_t(v >> 16));
        }
    }
    // Fills the first 8 bytes of a 12-byte entry; the caller writes the value or its offset at `at
    // + 8`.
    void entry(std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
        u16(at, tag);
        u16(at + 2, type);
        u32(at + 4, count);
    }
};

// Rounds up to an even offset, as TIFF wants for values and directories: 61 becomes 62 and 62
// stays.
std::size_t even(std::size_t n) { return (n + 1) & ~std::size_t{1}; }

// TIFF 6.0 section 2 types 1-12 and the IFD type 13 of TIFF/EP and Exif.
bool is_tiff_type(std::uint16_t type) { return type >= 1 && type <= 13; }

const char* directory_name(std::size_t index) {
    static constexpr const char* names[] = {"IFD0", "Exif", "GPS", "Interoperability", "IFD1"};
    return index < 5 ? names[index] : "chained";
}

// Half-open ranges, so neighbours that only touch do not overlap: 100 with size 8 and 108 with
// size 4 give false, because 108 < 108 fails.
bool overlaps(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size) {
    return a < b + b_size && b < a + a_size;
}

}  // namespace

tiff_block::tiff_block(bool big_endian)
    : order_(big_endian ? byte_order::big() : byte_order::little()), dirs_(chain_start) {
    // IFD0 is present from the start, since `write_compact` points the header at the first planned
    // directory and counts on that being IFD0.
    dirs_[0].present = true;
    parsed_ = dirs_;
}

// Takes the bytes by pointer, without a copy. A broken header, IFD0 or sub-directory throws, while
// a broken chained directory only ends the chain.
void tiff_block::parse(const std::uint8_t* data, std::size_t length) {
    data_ = data;
    length_ = length;
    dirs_.assign(chain_start, directory{});
    held_.clear();
    std::uint32_t first = 0;
    if (!read_tiff_header(data, length, order_, first)) throw tiff_error("no TIFF header");
    // Offsets in the stream are 32 bits wide, so a longer block could not be addressed.
    if (length > 0xFFFFFFFFu) throw tiff_error("TIFF block over 4 GiB");
    // The directory offsets read so far. A repeat among IFD0 and its sub-directories is an error,
    // and a repeat in the chain ends it, which stops a chain that loops.
    std::set<std::uint32_t> seen;
    auto read_checked = [&](std::uint32_t offset, directory& into, const char* what) {
        // A directory inside the header would change when the header is rewritten.
        if (offset < 8) throw tiff_error(std::string(what) + " directory overlaps the header");
        if (!seen.insert(offset).second)
            throw tiff_error(std::string(what) + " directory is walked twice");
        read_directory(offset, into);
    };
    read_checked(first, dirs_[0], "IFD0");
    auto sub = [&](std::size_t parent, std::uint16_t tag, std::size_t child, const char* what) {
        auto it = dirs_[parent].fields.find(tag);
        if (it == dirs_[parent].fields.end()) return;
        const field& f = it->second;
        // LONG and IFD (13) are both four bytes wide, so with a count of one the entry's value
        // field is itself the directory offset used below.
        if (f.count != 1 || (f.type != 4 && f.type != 13))
            throw tiff_error(std::string(what) + " pointer is not one LONG");
        read_checked(f.old_field, dirs_[child], what);
    };
    sub(0, tiff_tags::exif_ifd, 1, "Exif");
    sub(0, tiff_tags::gps_ifd, 2, "GPS");
    if (dirs_[1].present) sub(1, tiff_tags::interop_ifd, 3, "Interoperability");
    // The chain ends at a next pointer that leads nowhere readable: some writers leave garbage
    // there, and the reader stops at the same place.
    std::uint32_t next = dirs_[0].old_next;
    // The test for 8 ends the chain at the normal terminator 0 as well as at offsets inside the
    // header.
    while (next >= 8 && dirs_.size() < max_directories && !seen.count(next)) {
        directory d;
        ifd probe;
        // Probing first keeps the throwing checks of `read_directory` from rejecting the whole
        // block over one bad link.
        if (!read_ifd(order_, data_, length_, next, probe) || probe.cut) break;
        seen.insert(next);
        read_directory(next, d);
        next = d.old_next;
        dirs_.push_back(std::move(d));
    }
    // The image-data runs (strips, tiles, the thumbnail) hold their bytes too.
    for (const directory& d : dirs_)
        for (const run_pair& r : run_pairs) {
            auto off = d.fields.find(r.offsets), len = d.fields.find(r.lengths);
            if (off == d.fields.end() || len == d.fields.end()) continue;
            const field& o = off->second;
            const field& n = len->second;
            // The arrays are read just below, so both must lie inside the block, and equal counts
            // let offset k pair with length k.
            if (!o.old_inside || !n.old_inside || o.count != n.count) continue;
            const unsigned os = tiff_type_size(o.type), ns = tiff_type_size(n.type);
            if ((os != 2 && os != 4) || (ns != 2 && ns != 4)) continue;
            for (std::uint32_t k = 0; k < o.count && k < 65536; ++k) {
                const std::uint8_t* a = data_ + o.old_offset + std::size_t{os} * k;
                const std::uint8_t* b = data_ + n.old_offset + std::size_t{ns} * k;
                held_.emplace_back(os == 2 ? order_.u16(a) : order_.u32(a),
                                   ns == 2 ? order_.u16(b) : order_.u32(b));
            }
        }
    // The state that `lost_entries`, `set_tag`, `grown_tags` and `keep_only_in_place_changes`
    // compare with or go back to; it is taken only once the whole block has been read.
    parsed_ = dirs_;
}

// Fills one directory and records in `held_` the ranges it occupies. `into` is cleared only after
// the checks, so a throw leaves it as it was.
void tiff_block::read_directory(std::uint32_t offset, directory& into) {
    ifd d;
    if (!read_ifd(order_, data_, length_, offset, d))
        throw tiff_error("directory at " + std::to_string(offset) + " lies outside the block");
    if (d.cut)
        throw tiff_error("directory at " + std::to_string(offset) + " runs past the block end");
    into = directory{};
    into.present = true;
    into.old_offset = offset;
    into.old_next = d.next;
    // A two-byte count, 12 bytes per entry and the four-byte next pointer: 10 entries hold 126
    // bytes.
    held_.emplace_back(offset, 2 + 12 * std::uint64_t{d.entries.size()} + 4);
    for (const ifd_entry& e : d.entries) {
        // A camera's stray entry of no TIFF type (a Sony's type 0) is kept raw, in its order.
        if (!is_tiff_type(e.type)) {
            into.odd.push_back({e.tag, e.type, e.count, order_.u32(data_ + e.position + 8)});
            continue;
        }
        field f;
        f.type = f.old_type = e.type;
        f.count = f.old_count = e.count;
        // The value field as a raw number in the block's byte order. Writing it back in the same
        // order restores the same four bytes, even when they hold two SHORTs or text.
        f.old_field = order_.u32(data_ + e.position + 8);
        f.old_offset = e.data_offset;
        f.old_inside = e.data_inside;
        f.old_size = e.data_size;
        f.parsed = true;
        f.entry_at = e.position;
        // Recorded before the tag is tested for repetition, so the bytes of a dropped repeat still
        // count as occupied. Values of up to four bytes lie in the entry and are covered by the
        // directory's own range.
        if (e.data_size > 4 && e.data_inside) held_.emplace_back(e.data_offset, e.data_size);
        into.fields.emplace(e.tag, f);  // a repeated tag: the first one counts
    }
}

// Null for a slot past the table as well as for a directory that is not present, so readers need
// only one test.
const tiff_block::directory* tiff_block::dir_at(tiff_dir dir) const {
    const auto i = static_cast<std::size_t>(dir);
    if (i >= dirs_.size() || !dirs_[i].present) return nullptr;
    return &dirs_[i];
}

// Creates the directory when it is missing. The resize may move the table, so references into
// `dirs_` taken earlier must not be used afterwards.
tiff_block::directory& tiff_block::dir_for_write(tiff_dir dir) {
    const auto i = static_cast<std::size_t>(dir);
    if (i >= dirs_.size()) dirs_.resize(i + 1);
    directory& d = dirs_[i];
    d.present = true;
    return d;
}

// Points into the field's own bytes after a change, otherwise into the caller's block; null when
// an unchanged value lies outside that block.
const std::uint8_t* tiff_block::value_bytes(const field& f) const {
    if (f.changed) return f.bytes.data();
    return f.old_inside ? data_ + f.old_offset : nullptr;
}

bool tiff_block::has_tag(tiff_dir dir, std::uint16_t tag) const {
    const directory* d = dir_at(dir);
    return d && d->fields.count(tag);
}

// Returns true for a tag whose value lies outside the block, but with null data and size 0 beside
// the count from the entry, so callers must test `out.data`. On false `out` is untouched. The view
// borrows its bytes: setting or deleting the tag can end its life.
bool tiff_block::get_tag(tiff_dir dir, std::uint16_t tag, value_view& out) const {
    const directory* d = dir_at(dir);
    if (!d) return false;
    auto it = d->fields.find(tag);
    if (it == d->fields.end()) return false;
    const field& f = it->second;
    out.type = f.type;
    out.count = f.count;
    out.data = value_bytes(f);
    out.size = f.changed ? f.bytes.size() : (out.data ? static_cast<std::size_t>(f.old_size) : 0);
    return true;
}

// `bytes` must already be in the block's byte order and hold `count` values of `type`, because the
// writers copy them unswapped.
void tiff_block::set_tag(tiff_dir dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::vector<std::uint8_t> bytes) {
    // Setting what is already there changes nothing, so an untouched block is written back
    // byte for byte.
    value_view old;
    // A value outside the block has null data and can't be compared, so setting it counts as a
    // change.
    if (get_tag(dir, tag, old) && old.type == type && old.count == count && old.data &&
        old.size == bytes.size() && std::equal(bytes.begin(), bytes.end(), old.data))
        return;
    // Comes after the early return, because this call marks the directory present even if it was
    // not there before.
    directory& d = dir_for_write(dir);
    field f;
    const auto i = static_cast<std::size_t>(dir);
    // The old place comes from the parsed copy, not from the current table, so a tag that was
    // deleted and then set again can still be written in place.
    if (i < parsed_.size() && parsed_[i].present) {
        auto p = parsed_[i].fields.find(tag);
        if (p != parsed_[i].fields.end()) f = p->second;  // where the old value stands
    }
    f.type = type;
    f.count = count;
    f.changed = true;
    f.bytes = std::move(bytes);
    d.fields[tag] = std::move(f);
    // A valid entry replaces a stray one of the same tag.
    d.odd.erase(std::remove_if(d.odd.begin(), d.odd.end(),
                               [&](const odd_entry& e) { return e.tag == tag; }),
                d.odd.end());
    d.changed = true;
}

// Removes the tag both as a field and as a stray entry. If neither exists the directory is not
// marked changed, so the block can still be returned byte for byte. A directory left empty stays
// present.
void tiff_block::delete_tag(tiff_dir dir, std::uint16_t tag) {
    const auto i = static_cast<std::size_t>(dir);
    if (i >= dirs_.size() || !dirs_[i].present) return;
    directory& d = dirs_[i];
    const std::size_t odd = d.odd.size();
    d.odd.erase(std::remove_if(d.odd.begin(), d.odd.end(),
                               [&](const odd_entry& e) { return e.tag == tag; }),
                d.odd.end());
    if (d.fields.erase(tag) || d.odd.size() != odd) d.changed = true;
}

// Tells whether an entry that was parsed is gone now. Added tags don't count here; `fits_in_place`
// rejects them because they have no old place.
bool tiff_block::lost_entries(std::size_t index) const {
    if (index >= parsed_.size() || !parsed_[index].present) return false;
    const directory& old = parsed_[index];
    const directory& now = dirs_[index];
    // Stray entries are only removed after parsing, not added, so comparing the counts is enough.
    if (now.odd.size() != old.odd.size()) return true;
    for (const auto& [tag, f] : old.fields)
        if (!now.fields.count(tag)) return true;
    return false;
}

// True when the new bytes can replace the old ones without touching the entry's type, count or
// offset, or bytes that belong to something else.
bool tiff_block::fits_in_place(const field& f) const {
    if (!f.parsed || !f.changed || f.type != f.old_type || f.count != f.old_count ||
        f.bytes.size() != f.old_size)
        return false;
    if (f.old_size <= 4) return true;  // the value lies in its entry
    if (!f.old_inside || f.old_offset < 8) return false;
    // The old bytes must be this value's alone: a value two entries share, or one lying over a
    // directory or an image-data run, would change them too.
    int holders = 0;
    for (const auto& [at, size] : held_)
        if (overlaps(f.old_offset, f.old_size, at, size)) {
            // For a value at 200 of size 8, a held range 204 of size 10 refuses at once. A second
            // entry with exactly 200 and 8 passes this test but raises the count to 2.
            if (at != f.old_offset || size != f.old_size) return false;
            ++holders;
        }
    // The value's own record from `read_directory` is the one holder expected.
    return holders == 1;
}

// An absent directory has nothing to write and fits. An `old_offset` of 0 marks a directory that
// did not come from the block and so has no old place.
bool tiff_block::directory_fits_in_place(std::size_t index) const {
    const directory& d = dirs_[index];
    if (!d.present) return true;
    if (d.old_offset == 0 || lost_entries(index)) return false;
    for (const auto& [tag, f] : d.fields)
        if (f.changed && !fits_in_place(f)) return false;
    return true;
}

// Lists the directories from IFD0 to IFD1 that would make an in-place update fail; directories
// further along the chain are not reported.
std::vector<tiff_dir> tiff_block::grown_directories() const {
    std::vector<tiff_dir> out;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(tiff_dir::ifd1) && i < dirs_.size(); ++i)
        if (dirs_[i].present && (dirs_[i].changed || dirs_[i].old_offset == 0) &&
            !directory_fits_in_place(i))
            out.push_back(static_cast<tiff_dir>(i));
    return out;
}

// Collects the changed tags that need new room, then the parsed tags that are gone. The first
// group is in the current table and the second is not, so no tag appears twice.
std::vector<std::uint16_t> tiff_block::grown_tags(tiff_dir dir) const {
    std::vector<std::uint16_t> out;
    const auto i = static_cast<std::size_t>(dir);
    if (i >= dirs_.size()) return out;
    for (const auto& [tag, f] : dirs_[i].fields)
        if (f.changed && !fits_in_place(f)) out.push_back(tag);
    if (i < parsed_.size())
        for (const auto& [tag, f] : parsed_[i].fields)
            if (!dirs_[i].fields.count(tag)) out.push_back(tag);
    // Each group comes in tag order, but one is appended after the other.
    std::sort(out.begin(), out.end());
    return out;
}

// Starts again from the parsed directory and carries over only the changes that fit. Deleted tags
// come back, added tags vanish, and a directory that was not in the block becomes absent.
void tiff_block::keep_only_in_place_changes(tiff_dir dir) {
    const auto i = static_cast<std::size_t>(dir);
    if (i >= dirs_.size()) return;
    directory kept = i < parsed_.size() ? parsed_[i] : directory{};
    if (kept.present && kept.old_offset != 0)
        for (const auto& [tag, f] : dirs_[i].fields)
            if (f.changed && fits_in_place(f)) {
                kept.fields[tag] = f;
                kept.changed = true;
            }
    dirs_[i] = std::move(kept);
}

void tiff_block::put16(std::vector<std::uint8_t>& to, std::uint16_t v) const {
    if (order_.big_endian) {
        to.push_back(std::uint8_t(v >> 8));
        to.push_back(std::uint8_t(v));
    } else {
        to.push_back(std::uint8_t(v));
        to.push_back(std::uint8_t(v >> 8));
    }
}

void tiff_block::put32(std::vector<std::uint8_t>& to, std::uint32_t v) const {
    if (order_.big_endian) {
        put16(to, std::uint16_t(v >> 16));
        put16(to, std::uint16_t(v));
    } else {
        put16(to, std::uint16_t(v));
        put16(to, std::uint16_t(v >> 16));
    }
}

// Writes the current state to `out`, which is usable only when the result is true: some failures
// show up after part of the stream is written. `why` is set on failure.
bool tiff_block::update(tiff_update mode, std::vector<std::uint8_t>& out, std::string& why) const {
    out.clear();
    const bool changed = std::any_of(dirs_.begin(), dirs_.end(), [](const directory& d) {
        // A directory with `old_offset` 0 counts as changed even without edits, because it has yet
        // to be written.
        return d.present && (d.changed || d.old_offset == 0);
    });
    // Applies in all three modes, so an unedited block comes back whole, even one that the compact
    // layout would refuse.
    if (!changed && data_) {
        out.assign(data_, data_ + length_);
        return true;
    }
    switch (mode) {
        case tiff_update::compact: return write_compact(out, why);
        case tiff_update::append: return write_append(out, why);
        case tiff_update::in_place: break;
    }
    return write_in_place(out, why);
}

// Keeps the length and every offset of the old block and overwrites only value bytes.
bool tiff_block::write_in_place(std::vector<std::uint8_t>& out, std::string& why) const {
    if (!data_) {
        why = "there is no old block to write into";
        return false;
    }
    // All directories are checked before the first copy, so a refusal leaves `out` empty.
    for (std::size_t i = 0; i < dirs_.size(); ++i)
        if (!directory_fits_in_place(i)) {
            const directory& d = dirs_[i];
            why = std::string("the ") + directory_name(i) + " directory ";
            if (d.old_offset == 0) why += "is new";
            else if (lost_entries(i)) why += "loses entries";
            else why += "has values of another size or place";
            return false;
        }
    out.assign(data_, data_ + length_);
    for (const directory& d : dirs_) {
        if (!d.present) continue;
        for (const auto& [tag, f] : d.fields) {
            if (!f.changed) continue;
            // A value of up to four bytes sits in the last four bytes of its 12-byte entry: an
            // entry at 22 has its value at 30. The earlier check ensured equal sizes, so the copy
            // stays within the old value.
            const std::size_t at = f.old_size <= 4 ? f.entry_at + 8 : f.old_offset;
            std::copy(f.bytes.begin(), f.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return true;
}

namespace {

// One entry as it will be written.
struct planned {
    std::uint16_t tag, type;
    std::uint32_t count;
    const std::uint8_t* value = nullptr;  // null: `field_value` is the value field
    std::size_t size = 0;
    std::uint32_t field_value = 0;
    std::size_t value_at = 0;             // where an out-of-line value goes
    int child = -1;                       // a pointer to this directory index
    int run = -1;                         // the offsets of run pair `run`
};

}  // namespace

// Works in three passes: plan the entries and refuse those with offsets it can't follow, assign an
// address to everything, then write. The addresses must all be known first, because a directory
// points to things that come after it.
bool tiff_block::write_compact(std::vector<std::uint8_t>& out, std::string& why) const {
    struct dir_plan {
        std::size_t index;
        std::vector<planned> entries;
        std::size_t at = 0;
        // Per run pair: the old runs and where they go.
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> runs;
        // Parallel to `runs`: `run_at[r][k]` is the new offset of `runs[r][k]`.
        std::vector<std::vector<std::size_t>> run_at;
    };
    std::vector<std::size_t> order = {0, 1, 3, 2};
    for (std::size_t i = chain_start; i < dirs_.size(); ++i) order.push_back(i);
    std::vector<dir_plan> plans;
    // Maps a directory index to its position in `plans`, which differ because absent directories
    // are skipped and Interoperability goes before GPS.
    std::vector<int> plan_of(dirs_.size(), -1);
    for (std::size_t i : order) {
        if (!dirs_[i].present) continue;
        plan_of[i] = static_cast<int>(plans.size());
        plans.push_back({i, {}, 0, {}, {}});
    }
    for (dir_plan& p : plans) {
        const directory& d = dirs_[p.index];
        p.runs.resize(run_pairs.size());
        p.run_at.resize(run_pairs.size());
        // A map keyed by tag gives the ascending entry order that TIFF asks for, whatever order
        // the entries are added in.
        std::map<std::uint16_t, planned> entries;
        if (!d.odd.empty()) {
            why = "tag " + std::to_string(d.odd.front().tag) + " has type " +
                  std::to_string(d.odd.front().type) + ", which is no TIFF type";
            return false;
        }
        for (const auto& [tag, f] : d.fields) {
            const int child = child_of(p.index, tag);
            if (is_pointer_tag(tag) && child < 0) {
                why = "tag " + std::to_string(tag) + " points to a directory out of its place";
                return false;
            }
            // The old pointer value is dropped, since its target moves; with no child present the
            // pointer disappears altogether.
            if (child >= 0) continue;  // written below when the child exists
            for (std::uint16_t bad : unmovable_tags)
                if (tag == bad) {
                    why = "tag " + std::to_string(tag) + " carries offsets that can't be moved";
                    return false;
                }
            const unsigned size = tiff_type_size(f.type);
            if (size == 0) {
                why = "tag " + std::to_string(tag) + " has type " + std::to_string(f.type) +
                      ", which may carry offsets";
                return false;
            }
            const std::uint8_t* v = value_bytes(f);
            if (!v) {
                why = "the value of tag " + std::to_string(tag) + " lies outside the block";
                return false;
            }
            planned e{tag, f.type, f.count, v, f.changed ? f.bytes.size() : f.old_size};
            entries.emplace(tag, e);
        }
        for (std::uint16_t tag : {tiff_tags::exif_ifd, tiff_tags::gps_ifd, tiff_tags::interop_ifd}) {
            const int c = child_of(p.index, tag);
            if (c < 0 || !dirs_[c].present) continue;
            // One LONG with no value bytes; `child` tells the writing pass to fill in the new
            // address.
            planned e{tag, 4, 1};
            e.child = c;
            entries[tag] = e;
        }
        // Image-data runs: both tags present with equal counts, every run inside the block.
        for (std::size_t r = 0; r < run_pairs.size(); ++r) {
            auto off = entries.find(run_pairs[r].offsets);
            auto len = entries.find(run_pairs[r].lengths);
            if (off == entries.end() && len == entries.end()) continue;
            if (off == entries.end() || len == entries.end() || off->second.count != len->second.count) {
                why = "image data offsets and lengths (tag " + std::to_string(run_pairs[r].offsets) +
                      ") do not pair";
                return false;
            }
            auto number = [&](const planned& e, std::uint32_t k, std::uint32_t& v) {
                if (e.type == 3) v = order_.u16(e.value + 2 * k);
                else if (e.type == 4) v = order_.u32(e.value + 4 * k);
                else return false;
                return true;
            };
            for (std::uint32_t k = 0; k < off->second.count; ++k) {
                std::uint32_t o = 0, n = 0;
                // Testing the offset first keeps `length_ - o` from wrapping below zero. In a
                // block of 1000 bytes, a run at 900 may be 100 long but not 101.
                if (!number(off->second, k, o) || !number(len->second, k, n) || o > length_ ||
                    n > length_ - o) {
                    why = "image data run " + std::to_string(k) + " of tag " +
                          std::to_string(run_pairs[r].offsets) + " lies outside the block";
                    return false;
                }
                p.runs[r].emplace_back(o, n);
            }
            off->second.run = static_cast<int>(r);
            // New offsets are written as LONG even if the old ones were SHORT, because a moved run
            // may lie past 65535. The size follows: one run takes 4 bytes and fits the entry, two
            // take 8 and go out of line.
            off->second.type = 4;
            off->second.size = 4 * std::size_t{off->second.count};
        }
        for (auto& [tag, e] : entries) p.entries.push_back(e);
    }
    // Layout: the header, every directory followed by its out-of-line values, then the runs.
    std::uint64_t at = 8;
    for (dir_plan& p : plans) {
        p.at = static_cast<std::size_t>(at);
        // With 3 entries a directory at 8 takes 2 + 36 + 4 bytes, so its first long value goes to
        // 50. If that value has 11 bytes it ends at 61 and the next starts at 62.
        at += 2 + 12 * std::uint64_t{p.entries.size()} + 4;
        for (planned& e : p.entries)
            if (e.size > 4) {
                e.value_at = static_cast<std::size_t>(at);
                at = even(static_cast<std::size_t>(at + e.size));
            }
        // Leaving early is enough: `at` only grows from here, so the check after the runs still
        // refuses the stream.
        if (at > 0xFFFFFFFFu) break;
    }
    for (dir_plan& p : plans)
        for (std::size_t r = 0; r < p.runs.size(); ++r)
            for (const auto& [o, n] : p.runs[r]) {
                p.run_at[r].push_back(static_cast<std::size_t>(at));
                at = even(static_cast<std::size_t>(at + n));
            }
    if (at > 0xFFFFFFFFu) {
        why = "the updated stream would pass 4 GiB";
        return false;
    }
    // The zero fill also supplies the padding bytes and the unused end of value fields shorter
    // than four bytes.
    out.assign(static_cast<std::size_t>(at), 0);
    writer w{order_, out};
    out[0] = out[1] = order_.big_endian ? 'M' : 'I';
    w.u16(2, 42);
    w.u32(4, static_cast<std::uint32_t>(plans[0].at));
    for (std::size_t pi = 0; pi < plans.size(); ++pi) {
        const dir_plan& p = plans[pi];
        if (p.entries.size() > 0xFFFF) {
            why = "too many entries in one directory";
            return false;
        }
        w.u16(p.at, static_cast<std::uint16_t>(p.entries.size()));
        std::size_t e_at = p.at + 2;
        for (const planned& e : p.entries) {
            w.entry(e_at, e.tag, e.type, e.count);
            // The order of these cases matters. A child pointer has no value bytes, and a run
            // entry's `value` still holds the old offsets, so neither may reach the plain copies
            // below.
            if (e.child >= 0) {
                w.u32(e_at + 8, static_cast<std::uint32_t>(plans[plan_of[e.child]].at));
            } else if (e.run >= 0) {
                const auto& targets = p.run_at[e.run];
                // A single offset sits in the entry itself; two or more form an array at
                // `value_at`, and the entry then points to it.
                const std::size_t base = e.size > 4 ? e.value_at : e_at + 8;
                for (std::size_t k = 0; k < targets.size(); ++k)
                    w.u32(base + 4 * k, static_cast<std::uint32_t>(targets[k]));
                if (e.size > 4) w.u32(e_at + 8, static_cast<std::uint32_t>(e.value_at));
            } else if (e.size > 4) {
                w.u32(e_at + 8, static_cast<std::uint32_t>(e.value_at));
                std::copy(e.value, e.value + e.size, out.begin() + static_cast<std::ptrdiff_t>(e.value_at));
            } else {
                std::copy(e.value, e.value + e.size, out.begin() + static_cast<std::ptrdiff_t>(e_at + 8));
            }
            e_at += 12;
        }
        // Only the primary chain links onwards.
        std::uint32_t next = 0;
        // IFD0 links to the first chained directory in the plan and each chained one to the next.
        // The others keep 0, as they are reached through pointer tags.
        if (p.index == 0 || p.index >= chain_start) {
            for (std::size_t q = pi + 1; q < plans.size(); ++q)
                if (plans[q].index >= chain_start) {
                    next = static_cast<std::uint32_t>(plans[q].at);
                    break;
                }
        }
        w.u32(e_at, next);
        for (std::size_t r = 0; r < p.runs.size(); ++r)
            for (std::size_t k = 0; k < p.runs[r].size(); ++k) {
                const auto [o, n] = p.runs[r][k];
                // Runs are copied from the old block, so offsets given through `set_tag` must also
                // refer to positions in that block.
                std::copy(data_ + o, data_ + o + n,
                          out.begin() + static_cast<std::ptrdiff_t>(p.run_at[r][k]));
            }
    }
    return true;
}

// Leaves the old bytes where they are and adds the rewritten directories behind them. Offsets
// inside kept values, such as those in a maker note, therefore stay right, which is why this mode
// takes tags that the compact layout refuses.
bool tiff_block::write_append(std::vector<std::uint8_t>& out, std::string& why) const {
    if (data_) {
        out.assign(data_, data_ + length_);
    } else {
        out.assign(8, 0);
        out[0] = out[1] = order_.big_endian ? 'M' : 'I';
        writer{order_, out}.u16(2, 42);
    }
    if (out.size() & 1) out.push_back(0);
    // Which directories are written anew: the changed and the new ones, and every directory
    // that points to one of those.
    std::vector<bool> rewrite(dirs_.size(), false);
    for (std::size_t i = 0; i < dirs_.size(); ++i)
        rewrite[i] = dirs_[i].present && (dirs_[i].changed || dirs_[i].old_offset == 0);
    // Interoperability must be tested before Exif, so that a change there passes through Exif to
    // IFD0: each parent stores the address of its child.
    if (dirs_[3].present && rewrite[3]) rewrite[1] = true;
    if ((dirs_[1].present && rewrite[1]) || (dirs_[2].present && rewrite[2])) rewrite[0] = true;
    // Goes from the end of the chain to the front, because moving a directory changes its
    // predecessor's next pointer: a change in slot 6 marks 5, then 4, then IFD0.
    for (std::size_t i = dirs_.size(); i-- > chain_start;)
        if (rewrite[i]) rewrite[i == chain_start ? 0 : i - 1] = true;

    std::vector<std::uint32_t> where(dirs_.size(), 0);
    // Directories that stay put keep their old offset here; a rewritten one gets its new offset
    // once it is written.
    for (std::size_t i = 0; i < dirs_.size(); ++i) where[i] = dirs_[i].old_offset;
    auto next_of = [&](std::size_t i) -> std::uint32_t {
        if (i != 0 && i < chain_start) return 0;
        const std::size_t n = i == 0 ? chain_start : i + 1;
        return n < dirs_.size() && dirs_[n].present ? where[n] : 0;
    };
    // Children come before parents and later chain members before earlier ones, with IFD0 last. In
    // another order a directory would store an address from `where` that is not yet up to date.
    std::vector<std::size_t> sequence = {3, 1, 2};
    for (std::size_t i = dirs_.size(); i-- > chain_start;) sequence.push_back(i);
    sequence.push_back(0);
    for (std::size_t i : sequence) {
        if (!rewrite[i]) continue;
        const directory& d = dirs_[i];
        std::map<std::uint16_t, const field*> entries;
        for (const auto& [tag, f] : d.fields)
            if (child_of(i, tag) < 0) entries[tag] = &f;
        std::vector<std::pair<std::uint16_t, int>> pointers;
        for (std::uint16_t tag : {tiff_tags::exif_ifd, tiff_tags::gps_ifd, tiff_tags::interop_ifd}) {
            const int c = child_of(i, tag);
            if (c >= 0 && dirs_[c].present) {
                // A null field marks a pointer to a sub-directory, whose address is looked up in
                // `where` when the entry is written.
                entries[tag] = nullptr;
                pointers.emplace_back(tag, c);
            }
        }
        const std::size_t count = entries.size() + d.odd.size();
        if (count > 0xFFFF) {
            why = "too many entries in one directory";
            return false;
        }
        const std::size_t at = out.size();
        // The directory's full size is reserved first, so values appended at the end of `out` land
        // behind it.
        std::size_t values_at = at + 2 + 12 * count + 4;
        out.resize(values_at, 0);
        writer w{order_, out};
        w.u16(at, static_cast<std::uint16_t>(count));
        std::size_t e_at = at + 2;
        for (const auto& [tag, f] : entries) {
            if (!f) {
                int c = -1;
                for (auto [t, ci] : pointers)
                    if (t == tag) c = ci;
                w.entry(e_at, tag, 4, 1);
                w.u32(e_at + 8, where[c]);
            } else {
                w.entry(e_at, tag, f->type, f->count);
                if (!f->changed) {
                    // Holds either the short value itself or an offset into the old bytes, which
                    // still stand at the same place in `out`.
                    w.u32(e_at + 8, f->old_field);
                } else if (f->bytes.size() <= 4) {
                    std::copy(f->bytes.begin(), f->bytes.end(),
                              out.begin() + static_cast<std::ptrdiff_t>(e_at + 8));
                } else {
                    const std::size_t v = out.size();
                    out.insert(out.end(), f->bytes.begin(), f->bytes.end());
                    // Keeps the end even, so the next value or directory starts on an even offset.
                    if (out.size() & 1) out.push_back(0);
                    writer{order_, out}.u32(e_at + 8, static_cast<std::uint32_t>(v));
                }
            }
            e_at += 12;
        }
        // Stray entries go last, as they came: a bad type in the first entry makes readers
        // drop the whole directory.
        for (const odd_entry& e : d.odd) {
            writer o{order_, out};
            o.entry(e_at, e.tag, e.type, e.count);
            o.u32(e_at + 8, e.old_field);
            e_at += 12;
        }
        writer{order_, out}.u32(e_at, next_of(i));
        if (out.size() > 0xFFFFFFFFu) {
            why = "the updated stream would pass 4 GiB";
            return false;
        }
        where[i] = static_cast<std::uint32_t>(at);
    }
    if (rewrite[0]) {
        // The header's pointer is the one old byte range that changes: no kept value may lie
        // on it.
        for (const directory& d : dirs_)
            for (const auto& [tag, f] : d.fields)
                if (!f.changed && f.old_size > 4 && f.old_offset < 8) {
                    why = "the value of tag " + std::to_string(tag) + " overlaps the header";
                    return false;
                }
        // Comes last, because the address of IFD0 is known only after everything it points to has
        // been written.
        writer{order_, out}.u32(4, where[0]);
    }
    return true;
}

}  // namespace meta
