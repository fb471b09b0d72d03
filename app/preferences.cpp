/*
 * Turns the program's settings into an XML document and back. Two binding tables tie attributes to
 * fields of preference_values, and reading and writing both walk them, so a setting is added in
 * one place. Reading lays the file over the values passed in: what is absent or unreadable keeps
 * its earlier value, so callers fill in defaults first, and clamp_preferences() then brings
 * numbers into range. Saving builds the whole text before it hands it to replace_file(). A damaged
 * file can be copied aside under a free name before a save replaces it.
 */
#include "app/preferences.h"

#include <gio/gio.h>
#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <system_error>

#include "app/atomic_file.h"
#include "app/xml_tree.h"
#include "framework/file_system.h"
#include "framework/path.h"

namespace kivapp {

// Both lookups come before the first assignment, so a failure leaves `folders` untouched. The
// settings get a subfolder of their own, while `data` is the plain folder.
bool user_app_folders(app_folders& folders) {
    std::string config, data;
    if (!kiv::get_special_folder(config, kiv::special_app_data)) return false;
    if (!kiv::get_special_folder(data, kiv::special_local_app_data)) return false;
    folders.config = kiv::join_path(config, "TAMOR");
    folders.data = data;
    return true;
}

// Returns the desktop's id for its JPEG program, or an empty string when there is none or it has
// no id. The id belongs to `info`, so it is copied before the reference is dropped.
std::string default_jpeg_editor() {
    std::string id;
    if (GAppInfo* info = g_app_info_get_default_for_type("image/jpeg", FALSE)) {
        if (const char* text = g_app_info_get_id(info)) id = text;
        g_object_unref(info);
    }
    return id;
}

std::string default_catalog_file(const app_folders& folders) {
    return folders.data.empty() ? std::string() : kiv::join_path(folders.data, default_catalog_file_name);
}

// Without a data folder the two file paths keep what the structure starts with, instead of
// becoming bare relative names. The JPEG program joins the editors list if the desktop names one.
preference_values default_preferences(const app_folders& folders) {
    preference_values v;
    if (!folders.data.empty()) {
        v.catalog_default_file = default_catalog_file(folders);
        v.db_default_file = kiv::join_path(folders.data, search_index_file_name);
    }
    std::string editor = default_jpeg_editor();
    if (!editor.empty()) v.editors.push_back(editor);
    return v;
}

// Numbers ---------------------------------------------------------------------------------------

namespace {

// The terminating zero is not a blank, so the walk ends inside the string.
const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    return p;
}

// Reads as "%d" would: leading blanks are skipped and whatever follows the digits is ignored, so "
// 12px" gives 12 and "1.9" gives 1. On failure `value` is not touched.
bool parse_int(const std::string& text, int& value) {
    const char* p = skip_blanks(text.c_str());
    if (*p == '+') ++p;
    // The wider type lets 3000000000 be parsed and then refused by the range test, not cut down to
    // some other int.
    long long n = 0;
    auto [end, ec] = std::from_chars(p, text.c_str() + text.size(), n);
    if (ec != std::errc() || end == p || n < INT_MIN || n > INT_MAX) return false;
    value = static_cast<int>(n);
    return true;
}

// "%lf" in the C locale, whatever locale the desktop set.
bool parse_double(const std::string& text, double& value) {
    // Made at the first call and kept for the life of the process.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const char* start = text.c_str();
    char* end = nullptr;
    // Text after the number is ignored, and "nan" and "inf" are accepted, so callers must cope
    // with both; held_real() and truncated() do.
    const double d = ::strtod_l(start, &end, c_locale);
    if (end == start) return false;
    value = d;
    return true;
}

std::string int_text(long long value) {
    // The longest long long takes 20 characters, sign included, so the conversion cannot run out
    // of room.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// As "%g" prints in the C locale.
std::string real_text(double value) {
    char buffer[64];
    // Six significant digits: 1.23456789 becomes "1.23457" and 3600 stays "3600". to_chars writes
    // no terminating zero, hence the string built from both ends.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::general, 6);
    return std::string(buffer, end);
}

// XML 1.0 has no way to hold control characters or bytes that are not UTF-8, and a parser stops
// at the first one, which would lose every setting after it. Such bytes become U+FFFD.
std::string xml_safe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // A length of 0 marks a byte that cannot start a character: a continuation byte, 0xC0,
        // 0xC1, or 0xF5 and above.
        std::size_t length = 0;
        unsigned int code = 0;
        if (c < 0x80) {
            length = 1;
            code = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        }
        // A character cut off by the end of the text is invalid, and this test also keeps the loop
        // below from reading past the end.
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 =
            // 233, or U+00E9.
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (valid) {
            // Indexed by length, this refuses characters spelled with more bytes than they need:
            // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes require. Surrogates,
            // U+FFFE, U+FFFF and control characters other than tab, line feed and carriage return
            // fail as well.
            const unsigned int smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= smallest[length] && code <= 0x10FFFF &&
                    !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF &&
                    (code >= 0x20 || code == '\t' || code == '\n' || code == '\r');
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Moving on by one byte lets a good character right after a bad byte survive. A text
            // ending in E2 82 therefore gets two replacement marks.
            ++i;
        }
    }
    return out;
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Converting a double outside the
// int range is undefined, so such values give 0; the test is phrased so that NaN fails it too.
int truncated(double value) {
    if (!(value > INT_MIN && value < INT_MAX)) return 0;
    return static_cast<int>(value);
}

}  // namespace

// Returns 0 when the value was read, 1 when the attribute is absent and 2 when its text is not an
// int. `value` changes only on 0, which is how defaults survive.
int read_int_attribute(const xml_node* element, const char* name, int& value) {
    std::string text;
    if (!read_xml_attribute(element, name, text)) return 1;
    return parse_int(text, value) ? 0 : 2;
}

// A number other than 0 counts as true, so "2" sets the flag, while a word such as "true" returns
// 2 and leaves it as it was.
int read_flag_attribute(const xml_node* element, const char* name, bool& value) {
    int n = 0;
    int r = read_int_attribute(element, name, n);
    if (r == 0) value = n != 0;
    return r;
}

// Uses the same three results as read_int_attribute(), and likewise writes `value` only on
// success.
int read_double_attribute(const xml_node* element, const char* name, double& value) {
    std::string text;
    if (!read_xml_attribute(element, name, text)) return 1;
    return parse_double(text, value) ? 0 : 2;
}

// Reads through a double, so `value` is written only once the parse has succeeded.
int read_float_attribute(const xml_node* element, const char* name, float& value) {
    double d = 0;
    const int r = read_double_attribute(element, name, d);
    if (r == 0) value = static_cast<float>(d);
    return r;
}

// The file's layout -----------------------------------------------------------------------------

namespace {

// Tells read_binding() and written() which type lies behind a binding's untyped pointer, and how
// its text is formed.
enum class kind {
    integer,         // int, "%d"
    flag,            // bool, "%d", written 0 or 1
    real,            // double, "%lf", written "%g"
    real_to_int,     // int read as a real and truncated
    int_as_real,     // double read as an integer, written truncated
    text,            // string
    non_empty_text,  // string replaced only by a non-empty value
    always_one,      // nothing read; written as 1
};

// One attribute and the field it fills. `type` must match the real type of `target`, because the
// casts are unchecked, and the binding is usable only while the preference_values it points into
// exists.
struct binding {
    const char* element;
    const char* attribute;
    kind type;
    void* target;
};

// Every element and attribute of the `windows` group, in written order.
std::vector<binding> window_bindings(preference_values& v) {
    // Attributes of one element must stay next to each other: preferences_text() closes an element
    // as soon as the name changes, so a stray row would open a second element of the same name,
    // out of reach of a lookup of the first.
    std::vector<binding> b = {
        {"window_top", "height", kind::integer, &v.top.size},
        {"window_top", "visible", kind::flag, &v.top.visible},
        {"window_bottom", "height", kind::integer, &v.bottom.size},
        {"window_bottom", "visible", kind::flag, &v.bottom.visible},
        {"window_left", "width", kind::integer, &v.left.size},
        {"window_left", "visible", kind::flag, &v.left.visible},
        {"window_right", "width", kind::integer, &v.right.size},
        {"window_right", "visible", kind::flag, &v.right.visible},
        {"main_window", "width", kind::integer, &v.main_width},
        {"main_window", "height", kind::integer, &v.main_height},
        {"grid_view", "thumbnail_size", kind::real_to_int, &v.grid_thumbnail_size},
        {"grid_view", "cache_thumbnail_max", kind::integer, &v.grid_cache_thumbnail_max},
        {"filmstrip_view", "cache_thumbnail_max", kind::integer, &v.filmstrip_cache_thumbnail_max},
        {"compare_view", "animation", kind::always_one, nullptr},
        {"compare_view", "show_photo_name", kind::flag, &v.compare_show_photo_name},
        {"flow_view", "animate_scroll_to", kind::flag, &v.flow_animate_scroll_to},
        {"flow_view", "animate_reject", kind::flag, &v.flow_animate_reject},
    };
    // The ingest and card views share one structure, so the same rows are added under two element
    // names.
    auto ingest = [&b](const char* element, ingest_setting& s) {
        b.push_back({element, "create_subfolder", kind::flag, &s.create_subfolder});
        b.push_back({element, "make_second_copy", kind::flag, &s.make_second_copy});
        b.push_back({element, "add_iptc", kind::flag, &s.add_iptc});
        b.push_back({element, "index_for_search", kind::flag, &s.index_for_search});
        b.push_back({element, "backup_index_for_search", kind::flag, &s.backup_index_for_search});
        b.push_back({element, "folder", kind::text, &s.folder});
        b.push_back({element, "backup_folder", kind::text, &s.backup_folder});
    };
    ingest("ingest_view", v.ingest);
    ingest("download_card_view", v.card);
    // Both loupes are stored alike. Their height is read here as written, and read_document() may
    // then override it for a round loupe.
    auto loupe = [&b](const char* element, loupe_setting& s) {
        b.push_back({element, "visible", kind::flag, &s.visible});
        b.push_back({element, "focus_on_cursor", kind::flag, &s.focus_on_cursor});
        b.push_back({element, "show_circular_design", kind::flag, &s.show_circular_design});
        b.push_back({element, "show_focus_point", kind::flag, &s.show_focus_point});
        b.push_back({element, "show_highlight", kind::flag, &s.show_highlight});
        b.push_back({element, "show_lowlight", kind::flag, &s.show_lowlight});
        b.push_back({element, "show_color_values", kind::flag, &s.show_color_values});
        b.push_back({element, "show_coordinates", kind::flag, &s.show_coordinates});
        b.push_back({element, "zoom_factor", kind::real, &s.zoom_factor});
        b.push_back({element, "x", kind::integer, &s.x});
        b.push_back({element, "y", kind::integer, &s.y});
        b.push_back({element, "width", kind::integer, &s.width});
        b.push_back({element, "height", kind::integer, &s.height});
    };
    loupe("loupe_view", v.loupe);
    loupe("secondary_loupe_view", v.secondary_loupe);
    return b;
}

// The attributes of `preferences`, in written order.
std::vector<binding> setting_bindings(preference_values& v) {
    // These attributes sit on a single element that the reader and the writer find or open
    // themselves, so the name is here just to fill the binding.
    const char* e = "preferences";
    return {
        {e, "check_for_update", kind::flag, &v.check_for_update},
        {e, "write_meta_to_sidecar", kind::flag, &v.write_meta_to_sidecar},
        {e, "on_double_click_thumbnail_launch_app", kind::flag,
         &v.on_double_click_thumbnail_launch_app},
        {e, "catalog_default_file", kind::text, &v.catalog_default_file},
        {e, "iptc_default_file", kind::text, &v.iptc_default_file},
        {e, "color_label_default_file", kind::text, &v.color_label_default_file},
        {e, "renaming_rules_default_file", kind::text, &v.renaming_rules_default_file},
        {e, "db_default_file", kind::non_empty_text, &v.db_default_file},
        {e, "cache_if_opening_time_greater_than", kind::real,
         &v.cache_if_opening_time_greater_than},
        {e, "image_processor_number", kind::int_as_real, &v.image_processor_number},
        {e, "image_cms_read_transform", kind::flag, &v.image_cms_read_transform},
        {e, "auto_index_to_database", kind::flag, &v.auto_index_to_database},
        {e, "loupe_megapixel_limit", kind::integer, &v.loupe_megapixel_limit},
        {e, "loupe_resolution_limit", kind::integer, &v.loupe_resolution_limit},
        {e, "update_server", kind::text, &v.update_server},
        {e, "web_site", kind::text, &v.web_site},
        {e, "web_map_url", kind::text, &v.web_map_url},
        {e, "help_page", kind::text, &v.help_page},
        {e, "home_page", kind::text, &v.home_page},
    };
}

// The result codes are dropped on purpose: a missing or malformed attribute leaves the target with
// the value it had.
void read_binding(const xml_node* element, const binding& b) {
    switch (b.type) {
    case kind::integer: read_int_attribute(element, b.attribute, *static_cast<int*>(b.target)); break;
    case kind::flag: read_flag_attribute(element, b.attribute, *static_cast<bool*>(b.target)); break;
    case kind::real:
        read_double_attribute(element, b.attribute, *static_cast<double*>(b.target));
        break;
    // Accepts a fractional size: "160.7" is stored as 160.
    case kind::real_to_int: {
        double d = 0;
        if (read_double_attribute(element, b.attribute, d) == 0)
            *static_cast<int*>(b.target) = truncated(d);
        break;
    }
    // The reverse case: the field is a double but the text is read as an int, so "4" gives 4.0 and
    // "2.5" gives 2.0.
    case kind::int_as_real: {
        int n = 0;
        if (read_int_attribute(element, b.attribute, n) == 0) *static_cast<double*>(b.target) = n;
        break;
    }
    case kind::text: read_xml_attribute(element, b.attribute, *static_cast<std::string*>(b.target)); break;
    // Read into a local first, so an empty attribute cannot wipe out the default path.
    case kind::non_empty_text: {
        std::string text;
        if (read_xml_attribute(element, b.attribute, text) && !text.empty())
            *static_cast<std::string*>(b.target) = text;
        break;
    }
    case kind::always_one: break;
    }
}

// The counterpart of read_binding(). Reals keep six significant digits, so a finer value comes
// back rounded, and strings pass through xml_safe() so that the document can be parsed again.
std::string written(const binding& b) {
    switch (b.type) {
    case kind::integer:
    case kind::real_to_int: return int_text(*static_cast<const int*>(b.target));
    case kind::flag: return *static_cast<const bool*>(b.target) ? "1" : "0";
    case kind::real: return real_text(*static_cast<const double*>(b.target));
    case kind::int_as_real: return int_text(truncated(*static_cast<const double*>(b.target)));
    case kind::text:
    case kind::non_empty_text: return xml_safe(*static_cast<const std::string*>(b.target));
    case kind::always_one: return "1";
    }
    return {};
}

// Every element child counts, whatever its name; a list is replaced only when its first child
// is an element.
void read_list(const xml_node* group, std::vector<std::string>& list) {
    // A missing group, like an empty one below, leaves the list as it was, defaults included.
    if (!group) return;
    const xml_node* first = group->first_child();
    if (!first || first->kind != xml_node::element) return;
    // Cleared only now that there is an element to put in, so the entries of the file replace the
    // defaults and are not added to them.
    list.clear();
    for (const auto& child : group->children) {
        if (child->kind != xml_node::element) continue;
        // Declared inside the loop so that an entry without a url cannot take over the one before
        // it; it still adds an entry.
        std::string url;
        read_xml_attribute(child.get(), "url", url);
        list.push_back(url);
    }
}

template <typename T>
T held(T value, T low, T high) {
    return std::min(std::max(value, low), high);
}

// NaN compares false with everything and would pass through min and max unchanged, so it is
// replaced by the fallback first. Infinities need no such care and end at a limit.
double held_real(double value, double low, double high, double fallback) {
    if (std::isnan(value)) return fallback;
    return std::min(std::max(value, low), high);
}

// The position may be negative, but the size may not.
void clamp_loupe(loupe_setting& s) {
    s.zoom_factor = held_real(s.zoom_factor, min_loupe_zoom, max_loupe_zoom, 1.0);
    s.x = held(s.x, -max_screen_extent, max_screen_extent);
    s.y = held(s.y, -max_screen_extent, max_screen_extent);
    s.width = held(s.width, 0, max_screen_extent);
    s.height = held(s.height, 0, max_screen_extent);
}

// The menu of external editors and the recent-catalog menu have ten places each.
constexpr std::size_t max_list_entries = 10;

}  // namespace

// Brings values into the ranges the program works with, whether they came from the file or from
// the defaults. It changes numbers and list lengths but leaves paths and other strings alone.
void clamp_preferences(preference_values& v) {
    for (panel_setting* p : {&v.top, &v.bottom, &v.left, &v.right})
        p->size = held(p->size, 0, max_screen_extent);
    v.main_width = held(v.main_width, 200, max_screen_extent);
    v.main_height = held(v.main_height, 200, max_screen_extent);
    v.grid_thumbnail_size = held(v.grid_thumbnail_size, min_thumbnail_size, max_thumbnail_size);
    v.grid_cache_thumbnail_max = held(v.grid_cache_thumbnail_max, 1, 65536);
    v.filmstrip_cache_thumbnail_max = held(v.filmstrip_cache_thumbnail_max, 1, 65536);
    clamp_loupe(v.loupe);
    clamp_loupe(v.secondary_loupe);
    v.cache_if_opening_time_greater_than =
        held_real(v.cache_if_opening_time_greater_than, 0.0, max_cache_seconds, 1.2);
    // The worker count is a whole number held in a double: 2.7 becomes 2, and NaN becomes 2.
    v.image_processor_number = std::trunc(held_real(
        v.image_processor_number, min_image_workers, max_image_workers, 2.0));
    v.loupe_megapixel_limit = held(v.loupe_megapixel_limit, 1000000, 1000000000);
    v.loupe_resolution_limit = held(v.loupe_resolution_limit, 256, 65535);
    // Entries are dropped from the end, so the first ten stay.
    if (v.editors.size() > max_list_entries) v.editors.resize(max_list_entries);
    if (v.recent_catalogs.size() > max_list_entries) v.recent_catalogs.resize(max_list_entries);
}

namespace {

// Reads as much as the tree holds even when the document is damaged; the outcome tells the caller
// that something may be lost. Without a root the values are returned as they came, not even
// clamped.
preferences_load read_document(const xml_document& document, preference_values& values) {
    const preferences_load outcome = document.status == xml_document::complete
                                         ? preferences_load::loaded
                                         : preferences_load::damaged;
    const xml_node* root = document.root();
    if (!root) return outcome;

    int version = 0;
    // The window layout is taken only from a file of exactly this version. The settings and lists
    // below are read whatever the version says.
    if (read_int_attribute(root, "version", version) == 0 && version == preferences_version) {
        if (const xml_node* windows = root->first_child_element("windows")) {
            for (const binding& b : window_bindings(values))
                read_binding(windows->first_child_element(b.element), b);
            // A round loupe is as high as it is wide.
            for (loupe_setting* s : {&values.loupe, &values.secondary_loupe})
                if (s->show_circular_design) s->height = s->width;
        }
    }
    if (const xml_node* settings = root->first_child_element("preferences"))
        for (const binding& b : setting_bindings(values)) read_binding(settings, b);
    read_list(root->first_child_element("editors_app"), values.editors);
    read_list(root->first_child_element("recent_catalogs"), values.recent_catalogs);
    // Comes last so that it covers everything read above. A round loupe stays round, since its
    // width and height are held to the same range.
    clamp_preferences(values);
    return outcome;
}

}  // namespace

// `values` should already hold the defaults. An empty path or a file that cannot be opened returns
// `missing` and leaves them untouched.
preferences_load load_preferences(const std::string& path, preference_values& values, std::string* why) {
    if (path.empty()) return preferences_load::missing;
    xml_document document;
    load_xml_file(path, document);
    // Copied before the status is looked at, so the caller also gets the reason when the file
    // cannot be opened.
    if (why) *why = document.error;
    if (document.status == xml_document::cannot_open) {
        std::printf("WARNING: File '%s' not found.\n", path.c_str());
        std::fflush(stdout);
        return preferences_load::missing;
    }
    return read_document(document, values);
}

// Does the same for text already in memory. Text without a root element counts as missing here,
// whereas load_preferences() reports an opened file without one as loaded or damaged, by its parse
// status.
preferences_load read_preferences_text(const std::string& text, preference_values& values) {
    xml_document document;
    parse_xml_text(text, document);
    if (!document.root()) return preferences_load::missing;
    return read_document(document, values);
}

// Writes what is in `values` without clamping it, in the order of the binding tables.
std::string preferences_text(const preference_values& values) {
    // The bindings only read through their pointers here.
    preference_values& v = const_cast<preference_values&>(values);
    // With no file given, the printer collects the text in memory; false asks for the indented
    // form.
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
    printer.OpenElement("app");
    printer.PushAttribute("version", int_text(preferences_version).c_str());

    printer.OpenElement("windows");
    const char* open = nullptr;
    for (const binding& b : window_bindings(v)) {
        // The names are compared as text, since equal literals need not share an address. The two
        // window_top rows thus become one element with two attributes.
        if (!open || std::string(open) != b.element) {
            if (open) printer.CloseElement();
            printer.OpenElement(b.element);
            open = b.element;
        }
        printer.PushAttribute(b.attribute, written(b).c_str());
    }
    // Closes the last element of the loop, and the next call closes `windows` itself.
    if (open) printer.CloseElement();
    printer.CloseElement();

    printer.OpenElement("preferences");
    for (const binding& b : setting_bindings(v)) printer.PushAttribute(b.attribute, written(b).c_str());
    printer.CloseElement();

    printer.OpenElement("editors_app");
    for (const std::string& e : values.editors) {
        printer.OpenElement("editor_app");
        printer.PushAttribute("url", xml_safe(e).c_str());
        printer.CloseElement();
    }
    printer.CloseElement();

    printer.OpenElement("recent_catalogs");
    for (const std::string& c : values.recent_catalogs) {
        // The entries have the same name as their group. read_list() does not look at entry names,
        // but the group must stay a direct child of the root to be found.
        printer.OpenElement("recent_catalogs");
        printer.PushAttribute("url", xml_safe(c).c_str());
        printer.CloseElement();
    }
    printer.CloseElement();

    printer.CloseElement();
    // CStrSize() counts the terminating zero, which does not belong in the file.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// An empty path is refused with a message of its own; other failures are described by
// replace_file() in `error`.
bool save_preferences(const std::string& path, const preference_values& values,
                      std::string& error) {
    if (path.empty()) {
        error = "no preferences path";
        return false;
    }
    return replace_file(path, preferences_text(values), error);
}

// Returns the path of the copy, or an empty string with the reason in `error`. The damaged file
// itself is only read.
std::string keep_damaged_preferences(const std::string& path, std::string& error) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // Opening alone is not proof enough, since a directory can be opened as a stream on Linux.
    if (!std::filesystem::is_regular_file(path, ec) || !in) {
        error = "it cannot be read";
        return {};
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "it cannot be read";
        return {};
    }
    // The first free name, or the copy of these very bytes (the same damaged file met again, at
    // a start that never saved over it).
    const auto same_bytes = [&bytes](const std::string& copy) {
        std::ifstream kept(copy, std::ios::binary);
        if (!kept) return false;
        const std::string held((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        return !kept.bad() && held == bytes;
    };
    // For "p.xml" the names run "p.xml.damaged", "p.xml.2.damaged" and so on up to 999.
    for (int n = 1; n <= 999; ++n) {
        const std::string aside = n == 1 ? path + ".damaged" : path + "." + std::to_string(n) + ".damaged";
        // symlink_status() does not follow links, so a link that leads nowhere still counts as
        // taken, and so does a name whose state cannot be determined.
        const bool taken = std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found;
        // Returning the earlier copy keeps repeated starts with the same damaged file from piling
        // up duplicates.
        if (taken && std::filesystem::is_regular_file(aside, ec) && same_bytes(aside)) return aside;
        if (taken) continue;
        // Written whole through a temporary file under the free name.
        return replace_file(aside, bytes, error) ? aside : std::string();
    }
    error = "every name for a copy is taken";
    return {};
}

}  // namespace kivapp
