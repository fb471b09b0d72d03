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

event::~event() {
    std::unique_lock<std::timed_mutex> lock(guard_, std::defer_lock);
    if (!acquire(lock)) {
        // Another thread still changes the lists: leaking the callbacks is safer than racing it.
        return;
    }
    for (fire_frame* f = frames_; f; f = f->next) f->destroyed = true;
    for (_funct* p : pending_) delete p;
    for (_funct* h : handlers_) delete h;
    pending_.clear();
    handlers_.clear();
}

void event::fire() {
    if (blocked) return;

    fire_frame frame;
    std::vector<_funct*> snapshot;
    {
        std::unique_lock<std::timed_mutex> lock(guard_, std::defer_lock);
        if (!acquire(lock)) return;
        if (pending_.empty() && handlers_.empty()) return;
        snapshot.reserve(pending_.size() + handlers_.size());
        for (_funct* p : pending_)
            if (!p->removed) snapshot.push_back(p);
        for (_funct* h : handlers_)
            if (!h->removed) snapshot.push_back(h);
        frame.next = frames_;
        frames_ = &frame;
        ++firing_;
    }

    for (_funct* cb : snapshot) {
        if (cb->removed) continue;
        cb->invoke();
        // A handler destroyed the event: touch nothing of it again.
        if (frame.destroyed) return;
    }

    // The frame lives on this stack, so it must be unlinked whatever another thread is doing;
    // the guard is only ever held for short list changes, so this wait is brief.
    std::lock_guard<std::timed_mutex> lock(guard_);
    unlink_frame_locked(&frame);
    if (--firing_ == 0) compact_locked();
}

void event::unlink_frame_locked(fire_frame* frame) {
    for (fire_frame** p = &frames_; *p; p = &(*p)->next) {
        if (*p == frame) {
            *p = frame->next;
            return;
        }
    }
}

void event::compact_locked() {
    size_t keep = 0;
    for (_funct* h : handlers_) {
        if (h->removed)
            delete h;
        else
            handlers_[keep++] = h;
    }
    handlers_.resize(keep);
    for (_funct* p : pending_) {
        if (p->removed)
            delete p;
        else
            handlers_.push_back(p);
    }
    pending_.clear();
}

void event::add(const _funct& callback) {
    std::unique_lock<std::timed_mutex> lock(guard_, std::defer_lock);
    if (!acquire(lock)) return;  // the connection is lost, as documented
    pending_.push_back(callback.clone());
}

void event::remove(const _funct& callback) {
    // Waits without giving up: a lost removal could later call into a destroyed object, and the
    // lists must never be walked while another thread changes them.
    std::lock_guard<std::timed_mutex> lock(guard_);
    for (_funct* h : handlers_)
        if (h->equals(callback)) h->removed = true;
    for (_funct* p : pending_)
        if (p->equals(callback)) p->removed = true;
}

void event::clear() {
    std::lock_guard<std::timed_mutex> lock(guard_);
    for (_funct* h : handlers_) h->removed = true;
    for (_funct* p : pending_) p->removed = true;
}

int event::count() {
    std::lock_guard<std::timed_mutex> lock(guard_);
    int n = 0;
    for (_funct* h : handlers_)
        if (!h->removed) ++n;
    for (_funct* p : pending_)
        if (!p->removed) ++n;
    return n;
}

}  // namespace kiv
