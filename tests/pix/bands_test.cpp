#include "pix/bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Every announced band runs exactly once, over exactly its rows, whatever the helpers and however
// the rows are announced; bands never announced do not run.
TEST(band_pipeline, each_announced_band_runs_once) {
    struct row { int rows, band, helpers; std::vector<int> announced; int covered; };
    const row table[] = {
        {100, 32, 3, {10, 40, 64, 99, 100}, 100},  // last band is short
        {100, 32, 0, {100}, 100},                  // no helpers: all in finish
        {100, 32, 2, {31, 63}, 32},                // a decode that stopped: only whole bands
        {100, 32, 2, {}, 0},
        {96, 32, 8, {96}, 96},                     // more helpers than bands
        {5, 1, 4, {1, 2, 3, 4, 5}, 5},
        {7, 100, 2, {3, 7}, 7},                    // one band, ready only at the end
        {10, 4, 2, {8, 6, 200}, 10},               // going back is ignored, past the end is the end
        {0, 32, 2, {0}, 0},
    };
    for (const row& r : table) {
        std::vector<std::atomic<int>> runs(std::size_t(r.rows > 0 ? r.rows : 1));
        std::atomic<int> bad_band{0};
        {
            pix::band_pipeline p(r.rows, r.band, r.helpers, [&](int first, int end) {
                if (first % r.band != 0 || end - first < 1 || end - first > r.band) ++bad_band;
                for (int y = first; y < end; ++y) ++runs[std::size_t(y)];
            });
            for (int end : r.announced) p.rows_ready(end);
            p.finish();
            p.finish();  // a second finish changes nothing
        }
        const std::string where = std::to_string(r.rows) + " rows in bands of " + std::to_string(r.band) + " with " +
                                  std::to_string(r.helpers) + " helpers";
        EXPECT_EQ(bad_band.load(), 0) << where;
        for (int y = 0; y < r.rows; ++y) EXPECT_EQ(runs[std::size_t(y)].load(), y < r.covered ? 1 : 0) << where << ", row " << y;
    }
}

// A producer reusing band memory waits for the band it overwrites; without helpers the wait runs
// the band itself, and a band not announced yet is not waited for.
TEST(band_pipeline, waiting_for_a_band) {
    for (int helpers : {0, 2}) {
        std::vector<std::atomic<int>> runs(4);
        pix::band_pipeline p(40, 10, helpers, [&](int first, int) { ++runs[std::size_t(first / 10)]; });
        p.wait_for_band(0);  // not announced: returns at once
        EXPECT_EQ(runs[0].load(), 0);
        p.rows_ready(25);
        p.wait_for_band(1);
        EXPECT_EQ(runs[1].load(), 1) << helpers << " helpers";
        p.wait_for_band(7);  // out of range
        p.finish();
        EXPECT_EQ(runs[0].load() + runs[1].load() + runs[2].load() + runs[3].load(), 2);
    }
}

// The destructor alone ends the helpers, with the announced bands done.
TEST(band_pipeline, destructor_finishes) {
    std::atomic<int> rows{0};
    {
        pix::band_pipeline p(64, 8, 3, [&](int first, int end) { rows += end - first; });
        p.rows_ready(40);
    }
    EXPECT_EQ(rows.load(), 40);
}

// Helpers are threads kept for the whole run: a picture after the first starts none, however
// many pipelines come one after the other, and each still has every band done once.
TEST(band_pipeline, helpers_are_kept_between_pipelines) {
    {
        pix::band_pipeline first(64, 8, 3, [](int, int) {});
        first.rows_ready(64);
    }
    const int started = pix::band_pipeline::helper_threads_started();
    for (int i = 0; i < 50; ++i) {
        std::vector<std::atomic<int>> runs(8);
        pix::band_pipeline p(64, 8, 3, [&](int first, int) { ++runs[std::size_t(first / 8)]; });
        p.rows_ready(64);
        p.finish();
        for (std::size_t b = 0; b < runs.size(); ++b) EXPECT_EQ(runs[b].load(), 1) << "pipeline " << i << ", band " << b;
    }
    EXPECT_EQ(pix::band_pipeline::helper_threads_started() - started, 0);
}

}  // namespace
