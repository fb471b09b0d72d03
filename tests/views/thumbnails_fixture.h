// What the thumbnail-view tests share: real JPEGs written into a folder of the test, a stack of
// them in a catalog, the picture loader with one worker (so the order of service is fixed) and a
// GLib context on the test's thread that plays the interface thread, so deliveries reach the
// items only when the test pumps them.
#pragma once

#include "catalog/catalog.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "pix/picture.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "views/grid_view.h"
#include "views/photo_loading.h"
#include "pix/read_options.h"
#include "views_fixture.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The loader's decode-time hook, declared here: its header clashes with the stack model's.
namespace kiv {
using decode_time_source = double (*)(const std::string& path, double measured_seconds);
void set_decode_time_source(decode_time_source source);
}  // namespace kiv

namespace views_test {

// The loader's decodes as they are timed: all of them, and those made on the thread that
// started the count, the test's interface thread, where a view must never decode.
struct decode_count {
    static inline std::atomic<int> all{0};
    static inline std::atomic<int> here{0};
    static inline std::thread::id home;
    static double count(const std::string&, double seconds) {
        ++all;
        if (std::this_thread::get_id() == home) ++here;
        return seconds;
    }
    static void start() {
        all = 0;
        here = 0;
        home = std::this_thread::get_id();
        kiv::set_decode_time_source(&count);
    }
    static void stop() { kiv::set_decode_time_source(nullptr); }
};

using kiv::stack_item_desc;
using kiv::thumbnail_item;

// A w x h JPEG whose pixel (x, y) is f(x, y) (RGB).
inline void write_jpeg(const std::string& path, int w, int h, const std::function<colour(int, int)>& f) {
    pix::write_image_options o;
    o.jpeg_quality = 95;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const colour c = f(x, y);
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            q[0] = c.r, q[1] = c.g, q[2] = c.b;
        }
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

inline void solid_jpeg(const std::string& path, int w, int h, colour c = {90, 120, 150, 255}) {
    pix::write_image_options o;
    o.jpeg_quality = 95;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    for (std::int64_t i = 0, n = std::int64_t{w} * h; i < n; ++i) p[3 * i] = c.r, p[3 * i + 1] = c.g, p[3 * i + 2] = c.b;
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

inline std::string text(const rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

class thumbnails_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        kiv::shutting_down = false;
        ::setenv("XDG_CACHE_HOME", dir.path("cache").c_str(), 1);
        kiv::set_image_processor_number_source([] { return 1.0; });
        context = g_main_context_new();
        channel = std::make_unique<kiv::glib_hand_off>(context);
        stack = cat.new_stack("s");
        cat.add_stack(stack);
    }
    void TearDown() override {
        grid.teardown();
        film.teardown();
        drain();
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
        channel.reset();
        g_main_context_unref(context);
        views_test_base::TearDown();
    }

    // Small real photos named p0.jpg ... in the stack, each w x h.
    std::vector<std::string> add_photos(int count, int w = 48, int h = 32) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(dir.path("p" + std::to_string(paths_made++) + ".jpg"));
            solid_jpeg(paths.back(), w, h, colour{std::uint8_t(20 + i % 200), 90, 140, 255});
        }
        stack->add_photos(stack_test::file_options(paths), true);
        return paths;
    }

    // Delivers hand-offs until `done` holds; false after the limit, which only a broken build
    // reaches.
    bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            while (g_main_context_iteration(context, FALSE)) {
            }
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void pump() {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    static bool settled(kiv::thumbnail_view& view) {
        for (thumbnail_item* item : view.items())
            if (item->request_pending()) return false;
        return true;
    }
    bool wait_for_pictures(kiv::thumbnail_view& view) {
        return pump_until([&] { return settled(view); });
    }
    // A view's loupe lookup at `at` that waits for the photo's size: the first lookup of a photo
    // of unknown size gives none at once, leaves the entry unknown and has the size read off this
    // thread; the answer is the lookup's once the size has come back.
    template <typename View>
    stack_item_desc* look_up_point(View& view, point& at, int mode, int& size, stack_item_desc* photo) {
        const point asked = at;
        const bool unknown = photo->width == 0 && photo->height == 0;
        struct flag {
            bool* b;
            void hit() { *b = true; }
        };
        bool read = false;
        flag f{&read};
        kiv::photo_sizes_read().add(kiv::funct<flag>(&f, &flag::hit));
        stack_item_desc* found = view.image_point_at(at, mode, size);
        if (unknown) {
            EXPECT_EQ(found, nullptr) << "looked up before its size was read";
            EXPECT_EQ(photo->width, 0);
            EXPECT_TRUE(pump_until([&] { return read; })) << "the size never came back";
            at = asked;
            found = view.image_point_at(at, mode, size);
        }
        kiv::photo_sizes_read().remove(kiv::funct<flag>(&f, &flag::hit));
        return found;
    }
    // Waits until the one worker has finished everything queued, by a last request of its own.
    void drain() {
        ASSERT_TRUE(pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }));
        const std::string sentinel = dir.path("sentinel.jpg");
        solid_jpeg(sentinel, 8, 8);
        bool arrived = false;
        auto* r = kiv::read_options::create();
        struct flag {
            bool* b;
            void hit() { *b = true; }
        } f{&arrived};
        r->delivered.add(kiv::funct<flag>(&f, &flag::hit));
        kiv::request_photo_picture(stack_test::file_option(sentinel), r);
        ASSERT_TRUE(pump_until([&] { return arrived; }));
    }

    void make_grid(int w, int h, int thumb = 160) {
        backend.resize(v, w, h);
        grid.thumb_size.value = thumb;
        grid.catalog = &cat;
        grid.current_stack = stack;
        grid.create(v.root_layer(), 0, 0, w, h, "grid", true, prefix);
    }
    void make_film(int w, int h) {
        film.catalog = &cat;
        film.current_stack = stack;
        film.create(v.root_layer(), 0, 0, w, h, "filmstrip", true, prefix);
    }

    stack_test::photo_folder dir;
    GMainContext* context = nullptr;
    std::unique_ptr<kiv::glib_hand_off> channel;
    kiv::catalog cat;
    kiv::stack_desc* stack = nullptr;
    kiv::undo_redo_history history;
    kiv::grid_view grid;
    kiv::filmstrip_view film;
    int paths_made = 0;
};

}  // namespace views_test
