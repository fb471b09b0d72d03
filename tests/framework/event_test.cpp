#include "framework/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

struct recorder {
    std::vector<std::string>* log;
    std::string name;
    kiv::event* ev = nullptr;
    recorder* victim = nullptr;

    void hit() { log->push_back(name); }
    void hit_arg(int* v) { log->push_back(name + std::to_string(*v)); }
    void hit_two(int* a, int* b) { log->push_back(name + std::to_string(*a + *b)); }
    void remove_victim() {
        hit();
        ev->remove(kiv::funct<recorder>(victim, &recorder::hit));
    }
    void add_victim() {
        hit();
        ev->add(kiv::funct<recorder>(victim, &recorder::hit));
    }
    void destroy_event() {
        hit();
        delete ev;
    }
};

struct event_fixture : ::testing::Test {
    std::vector<std::string> log;
    recorder make(const std::string& n) { return recorder{&log, n}; }
};

TEST_F(event_fixture, newcomers_fire_first_then_join_the_end) {
    kiv::event ev;
    auto a = make("a"), b = make("b");
    ev.add(kiv::funct<recorder>(&a, &recorder::hit));
    ev.fire();
    ev.add(kiv::funct<recorder>(&b, &recorder::hit));
    ev.fire();
    ev.fire();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a", "a", "b"}));
}

TEST_F(event_fixture, bound_arguments_reach_the_handler_and_are_not_compared) {
    kiv::event ev;
    auto r = make("r");
    int one = 1, two = 2, three = 3;
    ev.add(kiv::funct_p1<recorder, int>(&r, &recorder::hit_arg, &one));
    ev.add(kiv::funct_p1<recorder, int>(&r, &recorder::hit_arg, &two));
    ev.add(kiv::funct_p2<recorder, int, int>(&r, &recorder::hit_two, &two, &three));
    ev.fire();
    EXPECT_EQ(log, (std::vector<std::string>{"r1", "r2", "r5"}));
    // Either bound argument matches both p1 callbacks; the p2 callback is another kind.
    ev.remove(kiv::funct_p1<recorder, int>(&r, &recorder::hit_arg, &three));
    EXPECT_EQ(ev.count(), 1);
    log.clear();
    ev.fire();
    EXPECT_EQ(log, (std::vector<std::string>{"r5"}));
}

TEST_F(event_fixture, same_callback_twice_is_stored_twice_and_removed_together) {
    kiv::event ev;
    auto a = make("a");
    ev.add(kiv::funct<recorder>(&a, &recorder::hit));
    ev.add(kiv::funct<recorder>(&a, &recorder::hit));
    ev.fire();
    EXPECT_EQ(log.size(), 2u);
    ev.remove(kiv::funct<recorder>(&a, &recorder::hit));
    EXPECT_EQ(ev.count(), 0);  // before any compaction
    ev.fire();
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(event_fixture, handler_removing_a_later_handler_and_adding_a_new_one) {
    kiv::event ev;
    auto b = make("b"), c = make("c"), d = make("d");
    auto remover = make("x");
    remover.ev = &ev;
    remover.victim = &b;
    auto adder = make("y");
    adder.ev = &ev;
    adder.victim = &d;
    ev.add(kiv::funct<recorder>(&remover, &recorder::remove_victim));
    ev.add(kiv::funct<recorder>(&adder, &recorder::add_victim));
    ev.add(kiv::funct<recorder>(&b, &recorder::hit));
    ev.add(kiv::funct<recorder>(&c, &recorder::hit));
    ev.fire();
    EXPECT_EQ(log, (std::vector<std::string>{"x", "y", "c"}));
    log.clear();
    ev.remove(kiv::funct<recorder>(&adder, &recorder::add_victim));
    ev.fire();
    EXPECT_EQ(log, (std::vector<std::string>{"x", "c", "d"}));
}

TEST_F(event_fixture, blocked_event_calls_nothing_and_keeps_pending) {
    kiv::event ev;
    auto a = make("a");
    ev.add(kiv::funct<recorder>(&a, &recorder::hit));
    ev.blocked = true;
    ev.fire();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ev.count(), 1);
    ev.blocked = false;
    ev.fire();
    EXPECT_EQ(log.size(), 1u);
}

// The flag and the mark of the lists share one byte: a flag raised on an event never connected must
// survive the first connection, and the connection must survive the flag being lowered.
TEST_F(event_fixture, blocked_before_the_first_callback_stays_blocked) {
    kiv::event ev;
    auto a = make("a");
    ev.blocked = true;
    ev.add(kiv::funct<recorder>(&a, &recorder::hit));
    EXPECT_TRUE(ev.blocked);
    ev.fire();
    EXPECT_TRUE(log.empty());
    ev.blocked = false;
    EXPECT_FALSE(ev.blocked);
    EXPECT_EQ(ev.count(), 1);
    ev.fire();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

// One thread flips the flag while another connects fresh events: no connection and no flip is
// lost to the other.
TEST_F(event_fixture, flag_flips_and_first_connections_on_two_threads_lose_nothing) {
    constexpr int rounds = 2000;
    std::vector<kiv::event> events(rounds);
    auto a = make("a");
    std::atomic<int> connected{0};
    std::thread adder([&] {
        for (kiv::event& e : events) {
            e.add(kiv::funct<recorder>(&a, &recorder::hit));
            connected.fetch_add(1, std::memory_order_release);
        }
    });
    // Raise then lower each event's flag as the adder reaches it, racing its connection.
    for (int i = 0; i < rounds; ++i) {
        events[std::size_t(i)].blocked = true;
        events[std::size_t(i)].blocked = false;
        if (i % 2 == 0) events[std::size_t(i)].blocked = true;
    }
    adder.join();
    for (int i = 0; i < rounds; ++i) {
        kiv::event& e = events[std::size_t(i)];
        ASSERT_EQ(e.count(), 1) << "event " << i;
        ASSERT_EQ(bool(e.blocked), i % 2 == 0) << "event " << i;
        e.blocked = false;
        e.fire();
    }
    EXPECT_EQ(connected.load(), rounds);
    EXPECT_EQ(log.size(), std::size_t(rounds));
}

TEST_F(event_fixture, null_object_funct_is_a_no_op) {
    kiv::event ev;
    ev.add(kiv::funct<recorder>(nullptr, &recorder::hit));
    ev.fire();
    EXPECT_TRUE(log.empty());
}

TEST_F(event_fixture, destroying_the_event_inside_a_handler_stops_the_fire) {
    auto* ev = new kiv::event;
    auto killer = make("k"), after = make("after");
    killer.ev = ev;
    ev->add(kiv::funct<recorder>(&killer, &recorder::destroy_event));
    ev->add(kiv::funct<recorder>(&after, &recorder::hit));
    ev->fire();  // ASan reports any touch of the freed event
    EXPECT_EQ(log, (std::vector<std::string>{"k"}));
}

struct refire {
    kiv::event* ev;
    int depth = 0;
    int calls = 0;
    recorder* victim;
    void go() {
        ++calls;
        if (depth++ == 0) {
            // The inner fire must not release what the outer snapshot still walks.
            ev->remove(kiv::funct<recorder>(victim, &recorder::hit));
            ev->fire();
        }
    }
};

TEST_F(event_fixture, nested_fire_keeps_the_outer_snapshot_valid) {
    kiv::event ev;
    auto v = make("v"), tail = make("tail");
    refire r{&ev, 0, 0, &v};
    ev.add(kiv::funct<refire>(&r, &refire::go));
    ev.add(kiv::funct<recorder>(&v, &recorder::hit));
    ev.add(kiv::funct<recorder>(&tail, &recorder::hit));
    ev.fire();
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"tail", "tail"}));
    EXPECT_EQ(ev.count(), 2);
}

TEST(event_guard, busy_guard_gives_up_after_the_timeout) {
    kiv::set_event_busy_timeout(std::chrono::milliseconds(50));
    kiv::event ev;
    std::vector<std::string> log;
    recorder a{&log, "a"};
    ev.add(kiv::funct<recorder>(&a, &recorder::hit));
    {
        auto hold = ev.hold_busy_for_test();
        std::thread t([&] {
            ev.fire();                                       // gives up: calls nothing
            ev.add(kiv::funct<recorder>(&a, &recorder::hit));  // gives up: lost
        });
        t.join();
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ev.count(), 1);
    kiv::set_event_busy_timeout(std::chrono::milliseconds(15000));
}

struct counter {
    std::atomic<int> n{0};
    void hit() { ++n; }
};

TEST(event_threads, fires_adds_and_removes_from_two_threads) {
    kiv::event ev;
    counter stable, churn;
    ev.add(kiv::funct<counter>(&stable, &counter::hit));
    constexpr int rounds = 2000;
    std::thread firer([&] {
        for (int i = 0; i < rounds; ++i) ev.fire();
    });
    std::thread changer([&] {
        for (int i = 0; i < rounds; ++i) {
            ev.add(kiv::funct<counter>(&churn, &counter::hit));
            ev.remove(kiv::funct<counter>(&churn, &counter::hit));
        }
    });
    for (int i = 0; i < rounds; ++i) ev.fire();
    firer.join();
    changer.join();
    EXPECT_EQ(stable.n.load(), 2 * rounds);
    EXPECT_EQ(ev.count(), 1);
}

// A never-connected event has nothing to fire, remove or count; threads that connect to fresh
// events at the same moment all keep their callbacks, and every callback is called.
TEST(event_threads, first_connections_from_several_threads_are_all_kept) {
    kiv::event idle;
    idle.fire();
    idle.remove(kiv::funct<counter>(nullptr, &counter::hit));
    idle.clear();
    EXPECT_EQ(idle.count(), 0);
    constexpr int events = 200, threads = 4;
    std::vector<kiv::event> fresh(events);
    counter hits;
    std::atomic<int> ready{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < threads; ++t)
        adders.emplace_back([&] {
            ++ready;
            while (ready.load() < threads) {
            }
            for (kiv::event& e : fresh) e.add(kiv::funct<counter>(&hits, &counter::hit));
        });
    for (std::thread& t : adders) t.join();
    for (kiv::event& e : fresh) {
        EXPECT_EQ(e.count(), threads);
        e.fire();
    }
    EXPECT_EQ(hits.n.load(), events * threads);
}

// An event's lists are filed under its address: an event made later in the same storage starts
// with nothing, whether the one before was connected, blocked or fired.
TEST(event_lists, an_event_made_where_a_connected_one_was_starts_empty) {
    alignas(kiv::event) unsigned char storage[sizeof(kiv::event)];
    counter hits;
    for (int round = 0; round < 3; ++round) {
        auto* e = new (storage) kiv::event;
        EXPECT_FALSE(e->blocked) << "round " << round;
        EXPECT_EQ(e->count(), 0) << "round " << round;
        e->fire();
        e->add(kiv::funct<counter>(&hits, &counter::hit));
        if (round == 1) e->blocked = true;
        e->fire();
        e->~event();
    }
    EXPECT_EQ(hits.n.load(), 2);
}

// A property costs its value and a byte per event until something connects; connecting,
// firing, blocking and counting then work on either event as on any other, and an event blocked
// before its first handler stays blocked.
TEST(property, events_made_on_first_connection_behave_as_any_other) {
    static_assert(sizeof(kiv::event) == 1);
    static_assert(sizeof(kiv::pbool) == 3);
    kiv::pbool p;
    counter before, after;
    p.set(true);  // fired with nothing connected
    EXPECT_EQ(p.after_change.count(), 0);
    p.before_change.blocked = true;
    p.before_change.add(kiv::funct<counter>(&before, &counter::hit));
    p.after_change.add(kiv::funct<counter>(&after, &counter::hit));
    p.set(false);
    EXPECT_EQ(before.n.load(), 0);
    EXPECT_EQ(after.n.load(), 1);
    EXPECT_TRUE(p.before_change.blocked);
    p.before_change.blocked = false;
    p.set(true);
    EXPECT_EQ(before.n.load(), 1);
    EXPECT_EQ(after.n.load(), 2);
    p.after_change.remove(kiv::funct<counter>(&after, &counter::hit));
    EXPECT_EQ(p.after_change.count(), 0);
    EXPECT_EQ(p.before_change.count(), 1);
    p.set(false);
    EXPECT_EQ(after.n.load(), 2);
    EXPECT_EQ(before.n.load(), 2);
}

TEST(property, equal_assignment_fires_both_events_and_follow_keeps_step) {
    kiv::pbool a, b;
    counter before, after;
    a.before_change.add(kiv::funct<counter>(&before, &counter::hit));
    a.after_change.add(kiv::funct<counter>(&after, &counter::hit));
    a.set(false);
    EXPECT_EQ(before.n.load(), 1);
    EXPECT_EQ(after.n.load(), 1);

    b.after_change.add(kiv::funct_p1<kiv::pbool, kiv::pbool>(&a, &kiv::pbool::follow, &b));
    b.set(true);
    EXPECT_TRUE(a.value);
    b.after_change.add(kiv::funct<kiv::pbool>(&a, &kiv::pbool::reset));
    b.set(true);
    EXPECT_TRUE(a.value);  // the newcomer reset runs first, then follow sets it again

    kiv::pstring s;
    s.set("photo");
    EXPECT_EQ(s.value, "photo");
}

}  // namespace
