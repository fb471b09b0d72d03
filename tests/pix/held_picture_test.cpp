// Small previews made from a picture of the photo decoded already (a view's), scaled down: the
// file is decoded once for the view and its histogram, also when the preview is asked while the
// view's decode is under way, and the preview's bars read as those of its own decode.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pix/loader.h"
#include "pix/picture.h"
#include "pix/pixel_ops.h"
#include "tests/pix/loader_harness.h"

namespace {

using loader_bench::loader_fixture;
using loader_bench::near;
using loader_bench::outcome;
using loader_bench::probe_request;

// Counts the decodes of each file, and can hold the first one until opened: a view's decode
// still under way when the preview is asked. Slow, every decode counts as slower than the cache
// threshold, as a large photo's does on a busy machine, so copies are written to the disk cache.
// Otherwise every decode counts as quick whatever it took: a decode slowed by a loaded machine
// would leave copies on the disk that answer in place of a decode, and a count would then tell
// nothing of the small copies kept in memory.
struct decode_counter {
    static decode_counter& the() {
        static decode_counter c;
        return c;
    }
    void arm(bool hold_first, bool slow_decodes = false) {
        std::lock_guard<std::mutex> hold(lock);
        counts.clear();
        holding = hold_first;
        slow = slow_decodes;
        entered = false;
        kiv::set_decode_time_source(&decode_counter::pass);
    }
    static double pass(const std::string& path, double seconds) {
        decode_counter& c = the();
        std::unique_lock<std::mutex> hold(c.lock);
        ++c.counts[path];
        if (c.holding && !c.entered) {
            c.entered = true;
            c.changed.notify_all();
            c.changed.wait(hold, [&c] { return !c.holding; });
        }
        return c.slow ? std::max(seconds, 2.0) : 0.0;
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(120), [this] { return entered; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock);
        holding = false;
        changed.notify_all();
    }
    int count(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        return counts[path];
    }

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> counts;
    bool holding = false, entered = false, slow = false;
};

class held_picture_test : public loader_fixture {
protected:
    void TearDown() override {
        decode_counter::the().open();
        loader_fixture::TearDown();
        kiv::image_cms_read_transform = false;
    }

    // The flow view's request: the photo fitted to its 1086 x 702 frame.
    static probe_request* view_request(std::vector<outcome>* log) {
        auto* r = new probe_request(log, "view");
        r->requested_size = 702;
        r->fit_width = 1086;
        r->fit_height = 702;
        r->pixel_format = 5;
        r->priority = kiv::request_priority_current;
        return r;
    }
    // The histogram panel's request.
    static probe_request* preview_request(std::vector<outcome>* log, bool from_held = true) {
        auto* r = new probe_request(log, "preview");
        r->requested_size = 64;
        r->pixel_format = 5;
        r->read_rating_and_label.value = false;
        r->from_held_picture = from_held;
        r->priority = kiv::request_priority_next;
        return r;
    }
    // A new file at the path (a new inode, as a program saving the photo makes).
    static void replace_jpeg(const std::string& path, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        write_jpeg(path + ".new", w, h, r, g, b);
        std::filesystem::rename(path + ".new", path);
    }
    // Takes the picture of the request named in `kept_from` as it is delivered.
    void keep_delivered() {
        if (kept_from) kept = std::move(kept_from->bitmap);
        kept_from = nullptr;
    }
    // The loader's preview of the photo, asked as the panel asks; empty when none came.
    pix::bitmap preview_of(const std::string& path, bool from_held) {
        std::vector<outcome> log;
        auto* r = preview_request(&log, from_held);
        r->delivered.add(kiv::funct<held_picture_test>(this, &held_picture_test::keep_delivered));
        kept_from = r;
        kept.release();
        kiv::load_photo_image(photo(path), r);
        EXPECT_TRUE(pump_until([&] { return !log.empty(); }));
        return std::move(kept);
    }
    kiv::read_options* kept_from = nullptr;
    pix::bitmap kept;
    // A view that takes small copies (the histogram panel) is there unless a test lets it go.
    std::optional<kiv::held_picture_taker> taker{std::in_place};

    int delivered(const std::vector<outcome>& log, const char* name) {
        int n = 0;
        for (const outcome& o : log) n += o.name == name;
        return n;
    }
    const outcome* find(const std::vector<outcome>& log, const char* name) {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
};

TEST_F(held_picture_test, a_preview_asked_while_the_view_decodes_the_photo_is_made_from_that_decode) {
    // Quick decodes, and decodes slow enough to leave copies in the disk cache.
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow decodes" : "quick decodes");
        const std::string round = slow ? "_slow" : "";
        const std::string a = dir.file("a" + round + ".jpg");
        write_jpeg(a, 1200, 800, 200, 60, 30);
        decode_counter& counter = decode_counter::the();
        counter.arm(true, slow);
        std::vector<outcome> log;
        kiv::load_photo_image(photo(a), view_request(&log));
        ASSERT_TRUE(counter.wait_entered());
        // Asked on the selection, before the view's decode is done.
        kiv::load_photo_image(photo(a), preview_request(&log));
        counter.open();
        ASSERT_TRUE(pump_until([&] { return delivered(log, "view") == 1 && delivered(log, "preview") == 1; }));
        EXPECT_EQ(counter.count(a), 1) << "the file was decoded again for the preview";
        const outcome* preview = find(log, "preview");
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->format, 5);
        EXPECT_GT(preview->width, 0);
        EXPECT_LE(std::max(preview->width, preview->height), 256);
        const std::uint8_t want[3] = {200, 60, 30};
        EXPECT_TRUE(near(preview->rgb, want));

        // Asked again later (the panel's next look at the photo): served from what was kept.
        kiv::load_photo_image(photo(a), preview_request(&log));
        ASSERT_TRUE(pump_until([&] { return delivered(log, "preview") == 2; }));
        EXPECT_EQ(counter.count(a), 1);

        // The file saved anew: the kept picture is no longer the photo's.
        replace_jpeg(a, 1200, 800, 30, 60, 200);
        kiv::load_photo_image(photo(a), preview_request(&log));
        ASSERT_TRUE(pump_until([&] { return delivered(log, "preview") == 3; }));
        EXPECT_EQ(counter.count(a), 2);
        const std::uint8_t now[3] = {30, 60, 200};
        EXPECT_TRUE(near(find(log, "preview")->rgb, now));

        // A request that does not take kept pictures decodes the file as before.
        kiv::load_photo_image(photo(a), preview_request(&log, false));
        ASSERT_TRUE(pump_until([&] { return delivered(log, "preview") == 4; }));
        EXPECT_EQ(counter.count(a), 3);

        // The view leaves a photo before its decode began: the preview that waited for that decode
        // still comes, from a decode of its own.
        const std::string c = dir.file("c" + round + ".jpg"), d = dir.file("d" + round + ".jpg");
        write_jpeg(c, 1200, 800, 40, 200, 40);
        write_jpeg(d, 600, 400, 10, 10, 10);
        counter.arm(true, slow);
        log.clear();
        // The one worker busy with another photo; the view's request waits behind it.
        kiv::load_photo_image(photo(d), view_request(&log));
        ASSERT_TRUE(counter.wait_entered());
        probe_request* view = view_request(&log);
        kiv::load_photo_image(photo(c), view);
        kiv::load_photo_image(photo(c), preview_request(&log));
        view->notify_destroyed();
        counter.open();
        ASSERT_TRUE(pump_until([&] { return delivered(log, "preview") == 1; }));
        EXPECT_EQ(counter.count(c), 1);
        const std::uint8_t green[3] = {40, 200, 40};
        EXPECT_TRUE(near(find(log, "preview")->rgb, green));
        EXPECT_EQ(delivered(log, "view"), 1);  // only the other photo's
    }
}

// The filmstrip's thumbnail of a photo asked before the grid's: the file is read once for both,
// whether the filmstrip's decode is still queued (the grid's decode takes its place and serves
// it) or already under way (the grid's thumbnail is made from it).
TEST_F(held_picture_test, a_grid_thumbnail_asked_after_the_filmstrips_shares_its_decode) {
    auto film_request = [](std::vector<outcome>* log) {
        auto* r = new probe_request(log, "film");
        r->requested_size = 100;
        r->fit_square = 100;
        r->pixel_format = 5;
        r->from_held_picture = true;
        return r;
    };
    auto grid_request = [](std::vector<outcome>* log) {
        auto* r = new probe_request(log, "grid");
        r->requested_size = 150;
        r->fit_square = 150;
        r->pixel_format = 5;
        return r;
    };
    decode_counter& counter = decode_counter::the();
    const std::uint8_t want[3] = {60, 180, 90};
    for (const bool under_way : {false, true}) {
        SCOPED_TRACE(under_way ? "the filmstrip's decode under way" : "the filmstrip's decode queued");
        const std::string p = dir.file(under_way ? "running.jpg" : "queued.jpg");
        const std::string other = dir.file(under_way ? "other_running.jpg" : "other_queued.jpg");
        write_jpeg(p, 1200, 800, want[0], want[1], want[2]);
        write_jpeg(other, 600, 400, 10, 10, 10);
        counter.arm(true);
        std::vector<outcome> log;
        if (!under_way) {
            // The one worker busy with another photo: both thumbnails are asked while it is.
            kiv::load_photo_image(photo(other), view_request(&log));
            ASSERT_TRUE(counter.wait_entered());
        }
        kiv::load_photo_image(photo(p), film_request(&log));
        if (under_way) {
            ASSERT_TRUE(counter.wait_entered());
        }
        kiv::load_photo_image(photo(p), grid_request(&log));
        counter.open();
        ASSERT_TRUE(pump_until([&] { return delivered(log, "film") == 1 && delivered(log, "grid") == 1; }));
        EXPECT_EQ(counter.count(p), 1) << "the photo was read twice";
        const outcome* film = find(log, "film");
        const outcome* grid = find(log, "grid");
        EXPECT_EQ(std::max(film->width, film->height), 100);
        EXPECT_EQ(grid->width, 150);
        EXPECT_EQ(grid->height, 100);
        EXPECT_TRUE(near(film->rgb, want));
        EXPECT_TRUE(near(grid->rgb, want));
    }
}

// Small copies are kept only while a view takes them (the filmstrip, the histogram panel): a
// window showing neither keeps none. While they are kept, the newest stay and the oldest go.
TEST_F(held_picture_test, copies_are_kept_while_a_view_takes_them_and_the_newest_first) {
    decode_counter& counter = decode_counter::the();
    counter.arm(false);
    std::vector<outcome> log;
    auto view_then_preview = [&](const std::string& path) {
        log.clear();
        kiv::load_photo_image(photo(path), view_request(&log));
        EXPECT_TRUE(pump_until([&] { return delivered(log, "view") == 1; }));
        kiv::load_photo_image(photo(path), preview_request(&log));
        EXPECT_TRUE(pump_until([&] { return delivered(log, "preview") == 1; }));
    };

    const std::string a = dir.file("a.jpg");
    write_jpeg(a, 1200, 800, 200, 60, 30);
    view_then_preview(a);
    EXPECT_EQ(counter.count(a), 1) << "the preview did not take the view's copy";

    // The last view that takes copies goes: so do the copies, and none is kept after.
    taker.reset();
    kiv::load_photo_image(photo(a), preview_request(&log));
    ASSERT_TRUE(pump_until([&] { return delivered(log, "preview") == 2; }));
    EXPECT_EQ(counter.count(a), 2) << "a copy outlived the views that take them";
    const std::string b = dir.file("b.jpg");
    write_jpeg(b, 1200, 800, 30, 60, 200);
    view_then_preview(b);
    EXPECT_EQ(counter.count(b), 2) << "a copy was kept with no view to take it";
    const std::uint8_t blue[3] = {30, 60, 200};
    EXPECT_TRUE(near(find(log, "preview")->rgb, blue));

    // Back, and more photos decoded than the copies' room holds.
    taker.emplace();
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        paths.push_back(dir.file("many" + std::to_string(i) + ".jpg"));
        write_jpeg(paths.back(), 1200, 800, std::uint8_t(8 * i), 90, 90);
        log.clear();
        kiv::load_photo_image(photo(paths.back()), view_request(&log));
        ASSERT_TRUE(pump_until([&] { return delivered(log, "view") == 1; }));
    }
    for (const std::size_t i : {paths.size() - 1, std::size_t{0}}) {
        log.clear();
        kiv::load_photo_image(photo(paths[i]), preview_request(&log));
        ASSERT_TRUE(pump_until([&] { return delivered(log, "preview") == 1; }));
        const std::uint8_t want[3] = {std::uint8_t(8 * i), 90, 90};
        EXPECT_TRUE(near(find(log, "preview")->rgb, want)) << i;
    }
    EXPECT_EQ(counter.count(paths.back()), 1) << "the newest copy went";
    EXPECT_EQ(counter.count(paths.front()), 2) << "the oldest copy stayed";
}

// ---- the bars ----

// A photo-like picture: smooth tones over the whole range with a little grain, a blown-out
// patch of sky and a black shadow.
fixtures::bytes scene(int w, int h) {
    return fixtures::make_rgb(w, h, [w, h](int x, int y, int c) {
        const double u = double(x) / w, v = double(y) / h;
        if (u > 0.8 && v < 0.15) return 255;
        if (u < 0.1 && v > 0.88) return 0;
        std::uint32_t n = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(c) * 83492791u;
        n ^= n >> 13;
        n *= 0x5bd1e995u;
        n ^= n >> 15;
        const double grain = double(n % 9) - 4;
        double value = 0;
        if (c == 0) value = 128 + 100 * std::sin(6.3 * u + 0.5) * std::cos(4.4 * v) + 20 * v;
        if (c == 1) value = 40 + 170 * u * (0.6 + 0.4 * std::sin(9.0 * v));
        if (c == 2) value = 210 - 160 * v + 30 * std::sin(11.0 * u + 3.0 * v);
        return std::clamp(int(std::lround(value + grain)), 0, 255);
    });
}

// The photo's file: the scene stored as the camera holds it (turned back for an orientation of
// 6), with an Exif block carrying the orientation and, when asked, a 160-pixel thumbnail of the
// scene, and an ICC profile when asked.
fixtures::bytes photo_file(int w, int h, int orientation, bool thumbnail, bool profile) {
    const bool turned = orientation == 6;
    const int sw = turned ? h : w, sh = turned ? w : h;
    // Stored rows: upright pixel (x, y) of a photo turned by 6 sits at stored (y, h - 1 - x)
    // read the other way: stored (sx, sy) shows at upright (sh - 1 - sy, sx).
    auto stored_of = [&](int tw, int th) {
        const fixtures::bytes upright = scene(turned ? th : tw, turned ? tw : th);
        if (!turned) return upright;
        // Turned a quarter clockwise for showing: stored (sx, sy) shows at upright
        // (th - 1 - sy, sx), in rows th wide.
        fixtures::bytes out(std::size_t(tw) * th * 3);
        for (int sy = 0; sy < th; ++sy)
            for (int sx = 0; sx < tw; ++sx)
                std::memcpy(&out[(std::size_t(sy) * tw + sx) * 3], &upright[(std::size_t(sx) * th + (th - 1 - sy)) * 3], 3);
        return out;
    };
    const fixtures::bytes main = fixtures::encode_jpeg(sw, sh, stored_of(sw, sh), 92,
                                                       profile ? fixtures::linear_rgb_profile() : fixtures::bytes{});
    fixtures::bytes thumb;
    if (thumbnail) {
        const int tw = turned ? 107 : 160, th = turned ? 160 : 107;
        thumb = fixtures::encode_jpeg(tw, th, stored_of(tw, th), 90);
    }
    if (!thumbnail && orientation == 1) return main;
    return fixtures::insert_after_soi(main, fixtures::exif_segment(orientation, thumb));
}

// Each of red, green, blue and luminance: the share of the picture's pixels at each level.
using shares = std::array<std::array<double, 256>, 4>;

shares shares_of(const pix::bitmap& picture) {
    pix::histogram_set set;
    pix::compute_histograms(picture.width, set, picture, picture.height, 1.0f);
    shares out{};
    const int channels[4] = {pix::hist_red, pix::hist_green, pix::hist_blue, pix::hist_grey};
    for (std::size_t i = 0; i < 4; ++i) {
        const pix::channel_histogram& h = set.channels[channels[i]];
        for (std::size_t x = 0; x < 256; ++x) out[i][x] = h.total > 0 ? double(h.bins[x]) / h.total : 0;
    }
    return out;
}

// The largest difference of two pictures' bars drawn to one scale, in hundredths of the tallest
// bar of `b`, over runs of `levels` levels. The panel draws 256 levels some 200 pixels wide, each
// level's bar a count of a few hundred pixels whose top is ragged from one decode of the same
// photo to another; what a person reads is the height of the bars over a stretch of levels. (The
// panel scales its bars to the tallest single level, a count that alone moves the whole drawing
// by a tenth between two decodes of one file; drawn to one scale, that is left out.)
int bars_difference(const shares& a, const shares& b, int levels = 8) {
    double worst = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        std::array<double, 256> ga{}, gb{};
        double tallest = 0;
        for (int x = 0; x < 256; x += levels) {
            for (int k = x; k < x + levels; ++k) {
                ga[std::size_t(x)] += a[c][std::size_t(k)];
                gb[std::size_t(x)] += b[c][std::size_t(k)];
            }
            tallest = std::max(tallest, gb[std::size_t(x)]);
        }
        if (tallest <= 0) continue;
        for (int x = 0; x < 256; x += levels)
            worst = std::max(worst, std::abs(ga[std::size_t(x)] - gb[std::size_t(x)]) / tallest);
    }
    return int(std::lround(worst * 100));
}

// The tolerance: bars within this many hundredths of the tallest bar read the same.
constexpr int bars_tolerance = 6;

TEST_F(held_picture_test, bars_of_a_preview_made_from_a_views_picture_read_as_those_of_its_own_decode) {
    struct source {
        const char* name;
        std::function<probe_request*(std::vector<outcome>*)> make;
    };
    const source sources[] = {
        {"flow", [](std::vector<outcome>* log) { return view_request(log); }},
        {"compare", [](std::vector<outcome>* log) {
             auto* r = new probe_request(log, "view");
             r->requested_size = 702;
             r->pixel_format = 5;
             return r;
         }},
        {"grid", [](std::vector<outcome>* log) {
             auto* r = new probe_request(log, "view");
             r->requested_size = 150;
             r->fit_square = 150;
             r->pixel_format = 5;
             return r;
         }},
    };
    struct shape {
        int orientation;
        bool thumbnail, profile;
    };
    const shape shapes[] = {{1, false, false}, {6, false, false}, {1, false, true}, {6, false, true},
                            {1, true, false},  {6, true, false},  {1, true, true},  {6, true, true}};
    decode_counter& counter = decode_counter::the();
    counter.arm(false);
    int worst = 0;
    int file_number = 0;
    for (const shape& s : shapes) {
        kiv::image_cms_read_transform = s.profile;
        const fixtures::bytes bytes = photo_file(1920, 1280, s.orientation, s.thumbnail, s.profile);
        const std::string case_text = "orientation " + std::to_string(s.orientation) + ", thumbnail " +
                                      std::to_string(int(s.thumbnail)) + ", profile " + std::to_string(int(s.profile));
        // The photo's own picture decoded at an eighth, upright and colour-managed: the preview
        // of a photo without a camera thumbnail, and what the bars are to show.
        const std::string own_path = dir.file("own" + std::to_string(file_number) + ".jpg");
        fixtures::write_file(own_path, bytes);
        pix::bitmap eighth;
        {
            pix::read_image_options o;
            o.pixel_format = pix::format_rgba8;
            o.decode_in_pixel_format = true;
            o.colour_manage = s.profile;
            o.cover_width = o.cover_height = 1;
            ASSERT_TRUE(pix::read_image(own_path, o, false));
            eighth = std::move(o.bitmap);
        }
        const shares eighth_bars = shares_of(eighth);
        // The preview of the file's own decode, as the panel read it with nothing at hand.
        const pix::bitmap own = preview_of(own_path, false);
        ASSERT_FALSE(own.empty());
        const shares own_bars = shares_of(own);
        if (!s.thumbnail) {
            EXPECT_EQ(own.width, eighth.width) << case_text;
            EXPECT_EQ(bars_difference(own_bars, eighth_bars), 0) << case_text;
        } else {
            std::printf("%s: the camera thumbnail's bars differ from the photo's by %d/100 (level by level %d/100)\n",
                        case_text.c_str(), bars_difference(own_bars, eighth_bars),
                        bars_difference(own_bars, eighth_bars, 1));
        }
        for (const source& from : sources) {
            const std::string path = dir.file("photo" + std::to_string(file_number++) + ".jpg");
            fixtures::write_file(path, bytes);
            std::vector<outcome> log;
            kiv::load_photo_image(photo(path), from.make(&log));
            ASSERT_TRUE(pump_until([&] { return delivered(log, "view") == 1; }));
            const pix::bitmap made = preview_of(path, true);
            ASSERT_FALSE(made.empty());
            // A grid thumbnail of a photo with a camera thumbnail is that thumbnail, the camera's
            // rendering and not the photo: nothing is kept of it, and the preview reads it again
            // as it always did (a moment's decode of a small picture).
            const bool camera_thumbnail = s.thumbnail && std::string(from.name) == "grid";
            EXPECT_EQ(counter.count(path), camera_thumbnail ? 2 : 1)
                << case_text << ", " << from.name << ": the file was decoded again";
            const shares& against = camera_thumbnail ? own_bars : eighth_bars;
            const int d = bars_difference(shares_of(made), against);
            std::printf("%s, from the %s picture (preview %d x %d): bars differ from the %s by %d/100 "
                        "(level by level %d/100)\n",
                        case_text.c_str(), from.name, made.width, made.height,
                        camera_thumbnail ? "camera thumbnail's preview" : "photo's own eighth", d,
                        bars_difference(shares_of(made), against, 1));
            EXPECT_LE(d, bars_tolerance) << case_text << ", from the " << from.name << " picture";
            worst = std::max(worst, d);
        }
    }
    std::printf("largest difference %d/100 of the bars' height, tolerance %d/100\n", worst, bars_tolerance);
}

}  // namespace
