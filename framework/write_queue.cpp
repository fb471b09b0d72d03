#include "framework/write_queue.h"

#include "framework/process.h"
#include "framework/swap_record.h"
#include "framework/thread_request.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kiv {

// What the interface thread and the writer thread share. `owner` is read and cleared on the
// interface thread only: a hand-off delivered after its queue is gone finds it null.
struct write_queue::state {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> work;  // the write handed to the thread, until it takes it
    bool has_work = false;
    bool ended = false;    // the write handed over has ended
    bool waiting = false;  // it began to wait: its end is handed off, not waited for
    bool stop = false;
    std::thread thread;
    write_queue* owner = nullptr;
};

namespace {

class write_ended final : public envelope {
public:
    explicit write_ended(std::shared_ptr<write_queue::state> s) : state(std::move(s)) {
        delivered.add(funct<write_ended>(this, &write_ended::arrived));
    }
    void arrived() {
        if (write_queue* q = state->owner) q->late_write_ended();
    }
    std::shared_ptr<write_queue::state> state;
};

}  // namespace

write_queue::write_queue() : state_(std::make_shared<state>()) {
    state_->owner = this;
    std::shared_ptr<state> s = state_;
    state_->thread = std::thread([s] {
        // Runs on this thread before any wait of its writes for a lock: from then on the
        // interface thread goes its way and learns of the end by a hand-off.
        set_swap_wait_notice([&s] {
            std::lock_guard<std::mutex> hold(s->lock);
            if (!s->waiting) {
                s->waiting = true;
                s->changed.notify_all();
            }
        });
        std::unique_lock<std::mutex> hold(s->lock);
        for (;;) {
            s->changed.wait(hold, [&] { return s->has_work || s->stop; });
            if (!s->has_work) break;
            std::function<void()> work = std::move(s->work);
            s->has_work = false;
            hold.unlock();
            work();
            work = nullptr;  // what it held goes on this thread, before the finish runs
            hold.lock();
            s->ended = true;
            if (s->waiting) {
                hold.unlock();
                hand_over(new write_ended(s));
                hold.lock();
            } else {
                s->changed.notify_all();
            }
        }
        set_swap_wait_notice(nullptr);
    });
}

write_queue::~write_queue() {
    state_->owner = nullptr;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stop = true;
    }
    state_->changed.notify_all();
    state_->thread.join();
}

void write_queue::post(std::function<write_job()> prepare) {
    queued_.push_back(std::move(prepare));
    drain();
}

void write_queue::drain() {
    // A finish that asks for a write (or a box it shows that lets the person ask for one) only
    // queues it: this loop takes it in turn.
    if (draining_ || waiting_) return;
    draining_ = true;
    while (!queued_.empty() && !waiting_) {
        std::function<write_job()> prepare = std::move(queued_.front());
        queued_.pop_front();
        write_job job = prepare();
        if (!job.write) {
            if (job.finish) job.finish();
            continue;
        }
        bool late;
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            state_->work = std::move(job.write);
            state_->has_work = true;
            state_->ended = false;
            state_->waiting = false;
            state_->changed.notify_all();
            state_->changed.wait(hold, [&] { return state_->ended || state_->waiting; });
            late = !state_->ended || state_->waiting;
        }
        if (late) {
            waiting_finish_ = std::move(job.finish);
            waiting_ = true;
            waiting_changed.fire();
            break;
        }
        if (job.finish) job.finish();
    }
    draining_ = false;
}

void write_queue::late_write_ended() {
    std::function<void()> finish = std::move(waiting_finish_);
    waiting_finish_ = nullptr;
    waiting_ = false;
    if (finish) finish();
    drain();
    if (!waiting_) waiting_changed.fire();
}

bool write_queue::settle(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending() > 0 && std::chrono::steady_clock::now() < deadline) {
        hand_off_channel* c = current_hand_off();
        if (!c) return false;
        c->deliver_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
    return pending() == 0;
}

void post_write(write_queue* writes, std::function<write_job()> prepare) {
    if (writes) {
        writes->post(std::move(prepare));
        return;
    }
    write_job job = prepare();
    if (job.write) job.write();
    if (job.finish) job.finish();
}

}  // namespace kiv
