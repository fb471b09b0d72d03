// Running a step without root's permissions, for tests of files that cannot be written.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace tamor_test {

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
    if (::setresgid(65534, 65534, 0) != 0) return false;
    if (::setresuid(65534, 65534, 0) != 0) {
        if (::setresgid(0, 0, 0) != 0) std::abort();
        return false;
    }
    struct back_to_root {
        ~back_to_root() {
            if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::abort();
        }
    } restore;
    return step();
}

}  // namespace tamor_test
