#include "pix/bands.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

namespace pix {

struct band_pipeline::state {
    state(int rows, int band_rows, band_work work)
        : rows(std::max(rows, 0)),
          band_rows(std::max(band_rows, 1)),
          band_count(this->rows == 0 ? 0 : (this->rows + this->band_rows - 1) / this->band_rows),
          work(std::move(work)),
          done(std::size_t(band_count), 0) {}

    void help() noexcept;
    // Runs one ready band if there is one; false when none is ready. Called with `lock` held,
    // which it releases around the work.
    bool run_one(std::unique_lock<std::mutex>& hold) noexcept;

    const int rows;
    const int band_rows;
    const int band_count;
    band_work work;
    std::mutex lock;
    std::condition_variable changed;
    int ready_bands = 0;  // bands whose rows are all complete
    int next_band = 0;    // the next band to hand out
    int done_bands = 0;
    std::vector<char> done;  // per band
    bool closing = false;
    // Helpers that took this pipeline and have not left it yet; `finish` waits for none.
    std::atomic<int> taken{0};
};

namespace {

std::atomic<int> threads_started{0};

// The helper threads: each waits for a pipeline to help and helps it until it closes. Never
// destroyed, so a helper still waiting when the process ends touches nothing that has gone.
class helper_pool {
public:
    static helper_pool& the() {
        static helper_pool* pool = new helper_pool;
        return *pool;
    }

    // False when no helper can be had.
    bool ask(const std::shared_ptr<band_pipeline::state>& s) {
        std::lock_guard<std::mutex> hold(lock_);
        // A thread for each helper asked for at once, up to a bound: a helper waiting elsewhere
        // may stay in a long decode.
        if (idle_ <= int(waiting_.size())) {
            if (threads_ >= most_threads) return false;
            try {
                std::thread(&helper_pool::body, this).detach();
            } catch (const std::system_error&) {
                return false;
            }
            ++threads_started;
            ++threads_;
            ++idle_;
        }
        waiting_.push_back(s);
        wake_.notify_one();
        return true;
    }

    // From `finish`: the pipeline's helpers not yet taken are not needed any more.
    void withdraw(const band_pipeline::state* s) {
        std::lock_guard<std::mutex> hold(lock_);
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [s](const std::shared_ptr<band_pipeline::state>& w) { return w.get() == s; }),
                       waiting_.end());
    }

    // A helper leaving its pipeline, before the pipeline's `finish` may return: by then the
    // thread counts as idle again, so the next picture's pipeline starts no thread.
    void returning() {
        std::lock_guard<std::mutex> hold(lock_);
        ++idle_;
    }

private:
    void body() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return !waiting_.empty(); });
            std::shared_ptr<band_pipeline::state> s = std::move(waiting_.front());
            waiting_.pop_front();
            --idle_;
            ++s->taken;
            hold.unlock();
            s->help();
            s.reset();
            hold.lock();
        }
    }

    static constexpr int most_threads = 64;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<band_pipeline::state>> waiting_;
    int idle_ = 0;  // threads waiting for a pipeline, or about to
    int threads_ = 0;
};

}  // namespace

band_pipeline::band_pipeline(int rows, int band_rows, int helpers, band_work work)
    : state_(std::make_shared<state>(rows, band_rows, std::move(work))) {
    helpers = std::clamp(helpers, 0, state_->band_count);
    for (int i = 0; i < helpers; ++i)
        if (!helper_pool::the().ask(state_)) break;  // fewer helpers; `finish` does the rest
}

band_pipeline::~band_pipeline() { finish(); }

int band_pipeline::helpers_for_machine(int most) {
    const int processors = int(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, std::max(most, 0));
}

int band_pipeline::helper_threads_started() { return threads_started.load(); }

void band_pipeline::rows_ready(int end_row) noexcept {
    state& s = *state_;
    end_row = std::clamp(end_row, 0, s.rows);
    const int bands = end_row == s.rows ? s.band_count : end_row / s.band_rows;
    std::lock_guard hold(s.lock);
    if (bands <= s.ready_bands) return;
    s.ready_bands = bands;
    s.changed.notify_all();
}

bool band_pipeline::state::run_one(std::unique_lock<std::mutex>& hold) noexcept {
    if (next_band >= ready_bands) return false;
    const int band = next_band++;
    hold.unlock();
    const int first = band * band_rows;
    work(first, std::min(first + band_rows, rows));
    hold.lock();
    ++done_bands;
    done[std::size_t(band)] = 1;
    changed.notify_all();
    return true;
}

void band_pipeline::wait_for_band(int band) noexcept {
    state& s = *state_;
    std::unique_lock hold(s.lock);
    if (band < 0 || band >= s.ready_bands) return;
    while (!s.done[std::size_t(band)]) {
        if (!s.run_one(hold)) s.changed.wait(hold);
    }
}

void band_pipeline::state::help() noexcept {
    std::unique_lock hold(lock);
    for (;;) {
        if (run_one(hold)) continue;
        if (closing) break;
        changed.wait(hold);
    }
    helper_pool::the().returning();
    --taken;
    changed.notify_all();
}

void band_pipeline::finish() noexcept {
    state& s = *state_;
    // After this no helper takes the pipeline: those that did are waited for below.
    helper_pool::the().withdraw(&s);
    std::unique_lock hold(s.lock);
    s.closing = true;
    s.changed.notify_all();
    while (s.run_one(hold)) {
    }
    // Bands never announced are dropped: a decode that failed midway converts what it has. The
    // work may touch what the caller owns: no helper is in it once this returns.
    s.changed.wait(hold, [&s] { return s.done_bands == s.next_band && s.taken.load() == 0; });
}

}  // namespace pix
