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
    if (!c) return;
    std::shared_ptr<command> owned(c);
    if (enabled.get()) {
        const int keep = index.get() + 1;
        if (keep >= 0 && keep < count()) commands.resize(static_cast<size_t>(keep));
        if (limit.get() != -1)
            while (!commands.empty() && count() >= limit.get()) commands.erase(commands.begin());
        commands.push_back(std::move(owned));
        index.set(count() - 1);
    } else {
        commands.clear();
        commands.push_back(std::move(owned));
        index.set(0);
    }
    command* recorded_command = c;
    pushed.fire(recorded_command);
    recorded.fire();
    changed.fire();
}

write_job undo_redo_history::step(bool forward, std::function<void(command*)> done) {
    const int i = forward ? index.get() + 1 : index.get();
    if (i < 0 || i >= count()) {
        return {{}, [done] {
                    if (done) done(nullptr);
                }};
    }
    std::shared_ptr<command> c = commands[static_cast<size_t>(i)];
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
    if (c->reached == command::reach::none) return;
    const auto at = std::find(commands.begin(), commands.end(), c);
    // Dropped meanwhile, or no longer where the step took it from: nothing to move.
    if (at == commands.end()) return;
    const int i = static_cast<int>(at - commands.begin());
    if (i != (forward ? index.get() + 1 : index.get())) return;
    std::unique_ptr<command> rest = c->reached == command::reach::some ? c->take_not_applied() : nullptr;
    if (!rest) {
        index.set(forward ? i : i - 1);
        return;
    }
    // The part not applied stays on the side it was on: before the command for an undo (still
    // done), after it for a redo (still undone).
    commands.insert(commands.begin() + i + (forward ? 1 : 0), std::shared_ptr<command>(rest.release()));
    index.set(i);
}

bool undo_redo_history::undo() {
    const command* c = at(index.get());
    if (!c) return true;
    write_job job = step(false, nullptr);
    if (job.write) job.write();
    if (job.finish) job.finish();
    return c->complete;
}

bool undo_redo_history::redo() {
    const command* c = at(index.get() + 1);
    if (!c) return true;
    write_job job = step(true, nullptr);
    if (job.write) job.write();
    if (job.finish) job.finish();
    return c->complete;
}

void undo_redo_history::undo(write_queue& writes, std::function<void(command*)> done) {
    writes.post([self = std::weak_ptr<undo_redo_history*>(self_), done] {
        const std::shared_ptr<undo_redo_history*> alive = self.lock();
        return alive ? (*alive)->step(false, done) : write_job{};
    });
}

void undo_redo_history::redo(write_queue& writes, std::function<void(command*)> done) {
    writes.post([self = std::weak_ptr<undo_redo_history*>(self_), done] {
        const std::shared_ptr<undo_redo_history*> alive = self.lock();
        return alive ? (*alive)->step(true, done) : write_job{};
    });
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
