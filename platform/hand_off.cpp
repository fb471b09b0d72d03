/*
 * Passes envelopes from worker threads to the interface thread and lets a sender block until its
 * envelope has been handled. Posting appends an item to a queue in a shared state and wakes the
 * GLib context; a custom GSource, or a direct call of deliver_until, takes items out and runs
 * on_hand_off with the lock released. An item's stage, changed under the state's lock, tells
 * wait() how it ended. Tickets share ownership of the state, so a waiter can still read its result
 * after the channel object is gone.
 */
#include "platform/hand_off.h"

#include "framework/thread_request.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv {

namespace {

// An item goes from queued to delivering to delivered, or from queued straight to released when it
// is withdrawn or the channel closes. Only the last two stages end a worker's wait.
enum class stage { queued, delivering, delivered, released };

struct item;

}  // namespace

struct glib_hand_off::state {
    // Owned here, not by the channel: a worker may still be waking the context after the
    // channel is gone.
    ~state() { g_main_context_unref(context); }

    mutable std::mutex lock;
    std::condition_variable settled;  // an item was delivered or released
    std::condition_variable arrived;  // an item was queued, or a wake
    // An item is in here exactly while its stage is queued. Each queued item also holds a
    // reference to this state, a cycle that lasts until the item leaves the queue.
    std::deque<std::shared_ptr<item>> queue;
    bool closed = false;
    bool woken = false;
    GMainContext* context = nullptr;
    GSource* source = nullptr;
    std::thread::id interface_thread;

    // Interface thread. Takes the oldest queued item, if any, and delivers it.
    bool deliver_one();
    void deliver(const std::shared_ptr<item>& it, std::unique_lock<std::mutex>& hold);
};

namespace {

struct item final : hand_off_ticket {
    item(std::shared_ptr<glib_hand_off::state> s, envelope* env) : owner(std::move(s)), e(env) {}
    bool wait() override;

    std::shared_ptr<glib_hand_off::state> owner;
    envelope* e;
    bool owned = false;        // nobody waits: the channel deletes the envelope
    stage at = stage::queued;  // guarded by owner->lock
};

// GLib allocates this as a GSource of a larger size, so base must stay the first member for the
// casts to hold.
struct hand_off_source {
    GSource base;
    glib_hand_off::state* owner;
};

bool has_pending(GSource* s) {
    auto* owner = reinterpret_cast<hand_off_source*>(s)->owner;
    std::lock_guard<std::mutex> hold(owner->lock);
    return !owner->queue.empty();
}

gboolean source_prepare(GSource* s, gint* timeout) {
    *timeout = -1;
    return has_pending(s);
}

gboolean source_check(GSource* s) { return has_pending(s); }

gboolean source_dispatch(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<hand_off_source*>(s)->owner->deliver_one();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr,
                             nullptr};

// Returns true after delivery and false if the envelope was withdrawn or the channel closed first.
bool item::wait() {
    std::unique_lock<std::mutex> hold(owner->lock);
    if (std::this_thread::get_id() == owner->interface_thread) {
        // Posted by the interface thread itself: nobody else would deliver it while it waits.
        if (at == stage::queued) {
            auto& q = owner->queue;
            auto self = std::find_if(q.begin(), q.end(), [this](auto& p) { return p.get() == this; });
            // Erasing drops the queue's reference, so a copy is kept for the delivery. With A, B
            // and C queued, waiting on B delivers B at once and leaves A and C in order.
            std::shared_ptr<item> keep = *self;
            q.erase(self);
            owner->deliver(keep, hold);
        }
    } else {
        // All waiters share one condition variable, so each wakes on any settlement and checks its
        // own stage.
        owner->settled.wait(hold, [this] { return at == stage::delivered || at == stage::released; });
    }
    return at == stage::delivered;
}

}  // namespace

void glib_hand_off::state::deliver(const std::shared_ptr<item>& it,
                                   std::unique_lock<std::mutex>& hold) {
    it->at = stage::delivering;
    // The handler may post, withdraw or run a nested main loop, and all of these take this
    // non-recursive lock; holding it here would deadlock.
    hold.unlock();
    on_hand_off(it->e);
    hold.lock();
    it->at = stage::delivered;
    settled.notify_all();
}

bool glib_hand_off::state::deliver_one() {
    std::unique_lock<std::mutex> hold(lock);
    if (queue.empty()) return false;
    std::shared_ptr<item> it = queue.front();
    queue.pop_front();
    deliver(it, hold);
    return true;
}

glib_hand_off::glib_hand_off(GMainContext* context) : state_(std::make_shared<state>()) {
    // Both branches yield a new reference, which the state's destructor gives back.
    state_->context = context ? g_main_context_ref(context) : g_main_context_ref_thread_default();
    state_->interface_thread = std::this_thread::get_id();
    GSource* s = g_source_new(&source_funcs, sizeof(hand_off_source));
    reinterpret_cast<hand_off_source*>(s)->owner = state_.get();
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(s, TRUE);
    g_source_set_name(s, "tamor hand-off");
    g_source_attach(s, state_->context);
    state_->source = s;
    // Installed last, because workers can post as soon as the channel is visible to them.
    set_hand_off(this);
}

glib_hand_off::~glib_hand_off() {
    // Uninstalled first: that waits for a worker posting into it right now, and no post comes
    // after.
    if (current_hand_off() == this) set_hand_off(nullptr);
    close();
    // The source holds only a raw pointer to the state, so it is detached before state_ lets go.
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
}

std::shared_ptr<hand_off_ticket> glib_hand_off::post(envelope* e) {
    std::shared_ptr<item> it;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        if (state_->closed) return nullptr;
        it = std::make_shared<item>(state_, e);
        state_->queue.push_back(it);
        state_->arrived.notify_all();
    }
    // Outside the lock: the context's prepare takes it.
    if (std::this_thread::get_id() != state_->interface_thread)
        g_main_context_wakeup(state_->context);
    return it;
}

bool glib_hand_off::post_owned(envelope* e) {
    if (!e) return false;
    {
        // The closed check and the push share one lock hold, so no item can slip in after close()
        // has emptied the queue. On a false return the envelope is untouched and stays the
        // caller's.
        std::lock_guard<std::mutex> hold(state_->lock);
        if (state_->closed) return false;
        // Deleted by `on_hand_off` after its delivery.
        e->auto_delete = true;
        auto it = std::make_shared<item>(state_, e);
        it->owned = true;
        state_->queue.push_back(std::move(it));
        state_->arrived.notify_all();
    }
    if (std::this_thread::get_id() != state_->interface_thread)
        g_main_context_wakeup(state_->context);
    return true;
}

// The deadline limits only the waiting: items already queued are delivered even when it has
// passed. A wake takes precedence over queued items, which then stay for a later call.
void glib_hand_off::deliver_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            state_->arrived.wait_until(hold, deadline,
                                       [this] { return state_->woken || !state_->queue.empty(); });
            if (state_->woken) {
                state_->woken = false;
                return;
            }
            if (state_->queue.empty()) return;  // deadline
        }
        state_->deliver_one();
    }
}

// The flag stays set until deliver_until consumes it, so a wake sent before that call makes it
// return at once.
void glib_hand_off::wake() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->woken = true;
    state_->arrived.notify_all();
}

void glib_hand_off::close() {
    std::vector<envelope*> orphans;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->closed = true;
        for (auto& it : state_->queue) {
            it->at = stage::released;
            if (it->owned) orphans.push_back(it->e);
        }
        state_->queue.clear();
        state_->settled.notify_all();
        state_->arrived.notify_all();
    }
    for (envelope* e : orphans) delete e;
}

// Finds only envelopes still queued; one whose delivery has begun is left to finish. It never
// deletes the envelope, not even an owned one.
void glib_hand_off::withdraw(envelope* e) {
    std::lock_guard<std::mutex> hold(state_->lock);
    auto& q = state_->queue;
    auto it = std::find_if(q.begin(), q.end(), [e](auto& p) { return p->e == e; });
    if (it == q.end()) return;
    (*it)->at = stage::released;
    q.erase(it);
    state_->settled.notify_all();
}

int glib_hand_off::pending() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return static_cast<int>(state_->queue.size());
}

bool glib_hand_off::wait_for_pending(int n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(state_->lock);
    return state_->arrived.wait_for(hold, limit,
                                    [&] { return static_cast<int>(state_->queue.size()) >= n; });
}

}  // namespace kiv
