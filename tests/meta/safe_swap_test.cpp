// Writing a photo never loses it: every file step of the swap is made to fail in turn, and a
// writer is killed at random moments; the photo must stand whole and readable under its name,
// with either its old or its new metadata, each time.
#include "meta/reader.h"
#include "meta/swap_leftovers.h"
#include "meta/writer.h"

#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/replace_file.h"
#include "framework/sanitizers.h"
#include "framework/swap_record.h"

#include "meta_fixture.h"
#include "tests/framework/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <random>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace meta_test;
namespace fs = std::filesystem;

enum class step { none, create, write, short_write, flush, set_mode, close, link_backup,
                  rename_into_place, flush_folder, delete_backup };

const char* step_name(step s) {
    switch (s) {
        case step::none: return "none";
        case step::create: return "create";
        case step::write: return "write";
        case step::short_write: return "short write";
        case step::flush: return "flush";
        case step::set_mode: return "set mode";
        case step::close: return "close";
        case step::link_backup: return "link .bak";
        case step::rename_into_place: return "rename into place";
        case step::flush_folder: return "flush folder";
        case step::delete_backup: return "delete .bak";
    }
    return "";
}

// The system's steps, with one made to fail; also records whether the notices were left as they
// were while the writer changed files (the flags are the whole process's: raised by a writer on
// its thread they would drop another program's changes that the interface thread relays
// meanwhile), and whether the photo's name ever stood empty between two steps.
class failing_steps : public kiv::file_steps {
public:
    explicit failing_steps(step s, std::string watched = {}) : fail(s), photo(std::move(watched)) {}
    int create_exclusive(const std::string& path, mode_t mode) override {
        unmuted = unmuted && !kiv::item_created.blocked && !kiv::item_deleted.blocked &&
                  !kiv::item_changed.blocked && !kiv::folder_changed.blocked;
        if (fail == step::create) return refuse(EACCES);
        return file_steps::create_exclusive(path, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t length) override {
        if (fail == step::write) return refuse(ENOSPC);
        if (fail == step::short_write) {
            // Half of the first call goes through, then the disk is full.
            if (writes++ == 0) return file_steps::write(fd, data, length / 2);
            return refuse(ENOSPC);
        }
        return file_steps::write(fd, data, length);
    }
    int flush(int fd) override { return fail == step::flush ? refuse(EIO) : file_steps::flush(fd); }
    int set_mode(int fd, mode_t mode) override {
        return fail == step::set_mode ? refuse(EPERM) : file_steps::set_mode(fd, mode);
    }
    int close(int fd) override {
        const int r = file_steps::close(fd);
        return fail == step::close ? refuse(EIO) : r;
    }
    int link(const std::string& existing, const std::string& name) override {
        look();
        // As on a memory card's file system, which has no links.
        return fail == step::link_backup ? refuse(EPERM) : file_steps::link(existing, name);
    }
    int rename(const std::string& from, const std::string& to) override {
        look();
        const int r = fail == step::rename_into_place ? refuse(EIO) : file_steps::rename(from, to);
        look();
        return r;
    }
    int remove(const std::string& path) override {
        look();
        if (fail == step::delete_backup && path.size() > 4 && path.compare(path.size() - 4, 4, ".bak") == 0)
            return refuse(EBUSY);
        return file_steps::remove(path);
    }
    int flush_folder(const std::string& folder) override {
        look();
        return fail == step::flush_folder ? refuse(EIO) : file_steps::flush_folder(folder);
    }

    step fail;
    std::string photo;
    bool unmuted = true;
    bool name_always_held = true;

private:
    int refuse(int error) {
        errno = error;
        return -1;
    }
    void look() {
        if (!photo.empty() && !fs::exists(photo)) name_always_held = false;
    }
    int writes = 0;
};

struct installed {
    explicit installed(kiv::file_steps* steps) { kiv::set_file_steps(steps); }
    ~installed() { kiv::set_file_steps(nullptr); }
};

meta::tag_list rating(const char* value) { return {meta::tag("xmp", "xmp:Rating", value, "", "")}; }

std::string rating_of(const std::string& path) {
    meta::tag_list tags;
    meta::read_tags(path, tags);
    const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Rating");
    return t ? t->value : "<none>";
}

// A file beside the photo that a swap makes with this suffix ("<photo>.<record><suffix>"), or
// one under the plain name ("<photo><suffix>"); empty when there is none.
std::string left_beside(const std::string& photo, const char* suffix) {
    const fs::path p(photo);
    const std::string name = p.filename().string(), end = suffix;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        if (n == name + end || (n.size() > name.size() + 1 + end.size() && n.compare(0, name.size() + 1, name + ".") == 0 &&
                                n.compare(n.size() - end.size(), end.size(), end) == 0))
            return e.path().string();
    }
    return {};
}

bool left(const std::string& photo, const char* suffix) { return !left_beside(photo, suffix).empty(); }

// The steps of a writer that lets another writer go on once it waits for that one's swap.
struct releasing_steps : kiv::file_steps {
    std::function<void()> release;
    int waits = 0;
    void wait_begins() override {
        ++waits;
        if (release) release();
        release = nullptr;
    }
};

std::string xmp_value(const std::string& path, const char* name) {
    meta::tag_list tags;
    meta::read_tags(path, tags);
    const meta::tag* t = meta::find_tag(tags, "xmp", name);
    return t ? t->value : "<none>";
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(safe_swap, each_step_failing_in_turn) {
    temp_folder tmp;
    const struct {
        step fail;
        bool written;     // the new content stands
        bool backup_left; // a note names the backup that could not go
    } cases[] = {
        {step::none, true, false},          {step::create, false, false},
        {step::write, false, false},        {step::short_write, false, false},
        {step::flush, false, false},        {step::set_mode, false, false},
        {step::close, false, false},        {step::link_backup, true, false},
        {step::rename_into_place, false, false}, {step::flush_folder, true, false},
        {step::delete_backup, true, true},
    };
    for (const char* fixture : {"full-ii.jpg", "full.tif"})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(fixture) + ", " + step_name(c.fail));
        const bytes original = read_file(data_path(fixture));
        const std::string photo =
            tmp.path(std::string("p-") + std::to_string(int(c.fail)) + "-" + fixture);
        write_file(photo, original);
        failing_steps steps(c.fail, photo);
        bool ok = false;
        {
            installed hold(&steps);
            ok = meta::write_tags(photo, rating("1"));
        }
        EXPECT_EQ(ok, c.written);
        EXPECT_TRUE(steps.unmuted);
        EXPECT_TRUE(steps.name_always_held);
        EXPECT_EQ(rating_of(photo), c.written ? "1" : "4");
        if (!c.written) {
            EXPECT_TRUE(read_file(photo) == original);
        }
        EXPECT_FALSE(left(photo, ".new"));
        EXPECT_EQ(left(photo, ".bak"), c.backup_left);
        // A backup is the old file itself, never a copy that could be half written.
        if (c.backup_left) {
            EXPECT_TRUE(read_file(left_beside(photo, ".bak")) == original);
        }
    }
    EXPECT_FALSE(kiv::item_created.blocked || kiv::item_deleted.blocked ||
                 kiv::item_changed.blocked || kiv::folder_changed.blocked);
    // A caller that muted the notices itself finds them still muted after a write.
    kiv::folder_changed.blocked = true;
    const std::string photo = tmp.path("muted.jpg");
    write_file(photo, read_file(data_path("full-ii.jpg")));
    EXPECT_TRUE(meta::write_tags(photo, rating("2")));
    EXPECT_TRUE(kiv::folder_changed.blocked);
    EXPECT_FALSE(kiv::item_created.blocked);
    kiv::folder_changed.blocked = false;
}

// Everything from the first marker that is not APPn or COM: the compressed picture and its tables.
bytes picture_of(const bytes& f) {
    std::size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF && ((f[pos + 1] >= 0xE0 && f[pos + 1] <= 0xEF) || f[pos + 1] == 0xFE))
        pos += (std::size_t{f[pos + 2]} << 8 | f[pos + 3]) + 2;
    return bytes(f.begin() + static_cast<std::ptrdiff_t>(std::min(pos, f.size())), f.end());
}

// A child process that runs `write_forever` until it is killed. It says "r" once started; what
// else it tells on the channel is its own. A failed check must not leave it running.
class writer_child {
public:
    explicit writer_child(const std::function<void(int tell)>& write_forever) {
        if (::pipe(channel_) != 0) return;
        std::fflush(stdout);
        pid_ = tamor_test::fork_alone();
        if (pid_ == 0) {
            ::close(channel_[0]);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
            if (::write(channel_[1], "r", 1) != 1) ::_exit(2);
            write_forever(channel_[1]);
            ::_exit(0);
        }
        ::close(channel_[1]);
    }
    ~writer_child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (channel_[0] >= 0) ::close(channel_[0]);
    }
    writer_child(const writer_child&) = delete;
    writer_child& operator=(const writer_child&) = delete;

    bool started() const { return pid_ > 0; }
    int from_child() const { return channel_[0]; }
    // Kills it and waits for its end; `by_the_kill` tells whether SIGKILL ended it.
    bool kill(bool& by_the_kill) {
        if (::kill(pid_, SIGKILL) != 0) return false;
        int status = 0;
        const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = 0;
        by_the_kill = reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        return reaped;
    }

private:
    int channel_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(safe_swap, killed_while_rewriting_the_photo_never_loses_it) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes picture = picture_of(original);
    const std::string photo = tmp.path("photo.jpg");
    write_file(photo, original);
    // The n-th write of each writer (from 0) gives the rating value(n).
    auto value = [](long n) { return n % 2 ? "1" : "2"; };
    // Kills land anywhere in the first few writes of each writer, however long a write takes
    // on this machine (flushing to the disk dominates it).
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(meta::write_tags(photo, rating("4")));
    const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261214);
    std::uniform_int_distribution<long> pause_us(0, std::max<long>(one_write.count(), 1000));
    std::uniform_int_distribution<int> writes_first(0, 2);
    const int rounds = kiv::address_sanitized ? 12 : 40;  // forking a sanitized process is slow
    std::string held = "4";
    int kills = 0;
    long completed = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        // Rewrites the photo until it is killed, telling after each write that it is done.
        writer_child writer([&](int tell) {
            ::fcntl(tell, F_SETFL, O_NONBLOCK);
            for (long n = 0;; ++n) {
                meta::write_tags(photo, rating(value(n)));
                [[maybe_unused]] const ssize_t told = ::write(tell, "w", 1);
            }
        });
        ASSERT_TRUE(writer.started());
        // Started, then some whole writes, then a moment somewhere in the next one.
        const int wait_for = 1 + writes_first(random);
        char told[256];
        for (int got = 0; got < wait_for;) {
            const ssize_t n = ::read(writer.from_child(), told, 1);
            ASSERT_EQ(n, 1);
            ++got;
        }
        ::usleep(static_cast<useconds_t>(pause_us(random)));
        bool killed = false;
        ASSERT_TRUE(writer.kill(killed));
        if (killed) ++kills;
        long done = wait_for - 1;
        for (ssize_t n; (n = ::read(writer.from_child(), told, sizeof told)) > 0;) done += n;
        completed += done;

        ASSERT_TRUE(fs::is_regular_file(photo));
        ASSERT_TRUE(picture_of(read_file(photo)) == picture) << "the picture changed";
        // The last write it finished, or the one it was in when killed.
        const std::string before = done == 0 ? held : value(done - 1);
        const std::string r = rating_of(photo);
        EXPECT_TRUE(r == before || r == value(done)) << r << " after " << done << " writes";
        held = r;
    }
    EXPECT_EQ(kills, rounds);
    EXPECT_GT(completed, 0);
    // Whatever a kill left beside the photo, the next write clears it away.
    EXPECT_TRUE(meta::write_tags(photo, rating("3")));
    EXPECT_EQ(rating_of(photo), "3");
    EXPECT_FALSE(left(photo, ".new"));
    EXPECT_FALSE(left(photo, ".bak"));
}

// A group write: each step failing in turn fails it for every photo of the group, and each
// photo then stands old or new, whole, exactly as a single write leaves it; a step failing for
// one photo only leaves the others written.
TEST(safe_swap, a_group_with_each_step_failing_in_turn) {
    temp_folder tmp;
    const struct {
        step fail;
        bool written;
        bool backup_left;
    } cases[] = {
        {step::none, true, false},          {step::create, false, false},
        {step::write, false, false},        {step::short_write, false, false},
        {step::flush, false, false},        {step::set_mode, false, false},
        {step::close, false, false},        {step::link_backup, true, false},
        {step::rename_into_place, false, false}, {step::flush_folder, true, false},
        {step::delete_backup, true, true},
    };
    const char* fixtures[] = {"full-ii.jpg", "full.tif", "full-mm.jpg"};
    for (const auto& c : cases) {
        SCOPED_TRACE(step_name(c.fail));
        std::vector<std::string> photos;
        std::vector<bytes> originals;
        for (const char* fixture : fixtures) {
            originals.push_back(read_file(data_path(fixture)));
            photos.push_back(tmp.path("g-" + std::to_string(int(c.fail)) + "-" + fixture));
            write_file(photos.back(), originals.back());
        }
        failing_steps steps(c.fail, photos[1]);
        std::vector<bool> ok;
        {
            installed hold(&steps);
            ok = meta::write_tags_to_files(photos, rating("1"));
        }
        ASSERT_EQ(ok.size(), photos.size());
        EXPECT_TRUE(steps.unmuted);
        EXPECT_TRUE(steps.name_always_held);
        for (std::size_t i = 0; i < photos.size(); ++i) {
            SCOPED_TRACE(photos[i]);
            const bool written = c.written;
            EXPECT_EQ(ok[i], written);
            EXPECT_EQ(rating_of(photos[i]), written ? "1" : "4");
            if (!written) {
                EXPECT_TRUE(read_file(photos[i]) == originals[i]);
            }
            EXPECT_FALSE(left(photos[i], ".new"));
            EXPECT_EQ(left(photos[i], ".bak"), c.backup_left);
        }
    }

    // One photo of the group cannot be swapped in: the others are written all the same.
    struct one_rename_fails : kiv::file_steps {
        std::string photo;
        int rename(const std::string& from, const std::string& to) override {
            if (to == photo) {
                errno = EIO;
                return -1;
            }
            return file_steps::rename(from, to);
        }
    } steps;
    std::vector<std::string> photos;
    for (const char* name : {"x1.jpg", "x2.jpg", "x3.jpg"}) {
        photos.push_back(tmp.path(name));
        write_file(photos.back(), read_file(data_path("full-ii.jpg")));
    }
    steps.photo = photos[1];
    std::vector<bool> ok;
    {
        installed hold(&steps);
        ok = meta::write_tags_to_files(photos, rating("2"));
    }
    EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(rating_of(photos[0]), "2");
    EXPECT_EQ(rating_of(photos[1]), "4");
    EXPECT_EQ(rating_of(photos[2]), "2");
    for (const auto& p : photos) EXPECT_FALSE(left(p, ".new") || left(p, ".bak")) << p;
}

// The group's order on the disk: every new file flushed before any rename (so each file is whole
// on the disk before its name moves), each folder flushed once, after the renames.
TEST(safe_swap, a_group_flushes_every_file_before_the_first_rename) {
    temp_folder tmp;
    fs::create_directory(tmp.root / "other");
    struct recording : kiv::file_steps {
        std::vector<std::string> log;
        std::map<int, std::string> names;
        int create_exclusive(const std::string& path, mode_t mode) override {
            const int fd = file_steps::create_exclusive(path, mode);
            names[fd] = path;
            return fd;
        }
        // The group's flushes run side by side.
        std::mutex lock;
        int flush(int fd) override {
            {
                std::lock_guard<std::mutex> hold(lock);
                log.push_back("flush " + names.at(fd));
            }
            return file_steps::flush(fd);
        }
        int rename(const std::string& from, const std::string& to) override {
            log.push_back("rename " + from);
            return file_steps::rename(from, to);
        }
        int flush_folder(const std::string& folder) override {
            log.push_back("folder " + folder);
            return file_steps::flush_folder(folder);
        }
    } steps;
    std::vector<std::string> photos;
    for (const char* name : {"a.jpg", "b.jpg", "other/c.jpg", "d.jpg"}) {
        photos.push_back(tmp.path(name));
        write_file(photos.back(), read_file(data_path("full-ii.jpg")));
    }
    // A second name of the first photo: its write comes after the first one stands.
    photos.push_back(tmp.path("a-link.jpg"));
    fs::create_symlink(photos[0], photos.back());
    std::vector<bool> ok;
    {
        installed hold(&steps);
        const meta::tag_list tags = {meta::tag("iptc", "Headline", "Grouped", "", "")};
        ok = meta::write_tags_to_files(photos, tags);
    }
    EXPECT_EQ(ok, std::vector<bool>(photos.size(), true));
    for (const auto& p : photos) EXPECT_EQ(rating_of(p), "4") << p;
    // Two groups: the four photos, then the first photo again through its link.
    auto first = [&](const std::string& prefix, std::size_t from) {
        for (std::size_t i = from; i < steps.log.size(); ++i)
            if (steps.log[i].rfind(prefix, 0) == 0) return i;
        return steps.log.size();
    };
    const std::size_t first_rename = first("rename ", 0);
    ASSERT_LT(first_rename, steps.log.size());
    std::size_t flushes = 0, folders = 0;
    for (std::size_t i = 0; i < first_rename; ++i) flushes += steps.log[i].rfind("flush ", 0) == 0;
    for (const auto& entry : steps.log) folders += entry.rfind("folder ", 0) == 0;
    EXPECT_EQ(flushes, 4u);
    EXPECT_EQ(folders, 3u) << "two folders in the first group, one in the second";
    const std::size_t first_folder = first("folder ", 0);
    for (std::size_t i = first_rename; i < first_folder; ++i) EXPECT_EQ(steps.log[i].rfind("rename ", 0), 0u) << steps.log[i];
    EXPECT_EQ(steps.log.back().rfind("folder ", 0), 0u);
}

// Killed while writing a group, every photo of it stands whole, with its old or its new value.
TEST(safe_swap, killed_while_writing_a_group_never_loses_a_photo) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes picture = picture_of(original);
    std::vector<std::string> photos;
    for (int i = 0; i < 6; ++i) {
        photos.push_back(tmp.path("k" + std::to_string(i) + ".jpg"));
        write_file(photos.back(), original);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(meta::write_tags_to_files(photos, rating("4")), std::vector<bool>(photos.size(), true));
    const auto one_group = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> pause_us(0, std::max<long>(one_group.count(), 1000));
    const int rounds = kiv::address_sanitized ? 8 : 24;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        writer_child writer([&](int) {
            for (long n = 0;; ++n) meta::write_tags_to_files(photos, rating(n % 2 ? "1" : "2"));
        });
        ASSERT_TRUE(writer.started());
        char told;
        ASSERT_EQ(::read(writer.from_child(), &told, 1), 1);
        ::usleep(static_cast<useconds_t>(pause_us(random)));
        bool killed = false;
        ASSERT_TRUE(writer.kill(killed));
        for (const auto& p : photos) {
            ASSERT_TRUE(fs::is_regular_file(p)) << p;
            ASSERT_TRUE(picture_of(read_file(p)) == picture) << p;
            const std::string r = rating_of(p);
            EXPECT_TRUE(r == "1" || r == "2" || r == "4") << p << ": " << r;
        }
    }
    // Whatever the kills left beside the photos, the next group clears it away.
    EXPECT_EQ(meta::write_tags_to_files(photos, rating("3")), std::vector<bool>(photos.size(), true));
    for (const auto& p : photos) {
        EXPECT_EQ(rating_of(p), "3");
        EXPECT_FALSE(left(p, ".new") || left(p, ".bak")) << p;
    }
}

// A group where each photo has its own commands: each gets its own value, the pictures stay
// as they were; lists that do not pair with the paths write nothing.
TEST(safe_swap, a_group_with_each_photo_its_own_tags) {
    temp_folder tmp;
    const char* fixtures[] = {"full-ii.jpg", "full.tif", "full-mm.jpg"};
    std::vector<std::string> photos;
    std::vector<bytes> originals;
    for (const char* fixture : fixtures) {
        originals.push_back(read_file(data_path(fixture)));
        photos.push_back(tmp.path(std::string("own-") + fixture));
        write_file(photos.back(), originals.back());
    }
    EXPECT_EQ(meta::write_tags_to_files(photos, std::vector<meta::tag_list>{rating("1"), rating("2")}),
              std::vector<bool>(photos.size(), false));
    for (std::size_t i = 0; i < photos.size(); ++i) EXPECT_TRUE(read_file(photos[i]) == originals[i]) << photos[i];
    const std::vector<meta::tag_list> own = {rating("1"), rating("2"), rating("3")};
    EXPECT_EQ(meta::write_tags_to_files(photos, own), std::vector<bool>(photos.size(), true));
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i]);
        EXPECT_EQ(rating_of(photos[i]), std::to_string(i + 1));
        if (photos[i].find(".jpg") != std::string::npos) {
            EXPECT_TRUE(picture_of(read_file(photos[i])) == picture_of(originals[i]));
        }
    }
}

// Files under the plain names of a swap's backup and new file beside a whole photo that no
// record names: a file, a link, a folder. None is the swap's, whoever made it: the photo's write
// goes through beside them, never through the link, and each stays as it was.
TEST(safe_swap, leftovers_beside_the_photo) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const std::string elsewhere = tmp.path("elsewhere.txt");
    write_file(elsewhere, text_bytes("not yours"));
    const struct {
        const char* photo;
        std::function<void(const std::string&)> make;  // what stands beside the photo
    } rows[] = {
        {"a.jpg", [&](const std::string& p) { write_file(p + ".bak", text_bytes("old backup"));
                                               write_file(p + ".new", text_bytes("half a write")); }},
        {"b.jpg", [&](const std::string& p) { fs::create_symlink(elsewhere, p + ".new"); }},
        {"c.jpg", [&](const std::string& p) { fs::create_directory(p + ".bak"); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.photo);
        const std::string photo = tmp.path(r.photo);
        write_file(photo, original);
        r.make(photo);
        EXPECT_TRUE(meta::write_tags(photo, rating("1")));
        EXPECT_EQ(rating_of(photo), "1");
    }
    EXPECT_TRUE(read_file(tmp.path("a.jpg.bak")) == text_bytes("old backup"));
    EXPECT_TRUE(read_file(tmp.path("a.jpg.new")) == text_bytes("half a write"));
    EXPECT_TRUE(fs::is_symlink(tmp.path("b.jpg.new")));
    EXPECT_TRUE(read_file(elsewhere) == text_bytes("not yours"));
    EXPECT_TRUE(fs::is_directory(tmp.path("c.jpg.bak")));
    EXPECT_EQ(names_in(tmp.root), (std::vector<std::string>{"a.jpg", "a.jpg.bak", "a.jpg.new", "b.jpg", "b.jpg.new",
                                                             "c.jpg", "c.jpg.bak", "elsewhere.txt"}));
}

// Notes the photos in the swap record as a swap does, in a process that then ends without
// having ended its swap, as a kill in the middle of it does; `record` receives the record's name,
// which that swap would have given what it made beside the photos.
void note_in_an_ended_swap(const std::vector<std::string>& photos, std::string& record) {
    std::vector<std::string> real;
    for (const std::string& p : photos) real.push_back(fs::weakly_canonical(p).string());
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = tamor_test::fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(told[0]);
        kiv::swap_record record;
        std::vector<std::string> held;
        if (!record.open(real, held) || !held.empty()) ::_exit(1);
        const std::string& name = record.name();
        ::_exit(::write(told[1], name.data(), name.size()) == ssize_t(name.size()) ? 0 : 1);  // never closed
    }
    ::close(told[1]);
    char buffer[256];
    ssize_t n;
    record.clear();
    while ((n = ::read(told[0], buffer, sizeof buffer)) > 0) record.append(buffer, std::size_t(n));
    ::close(told[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(record.empty());
}

// Where a file beside a photo ends after the next write: removed, moved to the plain name
// ("<photo>.bak") as the one good copy of a photo that is missing or damaged, or left as it was.
enum class ends { gone, plain, as_made };

// A kill between the swap's backup link and its removal leaves "<photo>.<record>.bak". The next
// write of the photo, or of any photo, removes it, but only beside a whole photo: where the photo
// is gone or cut short the backup may be the one good copy, and it takes the plain name. A user's
// own file under the plain name stays, beside a photo no swap was writing or beside one that a
// killed swap noted.
TEST(safe_swap, a_killed_swaps_backup_goes_with_the_next_write_beside_a_whole_photo) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() - 3));
    const bytes tiff = read_file(data_path("full.tif"));
    const bytes cut_tiff(tiff.begin(), tiff.end() - 3);
    // `make` makes the photo and the file beside it, under the name given.
    using maker = std::function<void(const std::string& photo, const std::string& beside)>;
    const struct {
        const char* photo;
        maker make;
        bool noted;
        bool plain;  // the file beside it has the plain name, as a user's own
        ends end;
    } rows[] = {
        {"old.jpg", [&](auto& p, auto& b) { write_file(p, original); write_file(b, cut); }, true, false, ends::gone},
        {"linked.jpg", [&](auto& p, auto& b) { write_file(p, original); fs::create_hard_link(p, b); }, true, false, ends::gone},
        {"cut.jpg", [&](auto& p, auto& b) { write_file(p, cut); write_file(b, original); }, true, false, ends::plain},
        {"whole.tif", [&](auto& p, auto& b) { write_file(p, tiff); write_file(b, cut_tiff); }, true, false, ends::gone},
        {"cut.tif", [&](auto& p, auto& b) { write_file(p, cut_tiff); write_file(b, tiff); }, true, false, ends::plain},
        {"gone.jpg", [&](auto&, auto& b) { write_file(b, original); }, true, false, ends::plain},
        {"notes.txt", [&](auto& p, auto& b) { write_file(p, text_bytes("text")); write_file(b, text_bytes("t")); }, true, false, ends::plain},
        {"folder.jpg", [&](auto& p, auto& b) { write_file(p, original); fs::create_directory(b); }, true, false, ends::as_made},
        {"theirs.jpg", [&](auto& p, auto& b) { write_file(p, original); write_file(b, cut); }, false, true, ends::as_made},
        {"users.jpg", [&](auto& p, auto& b) { write_file(p, original); write_file(b, cut); }, true, true, ends::as_made},
        // A cut photo's link to itself goes too: nothing is lost with a second name.
        {"self.jpg", [&](auto& p, auto& b) { write_file(p, cut); fs::create_hard_link(p, b); }, true, false, ends::gone},
    };
    std::vector<std::string> noted;
    for (const auto& r : rows)
        if (r.noted) noted.push_back(tmp.path(r.photo));
    std::string record;
    note_in_an_ended_swap(noted, record);
    for (const auto& r : rows) {
        const std::string photo = tmp.path(r.photo);
        r.make(photo, r.plain ? photo + ".bak" : photo + "." + record + ".bak");
    }

    // The next write clears what the ended swap left; the photo written keeps no backup either,
    // and the user's own file beside it stays.
    const std::string written = tmp.path("written.jpg");
    write_file(written, original);
    write_file(written + ".bak", original);
    EXPECT_TRUE(meta::write_tags(written, rating("2")));
    EXPECT_TRUE(read_file(written + ".bak") == original);
    EXPECT_EQ(left_beside(written, ".bak"), written + ".bak");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.photo);
        const std::string photo = tmp.path(r.photo), made = r.plain ? photo + ".bak" : photo + "." + record + ".bak";
        EXPECT_EQ(fs::exists(made), r.end == ends::as_made);
        EXPECT_EQ(fs::exists(photo + ".bak"), r.end == ends::plain || (r.plain && r.end == ends::as_made));
        EXPECT_EQ(fs::exists(photo), std::string(r.photo) != "gone.jpg");
    }
    EXPECT_TRUE(read_file(tmp.path("self.jpg")) == cut);
    EXPECT_TRUE(read_file(tmp.path("gone.jpg.bak")) == original);
    EXPECT_TRUE(read_file(tmp.path("cut.jpg.bak")) == original);
    EXPECT_TRUE(read_file(tmp.path("users.jpg.bak")) == cut);

    // The cut photo itself is not rewritten while its backup stands: the swap would replace the
    // backup with a link to the damaged photo.
    const std::string damaged = tmp.path("cut.jpg");
    EXPECT_FALSE(meta::write_tags(damaged, rating("5")));
    EXPECT_TRUE(read_file(damaged) == cut);
    EXPECT_TRUE(read_file(damaged + ".bak") == original);
}

// A kill before the swap's rename leaves "<photo>.<record>.new", the new content whole or cut.
// The next write of any photo removes it, beside a whole photo only: where the photo is gone or
// cut short the new file may be the one good copy, and it takes the plain name. A user's own file
// under the plain name stays, beside a photo no swap was writing or beside one that a killed swap
// noted. No folder listing takes any of them for a photo.
TEST(safe_swap, a_killed_swaps_new_file_goes_with_the_next_write_into_its_folder) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes half(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
    const bytes tiff = read_file(data_path("full.tif"));
    const bytes cut_tiff(tiff.begin(), tiff.end() - 3);
    const std::string elsewhere = tmp.path("elsewhere.txt");
    write_file(elsewhere, text_bytes("not yours"));
    using maker = std::function<void(const std::string& photo, const std::string& beside)>;
    const struct {
        const char* photo;
        maker make;
        bool noted;
        bool plain;
        ends end;
    } rows[] = {
        {"half.jpg", [&](auto& p, auto& n) { write_file(p, original); write_file(n, half); }, true, false, ends::gone},
        {"whole.jpg", [&](auto& p, auto& n) { write_file(p, original); write_file(n, original); }, true, false, ends::gone},
        {"whole.tif", [&](auto& p, auto& n) { write_file(p, tiff); write_file(n, cut_tiff); }, true, false, ends::gone},
        {"cut.jpg", [&](auto& p, auto& n) { write_file(p, half); write_file(n, original); }, true, false, ends::plain},
        {"cut.tif", [&](auto& p, auto& n) { write_file(p, cut_tiff); write_file(n, tiff); }, true, false, ends::plain},
        {"gone.jpg", [&](auto&, auto& n) { write_file(n, original); }, true, false, ends::plain},
        {"notes.txt", [&](auto& p, auto& n) { write_file(p, text_bytes("text")); write_file(n, text_bytes("t")); }, true, false, ends::plain},
        {"folder.jpg", [&](auto& p, auto& n) { write_file(p, original); fs::create_directory(n); }, true, false, ends::as_made},
        {"linked.jpg", [&](auto& p, auto& n) { write_file(p, original); fs::create_symlink(elsewhere, n); }, true, false, ends::as_made},
        {"theirs.jpg", [&](auto& p, auto& n) { write_file(p, original); write_file(n, half); }, false, true, ends::as_made},
        {"users.jpg", [&](auto& p, auto& n) { write_file(p, original); write_file(n, half); }, true, true, ends::as_made},
    };
    std::vector<std::string> noted;
    for (const auto& r : rows)
        if (r.noted) noted.push_back(tmp.path(r.photo));
    std::string record;
    note_in_an_ended_swap(noted, record);
    for (const auto& r : rows) {
        const std::string photo = tmp.path(r.photo);
        r.make(photo, r.plain ? photo + ".new" : photo + "." + record + ".new");
    }
    auto listed = [&] {
        kiv::string_list photos;
        kiv::list_files(tmp.root.string(), false, {".jpg", ".JPG", ".jpeg", ".JPEG", ".tif", ".TIF"}, photos);
        std::sort(photos.begin(), photos.end());
        return photos;
    };
    const kiv::string_list before = listed();
    for (const std::string& p : before) EXPECT_FALSE(p.size() > 4 && p.compare(p.size() - 4, 4, ".new") == 0) << p;

    const std::string written = tmp.path("written.jpg");
    write_file(written, original);
    write_file(written + ".new", half);
    EXPECT_TRUE(meta::write_tags(written, rating("2")));
    EXPECT_EQ(rating_of(written), "2");
    EXPECT_TRUE(read_file(written + ".new") == half);
    EXPECT_EQ(left_beside(written, ".new"), written + ".new");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.photo);
        const std::string photo = tmp.path(r.photo), made = r.plain ? photo + ".new" : photo + "." + record + ".new";
        EXPECT_EQ(fs::exists(fs::symlink_status(made)), r.end == ends::as_made);
        EXPECT_EQ(fs::exists(fs::symlink_status(photo + ".new")), r.end == ends::plain || (r.plain && r.end == ends::as_made));
        EXPECT_EQ(fs::exists(photo), std::string(r.photo) != "gone.jpg");
    }
    EXPECT_TRUE(read_file(tmp.path("cut.jpg.new")) == original);
    EXPECT_TRUE(read_file(tmp.path("gone.jpg.new")) == original);
    EXPECT_TRUE(read_file(tmp.path("users.jpg.new")) == half);
    EXPECT_TRUE(read_file(elsewhere) == text_bytes("not yours"));
    kiv::string_list after = before;
    after.push_back(written);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(listed(), after);
}

// A photo far larger than the fixtures, as a camera makes them: the compressed picture behind
// `pad_bytes` of comment segments.
bytes large_photo(const bytes& jpeg, std::size_t pad_bytes) {
    std::mt19937 random(20261216);
    std::vector<bytes> comments;
    for (std::size_t left = pad_bytes; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 65533);
        bytes text(n);
        for (auto& b : text) b = static_cast<std::uint8_t>('a' + random() % 26);
        comments.push_back(jpeg_segment(0xFE, text));
        left -= n;
    }
    return splice_after_soi(jpeg, comments);
}

// The system's steps, with the process killed at one point of the swap, as a kill from outside
// landing there would: nothing after it runs.
class dying_steps : public kiv::file_steps {
public:
    enum point { before_create, created, half_written, written, flushed, mode_set, closed, backup_linked,
                 renamed, folder_flushed, backup_removed, points };
    explicit dying_steps(int at) : at_(at) {}
    int create_exclusive(const std::string& path, mode_t mode) override {
        die_at(before_create);
        const int fd = file_steps::create_exclusive(path, mode);
        die_at(created);
        return fd;
    }
    ssize_t write(int fd, const void* data, std::size_t length) override {
        if (at_ == half_written) {
            [[maybe_unused]] const ssize_t n = file_steps::write(fd, data, length / 2);
            ::raise(SIGKILL);
        }
        const ssize_t n = file_steps::write(fd, data, length);
        die_at(written);
        return n;
    }
    int flush(int fd) override { return after(file_steps::flush(fd), flushed); }
    int set_mode(int fd, mode_t mode) override { return after(file_steps::set_mode(fd, mode), mode_set); }
    int close(int fd) override { return after(file_steps::close(fd), closed); }
    int link(const std::string& a, const std::string& b) override { return after(file_steps::link(a, b), backup_linked); }
    int rename(const std::string& a, const std::string& b) override { return after(file_steps::rename(a, b), renamed); }
    int flush_folder(const std::string& f) override { return after(file_steps::flush_folder(f), folder_flushed); }
    int remove(const std::string& path) override { return after(file_steps::remove(path), backup_removed); }

private:
    void die_at(int p) const {
        if (p == at_) ::raise(SIGKILL);
    }
    int after(int result, int p) const {
        die_at(p);
        return result;
    }
    int at_;
};

struct leftover_counts {
    std::size_t new_files = 0, backups = 0;
    void add(const fs::path& folder) {
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            auto ends = [&](const std::string& suffix) {
                return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            };
            new_files += ends(".new");
            backups += ends(".bak");
        }
    }
};

// The records of swaps in the record folder, ended or not.
std::size_t swap_records() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kiv::swap_record_folder(), ec)) n += e.path().filename() != "lock";
    return n;
}

// Writers of a large photo killed in their write, at each step of the swap and at random
// moments: whatever they left beside the photos ("<photo>.new" from a kill before the rename,
// "<photo>.bak" from one around it), the next write, of another photo of the folder, clears it
// all away, as the record of each ended swap names its photo; every photo stands whole, and no
// listing shows a leftover.
TEST(safe_swap, leftovers_of_killed_writes_of_large_photos_go_with_the_next_write_into_the_folder) {
    temp_folder tmp;
    // Large enough that a random kill often lands inside the write; copying and checking more is
    // slow, under the sanitizers most of all, and the kills at each step are the same at any size.
    const std::size_t megabytes = kiv::address_sanitized ? 2 : 4;
    const bytes original = large_photo(read_file(data_path("full-ii.jpg")), megabytes << 20);
    const std::string source = tmp.path("source.jpg");
    write_file(source, original);
    ASSERT_TRUE(meta::photo_is_whole(source));
    // How long a writer takes over that photo, from its start to its end, on this machine now,
    // so random kills land anywhere from before the write starts to after it ends.
    fs::create_directory(tmp.root / "timing");
    const std::string timed = (tmp.root / "timing" / "a.jpg").string();
    fs::create_hard_link(source, timed);
    auto one_write_us = [&] {
        writer_child writer([&](int tell) {
            meta::write_tags(timed, rating("1"));
            [[maybe_unused]] const ssize_t told = ::write(tell, "w", 1);
        });
        char told;
        if (!writer.started() || ::read(writer.from_child(), &told, 1) != 1) return 0L;
        const auto start = std::chrono::steady_clock::now();
        if (::read(writer.from_child(), &told, 1) != 1) return 0L;
        return long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    };
    std::mt19937 random(20261217);
    // Each round goes into a folder of its own, where what its kill left is counted before the
    // parent's write beside it, the next write, clears it. The photos are second names of one file
    // until a write gives each its own.
    const int random_rounds = kiv::address_sanitized ? 4 : 10;
    const struct {
        const char* name;
        int rounds;
        bool at_steps;  // round n dies at point n of the swap; otherwise a kill from outside
    } batches[] = {{"at each step", dying_steps::points, true}, {"at random moments", random_rounds, false}};
    for (const auto& batch : batches) {
        SCOPED_TRACE(batch.name);
        const long one_write = batch.at_steps ? 0 : std::max(one_write_us(), 1000L);
        std::uniform_int_distribution<long> pause_us(0, one_write + one_write / 4);
        std::size_t kills = 0;
        leftover_counts before, after;
        std::size_t records_before = 0, records_after = 0;
        for (int round = 0; round < batch.rounds; ++round) {
            SCOPED_TRACE("kill " + std::to_string(round));
            const fs::path folder = tmp.root / (std::string(batch.name) + " " + std::to_string(round));
            fs::create_directory(folder);
            const std::string photo = (folder / "killed.jpg").string(), next = (folder / "next.jpg").string();
            fs::create_hard_link(source, photo);
            fs::create_hard_link(source, next);
            writer_child writer([&](int) {
                dying_steps steps(round);
                if (batch.at_steps) kiv::set_file_steps(&steps);
                meta::write_tags(photo, rating("1"));
            });
            ASSERT_TRUE(writer.started());
            char told;
            ASSERT_EQ(::read(writer.from_child(), &told, 1), 1);
            // A writer dying by itself closes its end of the channel.
            if (batch.at_steps) EXPECT_EQ(::read(writer.from_child(), &told, 1), 0);
            else ::usleep(static_cast<useconds_t>(pause_us(random)));
            bool killed = false;
            ASSERT_TRUE(writer.kill(killed));
            kills += killed;

            before.add(folder);
            records_before += swap_records();
            kiv::string_list listed;
            kiv::list_files(folder.string(), false, {".jpg", ".JPG"}, listed);
            EXPECT_EQ(listed, (kiv::string_list{photo, next}));
            ASSERT_TRUE(meta::write_tags(next, rating("2")));
            EXPECT_EQ(rating_of(next), "2");
            after.add(folder);
            records_after += swap_records();
            EXPECT_TRUE(meta::photo_is_whole(photo));
            const std::string r = rating_of(photo);
            EXPECT_TRUE(r == "1" || r == "4") << r;
            fs::remove_all(folder);  // megabytes a photo
        }
        std::printf("killed %s: %d writes of a %zu-byte photo", batch.name, batch.rounds, original.size());
        if (!batch.at_steps) std::printf(" (%ld ms each)", one_write / 1000);
        std::printf(", %zu ended by the kill; left beside the photos before the next write into their folder: "
                    "%zu \".new\", %zu \".bak\", %zu records of swaps; after it: %zu \".new\", %zu \".bak\", "
                    "%zu records\n",
                    kills, before.new_files, before.backups, records_before, after.new_files, after.backups,
                    records_after);
        if (batch.at_steps) {
            EXPECT_EQ(kills, std::size_t(batch.rounds));
            EXPECT_GT(before.new_files, 0u);
            EXPECT_GT(before.backups, 0u);
            EXPECT_EQ(records_before, std::size_t(batch.rounds)) << "each killed swap leaves its record";
        }
        EXPECT_EQ(after.new_files, 0u);
        EXPECT_EQ(after.backups, 0u);
        EXPECT_EQ(records_after, 0u);
    }
}

// The names in a folder but those given.
std::vector<std::string> others_in(const fs::path& folder, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    for (const std::string& n : names_in(folder))
        if (std::find(known.begin(), known.end(), n) == known.end()) others.push_back(n);
    return others;
}

// Sidecar writes of a raw photo killed at each step of their swap and at random moments, each in a
// process of its own: whatever each left beside the sidecar goes with the next write of the
// photo's metadata, and the person's own "y.xmp.new" and "y.xmp.bak" stay.
TEST(safe_swap, what_killed_sidecar_writes_left_goes_with_the_next_write) {
    temp_folder tmp;
    const std::string photo = tmp.path("y.NEF"), sidecar = tmp.path("y.xmp");
    write_file(photo, text_bytes("raw bytes"));
    write_file(sidecar, read_file(data_path("raw.xmp")));
    write_file(sidecar + ".new", text_bytes("the person's own"));
    write_file(sidecar + ".bak", text_bytes("the person's own too"));
    const std::vector<std::string> known = {"y.NEF", "y.xmp", "y.xmp.bak", "y.xmp.new"};
    std::mt19937 random(20261218);
    std::uniform_int_distribution<long> pause_us(0, 20000);
    const int random_rounds = 20;
    std::size_t kills = 0, left_before = 0, left_after = 0;
    for (int round = 0; round < dying_steps::points + random_rounds; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        const bool at_step = round < dying_steps::points;
        const std::size_t before = others_in(tmp.root, known).size();
        writer_child writer([&](int) {
            dying_steps steps(round);
            if (at_step) kiv::set_file_steps(&steps);
            // At a step a sidecar's swap has not (a backup's), the one write ends by itself.
            for (int n = 0; !at_step || n < 1; ++n) meta::write_xmp_tags(photo, rating(n % 2 ? "1" : "2"));
        });
        ASSERT_TRUE(writer.started());
        char told;
        ASSERT_EQ(::read(writer.from_child(), &told, 1), 1);
        if (at_step) EXPECT_EQ(::read(writer.from_child(), &told, 1), 0);
        else ::usleep(static_cast<useconds_t>(pause_us(random)));
        bool killed = false;
        ASSERT_TRUE(writer.kill(killed));
        kills += killed;
        left_before += others_in(tmp.root, known).size() - before;
        ASSERT_TRUE(meta::write_xmp_tags(photo, rating("3")));
        EXPECT_EQ(others_in(tmp.root, known), std::vector<std::string>{});
    }
    left_after = others_in(tmp.root, known).size();
    std::printf("killed sidecar writes: %d, %zu ended by the kill, leaving %zu files beside the sidecar; left there "
                "after the next writes: %zu\n",
                dying_steps::points + random_rounds, kills, left_before, left_after);
    EXPECT_GT(left_before, 0u);
    EXPECT_EQ(left_after, 0u);
    EXPECT_EQ(rating_of(photo), "3");
    EXPECT_TRUE(read_file(sidecar + ".new") == text_bytes("the person's own"));
    EXPECT_TRUE(read_file(sidecar + ".bak") == text_bytes("the person's own too"));
}

// With no record to be had (a file where the record folder would be, as with a folder that may
// not be written or a full disk), a photo's write is refused with the reason, naming the folder,
// and makes nothing: writers killed at each step of it leave no copy of the photo that a later
// write, once records can be made again, would not find.
TEST(safe_swap, a_write_that_can_make_no_record_is_refused_and_leaves_no_copy) {
    temp_folder tmp;
    const std::string photo = tmp.path("a.jpg");
    const bytes original = read_file(data_path("full-ii.jpg"));
    write_file(photo, original);
    write_file(tmp.path("taken"), text_bytes("where the record folder would be"));
    const std::string records = kiv::swap_record_folder(), unusable = tmp.path("taken/records");
    kiv::set_swap_record_folder(unusable);
    std::size_t kills = 0, left_killed = 0;
    for (int at = 0; at < dying_steps::points; ++at) {
        SCOPED_TRACE("killed at step " + std::to_string(at));
        writer_child writer([&](int) {
            dying_steps steps(at);
            kiv::set_file_steps(&steps);
            meta::write_tags(photo, rating("1"));
        });
        ASSERT_TRUE(writer.started());
        char told;
        ASSERT_EQ(::read(writer.from_child(), &told, 1), 1);
        EXPECT_EQ(::read(writer.from_child(), &told, 1), 0);
        bool killed = false;
        ASSERT_TRUE(writer.kill(killed));
        kills += killed;
    }
    left_killed = others_in(tmp.root, {"a.jpg", "taken"}).size();
    testing::internal::CaptureStdout();
    const bool written = meta::write_tags(photo, rating("1"));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(written);
    EXPECT_NE(said.find("can't note the swap in " + unusable), std::string::npos) << said;
    kiv::set_swap_record_folder(records);
    EXPECT_TRUE(meta::write_tags(photo, rating("2")));
    const std::size_t left_after = others_in(tmp.root, {"a.jpg", "taken"}).size();
    std::printf("writes with no record to be had, killed at each step: %d, %zu ended by the kill; left beside the "
                "photo: %zu files, after a later write: %zu\n",
                int(dying_steps::points), kills, left_killed, left_after);
    EXPECT_EQ(left_killed, 0u);
    EXPECT_EQ(left_after, 0u);
    EXPECT_EQ(rating_of(photo), "2");
}

// A killed swap's record, a damaged photo1.jpg, its good copy under the record's name, and the
// person's own photo1.jpg.bak: the next write, of another photo, keeps the copy and the record
// (the copy can't take the plain name) and tells the person where the copy is, once. When the
// person's file is gone, the next run's write moves the copy to the plain name, tells it, and
// removes the record.
TEST(safe_swap, a_damaged_photos_good_copy_is_told_and_its_record_stays_until_it_is_dealt_with) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() - 3));
    const std::string photo1 = tmp.path("photo1.jpg"), photo2 = tmp.path("photo2.jpg");
    std::string record;
    note_in_an_ended_swap({photo1}, record);
    const std::string copy = photo1 + "." + record + ".bak";
    write_file(photo1, cut);
    write_file(copy, original);
    write_file(photo1 + ".bak", text_bytes("the person's own"));
    write_file(photo2, original);
    const std::string real1 = fs::weakly_canonical(photo1).string();
    // A run of the program, in a process of its own, writing photo2 `writes` times: how many
    // times it told of a kept copy, 100 when it told of another or a write failed.
    auto run = [&](int writes, const std::string& copy_told) {
        const pid_t pid = tamor_test::fork_alone();
        if (pid == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
            int told = 0;
            bool right = true;
            meta::set_kept_copy_teller([&](const std::string& c, const std::string& p) {
                ++told;
                right = right && c == copy_told && p == real1;
            });
            for (int n = 0; n < writes; ++n) right = meta::write_tags(photo2, rating(n % 2 ? "1" : "2")) && right;
            ::_exit(right ? told : 100);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 101;
    };

    const int told = run(2, fs::weakly_canonical(copy).string());
    EXPECT_EQ(told, 1);
    const bool kept = fs::exists(copy) && read_file(copy) == original && swap_records() == 1;
    EXPECT_TRUE(kept) << "the record and its copy stay";
    EXPECT_TRUE(read_file(photo1 + ".bak") == text_bytes("the person's own"));
    EXPECT_TRUE(read_file(photo1) == cut);

    // The person moves their file away; the next run moves the copy to the plain name.
    fs::rename(photo1 + ".bak", tmp.path("moved.bak"));
    EXPECT_EQ(run(1, real1 + ".bak"), 1);
    EXPECT_TRUE(fs::exists(photo1 + ".bak") && read_file(photo1 + ".bak") == original);
    EXPECT_FALSE(fs::exists(copy));
    const std::size_t records_left = swap_records();
    EXPECT_EQ(records_left, 0u);
    std::printf("a damaged photo's good copy beside the person's own .bak: after the next writes the record and "
                "the copy under its name %s, told %d times; after the next run's write %zu records left\n",
                kept ? "stay" : "do not both stay", told, records_left);
}

// A killed swap's record whose photo another process's swap is writing: the sweep leaves the
// record to a later sweep, which, once that swap has ended, clears what the killed swap left.
TEST(safe_swap, a_record_whose_photo_is_being_written_waits_for_that_swap) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes half(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
    const std::string photo3 = tmp.path("photo3.jpg"), photo4 = tmp.path("photo4.jpg");
    write_file(photo3, original);
    write_file(photo4, original);
    std::string record;
    note_in_an_ended_swap({photo3}, record);
    const std::string made = photo3 + "." + record + ".new";
    write_file(made, half);
    const std::string real3 = fs::weakly_canonical(photo3).string();
    writer_child other([&](int tell) {
        kiv::swap_record running;
        std::vector<std::string> held;
        if (!running.open({real3}, held)) ::_exit(1);
        if (::write(tell, "w", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    });
    ASSERT_TRUE(other.started());
    char told;
    ASSERT_EQ(::read(other.from_child(), &told, 1), 1);
    ASSERT_EQ(::read(other.from_child(), &told, 1), 1);
    EXPECT_TRUE(meta::write_tags(photo4, rating("1")));
    const std::size_t records_while = swap_records();
    EXPECT_EQ(records_while, 2u) << "the killed swap's record waits, beside the running one's";
    EXPECT_TRUE(fs::exists(made));
    bool killed = false;
    ASSERT_TRUE(other.kill(killed));
    EXPECT_TRUE(meta::write_tags(photo4, rating("2")));
    const bool left_after = fs::exists(made);
    EXPECT_FALSE(left_after);
    EXPECT_EQ(swap_records(), 0u);
    std::printf("a record whose photo another swap was writing: %zu records while it ran (2 wanted); its new file "
                "%s after that swap ended and the next write\n",
                records_while, left_after ? "stays" : "goes");
}

// A swap killed in the middle, its record in a folder the process may not write (as chmod 500
// makes it, or another user's): the sweep cannot remove the record, and later sweeps, of a new
// process, meet it again. What the killed swap made beside its photo goes once; writes are refused
// while the folder takes no record of theirs, and go through once it does; the person's own files
// that come after it under the plain names ("<photo>.bak" copied there, "<photo>.new") stay
// through every later write, of that photo and of others, in this process and in a new one.
TEST(safe_swap, a_record_the_sweep_cannot_remove_never_turns_on_the_users_files) {
    temp_folder tmp;
    const fs::path folder = tmp.root / "shared";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);  // the writer below may be "nobody"
    const bytes original = read_file(data_path("full-ii.jpg"));
    const std::string ph1 = (folder / "ph1.jpg").string(), ph2 = (folder / "ph2.jpg").string();
    const std::string records = (folder / "records").string();
    // The whole story runs in one child, as "nobody" where the test is root (root writes into
    // any folder); its exit status is the number of the person's files lost, 100 and up for a
    // step that went wrong.
    std::fflush(stdout);
    const pid_t child = tamor_test::fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(101);
        kiv::set_swap_record_folder(records);
        write_file(ph1, original);
        write_file(ph2, original);
        const pid_t killed = tamor_test::fork_alone();
        if (killed == 0) {
            dying_steps steps(dying_steps::backup_linked);
            kiv::set_file_steps(&steps);
            meta::write_tags(ph1, rating("1"));
            ::_exit(0);
        }
        int status = 0;
        if (killed < 0 || ::waitpid(killed, &status, 0) != killed || !WIFSIGNALED(status)) ::_exit(102);
        if (!left(ph1, ".new") || !left(ph1, ".bak")) ::_exit(103);
        if (::chmod(records.c_str(), 0500) != 0) ::_exit(104);
        // The first write after the kill clears what the swap made; its record stays, and the
        // write, which can make no record of its own, is refused, leaving nothing.
        if (meta::write_tags(ph2, rating("2")) || left(ph1, ".new") || left(ph1, ".bak") || left(ph2, ".new") ||
            left(ph2, ".bak"))
            ::_exit(105);
        // The person's own files, under the plain names.
        const std::vector<std::pair<std::string, bytes>> own = {{ph1 + ".bak", original},
                                                                {ph1 + ".new", text_bytes("a caption, new")}};
        for (const auto& [path, content] : own) write_file(path, content);
        auto lost = [&] {
            int n = 0;
            for (const auto& [path, content] : own) n += !fs::is_regular_file(path) || read_file(path) != content;
            return n;
        };
        // A new process sweeps the record again; writes in it and in this one.
        auto fresh_write = [&](const char* value) {
            const pid_t fresh = tamor_test::fork_alone();
            if (fresh == 0) ::_exit(meta::write_tags(ph2, rating(value)) ? 0 : 1);
            return fresh > 0 && ::waitpid(fresh, &status, 0) == fresh && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        auto writes = [&](const char* value) {
            int n = meta::write_tags(ph2, rating(value)) + meta::write_tags(ph1, rating(value));
            for (const bool w : meta::write_tags_to_files({ph1, ph2}, rating(value))) n += w;
            return n + fresh_write(value);
        };
        if (writes("3") != 0) ::_exit(106);
        ::chmod(records.c_str(), 0700);
        if (writes("5") != 5 || !fresh_write("4")) ::_exit(107);
        ::_exit(lost());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int lost = WEXITSTATUS(status);
    ASSERT_LT(lost, 100) << "step " << lost << " went wrong";
    std::printf("a record the sweep could not remove: %d of the person's 2 files lost in the writes after they were made\n", lost);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(rating_of(ph1), "5");
    EXPECT_EQ(rating_of(ph2), "4");
    EXPECT_TRUE(read_file(ph1 + ".bak") == original);
}

TEST(safe_swap, permissions_and_links_are_kept) {
    temp_folder tmp;
    const std::string photo = tmp.path("a.jpg");
    write_file(photo, read_file(data_path("full-ii.jpg")));
    fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = tmp.path("link.jpg");
    fs::create_symlink(photo, link);
    EXPECT_TRUE(meta::write_tags(link, rating("5")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(rating_of(photo), "5");
    EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(safe_swap, read_only_folder_fails_clearly) {
    temp_folder tmp;
    const fs::path folder = tmp.root / "locked";
    fs::create_directory(folder);
    const std::string photo = (folder / "a.jpg").string();
    const bytes original = read_file(data_path("full-ii.jpg"));
    write_file(photo, original);
    ::chmod(folder.c_str(), 0555);
    // Root writes anywhere, so the write then runs in a child that has given up root.
    int result = -1;
    if (::geteuid() == 0) {
        const pid_t child = tamor_test::fork_alone();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const bool ok = meta::write_tags(photo, rating("1"));
            std::fflush(stdout);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result = meta::write_tags(photo, rating("1")) ? 0 : 1;
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(read_file(photo) == original);
    EXPECT_FALSE(left(photo, ".new"));
}

// The photo opened; the new file beside it could not be made (a read-only mount, a folder the user
// may not write). The first line said is that reason, nothing of a file that could not be opened,
// and it is the reason the caller gets, for a photo alone, for one of a group and for a sidecar.
TEST(safe_swap, a_new_file_that_cannot_be_made_is_told_by_its_reason_first) {
    struct refusing_create : kiv::file_steps {
        int error = 0;
        int create_exclusive(const std::string&, mode_t) override {
            errno = error;
            return -1;
        }
    };
    temp_folder tmp;
    const std::string jpeg = tmp.path("y.jpg"), tiff = tmp.path("t.tif"), raw = tmp.path("IMG_1.CR2");
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes original_tiff = read_file(data_path("full.tif"));
    const bytes old_sidecar = read_file(data_path("raw.xmp"));
    write_file(jpeg, original);
    write_file(tiff, original_tiff);
    write_file(raw, text_bytes("raw bytes"));
    write_file(tmp.path("IMG_1.xmp"), old_sidecar);
    const struct {
        int error;
        const char* words;
    } errors[] = {{EROFS, "Read-only file system"}, {EACCES, "Permission denied"}};
    const struct {
        const char* name;
        std::string photo, target;  // what is written to, what cannot be replaced
        bool grouped;
    } routes[] = {{"a photo alone", jpeg, jpeg, false},
                  {"a TIFF alone", tiff, tiff, false},
                  {"a photo of a group", jpeg, jpeg, true},
                  {"a sidecar", raw, tmp.path("IMG_1.xmp"), false}};
    for (const auto& e : errors)
        for (const auto& r : routes) {
            SCOPED_TRACE(std::string(r.name) + ", " + e.words);
            refusing_create steps;
            steps.error = e.error;
            const std::string reason = "can't make the new file beside " + r.target + ": " + e.words;
            std::string log;
            std::vector<std::string> reasons;
            {
                installed hold(&steps);
                std::fflush(stdout);
                ::testing::internal::CaptureStdout();
                if (r.grouped) {
                    EXPECT_EQ(meta::write_tags_to_files({r.photo}, rating("1"), &reasons), std::vector<bool>{false});
                } else {
                    reasons.resize(1);
                    EXPECT_FALSE(meta::write_tags(r.photo, rating("1"), &reasons[0]));
                }
                std::fflush(stdout);
                log = ::testing::internal::GetCapturedStdout();
            }
            EXPECT_EQ(log, "  ** " + reason + "\n");
            EXPECT_EQ(reasons, std::vector<std::string>{reason});
            EXPECT_FALSE(left(r.target, ".new"));
        }
    EXPECT_TRUE(read_file(jpeg) == original);
    EXPECT_TRUE(read_file(tiff) == original_tiff);
    EXPECT_TRUE(read_file(tmp.path("IMG_1.xmp")) == old_sidecar);
}

TEST(safe_swap, sidecar_is_replaced_whole_or_not_at_all) {
    temp_folder tmp;
    const std::string photo = tmp.path("IMG_1.CR2");
    const std::string sidecar = tmp.path("IMG_1.xmp");
    write_file(photo, text_bytes("raw bytes"));
    const bytes old_sidecar = read_file(data_path("raw.xmp"));
    write_file(sidecar, old_sidecar);
    for (step s : {step::create, step::write, step::flush, step::set_mode, step::rename_into_place}) {
        SCOPED_TRACE(step_name(s));
        failing_steps steps(s, sidecar);
        installed hold(&steps);
        EXPECT_FALSE(meta::write_xmp_tags(photo, rating("1")));
        EXPECT_TRUE(read_file(sidecar) == old_sidecar);
        EXPECT_EQ(names_in(tmp.root), (std::vector<std::string>{"IMG_1.CR2", "IMG_1.xmp"}));
        EXPECT_TRUE(steps.name_always_held);
    }
    EXPECT_TRUE(meta::write_xmp_tags(photo, rating("1")));
    EXPECT_EQ(rating_of(photo), "1");
    EXPECT_TRUE(read_file(photo) == text_bytes("raw bytes"));
}


// Files of the user's own whose names are those a swap uses, beside whole photos of the folder.
struct users_own_files {
    std::vector<std::pair<std::string, bytes>> files;  // path, content
    explicit users_own_files(const temp_folder& tmp) {
        const bytes jpeg = read_file(data_path("full-ii.jpg")), older = read_file(data_path("full-mm.jpg"));
        const bytes tiff = read_file(data_path("full.tif"));
        write_file(tmp.path("u.jpg"), jpeg);
        write_file(tmp.path("t.tif"), tiff);
        write_file(tmp.path("a.jpg"), jpeg);
        files = {{tmp.path("u.jpg.bak"), older},  // an older version they keep
                 {tmp.path("t.tif.bak"), tiff},
                 {tmp.path("a.jpg.new"), text_bytes("the new text of a's caption.\n")}};
        for (const auto& [path, content] : files) write_file(path, content);
    }
    // How many of them are gone or changed.
    int lost() const {
        int n = 0;
        for (const auto& [path, content] : files) n += !fs::is_regular_file(path) || read_file(path) != content;
        return n;
    }
};

// A user's own "<photo>.bak" and "<photo>.new" beside whole photos are theirs: writes of the
// folder's other photos never remove them, neither the first write into the folder nor the
// writes after it, alone or in a group.
TEST(safe_swap, a_users_own_backup_and_new_files_beside_other_photos_stay) {
    temp_folder tmp;
    const users_own_files own(tmp);
    ASSERT_EQ(own.files[2].second.size(), 29u);
    const bytes jpeg = read_file(data_path("full-ii.jpg"));
    const std::string z = tmp.path("z.jpg"), b = tmp.path("b.jpg");
    write_file(z, jpeg);
    write_file(b, jpeg);
    int lost_first = 0, lost_after = 0;
    EXPECT_TRUE(meta::write_tags(z, rating("2")));
    lost_first = own.lost();
    EXPECT_TRUE(meta::write_tags(b, rating("3")));
    EXPECT_EQ(meta::write_tags_to_files({z, b}, rating("5")), (std::vector<bool>{true, true}));
    lost_after = own.lost();
    std::printf("a user's own files named like a swap's: %d of 3 lost by the first write into their folder, "
                "%d of 3 after three more\n", lost_first, lost_after);
    EXPECT_EQ(lost_first, 0);
    EXPECT_EQ(lost_after, 0);
    EXPECT_EQ(rating_of(z), "5");
    EXPECT_EQ(rating_of(b), "5");
}

// The system's steps, where the second swap of the process stops once past one of its steps
// (`stop_after`): it closes `release` and waits until `resume` reads the end of the file.
class pausing_steps : public kiv::file_steps {
public:
    enum point { created, written, flushed, closed, backup_linked, renamed, folder_flushed, points };
    pausing_steps(int stop_after, int release, int resume) : at_(stop_after), release_(release), resume_(resume) {}
    int create_exclusive(const std::string& path, mode_t mode) override {
        ++swaps_;
        return after(file_steps::create_exclusive(path, mode), created);
    }
    ssize_t write(int fd, const void* data, std::size_t length) override {
        return after(file_steps::write(fd, data, length), written);
    }
    int flush(int fd) override { return after(file_steps::flush(fd), flushed); }
    int close(int fd) override { return after(file_steps::close(fd), closed); }
    int link(const std::string& a, const std::string& b) override { return after(file_steps::link(a, b), backup_linked); }
    int rename(const std::string& a, const std::string& b) override { return after(file_steps::rename(a, b), renamed); }
    int flush_folder(const std::string& f) override { return after(file_steps::flush_folder(f), folder_flushed); }

private:
    template <typename T>
    T after(T result, int p) {
        if (p == at_ && swaps_ == 2 && release_ >= 0) {
            const int saved = errno;
            ::close(release_);
            release_ = -1;
            char c;
            while (::read(resume_, &c, 1) > 0) {
            }
            errno = saved;
        }
        return result;
    }
    int at_, release_, resume_;
    int swaps_ = 0;
};

// Two programs rating photos in one folder at the same time, each its own photo: neither takes
// away what the other is writing, so no write fails. Round after round, a fresh pair: the first
// writes its photo twice; the second writes its own while the first's second write stands
// still past one of its swap's steps, each step in turn, or, every few rounds, once the first
// has written once, the two then running freely side by side.
TEST(safe_swap, two_processes_rating_photos_in_one_folder_never_fail) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes picture = picture_of(original);
    const std::string first = tmp.path("x.jpg"), second = tmp.path("y.jpg");
    write_file(first, original);
    write_file(second, original);
    const int rounds = kiv::address_sanitized ? 32 : 100;  // forking a sanitized process is slow
    constexpr int first_writes = 2, second_writes = 2;
    int failed = 0, ended_badly = 0;
    for (int round = 0; round < rounds; ++round) {
        // `go`: the first closes its end when the second may start; `done`: the second's end
        // closes when it has ended.
        int go[2], done[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(done), 0);
        const int stop_after = round % (pausing_steps::points + 1);  // `points`: runs freely
        // Each child's exit status is the number of its writes that failed.
        auto child = [&](bool is_first) {
            const pid_t pid = tamor_test::fork_alone();
            if (pid != 0) return pid;
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
            int failures = 0;
            if (is_first) {
                ::close(go[0]);
                ::close(done[1]);
                pausing_steps steps(stop_after, go[1], done[0]);
                kiv::set_file_steps(&steps);
                for (int n = 0; n < first_writes; ++n) {
                    failures += !meta::write_tags(first, rating(n % 2 ? "1" : "2"));
                    if (n == 0 && stop_after == pausing_steps::points) ::close(go[1]);
                }
            } else {
                ::close(go[1]);
                ::close(done[0]);
                char c;
                [[maybe_unused]] const ssize_t r = ::read(go[0], &c, 1);
                for (int n = 0; n < second_writes; ++n) failures += !meta::write_tags(second, rating(n % 2 ? "1" : "2"));
            }
            ::_exit(failures);
        };
        const pid_t a = child(true), b = child(false);
        for (const int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        for (const pid_t pid : {a, b}) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status) && WEXITSTATUS(status) < 100) failed += WEXITSTATUS(status);
            else ++ended_badly;
        }
    }
    std::printf("two processes rating photos in one folder: %d rounds of %d + %d writes, %d failed, %d processes "
                "ended otherwise\n", rounds, first_writes, second_writes, failed, ended_badly);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ended_badly, 0);
    for (const std::string& p : {first, second}) {
        EXPECT_TRUE(picture_of(read_file(p)) == picture) << p;
        EXPECT_EQ(rating_of(p), "1") << p;
        EXPECT_FALSE(left(p, ".new") || left(p, ".bak")) << p;
    }
}

// A photo that another process is writing, its swap standing past one of its steps: a second
// writer waits its turn, then reads the photo again and writes it, and the first writer's swap
// goes through too. Past the wait limit (made short here), the second writer is refused, with the
// reason naming the photo.
TEST(safe_swap, a_second_writer_of_a_photo_waits_for_the_others_swap_or_is_refused_past_the_limit) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes picture = picture_of(original);
    const std::string photo = tmp.path("x.jpg");
    write_file(photo, original);
    const std::string label_before = xmp_value(photo, "xmp:Label");
    ASSERT_NE(label_before, "Red");
    int first_failed = 0, second_written = 0, second_refused = 0;
    for (const bool short_limit : {false, true})
    for (const int stop_after : {int(pausing_steps::created), int(pausing_steps::closed), int(pausing_steps::backup_linked),
                                 int(pausing_steps::renamed)}) {
        SCOPED_TRACE(std::string(short_limit ? "short limit" : "waiting") + ", stopped after step " + std::to_string(stop_after));
        write_file(photo, original);
        int go[2], done[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(done), 0);
        std::fflush(stdout);
        const pid_t first = tamor_test::fork_alone();
        ASSERT_GE(first, 0);
        if (first == 0) {
            ::close(go[0]);
            ::close(done[1]);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
            pausing_steps steps(stop_after, go[1], done[0]);
            kiv::set_file_steps(&steps);
            int failures = 0;
            for (const char* value : {"1", "2"}) failures += !meta::write_tags(photo, rating(value));
            ::_exit(failures);
        }
        ::close(go[1]);
        ::close(done[0]);
        char c;
        ASSERT_EQ(::read(go[0], &c, 1), 0);  // it stands still in its second write
        ::close(go[0]);
        // The second writer's steps: once it waits, the first may go on.
        releasing_steps steps;
        bool released = false;
        if (!short_limit) steps.release = [&] {
            ::close(done[1]);
            released = true;
        };
        if (short_limit) kiv::set_swap_wait_limit(std::chrono::milliseconds(300));
        ::testing::internal::CaptureStdout();
        std::string reason;
        bool written = false;
        {
            installed hold(&steps);
            written = meta::write_tags(photo, meta::tag_list{meta::tag("xmp", "xmp:Label", "Red", "", "")}, &reason);
        }
        const std::string said = ::testing::internal::GetCapturedStdout();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        if (!released) ::close(done[1]);
        EXPECT_EQ(steps.waits, 1);
        second_written += written;
        second_refused += !written;
        EXPECT_EQ(written, !short_limit) << said;
        if (short_limit) {
            EXPECT_EQ(reason, photo + " is being written by another process");
            EXPECT_NE(said.find("being written by another process"), std::string::npos) << said;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(first, &status, 0), first);
        ASSERT_TRUE(WIFEXITED(status));
        first_failed += WEXITSTATUS(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(picture_of(read_file(photo)) == picture);
        EXPECT_EQ(rating_of(photo), "2");
        EXPECT_EQ(xmp_value(photo, "xmp:Label"), short_limit ? label_before : "Red");
        EXPECT_FALSE(left(photo, ".new") || left(photo, ".bak"));
    }
    std::printf("a photo another process was writing, 4 times waiting and 4 past a short limit: %d of the other's "
                "writes failed, %d second writes went through, %d refused\n", first_failed, second_written, second_refused);
}

// A damaged photo with a whole "<photo>.new" beside it, the one good copy: the photo's own
// write is refused, naming that copy, and both stay as they were.
TEST(safe_swap, a_damaged_photos_own_new_file_stops_its_write) {
    temp_folder tmp;
    const bytes jpeg = read_file(data_path("full-ii.jpg")), tiff = read_file(data_path("full.tif"));
    const struct {
        const char* photo;
        bytes damaged, kept;
    } rows[] = {
        {"cut.jpg", bytes(jpeg.begin(), jpeg.end() - 3), jpeg},
        {"cut.tif", bytes(tiff.begin(), tiff.end() - 3), tiff},
    };
    int destroyed = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.photo);
        const std::string photo = tmp.path(r.photo);
        write_file(photo, r.damaged);
        write_file(photo + ".new", r.kept);
        ::testing::internal::CaptureStdout();
        const bool written = meta::write_tags(photo, rating("5"));
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(written);
        EXPECT_NE(said.find(photo + ".new"), std::string::npos) << said;
        EXPECT_TRUE(read_file(photo) == r.damaged);
        const bool kept = fs::is_regular_file(photo + ".new") && read_file(photo + ".new") == r.kept;
        EXPECT_TRUE(kept);
        destroyed += !kept;
    }
    std::printf("a damaged photo's whole new file: %d of 2 destroyed by the photo's own write\n", destroyed);
}

// A damaged photo's write is refused naming the copy of it that a killed swap's record keeps,
// never a file of the person's. With the good copy under the record's name (the plain name taken
// by the person's own "<photo>.bak", a text), the refusal names that copy, in this process and in a
// new one, and the person's file, the copy and the photo stay as they were. A person's text
// "<photo>.bak" beside a damaged photo that no record names is no copy of it: the photo's write
// goes on beside it.
TEST(safe_swap, a_damaged_photos_write_names_the_copy_its_record_keeps) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes cut(original.begin(), original.end() - 3);
    const bytes own = text_bytes("the person's own notes");
    const struct {
        const char* photo;
        bool recorded;
    } rows[] = {{"kept.jpg", true}, {"unrecorded.jpg", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.photo);
        const std::string photo = tmp.path(r.photo);
        std::string record, copy, refusal;
        if (r.recorded) {
            note_in_an_ended_swap({photo}, record);
            copy = fs::weakly_canonical(photo).string() + "." + record + ".bak";
            write_file(copy, original);
            refusal = copy + " may be the one good copy of a damaged photo: the photo is not written";
        }
        write_file(photo, cut);
        write_file(photo + ".bak", own);
        int told = 0;
        meta::set_kept_copy_teller([&](const std::string& c, const std::string&) { told += c == copy ? 1 : 100; });
        // A write in this process, twice, then one in a new process: its reason, or "written".
        std::vector<std::string> reasons;
        for (int n = 0; n < 2; ++n) {
            std::string reason;
            ::testing::internal::CaptureStdout();
            const bool written = meta::write_tags(photo, rating(n ? "2" : "3"), &reason);
            const std::string said = ::testing::internal::GetCapturedStdout();
            reasons.push_back(written ? "written" : reason);
            EXPECT_EQ(said.find(photo + ".bak"), std::string::npos) << said;
        }
        meta::set_kept_copy_teller(nullptr);
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = tamor_test::fork_alone();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
                ::_exit(1);
            std::string reason;
            if (meta::write_tags(photo, rating("4"), &reason)) reason = "written";
            ::_exit(::write(pipe_ends[1], reason.data(), reason.size()) == ssize_t(reason.size()) ? 0 : 1);
        }
        ::close(pipe_ends[1]);
        std::string reason;
        char buffer[1024];
        for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, std::size_t(n));
        ::close(pipe_ends[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        reasons.push_back(reason);
        const std::string expected = r.recorded ? refusal : "written";
        EXPECT_EQ(reasons, (std::vector<std::string>{expected, expected, expected}));
        EXPECT_TRUE(read_file(photo + ".bak") == own);
        if (r.recorded) {
            EXPECT_EQ(told, 1);
            EXPECT_TRUE(read_file(photo) == cut);
            EXPECT_TRUE(read_file(copy) == original);
            // The copy and its record go, so that no later test meets them.
            fs::remove(copy);
            fs::remove(fs::path(kiv::swap_record_folder()) / record);
        } else {
            EXPECT_EQ(told, 0);
        }
    }
}

// The system's steps, where the process's first swap stands still at one point, `before_record`
// (its content made from what it read, nothing noted yet) or `new_file_closed` (its record held,
// its new file whole beside the photo): it closes `release` and waits until `resume` reads the
// end of the file.
class stopping_steps : public kiv::file_steps {
public:
    enum point { before_record, new_file_closed, nowhere };
    stopping_steps(point at, int release, int resume) : at_(at), release_(release), resume_(resume) {}
    void begin_swap() override { stop(before_record); }
    int close(int fd) override {
        const int r = file_steps::close(fd);
        const int saved = errno;
        stop(new_file_closed);
        errno = saved;
        return r;
    }

private:
    void stop(point p) {
        if (p != at_ || release_ < 0) return;
        ::close(release_);
        release_ = -1;
        char c;
        while (::read(resume_, &c, 1) > 0) {
        }
    }
    point at_;
    int release_, resume_;
};


// A writer in a child process that gives its photo a label, alone or as a group of one
// (`grouped`), or into all its blocks (`all_blocks`: a raw photo's own blocks as well as its
// sidecar), its first swap standing still at `at` until the test lets it go on; `finish` tells
// whether its write went through.
class labelling_child {
public:
    labelling_child(const std::string& photo, stopping_steps::point at, bool grouped = false, bool all_blocks = false) {
        int go[2], done[2];
        if (::pipe(go) != 0) return;
        if (::pipe(done) != 0) {
            ::close(go[0]);
            ::close(go[1]);
            return;
        }
        std::fflush(stdout);
        pid_ = tamor_test::fork_alone();
        if (pid_ == 0) {
            ::close(go[0]);
            ::close(done[1]);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
            stopping_steps steps(at, go[1], done[0]);
            kiv::set_file_steps(&steps);
            if (at == stopping_steps::nowhere) ::close(go[1]);
            const meta::tag_list label{meta::tag("xmp", "xmp:Label", "Red", "", "")};
            const bool written = all_blocks ? meta::write_tags_all_blocks(photo, label)
                               : grouped ? meta::write_tags_to_files({photo}, label) == std::vector<bool>{true}
                                         : meta::write_tags(photo, label);
            ::_exit(written ? 0 : 1);
        }
        ::close(go[1]);
        ::close(done[0]);
        go_ = go[0];
        done_ = done[1];
    }
    ~labelling_child() {
        for (const int fd : {go_, done_})
            if (fd >= 0) ::close(fd);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    labelling_child(const labelling_child&) = delete;
    labelling_child& operator=(const labelling_child&) = delete;

    // Waits until it stands still where it was told to (or has begun, told to stand nowhere).
    bool stopped() {
        if (pid_ <= 0) return false;
        char c;
        return ::read(go_, &c, 1) == 0;
    }
    // Lets it go on.
    void let_go() {
        if (done_ >= 0) ::close(done_);
        done_ = -1;
    }
    // Lets it go on and waits for its end: 1 written, 0 refused, -1 ended otherwise.
    int finish() {
        let_go();
        int status = 0;
        const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
        return WEXITSTATUS(status) == 0 ? 1 : 0;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1, done_ = -1;
};

// Two processes writing one photo, each its own field: one gives it a label (alone or in a
// group), the other a rating while the first stands still in its write, after it read the photo and before it noted its
// swap, or with its swap running, or running freely beside it. Every write reported done is in
// the photo at the end: the first's swap never puts content made from the photo as it was read
// over the other's write.
TEST(safe_swap, a_write_reported_done_is_never_undone_by_another_processs_write) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const bytes picture = picture_of(original);
    const std::string photo = tmp.path("x.jpg");
    const int rounds = kiv::address_sanitized ? 32 : 100;  // forking a sanitized process is slow
    const stopping_steps::point points[] = {stopping_steps::before_record, stopping_steps::new_file_closed,
                                            stopping_steps::nowhere};
    int lost = 0, written = 0, ended_badly = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(photo, original);
        labelling_child first(photo, points[round % 3], round / 3 % 2 == 1);
        ASSERT_TRUE(first.stopped());
        // A write meeting the first's swap waits its turn: the first then goes on.
        releasing_steps steps;
        steps.release = [&] { first.let_go(); };
        ::testing::internal::CaptureStdout();
        bool rated = false;
        {
            installed hold(&steps);
            rated = meta::write_tags(photo, rating("5"));
        }
        ::testing::internal::GetCapturedStdout();
        const int labelled = first.finish();
        ended_badly += labelled < 0;
        written += rated + (labelled == 1);
        const std::string r = rating_of(photo), label = xmp_value(photo, "xmp:Label");
        lost += (rated && r != "5") + (labelled == 1 && label != "Red");
        EXPECT_TRUE(picture_of(read_file(photo)) == picture);
        EXPECT_FALSE(left(photo, ".new") || left(photo, ".bak"));
    }
    std::printf("two processes writing one photo: %d rounds, %d writes reported done, %d of them lost, %d processes "
                "ended otherwise\n", rounds, written, lost, ended_badly);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ended_badly, 0);
    EXPECT_GE(written, rounds);
}

// Another program rewrites the photo while TAMOR writes it, after TAMOR read it: in place, or a
// new file renamed over it, before TAMOR noted its swap or with TAMOR's new file made. TAMOR's
// write reads the photo again and applies its change to what the other program wrote: both
// changes stand.
TEST(safe_swap, a_photo_another_program_rewrites_after_it_was_read_keeps_both_changes) {
    temp_folder tmp;
    const bytes original = read_file(data_path("full-ii.jpg"));
    const std::string theirs = tmp.path("theirs.jpg");
    write_file(theirs, original);
    ASSERT_TRUE(meta::write_tags(theirs, rating("5")));
    const struct {
        const char* name;
        stopping_steps::point at;
        bool in_place;  // cp writes over the file; otherwise a new file is renamed over it
    } rows[] = {
        {"in place, before the swap", stopping_steps::before_record, true},
        {"renamed over, before the swap", stopping_steps::before_record, false},
        {"in place, new file made", stopping_steps::new_file_closed, true},
        {"renamed over, new file made", stopping_steps::new_file_closed, false},
    };
    int lost = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string photo = tmp.path("x.jpg");
        write_file(photo, original);
        labelling_child tamor(photo, r.at);
        ASSERT_TRUE(tamor.stopped());
        const std::string staged = tmp.path("staged.jpg");
        const std::vector<std::string> argv =
            r.in_place ? std::vector<std::string>{"cp", theirs, photo}
                       : std::vector<std::string>{"sh", "-c", "cp \"$0\" \"$1\" && mv \"$1\" \"$2\"", theirs, staged, photo};
        ASSERT_TRUE(tamor_test::run_program(argv));
        EXPECT_EQ(tamor.finish(), 1);
        const std::string rated = rating_of(photo), label = xmp_value(photo, "xmp:Label");
        EXPECT_EQ(rated, "5");
        EXPECT_EQ(label, "Red");
        lost += (rated != "5") + (label != "Red");
        EXPECT_FALSE(left(photo, ".new") || left(photo, ".bak"));
    }
    std::printf("another program rewriting a photo TAMOR had read, 4 ways: %d of 8 changes lost\n", lost);
    EXPECT_EQ(lost, 0);
}

// Two processes writing one sidecar at the same time, over and over: neither takes away the
// other's new file, so no write fails.
TEST(safe_swap, two_processes_writing_one_sidecar_never_fail) {
    temp_folder tmp;
    const std::string photo = tmp.path("x.CR2");
    write_file(photo, text_bytes("raw bytes"));
    constexpr int writes = 300;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(stdout);
    auto child = [&](const char* value) {
        const pid_t pid = tamor_test::fork_alone();
        if (pid != 0) return pid;
        ::close(go[1]);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(255);
        char c;
        [[maybe_unused]] const ssize_t r = ::read(go[0], &c, 1);  // both start together
        int failures = 0;
        for (int n = 0; n < writes; ++n) failures += !meta::write_xmp_tags(photo, rating(value));
        ::_exit(std::min(failures, 254));
    };
    const pid_t a = child("1"), b = child("2");
    ::close(go[0]);
    ::close(go[1]);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int failed = 0, ended_badly = 0;
    for (const pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) < 255) failed += WEXITSTATUS(status);
        else ++ended_badly;
    }
    std::printf("two processes writing one sidecar: 2 x %d writes, %d failed, %d processes ended otherwise\n", writes,
                failed, ended_badly);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ended_badly, 0);
    const std::string r = rating_of(photo);
    EXPECT_TRUE(r == "1" || r == "2") << r;
    EXPECT_EQ(names_in(tmp.root), (std::vector<std::string>{"x.CR2", "x.xmp"}));
}


// What a writer in a child process tells its parent at its end: how many of its writes were
// reported done, how many of those another writer undid, and how many were refused.
struct writes_told {
    int done = 0, undone = 0, refused = 0;
};

// Runs each of `writers` in a child process of its own, all starting at once, and gives what
// each told; one that told nothing gives -1 refused.
std::vector<writes_told> run_writers(const std::vector<std::function<writes_told()>>& writers) {
    std::vector<writes_told> told(writers.size(), writes_told{0, 0, -1});
    int go[2];
    if (::pipe(go) != 0) return told;
    std::vector<std::pair<pid_t, int>> children;
    std::fflush(stdout);
    for (const auto& write : writers) {
        int channel[2];
        if (::pipe(channel) != 0) {
            children.emplace_back(-1, -1);
            continue;
        }
        const pid_t pid = tamor_test::fork_alone();
        if (pid == 0) {
            ::close(go[1]);
            ::close(channel[0]);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
            char c;
            [[maybe_unused]] const ssize_t r = ::read(go[0], &c, 1);  // all start together
            const writes_told w = write();
            ::_exit(::write(channel[1], &w, sizeof w) == ssize_t(sizeof w) ? 0 : 2);
        }
        ::close(channel[1]);
        children.emplace_back(pid, channel[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto [pid, from] = children[i];
        if (pid <= 0) continue;
        writes_told w;
        const bool got = ::read(from, &w, sizeof w) == ssize_t(sizeof w);
        ::close(from);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) told[i] = w;
    }
    return told;
}

meta::tag_list xmp_field(const char* name, const std::string& value) { return {meta::tag("xmp", name, value, "", "")}; }

// Two processes writing one raw photo's sidecar at the same time, over and over, each its own
// field: before each write, each finds in the sidecar the value of its last write reported done,
// as no one else writes that field; a write the other's undid is counted.
TEST(safe_swap, two_processes_writing_one_sidecar_keep_each_others_writes) {
    temp_folder tmp;
    const std::string photo = tmp.path("x.NEF");
    write_file(photo, text_bytes("raw bytes"));
    constexpr int writes = 300;
    auto writer = [&](const char* field, const char* prefix) {
        return [=]() {
            writes_told w;
            std::string last;
            for (int n = 0; n < writes; ++n) {
                if (!last.empty() && xmp_value(photo, field) != last) ++w.undone;
                const std::string value = prefix + std::to_string(n);
                if (meta::write_xmp_tags(photo, xmp_field(field, value))) {
                    ++w.done;
                    last = value;
                } else {
                    ++w.refused;
                }
            }
            if (!last.empty() && xmp_value(photo, field) != last) ++w.undone;
            return w;
        };
    };
    const std::vector<writes_told> told = run_writers({writer("xmp:Label", "a"), writer("photoshop:Headline", "b")});
    writes_told w;
    int ended_badly = 0;
    for (const writes_told& t : told) {
        ended_badly += t.refused < 0;
        if (t.refused < 0) continue;
        w.done += t.done;
        w.undone += t.undone;
        w.refused += t.refused;
    }
    std::printf("two processes writing one sidecar, each its own field: 2 x %d writes, %d reported done, %d of them "
                "undone by the other, %d refused, %d processes ended otherwise\n",
                writes, w.done, w.undone, w.refused, ended_badly);
    EXPECT_EQ(w.undone, 0);
    EXPECT_EQ(w.refused, 0);
    EXPECT_EQ(ended_badly, 0);
    EXPECT_EQ(names_in(tmp.root), (std::vector<std::string>{"x.NEF", "x.xmp"}));
}

// Two processes writing one photo at the same moment, each its own field once, round after
// round: a raw photo's sidecar (missing at the start of every other round), a JPEG, and two JPEGs
// written as groups in opposite orders. Every write lands: none is refused, none undone.
TEST(safe_swap, two_processes_writing_one_photo_at_once_both_land) {
    temp_folder tmp;
    const bytes jpeg = read_file(data_path("full-ii.jpg"));
    const int rounds = kiv::address_sanitized ? 32 : 100;  // forking a sanitized process is slow
    const struct {
        const char* name;
        std::vector<std::string> photos;
        bool raw, grouped;
    } rows[] = {
        {"a raw photo's sidecar", {tmp.path("x.NEF")}, true, false},
        {"a JPEG", {tmp.path("x.jpg")}, false, false},
        {"two JPEGs in groups", {tmp.path("y.jpg"), tmp.path("z.jpg")}, false, true},
    };
    int lost_in_all = 0, refused_in_all = 0, ended_badly = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int lost = 0, refused = 0, both_refused = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const std::string& p : row.photos) {
                write_file(p, row.raw ? text_bytes("raw bytes") : jpeg);
                if (row.raw && round % 2 == 0) fs::remove(meta::sidecar_path(p));
            }
            const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
            auto writer = [&](const char* field, const std::string& value, bool reversed) {
                std::vector<std::string> photos = row.photos;
                if (reversed) std::reverse(photos.begin(), photos.end());
                const bool grouped = row.grouped;
                return [=]() {
                    const bool written =
                        grouped ? meta::write_tags_to_files(photos, xmp_field(field, value)) == std::vector<bool>(photos.size(), true)
                                : meta::write_xmp_tags(photos[0], xmp_field(field, value));
                    return written ? writes_told{1, 0, 0} : writes_told{0, 0, 1};
                };
            };
            const std::vector<writes_told> told =
                run_writers({writer("xmp:Label", a, false), writer("photoshop:Headline", b, true)});
            ended_badly += (told[0].refused < 0) + (told[1].refused < 0);
            refused += (told[0].refused == 1) + (told[1].refused == 1);
            both_refused += told[0].refused == 1 && told[1].refused == 1;
            for (const std::string& p : row.photos)
                lost += (told[0].done && xmp_value(p, "xmp:Label") != a) + (told[1].done && xmp_value(p, "photoshop:Headline") != b);
        }
        std::printf("two processes writing %s at once, each its own field: %d rounds, %d writes lost, %d refused, "
                    "both refused in %d rounds\n", row.name, rounds, lost, refused, both_refused);
        lost_in_all += lost;
        refused_in_all += refused;
    }
    EXPECT_EQ(lost_in_all, 0);
    EXPECT_EQ(refused_in_all, 0);
    EXPECT_EQ(ended_badly, 0);
}

// Another program rewrites a raw photo's sidecar while TAMOR writes it, after TAMOR read it:
// in place, by a new file renamed over it, with exiftool, or it makes the sidecar TAMOR found
// missing; before TAMOR noted its swap or with TAMOR's new file made. TAMOR's write reads the
// sidecar again and applies its change to what the other program wrote: both changes stand.
TEST(safe_swap, a_sidecar_another_program_rewrites_after_it_was_read_keeps_both_changes) {
    temp_folder tmp;
    const std::string theirs_photo = tmp.path("theirs.NEF"), theirs = tmp.path("theirs.xmp");
    write_file(theirs_photo, text_bytes("raw bytes"));
    ASSERT_TRUE(meta::write_xmp_tags(theirs_photo, rating("2")));  // the fixture has 5
    const std::string photo = tmp.path("x.NEF"), sidecar = tmp.path("x.xmp"), staged = tmp.path("staged.xmp");
    const struct {
        const char* name;
        bool missing;  // no sidecar when TAMOR reads
        std::vector<std::string> argv;
    } ways[] = {
        {"in place", false, {"cp", theirs, sidecar}},
        {"renamed over", false, {"sh", "-c", "cp \"$0\" \"$1\" && mv \"$1\" \"$2\"", theirs, staged, sidecar}},
        {"exiftool", false, {"exiftool", "-q", "-overwrite_original", "-XMP-xmp:Rating=2", sidecar}},
        {"made where there was none", true, {"cp", theirs, sidecar}},
    };
    int lost = 0, changes = 0;
    for (const auto& way : ways)
        for (const stopping_steps::point at : {stopping_steps::before_record, stopping_steps::new_file_closed}) {
            SCOPED_TRACE(std::string(way.name) + (at == stopping_steps::before_record ? ", before the swap" : ", new file made"));
            write_file(photo, text_bytes("raw bytes"));
            fs::remove(sidecar);
            if (!way.missing) write_file(sidecar, read_file(data_path("raw.xmp")));
            labelling_child tamor(photo, at);
            ASSERT_TRUE(tamor.stopped());
            ASSERT_TRUE(tamor_test::run_program(way.argv));
            EXPECT_EQ(tamor.finish(), 1);
            const std::string rated = rating_of(photo), label = xmp_value(photo, "xmp:Label");
            EXPECT_EQ(rated, "2");
            EXPECT_EQ(label, "Red");
            lost += (rated != "2") + (label != "Red");
            changes += 2;
            EXPECT_EQ(names_in(tmp.root), (std::vector<std::string>{"theirs.NEF", "theirs.xmp", "x.NEF", "x.xmp"}));
        }
    std::printf("another program rewriting a sidecar TAMOR had read, 8 ways: %d of %d changes lost\n", lost, changes);
    EXPECT_EQ(lost, 0);
}

// A raw photo whose own blocks are written with its sidecar, as a turn writes them: another
// program rewrites the photo, or makes the sidecar TAMOR found missing, after TAMOR read them,
// before TAMOR's first swap or with its new file made. TAMOR reads both again: the other
// program's change and TAMOR's stand in both files.
TEST(safe_swap, a_raw_photo_written_with_its_sidecar_keeps_another_programs_change_to_either) {
    temp_folder tmp;
    const bytes tiff = read_file(data_path("full.tif"));
    const std::string theirs = tmp.path("theirs.NEF");
    write_file(theirs, tiff);
    ASSERT_TRUE(meta::write_tags_all_blocks(theirs, rating("2")));  // the fixture has 4
    const std::string photo = tmp.path("x.NEF"), sidecar = tmp.path("x.xmp");
    // What each file holds: the photo's own blocks read under a TIFF's name, the sidecar beside a
    // raw photo of its own.
    auto held = [&](const std::string& file, const char* name) {
        const bool own = file == photo;
        const std::string copy = tmp.path(own ? "look.tif" : "look.xmp");
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        if (!own) write_file(tmp.path("look.NEF"), text_bytes("raw bytes"));
        const std::string value = xmp_value(own ? copy : tmp.path("look.NEF"), name);
        fs::remove(copy);
        fs::remove(tmp.path("look.NEF"));
        return value;
    };
    const struct {
        const char* name;
        std::string from, to;
    } ways[] = {{"the photo", theirs, photo}, {"the sidecar", meta::sidecar_path(theirs), sidecar}};
    int lost = 0;
    for (const auto& way : ways)
        for (const stopping_steps::point at : {stopping_steps::before_record, stopping_steps::new_file_closed}) {
            SCOPED_TRACE(std::string(way.name) + (at == stopping_steps::before_record ? ", before the swap" : ", new file made"));
            write_file(photo, tiff);
            fs::remove(sidecar);
            labelling_child tamor(photo, at, false, true);
            ASSERT_TRUE(tamor.stopped());
            ASSERT_TRUE(tamor_test::run_program({"cp", way.from, way.to}));
            EXPECT_EQ(tamor.finish(), 1);
            const std::string theirs_kept = held(way.to, "xmp:Rating");
            const std::string label_in_photo = held(photo, "xmp:Label"), label_in_sidecar = held(sidecar, "xmp:Label");
            EXPECT_EQ(theirs_kept, "2");
            EXPECT_EQ(label_in_photo, "Red");
            EXPECT_EQ(label_in_sidecar, "Red");
            lost += (theirs_kept != "2") + (label_in_photo != "Red") + (label_in_sidecar != "Red");
        }
    std::printf("another program rewriting a raw photo or its sidecar while TAMOR writes both, 4 ways: %d of 12 "
                "changes lost\n", lost);
    EXPECT_EQ(lost, 0);
}

}  // namespace
