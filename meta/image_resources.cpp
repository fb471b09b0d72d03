/*
 * Splits a block of Photoshop resources into a list and writes the list back in the same order.
 * parse() checks each length against the bytes left before it copies; the edits then work on the
 * list alone, and update() computes lengths and padding anew. Lookups and edits concern "8BIM"
 * resources, and others are carried along. get() and set() take the first resource with the id, so
 * in a list with repeats keep_last() has to run before them if the last one is to count.
 */
#include "meta/image_resources.h"

#include <algorithm>
#include <cstring>

namespace meta {

namespace {
// Reads four bytes at `p`; the loop condition in parse() guarantees them.
bool known_signature(const std::uint8_t* p) {
    for (const char* s : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"})
        if (std::memcmp(p, s, 4) == 0) return true;
    return false;
}
std::uint32_t be32(const std::uint8_t* p) {
    // The bytes are widened before shifting, since a first byte of 0x80 or more would reach the
    // sign bit of an int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

void image_resources::parse(const std::uint8_t* data, std::size_t length) {
    list_.clear();
    std::size_t pos = 0;
    // Some writers pad the block; fewer bytes than the smallest resource end it.
    while (length - pos >= 12) {
        const std::uint8_t* p = data + pos;
        if (!known_signature(p))
            throw resource_error("image resource at " + std::to_string(pos) + " has no signature");
        resource r;
        r.signature.assign(reinterpret_cast<const char*>(p), 4);
        r.id = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
        const std::size_t name_length = p[6];
        // Rounded up to even: name lengths 0 and 1 give 2, length 3 gives 4.
        const std::size_t name_field = (name_length + 2) & ~std::size_t{1};  // length byte too
        // The 10 counts signature, id and size field. Passing this check also keeps the size read
        // below in bounds and `length - data_at` from wrapping.
        if (name_field + 10 > length - pos)
            throw resource_error("image resource " + std::to_string(r.id) + " name runs past the end");
        r.name.assign(p + 7, p + 7 + name_length);
        const std::size_t size_at = pos + 6 + name_field;
        const std::uint32_t size = be32(data + size_at);
        const std::size_t data_at = size_at + 4;
        if (size > length - data_at)
            throw resource_error("image resource " + std::to_string(r.id) + " runs past the end");
        r.data.assign(data + data_at, data + data_at + size);
        list_.push_back(std::move(r));
        // The last block may lack its pad byte. Without the limit pos could pass the end, and the
        // unsigned `length - pos` of the loop would wrap.
        pos = std::min(length, data_at + ((std::size_t{size} + 1) & ~std::size_t{1}));
    }
}

// The pointer leads into the list and may go stale once set() appends or the list is rebuilt.
const image_resources::resource* image_resources::get(std::uint16_t id) const {
    for (const resource& r : list_)
        if (r.id == id && r.signature == "8BIM") return &r;
    return nullptr;
}

void image_resources::set(std::uint16_t id, std::vector<std::uint8_t> data) {
    for (resource& r : list_)
        if (r.id == id && r.signature == "8BIM") {
            r.data = std::move(data);
            return;
        }
    list_.push_back({"8BIM", id, {}, std::move(data)});
}

void image_resources::keep_last(std::uint16_t id) {
    auto same = [&](const resource& r) { return r.id == id && r.signature == "8BIM"; };
    const auto last = std::find_if(list_.rbegin(), list_.rend(), same);
    if (last == list_.rend()) return;
    // The survivor is known by its address, which holds because list_ is not replaced until the
    // loop has ended.
    const resource* keep = &*last;
    std::vector<resource> out;
    out.reserve(list_.size());
    for (resource& r : list_)
        if (&r == keep || !same(r)) out.push_back(std::move(r));
    list_ = std::move(out);
}

void image_resources::remove(std::uint16_t id) {
    list_.erase(std::remove_if(list_.begin(), list_.end(),
                               [&](const resource& r) { return r.id == id && r.signature == "8BIM"; }),
                list_.end());
}

std::vector<std::uint8_t> image_resources::update() const {
    std::vector<std::uint8_t> out;
    for (const resource& r : list_) {
        out.insert(out.end(), r.signature.begin(), r.signature.end());
        out.push_back(std::uint8_t(r.id >> 8));
        out.push_back(std::uint8_t(r.id));
        // The length byte can hold no more than 255, so a longer name is cut.
        const std::size_t name_length = std::min<std::size_t>(r.name.size(), 255);
        out.push_back(static_cast<std::uint8_t>(name_length));
        out.insert(out.end(), r.name.begin(), r.name.begin() + static_cast<std::ptrdiff_t>(name_length));
        if ((name_length + 1) & 1) out.push_back(0);
        const auto size = static_cast<std::uint32_t>(r.data.size());
        for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(size >> shift));
        out.insert(out.end(), r.data.begin(), r.data.end());
        if (size & 1) out.push_back(0);
    }
    return out;
}

}  // namespace meta
