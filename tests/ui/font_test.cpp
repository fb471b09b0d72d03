// The glyph strip, the character map, and system text measured, elided and drawn.
#include "ui/font.h"
#include "ui/system_text.h"
#include "ui_fixture.h"


using namespace ui_test;

namespace {

class font_test : public ui_test_base {};

// Strict UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(const std::string& s) {
    // The step to the next character is made at the end of the body, because its length is known
    // only once the lead byte is decoded.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes that the lead byte announces: bits 110 give 1,
        // 1110 give 2 and 11110 give 3. A stray continuation byte or a lead from 0xF8 up gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Rejects a sequence cut off by the end of the string: with size 3, a two-byte lead at
        // index 2 gives 2 + 1 >= 3. For ASCII the added 1 keeps the test from firing on the last
        // byte.
        if (n < 0 || i + n >= s.size() + (n == 0)) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Smallest code point allowed for each length. The bytes C0 80 decode to 0, below 0x80,
        // and are refused as an overlong form.
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The point passed to measure_text is input as well as output: its x can carry a wrap width, as
// the measuring test shows. Here it is left at its default.
int width_of(const std::string& text, int type = 2) {
    point size;
    kiv::measure_text(text, size, type);
    return size.x;
}

TEST_F(font_test, a_strip_with_three_marker_pairs_fills_three_slots) {
    temp_folder dir;
    // Markers in row 0: green starts, blue ends; glyph pixels carry their column below.
    // The end marker in the last column is never examined.
    const int starts[] = {0, 4, 8, 10}, ends[] = {2, 7, 9, 11};
    write_png(dir.path("font.png"), 12, 6, [&](int x, int y) {
        if (y > 0) return colour{std::uint8_t(x * 10), 0, 0, 255};
        for (int s : starts)
            if (x == s) return colour{0, 255, 0, 255};
        for (int e : ends)
            if (x == e) return colour{0, 0, 255, 255};
        return colour{};
    });
    kiv::font f;
    f.load_glyphs(dir.path("font.png"));
    EXPECT_EQ(&kiv::current_font(), &f);
    ASSERT_EQ(f.glyph_count(), 3);
    // Both marker columns belong to the glyph, so the width is end - start + 1: columns 0 to 2
    // give 3, 4 to 7 give 4, 8 to 9 give 2. The marker row is dropped, which leaves 5 of 6 rows.
    const int widths[] = {3, 4, 2};
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(f.glyph(g)->frame.width, widths[g]);
        EXPECT_EQ(f.glyph(g)->frame.height, 5);
        // Red holds ten times the source column, so a value of 40 shows that glyph 1 was cut out
        // beginning at column 4.
        EXPECT_EQ(px(*f.glyph(g), 0, 0).r, starts[g] * 10) << g;
    }
    EXPECT_EQ(f.glyph_for('a'), 0);
    // An index past the last glyph gives null, which a caller has to check before using the
    // result.
    EXPECT_EQ(f.glyph(3), nullptr);
}

TEST_F(font_test, strips_too_small_or_missing_give_no_glyphs) {
    temp_folder dir;
    solid_png(dir.path("thin.png"), 1, 8, colour{0, 255, 0, 255});
    for (const std::string& path : {dir.path("thin.png"), dir.path("absent.png")}) {
        kiv::font f;
        f.load_glyphs(path);
        EXPECT_EQ(f.glyph_count(), 0) << path;
        // A character can therefore map to an index for which no glyph was loaded. An index from
        // glyph_for does not prove that glyph() returns something.
        EXPECT_EQ(f.glyph_for('a'), 0) << "the map is built anyway";
    }
}

TEST_F(font_test, the_generated_strip_and_the_character_map) {
    kiv::font f;
    f.load_glyphs(std::string(TAMOR_SKIN_DIR) + "/font.png");
    EXPECT_EQ(f.glyph_count(), kiv::font::map_glyph_count);
    struct {
        // Codes above ASCII are not Unicode values: a two-byte character is its first byte times
        // 1000 plus its second. The bytes C3 A0 are 195 and 160, which gives 195160.
        std::int64_t code;
        int glyph;
    } cases[] = {{'a', 0},      {'z', 25},     {'0', 26},     {'9', 35},     {'.', 36},     {'+', 38},
                 {'A', 39},     {'Z', 64},     {'?', 66},     {';', 72},     {195160, 73},  {195175, 88},
                 {195176, -1},  {195177, 89},  {195182, 94},  {195185, 95},  {195191, 101}, {'\'', 102},
                 {'@', 104},    {'"', 114},    {'\\', 119},   {'~', 121},    {194176, 122}, {'=', 123},
                 {194161, 124}, {194181, 128}, {' ', -1},     {223191, -1},  {195192, -1},  {-5, -1}};
    for (const auto& c : cases) EXPECT_EQ(f.glyph_for(c.code), c.glyph) << c.code;
    // The backslash sits in slots 65 and 119, and the table above expects 119: the later slot
    // wins.
    EXPECT_EQ(f.glyph_to_character[65], '\\') << "slot 65 keeps a backslash no character maps to";
    for (int g = 0; g < f.glyph_count(); ++g) EXPECT_GT(f.glyph(g)->frame.width, 0) << g;

    const std::string text = "a\xC3\xA0\xDF\xBFz\xC3";  // a, a-grave, U+07FF, z, a cut lead byte
    std::size_t i = 0;
    std::vector<std::int64_t> codes;
    while (i < text.size()) codes.push_back(kiv::font::next_character_code(text, i));
    // Each call moves i past what it read, one byte for 'a' and two for C3 A0. The cut lead byte
    // at the end comes back alone as 195 and still advances i, otherwise the loop would not
    // finish.
    EXPECT_EQ(codes, (std::vector<std::int64_t>{'a', 195160, 223191, 'z', 195}));
}

// The map answers for every code as a table with one entry per code would: the glyph of the
// last slot holding the character, none for every other code.
TEST_F(font_test, every_code_finds_the_glyph_a_full_table_gives) {
    kiv::font f;
    f.load_glyphs(std::string(TAMOR_SKIN_DIR) + "/font.png");
    std::vector<int> full(kiv::font::last_character_code + 1, -1);
    // Slots are written in ascending order, so a character held twice ends up with its later slot,
    // the same rule the map has to follow.
    for (int g = 0; g < kiv::font::map_glyph_count; ++g) full[std::size_t(f.glyph_to_character[g])] = g;
    int mapped = 0;
    // The range runs below zero and well past the last code, where the map must answer -1 and the
    // reference table must not be indexed.
    for (std::int64_t code = -3; code <= kiv::font::last_character_code + 30000; ++code) {
        const int want = code >= 0 && code <= kiv::font::last_character_code ? full[std::size_t(code)] : -1;
        ASSERT_EQ(f.glyph_for(code), want) << code;
        mapped += want >= 0;
    }
    // This counts codes, not slots, so the doubled character makes it one less than the number of
    // slots.
    EXPECT_EQ(mapped, kiv::font::map_glyph_count - 1) << "one character holds two slots";
}

TEST_F(font_test, the_font_leaves_the_registry_when_destroyed) {
    {
        kiv::font f;
        f.load_glyphs("");
        EXPECT_EQ(kiv::framework_registry::get(kiv::slot_font), &f);
    }
    EXPECT_EQ(kiv::framework_registry::get(kiv::slot_font), nullptr);
    // With the registry slot empty, current_font() still returns a usable font, with the small
    // size type 2.
    EXPECT_EQ(kiv::current_font().size_type.value, 2);
}

TEST_F(font_test, measuring) {
    point empty;
    kiv::measure_text("", empty, 2);
    EXPECT_EQ(empty.x, 1);
    point one;
    kiv::measure_text("Word", one, 2);
    // The measured height is one pixel more than the lines take up, so the line height is y - 1.
    // The wrapped check below takes off the same pixel.
    const int line = one.y - 1;
    EXPECT_GT(line, 8);
    // The incoming x of 256 is the width to wrap at. The result may be 257 because measuring adds
    // one pixel, just as empty text measures 1.
    point wrapped{256, 0};
    const std::string long_text(40, 'x');
    std::string words;
    for (int i = 0; i < 12; ++i) words += long_text.substr(0, 10) + " ";
    kiv::measure_text(words, wrapped, 2);
    EXPECT_LE(wrapped.x, 257);
    EXPECT_GE(wrapped.y - 1, 2 * line);
    EXPECT_EQ((wrapped.y - 1) % line, 0) << "whole lines";
    EXPECT_LT(width_of("Sample", 2), width_of("Sample", 4));
    EXPECT_LT(width_of("Sample", 4), width_of("Sample", 5));
    EXPECT_EQ(width_of("Sample", 9), width_of("Sample", 2)) << "an unknown size type uses the small size";
    // Markup characters are text, not markup.
    EXPECT_GT(width_of("<b>&amp;</b>"), width_of("&"));
}

TEST_F(font_test, eliding_a_table_of_texts) {
    kiv::font& f = kiv::current_font();
    const std::string dots_only = "...";
    const int dots = width_of(dots_only);
    const std::string texts[] = {"A plain ASCII file name.jpg",
                                 "Fa\xC3\xA7" "ade de l'\xC3\xA9glise \xC3\xA0 C\xC3\xB4me",
                                 "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xCE\xB1\xCE\xBA\xCF\x81\xCF\x8C\xCF\x80\xCE\xBF\xCE\xBB\xCE\xB7",
                                 "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C\xE6\x99\xAF\xE5\x86\x99\xE7\x9C\x9F",
                                 "Party \xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89 night",
                                 "bad \xFF\xFE bytes \xC3 in a name",
                                 "<b>Tom & Jerry</b> &amp; co",
                                 ""};
    // The widths around dots test the boundary: at dots the three dots just fit, and at dots - 1
    // they no longer do.
    const int widths[] = {400, 80, 40, dots + 2, dots, dots - 1, 3, 0};
    for (const std::string& text : texts)
        for (int w : widths)
            for (bool left : {false, true}) {
                const kiv::rect area{0, 0, w, 20};
                const std::string out =
                    left ? kiv::font::elide_text_left(f, text, area) : kiv::font::elide_text(f, text, area);
                SCOPED_TRACE(text + " / " + std::to_string(w) + (left ? " left" : ""));
                EXPECT_TRUE(is_valid_utf8(out));
                if (text.empty()) {
                    EXPECT_EQ(out, "");
                    continue;
                }
                // Eliding works on the repaired text, so for the input with bad bytes the result
                // is compared with that and not with the raw string.
                const std::string valid = kiv::valid_utf8(text);
                if (width_of(valid) <= w) {
                    EXPECT_EQ(out, valid);
                    continue;
                }
                // An empty result is left out because even empty text measures 1 pixel, which
                // would exceed a width of 0.
                if (!out.empty()) {
                    EXPECT_LE(width_of(out), w);
                }
                if (w >= dots) {
                    // Stops the test if the result is shorter than the dots, since the substr
                    // calls below would then start out of range.
                    ASSERT_GE(out.size(), 3u);
                    EXPECT_EQ(left ? out.substr(0, 3) : out.substr(out.size() - 3), "...");
                    const std::string kept = left ? out.substr(3) : out.substr(0, out.size() - 3);
                    // Text elided on the left must keep an exact tail of the original, and text
                    // elided on the right an exact head, with nothing altered in between.
                    EXPECT_TRUE(left ? valid.ends_with(kept) : valid.starts_with(kept));
                } else {
                    // This also passes for an empty string, so a narrow area may get fewer dots or
                    // none.
                    EXPECT_EQ(out.find_first_not_of('.'), std::string::npos) << "only dots fit";
                }
            }
}

TEST_F(font_test, rendering_puts_coverage_into_alpha_only) {
    layer target;
    make(target, 60, 20, colour{});
    // The area starts at 2, 2 and is 60 wide, so it reaches 2 pixels past the right edge of the
    // layer and drawing has to clip there.
    kiv::render_text(&target, rect{2, 2, 60, 18}, "Hg <&>", false, 4);
    int covered = 0, coloured = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            const colour c = px(target, x, y);
            covered += c.a > 0;
            // The text is black, so on a transparent layer the red, green and blue values stay 0
            // and only alpha records the glyph shapes.
            coloured += c.r || c.g || c.b;
            if (x < 2 || y < 2) {
                EXPECT_EQ(c.a, 0) << x << "," << y;
            }
        }
    EXPECT_GT(covered, 20);
    EXPECT_EQ(coloured, 0);

    layer over;
    make(over, 60, 20, colour{200, 200, 200, 255});
    kiv::render_text(&over, rect{2, 2, 60, 18}, "Hg", true, 4);
    // On an opaque layer the same coverage blends black into the 200 grey, so red falls while
    // alpha must stay 255.
    int darkened = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            darkened += px(over, x, y).r < 200;
            EXPECT_EQ(px(over, x, y).a, 255);
        }
    EXPECT_GT(darkened, 10);
}

TEST_F(font_test, cursors_by_type) {
    kiv::viewport v;
    open_viewport(v, 50, 50);
    using kiv::cursor_shape;
    // Indexed by cursor type. Types 0 and 8 both give the arrow.
    const cursor_shape shapes[] = {cursor_shape::arrow,   cursor_shape::ibeam,    cursor_shape::cross,
                                   cursor_shape::size_ns, cursor_shape::size_we,  cursor_shape::up_arrow,
                                   cursor_shape::wait,    cursor_shape::hand,     cursor_shape::arrow};
    for (int type = 0; type <= 8; ++type) {
        // A value other than 0 is stored first, so that the 0 read afterwards shows that
        // set_cursor resets it.
        kiv::remembered_cursor_type = 3;
        kiv::set_cursor(type);
        EXPECT_EQ(backend.cursor(v), shapes[type]) << type;
        EXPECT_EQ(kiv::remembered_cursor_type, 0);
    }
    v.close();
}

}  // namespace
