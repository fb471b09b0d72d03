#include "framework/write_queue.h"

#include "framework/process.h"
#include "framework/swap_record.h"
#include "framework/thread_request.h"
#include "gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The interface thread's end of the hand-offs, kept by the test: owned envelopes wait here until
// the test delivers them on its own thread, as the main loop would.
class queue_channel final : public kiv::hand_off_channel {
public:
    queue_channel() { kiv::set_hand_off(this); }
    ~queue_channel() override {
        kiv::set_hand_off(nullptr);
        for (kiv::envelope* e : queue_) delete e;
    }
    std::shared_ptr<kiv::hand_off_ticket> post(kiv::envelope*) override { return nullptr; }
    bool post_owned(kiv::envelope* e) override {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(e);
        arrived_.notify_all();
        return true;
    }
    void deliver_until(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock<std::mutex> hold(lock_);
        if (!arrived_.wait_until(hold, deadline, [&] { return !queue_.empty() || woken_; })) return;
        woken_ = false;
        while (!queue_.empty()) {
            kiv::envelope* e = queue_.front();
            queue_.pop_front();
            hold.unlock();
            kiv::on_hand_off(e);
            hold.lock();
        }
    }
    void wake() override {
        std::lock_guard<std::mutex> hold(lock_);
        woken_ = true;
        arrived_.notify_all();
    }
    void close() override {}
    void withdraw(kiv::envelope*) override {}

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<kiv::envelope*> queue_;
    bool woken_ = false;
};

// The writes run on the queue's thread; what each half saw is noted in order.
struct write_journal {
    void note(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(what);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

}  // namespace

// A write that waits for no lock is over, finish and all, when `post` returns, as a plain call.
TEST(write_queue, a_write_that_waits_for_no_lock_ends_before_post_returns) {
    queue_channel channel;
    kiv::write_queue writes;
    write_journal j;
    for (const std::string name : {"a", "b"}) {
        writes.post([&, name] {
            j.note("prepare " + name);
            return kiv::write_job{[&, name] { j.note("write " + name); }, [&, name] { j.note("finish " + name); }};
        });
        EXPECT_FALSE(writes.busy());
    }
    // Nothing to write: the finish alone.
    writes.post([&] { return kiv::write_job{{}, [&] { j.note("finish only"); }}; });
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare a", "write a", "finish a", "prepare b", "write b",
                                                   "finish b", "finish only"}));
}

// A write about to wait for a lock hands the interface thread back at once; what is asked
// meanwhile is prepared only after its finish, in the order asked, and a finish that asks for a
// write queues it behind.
TEST(write_queue, a_write_that_waits_hands_the_thread_back_and_keeps_the_order) {
    queue_channel channel;
    kiv::write_queue writes;
    write_journal j;
    gate released, waiting;
    struct counter {
        void hit() { ++count; }
        int count = 0;
    } changes;
    writes.waiting_changed.add(kiv::funct<counter>(&changes, &counter::hit));
    writes.post([&] {
        j.note("prepare 3");
        return kiv::write_job{[&] {
                                  kiv::swap_wait_begins();  // as a swap does before it waits
                                  waiting.open();
                                  released.wait();
                                  j.note("write 3");
                              },
                              [&] {
                                  j.note("finish 3");
                                  writes.post([&] {
                                      j.note("prepare from finish");
                                      return kiv::write_job{};
                                  });
                              }};
    });
    ASSERT_TRUE(waiting.wait());
    EXPECT_TRUE(writes.busy());
    EXPECT_EQ(writes.pending(), 1u);
    EXPECT_EQ(changes.count, 1);
    writes.post([&] {
        j.note("prepare 4");
        return kiv::write_job{[&] { j.note("write 4"); }, [&] { j.note("finish 4"); }};
    });
    EXPECT_EQ(writes.pending(), 2u);
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare 3"})) << "the later write was prepared before its turn";
    released.open();
    EXPECT_TRUE(writes.settle(std::chrono::seconds(60)));
    EXPECT_FALSE(writes.busy());
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare 3", "write 3", "finish 3", "prepare 4", "write 4",
                                                   "finish 4", "prepare from finish"}));
}

// A queue that goes while its write waits runs no finish after it.
TEST(write_queue, a_queue_gone_runs_no_finish_of_its_waiting_write) {
    queue_channel channel;
    write_journal j;
    gate released, waiting;
    {
        kiv::write_queue writes;
        writes.post([&] {
            return kiv::write_job{[&] {
                                      kiv::swap_wait_begins();
                                      waiting.open();
                                      released.wait();
                                  },
                                  [&] { j.note("finish"); }};
        });
        ASSERT_TRUE(waiting.wait());
        released.open();
    }
    channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_TRUE(j.taken().empty());
}
