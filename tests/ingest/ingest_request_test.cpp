#include "ingest/ingest_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>

#include "catalog/db_search.h"
#include "catalog/transfered_file.h"
#include "framework/text.h"
#include "framework/transfer_temp.h"
#include "ingest/ingest_view.h"
#include "ingest_fixture.h"
#include "tests/framework/child_process.h"
#include "tests/framework/reader_guard.h"

namespace {

namespace fs = std::filesystem;
using ingest_test::read_file;
using ingest_test::write_file;

std::string url(const std::string& path) { return kiv::path_to_url(path); }

// A small file system of the given type on `folder` while it lives; `on` is false when it could
// not be mounted (a user without root).
struct scoped_mount {
    std::string path;
    bool on;
    scoped_mount(const std::string& folder, const char* type, const char* options)
        : path(folder), on(::geteuid() == 0 && ::mount("tamor_test", folder.c_str(), type, 0, options) == 0) {}
    ~scoped_mount() {
        if (on) ::umount2(path.c_str(), MNT_DETACH);
    }
    scoped_mount(const scoped_mount&) = delete;
    scoped_mount& operator=(const scoped_mount&) = delete;
};

// The bytes this process has had read from block devices so far; -1 without the accounting.
long long medium_reads() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "read_bytes:") return value;
    return -1;
}

class Ingest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"src", "dst", "second", "data"}) fs::create_directories(dir.path(d));
        // The trash lives in the test folder, on the same volume as the files.
        ::setenv("XDG_DATA_HOME", dir.path("data").c_str(), 1);
    }
    // A photo with both companions, the sidecar in upper case.
    void photo(const std::string& stem, const std::string& bytes) {
        write_file(dir.path("src/" + stem + ".JPG"), bytes);
        write_file(dir.path("src/" + stem + ".XMP"), "xmp " + bytes);
        write_file(dir.path("src/" + stem + ".THM"), "thm " + bytes);
    }
    void flat(kiv::ingest_settings& s) {
        s.destination_folder = dir.path("dst");
        s.file_template.text = "<original_name>";
        s.folder_template.text = "";
        s.second_file_template.text = "<original_name>";
        s.delete_moved_sources = 0;
    }
    std::vector<std::string> trashed() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir.path("data/Trash/files"), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    search_test::temp_folder dir;
};

// Copy and move, each destination rule, the second copy's own rule, companions in either case.
TEST_F(Ingest, transfer_table) {
    struct row {
        const char* name;
        int mode, rule;
        bool dest_exists;
        bool second;
        int second_rule;
        bool second_exists;
        int status;
        const char* dest_content;    // what dst/IMG_0001.JPG holds afterwards
        const char* dest_sidecar;    // dst/IMG_0001.XMP
        const char* second_content;  // second/IMG_0001.JPG ("" none)
        bool source_stays;
    };
    const row rows[] = {
        {"copy", 1, 1, false, false, 1, false, 1, "new", "xmp new", "", true},
        {"move", 2, 1, false, false, 1, false, 1, "new", "xmp new", "", false},
        {"replace", 1, 1, true, false, 1, false, 1, "new", "xmp new", "", true},
        {"refuse", 1, 2, true, false, 1, false, 5, "old", "xmp old", "", true},
        {"refuse move", 2, 2, true, false, 1, false, 5, "old", "xmp old", "", true},
        {"second copy", 1, 1, false, true, 1, false, 1, "new", "xmp new", "new", true},
        {"second replaces", 2, 1, false, true, 1, true, 1, "new", "xmp new", "new", false},
        {"second refuses", 1, 1, false, true, 2, true, 1, "new", "xmp new", "old", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir.path("src"));
        fs::remove_all(dir.path("dst"));
        fs::remove_all(dir.path("second"));
        for (const char* d : {"src", "dst", "second"}) fs::create_directories(dir.path(d));
        photo("IMG_0001", "new");
        if (r.dest_exists) {
            write_file(dir.path("dst/IMG_0001.JPG"), "old");
            write_file(dir.path("dst/IMG_0001.XMP"), "xmp old");
        }
        if (r.second_exists) write_file(dir.path("second/IMG_0001.JPG"), "old");
        kiv::ingest_media_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = static_cast<std::uint8_t>(r.mode);
        q.settings.destination_rule = static_cast<std::uint8_t>(r.rule);
        q.settings.second_rule = static_cast<std::uint8_t>(r.second_rule);
        if (r.second) q.settings.second_folder = dir.path("second");
        q.settings.sources = {{url(dir.path("src/IMG_0001.JPG")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ASSERT_EQ(q.entries.size(), 1u);
        EXPECT_EQ(q.entries[0].status, r.status);
        EXPECT_EQ(read_file(dir.path("dst/IMG_0001.JPG")), r.dest_content);
        EXPECT_EQ(read_file(dir.path("dst/IMG_0001.XMP")), r.dest_sidecar);
        EXPECT_EQ(read_file(dir.path("dst/IMG_0001.THM")), r.status == 1 ? "thm new" : "");
        EXPECT_EQ(read_file(dir.path("second/IMG_0001.JPG")), r.second_content);
        EXPECT_FALSE(fs::exists(dir.path("second/IMG_0001.XMP")));
        EXPECT_EQ(fs::exists(dir.path("src/IMG_0001.JPG")), r.source_stays);
        EXPECT_EQ(fs::exists(dir.path("src/IMG_0001.XMP")), r.source_stays);
        for (auto& e : fs::directory_iterator(dir.path("dst")))
            EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left";
    }
}

// Many entries in one run, more than are ever in flight at once, with every kind of outcome
// mixed in: each entry ends as it would alone, every file whole, no temporary file left.
TEST_F(Ingest, a_long_run_ends_each_entry_as_alone_and_leaves_no_temporary) {
    const int count = 40;
    auto bytes = [](int i) { return std::string(static_cast<std::size_t>(1000 + i * 977), static_cast<char>('a' + i % 26)) + std::to_string(i); };
    auto name = [](int i) { return "IMG_" + std::to_string(i); };
    struct mode {
        const char* name;
        int transfer;
        bool verify;
    };
    for (const mode m : {mode{"copy", 1, false}, mode{"checked copy", 1, true}, mode{"checked move", 2, true}}) {
        SCOPED_TRACE(m.name);
        for (const char* d : {"src", "dst", "second"}) {
            fs::remove_all(dir.path(d));
            fs::create_directories(dir.path(d));
        }
        kiv::ingest_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = static_cast<std::uint8_t>(m.transfer);
        q.settings.verify = m.verify;
        q.settings.delete_moved_sources = 1;
        q.settings.second_folder = dir.path("second");
        q.settings.companions = {".XMP"};
        for (int i = 0; i < count; ++i) {
            write_file(dir.path("src/" + name(i) + ".JPG"), bytes(i));
            write_file(dir.path("src/" + name(i) + ".XMP"), "xmp " + std::to_string(i));
            q.settings.sources.push_back({url(dir.path("src/" + name(i) + ".JPG")), "", ""});
        }
        // 7: an older file is replaced; 19: a folder stands in the way of
        // the copy; 23: the source is gone; 31: a folder stands in the way of the second copy.
        write_file(dir.path("dst/" + name(7) + ".JPG"), "old");
        fs::create_directories(dir.path("dst/" + name(19) + ".JPG"));
        fs::create_directories(dir.path("second/" + name(31) + ".JPG"));
        q.settings.sources.insert(q.settings.sources.begin() + 23, {url(dir.path("src/none.JPG")), "", ""});
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ASSERT_EQ(q.entries.size(), static_cast<std::size_t>(count + 1));
        int successes = 0;
        for (std::size_t k = 0; k < q.entries.size(); ++k) {
            const std::string source = kiv::url_to_path(q.entries[k].source.url);
            SCOPED_TRACE(source);
            if (k == 23) {
                EXPECT_EQ(q.entries[k].status, kiv::transfer_code::source_missing);
                continue;
            }
            const int i = static_cast<int>(k < 23 ? k : k - 1);
            const std::string jpg = name(i) + ".JPG", xmp = name(i) + ".XMP";
            const int expected = i == 19   ? kiv::transfer_code::copy_uncompleted
                                 : i == 31 ? kiv::transfer_code::backup_uncompleted
                                           : kiv::transfer_code::success;
            EXPECT_EQ(q.entries[k].status, expected);
            const bool moved = m.transfer == 2 && expected == kiv::transfer_code::success;
            EXPECT_EQ(read_file(dir.path("src/" + jpg)), moved ? "" : bytes(i));
            EXPECT_EQ(read_file(dir.path("src/" + xmp)), moved ? "" : "xmp " + std::to_string(i));
            if (expected != kiv::transfer_code::success) {
                EXPECT_NE(q.entries[k].reason, "");
                EXPECT_FALSE(fs::exists(dir.path("dst/" + xmp)));
                continue;
            }
            ++successes;
            EXPECT_EQ(read_file(dir.path("dst/" + jpg)), bytes(i));
            EXPECT_EQ(read_file(dir.path("dst/" + xmp)), "xmp " + std::to_string(i));
            EXPECT_EQ(read_file(dir.path("second/" + jpg)), bytes(i));
        }
        EXPECT_EQ(q.successes, successes);
        EXPECT_EQ(successes, count - 2);
        // 19 keeps no second copy of a photo that was not transferred, as when it stands alone.
        EXPECT_FALSE(fs::exists(dir.path("second/" + name(19) + ".JPG")));
        EXPECT_TRUE(fs::is_directory(dir.path("dst/" + name(19) + ".JPG")));
        EXPECT_FALSE(fs::exists(dir.path("dst/" + name(31) + ".JPG")));
        for (const char* d : {"dst", "second"})
            for (auto& e : fs::directory_iterator(dir.path(d)))
                EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left";
    }
}

TEST_F(Ingest, stamped_names_and_batch_duplicates_never_collide) {
    fs::create_directories(dir.path("src/a"));
    fs::create_directories(dir.path("src/b"));
    write_file(dir.path("src/a/IMG_1.JPG"), "a");
    write_file(dir.path("src/b/IMG_1.JPG"), "b");
    write_file(dir.path("dst/IMG_1.JPG"), "old");
    for (int rule : {1, 3}) {
        SCOPED_TRACE(rule);
        fs::remove_all(dir.path("dst"));
        fs::create_directories(dir.path("dst"));
        write_file(dir.path("dst/IMG_1.JPG"), "old");
        kiv::ingest_media_file_request q;
        flat(q.settings);
        q.settings.destination_rule = static_cast<std::uint8_t>(rule);
        q.settings.sources = {{url(dir.path("src/a/IMG_1.JPG")), "", ""},
                              {url(dir.path("src/b/IMG_1.JPG")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ASSERT_EQ(q.entries.size(), 2u);
        EXPECT_EQ(q.entries[0].status, 1);
        EXPECT_EQ(q.entries[1].status, 1);
        const std::string first = kiv::url_to_path(q.entries[0].destination.url);
        const std::string second = kiv::url_to_path(q.entries[1].destination.url);
        EXPECT_NE(first, second);
        EXPECT_EQ(read_file(first), "a");
        EXPECT_EQ(read_file(second), "b");
        const std::regex stamped(".*/IMG_1_\\d+-\\d+-\\d+_\\d+-\\d+-\\d+(_\\d+)?\\.JPG");
        EXPECT_TRUE(std::regex_match(second, stamped)) << second;
        if (rule == 3) {
            EXPECT_TRUE(std::regex_match(first, stamped)) << first;
        }
    }
}

TEST_F(Ingest, missing_and_ftp_and_nameless_entries_end_with_their_codes) {
    struct row {
        std::string source, destination, second;
        int status;
    };
    write_file(dir.path("src/a.JPG"), "a");
    const std::string a = url(dir.path("src/a.JPG"));
    const row rows[] = {
        {url(dir.path("src/none.JPG")), url(dir.path("dst/none.JPG")), "", 2},
        {"ftp://127.0.0.1/a.JPG", url(dir.path("dst/a.JPG")), "", 3},
        {a, "ftp://127.0.0.1/a.JPG", "", 4},
        {a, url(dir.path("dst/a.JPG")), "ftp://127.0.0.1/a.JPG", 7},
        {a, url(dir.path("dst/.JPG")), "", 6},
    };
    for (const row& r : rows) {
        kiv::ingest_file_request q;
        kiv::transfer_entry e;
        e.source.url = r.source;
        e.destination.url = r.destination;
        e.second_destination.url = r.second;
        q.transfer(e);
        EXPECT_EQ(e.status, r.status) << r.source << " " << r.destination;
    }
    EXPECT_FALSE(fs::exists(dir.path("dst/a.JPG")));
}

// Hostile names: a custom name cannot climb, a template's own "../" is refused with its code.
TEST_F(Ingest, names_never_leave_the_destination) {
    write_file(dir.path("src/IMG_1.JPG"), "a");
    struct row {
        std::string folder_template, file_template, custom;
        int status;
        std::string expected;  // relative to dst
    };
    const row rows[] = {
        {"<custom_name><sub_folder>", "<original_name>", "../x", 1, ".._x/IMG_1.JPG"},
        {"<custom_name>", "<original_name>", "..", 1, "_/IMG_1.JPG"},
        {"", "<custom_name>", "a/b\n", 1, "a_b.JPG"},
        {"../", "<original_name>", "", 11, ""},
        {"", "<original_name><sub_folder>..<sub_folder>x", "", 11, ""},
        {"", "<custom_name>", "", 6, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder_template + " " + r.file_template);
        kiv::ingest_media_file_request q;
        flat(q.settings);
        q.settings.folder_template.text = r.folder_template;
        q.settings.file_template.text = r.file_template;
        q.settings.custom_name = r.custom;
        q.settings.sources = {{url(dir.path("src/IMG_1.JPG")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ASSERT_EQ(q.entries.size(), 1u);
        EXPECT_EQ(q.entries[0].status, r.status) << q.entries[0].destination.url;
        if (!r.expected.empty()) {
            EXPECT_EQ(read_file(dir.path("dst/" + r.expected)), "a") << q.entries[0].destination.url;
        }
        EXPECT_FALSE(fs::exists(dir.path("x")));
    }
    EXPECT_NE(kiv::transfer_result_text(11), "");
}

// A companion that cannot be written marks the entry; a folder in its way is left alone, and a
// move removes no source of that photo.
TEST_F(Ingest, companion_failure_is_reported_and_nothing_is_trashed) {
    photo("IMG_1", "p");
    fs::create_directories(dir.path("dst/IMG_1.XMP"));
    write_file(dir.path("dst/IMG_1.XMP/keep"), "k");
    kiv::ingest_media_file_request q;
    flat(q.settings);
    q.settings.transfer_mode = 2;
    q.settings.sources = {{url(dir.path("src/IMG_1.JPG")), "", ""}};
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    EXPECT_EQ(q.entries[0].status, 10);
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.JPG")), "p");
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.THM")), "thm p");
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.XMP/keep")), "k");
    EXPECT_NE(q.entries[0].reason, "");
    // The unit is not whole at the destination: every source stays, the copies too.
    EXPECT_EQ(read_file(dir.path("src/IMG_1.JPG")), "p");
    EXPECT_EQ(read_file(dir.path("src/IMG_1.THM")), "thm p");
    EXPECT_EQ(read_file(dir.path("src/IMG_1.XMP")), "xmp p");
}

// Checked or not, a copy holds the source's bytes, mode and modification time.
TEST_F(Ingest, copies_keep_bytes_mode_and_time) {
    std::string bytes(5 << 20, 'x');
    bytes[12345] = 'y';
    write_file(dir.path("src/a.CR2"), bytes);
    ::chmod(dir.path("src/a.CR2").c_str(), 0640);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1323000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("src/a.CR2").c_str(), times, 0), 0);
    for (bool verify : {false, true}) {
        const std::string target = dir.path(verify ? "dst/on.CR2" : "dst/off.CR2");
        kiv::copy_options o;
        o.verify = verify;
        ASSERT_TRUE(kiv::copy_verified(dir.path("src/a.CR2"), target, o));
        EXPECT_EQ(read_file(target), bytes);
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1323000000);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_FALSE(kiv::copy_verified(dir.path("src/a.CR2"), target, o)) << "replaced without leave";
    }
}

// A checked copy that does not hold the source's bytes when it is checked is refused with its
// reason, and leaves neither the copy nor its temporary; an untouched one is kept.
TEST_F(Ingest, a_checked_copy_that_differs_from_its_source_is_refused) {
    auto flip_at = [](const std::string& path, off_t at) {
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char b = 0;
        ASSERT_EQ(::pread(fd, &b, 1, at), 1);
        b ^= 0x20;
        ASSERT_EQ(::pwrite(fd, &b, 1, at), 1);
        ::close(fd);
    };
    // A medium that put two blocks in each other's place holds the right words in the wrong order.
    auto swap_blocks = [](const std::string& path, off_t a, off_t b) {
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char x[4096], y[4096];
        ASSERT_EQ(::pread(fd, x, sizeof x, a), 4096);
        ASSERT_EQ(::pread(fd, y, sizeof y, b), 4096);
        ASSERT_NE(std::memcmp(x, y, sizeof x), 0);
        ASSERT_EQ(::pwrite(fd, y, sizeof y, a), 4096);
        ASSERT_EQ(::pwrite(fd, x, sizeof x, b), 4096);
        ::close(fd);
    };
    const off_t size = (3 << 20) + 5;  // a partial last group of bytes
    struct change {
        const char* name;
        std::function<void(const std::string& source, const std::string& temporary)> make;
    };
    const change changes[] = {
        {"nothing", [](const std::string&, const std::string&) {}},
        {"a byte of the copy in the middle", [&](const std::string&, const std::string& t) { flip_at(t, size / 2); }},
        {"the copy's last byte", [&](const std::string&, const std::string& t) { flip_at(t, size - 1); }},
        {"two blocks of the copy swapped", [&](const std::string&, const std::string& t) { swap_blocks(t, 4096, 1 << 20); }},
        {"the source grown after the copy", [](const std::string& s, const std::string&) { std::ofstream(s, std::ios::app) << "more"; }},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.path("src/a.CR2"), target = dir.path("dst/a.CR2");
        std::string bytes(std::size_t(size), 'x');
        for (std::size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = char(i);
        write_file(source, bytes);
        kiv::copy_options o;
        o.verify = true;
        o.before_check = [&](const std::string& temporary) { c.make(source, temporary); };
        std::string why;
        const bool kept = kiv::copy_verified(source, target, o, why);
        if (std::string(c.name) == "nothing") {
            EXPECT_TRUE(kept) << why;
            EXPECT_EQ(read_file(target), bytes);
            fs::remove(target);
        } else {
            EXPECT_FALSE(kept);
            EXPECT_EQ(why, "the copy differs from the original");
        }
        EXPECT_TRUE(fs::is_empty(dir.path("dst")));
    }
}

// The check reads the copy from the medium, not the cached pages it was written through: the
// process's reads from the block device grow by the copy's size, and only with the check (the
// source is in the cache).
TEST_F(Ingest, a_checked_copy_is_read_back_from_the_medium) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.path("dst").c_str(), &st), 0);
    if (major(st.st_dev) == 0) GTEST_SKIP() << "the test folder is on no block device";
    if (medium_reads() < 0) GTEST_SKIP() << "no accounting of reads";
    const std::size_t size = (5 << 20) + 123;
    std::string bytes(size, 'r');
    for (std::size_t i = 0; i < size; i += 511) bytes[i] = char(i * 7);
    write_file(dir.path("src/a.CR2"), bytes);
    ASSERT_EQ(read_file(dir.path("src/a.CR2")), bytes);
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "checked" : "unchecked");
        const std::string target = dir.path(verify ? "dst/on.CR2" : "dst/off.CR2");
        kiv::copy_options o;
        o.verify = verify;
        const long long before = medium_reads();
        ASSERT_TRUE(kiv::copy_verified(dir.path("src/a.CR2"), target, o));
        const long long read = medium_reads() - before;
        if (verify)
            EXPECT_GE(read, static_cast<long long>(size));
        else
            EXPECT_LT(read, static_cast<long long>(size));
        EXPECT_EQ(read_file(target), bytes);
    }
}

TEST_F(Ingest, reorganising_in_place_leaves_the_photo_alone) {
    write_file(dir.path("dst/IMG_1.JPG"), "a");
    write_file(dir.path("dst/IMG_1.xmp"), "x");
    kiv::ingest_media_file_request q;
    flat(q.settings);
    q.settings.transfer_mode = 2;
    q.settings.sources = {{url(dir.path("dst/IMG_1.JPG")), "", ""}};
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    EXPECT_EQ(q.entries[0].status, 1);
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.JPG")), "a");
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.xmp")), "x");
    EXPECT_TRUE(trashed().empty());
}

// A write failure during the copy: nothing under the final name, no companion, source kept.
TEST_F(Ingest, failed_copy_leaves_no_file_and_keeps_the_source) {
    std::string big(3 << 20, 'p');
    photo("IMG_1", big);
    kiv::ingest_media_file_request q;
    flat(q.settings);
    q.settings.transfer_mode = 2;
    q.settings.copy_fault_after = 1 << 20;
    q.settings.sources = {{url(dir.path("src/IMG_1.JPG")), "", ""}};
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    EXPECT_EQ(q.entries[0].status, 8);
    EXPECT_EQ(resp->value.value, 0);
    EXPECT_TRUE(fs::is_empty(dir.path("dst")));
    EXPECT_EQ(read_file(dir.path("src/IMG_1.JPG")), big);
    EXPECT_TRUE(fs::exists(dir.path("src/IMG_1.XMP")));
}

// The destination is read-only for a user without root: the entry fails, nothing appears.
TEST_F(Ingest, read_only_destination_in_a_child_without_root) {
    write_file(dir.path("src/IMG_1.JPG"), "a");
    ::chmod(dir.root.c_str(), 0755);
    ::chmod(dir.path("src").c_str(), 0755);
    ::chmod(dir.path("src/IMG_1.JPG").c_str(), 0644);
    ::chmod(dir.path("dst").c_str(), 0555);
    pid_t pid = tamor_test::fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        kiv::ingest_file_request q;
        flat(q.settings);
        q.settings.sources = {{url(dir.path("src/IMG_1.JPG")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ::_exit(q.entries.size() == 1 ? q.entries[0].status : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8);
    EXPECT_TRUE(fs::is_empty(dir.path("dst")));
}

// Counters, the second copy by minimum rating, IPTC into the copies, indexing, the log.
TEST_F(Ingest, media_request_with_metadata_iptc_index_and_log) {
    // Made once per machine and only read here: exiftool is most of this test's time.
    const std::string src = search_test::shared_photo_folder(
        {{"IMG_0001.JPG", {"-XMP-xmp:Rating=2", "-DateTimeOriginal=2011:12:03 14:05:09"}},
         {"IMG_0002.JPG", {"-XMP-xmp:Rating=4", "-DateTimeOriginal=2012:01:02 03:04:05"}},
         {"IMG_0003.JPG", {}}});
    ASSERT_FALSE(src.empty());
    kiv::ingest_media_file_request q;
    auto& s = q.settings;
    s.destination_folder = dir.path("dst");
    s.second_folder = dir.path("second");
    s.folder_template.text = "<created_year><sub_folder>";
    s.file_template.text = "<created_date><counter>";
    s.second_folder_template.text = "";
    s.second_file_template.text = "<original_name>";
    s.separator = "_";
    s.counter_start = 1;
    s.counter_digits = 3;
    s.minimum_second_rating = 3;
    s.sources = {{url(src + "/IMG_0001.JPG"), "", ""},
                 {url(src + "/IMG_0002.JPG"), "", ""},
                 {url(src + "/IMG_0003.JPG"), "", ""}};
    q.iptc_tags = {meta::tag("iptc", "Headline", "Trip", "", "")};
    q.write_iptc_destination = true;
    q.index_destination = true;
    q.search_index = dir.path("index.db");
    std::vector<float> progress;
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    EXPECT_EQ(resp->value.value, 1);
    EXPECT_EQ(q.successes, 3);
    EXPECT_FLOAT_EQ(q.progress.value, 100.0f);
    const std::string one = dir.path("dst/2011/2011-12-03_0001.JPG");
    const std::string two = dir.path("dst/2012/2012-01-02_0002.JPG");
    EXPECT_TRUE(fs::exists(one));
    EXPECT_TRUE(fs::exists(two));
    EXPECT_EQ(q.entries[0].second_destination.url, "");
    EXPECT_EQ(kiv::url_to_path(q.entries[1].second_destination.url), dir.path("second/IMG_0002.JPG"));
    EXPECT_TRUE(fs::exists(dir.path("second/IMG_0002.JPG")));
    EXPECT_EQ(q.entries[2].second_destination.url, "");
    // The destination copy holds the IPTC, the second copy was left as it came.
    EXPECT_EQ(ingest_test::program_output({"/usr/bin/exiftool", "-T", "-IPTC:Headline", two,
                                           dir.path("second/IMG_0002.JPG")}),
              "Trip\n-\n");
    kiv::db_search index;
    ASSERT_TRUE(index.open(dir.path("index.db")));
    EXPECT_NE(index.find_url_id(one), "");
    EXPECT_NE(index.find_url_id(two), "");
    EXPECT_EQ(index.find_url_id(dir.path("second/IMG_0002.JPG")), "");

    const std::string log = kiv::transfer_log_path(dir.path("dst"));
    ASSERT_TRUE(kiv::write_transfer_log(log, q.entries));
    EXPECT_EQ(read_file(log),
              "success : Copy : Source file (" + src + "/IMG_0001.JPG" +
                  ") : Destination file (" + one + ")\n" +
              "success : Copy : Source file (" + src + "/IMG_0002.JPG" +
                  ") : Destination file (" + two + ") : Backup file (" +
                  dir.path("second/IMG_0002.JPG") + ")\n" +
              "success : Copy : Source file (" + src + "/IMG_0003.JPG" +
                  ") : Destination file (" + kiv::url_to_path(q.entries[2].destination.url) + ")\n");
}

// Cancelled after the second of five: two copies, and the log and record made by the worker.
class cancelling_request : public kiv::ingest_media_file_request {
public:
    void after_entry(int k) override {
        if (k == 1) cancel();
    }
};

TEST_F(Ingest, cancel_after_the_second_of_five_logs_and_records_what_was_done) {
    cancelling_request q;
    flat(q.settings);
    for (int i = 1; i <= 5; ++i) {
        const std::string p = dir.path("src/IMG_" + std::to_string(i) + ".JPG");
        write_file(p, "photo " + std::to_string(i));
        q.settings.sources.push_back({url(p), "", ""});
    }
    q.transfered_record_path = dir.path("record.idx");
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    EXPECT_EQ(q.successes, 2);
    EXPECT_TRUE(fs::exists(dir.path("dst/IMG_2.JPG")));
    EXPECT_FALSE(fs::exists(dir.path("dst/IMG_3.JPG")));
    // The copies begun for the entries after the cancel are gone.
    for (auto& e : fs::directory_iterator(dir.path("dst")))
        EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left";
    const std::string log = read_file(kiv::transfer_log_path(dir.path("dst")));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    kiv::db_transfered_file record;
    ASSERT_TRUE(record.open_at(dir.path("record.idx")));
    EXPECT_TRUE(record.contains(dir.path("src/IMG_1.JPG"), q.source_created[0]));
    EXPECT_TRUE(record.contains(dir.path("src/IMG_2.JPG"), q.source_created[1]));
    EXPECT_FALSE(record.contains(dir.path("src/IMG_3.JPG"), q.source_created[2]));
}

// A move killed at any moment: every photo is whole at its source or whole at its destination.
class reporting_request : public kiv::ingest_file_request {
public:
    int fd = -1;
    void prepare_file(const kiv::open_option&) override {}
};

TEST_F(Ingest, sigkill_during_a_move_loses_no_photo) {
    const int count = 8;
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
        std::string bytes(1 << 20, static_cast<char>('a' + i));
        bytes[7] = static_cast<char>(i);
        contents.push_back(bytes);
        write_file(dir.path("src/P" + std::to_string(i) + ".JPG"), bytes);
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = tamor_test::fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        kiv::ingest_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = 2;
        q.settings.delete_moved_sources = 1;
        for (int i = 0; i < count; ++i)
            q.settings.sources.push_back({url(dir.path("src/P" + std::to_string(i) + ".JPG")), "", ""});
        q.build_entries();
        for (auto& e : q.entries) {
            q.transfer(e);
            char c = 1;
            if (::write(fds[1], &c, 1) != 1) break;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char c;
    for (int got = 0; got < 3 && ::read(fds[0], &c, 1) == 1; ++got) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    int moved = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "P" + std::to_string(i) + ".JPG";
        const bool at_source = read_file(dir.path("src/" + name)) == contents[i];
        const bool at_destination = read_file(dir.path("dst/" + name)) == contents[i];
        EXPECT_TRUE(at_source || at_destination) << name;
        if (fs::exists(dir.path("dst/" + name))) {
            EXPECT_TRUE(at_destination) << name;
        }
        moved += at_destination && !at_source;
    }
    EXPECT_GE(moved, 3);
}

// The names in a folder that a transfer must never leave behind.
std::vector<std::string> hidden_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

// Ingest moves of raw + sidecar pairs killed at random moments, each followed by one full run:
// every photo ends in exactly one place with its sidecar, and no temporary file is left. The 40
// kills are four tests of ten, each with its own moments, so that each stays well inside the
// test limit when the sanitized build runs on a busy machine.
class killed_ingest_moves : public Ingest, public testing::WithParamInterface<int> {};

TEST_P(killed_ingest_moves, of_raw_and_sidecar_pairs_finish_on_the_next_run) {
    const int count = 5;
    auto contents = [](int i) {
        std::string bytes(384 << 10, static_cast<char>('a' + i));
        bytes[11] = static_cast<char>(i);
        return bytes;
    };
    auto sources = [&] {
        std::vector<kiv::open_option> list;
        for (int i = 0; i < count; ++i)
            list.push_back({url(dir.path("src/IMG_" + std::to_string(i) + ".CR2")), "", ""});
        return list;
    };
    auto run = [&] {
        kiv::ingest_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = 2;
        q.settings.delete_moved_sources = 1;
        q.settings.destination_rule = 2;  // refuse: a half-done move must still finish
        q.settings.companions = {".xmp"};
        q.settings.sources = sources();
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    };
    auto reset = [&] {
        fs::remove_all(dir.path("src"));
        fs::remove_all(dir.path("dst"));
        fs::create_directories(dir.path("src"));
        fs::create_directories(dir.path("dst"));
        for (int i = 0; i < count; ++i) {
            write_file(dir.path("src/IMG_" + std::to_string(i) + ".CR2"), contents(i));
            write_file(dir.path("src/IMG_" + std::to_string(i) + ".xmp"), "rating " + std::to_string(i));
        }
    };
    // How long one whole run takes here, so that the kills fall all over it.
    reset();
    const auto started = std::chrono::steady_clock::now();
    run();
    const long long whole_us = std::max<long long>(
        2000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                  .count());
    std::mt19937 random(20261215 + GetParam());
    int killed_with_temporary = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        reset();
        const pid_t pid = tamor_test::fork_alone();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run();
            ::_exit(0);
        }
        const long long at = std::uniform_int_distribution<long long>(0, whole_us * 11 / 10)(random);
        ::usleep(static_cast<useconds_t>(at));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        for (const std::string& name : hidden_names(dir.path("dst")))
            killed_with_temporary += kiv::is_transfer_temp_name(name) ? 1 : 0;
        run();
        for (int i = 0; i < count; ++i) {
            const std::string stem = "IMG_" + std::to_string(i);
            const bool in_source = fs::exists(dir.path("src/" + stem + ".CR2"));
            const bool in_destination = fs::exists(dir.path("dst/" + stem + ".CR2"));
            EXPECT_NE(in_source, in_destination) << stem;
            const std::string where = in_source ? "src/" : "dst/";
            EXPECT_EQ(read_file(dir.path(where + stem + ".CR2")), contents(i)) << stem;
            EXPECT_EQ(read_file(dir.path(where + stem + ".xmp")), "rating " + std::to_string(i)) << stem;
            EXPECT_FALSE(fs::exists(dir.path((in_source ? "dst/" : "src/") + stem + ".xmp"))) << stem;
        }
        EXPECT_EQ(hidden_names(dir.path("dst")), std::vector<std::string>{});
        EXPECT_EQ(hidden_names(dir.path("src")), std::vector<std::string>{});
    }
    // The kills did land inside copies (the sweep had something to do).
    RecordProperty("killed_with_temporary", killed_with_temporary);
}
INSTANTIATE_TEST_SUITE_P(Ingest, killed_ingest_moves, testing::Range(0, 4));

// A destination that already holds the source's bytes counts as done under every rule: a move
// removes the source and brings the sidecar, a copy does nothing; other bytes keep the rules.
TEST_F(Ingest, identical_file_at_the_destination_counts_as_transferred) {
    struct row {
        const char* name;
        int mode, rule;
        bool sidecar_there;
    };
    const row rows[] = {
        {"move refuse", 2, 2, false}, {"move stamp", 2, 3, false}, {"move replace", 2, 1, true},
        {"copy refuse", 1, 2, true},  {"copy stamp", 1, 3, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir.path("src"));
        fs::remove_all(dir.path("dst"));
        fs::remove_all(dir.path("data"));
        for (const char* d : {"src", "dst", "data"}) fs::create_directories(dir.path(d));
        write_file(dir.path("src/IMG_1.CR2"), "raw bytes");
        write_file(dir.path("src/IMG_1.xmp"), "sidecar");
        write_file(dir.path("dst/IMG_1.CR2"), "raw bytes");
        if (r.sidecar_there) write_file(dir.path("dst/IMG_1.xmp"), "sidecar");
        kiv::ingest_media_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = static_cast<std::uint8_t>(r.mode);
        q.settings.destination_rule = static_cast<std::uint8_t>(r.rule);
        q.settings.delete_moved_sources = 1;
        q.settings.companions = {".xmp"};
        q.settings.sources = {{url(dir.path("src/IMG_1.CR2")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ASSERT_EQ(q.entries.size(), 1u);
        EXPECT_EQ(q.entries[0].status, 1);
        EXPECT_EQ(kiv::url_to_path(q.entries[0].destination.url), dir.path("dst/IMG_1.CR2"));
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir.path("dst"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"IMG_1.CR2", "IMG_1.xmp"}));
        EXPECT_EQ(read_file(dir.path("dst/IMG_1.xmp")), "sidecar");
        EXPECT_EQ(fs::exists(dir.path("src/IMG_1.CR2")), r.mode == 1);
        EXPECT_EQ(fs::exists(dir.path("src/IMG_1.xmp")), r.mode == 1);
        EXPECT_TRUE(trashed().empty());
    }
    // Other bytes under that name: the refusal stands and nothing moves.
    write_file(dir.path("src/IMG_2.CR2"), "raw two");
    write_file(dir.path("dst/IMG_2.CR2"), "raw 2wo");
    kiv::ingest_media_file_request q;
    flat(q.settings);
    q.settings.transfer_mode = 2;
    q.settings.destination_rule = 2;
    q.settings.sources = {{url(dir.path("src/IMG_2.CR2")), "", ""}};
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    EXPECT_EQ(q.entries[0].status, 5);
    EXPECT_EQ(read_file(dir.path("src/IMG_2.CR2")), "raw two");
}

// A move from a folder the user may not change (a locked card): the copies are made and kept,
// the entry fails with its own result and the system's reason, and the sources stay.
TEST_F(Ingest, unremovable_source_fails_the_move_and_keeps_the_copy) {
    photo("IMG_1", "p");
    for (const char* d : {"", "/src", "/dst", "/second", "/data"}) ::chmod((dir.root + d).c_str(), 0755);
    for (const char* f : {"src/IMG_1.JPG", "src/IMG_1.XMP", "src/IMG_1.THM"}) ::chmod(dir.path(f).c_str(), 0644);
    ::chmod(dir.path("dst").c_str(), 0777);
    ::chmod(dir.path("src").c_str(), 0555);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = tamor_test::fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        kiv::ingest_media_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = 2;
        q.settings.delete_moved_sources = 1;
        q.settings.sources = {{url(dir.path("src/IMG_1.JPG")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        const std::string report = std::to_string(q.successes) + "|" + kiv::transfer_log_line(q.entries[0]);
        if (::write(fds[1], report.data(), report.size()) < 0) ::_exit(101);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(dir.path("src").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, "0|source file not removed : Move : Source file (" + dir.path("src/IMG_1.JPG") +
                          ") : Destination file (" + dir.path("dst/IMG_1.JPG") + ") : " +
                          "can't delete " + dir.path("src/IMG_1.THM") + ": Permission denied");
    EXPECT_EQ(read_file(dir.path("src/IMG_1.JPG")), "p");
    EXPECT_EQ(read_file(dir.path("src/IMG_1.XMP")), "xmp p");
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.JPG")), "p");
    EXPECT_EQ(read_file(dir.path("dst/IMG_1.XMP")), "xmp p");
}

// A destination file system that fills up in the middle of a batch, with the check and without:
// the files that no longer fit fail with the system's reason in their log lines and in the end
// box, none of them is left under its name or a temporary one, each that succeeded is whole; and
// the log that cannot be written there either is said in the end box. On a small tmpfs the test
// mounts; else the full disk is injected.
TEST_F(Ingest, full_disk_gives_its_reason_in_the_log_and_the_end_box) {
    const std::string small = dir.path("small");
    fs::create_directories(small);
    const scoped_mount cleanup(small, "tmpfs", "size=4m");
    const bool mounted = cleanup.on;
    const int count = 8;
    auto bytes = [](int i) { return std::string(1 << 20, static_cast<char>('0' + i)); };
    std::unique_ptr<kiv::ingest_media_file_request> run;
    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "checked" : "unchecked");
        for (auto& e : fs::directory_iterator(small)) fs::remove_all(e.path());
        run = std::make_unique<kiv::ingest_media_file_request>();
        kiv::ingest_media_file_request& q = *run;
        flat(q.settings);
        q.settings.destination_folder = small;
        q.settings.verify = verify;
        for (int i = 0; i < count; ++i) {
            const std::string p = dir.path("src/IMG_" + std::to_string(i) + ".JPG");
            write_file(p, bytes(i));
            q.settings.sources.push_back({url(p), "", ""});
        }
        if (!mounted) q.settings.copy_fault_after = 1 << 19;
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        EXPECT_LT(q.successes, count);
        if (mounted) {
            EXPECT_GT(q.successes, 0) << "the medium filled before the first file";
        }
        int full = 0;
        for (int i = 0; i < count; ++i) {
            const kiv::transfer_entry& e = q.entries[i];
            const std::string there = small + "/IMG_" + std::to_string(i) + ".JPG";
            if (e.status == 1) {
                EXPECT_EQ(read_file(there), bytes(i));
                continue;
            }
            EXPECT_FALSE(fs::exists(there)) << "a partial copy under its name";
            EXPECT_EQ(e.status, 8);
            EXPECT_EQ(e.reason, "No space left on device");
            const std::string line = kiv::transfer_log_line(e);
            EXPECT_EQ(line.substr(line.size() - 26), " : No space left on device") << line;
            ++full;
        }
        const std::string box = kiv::failure_reasons(q);
        EXPECT_EQ(box, "\ncopy uncompleted: No space left on device (" + std::to_string(full) + " files)");
        // No partial copy is left in the full folder.
        EXPECT_EQ(hidden_names(small), std::vector<std::string>{});
    }
    // The log itself cannot be written on a full medium; the device that stands for one is no
    // file to write a log into, and is refused as such.
    kiv::ingest_media_file_request& q = *run;
    std::string why;
    EXPECT_FALSE(kiv::write_transfer_log("/dev/full", q.entries, &why));
    EXPECT_EQ(why, "it is a character device, not a regular file");
    if (mounted) {
        // The failed copies gave their space back: fill it, as the next photo would.
        const int filler = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(filler, 0);
        const std::string block(1 << 16, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        const std::string last(1, 'f');
        while (::write(filler, last.data(), 1) > 0) {
        }
        ::close(filler);
        EXPECT_FALSE(q.write_log_and_record());
        EXPECT_EQ(q.log_error, "The transfer log \"" + kiv::transfer_log_path(small) +
                                   "\" could not be written: No space left on device");
        EXPECT_FALSE(fs::exists(kiv::transfer_log_path(small))) << "an empty log left behind";
    }
}

// A named pipe under a name the transfer writes (the photo's copy, its second copy, its sidecar's
// copy, the log) is refused at once with what it is, in the entry's log line; a copy or a move
// never waits on it for a reader, and the pipe stays. In a move the source stays too.
TEST_F(Ingest, pipes_under_the_names_it_writes_are_refused_at_once) {
    struct row {
        const char* name;
        const char* pipe;  // under the test's folder
        int mode;
        int status;
        const char* reason;  // the end of the entry's log line
    };
    const row rows[] = {
        {"the copy", "dst/IMG_1.JPG", 1, 8, "it is a named pipe, not a regular file"},
        {"the moved photo", "dst/IMG_1.JPG", 2, 8, "it is a named pipe, not a regular file"},
        {"the second copy", "second/IMG_1.JPG", 1, 9, "it is a named pipe, not a regular file"},
        {"the sidecar", "dst/IMG_1.XMP", 2, 10, "IMG_1.XMP: it is a named pipe, not a regular file"},
        {"the log", "dst/tamor_ingest_log.txt", 1, 1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* d : {"src", "dst", "second"}) {
            fs::remove_all(dir.path(d));
            fs::create_directories(dir.path(d));
        }
        photo("IMG_1", "p");
        const std::string pipe = dir.path(r.pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        kiv::ingest_media_file_request q;
        flat(q.settings);
        q.settings.transfer_mode = std::uint8_t(r.mode);
        q.settings.second_folder = dir.path("second");
        q.settings.second_folder_template.text = "";
        q.settings.sources = {{url(dir.path("src/IMG_1.JPG")), "", ""}};
        std::unique_ptr<kiv::thread_reponse> resp;
        bool logged = true;
        EXPECT_TRUE(tamor_test::writes_without_waiting(
            [&] {
                resp.reset(q.execute());
                logged = q.write_log_and_record();
            },
            {pipe}, std::chrono::seconds(20)));
        ASSERT_EQ(q.entries.size(), 1u);
        EXPECT_EQ(q.entries[0].status, r.status);
        const std::string line = kiv::transfer_log_line(q.entries[0]);
        if (*r.reason) {
            EXPECT_EQ(line.substr(line.size() - std::strlen(r.reason) - 3), std::string(" : ") + r.reason) << line;
            EXPECT_NE(kiv::failure_reasons(q).find("it is a named pipe, not a regular file"), std::string::npos)
                << kiv::failure_reasons(q);
        } else {
            EXPECT_FALSE(logged);
            EXPECT_EQ(q.log_error, "The transfer log \"" + pipe + "\" could not be written: it is a named pipe, not a regular file");
        }
        struct stat st{};
        EXPECT_TRUE(::lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was replaced";
        if (r.status != 1) {
            EXPECT_EQ(read_file(dir.path("src/IMG_1.JPG")), "p");
        }
        EXPECT_EQ(hidden_names(dir.path("dst")), std::vector<std::string>{});
    }
}

// The person's photos of five days onto a 20 MB disk, their second copies on the same disk, each
// into a folder of its camera and day: the disk fills during the second photo's own copy, after
// its second copy was written, and has no room for the later photos' second copies. The end box
// gives the system's reason; every file left is whole; a photo whose copy failed leaves no second
// copy; no dated folder the transfer made is left empty, while a folder of the person's that was
// already there stays, empty or not.
TEST_F(Ingest, a_full_disk_leaves_no_empty_dated_folder_and_no_stray_second_copy) {
    const std::string small = dir.path("small");
    fs::create_directories(small);
    const scoped_mount cleanup(small, "tmpfs", "size=20m");
    if (!cleanup.on) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string own = small + "/in/Camera/2024/06/09";
    fs::create_directories(own);
    kiv::ingest_media_file_request q;
    flat(q.settings);
    q.settings.destination_folder = small + "/in";
    q.settings.second_folder = small + "/backup";
    q.settings.custom_name = "Camera";
    for (std::string* t : {&q.settings.folder_template.text, &q.settings.second_folder_template.text})
        *t = "<custom_name><sub_folder><modified_year><sub_folder><modified_month><sub_folder><modified_day>";
    const int days = 5;
    auto bytes = [](int i) { return std::string(6 << 20, static_cast<char>('a' + i)); };
    for (int i = 0; i < days; ++i) {
        const std::string p = dir.path("src/IMG_" + std::to_string(i) + ".JPG");
        write_file(p, bytes(i));
        // 10 to 14 June 2024, at noon.
        const struct timeval t[2] = {{1718020800 + i * 86400, 0}, {1718020800 + i * 86400, 0}};
        ASSERT_EQ(::utimes(p.c_str(), t), 0);
        q.settings.sources.push_back({url(p), "", ""});
    }
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    ASSERT_EQ(q.entries.size(), std::size_t(days));
    EXPECT_EQ(q.entries[0].status, 1);
    EXPECT_EQ(q.entries[1].status, 8) << "the disk did not fill in the second photo's own copy";
    int failed = 0;
    for (int i = 0; i < days; ++i) {
        const kiv::transfer_entry& e = q.entries[std::size_t(i)];
        SCOPED_TRACE(kiv::transfer_log_line(e));
        const std::string dest = kiv::url_to_path(e.destination.url), second = kiv::url_to_path(e.second_destination.url);
        EXPECT_EQ(dest, small + "/in/Camera/2024/06/1" + std::to_string(i) + "/IMG_" + std::to_string(i) + ".JPG");
        if (e.status == 1) {
            EXPECT_EQ(read_file(dest), bytes(i));
            EXPECT_EQ(read_file(second), bytes(i));
            continue;
        }
        ++failed;
        EXPECT_TRUE(e.status == 8 || e.status == 9);
        EXPECT_EQ(e.reason, "No space left on device");
        EXPECT_FALSE(fs::exists(dest)) << "a copy of a failed photo";
        EXPECT_FALSE(fs::exists(second)) << "a second copy of a failed photo";
    }
    EXPECT_EQ(failed, days - 1);
    const std::string box = kiv::failure_reasons(q);
    EXPECT_NE(box.find("copy uncompleted: No space left on device (1 file)"), std::string::npos) << box;
    EXPECT_NE(box.find("backup uncompleted: No space left on device (3 files)"), std::string::npos) << box;
    // Every folder the transfer made holds something; the person's own empty one stays.
    std::vector<std::string> empty;
    for (auto& e : fs::recursive_directory_iterator(small))
        if (e.is_directory() && fs::is_empty(e.path())) empty.push_back(e.path().string());
    EXPECT_EQ(empty, std::vector<std::string>{own});
    EXPECT_EQ(hidden_names(small + "/in/Camera/2024/06/11"), std::vector<std::string>{});
}

// Sources that are no photo get their true result and reason: a folder, a link to one, a link
// that leads nowhere. A link to a photo is copied as the photo.
TEST_F(Ingest, odd_sources_give_their_true_reasons) {
    fs::create_directories(dir.path("src/folder"));
    ASSERT_EQ(::symlink(dir.path("src/folder").c_str(), dir.path("src/to_folder").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path("src/nowhere.JPG").c_str(), dir.path("src/dangling.JPG").c_str()), 0);
    write_file(dir.path("src/IMG_1.JPG"), "p");
    ASSERT_EQ(::symlink(dir.path("src/IMG_1.JPG").c_str(), dir.path("src/link.JPG").c_str()), 0);
    const struct {
        const char* name;
        int status;
        const char* reason;
    } rows[] = {
        {"folder", 3, "it is a folder"},
        {"to_folder", 3, "it is a link to a folder"},
        {"dangling.JPG", 2, "the file is a link to a file that does not exist"},
        {"link.JPG", 1, ""},
    };
    kiv::ingest_media_file_request q;
    flat(q.settings);
    for (const auto& r : rows) q.settings.sources.push_back({url(dir.path("src/") + r.name), "", ""});
    std::unique_ptr<kiv::thread_reponse> resp(q.execute());
    ASSERT_EQ(q.entries.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(q.entries[i].status, rows[i].status);
        EXPECT_EQ(q.entries[i].reason, rows[i].reason);
    }
    EXPECT_EQ(read_file(dir.path("dst/link.JPG")), "p");
}

// The end box gives a reason that names its file once for all the files it stopped, the files
// listed under it; reasons without a name stay as they are.
TEST_F(Ingest, reasons_naming_their_files_are_grouped_without_the_names) {
    kiv::ingest_media_file_request q;
    auto entry = [&](int n, int status, const std::string& reason) {
        kiv::transfer_entry e;
        const std::string stem = "IMG_" + std::to_string(n);
        e.source.url = url(dir.path("src/" + stem + ".JPG"));
        e.destination.url = url(dir.path("dst/" + stem + ".JPG"));
        e.status = static_cast<std::uint8_t>(status);
        e.reason = reason;
        q.entries.push_back(e);
    };
    for (int n = 1; n <= 3; ++n)
        entry(n, 12, "can't delete " + dir.path("src/IMG_" + std::to_string(n) + ".THM") + ": Permission denied");
    entry(4, 10, "IMG_4.THM: Permission denied");
    entry(5, 8, "No space left on device");
    entry(6, 8, "No space left on device");
    entry(7, 1, "");
    EXPECT_EQ(kiv::failure_reasons(q),
              "\nsource file not removed: can't delete: Permission denied (3 files)"
              "\n    IMG_1.JPG, IMG_2.JPG, IMG_3.JPG"
              "\nsidecar file not copied: Permission denied (1 file)"
              "\n    IMG_4.JPG"
              "\ncopy uncompleted: No space left on device (2 files)");
}

// Temporary files a killed transfer left are removed by the next one; those of a live transfer
// (this process's own, or a locked one of another running process) stay.
TEST_F(Ingest, stale_temporary_files_are_swept_and_live_ones_kept) {
    // A process that has ended: its number names no running process any more.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = dir.path("dst/.tamor-part-" + std::to_string(gone) + "-AbC123");
    write_file(stale, "partial");
    const std::string own_stale = dir.path("dst/.tamor-part-" + std::to_string(::getpid()) + "-zzzzzz");
    write_file(own_stale, "left by an earlier run under this number");
    std::string live;
    const int fd = kiv::create_transfer_temp(dir.path("dst"), live);
    ASSERT_GE(fd, 0);
    // Not of the pattern: never touched.
    write_file(dir.path("dst/.tamor-part-x"), "other");
    write_file(dir.path("dst/.hidden"), "other");
    EXPECT_EQ(kiv::remove_stale_transfer_temps(dir.path("dst")), 2);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(own_stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(dir.path("dst/.tamor-part-x")));
    EXPECT_TRUE(fs::exists(dir.path("dst/.hidden")));
    ::unlink(live.c_str());
    ::close(fd);
    kiv::release_transfer_temp(live);
}

}  // namespace
