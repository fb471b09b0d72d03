/*
 * Reads a block of IIM datasets into a list, edits its record-2 entries and writes the list back
 * as bytes. parse() fills the list and clears the changed flag; set() raises the flag on each
 * call, remove() when it erased something. update() works on a copy and goes by that flag: an
 * unchanged list is written in the order it came, a changed one is first brought to UTF-8 where
 * its declared character set permits, given a record version and sorted. Until then texts are kept
 * as raw bytes, so values() may return Latin-1.
 */
#include "meta/iim.h"

#include <algorithm>

namespace meta {

// When set() gets no index, this decides whether it appends or replaces: dataset 25 gains a
// further entry, 105 has its first one overwritten.
bool iim_block::repeatable(std::uint8_t number) {
    // IIM 4.2 chapter 6, the datasets of the application record marked repeatable.
    switch (number) {
        case 4: case 12: case 20: case 25: case 26: case 27: case 45: case 47: case 50:
        case 80: case 85: case 118: case 122:
            return true;
        default:
            return false;
    }
}

// The old list is dropped at once, so after a throw the list holds the datasets read before the
// broken one.
void iim_block::parse(const std::uint8_t* data, std::size_t length) {
    list_.clear();
    changed_ = false;
    std::size_t pos = 0;
    while (pos < length && data[pos] == 0x1C) {
        // Marker, record, number and two length bytes must be present before they are read. 1C 02
        // 19 00 03 heads dataset 2:25 with three bytes of data.
        if (length - pos < 5) throw iim_error("IIM dataset header cut at " + std::to_string(pos));
        dataset d;
        d.record = data[pos + 1];
        d.number = data[pos + 2];
        std::size_t size = (std::size_t{data[pos + 3]} << 8) | data[pos + 4];
        pos += 5;
        // With the top bit set, the low 15 bits count the length bytes that follow: 80 04, then 00
        // 01 00 00, gives a size of 65536. More than four are refused, which keeps the size within
        // 32 bits.
        if (size & 0x8000) {
            const std::size_t bytes = size & 0x7FFF;
            if (bytes == 0 || bytes > 4 || bytes > length - pos)
                throw iim_error("IIM extended length of " + std::to_string(bytes) + " bytes");
            size = 0;
            for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | data[pos + i];
            pos += bytes;
        }
        // Compared with the bytes left rather than as pos + size, a sum that could wrap where
        // size_t has 32 bits.
        if (size > length - pos)
            throw iim_error("IIM dataset " + std::to_string(d.record) + ":" + std::to_string(d.number) +
                            " runs past the end");
        d.data.assign(data + pos, data + pos + size);
        pos += size;
        list_.push_back(std::move(d));
    }
}

void iim_block::set(std::uint8_t number, const std::string& text, int index) {
    changed_ = true;
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    int seen = 0;
    // Target -1 never equals `seen`, which counts from 0, so a repeatable dataset falls through to
    // the append below. An explicit index counts just the entries with this number.
    const int target = index < 0 ? (repeatable(number) ? -1 : 0) : index;
    for (dataset& d : list_)
        if (d.record == 2 && d.number == number && seen++ == target) {
            d.data = std::move(bytes);
            return;
        }
    list_.push_back({2, number, std::move(bytes)});
}

void iim_block::remove(std::uint8_t number) {
    const auto before = list_.size();
    list_.erase(std::remove_if(list_.begin(), list_.end(),
                               [&](const dataset& d) { return d.record == 2 && d.number == number; }),
                list_.end());
    // A removal that finds nothing leaves the flag as it was, so an otherwise untouched list still
    // keeps its order in update().
    if (list_.size() != before) changed_ = true;
}

std::vector<std::string> iim_block::values(std::uint8_t number) const {
    std::vector<std::string> out;
    for (const dataset& d : list_)
        if (d.record == 2 && d.number == number) out.emplace_back(d.data.begin(), d.data.end());
    return out;
}

namespace {

bool valid_utf8(const std::vector<std::uint8_t>& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::uint8_t c = s[i];
        // The count of continuation bytes the lead byte promises; 4 marks a byte that cannot lead,
        // such as 0x80 or 0xFF.
        std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                         : (c & 0xF8) == 0xF0 ? 3 : 4;
        // C0 and C1 could start only overlong forms. The subtraction cannot wrap, since i is below
        // the size.
        if (extra == 4 || (extra == 1 && c < 0xC2) || extra > s.size() - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

std::vector<std::uint8_t> latin1_to_utf8(const std::vector<std::uint8_t>& s) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t c : s) {
        if (c < 0x80) {
            out.push_back(c);
        } else {
            // A Latin-1 byte equals its code point, so two UTF-8 bytes are enough: E9 becomes C3
            // A9.
            out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Datasets of the application record that hold binary data, not text (IIM 4.2 chapter 6).
bool binary_dataset(std::uint8_t number) {
    return number == 0 || number == 125 || number == 200 || number == 201 || number == 202;
}

}  // namespace

std::vector<std::uint8_t> iim_block::update() const {
    std::vector<dataset> sorted = list_;
    if (changed_) {
        auto find = [&](std::uint8_t record, std::uint8_t number) {
            return std::find_if(sorted.begin(), sorted.end(), [&](const dataset& d) {
                return d.record == record && d.number == number;
            });
        };
        // The texts set here are UTF-8. A list without a declared character set, or one
        // declaring Latin-1 (ISO 2022 escapes "ESC . A" and "ESC - A"), had its old texts in
        // Latin-1 in practice: those that are not UTF-8 already are converted, so that the
        // UTF-8 declaration is true of every text. Other declarations are left alone.
        const std::vector<std::uint8_t> utf8 = {0x1B, '%', 'G'};
        auto charset = find(1, 90);
        const bool latin1 = charset == sorted.end() ||
                            charset->data == std::vector<std::uint8_t>{0x1B, '.', 'A'} ||
                            charset->data == std::vector<std::uint8_t>{0x1B, '-', 'A'};
        if (latin1) {
            for (dataset& d : sorted)
                if (d.record == 2 && !binary_dataset(d.number) && !valid_utf8(d.data))
                    d.data = latin1_to_utf8(d.data);
            // The push_back may invalidate `charset`, so it must not be used after this; the
            // search for 2:0 below starts afresh.
            if (charset == sorted.end()) sorted.push_back({1, 90, utf8});
            else charset->data = utf8;
        }
        if (find(2, 0) == sorted.end()) sorted.push_back({2, 0, {0, 4}});
    }
    // An untouched list keeps the order it came in, so its bytes (and their digest) stay.
    if (changed_)
        std::stable_sort(sorted.begin(), sorted.end(), [](const dataset& a, const dataset& b) {
            return a.record != b.record ? a.record < b.record : a.number < b.number;
        });
    std::vector<std::uint8_t> out;
    for (const dataset& d : sorted) {
        out.insert(out.end(), {0x1C, d.record, d.number});
        const std::size_t size = d.data.size();
        // From 32768 up the top bit would be taken for the extended mark, so 32768 is written as
        // 80 04 00 00 80 00.
        if (size < 0x8000) {
            out.push_back(std::uint8_t(size >> 8));
            out.push_back(std::uint8_t(size));
        } else {
            out.insert(out.end(), {0x80, 0x04});
            for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(size >> shift));
        }
        out.insert(out.end(), d.data.begin(), d.data.end());
    }
    return out;
}

}  // namespace meta
