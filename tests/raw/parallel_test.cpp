// Raw reads from several threads at once give what one thread gets: every decode has its own
// decoder object, bit reader and counters.
#include "raw/raw.h"
#include "raw_fixture.h"

#include "pix/raw.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds three small CR2 files, reads each once on the main thread as a reference, then lets four
// threads reread them all and count the results that differ. What one file yields is gathered into
// a single value, so the defaulted equality compares pixels, tags and width together.
struct outcome {
    raw_test::bytes preview, thumbnail;
    std::vector<std::string> tags;
    int info_width = 0;
    bool operator==(const outcome&) const = default;
};

outcome read_all(const std::string& path) {
    outcome o;
    // An empty bitmap leaves its vector empty instead of copying from its data.
    for (int size : {150, 600}) {
        pix::read_image_options r;
        r.mode = 1;
        r.requested_size = size;
        pix::read_raw(path, r);
        (size == 150 ? o.preview : o.thumbnail).assign(r.bitmap.data, r.bitmap.data + (r.bitmap.empty() ? 0 : r.bitmap.size));
    }
    meta::tag_list tags;
    raw::read_raw_metadata(path, tags);
    for (const auto& t : tags) o.tags.push_back(t.name + "=" + t.value);
    pix::image_info info;
    pix::read_raw_info(path, info);
    o.info_width = info.width;
    return o;
}

TEST(raw_parallel, threads_get_the_single_thread_results) {
    raw_test::temp_dir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        raw_test::cr2_spec s;
        // File 1 is big-endian and file 2 has orientation 6, so simultaneous reads work on
        // differing input.
        s.big = i == 1;
        s.orientation = i == 2 ? 6 : 1;
        s.seed = unsigned(i + 1);
        paths.push_back(dir.write("IMG_" + std::to_string(i) + ".CR2", raw_test::make_cr2(s).data));
    }
    std::vector<outcome> reference;
    for (const auto& p : paths) reference.push_back(read_all(p));
    // Without these checks, reads that fail alike everywhere would compare equal and pass.
    for (const auto& r : reference) {
        ASSERT_FALSE(r.preview.empty());
        ASSERT_FALSE(r.thumbnail.empty());
        ASSERT_EQ(r.tags.size(), 9u);
    }
    // One slot per thread, so counting needs no lock; the slots are read only after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    // Thread 1 visits files 1, 2, 0; thread 3 starts at file 0 like thread 0, so
                    // one file is also read by two threads.
                    const std::size_t k = (i + std::size_t(t)) % paths.size();
                    if (!(read_all(paths[k]) == reference[k])) ++mismatches[std::size_t(t)];
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[std::size_t(t)], 0) << "thread " << t;
}

}  // namespace
