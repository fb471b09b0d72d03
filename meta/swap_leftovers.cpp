#include "meta/swap_leftovers.h"

#include "meta/tiff_block.h"

#include "framework/path.h"
#include "framework/swap_record.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace meta {

namespace {

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Up to the first scan every segment must lie inside the file (ITU T.81 section B.2.4), and an
// end-of-image marker must follow the scan: inside entropy-coded data 0xFF is always stuffed or
// a restart marker, so 0xFF 0xD9 there is the end, and a file cut short has none.
bool jpeg_is_whole(const std::vector<std::uint8_t>& f) {
    std::size_t pos = 2;
    while (true) {
        if (pos + 4 > f.size() || f[pos] != 0xFF) return false;
        const std::uint8_t marker = f[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const std::size_t length = std::size_t{f[pos + 2]} << 8 | f[pos + 3];
        if (length < 2 || pos + 2 + length > f.size()) return false;
        pos += 2 + length;
        if (marker == 0xDA) break;
    }
    for (std::size_t i = pos; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xD9) return true;
    return false;
}

std::mutex teller_lock;
kept_copy_teller teller;

void tell_kept_copy(const std::string& copy, const std::string& photo) {
    kept_copy_teller tell;
    {
        std::lock_guard<std::mutex> hold(teller_lock);
        tell = teller;
    }
    if (tell)
        tell(copy, photo);
    else
        std::fprintf(stderr, "TAMOR: %s may be the one good copy of the damaged photo %s: it is kept\n", copy.c_str(),
                     photo.c_str());
}

// The copies this process's sweeps kept under their record's name, by the photo as its record
// notes it: a refusal of the photo's write names them, never a file of the person's.
std::mutex kept_lock;
std::map<std::string, std::set<std::string>> kept_under_record;

// The photo under the one name a swap's record notes it by, also when it is missing.
std::string noted_name(const std::string& photo) {
    std::string real;
    if (kiv::real_path(photo, real)) return real;
    const auto slash = photo.rfind('/');
    std::string folder;
    if (slash != std::string::npos && slash > 0 && kiv::real_path(photo.substr(0, slash), folder))
        return folder + photo.substr(slash);
    return photo;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the swap noted in `record` made beside the photo: the name carries the record's, so no
// file of anyone else's has it. Only a regular file goes, and only beside a whole photo, unless
// it is the photo itself under a second name. One that stays, the one good copy of a missing or
// damaged photo, takes the plain name ("<photo>.bak") where that is free, as a person looks for
// it there and the photo's next write sees it (`kept_swap_copy`); where the plain name is taken it
// stays under the record's, and the photo's writes in this process name it there. Either way the
// person is told. False while a file of the swap's
// stays under the record's name.
bool remove_leftover(const std::string& photo, const std::string& record, const char* suffix) {
    const std::string name = photo + "." + record + suffix;
    struct stat b, p;
    if (::lstat(name.c_str(), &b) != 0 || !S_ISREG(b.st_mode)) return true;
    const bool photo_stands = ::lstat(photo.c_str(), &p) == 0;
    if (photo_stands && S_ISREG(p.st_mode) && (same_file(b, p) || photo_is_whole(photo)))
        return ::unlink(name.c_str()) == 0 || errno == ENOENT;
    // Something else under the photo's name: whatever it is, the copy is not moved beside it.
    if (photo_stands && !S_ISREG(p.st_mode)) return false;
    const std::string plain = photo + suffix;
    const bool moved = ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, plain.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved) {
        std::lock_guard<std::mutex> hold(kept_lock);
        kept_under_record[photo].insert(name);
    }
    tell_kept_copy(moved ? plain : name, photo);
    return moved;
}

}  // namespace

bool photo_is_whole(const std::string& path) {
    std::vector<std::uint8_t> f;
    if (!read_whole_file(path, f) || f.size() < 8) return false;
    if (f[0] == 0xFF && f[1] == 0xD8) return jpeg_is_whole(f);
    try {
        tiff_block t;
        t.parse(f.data(), f.size());
        // The picture's strips or tiles (TIFF 6.0 sections 3 and 15) lie inside the file.
        for (auto [offsets, lengths] : {std::pair<std::uint16_t, std::uint16_t>{273, 279}, {324, 325}}) {
            tiff_block::value_view o, n;
            if (!t.get_tag(tiff_dir::ifd0, offsets, o)) continue;
            if (!t.get_tag(tiff_dir::ifd0, lengths, n) || !o.data || !n.data || o.count != n.count)
                return false;
            const byte_order order = t.big_endian() ? byte_order::big() : byte_order::little();
            auto number = [&](const tiff_block::value_view& v, std::uint32_t k) -> std::uint64_t {
                return v.type == 3 ? order.u16(v.data + 2 * std::size_t{k}) : order.u32(v.data + 4 * std::size_t{k});
            };
            if ((o.type != 3 && o.type != 4) || (n.type != 3 && n.type != 4)) return false;
            for (std::uint32_t k = 0; k < o.count; ++k)
                if (number(o, k) + number(n, k) > f.size()) return false;
        }
        return true;
    } catch (const tiff_error&) {
        return false;
    }
}

void remove_swap_leftovers() {
    kiv::clear_ended_swaps([](const std::string& photo, const std::string& record) {
        const bool backup = remove_leftover(photo, record, swap_backup_suffix);
        return remove_leftover(photo, record, swap_new_suffix) && backup;
    });
}

void set_kept_copy_teller(kept_copy_teller tell) {
    std::lock_guard<std::mutex> hold(teller_lock);
    teller = std::move(tell);
}

std::string kept_swap_copy(const std::string& given) {
    // Where the swap writes: a linked photo is replaced where it lies.
    const std::string photo = kiv::path_through_link(given);
    struct stat p;
    const bool stands = ::lstat(photo.c_str(), &p) == 0;
    // A copy a sweep kept under its record's name, which notes the photo by its one name.
    std::string under_record;
    std::set<std::string> copies;
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        if (!kept_under_record.empty()) {
            const auto kept = kept_under_record.find(noted_name(photo));
            if (kept != kept_under_record.end()) copies = kept->second;
        }
    }
    for (const std::string& copy : copies) {
        struct stat c;
        if (::lstat(copy.c_str(), &c) == 0 && S_ISREG(c.st_mode)) {
            under_record = copy;
            break;
        }
    }
    // One a sweep moved to the plain name is the photo whole, once or now; a file there that is
    // not (a person's notes) is theirs, and no copy of the photo.
    std::vector<std::string> plain;
    for (const char* suffix : {swap_backup_suffix, swap_new_suffix}) {
        struct stat b;
        if (::lstat((photo + suffix).c_str(), &b) == 0 && S_ISREG(b.st_mode) && !(stands && same_file(b, p)))
            plain.push_back(photo + suffix);
    }
    if (under_record.empty() && plain.empty()) return {};
    if (stands && S_ISREG(p.st_mode) && photo_is_whole(photo)) return {};
    if (!under_record.empty()) return under_record;
    for (const std::string& copy : plain)
        if (photo_is_whole(copy)) return copy;
    return {};
}

}  // namespace meta
