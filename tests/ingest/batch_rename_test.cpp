#include "tests/catalog/stack_fixture.h"
#include "ingest/batch_rename.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "catalog/history.h"
#include "catalog/index_updates.h"
#include "files_fixture.h"
#include "framework/replace_file.h"
#include "framework/swap_record.h"
#include "meta/reader.h"
#include "meta/writer.h"
#include "tests/framework/child_process.h"

namespace {

using stack_test::photo_folder;

struct row {
    const char* what;
    std::vector<std::string> photos;     // in display order, all selected unless listed below
    std::vector<std::string> companions; // extra files beside them
    kiv::batch_rename_options options;
    std::vector<std::string> expected;   // every name in the folder afterwards
    int renamed;
    int refused;
    std::vector<int> unselected = {};
    std::vector<int> read_only = {};
    kiv::renaming_settings rules = {};
};

kiv::batch_rename_options find(const std::string& f, const std::string& r, bool ignore = true) {
    kiv::batch_rename_options o;
    o.find = f;
    o.replace = r;
    o.ignore_case = ignore;
    return o;
}

kiv::renaming_settings counter_rules(const std::string& start, const std::string& digits) {
    kiv::renaming_settings s;
    s.file_rules = {kiv::rule_custom_name, kiv::rule_counter};
    s.custom_name = "Trip";
    s.counter_start = start;
    s.digits = digits;
    return s;
}

kiv::batch_rename_options rules_mode() {
    kiv::batch_rename_options o;
    o.rules_mode = true;
    return o;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(batch_rename, renames_files_and_companions_on_disk) {
    const std::vector<row> rows = {
        {"ignore case", {"img_0001.jpg"}, {"img_0001.xmp", "img_0001.THM"}, find("IMG", "Trip"),
         {"Trip_0001.THM", "Trip_0001.jpg", "Trip_0001.xmp"}, 1, 0},
        {"case kept", {"img_0001.jpg"}, {"img_0001.XMP", "img_0001.thm"},
         find("IMG", "Trip", false), {"img_0001.XMP", "img_0001.jpg", "img_0001.thm"}, 0, 0},
        {"extension never matched", {"a_jpg.jpg", "b.jpg"}, {}, find("jpg", "png"),
         {"a_png.jpg", "b.jpg"}, 1, 0},
        {"empty find puts the replacement in front once", {"a.jpg", "b.jpg"}, {},
         find("", "new_"), {"new_a.jpg", "new_b.jpg"}, 2, 0},
        {"replacement holding the find text", {"banana.jpg"}, {}, find("a", "aa"),
         {"baanaanaa.jpg"}, 1, 0},
        {"a stem emptied", {"abc.jpg"}, {}, find("abc", ""), {"abc.jpg"}, 0, 1},
        {"a stem made hidden", {"x1.jpg"}, {"x1.xmp"}, find("x", "."), {"x1.jpg", "x1.xmp"}, 0, 1},
        {"climbing replacement", {"a.jpg"}, {}, find("a", "../a"), {"a.jpg"}, 0, 1},
        {"slash in the replacement", {"a.jpg"}, {}, find("a", "b/c"), {"a.jpg"}, 0, 1},
        {"two photos to one name", {"A1.jpg", "a1.jpg"}, {}, find("a", "b"),
         {"a1.jpg", "b1.jpg"}, 1, 1},
        {"read-only and unselected skipped", {"p1.jpg", "p2.jpg", "p3.jpg"}, {}, find("p", "q"),
         {"p2.jpg", "p3.jpg", "q1.jpg"}, 1, 1, {2}, {1}},
        {"counters in display order; a refused photo keeps the counter",
         {"c.jpg", "b.png", "a.jpg"}, {"Trip_00002.png", "c.xmp"}, rules_mode(),
         {"Trip_00001.jpg", "Trip_00001.xmp", "Trip_00002.jpg", "Trip_00002.png", "b.png"}, 2, 1,
         {}, {}, counter_rules("1", "5")},
        {"clamped counter values", {"a.jpg"}, {}, rules_mode(), {"Trip_0000.jpg"}, 1, 0, {}, {},
         counter_rules("-5", "2")},
        {"clamped wide counter", {"a.jpg"}, {}, rules_mode(), {"Trip_0000000001000000.jpg"}, 1, 0,
         {}, {}, counter_rules("2000000", "1000000000")},
    };
    for (const row& r : rows) {
        photo_folder dir;
        files_test::photo_catalog c(dir, r.photos);
        for (const std::string& extra : r.companions) dir.file(extra, "side");
        c.select({});
        for (size_t i = 0; i < r.photos.size(); ++i)
            c.stack->photos[i]->selected =
                std::find(r.unselected.begin(), r.unselected.end(), int(i)) == r.unselected.end();
        // Cached as the entry's own read-only test would have found it (root may write anything).
        for (int i : r.read_only) c.stack->photos[size_t(i)]->read_only = 1;
        int names_changed = 0;
        struct counter {
            int* n;
            void on() { ++*n; }
        } count{&names_changed};
        c.stack->names_changed.add(kiv::funct<counter>(&count, &counter::on));

        const kiv::batch_rename_result result = files_test::rename_selected(c.cat, *c.stack, r.options, r.rules);
        EXPECT_EQ(dir.names(), sorted(r.expected)) << r.what;
        EXPECT_EQ(result.renamed_count(), r.renamed) << r.what;
        EXPECT_EQ(int(result.refused.size()), r.refused) << r.what;
        EXPECT_EQ(names_changed, r.renamed > 0 ? 1 : 0) << r.what;
        for (const kiv::open_option& o : result.renamed) {
            const kiv::stack_item_desc* e = c.stack->find_photo(o);
            ASSERT_NE(e, nullptr) << r.what;
            EXPECT_TRUE(dir.exists(e->name)) << r.what << " " << e->name;
        }
    }
}

TEST(batch_rename, the_message_says_what_was_renamed_and_what_was_not) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"abc.jpg", "abd.jpg", "d.jpg", "abe.jpg"});
    c.select({0, 1, 2, 3});
    const auto result = files_test::rename_selected(c.cat, *c.stack, find("ab", ""), {});
    EXPECT_EQ(kiv::batch_rename_message(result),
              "2 photos were renamed. 1 photo was not:\nabd.jpg -> d.jpg: A file named \"d.jpg\" "
              "already exists.");
    EXPECT_EQ(kiv::batch_rename_message({}), "0 photos were renamed.");
}

// A photo that cannot be renamed is refused with its real reason: a link to nothing, a file gone,
// a file the user may not change (in a child without root, who obeys permissions).
TEST(batch_rename, refusals_give_the_real_reason) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"dangling.jpg", "gone.jpg", "locked.jpg"});
    ::unlink(dir.path("dangling.jpg").c_str());
    ASSERT_EQ(::symlink(dir.path("nowhere.jpg").c_str(), dir.path("dangling.jpg").c_str()), 0);
    ::unlink(dir.path("gone.jpg").c_str());
    c.select({0, 1});
    auto result = files_test::rename_selected(c.cat, *c.stack, find("g", "x"), {});
    ASSERT_EQ(result.refused.size(), 2u);
    EXPECT_EQ(result.refused[0].why, "the file is a link to a file that does not exist");
    EXPECT_EQ(result.refused[1].why, "the file does not exist");

    c.select({2});
    ::chmod(dir.root.c_str(), 0755);
    ::chmod(dir.path("locked.jpg").c_str(), 0444);
    EXPECT_TRUE(stack_test::as_unprivileged([&] {
        const auto locked = files_test::rename_selected(c.cat, *c.stack, find("l", "x"), {});
        return locked.refused.size() == 1 && locked.refused[0].why == "the file is read-only";
    }));
}

// Asking for a rename asks the disk nothing on the window's thread: the request takes what the
// entries know of their files' write access, and the rename's worker asks the files about the rest,
// so that a photo not known to be read-only is still refused with its reason (in a child without
// root, who obeys permissions).
TEST(batch_rename, the_ask_leaves_each_file_unasked_and_the_worker_finds_it_read_only) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"a_known.jpg", "b_free.jpg", "c_locked.jpg"});
    c.select({0, 1, 2});
    c.stack->photos[0]->read_only = 1;
    const kiv::batch_rename_request asked = kiv::ask_batch_rename(*c.stack, find("_", "-"), {});
    ASSERT_EQ(asked.photos.size(), 3u);
    EXPECT_TRUE(asked.photos[0].read_only);
    EXPECT_FALSE(asked.photos[1].read_only);
    EXPECT_FALSE(asked.photos[2].read_only);
    EXPECT_EQ(c.stack->photos[1]->read_only, -1) << "its file was asked on the asking thread";
    EXPECT_EQ(c.stack->photos[2]->read_only, -1) << "its file was asked on the asking thread";

    // Only the free photo may be written by the unprivileged user, in a folder open to it.
    ::chmod(dir.root.c_str(), 0777);
    ::chmod(dir.path("b_free.jpg").c_str(), 0666);
    ::chmod(dir.path("c_locked.jpg").c_str(), 0444);
    EXPECT_TRUE(stack_test::as_unprivileged([&] {
        const auto result = files_test::rename_selected(c.cat, *c.stack, find("_", "-"), {});
        std::vector<std::string> refused;
        for (const kiv::batch_rename_refusal& r : result.refused) refused.push_back(r.name + ": " + r.why);
        return result.renamed_count() == 1 && c.stack->photos[1]->name == "b-free.jpg" &&
               refused == std::vector<std::string>{"a_known.jpg: the file is read-only",
                                                   "c_locked.jpg: the file is read-only"};
    }));
}

// A link to a photo is renamed by the rules like the photo: the link takes the new name and
// still leads to the same file, which keeps its own. A link to a folder is refused as one.
TEST(batch_rename, a_link_to_a_photo_is_renamed_by_the_rules) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"link.jpg", "to_folder.jpg"});
    const std::string target = dir.jpeg("elsewhere/real.jpg");
    const std::string before = photo_folder::read_text(target);
    ::unlink(dir.path("link.jpg").c_str());
    ASSERT_EQ(::symlink(target.c_str(), dir.path("link.jpg").c_str()), 0);
    ::unlink(dir.path("to_folder.jpg").c_str());
    ASSERT_EQ(::symlink(dir.folder("a_folder").c_str(), dir.path("to_folder.jpg").c_str()), 0);
    c.select({0, 1});
    kiv::renaming_settings rules = counter_rules("1", "4");
    const auto result = files_test::rename_selected(c.cat, *c.stack, rules_mode(), rules, 0);
    ASSERT_EQ(result.renamed_count(), 1) << kiv::batch_rename_message(result);
    struct stat st;
    ASSERT_EQ(::lstat(dir.path("Trip_0001.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(photo_folder::read_text(dir.path("Trip_0001.jpg")), before);
    EXPECT_FALSE(dir.exists("link.jpg"));
    EXPECT_EQ(photo_folder::read_text(target), before);
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_EQ(result.refused[0].why, "\"" + dir.path("to_folder.jpg") + "\" is a link to a folder");
}

TEST(batch_rename, one_undo_restores_every_name_and_the_index_follows) {
    photo_folder dir;
    const std::string index = dir.path("index.idx");
    stack_test::index_at configured(index);
    files_test::photo_catalog c(dir, {"IMG_1.jpg", "IMG_2.jpg", "other.jpg"}, index);
    dir.file("IMG_1.xmp", "side");
    dir.file("IMG_2.THM", "thumb");
    c.select({0, 1, 2});
    kiv::undo_redo_history history;
    const auto result = files_test::rename_selected(c.cat, *c.stack, find("IMG", "Trip"), {}, kiv::time_now(), &history);
    EXPECT_EQ(result.renamed_count(), 2);
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(history.undo_name(), "Renaming");
    // The photos' own files: the index, which follows the files on a thread of its own, may keep
    // its journal beside it meanwhile.
    auto photo_files = [&] {
        std::vector<std::string> names;
        for (const std::string& n : dir.names())
            if (n.rfind("index.idx", 0) != 0) names.push_back(n);
        return names;
    };
    EXPECT_EQ(photo_files(), (std::vector<std::string>{"Trip_1.jpg", "Trip_1.xmp", "Trip_2.THM", "Trip_2.jpg",
                                                       "other.jpg"}));
    EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(120)));
    EXPECT_EQ(files_test::index_rows(index, dir.path("IMG_1.jpg")), 0);
    EXPECT_EQ(files_test::index_rows(index, dir.path("Trip_1.jpg")), 1);
    EXPECT_EQ(files_test::index_rows(index, dir.path("other.jpg")), 1);

    EXPECT_TRUE(stack_test::undo(history));
    EXPECT_EQ(photo_files(), (std::vector<std::string>{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.THM", "IMG_2.jpg",
                                                       "other.jpg"}));
    EXPECT_EQ(c.names(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "other.jpg"}));
    EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(120)));
    EXPECT_EQ(files_test::index_rows(index, dir.path("IMG_2.jpg")), 1);
    EXPECT_EQ(files_test::index_rows(index, dir.path("Trip_2.jpg")), 0);
}

// ---- Another process writing the photos -------------------------------------------------------

std::string rating_of(const std::string& path) {
    meta::tag_list tags;
    meta::read_tags(path, tags);
    const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Rating");
    return t ? t->value : "none";
}

// Another process's photo write (meta::write_tags), its swap standing still after the backup
// link, right before the rename that puts the new file under the photo's name: it closes
// `paused` there and goes on once `resume` reaches its end.
struct standing_steps : kiv::file_steps {
    int paused = -1, resume = -1;
    int link(const std::string& existing, const std::string& new_name) override {
        const int r = file_steps::link(existing, new_name);
        const int saved = errno;
        if (paused >= 0) {
            ::close(paused);
            paused = -1;
            char c;
            while (::read(resume, &c, 1) > 0) {
            }
        }
        errno = saved;
        return r;
    }
};

// This process's steps: what runs when a wait for another's turn begins, and as the rename's
// files begin to move (each once), with the waits counted.
struct turn_steps : kiv::file_steps {
    std::function<void()> on_wait, on_moves;
    int waits = 0;
    void wait_begins() override {
        ++waits;
        if (on_wait) std::exchange(on_wait, nullptr)();
    }
    void begin_moves() override {
        if (on_moves) std::exchange(on_moves, nullptr)();
    }
};

struct installed {
    explicit installed(kiv::file_steps* steps) { kiv::set_file_steps(steps); }
    ~installed() { kiv::set_file_steps(nullptr); }
};

// Another process is writing IMG_2.jpg, its swap standing just before it puts the new file under
// the photo's name. The rename of that photo waits for the write to end, then takes the photo as
// written along: it stands under its new name only, with the other's rating. Past the wait limit
// (made short) the photo is refused with the reason and keeps its one name, where the other's
// write lands.
TEST(batch_rename, a_photo_another_process_is_writing_is_renamed_after_its_write_or_refused) {
    for (const bool past_limit : {false, true}) {
        SCOPED_TRACE(past_limit ? "past the limit" : "waiting");
        photo_folder dir;
        files_test::photo_catalog c(dir, {"IMG_1.jpg", "IMG_2.jpg"});
        c.select({0, 1});
        const std::string written = dir.path("IMG_2.jpg");
        int paused[2], resume[2];
        ASSERT_EQ(::pipe(paused), 0);
        ASSERT_EQ(::pipe(resume), 0);
        const pid_t other = tamor_test::fork_alone();
        ASSERT_GE(other, 0);
        if (other == 0) {
            ::close(paused[0]);
            ::close(resume[1]);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
            standing_steps steps;
            steps.paused = paused[1];
            steps.resume = resume[0];
            kiv::set_file_steps(&steps);
            ::_exit(meta::write_tags(written, {meta::tag("xmp", "xmp:Rating", "3", "", "")}) ? 0 : 1);
        }
        ::close(paused[1]);
        ::close(resume[0]);
        char byte;
        ASSERT_EQ(::read(paused[0], &byte, 1), 0);  // its swap stands still
        ::close(paused[0]);
        bool released = false;
        auto release = [&] {
            if (!released) ::close(resume[1]);
            released = true;
        };
        turn_steps steps;
        if (past_limit)
            kiv::set_swap_wait_limit(std::chrono::milliseconds(300));
        else
            steps.on_wait = release;
        kiv::batch_rename_result result;
        {
            installed hold(&steps);
            result = files_test::rename_selected(c.cat, *c.stack, find("IMG", "Trip"), {});
        }
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        release();
        int status = 0;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's write failed";
        EXPECT_EQ(steps.waits, 1);
        if (past_limit) {
            EXPECT_EQ(kiv::batch_rename_message(result),
                      "1 photo was renamed. 1 photo was not:\n"
                      "IMG_2.jpg -> Trip_2.jpg: the file is being written by another process");
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"IMG_2.jpg", "Trip_1.jpg"}));
            EXPECT_EQ(c.names(), (std::vector<std::string>{"Trip_1.jpg", "IMG_2.jpg"}));
            EXPECT_EQ(rating_of(written), "3");
        } else {
            EXPECT_EQ(kiv::batch_rename_message(result), "2 photos were renamed.");
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"Trip_1.jpg", "Trip_2.jpg"}));
            EXPECT_EQ(c.names(), (std::vector<std::string>{"Trip_1.jpg", "Trip_2.jpg"}));
            EXPECT_EQ(rating_of(dir.path("Trip_2.jpg")), "3");
        }
    }
}

// The other way round: another process starts to write the photo, or its sidecar, while the
// rename moves the files. Its write waits for the rename, then finds its file gone and is
// refused: nothing comes back under the old name, and the photo stands under the new one as it
// was.
TEST(batch_rename, a_write_another_process_starts_during_a_rename_waits_for_it_and_is_refused) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"IMG_1.jpg"});
    c.select({0});
    const std::string photo = dir.path("IMG_1.jpg");
    int go[2], told[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    // It says 'w' when its write starts to wait, then 'y' written or 'n' refused.
    struct telling_steps : kiv::file_steps {
        int fd = -1;
        void wait_begins() override { [[maybe_unused]] const ssize_t n = ::write(fd, "w", 1); }
    };
    const pid_t other = tamor_test::fork_alone();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(go[1]);
        ::close(told[0]);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(100);
        char b;
        if (::read(go[0], &b, 1) != 1) ::_exit(2);
        telling_steps steps;
        steps.fd = told[1];
        kiv::set_file_steps(&steps);
        const bool ok = meta::write_tags(photo, {meta::tag("xmp", "xmp:Rating", "3", "", "")});
        ::_exit(::write(told[1], ok ? "y" : "n", 1) == 1 ? 0 : 3);
    }
    ::close(go[0]);
    ::close(told[1]);
    std::string heard;
    auto hear = [&](int limit_ms) {
        pollfd p{told[0], POLLIN, 0};
        char b;
        if (::poll(&p, 1, limit_ms) == 1 && ::read(told[0], &b, 1) == 1) heard += b;
    };
    turn_steps steps;
    // With the rename's turn taken and nothing moved yet, the other write begins.
    steps.on_moves = [&] {
        [[maybe_unused]] const ssize_t n = ::write(go[1], "g", 1);
        hear(60000);
    };
    kiv::batch_rename_result result;
    {
        installed hold(&steps);
        result = files_test::rename_selected(c.cat, *c.stack, find("IMG", "Trip"), {});
    }
    ::close(go[1]);
    hear(60000);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ::close(told[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process ended otherwise";
    EXPECT_EQ(heard, "wn") << "w: the other write waited, y: it was written, n: it was refused";
    EXPECT_EQ(kiv::batch_rename_message(result), "1 photo was renamed.");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Trip_1.jpg"}));
    EXPECT_EQ(rating_of(dir.path("Trip_1.jpg")), "none");
}

// A photo renamed on the interface thread (its name typed, an undo) waits for no other process:
// one writing the photo or its sidecar refuses the rename at once, with the reason, and every
// file keeps its name.
TEST(batch_rename, a_rename_that_must_not_wait_is_refused_while_another_process_writes) {
    const struct {
        const char* what;
        const char* held;
        const char* why;
    } rows[] = {
        {"the photo", "IMG_1.jpg", "the file is being written by another process"},
        {"its sidecar to be made", "IMG_1.xmp", "IMG_1.xmp is being written by another process"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        photo_folder dir;
        files_test::photo_catalog c(dir, {"IMG_1.jpg"});
        const std::string held = dir.path(r.held);
        int holding[2], let_go[2];
        ASSERT_EQ(::pipe(holding), 0);
        ASSERT_EQ(::pipe(let_go), 0);
        const pid_t other = tamor_test::fork_alone();
        ASSERT_GE(other, 0);
        if (other == 0) {
            ::close(holding[0]);
            ::close(let_go[1]);
            kiv::swap_record record;
            std::vector<std::string> busy;
            const bool ok = record.open({held}, busy) && busy.empty();
            if (::write(holding[1], ok ? "y" : "n", 1) != 1) ::_exit(2);
            char b;
            while (::read(let_go[0], &b, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(holding[1]);
        ::close(let_go[0]);
        char answer = 0;
        ASSERT_EQ(::read(holding[0], &answer, 1), 1);
        ::close(holding[0]);
        EXPECT_EQ(answer, 'y');
        std::string why;
        const bool renamed = kiv::rename_photo_file("Trip_1.jpg", *c.stack->photos[0], c.stack, &why);
        ::close(let_go[1]);
        ASSERT_EQ(::waitpid(other, nullptr, 0), other);
        EXPECT_FALSE(renamed);
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"IMG_1.jpg"}));
        EXPECT_EQ(c.names(), (std::vector<std::string>{"IMG_1.jpg"}));
    }
}

}  // namespace
