// The loader's test bench: a GLib main context on the test's thread plays the interface thread,
// the process-wide job dispatcher runs one worker (so the order of service is deterministic), the
// image cache and the resource folder live in temporary folders, and requests record what
// reached them.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "framework/text.h"
#include "meta/reader.h"
#include "pix/loader.h"
#include "platform/hand_off.h"
#include "tests/pix/fixtures.h"

namespace loader_bench {

// Placeholder colours of the test skin.
inline constexpr std::uint8_t unknown_rgb[3] = {0, 0, 255};
inline constexpr std::uint8_t audio_rgb[3] = {0, 255, 0};
inline constexpr std::uint8_t video_rgb[3] = {255, 0, 0};

// The resource folder is found through XDG_DATA_DIRS, which GLib reads once per process, so it
// is set before any test runs.
struct resource_folder {
    // A death test's child is a new run of this binary that ends without running destructors: it
    // takes the folder of the process that started it, which removes it.
    resource_folder() {
        if (const char* inherited = std::getenv("TAMOR_TEST_LOADER_RESOURCES");
            inherited && std::filesystem::is_directory(inherited)) {
            root = inherited;
        } else {
            root = std::filesystem::temp_directory_path() / ("tamor_loader_res_" + std::to_string(::getpid()));
            const auto layer = root / "TAMOR" / "skin" / "layer";
            std::filesystem::create_directories(layer);
            write(layer / "unknown_file_500px.png", unknown_rgb);
            write(layer / "audio_file_500px.png", audio_rgb);
            write(layer / "video_file_500px.png", video_rgb);
            ::setenv("TAMOR_TEST_LOADER_RESOURCES", root.c_str(), 1);
            owned = true;
        }
        ::setenv("XDG_DATA_DIRS", root.c_str(), 1);
    }
    ~resource_folder() {
        std::error_code ec;
        if (owned) std::filesystem::remove_all(root, ec);
    }
    static void write(const std::filesystem::path& p, const std::uint8_t* rgb) {
        fixtures::write_file(p.string(), fixtures::encode_png(50, 50, PNG_COLOR_TYPE_RGB, 8,
                                                              fixtures::solid_rgb(50, 50, rgb[0], rgb[1], rgb[2])));
    }
    std::filesystem::path root;
    bool owned = false;
};

inline resource_folder& resources() {
    static resource_folder r;
    return r;
}

// Before main, so that no GLib call can read the variable first.
inline const bool resources_ready = (resources(), true);

struct outcome {
    std::string name;
    int width = 0, height = 0, format = 0;
    std::uint8_t rgb[3] = {0, 0, 0};
    std::uint8_t rating = 0, label = 0;
};

// A request that writes down its delivery and its deletion.
struct probe_request : kiv::read_options {
    probe_request(std::vector<outcome>* log, std::string name, bool* deleted = nullptr)
        : log(log), name(std::move(name)), deleted(deleted) {
        delivered.add(kiv::funct<probe_request>(this, &probe_request::on_delivered));
        rating = kiv::request_rating_not_read;
        label = kiv::request_label_not_read;
    }
    ~probe_request() override {
        if (deleted) *deleted = true;
    }
    void on_delivered() { log->push_back(describe(*this, name)); }

    static outcome describe(const kiv::read_options& r, const std::string& name) {
        outcome o;
        o.name = name;
        o.width = r.bitmap.width;
        o.height = r.bitmap.height;
        o.format = r.bitmap.format;
        if (!r.bitmap.empty()) {
            const std::uint8_t* p = r.bitmap.row(r.bitmap.height / 2) + (r.bitmap.width / 2) * r.bitmap.pixel_bytes;
            for (int c = 0; c < 3; ++c) o.rgb[c] = p[c];
        }
        o.rating = r.rating;
        o.label = r.label;
        return o;
    }

    std::vector<outcome>* log;
    std::string name;
    bool* deleted;
};

// Holds the worker inside the first decode it finishes until `open`, so that requests made
// meanwhile queue up behind it: a worker hands its picture over without waiting for the
// interface thread, so only a decode keeps it busy.
struct decode_gate {
    static decode_gate& the() {
        static decode_gate g;
        return g;
    }
    void arm() {
        std::lock_guard<std::mutex> hold(lock);
        entered = opened = false;
        kiv::set_decode_time_source(&decode_gate::pass);
    }
    bool wait_entered(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [this] { return entered; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock);
        opened = true;
        changed.notify_all();
    }
    static double pass(const std::string&, double seconds) {
        decode_gate& g = the();
        std::unique_lock<std::mutex> hold(g.lock);
        g.entered = true;
        g.changed.notify_all();
        g.changed.wait(hold, [&g] { return g.opened; });
        return seconds;
    }

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, opened = false;
};

inline bool near(const std::uint8_t* a, const std::uint8_t* b, int tolerance = 12) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
    return true;
}

struct loader_fixture : ::testing::Test {
    void SetUp() override {
        resources();
        kiv::shutting_down = false;
        ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
        kiv::set_image_processor_number_source([] { return 1.0; });
        kiv::set_decode_time_source(nullptr);
        kiv::cache_if_opening_time_greater_than = 1.2;
        context = g_main_context_new();
        channel = std::make_unique<kiv::glib_hand_off>(context);
        meta::init();
        sentinel_path = dir.file("sentinel.jpg");
        write_jpeg(sentinel_path, 16, 16, 128, 128, 128);
    }
    void TearDown() override {
        decode_gate::the().open();
        drain();
        channel.reset();
        g_main_context_unref(context);
        meta::terminate();
        kiv::set_decode_time_source(nullptr);
        kiv::set_remote_downloader(nullptr);
    }

    static void write_jpeg(const std::string& path, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        fixtures::write_file(path, fixtures::encode_jpeg(w, h, fixtures::solid_rgb(w, h, r, g, b)));
    }

    static kiv::open_option photo(const std::string& path) { return kiv::open_option(kiv::path_to_url(path), "", ""); }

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

    // Waits until the one worker has finished everything queued: once the queue is empty, a last
    // request can only be served after the job in hand.
    void drain() {
        ASSERT_TRUE(pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }));
        std::vector<outcome> log;
        auto* r = new probe_request(&log, "sentinel");
        kiv::load_photo_image(photo(sentinel_path), r);
        ASSERT_TRUE(pump_until([&] { return !log.empty(); }));
    }

    fixtures::temp_dir dir;
    GMainContext* context = nullptr;
    std::unique_ptr<kiv::glib_hand_off> channel;
    std::string sentinel_path;
};

}  // namespace loader_bench
