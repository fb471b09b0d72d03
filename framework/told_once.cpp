#include "framework/told_once.h"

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

}  // namespace

void tell_once(std::FILE* stream, const std::string& line) {
    told_lines& t = told();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto& lines = t.lines;
    if (lines.size() >= remembered) lines.clear();
    if (!lines.emplace(stream, line).second) return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void tell_file_error_once() { tell_once(stderr, last_file_error() + "\n"); }

}  // namespace kiv
