// The record of the swaps in progress: a running swap's targets are held, so that no other swap
// and no sweep touches them; those of a swap whose process ended go to the next sweep, once; a
// swap that could not remove what it made leaves its targets to the sweep too.
#include "framework/swap_record.h"

#include "framework/replace_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "child_process.h"
#include "fs_fixture.h"

namespace {

using strings = std::vector<std::string>;

// The records go to a folder of the test's while it lives.
struct records_in {
    explicit records_in(const std::string& folder) { kiv::set_swap_record_folder(folder); }
    ~records_in() { kiv::set_swap_record_folder({}); }
};

strings swept_targets(std::string* record = nullptr) {
    strings targets;
    kiv::clear_ended_swaps([&](const std::string& t, const std::string& r) {
        targets.push_back(t);
        if (record) *record = r;
    });
    std::sort(targets.begin(), targets.end());
    return targets;
}

std::string real_path_of(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    std::string out = r ? r : path;
    std::free(r);
    return out;
}

bool recorded_replace(const std::string& path, const std::string& content, std::string& note) {
    kiv::replace_options options;
    options.backup_suffix = ".bak";
    options.recorded = true;
    return kiv::replace_file_atomically(path, content.data(), content.size(), note, options);
}

// A process in the middle of a swap: it has noted its targets and made the first one's new file
// under its record's name, and goes on no further until it is killed.
class swapping_child {
public:
    explicit swapping_child(const strings& targets) {
        int told[2];
        if (::pipe(told) != 0) return;
        pid_ = tamor_test::fork_alone();
        if (pid_ == 0) {
            ::close(told[0]);
            kiv::swap_record record;
            strings held;
            if (!record.open(targets, held) || !held.empty()) ::_exit(1);
            if (FILE* f = std::fopen((targets[0] + "." + record.name() + ".new").c_str(), "w")) {
                std::fputs("in progress", f);
                std::fclose(f);
            }
            const std::string& name = record.name();
            if (::write(told[1], name.data(), name.size()) != ssize_t(name.size())) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(told[1]);
        char name[128];
        const ssize_t n = pid_ > 0 ? ::read(told[0], name, sizeof name) : -1;
        started_ = n > 0;
        if (started_) record_.assign(name, std::size_t(n));
        ::close(told[0]);
    }
    ~swapping_child() { end(); }
    bool started() const { return started_; }
    const std::string& record() const { return record_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    std::string record_;
};

TEST(swap_record, a_running_swaps_targets_are_held_and_an_ended_ones_swept_once) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "old a")), b = real_path_of(tree.write("b.jpg", "old b"));
    const std::string c = real_path_of(tree.write("c.jpg", "old c"));
    swapping_child other({a, b});
    ASSERT_TRUE(other.started());

    // While it runs, its targets are its own: no sweep hands them over, and another swap of one
    // waits for it and, past the wait limit, is refused without touching what lies there.
    EXPECT_EQ(swept_targets(), strings{});
    std::string note;
    kiv::set_swap_wait_limit(std::chrono::milliseconds(200));
    EXPECT_FALSE(recorded_replace(a, "new a", note));
    kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
    EXPECT_NE(note.find("being written by another process"), std::string::npos) << note;
    const std::string made = "a.jpg." + other.record() + ".new";
    EXPECT_EQ(tree.read("a.jpg"), "old a");
    EXPECT_EQ(tree.read(made), "in progress");
    EXPECT_TRUE(recorded_replace(c, "new c", note)) << note;
    EXPECT_EQ(tree.read("c.jpg"), "new c");

    // Once its process has ended, the next sweep gets its targets with its record's name, and
    // only that sweep. A swap never removes what another made: only the sweep's `clear` does.
    other.end();
    std::string record;
    EXPECT_EQ(swept_targets(&record), (strings{a, b}));
    EXPECT_EQ(record, other.record());
    EXPECT_EQ(swept_targets(), strings{});
    EXPECT_EQ(tree.names("records"), strings{"lock"});
    EXPECT_TRUE(recorded_replace(a, "new a", note)) << note;
    EXPECT_EQ(tree.read("a.jpg"), "new a");
    EXPECT_EQ(tree.read(made), "in progress");
    EXPECT_EQ(tree.names("records"), strings{"lock"});
}

// A swap of a target that another process's running swap has noted waits its turn, and goes on
// once that swap has ended, however it ended (here its process is killed), not at the limit.
TEST(swap_record, a_swap_waits_its_turn_behind_a_running_swap_of_its_target) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "old a"));
    swapping_child other({a});
    ASSERT_TRUE(other.started());
    struct ending_it : kiv::file_steps {
        swapping_child* other = nullptr;
        int waits = 0;
        void wait_begins() override {
            ++waits;
            other->end();
        }
    } steps;
    steps.other = &other;
    std::string note;
    const auto start = std::chrono::steady_clock::now();
    kiv::set_file_steps(&steps);
    const bool replaced = recorded_replace(a, "new a", note);
    kiv::set_file_steps(nullptr);
    EXPECT_TRUE(replaced) << note;
    EXPECT_EQ(steps.waits, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kiv::swap_wait_limit() / 2);
    EXPECT_EQ(tree.read("a.jpg"), "new a");
}

// A sweep whose `clear` throws (a photo it reads runs the process out of memory) lets go of the
// record folder and of the record on its way out: the next sweep does the work, and swaps are
// not kept waiting.
TEST(swap_record, a_sweep_ended_by_an_exception_lets_go_of_the_folder) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "old a"));
    {
        swapping_child other({a});
        ASSERT_TRUE(other.started());
        other.end();
    }
    EXPECT_THROW(kiv::clear_ended_swaps([](const std::string&, const std::string&) { throw std::bad_alloc(); }),
                 std::bad_alloc);
    // Asserted: a swap would wait for ever on a folder still held.
    ASSERT_EQ(swept_targets(), strings{a});
    EXPECT_EQ(tree.names("records"), strings{"lock"});
    std::string note;
    EXPECT_TRUE(recorded_replace(a, "new a", note)) << note;
}

TEST(swap_record, a_swap_of_this_process_holds_its_targets_too) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "old a"));
    kiv::swap_record first, second;
    strings held;
    ASSERT_TRUE(first.open({a}, held));
    EXPECT_EQ(held, strings{});
    EXPECT_EQ(swept_targets(), strings{});
    ASSERT_TRUE(second.open({a, real_path_of(tree.path("b.jpg"))}, held));
    EXPECT_EQ(held, strings{a});
    second.close();
    first.close();
    EXPECT_EQ(swept_targets(), strings{});
    EXPECT_EQ(tree.names("records"), strings{"lock"});
}

TEST(swap_record, what_a_swap_could_not_remove_and_half_made_records_go_to_the_sweep) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "old a"));
    struct backup_stays : kiv::file_steps {
        int remove(const std::string& path) override {
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".bak") == 0) {
                errno = EBUSY;
                return -1;
            }
            return file_steps::remove(path);
        }
    } steps;
    std::string note;
    kiv::set_file_steps(&steps);
    const bool replaced = recorded_replace(a, "new a", note);
    kiv::set_file_steps(nullptr);
    EXPECT_TRUE(replaced);
    EXPECT_NE(note.find("can't delete"), std::string::npos) << note;
    std::string record;
    EXPECT_EQ(swept_targets(&record), strings{a});
    EXPECT_EQ(tree.read("a.jpg." + record + ".bak"), "old a");

    // A record its process was making when it ended names no swap that began: it only goes.
    tree.write("records/.1-1", a + std::string(1, '\0'));
    EXPECT_EQ(swept_targets(), strings{});
    EXPECT_EQ(tree.names("records"), strings{"lock"});
}

}  // namespace
