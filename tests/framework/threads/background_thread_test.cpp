#include "framework/background_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

int nice_of(pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }
pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A worker lowers itself below the main thread, never raises itself back (one started by a worker
// that sits lower already stays there), is named for the process lists, and leaves the thread that
// started it where it was.
TEST(background_thread, a_worker_runs_below_the_main_thread_and_the_main_thread_keeps_its_priority) {
    const int main_nice = nice_of(::getpid());
    const int lowered = std::min(main_nice + kiv::background_nice_steps, 19);
    struct row {
        const char* what;
        int before;  // the worker's own nice value before it calls
        int after;
    } rows[] = {
        {"started by the main thread", main_nice, lowered},
        {"already at the lowest", 19, 19},
    };
    for (const row& r : rows) {
        int seen = -100;
        std::string name;
        std::thread worker([&] {
            ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(own_tid()), r.before), 0) << r.what;
            kiv::become_background_thread("test worker");
            seen = nice_of(own_tid());
            char got[16] = {};
            ::pthread_getname_np(::pthread_self(), got, sizeof got);
            name = got;
        });
        worker.join();
        EXPECT_EQ(seen, r.after) << r.what;
        EXPECT_EQ(name, "test worker") << r.what;
        EXPECT_EQ(nice_of(::getpid()), main_nice) << r.what;
        EXPECT_EQ(nice_of(own_tid()), main_nice) << r.what;
    }
}

}  // namespace
