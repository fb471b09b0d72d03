// Name templates: a text in which tokens such as "<original_name>" stand for values of one photo,
// and the fills that give those values.
//
// Values taken from a photo or from the user never leave the folder they name: '/' and '\' become
// '_', ':' becomes '-' (no file-system name a photographer moves files between holds it), NUL and
// other control characters are dropped, and a value that is "." or ".." becomes "_". Only the
// separator tokens keep their text, so "<sub_folder>" still makes a sub-folder. The expansion can
// still produce a climbing name from the template's own literal text; the ingest checks the final
// path (`path_stays_under`).
#pragma once

#include <string>
#include <vector>

#include "framework/date.h"

namespace meta {
class tag;
}

namespace kiv {

struct rename_token {
    std::string token;
    std::string value;
};

// The value a token may carry into a name (see above).
std::string clean_token_value(const std::string& value);
// "<sub_folder>", "<separator_minus>", "<separator_underscores>".
bool is_separator_token(const std::string& token);

class rename_template {
public:
    std::string text;
    std::string separator;
    std::vector<rename_token> pairs;  // in the order first added

    // Appends {token, value}; an existing pair of that token stays and wins at expansion.
    void add_token(const std::string& value, const std::string& token);
    // Gives the value to every pair of the token, appending one when there is none.
    void set_token(const std::string& token, const std::string& value);
    const std::string* value_of(const std::string& token) const;

    // Each pair in order replaces the occurrences of its token; a value that is not empty gets
    // the separator after it unless the occurrence ends the text. Inserted text is not searched
    // again for the same token.
    std::string expand() const;

    // The eight "<prefix_...>" date parts of one time, or empty values for no_time.
    void set_time_tokens(const std::string& prefix, time_value t);
    // Names, separators, custom name, then the current, created and modified groups.
    void fill_ingest_tokens(const std::string& source_path, const std::string& custom_name,
                            time_value created, time_value modified, time_value now);
    void fill_file_tokens(const std::string& photo_name, const std::string& custom_name,
                          const std::string& counter, time_value created, time_value modified,
                          time_value now);
};

// Metadata token values of one photo.
struct photo_token_values {
    std::string model, iso, focal, aperture, speed, rating, coloring, gps;
    int rating_value = 0;                // 0 to 5
    time_value original_time = no_time;  // Exif DateTimeOriginal, when present
};
// Reads them from a tag list; `gps_join` joins latitude and longitude ("_" or " ").
photo_token_values photo_tokens_from_tags(const std::vector<meta::tag>& tags,
                                          const std::string& gps_join);
// Reads the photo's tags (the raw decoder's identification when the file has none).
photo_token_values read_photo_tokens(const std::string& path, const std::string& gps_join);
// Sets "<model>" ... "<gps>" in the template.
void set_photo_tokens(rename_template& t, const photo_token_values& v);

// Counter bounds. Every place that reads a counter start or a digit count from the user, a rules
// file or a caller clamps it with these, so no text can ask for a counter a billion characters
// wide: the start to 0..1,000,000, the digits to 4..16.
inline constexpr int counter_start_min = 0, counter_start_max = 1000000;
inline constexpr int counter_digits_min = 4, counter_digits_max = 16;
int clamp_counter_start(long long start);
int clamp_counter_digits(long long digits);
// The counter text: `value` (below 0 counts as 0) zero-padded to the clamped digit count.
std::string format_counter(long long value, int digits);

// Batch renaming of one photo: its new name (without folder and extension). `counter` is the
// counter value itself (start plus the photos renamed so far).
bool make_renamed_file_name(rename_template& t, const std::string& custom_name, std::string& out,
                            const std::string& photo_path, int counter, int digits,
                            time_value now = time_now());

// True when `path`, taken apart at '/', never climbs out of `root` (no "." or ".." component
// after the root) and begins with it.
bool path_stays_under(const std::string& root, const std::string& path);

}  // namespace kiv
