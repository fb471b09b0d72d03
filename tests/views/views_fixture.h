// What the view tests share: a headless window, and a skin folder of their own made from the
// generated skin with the star strips at the 50 x 10 the slider's steps assume.
#pragma once

#include "tests/ui/ui_fixture.h"
#include "views/image_list_view.h"

#include <filesystem>

namespace views_test {

using namespace ui_test;

inline constexpr colour star_colour{240, 190, 60, 255};
inline constexpr colour dot_colour{100, 100, 110, 255};

class views_test_base : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 1024, 300);
        prefix = shared_skin();
    }
    void TearDown() override {
        v.close();
        ui_test_base::TearDown();
    }
    void press_at(int x, int y) {
        backend.move_to(v, x, y);
        backend.press(v);
    }
    void release_at(int x, int y) {
        backend.move_to(v, x, y);
        backend.release(v);
    }
    void click_at(int x, int y) {
        press_at(x, y);
        release_at(x, y);
    }

    // Made once for the test binary: the generated skin, linked entry by entry, with star
    // strips of 50 x 10 in place of its own (linking keeps each test process quick).
    static const std::string& shared_skin() {
        static temp_folder folder;
        static const std::string path = [] {
            namespace fs = std::filesystem;
            const std::string p = folder.path("skin");
            const fs::path source(TAMOR_SKIN_DIR);
            fs::create_directories(p + "/thumbnail/star_rating");
            for (auto& e : fs::directory_iterator(source))
                if (e.path().filename() != "thumbnail") fs::create_symlink(e.path(), p / e.path().filename());
            for (auto& e : fs::directory_iterator(source / "thumbnail"))
                if (e.path().filename() != "star_rating")
                    fs::create_symlink(e.path(), fs::path(p) / "thumbnail" / e.path().filename());
            solid_png(p + "/thumbnail/star_rating/stars.png", 50, 10, star_colour);
            solid_png(p + "/thumbnail/star_rating/dots.png", 50, 10, dot_colour);
            return p;
        }();
        return path;
    }

    kiv::viewport v;
    std::string prefix;
};

// Equal within one step per channel (blending rounds).
inline bool near(colour a, colour b) {
    auto close = [](int x, int y) { return x - y <= 1 && y - x <= 1; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

struct counter {
    int n = 0;
    void hit() { ++n; }
};

}  // namespace views_test
