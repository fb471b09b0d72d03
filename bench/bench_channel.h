// A stand-in for the interface thread of the benchmarks that run the picture loader: the
// envelopes its workers hand over wait in a queue until the benchmark's main thread delivers them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "framework/process.h"

namespace bench_loader {

// The smallest interface thread: posted envelopes wait in a queue until `main` delivers them.
class bench_channel final : public kiv::hand_off_channel {
public:
    struct ticket final : kiv::hand_off_ticket {
        bool wait() override {
            std::unique_lock<std::mutex> hold(owner->lock);
            owner->settled.wait(hold, [this] { return done; });
            return true;
        }
        bench_channel* owner = nullptr;
        kiv::envelope* e = nullptr;
        bool done = false;
    };

    std::shared_ptr<kiv::hand_off_ticket> post(kiv::envelope* e) override {
        auto t = std::make_shared<ticket>();
        t->owner = this;
        t->e = e;
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(t);
        arrived.notify_all();
        return t;
    }
    // Delivered like a posted envelope; `on_hand_off` deletes it after its delivery.
    bool post_owned(kiv::envelope* e) override {
        e->auto_delete = true;
        if (post(e)) return true;
        e->auto_delete = false;
        return false;
    }
    void deliver_until(std::chrono::steady_clock::time_point) override {}
    void wake() override {}
    void close() override {}
    void withdraw(kiv::envelope*) override {}

    // Delivers one hand-off, waiting for it to arrive.
    void deliver_one() {
        std::shared_ptr<ticket> t;
        {
            std::unique_lock<std::mutex> hold(lock);
            arrived.wait(hold, [this] { return !queue.empty(); });
            t = queue.front();
            queue.pop_front();
        }
        kiv::on_hand_off(t->e);
        std::lock_guard<std::mutex> hold(lock);
        t->done = true;
        settled.notify_all();
    }

    std::mutex lock;
    std::condition_variable arrived, settled;
    std::deque<std::shared_ptr<ticket>> queue;
};

}  // namespace bench_loader
