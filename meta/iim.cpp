#include "meta/iim.h"

#include <algorithm>

namespace meta {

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

void iim_block::parse(const std::uint8_t* data, std::size_t length) {
    list_.clear();
    changed_ = false;
    std::size_t pos = 0;
    while (pos < length && data[pos] == 0x1C) {
        if (length - pos < 5) throw iim_error("IIM dataset header cut at " + std::to_string(pos));
        dataset d;
        d.record = data[pos + 1];
        d.number = data[pos + 2];
        std::size_t size = (std::size_t{data[pos + 3]} << 8) | data[pos + 4];
        pos += 5;
        if (size & 0x8000) {
            const std::size_t bytes = size & 0x7FFF;
            if (bytes == 0 || bytes > 4 || bytes > length - pos)
                throw iim_error("IIM extended length of " + std::to_string(bytes) + " bytes");
            size = 0;
            for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | data[pos + i];
            pos += bytes;
        }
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
    if (list_.size() != before) changed_ = true;
}

std::vector<std::string> iim_block::values(std::uint8_t number) const {
    std::vector<std::string> out;
    for (const dataset& d : list_)
        if (d.record == 2 && d.number == number) out.emplace_back(d.data.begin(), d.data.end());
    return out;
}

std::vector<std::uint8_t> iim_block::update() const {
    std::vector<dataset> sorted = list_;
    if (changed_) {
        auto has = [&](std::uint8_t record, std::uint8_t number) {
            return std::any_of(sorted.begin(), sorted.end(), [&](const dataset& d) {
                return d.record == record && d.number == number;
            });
        };
        if (!has(1, 90)) sorted.push_back({1, 90, {0x1B, '%', 'G'}});
        if (!has(2, 0)) sorted.push_back({2, 0, {0, 4}});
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
