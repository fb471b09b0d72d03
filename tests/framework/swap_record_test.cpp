// The record of the swaps in progress: a running swap's targets are held, so that no other swap
// and no sweep touches them; those of a swap whose process ended go to the next sweep, once; a
// swap that could not remove what it made leaves its targets to the sweep too.
#include "framework/swap_record.h"

#include "framework/replace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <utility>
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
        return true;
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
    options.leftovers_may_be_copies = true;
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

// A process killed while it moved a photo's files (a rename), which makes nothing beside them:
// while it runs its record holds the photo and the names it goes to; once it is gone, any sweep
// removes the record, one without a `clear` (a save of the settings) as well, hands none of its
// targets over and leaves what lies beside them alone.
TEST(swap_record, a_killed_moves_record_holds_its_targets_then_goes_with_any_sweep) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "a")), b = real_path_of(tree.path("")) + "/b.jpg";
    const std::string own = "a.jpg.not-ours.new";
    tree.write(own, "someone's");
    for (const bool clearing : {false, true}) {
        SCOPED_TRACE(clearing ? "a sweep with a clear" : "a sweep without one");
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t mover = tamor_test::fork_alone();
        ASSERT_GE(mover, 0);
        if (mover == 0) {
            ::close(told[0]);
            kiv::swap_record record{kiv::swap_record::makes_nothing{}};
            strings held;
            const bool ok = record.open({a, b}, held) && held.empty();
            if (::write(told[1], ok ? "y" : "n", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(told[1]);
        char answer = 0;
        ASSERT_EQ(::read(told[0], &answer, 1), 1);
        ::close(told[0]);
        ASSERT_EQ(answer, 'y');
        {
            kiv::swap_record mine;
            strings held;
            ASSERT_TRUE(mine.open({a, b}, held));
            EXPECT_EQ(held, (strings{a, b}));
        }
        ::kill(mover, SIGKILL);
        ::waitpid(mover, nullptr, 0);
        if (clearing)
            EXPECT_EQ(swept_targets(), strings{});
        else
            kiv::clear_ended_swaps();
        EXPECT_EQ(tree.names("records"), strings{"lock"});
        EXPECT_EQ(tree.read("a.jpg"), "a");
        EXPECT_EQ(tree.read(own), "someone's");
    }
}

// A rename of a photo and its sidecar (p -> q) stopped after the photo's move, and what happened
// to the files since: any sweep brings the two under one name, back to the old one or, where that
// is taken, on to the new one. A file it did not move, or a name someone else's file holds, it
// leaves alone; where neither way is free nothing moves and the record stays for a later run.
TEST(swap_record, a_killed_rename_is_brought_together_and_no_ones_file_is_moved_or_removed) {
    const struct {
        const char* what;
        std::function<void(const fs_test::temp_tree&)> since;  // after the photo's move, in "photos"
        strings files;  // name=content afterwards
        bool record_stays;
        bool needs_making_times = false;  // a file made under a reused inode number told apart
    } rows[] = {
        {"nothing", [](const fs_test::temp_tree&) {}, {"p.nef=photo", "p.xmp=sidecar"}, false},
        {"a file of someone's under the photo's old name",
         [](const fs_test::temp_tree& t) { t.write("photos/p.nef", "theirs"); },
         {"p.nef=theirs", "q.nef=photo", "q.xmp=sidecar"}, false},
        {"both ways taken",
         [](const fs_test::temp_tree& t) {
             t.write("photos/p.nef", "theirs");
             t.write("photos/q.xmp", "theirs too");
         },
         {"p.nef=theirs", "p.xmp=sidecar", "q.nef=photo", "q.xmp=theirs too"}, true},
        {"the sidecar removed", [](const fs_test::temp_tree& t) { ::unlink(t.path("photos/p.xmp").c_str()); },
         {"p.nef=photo"}, false},
        {"the photo replaced under its new name",
         [](const fs_test::temp_tree& t) {
             ::unlink(t.path("photos/q.nef").c_str());
             t.write("photos/q.nef", "new photo");
         },
         {"p.xmp=sidecar", "q.nef=new photo"}, false, true},
        {"the photo left under both names (moved as a link, its old name not yet removed)",
         [](const fs_test::temp_tree& t) { ::link(t.path("photos/q.nef").c_str(), t.path("photos/p.nef").c_str()); },
         {"p.nef=photo", "p.xmp=sidecar"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fs_test::temp_tree tree;
        records_in records(tree.path("records"));
        const std::string folder = real_path_of(tree.folder("photos"));
        auto named = [&](const char* name) { return folder + "/" + name; };
        tree.write("photos/p.nef", "photo");
        tree.write("photos/p.xmp", "sidecar");
        kiv::noted_move probe;
        ASSERT_TRUE(kiv::note_of_move(named("p.nef"), named("q.nef"), probe));
        if (r.needs_making_times && probe.born < 0) {
            std::printf("not tried here (no making times on this file system): %s\n", r.what);
            continue;
        }
        {
            kiv::swap_record record{kiv::swap_record::makes_nothing{}};
            strings held;
            ASSERT_TRUE(record.open({named("p.nef"), named("q.nef"), named("p.xmp"), named("q.xmp")}, held));
            std::vector<kiv::noted_move> moves;
            for (const auto& [from, to] : {std::pair{"p.nef", "q.nef"}, std::pair{"p.xmp", "q.xmp"}})
                ASSERT_TRUE(kiv::note_of_move(named(from), named(to), moves.emplace_back()));
            ASSERT_TRUE(record.note_moves(moves));
            ASSERT_EQ(::rename(named("p.nef").c_str(), named("q.nef").c_str()), 0);
            r.since(tree);
            record.close(true);  // left as a killed process leaves it
        }
        kiv::clear_ended_swaps();
        strings found;
        for (const std::string& name : tree.names("photos")) found.push_back(name + "=" + tree.read("photos/" + name));
        EXPECT_EQ(found, r.files);
        EXPECT_EQ(tree.names("records").size(), r.record_stays ? 2u : 1u);
    }
}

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
    EXPECT_THROW(kiv::clear_ended_swaps([](const std::string&, const std::string&) -> bool { throw std::bad_alloc(); }),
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

// The system's steps, with the process killed right after one of them, as a kill from outside
// landing there would: nothing after it runs.
class dying_steps : public kiv::file_steps {
public:
    enum point { created, written, flushed, mode_set, closed, renamed, folder_flushed, points };
    explicit dying_steps(int at) : at_(at) {}
    int create_exclusive(const std::string& path, mode_t mode) override {
        return after(file_steps::create_exclusive(path, mode), created);
    }
    ssize_t write(int fd, const void* data, std::size_t length) override {
        const ssize_t n = file_steps::write(fd, data, length);
        if (at_ == written) ::raise(SIGKILL);
        return n;
    }
    int flush(int fd) override { return after(file_steps::flush(fd), flushed); }
    int set_mode(int fd, mode_t mode) override { return after(file_steps::set_mode(fd, mode), mode_set); }
    int close(int fd) override { return after(file_steps::close(fd), closed); }
    int rename(const std::string& a, const std::string& b) override { return after(file_steps::rename(a, b), renamed); }
    int flush_folder(const std::string& f) override { return after(file_steps::flush_folder(f), folder_flushed); }

private:
    int after(int result, int p) const {
        if (p == at_) ::raise(SIGKILL);
        return result;
    }
    int at_;
};

// Saves `content` into `path` in a process of its own, killed at `at` (`dying_steps::points`:
// not killed); true when it was killed. `note` receives a save's note when it ended by itself.
bool save_in_a_child(const std::string& path, const std::string& content, int at, std::string* note = nullptr) {
    int told[2];
    if (::pipe(told) != 0) return false;
    const pid_t pid = tamor_test::fork_alone();
    if (pid == 0) {
        ::close(told[0]);
        dying_steps steps(at);
        kiv::set_file_steps(&steps);
        std::string why;
        kiv::replace_file_atomically(path, content.data(), content.size(), why);
        ::_exit(::write(told[1], why.data(), why.size()) == ssize_t(why.size()) ? 0 : 1);
    }
    ::close(told[1]);
    std::string why;
    char buffer[512];
    for (ssize_t n; pid > 0 && (n = ::read(told[0], buffer, sizeof buffer)) > 0;) why.append(buffer, std::size_t(n));
    ::close(told[0]);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
    if (note) *note = why;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The names in a folder but those given.
strings others_in(const fs_test::temp_tree& tree, const std::string& folder, const strings& known) {
    strings others;
    for (const std::string& n : tree.names(folder))
        if (std::find(known.begin(), known.end(), n) == known.end()) others.push_back(n);
    return others;
}

// Saves of the settings files (the preferences, the renaming rules) killed at each step of their
// swap, each in a process of its own: whatever each left in the settings folder goes with the next
// save of any settings file, by a new process, and what a person keeps there under the names of
// a swap's files ("prefs.xml.new", "prefs.xml.bak") stays.
TEST(swap_record, what_killed_saves_of_settings_left_goes_with_the_next_save) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    tree.folder("settings");
    const std::string prefs = tree.write("settings/prefs.xml", "<prefs/>");
    const std::string rules = tree.write("settings/rules.xml", "<rules/>");
    tree.write("settings/prefs.xml.new", "the person's own");
    tree.write("settings/prefs.xml.bak", "the person's own too");
    const strings known = {"prefs.xml", "prefs.xml.bak", "prefs.xml.new", "rules.xml"};
    std::size_t kills = 0, left_before = 0, left_after = 0;
    int round = 0;
    for (const std::string& file : {prefs, rules}) {
        for (int at = 0; at < dying_steps::points; ++at, ++round) {
            SCOPED_TRACE(file + " killed after step " + std::to_string(at));
            const std::size_t before = others_in(tree, "settings", known).size();
            kills += save_in_a_child(file, "<saved " + std::to_string(round) + "/>", at);
            left_before += others_in(tree, "settings", known).size() - before;
            // The next save, of the other file, in a new process.
            std::string note;
            EXPECT_FALSE(save_in_a_child(file == prefs ? rules : prefs, "<next/>", dying_steps::points, &note));
            EXPECT_EQ(others_in(tree, "settings", known), strings{});
        }
    }
    left_after = others_in(tree, "settings", known).size();
    std::printf("killed saves of settings: %d, %zu ended by the kill, leaving %zu files in the settings folder; left "
                "there after the next saves: %zu\n",
                round, kills, left_before, left_after);
    EXPECT_EQ(kills, std::size_t(round));
    EXPECT_GT(left_before, 0u);
    EXPECT_EQ(left_after, 0u);
    EXPECT_EQ(tree.read("settings/prefs.xml.new"), "the person's own");
    EXPECT_EQ(tree.read("settings/prefs.xml.bak"), "the person's own too");
    EXPECT_EQ(tree.names("records"), strings{"lock"});
}

// Another process holding the record folder's lock, as one stopped in the middle of its note
// would, until the test lets it go (or ends).
class folder_holder {
public:
    explicit folder_holder(const std::string& folder) {
        int told[2], go[2];
        if (::pipe(told) != 0) return;
        if (::pipe(go) != 0) {
            ::close(told[0]);
            ::close(told[1]);
            return;
        }
        pid_ = tamor_test::fork_alone();
        if (pid_ == 0) {
            ::close(told[0]);
            ::close(go[1]);
            const int fd = ::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(told[1], "h", 1) != 1) ::_exit(1);
            char c;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(go[0]);
        go_ = go[1];
        char c;
        holds_ = pid_ > 0 && ::read(told[0], &c, 1) == 1;
        ::close(told[0]);
    }
    ~folder_holder() {
        let_go();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool holds() const { return holds_; }
    // Its end of the pipe closed, the holder ends, and its lock with it.
    void let_go() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool holds_ = false;
};

// Another process holds the record folder's lock. A swap of a photo or a save of the settings
// waits for it, telling its thread's notice once, and goes on when the lock is let go before the
// limit (here as the wait begins); past the limit it is refused with the reason, naming the
// folder, and makes nothing.
TEST(swap_record, a_swap_waits_for_the_record_folders_lock_up_to_the_limit) {
    fs_test::temp_tree tree;
    const std::string folder = tree.folder("records");
    records_in records(folder);
    const struct {
        const char* name;
        bool photo;
        bool let_go;
    } rows[] = {
        {"photo, let go", true, true},
        {"photo, held past the limit", true, false},
        {"settings, let go", false, true},
        {"settings, held past the limit", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = tree.write(std::string(r.photo ? "a.jpg" : "prefs.xml"), "old");
        folder_holder holder(folder);
        ASSERT_TRUE(holder.holds());
        int waits = 0;
        kiv::set_swap_wait_notice([&] {
            ++waits;
            if (r.let_go) holder.let_go();
        });
        // Long enough that a lock let go at the notice is had well before it.
        kiv::set_swap_wait_limit(std::chrono::milliseconds(r.let_go ? 60000 : 300));
        std::string note;
        const std::string content = "new";
        const bool replaced = r.photo ? recorded_replace(file, content, note)
                                      : kiv::replace_file_atomically(file, content.data(), content.size(), note);
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        kiv::set_swap_wait_notice(nullptr);
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(replaced, r.let_go) << note;
        EXPECT_EQ(tree.read(r.photo ? "a.jpg" : "prefs.xml"), r.let_go ? "new" : "old");
        if (!r.let_go) {
            EXPECT_EQ(note, "can't replace " + file + ": can't note the swap in " + folder +
                                ": another process holds its lock");
        }
        EXPECT_EQ(others_in(tree, "", {"a.jpg", "prefs.xml", "records"}), strings{});
        holder.let_go();
    }
    EXPECT_EQ(tree.names("records"), strings{"lock"});
}

// A sweep whose `clear` works long (it reads whole photos; here the test holds it) lets go of
// the record folder meanwhile: a swap of another target notes itself and goes on without a wait,
// while a swap of the target being cleared waits for the sweep, as for a running swap of it,
// and goes on once the sweep has ended; the sweep's record goes.
TEST(swap_record, a_sweep_lets_go_of_the_folder_while_its_clear_works) {
    fs_test::temp_tree tree;
    records_in records(tree.path("records"));
    const std::string a = real_path_of(tree.write("a.jpg", "old a")), c = real_path_of(tree.write("c.jpg", "old c"));
    std::string ended;
    {
        swapping_child other({a});
        ASSERT_TRUE(other.started());
        ended = other.record();
        other.end();
    }
    std::mutex m;
    std::condition_variable changed;
    bool clearing = false, let_clear = false;
    strings cleared;
    std::thread sweep([&] {
        kiv::clear_ended_swaps([&](const std::string& t, const std::string& r) {
            std::unique_lock<std::mutex> hold(m);
            clearing = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(60), [&] { return let_clear; });
            cleared.push_back(t + " " + r);
            return true;
        });
    });
    {
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return clearing; })) << "the sweep never cleared";
    }
    int waits = 0;
    bool release_at_wait = false;
    kiv::set_swap_wait_notice([&] {
        ++waits;
        if (!release_at_wait) return;
        std::lock_guard<std::mutex> hold(m);
        let_clear = true;
        changed.notify_all();
    });
    // Short, so that a swap kept waiting is told as a refusal rather than a hang.
    kiv::set_swap_wait_limit(std::chrono::milliseconds(1000));
    std::string note;
    EXPECT_TRUE(recorded_replace(c, "new c", note)) << note;
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(tree.read("c.jpg"), "new c");
    kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
    release_at_wait = true;
    EXPECT_TRUE(recorded_replace(a, "new a", note)) << note;
    EXPECT_EQ(waits, 1);
    kiv::set_swap_wait_notice(nullptr);
    {
        std::lock_guard<std::mutex> hold(m);
        let_clear = true;
        changed.notify_all();
    }
    sweep.join();
    EXPECT_EQ(cleared, strings{a + " " + ended});
    EXPECT_EQ(tree.read("a.jpg"), "new a");
    EXPECT_EQ(tree.names("records"), strings{"lock"});
}

// The names in `folder` opened while `run` runs (the folder itself left out).
strings opened_in(const std::string& folder, const std::function<void()>& run) {
    strings names;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_OPEN) < 0) {
        ADD_FAILURE() << "no watch on " << folder;
        if (watch >= 0) ::close(watch);
        return names;
    }
    run();
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len > 0 && (e->mask & IN_ISDIR) == 0) names.push_back(e->name);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// A save of a settings file sweeps without a `clear`: a record of an ended photo swap, which it
// leaves to a photo write's sweep, is read by its first sweep and opened by none after it in
// the process, while a new one is still found (once), a new ended settings save's leftovers still
// go, and a sweep with a `clear` still gets every photo record's targets.
TEST(swap_record, sweeps_without_a_clear_read_an_ended_photo_record_once) {
    fs_test::temp_tree tree;
    const std::string folder = tree.folder("records");
    records_in records(folder);
    const std::string a = real_path_of(tree.write("a.jpg", "old a")), b = real_path_of(tree.write("b.jpg", "old b"));
    const std::string prefs = tree.write("prefs.xml", "<prefs/>");
    auto ended_photo_swap = [&](const std::string& photo) {
        swapping_child other({photo});
        EXPECT_TRUE(other.started());
        return other.record();
    };
    auto sweep = [] { kiv::clear_ended_swaps(); };
    const std::string first = ended_photo_swap(a);
    EXPECT_EQ(opened_in(folder, sweep), (strings{first, "lock"}));
    EXPECT_EQ(opened_in(folder, sweep), strings{});
    EXPECT_EQ(opened_in(folder, sweep), strings{});

    // A settings save killed with its new file made: the next sweep removes that and its record.
    EXPECT_TRUE(save_in_a_child(prefs, "<killed/>", dying_steps::created));
    const strings killed = others_in(tree, "records", {"lock", first});
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(opened_in(folder, sweep), (strings{killed[0], "lock"}));
    EXPECT_EQ(others_in(tree, "", {"a.jpg", "a.jpg." + first + ".new", "b.jpg", "prefs.xml", "records"}), strings{});
    EXPECT_EQ(tree.names("records"), (strings{first, "lock"}));

    const std::string second = ended_photo_swap(b);
    EXPECT_EQ(opened_in(folder, sweep), (strings{second, "lock"}));
    EXPECT_EQ(opened_in(folder, sweep), strings{});

    // A swap's note looks at such a record only where it names one of the swap's targets, as
    // another process's sweep may be clearing it.
    auto has = [](const strings& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::string note;
    const strings saving = opened_in(folder, [&] { EXPECT_TRUE(kiv::replace_file_atomically(prefs, "<x/>", 4, note)) << note; });
    EXPECT_FALSE(has(saving, first) || has(saving, second)) << testing::PrintToString(saving);
    const strings writing = opened_in(folder, [&] { EXPECT_TRUE(recorded_replace(a, "new a", note)) << note; });
    EXPECT_TRUE(has(writing, first) && !has(writing, second)) << testing::PrintToString(writing);

    // The photo records stay for a sweep with a `clear`, which gets them all.
    EXPECT_EQ(tree.names("records"), (strings{first, second, "lock"}));
    EXPECT_EQ(swept_targets(), (strings{a, b}));
    EXPECT_EQ(tree.names("records"), strings{"lock"});
    EXPECT_EQ(tree.read("prefs.xml"), "<x/>");
    EXPECT_EQ(tree.read("a.jpg"), "new a");
}

// Where no record can be made (the record folder's place is taken by a file, or it may not be
// written), a save is refused with the reason, naming the folder, and makes nothing, so a kill
// in the middle of it can leave nothing that no sweep finds.
TEST(swap_record, a_save_that_can_make_no_record_is_refused_with_the_reason_and_leaves_nothing) {
    fs_test::temp_tree tree;
    tree.write("taken", "a file where the record folder would be");
    records_in records(tree.path("taken/records"));
    tree.folder("settings");
    const std::string prefs = tree.write("settings/prefs.xml", "<prefs/>");
    std::size_t kills = 0, left = 0;
    for (int at = 0; at < dying_steps::points; ++at) {
        SCOPED_TRACE("killed after step " + std::to_string(at));
        std::string note;
        kills += save_in_a_child(prefs, "<saved/>", at, &note);
        left += others_in(tree, "settings", {"prefs.xml"}).size();
        if (!note.empty()) {
            EXPECT_NE(note.find("can't note the swap in " + tree.path("taken/records")), std::string::npos) << note;
        }
    }
    std::printf("saves with no record folder killed at each step: %d, %zu ended by the kill, %zu files left beside "
                "the settings file\n",
                int(dying_steps::points), kills, left);
    EXPECT_EQ(kills, 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(tree.read("settings/prefs.xml"), "<prefs/>");
    std::string note;
    EXPECT_FALSE(kiv::replace_file_atomically(prefs, "<x/>", 4, note));
    EXPECT_NE(note.find("can't note the swap in " + tree.path("taken/records")), std::string::npos) << note;
}

}  // namespace
