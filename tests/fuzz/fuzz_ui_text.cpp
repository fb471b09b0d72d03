// Interface text comes from file names and metadata: any bytes must measure, elide into valid
// UTF-8 that fits, and walk the glyph map without leaving its table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/rect.h"
#include "ui/font.h"
#include "ui/system_text.h"

// Fontconfig keeps its font cache for the life of the process and never frees it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 512) return 0;
    const int width = data[0];
    const int size_type = data[1] % 7;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    kiv::font& f = kiv::current_font();
    f.size_type.set(size_type);
    const kiv::rect area{0, 0, width, 20};
    for (const std::string& out : {kiv::font::elide_text(f, text, area), kiv::font::elide_text_left(f, text, area)}) {
        if (kiv::valid_utf8(out) != out) std::abort();
        kiv::point s;
        kiv::measure_text(out, s, size_type);
        if (!out.empty() && s.x > width && kiv::valid_utf8(text) != out) std::abort();
    }
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t before = i;
        const int g = f.glyph_for(kiv::font::next_character_code(text, i));
        if (i <= before || g < -1 || g >= kiv::font::max_glyphs) std::abort();
    }
    return 0;
}
