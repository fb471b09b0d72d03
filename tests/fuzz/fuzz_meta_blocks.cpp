// The writer's block editors on arbitrary bytes: the first byte picks the TIFF editor, the
// image-resource list or the IIM datasets. Whatever parses must survive an edit and an update,
// and what an update gives must parse again and hold the edit.
#include "meta/iim.h"
#include "meta/image_resources.h"
#include "meta/tiff_block.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

void tiff(const std::uint8_t* data, std::size_t size) {
    meta::tiff_block t;
    try {
        t.parse(data, size);
    } catch (const meta::tiff_error&) {
        return;
    }
    std::vector<std::uint8_t> v;
    t.put16(v, 7);
    t.set_tag(meta::tiff_dir::ifd0, 274, 3, 1, v);
    t.set_tag(meta::tiff_dir::gps, 1, 2, 2, {'N', 0});
    for (meta::tiff_update mode : {meta::tiff_update::compact, meta::tiff_update::append}) {
        std::vector<std::uint8_t> out;
        std::string why;
        if (!t.update(mode, out, why)) continue;
        meta::tiff_block back;
        back.parse(out.data(), out.size());  // throws (and so fails) on a broken stream
        meta::tiff_block::value_view got;
        if (!back.get_tag(meta::tiff_dir::gps, 1, got) || !got.data || got.data[0] != 'N')
            __builtin_trap();
    }
    // With what can't be written in place taken back, the rest is written in place: the same
    // size, and a stream that parses again.
    for (meta::tiff_dir d : t.grown_directories()) t.keep_only_in_place_changes(d);
    std::vector<std::uint8_t> out;
    std::string why;
    if (!t.update(meta::tiff_update::in_place, out, why) || out.size() != size) __builtin_trap();
    meta::tiff_block back;
    back.parse(out.data(), out.size());
}

void resources(const std::uint8_t* data, std::size_t size) {
    meta::image_resources list;
    try {
        list.parse(data, size);
    } catch (const meta::resource_error&) {
        return;
    }
    list.set(1061, std::vector<std::uint8_t>(16, 1));
    const std::vector<std::uint8_t> out = list.update();
    meta::image_resources back;
    back.parse(out.data(), out.size());
    if (!back.get(1061) || back.update() != out) __builtin_trap();
}

void datasets(const std::uint8_t* data, std::size_t size) {
    meta::iim_block iim;
    try {
        iim.parse(data, size);
    } catch (const meta::iim_error&) {
        return;
    }
    iim.set(25, "keyword");
    const std::vector<std::uint8_t> out = iim.update();
    meta::iim_block back;
    back.parse(out.data(), out.size());
    if (back.values(25).empty() || back.values(25).back() != "keyword") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    switch (data[0] % 3) {
        case 0: tiff(data + 1, size - 1); break;
        case 1: resources(data + 1, size - 1); break;
        case 2: datasets(data + 1, size - 1); break;
    }
    return 0;
}
