#include "stack_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog/db_search.h"
#include "framework/text.h"
#include <gtest/gtest.h>
#include "meta/reader.h"
#include "pix/bitmap.h"
#include "pix/jpeg.h"
#include "pix/picture.h"

namespace stack_test {

namespace fs = std::filesystem;

namespace {

std::string make_temp(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    ::chmod(made, 0755);
    return made;
}

void remove_tree(const std::string& root) {
    if (root.empty()) return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

// The data folder of the whole test process: set before anything asks GLib for it, so the trash
// of every test is a private one, and removed at exit.
struct private_data_home {
    private_data_home() : root(make_temp("tamor_stack_data_")) {
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        meta::init();
    }
    ~private_data_home() { remove_tree(root); }
    std::string root;
};

private_data_home& data_home() {
    static private_data_home home;
    return home;
}

// No test writes into an index it did not ask for: the configured index path (whatever static
// initialisation made of it) is emptied before the first test; tests that want an index name one.
class no_index_by_default : public ::testing::Environment {
public:
    void SetUp() override { kiv::search_index_path.clear(); }
};

// Made at start-up, before any test runs.
[[maybe_unused]] const bool data_home_ready =
    (data_home(), ::testing::AddGlobalTestEnvironment(new no_index_by_default), true);

std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string quoted(const std::string& path) {
    std::string q = "'";
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

photo_folder::photo_folder() : root(make_temp("tamor_stack_")) {}
photo_folder::~photo_folder() { remove_tree(root); }

std::string photo_folder::jpeg(const std::string& name) const {
    const std::string p = path(name);
    fs::create_directories(fs::path(p).parent_path());
    pix::write_image_options w;
    std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
    for (int i = 0; i < 8 * 8; ++i) {
        pixels[i * 4 + 0] = static_cast<std::uint8_t>(i * 3);
        pixels[i * 4 + 1] = 120;
        pixels[i * 4 + 2] = 40;
        pixels[i * 4 + 3] = 255;
    }
    if (!pix::write_jpeg(w, p)) std::abort();
    ::chmod(p.c_str(), 0644);
    return p;
}

std::string photo_folder::file(const std::string& name, const std::string& content) const {
    const std::string p = path(name);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string photo_folder::folder(const std::string& name) const {
    fs::create_directories(path(name));
    ::chmod(path(name).c_str(), 0755);
    return path(name);
}

bool photo_folder::exists(const std::string& name) const {
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
}

std::string photo_folder::content(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> photo_folder::names(const std::string& sub) const {
    std::vector<std::string> list;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sub.empty() ? root : path(sub), ec))
        list.push_back(e.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
}

void photo_folder::write_text(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string photo_folder::read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> photo_folder::list(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

std::string trash_folder() { return data_home().root + "/Trash"; }

std::vector<std::string> trashed_names() {
    std::vector<std::string> list;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash_folder() + "/files", ec))
        list.push_back(e.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
}

kiv::open_option file_option(const std::string& path) {
    return kiv::open_option(kiv::path_to_url(path), "", "");
}

kiv::open_option_list file_options(const std::vector<std::string>& paths) {
    kiv::open_option_list list;
    for (const std::string& p : paths) list.push_back(file_option(p));
    return list;
}

index_at::index_at(const std::string& path) : saved_(kiv::search_index_path) {
    kiv::search_index_path = path;
}
index_at::~index_at() { kiv::search_index_path = saved_; }

bool exiftool_available() { return ::access("/usr/bin/exiftool", X_OK) == 0; }

std::vector<std::string> exiftool_rating_labels(const std::vector<std::string>& paths) {
    std::string command = "/usr/bin/exiftool -q -f -p '${XMP-xmp:Rating}|${XMP-xmp:Label}'";
    for (const std::string& p : paths) command += " " + quoted(p);
    std::vector<std::string> lines;
    std::stringstream out(run(command + " 2>/dev/null"));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

std::string exiftool_rating_label(const std::string& path) {
    auto lines = exiftool_rating_labels({path});
    return lines.empty() ? std::string() : lines[0];
}

bool exiftool_run(const std::vector<std::string>& arguments) {
    std::string command = "/usr/bin/exiftool";
    for (const std::string& a : arguments) command += " " + quoted(a);
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> exiftool_orientations(const std::vector<std::string>& paths) {
    std::string command = "/usr/bin/exiftool -q -n -f -p '${IFD0:Orientation}'";
    for (const std::string& p : paths) command += " " + quoted(p);
    std::vector<std::string> lines;
    std::stringstream out(run(command + " 2>/dev/null"));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

std::string describe(const kiv::stack_desc& stack) {
    std::string text;
    for (const kiv::stack_item_desc* e : stack.photos) {
        if (!text.empty()) text += ' ';
        text += e->name;
        if (e->selected) text += '*';
    }
    return text;
}

std::string describe(const kiv::catalog& catalog) {
    std::string text;
    for (const kiv::stack_desc* s : catalog.stacks) {
        if (!text.empty()) text += ' ';
        text += s->name;
    }
    return text;
}

}  // namespace stack_test
