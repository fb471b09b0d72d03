/*
 * Cuts a strip image into glyph layers, maps character codes to them, and measures, places and
 * shortens text for widgets. Glyph numbers come purely from position: the n-th glyph cut from the
 * strip belongs to the n-th entry of slot_characters, so the two orders must match. The placement
 * and shortening helpers don't use the glyphs; they measure system text at the font's current size
 * type. Loading a strip registers the font as the current one, and current_font falls back to a
 * built-in instance while none is registered.
 */
#include "ui/font.h"

#include "ui/draw.h"
#include "ui/input.h"
#include "ui/layer.h"
#include "ui/system_text.h"

#include <algorithm>
#include <cstring>

namespace kiv {

namespace {

// The strip's slot order: every glyph of the generated strip sits at a fixed slot.
std::vector<std::int32_t> slot_characters() {
    // The index in this list is the glyph number: 'a' is 0, '0' is 26, 'A' is 39. Inserting or
    // removing an entry shifts the glyph of each character after it. The list has 129 entries.
    std::vector<std::int32_t> s;
    for (char c = 'a'; c <= 'z'; ++c) s.push_back(c);
    for (char c = '0'; c <= '9'; ++c) s.push_back(c);
    for (char c : std::string(".-+")) s.push_back(c);
    for (char c = 'A'; c <= 'Z'; ++c) s.push_back(c);
    s.push_back('\\');  // slot 65: the later backslash slot wins the map
    for (char c : std::string("?<>/_:;")) s.push_back(c);
    for (int code = 195160; code <= 195175; ++code) s.push_back(code);
    for (int code = 195177; code <= 195182; ++code) s.push_back(code);
    for (int code = 195185; code <= 195191; ++code) s.push_back(code);
    for (char c : std::string("'!@#$%^&*(),\"{}[]\\|~")) s.push_back(static_cast<unsigned char>(c));
    s.push_back(194176);
    s.push_back('=');
    for (int code : {194161, 194177, 194169, 194174, 194181}) s.push_back(code);
    return s;
}

font& builtin_font() {
    static font f;
    return f;
}

int measured_width(const std::string& text, int size_type) {
    point size;
    measure_text(text, size, size_type);
    return size.x;
}

// Character boundaries of a UTF-8 text (the text is valid UTF-8): 0, ..., text.size().
std::vector<std::size_t> boundaries(const std::string& text) {
    std::vector<std::size_t> b;
    // Bytes of the form 10xxxxxx continue a character and are skipped. A one-byte, a two-byte and
    // a one-byte character in a row give 0, 1, 3, 4, so the character count is one less than the
    // number of boundaries.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) b.push_back(i);
    b.push_back(text.size());
    return b;
}

// The longest candidate that fits, candidates ordered from shortest to longest; widths grow
// with length apart from kerning, so a binary search finds it and a short walk down makes sure.
template <typename Make>
std::string longest_fitting(std::size_t count, const Make& make, int width, int size_type) {
    std::size_t lo = 0, hi = count;  // candidate lo fits is not known yet
    while (lo < hi) {
        // Rounding up matters: with lo = 3 and hi = 4, rounding down would give mid = 3 and lo =
        // mid would loop forever.
        std::size_t mid = (lo + hi + 1) / 2;
        if (measured_width(make(mid), size_type) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // The first pass tests k = lo, then shorter candidates down to 0. If even candidate 0 is too
    // wide, the result is an empty string.
    for (std::size_t k = lo + 1; k-- > 0;) {
        std::string candidate = make(k);
        if (measured_width(candidate, size_type) <= width) return candidate;
    }
    return {};
}

std::string elide(font& f, const std::string& input, const rect& area, bool from_front) {
    const std::string text = valid_utf8(input);
    const int type = f.size_type.value;
    if (text.empty() || measured_width(text, type) <= area.width) return text;
    const std::vector<std::size_t> b = boundaries(text);
    // At least 1 here, because empty text has already returned, so kept - 1 cannot wrap around.
    // The full character count is not a candidate, as the whole text has just proved too wide.
    const std::size_t kept = b.size() - 1;  // characters
    // Candidates keep 0 .. kept-1 characters with the dots.
    std::string result = longest_fitting(
        kept - 1,
        [&](std::size_t n) {
            // With "abcdef" and n = 2 this gives "...ef" from the front form (b[6 - 2] = 4) and
            // "ab..." from the other.
            return from_front ? "..." + text.substr(b[kept - n]) : text.substr(0, b[n]) + "...";
        },
        area.width, type);
    if (!result.empty()) return result;
    // Narrower than "...": as much of the dots as fits.
    return longest_fitting(3, [](std::size_t n) { return std::string(n, '.'); }, area.width, type);
}

}  // namespace

font::font() {
    // -1 marks a code without a glyph; the zeros from the member initialiser would point each code
    // at glyph 0.
    character_to_glyph_.fill(-1);
    size_type.value = 2;
    remembered_size_type.value = 2;
    size_type.before_change.add(funct<font>(this, &font::on_size_type_before_change));
}

font::~font() {
    // A freed font must not stay current: the next text user would read freed memory.
    if (framework_registry::get(slot_font) == this) framework_registry::set(slot_font, nullptr);
    size_type.before_change.remove(funct<font>(this, &font::on_size_type_before_change));
}

layer* font::glyph(int index) const {
    if (index < 0 || index >= glyph_count_) return nullptr;
    return glyphs[index].get();
}

int font::map_index(std::int64_t code) {
    // The upper bound keeps the index inside the table. For 195160, lead is 195 and trail 160,
    // giving 256 + 1 * 64 + 32 = 352. Numbers that are neither one byte nor a valid lead and trail
    // pair, such as 300, give -1.
    if (code < 0 || code > last_character_code) return -1;
    if (code < one_byte_codes) return int(code);
    const std::int64_t lead = code / 1000, trail = code % 1000;
    if (lead < 0xC2 || lead > 0xDF || trail < 0x80 || trail > 0xBF) return -1;
    return one_byte_codes + int(lead - 0xC2) * 64 + int(trail - 0x80);
}

int font::glyph_for(std::int64_t code) const {
    const int at = map_index(code);
    return at < 0 ? -1 : character_to_glyph_[static_cast<std::size_t>(at)];
}

std::int64_t font::next_character_code(const std::string& text, std::size_t& i) {
    // `i` must be below text.size(). Bytes 195 160 return 195160 and advance by 2. A three-byte
    // character comes back as three separate codes, none of which has a glyph.
    const unsigned char first = static_cast<unsigned char>(text[i]);
    if (first >= 0xC2 && first <= 0xDF && i + 1 < text.size()) {
        const unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if ((second & 0xC0) == 0x80) {
            i += 2;
            return std::int64_t{first} * 1000 + second;
        }
    }
    ++i;
    return first;
}

void font::build_character_map() {
    character_to_glyph_.fill(-1);
    glyph_to_character.fill(0);
    const std::vector<std::int32_t> slots = slot_characters();
    for (std::size_t g = 0; g < slots.size(); ++g) {
        glyph_to_character[g] = slots[g];
        const int at = map_index(slots[g]);
        if (at >= 0) character_to_glyph_[static_cast<std::size_t>(at)] = static_cast<std::int16_t>(g);
    }
}

void font::load_glyphs(const std::string& strip_path) {
    // Registration comes before loading, so the font becomes current even when the strip fails to
    // load.
    framework_registry::set(slot_font, this);
    // Layers handed out earlier by glyph() are destroyed here; callers must not keep those
    // pointers across a reload.
    for (auto& g : glyphs) g.reset();
    glyph_count_ = 0;
    layer strip;
    strip.create_simple(nullptr, 0, 0, 0, 0, "", false);
    const bool loaded = strip.load_image(strip_path, false);
    build_character_map();
    if (!loaded || !strip.pixels || strip.buffer_width < 2 || strip.buffer_height < 2) return;
    // Row 0 of the strip carries only the markers, so the glyph pixels start at row 1 and the
    // height is one less.
    const int glyph_height = strip.buffer_height - 1;
    int start = 0;
    // The last column is never a marker: a start there could hold no glyph.
    for (int x = 0; x <= strip.buffer_width - 2 && glyph_count_ < max_glyphs; ++x) {
        const std::uint8_t* m = strip.pixel(x, 0);
        // An opaque marker pixel with full green starts a glyph and one with full blue ends it;
        // green is tested first, so a pixel with both counts as a start. Both marker columns
        // belong to the glyph: start 4 and end 9 give a width of 6.
        if (m[3] == 255 && m[1] == 255) {
            start = x;
        } else if (m[3] == 255 && m[2] == 255) {
            const int width = x - start + 1;
            auto g = std::make_unique<layer>();
            g->create_simple(nullptr, 0, 0, width, glyph_height, "", false);
            // A glyph whose buffer is missing still takes its slot, so the numbering of the
            // following glyphs does not shift.
            if (g->pixels)
                for (int y = 0; y < glyph_height; ++y)
                    std::memcpy(g->pixel(0, y), strip.pixel(start, y + 1), std::size_t(width) * 4);
            glyphs[glyph_count_++] = std::move(g);
        }
    }
    on_loaded();
}

void font::center_text_rect(rect& out, font& f, const rect& area, const std::string& text) {
    // Empty text leaves `out` as the caller passed it.
    if (text.empty()) return;
    point size{area.width, 0};
    measure_text(text, size, f.size_type.value);
    out.width = size.x;
    out.height = size.y;
    out.x = (area.width - size.x) / 2;
    // The vertical offset is half the free height plus 1: an area 30 high with text 13 high gives
    // 17 / 2 + 1 = 9.
    out.y = std::max((area.height - size.y) / 2 + 1, area.y);
}

void font::left_text_rect(rect& out, const std::string& text, font& f, const rect& area, int temporary_size_type) {
    if (text.empty()) return;
    // 0 means keep the current size. Setting another one saves the old size through the
    // before_change handler, and restore_size_type brings it back right after measuring, so the
    // caller must choose the size again when drawing.
    if (temporary_size_type != 0) f.size_type.set(temporary_size_type);
    point size{area.width, 0};
    measure_text(text, size, f.size_type.value);
    if (temporary_size_type != 0) f.restore_size_type();
    out.width = size.x;
    out.height = size.y;
    out.x = area.x + 1;
    out.y = std::max((area.height - size.y) / 2 + 1, 0);
}

rect font::right_text_rect(const rect& area, const std::string& text, font& f) {
    rect out;
    if (text.empty()) return out;
    point size{area.width, 0};
    measure_text(text, size, f.size_type.value);
    out.width = size.x;
    out.height = size.y;
    // One pixel stays free at the right edge: an area at x 10 of width 100 with text 30 wide gives
    // 10 + 100 - 30 - 1 = 79.
    out.x = std::max(area.x + area.width - size.x - 1, 0);
    out.y = std::max((area.height - size.y) / 2 + 1, 0);
    return out;
}

std::string font::elide_text(font& f, const std::string& text, const rect& area) {
    return elide(f, text, area, false);
}

std::string font::elide_text_left(font& f, const std::string& text, const rect& area) {
    return elide(f, text, area, true);
}

font& current_font() {
    if (auto* f = static_cast<font*>(framework_registry::get(slot_font))) return *f;
    return builtin_font();
}

}  // namespace kiv
