// Another process in the middle of writing photos (tests/app/peers/swap_holder.cpp): it holds
// them in the swap record of this process's record folder, as a writer does while it swaps them
// in, from the construction until `let_go` or the destruction.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/swap_record.h"

extern char** environ;

namespace app_test {

class held_photos {
public:
    // No paths: the record folder's own lock is held instead, as while another process notes a
    // swap or sweeps.
    explicit held_photos(const std::vector<std::string>& paths) {
        std::vector<std::string> args = {TAMOR_SWAP_HOLDER, kiv::swap_record_folder()};
        if (paths.empty()) {
            ::mkdir(args[1].c_str(), 0700);
            args.push_back("--folder-lock");
        }
        for (const std::string& p : paths) {
            char* real = ::realpath(p.c_str(), nullptr);
            args.push_back(real ? real : p);
            ::free(real);
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = ::posix_spawn(&pid_, TAMOR_SWAP_HOLDER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        if (rc != 0) pid_ = -1;
        pollfd ready{out[0], POLLIN, 0};
        char answer = 0;
        holding_ = pid_ > 0 && ::poll(&ready, 1, 120000) == 1 && ::read(out[0], &answer, 1) == 1 && answer == 'y';
        ::close(out[0]);
    }
    ~held_photos() { let_go(); }
    held_photos(const held_photos&) = delete;
    held_photos& operator=(const held_photos&) = delete;

    bool holding() const { return holding_; }
    // The other process ends its write and is gone.
    void let_go() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        holding_ = false;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    bool holding_ = false;
};

}  // namespace app_test
