/*
 * Turns numbers into text and back, cuts, compares and searches byte strings, takes URLs apart and
 * measures elapsed time. The number formatters all end in `print`; the `..._to_string` functions
 * only wrap the `format_...` ones, which overwrite their `out`. `url_to_path` rests on the other
 * URL functions, so a change in what they return moves the path it cuts. Only the stopwatch keeps
 * state: `start` must come before `stop` or `elapsed`, and each run is to be stopped once, since a
 * second `stop` would add it again.
 */
#include "framework/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace kiv {

namespace {

// printf into a text of whatever length the value needs.
std::string print(const char* layout, ...) __attribute__((format(printf, 1, 2)));
std::string print(const char* layout, ...) {
    char buffer[256];
    va_list args;
    va_start(args, layout);
    int n = std::vsnprintf(buffer, sizeof buffer, layout, args);
    va_end(args);
    if (n < 0) return {};
    // vsnprintf returns the full length without the terminator, so a text of 255 bytes fits the
    // buffer and one of 256 goes on to the second pass.
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up `args`, so the list is started afresh before it is read again.
    va_start(args, layout);
    std::vsnprintf(big.data(), big.size(), layout, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

}  // namespace

int to_int(const std::string& text) { return std::atoi(text.c_str()); }

double to_double(const std::string& text) { return std::atof(text.c_str()); }

// The width counts the sign: -5 with width 4 gives "-005". A longer number is never cut.
void format_int(int value, int width, std::string& out) {
    out = width == 0 ? print("%d", value) : print("%0*d", width, value);
}

// Zero decimals means printf's default of six places, not none: 1.5 gives "1.500000".
void format_double(double value, int decimals, std::string& out) {
    out = decimals == 0 ? print("%f", value) : print("%.*f", decimals, value);
}

void format_float(float value, int decimals, std::string& out) {
    format_double(static_cast<double>(value), decimals, out);
}

std::string int_to_string(int value) {
    std::string s;
    format_int(value, 0, s);
    return s;
}

std::string int_to_padded_string(int value, int width) {
    std::string s;
    format_int(value, width, s);
    return s;
}

// The decimals come first here but last in `double_to_string`; swapped arguments still compile,
// through silent conversion.
std::string float_to_string(int decimals, float value) {
    std::string s;
    format_float(value, decimals, s);
    return s;
}

std::string double_to_string(double value, int decimals) {
    std::string s;
    format_double(value, decimals, s);
    return s;
}

std::string to_lower(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') break;
        // tolower is defined only for EOF and unsigned char values, so a byte of a multi-byte
        // sequence, negative where char is signed, must be cast first.
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string to_upper(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') break;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

string_list split(const std::string& text, const std::string& delimiter) {
    string_list pieces;
    if (delimiter.empty() || text.find(delimiter) == std::string::npos) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    size_t from = 0;
    for (size_t at; (at = text.find(delimiter, from)) != std::string::npos;
         from = at + delimiter.size())
        pieces.push_back(text.substr(from, at - from));
    // For "a,,b," the loop leaves `from` at 5, the text's size, so no empty last piece is added.
    if (from < text.size()) pieces.push_back(text.substr(from));
    return pieces;
}

string_list split_tokens(const std::string& text) {
    string_list tokens;
    size_t from = 0;
    for (size_t at; (at = text.find('>', from)) != std::string::npos; from = at + 1)
        tokens.push_back(text.substr(from, at + 1 - from));
    return tokens;
}

// The two must be different lists: a vector cannot insert a range of itself.
void append_string_list(const string_list& source, string_list& target) {
    target.insert(target.end(), source.begin(), source.end());
}

void replace_all(const std::string& search, std::string& text, const std::string& replacement,
                 bool ignore_case) {
    // Lower-casing is byte for byte, so positions in the search copy stay those of the text.
    std::string copy = ignore_case ? to_lower(text) : text;
    const std::string needle = ignore_case ? to_lower(search) : search;
    size_t at = copy.find(needle, 0);
    while (at != std::string::npos) {
        text.replace(at, needle.size(), replacement);
        // The copy takes the same edit, so that the next position found in it is still right for
        // `text`.
        copy.replace(at, needle.size(), replacement);
        // An empty needle matches at every position, so the loop would never end.
        if (needle.empty()) break;
        at = copy.find(needle, at + replacement.size());
    }
}

bool string_list_contains(const string_list& list, const std::string& text) {
    for (const auto& s : list)
        if (s == text) return true;
    return false;
}

// With `fresh` a, a, b and `old` a, c, c, `added` gets b and `removed` gets c, c: the second a is
// not reported, as `old` knows that text. `added` is appended to, while `removed` is replaced.
void diff_string_lists(const string_list& fresh, const string_list& old, string_list& added,
                       string_list& removed) {
    // Counted in hash tables, so a stack of tens of thousands of photos is not compared pair by
    // pair: each text of `fresh` takes the first unmatched equal text of `old`.
    std::unordered_map<std::string, std::size_t> unmatched;
    for (const auto& s : fresh) ++unmatched[s];
    std::unordered_set<std::string> known;
    string_list kept;
    for (const auto& s : old) {
        known.insert(s);
        auto it = unmatched.find(s);
        if (it != unmatched.end() && it->second > 0)
            --it->second;
        else
            kept.push_back(s);
    }
    for (const auto& s : fresh)
        if (!known.count(s)) added.push_back(s);
    removed.swap(kept);
}

long long find_last_text(const std::string& text, const std::string& what, long long start) {
    // Cast to size_t, a negative start would become a huge one and search the whole text.
    if (start < 0) return -1;
    size_t at = text.rfind(what, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<long long>(at);
}

std::string path_to_url(const std::string& text) {
    if (text.find("://") != std::string::npos) return text;
    return "file://" + text;
}

std::string url_scheme(const std::string& url) {
    size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

// The result runs to the end of the URL, so it takes in a fragment that follows: "a?b#c" gives
// "?b#c".
std::string url_query(const std::string& url) {
    size_t at = url.find('?');
    return at == std::string::npos ? std::string() : url.substr(at);
}

std::string url_fragment(const std::string& url) {
    size_t at = url.find('#');
    return at == std::string::npos ? std::string() : url.substr(at);
}

std::string url_host(const std::string& url) {
    size_t sep = url.find("://");
    if (sep == std::string::npos) return {};
    size_t begin = sep + 3;
    size_t slash = url.find('/', begin);
    if (slash == std::string::npos) return {};
    return url.substr(begin, slash - begin);
}

std::string url_to_path(const std::string& url) {
    if (url.empty()) return {};
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) return url;
    size_t sep = url.find("://");
    size_t p = sep == std::string::npos ? 2 : sep + 3;
    if (p > url.size()) return {};
    // https is a web address like http: its path never includes the host.
    if (scheme == "http" || scheme == "https") {
        size_t begin = p + url_host(url).size();
        if (begin >= url.size()) return {};
        size_t end = std::string::npos;
        if (!url_query(url).empty())
            end = url.find('?', begin);
        else if (!url_fragment(url).empty())
            end = url.find('#', begin);
        return end == std::string::npos ? url.substr(begin) : url.substr(begin, end - begin);
    }
    return url.substr(p);
}

// Earlier runs stay in `seconds_` until `reset`; starting again while running drops the time since
// the last start.
void stopwatch::start() {
    start_clock_ = clock::now();
    running.set(true);
}

double stopwatch::stop() {
    stop_clock_ = clock::now();
    running.set(false);
    seconds_ += std::chrono::duration<double>(stop_clock_ - start_clock_).count();
    return seconds_;
}

// For a running watch: with 2 seconds accumulated and a start 3 seconds ago it gives 5 and leaves
// `seconds_` at 2. After `stop` the run is already in `seconds_`, so `seconds` is the one to read.
double stopwatch::elapsed() {
    last_clock_ = clock::now();
    return seconds_ + std::chrono::duration<double>(last_clock_ - start_clock_).count();
}

}  // namespace kiv
