// The zoom item over a grid of real photos: its fitted sizes, the close button, keys, clicks, a
// window resize, the cursor, and photos of unknown size.
#include "thumbnails_fixture.h"

using namespace views_test;

namespace {

TEST(zoom_fit, sizes_in_the_window) {
    struct {
        int window_w, window_h;
        int photo_w, photo_h;
        point want;
    } cases[] = {
        {1000, 700, 3000, 2000, {940, 626}}, {1000, 700, 3000, 1500, {940, 470}},
        {1000, 700, 2000, 3000, {426, 640}}, {700, 1000, 1000, 1000, {640, 640}},
        {1000, 700, -1, -1, {940, 640}},     {1000, 700, 3000, -1, {940, 640}},
        {40, 40, 3000, 2000, {1, 1}},        {1000, 700, 20000, 1, {940, 1}},
    };
    for (auto& c : cases) {
        layer parent;
        parent.create_simple(nullptr, 0, 0, c.window_w, c.window_h, "", false);
        stack_item_desc photo;
        photo.width = c.photo_w;
        photo.height = c.photo_h;
        const point got = kiv::zoom_item::fit_size(&photo, &parent);
        EXPECT_EQ(got.x, c.want.x) << c.photo_w << "x" << c.photo_h << " in " << c.window_w << "x" << c.window_h;
        EXPECT_EQ(got.y, c.want.y) << c.photo_w << "x" << c.photo_h << " in " << c.window_w << "x" << c.window_h;
    }
}

class zoom_test : public thumbnails_test {
protected:
    void key(std::uint32_t character, int virtual_key = 0) {
        backend.key(v, true, character, virtual_key);
        backend.key(v, false, character, virtual_key);
        wait_for_zoom();
    }
    std::string shown() { return grid.zoom.is_open() && grid.zoom.photo ? grid.zoom.photo->name : "closed"; }
    void open_on(int index) {
        for (auto* e : stack->photos) e->selected = false;
        stack->photos[std::size_t(index)]->selected = true;
        grid.update_all_photos();
        grid.show_zoom_item(stack->photos[std::size_t(index)]);
        wait_for_zoom();
    }
    // The shown photo's size and picture are read off this thread: until both have come back the
    // zoom shows the veil alone.
    void wait_for_zoom() {
        kiv::zoom_item& z = grid.zoom;
        EXPECT_TRUE(pump_until([&] {
            return !z.is_open() || !z.photo ||
                   (!z.picture_pending() && (z.photo->width != 0 || z.photo->height != 0));
        })) << "the zoom's picture never came";
    }
};

TEST_F(zoom_test, opened_on_a_photo_in_a_window) {
    const std::string path = dir.path("wide.jpg");
    solid_jpeg(path, 3000, 2000, colour{200, 40, 40, 255});
    stack->add_photos(stack_test::file_options({path}), true);
    make_grid(1000, 700);
    ASSERT_TRUE(v.tint_screen_for_modals.value);
    open_on(0);
    ASSERT_TRUE(grid.zoom.is_open());
    EXPECT_EQ(text(grid.zoom.frame), text(rect{0, 0, 1000, 700}));
    EXPECT_EQ(text(grid.zoom.picture_frame), text(rect{30, 37, 940, 626}));
    EXPECT_EQ(text(grid.zoom.picture.frame), text(rect{30, 37, 940, 626}));
    EXPECT_EQ(text(grid.zoom.close_button.frame), text(rect{960, 17, 30, 30}));
    EXPECT_FALSE(v.tint_screen_for_modals.value);
    // The photo on screen, the veil around it.
    const colour inside = backend.screen_pixel(v, 500, 350);
    EXPECT_GT(inside.r, 150);
    const colour veil = backend.screen_pixel(v, 10, 690);
    EXPECT_LT(int(veil.r) + veil.g + veil.b, 3 * 40);
    // The close button's red square at the picture's corner.
    EXPECT_GT(backend.screen_pixel(v, 962, 19).r, 150);
    EXPECT_EQ(stack->photos[0]->width, 3000);

    // The window is resized while the zoom is open: it refits.
    backend.resize(v, 700, 1000);
    wait_for_zoom();
    EXPECT_EQ(text(grid.zoom.frame), text(rect{0, 0, 700, 1000}));
    EXPECT_EQ(text(grid.zoom.picture_frame), text(rect{30, 287, 640, 426}));
    EXPECT_EQ(text(grid.zoom.close_button.frame), text(rect{660, 267, 30, 30}));

    key(0, kiv::vk_escape);
    EXPECT_FALSE(grid.zoom.is_open());
    EXPECT_FALSE(grid.zoom.visible.value);
    EXPECT_TRUE(v.tint_screen_for_modals.value);
}

TEST_F(zoom_test, keys_and_clicks) {
    add_photos(5, 300, 200);
    make_grid(400, 300);
    struct {
        const char* name;
        int open_at;
        std::function<void()> act;
        std::string want;
    } cases[] = {
        {"Esc", 2, [&] { key(0, kiv::vk_escape); }, "closed"},
        {"Space", 2, [&] { key(' '); }, "closed"},
        {"another key", 2, [&] { key('a'); }, "p2.jpg"},
        {"lower-case x", 2, [&] { key('x'); }, "p2.jpg"},
        {"Left", 2, [&] { key(0, kiv::vk_left); }, "p1.jpg"},
        {"Right", 2, [&] { key(0, kiv::vk_right); }, "p3.jpg"},
        {"Right on the last photo", 4, [&] { key(0, kiv::vk_right); }, "p4.jpg"},
        {"click on the picture",
         2,
         [&] {
             const rect r = grid.zoom.picture.window_rect();
             click_at(r.x + r.width / 2, r.y + r.height / 2);
         },
         "closed"},
        {"click on the close button",
         2,
         [&] {
             const rect r = grid.zoom.close_button.window_rect();
             click_at(r.x + 15, r.y + 15);
         },
         "closed"},
        {"click on the veil", 2, [&] { click_at(5, 290); }, "p2.jpg"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_on(c.open_at);
        ASSERT_TRUE(grid.zoom.is_open());
        c.act();
        backend.advance(1);
        EXPECT_EQ(shown(), c.want);
        if (grid.zoom.is_open()) {
            // The picture followed: fitted again for the photo shown.
            EXPECT_EQ(text(grid.zoom.picture.frame), text(rect{30, 37, 340, 226}));
            key(0, kiv::vk_escape);
        }
        ASSERT_FALSE(grid.zoom.is_open());
    }
    // Keys after closing reach nothing.
    key(0, kiv::vk_right);
    EXPECT_EQ(stack_test::describe(*stack), "p0.jpg p1.jpg p2.jpg* p3.jpg p4.jpg");
}

TEST_F(zoom_test, rejecting_from_the_zoom) {
    add_photos(5, 300, 200);
    make_grid(400, 300);
    // X on the third of five: rejected, the fourth selected by the advance, then the next.
    open_on(2);
    key('X');
    EXPECT_EQ(shown(), "p4.jpg");
    EXPECT_EQ(stack_test::describe(*stack), "p0.jpg p1.jpg p3.jpg p4.jpg*");
    EXPECT_EQ(stack_test::describe(cat.reject_stack), "p2.jpg");
    // X on the last one: the advance wraps to the first photo, and the step goes on to the next.
    key('X');
    EXPECT_EQ(shown(), "p1.jpg");
    EXPECT_EQ(stack_test::describe(*stack), "p0.jpg p1.jpg* p3.jpg");
    key(0, kiv::vk_escape);

    // The stack's last photo rejected: nothing is left to show.
    grid.teardown();
    stack->clear_photos(true);
    add_photos(1, 300, 200);
    make_grid(400, 300);
    open_on(0);
    key('X');
    EXPECT_EQ(shown(), "closed");
    EXPECT_TRUE(stack->photos.empty());
    EXPECT_EQ(grid.zoom.photo, nullptr);
}

// The application drops the rejected items as soon as the view announces the selection: the
// zoom's own step keeps it open and goes on to the next photo.
TEST_F(zoom_test, rejecting_while_the_application_purges_rejected_items) {
    add_photos(5, 300, 200);
    make_grid(400, 300);
    struct purger {
        kiv::thumbnail_view* view;
        int runs = 0;
        void on_selection() {
            ++runs;
            view->remove_rejected_items();
        }
    } app{&grid};
    grid.selection_changed.add(kiv::funct<purger>(&app, &purger::on_selection));
    open_on(2);
    key('X');
    EXPECT_GE(app.runs, 1);
    EXPECT_EQ(shown(), "p4.jpg");
    EXPECT_EQ(grid.item_count(), 4);
    // Rejected from outside the zoom, the shown photo's item goes and the zoom closes.
    grid.reject_selected(false);
    EXPECT_EQ(shown(), "closed");
    EXPECT_EQ(grid.item_count(), 3);
    grid.selection_changed.remove(kiv::funct<purger>(&app, &purger::on_selection));
}

TEST_F(zoom_test, undecodable_photo_shows_veil_and_close_button) {
    const std::string bad = dir.path("bad.jpg");
    stack_test::photo_folder::write_text(bad, "not a photo");
    stack->add_photos(stack_test::file_options({bad}), true);
    make_grid(1000, 700);
    open_on(0);
    ASSERT_TRUE(grid.zoom.is_open());
    EXPECT_EQ(stack->photos[0]->width, -1);
    EXPECT_EQ(text(grid.zoom.picture.frame), text(rect{30, 30, 940, 640}));
    EXPECT_EQ(grid.zoom.picture.skin_kind, 0);
    EXPECT_EQ(text(grid.zoom.close_button.frame), text(rect{960, 10, 30, 30}));
    // The point lookup gives nothing for a photo without size.
    point p{500, 350};
    int size = 0;
    EXPECT_EQ(grid.image_point_at(p, 0, size), nullptr);
}

// The buffer of a photo shown before is offered to the next decode: when that decode fails,
// nothing of the earlier picture may come back in its place.
TEST_F(zoom_test, an_undecodable_photo_after_a_shown_one_shows_what_it_shows_alone) {
    const std::string good = dir.path("good.jpg"), bad = dir.path("bad.jpg");
    solid_jpeg(good, 3000, 2000, colour{200, 40, 40, 255});
    stack_test::photo_folder::write_text(bad, "not a photo");
    stack->add_photos(stack_test::file_options({good, bad}), true);
    make_grid(1000, 700);
    ASSERT_TRUE(wait_for_pictures(grid));
    // The picture layer's frame and bytes (the grid under the veil is not what is compared).
    auto picture = [this] {
        const layer& p = grid.zoom.picture;
        std::vector<std::uint8_t> bytes = {std::uint8_t(p.skin_kind)};
        if (p.pixels) bytes.insert(bytes.end(), p.pixels, p.pixels + std::size_t(p.buffer_width) * p.buffer_height * 4);
        return text(p.frame) + " " + std::to_string(p.buffer_width) + "x" + std::to_string(p.buffer_height) + " " +
               std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
    };

    open_on(1);
    ASSERT_TRUE(grid.zoom.is_open());
    const std::string alone = picture();
    key(0, kiv::vk_escape);
    grid.zoom.teardown();

    open_on(0);
    ASSERT_TRUE(grid.zoom.is_open());
    key(0, kiv::vk_escape);
    open_on(1);
    ASSERT_TRUE(grid.zoom.is_open());
    EXPECT_EQ(picture(), alone) << "the picture differs from the undecodable photo's alone";
    key(0, kiv::vk_escape);
}

TEST_F(zoom_test, hand_cursor_over_the_picture) {
    add_photos(1, 300, 200);
    make_grid(400, 300);
    kiv::viewport* saved = kiv::viewport::main_viewport;
    kiv::viewport::main_viewport = &v;
    open_on(0);
    backend.move_to(v, 200, 150);
    EXPECT_EQ(backend.cursor(v), kiv::cursor_shape::hand);
    backend.move_to(v, 5, 290);
    EXPECT_EQ(backend.cursor(v), kiv::cursor_shape::arrow);
    backend.move_to(v, 375, 32);
    EXPECT_EQ(backend.cursor(v), kiv::cursor_shape::hand);
    kiv::viewport::main_viewport = saved;
}

TEST_F(zoom_test, point_lookup_through_the_open_zoom) {
    const std::string path = dir.path("wide.jpg");
    solid_jpeg(path, 600, 400);
    stack->add_photos(stack_test::file_options({path}), true);
    make_grid(400, 300);
    open_on(0);
    ASSERT_EQ(text(grid.zoom.picture.frame), text(rect{30, 37, 340, 226}));
    point p{30 + 170, 37 + 113};
    int size = 0;
    EXPECT_EQ(grid.image_point_at(p, 0, size), stack->photos[0]);
    EXPECT_EQ(p.x, 600 * 170 / 340);
    EXPECT_EQ(p.y, 400 * 113 / 226);
}

// The zoom's picture holds exactly the pixels the photo, loaded at the window's height, gives as a
// smooth skin of the picture's size, whether the decoded picture is reduced or enlarged to fit;
// again after the window is resized, and after another photo was shown.
TEST_F(zoom_test, the_picture_shows_what_a_smooth_skin_of_the_photo_shows) {
    struct {
        const char* name;
        int w, h;
        bool fitted_in_place;
    } cases[] = {{"wide.jpg", 1500, 900, true},
                 {"small.jpg", 120, 90, true},
                 {"tall.jpg", 700, 1300, true},
                 {"odd.jpg", 997, 601, true},
                 {"slim.jpg", 500, 130, true}};
    std::vector<std::string> paths;
    for (auto& c : cases) {
        paths.push_back(dir.path(c.name));
        write_jpeg(paths.back(), c.w, c.h, [](int x, int y) {
            return colour{std::uint8_t(x * 7 + y), std::uint8_t(y * 5), std::uint8_t((x ^ y) * 3), 255};
        });
    }
    stack->add_photos(stack_test::file_options(paths), true);
    make_grid(500, 400);
    auto expect_skin_pixels = [this](std::size_t index) {
        const layer& picture = grid.zoom.picture;
        ASSERT_TRUE(picture.pixels);
        ASSERT_EQ(picture.buffer_width, picture.frame.width);
        ASSERT_EQ(picture.buffer_height, picture.frame.height);
        kiv::read_options r;
        r.auto_delete = false;
        r.synchronous.value = true;
        r.mode = 1;
        r.requested_size = v.root_layer()->frame.height;
        r.pixel_format = 5;
        kiv::request_photo_picture(stack->photos[index]->file, &r);
        ASSERT_FALSE(r.bitmap.empty());
        layer skinned;
        skinned.create_simple(nullptr, 0, 0, picture.frame.width, picture.frame.height, "skinned", false);
        skinned.smooth_skin_scaling = true;
        skinned.set_skin_from_bitmap(r.bitmap);
        skinned.opaque.value = false;
        skinned.refresh();
        const std::size_t bytes = std::size_t(picture.buffer_width) * std::size_t(picture.buffer_height) * 4;
        EXPECT_TRUE(std::equal(picture.pixels, picture.pixels + bytes, skinned.pixels));
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        open_on(int(i));
        ASSERT_TRUE(grid.zoom.is_open());
        EXPECT_EQ(grid.zoom.picture.skin_kind == 0, cases[i].fitted_in_place);
        expect_skin_pixels(i);
        backend.resize(v, 420, 560);
        wait_for_zoom();
        EXPECT_EQ(text(grid.zoom.picture.frame), text(grid.zoom.picture_frame));
        expect_skin_pixels(i);
        key(0, kiv::vk_escape);
        backend.resize(v, 500, 400);
    }
}

// A second opening keeps the veil and close button of the first and loads only the picture: the
// window must show exactly what a zoom built for that photo alone shows, for a photo of another
// shape, and after something else was put over the root in between.
TEST_F(zoom_test, a_second_opening_shows_what_a_first_opening_shows) {
    const std::string wide = dir.path("wide.jpg"), tall = dir.path("tall.jpg");
    solid_jpeg(wide, 3000, 2000, colour{200, 40, 40, 255});
    solid_jpeg(tall, 1200, 1600, colour{30, 160, 60, 255});
    stack->add_photos(stack_test::file_options({wide, tall}), true);
    make_grid(1000, 700);
    ASSERT_TRUE(wait_for_pictures(grid));  // the grid under the veil stays the same
    auto screen = [this] { return backend.window_of(v)->rgba; };

    // Once before, so that the grid under the veil has taken the size the zoom read.
    open_on(1);
    key(0, kiv::vk_escape);
    open_on(1);
    ASSERT_TRUE(grid.zoom.is_open());
    const std::vector<std::uint8_t> alone = screen();
    key(0, kiv::vk_escape);
    grid.zoom.teardown();

    open_on(0);
    key(0, kiv::vk_escape);
    layer cover;
    cover.create_simple(v.root_layer(), 0, 0, 10, 10, "later", false);
    cover.visible.value = false;
    open_on(1);
    ASSERT_TRUE(grid.zoom.is_open());
    EXPECT_EQ(v.root_layer()->children().back(), &grid.zoom);
    EXPECT_EQ(text(grid.zoom.picture.frame), text(grid.zoom.picture_frame));
    EXPECT_TRUE(screen() == alone) << "the window differs from a zoom built for the photo alone";
    key(0, kiv::vk_escape);
    // The same photo again, decoded into the buffer its last fitted pixels held.
    open_on(1);
    EXPECT_TRUE(screen() == alone) << "the window differs after a decode into the last picture's buffer";
    key(0, kiv::vk_escape);
    v.root_layer()->remove_child(&cover);
}

// The veil owns no buffer of its own: the window must show, byte for byte, what a plain layer
// holding a whole veil with the same picture and close button over it gives, for several window
// and photo shapes (heights that are not a whole number of rows composed at a time, a picture
// enlarged and one reduced), at full and at partial opacity, and after a resize.
TEST_F(zoom_test, the_window_shows_what_a_whole_veil_buffer_gives) {
    struct {
        int window_w, window_h;
        int photo_w, photo_h;
        float opacity;
    } cases[] = {{500, 400, 1500, 900, 100.0f},
                 {333, 517, 700, 1300, 100.0f},
                 {640, 371, 120, 90, 100.0f},
                 {500, 400, 997, 601, 55.0f}};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        paths.push_back(dir.path("photo" + std::to_string(i) + ".jpg"));
        write_jpeg(paths.back(), cases[i].photo_w, cases[i].photo_h, [](int x, int y) {
            return colour{std::uint8_t(x * 7 + y), std::uint8_t(y * 5), std::uint8_t((x ^ y) * 3), 255};
        });
    }
    stack->add_photos(stack_test::file_options(paths), true);
    make_grid(500, 400);
    ASSERT_TRUE(wait_for_pictures(grid));
    auto screen = [this] { return backend.window_of(v)->rgba; };
    // The zoom as a plain layer with its own buffer would compose it, over the same root.
    auto with_whole_veil = [&](float opacity) {
        layer* root = v.root_layer();
        layer veil, picture, close;
        veil.background_color = grid.zoom.background_color;
        veil.opaque.value = true;
        veil.create_simple(root, 0, 0, root->frame.width, root->frame.height, "veil", false);
        veil.opacity.value = opacity;
        for (auto [copy, shown] : {std::pair{&picture, &grid.zoom.picture}, std::pair{&close, &grid.zoom.close_button}}) {
            copy->create_simple(&veil, shown->frame.x, shown->frame.y, shown->frame.width, shown->frame.height, "",
                                false);
            if (shown->pixels) layer::share_pixels(shown, copy);
        }
        grid.zoom.visible.value = false;
        veil.refresh();
        root->redraw();
        root->present();
        std::vector<std::uint8_t> pixels = screen();
        root->remove_child(&veil);
        grid.zoom.visible.value = true;
        return pixels;
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(paths[i]);
        backend.resize(v, cases[i].window_w, cases[i].window_h);
        // The grid under the veil settled first: a thumbnail arriving between the two pictures
        // compared would make them differ.
        ASSERT_TRUE(wait_for_pictures(grid));
        grid.zoom.opacity.value = cases[i].opacity;
        open_on(int(i));
        ASSERT_TRUE(grid.zoom.is_open());
        ASSERT_EQ(grid.zoom.pixels, nullptr);
        std::vector<std::uint8_t> shown = screen();
        EXPECT_TRUE(shown == with_whole_veil(cases[i].opacity)) << "opened";
        backend.resize(v, cases[i].window_h, cases[i].window_w);
        ASSERT_TRUE(wait_for_pictures(grid));
        wait_for_zoom();
        shown = screen();
        EXPECT_TRUE(shown == with_whole_veil(cases[i].opacity)) << "resized";
        key(0, kiv::vk_escape);
        grid.zoom.opacity.value = 100.0f;
    }
}

// A layer over the picture that draws itself by clearing the alpha of every other pixel it
// covers, as a mask would.
struct hole_punch : layer {
    void draw_content(const rect&, layer* target, const rect& target_rect) override {
        for (int y = target_rect.y; y < target_rect.y + target_rect.height; ++y)
            for (int x = target_rect.x + (y & 1); x < target_rect.x + target_rect.width; x += 2)
                target->pixel(x, y)[3] = 0;
    }
};

// Where the opened picture is opaque the window leaves out the grid under it: the window must be
// the same, byte for byte, as when nothing is left out, and the picture may claim its frame only
// when that holds: not for a photo with transparent pixels, a veil or picture below full opacity,
// nor under a layer over the picture that may clear pixels.
TEST_F(zoom_test, leaving_out_what_the_picture_covers_keeps_every_byte) {
    const std::string opaque_photo = dir.path("opaque.jpg"), clear_photo = dir.path("clear.png");
    auto pattern = [](int x, int y) {
        return colour{std::uint8_t(x * 7 + y), std::uint8_t(y * 5), std::uint8_t((x ^ y) * 3), 255};
    };
    write_jpeg(opaque_photo, 900, 600, pattern);
    ui_test::write_png(clear_photo, 900, 600, [&](int x, int y) {
        colour c = pattern(x, y);
        c.a = (x / 16 + y / 16) % 3 == 0 ? 0 : 255;
        return c;
    });
    stack->add_photos(stack_test::file_options({opaque_photo, clear_photo}), true);
    make_grid(500, 400);
    ASSERT_TRUE(wait_for_pictures(grid));
    auto screen = [this] { return backend.window_of(v)->rgba; };
    const struct {
        const char* name;
        int photo;
        float veil_opacity, picture_opacity;
        bool punch;
        bool claims;
    } cases[] = {
        {"opaque photo", 0, 100.0f, 100.0f, false, true},
        {"photo with transparent pixels", 1, 100.0f, 100.0f, false, false},
        {"veil below full opacity", 0, 55.0f, 100.0f, false, false},
        {"picture below full opacity", 0, 100.0f, 60.0f, false, false},
        {"a mask over the picture", 0, 100.0f, 100.0f, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_on(c.photo);
        ASSERT_TRUE(grid.zoom.is_open());
        grid.zoom.opacity.value = c.veil_opacity;
        grid.zoom.picture.opacity.value = c.picture_opacity;
        hole_punch mask;
        if (c.punch) {
            mask.own_buffer.value = false;
            const rect f = grid.zoom.picture.frame;
            mask.create_simple(&grid.zoom, f.x, f.y, f.width, f.height, "mask", false);
        }
        if (c.photo == 1) {
            // Its transparent pixels are on the picture, so a wrong claim would show.
            layer& p = grid.zoom.picture;
            bool clear = false;
            for (std::int64_t i = 0, n = std::int64_t{p.buffer_width} * p.buffer_height; i < n && !clear; ++i)
                clear = p.pixels[i * 4 + 3] == 0;
            EXPECT_TRUE(clear);
        }
        rect part;
        EXPECT_EQ(grid.zoom.opaque_part(part), c.claims);
        if (c.claims) {
            EXPECT_EQ(text(part), text(grid.zoom.picture.frame));
        }
        layer* root = v.root_layer();
        root->redraw();
        root->present();
        const std::vector<std::uint8_t> left_out = screen();
        kiv::allow_leaving_out_covered(false);
        root->redraw();
        root->present();
        kiv::allow_leaving_out_covered(true);
        EXPECT_TRUE(screen() == left_out) << "the window differs from the one composed whole";
        if (c.punch) grid.zoom.remove_child(&mask);
        grid.zoom.opacity.value = grid.zoom.picture.opacity.value = 100.0f;
        key(0, kiv::vk_escape);
    }
}

}  // namespace
