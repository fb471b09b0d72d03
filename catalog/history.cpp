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

void undo_redo_history::clear_aside() {
    has_aside_ = false;
    aside_after_.reset();
    aside_.clear();
}

void undo_redo_history::record(const std::shared_ptr<command>& owned, bool in_turn) {
    // A command recorded for good ends any hope of the commands set aside coming back.
    if (!in_turn || !enabled.get()) clear_aside();
    if (enabled.get()) {
        const int keep = index.get() + 1;
        if (keep >= 0 && keep < count()) {
            if (in_turn) {
                has_aside_ = true;
                aside_after_ = keep > 0 ? commands[static_cast<size_t>(keep - 1)] : nullptr;
                aside_.assign(commands.begin() + keep, commands.end());
            }
            commands.resize(static_cast<size_t>(keep));
        }
        if (limit.get() != -1)
            while (!commands.empty() && count() >= limit.get()) {
                if (has_aside_ && commands.front() == aside_after_) clear_aside();
                commands.erase(commands.begin());
            }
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
    if (has_aside_) {
        // A command set aside that is dropped (an undo of it refused nothing, its write nothing)
        // does not come back with the others.
        const auto aside = std::find(aside_.begin(), aside_.end(), c);
        if (aside != aside_.end()) {
            aside_.erase(aside);
            return;
        }
    }
    const auto at = std::find(commands.begin(), commands.end(), c);
    if (at == commands.end()) return;
    const int i = static_cast<int>(at - commands.begin());
    commands.erase(at);
    if (i <= index.get()) index.set(index.get() - 1);
    if (has_aside_ && c == aside_after_) clear_aside();
    const bool back_to_aside = has_aside_ && (commands.empty() ? !aside_after_ : commands.back() == aside_after_);
    if (back_to_aside) {
        commands.insert(commands.end(), aside_.begin(), aside_.end());
        clear_aside();
    }
    // A new, empty history keeps its index at 0, as constructed.
    if (commands.empty()) index.set(0);
    changed.fire();
}

void undo_redo_history::kept(const std::shared_ptr<command>& c) {
    if (!has_aside_) return;
    // Kept after the commands set aside: they are replaced for good.
    auto from = commands.begin();
    if (aside_after_) {
        from = std::find(commands.begin(), commands.end(), aside_after_);
        if (from == commands.end()) return clear_aside();
        ++from;
    }
    if (std::find(from, commands.end(), c) != commands.end()) clear_aside();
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
    // The step names the photos it writes and shows at once what it asks; one that names none
    // takes its turn after every write asked before it.
    std::vector<photo_ref> photos = c ? c->ask_step(forward) : std::vector<photo_ref>{};
    if (c) changed.fire();
    std::vector<std::string> keys;
    for (const photo_ref& p : photos) keys.push_back(p.key());
    writes.post(std::move(keys), [self = std::weak_ptr<undo_redo_history*>(self_), c, forward, done,
                                  photos = std::move(photos)] {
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
