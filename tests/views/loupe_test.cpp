// The loupe on its own contract: the test writes the picture, the focus point and the message
// as the application does, then asks for a refresh and reads the magnified pixels and panels.
#include "views/loupe.h"

#include "ui/interface_text.h"
#include "views_fixture.h"

using namespace views_test;

namespace {

std::string text_of(const rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

class loupe_test : public views_test_base {
protected:
    void TearDown() override {
        lp.teardown();
        views_test_base::TearDown();
    }
    void open(int w, int h, bool circular = false) {
        lp.show_circular_design.value = circular;
        lp.create(v.root_layer(), 100, 20, w, h, "", false, false, false, prefix);
    }
    // A picture of w x h whose pixel (x, y) is f(x, y), handed to the loupe as the application does.
    void give_picture(int w, int h, const std::function<colour(int, int)>& f) {
        lp.source_picture.create_simple(nullptr, 0, 0, w, h, "", false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const colour c = f(x, y);
                std::uint8_t* p = lp.source_picture.pixel(x, y);
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            }
        lp.source_picture.visible.value = true;
    }
    void focus(int x, int y) {
        lp.focus_x = x;
        lp.focus_y = y;
        lp.refresh();
    }
    colour magnified(int x, int y) { return px(lp.magnified_image, x, y); }
    kiv::loupe lp;
};

TEST_F(loupe_test, zoom_by_calls_buttons_and_wheel_within_the_limits) {
    open(201, 201);
    EXPECT_EQ(lp.zoom_factor.value, 1.0f);
    for (int i = 0; i < 5; ++i) lp.zoom_in();
    EXPECT_EQ(lp.zoom_factor.value, 8.0f);
    EXPECT_EQ(lp.zoom_wheel.grip.frame.x, -96);
    lp.zoom_reset();
    EXPECT_EQ(lp.zoom_factor.value, 1.0f);
    for (int i = 0; i < 5; ++i) lp.zoom_out_button.clicked.fire();
    EXPECT_EQ(lp.zoom_factor.value, 0.125f);
    EXPECT_EQ(lp.zoom_wheel.grip.frame.x, 0);
    lp.zoom_in_button.clicked.fire();
    EXPECT_EQ(lp.zoom_factor.value, 0.25f);

    struct {
        int delta;
        float want;
    } wheel_steps[] = {{1, 0.5f}, {1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 8}, {-1, 4}, {0, 4}};
    for (auto& s : wheel_steps) {
        kiv::mouse().vertical_wheel = s.delta;
        lp.wheel.fire();
        EXPECT_EQ(lp.zoom_factor.value, s.want) << s.delta;
    }
}

TEST_F(loupe_test, zoom_wheel_bands_and_sync_positions) {
    struct {
        float zoom;
        int position;
    } sync[] = {{8, -96}, {4, -80}, {2, -64}, {1, -48}, {0.5f, -32}, {0.25f, -16}, {0.125f, 0}};
    for (auto& s : sync) EXPECT_EQ(kiv::loupe_window::wheel_position_for_zoom(s.zoom), s.position) << s.zoom;

    open(201, 201);
    struct {
        int position;
        float want;  // the zoom after the wheel stops there, starting from 1
    } turns[] = {{8, 0.125f}, {0, 0.125f}, {9, 1}, {-20, 1}, {-16, 0.25f}, {-8, 0.25f}, {-7, 1},
                 {-24, 0.5f}, {-40, 1},    {-56, 2}, {-72, 4}, {-88, 8},      {-87, 1},     {-97, 1}};
    for (auto& t : turns) {
        lp.zoom_factor.value = 1;
        lp.sync_zoom_wheel();
        lp.zoom_wheel.grip.frame.x = t.position;
        lp.zoom_wheel.rotated.fire();
        EXPECT_EQ(lp.zoom_factor.value, t.want) << t.position;
        // A change snaps the wheel to its band; no change leaves it where it stopped.
        EXPECT_EQ(lp.zoom_wheel.grip.frame.x, t.want == 1 ? t.position : kiv::loupe_window::wheel_position_for_zoom(t.want))
            << t.position;
    }
}

// The circular design shows a 14-pixel window of the zoom wheel, 18 pixels in and 4 down; each
// zoom's offset puts one band of the grip picture there, and a drag still turns the whole wheel.
TEST_F(loupe_test, circular_zoom_wheel_shows_its_window) {
    open(300, 300, true);
    kiv::zoom_thumb_wheel& w = lp.zoom_wheel;
    EXPECT_EQ(text_of(w.frame), text_of(rect{300 / 2 - 7, 300 - int(9 * (300 / 201.0) + 8), 14, 9}));
    EXPECT_EQ(lp.zoom_out_button.frame.x, w.frame.x - 12);
    EXPECT_EQ(lp.zoom_out_button.frame.y, w.frame.y - 4 + 1);
    EXPECT_EQ(lp.zoom_in_button.frame.x, w.frame.x + 14 + 1);
    layer& grip = w.grip;
    ASSERT_GE(grip.buffer_width, 147);
    for (int i = 0; i < 7; ++i) {
        lp.zoom_reset();
        for (int k = 0; k < i; ++k) lp.zoom_in();
        for (int k = 0; k < 3 && i < 3; ++k) lp.zoom_out();
        const int position = grip.frame.x;
        EXPECT_EQ(position, kiv::loupe_window::wheel_position_for_zoom(lp.zoom_factor.value));
        // Composed as part of the whole window, as a present of everything does.
        v.root_layer()->redraw_deep();
        // Every opaque pixel of the grip inside the window shows at its place in the window, and
        // at least one does: a band.
        int band = 0;
        for (int y = 0; y < w.buffer_height; ++y)
            for (int x = 0; x < w.buffer_width; ++x) {
                const colour g = px(grip, x + 18 - position, y + 4);
                if (g.a != 255) continue;
                ++band;
                EXPECT_TRUE(near(px(w, x, y), g)) << position << " " << x << "," << y;
            }
        EXPECT_GE(band, 2) << position;
    }
    // A drag of 32 pixels to the left from 1x gives 4x.
    lp.zoom_reset();
    w.delta.value = -32;
    w.rotate();
    EXPECT_EQ(lp.zoom_factor.value, 4.0f);
    EXPECT_EQ(grip.frame.x, -80);
    // The square design shows the whole wheel again.
    lp.settings_popup().square_box.checked.set(true);
    EXPECT_EQ(text_of(w.frame), text_of(rect{lp.frame.width / 2 - 25, lp.frame.height - 23, 51, 13}));
}

TEST_F(loupe_test, circular_design_sizes_and_limits) {
    struct {
        int w, h;
        int side;
    } cases[] = {{300, 180, 201}, {450, 300, 300}, {200, 160, 201}, {511, 511, 511}};
    for (auto& c : cases) {
        kiv::loupe l;
        l.create(v.root_layer(), 10, 10, c.w, c.h, "", false, false, false, prefix);
        EXPECT_EQ(l.min_size.x, 200);
        EXPECT_EQ(l.max_size.x, 511);
        l.settings_popup().circular_box.checked.set(true);
        EXPECT_TRUE(l.show_circular_design.value);
        EXPECT_TRUE(l.settings_popup().square_box.checked.value == false);
        EXPECT_EQ(l.frame.width, c.side) << c.w << "x" << c.h;
        EXPECT_EQ(l.frame.height, c.side) << c.w << "x" << c.h;
        EXPECT_EQ(std::make_pair(l.min_size.x, l.max_size.x), std::make_pair(201, 430));
        EXPECT_TRUE(l.square_resize.value);
        EXPECT_EQ(l.mask_image.frame.width, c.side);
        EXPECT_EQ(l.magnified_image.frame.width, c.side);
        l.settings_popup().square_box.checked.set(true);
        EXPECT_FALSE(l.show_circular_design.value);
        EXPECT_EQ(std::make_pair(l.min_size.x, l.max_size.x), std::make_pair(200, 511));
        EXPECT_FALSE(l.square_resize.value);
        l.teardown();
    }
}

// The popup is made on first use: until then the window holds nothing of it; made later, its
// boxes show the options as they are by then, and it still drives them.
TEST_F(loupe_test, options_popup_is_made_on_first_use_with_the_options_then) {
    kiv::layer* root = v.root_layer();
    const int before = root->child_count();
    open(201, 201);
    EXPECT_EQ(root->child_count(), before + 1);
    lp.show_highlight.value = true;
    lp.focus_on_cursor.value = true;
    lp.toggle_settings_popup();
    kiv::loupe_popup& p = lp.settings_popup();
    EXPECT_EQ(root->child_count(), before + 2);
    EXPECT_EQ(p.parent, root);
    EXPECT_TRUE(p.visible.value);
    EXPECT_TRUE(p.highlight_box.checked.value);
    EXPECT_FALSE(p.lowlight_box.checked.value);
    EXPECT_TRUE(p.focus_on_cursor_box.checked.value);
    EXPECT_FALSE(p.focus_on_loupe_box.checked.value);
    p.highlight_box.checked.set(false);
    EXPECT_FALSE(lp.show_highlight.value);
    lp.toggle_settings_popup();
    EXPECT_FALSE(p.visible.value);
    EXPECT_EQ(&lp.settings_popup(), &p);
    EXPECT_EQ(root->child_count(), before + 2);
}

TEST_F(loupe_test, option_boxes_drive_the_options) {
    kiv::set_interface_text_source([](const std::string& key) { return "<" + key + ">"; });
    open(201, 201);
    auto& p = lp.settings_popup();
    p.focus_on_cursor_box.checked.set(true);
    EXPECT_TRUE(lp.focus_on_cursor.value);
    EXPECT_FALSE(p.focus_on_loupe_box.checked.value);
    EXPECT_EQ(lp.message_text.name.value, "<str_move_mouse_on_thumbnail>");
    p.focus_on_loupe_box.checked.set(true);
    EXPECT_FALSE(lp.focus_on_cursor.value);
    EXPECT_EQ(lp.message_text.name.value, "<str_move_loupe_on_thumbnail>");

    struct {
        kiv::checkbox* box;
        kiv::pbool* option;
        kiv::layer* panel;
    } boxes[] = {{&p.focus_point_box, &lp.show_focus_point, nullptr},
                 {&p.highlight_box, &lp.show_highlight, nullptr},
                 {&p.lowlight_box, &lp.show_lowlight, nullptr},
                 {&p.color_values_box, &lp.show_color_values, &lp.color_values_panel},
                 {&p.coordinates_box, &lp.show_coordinates, &lp.coordinates_panel}};
    for (auto& b : boxes)
        for (bool on : {true, false, true}) {
            b.box->checked.set(on);
            EXPECT_EQ(b.option->value, on) << b.box->caption.name.value;
            if (b.panel) {
                EXPECT_EQ(b.panel->visible.value, on) << b.box->caption.name.value;
            }
        }

    // The secondary loupe's hint mentions Shift.
    kiv::loupe second;
    second.focus_on_cursor.value = false;
    second.create(v.root_layer(), 400, 20, 201, 201, "2", false, false, false, prefix);
    second.settings_popup().focus_on_cursor_box.checked.set(true);
    EXPECT_EQ(second.message_text.name.value, "<str_move_mouse_on_thumbnail2>");
    second.teardown();
    kiv::set_interface_text_source(nullptr);
}

TEST_F(loupe_test, popup_placement_near_the_edges) {
    open(201, 201);
    // The viewport is 1024 x 300; the popup 232 x 230.
    struct {
        int x, y;
        kiv::point want;
    } cases[] = {{50, 20, {53, 23}}, {900, 20, {900 - 232 - 3, 23}}, {50, 200, {53, 200 - 230 - 3}},
                 {777, 58, {780, 61}}, {778, 59, {778 - 235, 59 - 233}}};
    for (auto& c : cases) {
        kiv::mouse().x = c.x;
        kiv::mouse().y = c.y;
        lp.settings_popup().visible.value = false;
        lp.toggle_settings_popup();
        EXPECT_TRUE(lp.settings_popup().visible.value);
        EXPECT_EQ(lp.settings_popup().frame.x, c.want.x) << c.x << "," << c.y;
        EXPECT_EQ(lp.settings_popup().frame.y, c.want.y) << c.x << "," << c.y;
        lp.toggle_settings_popup();
        EXPECT_FALSE(lp.settings_popup().visible.value);
    }
}

TEST_F(loupe_test, colour_values_and_coordinates_clipped_at_the_edges) {
    open(201, 201);
    lp.settings_popup().color_values_box.checked.set(true);
    lp.settings_popup().coordinates_box.checked.set(true);
    // Red rises with x, green with y; blue constant.
    give_picture(40, 30, [](int x, int y) { return colour{std::uint8_t(x * 5), std::uint8_t(y * 5), 60, 255}; });
    struct {
        int x, y;
        int r, g;
    } cases[] = {{10, 10, 50, 50}, {0, 0, 5, 5}, {39, 29, 190, 140}, {39, 0, 190, 5}, {0, 29, 5, 140}, {1, 1, 7, 7}};
    for (auto& c : cases) {
        focus(c.x, c.y);
        EXPECT_EQ(lp.red_text.name.value, "R:" + std::to_string(c.r)) << c.x << "," << c.y;
        EXPECT_EQ(lp.green_text.name.value, "G:" + std::to_string(c.g)) << c.x << "," << c.y;
        EXPECT_EQ(lp.blue_text.name.value, "B:60");
        const int l = int(0.2989 * c.r + 0.587 * c.g + 0.114 * 60);
        EXPECT_EQ(lp.luminance_text.name.value, "L:" + std::to_string(l));
        EXPECT_EQ(lp.x_text.name.value, "X:" + std::to_string(c.x));
        EXPECT_EQ(lp.y_text.name.value, "Y:" + std::to_string(c.y));
    }
    // Wholly outside: the texts keep their values.
    focus(100, 100);
    EXPECT_EQ(lp.red_text.name.value, "R:7");
    EXPECT_EQ(lp.x_text.name.value, "X:100");
    // The G text stands 2 pixels further left.
    EXPECT_EQ(lp.green_text.frame.x, lp.red_text.frame.x - 2);
}

TEST_F(loupe_test, stripes_at_8x_and_marks_in_the_loupe_only) {
    open(201, 201);
    // 1-pixel stripes: even columns white, odd black.
    give_picture(64, 64, [](int x, int) { return x % 2 ? colour{0, 0, 0, 255} : colour{255, 255, 255, 255}; });
    for (int i = 0; i < 3; ++i) lp.zoom_in();
    focus(32, 32);
    // Each source column covers about 8 loupe columns (201 / 25), so the pattern repeats every 16.
    for (int x = 60; x < 140; ++x) EXPECT_NEAR(magnified(x, 100).r, magnified(x + 16, 100).r, 12) << x;
    int lightest = 0, darkest = 255;
    for (int x = 60; x < 76; ++x) {
        lightest = std::max<int>(lightest, magnified(x, 100).r);
        darkest = std::min<int>(darkest, magnified(x, 100).r);
    }
    EXPECT_GE(lightest, 240);
    EXPECT_LE(darkest, 15);

    lp.settings_popup().highlight_box.checked.set(true);
    lp.settings_popup().lowlight_box.checked.set(true);
    focus(32, 32);
    for (int x = 20; x < 36; ++x) {
        const colour c = magnified(x, 100);
        EXPECT_NE(c, (colour{255, 255, 255, 255})) << x;
        EXPECT_NE(c, (colour{0, 0, 0, 255})) << x;
    }
    // The picture itself is untouched.
    EXPECT_EQ(px(lp.source_picture, 0, 0), (colour{255, 255, 255, 255}));
    EXPECT_EQ(px(lp.source_picture, 1, 0), (colour{0, 0, 0, 255}));

    // At 1x and below the marks apply too (nearest neighbour path); outside takes the grey.
    lp.zoom_reset();
    focus(0, 0);
    EXPECT_EQ(magnified(100, 100), (colour{255, 0, 0, 255}));
    EXPECT_EQ(magnified(101, 100), (colour{0, 0, 255, 255}));
    EXPECT_EQ(magnified(10, 10), (colour{100, 100, 100, 40}));
}

TEST_F(loupe_test, focus_at_the_four_corners_at_8x) {
    open(511, 511);
    lp.settings_popup().color_values_box.checked.set(true);
    give_picture(9, 7, [](int x, int y) { return colour{std::uint8_t(x * 20), std::uint8_t(y * 30), 9, 255}; });
    for (int i = 0; i < 3; ++i) lp.zoom_in();
    for (kiv::point p : {kiv::point{0, 0}, kiv::point{8, 0}, kiv::point{0, 6}, kiv::point{8, 6}}) {
        focus(p.x, p.y);
        // The glass centre shows the focus pixel.
        const colour c = magnified(255, 255);
        EXPECT_NEAR(c.r, p.x * 20, 20) << p.x << "," << p.y;
        EXPECT_NEAR(c.g, p.y * 30, 30) << p.x << "," << p.y;
    }
}

TEST_F(loupe_test, hidden_picture_gives_the_grey_glass_with_the_message) {
    open(201, 201);
    give_picture(50, 50, [](int, int) { return colour{200, 10, 10, 255}; });
    focus(25, 25);
    EXPECT_EQ(lp.mask_image.opacity.value, 100.0f);
    EXPECT_EQ(px(lp.mask_image, 100, 100), (colour{200, 10, 10, 255}));
    lp.source_picture.visible.value = false;
    lp.message_text.name.set("Loading...");
    lp.message_text.visible.value = true;
    lp.refresh();
    EXPECT_EQ(lp.mask_image.opacity.value, 60.0f);
    const colour g = px(lp.mask_image, 100, 100);
    EXPECT_EQ((colour{g.r, g.g, g.b, 0}), (colour{100, 100, 100, 0}));
    EXPECT_TRUE(lp.message_text.visible.value);
}

TEST_F(loupe_test, drag_by_frame_and_by_glass) {
    open(201, 201);
    give_picture(50, 50, [](int, int) { return colour{200, 10, 10, 255}; });
    int moves = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } count{&moves};
    lp.moved.add(kiv::funct<counter>(&count, &counter::hit));
    // Loupe mode, glass grabbed: no live picture, no tracking until the move ends.
    lp.focus_on_cursor.value = false;
    std::fill(lp.overlay.pixels, lp.overlay.pixels + lp.overlay.buffer_width * lp.overlay.buffer_height * 4, 0);
    lp.overlay.pixel(0, 0)[3] = 255;  // the frame: one opaque pixel at the corner
    lp.press_point = kiv::point{lp.frame.x + 100, lp.frame.y + 100};
    lp.move_begin.fire();
    EXPECT_FALSE(lp.tracking.value);
    EXPECT_EQ(lp.frame_grabbed, 0);
    lp.move_end.fire();
    EXPECT_TRUE(lp.tracking.value);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(lp.mask_image.opacity.value, 100.0f);
    // By the frame: the picture stays live and tracking stays on.
    lp.press_point = kiv::point{lp.frame.x, lp.frame.y};
    lp.move_begin.fire();
    EXPECT_EQ(lp.frame_grabbed, 1);
    EXPECT_TRUE(lp.tracking.value);
    lp.move_end.fire();
    EXPECT_EQ(moves, 2);
    // A resize in loupe mode stops tracking until the next move end.
    lp.resized.fire();
    EXPECT_FALSE(lp.tracking.value);
    lp.move_end.fire();
    EXPECT_TRUE(lp.tracking.value);
    // Cursor mode: a move ends without firing moved.
    lp.focus_on_cursor.value = true;
    lp.move_begin.fire();
    EXPECT_FALSE(lp.tracking.value);
    lp.move_end.fire();
    EXPECT_EQ(moves, 3);
    lp.moved.remove(kiv::funct<counter>(&count, &counter::hit));
}

// The circular glass takes its shape from the skin's mask picture: an alpha disc here, so the
// picture shows inside the disc and nothing outside it.
TEST_F(loupe_test, circular_glass_follows_the_mask_disc) {
    namespace fs = std::filesystem;
    temp_folder folder;
    const std::string skin = folder.path("skin");
    fs::create_directories(skin + "/loupe");
    for (auto& e : fs::directory_iterator(prefix))
        if (e.path().filename() != "loupe") fs::create_symlink(e.path(), fs::path(skin) / e.path().filename());
    for (auto& e : fs::directory_iterator(fs::path(prefix) / "loupe"))
        fs::create_symlink(e.path(), fs::path(skin) / "loupe" / e.path().filename());
    const auto disc = [](int x, int y) {
        const int dx = x - 215, dy = y - 215;
        return dx * dx + dy * dy < 200 * 200 ? colour{255, 255, 255, 255} : colour{0, 0, 0, 0};
    };
    write_png(skin + "/loupe/circular/black/mask/texture.png", 430, 430, disc);
    write_png(skin + "/loupe/circular/black/overlay/texture.png", 430, 430,
              [](int, int) { return colour{20, 20, 20, 255}; });
    write_png(skin + "/loupe/circular/black/texture.png", 430, 430, [](int, int) { return colour{}; });

    lp.show_circular_design.value = true;
    lp.create(v.root_layer(), 100, 20, 300, 300, "", false, false, false, skin);
    give_picture(100, 100, [](int, int) { return colour{200, 10, 10, 255}; });
    focus(50, 50);
    EXPECT_EQ(lp.mask_image.opacity.value, 100.0f);
    EXPECT_EQ(px(lp.mask_image, 150, 150), (colour{200, 10, 10, 255}));
    EXPECT_EQ(px(lp.mask_image, 2, 2).a, 0);
    EXPECT_NE(px(lp.mask_image, 2, 2), (colour{200, 10, 10, 255}));
    // The frame is clear where the glass is, solid outside it.
    EXPECT_EQ(px(lp.overlay, 150, 150).a, 0);
    EXPECT_EQ(px(lp.overlay, 2, 2).a, 255);
}

}  // namespace
