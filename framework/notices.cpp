#include "framework/notices.h"

#include <chrono>
#include <map>
#include <mutex>

namespace kiv {

delegate_p1<std::string> volume_arrived;
delegate_p1<std::string> volume_removed;
delegate_p1<std::string> item_created;
delegate_p1<std::string> item_deleted;
delegate_p1<std::string> item_changed;
delegate_p1<std::string> folder_changed;
delegate_p1<std::vector<std::string>> paths_opened;

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::mutex replaced_lock;
std::map<std::string, double>& replaced_files() {
    static std::map<std::string, double> files;
    return files;
}

// Notes older than this are of no use to any monitor and are let go.
constexpr double kept_seconds = 60;

}  // namespace

void note_own_replacement(const std::string& path) {
    const double now = steady_seconds();
    std::lock_guard<std::mutex> hold(replaced_lock);
    std::map<std::string, double>& files = replaced_files();
    for (auto it = files.begin(); it != files.end();)
        it = now - it->second > kept_seconds ? files.erase(it) : std::next(it);
    files[path] = now;
}

bool replaced_by_this_program(const std::string& path, double seconds) {
    const double now = steady_seconds();
    std::lock_guard<std::mutex> hold(replaced_lock);
    const auto it = replaced_files().find(path);
    return it != replaced_files().end() && now - it->second <= seconds;
}

}  // namespace kiv
