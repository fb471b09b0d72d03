// What the toolkit tests share: a headless backend installed for each test, pictures written
// into a folder of the test's own, and small helpers to read and fill layer pixels.
#pragma once

#include "platform/headless/headless_backend.h"
#include "pix/bitmap.h"
#include "pix/picture.h"
#include "ui/draw.h"
#include "ui/font.h"
#include "ui/input.h"
#include "ui/layer.h"
#include "ui/viewport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace kiv {
// For EXPECT_EQ on rectangles, with a readable failure.
inline bool operator==(const rect& a, const rect& b) { return a.equal(b); }
inline void PrintTo(const rect& r, std::ostream* os) {
    *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace kiv

namespace ui_test {

using kiv::colour;
using kiv::layer;
using kiv::point;
using kiv::rect;

inline colour px(layer& l, int x, int y) {
    const std::uint8_t* p = l.pixel(x, y);
    return colour{p[0], p[1], p[2], p[3]};
}

inline void fill(layer& l, colour c) {
    for (int y = 0; y < l.buffer_height; ++y)
        for (int x = 0; x < l.buffer_width; ++x) {
            std::uint8_t* p = l.pixel(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
}

// A layer with a buffer of the given size, not attached.
inline void make(layer& l, int w, int h, colour c = {}) {
    l.create_simple(nullptr, 0, 0, w, h, "", false);
    fill(l, c);
}

// A fresh folder removed with the object.
class temp_folder {
public:
    temp_folder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tamor_ui_XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) root = made;
    }
    ~temp_folder() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    std::string root;
};

// Writes a w x h RGBA PNG whose pixel (x, y) is `f(x, y)`.
inline void write_png(const std::string& path, int w, int h, const std::function<colour(int, int)>& f) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgba8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            colour c = f(x, y);
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 4;
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
        }
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

inline void solid_png(const std::string& path, int w, int h, colour c) {
    write_png(path, w, h, [c](int, int) { return c; });
}

// Every test gets a fresh headless backend, fresh input records and an empty picture cache.
class ui_test_base : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = kiv::install_backend(&backend);
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        pix::clear_memory_cache();
        kiv::buffer_pool::clear();
        font_ = &kiv::current_font();
        font_size_type_ = font_->size_type.value;
        font_remembered_size_type_ = font_->remembered_size_type.value;
    }
    void TearDown() override {
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::install_backend(previous_);
        // The built-in font outlives every test: a size type one test sets would otherwise measure
        // the next test's texts, so each test leaves it as it found it.
        if (&kiv::current_font() == font_) {
            font_->size_type.value = font_size_type_;
            font_->remembered_size_type.value = font_remembered_size_type_;
        }
    }
    kiv::headless_backend backend;

private:
    kiv::backend* previous_ = nullptr;
    kiv::font* font_ = nullptr;
    int font_size_type_ = 0;
    int font_remembered_size_type_ = 0;
};

// A shown root-mode viewport of w x h with drawing enabled.
inline void open_viewport(kiv::viewport& v, int w, int h) {
    v.uses_root_layer.set(true);
    v.create(w, h, "TAMOR");
    v.drawing_suspended.set(false);
}

}  // namespace ui_test
