// Requests that never reach the interface thread; delivery is tested with the platform's
// hand-off.
#include "framework/thread_request.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/framework/threads/gate.h"

namespace {

struct probe {
    gate executing;      // execute has begun
    gate returned;       // execute is returning
    gate destroyed;
    int executed = 0;    // written on the worker before it ends
    int completed = 0;
    int cancelled = 0;
};

struct test_request : kiv::thread_request {
    explicit test_request(probe* p, gate* hold = nullptr) : p(p), hold(hold) {
        completed_event.add(kiv::funct<test_request>(this, &test_request::on_completed));
        cancelled_event.add(kiv::funct<test_request>(this, &test_request::on_cancelled));
    }
    ~test_request() override { p->destroyed.open(); }
    kiv::thread_reponse* execute() override {
        kiv::thread_reponse* r = thread_request::execute();
        ++p->executed;
        p->executing.open();
        if (hold) hold->wait();
        p->returned.open();
        return r;
    }
    void on_completed() { ++p->completed; }
    void on_cancelled() { ++p->cancelled; }
    probe* p;
    gate* hold;
};

struct request_fixture : ::testing::Test {
    void SetUp() override { kiv::set_hand_off(nullptr); }
    void TearDown() override { EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20))); }
    kiv::thread_request_manger manager;
    probe p;
};

TEST_F(request_fixture, run_directly_it_needs_no_thread_and_the_caller_owns_the_response) {
    test_request r(&p);
    r.begin();
    r.cancel();
    EXPECT_TRUE(r.cancelled.get());
    std::unique_ptr<kiv::thread_reponse> response(r.execute());
    ASSERT_NE(response, nullptr);
    EXPECT_FALSE(r.threaded);
    EXPECT_EQ(r.response, nullptr);
    EXPECT_FALSE(r.cancelled.get());
    EXPECT_EQ(kiv::thread_request::running_workers(), 0);
    r.end();
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(request_fixture, begin_lists_and_end_or_deletion_unlists) {
    auto* a = new test_request(&p);
    test_request b(&p);
    a->begin();
    b.begin();
    EXPECT_TRUE(a->active.get());
    EXPECT_EQ(manager.requests(), (std::vector<kiv::thread_request*>{a, &b}));
    b.end();
    EXPECT_FALSE(b.active.get());
    EXPECT_EQ(manager.count(), 1);
    b.end();  // not listed any more: nothing happens
    delete a;
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(request_fixture, cancel_while_executing_never_completes_and_deletes_on_the_worker) {
    for (bool auto_delete : {true, false}) {
        SCOPED_TRACE(auto_delete ? "auto_delete" : "kept");
        probe q;
        gate hold;
        auto* r = new test_request(&q, &hold);
        r->auto_delete = auto_delete;
        r->begin();
        ASSERT_EQ(r->start(), 0);
        ASSERT_TRUE(q.executing.wait());
        r->cancel();
        EXPECT_EQ(q.cancelled, 1);  // on this, the cancelling thread
        hold.open();
        if (auto_delete) {
            ASSERT_TRUE(q.destroyed.wait());
            EXPECT_EQ(manager.count(), 0);
        }
        ASSERT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(20)));
        EXPECT_EQ(q.completed, 0);
        EXPECT_EQ(q.cancelled, 1);
        if (!auto_delete) {
            EXPECT_FALSE(r->finished.get());
            EXPECT_EQ(q.destroyed.count(), 0);
            EXPECT_EQ(manager.count(), 1);
            delete r;
        }
    }
}

TEST_F(request_fixture, cancelled_before_its_worker_looks_it_never_executes) {
    // `start` clears `cancelled` before it makes the thread; a cancel answering that assignment
    // lands before the worker's first look.
    auto* r = new test_request(&p);
    struct early {
        void on_change() {
            if (!calls++) request->cancel();
        }
        kiv::thread_request* request;
        int calls = 0;
    } e{r};
    r->begin();
    r->cancelled.after_change.add(kiv::funct<early>(&e, &early::on_change));
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(p.destroyed.wait());
    EXPECT_EQ(p.executed, 0);
    EXPECT_EQ(p.cancelled, 1);
    EXPECT_EQ(p.completed, 0);
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(request_fixture, a_worker_does_not_delete_its_request_while_a_cancel_is_under_way) {
    // The cancel's handler lets the work end and then still uses the request. The worker would
    // delete the request at once; it must wait for the cancel to finish. The bounded wait
    // below is expected to run out: nothing may happen during it.
    gate hold;
    auto* r = new test_request(&p, &hold);
    struct observer {
        void on_cancelled() {
            hold->open();
            ASSERT_TRUE(q->returned.wait());
            deleted_meanwhile = q->destroyed.wait(1, std::chrono::milliseconds(100));
            still_cancelled = request->cancelled.get();
        }
        kiv::thread_request* request;
        gate* hold;
        probe* q;
        bool deleted_meanwhile = true;
        bool still_cancelled = false;
    } o{r, &hold, &p};
    r->cancelled_event.add(kiv::funct<observer>(&o, &observer::on_cancelled));
    r->begin();
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(p.executing.wait());
    r->cancel();
    EXPECT_FALSE(o.deleted_meanwhile);
    EXPECT_TRUE(o.still_cancelled);
    EXPECT_TRUE(p.destroyed.wait());
}

TEST_F(request_fixture, cancel_all_with_no_request_returns_at_once) {
    manager.cancel_all(std::chrono::hours(1));
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(request_fixture, cancel_all_gives_up_on_a_request_that_does_not_end) {
    gate hold;
    auto* r = new test_request(&p, &hold);
    r->begin();
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(p.executing.wait());
    manager.cancel_all(std::chrono::milliseconds(50));
    EXPECT_EQ(manager.count(), 1);
    EXPECT_EQ(p.cancelled, 1);
    hold.open();  // it notices the cancel only now, and deletes itself
    ASSERT_TRUE(p.destroyed.wait());
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(request_fixture, cancel_all_returns_as_soon_as_the_last_request_ends) {
    // Without a hand-off channel the wait follows the list itself.
    gate hold;
    auto* r = new test_request(&p, &hold);
    r->begin();
    ASSERT_EQ(r->start(), 0);
    ASSERT_TRUE(p.executing.wait());
    struct opener {
        void open() { g->open(); }
        gate* g;
    } o{&hold};
    r->cancelled_event.add(kiv::funct<opener>(&o, &opener::open));
    manager.cancel_all(std::chrono::seconds(20));
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(p.executed, 1);
}

}  // namespace
