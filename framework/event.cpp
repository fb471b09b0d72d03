#include "framework/event.h"

namespace kiv {

namespace {
std::atomic<long long> busy_timeout_ms{15000};
}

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

event::list_state* event::lists() {
    static_assert(alignof(list_state) > blocked_flag::flag_bit, "the flag bit must be clear in a block's address");
    if (list_state* s = state()) return s;
    auto* made = new list_state;
    const auto address = reinterpret_cast<std::uintptr_t>(made);
    std::uintptr_t word = blocked.word_.load(std::memory_order_acquire);
    // Two threads adding to a fresh event at once: one block wins, the other is dropped. A flag
    // raised or lowered meanwhile only makes the exchange try again with the flag as it is now.
    while ((word & ~blocked_flag::flag_bit) == 0) {
        if (blocked.word_.compare_exchange_weak(word, address | (word & blocked_flag::flag_bit),
                                                std::memory_order_acq_rel, std::memory_order_acquire))
            return made;
    }
    delete made;
    return reinterpret_cast<list_state*>(word & ~blocked_flag::flag_bit);
}

event::~event() {
    list_state* s = state();
    if (!s) return;
    std::unique_lock<std::timed_mutex> lock(s->guard, std::defer_lock);
    if (!acquire(lock)) {
        // Another thread still changes the lists: leaking the callbacks is safer than racing it.
        lock.release();
        return;
    }
    for (fire_frame* f = s->frames; f; f = f->next) f->destroyed = true;
    for (_funct* p : s->pending) delete p;
    for (_funct* h : s->handlers) delete h;
    lock.unlock();
    delete s;
}

void event::fire() {
    if (blocked) return;
    list_state* s = state();
    if (!s) return;  // never connected

    fire_frame frame;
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
    unlink_frame_locked(*s, &frame);
    if (--s->firing == 0) compact_locked(*s);
}

void event::unlink_frame_locked(list_state& s, fire_frame* frame) {
    for (fire_frame** p = &s.frames; *p; p = &(*p)->next) {
        if (*p == frame) {
            *p = frame->next;
            return;
        }
    }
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
