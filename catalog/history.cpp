#include "catalog/history.h"

#include <algorithm>
#include <atomic>

namespace kiv {

namespace {
std::atomic<undo_redo_history*> registered{nullptr};
}

undo_redo_history::undo_redo_history() {
    index.set(0);
    busy.set(false);
    enabled.set(true);
    limit.set(-1);
    registered.store(this);
}

undo_redo_history::~undo_redo_history() {
    undo_redo_history* self = this;
    registered.compare_exchange_strong(self, nullptr);
}

undo_redo_history* undo_redo_history::global() { return registered.load(); }

command* undo_redo_history::at(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return commands[static_cast<size_t>(position)].get();
}

void undo_redo_history::push(command* c) {
    if (c) record(std::shared_ptr<command>(c), false);
}

std::shared_ptr<command> undo_redo_history::push_in_turn(std::unique_ptr<command> made) {
    if (!made) return nullptr;
    std::shared_ptr<command> owned(made.release());
    record(owned, true);
    return owned;
}

void undo_redo_history::record(const std::shared_ptr<command>& owned, bool in_turn) {
    aside_of_.reset();
    aside_.clear();
    if (enabled.get()) {
        const int keep = index.get() + 1;
        if (keep >= 0 && keep < count()) {
            if (in_turn) {
                aside_of_ = owned;
                aside_.assign(commands.begin() + keep, commands.end());
            }
            commands.resize(static_cast<size_t>(keep));
        }
        if (limit.get() != -1)
            while (!commands.empty() && count() >= limit.get()) commands.erase(commands.begin());
        commands.push_back(owned);
        index.set(count() - 1);
    } else {
        commands.clear();
        commands.push_back(owned);
        index.set(0);
    }
    command* recorded_command = owned.get();
    pushed.fire(recorded_command);
    recorded.fire();
    changed.fire();
}

void undo_redo_history::drop(const std::shared_ptr<command>& c) {
    const auto at = std::find(commands.begin(), commands.end(), c);
    if (at == commands.end()) return;
    const int i = static_cast<int>(at - commands.begin());
    const bool last = i + 1 == count() && i == index.get();
    commands.erase(at);
    if (i <= index.get()) index.set(index.get() - 1);
    if (last && aside_of_ == c) commands.insert(commands.end(), aside_.begin(), aside_.end());
    if (aside_of_ == c) {
        aside_of_.reset();
        aside_.clear();
    }
    // A new, empty history keeps its index at 0, as constructed.
    if (commands.empty()) index.set(0);
    changed.fire();
}

void undo_redo_history::kept(const std::shared_ptr<command>& c) {
    if (aside_of_ != c) return;
    aside_of_.reset();
    aside_.clear();
}

std::shared_ptr<command> undo_redo_history::take(bool forward) {
    const int i = forward ? index.get() + 1 : index.get();
    if (i < 0 || i >= count()) return nullptr;
    index.set(forward ? i : i - 1);
    return commands[static_cast<size_t>(i)];
}

write_job undo_redo_history::step(const std::shared_ptr<command>& c, bool forward,
                                  std::function<void(command*)> done) {
    if (!c) {
        return {{}, [done] {
                    if (done) done(nullptr);
                }};
    }
    busy.set(true);
    write_job job = c->step(forward);
    busy.set(false);
    return {std::move(job.write), [self = std::weak_ptr<undo_redo_history*>(self_), c, forward,
                                    finish = std::move(job.finish), done] {
                const std::shared_ptr<undo_redo_history*> alive = self.lock();
                if (!alive) {
                    // The command still shows its files' new state in whatever stack holds them.
                    if (finish) finish();
                    if (done) done(c.get());
                    return;
                }
                undo_redo_history* const h = *alive;
                h->busy.set(true);
                if (finish) finish();
                h->busy.set(false);
                h->settle_step(c, forward);
                h->changed.fire();
                if (done) done(c.get());
            }};
}

void undo_redo_history::settle_step(const std::shared_ptr<command>& c, bool forward) {
    if (c->reached == command::reach::all) return;
    const auto at = std::find(commands.begin(), commands.end(), c);
    // Dropped meanwhile: nothing to put back.
    if (at == commands.end()) return;
    const int i = static_cast<int>(at - commands.begin());
    // Put back only where the position still stands beside the command, as the step left it.
    if (index.get() != (forward ? i : i - 1)) return;
    std::unique_ptr<command> rest = c->reached == command::reach::some ? c->take_not_applied() : nullptr;
    if (!rest) {
        if (c->reached == command::reach::none) index.set(forward ? i - 1 : i);
        return;
    }
    // The part not applied stays on the side it was on: before the command for an undo (still
    // done), after it for a redo (still undone).
    commands.insert(commands.begin() + i + (forward ? 1 : 0), std::shared_ptr<command>(rest.release()));
    index.set(i);
}

void undo_redo_history::step_in_turn(write_queue& writes, bool forward, std::function<void(command*)> done) {
    std::shared_ptr<command> c = take(forward);
    if (c) changed.fire();
    // A step of the history writes any photo: it takes its turn after every write asked before it.
    writes.post([self = std::weak_ptr<undo_redo_history*>(self_), c, forward, done] {
        const std::shared_ptr<undo_redo_history*> alive = self.lock();
        return alive ? (*alive)->step(c, forward, done) : write_job{};
    });
}

void undo_redo_history::undo(write_queue& writes, std::function<void(command*)> done) {
    step_in_turn(writes, false, std::move(done));
}

void undo_redo_history::redo(write_queue& writes, std::function<void(command*)> done) {
    step_in_turn(writes, true, std::move(done));
}

std::string undo_redo_history::undo_name() const {
    const command* c = at(index.get());
    return c ? c->name : std::string();
}

std::string undo_redo_history::redo_name() const {
    const command* c = at(index.get() + 1);
    return c ? c->name : std::string();
}

}  // namespace kiv
