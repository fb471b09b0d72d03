#include "framework/job_dispatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "framework/process.h"
#include "framework/thread_request.h"
#include "tests/framework/threads/gate.h"

namespace {

struct journal {
    void note(const std::string& s) {
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(s);
    }
    std::vector<std::string> read() {
        std::lock_guard<std::mutex> hold(lock);
        return entries;
    }
    std::mutex lock;
    std::vector<std::string> entries;
};

struct recording_job : kiv::job {
    recording_job(journal* j, std::string n, gate* done, bool* deleted = nullptr)
        : log(j), done(done), deleted(deleted) {
        name = std::move(n);
    }
    ~recording_job() override {
        if (deleted) *deleted = true;
    }
    void execute(kiv::thread* worker) override {
        job::execute(worker);
        log->note(name);
        done->open();
    }
    journal* log;
    gate* done;
    bool* deleted;
};

// Keeps its worker busy until `release` opens.
struct blocking_job : kiv::job {
    blocking_job(gate* started, gate* release, gate* ended)
        : started(started), release(release), ended(ended) {}
    void execute(kiv::thread* worker) override {
        job::execute(worker);
        started->open();
        release->wait();
        ended->open();
    }
    gate *started, *release, *ended;
};

// A hand-off channel that only reports being closed, which is what the dispatcher's stop does
// before it joins its workers.
struct closing_channel : kiv::hand_off_channel {
    std::shared_ptr<kiv::hand_off_ticket> post(kiv::envelope*) override { return nullptr; }
    bool post_owned(kiv::envelope*) override { return false; }
    void deliver_until(std::chrono::steady_clock::time_point) override {}
    void wake() override {}
    void close() override { closed.open(); }
    void withdraw(kiv::envelope*) override {}
    gate closed;
};

struct dispatcher_fixture : ::testing::Test {
    void TearDown() override {
        kiv::set_hand_off(nullptr);
        kiv::set_image_processor_number_source(nullptr);
        kiv::shutting_down = false;
    }
    journal log;
    gate started, release, ended, done;
};

TEST_F(dispatcher_fixture, jobs_waiting_for_a_busy_worker_run_newest_first) {
    // Jobs the test owns outlive the dispatcher, whose end joins the workers still using them.
    blocking_job blocker(&started, &release, &ended);
    recording_job a(&log, "a", &done), b(&log, "b", &done), c(&log, "c", &done);
    kiv::job_dispatcher d;
    d.start_workers(1);
    d.submit(&blocker);
    ASSERT_TRUE(started.wait());
    d.submit(&a);
    d.submit(&b);
    d.submit(&c);
    release.open();
    ASSERT_TRUE(done.wait(3));
    EXPECT_EQ(log.read(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(dispatcher_fixture, a_job_cancelled_while_queued_is_skipped_and_deleted_only_when_asked) {
    for (bool auto_delete : {false, true}) {
        SCOPED_TRACE(auto_delete ? "auto_delete" : "kept");
        journal local;
        gate s, r, e, d;
        bool deleted = false;
        blocking_job blocker(&s, &r, &e);
        recording_job last(&local, "last", &d), marker(&local, "marker", &d);
        auto* skipped = new recording_job(&local, "skipped", &d, &deleted);
        skipped->auto_delete.set(auto_delete);
        kiv::job_dispatcher dispatcher;
        dispatcher.start_workers(1);
        dispatcher.submit(&blocker);
        ASSERT_TRUE(s.wait());

        // Queued oldest to newest: last, skipped, marker; so they are taken marker, skipped,
        // last, and once `last` has run the worker is done with `skipped`.
        dispatcher.submit(&last);
        dispatcher.submit(skipped);
        skipped->cancelled.set(true);  // after the push, before a worker takes it
        dispatcher.submit(&marker);
        r.open();
        ASSERT_TRUE(d.wait(2));
        EXPECT_EQ(local.read(), (std::vector<std::string>{"marker", "last"}));
        EXPECT_EQ(deleted, auto_delete);
        if (!auto_delete) delete skipped;
    }
}

TEST_F(dispatcher_fixture, worker_count_follows_the_preference_with_at_least_one) {
    struct row {
        double preference;
        int workers;
    };
    static double current;
    for (row r : {row{2.9, 2}, row{1, 1}, row{0, 1}, row{-5, 1}, row{NAN, 2}, row{1e12, 64}}) {
        SCOPED_TRACE(r.preference);
        current = r.preference;
        kiv::set_image_processor_number_source([] { return current; });
        gate d;
        recording_job j(&log, "j", &d);
        kiv::job_dispatcher dispatcher;
        EXPECT_EQ(dispatcher.worker_count(), 0);
        dispatcher.submit(&j);
        EXPECT_EQ(dispatcher.worker_count(), r.workers);
        // With fewer than one worker queued jobs would wait for ever.
        EXPECT_TRUE(d.wait());
    }
}

TEST_F(dispatcher_fixture, start_workers_below_one_starts_one) {
    recording_job j(&log, "j", &done);
    kiv::job_dispatcher d;
    d.start_workers(0);
    EXPECT_EQ(d.worker_count(), 1);
    d.submit(&j);
    EXPECT_TRUE(done.wait());
}

TEST_F(dispatcher_fixture, quit_waits_for_running_jobs_and_leaves_queued_ones_alone) {
    // The running job ends only once the stop has begun (the stop closes the hand-off first),
    // so a stop that returns after it has ended really waited for it.
    closing_channel channel;
    kiv::set_hand_off(&channel);
    struct until_closed : kiv::job {
        until_closed(gate* started, gate* closed, bool* ended)
            : started(started), closed(closed), ended(ended) {}
        void execute(kiv::thread* w) override {
            job::execute(w);
            started->open();
            closed->wait();
            *ended = true;
        }
        gate *started, *closed;
        bool* ended;
    };
    bool running_ended = false, queued_deleted = false;
    until_closed running(&started, &channel.closed, &running_ended);
    recording_job late(&log, "late", &done);
    kiv::job_dispatcher d;
    d.start_workers(1);
    d.submit(&running);
    ASSERT_TRUE(started.wait());
    auto* queued = new recording_job(&log, "queued", &done, &queued_deleted);
    queued->auto_delete.set(true);
    d.submit(queued);

    kiv::quit_event.fire();
    EXPECT_TRUE(running_ended);
    EXPECT_TRUE(kiv::shutting_down);
    EXPECT_EQ(d.queued(), 1);
    EXPECT_FALSE(queued_deleted);
    EXPECT_TRUE(log.read().empty());

    // Stopped for good: a second stop and later submissions change nothing.
    d.stop();
    d.submit(&late);
    d.start_workers(2);
    EXPECT_EQ(d.worker_count(), 1);
    EXPECT_TRUE(log.read().empty());
    delete queued;
}

TEST_F(dispatcher_fixture, a_dispatcher_never_started_stops_without_touching_the_shutdown) {
    kiv::job_dispatcher d;
    d.stop();
    EXPECT_FALSE(kiv::shutting_down);
}

}  // namespace
