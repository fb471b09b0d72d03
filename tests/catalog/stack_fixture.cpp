#include "stack_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "catalog/db_search.h"
#include "catalog/index_updates.h"
#include "framework/text.h"
#include <gtest/gtest.h>
#include "meta/reader.h"
#include "pix/bitmap.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "tests/framework/child_process.h"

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

// The folders of this process are also removed by a small process of their own once this one has
// ended, however it ended: a test killed at its time limit, or stopped by a sanitizer's report,
// runs no destructor. Each folder is named to it when made and when removed; what is still named
// when this process has gone, it removes. It is forked at start-up, while the process has no
// other thread, and keeps no descriptor of ours but its end of the pipe, so that a test runner
// waiting for the end of this process's output does not wait for it too.
class folder_sweeper {
public:
    void start() {
        if (to_sweeper_ >= 0 || tamor_test::threads_now() != 1) return;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        const pid_t owner = ::getpid();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) sweep_after(owner, p[0]);
        ::close(p[0]);
        if (pid < 0) {
            ::close(p[1]);
            return;
        }
        to_sweeper_ = p[1];
    }
    void made(const std::string& folder) { tell('+', folder); }
    void removed(const std::string& folder) { tell('-', folder); }

private:
    void tell(char what, const std::string& folder) {
        if (to_sweeper_ < 0) return;
        // One write of less than a pipe's atomic size: a line never mixes with another's.
        const std::string line = what + folder + '\n';
        if (line.size() > PIPE_BUF) return;
        while (::write(to_sweeper_, line.data(), line.size()) < 0 && errno == EINTR) {
        }
    }

    [[noreturn]] static void sweep_after(pid_t owner, int from_owner) {
        // Signals meant for the test (an interrupt from the terminal, its runner's end) leave it
        // to finish its sweep after the test's end.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(s, SIG_IGN);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
        ::dup2(from_owner, 3);
        ::close_range(4, ~0U, 0);
        // The owner's end, seen through a process descriptor; without one, through the pipe's
        // end-of-file, which comes once the owner and the children that share its end are gone.
        const int owner_fd = int(::syscall(SYS_pidfd_open, owner, 0));
        std::set<std::string> folders;
        std::string pending;
        auto take = [&](bool wait) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(3, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return n == 0 || wait;
                pending.append(buffer, std::size_t(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                    const std::string folder = pending.substr(1, end - 1);
                    if (pending[0] == '+')
                        folders.insert(folder);
                    else
                        folders.erase(folder);
                }
                if (wait) return false;
            }
        };
        if (owner_fd < 0 && errno == ESRCH) {
            ::fcntl(3, F_SETFL, O_NONBLOCK);
            take(false);
        } else {
            for (;;) {
                pollfd watched[2] = {{3, POLLIN, 0}, {owner_fd, POLLIN, 0}};
                if (::poll(watched, owner_fd >= 0 ? 2 : 1, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (watched[0].revents && take(true)) break;
                if (owner_fd >= 0 && watched[1].revents) {
                    // Ended: what it wrote is all in the pipe; its children may keep it open.
                    ::fcntl(3, F_SETFL, O_NONBLOCK);
                    take(false);
                    break;
                }
            }
        }
        for (const std::string& folder : folders) remove_tree(folder);
        ::_exit(0);
    }

    int to_sweeper_ = -1;
};

folder_sweeper& sweeper() {
    static folder_sweeper s;
    return s;
}

// The data folder of the whole test process: set before anything asks GLib for it, so the trash
// of every test is a private one, and removed at exit.
struct private_data_home {
    private_data_home() {
        sweeper().start();
        root = make_temp("tamor_stack_data_");
        sweeper().made(root);
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        meta::init();
    }
    ~private_data_home() {
        remove_tree(root);
        sweeper().removed(root);
    }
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

photo_folder::photo_folder() : root(make_temp("tamor_stack_")) { sweeper().made(root); }
photo_folder::~photo_folder() {
    remove_tree(root);
    sweeper().removed(root);
}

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
index_at::~index_at() {
    // The index updates asked while the index lay here end before it goes, with the folder it is
    // in: an update that ran later would make the index again in a folder already removed, or in
    // the next test's.
    kiv::settle_index_updates(std::chrono::seconds(120));
    kiv::search_index_path = saved_;
}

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
