// Another program holding an SQLite file's write lock (the search index's, a catalog's): the
// sqlite3 shell inside a transaction begun with BEGIN EXCLUSIVE, from the construction until
// `let_go` or the destruction.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace app_test {

class held_index {
public:
    explicit held_index(const std::string& index) : index_(index) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string program = "sqlite3", file = index;
        char* argv[] = {program.data(), file.data(), nullptr};
        if (::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        to_ = in[1];
        // The shell does not wait for a lock by default: the program's own index writes (the
        // folder's indexing) may hold the index at this moment on a busy machine.
        const std::string begin = ".timeout 120000\nBEGIN EXCLUSIVE;\n";
        if (pid_ < 0 || ::write(to_, begin.data(), begin.size()) != ssize_t(begin.size())) let_go();
    }
    ~held_index() { let_go(); }
    held_index(const held_index&) = delete;
    held_index& operator=(const held_index&) = delete;

    // Whether a write of another connection is refused now, without waiting. The look writes
    // nothing to the file and reads nothing of it before it asks for the write lock: a file kept
    // with a rollback journal (a catalog) keeps even readers out while the shell holds it, and a
    // connection that set itself up first (the search index's own, which also turns the file to a
    // write-ahead log) would take that for a failure and never see the hold.
    bool holds() const {
        if (pid_ < 0) return false;
        sqlite3* probe = nullptr;
        int result = sqlite3_open_v2(index_.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr);
        if (result == SQLITE_OK) {
            result = sqlite3_exec(probe, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
            if (result == SQLITE_OK) sqlite3_exec(probe, "ROLLBACK;", nullptr, nullptr, nullptr);
        }
        sqlite3_close(probe);
        return result == SQLITE_BUSY;
    }
    // The shell reads the end of its input and quits; the transaction goes with it.
    void let_go() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string index_;
    pid_t pid_ = -1;
    int to_ = -1;
};

}  // namespace app_test
