// The hand-off to the interface thread on a GLib main context.
//
// One GSource on the interface thread's main context delivers queued envelopes, one per
// dispatch. It may recurse, so a nested main loop started by a `delivered` handler (a modal
// message box) still delivers the hand-offs that arrive meanwhile. Workers touch only the queue,
// under this channel's own lock, and wake the context; nothing they make passes through GLib.
// An owned envelope (`post_owned`) has no waiter: the channel deletes it after delivery, or
// undelivered when it closes, outside its lock, since the envelope's destructor withdraws.
#pragma once

#include <memory>

#include "framework/process.h"

typedef struct _GMainContext GMainContext;

namespace kiv {

class glib_hand_off final : public hand_off_channel {
public:
    // Built on the interface thread, which is the one that iterates `context` (the thread's
    // default context when null); installs itself as the process's channel.
    explicit glib_hand_off(GMainContext* context = nullptr);
    ~glib_hand_off() override;
    glib_hand_off(const glib_hand_off&) = delete;
    glib_hand_off& operator=(const glib_hand_off&) = delete;

    std::shared_ptr<hand_off_ticket> post(envelope* e) override;
    bool post_owned(envelope* e) override;
    void deliver_until(std::chrono::steady_clock::time_point deadline) override;
    void wake() override;
    void close() override;
    void withdraw(envelope* e) override;

    // Hand-offs queued and not yet being delivered, waited for or owned.
    int pending() const;
    // Waits until at least `n` hand-offs are queued; false when `limit` passed first. Lets a
    // test know that workers are blocked in their hand-off.
    bool wait_for_pending(int n, std::chrono::milliseconds limit) const;

    struct state;

private:
    std::shared_ptr<state> state_;
};

}  // namespace kiv
