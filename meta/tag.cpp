#include "meta/tag.h"

#include "framework/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <locale.h>
#include <stdlib.h>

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

int parse_xmp_rating(const std::string& text) {
    const char* begin = text.c_str();
    const char* const end = begin + text.size();
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    if (begin != end && *begin == '+') ++begin;
    // Not the locale's number format: a desktop set to a decimal comma would cut "4.5" at the point.
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range) {
        // A number past what a double holds is still a number: too large, it is above 5 (or below
        // -1) like any other; too small, it is less than a star.
        static const locale_t c_numbers = ::newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string number(begin, stop);
        const double past = c_numbers ? ::strtod_l(number.c_str(), nullptr, c_numbers) : 0.0;
        if (!std::isinf(past)) return 0;
        return past < 0 ? -1 : 5;
    }
    if (error != std::errc() || !std::isfinite(value)) return 0;
    double whole = std::trunc(value);
    // A double rounds 4.99999999999999999 up to 5: a number written without an exponent, as
    // every writer of ratings writes them, has its whole stars in the digits before its point.
    if (std::find_if(begin, stop, [](char c) { return c == 'e' || c == 'E'; }) == stop) {
        const char* point = std::find(begin, stop, '.');
        double digits = 0;
        if (std::from_chars(begin, point, digits).ptr == point) whole = digits;
        else whole = 0;  // no digit before the point: ".5", "-.5"
    }
    return static_cast<int>(std::clamp(whole, -1.0, 5.0));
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
