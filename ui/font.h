// The glyph strip of the skin and the text geometry every widget shares.
//
// The application holds one `kiv::font`; loading its strip makes it the current font (registry
// slot 10). Its size type says which of the five system text sizes measuring and drawing use; a
// user that needs another size sets it, works, and sets it back to `remembered_size_type`, which
// always holds the size type in force before the last change.
//
// Character codes of the glyph map: a one-byte character is its byte; a two-byte UTF-8
// character is first byte x 1000 + second byte (a-grave, bytes 195 160, is 195160). Longer
// characters have no code. Every lookup is checked against the table's end, because two-byte
// codes reach 223191 while the table stops at 195191.
#pragma once

#include "framework/event.h"
#include "framework/rect.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

class layer;

class font {
public:
    static constexpr int max_glyphs = 255;
    static constexpr int last_character_code = 195191;
    static constexpr int map_glyph_count = 129;

    font();
    font(const font&) = delete;
    font& operator=(const font&) = delete;
    virtual ~font();

    // Makes this font current, loads the strip (RGBA), builds the character map and cuts the
    // glyphs. A strip that cannot be loaded gives no glyphs.
    virtual void load_glyphs(const std::string& strip_path);
    virtual void on_loaded() {}

    void build_character_map();
    // The glyph of a character code, or -1 (no glyph, or a code outside the table).
    int glyph_for(std::int64_t code) const;
    // The character code of the UTF-8 character starting at `i`; `i` moves past it. A byte that
    // starts no valid two-byte character counts as one byte.
    static std::int64_t next_character_code(const std::string& text, std::size_t& i);
    int glyph_count() const { return glyph_count_; }
    layer* glyph(int index) const;

    // Text placement in an area (see the widgets that use them).
    static void center_text_rect(rect& out, font& f, const rect& area, const std::string& text);
    static void left_text_rect(rect& out, const std::string& text, font& f, const rect& area, int temporary_size_type);
    static rect right_text_rect(const rect& area, const std::string& text, font& f);
    // The text shortened on character boundaries until, with "..." behind it (before it for
    // the left form), it fits the area's width. A text that fits comes back unchanged.
    static std::string elide_text(font& f, const std::string& text, const rect& area);
    static std::string elide_text_left(font& f, const std::string& text, const rect& area);
    // The form the views call: the result into `out`, for a width alone.
    static void elide_text(font& f, const std::string& text, std::string& out, int width) {
        out = elide_text(f, text, rect{0, 0, width, 0});
    }

    // Sets the size type to the remembered one (after a temporary change).
    void restore_size_type() {
        const int previous = remembered_size_type.value;  // a copy: the set below rewrites it first
        size_type.set(previous);
    }
    void on_size_type_before_change() { remembered_size_type.set(size_type.value); }

    pint size_type;
    std::array<std::unique_ptr<layer>, max_glyphs> glyphs;
    std::array<std::int32_t, max_glyphs> glyph_to_character{};
    pint remembered_size_type;

private:
    // Every code that can have a glyph is a one-byte character or a two-byte UTF-8 character:
    // the map holds those alone, a few kilobytes where one entry per code up to the last would
    // take 780 KB of fresh memory at every start.
    static constexpr int one_byte_codes = 256;
    static constexpr int map_size = one_byte_codes + (0xDF - 0xC2 + 1) * 64;
    static int map_index(std::int64_t code);

    std::array<std::int16_t, map_size> character_to_glyph_{};
    int glyph_count_ = 0;
};

// The current font (registry slot 10); a built-in font, without glyphs and at size type 2, until
// an application font loads its strip.
font& current_font();

}  // namespace kiv
