#include "pix/bands.h"

#include <algorithm>
#include <system_error>

namespace pix {

band_pipeline::band_pipeline(int rows, int band_rows, int helpers, band_work work)
    : rows_(std::max(rows, 0)),
      band_rows_(std::max(band_rows, 1)),
      band_count_(rows_ == 0 ? 0 : (rows_ + band_rows_ - 1) / band_rows_),
      work_(std::move(work)),
      done_(std::size_t(band_count_), 0) {
    helpers = std::clamp(helpers, 0, band_count_);
    for (int i = 0; i < helpers; ++i) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers; `finish` does the rest
        }
    }
}

band_pipeline::~band_pipeline() { finish(); }

int band_pipeline::helpers_for_machine(int most) {
    const int processors = int(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, std::max(most, 0));
}

void band_pipeline::rows_ready(int end_row) noexcept {
    end_row = std::clamp(end_row, 0, rows_);
    const int bands = end_row == rows_ ? band_count_ : end_row / band_rows_;
    std::lock_guard hold(lock_);
    if (bands <= ready_bands_) return;
    ready_bands_ = bands;
    changed_.notify_all();
}

bool band_pipeline::run_one(std::unique_lock<std::mutex>& hold) noexcept {
    if (next_band_ >= ready_bands_) return false;
    const int band = next_band_++;
    hold.unlock();
    const int first = band * band_rows_;
    work_(first, std::min(first + band_rows_, rows_));
    hold.lock();
    ++done_bands_;
    done_[std::size_t(band)] = 1;
    changed_.notify_all();
    return true;
}

void band_pipeline::wait_for_band(int band) noexcept {
    std::unique_lock hold(lock_);
    if (band < 0 || band >= ready_bands_) return;
    while (!done_[std::size_t(band)]) {
        if (!run_one(hold)) changed_.wait(hold);
    }
}

void band_pipeline::help() noexcept {
    std::unique_lock hold(lock_);
    for (;;) {
        if (run_one(hold)) continue;
        if (closing_) return;
        changed_.wait(hold);
    }
}

void band_pipeline::finish() noexcept {
    {
        std::unique_lock hold(lock_);
        closing_ = true;
        changed_.notify_all();
        while (run_one(hold)) {
        }
        // Bands never announced are dropped: a decode that failed midway converts what it has.
        changed_.wait(hold, [this] { return done_bands_ == next_band_; });
    }
    for (std::thread& t : helpers_)
        if (t.joinable()) t.join();
    helpers_.clear();
}

}  // namespace pix
