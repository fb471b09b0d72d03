#include "meta/tag.h"

#include "framework/text.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace meta {

tag::tag(std::string group_, std::string name_, std::string value_, std::string type_,
         std::string id_, std::uint8_t added_, std::uint8_t mark_)
    : group(std::move(group_)),
      name(std::move(name_)),
      value(std::move(value_)),
      type(std::move(type_)),
      id(std::move(id_)),
      added(added_),
      mark(mark_) {}

void tag::set(const std::string& id_, const std::string& group_, const std::string& name_,
              const std::string& value_, const std::string& type_, std::uint8_t added_,
              std::uint8_t mark_) {
    id = id_;
    group = group_;
    name = name_;
    value = value_;
    type = type_;
    added = added_;
    mark = mark_;
}

const tag* find_tag(const tag_list& list, std::string_view group, std::string_view name) {
    for (const tag& t : list)
        if (t.group == group && t.name == name) return &t;
    return nullptr;
}

tag* find_tag(tag_list& list, std::string_view group, std::string_view name) {
    for (tag& t : list)
        if (t.group == group && t.name == name) return &t;
    return nullptr;
}

void add_tag_if_absent(tag_list& list, const std::string& group, const std::string& name,
                       const std::string& value, const std::string& type, const std::string& id,
                       std::uint8_t mark) {
    if (find_tag(list, group, name)) return;
    list.emplace_back(group, name, value, type, id, 1, mark);
}

namespace {

void step(std::int8_t& stored, std::uint8_t code, int low, int high) {
    const int v = stored;
    if (code == edit_step_up)
        stored = static_cast<std::int8_t>(std::clamp(v + 1, low, high));
    else if (code == edit_step_down)
        stored = static_cast<std::int8_t>(std::clamp(v - 1, low, high));
    else
        stored = static_cast<std::int8_t>(code);
}

const std::array<std::string, label_count> default_label_names = {
    "Select", "Orange", "Second", "Approved", "Review", "To Do", "Gray"};

std::mutex label_lock;
std::array<std::string, label_count> current_label_names = default_label_names;

}  // namespace

void step_rating(std::int8_t& stored, std::uint8_t code) { step(stored, code, -1, 5); }
void step_flag(std::int8_t& stored, std::uint8_t code) { step(stored, code, -1, 1); }
void step_color_label(std::int8_t& stored, std::uint8_t code) { step(stored, code, 0, 7); }

std::string rating_text(std::int8_t rating) {
    if (rating < -1 || rating > 5) return {};
    return std::to_string(rating);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int parse_xmp_rating(const std::string& text) {
    // Read on the digits themselves, not through a double: a double rounds 4.99999999999999999 up
    // to 5 and cannot hold 1e400, and only the digit before the point of the value as written
    // (once its exponent has moved the point) tells its whole stars. Not the locale's format
    // either: a desktop set to a decimal comma would cut "4.5" at the point.
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && is_blank(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* const whole_begin = p;
    while (p != end && is_digit(*p)) ++p;
    const char* const whole_end = p;
    const char* fraction_begin = p;
    if (p != end && *p == '.') {
        fraction_begin = ++p;
        while (p != end && is_digit(*p)) ++p;
    }
    const char* const fraction_end = p;
    if (whole_begin == whole_end && fraction_begin == fraction_end) return 0;  // no digit: no number
    // An exponent counts only with a digit; past any count of digits a text can hold it saturates,
    // which leaves the point as far beyond every digit as before.
    constexpr long long exponent_limit = 100'000'000'000'000'000LL;
    long long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool exponent_negative = false;
        if (q != end && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
        for (; q != end && is_digit(*q); ++q) exponent = std::min(exponent * 10 + (*q - '0'), exponent_limit);
        if (exponent_negative) exponent = -exponent;
    }
    // The first digit that is not 0, and how many places before the point it stands (0 or less:
    // after the point).
    const char* lead = whole_begin;
    while (lead != whole_end && *lead == '0') ++lead;
    long long places = 0;
    if (lead != whole_end) {
        places = (whole_end - lead) + exponent;
    } else {
        lead = fraction_begin;
        while (lead != fraction_end && *lead == '0') ++lead;
        if (lead == fraction_end) return 0;  // zero
        places = exponent - (lead - fraction_begin);
    }
    // Under one, one digit, or ten and more.
    const int whole = places <= 0 ? 0 : places == 1 ? *lead - '0' : 10;
    if (negative) return whole >= 1 ? -1 : 0;
    return std::min(whole, 5);
}

const std::array<const char*, label_count> color_words = {"Red",  "Orange", "Yellow", "Green",
                                                          "Blue", "Purple", "Gray"};

std::array<std::string, label_count> label_names() {
    std::lock_guard<std::mutex> hold(label_lock);
    return current_label_names;
}

void set_label_names(const std::array<std::string, label_count>& names) {
    std::lock_guard<std::mutex> hold(label_lock);
    current_label_names = names;
}

void set_label_name(int label, const std::string& name) {
    if (label < 1 || label > label_count) return;
    std::lock_guard<std::mutex> hold(label_lock);
    current_label_names[label - 1] = name;
}

void reset_label_names() { set_label_names(default_label_names); }

std::string label_name(int label) {
    if (label < 1 || label > label_count) return {};
    std::lock_guard<std::mutex> hold(label_lock);
    return current_label_names[label - 1];
}

int parse_xmp_label(const std::string& text) {
    const auto names = label_names();
    int code = 0;
    for (int i = 0; i < label_count; ++i)
        if (text == names[i]) code = i + 1;
    for (int i = 0; i < label_count; ++i)
        if (text == color_words[i]) code = i + 1;
    return code;
}

int parse_color_label_text(const std::string& text) {
    int number = 0;
    if (std::sscanf(text.c_str(), "%d", &number) == 1) {
        std::int8_t label = 0;
        step_color_label(label, static_cast<std::uint8_t>(number & 0xFF));
        return static_cast<std::uint8_t>(label);
    }
    const std::string wanted = kiv::to_lower(text);
    const auto names = label_names();
    for (int i = 0; i < label_count; ++i)
        if (wanted == kiv::to_lower(names[i])) return i + 1;
    for (int i = 0; i < label_count; ++i)
        if (wanted == kiv::to_lower(color_words[i])) return i + 1;
    return 0;
}

void read_label_and_rating(const tag_list& list, int& label, int& rating) {
    label = 0;
    if (const tag* t = find_tag(list, "xmp", "xmp:Label")) label = parse_xmp_label(t->value);
    rating = 0;
    // A reject (-1) is not a rating here.
    if (const tag* t = find_tag(list, "xmp", "xmp:Rating")) rating = std::max(0, parse_xmp_rating(t->value));
}

}  // namespace meta
