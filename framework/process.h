// Process-wide values and the seam through which work finished on a worker reaches the
// interface thread.
//
// The framework knows nothing of the native main loop. The platform layer installs one
// `hand_off_channel` for the interface thread; workers post envelopes into it and either wait
// until the interface thread has delivered them (`on_hand_off`) or hand them over for good
// (`hand_over`). At quit `begin_shutdown` sets
// `shutting_down` and closes the channel, which releases every worker still waiting, so that
// the interface thread may then join or wait for workers without a deadlock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "framework/event.h"

namespace kiv {

class envelope;

// False until the quit sequence begins; once true no worker hands anything over any more.
extern std::atomic<bool> shutting_down;

// Fired once on the interface thread when the application quits, after `shutting_down` is set.
// Never destroyed, so that static objects may still disconnect from it at exit.
extern event& quit_event;

// The receiver of a hand-off, on the interface thread: fires the envelope's `delivered` and
// then deletes it when its `auto_delete` is set. A null envelope is ignored.
void on_hand_off(envelope* e);

// One hand-off waiting in the channel, seen from the worker that posted it.
class hand_off_ticket {
public:
    virtual ~hand_off_ticket() = default;
    // Blocks until the interface thread has delivered the envelope (true), or the hand-off was
    // released unsent by shutdown or by deletion of the envelope (false). On the interface
    // thread itself it delivers at once instead of waiting.
    virtual bool wait() = 0;
};

class hand_off_channel {
public:
    virtual ~hand_off_channel() = default;

    // Any thread. Queues the envelope for the interface thread; null once the channel is closed.
    virtual std::shared_ptr<hand_off_ticket> post(envelope* e) = 0;
    // Any thread. Queues the envelope and gives it to the channel: it is delivered and then
    // deleted on the interface thread, or deleted undelivered by whoever closes the channel.
    // False once the channel is closed; the envelope is then still the caller's.
    virtual bool post_owned(envelope* e) = 0;

    // Interface thread, for waits that must not stall workers (the quit wait): delivers
    // hand-offs as they arrive until `deadline` or until `wake` was called since the last
    // return.
    virtual void deliver_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Any thread: ends the current or next `deliver_until` early.
    virtual void wake() = 0;

    // Refuses further posts and releases every worker whose envelope is still queued. A
    // delivery already under way completes.
    virtual void close() = 0;

    // An envelope is being deleted: if it still waits in the queue it is taken out and its
    // worker released, so that nothing is ever delivered from freed memory.
    virtual void withdraw(envelope* e) = 0;
};

// The channel of the interface thread, or null before the platform installed one (then nothing
// can be handed over).
hand_off_channel* current_hand_off();
void set_hand_off(hand_off_channel* channel);

// Posts the envelope and waits for its delivery; false when it was not delivered (no channel,
// shutdown begun, channel closed or envelope deleted while waiting).
bool hand_off(envelope* e);

// Posts the envelope and returns at once, for a worker that must not wait for the interface
// thread: the channel owns and deletes it (see `post_owned`). When nothing can be handed over
// (no channel, shutdown begun, channel closed) the envelope is deleted here, on the caller's
// thread, and the result is false.
bool hand_over(envelope* e);

// Interface thread: queues the envelope behind the hand-offs already waiting and returns, so
// that it is delivered after them; the caller keeps owning it (deleting it withdraws it).
// False when nothing can be handed over.
bool post_behind_waiting(envelope* e);

// Sets `shutting_down` and closes the channel; safe to call more than once.
void begin_shutdown();

// The image worker count the preferences ask for. The shell installs the source (the
// preference image_processor_number); without one it is 2.
using number_source = double (*)();
void set_image_processor_number_source(number_source source);
double image_processor_number();

}  // namespace kiv
