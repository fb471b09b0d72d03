// Text, number and URL utilities, and the stopwatch.
//
// Every text in the program is a UTF-8 byte string; these functions work on bytes, so case
// folding touches ASCII letters only and leaves multi-byte sequences alone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "framework/event.h"

namespace kiv {

using string_list = std::vector<std::string>;

// Numbers and texts.
int to_int(const std::string& text);        // atoi: optional sign and leading digits, else 0
double to_double(const std::string& text);  // atof
void format_int(int value, int width, std::string& out);  // "%d", or zero padded to width
void format_double(double value, int decimals, std::string& out);  // "%f" when 0, else "%.Nf"
void format_float(float value, int decimals, std::string& out);
std::string int_to_string(int value);
std::string int_to_padded_string(int value, int width);
std::string float_to_string(int decimals, float value);
std::string double_to_string(double value, int decimals);
std::string to_lower(const std::string& text);
std::string to_upper(const std::string& text);

// Pieces between delimiters: a leading delimiter gives an empty first piece, two in a row an
// empty piece between them, a trailing one no empty last piece; an empty text gives nothing.
string_list split(const std::string& text, const std::string& delimiter);
// The pieces ending with '>' ("<a><b>c" gives "<a>" and "<b>"); text after the last '>' is
// dropped.
string_list split_tokens(const std::string& text);
void append_string_list(const string_list& source, string_list& target);
// Replaces every occurrence of `search` in `text`; the search resumes after each inserted
// replacement, so a replacement that contains the search text is inserted once per occurrence.
// An empty search text inserts the replacement once at the start.
void replace_all(const std::string& search, std::string& text, const std::string& replacement,
                 bool ignore_case);
bool string_list_contains(const string_list& list, const std::string& text);
// `added` gets the texts only in `fresh`; `removed` the texts of `old` that `fresh` does not
// account for, duplicates matched one for one.
void diff_string_lists(const string_list& fresh, const string_list& old, string_list& added,
                       string_list& removed);
// Start of the last occurrence of `what` that begins at or before `start`, or -1.
long long find_last_text(const std::string& text, const std::string& what, long long start);

// URLs. Local files are "file://" followed by the path; FTP places are "ftp://" URLs.
std::string path_to_url(const std::string& text);
std::string url_scheme(const std::string& url);
std::string url_query(const std::string& url);     // from the first '?', included
std::string url_fragment(const std::string& url);  // from the first '#', included
std::string url_host(const std::string& url);      // between "://" and the next '/'
// The path part: for web URLs the text from the first '/' after the host up to the query or
// fragment; for other schemes everything after "://" (for FTP that includes the host); a text
// without a scheme is its own path.
std::string url_to_path(const std::string& url);

// Measures wall time on the monotonic clock: decode timings and time-outs must not follow the
// processor time of the process nor jumps of the system clock.
class stopwatch {
public:
    stopwatch() = default;
    void start();
    double stop();     // adds the run since the last start; returns the accumulated seconds
    double elapsed();  // accumulated seconds plus the run since the last start, not stopping
    void reset() { seconds_ = 0; }
    double seconds() const { return seconds_; }

    pbool running;

private:
    using clock = std::chrono::steady_clock;
    double seconds_ = 0;
    clock::time_point start_clock_{};
    clock::time_point stop_clock_{};
    clock::time_point last_clock_{};
};

}  // namespace kiv
