#include "framework/job_dispatcher.h"

#include <cmath>
#include <system_error>

#include "framework/process.h"

namespace kiv {

job::job() { cancelled.after_change.add(funct<job>(this, &job::follow_cancelled)); }

void job::execute(thread*) { cancelled.set(false); }

job_dispatcher::job_dispatcher() = default;

job_dispatcher::~job_dispatcher() {
    quit_event.remove(funct<job_dispatcher>(this, &job_dispatcher::stop));
    stop();
}

job_dispatcher& job_dispatcher::shared() {
    // Never destroyed: its workers may still be blocked when static objects go away.
    static job_dispatcher* d = new job_dispatcher;
    return *d;
}

void job_dispatcher::start_workers(int n) {
    std::lock_guard<std::mutex> hold(start_lock_);
    start_workers_locked(n);
}

void job_dispatcher::start_workers_locked(int n) {
    if (joined_) return;  // stopped for good
    // No worker would leave queued jobs waiting for ever; a huge count would exhaust memory.
    if (n < 1) n = 1;
    if (n > max_workers) n = max_workers;
    for (int i = 0; i < n; ++i) {
        auto w = std::make_unique<worker>();
        try {
            w->handle = std::thread(&job_dispatcher::worker_body, this);
        } catch (const std::system_error&) {
            // Kept without a thread; `stop` skips it.
        }
        workers_.push_back(std::move(w));
    }
    if (!connected_) {
        quit_event.add(funct<job_dispatcher>(this, &job_dispatcher::stop));
        connected_ = true;
    }
    worker_count_ = n;
}

void job_dispatcher::submit(job* j) {
    if (worker_count() < 1) {
        double preferred = image_processor_number();
        int n = 2;
        if (std::isfinite(preferred))
            n = static_cast<int>(std::fmax(0.0, std::fmin(preferred, double(max_workers))));
        std::lock_guard<std::mutex> hold(start_lock_);
        // Another thread may have started them meanwhile.
        if (worker_count_ < 1) start_workers_locked(n);
    }
    std::lock_guard<std::mutex> hold(lock_);
    push(j);
    wake_.notify_one();
}

void job_dispatcher::stop() {
    std::lock_guard<std::mutex> hold(start_lock_);
    if (joined_) return;
    joined_ = true;
    {
        std::lock_guard<std::mutex> q(lock_);
        stop_flag_ = true;
        wake_.notify_all();
    }
    // A worker may be waiting for the interface thread to take a job's result, and the
    // interface thread is about to wait for that worker: release the hand-off too. The stop
    // flag is already set, so a released worker takes no further job.
    if (!workers_.empty()) begin_shutdown();
    for (auto& w : workers_)
        if (w->handle.joinable()) {
            w->handle.join();
            ++joined_count_;
        }
}

int job_dispatcher::queued() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(queue_.size());
}

job* job_dispatcher::take_next() {
    // Newest first: the picture asked for last is usually the one the user looks at now. A view
    // that knows better (its current photo, asked for before the thumbnails that follow it) says so
    // with a priority.
    std::size_t pick = queue_.size() - 1;
    if (raised_ > 0)
        for (std::size_t i = pick; i-- > 0;)
            if (queue_[i]->priority > queue_[pick]->priority) pick = i;
    job* j = queue_[pick];
    queue_.erase(queue_.begin() + std::ptrdiff_t(pick));
    if (j->priority > 0) --raised_;
    return j;
}

void job_dispatcher::worker_body() {
    thread record;
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_flag_) {
        wake_.wait(hold, [this] { return stop_flag_ || !queue_.empty(); });
        if (stop_flag_) break;
        job* j = take_next();
        hold.unlock();
        if (!j->is_cancelled()) j->execute(&record);
        if (j->auto_delete.value) delete j;
        hold.lock();
    }
}

}  // namespace kiv
