// Requests and jobs handed to an interface thread that iterates a GLib main context: the test's
// own thread plays the interface thread.
#include "platform/hand_off.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "tests/framework/threads/gate.h"

namespace {

using namespace std::chrono_literals;

// What became of one request; outlives it.
struct probe {
    gate executing;
    gate destroyed;
    std::thread::id execute_thread;
    std::vector<std::thread::id> completed_on;
    std::vector<std::thread::id> cancelled_on;
    std::mutex lock;

    int completed() {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<int>(completed_on.size());
    }
    int cancelled() {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<int>(cancelled_on.size());
    }
};

struct test_request : kiv::thread_request {
    explicit test_request(probe* p, gate* hold = nullptr) : p(p), hold(hold) {
        completed_event.add(kiv::funct<test_request>(this, &test_request::on_completed));
        cancelled_event.add(kiv::funct<test_request>(this, &test_request::on_cancelled));
    }
    ~test_request() override { p->destroyed.open(); }
    kiv::thread_reponse* execute() override {
        kiv::thread_reponse* r = thread_request::execute();
        p->execute_thread = std::this_thread::get_id();
        p->executing.open();
        if (hold) hold->wait();
        return r;
    }
    void on_completed() {
        std::lock_guard<std::mutex> h(p->lock);
        p->completed_on.push_back(std::this_thread::get_id());
    }
    void on_cancelled() {
        std::lock_guard<std::mutex> h(p->lock);
        p->cancelled_on.push_back(std::this_thread::get_id());
    }
    probe* p;
    gate* hold;
};

struct hand_off_fixture : ::testing::Test {
    void SetUp() override {
        kiv::shutting_down = false;
        context = g_main_context_new();
        channel = std::make_unique<kiv::glib_hand_off>(context);
    }
    void TearDown() override {
        // Whatever still waits is released, so no worker outlives the test.
        kiv::begin_shutdown();
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(120s));
        channel.reset();
        g_main_context_unref(context);
        kiv::shutting_down = false;
    }
    // Iterates the interface thread's context until `done` holds; only for waits that end
    // with a delivery, which is what wakes the context.
    template <typename F>
    void run_until(F done) {
        while (!done()) g_main_context_iteration(context, TRUE);
    }
    test_request* started(probe* p, gate* hold = nullptr) {
        auto* r = new test_request(p, hold);
        r->begin();
        EXPECT_EQ(r->start(), 0);
        return r;
    }

    GMainContext* context = nullptr;
    std::unique_ptr<kiv::glib_hand_off> channel;
    kiv::thread_request_manger manager;
    const std::thread::id ui = std::this_thread::get_id();
};

TEST_F(hand_off_fixture, a_request_completes_on_the_interface_thread_and_is_deleted_there) {
    probe p;
    auto* r = new test_request(&p);
    struct stray {
        void hit() { ++hits; }
        int hits = 0;
    } earlier;
    r->delivered.add(kiv::funct<stray>(&earlier, &stray::hit));  // dropped by start
    r->begin();
    EXPECT_EQ(manager.count(), 1);
    ASSERT_EQ(r->start(), 0);
    run_until([&] { return p.completed() == 1; });
    EXPECT_EQ(p.completed_on[0], ui);
    EXPECT_NE(p.execute_thread, ui);
    EXPECT_EQ(p.cancelled(), 0);
    EXPECT_EQ(earlier.hits, 0);
    EXPECT_EQ(p.destroyed.count(), 1);
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(hand_off_fixture, a_cancel_after_the_workers_last_test_is_delivered_as_cancelled) {
    // `finished` fires its before-change event on the worker after the worker's last test of
    // `cancelled` and before `finished` holds: the narrowest window a cancel can hit.
    probe p;
    auto* r = new test_request(&p);
    struct late_cancel {
        void now() {
            if (!done++) request->cancel();
        }
        kiv::thread_request* request;
        int done = 0;
    } canceller{r};
    r->begin();  // `begin` assigns `finished` too
    r->finished.before_change.add(kiv::funct<late_cancel>(&canceller, &late_cancel::now));
    ASSERT_EQ(r->start(), 0);
    run_until([&] { return p.destroyed.count() == 1; });
    EXPECT_EQ(p.completed(), 0);
    ASSERT_EQ(p.cancelled(), 2);
    EXPECT_EQ(p.cancelled_on[0], p.execute_thread);  // by `cancel`, on the cancelling thread
    EXPECT_EQ(p.cancelled_on[1], ui);                // on delivery
}

TEST_F(hand_off_fixture, a_request_handed_over_when_cancelled_ends_once_after_its_worker) {
    // Cancelled while executing, cancelled late and completed: each is delivered exactly once and
    // `ended_event` fires there, after the worker's last touch.
    for (int kind = 0; kind < 3; ++kind) {
        probe p;
        gate hold;
        auto* r = new test_request(&p, kind == 0 ? &hold : nullptr);
        r->hand_over_when_cancelled = true;
        struct ended_record {
            void hit() {
                ++runs;
                thread = std::this_thread::get_id();
                after_execute = probe_->executing.count() == 1;
            }
            probe* probe_;
            int runs = 0;
            bool after_execute = false;
            std::thread::id thread{};
        } ended{&p};
        struct late_cancel {
            void now() {
                if (!done++) request->cancel();
            }
            kiv::thread_request* request;
            int done = 0;
        } canceller{r};
        r->ended_event.add(kiv::funct<ended_record>(&ended, &ended_record::hit));
        r->begin();
        if (kind == 1) r->finished.before_change.add(kiv::funct<late_cancel>(&canceller, &late_cancel::now));
        ASSERT_EQ(r->start(), 0);
        if (kind == 0) {
            ASSERT_TRUE(p.executing.wait());
            r->cancel();
            EXPECT_EQ(ended.runs, 0);
            hold.open();
        }
        run_until([&] { return p.destroyed.count() == 1; });
        EXPECT_EQ(ended.runs, 1) << kind;
        EXPECT_EQ(ended.thread, ui) << kind;
        EXPECT_TRUE(ended.after_execute) << kind;
        EXPECT_EQ(p.completed(), kind == 2 ? 1 : 0) << kind;
        // The cancelled event fired once, at the cancel; the delivery does not repeat it.
        EXPECT_EQ(p.cancelled(), kind == 2 ? 0 : 1) << kind;
        EXPECT_EQ(manager.count(), 0) << kind;
    }
}

TEST_F(hand_off_fixture, a_cancel_once_finished_changes_nothing) {
    probe p;
    auto* r = started(&p);
    struct cancel_on_completion {
        void now() { request->cancel(); }
        kiv::thread_request* request;
    } c{r};
    r->completed_event.add(kiv::funct<cancel_on_completion>(&c, &cancel_on_completion::now));
    run_until([&] { return p.destroyed.count() == 1; });
    EXPECT_EQ(p.completed(), 1);
    EXPECT_EQ(p.cancelled(), 0);
}

TEST_F(hand_off_fixture, cancels_racing_the_workers_end_each_lead_to_exactly_one_outcome) {
    // Every interleaving of cancel and the worker's end is allowed; none may lose the request,
    // deliver it twice or touch it after its deletion (the sanitizers watch that part).
    constexpr int n = 48;
    std::vector<probe> probes(n);
    for (int i = 0; i < n; ++i) {
        test_request* r = started(&probes[i]);
        if (i % 3 != 0) r->cancel();  // a third are left to finish
    }
    manager.cancel_all(60s);
    EXPECT_EQ(manager.count(), 0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        probe& p = probes[i];
        ASSERT_TRUE(p.destroyed.wait());
        EXPECT_EQ(p.destroyed.count(), 1);
        if (p.completed() == 1) {
            EXPECT_EQ(p.cancelled(), 0);
        } else {
            EXPECT_EQ(p.completed(), 0);
            EXPECT_GE(p.cancelled(), 1);
            EXPECT_LE(p.cancelled(), 2);  // a late cancel also fires on delivery
        }
    }
}

TEST_F(hand_off_fixture, cancel_all_delivers_requests_waiting_in_their_hand_off) {
    // These finished before the cancel could reach them and wait for the interface thread;
    // a wait that only slept would keep them, and itself, waiting until its limit.
    constexpr int n = 4;
    std::vector<probe> probes(n);
    for (auto& p : probes) started(&p);
    ASSERT_TRUE(channel->wait_for_pending(n, 120s));
    manager.cancel_all(120s);
    EXPECT_EQ(manager.count(), 0);
    for (auto& p : probes) {
        EXPECT_EQ(p.completed(), 1);
        EXPECT_EQ(p.destroyed.count(), 1);
    }
}

TEST_F(hand_off_fixture, waiting_for_the_workers_delivers_the_requests_they_hand_over) {
    // Each worker's last step waits for the interface thread to take its request, so a wait
    // for the workers on that thread that only slept would keep them, and itself, waiting
    // until its limit: what a test's teardown or a quit met when a request ended late.
    constexpr int n = 4;
    std::vector<probe> probes(n);
    for (auto& p : probes) started(&p);
    ASSERT_TRUE(channel->wait_for_pending(n, 120s));
    EXPECT_TRUE(kiv::thread_request::wait_for_workers(120s));
    for (auto& p : probes) {
        EXPECT_EQ(p.completed(), 1);
        ASSERT_EQ(p.completed_on.size(), 1u);
        EXPECT_EQ(p.completed_on[0], ui);
        EXPECT_EQ(p.destroyed.count(), 1);
    }
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(hand_off_fixture, a_nested_main_loop_still_delivers) {
    // A completion handler that opens a modal message box runs a nested loop; work finishing
    // meanwhile must still arrive.
    std::vector<std::string> log;
    probe outer_p, inner_p;
    GMainLoop* nested = g_main_loop_new(context, FALSE);
    struct modal {
        void on_outer() {
            log->push_back("outer begins");
            auto* inner = new test_request(inner_p);
            inner->completed_event.add(kiv::funct<modal>(this, &modal::on_inner));
            inner->begin();
            inner->start();
            g_main_loop_run(loop);
            log->push_back("outer ends");
        }
        void on_inner() {
            log->push_back("inner completes");
            g_main_loop_quit(loop);
        }
        std::vector<std::string>* log;
        probe* inner_p;
        GMainLoop* loop;
    } box{&log, &inner_p, nested};
    auto* outer = new test_request(&outer_p);
    outer->completed_event.add(kiv::funct<modal>(&box, &modal::on_outer));
    outer->begin();
    ASSERT_EQ(outer->start(), 0);
    run_until([&] { return outer_p.destroyed.count() == 1; });
    g_main_loop_unref(nested);
    EXPECT_EQ(log, (std::vector<std::string>{"outer begins", "inner completes", "outer ends"}));
    EXPECT_EQ(inner_p.completed_on, std::vector<std::thread::id>{ui});
    EXPECT_EQ(inner_p.destroyed.count(), 1);
}

TEST_F(hand_off_fixture, the_interface_thread_hands_off_to_itself_at_once) {
    struct counter {
        void hit() { ++hits; }
        int hits = 0;
    } c;
    kiv::envelope e;
    e.auto_delete = false;
    e.delivered.add(kiv::funct<counter>(&c, &counter::hit));
    EXPECT_TRUE(kiv::send_to_ui_thread(&e));
    EXPECT_EQ(c.hits, 1);
    EXPECT_EQ(channel->pending(), 0);
}

// A job that hands an envelope of its own to the interface thread, as picture loads do.
struct sending_job : kiv::job {
    sending_job(gate* running, std::atomic<int>* delivered, std::atomic<int>* refused)
        : running(running), delivered(delivered), refused(refused) {
        envelope.auto_delete = false;
    }
    void execute(kiv::thread* w) override {
        job::execute(w);
        running->open();
        (kiv::send_to_ui_thread(&envelope) ? *delivered : *refused) += 1;
    }
    kiv::envelope envelope;
    gate* running;
    std::atomic<int>* delivered;
    std::atomic<int>* refused;
};

TEST_F(hand_off_fixture, quitting_while_workers_wait_in_their_hand_off_ends) {
    enum class how { shutdown_then_quit_event, stop_alone };
    for (how h : {how::shutdown_then_quit_event, how::stop_alone}) {
        SCOPED_TRACE(static_cast<int>(h));
        kiv::shutting_down = false;
        channel = std::make_unique<kiv::glib_hand_off>(context);

        gate running;
        std::atomic<int> delivered{0}, refused{0};
        std::vector<std::unique_ptr<sending_job>> jobs;
        for (int i = 0; i < 4; ++i)
            jobs.push_back(std::make_unique<sending_job>(&running, &delivered, &refused));
        // A request finishing meanwhile waits in the same hand-off.
        probe p;
        auto* r = started(&p);
        {
            kiv::job_dispatcher d;
            d.start_workers(2);
            for (auto& j : jobs) d.submit(j.get());
            ASSERT_TRUE(channel->wait_for_pending(3, 120s));  // two jobs and the request
            if (h == how::shutdown_then_quit_event) {
                kiv::begin_shutdown();
                kiv::quit_event.fire();
            } else {
                d.stop();
            }
            EXPECT_EQ(delivered, 0);
            // Between the shutdown and the quit event a released worker may still take a
            // job, whose hand-off is then refused; a stop alone leaves the rest queued.
            EXPECT_EQ(refused + d.queued(), 4);
            if (h == how::stop_alone) {
                EXPECT_EQ(d.queued(), 2);
            }
        }
        ASSERT_TRUE(kiv::thread_request::wait_for_workers(120s));
        // Abandoned, as shutdown asks: neither delivered nor deleted.
        EXPECT_EQ(p.completed(), 0);
        EXPECT_EQ(p.destroyed.count(), 0);
        delete r;
    }
}

TEST_F(hand_off_fixture, an_envelope_deleted_while_it_waits_is_never_delivered) {
    struct counter {
        void hit() { ++hits; }
        int hits = 0;
    } c;
    auto* e = new kiv::envelope;
    e->delivered.add(kiv::funct<counter>(&c, &counter::hit));
    std::atomic<int> result{-1};
    std::thread worker([&] { result = kiv::send_to_ui_thread(e) ? 1 : 0; });
    ASSERT_TRUE(channel->wait_for_pending(1, 120s));
    delete e;
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(channel->pending(), 0);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(c.hits, 0);
}

TEST_F(hand_off_fixture, nothing_is_handed_over_once_shutdown_began) {
    kiv::begin_shutdown();
    kiv::envelope e;
    e.auto_delete = false;
    bool result = true;
    std::thread worker([&] { result = kiv::send_to_ui_thread(&e); });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(channel->pending(), 0);
}

// An envelope handed over for good: the worker does not wait; the channel delivers it and
// deletes it, or deletes it undelivered when it closes first.
struct owned_envelope : kiv::envelope {
    owned_envelope(std::vector<int>* log, std::atomic<int>* deleted, int n) : log(log), deleted(deleted), n(n) {
        delivered.add(kiv::funct<owned_envelope>(this, &owned_envelope::arrive));
    }
    ~owned_envelope() override { ++*deleted; }
    void arrive() { log->push_back(n); }
    std::vector<int>* log;
    std::atomic<int>* deleted;
    int n;
};

TEST_F(hand_off_fixture, envelopes_handed_over_for_good_are_delivered_in_order_or_dropped_at_close) {
    std::vector<int> log;
    std::atomic<int> deleted{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(kiv::hand_over(new owned_envelope(&log, &deleted, i)));
    });
    worker.join();  // returned without any delivery
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(channel->pending(), 3);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(deleted, 3);

    // Queued when the channel closes: deleted, never delivered.
    std::thread late([&] {
        for (int i = 3; i < 5; ++i) EXPECT_TRUE(kiv::hand_over(new owned_envelope(&log, &deleted, i)));
    });
    late.join();
    kiv::begin_shutdown();
    EXPECT_EQ(deleted, 5);
    EXPECT_EQ(channel->pending(), 0);
    // And once shut down, one handed over is deleted at once.
    EXPECT_FALSE(kiv::hand_over(new owned_envelope(&log, &deleted, 5)));
    EXPECT_EQ(deleted, 6);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

}  // namespace
