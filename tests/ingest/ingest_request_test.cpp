#include "ingest/ingest_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "catalog/db_search.h"
#include "catalog/transfered_file.h"
#include "framework/text.h"
#include "ingest_fixture.h"

namespace {

namespace fs = std::filesystem;
using ingest_test::read_file;
using ingest_test::write_file;

std::string url(const std::string& path) { return kiv::path_to_url(path); }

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

// A companion that cannot be written marks the entry; a folder in its way is left alone.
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
    // The photo and the copied companion moved; the one that failed stays at its source.
    EXPECT_FALSE(fs::exists(dir.path("src/IMG_1.JPG")));
    EXPECT_FALSE(fs::exists(dir.path("src/IMG_1.THM")));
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
    pid_t pid = ::fork();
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
    pid_t pid = ::fork();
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

}  // namespace
