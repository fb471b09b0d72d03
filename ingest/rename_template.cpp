/*
 * Fills name templates with values from paths, times and photo metadata, and expands them into
 * names. Values are cleaned as they enter `pairs`, so expand inserts them as they stand. The order
 * of the pairs is the order of replacement, and text inserted by an earlier pair is searched for
 * the tokens of later ones. For a batch rename, make_renamed_file_name collects file times and
 * tags, fills the pairs and expands; the caller must have set the template's text and separator
 * before. path_stays_under is a separate check for the finished path.
 */
#include "ingest/rename_template.h"

#include <algorithm>
#include <cstdlib>

#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"
#include "meta/format.h"
#include "meta/gps.h"
#include "meta/reader.h"
#include "meta/tag.h"
#include "pix/raw.h"

namespace kiv {

std::string clean_token_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // Read as unsigned so that bytes from 0x80 up, the parts of UTF-8 characters, are kept; as
    // negative chars they would fall under the control-character test.
    for (unsigned char c : value) {
        if (c == '/' || c == '\\')
            out += '_';
        else if (c == ':')
            out += '-';
        else if (c < 0x20 || c == 0x7f)
            continue;
        else
            out += static_cast<char>(c);
    }
    // Tested on the cleaned text, because dropping control characters can produce these names: a
    // newline between two dots leaves "..".
    if (out == "." || out == "..") out = "_";
    return out;
}

bool is_separator_token(const std::string& token) {
    // These values bypass the cleaning; otherwise the "/" of "<sub_folder>" would turn into "_"
    // and no folder level would arise.
    return token == "<sub_folder>" || token == "<separator_minus>" ||
           token == "<separator_underscores>";
}

static std::string value_for(const std::string& token, const std::string& value) {
    return is_separator_token(token) ? value : clean_token_value(value);
}

void rename_template::add_token(const std::string& value, const std::string& token) {
    // Takes the value first and the token second, the reverse of set_token; both are strings, so
    // the compiler will not notice a swap.
    pairs.push_back({token, value_for(token, value)});
}

void rename_template::set_token(const std::string& token, const std::string& value) {
    bool found = false;
    for (rename_token& p : pairs)
        if (p.token == token) {
            // Updating in place keeps the pair's position and so the order of replacement. The
            // loop goes on after a match because add_token can have stored the same token twice.
            p.value = value_for(token, value);
            found = true;
        }
    if (!found) pairs.push_back({token, value_for(token, value)});
}

const std::string* rename_template::value_of(const std::string& token) const {
    for (const rename_token& p : pairs)
        if (p.token == token) return &p.value;
    return nullptr;
}

std::string rename_template::expand() const {
    std::string result = text;
    for (const rename_token& p : pairs) {
        // An empty token would match at every position and the loop below would never end.
        if (p.token.empty()) continue;
        std::size_t at = result.find(p.token);
        while (at != std::string::npos) {
            // Measured against the text as it stands now. With separator "_",
            // "<custom_name><counter>" first becomes "Trip_<counter>" and then "Trip_00012",
            // without a separator at the end.
            bool ends = at + p.token.size() == result.size();
            std::string inserted = p.value;
            if (!ends && !p.value.empty()) inserted += separator;
            result.replace(at, p.token.size(), inserted);
            // Continuing behind the inserted text keeps a value that contains its own token from
            // being expanded forever.
            at = result.find(p.token, at + inserted.size());
        }
    }
    return result;
}

void rename_template::set_time_tokens(const std::string& prefix, time_value t) {
    // "%X" follows the locale here; the clock is always hours, minutes and seconds.
    static const char* const parts[][2] = {
        {"date", "%Y-%m-%d"}, {"time", "%H:%M:%S"}, {"year", "%Y"}, {"month", "%m"},
        {"day", "%d"},        {"hour", "%H"},       {"min", "%M"},  {"sec", "%S"}};
    // For the prefix "created" and the part "year" this sets "<created_year>". The colons of the
    // time part become '-' in set_token, so 14:05:09 is stored as "14-05-09".
    for (const auto& part : parts)
        set_token("<" + prefix + "_" + part[0] + ">", t == no_time ? "" : format_time(t, part[1]));
}

static std::string stem_of(const std::string& path) {
    std::string stem;
    path_stem(path, stem);
    return stem;
}

void rename_template::fill_ingest_tokens(const std::string& source_path,
                                         const std::string& custom_name, time_value created,
                                         time_value modified, time_value now) {
    // Takes a whole path and reduces it to the stem, unlike fill_file_tokens, which expects the
    // stem. "<counter>" is not set here, so it stays in the text unless the caller sets it.
    set_token("<original_name>", stem_of(source_path));
    set_token("<sub_folder>", "/");
    add_token("-", "<separator_minus>");
    add_token("_", "<separator_underscores>");
    set_token("<custom_name>", custom_name);
    set_time_tokens("current", now);
    set_time_tokens("created", created);
    set_time_tokens("modified", modified);
}

void rename_template::fill_file_tokens(const std::string& photo_name,
                                       const std::string& custom_name, const std::string& counter,
                                       time_value created, time_value modified, time_value now) {
    set_token("<original_name>", photo_name);
    set_token("<custom_name>", custom_name);
    set_token("<sub_folder>", "/");
    set_token("<separator_minus>", "-");
    set_token("<separator_underscores>", "_");
    set_token("<counter>", counter);
    set_time_tokens("current", now);
    set_time_tokens("created", created);
    set_time_tokens("modified", modified);
}

photo_token_values photo_tokens_from_tags(const meta::tag_list& tags,
                                          const std::string& gps_join) {
    photo_token_values v;
    std::string make;
    meta::get_camera_settings(tags, make, v.model, v.iso, v.focal, v.aperture, v.speed);
    std::string model;
    // Spaces are removed from the model, so "Model X 10" gives "ModelX10". Values whose tags are
    // absent stay empty, and expand then adds no separator for them.
    for (char c : v.model)
        if (c != ' ') model += c;
    v.model = model;
    if (const meta::tag* t = meta::find_tag(tags, "exif", "DateTimeOriginal"))
        v.original_time = parse_time(t->value, meta::exif_date_layout);
    if (const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Rating")) {
        // The number is kept from going below 0, while the text repeats the tag's own value: "3"
        // becomes "3-star".
        v.rating_value = std::max(0, meta::parse_xmp_rating(t->value));
        v.rating = t->value + "-star";
    }
    if (const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Label")) v.coloring = t->value;
    kiv::latitude lat;
    kiv::longitude lon;
    // Both coordinates are needed; with only one of them the text stays empty.
    if (meta::read_latitude(tags, lat) && meta::read_longitude(tags, lon))
        v.gps = lat.to_text("") + gps_join + lon.to_text("");
    return v;
}

photo_token_values read_photo_tokens(const std::string& path, const std::string& gps_join) {
    meta::tag_list tags;
    meta::read_tags(path, tags);
    // The raw decoder is asked only when the ordinary reading found no tag at all, so the two
    // sources are never mixed.
    if (tags.empty() && pix::is_raw_file(path)) pix::read_raw_metadata(path, tags);
    return photo_tokens_from_tags(tags, gps_join);
}

void set_photo_tokens(rename_template& t, const photo_token_values& v) {
    // All eight are set even when empty, so a template used for several photos does not keep
    // values of the previous one.
    t.set_token("<model>", v.model);
    t.set_token("<iso>", v.iso);
    t.set_token("<focal>", v.focal);
    t.set_token("<aperture>", v.aperture);
    t.set_token("<speed>", v.speed);
    t.set_token("<rating>", v.rating);
    t.set_token("<coloring>", v.coloring);
    t.set_token("<gps>", v.gps);
}

int clamp_counter_start(long long start) {
    // The comparison is done in long long before narrowing, so a huge typed number cannot wrap
    // into the valid range.
    return static_cast<int>(start < counter_start_min   ? counter_start_min
                            : start > counter_start_max ? counter_start_max
                                                        : start);
}

int clamp_counter_digits(long long digits) {
    return static_cast<int>(digits < counter_digits_min   ? counter_digits_min
                            : digits > counter_digits_max ? counter_digits_max
                                                          : digits);
}

std::string format_counter(long long value, int digits) {
    std::string text = std::to_string(value < 0 ? 0 : value);
    // The width is a minimum: with 5 digits, 12 gives "00012" and 123456 stays whole. A request
    // for 2 digits is raised to 4.
    const size_t width = static_cast<size_t>(clamp_counter_digits(digits));
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

bool make_renamed_file_name(rename_template& t, const std::string& custom_name, std::string& out,
                            const std::string& photo_path, int counter, int digits,
                            time_value now) {
    time_value created = no_time, modified = no_time, accessed = no_time;
    std::int64_t size = 0;
    get_file_info(photo_path, created, modified, accessed, size);
    photo_token_values v = read_photo_tokens(photo_path, " ");
    // The time of exposure from the tags takes precedence over the file's creation time, so this
    // must run before the tokens are filled.
    if (v.original_time != no_time) created = v.original_time;
    const std::string counter_text = format_counter(counter, digits);
    t.fill_file_tokens(stem_of(photo_path), custom_name, counter_text, created, modified, now);
    set_photo_tokens(t, v);
    out = t.expand();
    return true;
}

bool path_stays_under(const std::string& root, const std::string& path) {
    // Trailing slashes are dropped so that "/photos/" and "/photos" behave alike; a root of "/"
    // keeps its one slash.
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (path.compare(0, r.size(), r) != 0) return false;
    // The prefix must end at a component boundary: "/photos2/a" begins with "/photos" but is not
    // under it. The root "/" is exempt because its slash is already part of the prefix.
    if (path.size() > r.size() && path[r.size()] != '/' && r != "/") return false;
    std::size_t at = r.size();
    while (at < path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(at, next - at);
        // Whole components are compared, so "a..b" passes, as do the empty parts between doubled
        // slashes. Only the text is examined; nothing on disk is looked up.
        if (part == "." || part == "..") return false;
        at = next + 1;
    }
    return true;
}

}  // namespace kiv
