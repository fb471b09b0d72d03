#include "framework/thread_request.h"

#include <pthread.h>

#include <algorithm>

#include "framework/text.h"

namespace kiv {

namespace {

std::atomic<thread_request_manger*> the_manager{nullptr};

// Workers are detached, so nothing joins them; this count lets the quit sequence and the tests
// know when the last one has let go of everything. Never destroyed: a worker may still be
// ending while static objects are destroyed.
struct worker_census {
    std::mutex lock;
    std::condition_variable none_left;
    int running = 0;
};

worker_census& census() {
    static worker_census* c = new worker_census;
    return *c;
}

struct worker_record {
    thread_request* request;
};

}  // namespace

envelope::~envelope() {
    if (delivering_) *delivering_ = false;
    if (hand_off_channel* c = current_hand_off()) c->withdraw(this);
}

bool send_to_ui_thread(envelope* e) { return hand_off(e); }

// ---- thread_request ----

thread_request::thread_request() = default;

thread_request::~thread_request() {
    active.set(false);
    if (thread_request_manger* m = the_manager.load()) m->remove(this);
    delete response;
}

void thread_request::begin() {
    cancel_flag_ = false;
    finished_flag_ = false;
    active.set(true);
    finished.set(false);
    cancelled.set(false);
    if (thread_request_manger* m = the_manager.load()) m->add(this);
}

void thread_request::end() {
    active.set(false);
    if (thread_request_manger* m = the_manager.load()) m->remove(this);
}

void thread_request::cancel() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Finished: the request completes normally. Dying: its worker is about to delete it
        // and it was cancelled already.
        if (finished_flag_ || dying_) return;
        ++cancels_running_;
        cancel_flag_ = true;
    }
    cancelled.set(true);
    cancelled_event.fire();
    std::lock_guard<std::mutex> hold(lock_);
    // Notified under the lock: the worker may delete the request as soon as it gets the lock.
    if (--cancels_running_ == 0) cancels_done_.notify_all();
}

thread_reponse* thread_request::execute() {
    auto* r = new thread_reponse;
    if (threaded) {
        delete response;
        response = r;
    } else {
        cancel_flag_ = false;
        cancelled.set(false);
    }
    return r;
}

int thread_request::start() {
    cancel_flag_ = false;
    cancelled.set(false);
    threaded = true;
    delivered.clear();
    delivered.add(funct<thread_request>(this, &thread_request::on_delivered));

    auto* record = new worker_record{this};
    {
        std::lock_guard<std::mutex> hold(census().lock);
        ++census().running;
    }
    pthread_t handle;
    int rc = pthread_create(&handle, nullptr, &thread_request::worker_body, record);
    if (rc != 0) {
        delete record;
        std::lock_guard<std::mutex> hold(census().lock);
        if (--census().running == 0) census().none_left.notify_all();
        return rc;
    }
    // Nobody joins a request's thread; detaching lets it release its resources when it ends.
    pthread_detach(handle);
    return 0;
}

void* thread_request::worker_body(void* arg) {
    auto* record = static_cast<worker_record*>(arg);
    record->request->run_on_worker();
    delete record;
    worker_census& c = census();
    std::lock_guard<std::mutex> hold(c.lock);
    if (--c.running == 0) c.none_left.notify_all();
    return nullptr;
}

void thread_request::run_on_worker() {
    if (!cancel_flag_) execute();

    bool was_cancelled;
    {
        std::unique_lock<std::mutex> hold(lock_);
        cancels_done_.wait(hold, [this] { return cancels_running_ == 0; });
        was_cancelled = cancel_flag_;
        if (was_cancelled && hand_over_when_cancelled) {
            // Handed over all the same: later cancels find it finished and touch nothing.
            finished_flag_ = true;
        } else if (was_cancelled && auto_delete) {
            dying_ = true;
        }
    }
    if (was_cancelled && hand_over_when_cancelled) {
        if (shutting_down) return;
        send_to_ui_thread(this);
        return;
    }
    if (was_cancelled) {
        if (auto_delete) {
            // Unlisted first: `cancel_all` only touches listed requests, under the manager's
            // lock, so it can no longer reach this one once it is deleted.
            if (thread_request_manger* m = the_manager.load()) m->remove(this);
            delete this;
        }
        return;
    }

    // A cancel between the test above and this point is the late cancel: the request is still
    // handed over and fires `cancelled_event` there instead of `completed_event`.
    finished.set(true);
    {
        std::unique_lock<std::mutex> hold(lock_);
        cancels_done_.wait(hold, [this] { return cancels_running_ == 0; });
        finished_flag_ = true;
    }
    // Once shutdown has begun the request is abandoned: neither handed over nor deleted.
    if (shutting_down) return;
    // From here on the receiver owns the request; the worker must not touch it again.
    send_to_ui_thread(this);
}

void thread_request::on_delivered() {
    delivered.remove(funct<thread_request>(this, &thread_request::on_delivered));
    if (!cancel_flag_)
        completed_event.fire();
    else if (!hand_over_when_cancelled)
        cancelled_event.fire();
    // The cancelled event of a request handed over after a cancel already fired at the cancel.
    ended_event.fire();
}

int thread_request::running_workers() {
    std::lock_guard<std::mutex> hold(census().lock);
    return census().running;
}

bool thread_request::wait_for_workers(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    const steady_clock::time_point deadline = steady_clock::now() + limit;
    for (;;) {
        hand_off_channel* c = current_hand_off();
        {
            std::unique_lock<std::mutex> hold(census().lock);
            if (census().running == 0) return true;
            if (!c) return census().none_left.wait_until(hold, deadline, [] { return census().running == 0; });
        }
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline) return false;
        // A worker's last step waits for this thread to take its request: a wait that did not
        // deliver would hold every request that ends meanwhile, and itself, until the limit.
        // The end of a worker wakes nothing here, hence the short slices.
        c->deliver_until(std::min(deadline, now + milliseconds(10)));
    }
}

// ---- thread_request_manger ----

thread_request_manger::thread_request_manger() { the_manager = this; }

thread_request_manger::~thread_request_manger() {
    thread_request_manger* self = this;
    the_manager.compare_exchange_strong(self, nullptr);
}

thread_request_manger* thread_request_manger::current() { return the_manager.load(); }

void thread_request_manger::add(thread_request* r) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    r->delivered.add(funct_p1<thread_request_manger, thread_request>(
        this, &thread_request_manger::on_request_done, r));
    requests_.push_back(r);
}

void thread_request_manger::remove(thread_request* r) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto it = std::find(requests_.begin(), requests_.end(), r);
        if (it == requests_.end()) return;
        requests_.erase(it);
        r->delivered.remove(funct_p1<thread_request_manger, thread_request>(
            this, &thread_request_manger::on_request_done, r));
        changed_.notify_all();
    }
    if (hand_off_channel* c = current_hand_off()) c->wake();
}

void thread_request_manger::on_request_done(thread_request* r) { remove(r); }

void thread_request_manger::cancel_all(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    stopwatch watch;
    watch.start();
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // A handler of a cancel may begin or end requests, so walk a copy and skip entries
        // that have left the list meanwhile.
        const std::vector<thread_request*> snapshot = requests_;
        for (thread_request* r : snapshot) {
            if (std::find(requests_.begin(), requests_.end(), r) == requests_.end()) continue;
            if (!r->cancel_flag_) r->cancel();
        }
    }
    const duration<double> allowed = limit;
    for (;;) {
        const duration<double> left = allowed - duration<double>(watch.elapsed());
        if (count() == 0 || left <= duration<double>::zero()) return;
        const steady_clock::time_point slice =
            steady_clock::now() + duration_cast<steady_clock::duration>(
                                      std::min<duration<double>>(left, seconds(1)));
        if (hand_off_channel* c = current_hand_off()) {
            // Requests that finished before the cancel reached them wait in their hand-off;
            // delivering them is what lets them end.
            c->deliver_until(slice);
        } else {
            std::unique_lock<std::recursive_mutex> hold(lock_);
            changed_.wait_until(hold, slice, [this] { return requests_.empty(); });
        }
    }
}

int thread_request_manger::count() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int>(requests_.size());
}

int thread_request_manger::count_asked_about() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [](const thread_request* r) { return !r->unasked; }));
}

std::vector<thread_request*> thread_request_manger::requests() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return requests_;
}

}  // namespace kiv
