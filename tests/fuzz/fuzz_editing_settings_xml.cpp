// The editors' forgiving XML reader on arbitrary text, and the three readers built on it (quick
// layout, template, colour-label names): no crash, a layout held to its limits, and names that
// are written back read back as themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "editing/color_label_names.h"
#include "fuzz_input.h"
#include "editing/iptc_layout.h"
#include "editing/settings_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    kiv::settings_xml_document doc;
    kiv::parse_settings_xml(text, doc);

    static const fuzz::scratch_file file("_editing.xml");
    const std::string& path = file.path;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    meta::tag_list rows;
    kiv::iptc_layout::load_quick_layout_file(path, rows);
    if (rows.size() > kiv::iptc_layout::max_rows) std::abort();
    const auto size_of = kiv::iptc_layout::measure_layout(rows);
    if (size_of.first > 14 + 414 * (kiv::iptc_layout::max_columns - 1) + 415) std::abort();

    std::vector<kiv::iptc_field_state> fields;
    meta::tag_list full;
    kiv::iptc_layout::build_full_layout(full);
    for (const meta::tag& r : full)
        if (r.group == "iptc" || r.group == "xmp") fields.push_back({r.group, r.name, "", false});
    kiv::load_iptc_template(path, fields);

    kiv::color_label_boxes boxes = kiv::default_color_label_boxes();
    kiv::load_color_label_file(path, boxes);
    std::string error;
    if (kiv::save_color_label_file(path, boxes, error)) {
        kiv::color_label_boxes again = kiv::default_color_label_boxes();
        kiv::load_color_label_file(path, again);
        for (int i = 0; i < kiv::color_label_rows; ++i) {
            // A name made only of white space or holding bytes XML cannot carry may not survive.
            if (boxes[i].find_first_not_of(" \t\r\n") == std::string::npos) continue;
            bool plain = true;
            for (unsigned char c : boxes[i]) plain = plain && (c >= 0x20 && c < 0x7F);
            if (plain && again[i] != boxes[i]) std::abort();
        }
    }
    return 0;
}
