// The tag record every reader fills and every view, index and writer consumes, and the small
// value vocabulary of the photo model: rating, pick/reject flag and colour label with their edit
// codes.
//
// A tag list keeps insertion order and allows duplicates (IFD0 and IFD1 both carry XResolution);
// lookups see the first one. Tags are plain values: a list is filled on one thread and handed over
// whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meta {

class tag {
public:
    tag() = default;
    tag(std::string group, std::string name, std::string value, std::string type, std::string id,
        std::uint8_t added = 0, std::uint8_t mark = 0);
    tag(const tag&) = default;
    tag(tag&&) noexcept = default;
    tag& operator=(const tag&) = default;
    tag& operator=(tag&&) noexcept = default;
    virtual ~tag() = default;

    // Assigns all seven fields in one call.
    virtual void set(const std::string& id, const std::string& group, const std::string& name,
                     const std::string& value, const std::string& type, std::uint8_t added,
                     std::uint8_t mark);
    // Kept as a hook for subclasses; does nothing here.
    virtual void reserved() {}

    // The label shown for the tag, its help text and its value as the user sees it; each chooses
    // by group ("exif", "iptc", "gps", "tiff", "xmp", "system"), any other group shows the raw
    // name and value.
    std::string display_name() const;
    std::string tooltip() const;
    std::string display_value() const;

    std::string group;  // "exif", "tiff", "gps", "iptc", "xmp" or "system"
    std::string name;   // tag name, IIM dataset name or XMP property path ("dc:subject[1]")
    std::string value;  // UTF-8
    std::string type;   // TIFF field type name, "string" or "int"; may be empty
    std::string id;     // decimal TIFF tag number, or "record:dataset" for IIM; may be empty
    std::uint8_t added = 0;  // 1 when add_tag_if_absent made the tag
    std::uint8_t mark = 0;   // whatever the caller of add_tag_if_absent or set passed
};

using tag_list = std::vector<tag>;

// The first tag whose group and name equal these byte for byte, or null.
// Views, so that a name written in the code is looked up without a string made for it.
const tag* find_tag(const tag_list& list, std::string_view group, std::string_view name);
tag* find_tag(tag_list& list, std::string_view group, std::string_view name);

// Appends a tag with added = 1 unless one with this group and name is present; an existing tag
// keeps its value, type and id.
void add_tag_if_absent(tag_list& list, const std::string& group, const std::string& name,
                       const std::string& value, const std::string& type, const std::string& id,
                       std::uint8_t mark);

// Edit codes: one step up or down, clamped to the range; any other code is the new value.
inline constexpr std::uint8_t edit_step_up = 'd';
inline constexpr std::uint8_t edit_step_down = 'e';

// Ranges: rating -1..5, flag -1..1, colour label 0..7. The stored byte is read as signed, so a
// stored 255 is -1.
void step_rating(std::int8_t& stored, std::uint8_t code);
void step_flag(std::int8_t& stored, std::uint8_t code);
void step_color_label(std::int8_t& stored, std::uint8_t code);

// "-1" to "5"; the empty text for anything else.
std::string rating_text(std::int8_t rating);

// The stars of an xmp:Rating text, the one reading of it for the whole program. The text is a
// decimal number: one sign, digits with a point and an exponent if any (leading blanks and
// anything after the number are ignored). Only whole stars of the value as written count,
// exactly, however many digits and whatever exponent: 4.5, 4.99999999999999999 and
// 4.99999999999999999e0 are 4. Below 0 is -1 (rejected), above 5 is 5, however far; a text that
// does not start with a number ("abc", "+-3", "inf", "nan") is 0 (unrated). A caller that shows
// no rejects clamps the -1 itself.
int parse_xmp_rating(const std::string& text);

// The colour-label names written as xmp:Label, labels 1 to 7. They may be replaced on the
// interface thread while image workers read them, so every access copies under a lock.
inline constexpr int label_count = 7;
std::array<std::string, label_count> label_names();
void set_label_names(const std::array<std::string, label_count>& names);
void set_label_name(int label, const std::string& name);
void reset_label_names();

// The fixed colour words accepted beside the label names, labels 1 to 7.
extern const std::array<const char*, label_count> color_words;

// The current name of label 1 to 7; the empty text for 0 and every other value.
std::string label_name(int label);

// The label code of an xmp:Label text: exact comparison with the label names, then the colour
// words; the last match wins; 0 when nothing matches.
int parse_xmp_label(const std::string& text);

// The label code of a text stored or typed elsewhere: a leading number is applied as an edit
// code to 0, else a case-insensitive match of label names then colour words; 0 when nothing does.
int parse_color_label_text(const std::string& text);

// Label and rating from the XMP tags of a list (xmp:Label, xmp:Rating clamped to 0..5).
void read_label_and_rating(const tag_list& list, int& label, int& rating);

}  // namespace meta
