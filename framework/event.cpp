#include "framework/event.h"

#include <cstddef>
#include <memory>
#include <unordered_map>

namespace kiv {

namespace {
std::atomic<long long> busy_timeout_ms{15000};

// The lists of every connected event, by the event's address. Split in parts with a lock each,
// so events fired on different threads seldom wait for one another; a lock is held only for a
// look-up, an insertion or a removal, never while a callback runs or a busy guard is taken.
struct table_part {
    std::mutex lock;
    std::unordered_map<const void*, void*> lists;
};
constexpr std::size_t part_count = 64;

table_part& part_of(const void* e) {
    // Never destroyed: events in objects with static storage may outlive any static table.
    static table_part* const parts = new table_part[part_count];
    // Neighbouring events are a few bytes apart: mix the address so they spread over the parts.
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e));
    return parts[(a * 0x9E3779B97F4A7C15ull) >> 58];
}
static_assert(part_count == 64, "the index above takes the top six bits");
}  // namespace

struct event::list_state {
    struct fire_frame {
        std::atomic<bool> destroyed{false};
        fire_frame* next = nullptr;
    };
    std::vector<_funct*> handlers;
    std::vector<_funct*> pending;
    std::timed_mutex guard;
    fire_frame* frames = nullptr;  // firings in progress, any thread
    int firing = 0;                // guarded

    void unlink_locked(fire_frame* frame) {
        for (fire_frame** p = &frames; *p; p = &(*p)->next) {
            if (*p == frame) {
                *p = frame->next;
                return;
            }
        }
    }
};

static_assert(sizeof(event) == 1, "an event is one byte; the lists live in the table");

std::chrono::milliseconds event_busy_timeout() {
    return std::chrono::milliseconds(busy_timeout_ms.load());
}

void set_event_busy_timeout(std::chrono::milliseconds timeout) {
    busy_timeout_ms.store(timeout.count());
}

bool event::acquire(std::unique_lock<std::timed_mutex>& lock) {
    // A timed wait, never a spin: the other holder is a thread in the middle of a short change.
    return lock.try_lock_for(event_busy_timeout());
}

event::list_state* event::state() const {
    if ((blocked.bits_.load(std::memory_order_acquire) & blocked_flag::lists_bit) == 0) return nullptr;
    table_part& part = part_of(this);
    std::lock_guard<std::mutex> lock(part.lock);
    const auto it = part.lists.find(this);
    return it == part.lists.end() ? nullptr : static_cast<list_state*>(it->second);
}

event::list_state* event::lists() {
    if (list_state* s = state()) return s;
    // Two threads adding to a fresh event at once: the table's lock lets one make the block, and
    // the other finds it.
    table_part& part = part_of(this);
    std::lock_guard<std::mutex> lock(part.lock);
    const auto it = part.lists.find(this);
    if (it != part.lists.end()) return static_cast<list_state*>(it->second);
    auto made = std::make_unique<list_state>();
    part.lists.emplace(this, made.get());
    blocked.bits_.fetch_or(blocked_flag::lists_bit, std::memory_order_acq_rel);
    return made.release();
}

std::unique_lock<std::timed_mutex> event::hold_busy_for_test() {
    return std::unique_lock<std::timed_mutex>(lists()->guard);
}

event::~event() {
    if ((blocked.bits_.load(std::memory_order_acquire) & blocked_flag::lists_bit) == 0) return;
    list_state* s = nullptr;
    {
        // Unfiled whatever happens below: an event made later at this address starts empty.
        table_part& part = part_of(this);
        std::lock_guard<std::mutex> lock(part.lock);
        const auto it = part.lists.find(this);
        if (it == part.lists.end()) return;
        s = static_cast<list_state*>(it->second);
        part.lists.erase(it);
    }
    std::unique_lock<std::timed_mutex> lock(s->guard, std::defer_lock);
    if (!acquire(lock)) {
        // Another thread still changes the lists: leaking the callbacks is safer than racing it.
        lock.release();
        return;
    }
    for (list_state::fire_frame* f = s->frames; f; f = f->next) f->destroyed = true;
    for (_funct* p : s->pending) delete p;
    for (_funct* h : s->handlers) delete h;
    lock.unlock();
    delete s;
}

void event::fire() {
    if (blocked) return;
    list_state* s = state();
    if (!s) return;  // never connected

    list_state::fire_frame frame;
    std::vector<_funct*> snapshot;
    {
        std::unique_lock<std::timed_mutex> lock(s->guard, std::defer_lock);
        if (!acquire(lock)) return;
        if (s->pending.empty() && s->handlers.empty()) return;
        snapshot.reserve(s->pending.size() + s->handlers.size());
        for (_funct* p : s->pending)
            if (!p->removed) snapshot.push_back(p);
        for (_funct* h : s->handlers)
            if (!h->removed) snapshot.push_back(h);
        frame.next = s->frames;
        s->frames = &frame;
        ++s->firing;
    }

    for (_funct* cb : snapshot) {
        if (cb->removed) continue;
        cb->invoke();
        // A handler destroyed the event: touch nothing of it again.
        if (frame.destroyed) return;
    }

    // The frame lives on this stack, so it must be unlinked whatever another thread is doing;
    // the guard is only ever held for short list changes, so this wait is brief.
    std::lock_guard<std::timed_mutex> lock(s->guard);
    s->unlink_locked(&frame);
    if (--s->firing == 0) compact_locked(*s);
}

void event::compact_locked(list_state& s) {
    size_t keep = 0;
    for (_funct* h : s.handlers) {
        if (h->removed)
            delete h;
        else
            s.handlers[keep++] = h;
    }
    s.handlers.resize(keep);
    for (_funct* p : s.pending) {
        if (p->removed)
            delete p;
        else
            s.handlers.push_back(p);
    }
    s.pending.clear();
}

void event::add(const _funct& callback) {
    list_state* s = lists();
    std::unique_lock<std::timed_mutex> lock(s->guard, std::defer_lock);
    if (!acquire(lock)) return;  // the connection is lost, as documented
    s->pending.push_back(callback.clone());
}

void event::remove(const _funct& callback) {
    list_state* s = state();
    if (!s) return;
    // Waits without giving up: a lost removal could later call into a destroyed object, and the
    // lists must never be walked while another thread changes them.
    std::lock_guard<std::timed_mutex> lock(s->guard);
    for (_funct* h : s->handlers)
        if (h->equals(callback)) h->removed = true;
    for (_funct* p : s->pending)
        if (p->equals(callback)) p->removed = true;
}

void event::clear() {
    list_state* s = state();
    if (!s) return;
    std::lock_guard<std::timed_mutex> lock(s->guard);
    for (_funct* h : s->handlers) h->removed = true;
    for (_funct* p : s->pending) p->removed = true;
}

int event::count() {
    list_state* s = state();
    if (!s) return 0;
    std::lock_guard<std::timed_mutex> lock(s->guard);
    int n = 0;
    for (_funct* h : s->handlers)
        if (!h->removed) ++n;
    for (_funct* p : s->pending)
        if (!p->removed) ++n;
    return n;
}

}  // namespace kiv
