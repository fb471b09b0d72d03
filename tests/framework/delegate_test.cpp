/*
 * Tests delegates, lists of bound member functions called in the order they were connected, and
 * above all what happens when a handler changes or fires the list during a walk. Handlers append
 * to a log, which the tests compare with the expected calls. A node connected during a fire first
 * runs in the next one, while a node disconnected ahead of the walk is already skipped in the
 * current one.
 */
#include "framework/delegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests fill this by position, as {&log, n, &del}, so the order of the members matters. The
// pointers are not owned.
struct listener {
    std::vector<std::string>* log;
    std::string name;
    kiv::delegate_p1<std::string>* del = nullptr;
    listener* other = nullptr;

    void on_path(std::string& p) { log->push_back(name + ":" + p); }
    void on_plain() { log->push_back(name); }
    void on_two(int& a, int& b) { log->push_back(name + std::to_string(a * b)); }
    using node = kiv::delegate_funct_p1<listener, std::string>;
    void connect_other(std::string& p) {
        on_path(p);
        del->connect(node(other, &listener::on_path));
    }
    void disconnect_other(std::string& p) {
        on_path(p);
        // A freshly built node is enough to disconnect: nodes match by object and method, not by
        // identity.
        del->disconnect(node(other, &listener::on_path));
    }
    void connect_then_disconnect_other(std::string& p) {
        on_path(p);
        del->connect(node(other, &listener::on_path));
        del->disconnect(node(other, &listener::on_path));
    }
    void refire(std::string& p) {
        on_path(p);
        // The test on the text stops the recursion: the inner fire passes "inner", so it starts no
        // further one.
        if (p == "outer") del->fire("inner");
    }
};

using node = listener::node;

struct delegate_fixture : ::testing::Test {
    std::vector<std::string> log;
    kiv::delegate_p1<std::string> del;
    listener make(const std::string& n) { return listener{&log, n, &del}; }
};

// A notice fired while blocked is not queued: "x" is lost, and unblocking brings only "y".
TEST_F(delegate_fixture, blocked_drops_the_notice_for_good) {
    auto a = make("a");
    del.connect(node(&a, &listener::on_path));
    del.blocked = true;
    del.fire("x");
    del.blocked = false;
    del.fire("y");
    EXPECT_EQ(log, (std::vector<std::string>{"a:y"}));
}

TEST_F(delegate_fixture, changes_during_a_fire_take_effect_as_documented) {
    auto b = make("b"), c = make("c");
    auto adder = make("add");
    adder.other = &b;
    auto remover = make("rm");
    remover.other = &c;
    del.connect(node(&adder, &listener::connect_other));
    del.connect(node(&remover, &listener::disconnect_other));
    del.connect(node(&c, &listener::on_path));
    del.fire("1");
    EXPECT_EQ(log, (std::vector<std::string>{"add:1", "rm:1"}));
    // Both must go before the second fire, or the adder would run again and connect b a second
    // time.
    del.disconnect(node(&adder, &listener::connect_other));
    del.disconnect(node(&remover, &listener::disconnect_other));
    log.clear();
    del.fire("2");
    EXPECT_EQ(log, (std::vector<std::string>{"b:2"}));
}

TEST_F(delegate_fixture, connected_then_disconnected_in_one_fire_does_not_stay) {
    auto d = make("d");
    auto both = make("both");
    both.other = &d;
    del.connect(node(&both, &listener::connect_then_disconnect_other));
    del.fire("1");
    del.disconnect(node(&both, &listener::connect_then_disconnect_other));
    log.clear();
    del.fire("2");
    // The disconnect has to cancel a connection still waiting for the fire to end; otherwise d
    // would log "d:2" here.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(del.count(), 0);
}

TEST_F(delegate_fixture, one_disconnect_removes_only_the_first_of_two_equal_nodes) {
    auto a = make("a");
    del.connect(node(&a, &listener::on_path));
    del.connect(node(&a, &listener::on_path));
    del.disconnect(node(&a, &listener::on_path));
    del.fire("x");
    EXPECT_EQ(log, (std::vector<std::string>{"a:x"}));
}

TEST_F(delegate_fixture, nested_fire_keeps_the_outer_walk_valid) {
    auto r = make("r"), tail = make("t");
    del.connect(node(&r, &listener::refire));
    del.connect(node(&tail, &listener::on_path));
    del.fire("outer");
    // The inner fire walks the whole list before the outer one resumes at the tail, hence
    // "t:inner" before "t:outer".
    EXPECT_EQ(log, (std::vector<std::string>{"r:outer", "r:inner", "t:inner", "t:outer"}));
}

TEST(delegate_kinds, plain_and_two_argument_delegates) {
    std::vector<std::string> log;
    listener a{&log, "a"};
    kiv::delegate plain;
    plain.fire();  // never connected: nothing happens
    plain.connect(kiv::delegate_funct<listener>(&a, &listener::on_plain));
    // A node without an object is accepted and calls nothing, so the log gets a single "a".
    plain.connect(kiv::delegate_funct<listener>(nullptr, &listener::on_plain));
    plain.fire();
    kiv::delegate_p2<int, int> two;
    two.connect(kiv::delegate_funct_p2<listener, int, int>(&a, &listener::on_two));
    two.fire(6, 7);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a42"}));
}

}  // namespace
