// Work over a picture's rows, split into bands across helper threads while a decoder is still
// producing later rows.
//
// The producer announces how many rows are complete (`rows_ready`, never going back); each
// band whose rows are all complete is taken by one idle helper, exactly once. `finish` makes the
// calling thread help with what is left and returns when every band announced so far is done;
// after it no helper runs. The work of one band must touch only what that band owns, so bands run
// in any order and at once.
//
// `rows_ready`, `wait_for_band` and `finish` never throw, so a decoder may call them from inside a C library's
// callbacks; helpers are asked for in the constructor, where a failure just means fewer helpers.
//
// The helpers are threads kept for the whole run and shared by every pipeline: a decode that turns
// its picture makes a pipeline for every photo, and starting and joining threads for each cost
// as much as they saved. A pipeline's state lives as long as the last helper that was asked for
// it, so a helper that gets to it only after `finish` finds it closed and leaves.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pix {

class band_pipeline {
public:
    using band_work = std::function<void(int first_row, int end_row)>;

    // `rows` rows in bands of `band_rows`; `helpers` threads besides the caller (0 runs every
    // band in `finish`).
    band_pipeline(int rows, int band_rows, int helpers, band_work work);
    ~band_pipeline();
    band_pipeline(const band_pipeline&) = delete;
    band_pipeline& operator=(const band_pipeline&) = delete;

    void rows_ready(int end_row) noexcept;
    // Returns once band `band` is done, running ready bands on the calling thread meanwhile, so
    // a producer that reuses a band's rows can wait for them without helpers. A band never
    // announced, or out of range, returns at once.
    void wait_for_band(int band) noexcept;
    void finish() noexcept;

    // Helpers worth starting beside a decoding thread on this machine: the processors less the
    // one that decodes, at most `most`.
    static int helpers_for_machine(int most);

    // Helper threads started so far in the whole run, for tests and benchmarks.
    static int helper_threads_started();

    struct state;

private:
    std::shared_ptr<state> state_;
};

}  // namespace pix
