// Short jobs (picture decodes) served by a fixed set of worker threads: the highest priority
// first and, among equals, the newest first.
//
// States: idle (no workers) -> running (`start_workers`, at the first submission) -> stopped
// (`stop`, on the quit event: flag set, every worker woken and joined). There is no restart.
// The queue, the stop flag and the condition are only used under `lock_`. A worker runs a job
// without the lock; a job that hands its result to the interface thread blocks its worker until
// the interface thread takes it, which is why `stop` closes the hand-off before it joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/event.h"

namespace kiv {

// A worker's own record, handed to every job it runs.
class thread {
public:
    virtual ~thread() = default;
    virtual thread* create() { return new thread; }
    virtual void idle() {}

    std::string name;
    int number = 0;
};

class job {
public:
    job();
    job(const job&) = delete;
    job& operator=(const job&) = delete;
    virtual ~job() = default;
    // Overrides call this first.
    virtual void execute(thread* worker);

    // What the worker reads; follows `cancelled` whenever it is assigned through `set`, so the
    // worker never reads the property while another thread writes it.
    bool is_cancelled() const { return cancel_flag_.load(); }

    event job_event;  // for the jobs' own use
    pbool cancelled;  // a job cancelled before a worker takes it is not run
    pbool auto_delete;
    std::string name;
    // Set before the job is submitted: a job above 0 (the picture the user looks at now) is taken
    // before everything of a lower priority queued before or after it.
    int priority = 0;

private:
    void follow_cancelled() { cancel_flag_ = cancelled.value; }
    std::atomic<bool> cancel_flag_{false};
};

class job_dispatcher {
public:
    job_dispatcher();
    job_dispatcher(const job_dispatcher&) = delete;
    job_dispatcher& operator=(const job_dispatcher&) = delete;
    // Stops and joins the workers if the quit event has not done so.
    virtual ~job_dispatcher();

    // The process-wide dispatcher of the image loader; never destroyed.
    static job_dispatcher& shared();

    // Starts n workers (at least one) and connects `stop` to the quit event.
    void start_workers(int n);
    // Any thread: starts the workers on first use, with the preferred count, then queues the
    // job and wakes one worker.
    void submit(job* j);
    // Quit-event handler: wakes every worker and joins each once; queued jobs stay unrun.
    void stop();

    int worker_count() const { return worker_count_.load(); }
    // How many worker threads `stop` has joined so far.
    int joined_count() const { return joined_count_.load(); }
    int queued() const;

    // The largest worker count honoured; a preference beyond it would only exhaust memory.
    static constexpr int max_workers = 64;

private:
    struct worker {
        std::thread handle;  // not joinable when the thread could not be made
    };

    void start_workers_locked(int n);  // needs `start_lock_`
    void worker_body();
    // All need `lock_` held.
    void push(job* j) {
        queue_.push_back(j);
        if (j->priority > 0) ++raised_;
    }
    job* back() const { return queue_.back(); }
    job* take_next();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<job*> queue_;
    int raised_ = 0;  // queued jobs of a priority above 0: the queue is searched only while any wait
    bool stop_flag_ = false;

    std::mutex start_lock_;  // one start and one stop at a time
    std::vector<std::unique_ptr<worker>> workers_;
    bool joined_ = false;
    bool connected_ = false;
    std::atomic<int> worker_count_{0};
    std::atomic<int> joined_count_{0};
};

}  // namespace kiv
