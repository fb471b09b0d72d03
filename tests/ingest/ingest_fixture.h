// Photo folders for the ingest and export tests: small JPEGs with exiftool-written metadata
// (the search tests' makers), a program's output, and the trash kept inside the test folder.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/catalog/search_fixture.h"
#include "tests/framework/test_peers.h"

namespace ingest_test {

using search_test::make_photos;
using search_test::photo_spec;
using search_test::write_plain_jpeg;
using tamor_test::read_file;
using tamor_test::write_file;

// Standard output of a program run without a shell; empty when it could not run.
inline std::string program_output(std::vector<std::string> words) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    return out;
}

}  // namespace ingest_test
