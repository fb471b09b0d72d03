// A reader or writer under test that may wait on a named pipe for ever, run where it cannot hold
// the test:
// on a thread of its own, waited for with a generous limit. A reader still inside at the limit
// is let out by a writer that opens and closes each pipe it may wait on (its open then returns
// and its read finds the end), so a test of a reader that blocks ends with a failure, not a hang.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tamor_test {

// True when `reader` returned within the limit; false when the pipes had to let it out.
inline bool returns_without_waiting(const std::function<void()>& reader, const std::vector<std::string>& pipes,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        reader();
        done.set_value();
    });
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    // A reader may open a pipe several times; each open it waits in is answered, for as long as
    // another limit allows.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const std::string& p : pipes) {
            const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        if (std::chrono::steady_clock::now() > give_up) {
            std::fprintf(stderr, "a reader waits on something other than the pipes\n");
            std::abort();
        }
    }
    worker.join();
    return in_time;
}

// The same for a writer, which a named pipe holds in its open until a reader comes: at the limit
// each pipe is opened for reading and drained until the writer returns (a write after the last
// reader would end this process, so none is ever closed under a writer before it returns).
inline bool writes_without_waiting(const std::function<void()>& writer, const std::vector<std::string>& pipes,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        writer();
        done.set_value();
    });
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    std::vector<int> readers;
    for (const std::string& p : pipes)
        if (const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) readers.push_back(fd);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    char sink[4096];
    while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        for (int fd : readers)
            while (::read(fd, sink, sizeof sink) > 0) {
            }
        if (std::chrono::steady_clock::now() > give_up) {
            std::fprintf(stderr, "a writer waits on something other than the pipes\n");
            std::abort();
        }
    }
    worker.join();
    for (int fd : readers) ::close(fd);
    return in_time;
}

}  // namespace tamor_test
