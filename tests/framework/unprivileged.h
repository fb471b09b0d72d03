// Running a step without root's permissions, for tests of files that cannot be written.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "framework/swap_record.h"

namespace tamor_test {

// A folder of swap records that "nobody" owns, for the step's writes: root's data folder takes
// no record of theirs, and a write that can make no record is refused, where a person's own data
// folder is always theirs. Made once, removed with the process.
inline const std::string& records_of_nobody() {
    struct folder {
        folder() {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamor_nobody_records_XXXXXX";
            if (::mkdtemp(pattern.data()) && ::chown(pattern.c_str(), 65534, 65534) == 0) path = pattern;
        }
        ~folder() {
            if (path.empty()) return;
            ::unlink((path + "/lock").c_str());
            ::rmdir(path.c_str());
        }
        std::string path;
    };
    static folder made;
    return made.path;
}

// Runs the step with the permissions of "nobody" when this process is root (root passes every
// permission check); the step's answer, false when the permissions could not be changed.
//
// The real and effective ids change (access() asks with the real ones); the saved ones stay
// root, so root comes back after the step.
// glibc applies the change to every thread of the process, so work the step hands to a worker
// meets the same permissions. A forked child is not used: it inherits any lock another thread
// held at the fork (the allocator's, GLib's, a worker's) and can wait on it forever.
inline bool as_unprivileged(const std::function<bool()>& step) {
    if (::geteuid() != 0) return step();
    const std::string records = kiv::swap_record_folder(), nobodys = records_of_nobody();
    if (::setresgid(65534, 65534, 0) != 0) return false;
    if (::setresuid(65534, 65534, 0) != 0) {
        if (::setresgid(0, 0, 0) != 0) std::abort();
        return false;
    }
    if (!nobodys.empty()) kiv::set_swap_record_folder(nobodys);
    struct back_to_root {
        ~back_to_root() {
            kiv::set_swap_record_folder(records);
            if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::abort();
        }
        const std::string& records;
    } restore{records};
    return step();
}

}  // namespace tamor_test
