// The undo and redo history: order, position, the redo tail, the size limit and its events.
#include <gtest/gtest.h>

#include <string>

#include "tests/catalog/stack_fixture.h"
#include "catalog/history.h"

namespace {

// A command that writes what is done to it into a shared log, and notes its deletion.
class logged : public kiv::command {
public:
    logged(std::string n, std::string& log) : log_(log) { name = std::move(n); }
    ~logged() override { log_ += "~" + name + " "; }
    bool redo() override {
        log_ += "redo " + name + " ";
        return true;
    }
    bool undo() override {
        log_ += "undo " + name + " ";
        return true;
    }

private:
    std::string& log_;
};

struct listener {
    void on_changed() { log += "changed "; }
    void on_recorded() { log += "recorded "; }
    void on_pushed(kiv::command*& c) { log += "pushed " + c->name + " "; }
    std::string log;
};

std::string names(const kiv::undo_redo_history& h) {
    std::string text;
    for (int i = 0; i < h.count(); ++i) text += h.at(i)->name;
    return text;
}

TEST(history, new_history_does_nothing) {
    kiv::undo_redo_history h;
    EXPECT_EQ(kiv::undo_redo_history::global(), &h);
    EXPECT_EQ(h.index.get(), 0);
    EXPECT_EQ(h.limit.get(), -1);
    EXPECT_TRUE(h.enabled.get());
    EXPECT_FALSE(h.busy.get());
    EXPECT_TRUE(stack_test::undo(h));
    EXPECT_TRUE(stack_test::redo(h));
    EXPECT_EQ(h.undo_name(), "");
    EXPECT_EQ(h.redo_name(), "");
    EXPECT_EQ(h.index.get(), 0);
}

TEST(history, order_position_and_events) {
    std::string log;
    listener l;
    kiv::undo_redo_history h;
    h.changed.add(kiv::funct<listener>(&l, &listener::on_changed));
    h.recorded.add(kiv::funct<listener>(&l, &listener::on_recorded));
    h.pushed.connect(kiv::delegate_funct_p1<listener, kiv::command*>(&l, &listener::on_pushed));

    h.push(new logged("A", log));
    EXPECT_EQ(log, "") << "pushing does not redo";
    EXPECT_EQ(l.log, "pushed A recorded changed ");
    EXPECT_EQ(h.index.get(), 0);
    EXPECT_EQ(h.undo_name(), "A");
    EXPECT_EQ(h.redo_name(), "");

    EXPECT_TRUE(stack_test::undo(h));
    EXPECT_EQ(h.index.get(), -1);
    EXPECT_EQ(h.undo_name(), "");
    EXPECT_EQ(h.redo_name(), "A");
    EXPECT_TRUE(stack_test::undo(h));  // at the start: nothing
    EXPECT_TRUE(stack_test::redo(h));
    EXPECT_TRUE(stack_test::redo(h));  // at the end: nothing
    EXPECT_EQ(log, "undo A redo A ");
    // Each step is told twice, when asked (the position moves at once) and when it has ended;
    // a step with nothing to go over tells nothing.
    EXPECT_EQ(l.log, "pushed A recorded changed changed changed changed changed ");
}

TEST(history, busy_while_a_command_runs) {
    struct probe : kiv::command {
        explicit probe(kiv::undo_redo_history& h) : history(h) {}
        bool undo() override { return seen = history.busy.get(); }
        kiv::undo_redo_history& history;
        bool seen = false;
    };
    kiv::undo_redo_history h;
    auto* p = new probe(h);
    h.push(p);
    stack_test::undo(h);
    EXPECT_TRUE(p->seen);
    EXPECT_FALSE(h.busy.get());
}

TEST(history, a_new_command_clears_the_redo_tail) {
    std::string log;
    kiv::undo_redo_history h;
    for (const char* n : {"A", "B", "C"}) h.push(new logged(n, log));
    stack_test::undo(h);
    stack_test::undo(h);
    EXPECT_EQ(h.index.get(), 0);
    h.push(new logged("D", log));
    EXPECT_EQ(names(h), "AD");
    EXPECT_EQ(h.index.get(), 1);
    EXPECT_EQ(log, "undo C undo B ~B ~C ");

    // After undoing everything a push leaves the new command alone.
    log.clear();
    stack_test::undo(h);
    stack_test::undo(h);
    h.push(new logged("E", log));
    EXPECT_EQ(names(h), "E");
    EXPECT_EQ(h.index.get(), 0);
    EXPECT_EQ(log, "undo D undo A ~A ~D ");
}

TEST(history, size_limit) {
    struct row {
        int limit;
        bool enabled;
        int pushes;
        const char* kept;
    } rows[] = {
        {-1, true, 5, "12345"},  // the history's own default: everything is kept
        {3, true, 5, "345"},
        {1, true, 4, "4"},       // the application's limit: one undoable command
        {0, true, 3, "3"},
        {-1, false, 3, "3"},
    };
    for (const row& r : rows) {
        std::string log;
        kiv::undo_redo_history h;
        h.limit.set(r.limit);
        h.enabled.set(r.enabled);
        for (int i = 1; i <= r.pushes; ++i) h.push(new logged(std::to_string(i), log));
        EXPECT_EQ(names(h), r.kept) << "limit " << r.limit << " enabled " << r.enabled;
        EXPECT_EQ(h.index.get(), h.count() - 1);
        EXPECT_EQ(h.undo_name(), std::to_string(r.pushes));
    }
}

TEST(history, destruction_deletes_every_command) {
    std::string log;
    {
        kiv::undo_redo_history h;
        h.push(new logged("A", log));
        h.push(new logged("B", log));
        stack_test::undo(h);
    }
    EXPECT_EQ(log, "undo B ~A ~B ");
    EXPECT_EQ(kiv::undo_redo_history::global(), nullptr);
}

}  // namespace
