/*
 * Turns typed text into a latitude or longitude and keeps three rows of boxes and radios in step.
 * When an edit ends or a radio becomes checked, the row records in `typed` which of the two
 * happened and fires `changed`. The section then reads that row into a fresh angle, writes the
 * angle to the other rows and fires its own `changed`; its `busy` flag keeps those writes from
 * starting another round. The skin, focus group and is_latitude have to be set before build, and
 * build has to run before a row is read.
 */
#include "editing/coordinate_entry.h"

#include "ui/interface_text.h"
#include "ui/system_text.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace kiv {

// ---- Reading and writing numbers ---------------------------------------------------------------

namespace {

std::size_t skip_blanks(const std::string& t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    return i;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

long long leading_integer64(const std::string& text, bool* overflow) {
    if (overflow) *overflow = false;
    std::size_t i = skip_blanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && digit(text[i]); ++i) {
        // The range test comes before the multiplication, as signed overflow is undefined. After
        // 922337203685477580 a 7 gives exactly LLONG_MAX, while an 8 lowers the limit to
        // 922337203685477579 and stops the reading.
        const int d = text[i] - '0';
        // Accumulated toward the sign typed, so that the most negative value is reachable.
        if (negative ? value < (LLONG_MIN + d) / 10 : value > (LLONG_MAX - d) / 10) {
            if (overflow) *overflow = true;
            return negative ? LLONG_MIN : LLONG_MAX;
        }
        value = value * 10 + (negative ? -d : d);
    }
    return value;
}

int leading_integer(const std::string& text) {
    const long long v = leading_integer64(text);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Rebuilds the number in a form std::from_chars takes, with a point and no leading sign, and
// applies the sign last: "-1,5e2" is collected as "1.5e2", read as 150 and returned as -150.
double leading_decimal(const std::string& text) {
    std::size_t i = skip_blanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string number;
    bool any_digit = false;
    for (; i < text.size() && digit(text[i]); ++i) number += text[i], any_digit = true;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        number += '.';
        for (++i; i < text.size() && digit(text[i]); ++i) number += text[i], any_digit = true;
    }
    // Digits on either side of the mark count, so ".5" and "5." pass while "-" or "." alone reads
    // as 0.
    if (!any_digit) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // A second index looks ahead, and the exponent is joined only once a digit follows: "12e-"
        // still reads as 12.
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '-' || text[j] == '+')) exponent += text[j++];
        if (j < text.size() && digit(text[j])) {
            for (; j < text.size() && digit(text[j]); ++j) exponent += text[j];
            number += exponent;
        }
    }
    if (number[0] == '.') number.insert(number.begin(), '0');
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    // std::from_chars leaves value unchanged on this error, so the result is put in here: "1e999"
    // becomes HUGE_VAL and "1e-999" becomes 0.
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: the exponent's sign tells which.
        const std::size_t e = number.find('e');
        const bool tiny = e != std::string::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// An integer cannot hold the sign of "-0", yet "-0" degrees with 30 minutes has to mean half a
// degree in the negative hemisphere, so the sign is read from the text.
bool typed_negative(const std::string& text) {
    const std::size_t i = skip_blanks(text, 0);
    return i < text.size() && text[i] == '-';
}

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so it fits with its sign and a few
    // decimals; more decimals than the buffer holds end in the "0" below.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "0";
    std::string text(buffer, end);
    // At two decimals -0.001 comes out as "-0.00" and loses its sign here; "-0.01" has a digit
    // other than zero and keeps it.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string ui_text(const std::string& key, const char* english) {
    std::string t = interface_text(key);
    // A lookup that answers with the key itself counts as having no text, so the raw key is not
    // shown.
    return t.empty() || t == key ? std::string(english) : t;
}

// ---- One row -----------------------------------------------------------------------------------

angular_control::~angular_control() { teardown(); }

// Places the row from left to right, with `right` as the running edge. The labels and boxes come
// from virtual methods of the notation, so the row has to be fully constructed. Building again
// calls for teardown first: the boxes are made anew, and handlers are connected only while hooked_
// is false.
void angular_control::build(layer* parent, int x, int y, int /*width*/, int height) {
    title.create(parent, x, y, 100, height, title_text(), false, 3, 0, 0);
    int right = x + 100 + 19;
    const std::vector<field_spec> specs = field_specs();
    fields.clear();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto f = std::make_unique<field>();
        const std::string label_text = specs[i].label + ":";
        const int label_width = measure_text(label_text, 2).x;
        // `right` already includes a gap of 19: with a box ending at 200 it is 219, and the next
        // label starts at 209.
        if (i > 0) right += 9 - 19;  // 19 after the title, 9 after a box
        f->label.create(parent, right, y, label_width, height, label_text, false, 2, 0, 0);
        const int box_x = right + label_width + 8;
        f->box.create(parent, box_x, y, specs[i].width, height, specs[i].initial, false, "", 9);
        f->box.background_color = colour{30, 30, 30, 255};
        f->box.refresh();
        right = box_x + specs[i].width + 19;
        fields.push_back(std::move(f));
    }
    right -= 19;
    const std::string radio_skin = skin_prefix + "/checkbox/classic_radiobox";
    positive.create(parent, right + 9, y + 2, 66, 16,
                    is_latitude ? ui_text("str_north", "North") : ui_text("str_east", "East"), false, radio_skin, true);
    negative.create(parent, positive.frame.x + positive.frame.width + 4, y + 2, 66, 16,
                    is_latitude ? ui_text("str_south", "South") : ui_text("str_west", "West"), false, radio_skin,
                    false);
    if (!hooked_) {
        // The group first: a row reads its radios only after the group unchecked the other one.
        radios.add(&positive);
        radios.add(&negative);
        for (auto& f : fields) f->box.edit_ended.add(funct<angular_control>(this, &angular_control::on_text_edited));
        for (checkbox* radio : {&positive, &negative})
            radio->checked.after_change.add(
                funct_p1<angular_control, checkbox>(this, &angular_control::on_hemisphere_changed, radio));
        hooked_ = true;
    }
    if (focus) {
        for (auto& f : fields) focus->add(&f->box);
        focus->add(&positive);
        focus->add(&negative);
    }
}

// Runs from the destructor as well as from the section, so hooked_ limits the disconnecting to a
// connected row. Each remove names the same object, method and argument as its add in build.
void angular_control::teardown() {
    if (hooked_) {
        for (auto& f : fields)
            f->box.edit_ended.remove(funct<angular_control>(this, &angular_control::on_text_edited));
        for (checkbox* radio : {&positive, &negative})
            radio->checked.after_change.remove(
                funct_p1<angular_control, checkbox>(this, &angular_control::on_hemisphere_changed, radio));
        radios.clear();
        hooked_ = false;
    }
    negative.teardown();
    positive.teardown();
    for (auto& f : fields) {
        f->box.teardown();
        f->label.teardown();
    }
    title.teardown();
}

void angular_control::read_fields(angular_distance&) {}
void angular_control::write_fields(const angular_distance&) {}

void angular_control::redraw() {
    for (auto& f : fields) f->box.redraw();
    positive.redraw();
    negative.redraw();
}

void angular_control::on_text_edited() {
    // Set before the event fires, because read_fields runs inside it and uses `typed` to decide
    // whether a minus in the text counts.
    typed = true;
    changed.fire();
}

void angular_control::on_hemisphere_changed(checkbox* radio) {
    // A click changes both radios; the one that became checked speaks for the pair, so the
    // section hears of each change once.
    if (!radio->checked.value) return;
    // From here the radio outranks the text: with "-5" in the decimal row, a click on the positive
    // radio gives 5.
    typed = false;
    changed.fire();
}

int angular_control::radio_hemisphere(const angular_distance& angle) const {
    return positive.checked.value ? angle.positive_hemisphere() : angle.negative_hemisphere();
}

namespace {

// Shows the hemisphere of the angle in the radios; the group unchecks the other one.
void write_radios(angular_control& row, const angular_distance& angle) {
    if (angle.hemisphere() == angle.positive_hemisphere())
        row.positive.checked.set(true);
    else
        row.negative.checked.set(true);
}

// The hemisphere of a row whose first box holds the degrees: a "-" typed there chooses the
// negative one, as in the decimal-degrees row; otherwise the radios.
int degrees_hemisphere(angular_control& row, const angular_distance& angle) {
    // Assigned at each reading, so no earlier answer lingers. Typing "-12" while North is checked
    // chooses the negative hemisphere; after a click on a radio, `typed` is false and the same "-"
    // is ignored.
    row.sign_taken = row.typed && typed_negative(row.fields[0]->box.text());
    return row.sign_taken ? angle.negative_hemisphere() : row.radio_hemisphere(angle);
}

// leading_integer can return INT_MIN, whose negation does not fit in an int, so that value becomes
// INT_MAX.
int magnitude(int v) { return v == INT_MIN ? INT_MAX : v < 0 ? -v : v; }

}  // namespace

// ---- Degrees, minutes, seconds -----------------------------------------------------------------

ddmmss_s_type::~ddmmss_s_type() = default;

std::string ddmmss_s_type::title_text() const { return ui_text("str_dd_mm_ss_s", "DD\xC2\xB0 MM' SS.S"); }

std::vector<angular_control::field_spec> ddmmss_s_type::field_specs() const {
    return {{ui_text("str_degrees", "Degrees"), "0", 52},
            {ui_text("str_minutes", "Minutes"), "0", 52},
            {ui_text("str_seconds", "Seconds"), "0.0", 52}};
}

// The boxes give magnitudes only, and one hemisphere covers them all, so a minus in the minutes or
// seconds is dropped. With South checked, 12, 30 and 36.0 mean 12.51 degrees south.
void ddmmss_s_type::read_fields(angular_distance& angle) {
    const int hemisphere = degrees_hemisphere(*this, angle);
    angle.set_dms(magnitude(leading_integer(fields[0]->box.text())), magnitude(leading_integer(fields[1]->box.text())),
                  std::fabs(leading_decimal(fields[2]->box.text())), hemisphere);
}

void ddmmss_s_type::write_fields(const angular_distance& angle) {
    // The step asked of shown_parts goes with the two decimals printed for the seconds. If it were
    // finer, fixed_text would round again and could turn 59.999 into "60.00".
    const shown_angle shown = shown_parts(angle, hundredths_of_seconds);
    std::string degrees = std::to_string(shown.degrees), minutes = std::to_string(shown.minutes);
    // The length test also protects the unsigned subtraction: 7 becomes "07", while 123 is left
    // alone.
    if (degrees.size() < 2) degrees.insert(0, 2 - degrees.size(), '0');
    if (minutes.size() < 2) minutes.insert(0, 2 - minutes.size(), '0');
    fields[0]->box.set_text(degrees);
    fields[1]->box.set_text(minutes);
    fields[2]->box.set_text(fixed_text(shown.seconds, 2));
    write_radios(*this, angle);
    redraw();
}

// ---- Degrees, decimal minutes ------------------------------------------------------------------

dddmm_mmm_type::~dddmm_mmm_type() = default;

std::string dddmm_mmm_type::title_text() const { return ui_text("str_ddd_mm_mmm", "DD\xC2\xB0 MM.MMM'"); }

std::vector<angular_control::field_spec> dddmm_mmm_type::field_specs() const {
    return {{ui_text("str_degrees", "Degrees"), "0", 52},
            {ui_text("str_decimal_minutes", "Decimal Minutes"), "0.0", 52}};
}

void dddmm_mmm_type::read_fields(angular_distance& angle) {
    const int hemisphere = degrees_hemisphere(*this, angle);
    angle.set_degrees_minutes(magnitude(leading_integer(fields[0]->box.text())),
                              std::fabs(leading_decimal(fields[1]->box.text())), hemisphere);
}

void dddmm_mmm_type::write_fields(const angular_distance& angle) {
    // Thousandths go with the three decimals of the minutes box; the two have to change together.
    const shown_angle shown = shown_parts(angle, thousandths_of_minutes);
    std::string degrees = std::to_string(shown.degrees);
    if (degrees.size() < 2) degrees.insert(0, 2 - degrees.size(), '0');
    fields[0]->box.set_text(degrees);
    fields[1]->box.set_text(fixed_text(shown.decimal_minutes, 3));
    write_radios(*this, angle);
    redraw();
}

// ---- Decimal degrees ---------------------------------------------------------------------------

ddd_ddddd_type::~ddd_ddddd_type() = default;

std::string ddd_ddddd_type::title_text() const { return ui_text("str_ddd_ddddd", "DDD.DDDDD\xC2\xB0"); }

std::vector<angular_control::field_spec> ddd_ddddd_type::field_specs() const {
    return {{ui_text("str_decimal_degrees", "Decimal Degrees"), "0.0", 120}};
}

// The single box carries the whole sign, so typing "33.5" while South is checked gives a positive
// value, unlike the other rows, where the radio would still count. After a radio click the sign in
// the text is dropped and the radio decides.
void ddd_ddddd_type::read_fields(angular_distance& angle) {
    const double number = leading_decimal(fields[0]->box.text());
    if (typed)
        angle.set_decimal(number);
    else
        angle.set_decimal_signed(std::fabs(number), radio_hemisphere(angle));
}

void ddd_ddddd_type::write_fields(const angular_distance& angle) {
    fields[0]->box.set_text(fixed_text(angle.value(), 5));
    write_radios(*this, angle);
    redraw();
}

// ---- The section -------------------------------------------------------------------------------

radial_distance_section::~radial_distance_section() { teardown(); }

void radial_distance_section::build(layer* parent, int y) {
    angular_control* rows[] = {&dms, &dm, &decimal};
    for (int i = 0; i < 3; ++i) {
        angular_control* row = rows[i];
        // Set before the row's build, which uses them for the radio skin, the focus group and the
        // hemisphere labels.
        row->skin_prefix = skin_prefix;
        row->focus = focus;
        row->is_latitude = is_latitude;
        row->build(parent, 36, y + 30 * i, parent->frame.width - 290, 20);
    }
    if (!hooked_) {
        for (angular_control* row : rows)
            row->changed.add(
                funct_p1<radial_distance_section, angular_control>(this, &radial_distance_section::on_control_changed, row));
        hooked_ = true;
    }
}

void radial_distance_section::teardown() {
    angular_control* rows[] = {&dms, &dm, &decimal};
    if (hooked_) {
        for (angular_control* row : rows)
            row->changed.remove(
                funct_p1<radial_distance_section, angular_control>(this, &radial_distance_section::on_control_changed, row));
        hooked_ = false;
    }
    // The rows' destructors call teardown again later; their hooked_ is false by then, so no
    // handler is removed twice.
    for (angular_control* row : rows) row->teardown();
}

void radial_distance_section::on_control_changed(angular_control* row) {
    if (busy) return;
    // write_fields sets radios, and a radio that becomes checked makes its row fire `changed`,
    // which leads back here; `busy` ends that nested call at once.
    busy = true;
    latitude lat;
    longitude lon;
    angular_distance& angle = is_latitude ? static_cast<angular_distance&>(lat) : lon;
    row->read_fields(angle);
    value_ = angle.value();
    angular_control* rows[] = {&dms, &dm, &decimal};
    // The edited row normally stays as typed: 10 degrees 75 minutes is kept while the decimal row
    // shows 11.25000. It is rewritten when it is the decimal row or when a typed minus chose the
    // hemisphere, since its text and radios may then disagree.
    for (angular_control* other : rows)
        if (other != row || row == &decimal || row->sign_taken) other->write_fields(angle);
    row->sign_taken = false;
    // Fired after the rows are written, because a listener calling read gets its value from the
    // first row, and while `busy` is still set, so that a listener touching the rows starts no new
    // round.
    changed.fire();
    busy = false;
}

void radial_distance_section::read(angular_distance& angle) {
    dms.read_fields(angle);
    // The first row cannot show what is no number; the value typed stays what is read, so that
    // whoever writes it sees it and refuses it.
    if (!std::isfinite(value_)) angle.set_decimal(value_);
}

}  // namespace kiv
