// The histogram panel on a real window for a real photo (a JPEG with Exif written by exiftool):
// the bars overlaid, then split into the 2 x 2 grid by a real pointer over them; the window's
// picture looked at.
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "meta/reader.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "views/histogram_view.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/views/gtk/window_fixture.h"

namespace {

using namespace views_window_test;

// Pixels of the rectangle whose strongest channel is `channel` (16 red, 8 green, 0 blue) by a
// clear margin: the bars of that colour.
int dominated_by(GdkPixbuf* shot, const kiv::rect& r, int channel) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const std::uint32_t c = pixel(shot, x, y);
            const int v = int(c >> channel & 255);
            bool strongest = v > 90;
            for (int other : {16, 8, 0})
                if (other != channel && int(c >> other & 255) + 40 > v) strongest = false;
            n += strongest;
        }
    return n;
}

// A 600 x 400 photo: red rising to the right, green rising downwards, blue constant.
std::string write_photo(const stack_test::photo_folder& dir) {
    const std::string path = dir.path("photo.jpg");
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(600, pix::format_rgb8, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * 600 + x) * 3;
            q[0] = std::uint8_t(40 + x * 200 / 600);
            q[1] = std::uint8_t(30 + y * 180 / 400);
            q[2] = 90;
        }
    o.jpeg_quality = 90;
    if (!pix::write_jpeg(o, path)) return {};
    return path;
}

TEST(histogram_window, panel_for_a_real_photo_split_by_the_pointer) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "exiftool missing";
    stack_test::photo_folder dir;
    const std::string path = write_photo(dir);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(stack_test::exiftool_run({"-overwrite_original", "-EXIF:Flash#=16", "-EXIF:MeteringMode#=5",
                                          "-EXIF:FNumber#=5.6", "-EXIF:ExposureTime#=0.008", "-EXIF:FocalLength#=35",
                                          "-EXIF:ISO#=400", "-Model=Window Camera",
                                          "-DateTimeOriginal=2024:05:06 07:08:09", path}));
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        kiv::viewport main;
        ASSERT_TRUE(show_window(*backend, main, 500, 300));

        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("s");
        cat.add_stack(stack);
        stack->add_photos(stack_test::file_options({path}), true);
        kiv::stack_item_desc* photo = stack->photos[0];
        photo->read_rating_and_label();
        meta::tag_list tags;
        meta::read_tags(path, tags);

        kiv::histogram_view panel;
        panel.create(main.root_layer(), 20, 20, 320, 140, "histogram", false, TAMOR_SKIN_DIR);
        panel.catalog = &cat;
        panel.current_stack = stack;
        panel.photo = photo;
        panel.photo_file = photo->file;
        panel.photo_tags = &tags;
        panel.refresh();
        main.root_layer()->redraw_deep();
        main.present_all();
        settle();
        EXPECT_EQ(panel.model_text.name.value, "Window Camera");
        EXPECT_EQ(panel.date_text.name.value, "06/05/2024 07:08:09");
        EXPECT_EQ(panel.aperture_text.name.value, "f/5.6");
        EXPECT_TRUE(panel.metering_icon.visible.value);

        // Overlaid: red, green and blue bars share one rectangle, 50 pixels narrower than the
        // middle area because of the metering icon.
        const kiv::rect bars = panel.red_layer.window_rect();
        EXPECT_EQ(bars.width, panel.middle.frame.width - 50);
        GdkPixbuf* shot = screenshot(*backend, main, "histogram.png");
        ASSERT_NE(shot, nullptr);
        EXPECT_GT(dominated_by(shot, bars, 16), 50);
        EXPECT_GT(dominated_by(shot, bars, 8), 50);
        g_object_unref(shot);

        // The pointer over the middle area splits them: red bottom left, green top right.
        Display* d = x_display();
        const kiv::point o = screen_origin(*backend, main);
        const kiv::rect m = panel.middle.window_rect();
        XTestFakeMotionEvent(d, -1, o.x + m.x + 30, o.y + m.y + 10, 0);
        XFlush(d);
        ASSERT_TRUE(pump_until([&] { return !panel.overlaid.value; }));
        main.present_all();
        settle();
        shot = screenshot(*backend, main, "histogram_split.png");
        ASSERT_NE(shot, nullptr);
        const kiv::rect red = panel.red_layer.window_rect(), green = panel.green_layer.window_rect();
        EXPECT_GT(red.y, green.y);
        EXPECT_GT(green.x, red.x);
        EXPECT_GT(dominated_by(shot, red, 16), 20);
        EXPECT_EQ(dominated_by(shot, red, 8), 0);
        EXPECT_GT(dominated_by(shot, green, 8), 20);
        EXPECT_EQ(dominated_by(shot, green, 16), 0);
        g_object_unref(shot);
        XTestFakeMotionEvent(d, -1, o.x + 480, o.y + 280, 0);
        XFlush(d);
        EXPECT_TRUE(pump_until([&] { return panel.overlaid.value; }));
        panel.teardown();
    }
    kiv::install_backend(previous);
}

// A long camera name and lens on the rows of the date and the file name, the panel as wide as
// the side bar makes it and narrower: the date's and the file name's pixels are the same as
// with no camera name or lens at all, and the names end in an ellipsis.
TEST(histogram_window, long_camera_names_leave_the_date_and_file_name_alone) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    stack_test::photo_folder dir;
    const std::string path = write_photo(dir);
    ASSERT_FALSE(path.empty());
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        kiv::viewport main;
        ASSERT_TRUE(show_window(*backend, main, 500, 300));
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("s");
        cat.add_stack(stack);
        stack->add_photos(stack_test::file_options({path}), true);
        kiv::stack_item_desc* photo = stack->photos[0];
        photo->read_rating_and_label();
        meta::tag_list bare;
        bare.emplace_back("exif", "DateTimeOriginal", "2024:05:06 07:08:09", "string", "");
        bare.emplace_back("exif", "MeteringMode", "5", "SHORT", "");
        meta::tag_list named = bare;
        named.emplace_back("exif", "Make", "Canon", "string", "");
        named.emplace_back("exif", "Model", "Canon PowerShot SX60 HS", "string", "");
        named.emplace_back("exif", "Lens", "EF-S 18-135mm f/3.5-5.6 IS STM Nano USM Zoom Lens", "string", "");

        for (int width : {296, 236}) {
            SCOPED_TRACE(width);
            kiv::histogram_view panel;
            panel.create(main.root_layer(), 20, 20, width, 140, "histogram", false, TAMOR_SKIN_DIR);
            auto shot_with = [&](const meta::tag_list& tags, const char* name) {
                panel.show_photo(&cat, stack, photo, &tags);
                main.root_layer()->redraw_deep();
                main.present_all();
                settle();
                return screenshot(*backend, main, name);
            };
            GdkPixbuf* with_names = shot_with(named, width == 296 ? "camera_names.png" : "camera_names_narrow.png");
            ASSERT_NE(with_names, nullptr);
            EXPECT_EQ(panel.model_text.name.value, "Canon PowerShot SX60 HS");
            kiv::rect at;
            const std::string model = panel.model_text.shown_text(at), lens = panel.lens_text.shown_text(at);
            EXPECT_TRUE(model.size() > 3 && model.compare(model.size() - 3, 3, "...") == 0) << model;
            EXPECT_TRUE(lens.size() > 3 && lens.compare(lens.size() - 3, 3, "...") == 0) << lens;
            GdkPixbuf* without = shot_with(bare, "camera_names_none.png");
            ASSERT_NE(without, nullptr);
            EXPECT_EQ(panel.model_text.name.value, "");
            // The names did draw (left of the date), and nothing of them where the date and the
            // file name are drawn (from a pixel before their texts to their boxes' ends).
            const kiv::rect middle = panel.middle.window_rect();
            auto drawn_part = [](kiv::textbox& t) {
                kiv::rect at;
                t.shown_text(at);
                const kiv::rect r = t.window_rect();
                return kiv::rect{r.x + at.x - 2, r.y, r.width - at.x + 2, r.height};
            };
            const kiv::rect date = drawn_part(panel.date_text), file = drawn_part(panel.file_name_text);
            auto differing = [&](const kiv::rect& r) {
                int n = 0;
                for (int y = r.y; y < r.y + r.height; ++y)
                    for (int x = r.x; x < r.x + r.width; ++x) n += pixel(with_names, x, y) != pixel(without, x, y);
                return n;
            };
            EXPECT_GT(differing(kiv::rect{middle.x, date.y, date.x - middle.x, date.height}), 20);
            EXPECT_GT(differing(kiv::rect{middle.x, file.y, file.x - middle.x, file.height}), 20);
            EXPECT_EQ(differing(date), 0);
            EXPECT_EQ(differing(file), 0);
            g_object_unref(with_names);
            g_object_unref(without);
            panel.teardown();
        }
    }
    kiv::install_backend(previous);
}

}  // namespace
