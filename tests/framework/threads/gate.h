// A counting gate for tests: threads wait until it has been opened often enough.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct gate {
    void open(int n = 1) {
        std::lock_guard<std::mutex> hold(lock);
        opened += n;
        changed.notify_all();
    }
    // The limit only keeps a broken build from hanging; no test relies on it passing.
    bool wait(int n = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return opened >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> hold(lock);
        return opened;
    }

    std::mutex lock;
    std::condition_variable changed;
    int opened = 0;
};
