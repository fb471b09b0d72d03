#include "framework/write_queue.h"

#include "framework/process.h"
#include "framework/swap_record.h"
#include "framework/thread_request.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace kiv {

namespace {

// Threads are made as writes need them: one, and another only while all the others wait for a
// lock. Past this many, a write waits for a thread to come free.
constexpr std::size_t most_threads = 16;

}  // namespace

// What the interface thread and the writer threads share. `owner` is read and cleared on the
// interface thread only: news delivered after its queue is gone finds it null.
struct write_queue::state {
    struct task {
        std::uint64_t id;
        std::function<void()> work;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<task> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stop = false;
    write_queue* owner = nullptr;

    void run();
};

namespace {

class write_news final : public envelope {
public:
    write_news(std::shared_ptr<write_queue::state> s, std::uint64_t id, bool ended)
        : state_(std::move(s)), id_(id), ended_(ended) {
        delivered.add(funct<write_news>(this, &write_news::arrived));
    }
    void arrived() {
        write_queue* q = state_->owner;
        if (!q) return;
        if (ended_)
            q->write_ended(id_);
        else
            q->write_began_waiting(id_);
    }

private:
    std::shared_ptr<write_queue::state> state_;
    std::uint64_t id_;
    bool ended_;
};

// What a write shows of its progress, delivered only while its queue lives.
class write_progress final : public envelope {
public:
    write_progress(std::shared_ptr<write_queue::state> s, std::function<void()> show)
        : state_(std::move(s)), show_(std::move(show)) {
        delivered.add(funct<write_progress>(this, &write_progress::arrived));
    }
    void arrived() {
        if (state_->owner && show_) show_();
    }

private:
    std::shared_ptr<write_queue::state> state_;
    std::function<void()> show_;
};

// The queue whose write this thread is making; null off the writer threads.
thread_local const std::shared_ptr<write_queue::state>* writing_for = nullptr;

}  // namespace

void show_write_progress(std::function<void()> show) {
    if (!show) return;
    if (!writing_for) {
        show();
        return;
    }
    if (!*writing_for) return;
    // Behind the news this thread handed over before, ahead of the write's end.
    hand_over(new write_progress(*writing_for, std::move(show)));
}

void write_queue::state::run() {
    // Set for each write this thread makes; the notice runs on this thread before any wait of
    // that write for a lock, and tells the interface thread once.
    std::uint64_t current = 0;
    bool told = false;
    std::shared_ptr<state> self;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The queue's own reference, taken for the notices' envelopes.
        self = owner ? owner->state_ : nullptr;
    }
    set_swap_wait_notice([&] {
        if (told || !self) return;
        told = true;
        hand_over(new write_news(self, current, false));
    });
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        ++idle;
        changed.wait(hold, [&] { return !tasks.empty() || stop; });
        --idle;
        if (tasks.empty()) break;
        task t = std::move(tasks.front());
        tasks.pop_front();
        hold.unlock();
        current = t.id;
        told = false;
        writing_for = &self;
        t.work();
        writing_for = nullptr;
        t.work = nullptr;  // what it held goes on this thread, before the finish runs
        if (self) hand_over(new write_news(self, t.id, true));
        hold.lock();
    }
    set_swap_wait_notice(nullptr);
}

write_queue::write_queue() : state_(std::make_shared<state>()) { state_->owner = this; }

write_queue::~write_queue() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->owner = nullptr;
        state_->stop = true;
        state_->tasks.clear();
        threads.swap(state_->threads);
    }
    state_->changed.notify_all();
    for (std::thread& t : threads) t.join();
}

bool write_queue::overlaps(const entry& a, const entry& b) {
    if (a.paths.empty() || b.paths.empty()) return true;
    auto i = a.paths.begin(), j = b.paths.begin();
    while (i != a.paths.end() && j != b.paths.end()) {
        if (*i == *j) return true;
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

bool write_queue::waiting() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const entry& e) { return e.started && e.waiting; });
}

bool write_queue::writes_photo(const std::string& path) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const entry& e) {
        return std::binary_search(e.paths.begin(), e.paths.end(), path);
    });
}

std::size_t write_queue::photos_pending() const { return named_.size(); }

void write_queue::unname(const std::string& photo) {
    if (const auto n = named_.find(photo); n != named_.end() && --n->second == 0) named_.erase(n);
}

std::list<write_queue::entry>::iterator write_queue::remove(std::list<entry>::iterator it) {
    // A photo landed while its write went on was counted out then.
    for (const std::string& p : it->paths)
        if (!std::binary_search(it->written.begin(), it->written.end(), p)) unname(p);
    return entries_.erase(it);
}

std::vector<std::string> write_queue::pending_photos() const {
    std::vector<std::string> photos;
    for (const entry& e : entries_)
        std::set_difference(e.paths.begin(), e.paths.end(), e.written.begin(), e.written.end(),
                            std::back_inserter(photos));
    std::sort(photos.begin(), photos.end());
    photos.erase(std::unique(photos.begin(), photos.end()), photos.end());
    return photos;
}

void write_queue::photos_written(const std::vector<std::string>& paths) {
    bool changed = false;
    for (entry& e : entries_) {
        // Only a write under way lands files; of the writes naming a photo, one at a time is.
        if (!e.started) continue;
        for (const std::string& p : paths) {
            if (!std::binary_search(e.paths.begin(), e.paths.end(), p)) continue;
            const auto at = std::lower_bound(e.written.begin(), e.written.end(), p);
            if (at != e.written.end() && *at == p) continue;
            e.written.insert(at, p);
            unname(p);
            changed = true;
        }
    }
    if (changed) progressed.fire();
}

std::vector<std::string> write_queue::drop_unstarted() {
    std::vector<std::string> photos;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->started) {
            ++it;
            continue;
        }
        photos.insert(photos.end(), it->paths.begin(), it->paths.end());
        it = remove(it);
    }
    std::sort(photos.begin(), photos.end());
    photos.erase(std::unique(photos.begin(), photos.end()), photos.end());
    progressed.fire();
    return photos;
}

void write_queue::post(std::vector<std::string> paths, std::function<write_job()> prepare) {
    if (!current_hand_off()) {
        // Nothing would bring a finish back: made here, in order, as a plain call.
        write_job job = prepare();
        if (job.write) job.write();
        if (job.finish) job.finish();
        return;
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    entry e;
    e.id = next_id_++;
    e.paths = std::move(paths);
    for (const std::string& p : e.paths) ++named_[p];
    e.prepare = std::move(prepare);
    entries_.push_back(std::move(e));
    progressed.fire();
    drain();
}

void write_queue::start(entry& e, std::function<void()> write) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->tasks.push_back({e.id, std::move(write)});
    if (state_->idle < state_->tasks.size() && state_->threads.size() < most_threads)
        state_->threads.emplace_back([s = state_.get()] { s->run(); });
    state_->changed.notify_one();
}

void write_queue::drain() {
    // A finish or prepare that asks for a write only queues it: this loop takes it in turn.
    if (draining_) return;
    draining_ = true;
    for (bool again = true; again;) {
        again = false;
        const bool working = std::any_of(entries_.begin(), entries_.end(),
                                         [](const entry& e) { return e.started && !e.waiting; });
        if (working) break;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->started) continue;
            const bool behind = std::any_of(entries_.begin(), it, [&](const entry& earlier) {
                return overlaps(earlier, *it);
            });
            if (behind) continue;
            std::function<write_job()> prepare = std::move(it->prepare);
            it->started = true;
            write_job job = prepare ? prepare() : write_job{};
            if (!job.write) {
                std::function<void()> finish = std::move(job.finish);
                remove(it);
                if (finish) finish();
                progressed.fire();
            } else {
                it->finish = std::move(job.finish);
                start(*it, std::move(job.write));
            }
            again = true;
            break;
        }
    }
    draining_ = false;
    const bool now_waiting = waiting();
    if (now_waiting != was_waiting_) {
        was_waiting_ = now_waiting;
        waiting_changed.fire();
    }
}

void write_queue::write_began_waiting(std::uint64_t id) {
    for (entry& e : entries_)
        if (e.id == id) e.waiting = true;
    drain();
}

void write_queue::write_ended(std::uint64_t id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    std::function<void()> finish = std::move(it->finish);
    remove(it);
    if (finish) finish();
    progressed.fire();
    drain();
}

bool write_queue::settle(std::chrono::milliseconds limit) { return settle_until(limit, false); }

bool write_queue::settle_unless_waiting(std::chrono::milliseconds limit) { return settle_until(limit, true); }

bool write_queue::settle_until(std::chrono::milliseconds limit, bool unless_waiting) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending() > 0 && !(unless_waiting && waiting()) && std::chrono::steady_clock::now() < deadline) {
        hand_off_channel* c = current_hand_off();
        if (!c) return false;
        c->deliver_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
    return pending() == 0;
}

void post_write(write_queue* writes, std::vector<std::string> paths, std::function<write_job()> prepare) {
    if (writes) {
        writes->post(std::move(paths), std::move(prepare));
        return;
    }
    write_job job = prepare();
    if (job.write) job.write();
    if (job.finish) job.finish();
}

}  // namespace kiv
