// Entry of one geographic coordinate (a latitude or a longitude) in three notations at once:
// degrees, minutes and seconds; degrees and decimal minutes; decimal degrees. Typing into any
// row brings the two others in step, so the value can be entered in whichever form is at hand.
//
// Reading a row never checks a range: minutes of 75 add 1.25 degrees and a latitude of 95 stays
// 95. Whoever writes the value into a photo refuses what lies off the globe.
//
// Numbers are read as their leading number, whatever the process locale: a comma typed as the
// decimal mark reads as a point (a desktop in another language may type one), and a text that
// does not start with a number reads as 0 ("nan" and "inf" are words, not numbers, here).
//
// Invariants:
//  - After the section's `changed` fires, the three rows show the same value.
//  - The radio group's handler is connected before the row's own, so a row never reads its two
//    radios while both are checked.
//  - Every handler `build` connects is disconnected by `teardown`. The focus group is the
//    owner's: it lets go of the rows' widgets (clear) before the rows are torn down.
#pragma once

#include "meta/gps.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/radio_group.h"
#include "ui/text_box.h"

#include <memory>
#include <string>
#include <vector>

namespace kiv {

// The leading integer of a text: blanks, an optional sign and the digits that follow; 0 when
// there are none. Beyond the range of an int it stops at the nearest end.
int leading_integer(const std::string& text);
// The same reading in 64 bits; `overflow` is set (when given) for digits beyond that range, the
// answer then being the nearest end.
long long leading_integer64(const std::string& text, bool* overflow = nullptr);
// The leading decimal number: blanks, an optional sign, digits with one '.' or ',' and an
// optional exponent; 0 when the text does not start with one. Beyond the range of a double it
// is an infinity of the sign typed.
double leading_decimal(const std::string& text);
// Whether the first non-blank character of a text is '-'.
bool typed_negative(const std::string& text);
// Fixed-point text with the given decimals, a point whatever the locale; "-" in front of a
// negative value (and of a value that rounds to zero from below: never "-0.00000").
std::string fixed_text(double value, int decimals);

// A text of the interface string table, or the English text when the table has none.
std::string ui_text(const std::string& key, const char* english);

class angular_control {
public:
    angular_control() = default;
    angular_control(const angular_control&) = delete;
    angular_control& operator=(const angular_control&) = delete;
    virtual ~angular_control();

    virtual void build(layer* parent, int x, int y, int width, int height);
    virtual void read_fields(angular_distance& angle);
    virtual void write_fields(const angular_distance& angle);
    virtual void redraw();
    void teardown();

    void on_text_edited();
    void on_hemisphere_changed(checkbox* radio);

    // The hemisphere the radios choose for the angle.
    int radio_hemisphere(const angular_distance& angle) const;

    std::string skin_prefix;
    bool is_latitude = true;
    focus_group* focus = nullptr;
    event changed;
    bool typed = false;
    // Set by read_fields when a "-" typed in the degrees box chose the negative hemisphere: the
    // row then shows the value again, its radios following the sign.
    bool sign_taken = false;

    struct field {
        textbox label;
        editbox box;
    };
    textbox title;
    std::vector<std::unique_ptr<field>> fields;
    checkbox positive, negative;
    radio_group radios;

protected:
    // Title and fields (label text, initial text, box width) of the notation.
    virtual std::string title_text() const { return ""; }
    struct field_spec {
        std::string label;
        const char* initial;
        int width;
    };
    virtual std::vector<field_spec> field_specs() const { return {}; }

private:
    bool hooked_ = false;
};

class ddmmss_s_type : public angular_control {
public:
    ~ddmmss_s_type() override;
    void read_fields(angular_distance& angle) override;
    void write_fields(const angular_distance& angle) override;

protected:
    std::string title_text() const override;
    std::vector<field_spec> field_specs() const override;
};

class dddmm_mmm_type : public angular_control {
public:
    ~dddmm_mmm_type() override;
    void read_fields(angular_distance& angle) override;
    void write_fields(const angular_distance& angle) override;

protected:
    std::string title_text() const override;
    std::vector<field_spec> field_specs() const override;
};

class ddd_ddddd_type : public angular_control {
public:
    ~ddd_ddddd_type() override;
    void read_fields(angular_distance& angle) override;
    void write_fields(const angular_distance& angle) override;

protected:
    std::string title_text() const override;
    std::vector<field_spec> field_specs() const override;
};

class radial_distance_section {
public:
    radial_distance_section() = default;
    radial_distance_section(const radial_distance_section&) = delete;
    radial_distance_section& operator=(const radial_distance_section&) = delete;
    virtual ~radial_distance_section();

    // The three rows at x = 36 and y, y + 30, y + 60, 20 high.
    virtual void build(layer* parent, int y);
    void teardown();

    void on_control_changed(angular_control* row);
    // The value as the first row shows it; a value typed beyond any number (an infinity) as it
    // was typed.
    void read(angular_distance& angle);

    bool busy = false;
    event changed;
    std::string skin_prefix;
    focus_group* focus = nullptr;
    ddmmss_s_type dms;
    dddmm_mmm_type dm;
    ddd_ddddd_type decimal;
    bool is_latitude = true;

private:
    bool hooked_ = false;
    double value_ = 0;  // the value the last change read
};

}  // namespace kiv
