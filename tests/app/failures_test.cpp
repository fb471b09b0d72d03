// Failures reach the person: files of the start that could not be read, catalogs that are
// damaged, held by another process or changed behind the program's back. Each case starts from
// the damaged or held file, checks what the user is told through the application's hooks, and
// that the file on disk is left as it was (or changed only as the user chose).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/preferences.h"
#include "catalog/catalog.h"
#include "catalog/catalog_lock.h"
#include "shell_fixture.h"
#include "tests/framework/child_process.h"
#include "tests/framework/file_contents.h"
#include "tests/framework/test_peers.h"

namespace app_test {
namespace {

using kivapp::held_answer;
using kivapp::unreadable_answer;
using tamor_test::read_file;
using tamor_test::write_file;

std::string nested(const std::string& root, std::size_t depth) {
    std::string text = "<?xml version=\"1.0\"?><" + root + ">";
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text + "</" + root + ">";
}

// A catalog file of one album of `photos` photos, as the program writes it.
void write_catalog(const std::string& file, const std::string& album, int photos) {
    fs::create_directories(fs::path(file).parent_path());
    kiv::catalog c;
    kiv::stack_desc* s = c.new_stack(album);
    s->kind = kiv::kind_album;
    s->path = album;
    kiv::open_option_list files;
    for (int i = 0; i < photos; ++i)
        files.push_back(kiv::open_option("file:///p/" + album + "_" + std::to_string(i) + ".jpg", "", ""));
    s->add_photos(files, true);
    c.add_stack(s);
    ASSERT_TRUE(c.save(file)) << c.last_error;
}

// The first page of the table's tree in the SQLite file; 0 when not found.
std::uint32_t root_page(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    std::uint32_t page = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?;", -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) page = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return page;
}

std::vector<std::string> stack_names(const kiv::catalog& c) {
    std::vector<std::string> names;
    for (const kiv::stack_desc* s : c.stacks) names.push_back(s->name);
    return names;
}

// Another process that holds the catalog (peers/catalog_holder.cpp): its lock taken, the catalog
// open and `album` saved into it, until finished. A separate program, not a fork: a child forked
// from this process, whose application has threads, could inherit a lock one of them held.
struct holder_process {
    pid_t pid = -1;
    int to_fd = -1;
    int from_fd = -1;
    // Whether the catalog is now held, with `album` saved into it.
    bool start(const std::string& file, const std::string& album) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {TAMOR_CATALOG_HOLDER, file.c_str(), album.c_str(), nullptr};
        const int rc = ::posix_spawn(&pid, TAMOR_CATALOG_HOLDER, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_fd = in[1];
        from_fd = out[0];
        if (rc != 0) {
            pid = -1;
            return false;
        }
        pollfd ready{from_fd, POLLIN, 0};
        char answer = 0;
        return ::poll(&ready, 1, 120000) == 1 && ::read(from_fd, &answer, 1) == 1 && answer == 'y';
    }
    // Tells it one step ('a' another album saved, 'q' let go as a quit does); whether it was done.
    bool tell(char step) {
        pollfd ready{from_fd, POLLIN, 0};
        char answer = 0;
        return ::write(to_fd, &step, 1) == 1 && ::poll(&ready, 1, 120000) == 1 && ::read(from_fd, &answer, 1) == 1 &&
               answer == 'y';
    }
    void finish() {
        if (to_fd >= 0) ::close(to_fd);
        if (from_fd >= 0) ::close(from_fd);
        to_fd = from_fd = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~holder_process() { finish(); }
};

}  // namespace

TEST_F(shell, files_of_the_start_that_cannot_be_read_whole_are_said_with_name_and_reason) {
    struct row {
        const char* file;
        std::string content;
        const char* reason;
    } rows[] = {
        {kivapp::strings_overlay_file_name, nested("strings", 300000), "nesting is too deep"},
        {kivapp::meta_strings_overlay_file_name, "<meta><iptc_title name=\"T\"", "is damaged"},
        {"TAMOR_commands.xml", "<commands><cmd_new_catalog name=\"Nouveau\"/><", "is damaged"},
        {kivapp::preferences_file_name, nested("preferences", 300000), "nesting is too deep"},
    };
    for (const row& r : rows) {
        app.reset();
        empty_home();
        errors.clear();
        fs::create_directories(folders.config);
        const std::string path = folders.config + "/" + r.file;
        write_file(path, r.content);
        auto& a = start();
        EXPECT_TRUE(errors.empty()) << "said once the window is up, not while it is built";
        a.report_startup();
        ASSERT_EQ(errors.size(), 1u) << r.file;
        EXPECT_NE(errors[0].find("\"" + path + "\""), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(r.reason), std::string::npos) << errors[0];
        a.report_startup();
        EXPECT_EQ(errors.size(), 1u) << "said once";
        a.shutdown();
        // An overlay is the user's own file: read, never written.
        if (std::string(r.file) != kivapp::preferences_file_name) {
            EXPECT_EQ(read_file(path), r.content) << r.file;
        }
    }
}

TEST_F(shell, a_damaged_catalog_is_said_and_never_saved_over) {
    const std::string file = kiv::default_catalog_path();
    struct row {
        const char* what;
        std::function<void()> damage;
        const char* reason;
        unreadable_answer answer;
    } rows[] = {
        {"random bytes",
         [&] {
             std::string bytes(8192, '\0');
             unsigned state = 12345;
             for (char& b : bytes) b = char((state = state * 1103515245u + 12345u) >> 16);
             fs::create_directories(fs::path(file).parent_path());
             write_file(file, bytes);
         },
         "file is not a database", unreadable_answer::start_new},
        {"cut in half",
         [&] {
             write_catalog(file, "album", 3000);
             fs::resize_file(file, fs::file_size(file) / 2);
         },
         "malformed", unreadable_answer::go_on},
        {"twelve bytes overwritten",
         [&] {
             write_catalog(file, "album", 20);
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f.write("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12);
         },
         "malformed", unreadable_answer::open_other},
        {"another program's tables",
         [&] {
             fs::create_directories(fs::path(file).parent_path());
             ASSERT_EQ(std::system(("sqlite3 '" + file + "' 'create table t (x); insert into t values (1);'").c_str()), 0);
         },
         "other tables than a catalog's", unreadable_answer::start_new},
        {"a damaged page of a table TAMOR never reads",
         [&] {
             write_catalog(file, "album", 20);
             const std::uint32_t page = root_page(file, "metadata_image_tbl");
             ASSERT_GT(page, 1u);
             tamor_test::scramble_sqlite_page(file, page);
         },
         "database disk image is malformed (Page ", unreadable_answer::go_on},
    };
    for (const row& r : rows) {
        app.reset();
        empty_home();
        errors.clear();
        r.damage();
        const std::string before = read_file(file);
        const std::string other = folders.data + "/other.cat";
        write_catalog(other, "elsewhere", 2);
        std::vector<std::string> asked;
        auto& a = start();
        a.ask_unreadable_catalog = [&](const std::string& m) {
            asked.push_back(m);
            return r.answer;
        };
        save_path = folders.data + "/new.cat";
        open_path = other;
        a.report_startup();
        ASSERT_EQ(asked.size(), 1u) << r.what;
        EXPECT_NE(asked[0].find("\"" + file + "\""), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find(r.reason), std::string::npos) << r.what << ": " << asked[0];
        EXPECT_NE(asked[0].find("does not save over it"), std::string::npos) << asked[0];
        // The reason (SQLite's words, with no full stop of their own) ends its sentence.
        EXPECT_NE(asked[0].find(".\nTAMOR does not save over it."), std::string::npos) << asked[0];
        switch (r.answer) {
        case unreadable_answer::start_new:
            EXPECT_EQ(a.catalog.file_path, save_path) << r.what;
            EXPECT_TRUE(fs::exists(save_path));
            break;
        case unreadable_answer::open_other:
            EXPECT_EQ(a.catalog.file_path, other) << r.what;
            EXPECT_EQ(stack_names(a.catalog)[0], "elsewhere");
            break;
        case unreadable_answer::go_on:
            // A change saved asks for another name; none given, nothing is written.
            save_path.clear();
            a.new_stack();
            EXPECT_FALSE(a.save_catalog());
            break;
        }
        a.shutdown();
        EXPECT_EQ(read_file(file), before) << r.what;
        // The next start reads the preferences' catalog: never the damaged one after a new one.
        if (r.answer != unreadable_answer::go_on) {
            EXPECT_NE(a.prefs.catalog_default_file, file);
        }
    }
}

TEST_F(shell, a_catalog_held_by_another_process_opens_read_only_or_not_at_all) {
    const std::string file = kiv::default_catalog_path();
    // The other process holds it by its own name, or through a hard link in another folder.
    const std::string hard_link = home.root + "/elsewhere/linked.cat";
    const struct {
        bool linked;
        held_answer choice;
    } cases[] = {{false, held_answer::read_only}, {false, held_answer::cancel}, {true, held_answer::read_only},
                 {true, held_answer::cancel}};
    for (const auto& k : cases) {
        const bool linked = k.linked;
        const held_answer choice = k.choice;
        SCOPED_TRACE(linked ? "held through a hard link" : "held by its own name");
        app.reset();
        empty_home();
        errors.clear();
        write_catalog(file, "first", 2);
        fs::remove_all(fs::path(hard_link).parent_path());
        fs::create_directories(fs::path(hard_link).parent_path());
        fs::create_hard_link(file, hard_link);
        holder_process other;
        ASSERT_TRUE(other.start(linked ? hard_link : file, "theirs"));
        const std::string before = read_file(file);
        std::vector<std::string> asked;
        // Once with the catalog looked at before the start, as the program does: nothing is read.
        std::unique_ptr<kivapp::application::catalog_prefetch> early;
        if (choice == held_answer::read_only) {
            early = kivapp::application::prefetch_catalog(folders, true);
            EXPECT_EQ(early, nullptr);
        }
        auto& a = start(true, std::move(early));
        a.ask_held_catalog = [&](const std::string& m) {
            asked.push_back(m);
            return choice;
        };
        EXPECT_EQ(a.catalog.stacks.size(), 1u) << "nothing opened before the answer";
        a.report_startup();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("\"" + file + "\""), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("process " + std::to_string(other.pid)), std::string::npos) << asked[0];
        if (choice == held_answer::read_only) {
            EXPECT_TRUE(a.catalog_read_only());
            EXPECT_EQ(stack_names(a.catalog), (std::vector<std::string>{"theirs", "first", "Reject"}));
            // A change cannot go into the held file: said, then another name is asked for.
            a.new_stack();
            save_path.clear();
            EXPECT_FALSE(a.save_catalog());
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.back().find("read-only"), std::string::npos) << errors.back();
        } else {
            EXPECT_FALSE(a.catalog_read_only());
            EXPECT_TRUE(a.catalog.file_path.empty());
            EXPECT_EQ(a.catalog.stacks.size(), 1u);
        }
        a.shutdown();
        app.reset();
        EXPECT_EQ(read_file(file), before);
        other.finish();
    }
}

// The window's catalog is not made yet when its lock is taken, so only the lock beside its
// name holds it. Another process opens a catalog elsewhere, and the person links it under the
// window's name (a hard link). The window's first save makes its file that other process's: the
// save is said to have met the other process, and the window saves only under another name from
// then on, where it said nothing and went on saving over the other process's work.
TEST_F(shell, a_first_save_into_a_file_another_process_holds_by_another_name_is_told) {
    empty_home();
    errors.clear();
    const std::string file = kiv::default_catalog_path();
    ASSERT_FALSE(fs::exists(file));
    auto& a = start();
    a.report_startup();
    const std::string linked = home.root + "/elsewhere/linked.cat";
    fs::create_directories(fs::path(linked).parent_path());
    write_catalog(linked, "theirs", 2);
    holder_process other;
    ASSERT_TRUE(other.start(linked, "their album"));
    fs::create_hard_link(linked, file);
    a.ask_overwrite_catalog = [](const std::string&) { return true; };
    a.new_stack();
    EXPECT_TRUE(a.save_catalog());
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("another TAMOR process (process " + std::to_string(other.pid) + ")"), std::string::npos)
        << errors.back();
    EXPECT_TRUE(a.catalog_read_only());
    // The next change is not saved into the held file: another name is asked for, none given.
    a.new_stack();
    save_path.clear();
    EXPECT_FALSE(a.save_catalog());
    a.shutdown();
    app.reset();
    other.finish();
}

TEST_F(shell, two_processes_saving_one_catalog_never_lose_work_silently) {
    const std::string file = kiv::default_catalog_path();
    write_catalog(file, "first", 2);
    // This window opens the catalog first and holds it.
    auto& a = start();
    a.report_startup();
    EXPECT_EQ(stack_names(a.catalog), (std::vector<std::string>{"first", "Reject"}));
    {
        // The second process is refused: it neither opens nor saves the held file.
        holder_process second;
        EXPECT_FALSE(second.start(file, "second's"));
    }
    a.new_stack();
    ASSERT_TRUE(a.save_catalog()) << (errors.empty() ? "" : errors.back());
    kiv::catalog saved;
    ASSERT_EQ(saved.open(file), kiv::catalog_open_result::opened);
    EXPECT_EQ(saved.stacks.size(), 3u);

    // A program that does not take the lock (an SQLite tool) writes behind the window's back:
    // the save asks, and a No keeps that program's change.
    {
        kiv::catalog tool;
        ASSERT_EQ(tool.open(file), kiv::catalog_open_result::opened);
        kiv::stack_desc* s = tool.new_stack("tool's");
        tool.add_stack(s);
        ASSERT_TRUE(tool.save(file));
    }
    std::vector<std::string> asked;
    bool overwrite = false;
    a.ask_overwrite_catalog = [&](const std::string& q) {
        asked.push_back(q);
        return overwrite;
    };
    a.new_stack();
    EXPECT_FALSE(a.save_catalog());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("was changed by another program"), std::string::npos) << asked[0];
    ASSERT_EQ(saved.open(file), kiv::catalog_open_result::opened);
    EXPECT_EQ(stack_names(saved)[0], "tool's");
    overwrite = true;
    EXPECT_TRUE(a.save_catalog());
    EXPECT_EQ(asked.size(), 2u);
    a.catalog.modified = false;
    a.shutdown();
}

// Sets the file's journal mode as another tool would: "wal" stays with the file, the others
// are each connection's own.
void set_journal_mode(const std::string& file, const std::string& mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA journal_mode=" + mode + ";").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The journal mode a new connection finds the file in. Read-write: a read-only connection to a
// file kept with a write-ahead log could not remove the log files when it closes.
std::string journal_mode_of(const std::string& file) {
    sqlite3* db = nullptr;
    std::string mode = "(not opened)";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA journal_mode;",
                     [](void* out, int, char** values, char**) {
                         *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                         return 0;
                     },
                     &mode, nullptr);
    sqlite3_close(db);
    return mode;
}

// A process that opened the catalog read-only, because another held it, saves it under its own
// name once the other has saved and quit (the file dialog's Replace accepted): what the other
// saved last is written over only when the person says so, after being told the file changed,
// whatever the file's journal mode (with a write-ahead log, a third program's connection left
// open keeps the other's commit in the log, out of the file itself).
TEST_F(shell, save_as_onto_a_catalog_another_process_changed_asks_first) {
    const std::string file = kiv::default_catalog_path();
    const int rounds = 4;
    int lost = 0, asked_rounds = 0;
    for (const std::string mode : {"delete", "wal"}) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(mode + " round " + std::to_string(round));
            app.reset();
            empty_home();
            errors.clear();
            write_catalog(file, "first", 2);
            set_journal_mode(file, mode);
            sqlite3* left_open = nullptr;
            ASSERT_EQ(sqlite3_open_v2(file.c_str(), &left_open, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(left_open, "select count(*) from stack_tbl;", nullptr, nullptr, nullptr), SQLITE_OK);
            holder_process other;
            ASSERT_TRUE(other.start(file, "theirs"));
            auto& a = start();
            a.ask_held_catalog = [](const std::string&) { return held_answer::read_only; };
            std::vector<std::string> asked;
            const bool overwrite = round == rounds - 1;
            a.ask_overwrite_catalog = [&](const std::string& q) {
                asked.push_back(q);
                return overwrite;
            };
            a.report_startup();
            ASSERT_TRUE(a.catalog_read_only());
            a.new_stack();
            save_path = file;
            // While the other holds it, refused as before, without a question.
            EXPECT_FALSE(a.save_catalog_as());
            EXPECT_TRUE(asked.empty());
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.back().find("process " + std::to_string(other.pid)), std::string::npos) << errors.back();
            ASSERT_TRUE(other.tell('a'));
            ASSERT_TRUE(other.tell('q'));
            const bool saved = a.save_catalog_as();
            bool kept = false;
            {
                kiv::catalog now;
                ASSERT_EQ(now.open(file), kiv::catalog_open_result::opened);
                const std::vector<std::string> names = stack_names(now);
                kept = std::find(names.begin(), names.end(), "theirs 1") != names.end();
            }
            if (!overwrite) {
                ++asked_rounds;
                if (!kept) ++lost;
            }
            EXPECT_EQ(asked.size(), 1u);
            if (!asked.empty()) {
                EXPECT_NE(asked[0].find("\"" + file + "\" was changed by another program"), std::string::npos)
                    << asked[0];
            }
            EXPECT_EQ(saved, overwrite);
            EXPECT_EQ(kept, !overwrite);
            EXPECT_EQ(a.catalog_read_only(), !overwrite);
            if (overwrite) {
                // Said Yes: written over, and a later save of the window's own goes in without asking.
                a.new_stack();
                EXPECT_TRUE(a.save_catalog());
                EXPECT_EQ(asked.size(), 1u) << "asked again";
            }
            a.catalog.modified = false;
            a.shutdown();
            other.finish();
            app.reset();
            sqlite3_close(left_open);
            EXPECT_EQ(journal_mode_of(file), mode);
            for (const char* log : {"-wal", "-shm"})
                EXPECT_FALSE(fs::exists(file + log)) << log;
        }
    }
    std::printf("stacks lost: %d in %d rounds\n", lost, asked_rounds);
    EXPECT_EQ(lost, 0);
}

// Another program that does not take the lock (the sqlite3 tool) writes into the catalog while
// the program saves it, or wrote before the save and keeps its connection open: the save waits
// for it, then asks the same question as a change seen before the save, instead of writing over
// it, in every journal mode the file may be in. The file keeps its mode, and once everyone let go
// no log file is left beside it.
TEST_F(shell, a_change_committed_while_the_program_saves_is_asked_about) {
    const std::string file = kiv::default_catalog_path();
    int lost = 0, rounds = 0;
    for (const std::string mode : {"delete", "truncate", "wal"}) {
        for (const bool during : {true, false}) {
            SCOPED_TRACE(mode + (during ? ": committed during the save" : ": committed before, left open"));
            ++rounds;
            app.reset();
            empty_home();
            errors.clear();
            write_catalog(file, "first", 2);
            set_journal_mode(file, mode == "wal" ? "wal" : "delete");
            auto& a = start();
            a.report_startup();
            a.catalog.busy_timeout_ms = 120000;
            std::vector<std::string> asked;
            a.ask_overwrite_catalog = [&](const std::string& q) {
                asked.push_back(q);
                return false;
            };
            a.new_stack();
            const std::string tool_stack = "tool " + std::to_string(rounds);
            const std::string insert = "pragma journal_mode=" + mode + "; begin immediate; insert into stack_tbl (name, "
                                       "kind, path, recursive, image_on_the_top_url, reserved) values ('" + tool_stack +
                                       "', 99, '', 0, '', '');";
            sqlite3* left_open = nullptr;
            pid_t tool = -1;
            if (during) {
                // The tool takes the write lock (waiting for the probe below), adds its stack, and
                // commits after a long query.
                const std::string sql = insert + " with recursive c(x) as (select 1 union all select x + 1 from c "
                                                 "where x < 3000000) select count(*) from c; commit;";
                tamor_test::program_start tool_start;
                tool_start.argv = {"sqlite3", "-batch", "-cmd", ".timeout 120000", file, sql};
                tool_start.out = "/dev/null";
                tool = tamor_test::start_program(tool_start);
                ASSERT_GT(tool, 0);
                // Until the tool holds the write lock.
                sqlite3* probe = nullptr;
                ASSERT_EQ(sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                bool held = false;
                while (!held && std::chrono::steady_clock::now() < limit) {
                    held = sqlite3_exec(probe, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_BUSY;
                    if (!held) sqlite3_exec(probe, "ROLLBACK;", nullptr, nullptr, nullptr);
                }
                sqlite3_close(probe);
                ASSERT_TRUE(held);
            } else {
                ASSERT_EQ(sqlite3_open_v2(file.c_str(), &left_open, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(left_open, (insert + " commit;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            }
            const bool saved = a.save_catalog();
            if (tool > 0) {
                int status = 0;
                ::waitpid(tool, &status, 0);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            {
                kiv::catalog now;
                ASSERT_EQ(now.open(file), kiv::catalog_open_result::opened);
                if (now.kept_rows() != 1) ++lost;
            }
            EXPECT_FALSE(saved);
            EXPECT_EQ(asked.size(), 1u);
            if (!asked.empty()) {
                EXPECT_NE(asked[0].find("was changed by another program"), std::string::npos) << asked[0];
            }
            EXPECT_TRUE(a.catalog.modified) << "the window's change is still to be saved";
            a.catalog.modified = false;
            a.shutdown();
            app.reset();
            sqlite3_close(left_open);
            EXPECT_EQ(journal_mode_of(file), mode == "wal" ? "wal" : "delete");
            for (const char* log : {"-wal", "-shm"})
                EXPECT_FALSE(fs::exists(file + log)) << log;
        }
    }
    std::printf("stacks lost: %d in %d rounds\n", lost, rounds);
    EXPECT_EQ(lost, 0);
}

// A preferences file that cannot be read whole is the person's own: the quit writes the
// preferences in its place, so it is kept beside first, and the start says where. A second
// damaged file is kept beside the first, never over it; the same damaged file met again keeps
// the copy it has.
TEST_F(shell, a_damaged_preferences_file_is_kept_aside_before_it_is_written_over) {
    const std::string path = folders.config + "/" + kivapp::preferences_file_name;
    const std::string first = "<preferences><a>first, cut", second = nested("preferences", 300000);
    const struct {
        std::string damaged, aside;
    } rows[] = {{first, path + ".damaged"}, {second, path + ".2.damaged"}, {first, path + ".damaged"}};
    for (const auto& row : rows) {
        app.reset();
        errors.clear();
        fs::create_directories(folders.config);
        write_file(path, row.damaged);
        auto& a = start();
        a.report_startup();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("A copy of it is kept as \"" + row.aside + "\"."), std::string::npos) << errors[0];
        EXPECT_TRUE(read_file(row.aside) == row.damaged) << row.aside << " kept before anything is written";
        a.shutdown();
        EXPECT_TRUE(read_file(path) != row.damaged) << "the quit saved the preferences";
        EXPECT_TRUE(read_file(row.aside) == row.damaged) << row.aside;
    }
    EXPECT_TRUE(read_file(path + ".damaged") == first) << "the first copy is not written over";
    EXPECT_TRUE(read_file(path + ".2.damaged") == second);
    EXPECT_FALSE(fs::exists(path + ".3.damaged")) << "no copy of a copy already kept";
    // A file read whole leaves the copies as they were.
    app.reset();
    errors.clear();
    auto& a = start();
    a.report_startup();
    EXPECT_TRUE(errors.empty()) << errors[0];
    a.shutdown();
    EXPECT_TRUE(read_file(path + ".damaged") == first);
    EXPECT_TRUE(read_file(path + ".2.damaged") == second);
}

}  // namespace app_test
