// The bad-exposure test on synthetic previews and through the request's work.
#include <gtest/gtest.h>

#include <vector>

#include "framework/text.h"
#include "pix/exposure.h"
#include "tests/pix/fixtures.h"
#include "tests/pix/loader_harness.h"

namespace {

using kiv::exposure_verdict;

// 64 x 64 RGBA whose grey tones run evenly from `lo` to `hi`.
pix::bitmap tones(int lo, int hi) {
    pix::bitmap out;
    out.allocate(64, pix::format_rgba8, 64);
    for (int i = 0; i < 64 * 64; ++i) {
        std::uint8_t* p = out.data + 4 * i;
        // The modulus counts both ends, so 0..100 gives 101 tones, each on 40 or 41 of the 4096
        // pixels. hi must not be below lo, since hi = lo - 1 would divide by zero.
        p[0] = p[1] = p[2] = std::uint8_t(lo + i % (hi - lo + 1));
        p[3] = 255;
    }
    return out;
}

TEST(exposure, every_offered_sensitivity_finds_under_and_over_exposure) {
    const auto U = exposure_verdict::under, O = exposure_verdict::over, F = exposure_verdict::fine;
    // The rows fit two limits for a sensitivity s: under when the brightest tone is below 140 + s,
    // over when the darkest is above 95 - s. For 0..170 the first limit is 145, 180 and 200,
    // giving fine, under, under. For 60..255 the second is 90, 55 and 35, giving fine, over, over.
    struct verdict_case {
        int lo, hi;
        exposure_verdict low, medium, high;  // at 5, 40, 60
    } cases[] = {
        {0, 100, U, U, U},    // dark
        {150, 255, O, O, O},  // bright
        {5, 250, F, F, F},    // well spread
        {10, 130, U, U, U},
        {0, 170, F, U, U},    // brightest tones at 170: too dark only for the stricter settings
        {0, 190, F, F, U},
        {91, 255, O, O, O},
        {60, 255, F, O, O},   // darkest tones at 60: too bright for medium and high
        {40, 255, F, F, O},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        const pix::bitmap b = tones(c.lo, c.hi);
        EXPECT_EQ(kiv::judge_exposure(b, kiv::exposure_sensitivity_low), c.low);
        EXPECT_EQ(kiv::judge_exposure(b, kiv::exposure_sensitivity_medium), c.medium);
        EXPECT_EQ(kiv::judge_exposure(b, kiv::exposure_sensitivity_high), c.high);
    }
    // Edges of the limits: s = 0 finds 10 ... 130 (130 < 140) but not 5 ... 200; s = 10 finds a
    // picture whose darkest tones lie above 85.
    EXPECT_EQ(kiv::judge_exposure(tones(10, 130), 0), exposure_verdict::under);
    // Fine on both sides: 200 is not below 140, and 5 is not above 95.
    EXPECT_EQ(kiv::judge_exposure(tones(5, 200), 0), exposure_verdict::fine);
    // The limit here is 95 - 10 = 85, so a darkest tone of 86 is just past it.
    EXPECT_EQ(kiv::judge_exposure(tones(86, 250), 10), exposure_verdict::over);
    // Beyond 95 the over-exposure limit would wrap round if compared unsigned.
    EXPECT_EQ(kiv::judge_exposure(tones(150, 255), 100), exposure_verdict::over);
    // Nothing to judge.
    EXPECT_EQ(kiv::judge_exposure(pix::bitmap(), 40), exposure_verdict::unknown);
}

// Gives each test three JPEGs, a cache folder of its own and a fresh request. TearDown runs before
// the members are destroyed, so meta is terminated while the temporary folder still exists.
struct exposure_fixture : ::testing::Test {
    void SetUp() override {
        loader_bench::resources();
        ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
        // Comes after the cache variable is set, so that any cache path looked up from here on
        // lies in the temporary folder.
        meta::init();
        write_grey("dark.jpg", [](int) { return 90; });
        // Column 0 gives 0 and column 63 gives 63 * 255 / 63 = 255, the full range, so this photo
        // must not be reported.
        write_grey("spread.jpg", [](int x) { return x * 255 / 63; });
        write_grey("bright.jpg", [](int) { return 210; });
    }
    void TearDown() override { meta::terminate(); }

    // The tone depends on the column alone and is the same in all three channels, which makes the
    // picture grey. A plain function pointer accepts only lambdas without captures.
    void write_grey(const std::string& name, int (*tone)(int)) {
        fixtures::write_file(dir.file(name), fixtures::encode_jpeg(64, 64, fixtures::make_rgb(64, 64, [&](int x, int, int) {
                                                                       return std::uint8_t(tone(x));
                                                                   })));
    }
    // Building the option the same way for input and expectation lets the tests compare found
    // entries with ==.
    kiv::open_option photo(const std::string& name) { return kiv::open_option(kiv::path_to_url(dir.file(name)), "", ""); }

    void on_progress() { progress.push_back(request.progress.value); }

    fixtures::temp_dir dir;
    kiv::reject_bad_exposure_request request;
    std::vector<float> progress;
};

TEST_F(exposure_fixture, the_request_finds_badly_exposed_photos_in_order_and_reports_progress) {
    request.photos = {photo("dark.jpg"), photo("spread.jpg"), photo("bright.jpg")};
    request.sensitivity = kiv::exposure_sensitivity_medium;
    request.progress.after_change.add(kiv::funct<exposure_fixture>(this, &exposure_fixture::on_progress));
    // The results are read straight after execute() returns, and the test owns the response it
    // hands back.
    std::unique_ptr<kiv::thread_reponse> response(request.execute());
    ASSERT_EQ(request.found.size(), 2u);
    EXPECT_EQ(request.found[0], photo("dark.jpg"));
    EXPECT_EQ(request.found[1], photo("bright.jpg"));
    // Three photos give four reports: 0 at the start, then steps of 100 / 3. The well-exposed
    // photo counts towards progress too.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_FLOAT_EQ(progress[0], 0.0f);
    EXPECT_NEAR(progress[1], 33.333f, 0.01);
    EXPECT_NEAR(progress[2], 66.666f, 0.01);
    EXPECT_EQ(progress[3], 100.0f);
    EXPECT_EQ(response->value.value, 1);
}

struct cancelling_fixture : exposure_fixture {
    void cancel_after_first() {
        // The opening report of 0 is let through, so the request is cancelled only once the first
        // photo is done.
        if (request.progress.value > 0) request.cancel();
    }
};

TEST_F(cancelling_fixture, a_cancelled_request_stops_before_the_next_photo) {
    // Flat 90 and flat 210 are badly exposed at every offered sensitivity, so without the cancel
    // all three would be found.
    request.photos = {photo("dark.jpg"), photo("bright.jpg"), photo("dark.jpg")};
    request.progress.after_change.add(kiv::funct<cancelling_fixture>(this, &cancelling_fixture::cancel_after_first));
    std::unique_ptr<kiv::thread_reponse> response(request.execute());
    EXPECT_EQ(request.found.size(), 1u);
    EXPECT_EQ(response->value.value, 1);
}

TEST_F(exposure_fixture, an_empty_list_ends_at_once_and_an_unreadable_photo_is_judged_on_its_placeholder) {
    std::unique_ptr<kiv::thread_reponse> response(request.execute());
    EXPECT_EQ(response->value.value, 1);
    // With no photos the progress stays at 0 and does not jump to 100.
    EXPECT_EQ(request.progress.value, 0.0f);
    EXPECT_TRUE(request.found.empty());

    // The placeholder for unknown files is pure blue: its brightest grey is 28, far too dark.
    request.photos = {photo("missing.jpg")};
    // The same request runs a second time; found was empty after the first run, so the one entry
    // comes from this photo.
    response.reset(request.execute());
    EXPECT_EQ(request.found.size(), 1u);
}

}  // namespace
