// A batch rename of raw photos with their sidecars, its process killed between any two of its
// moves, and the next start's sweep: every photo and its sidecar stand under one name again, and
// no file is lost.
#include "tests/catalog/stack_fixture.h"
#include "ingest/batch_rename.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "framework/replace_file.h"
#include "framework/sanitizers.h"
#include "framework/swap_record.h"
#include "meta/swap_leftovers.h"
#include "tests/framework/child_process.h"

namespace batch_rename_kill {

using stack_test::photo_folder;

constexpr int pair_count = 40;

std::string stem(const char* prefix, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%02d", prefix, i);
    return name;
}

std::string photo_bytes(int i) { return "raw photo " + std::to_string(i) + std::string(64 + i, 'p'); }
std::string sidecar_bytes(int i) { return "<x:xmpmeta> sidecar " + std::to_string(i) + " </x:xmpmeta>"; }

// The pairs x00.nef + x00.xmp ... afresh, nothing else in the folder.
void make_pairs(const photo_folder& dir) {
    for (const std::string& name : dir.names()) ::unlink(dir.path(name).c_str());
    for (int i = 0; i < pair_count; ++i) {
        dir.file(stem("x", i) + ".nef", photo_bytes(i));
        dir.file(stem("x", i) + ".xmp", sidecar_bytes(i));
    }
}

// The rename's steps: the process ends at the `at`-th point, a point being the moment before a
// photo's first move and each moment after one of its files has moved.
class dying_moves : public kiv::file_steps {
public:
    explicit dying_moves(int at) : at_(at) {}
    void begin_moves() override { point(); }
    void file_moved() override { point(); }

private:
    void point() {
        if (++passed_ == at_) ::raise(SIGKILL);
    }
    int at_, passed_ = 0;
};

// Where each pair stands: its photo's bytes and its sidecar's under exactly one of the old and
// the new names, and the same one for both.
struct pair_count_of {
    int split = 0, lost = 0, renamed = 0, stray = 0;
    void add(const photo_folder& dir) {
        int files = 0;
        for (int i = 0; i < pair_count; ++i) {
            std::vector<std::string> photo_at, sidecar_at;
            for (const char* prefix : {"x", "y"}) {
                const std::string s = stem(prefix, i);
                if (dir.exists(s + ".nef") && dir.content(s + ".nef") == photo_bytes(i)) photo_at.push_back(s);
                if (dir.exists(s + ".xmp") && dir.content(s + ".xmp") == sidecar_bytes(i)) sidecar_at.push_back(s);
            }
            files += static_cast<int>(photo_at.size() + sidecar_at.size());
            if (photo_at.size() != 1 || sidecar_at.size() != 1) {
                ++lost;
                ADD_FAILURE() << stem("x", i) << ": the photo under " << photo_at.size() << " names, the sidecar under "
                              << sidecar_at.size();
            } else if (photo_at[0] != sidecar_at[0]) {
                ++split;
            } else if (photo_at[0][0] == 'y') {
                ++renamed;
            }
        }
        stray += static_cast<int>(dir.names().size()) - files;
    }
};

// Records left in the record folder (its lock file aside).
int records_in(const std::string& folder) {
    int n = 0;
    for (const std::string& name : photo_folder::list(folder)) n += name != "lock";
    return n;
}

class record_folder {
public:
    record_folder() { kiv::set_swap_record_folder(path()); }
    ~record_folder() { kiv::set_swap_record_folder(""); }
    std::string path() const { return holder_.path("swaps"); }

private:
    photo_folder holder_;
};

kiv::batch_rename_request rename_of_pairs(const photo_folder& dir) {
    kiv::batch_rename_request asked;
    asked.stack_id = "pairs";
    for (int i = 0; i < pair_count; ++i) asked.photos.push_back({dir.path(stem("x", i) + ".nef"), false});
    asked.options.find = "x";
    asked.options.replace = "y";
    return asked;
}

// Killed at each point of a batch of 40 pairs in turn (before a photo's first move, between the
// photo and its sidecar, after the sidecar), round after round on fresh pairs. After each kill
// the sweep the program makes at its start brings the stopped pair together, and the record
// goes.
TEST(batch_rename_kill, a_rename_killed_between_a_photo_and_its_sidecar_is_brought_together_at_the_next_start) {
    photo_folder dir;
    const record_folder records;
    kiv::catalog owner;
    const kiv::batch_rename_request asked = rename_of_pairs(dir);
    // Forking a sanitized process is slow: there every second point.
    const int points = pair_count * 3, step = kiv::address_sanitized ? 2 : 1;
    int kills = 0, ended_otherwise = 0, records_left = 0;
    pair_count_of pairs;
    for (int at = 1; at <= points; at += step) {
        SCOPED_TRACE("killed at point " + std::to_string(at));
        make_pairs(dir);
        const pid_t pid = tamor_test::fork_alone();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
            dying_moves steps(at);
            kiv::set_file_steps(&steps);
            kiv::batch_rename_job(owner, asked, {}).write();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++kills;
        else
            ++ended_otherwise;
        // The next start's sweep.
        meta::remove_swap_leftovers();
        pairs.add(dir);
        records_left += records_in(records.path());
    }
    std::printf("batch rename of %d raw+sidecar pairs: %d kills, %d pairs split, %d lost, %d stray files, %d "
                "records left after the sweep\n",
                pair_count, kills, pairs.split, pairs.lost, pairs.stray, records_left);
    EXPECT_GE(kills, kiv::address_sanitized ? 60 : 120);
    EXPECT_EQ(ended_otherwise, 0);
    EXPECT_EQ(pairs.split, 0);
    EXPECT_EQ(pairs.lost, 0);
    EXPECT_EQ(pairs.stray, 0);
    EXPECT_EQ(records_left, 0);
    // Each kill before a pair's first move or after its last leaves the pairs before it renamed.
    EXPECT_GT(pairs.renamed, 0);
}

// The start's sweep while another running process renames the pairs, stood still between the
// first photo and its sidecar: that rename is the other process's, and the sweep leaves its
// files and its record alone; let go, the rename goes on to the end.
TEST(batch_rename_kill, the_starts_sweep_leaves_a_rename_another_running_process_makes_alone) {
    photo_folder dir;
    const record_folder records;
    kiv::catalog owner;
    const kiv::batch_rename_request asked = rename_of_pairs(dir);
    make_pairs(dir);
    // `stood`: it closes its end when it stands between the photo and the sidecar; `go`: ours
    // closes when it may go on.
    int stood[2], go[2];
    ASSERT_EQ(::pipe(stood), 0);
    ASSERT_EQ(::pipe(go), 0);
    struct standing_moves : kiv::file_steps {
        int stood = -1, go = -1, passed = 0;
        void file_moved() override {
            if (++passed != 1) return;
            ::close(stood);
            char c;
            [[maybe_unused]] const ssize_t n = ::read(go, &c, 1);
        }
    };
    const pid_t pid = tamor_test::fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(stood[0]);
        ::close(go[1]);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
        standing_moves steps;
        steps.stood = stood[1];
        steps.go = go[0];
        kiv::set_file_steps(&steps);
        kiv::batch_rename_job(owner, asked, {}).write();
        ::_exit(0);
    }
    ::close(stood[1]);
    ::close(go[0]);
    char c;
    ASSERT_EQ(::read(stood[0], &c, 1), 0);
    ::close(stood[0]);
    meta::remove_swap_leftovers();
    EXPECT_TRUE(dir.exists("y00.nef"));
    EXPECT_TRUE(dir.exists("x00.xmp"));
    EXPECT_EQ(records_in(records.path()), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pair_count_of pairs;
    pairs.add(dir);
    EXPECT_EQ(pairs.renamed, pair_count);
    EXPECT_EQ(pairs.stray, 0);
    EXPECT_EQ(records_in(records.path()), 0);
}

}  // namespace batch_rename_kill
