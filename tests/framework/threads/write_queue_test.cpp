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

// `post` never waits for the disk: the writes run on the writer thread in the order asked, and
// their finishes arrive later on the interface thread, in the same order.
TEST(write_queue, post_returns_at_once_and_the_finishes_follow_in_order) {
    queue_channel channel;
    kiv::write_queue writes;
    write_journal j;
    gate released;
    for (const std::string name : {"a", "b"}) {
        writes.post({"/photos/" + name}, [&, name] {
            j.note("prepare " + name);
            return kiv::write_job{[&, name] {
                                      if (name == "a") released.wait();
                                      j.note("write " + name);
                                  },
                                  [&, name] { j.note("finish " + name); }};
        });
    }
    // Nothing to write: the finish alone, in its turn behind every write (no photo named).
    writes.post([&] { return kiv::write_job{{}, [&] { j.note("finish only"); }}; });
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare a"})) << "post waited for a write";
    EXPECT_EQ(writes.pending(), 3u);
    released.open();
    EXPECT_TRUE(writes.settle(std::chrono::seconds(60)));
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare a", "write a", "finish a", "prepare b", "write b",
                                                   "finish b", "finish only"}));
}

// A write about to wait for a lock lets the writes of other photos go on; the writes of the same
// photo, and those that name no photo, wait for it in the order asked, and a finish that asks for
// a write queues it behind.
TEST(write_queue, a_write_that_waits_holds_up_only_its_own_photos) {
    queue_channel channel;
    kiv::write_queue writes;
    write_journal j;
    gate released, waiting, other_written;
    struct counter {
        void hit() { ++count; }
        int count = 0;
    } changes;
    writes.waiting_changed.add(kiv::funct<counter>(&changes, &counter::hit));
    writes.post({"/a"}, [&] {
        j.note("prepare a3");
        return kiv::write_job{[&] {
                                  kiv::swap_wait_begins();  // as a swap does before it waits
                                  waiting.open();
                                  released.wait();
                                  j.note("write a3");
                              },
                              [&] {
                                  j.note("finish a3");
                                  writes.post({"/a"}, [&] {
                                      j.note("prepare from finish");
                                      return kiv::write_job{};
                                  });
                              }};
    });
    ASSERT_TRUE(waiting.wait());
    // The news that it waits comes by a hand-off; meanwhile the other photo's write is queued.
    writes.post({"/a"}, [&] {
        j.note("prepare a4");
        return kiv::write_job{[&] { j.note("write a4"); }, [&] { j.note("finish a4"); }};
    });
    writes.post({"/b"}, [&] {
        j.note("prepare b");
        return kiv::write_job{[&] {
                                  j.note("write b");
                                  other_written.open();
                              },
                              [&] { j.note("finish b"); }};
    });
    writes.post([&] {
        j.note("prepare all");
        return kiv::write_job{{}, [&] { j.note("finish all"); }};
    });
    // b is written while a waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(other_written.count() > 0) && std::chrono::steady_clock::now() < deadline)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    ASSERT_TRUE((other_written.count() > 0)) << "a write of another photo waited for the held one";
    EXPECT_TRUE(writes.waiting());
    EXPECT_EQ(changes.count, 1);
    while (writes.writes_photo("/b") && std::chrono::steady_clock::now() < deadline)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare a3", "prepare b", "write b", "finish b"}))
        << "a later write of the held photo, or one of every photo, went before its turn";
    released.open();
    EXPECT_TRUE(writes.settle(std::chrono::seconds(60)));
    EXPECT_FALSE(writes.busy());
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"prepare a3", "prepare b", "write b", "finish b", "write a3",
                                                   "finish a3", "prepare a4", "write a4", "finish a4", "prepare all",
                                                   "finish all", "prepare from finish"}));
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

// A write that lands in parts shows each part on the interface thread while it still runs, ahead
// of its finish; a queue gone by then shows nothing, and a write made at once shows it at once.
TEST(write_queue, a_writes_progress_is_shown_before_its_finish_while_its_queue_lives) {
    queue_channel channel;
    write_journal j;
    {
        gate shown, released;
        kiv::write_queue writes;
        writes.post({"/a"}, [&] {
            return kiv::write_job{[&] {
                                      kiv::show_write_progress([&] {
                                          j.note("shown");
                                          shown.open();
                                      });
                                      released.wait();
                                      j.note("write");
                                  },
                                  [&] { j.note("finish"); }};
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown.count() == 0 && std::chrono::steady_clock::now() < deadline)
            channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        EXPECT_EQ(j.taken(), (std::vector<std::string>{"shown"})) << "the progress waited for the write's end";
        released.open();
        EXPECT_TRUE(writes.settle(std::chrono::seconds(60)));
        EXPECT_EQ(j.taken(), (std::vector<std::string>{"shown", "write", "finish"}));
    }
    {
        gate handed;
        kiv::write_queue writes;
        writes.post({"/a"}, [&] {
            return kiv::write_job{[&] {
                                      kiv::show_write_progress([&] { j.note("shown after the queue"); });
                                      handed.open();
                                  },
                                  {}};
        });
        ASSERT_TRUE(handed.wait());
    }
    channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    kiv::show_write_progress([&] { j.note("at once"); });
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"shown", "write", "finish", "at once"}));
}

// A write that lands its photos in parts counts only those still to land, while a later write of
// a landed photo still waits for its end, and a write not yet started counts all of its own.
TEST(write_queue, photos_landed_while_their_write_goes_on_are_no_longer_counted) {
    queue_channel channel;
    kiv::write_queue writes;
    write_journal j;
    gate shown, released;
    writes.post({"/c", "/a", "/b"}, [&] {
        return kiv::write_job{[&] {
                                  kiv::show_write_progress([&] {
                                      writes.photos_written({"/a", "/b", "/elsewhere"});
                                      shown.open();
                                  });
                                  released.wait();
                                  j.note("write abc");
                              },
                              [&] { j.note("finish abc"); }};
    });
    writes.post({"/a", "/d"}, [&] {
        j.note("prepare ad");
        return kiv::write_job{[&] { j.note("write ad"); }, {}};
    });
    EXPECT_EQ(writes.photos_pending(), 4u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shown.count() == 0 && std::chrono::steady_clock::now() < deadline)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    ASSERT_EQ(shown.count(), 1);
    // /a is still named by the write behind, which has not begun.
    EXPECT_EQ(writes.photos_pending(), 3u);
    EXPECT_EQ(writes.pending_photos(), (std::vector<std::string>{"/a", "/c", "/d"}));
    EXPECT_TRUE(j.taken().empty()) << "a write of a landed photo went before the write that landed it ended";
    released.open();
    EXPECT_TRUE(writes.settle(std::chrono::seconds(60)));
    EXPECT_EQ(j.taken(), (std::vector<std::string>{"write abc", "finish abc", "prepare ad", "write ad"}));
}

// The count of photos waiting for a write (the status line's) names each photo once however many
// writes name it, keeps a photo until its last write has ended, and follows every way a write
// leaves: its finish after the file work, a finish with nothing to write, and a quit's drop.
TEST(write_queue, each_photo_pending_is_counted_once_until_its_last_write_leaves) {
    queue_channel channel;
    kiv::write_queue writes;
    gate first_held, first_released, second_held, second_released;
    auto held = [&](gate& begun, gate& released) {
        return [&] {
            return kiv::write_job{[&] {
                                      begun.open();
                                      released.wait(1, std::chrono::seconds(120));
                                  },
                                  [] {}};
        };
    };
    auto nothing_to_write = [] { return kiv::write_job{{}, [] {}}; };
    writes.post({"/a", "/b", "/a"}, held(first_held, first_released));
    ASSERT_TRUE(first_held.wait(1, std::chrono::seconds(120)));
    EXPECT_EQ(writes.photos_pending(), 2u);
    writes.post({"/b", "/c"}, nothing_to_write);
    writes.post({"/d"}, nothing_to_write);
    writes.post({"/a"}, held(second_held, second_released));
    EXPECT_EQ(writes.photos_pending(), 4u);
    EXPECT_EQ(writes.pending_photos(), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));

    // The quit's drop takes the writes not begun; the photos of the one under way stay.
    EXPECT_EQ(writes.drop_unstarted(), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    EXPECT_EQ(writes.photos_pending(), 2u);

    // A photo asked again while its write runs stays counted when the first write ends.
    writes.post({"/a"}, held(second_held, second_released));
    writes.post({"/e"}, nothing_to_write);
    EXPECT_EQ(writes.photos_pending(), 3u);
    first_released.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (second_held.count() == 0 && std::chrono::steady_clock::now() < deadline)
        channel.deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    ASSERT_EQ(second_held.count(), 1) << "the second write of the photo never began";
    EXPECT_EQ(writes.pending_photos(), (std::vector<std::string>{"/a", "/e"}));
    EXPECT_EQ(writes.photos_pending(), 2u);
    second_released.open();
    EXPECT_TRUE(writes.settle(std::chrono::seconds(120)));
    EXPECT_EQ(writes.photos_pending(), 0u);

    // A write with nothing to write, made and finished at once in its turn.
    writes.post({"/f"}, nothing_to_write);
    EXPECT_EQ(writes.photos_pending(), 0u);
}
