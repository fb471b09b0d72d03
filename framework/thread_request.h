// Background requests and their delivery to the interface thread.
//
// Life of a request: made -> begun (`active`, listed by the manager) -> started (`threaded`,
// running `execute` on a detached thread of its own) -> either
//   finished: `finished` set on the worker, handed to the interface thread, `completed_event`
//             (or `cancelled_event` when a cancel came after the worker's last test) fires there,
//             and the receiver deletes it;
//   cancelled before the worker's last test: never handed over; deleted on its worker when
//             `auto_delete` is set -- unless `hand_over_when_cancelled` is set: then it is
//             handed over like a finished one once its worker has returned, and only
//             `ended_event` fires there.
// With `hand_over_when_cancelled`, `ended_event` fires exactly once on the interface thread,
// after the worker's last touch, whether the request completed or was cancelled; an initiator
// that reads the request's results binds its finish handler there and not to `cancelled_event`,
// which fires on the cancelling thread while the worker may still be writing them.
// Once started a request belongs to whoever deletes it: its worker or the receiver.
//
// What must stay true, and how:
//  - Nothing touches a deleted request. `cancel` may run on any thread while the worker decides
//    to delete the request; the worker waits until no `cancel` is under way, and once it has
//    decided (finished or dying) every later `cancel` returns without touching anything but the
//    request's own lock, which lives until the deletion.
//  - A worker never deletes a request that the manager still lists: it unlists it first, under
//    the manager's lock, which `cancel_all` holds while it cancels, so the request it cancels
//    is alive.
//  - The worker reads `cancel_flag_` and `finished_flag_`, never the property values, which
//    another thread may be writing; the properties keep their events for observers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "framework/event.h"
#include "framework/process.h"

namespace kiv {

// Anything that can be handed to the interface thread.
class envelope {
public:
    envelope() = default;
    envelope(const envelope&) = delete;
    envelope& operator=(const envelope&) = delete;
    virtual ~envelope();

    bool auto_delete = true;  // the receiver deletes the envelope after `delivered`
    event delivered;          // fired on the interface thread when the envelope arrives

private:
    friend void on_hand_off(envelope* e);
    bool* delivering_ = nullptr;  // set while `on_hand_off` fires `delivered`
};

// The hand-off used by image jobs: waits until the interface thread has delivered the envelope;
// false when nothing was delivered (shutdown begun or no interface thread to take it).
bool send_to_ui_thread(envelope* e);

// Base of the results of a request; `value` is for the requests' own use.
class thread_reponse {
public:
    // Responses of network requests derive from this one and are deleted through it.
    virtual ~thread_reponse() = default;
    pint value;
};

class thread_request_manger;

class thread_request : public envelope {
public:
    thread_request();
    ~thread_request() override;

    virtual void begin();
    virtual void end();
    // Unless finished: `cancelled` := true and `cancelled_event` fires on this thread.
    virtual void cancel();
    // Overrides call this first. Threaded, the response is kept in `response`; run directly,
    // `cancelled` is reset and the caller owns the returned response.
    virtual thread_reponse* execute();

    // Runs `execute` on a new detached thread; 0, or the thread library's error code.
    int start();

    // For `execute` on the worker: whether a cancel has been asked for. Unlike reading
    // `cancelled`, this is safe while another thread cancels.
    bool is_cancelled() const { return cancel_flag_.load(); }

    // Worker threads of requests that have not yet ended; the quit sequence and tests wait for
    // them before tearing down what `execute` may use. The wait runs on the interface thread
    // and delivers the hand-offs of the workers meanwhile.
    static int running_workers();
    static bool wait_for_workers(std::chrono::milliseconds limit);

    event completed_event;
    event cancelled_event;
    // Fired on the interface thread after every delivery, after `completed_event`.
    event ended_event;
    // Set before `start`: a cancelled request is still handed over once its worker returns.
    bool hand_over_when_cancelled = false;
    // Set before `begin`: a short look the person did not ask for (a file's size or lock), which
    // a quit cancels without asking whether to abort it.
    bool unasked = false;
    pbool finished;
    pbool cancelled;
    pfloat progress;
    pbool active;
    bool threaded = false;
    thread_reponse* response = nullptr;  // owned once made by a threaded `execute`

private:
    friend class thread_request_manger;
    static void* worker_body(void* record);
    void run_on_worker();
    void on_delivered();

    std::atomic<bool> cancel_flag_{false};
    std::atomic<bool> finished_flag_{false};
    std::mutex lock_;
    std::condition_variable cancels_done_;
    int cancels_running_ = 0;  // guarded by lock_
    bool dying_ = false;       // guarded by lock_: the worker is about to delete the request
};

// Lists the live requests so that the application can count and cancel them at quit. Exactly
// one exists; it makes itself known to the requests when constructed.
class thread_request_manger {
public:
    thread_request_manger();
    thread_request_manger(const thread_request_manger&) = delete;
    thread_request_manger& operator=(const thread_request_manger&) = delete;
    virtual ~thread_request_manger();

    static thread_request_manger* current();

    void add(thread_request* r);
    void remove(thread_request* r);
    void on_request_done(thread_request* r);

    // Interface thread, at quit: cancels every request and waits until none is listed, at most
    // `limit`, delivering hand-offs meanwhile so that requests that finished before the cancel
    // reached them can end.
    void cancel_all(std::chrono::milliseconds limit = std::chrono::seconds(40));

    int count() const;
    // The listed requests a quit asks about: all but the `unasked` ones.
    int count_asked_about() const;
    std::vector<thread_request*> requests() const;

private:
    friend class thread_request;
    mutable std::recursive_mutex lock_;
    std::condition_variable_any changed_;
    std::vector<thread_request*> requests_;
};

}  // namespace kiv
