#include "framework/told_once.h"

#include <cstdarg>
#include <mutex>
#include <set>
#include <utility>

#include "framework/file_system.h"

namespace kiv {

namespace {

struct told_lines {
    std::mutex mutex;
    std::set<std::pair<std::FILE*, std::string>> lines;
};
told_lines& told() {
    static auto* lines = new told_lines;  // leaked: workers may still tell during static exit
    return *lines;
}

// A folder of thousands of odd files is told in full; beyond that the memory of what was told
// starts again rather than growing without end.
constexpr std::size_t remembered = 4096;

// Writes `line` unless `key` was already told on `stream`.
void tell_keyed(std::FILE* stream, const std::string& key, const std::string& line) {
    told_lines& t = told();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto& lines = t.lines;
    if (lines.size() >= remembered) lines.clear();
    if (!lines.emplace(stream, key).second) return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void tell_once(std::FILE* stream, const std::string& line) { tell_keyed(stream, line, line); }

void tell_about_file(const std::string& path, const std::string& complaint) {
    tell_once(stderr, path + ": " + complaint + "\n");
}

void tell_about_file_formatted(const std::string& path, const char* format, ...) {
    char complaint[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(complaint, sizeof complaint, format, args);
    va_end(args);
    tell_about_file(path, complaint);
}

// Readers word the same failure differently (the orientation reader after an empty program
// name, the PNG reader with its own words): the file and its reason decide what was told.
void tell_file_error_once(const char* prefix) {
    const std::string& error = last_file_error();
    tell_keyed(stderr, error, prefix + error + "\n");
}

}  // namespace kiv
