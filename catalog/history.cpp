#include "catalog/history.h"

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
    std::unique_ptr<command> owned(c);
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

bool undo_redo_history::undo() {
    const int i = index.get();
    if (i < 0 || i >= count()) return true;
    busy.set(true);
    const bool ok = commands[static_cast<size_t>(i)]->undo();
    index.set(i - 1);
    busy.set(false);
    changed.fire();
    return ok;
}

bool undo_redo_history::redo() {
    const int i = index.get() + 1;
    if (i < 0 || i >= count()) return true;
    busy.set(true);
    const bool ok = commands[static_cast<size_t>(i)]->redo();
    index.set(i);
    busy.set(false);
    changed.fire();
    return ok;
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
