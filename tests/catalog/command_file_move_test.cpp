// Moving a photo file never replaces another: within a file system and across file systems
// (a folder on tmpfs), with a failing move leaving the original and no partial copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "catalog/file_move.h"
#include "framework/transfer_temp.h"
#include "stack_fixture.h"
#include "tests/framework/child_process.h"

namespace {

using names = std::vector<std::string>;

// A folder on another file system than the temp folder (tmpfs), when the machine has one;
// removed with the object.
struct other_file_system_folder {
    explicit other_file_system_folder(const stack_test::photo_folder& near) {
        struct stat a, b;
        if (::stat(near.root.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            return;
        std::string pattern = "/dev/shm/tamor_move_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) path = made;
    }
    ~other_file_system_folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(command_file_move, never_replaces_and_keeps_the_original_on_failure) {
    stack_test::photo_folder dir;
    const other_file_system_folder other(dir);
    const std::string& far = other.path;
    struct row {
        const char* name;
        bool across;
        bool taken;
        bool gone;
        bool moves;
    } rows[] = {
        {"same file system", false, false, false, true},
        {"same file system, name taken", false, true, false, false},
        {"missing original", false, false, true, false},
        {"across file systems", true, false, false, true},
        {"across file systems, name taken", true, true, false, false},
    };
    for (const row& r : rows) {
        if (r.across && far.empty()) continue;
        const std::string to_folder = r.across ? far : dir.folder("to");
        const std::string from = dir.file("from/a.jpg", "the photo");
        ::chmod(from.c_str(), 0640);
        const std::string to = to_folder + "/b.jpg";
        if (r.taken) stack_test::photo_folder::write_text(to, "someone else");
        if (r.gone) ::unlink(from.c_str());
        std::string why;
        EXPECT_EQ(kiv::move_file_no_replace(from, to, why), r.moves) << r.name;
        if (r.moves) {
            EXPECT_FALSE(dir.exists("from/a.jpg")) << r.name;
            EXPECT_EQ(stack_test::photo_folder::read_text(to), "the photo") << r.name;
            struct stat st;
            ASSERT_EQ(::stat(to.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << r.name;
        } else {
            EXPECT_FALSE(why.empty()) << r.name;
            if (!r.gone) {
                EXPECT_EQ(dir.content("from/a.jpg"), "the photo") << r.name;
            }
            if (r.taken) {
                EXPECT_EQ(stack_test::photo_folder::read_text(to), "someone else") << r.name;
            }
        }
        // No hidden partial copy is left behind.
        EXPECT_EQ(stack_test::photo_folder::list(to_folder),
                  (r.moves || r.taken) ? names{"b.jpg"} : names{})
            << r.name;
        ::unlink(to.c_str());
    }
}

// The hidden names in a folder: a move must leave none.
names hidden_in(const std::string& folder) {
    names found;
    for (const std::string& n : stack_test::photo_folder::list(folder))
        if (!n.empty() && n[0] == '.') found.push_back(n);
    return found;
}

// Move To of raw + sidecar pairs killed at random moments, each followed by one run over the
// photos still at the source: every photo is in exactly one place with its sidecar, and the
// next move into the folder removed the temporary file a kill left. Across file systems where
// the machine has a second one (the copy path), else within one (the rename path). Four tests of
// ten kills each, with seeds of their own: one of forty would come near ctest's limit sanitized
// on a loaded machine.
class killed_moves : public testing::TestWithParam<int> {};

TEST_P(killed_moves, of_pairs_finish_on_the_next_run) {
    stack_test::photo_folder dir;
    const other_file_system_folder other(dir);
    const std::string to_folder = other.path.empty() ? dir.folder("to") : other.path;
    const std::string from_folder = dir.folder("from");
    const int count = 5;
    auto contents = [](int i) {
        std::string bytes(384 << 10, static_cast<char>('a' + i));
        bytes[5] = static_cast<char>(i);
        return bytes;
    };
    auto stem = [](int i) { return "IMG_" + std::to_string(i); };
    auto run = [&] {
        for (int i = 0; i < count; ++i) {
            const std::string from = from_folder + "/" + stem(i) + ".CR2";
            if (!std::filesystem::exists(from)) continue;
            std::string why;
            if (!kiv::move_file_and_companions(from, to_folder + "/" + stem(i) + ".CR2", {".xmp"}, why))
                std::printf("%s\n", why.c_str());
        }
    };
    auto reset = [&] {
        std::filesystem::remove_all(from_folder);
        std::filesystem::create_directories(from_folder);
        for (const std::string& n : stack_test::photo_folder::list(to_folder))
            std::filesystem::remove(to_folder + "/" + n);
        for (int i = 0; i < count; ++i) {
            stack_test::photo_folder::write_text(from_folder + "/" + stem(i) + ".CR2", contents(i));
            stack_test::photo_folder::write_text(from_folder + "/" + stem(i) + ".xmp", "keywords " + stem(i));
        }
    };
    reset();
    const auto started = std::chrono::steady_clock::now();
    run();
    const long long whole_us = std::max<long long>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                  .count());
    std::mt19937 random(1215 + GetParam());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        reset();
        const pid_t pid = tamor_test::fork_alone();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run();
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<long long>(0, whole_us * 11 / 10)(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        run();
        for (int i = 0; i < count; ++i) {
            const bool at_source = std::filesystem::exists(from_folder + "/" + stem(i) + ".CR2");
            const bool at_destination = std::filesystem::exists(to_folder + "/" + stem(i) + ".CR2");
            EXPECT_NE(at_source, at_destination) << stem(i);
            const std::string here = at_source ? from_folder : to_folder;
            const std::string there = at_source ? to_folder : from_folder;
            EXPECT_EQ(stack_test::photo_folder::read_text(here + "/" + stem(i) + ".CR2"), contents(i));
            EXPECT_EQ(stack_test::photo_folder::read_text(here + "/" + stem(i) + ".xmp"), "keywords " + stem(i));
            EXPECT_FALSE(std::filesystem::exists(there + "/" + stem(i) + ".xmp")) << stem(i);
        }
        EXPECT_EQ(hidden_in(to_folder), names{});
        EXPECT_EQ(hidden_in(from_folder), names{});
    }
}

INSTANTIATE_TEST_SUITE_P(command_file_move, killed_moves, testing::Range(0, 4));

// A move that a kill left half-done finishes: the same bytes already at the destination count
// as moved (the source goes, the sidecar follows); other bytes refuse the whole unit untouched.
TEST(command_file_move, identical_destination_finishes_the_unit_and_other_bytes_refuse_it) {
    stack_test::photo_folder dir;
    const other_file_system_folder other(dir);
    struct row {
        const char* name;
        const char* photo_there;    // at the destination before ("" none)
        const char* sidecar_there;  // likewise
        bool moves;
    } rows[] = {
        {"photo there, sidecar not", "raw", "", true},
        {"both there", "raw", "side", true},
        {"sidecar there, photo not", "", "side", true},
        {"other photo there", "other", "", false},
        {"other sidecar there", "", "other", false},
        // A named pipe under either name is named for what it is, and never waited on.
        {"a pipe under the photo's name", "<pipe>", "", false},
        {"a pipe under the sidecar's name", "", "<pipe>", false},
    };
    for (bool across : {false, true}) {
        if (across && other.path.empty()) continue;
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (across ? " across" : ""));
            const std::string to_folder = across ? other.path : dir.folder("to");
            for (const std::string& n : stack_test::photo_folder::list(to_folder))
                std::filesystem::remove(to_folder + "/" + n);
            const std::string from = dir.file("from/IMG_1.CR2", "raw");
            dir.file("from/IMG_1.xmp", "side");
            bool pipe = false;
            for (const auto& [there, name] : {std::pair{r.photo_there, "/IMG_1.CR2"}, std::pair{r.sidecar_there, "/IMG_1.xmp"}}) {
                if (std::string(there) == "<pipe>")
                    pipe = ::mkfifo((to_folder + name).c_str(), 0600) == 0;
                else if (*there)
                    stack_test::photo_folder::write_text(to_folder + name, there);
            }
            std::string why;
            EXPECT_EQ(kiv::move_file_and_companions(from, to_folder + "/IMG_1.CR2", {".xmp"}, why), r.moves) << why;
            if (r.moves) {
                EXPECT_EQ(dir.names("from"), names{});
                EXPECT_EQ(stack_test::photo_folder::read_text(to_folder + "/IMG_1.CR2"), "raw");
                EXPECT_EQ(stack_test::photo_folder::read_text(to_folder + "/IMG_1.xmp"), "side");
            } else {
                EXPECT_NE(why.find(pipe ? "already exists: it is a named pipe, not a regular file" : "already exists"),
                          std::string::npos)
                    << why;
                EXPECT_EQ(dir.names("from"), (names{"IMG_1.CR2", "IMG_1.xmp"}));
            }
            EXPECT_EQ(hidden_in(to_folder), names{});
        }
    }
}

// Moving off a folder the user may not change (a locked card): the move fails with the system's
// reason and nothing is lost; across file systems the checked copies stay at the destination.
TEST(command_file_move, unremovable_source_fails_with_its_reason) {
    stack_test::photo_folder dir;
    const other_file_system_folder other(dir);
    const std::string from = dir.file("card/IMG_1.CR2", "raw");
    dir.file("card/IMG_1.xmp", "side");
    const std::string near = dir.folder("to");
    for (const std::string& p : {dir.root, dir.path("card"), near}) ::chmod(p.c_str(), 0777);
    ::chmod(dir.path("card/IMG_1.CR2").c_str(), 0644);
    ::chmod(dir.path("card/IMG_1.xmp").c_str(), 0644);
    ::chmod(dir.path("card").c_str(), 0555);
    for (const std::string& to_folder : {near, other.path}) {
        if (to_folder.empty()) continue;
        SCOPED_TRACE(to_folder);
        ::chmod(to_folder.c_str(), 0777);
        EXPECT_TRUE(stack_test::as_unprivileged([&] {
            std::string why;
            if (kiv::move_file_and_companions(from, to_folder + "/IMG_1.CR2", {".xmp"}, why)) return false;
            return why.find("Permission denied") != std::string::npos;
        }));
        EXPECT_EQ(dir.content("card/IMG_1.CR2"), "raw");
        EXPECT_EQ(dir.content("card/IMG_1.xmp"), "side");
        const bool copies_kept = to_folder != near;
        EXPECT_EQ(std::filesystem::exists(to_folder + "/IMG_1.CR2"), copies_kept);
        EXPECT_EQ(std::filesystem::exists(to_folder + "/IMG_1.xmp"), copies_kept);
        EXPECT_EQ(hidden_in(to_folder), names{});
    }
    ::chmod(dir.path("card").c_str(), 0755);
}

}  // namespace
