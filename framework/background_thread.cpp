#include "framework/background_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kiv {

void become_background_thread(const char* name) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority answers -1 for a nice value of -1 too: errno tells a failure apart.
    errno = 0;
    const int main_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const bool main_known = errno == 0;
    errno = 0;
    const int own_nice = ::getpriority(PRIO_PROCESS, tid);
    if (main_known && errno == 0) {
        const int wanted = std::min(main_nice + background_nice_steps, 19);
        // A failure leaves the worker where it was: slower answers under load, nothing worse.
        if (wanted > own_nice) (void)::setpriority(PRIO_PROCESS, tid, wanted);
    }
    if (name) {
        char shown[16] = {};
        std::strncpy(shown, name, sizeof shown - 1);
        (void)::pthread_setname_np(::pthread_self(), shown);
    }
}

}  // namespace kiv
